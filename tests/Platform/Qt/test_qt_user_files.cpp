// What Qt reads of the user's folders by itself: a MIME folder of the user's that would block or
// flood Qt's reads keeps Qt's MIME database off the caches, so that the first look-up answers; a
// logging rules file larger than any keeps Qt from finding it while the guard lives.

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

// The user's data folder holds a FIFO in place of the MIME cache: told once, Qt's first MIME
// look-up answers at once instead of waiting for a writer that never comes.
TEST(QtUserFilesTest, AFifoInTheUsersMimeFolderNeverHoldsAMimeLookUp)
{
    test::TemporaryFolder data;
    writeFile(data / "mime/types", "image/x-mine\n");
    ASSERT_EQ(::mkfifo((data / "mime/mime.cache").c_str(), 0600), 0);
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::unsetenv("QT_NO_MIME_CACHE");
    ScopedLogCapture log;
    EXPECT_TRUE(QtUserFiles::keepMimeDatabaseOffUnsoundFiles());
    EXPECT_TRUE(log.contains(data / "mime/mime.cache: not a regular file: the MIME types are read without the caches"));
    auto valid = std::make_shared<bool>(false);
    // Without the caches Qt parses every MIME package: seconds under the sanitizers on a busy
    // machine, where a blocked open never ends.
    EXPECT_TRUE(test::endsWithin(std::chrono::seconds(90), [valid] {
        *valid = QMimeDatabase().mimeTypeForName(QStringLiteral("image/jpeg")).isValid();
    })) << "the first MIME look-up blocked";
    EXPECT_TRUE(*valid);
    ::unsetenv("QT_NO_MIME_CACHE");
    saved ? ::setenv("XDG_DATA_HOME", keep.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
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
        EXPECT_FALSE(QStandardPaths::isTestModeEnabled()) << c.what;
    }
    saved ? ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
}
