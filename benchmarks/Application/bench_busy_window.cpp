// What the browse window's main loop and memory pay for a folder of many small pictures (1,000,
// 10,000 and 50,000 JPEGs of 160 × 120 with a few EXIF tags, made once in
// ~/.cache/vistel/busy-window/ and linked into the folder "Pictures" beside the scenario's
// catalogue). Each scenario runs in a process of its own, so that its peak RSS is its own:
//   Visit/N    a fresh catalogue (its open: "open_ms"); a browse window's selection shows the
//              folder (a list view over it) until it is listed and every picture has its stored
//              thumbnail, then everything is selected (Select All) and the window validates what
//              it validates after each input event (the main menu's entries and the rotate
//              buttons).
//              Counters: the longest main-loop pass and the 99th percentile of the passes
//              while the folder is listed and while the thumbnails are made; resident memory
//              above what the process held before the folder was chosen, per picture; peak
//              RSS; one validation round with nothing changed since the last one, after a
//              change notice of one selected picture (a stored thumbnail arriving does that),
//              after a change notice of an item outside the selection, and the first round after
//              Select All. The visit ends as a quit does (saved, marked as ended cleanly).
//   Restart/N  the catalogue Visit/N left, opened again in a new process, the folder chosen
//              again: the longest main-loop pass and the 99th percentile from the choice until
//              the folder is listed again and the background thumbnails walked every picture;
//              the open and the choice itself; resident memory per picture; peak RSS.
//   Window/N   the same catalogue under the program's own window (application object, main
//              window in browse mode, the folder its start folder): the time until the window
//              is shown ("window_ms"), then the longest main-loop pass and the 99th percentile
//              until the folder is shown whole and the background thumbnails walked it, then
//              the window's answers to input, each from the input to the end of the event
//              loop's turn that painted its answer in the grid: a wheel notch ("scroll_first_
//              change_ms", median and longest of 5), a click on one picture while all are
//              selected (with the longest pass of the second after it), a picture renamed by
//              another program ("outside_rename_ms"). Under a real X server
//              (scripts/bench-busy-window --x) this is a restart of the program as a user meets it.
//   FirstVisitWindow/N  the same in the program's window on a catalogue of its own, before any
//              restart: the folder listed, its thumbnails made, then the answers to input.
// A main-loop pass is measured as the lateness of a 2 ms timer of the main loop (how long the
// loop did not get to it: "longest_pass_ms", "p99_pass_ms") and as the main thread's processor
// time between two of its firings ("longest_pass_cpu_ms": the same without the time other
// processes took the processor, for a loaded machine). Memory is above what the process held
// just before the folder was chosen.
//
// Usage: bench_busy_window [benchmark flags]. One scenario alone, as scripts/bench-busy-window
// runs it for two builds side by side: bench_busy_window --visit N DIR / --first-window N DIR /
// --restart N DIR / --window N DIR (prints "name value" lines; DIR holds the catalogue between
// them).

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "Application/Application.h"
#include "Application/BrowseMode/BrowsingModeController.h"
#include "Application/BrowseMode/BrowsingSelection.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "Application/BrowseMode/DetailsViewControl.h"
#include "Application/BrowseMode/ItemsPanel.h"
#include "Application/BrowseMode/ThumbnailsView.h"
#include "Application/BrowseMode/ThumbnailsViewControl.h"
#include "Application/MainWindow.h"
#include "BenchmarkSupport.h"
#include "Catalogue/BackgroundThumbnails.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/UpdaterThreads.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "GuiBenchmarkSupport.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/FilePaths.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"

namespace vistel {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- the pictures ------------------------------------------------------------------------------------------

fs::path cacheFolder() { return bench::cacheFolder("busy-window"); }

// A folder of `count` copies of one small JPEG (IMG_000000.JPG ...), made once; empty when it
// cannot be made (needs imagemagick and exiv2).
std::string picturesFolder(int count)
{
    const fs::path folder = cacheFolder() / ("pictures-" + std::to_string(count));
    const fs::path done = folder / ".complete";
    if (fs::exists(done))
        return folder.string();
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path prototype = cacheFolder() / "prototype.jpg";
    if (!fs::exists(prototype)) {
        const std::string made = (cacheFolder() / "prototype-making.jpg").string();
        if (bench::run({"convert", "-seed", "7", "-size", "40x30", "plasma:fractal", "-resize", "160x120!", "-quality", "85",
                        made})
                != 0
            || bench::run({"exiv2", "-M", "set Exif.Image.Make Vistel", "-M", "set Exif.Image.Model Bench", "-M",
                           "set Exif.Photo.FNumber 28/10", "-M", "set Exif.Photo.ExposureTime 1/125", "-M",
                           "set Exif.Photo.DateTimeOriginal 2026:12:09 12:00:00", made})
                != 0)
            return {};
        fs::rename(made, prototype, error);
    }
    std::ifstream in(prototype, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return {};
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::ofstream(done) << count << '\n';
    return folder.string();
}

// The pictures of `picturesFolder(count)` as the folder "Pictures" of the scenario's folder
// `data` (hard links, else copies), made when missing: a folder the browser shows, which one
// under ~/.cache is not. Empty when it cannot be made.
std::string visitedFolder(int count, const std::string& data)
{
    const fs::path folder = fs::path(data) / "Pictures";
    std::error_code error;
    if (fs::exists(folder / ".complete", error))
        return folder.string();
    const std::string pictures = picturesFolder(count);
    if (pictures.empty())
        return {};
    fs::create_directories(folder, error);
    for (const auto& entry : fs::directory_iterator(pictures, error)) {
        if (entry.path().filename() == ".complete")
            continue;
        const fs::path to = folder / entry.path().filename();
        fs::create_hard_link(entry.path(), to, error);
        if (error && !fs::exists(to))
            fs::copy_file(entry.path(), to, error);
    }
    std::ofstream(folder / ".complete") << count << '\n';
    return folder.string();
}

// --- measuring ---------------------------------------------------------------------------------------------

long statusKB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

// What one scenario prints: "name value" lines, in order.
class Report {
public:
    void add(const std::string& name, double value) { lines_.emplace_back(name, value); }
    void print() const
    {
        for (const auto& [name, value] : lines_)
            std::cout << name << ' ' << value << '\n';
        std::cout.flush();
    }

private:
    std::vector<std::pair<std::string, double>> lines_;
};

double threadCpuMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// The main loop's passes, as the lateness of a 2 ms timer that runs in every common mode, and
// as the main thread's processor time between two of its firings (what a pass costs when other
// processes take the processors meanwhile).
class PassProbe {
public:
    PassProbe()
    {
        reset();
        timer_ = RunLoop::main()->scheduleTimer(
            Period / 1000.0, true,
            [this](RunLoop::Timer&) {
                const Clock::time_point now = Clock::now();
                const double cpu = threadCpuMilliseconds();
                late_.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - last_).count() - Period));
                cpu_.push_back(cpu - lastCpu_);
                last_ = now;
                lastCpu_ = cpu;
            },
            {NSRunLoopCommonModes});
    }
    ~PassProbe() { timer_->invalidate(); }
    // Starts a new phase.
    void reset()
    {
        late_.clear();
        cpu_.clear();
        last_ = Clock::now();
        lastCpu_ = threadCpuMilliseconds();
    }
    // The figures of the phase: "<prefix>longest_pass_ms", "..._p99_pass_ms", "..._longest_pass_cpu_ms".
    void report(Report& report, const std::string& prefix) const
    {
        report.add(prefix + "longest_pass_ms", percentile(late_, 1));
        report.add(prefix + "p99_pass_ms", percentile(late_, 0.99));
        report.add(prefix + "longest_pass_cpu_ms", percentile(cpu_, 1));
    }

    static constexpr double Period = 2; // ms

private:
    static double percentile(std::vector<double> values, double p)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
    }

    Ref<RunLoop::Timer> timer_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    std::vector<double> late_, cpu_;
};

// Runs the main loop until `done` or `limit` seconds; whether `done` came.
bool spinUntil(const std::function<bool()>& done, double limit = 1800)
{
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (millisecondsSince(start) > limit * 1000)
            return false;
        RunLoop::main()->runMode(NSDefaultRunLoopMode, Clock::now() + std::chrono::milliseconds(20));
    }
    return true;
}

void spinFor(double seconds)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    spinUntil([&] { return Clock::now() >= end; });
}

void addMemory(Report& report, const std::string& prefix, long baseBytes, int count)
{
    const long now = bench::residentBytes();
    report.add(prefix + "rss_MB", double(now) / 1048576.0);
    report.add(prefix + "bytes_per_picture", double(now - baseBytes) / double(count));
    report.add(prefix + "peak_rss_MB", double(statusKB("VmHWM")) / 1024.0);
}

// --- the window ----------------------------------------------------------------------------------------------

// The settings the program starts with; no preferences file. The program's launch reads the
// codecs' file types (the document types) before its window shows, so the codec registry is
// made here too, not by the first background-thumbnail tick of a restart.
void programSettings()
{
    UserDefaults::standard().setPath("");
    ImagePropertyMapping::initialize();
    RIReperesentation::initialize();
    registerThumbnailStyleDefaults();
    UserDefaults::standard().setBool(true, "ThumbnailStyle.GenerateHighQualityThumbnails");
}

// The catalogue item of `path`, made (valid, as a listing of its parent makes it) with its
// parents when `create`.
Ref<FileSystemItemMO> itemForPath(MediaDatabase& database, const std::string& path, bool create)
{
    auto made = [&](FileSystemItemMO* parent, const std::string& name) {
        Ref<FileSystemItemMO> item = database.createChildOf(parent, name, MediaDatabase::EntityFolder);
        item->setValid(true);
        item->setVisible(true);
        return item;
    };
    Ref<FileSystemItemMO> item = database.childOf(nullptr, "/");
    if (!item && create)
        item = made(nullptr, "/");
    for (const std::string& component : pathComponents(path)) {
        if (!item || component == "/")
            continue;
        Ref<FileSystemItemMO> child = database.childOf(item.get(), component);
        if (!child && create)
            child = made(item.get(), component);
        item = child;
    }
    return item;
}

// A browse window without its widgets on screen: the selection and a list view's control with
// the browse handler.
struct Window {
    Ref<BrowsingSelection> selection = BrowsingSelection::create();
    Ref<BrowsingUAHandler> handler = BrowsingUAHandler::create(nullptr);
    std::unique_ptr<DetailsViewControl> control = std::make_unique<DetailsViewControl>();

    Window()
    {
        control->setBrowsingControlUserActionsDelegate(handler.get());
        control->setIsViewActive(true);
        control->setBrowsingSelection(selection.get());
    }
    ~Window()
    {
        control->setBrowsingSelection(nullptr);
        control.reset();
    }
    // The folder was listed and the background thumbnails had the time to walk it.
    bool settle(FileSystemItemMO& folder, PassProbe& probe, Report& report, const std::string& prefix)
    {
        const Clock::time_point start = Clock::now();
        const bool listed = spinUntil([&] { return folder.refreshStatus() == 0; });
        report.add(prefix + "listing_s", millisecondsSince(start) / 1000);
        probe.report(report, prefix + "listing_");
        probe.reset();
        const Clock::time_point walk = Clock::now();
        spinFor(1.2); // the selection's next tick gives the list to the background thumbnails
        const bool walked = spinUntil([&] { return selection->backgroundThumbnails().isIdle(); });
        report.add(prefix + "thumbnails_s", millisecondsSince(walk) / 1000);
        probe.report(report, prefix + "thumbnails_");
        report.add(prefix + "thumbnails_asked", double(selection->backgroundThumbnails().askedCount()));
        return listed && walked;
    }
};

// The actions the window validates after each input event that reach the items view: the main
// menu's entries the browse handler answers, then the tool bar's rotate buttons.
const std::vector<std::string>& validatedAfterInput()
{
    static const std::vector<std::string> actions {
        "copy:",          "paste:",         "move:",           "delete:",        "deletePermanently:",
        "moveToTrash:",   "rename:",        "sendToFrame:",    "printPictures:", "saveDocumentAs:",
        "batchConvertFileFormat:", "batchResize:", "batchRename:", "exportMetadata:", "rotateLeft:",
        "rotateRight:",   "selectAll:",     "onCreateFolderAction:", "asList:", "asThumbnails:",
        "backward:",      "forward:",       "enclosingFolder:", "zoomIn:",       "zoomOut:",
        "bestFit:",       "rotateLeft:",    "rotateRight:"};
    return actions;
}

double validationRound(ItemsViewControl& control)
{
    static std::vector<std::unique_ptr<ValidatedUserInterfaceItemProxy>> items = [] {
        std::vector<std::unique_ptr<ValidatedUserInterfaceItemProxy>> made;
        for (const std::string& action : validatedAfterInput())
            made.push_back(std::make_unique<ValidatedUserInterfaceItemProxy>(action, 0));
        return made;
    }();
    const Clock::time_point start = Clock::now();
    int enabled = 0;
    for (const auto& item : items)
        enabled += control.validateUserInterfaceItem(static_cast<QObject*>(item.get()));
    benchmark::DoNotOptimize(enabled);
    return millisecondsSince(start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Select All, then validation rounds as input events would run them.
void measureValidation(Window& window, MediaDatabase& database, FileSystemItemMO& outside, int count, Report& report)
{
    window.control->selectAll(nullptr);
    report.add("selected", double(window.selection->selectedObjectsCount()));
    report.add("validate_first_ms", validationRound(*window.control));
    constexpr int Rounds = 21;
    std::vector<double> quiet, selectedNotice, outsideNotice;
    for (int i = 0; i < Rounds; ++i)
        quiet.push_back(validationRound(*window.control));
    for (int i = 0; i < Rounds; ++i) {
        // One selected picture changed (its stored thumbnail arrived): the notice is posted as
        // soon as the main loop gets to it.
        Ref<FileSystemItemMO> item = window.selection->foldersObjectAtIndex(unsigned(i * (count / Rounds)));
        database.notifyFSItemChanged(item.get(), false);
        RunLoop::main()->runMode(NSDefaultRunLoopMode, Clock::now());
        selectedNotice.push_back(validationRound(*window.control));
    }
    for (int i = 0; i < Rounds; ++i) {
        database.notifyFSItemChanged(&outside, false);
        RunLoop::main()->runMode(NSDefaultRunLoopMode, Clock::now());
        outsideNotice.push_back(validationRound(*window.control));
    }
    report.add("validate_ms", median(quiet));
    report.add("validate_after_selected_notice_ms", median(selectedNotice));
    report.add("validate_after_selected_notice_max_ms", *std::max_element(selectedNotice.begin(), selectedNotice.end()));
    report.add("validate_after_outside_notice_ms", median(outsideNotice));
}

// --- the scenarios --------------------------------------------------------------------------------------------

// The window goes first, then the catalogue saves, stops its jobs and is marked as ended
// cleanly, as at quit.
void closeCatalogue(std::unique_ptr<Window>& window, MediaDatabase& database)
{
    window.reset();
    database.saveChanges();
    database.stopJobs();
    if (const auto& context = database.openedManagedObjectContext())
        context->persistentStoreCoordinator()->endSessionCleanly();
    MediaDatabase::setDefaultMediaDatabase(nullptr);
}

int visit(int count, const std::string& data)
{
    std::error_code ignored;
    fs::remove_all(data, ignored);
    fs::create_directories(data, ignored);
    const std::string pictures = visitedFolder(count, data);
    if (pictures.empty()) {
        std::cerr << "could not make the pictures (needs imagemagick and exiv2)\n";
        return 1;
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    programSettings();
    Report report;
    {
        const Clock::time_point opening = Clock::now();
        Ref<MediaDatabase> database = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(database.get());
        database->managedObjectContext();
        report.add("open_ms", millisecondsSince(opening)); // a fresh catalogue's
        Ref<FileSystemItemMO> folder = itemForPath(*database, pictures, true);
        Ref<FileSystemItemMO> outside = database->createChildOf(folder->parent().get(), "elsewhere", MediaDatabase::EntityFolder);
        if (!folder->isValid()) {
            std::cerr << "the folder item is not valid\n";
            return 1;
        }
        database->saveChanges();
        auto window = std::make_unique<Window>();
        const long base = bench::residentBytes();
        report.add("base_rss_MB", double(base) / 1048576.0);
        PassProbe probe;
        window->selection->setSelectedFolders({folder});
        const bool settled = window->settle(*folder, probe, report, "");
        spinUntil([&] { return window->selection->foldersObjectsCount() == unsigned(count); }, 5);
        report.add("shown", double(window->selection->foldersObjectsCount()));
        database->saveChanges();
        addMemory(report, "", base, count);
        measureValidation(*window, *database, *outside, count, report);
        report.add("settled", settled);
        closeCatalogue(window, *database);
    }
    report.print();
    return 0;
}

int restart(int count, const std::string& data)
{
    const std::string pictures = fs::exists(data) ? visitedFolder(count, data) : std::string();
    if (pictures.empty()) {
        std::cerr << "no catalogue of a visit of " << count << " pictures in " << data << "\n";
        return 1;
    }
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    programSettings();
    Report report;
    {
        const Clock::time_point opening = Clock::now();
        Ref<MediaDatabase> database = MediaDatabase::create();
        MediaDatabase::setDefaultMediaDatabase(database.get());
        Ref<FileSystemItemMO> folder = itemForPath(*database, pictures, false);
        report.add("open_ms", millisecondsSince(opening));
        if (!folder) {
            std::cerr << "the catalogue in " << data << " does not hold " << pictures << "\n";
            return 1;
        }
        auto window = std::make_unique<Window>();
        const long base = bench::residentBytes();
        report.add("base_rss_MB", double(base) / 1048576.0);
        PassProbe probe;
        const Clock::time_point choosing = Clock::now();
        window->selection->setSelectedFolders({folder});
        report.add("choose_ms", millisecondsSince(choosing));
        const bool settled = window->settle(*folder, probe, report, "restart_");
        report.add("restart_s", millisecondsSince(choosing) / 1000);
        report.add("shown", double(window->selection->foldersObjectsCount()));
        addMemory(report, "", base, count);
        report.add("settled", settled);
        closeCatalogue(window, *database);
    }
    report.print();
    return 0;
}

// --- the program's window ---------------------------------------------------------------------------------

// Runs Qt's event loop, which drives the main run loop (the program's way), until `done` or
// `limit` seconds; whether `done` came.
bool spinWindowUntil(const std::function<bool()>& done, double limit = 1800)
{
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (millisecondsSince(start) > limit * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spinWindowFor(double seconds)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    spinWindowUntil([&] { return Clock::now() >= end; });
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override
    {
        if (widget_)
            widget_->removeEventFilter(this);
    }
    std::size_t paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }

private:
    QPointer<QWidget> widget_;
};

// The milliseconds from `send` until the event loop's turn in which the grid painted after it
// (and `shown` holds) ended: what a user waits for the window to answer; -1 after 30 s.
double untilPainted(PaintCounter& grid, const std::function<void()>& send, const std::function<bool()>& shown = {})
{
    const std::size_t before = grid.paints;
    const Clock::time_point start = Clock::now();
    send();
    const bool painted = spinWindowUntil([&] { return grid.paints > before && (!shown || shown()); }, 30);
    return painted ? millisecondsSince(start) : -1;
}

// What a user of the window meets once the folder is shown and its thumbnails are made, each
// measured from the input to the end of the event loop's turn that painted its answer in the
// grid: a wheel notch over the grid (the first visible change, median and longest of 5), a
// click on one picture while all are selected (and the longest main-loop pass in the second
// after it), and a file of the folder renamed by another program (until its new name is in the
// grid).
void measureStalls(BrowsingModeController& mode, const std::string& pictures, Report& report,
                   const std::string& prefix)
{
    ItemsViewControl* control = mode.itemsPanel() ? mode.itemsPanel()->currentViewControl() : nullptr;
    auto* thumbnails = dynamic_cast<ThumbnailsViewControl*>(control);
    if (!thumbnails) {
        std::cerr << "the items panel does not show the thumbnail grid\n";
        return;
    }
    ThumbnailsView* grid = thumbnails->thumbnailsView();
    QScrollBar* bar = thumbnails->scrollView()->verticalScrollBar();
    QWidget* viewport = thumbnails->scrollView()->viewport();
    PaintCounter paints(grid);
    spinWindowFor(0.5);

    std::vector<double> scrolls;
    for (int i = 0; i < 5; ++i) {
        const int from = bar->value();
        scrolls.push_back(untilPainted(
            paints,
            [&] {
                const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(viewport, &wheel);
            },
            [&] { return bar->value() != from; }));
        spinWindowFor(0.3);
    }
    report.add(prefix + "scroll_first_change_ms", median(scrolls));
    report.add(prefix + "scroll_first_change_max_ms", *std::max_element(scrolls.begin(), scrolls.end()));

    BrowsingSelection* selection = mode.browsingSelection();
    control->selectAll(nullptr);
    spinWindowFor(1.5);
    const IndexSet visible = grid->visibleItemsIndexSet();
    const std::uint64_t cell = visible.firstIndex();
    const QPointF point = grid->gridRectForItemIndex(cell).center();
    PassProbe probe;
    report.add(prefix + "click_one_after_all_ms", untilPainted(
                                                      paints,
                                                      [&] {
                                                          for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                                                              QMouseEvent click(type, point, grid->mapToGlobal(point), Qt::LeftButton,
                                                                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                                                Qt::NoModifier);
                                                              QCoreApplication::sendEvent(grid, &click);
                                                          }
                                                      },
                                                      [&] { return selection->selectedObjectsCount() == 1; }));
    spinWindowFor(1);
    probe.report(report, prefix + "click_one_after_all_");

    // Another program renames a picture of the folder; then back, as it was.
    const std::string name = "IMG_000010.JPG", renamed = "Renamed_000010.JPG";
    auto inGrid = [&](const std::string& wanted) {
        for (unsigned i = 0; i < selection->foldersObjectsCount(); ++i)
            if (selection->foldersObjectAtIndex(i)->name() == wanted)
                return true;
        return false;
    };
    report.add(prefix + "outside_rename_ms",
               untilPainted(paints, [&] { fs::rename(fs::path(pictures) / name, fs::path(pictures) / renamed); },
                            [&] { return inGrid(renamed); }));
    fs::rename(fs::path(pictures) / renamed, fs::path(pictures) / name);
    spinWindowUntil([&] { return inGrid(name); }, 30);
}

// The program's own window (the application object, its main window in browse mode) on the
// catalogue of `data` with the pictures' folder as its start folder: a restart on the catalogue
// the visit left ("window_..."), or a first visit into a catalogue of its own ("first_..."):
// how long until the window was shown, then the main loop's passes until the folder is shown
// whole and the background thumbnails walked it (made them, on a first visit), then the
// window's answers to input (measureStalls); then it quits as the program does.
int programWindow(int count, const std::string& data, bool firstVisit)
{
    const std::string pictures = fs::exists(data) ? visitedFolder(count, data) : std::string();
    if (pictures.empty()) {
        std::cerr << "no visit of " << count << " pictures in " << data << "\n";
        return 1;
    }
    // A first visit keeps its catalogue beside the visit's.
    const std::string home = firstVisit ? data + "/first-visit" : data;
    std::error_code ignored;
    if (firstVisit)
        fs::remove_all(home, ignored);
    fs::create_directories(home, ignored);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    Preferences& preferences = Preferences::sharedPreferences();
    preferences.setValue(Value(pictures), prefs::DefaultOpenFolder);
    preferences.setValue(Value(false), prefs::CheckImageCapturePreferences); // no camera question
    const std::string prefix = firstVisit ? "first_" : "window_";
    Report report;
    {
        const Clock::time_point starting = Clock::now();
        Application application;
        MainWindow::clearModeFactories();
        BrowsingModeController::registerMode();
        application.applicationDidFinishLaunching();
        QCoreApplication::processEvents(); // the window's first paint
        report.add(prefix + "ms", millisecondsSince(starting));
        PassProbe probe;
        auto* mode = dynamic_cast<BrowsingModeController*>(application.mainWindow()->browsingModeController());
        BrowsingSelection* selection = mode ? mode->browsingSelection() : nullptr;
        const bool shown = selection && spinWindowUntil([&] {
            const ItemList& folders = selection->selectedFolders();
            return folders.size() == 1 && folders.front()->fullPath() == pictures && folders.front()->refreshStatus() == 0
                && selection->foldersObjectsCount() == unsigned(count);
        }, 600);
        report.add(prefix + "listing_s", millisecondsSince(starting) / 1000);
        spinWindowFor(1.2); // the selection's next tick gives the list to the background thumbnails
        const bool walked = shown && spinWindowUntil([&] { return selection->backgroundThumbnails().isIdle(); }, 1200);
        report.add(prefix + "s", millisecondsSince(starting) / 1000);
        probe.report(report, prefix);
        if (walked)
            measureStalls(*mode, pictures, report, prefix);
        report.add("settled", shown && walked);
        application.terminate();
    }
    report.print();
    return 0;
}

// --- Google Benchmark: each scenario in a process of its own --------------------------------------------------

std::string gSelf;

std::map<std::string, double> runScenario(const std::string& scenario, int count)
{
    const fs::path data = fs::temp_directory_path() / ("vistel-busy-window-" + std::to_string(::getuid())) / std::to_string(count);
    const fs::path output = fs::temp_directory_path() / ("vistel-busy-window-" + std::to_string(::getpid()) + ".txt");
    const int status = bench::run({gSelf, "--" + scenario, std::to_string(count), data.string()}, output.string());
    std::map<std::string, double> figures;
    std::ifstream in(output);
    std::string name;
    double value = 0;
    while (in >> name >> value)
        figures[name] = value;
    std::error_code ignored;
    fs::remove(output, ignored);
    if (status != 0)
        figures.clear();
    return figures;
}

void runAsBenchmark(benchmark::State& state, const std::string& scenario)
{
    std::map<std::string, double> figures;
    for (auto _ : state) {
        figures = runScenario(scenario, int(state.range(0)));
        const std::string failure = scenario + " did not finish (see its output with --" + scenario + ")";
        if (figures.empty() || !figures["settled"])
            state.SkipWithError(failure.c_str());
    }
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
}

void BM_Visit(benchmark::State& state) { runAsBenchmark(state, "visit"); }
void BM_Restart(benchmark::State& state) { runAsBenchmark(state, "restart"); }
void BM_Window(benchmark::State& state) { runAsBenchmark(state, "window"); }
void BM_FirstVisitWindow(benchmark::State& state) { runAsBenchmark(state, "first-window"); }

} // namespace
} // namespace vistel

BENCHMARK(vistel::BM_Visit)->Name("Visit")->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vistel::BM_Restart)->Name("Restart")->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vistel::BM_Window)->Name("Window")->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vistel::BM_FirstVisitWindow)->Name("FirstVisitWindow")->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    using namespace vistel;
    NSThreadExt::recordMainThread();
    const std::string scenario = argc == 4 ? argv[1] : "";
    if (scenario == "--visit" || scenario == "--restart" || scenario == "--window" || scenario == "--first-window") {
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        PlatformApplication application(argc, argv);
        const int count = std::atoi(argv[2]);
        if (scenario == "--window" || scenario == "--first-window") {
            // Its quit ends nothing: the figures are printed after it.
            PlatformApplication::setTerminateHandler([] { std::fflush(nullptr); });
            return programWindow(count, argv[3], scenario == "--first-window");
        }
        return scenario == "--visit" ? visit(count, argv[3]) : restart(count, argv[3]);
    }
    gSelf = fs::canonical("/proc/self/exe").string();
    return bench::runGuiBenchmarks(argc, argv);
}
