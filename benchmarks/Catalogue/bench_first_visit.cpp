// First visit of a folder of camera pictures, as a user makes it: a folder of 300 pictures
// (4000 × 3000, half of them with an EXIF thumbnail) is listed into a fresh catalogue and shown
// without scrolling (one screen of cells drawn), until every picture's stored thumbnail is in
// the catalogue file. Each run is a process of its own pinned with taskset, the files read once
// before it:
//   FirstVisit/Vistel/cores:N   this program on N cores (1, 2, 4). Time: start of the process to
//                               its exit after the last save. Counters: pictures per second
//                               while thumbnails are made (listing done to every one stored),
//                               "scaling" (that rate over N × the 1-core rate), peak RSS.
//   FirstVisit/Gthumb/cores:N   the reference viewer on the same folder and cores under a fresh
//                               HOME, on a private Xvfb: start to the moment its thumbnail cache
//                               holds one thumbnail per picture; peak RSS. Each core count runs
//                               both programs in turn.
// The cores are the first N of VISTEL_BENCH_CPUS (a taskset list, default: the last 4 this
// process may run on).
//
// Usage: bench_first_visit [CORPUS] [benchmark flags]. CORPUS holds plain/ and embedded/ made by
// benchmarks/Imaging/make-jpeg-corpus at 4000x3000 (150 each); without it that corpus is made
// once in ~/.cache/vistel/first-visit-corpus. Never part of CI.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>

#include "BenchmarkSupport.h"
#include "FirstVisit.h"

namespace vistel {
namespace {

namespace fs = std::filesystem;
using namespace bench::firstvisit;

constexpr int PicturesPerKind = 150;
constexpr std::size_t CellsOnScreen = 24; // a first screen of the grid at the default size
std::string gFolder; // the 300 pictures, side by side
std::string gSelf;
double gOneCoreRate = 0;

void BM_FirstVisitVistel(benchmark::State& state)
{
    VisitFigures figures;
    if (!measureVisit(state, gSelf, gFolder, 2 * PicturesPerKind, figures))
        return;
    const double rate = 2.0 * PicturesPerKind / std::max(1e-9, figures.stored - figures.listed);
    if (state.range(0) == 1)
        gOneCoreRate = rate;
    if (gOneCoreRate > 0)
        state.counters["scaling"] = rate / (double(state.range(0)) * gOneCoreRate);
}

void BM_FirstVisitGthumb(benchmark::State& state) { measureGthumb(state, gFolder, 2 * PicturesPerKind); }

// The corpus's pictures side by side in one folder (hard links), made once.
std::string folderOfCorpus(const std::string& corpus)
{
    const fs::path folder = fs::path(corpus) / "first-visit";
    std::error_code error;
    fs::create_directories(folder, error);
    for (const char* kind : {"plain", "embedded"})
        for (const std::string& file : bench::picturesIn(corpus + "/" + kind)) {
            const fs::path link = folder / (std::string(kind) + "-" + fs::path(file).filename().string());
            if (!fs::exists(link))
                fs::create_hard_link(file, link, error);
        }
    return folder.string();
}

} // namespace
} // namespace vistel

int main(int argc, char** argv)
{
    using namespace vistel;
    if (const auto status = bench::firstvisit::visitWhenAsked(argc, argv, CellsOnScreen, gSelf))
        return *status;
    std::vector<char*> rest;
    std::string corpus = folderArgument(argc, argv, rest);
    if (corpus.empty()) {
        corpus = bench::cacheFolder("first-visit-corpus");
        if (bench::picturesIn(corpus + "/plain").size() < std::size_t(PicturesPerKind)
            && bench::run({VISTEL_MAKE_JPEG_CORPUS, corpus, std::to_string(PicturesPerKind), "4000x3000"}) != 0) {
            std::cerr << "could not make the corpus (needs imagemagick and exiv2)\n";
            return 1;
        }
    }
    gFolder = folderOfCorpus(corpus);
    // Each core count for both programs in turn, so that what the machine does meanwhile falls
    // on both alike.
    for (const int cores : {1, 2, 4}) {
        oneRunOnCores(benchmark::RegisterBenchmark("FirstVisit/Vistel", BM_FirstVisitVistel), cores);
        oneRunOnCores(benchmark::RegisterBenchmark("FirstVisit/Gthumb", BM_FirstVisitGthumb), cores);
    }
    return runBenchmarks(rest);
}
