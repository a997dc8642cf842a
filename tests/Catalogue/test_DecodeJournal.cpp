// The decode journal: a thumbnail decode is recorded while it runs. A file the program crashed
// decoding is not decoded again until the user asks for it or it changes on disk; one a run was
// decoding when it was killed from outside is a suspect at the next start, decoded once more
// apart from the program, and marked so only if it stops its decoder process there too. One two
// runs died handling, or whose decoder processes are killed from outside, stays a picture whose
// thumbnail waits for the user, a change on disk or (for decoders killed) the next start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>

#include <QImage>

#include "Catalogue/DecodeJournal.h"
#include "Catalogue/DecodePool.h"
#include "CatalogueTestSupport.h"
#include "HeldDecodeAtExit.h"
#include "Imaging/RIReperesentation.h"
#include "IsolatedCodec.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/Log.h"
#include "Platform/MappedFile.h"

namespace vistel::test {
namespace {

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeJpeg(const std::string& path)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    Ref<ImageDestination> destination = ImageDestination::createWithPath(path, "public.jpeg");
    ASSERT_TRUE(destination);
    ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(image), {}));
    ASSERT_TRUE(destination->finalize()) << destination->errorText();
}

TEST(DecodeJournal, ADecodeIsRecordedWhileItRunsAndDamagedSlotsAreSkipped)
{
    TemporaryFolder folder("vistel-journal");
    const std::string first = folder / "a.jpg", second = folder / "b.jpg", journalPath = folder / "journal";
    std::ofstream(first) << "first";
    std::ofstream(second) << "second picture";
    std::vector<DecodeJournal::Record> leftOver {DecodeJournal::Record {}};
    const std::shared_ptr<DecodeJournal> journal = DecodeJournal::open(journalPath, &leftOver);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(leftOver.empty());
    DecodeJournal::setCurrent(journal);
    std::string twoDecodes;
    {
        const DecodeJournal::Entry a(first);
        {
            const DecodeJournal::Entry b(second);
            twoDecodes = fileBytes(journalPath);
            EXPECT_EQ(DecodeJournal::parse(twoDecodes),
                      (std::vector<DecodeJournal::Record> {*DecodeJournal::recordForPath(first), *DecodeJournal::recordForPath(second)}));
        }
        EXPECT_EQ(DecodeJournal::parse(fileBytes(journalPath)), std::vector<DecodeJournal::Record> {*DecodeJournal::recordForPath(first)});
    }
    EXPECT_TRUE(DecodeJournal::parse(fileBytes(journalPath)).empty());
    DecodeJournal::setCurrent(nullptr);
    {
        const DecodeJournal::Entry unrecorded(first); // no journal: nothing written
    }

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<std::string> paths;
    };
    const std::size_t slot = DecodeJournal::SlotBytes, head = DecodeJournal::HeadBytes;
    const Case cases[] = {
        {"whole", [](std::string&) {}, {first, second}},
        {"cut inside the second path", [&](std::string& b) { b.resize(slot + head + 3); }, {first}},
        {"cut inside the first head", [&](std::string& b) { b.resize(head - 1); }, {}},
        {"the first slot's word damaged", [](std::string& b) { b[0] ^= 1; }, {second}},
        {"a length past the longest path", [](std::string& b) {
             const std::uint32_t length = DecodeJournal::MaximumPathBytes + 1;
             std::memcpy(b.data() + 4, &length, sizeof length);
         }, {second}},
        {"a length of zero", [&](std::string& b) { std::memset(b.data() + slot + 4, 0, 4); }, {first}},
        {"nothing", [](std::string& b) { b.clear(); }, {}},
    };
    for (const Case& c : cases) {
        std::string bytes = twoDecodes;
        c.damage(bytes);
        std::vector<std::string> paths;
        for (const DecodeJournal::Record& record : DecodeJournal::parse(bytes))
            paths.push_back(record.path);
        EXPECT_EQ(paths, c.paths) << c.what;
    }

    // Opening answers what was left, once.
    std::ofstream(journalPath, std::ios::binary | std::ios::trunc) << twoDecodes;
    ASSERT_TRUE(DecodeJournal::open(journalPath, &leftOver));
    EXPECT_EQ(leftOver.size(), 2u);
    ASSERT_TRUE(DecodeJournal::open(journalPath, &leftOver));
    EXPECT_TRUE(leftOver.empty());
}

std::vector<DecodeJournal::Kind> kindsIn(const std::string& journalPath)
{
    std::vector<DecodeJournal::Kind> kinds;
    for (const DecodeJournal::Record& record : DecodeJournal::parse(fileBytes(journalPath)))
        kinds.push_back(record.kind);
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// Only a crash marked in a decode makes a culprit. Two runs that died as the program handled a
// suspect's decode apart (a crash it could not mark, or kills from outside) leave it interrupted,
// and so does every later start until a decode of it ends with a verdict.
TEST(DecodeJournal, WhatADeadRunLeftIsSortedIntoSuspectsInterruptedAndCulprits)
{
    using Kind = DecodeJournal::Kind;
    const auto record = [](const char* path, Kind kind, std::uint32_t deaths = 0, std::int64_t size = 10) {
        return DecodeJournal::Record {path, size, 1700000000, 5, kind, deaths, kind == Kind::Crashed ? 11u : 0u};
    };
    struct Case {
        const char* what;
        std::vector<DecodeJournal::Record> left;
        std::vector<std::string> culprits, suspects;
        std::vector<std::uint32_t> deaths; // of the suspects
        std::vector<std::string> interrupted = {};
    };
    const Case cases[] = {
        {"a decode in the program", {record("/a", Kind::Decoding)}, {}, {"/a"}, {0}},
        {"two at once of one file", {record("/a", Kind::Decoding), record("/a", Kind::Decoding)}, {}, {"/a"}, {0}},
        {"a decode the program crashed in", {record("/a", Kind::Crashed), record("/b", Kind::Decoding)}, {"/a"}, {"/b"}, {0}},
        {"a suspect not decoded since", {record("/a", Kind::Suspect, 1)}, {}, {"/a"}, {1}},
        {"a suspect's decode, in its decoder process", {record("/a", Kind::Suspect), record("/a", Kind::DecodingApart)}, {}, {"/a"}, {0}},
        {"a suspect's decode, handled in the program", {record("/a", Kind::Suspect), record("/a", Kind::HandlingApart)}, {}, {"/a"}, {1}},
        {"the same in a second run", {record("/a", Kind::Suspect, 1), record("/a", Kind::HandlingApart, 1)}, {}, {}, {}, {"/a"}},
        {"the same after the verdict", {record("/a", Kind::HandlingApart, 1)}, {}, {}, {}, {"/a"}},
        {"an interrupted one, not decoded since", {record("/a", Kind::Suspect, 2)}, {}, {}, {}, {"/a"}},
        {"a suspect's decode apart the program crashed in", {record("/a", Kind::Suspect), record("/a", Kind::Crashed)}, {"/a"}, {}, {}},
        {"another file, or the file since changed",
         {record("/a", Kind::Suspect), record("/b", Kind::Crashed), record("/a", Kind::Decoding, 0, 11)},
         {"/b"}, {"/a", "/a"}, {0, 0}},
    };
    for (const Case& c : cases) {
        const DecodeJournal::Verdicts verdicts = DecodeJournal::sort(c.left);
        std::vector<std::string> culprits, suspects, interrupted;
        std::vector<std::uint32_t> deaths;
        for (const DecodeJournal::Record& r : verdicts.culprits)
            culprits.push_back(r.path);
        for (const DecodeJournal::Record& r : verdicts.suspects) {
            suspects.push_back(r.path);
            deaths.push_back(r.deaths);
        }
        for (const DecodeJournal::Record& r : verdicts.interrupted)
            interrupted.push_back(r.path);
        EXPECT_EQ(culprits, c.culprits) << c.what;
        EXPECT_EQ(suspects, c.suspects) << c.what;
        EXPECT_EQ(deaths, c.deaths) << c.what;
        EXPECT_EQ(interrupted, c.interrupted) << c.what;
    }
}

// A suspect is recorded as one until a decode of it ends with a verdict; its decodes, the ones
// after the verdict too, go apart from the program and are recorded as such.
TEST(DecodeJournal, ASuspectDecodesApartAndStaysOneUntilAVerdict)
{
    using Kind = DecodeJournal::Kind;
    TemporaryFolder folder("vistel-journal");
    const std::string suspect = folder / "suspect.jpg", other = folder / "other.jpg", journalPath = folder / "journal";
    std::ofstream(suspect) << "suspect";
    std::ofstream(other) << "other";
    const std::shared_ptr<DecodeJournal> journal = DecodeJournal::open(journalPath, nullptr);
    ASSERT_TRUE(journal);
    DecodeJournal::setCurrent(journal);
    ASSERT_TRUE(journal->suspect(*DecodeJournal::recordForPath(suspect)));
    EXPECT_EQ(kindsIn(journalPath), std::vector<Kind> {Kind::Suspect});
    {
        const DecodeJournal::Entry cancelled(suspect); // ends without a verdict
        EXPECT_TRUE(cancelled.apart());
        EXPECT_EQ(kindsIn(journalPath), (std::vector<Kind> {Kind::Suspect, Kind::DecodingApart}));
    }
    EXPECT_EQ(kindsIn(journalPath), std::vector<Kind> {Kind::Suspect});
    {
        const DecodeJournal::Entry plain(other);
        EXPECT_FALSE(plain.apart());
        DecodeJournal::Entry decoded(suspect);
        decoded.settle();
        EXPECT_EQ(kindsIn(journalPath), (std::vector<Kind> {Kind::Decoding, Kind::DecodingApart}));
        decoded.handling();
        EXPECT_EQ(kindsIn(journalPath), (std::vector<Kind> {Kind::Decoding, Kind::HandlingApart}));
    }
    EXPECT_TRUE(kindsIn(journalPath).empty());
    {
        const DecodeJournal::Entry again(suspect);
        EXPECT_TRUE(again.apart());
        EXPECT_EQ(kindsIn(journalPath), std::vector<Kind> {Kind::DecodingApart});
    }
    DecodeJournal::setCurrent(nullptr);
    for (std::size_t i = 1; i < DecodeJournal::MaximumSuspects; ++i)
        EXPECT_TRUE(journal->suspect(DecodeJournal::Record {"/s" + std::to_string(i), 1, 1, 1}));
    EXPECT_FALSE(journal->suspect(DecodeJournal::Record {"/one-more", 1, 1, 1}));
}

// The child of ACrashMarksTheDecodeOfItsThreadAlone: records a decode of the file named in
// VISTEL_TEST_DECODING on another thread, then one of the file in VISTEL_TEST_CRASHING on its
// own, in the journal at VISTEL_TEST_JOURNAL, and crashes as VISTEL_TEST_CRASH says: "fault"
// (a null pointer written), "abort", "sent" (SIGSEGV sent to itself) or "cut": the other decode
// reads a picture file mapped before the journal was opened, cut shorter, past its new end (a
// read that goes on, on zeros, and is no crash), then SIGBUS is sent.
// The environment of a child that crashes on purpose: under AddressSanitizer or ThreadSanitizer
// a fault is left to the program's own handler, as in the normal build, instead of being
// reported and turned into an abort by the sanitizer's.
std::vector<std::string> crashesLeftToTheProgram(std::vector<std::string> environment)
{
    for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(variable);
        environment.push_back(std::string(variable) + "=" + (options && *options ? std::string(options) + ":" : "")
                              + "handle_segv=0:handle_sigbus=0");
    }
    return environment;
}

TEST(DecodeJournalRun, DISABLED_CrashesWhileDecoding)
{
    const char* other = std::getenv("VISTEL_TEST_DECODING");
    const char* crashing = std::getenv("VISTEL_TEST_CRASHING");
    const char* journalPath = std::getenv("VISTEL_TEST_JOURNAL");
    const char* how = std::getenv("VISTEL_TEST_CRASH");
    ASSERT_TRUE(other && crashing && journalPath && how);
    const std::string mappedPath = std::string(journalPath) + ".mapped";
    std::shared_ptr<const MappedFile> mapped;
    if (std::string_view(how) == "cut") {
        std::ofstream(mappedPath, std::ios::binary) << std::string(1 << 16, 'm');
        const FileDescriptor file(::open(mappedPath.c_str(), O_RDONLY | O_CLOEXEC));
        mapped = MappedFile::map(file.get(), 1 << 16);
        ASSERT_TRUE(mapped);
    }
    const std::shared_ptr<DecodeJournal> journal = DecodeJournal::open(journalPath, nullptr);
    ASSERT_TRUE(journal);
    DecodeJournal::setCurrent(journal);
    std::atomic<bool> recorded {false};
    std::thread([&] {
        const DecodeJournal::Entry decoding(other);
        if (mapped) {
            ASSERT_EQ(::truncate(mappedPath.c_str(), 0), 0);
            ASSERT_EQ(static_cast<const volatile std::uint8_t*>(mapped->data())[(1 << 16) - 1], 0);
        }
        recorded = true;
        for (;;)
            ::pause();
    }).detach();
    while (!recorded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const DecodeJournal::Entry decoding(crashing);
    if (mapped)
        ::raise(SIGBUS);
    if (std::string_view(how) == "abort")
        std::abort();
    if (std::string_view(how) == "sent")
        ::raise(SIGSEGV);
    *static_cast<volatile int*>(nullptr) = 1;
    std::_Exit(0);
}

// A crash of the program marks the decode of the thread it happened on, with its signal, and no
// other: the file is a culprit at once, the one decoded beside it a suspect.
TEST(DecodeJournal, ACrashMarksTheDecodeOfItsThreadAlone)
{
    TemporaryFolder folder("vistel-journal");
    const std::string crashing = folder / "crashing.jpg", other = folder / "other.jpg", journalPath = folder / "journal";
    std::ofstream(crashing) << "crashing";
    std::ofstream(other) << "other";
    for (const auto& [how, signal] :
         {std::pair {"fault", SIGSEGV}, {"abort", SIGABRT}, {"sent", SIGSEGV}, {"cut", SIGBUS}}) {
        SCOPED_TRACE(how);
        const std::string output = folder / "child.log";
        std::string error;
        const pid_t child = spawnTestProcess("DecodeJournalRun.DISABLED_CrashesWhileDecoding", output, {},
            crashesLeftToTheProgram({"VISTEL_TEST_DECODING=" + other, "VISTEL_TEST_CRASHING=" + crashing,
                                     "VISTEL_TEST_JOURNAL=" + journalPath, std::string("VISTEL_TEST_CRASH=") + how}),
            &error);
        ASSERT_GT(child, 0) << error;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Ended by the signal, or by a sanitizer's report of it.
        EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == signal : WEXITSTATUS(status) != 0) << fileBytes(output);
        const DecodeJournal::Verdicts verdicts = DecodeJournal::sort(DecodeJournal::parse(fileBytes(journalPath)));
        ASSERT_EQ(verdicts.culprits.size(), 1u) << fileBytes(output);
        EXPECT_EQ(verdicts.culprits[0].path, crashing);
        EXPECT_EQ(verdicts.culprits[0].kind, DecodeJournal::Kind::Crashed);
        EXPECT_EQ(verdicts.culprits[0].signal, std::uint32_t(signal));
        ASSERT_EQ(verdicts.suspects.size(), 1u);
        EXPECT_EQ(verdicts.suspects[0].path, other);
    }
}

// The child of the tests below: a run that dies while it decodes the files named in
// VISTEL_TEST_DECODING (one a line), in the catalogue of XDG_DATA_HOME; with
// VISTEL_TEST_HANDLING set, as it handles their decodes apart.
TEST(DecodeJournalRun, DISABLED_DiesWhileDecoding)
{
    const char* named = std::getenv("VISTEL_TEST_DECODING");
    ASSERT_TRUE(named);
    Ref<MediaDatabase> database = MediaDatabase::create();
    ASSERT_TRUE(database->managedObjectContext());
    std::vector<std::unique_ptr<DecodeJournal::Entry>> decoding;
    std::istringstream lines(named);
    for (std::string path; std::getline(lines, path);) {
        decoding.push_back(std::make_unique<DecodeJournal::Entry>(path));
        if (std::getenv("VISTEL_TEST_HANDLING"))
            decoding.back()->handling();
    }
    std::_Exit(3); // as a kill ends it: nothing is cleared, nothing marked
}

// The child of APictureARunWasKilledDecodingIsDecodedApartAndShown: a run that decodes the
// thumbnails of the pictures named in VISTEL_TEST_DECODING (one a line), each held as it
// decodes, records as under way the decodes of those in VISTEL_TEST_RECORDED, says "held" once
// all are, and waits to be killed. The picture named in VISTEL_TEST_CRASH_ON, when there is one,
// crashes the run instead once the others are held.
TEST(DecodeJournalRun, DISABLED_IsKilledWhileDecoding)
{
    const char* decoding = std::getenv("VISTEL_TEST_DECODING");
    const char* recordedOnly = std::getenv("VISTEL_TEST_RECORDED");
    ASSERT_TRUE(decoding && recordedOnly);
    ImagePropertyMapping::initialize();
    registerThumbnailStyleDefaults();
    DecodePool::setWorkerCount(4);
    Ref<MediaDatabase> database = MediaDatabase::create();
    MediaDatabase::setDefaultMediaDatabase(database.get());
    ASSERT_TRUE(database->managedObjectContext());
    static std::atomic<int> held {0};
    // Every picture named, known before the first decode starts: the crash waits for all the
    // others to be held, not only for those enqueued so far.
    static std::atomic<int> count {0};
    {
        std::istringstream named(decoding);
        for (std::string path; std::getline(named, path);)
            ++count;
    }
    static const std::string crashOn = std::getenv("VISTEL_TEST_CRASH_ON") ? std::getenv("VISTEL_TEST_CRASH_ON") : "";
    MDItemUpdaterThread::setDecodeHookForTesting([](const std::string& path, bool, const std::function<bool()>& cancelled) {
        if (path == crashOn) {
            while (held < count - 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            *static_cast<volatile int*>(nullptr) = 1;
        }
        ++held;
        while (!cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::istringstream lines(decoding);
    for (std::string path; std::getline(lines, path);) {
        const Ref<FileSystemItemMO> file = database->findExistingItemForPath(path);
        ASSERT_TRUE(file) << path;
        file->enqueueRefresh();
    }
    std::vector<std::unique_ptr<DecodeJournal::Entry>> recorded;
    std::istringstream recordedLines(recordedOnly);
    for (std::string path; std::getline(recordedLines, path);)
        recorded.push_back(std::make_unique<DecodeJournal::Entry>(path));
    ASSERT_TRUE(spinUntil([&] { return held == count; }, 20000));
    const char text[] = "held\n";
    (void)!::write(1, text, sizeof text - 1);
    for (;;)
        ::pause();
}

// The child of QuittingWhileAThumbnailDecodesMarksNothing: a run that quits as the program does
// (quick_exit) while the thumbnail of the file named in VISTEL_TEST_DECODING decodes, the decode
// held until it is cancelled.
TEST(DecodeJournalRun, DISABLED_QuitsWhileDecoding)
{
    const char* named = std::getenv("VISTEL_TEST_DECODING");
    ASSERT_TRUE(named);
    ImagePropertyMapping::initialize();
    registerThumbnailStyleDefaults();
    Ref<MediaDatabase> database = MediaDatabase::create();
    MediaDatabase::setDefaultMediaDatabase(database.get());
    ASSERT_TRUE(database->managedObjectContext());
    static std::atomic<bool> held {false};
    MDItemUpdaterThread::setDecodeHookForTesting([](const std::string&, bool, const std::function<bool()>& cancelled) {
        held = true;
        holdUntilCancelled(cancelled);
    });
    const std::string path(named, std::strcspn(named, "\n")); // the first line
    const Ref<FileSystemItemMO> file = database->findExistingItemForPath(path);
    ASSERT_TRUE(file);
    file->enqueueRefresh();
    ASSERT_TRUE(spinUntil([] { return held.load(); }, 20000));
    std::quick_exit(0);
}

class DecodeJournalTest : public CatalogueTreeTest {
protected:
    // The tree's folders in the catalogue's own volume tree, as paths resolve at start (the
    // folders above it listed already).
    void SetUp() override
    {
        CatalogueTreeTest::SetUp();
        Ref<FileSystemItemMO> item = database_->rootItem();
        ASSERT_TRUE(item);
        for (const std::string& component : pathComponents(tree_->path())) {
            if (component == "/")
                continue;
            item->setRefreshStatus(0);
            item = listedFolderItem(item, component);
        }
        folder_ = item;
    }
    // Saves and lets go of the catalogue, runs a process that dies decoding `paths`, then makes
    // a new catalogue over the same file, as the next start does.
    void dieWhileDecodingAndStartAgain(const std::vector<std::string>& paths, bool handling = false)
    {
        runOnTheCatalogue("DecodeJournalRun.DISABLED_DiesWhileDecoding", paths, 3, handling ? "VISTEL_TEST_HANDLING=1" : "");
    }
    // Saves and lets go of the catalogue, and runs `child` on it with `paths`, which must end
    // with `status`.
    void runOnTheCatalogue(const std::string& child, const std::vector<std::string>& paths, int expectedStatus,
                           const std::string& variable = {})
    {
        const std::string output = *tree_ / "child.log";
        std::vector<std::string> environment = {"VISTEL_TEST_DECODING=" + lines(paths)};
        if (!variable.empty())
            environment.push_back(variable);
        const pid_t process = startOnTheCatalogue(child, environment, output);
        ASSERT_GT(process, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(process, &status, 0), process);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus) << fileBytes(output);
        ::unlink(output.c_str());
    }
    // Saves and lets go of the catalogue, and starts `child` on it; its id, or 0 (a failure
    // reported).
    pid_t startOnTheCatalogue(const std::string& child, const std::vector<std::string>& environment, const std::string& output)
    {
        EXPECT_TRUE(database_->managedObjectContext()->save());
        database_->stopJobs();
        folder_ = nullptr;
        closeCatalogue();
        std::string error;
        const pid_t process = spawnTestProcess(child, output, {}, crashesLeftToTheProgram(environment), &error);
        EXPECT_GT(process, 0) << error;
        return std::max<pid_t>(process, 0);
    }
    static std::string lines(const std::vector<std::string>& paths)
    {
        std::string named;
        for (const std::string& path : paths)
            named += path + "\n";
        return named;
    }
    Ref<FileSystemItemMO> item(const std::string& name)
    {
        Ref<FileSystemItemMO> found = database_->findExistingItemForPath(path(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
};

// What the decode hook saw: each file's decodes, and whether they went apart from the program.
struct SeenDecodes {
    std::mutex mutex;
    std::map<std::string, std::vector<bool>> apart;

    void install()
    {
        MDItemUpdaterThread::setDecodeHookForTesting([this](const std::string& path, bool decodedApart, const std::function<bool()>&) {
            std::lock_guard<std::mutex> guard(mutex);
            apart[path].push_back(decodedApart);
        });
    }
    ~SeenDecodes() { MDItemUpdaterThread::setDecodeHookForTesting({}); }
    std::vector<bool> of(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return apart[path];
    }
};

std::size_t linesWith(const ScopedLogCapture& log, const std::string& fragment)
{
    const std::vector<std::string> lines = log.lines();
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
}

// A run killed from outside (SIGKILL) while it decodes good pictures: at the next start each is
// a suspect, decoded apart from the program, listed and thumbnailed. A file that the run was
// decoding when it died and that crashes its decoder process there too costs that file alone,
// marked as one the program stopped on; it is never decoded in the program.
TEST_F(DecodeJournalTest, APictureARunWasKilledDecodingIsDecodedApartAndShown)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    const std::filesystem::path codecData = std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data";
    std::vector<std::string> good = {"killed.jpg", "killed.png"};
    writeJpeg(path("killed.jpg"));
    writeJpeg(path("other.jpg"));
    std::filesystem::copy_file(codecData / "rgb8.png", path("killed.png"));
#ifdef VISTEL_HAVE_HEIF
    good.push_back("killed.heic");
    std::filesystem::copy_file(codecData / "../heif/data/photo.heic", path("killed.heic"));
#endif
    const std::string crasher = "libraw-parse-tiff-ifd.dng";
    std::filesystem::copy_file(codecData / "crashers" / crasher, path(crasher));
    refresh(*folder_);

    std::vector<std::string> held;
    for (const std::string& name : good)
        held.push_back(path(name));
    const std::string output = *tree_ / "child.log";
    const pid_t child = startOnTheCatalogue("DecodeJournalRun.DISABLED_IsKilledWhileDecoding",
        {"VISTEL_TEST_DECODING=" + lines(held), "VISTEL_TEST_RECORDED=" + lines({path(crasher)})}, output);
    ASSERT_GT(child, 0);
    const bool holding = spinUntil([&] { return fileBytes(output).find("held") != std::string::npos; }, 30000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(holding) << fileBytes(output);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // A start that decodes none of them keeps them suspects.
    {
        ScopedLogCapture log;
        openCatalogueForUpdates();
        ASSERT_TRUE(database_->managedObjectContext());
        EXPECT_EQ(linesWith(log, "; it is decoded once more, apart from the program"), good.size() + 1);
        database_->stopJobs();
        closeCatalogue();
    }

    ScopedLogCapture log;
    SeenDecodes seen;
    seen.install();
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_EQ(linesWith(log, "; it is decoded once more, apart from the program"), good.size() + 1);
    const Ref<FileSystemItemMO> folder = database_->findExistingItemForPath(tree_->path());
    ASSERT_TRUE(folder);
    refresh(*folder);
    std::vector<Ref<FileSystemItemMO>> files;
    for (const auto& name : {good[0], good[1], std::string("other.jpg"), crasher}) {
        files.push_back(item(name));
        ASSERT_TRUE(files.back());
        files.back()->thumbnailImage();
    }
    for (std::size_t i = 2; i < good.size(); ++i) {
        files.push_back(item(good[i]));
        files.back()->thumbnailImage();
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::none_of(files.begin(), files.end(), [](const Ref<FileSystemItemMO>& f) { return f->hasPendingRefreshStatusRequests(); });
    }, 60000));
    for (const std::string& name : good) {
        const Ref<FileSystemItemMO> file = item(name);
        EXPECT_TRUE(file->decodable()) << name;
        EXPECT_NE(file->decodeEnd(), CODEC_DECODE_STOPPED_DECODER) << name;
        EXPECT_TRUE(file->hasCachedThumbnailImage()) << name;
        const std::vector<bool> decodes = seen.of(path(name));
        EXPECT_FALSE(decodes.empty()) << name;
        EXPECT_TRUE(std::all_of(decodes.begin(), decodes.end(), [](bool apart) { return apart; })) << name << " was decoded in the program";
    }
    EXPECT_TRUE(item("other.jpg")->hasCachedThumbnailImage());
    const std::vector<bool> others = seen.of(path("other.jpg"));
    EXPECT_FALSE(others.empty());
    EXPECT_TRUE(std::none_of(others.begin(), others.end(), [](bool apart) { return apart; })) << "a file no run died with went apart";
    const Ref<FileSystemItemMO> crashed = item(crasher);
    EXPECT_EQ(crashed->decodeEnd(), CODEC_DECODE_STOPPED_DECODER);
    EXPECT_FALSE(crashed->decodable());
    EXPECT_TRUE(seen.of(path(crasher)).empty()); // it stopped its decoder process as it opened
    EXPECT_EQ(linesWith(log, crasher + ", and decoded apart the decoder stopped on this file ("), 1u) << log.lines().size();

    // The next start has nothing left of them: the pictures keep their thumbnails, the crasher
    // its mark.
    ASSERT_TRUE(database_->managedObjectContext()->save());
    database_->stopJobs();
    ScopedLogCapture nextLog;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_EQ(linesWith(nextLog, "stopped"), 0u);
    EXPECT_EQ(item(crasher)->decodeEnd(), CODEC_DECODE_STOPPED_DECODER);
    for (const std::string& name : good)
        EXPECT_TRUE(item(name)->decodable()) << name;
}

// A run that crashes as it decodes a picture in the program: that picture alone is marked, at
// the next start, and never decoded again; the pictures decoded beside it are suspects,
// decoded apart and shown.
TEST_F(DecodeJournalTest, APictureTheProgramCrashedDecodingCostsThatPictureAlone)
{
    for (const char* name : {"crash.jpg", "beside1.jpg", "beside2.jpg"})
        writeJpeg(path(name));
    refresh(*folder_);
    const std::string output = *tree_ / "child.log";
    const pid_t child = startOnTheCatalogue("DecodeJournalRun.DISABLED_IsKilledWhileDecoding",
        {"VISTEL_TEST_DECODING=" + lines({path("beside1.jpg"), path("crash.jpg"), path("beside2.jpg")}),
         "VISTEL_TEST_RECORDED=", "VISTEL_TEST_CRASH_ON=" + path("crash.jpg")},
        output);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Ended by the signal, or by a sanitizer's report of it.
    ASSERT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGSEGV : WEXITSTATUS(status) != 0) << fileBytes(output);

    ScopedLogCapture log;
    SeenDecodes seen;
    seen.install();
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_EQ(linesWith(log, "the program crashed (signal 11 SIGSEGV) while it decoded " + path("crash.jpg")), 1u);
    EXPECT_EQ(linesWith(log, "; it is decoded once more, apart from the program"), 2u);
    const Ref<FileSystemItemMO> folder = database_->findExistingItemForPath(tree_->path());
    ASSERT_TRUE(folder);
    refresh(*folder);
    std::vector<Ref<FileSystemItemMO>> files;
    for (const char* name : {"crash.jpg", "beside1.jpg", "beside2.jpg"}) {
        files.push_back(item(name));
        files.back()->thumbnailImage();
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::none_of(files.begin(), files.end(), [](const Ref<FileSystemItemMO>& f) { return f->hasPendingRefreshStatusRequests(); });
    }, 60000));
    EXPECT_EQ(files[0]->decodeEnd(), CODEC_DECODE_STOPPED_DECODER);
    EXPECT_FALSE(files[0]->decodable());
    EXPECT_TRUE(seen.of(path("crash.jpg")).empty()) << "decoded again";
    for (const char* name : {"beside1.jpg", "beside2.jpg"}) {
        EXPECT_TRUE(item(name)->hasCachedThumbnailImage()) << name;
        const std::vector<bool> decodes = seen.of(path(name));
        EXPECT_FALSE(decodes.empty()) << name;
        EXPECT_TRUE(std::all_of(decodes.begin(), decodes.end(), [](bool apart) { return apart; })) << name;
    }
}

// Whether the file's folder lists it among its pictures, as the grid shows them unless files
// that are no pictures are shown too.
bool listedAsPicture(const Ref<FileSystemItemMO>& file)
{
    const FileSystemItemMO::ChildList& pictures =
        file->parent()->childrenWithMask(kMaskVisible | kMaskFiles | kMaskValid | kMaskDecodable);
    return std::find(pictures.begin(), pictures.end(), file) != pictures.end();
}

// A run died as it decoded three files, then two more runs as the program handled their decodes
// apart (a crash it could not mark, or kills from outside): the files stay pictures, shown, but
// are not decoded again, at this start or the next, until the user asks for one or it changes
// on disk. A run that dies as their decoder process decodes them holds none.
TEST_F(DecodeJournalTest, AFileTwoRunsDiedHandlingIsShownAndNotDecodedAgainUntilAskedOrChanged)
{
    for (const char* name : {"crash.jpg", "touched.jpg", "replaced.jpg", "fine.jpg"})
        writeJpeg(path(name));
    refresh(*folder_);
    ASSERT_TRUE(folder_->childWithName("crash.jpg")->decodable());

    const std::vector<std::string> three = {path("crash.jpg"), path("touched.jpg"), path("replaced.jpg")};
    dieWhileDecodingAndStartAgain(three);
    for (const bool handling : {false, true, true}) {
        ScopedLogCapture log;
        openCatalogueForUpdates();
        ASSERT_TRUE(database_->managedObjectContext());
        EXPECT_EQ(linesWith(log, "stopped twice"), 0u);
        for (const char* name : {"crash.jpg", "touched.jpg", "replaced.jpg"})
            EXPECT_FALSE(item(name)->mayRetryDecoding()) << name;
        dieWhileDecodingAndStartAgain(three, handling);
    }
    // Changed before the next start: not held against the new content.
    std::ofstream(path("replaced.jpg"), std::ios::app) << "more";
    const auto expectHeld = [&](const std::vector<std::pair<const char*, bool>>& files) {
        for (const auto& [name, held] : files) {
            const Ref<FileSystemItemMO> file = item(name);
            ASSERT_TRUE(file);
            EXPECT_TRUE(file->decodable()) << name;
            EXPECT_TRUE(listedAsPicture(file)) << name;
            EXPECT_EQ(file->decodeEnd(), held ? CODEC_DECODE_KILLED_FROM_OUTSIDE : CODEC_DECODE_DECODED) << name;
            EXPECT_EQ(file->mayRetryDecoding(), held) << name;
        }
    };
    const std::vector<std::pair<const char*, bool>> held = {{"crash.jpg", true}, {"touched.jpg", true}, {"replaced.jpg", false}, {"fine.jpg", false}};
    {
        ScopedLogCapture log;
        openCatalogueForUpdates();
        ASSERT_TRUE(database_->managedObjectContext());
        expectHeld(held);
        EXPECT_EQ(linesWith(log, "the program stopped twice while it handled a decode apart of"), 2u);
        EXPECT_EQ(linesWith(log, "replaced.jpg"), 0u);
    }

    // A clean restart, and its listing of the folder, hold them still: the journal keeps them.
    ASSERT_TRUE(database_->managedObjectContext()->save());
    database_->stopJobs();
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    refresh(*database_->findExistingItemForPath(tree_->path()));
    expectHeld(held);

    // Drawn, it is only checked: no thumbnail is asked for, and it stays held.
    const Ref<FileSystemItemMO> crash = item("crash.jpg");
    crash->thumbnailImage();
    crash->optimizeSmallThumbnailForSize({64, 48});
    ASSERT_TRUE(spinUntil([&] { return !crash->hasPendingRefreshStatusRequests(); }, 20000));
    EXPECT_FALSE(crash->hasCachedThumbnailImage());
    EXPECT_EQ(crash->decodeEnd(), CODEC_DECODE_KILLED_FROM_OUTSIDE);

    // The user's "Try Again" decodes it, apart from the program.
    SeenDecodes seen;
    seen.install();
    crash->retryDecoding();
    EXPECT_FALSE(crash->mayRetryDecoding());
    ASSERT_TRUE(spinUntil([&] { return !crash->hasPendingRefreshStatusRequests(); }, 20000));
    EXPECT_TRUE(crash->hasCachedThumbnailImage());
    EXPECT_EQ(seen.of(path("crash.jpg")), std::vector<bool> {true});

    // A new modification time, the size unchanged: the next listing lets it be decoded. A
    // listing the watcher began before the change may answer the one asked for here (a plain
    // request joins a listing under way), and the watcher's notice of the change lists the
    // folder again: the hold goes with whichever listing saw the new time.
    const Ref<FileSystemItemMO> touched = item("touched.jpg");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("touched.jpg").c_str(), times, 0), 0);
    refresh(*database_->findExistingItemForPath(tree_->path()));
    EXPECT_TRUE(spinUntil([&] { return !touched->isDecodeHeld(); }, 20000));
    EXPECT_TRUE(touched->decodable());

    // Decoded with a verdict, or changed: the next start holds neither.
    ASSERT_TRUE(database_->managedObjectContext()->save());
    ScopedLogCapture nextLog;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_FALSE(nextLog.contains("stopped twice"));
    EXPECT_FALSE(item("crash.jpg")->mayRetryDecoding());
    EXPECT_FALSE(item("touched.jpg")->mayRetryDecoding());
}

// What the decoder processes of the pool are sent: each request counted, and the process it
// went to ended by `signal` while that is set, `signalLimit` times at most.
class SignalledDecoders {
public:
    SignalledDecoders()
    {
        codec::DecoderProcessPool::shared().setRequestSentObserver([this](pid_t pid) {
            ++sent;
            if (const int chosen = signal; chosen && signalled < signalLimit) {
                ++signalled;
                ::kill(pid, chosen);
            }
        });
    }
    ~SignalledDecoders() { codec::DecoderProcessPool::shared().setRequestSentObserver({}); }
    std::atomic<int> signal {0};
    std::atomic<int> signalLimit {std::numeric_limits<int>::max()};
    std::atomic<int> sent {0};
    std::atomic<int> signalled {0};
};

// A picture decoded in decoder processes: HEIF, else RAW.
std::filesystem::path isolatedPicture()
{
    const std::filesystem::path data = std::string(VISTEL_SOURCE_DIR) + "/tests/plugins";
#ifdef VISTEL_HAVE_HEIF
    return data / "heif/data/photo.heic";
#else
    return data / "data/raw.dng";
#endif
}

// A copy of it in `folder`, named `name` with its extension; the name.
std::string copyIsolatedPicture(const std::string& folder, const std::string& name)
{
    const std::string named = name + isolatedPicture().extension().string();
    std::filesystem::copy_file(isolatedPicture(), std::filesystem::path(folder) / named,
                               std::filesystem::copy_options::overwrite_existing);
    return named;
}

// Asks for the file's thumbnail, as the grid draws it, and waits for every answer.
void drawAndWait(const Ref<FileSystemItemMO>& file)
{
    file->thumbnailImage();
    file->optimizeSmallThumbnailForSize({64, 48});
    ASSERT_TRUE(spinUntil([&] { return !file->hasPendingRefreshStatusRequests(); }, 60000)) << file->name();
}

// Decoder processes killed from outside (the out-of-memory killer, a user's kill) as they decode
// a picture: no fault of the picture, which stays listed as one. One kill costs nothing but that
// process: the picture is decoded once more and shown. Two and it is drawn with its icon and only
// checked until the user's "Try Again", whatever more kills would come: no third process is
// started. A decoder that crashes on the file is the file's own doing: it is not decodable.
TEST_F(DecodeJournalTest, APictureWhoseDecodersAreKilledFromOutsideStaysAPicture)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    constexpr int every = std::numeric_limits<int>::max();
    struct Case {
        const char* what;
        int signal;
        int signalLimit; // of the processes sent a request for the file, the first ones signalled
        int signalled;   // of them, the ones its thumbnail cost (0: as many as its decodes)
        CodecDecodeKind end;
    };
    const Case cases[] = {
        {"killed-once", SIGKILL, 1, 1, CODEC_DECODE_DECODED},
        {"killed-twice", SIGKILL, 2, 2, CODEC_DECODE_KILLED_FROM_OUTSIDE},
        {"killed-three-times", SIGKILL, 3, 2, CODEC_DECODE_KILLED_FROM_OUTSIDE},
        {"killed-every-time", SIGKILL, every, 2, CODEC_DECODE_KILLED_FROM_OUTSIDE},
        {"terminated-twice", SIGTERM, 2, 2, CODEC_DECODE_KILLED_FROM_OUTSIDE},
        {"crashed", SIGSEGV, every, 0, CODEC_DECODE_DECODED},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(copyIsolatedPicture(tree_->path(), c.what));
    refresh(*folder_);
    SignalledDecoders decoders;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const Ref<FileSystemItemMO> file = item(names[i]);
        ASSERT_TRUE(file);
        decoders.signal = c.signal;
        decoders.signalLimit = c.signalLimit;
        decoders.signalled = 0;
        ScopedLogCapture log;
        drawAndWait(file);
        decoders.signal = 0;
        if (c.signalled) {
            EXPECT_EQ(decoders.signalled, c.signalled);
        }
        const bool crashed = c.signal == SIGSEGV, held = c.end == CODEC_DECODE_KILLED_FROM_OUTSIDE;
        EXPECT_EQ(file->decodable(), !crashed);
        EXPECT_EQ(listedAsPicture(file), !crashed);
        EXPECT_EQ(file->decodeEnd(), c.end);
        EXPECT_EQ(file->mayRetryDecoding(), held);
        if (crashed)
            continue;
        if (!held) {
            drawAndWait(file); // its small thumbnail from the stored one, where that was made
            EXPECT_TRUE(file->hasCachedThumbnailImage());
            continue;
        }
        EXPECT_FALSE(file->hasCachedThumbnailImage());
        EXPECT_EQ(linesWith(log, "were killed from outside again"), 1u);
        EXPECT_EQ(linesWith(log, "could not be read"), 0u) << "told of as a file that is no picture";

        // Drawn again, it is only checked.
        decoders.sent = 0;
        drawAndWait(file);
        EXPECT_EQ(decoders.sent, 0);
        EXPECT_EQ(file->decodeEnd(), CODEC_DECODE_KILLED_FROM_OUTSIDE);

        // The user's "Try Again" makes its thumbnail.
        file->retryDecoding();
        EXPECT_FALSE(file->mayRetryDecoding());
        ASSERT_TRUE(spinUntil([&] { return !file->hasPendingRefreshStatusRequests(); }, 60000));
        EXPECT_TRUE(file->hasCachedThumbnailImage());
        EXPECT_TRUE(file->decodable());
    }
}

// A picture whose decodes were interrupted by kills from outside, or that its decoder crashed
// on, is decoded again by itself once it changes on disk (a new time, a new size); an
// interrupted one at the next start too.
TEST_F(DecodeJournalTest, APictureLeftWithoutAThumbnailIsDecodedAgainWhenItChangesOrAtTheNextStart)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    const auto touch = [](const std::string& file) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    struct Case {
        const char* name;
        int signal; // ends its decoders; 0: the file is no picture yet
        std::function<void(const std::string& name)> change;
    };
    const Case cases[] = {
        {"killed-then-touched", SIGKILL, [&](const std::string& name) { touch(path(name)); }},
        {"crashed-then-touched", SIGSEGV, [&](const std::string& name) { touch(path(name)); }},
        {"damaged-then-written", 0, [&](const std::string&) { copyIsolatedPicture(tree_->path(), "damaged-then-written"); }},
        {"killed-then-restarted", SIGKILL, {}},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(copyIsolatedPicture(tree_->path(), c.name));
    std::ofstream(path(names[2]), std::ios::trunc) << "not a picture";
    refresh(*folder_);
    {
        SignalledDecoders decoders;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Ref<FileSystemItemMO> file = item(names[i]);
            ASSERT_TRUE(file);
            decoders.signal = cases[i].signal;
            drawAndWait(file);
            EXPECT_FALSE(file->hasCachedThumbnailImage()) << names[i];
            // Filed as the grid lists them: only a kill from outside leaves it a picture.
            EXPECT_EQ(listedAsPicture(file), cases[i].signal == SIGKILL) << names[i];
        }
    }
    // A listing the watcher began before the changes may answer the one asked for here, and
    // the watcher's notice of them lists the folder again: a file is filed again as a picture
    // at the end of whichever listing saw it change.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].change)
            cases[i].change(names[i]);
    refresh(*database_->findExistingItemForPath(tree_->path()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].change)
            continue;
        const Ref<FileSystemItemMO> file = item(names[i]);
        EXPECT_TRUE(spinUntil([&] { return listedAsPicture(file); }, 20000)) << names[i];
        EXPECT_TRUE(file->decodable()) << names[i];
        EXPECT_FALSE(file->mayRetryDecoding()) << names[i];
        drawAndWait(file);
        EXPECT_TRUE(file->hasCachedThumbnailImage()) << names[i];
    }

    ASSERT_TRUE(database_->managedObjectContext()->save());
    database_->stopJobs();
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    const Ref<FileSystemItemMO> restarted = item(names[3]);
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(restarted->decodable());
    EXPECT_TRUE(listedAsPicture(restarted));
    EXPECT_FALSE(restarted->mayRetryDecoding());
    drawAndWait(restarted);
    EXPECT_TRUE(restarted->hasCachedThumbnailImage());
}

// Of what a decode's end holds, only a file that stopped its decoder outlives the session: bit 5
// of the item's stored flags, where catalogues written before kept it, so that every one of them
// reads back unchanged. Decoders killed from outside hold a file for the session alone.
TEST_F(DecodeJournalTest, AStoppedDecodeOutlivesTheSessionAndAKilledOneDoesNot)
{
    for (const char* name : {"stopped-before.jpg", "stopped.jpg", "killed.jpg"})
        writeJpeg(path(name));
    refresh(*folder_);
    constexpr std::uint64_t storedStop = std::uint64_t(1) << 5, storedDecodable = std::uint64_t(1) << 4;
    const Ref<FileSystemItemMO> before = item("stopped-before.jpg");
    before->setFlags((before->flags() | storedStop) & ~storedDecodable); // as an earlier version stored it
    item("stopped.jpg")->setDecodeEnd(CODEC_DECODE_STOPPED_DECODER);
    item("killed.jpg")->setDecodeEnd(CODEC_DECODE_KILLED_FROM_OUTSIDE);
    EXPECT_EQ(item("stopped.jpg")->flags() & (storedStop | storedDecodable), storedStop);
    // The held files are known without a walk of the folder, those read from the store too.
    const auto heldHere = [this] {
        std::set<std::string> names;
        for (const Ref<FileSystemItemMO>& file : FileSystemItemMO::filesWithDecodeHeld())
            if (file->managedObjectContext() == database_->managedObjectContext())
                names.insert(file->name());
        return names;
    };
    EXPECT_EQ(heldHere(), (std::set<std::string> {"stopped-before.jpg", "stopped.jpg", "killed.jpg"}));
    ASSERT_TRUE(database_->managedObjectContext()->save());
    database_->stopJobs();
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    for (const auto& [name, end] : {std::pair {"stopped-before.jpg", CODEC_DECODE_STOPPED_DECODER},
                                    std::pair {"stopped.jpg", CODEC_DECODE_STOPPED_DECODER},
                                    std::pair {"killed.jpg", CODEC_DECODE_DECODED}}) {
        const Ref<FileSystemItemMO> file = item(name);
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(file->decodeEnd(), end) << name;
        EXPECT_EQ(file->mayRetryDecoding(), end != CODEC_DECODE_DECODED) << name;
        EXPECT_EQ(file->decodable(), end == CODEC_DECODE_DECODED) << name;
    }
    EXPECT_EQ(heldHere(), (std::set<std::string> {"stopped-before.jpg", "stopped.jpg"}));
    item("stopped.jpg")->retryDecoding();
    EXPECT_EQ(heldHere(), std::set<std::string> {"stopped-before.jpg"});
}

// Quitting while a thumbnail decodes is no death in a decode: the quit cancels the decode and
// its record goes with it, so the next start marks nothing.
TEST_F(DecodeJournalTest, QuittingWhileAThumbnailDecodesMarksNothing)
{
    writeJpeg(path("quit.jpg"));
    refresh(*folder_);
    runOnTheCatalogue("DecodeJournalRun.DISABLED_QuitsWhileDecoding", {path("quit.jpg")}, 0);
    ScopedLogCapture log;
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    EXPECT_NE(item("quit.jpg")->decodeEnd(), CODEC_DECODE_STOPPED_DECODER);
    EXPECT_FALSE(log.contains("stopped"));
}

} // namespace
} // namespace vistel::test
