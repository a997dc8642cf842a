// RAW and HEIC thumbnails decoded in the program and through the decoder processes, side by
// side in one run on the same files, as the host asks for them: open, the first page's
// description, a 120-px thumbnail.
//   <Format>/<Mode>/InProgram     the codec in this process
//   <Format>/<Mode>/Isolated      the same codec in a decoder process (IsolatedCodec), started
//                                 before the measurement, as the program keeps them
// Modes: Thumbnail (the stored preview when it covers 120 px) and Reduced (the main picture
// decoded and reduced: libraw's half-size decode, libheif's full decode). HEIC/Large/Thumbnail
// is a 48 MP HEIC without a stored thumbnail: its thumbnail is the whole picture decoded, under
// the decoder processes' thumbnail memory limit.
//   <Format>/Thumbnail/FromFile   the program's own way from a file to a thumbnail: the file
//                                 read as the catalogue reads it (RIReperesentation) and handed to
//                                 a decoder process of the plug-ins staged in this build
// items_per_second is pictures per second; the isolated figure should stay within 1.3 times the
// time of the other. decoder_peak_MB is the decoder process's peak resident memory (a process
// started for the benchmark).
//
// Usage: bench_isolated_decodes [FOLDER] [benchmark flags]. FOLDER receives camera.dng (a 12 MP
// sensor picture with a 1024-px preview), camera.heic (12 MP, 320-px stored thumbnail) and
// large.heic (8064 x 6048, no stored thumbnail) when they are missing; by default
// $XDG_CACHE_HOME/vistel/raw-heic-corpus (~/.cache/...). Making the HEICs takes heif-enc
// (libheif-examples) a minute or two.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <QImage>
#include <tiffio.h>

#include "BenchmarkSupport.h"
#include "MappedFile.h"
#include "Imaging/RIReperesentation.h"
#include "IsolatedCodec.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "RAWCodec.h"
#ifdef VISTEL_HAVE_HEIF
#include "HEIFCodec.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace vistel;
using namespace vistel::codec;
using vistel::bench::mapFile;

std::string gFolder;

// A DNG as a camera writes one, uncompressed: an 8-bit RGB preview in the first directory, the
// 16-bit RGGB sensor picture in a sub-directory.
bool writeDNG(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t previewWidth)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    const std::uint32_t previewHeight = previewWidth * height / width;
    std::uint64_t sub[1] = { 0 };
    static const std::uint8_t version[4] = { 1, 4, 0, 0 };
    float matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    float neutral[3] = { 1, 1, 1 };
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, previewWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, previewHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, previewHeight);
    TIFFSetField(t, TIFFTAG_MAKE, "Vistel");
    TIFFSetField(t, TIFFTAG_MODEL, "Benchmark");
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Vistel Benchmark");
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub);
    std::vector<std::uint8_t> row(std::size_t(previewWidth) * 3);
    for (std::uint32_t y = 0; y < previewHeight; ++y) {
        for (std::uint32_t x = 0; x < previewWidth; ++x) {
            row[3 * x] = std::uint8_t(x * 255 / previewWidth);
            row[3 * x + 1] = std::uint8_t(y * 255 / previewHeight);
            row[3 * x + 2] = std::uint8_t((x ^ y) & 0xFF);
        }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFWriteDirectory(t);
    std::uint16_t patternDimensions[2] = { 2, 2 };
    std::uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // colour filter array
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, patternDimensions);
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    std::vector<std::uint16_t> sensor(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x)
            sensor[x] = std::uint16_t(((x * 3 + y * 5) * 17) & 0xFFFF);
        TIFFWriteScanline(t, sensor.data(), y, 0);
    }
    TIFFWriteDirectory(t);
    TIFFClose(t);
    return true;
}

bool makeHEIC(const std::string& path, int width, int height, bool thumbnail)
{
    const std::string png = path + ".png";
    QImage source(width, height, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x)
            line[x] = qRgb(x * 255 / source.width(), y * 255 / source.height(), ((x / 64) ^ (y / 64)) * 40);
    }
    if (!source.save(QString::fromStdString(png)))
        return false;
    std::vector<std::string> command { "heif-enc", "-q", "80", png, "-o", path };
    if (thumbnail)
        command.insert(command.begin() + 3, { "-t", "320" });
    const int status = vistel::bench::run(command);
    fs::remove(png);
    return status == 0;
}

bool prepareFolder()
{
    std::error_code error;
    fs::create_directories(gFolder, error);
    const std::string dng = gFolder + "/camera.dng", heic = gFolder + "/camera.heic";
    if (!fs::exists(dng)) {
        std::cerr << "making " << dng << "\n";
        if (!writeDNG(dng, 4000, 3000, 1024))
            return false;
    }
#ifdef VISTEL_HAVE_HEIF
    const std::string large = gFolder + "/large.heic";
    for (const auto& [path, width, height, thumbnail] :
        { std::tuple { heic, 4032, 3024, true }, std::tuple { large, 8064, 6048, false } })
        if (!fs::exists(path) && vistel::bench::toolAvailable("heif-enc")) {
            std::cerr << "making " << path << "\n";
            makeHEIC(path, width, height, thumbnail);
        }
#endif
    return true;
}

std::unique_ptr<ImageCodec> codecFor(isolation::CodecName name, bool isolated)
{
    std::unique_ptr<ImageCodec> codec;
#ifdef VISTEL_HAVE_HEIF
    if (name == isolation::CodecName::HEIF)
        codec = std::make_unique<HEIFCodec>();
#endif
    if (!codec)
        codec = std::make_unique<RAWCodec>();
    if (isolated)
        codec = std::make_unique<IsolatedCodec>(std::move(codec), name, std::string());
    return codec;
}

// Runs `decodeOnce` (which answers what went wrong, "" when nothing did) once before the
// measurement and once per iteration; false after a failure, which the state reports.
bool measure(benchmark::State& state, const std::function<std::string()>& decodeOnce)
{
    if (const std::string failure = decodeOnce(); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return false;
    }
    for (auto _ : state) {
        if (const std::string failure = decodeOnce(); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return false;
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    return true;
}

void thumbnails(benchmark::State& state, const char* file, isolation::CodecName name, DecodeMode mode, bool isolated)
{
    const std::string path = gFolder + "/" + file;
    if (!fs::exists(path)) {
        state.SkipWithError(("missing " + path).c_str());
        return;
    }
    const std::unique_ptr<ImageCodec> codec = codecFor(name, isolated);
    const auto decodeOnce = [&]() -> std::string {
        auto decoder = codec->open(mapFile(path));
        if (!decoder)
            return "cannot open " + path;
        benchmark::DoNotOptimize(decoder->page(0));
        DecodeOptions options;
        options.mode = mode;
        options.maxPixelSize = 120;
        const DecodeResult result = decoder->decode(0, options);
        if (!result.image)
            return "cannot decode " + path + ": " + result.error;
        benchmark::DoNotOptimize(result.image->rowAddress(0));
        return {};
    };
    // A decoder process of its own starts before the measurement, as the program keeps its
    // processes.
    pid_t decoder = -1;
    if (isolated) {
        DecoderProcessPool::shared().stopAll();
        DecoderProcessPool::shared().setRequestSentObserver([&decoder](pid_t pid) { decoder = pid; });
    }
    if (!measure(state, decodeOnce))
        return;
    if (isolated) {
        DecoderProcessPool::shared().setRequestSentObserver({});
        state.counters["decoder_peak_MB"] = double(bench::peakResidentKB(decoder)) / 1024.0;
    }
}

// A thumbnail of the file as the catalogue's decode workers make one.
void fromFile(benchmark::State& state, const char* file)
{
    const std::string path = gFolder + "/" + file;
    const auto decodeOnce = [&]() -> std::string {
        const RIReperesentation::Made made
            = RIReperesentation::createWithSmallThumbnailForPath(path, 120, RIReperesentation::ThumbnailSource::Either);
        const Ref<PlatformImage> pixels = made ? made.value()->cgImage() : nullptr;
        if (!pixels)
            return "cannot decode " + path + ": " + (made ? made.value()->lastFailure() : made.reason());
        benchmark::DoNotOptimize(pixels->rowAddress(0));
        return {};
    };
    measure(state, decodeOnce); // its first decode loads the plug-ins and starts a decoder process
}

constexpr auto RAW = isolation::CodecName::RAW;
constexpr auto HEIF = isolation::CodecName::HEIF;

} // namespace

BENCHMARK_CAPTURE(thumbnails, RAW/Thumbnail/InProgram, "camera.dng", RAW, DecodeMode::Thumbnail, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, RAW/Thumbnail/Isolated, "camera.dng", RAW, DecodeMode::Thumbnail, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, RAW/Reduced/InProgram, "camera.dng", RAW, DecodeMode::ReducedImage, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, RAW/Reduced/Isolated, "camera.dng", RAW, DecodeMode::ReducedImage, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fromFile, RAW/Thumbnail/FromFile, "camera.dng")->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef VISTEL_HAVE_HEIF
BENCHMARK_CAPTURE(thumbnails, HEIC/Thumbnail/InProgram, "camera.heic", HEIF, DecodeMode::Thumbnail, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, HEIC/Thumbnail/Isolated, "camera.heic", HEIF, DecodeMode::Thumbnail, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, HEIC/Reduced/InProgram, "camera.heic", HEIF, DecodeMode::ReducedImage, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, HEIC/Reduced/Isolated, "camera.heic", HEIF, DecodeMode::ReducedImage, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, HEIC/Large/Thumbnail/InProgram, "large.heic", HEIF, DecodeMode::Thumbnail, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(thumbnails, HEIC/Large/Thumbnail/Isolated, "large.heic", HEIF, DecodeMode::Thumbnail, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fromFile, HEIC/Thumbnail/FromFile, "camera.heic")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fromFile, HEIC/Large/Thumbnail/FromFile, "large.heic")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1][0] != '-') {
        gFolder = argv[1];
        --argc;
        ++argv;
    } else {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        gFolder = (cache && *cache ? std::string(cache) : std::string(home ? home : "/tmp") + "/.cache") + "/vistel/raw-heic-corpus";
    }
    if (!prepareFolder()) {
        std::cerr << "cannot make the pictures in " << gFolder << "\n";
        return 1;
    }
    ImagePropertyMapping::initialize();
    DecoderProcessPool::shared().setHelperPath(VISTEL_DECODER_PROGRAM);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
