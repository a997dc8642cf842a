// What Qt reads of the user's folders by itself: a MIME folder of the user's that would block or
// flood Qt's reads is left out of Qt's MIME database, so that the first look-up answers at once;
// a logging rules file larger than any keeps Qt from finding it while the guard lives.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <QMimeDatabase>
#include <QStandardPaths>

#include "Platform/Log.h"
#include "Platform/Qt/QtUserFiles.h"
#include "TestSupport.h"

using namespace vistel;

namespace {

void writeFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// What update-mime-database leaves in a user's folder.
void makeSoundMimeFolder(const std::string& mime)
{
    for (const char* file : {"mime.cache", "types", "globs2", "aliases", "subclasses", "version"})
        writeFile(mime + "/" + file, "x");
    writeFile(mime + "/packages/mine.xml", "<?xml version=\"1.0\"?>");
    writeFile(mime + "/image/x-mine.xml", "<?xml version=\"1.0\"?>");
}

} // namespace

TEST(QtUserFilesTest, TellsAMimeFolderQtCannotReadSafely)
{
    test::TemporaryFolder folder;
    const std::string mime = folder / "mime";
    EXPECT_EQ(QtUserFiles::unsoundMimeFolder(mime), "") << "missing";
    writeFile(mime, "not a folder");
    EXPECT_EQ(QtUserFiles::unsoundMimeFolder(mime), "") << "a file, which Qt passes over itself";
    std::filesystem::remove(mime);

    const struct {
        const char* what;
        const char* item; // below the MIME folder
        std::function<void(const std::string&)> plant;
        const char* said; // "" when the folder stays sound
    } cases[] = {
        {"sound", "", [](const std::string&) {}, ""},
        {"a dangling link", "types", [](const std::string& p) { std::filesystem::create_symlink("/nowhere", p); }, ""},
        {"a FIFO cache", "mime.cache", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"a type's XML as a FIFO", "image/x-mine.xml", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"a link to a device", "types", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"a gigabyte's hole", "types",
         [](const std::string& p) {
             std::ofstream(p).flush();
             std::filesystem::resize_file(p, 1ull << 30);
         },
         "larger than any MIME file"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(mime);
        makeSoundMimeFolder(mime);
        if (*c.item) {
            std::filesystem::remove(mime + "/" + c.item);
            c.plant(mime + "/" + c.item);
        }
        const std::string said = QtUserFiles::unsoundMimeFolder(mime);
        if (*c.said)
            EXPECT_EQ(said, mime + "/" + c.item + ": " + c.said) << c.what;
        else
            EXPECT_EQ(said, "") << c.what;
    }
}

// A package of the user's that defines the type `type`, padded with comments to `bytes`.
std::string userPackage(const std::string& type, std::size_t bytes = 0)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                       "<mime-type type=\"" + type + "\"><comment>Test</comment><glob pattern=\"*.vtest\"/></mime-type>\n";
    const std::string padding = "<!-- " + std::string(1000, 'x') + " -->\n";
    while (text.size() + padding.size() < bytes)
        text += padding;
    return text + "</mime-info>\n";
}

// In a process of its own (Qt's MIME database lives as long as the process): the user's data
// folder is $XDG_DATA_HOME as the parent planted it; the user's type is known, or not, as
// VISTEL_USER_MIME_TYPE_KNOWN says, and the system's types are known either way.
TEST(QtUserFilesTest, DISABLED_MimeLookUpsWithThePlantedFolder)
{
    const char* known = std::getenv("VISTEL_USER_MIME_TYPE_KNOWN");
    ASSERT_TRUE(known);
    QtUserFiles::keepMimeDatabaseOffUnsoundFiles();
    QtUserFiles::loadMimeDatabaseInBackground();
    const QMimeDatabase database;
    EXPECT_TRUE(database.mimeTypeForName(QStringLiteral("image/jpeg")).isValid());
    EXPECT_EQ(database.mimeTypeForName(QStringLiteral("image/x-vistel-test")).isValid(), std::string(known) == "1");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            EXPECT_LT(std::stoull(line.substr(6)), 150ull * 1024) << "kB at most";
        }
    }
}

// What Qt reads of the user's MIME folder: a sound folder's packages, the user's own types; of
// one holding a FIFO, or a package larger than any real one, nothing: the system's types answer
// at once, and memory stays low.
TEST(QtUserFilesTest, AnUnsoundMimeFolderOfTheUsersIsLeftOut)
{
    const struct {
        const char* what;
        std::function<void(const std::string& mime)> plant;
        bool userTypeKnown;
    } cases[] = {
        {"packages of the user's, no cache", [](const std::string&) {}, true},
        {"a FIFO at the cache", [](const std::string& mime) { ASSERT_EQ(::mkfifo((mime + "/mime.cache").c_str(), 0600), 0); },
         false},
        {"a package larger than any",
         [](const std::string& mime) { writeFile(mime + "/packages/large.xml", userPackage("image/x-other", 20u << 20)); },
         false},
        {"packages larger in all than any",
         [](const std::string& mime) {
             for (const char* name : {"a.xml", "b.xml", "c.xml"})
                 writeFile(mime + "/packages/" + name, userPackage(std::string("image/x-") + name, 6u << 20));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryFolder data;
        writeFile(data / "mime/packages/mine.xml", userPackage("image/x-vistel-test"));
        c.plant(data / "mime");
        const test::TestProcessRun run = test::runTestProcess(
            "QtUserFilesTest.DISABLED_MimeLookUpsWithThePlantedFolder", data / "output.txt",
            {"XDG_DATA_HOME=" + data.path(), std::string("VISTEL_USER_MIME_TYPE_KNOWN=") + (c.userTypeKnown ? "1" : "0")},
            120000);
        EXPECT_TRUE(run.exitedZero && run.output.find("[  PASSED  ] 1 test.") != std::string::npos)
            << run.ending << "\n" << run.output;
        EXPECT_EQ(run.output.find("leaves the user's MIME folder out") != std::string::npos, !c.userTypeKnown) << run.output;
    }
}

// A logging rules file of a gigabyte's hole is not found by Qt while the guard lives; a sound one
// is found as ever, and anything but a regular file Qt passes over itself.
TEST(QtUserFilesTest, LoggingRulesLargerThanAnyAreNotFoundByQt)
{
    test::TemporaryFolder config;
    const std::string rules = config / "QtProject/qtlogging.ini";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const auto foundByQt = [] {
        return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("QtProject/qtlogging.ini"))
            .toStdString();
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        bool keptOff;
    } cases[] = {
        {"a rules file", [&] { writeFile(rules, "[Rules]\nqt.*.debug=false\n"); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(rules.c_str(), 0600), 0); }, false},
        {"a gigabyte's hole",
         [&] {
             writeFile(rules, "[Rules]\n");
             std::filesystem::resize_file(rules, 1ull << 30);
         },
         true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(config / "QtProject");
        std::filesystem::create_directories(config / "QtProject");
        c.plant();
        {
            ScopedLogCapture log;
            const QtUserFiles::LoggingRulesGuard guard;
            EXPECT_EQ(guard.keepsQtOff(), c.keptOff) << c.what;
            EXPECT_EQ(foundByQt(), c.keptOff || std::string(c.what) == "a FIFO" ? "" : rules) << c.what;
            EXPECT_EQ(log.contains("larger than any file of logging rules"), c.keptOff) << c.what;
        }
        EXPECT_FALSE(QStandardPaths::isTestModeEnabled()) << c.what; // as it was found
    }
    saved ? ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}
