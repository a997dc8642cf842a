// RAW and HEIC thumbnails as a first visit makes them, beside the reference viewer on the same
// files and cores (benchmarks/support/FirstVisit.h): a folder of 40 pictures of 4000 × 3000 is
// listed into a fresh catalogue, a first screen of 24 cells drawn, until every picture's stored
// thumbnail is in the catalogue file. Folders:
//   heic                   HEICs without a stored thumbnail: the whole picture is decoded
//   heic-thumbnail         HEICs with a 320-px stored thumbnail (libheif's thumbnail image)
//   dng                    DNGs with a 1024 × 768 JPEG preview (libraw's thumbnail)
//   dng-small-preview      DNGs with a 256 × 192 preview: too small for the large thumbnail, so
//                          the sensor picture is decoded (half size)
// Benchmarks, each folder and core count running both programs in turn:
//   <folder>/Vistel/cores:N   this program; time from its start to its exit after the last save
//   <folder>/Gthumb/cores:N   gthumb until its thumbnail cache holds one per picture
// Counters: pictures per second, peak RSS.
//
// Usage: bench_raw_heic_thumbnails [FOLDER] [benchmark flags]. FOLDER receives the four folders
// when they are missing (default $XDG_CACHE_HOME/vistel/raw-heic-thumbnails, ~/.cache/...);
// each holds 40 links to one file. Making them takes imagemagick (the picture: plasma and noise,
// as camera pictures compress) and heif-enc (libheif-examples), a minute or two. Never part of
// CI.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>

#include <QImage>

#include "BenchmarkSupport.h"
#include "FirstVisit.h"
#include "RawPictures.h"

namespace vistel {
namespace {

namespace fs = std::filesystem;
using namespace bench::firstvisit;

constexpr int PicturesPerFolder = 40;
constexpr std::size_t CellsOnScreen = 24;
constexpr int Width = 4000, Height = 3000;
const char* const kFolders[] = {"heic", "heic-thumbnail", "dng", "dng-small-preview"};
std::string gRoot;
std::string gSelf;

// The picture every file shows, made once: plasma with noise at 4000 x 3000.
QImage masterPicture()
{
    const std::string path = gRoot + "/master.png";
    if (!fs::exists(path)) {
        const std::string making = gRoot + "/master-making.png";
        const std::string convert = bench::toolAvailable("convert-im6.q16") ? "convert-im6.q16" : "convert";
        if (bench::run({convert, "-seed", "7", "-size", std::to_string(Width / 4) + "x" + std::to_string(Height / 4),
                        "plasma:fractal", "-resize", std::to_string(Width) + "x" + std::to_string(Height) + "!",
                        "-attenuate", "0.25", "+noise", "Gaussian", making})
            != 0)
            return {};
        fs::rename(making, path);
    }
    return QImage(QString::fromStdString(path));
}

// One file of the folder's kind, then links to it under the other names.
bool makeFolder(const std::string& kind)
{
    const fs::path folder = fs::path(gRoot) / kind;
    const bool heic = kind.rfind("heic", 0) == 0;
    const std::string extension = heic ? ".heic" : ".dng";
    const auto name = [&](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "IMG_%04d", i);
        return (folder / (text + extension)).string();
    };
    if (fs::exists(name(PicturesPerFolder)))
        return true;
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string first = name(1);
    std::cerr << "making " << folder.string() << "\n";
    if (heic) {
        if (masterPicture().isNull())
            return false;
        std::vector<std::string> command {"heif-enc", "-q", "80", gRoot + "/master.png", "-o", first};
        if (kind == "heic-thumbnail")
            command.insert(command.begin() + 3, {"-t", "320"});
        if (bench::run(command) != 0)
            return false;
    } else {
        const QImage master = masterPicture();
        if (master.isNull())
            return false;
        test::DNGPicture picture;
        picture.width = Width;
        picture.height = Height;
        const bool small = kind == "dng-small-preview";
        picture.preview = master.scaled(small ? 256 : 1024, small ? 192 : 768, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        picture.jpegPreview = !small;
        if (!test::writeDNG(first, picture))
            return false;
    }
    for (int i = 2; i <= PicturesPerFolder; ++i) {
        fs::create_hard_link(first, name(i), error);
        if (error)
            return false;
    }
    return true;
}

void BM_Vistel(benchmark::State& state, std::string folder)
{
    VisitFigures figures;
    measureVisit(state, gSelf, folder, PicturesPerFolder, figures);
}

void BM_Gthumb(benchmark::State& state, std::string folder) { measureGthumb(state, folder, PicturesPerFolder); }

} // namespace
} // namespace vistel

int main(int argc, char** argv)
{
    using namespace vistel;
    if (const auto status = bench::firstvisit::visitWhenAsked(argc, argv, CellsOnScreen, gSelf))
        return *status;
    std::vector<char*> rest;
    gRoot = bench::firstvisit::folderArgument(argc, argv, rest);
    if (gRoot.empty())
        gRoot = bench::cacheFolder("raw-heic-thumbnails");
    for (const char* kind : kFolders) {
        if (!makeFolder(kind)) {
            std::cerr << "cannot make the " << kind << " pictures in " << gRoot << " (needs imagemagick and heif-enc)\n";
            return 1;
        }
    }
    // Each folder and core count for both programs in turn.
    for (const char* kind : kFolders)
        for (const int cores : {2, 4}) {
            const std::string folder = gRoot + "/" + kind;
            bench::firstvisit::oneRunOnCores(
                benchmark::RegisterBenchmark((std::string(kind) + "/Vistel").c_str(), BM_Vistel, folder), cores);
            bench::firstvisit::oneRunOnCores(
                benchmark::RegisterBenchmark((std::string(kind) + "/Gthumb").c_str(), BM_Gthumb, folder), cores);
        }
    return bench::firstvisit::runBenchmarks(rest);
}
