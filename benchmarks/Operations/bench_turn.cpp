// A large picture turned a quarter where it is (the Rotate command), beside ImageMagick's
// `convert -rotate 90` of the same file, for the formats turned by their stored samples:
//
//   OurTurn/KIND       the conversion engine turning the picture in place, as Rotate does it (one
//                      picture, on the processors this process may use)
//   MagickRotate/KIND  `convert FILE -rotate 90 OUT` in the same format
//
// KIND: png16 (a 4000x3000 16-bit RGB PNG), tiff16 (the same as a 16-bit LZW TIFF), jp2 (a
// 4000x3000 8-bit reversible JPEG 2000). Goal: ours at most ImageMagick's time. The pictures
// (a fractal under a little noise, so that the encoders have work) are made once with convert
// in $XDG_CACHE_HOME/vistel/turn-pictures; each run turns a copy on a tmpfs-backed folder
// (/dev/shm). The sizes of both outputs are printed as counters (out_mb).
//
// Pin the program to the processors to compare on (`taskset -c 2,3 bench_turn`); both tools
// run there. For rounds of both in turn: --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "BenchmarkSupport.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Operations/ImageConvertor.h"
#include "Platform/ProcessorCount.h"
#include "Platform/RunLoop.h"

namespace fs = std::filesystem;
using namespace vistel;
using namespace vistel::bench;

namespace {

struct Kind {
    const char* name;
    const char* file;
    // convert's arguments that write the picture from the made source.
    std::vector<std::string> making;
};

const Kind kKinds[] = {
    {"png16", "turn.png", {"-depth", "16", "-define", "png:color-type=2", "PNG48:"}},
    {"tiff16", "turn.tif", {"-depth", "16", "-compress", "lzw", "TIFF:"}},
    {"jp2", "turn.jp2", {"-depth", "8", "-define", "jp2:reversible=true", "JP2:"}},
};

std::string gPictures;

// The pictures, made once.
bool makePictures()
{
    gPictures = cacheFolder("turn-pictures");
    std::error_code error;
    fs::create_directories(gPictures, error);
    for (const Kind& kind : kKinds) {
        const std::string path = gPictures + "/" + kind.file;
        if (fs::exists(path))
            continue;
        std::vector<std::string> command {"convert", "-size", "4000x3000", "-seed", "7", "plasma:fractal", "-blur", "0x2",
                                          "-attenuate", "0.1", "+noise", "Gaussian", "-set", "comment", "turned"};
        command.insert(command.end(), kind.making.begin(), kind.making.end() - 1);
        command.push_back(kind.making.back() + path + ".part");
        if (run(command) != 0)
            return false;
        fs::rename(path + ".part", path, error);
        if (error)
            return false;
    }
    return true;
}

// A scratch folder on a memory file system with a fresh copy of a picture.
struct Scratch {
    Scratch()
    {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = (base / ("vistel-turn-" + std::to_string(::getpid()))).string();
        fs::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string fresh(const Kind& kind)
    {
        const std::string copy = path + "/" + kind.file;
        fs::copy_file(gPictures + "/" + kind.file, copy, fs::copy_options::overwrite_existing);
        return copy;
    }
    std::string path;
};

double megabytes(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0.0 : double(size) / 1e6;
}

void BM_OurTurn(benchmark::State& state)
{
    const Kind& kind = kKinds[state.range(0)];
    state.SetLabel(kind.name);
    Ref<ImageConvertor> engine = ImageConvertor::create(int(usableProcessorCount()));
    Scratch scratch;
    std::string picture;
    const Value options = ImageConvertor::rotationOptions(Turn::quarterRight(), false);
    for (auto _ : state) {
        state.PauseTiming();
        picture = scratch.fresh(kind);
        const auto before = fs::last_write_time(picture);
        state.ResumeTiming();
        engine->addJobWithInputFiles({picture}, scratch.path, options);
        while (!engine->runningGroups().empty())
            RunLoop::main()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(2));
        if (fs::last_write_time(picture) == before) {
            state.SkipWithError("not turned");
            break;
        }
    }
    state.counters["out_mb"] = megabytes(picture);
}

void BM_MagickRotate(benchmark::State& state)
{
    const Kind& kind = kKinds[state.range(0)];
    state.SetLabel(kind.name);
    if (!toolAvailable("convert")) {
        state.SkipWithError("convert is not installed");
        return;
    }
    Scratch scratch;
    const std::string out = scratch.path + "/out-" + kind.file;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string picture = scratch.fresh(kind);
        state.ResumeTiming();
        if (run({"convert", picture, "-rotate", "90", out}) != 0) {
            state.SkipWithError("convert failed");
            break;
        }
    }
    state.counters["out_mb"] = megabytes(out);
}

void everyKind(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("kind");
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        benchmark->Arg(int(i));
}

} // namespace

BENCHMARK(BM_OurTurn)->Apply(everyKind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MagickRotate)->Apply(everyKind)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    NSThreadExt::recordMainThread();
    if (!makePictures()) {
        std::fprintf(stderr, "bench_turn: convert could not make the pictures\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
