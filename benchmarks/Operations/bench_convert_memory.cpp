// The memory a batch conversion takes: 40 pictures of 24 megapixels into JPEG 2000 on all the
// processors the process may use.
//
//   Jpeg2000Memory/N   one batch on an engine with N workers; counters:
//                        rss_before_mb   resident memory just before the batch
//                        peak_rss_mb     the highest resident memory during the batch
//                        idle_rss_mb     resident memory 5 s after the batch ended, idle
// Goals: peak below 1 GB on 8 processors; idle within 100 MB of the figure before the batch.
// The pictures (6000x4000 JPEGs) are made once in a scratch folder; the outputs go to a
// tmpfs-backed folder (/dev/shm), which does not count as this process's memory.
//
// Usage: bench_convert_memory [COUNT] [benchmark flags]; COUNT pictures instead of 40.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QImage>

#include "BenchmarkSupport.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Operations/ImageConvertor.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/ProcessorCount.h"
#include "Platform/RunLoop.h"

namespace fs = std::filesystem;
using namespace vistel;

namespace {

int gCount = 40;

// A field of /proc/self/status ("VmHWM", "VmRSS") in MB.
double statusMegabytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return double(std::stol(line.substr(field.size() + 1))) / 1024.0;
    return 0;
}

struct ScratchFolder {
    explicit ScratchFolder(const fs::path& base)
    {
        std::string pattern = (base / "vistel-memory-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string path;
};

// `count` different 6000x4000 JPEGs (a gradient under noise, so that the encoder has work).
std::vector<std::string> makePictures(const std::string& folder, int count)
{
    std::vector<std::string> paths;
    QImage image(6000, 4000, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 27);
                row[x] = qRgb((x / 24 + noise + i) & 255, (y / 16 + noise) & 255, ((x + y) / 40 + noise) & 255);
            }
        }
        paths.push_back(folder + "/p" + std::to_string(i) + ".jpg");
        auto destination = ImageDestination::createWithPath(paths.back(), "public.jpeg");
        if (!destination || !destination->addImage(PlatformImage::fromQImage(image), Value::dictionary())
            || !destination->finalize())
            return {};
    }
    return paths;
}

void BM_Jpeg2000Memory(benchmark::State& state)
{
    ScratchFolder pictures(fs::temp_directory_path());
    ScratchFolder output(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const auto files = makePictures(pictures.path, gCount);
    if (files.empty()) {
        state.SkipWithError("could not make the pictures");
        return;
    }
    Ref<ImageConvertor> engine = ImageConvertor::create(int(state.range(0)));
    const Value options = Value::dictionary({{kImageConvertorFormatKey, "public.jpeg-2000"}});
    const auto runLoopFor = [](auto until) {
        while (RunLoop::Clock::now() < until)
            RunLoop::main()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(5));
    };
    double before = 0, peak = 0, idle = 0;
    for (auto _ : state) {
        // What the batch adds: the peak is measured from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        before = statusMegabytes("VmRSS");
        engine->addJobWithInputFiles(files, output.path, options);
        while (!engine->runningGroups().empty())
            RunLoop::main()->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now() + std::chrono::milliseconds(5));
        peak = statusMegabytes("VmHWM");
        state.PauseTiming();
        runLoopFor(RunLoop::Clock::now() + std::chrono::seconds(5));
        idle = statusMegabytes("VmRSS");
        if (std::distance(fs::directory_iterator(output.path), fs::directory_iterator()) != gCount)
            state.SkipWithError("not every picture was written");
        fs::remove_all(output.path);
        fs::create_directories(output.path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * gCount);
    state.counters["rss_before_mb"] = before;
    state.counters["peak_rss_mb"] = peak;
    state.counters["idle_rss_mb"] = idle;
}

} // namespace

BENCHMARK(BM_Jpeg2000Memory)
    ->Arg(int(usableProcessorCount()))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    NSThreadExt::recordMainThread();
    std::vector<char*> rest {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            gCount = std::max(1, std::atoi(argv[i]));
        else
            rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
