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

#include "BenchmarkSupport.h"
#include "MappedPicture.h"
#include "Imaging/RIReperesentation.h"
#include "IsolatedCodec.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "RAWCodec.h"
#include "RawPictures.h"
#ifdef VISTEL_HAVE_HEIF
#include "HEIFCodec.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace vistel;
using namespace vistel::codec;
using vistel::bench::mapFile;

std::string gFolder;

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
        // A 12 MP sensor picture with an uncompressed 1024-px preview.
        test::DNGPicture picture;
        picture.width = 4000;
        picture.height = 3000;
        picture.preview = QImage(1024, 768, QImage::Format_RGB32);
        for (int y = 0; y < picture.preview.height(); ++y)
            for (int x = 0; x < picture.preview.width(); ++x)
                picture.preview.setPixel(x, y, qRgb(x * 255 / 1024, y * 255 / 768, (x ^ y) & 0xFF));
        if (!test::writeDNG(dng, picture))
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
        gFolder = bench::cacheFolder("raw-heic-corpus");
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
