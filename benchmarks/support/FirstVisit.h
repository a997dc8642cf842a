#pragma once
// A first visit of a folder of pictures, as a user makes it, beside the reference viewer on the
// same folder and cores (bench_first_visit, bench_raw_heic_thumbnails): this program lists the
// folder into a fresh catalogue, draws a first screen of cells and lets the background work give
// every picture its stored thumbnail, in a process of its own pinned with taskset; gthumb shows
// the folder under a fresh HOME on a private Xvfb until its thumbnail cache holds one thumbnail
// per picture. The cores are the first N of VISTEL_BENCH_CPUS (a taskset list, default: the last
// 4 this process may run on). Needs the catalogue library.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "BenchmarkSupport.h"
#include "Catalogue/BackgroundThumbnails.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/RunLoop.h"

namespace vistel::bench::firstvisit {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every regular file of a folder, sorted.
inline std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// --- the measured process -------------------------------------------------------------------------

// Lists `folder` into a fresh catalogue, draws the first `cellsOnScreen` cells (their small
// thumbnails asked for as the grid does) and lets the background work give every picture its
// stored thumbnail; ends once the catalogue saved the last one. Prints "listed stored saved
// peakKB" (seconds since the start, KB).
inline int visit(const std::string& folder, std::size_t cellsOnScreen)
{
    const Clock::time_point start = Clock::now();
    ScratchCatalogue scratch;
    ImagePropertyMapping::initialize();
    registerThumbnailStyleDefaults();
    Ref<MediaDatabase> database = MediaDatabase::create();
    MediaDatabase::setDefaultMediaDatabase(database.get());
    Ref<FileSystemItemMO> item = database->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
    for (const std::string& component : pathComponents(folder))
        if (component != "/")
            item = database->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
    auto spinUntil = [](const std::function<bool()>& done) {
        while (!done())
            RunLoop::main()->runMode(NSDefaultRunLoopMode, RunLoop::TimePoint::clock::now() + std::chrono::milliseconds(20));
    };
    item->enqueueRefresh();
    spinUntil([&] { return item->refreshStatus() == 0; });
    const double listed = secondsSince(start);
    const FileSystemItemMO::ChildList files = item->childrenWithMask(kMaskAll);
    for (std::size_t i = 0; i < files.size() && i < cellsOnScreen; ++i)
        files[i]->thumbnailImage();
    BackgroundThumbnails background;
    background.setItems(files);
    spinUntil([&] {
        return std::all_of(files.begin(), files.end(), [](const auto& f) { return f->hasCachedThumbnailLargeData(); });
    });
    const double stored = secondsSince(start);
    spinUntil([&] { return !database->managedObjectContext()->hasChanges(); });
    const double saved = secondsSince(start);
    database->stopJobs();
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::cout << listed << ' ' << stored << ' ' << saved << ' ' << usage.ru_maxrss << std::endl;
    return 0;
}

// --- the runs ---------------------------------------------------------------------------------------

// The CPUs of VISTEL_BENCH_CPUS, else the last 4 of this process's affinity.
inline std::vector<int> benchCpus()
{
    std::vector<int> cpus;
    if (const char* list = std::getenv("VISTEL_BENCH_CPUS")) {
        std::stringstream parts(list);
        std::string part;
        while (std::getline(parts, part, ',')) {
            const auto dash = part.find('-');
            const int first = std::stoi(part.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
            for (int c = first; c <= last; ++c)
                cpus.push_back(c);
        }
        return cpus;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    if (cpus.size() > 4)
        cpus.erase(cpus.begin(), cpus.end() - 4);
    return cpus;
}

inline std::string cpuList(int count)
{
    const std::vector<int> cpus = benchCpus();
    std::string list;
    for (int i = 0; i < count && i < int(cpus.size()); ++i)
        list += (list.empty() ? "" : ",") + std::to_string(cpus[std::size_t(i)]);
    return list;
}

// Reads every file of the folder once, so that each run starts with the files in the page cache.
inline void readFilesOnce(const std::string& folder)
{
    std::vector<char> buffer(1 << 20);
    for (const std::string& file : filesIn(folder)) {
        std::ifstream in(file, std::ios::binary);
        while (in.read(buffer.data(), std::streamsize(buffer.size())))
            ;
    }
}

inline std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

struct VisitFigures {
    double seconds = 0; // the process's whole run
    double listed = 0, stored = 0, saved = 0;
    double peakKB = 0;
    bool succeeded = false;
};

// One visit by this program (`self --visit folder`, answering visit()'s line) on `cores` cores.
inline VisitFigures runVisit(const std::string& self, const std::string& folder, int cores)
{
    const std::string output =
        (std::filesystem::temp_directory_path() / ("vistel-first-visit-" + std::to_string(getpid()))).string();
    readFilesOnce(folder);
    VisitFigures figures;
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn({"taskset", "-c", cpuList(cores), self, "--visit", folder}, output);
    int status = -1;
    if (pid > 0)
        ::waitpid(pid, &status, 0);
    figures.seconds = secondsSince(start);
    std::ifstream(output) >> figures.listed >> figures.stored >> figures.saved >> figures.peakKB;
    figures.succeeded = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures.stored > 0;
    ::unlink(output.c_str());
    return figures;
}

// A private X server for the reference viewer; stopped at exit.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        // Xvfb writes its display number into the pipe's end it inherits.
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
        ::close(fds[1]);
        char number[16] = {};
        const ssize_t got = pid_ > 0 ? ::read(fds[0], number, sizeof number - 1) : 0;
        ::close(fds[0]);
        if (got > 0)
            display_ = ":" + std::string(number, std::size_t(got - (number[got - 1] == '\n')));
    }
    ~PrivateDisplay()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

inline std::size_t thumbnailsUnder(const std::filesystem::path& cache)
{
    std::size_t count = 0;
    std::error_code error;
    for (const char* size : {"normal", "large", "x-large", "xx-large"})
        for (const auto& entry : std::filesystem::directory_iterator(cache / size, error))
            count += entry.path().extension() == ".png";
    return count;
}

struct ReferenceFigures {
    double seconds = 0;
    long peakKB = 0;
    std::string failure; // empty when every thumbnail was made
};

// gthumb showing `folder` on `cores` cores until its cache holds `pictures` thumbnails (at most
// 600 s).
inline ReferenceFigures runGthumb(const std::string& folder, int cores, std::size_t pictures)
{
    ReferenceFigures figures;
    if (!toolAvailable("gthumb") || !toolAvailable("Xvfb")) {
        figures.failure = "gthumb or Xvfb is not installed (scripts/deps --bench)";
        return figures;
    }
    static PrivateDisplay display;
    if (display.display().empty()) {
        figures.failure = "Xvfb did not start";
        return figures;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "vistel-gthumb-home-XXXXXX").string();
    const std::string home = ::mkdtemp(pattern.data()) ? pattern : std::string();
    std::vector<std::string> environment;
    for (const std::string& e : currentEnvironment())
        if (e.rfind("HOME=", 0) && e.rfind("XDG_", 0) && e.rfind("DISPLAY=", 0) && e.rfind("DBUS_", 0))
            environment.push_back(e);
    environment.push_back("HOME=" + home);
    environment.push_back("DISPLAY=" + display.display());
    readFilesOnce(folder);
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn({"taskset", "-c", cpuList(cores), "gthumb", folder}, "/dev/null", &environment);
    bool done = false;
    while (pid > 0 && secondsSince(start) < 600) {
        if (thumbnailsUnder(std::filesystem::path(home) / ".cache/thumbnails") >= pictures) {
            done = true;
            break;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        figures.peakKB = std::max(figures.peakKB, peakResidentKB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    figures.seconds = secondsSince(start);
    if (pid > 0) {
        figures.peakKB = std::max(figures.peakKB, peakResidentKB(pid));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    if (!done)
        figures.failure = "gthumb did not make every thumbnail";
    return figures;
}

// --- the benchmarks ----------------------------------------------------------------------------------

// This program's visit of `folder` on state.range(0) cores, `pictures` in it; false (the state
// says why) when it failed. Counters: pictures per second while thumbnails are made (listing
// done to every one stored), the listing's seconds, peak RSS.
inline bool measureVisit(benchmark::State& state, const std::string& self, const std::string& folder, int pictures,
    VisitFigures& figures)
{
    for (auto _ : state) {
        figures = runVisit(self, folder, int(state.range(0)));
        state.SetIterationTime(figures.seconds);
        if (!figures.succeeded) {
            state.SkipWithError("the visit failed");
            return false;
        }
    }
    state.counters["pictures_per_s"] = pictures / std::max(1e-9, figures.stored - figures.listed);
    state.counters["listed_s"] = figures.listed;
    state.counters["peak_rss_MB"] = figures.peakKB / 1024.0;
    return true;
}

// gthumb on the same folder and cores. Counters: pictures per second, peak RSS.
inline void measureGthumb(benchmark::State& state, const std::string& folder, std::size_t pictures)
{
    ReferenceFigures figures;
    for (auto _ : state) {
        figures = runGthumb(folder, int(state.range(0)), pictures);
        state.SetIterationTime(figures.seconds);
        if (!figures.failure.empty()) {
            state.SkipWithError(figures.failure.c_str());
            return;
        }
    }
    state.counters["pictures_per_s"] = double(pictures) / std::max(1e-9, figures.seconds);
    state.counters["peak_rss_MB"] = double(figures.peakKB) / 1024.0;
}

// A benchmark of one run, timed by hand, for `cores` cores.
inline void oneRunOnCores(benchmark::internal::Benchmark* benchmark, int cores)
{
    benchmark->ArgName("cores")->Arg(cores)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The start of main(): records the main thread; when started as `program --visit FOLDER` (the
// measured process), the visit's exit status; else nothing, and `self` names this program.
inline std::optional<int> visitWhenAsked(int argc, char** argv, std::size_t cellsOnScreen, std::string& self)
{
    NSThreadExt::recordMainThread();
    if (argc == 3 && std::string(argv[1]) == "--visit")
        return visit(argv[2], cellsOnScreen);
    self = std::filesystem::canonical("/proc/self/exe").string();
    return std::nullopt;
}

// The first argument that is not a flag (the pictures' folder), taken out; the others stay in
// `rest` for the benchmark library.
inline std::string folderArgument(int argc, char** argv, std::vector<char*>& rest)
{
    std::string folder;
    rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (folder.empty() && argv[i][0] != '-')
            folder = argv[i];
        else
            rest.push_back(argv[i]);
    }
    return folder;
}

// Runs the registered benchmarks with the arguments left.
inline int runBenchmarks(std::vector<char*> rest)
{
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vistel::bench::firstvisit
