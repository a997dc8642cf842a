// What a large selection and a restart cost the window's main loop:
//   ValidationAfterInput/N   N pictures (1,000 / 10,000 / 50,000) all selected in the list
//                            control with the browse handler; one round validates what the
//                            window validates after an input event (rotate buttons, menu
//                            entries). Time per round; the first round after a selection
//                            change is counted apart ("first_ms"). Goal: flat in N, under 10 ms.
//   RestartBackgroundWalk    a catalogue of 50,000 pictures that all have their stored
//                            thumbnail, saved, let go and opened again (a restart), then the
//                            background thumbnails walk its list tick by tick as the 20 ms timer
//                            would. "longest_tick_ms" is the longest main-loop pass it makes
//                            (goal: under 50 ms), "ticks" how many it took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/BrowseMode/DetailsViewControl.h"
#include "BenchmarkSupport.h"
#include "Common/FileSystem/Catalogue/BackgroundThumbnails.h"
#include "Common/FileSystem/Catalogue/FileSystemItemMO.h"
#include "Common/FileSystem/Catalogue/MediaDatabase.h"
#include "GuiBenchmarkSupport.h"
#include "Platform/UserDefaults.h"

using namespace vistel;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A folder of `count` pictures under "/", each joining the end of the folder's sorted list.
Ref<FileSystemItemMO> pictureFolder(MediaDatabase& database, const std::string& name, int count, bool storedThumbnails)
{
    Ref<FileSystemItemMO> root = database.childOf(nullptr, "/");
    if (!root) {
        root = database.createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        root->setValid(true);
        root->setWritable(true);
    }
    Ref<FileSystemItemMO> folder = root->createChildWithName(name, MediaDatabase::EntityFolder, true);
    folder->setValid(true);
    folder->setWritable(true);
    folder->setRefreshStatus(0);
    root->updateObjectInCache(folder.get());
    char file[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(file, sizeof file, "IMG_%06d.JPG", i);
        Ref<FileSystemItemMO> item = folder->createChildWithName(file, MediaDatabase::EntityFile, true);
        item->setValid(true);
        item->setDecodable(true);
        item->setWritable(true);
        item->setRefreshStatus(0);
        if (storedThumbnails)
            item->setThumbnailLargeData(Value::Bytes {0xFF, 0xD8, 0xFF, 0xD9});
        folder->updateObjectInCache(item.get());
    }
    return folder;
}

struct ValidationFixture {
    bench::ScratchCatalogue scratch;
    Ref<MediaDatabase> database = MediaDatabase::create();
    Ref<BrowsingUAHandler> handler;
    std::map<int, Ref<FileSystemItemMO>> folders;

    ValidationFixture()
    {
        UserDefaults::standard().setPath(""); // no preferences file
        MediaDatabase::setDefaultMediaDatabase(database.get());
        handler = BrowsingUAHandler::create(nullptr);
    }
    Ref<FileSystemItemMO> folder(int count)
    {
        Ref<FileSystemItemMO>& folder = folders[count];
        if (!folder)
            folder = pictureFolder(*database, "pictures " + std::to_string(count), count, false);
        return folder;
    }
};

ValidationFixture& validationFixture()
{
    static ValidationFixture* shared = new ValidationFixture;
    return *shared;
}

void BM_ValidationAfterInput(benchmark::State& state)
{
    ValidationFixture& f = validationFixture();
    const int count = int(state.range(0));
    Ref<BrowsingSelection> selection = BrowsingSelection::create();
    DetailsViewControl control;
    control.setBrowsingControlUserActionsDelegate(f.handler.get());
    control.setIsViewActive(true);
    control.setBrowsingSelection(selection.get());
    selection->setSelectedFolders({f.folder(count)});
    control.selectAll(nullptr);
    if (selection->selectedObjectsCount() != unsigned(count)) {
        state.SkipWithError("not everything is selected");
        return;
    }
    const std::vector<std::string> actions {"rotateLeft:",  "rotateRight:",   "moveToTrash:", "delete:",
                                            "copy:",        "printPictures:", "rename:",      "saveDocumentAs:",
                                            "batchResize:", "exportMetadata:"};
    std::vector<std::unique_ptr<ValidatedUserInterfaceItemProxy>> items;
    for (const std::string& action : actions)
        items.push_back(std::make_unique<ValidatedUserInterfaceItemProxy>(action, 0));
    auto validate = [&] {
        int enabled = 0;
        for (const auto& item : items)
            enabled += control.validateUserInterfaceItem(static_cast<QObject*>(item.get()));
        return enabled;
    };
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(validate());
    state.counters["first_ms"] = millisecondsSince(start);
    for (auto _ : state)
        benchmark::DoNotOptimize(validate());
    control.setBrowsingSelection(nullptr);
}
BENCHMARK(BM_ValidationAfterInput)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_RestartBackgroundWalk(benchmark::State& state)
{
    constexpr int kPictures = 50000;
    bench::ScratchCatalogue scratch;
    UserDefaults::standard().setPath("");
    UserDefaults::standard().setBool(true, "ThumbnailStyle.GenerateHighQualityThumbnails");
    {
        Ref<MediaDatabase> first = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(first.get());
        pictureFolder(*first, "pictures", kPictures, true);
        first->saveChanges();
        MediaDatabase::setDefaultMediaDatabase(nullptr);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Ref<MediaDatabase> database = MediaDatabase::create(); // the restart
        MediaDatabase::setDefaultMediaDatabase(database.get());
        Ref<FileSystemItemMO> root = database->childOf(nullptr, "/");
        Ref<FileSystemItemMO> folder = root ? database->childOf(root.get(), "pictures") : Ref<FileSystemItemMO>();
        BackgroundThumbnails::Items shown;
        if (folder)
            shown = folder->childrenWithMask(kMaskAll & ~kMaskInvalid & ~kMaskFolders);
        if (shown.size() != std::size_t(kPictures)) {
            state.SkipWithError("the catalogue did not come back with its pictures");
            return;
        }
        state.ResumeTiming();
        BackgroundThumbnails background;
        background.setItems(shown);
        double longest = 0;
        int ticks = 0;
        while (background.consideredCount() < shown.size()) {
            const auto start = std::chrono::steady_clock::now();
            background.tick();
            longest = std::max(longest, millisecondsSince(start));
            ++ticks;
        }
        state.counters["longest_tick_ms"] = longest;
        state.counters["ticks"] = ticks;
        state.counters["asked"] = double(background.askedCount());
        state.PauseTiming();
        background.stop();
        shown.clear();
        MediaDatabase::setDefaultMediaDatabase(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestartBackgroundWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return bench::runGuiBenchmarks(argc, argv);
}
