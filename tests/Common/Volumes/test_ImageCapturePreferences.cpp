// The camera hot-plug choice in mimeapps.list under a temporary XDG_CONFIG_HOME.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "CameraTestSupport.h"
#include "Common/Volumes/ImageCapturePreferences.h"
#include "TestSupport.h"

using namespace vistel;
using namespace vistel::test;

namespace {

class HotPlugPreference : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (previous_)
            ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    void write(const std::string& text) { writeBytes(config / "mimeapps.list", {text.begin(), text.end()}); }
    std::string read() const
    {
        const std::vector<std::uint8_t> bytes = fileBytes(config / "mimeapps.list");
        return std::string(bytes.begin(), bytes.end());
    }

    TemporaryFolder config;
    std::optional<std::string> previous_;
};

TEST_F(HotPlugPreference, MakingVistelTheDefaultChangesOnlyItsLines)
{
    write("# chosen by hand\n"
          "[Default Applications]\n"
          "image/jpeg=viewer.desktop;\n"
          "x-content/image-dcf=other-photos.desktop;\n"
          "\n"
          "[Added Associations]\n"
          "x-content/image-dcf=other-photos.desktop;\n"
          "text/plain=editor.desktop;\n"
          "\n"
          "[Removed Associations]\n"
          "x-content/image-dcf=vistel.desktop;\n");
    Ref<ImageCapturePreferences> preferences = ImageCapturePreferences::imageCapturePreferences();
    EXPECT_FALSE(preferences->isVistelPresent());
    EXPECT_FALSE(preferences->isVistelADefault());
    preferences->setVistelADefault(true);
    ASSERT_EQ(preferences->save(), 0);
    EXPECT_EQ(read(), "# chosen by hand\n"
                      "[Default Applications]\n"
                      "image/jpeg=viewer.desktop;\n"
                      "x-content/image-dcf=vistel.desktop;\n"
                      "\n"
                      "[Added Associations]\n"
                      "x-content/image-dcf=other-photos.desktop;vistel.desktop;\n"
                      "text/plain=editor.desktop;\n"
                      "\n"
                      "[Removed Associations]\n"
                      "x-content/image-dcf=vistel.desktop;\n");
    Ref<ImageCapturePreferences> again = ImageCapturePreferences::imageCapturePreferences();
    EXPECT_TRUE(again->isVistelPresent());
    EXPECT_TRUE(again->isVistelADefault());

    // Cleared: the next offered application is started, and this one is not offered any more.
    EXPECT_TRUE(again->setVistelADefault(false));
    EXPECT_EQ(again->defaultApplication(), "other-photos.desktop");
    EXPECT_FALSE(again->isVistelPresent());
    EXPECT_FALSE(again->setVistelADefault(false));
}

// With no default the desktop starts the first offered application: offered first, this one is
// what a camera starts; turned off, it is neither started nor offered.
// A FIFO, or another user's link, in the file's place (the link to a list that names Vistel) is
// read as no file, at once and without following the link, and never written over.
TEST_F(HotPlugPreference, SomethingElseInThePlaceOfTheFileIsNeitherReadNorWrittenOver)
{
    const std::string file = config / "mimeapps.list";
    const std::string elsewhere = config / "elsewhere.list";
    const std::string listed = "[Default Applications]\nx-content/image-dcf=vistel.desktop;\n";
    std::ofstream(elsewhere) << listed;
    struct Case {
        const char* what;
        std::function<void()> make;
        bool needsRoot;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"another user's link",
         [&] {
             std::filesystem::create_symlink(elsewhere, file);
             ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0)
            continue; // giving a link to another user needs root
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        c.make();
        auto read = std::make_shared<Ref<ImageCapturePreferences>>();
        ASSERT_TRUE(endsWithin(std::chrono::seconds(10), [read] { *read = ImageCapturePreferences::imageCapturePreferences(); }));
        EXPECT_FALSE((*read)->isVistelADefault());
        (*read)->setVistelADefault(true);
        EXPECT_NE((*read)->save(), 0);
        EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        const std::vector<std::uint8_t> kept = fileBytes(elsewhere);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), listed);
    }
}

// Kept in a folder of dotfiles, the file is the user's link to it: read through the link, and
// written where the link leads, the link staying.
TEST_F(HotPlugPreference, TheUsersLinkIntoDotfilesIsReadAndWrittenThrough)
{
    std::filesystem::create_directory(config / "dotfiles");
    const std::string kept = config / "dotfiles/mimeapps.list";
    std::ofstream(kept) << "[Default Applications]\nx-content/image-dcf=vistel.desktop;\ntext/plain=editor.desktop;\n";
    std::filesystem::create_symlink("dotfiles/mimeapps.list", config / "mimeapps.list");
    Ref<ImageCapturePreferences> preferences = ImageCapturePreferences::imageCapturePreferences();
    EXPECT_TRUE(preferences->isVistelADefault());
    preferences->setVistelADefault(false);
    EXPECT_EQ(preferences->save(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(config / "mimeapps.list"));
    const std::vector<std::uint8_t> bytes = fileBytes(kept);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[Default Applications]\ntext/plain=editor.desktop;\n");
}

// The configuration folder is shared with other programs: made when missing, and never written
// into when it is another user's, or open to others, where anyone could replace what is there.
TEST_F(HotPlugPreference, AConfigurationFolderOfAnotherUserIsNotWritten)
{
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    const std::string missing = config / "missing/config";
    ::setenv("XDG_CONFIG_HOME", missing.c_str(), 1);
    Ref<ImageCapturePreferences> preferences = ImageCapturePreferences::imageCapturePreferences();
    preferences->setVistelADefault(true);
    EXPECT_EQ(preferences->save(), 0);
    EXPECT_TRUE(std::filesystem::exists(missing + "/mimeapps.list"));

    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    for (const uid_t owner : {uid_t(65534), ::geteuid()}) {
        SCOPED_TRACE(owner == ::geteuid() ? "open to others" : "another user's");
        ASSERT_EQ(::chmod(config.path().c_str(), 0777), 0);
        ASSERT_EQ(::chown(config.path().c_str(), owner, owner), 0);
        preferences = ImageCapturePreferences::imageCapturePreferences();
        preferences->setVistelADefault(true);
        EXPECT_NE(preferences->save(), 0);
        EXPECT_FALSE(std::filesystem::exists(config / "mimeapps.list"));
        struct stat info {};
        ASSERT_EQ(::stat(config.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0777); // looked at, never changed
    }
    ASSERT_EQ(::chown(config.path().c_str(), ::geteuid(), ::getegid()), 0);
}

TEST(HotPlugPreferenceText, OfferedFirstWithoutADefaultIsStartedAndOffTakesTheOfferAway)
{
    const Ref<ImageCapturePreferences> alone = ImageCapturePreferences::withText(
        "[Added Associations]\n"
        "x-content/image-dcf=vistel.desktop;other-photos.desktop;\n");
    EXPECT_TRUE(alone->isVistelADefault());
    EXPECT_TRUE(alone->setVistelADefault(false));
    EXPECT_EQ(alone->text(), "[Added Associations]\n"
                             "x-content/image-dcf=other-photos.desktop;\n");
    EXPECT_FALSE(alone->isVistelADefault());
}

TEST_F(HotPlugPreference, WithoutAFileTheGroupsAreMadeAndClearingLeavesNone)
{
    Ref<ImageCapturePreferences> preferences = ImageCapturePreferences::imageCapturePreferences();
    EXPECT_FALSE(preferences->isVistelPresent());
    EXPECT_FALSE(preferences->isVistelADefault());
    preferences->setVistelADefault(true);
    ASSERT_EQ(preferences->save(), 0);
    EXPECT_EQ(read(), "[Added Associations]\n"
                      "x-content/image-dcf=vistel.desktop;\n"
                      "\n"
                      "[Default Applications]\n"
                      "x-content/image-dcf=vistel.desktop;\n");

    Ref<ImageCapturePreferences> again = ImageCapturePreferences::imageCapturePreferences();
    again->setVistelADefault(false);
    EXPECT_EQ(again->defaultApplication(), "");
    ASSERT_EQ(again->save(), 0);
    EXPECT_EQ(read(), "[Added Associations]\n"
                      "\n"
                      "[Default Applications]\n");
}

// A key written twice in a group: the first is the one read, so a change replaces it and the
// later ones go, or the stale one would be read next time.
TEST(HotPlugPreferenceText, RepeatedKeysGoWhenTheChoiceIsWritten)
{
    const Ref<ImageCapturePreferences> preferences = ImageCapturePreferences::withText(
        "[Default Applications]\n"
        "x-content/image-dcf=shotwell.desktop;\n"
        "image/jpeg=viewer.desktop\n"
        "x-content/image-dcf=stale.desktop;\n"
        "[Added Associations]\n"
        "x-content/image-dcf=shotwell.desktop;\n"
        "x-content/image-dcf=stale.desktop;\n");
    EXPECT_EQ(preferences->defaultApplication(), "shotwell.desktop");
    EXPECT_EQ(preferences->offeredApplications(), std::vector<std::string> {"shotwell.desktop"});
    preferences->setVistelADefault(true);
    preferences->setVistelADefault(false);
    preferences->setVistelPresent(false);
    EXPECT_EQ(preferences->text(), "[Default Applications]\n"
                                   "x-content/image-dcf=shotwell.desktop;\n"
                                   "image/jpeg=viewer.desktop\n"
                                   "[Added Associations]\n"
                                   "x-content/image-dcf=shotwell.desktop;\n");
    const Ref<ImageCapturePreferences> reread = ImageCapturePreferences::withText(preferences->text());
    EXPECT_EQ(reread->defaultApplication(), "shotwell.desktop");
}

} // namespace
