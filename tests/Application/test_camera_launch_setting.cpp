// The camera preference and the desktop's choice of the program a connected camera starts
// (mimeapps.list in a private configuration folder), kept in step both ways; the preferences
// window's box as the program runs it, through to what the desktop names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTest>

#include "Application/Application.h"
#include "Application/CameraLaunchSetting.h"
#include "Application/PreferencePanes.h"
#include "Application/PreferencesController.h"
#include "Platform/Gui/BindableButtons.h"
#include "Common/Volumes/ImageCapturePreferences.h"
#include "Preferences/Preferences.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

namespace vistel::test {
namespace {

const bool privateFolders = usePrivateShellFolders();

void writeList(const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(ImageCapturePreferences::path()).parent_path());
    std::ofstream(ImageCapturePreferences::path()) << text;
}

std::string startedByACamera() { return ImageCapturePreferences::imageCapturePreferences()->defaultApplication(); }

std::string listText()
{
    std::ifstream in(ImageCapturePreferences::path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CameraLaunchSetting, ThePreferenceAndTheDesktopFollowEachOther)
{
    ASSERT_TRUE(privateFolders);
    Preferences& preferences = Preferences::sharedPreferences();
    // The desktop chose the program since the last run: the preference says so at start.
    writeList("[Default Applications]\n"
              "x-content/image-dcf=vistel.desktop;\n"
              "[Added Associations]\n"
              "x-content/image-dcf=other-photos.desktop;vistel.desktop;\n");
    preferences.setValue(Value(false), prefs::LaunchOnCameraConnection);
    CameraLaunchSetting::keepInStep();
    EXPECT_TRUE(preferences.boolForKey(prefs::LaunchOnCameraConnection));

    // Turned off in the preferences: the desktop starts the other program; on again: this one.
    preferences.setValue(Value(false), prefs::LaunchOnCameraConnection);
    EXPECT_EQ(startedByACamera(), "other-photos.desktop");
    preferences.setValue(Value(true), prefs::LaunchOnCameraConnection);
    EXPECT_EQ(startedByACamera(), "vistel.desktop");

    // Not chosen by the desktop: the preference is off at start.
    CameraLaunchSetting::stop();
    writeList("[Default Applications]\nx-content/image-dcf=other-photos.desktop;\n");
    CameraLaunchSetting::keepInStep();
    EXPECT_FALSE(preferences.boolForKey(prefs::LaunchOnCameraConnection));
    EXPECT_EQ(startedByACamera(), "other-photos.desktop");

    // Once stopped, the preference no longer writes the file.
    CameraLaunchSetting::stop();
    preferences.setValue(Value(true), prefs::LaunchOnCameraConnection);
    EXPECT_EQ(startedByACamera(), "other-photos.desktop");
}

// The General pane's box, in the program's own preferences window (the application keeps the
// setting in step from launch on), decides what the desktop names for a camera: GLib's gio
// reads the same mimeapps.list, with a stand-in desktop file and no system applications.
TEST(CameraLaunchSetting, TheBoxInThePreferencesWindowDecidesWhatTheDesktopNames)
{
    ASSERT_TRUE(privateFolders);
    if (commandOutput("command -v gio").empty())
        VISTEL_SKIP_UNAVAILABLE() << "gio (GLib's command-line tool) is not installed";
    const std::string applications = std::string(std::getenv("XDG_DATA_HOME")) + "/applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications + "/vistel.desktop") << "[Desktop Entry]\nType=Application\nName=Vistel\nExec=/bin/true %U\n";
    TemporaryFolder noSystemFolders;
    auto desktopNames = [&] {
        return commandOutput("env XDG_DATA_DIRS=" + shellQuoted(noSystemFolders.path()) + " XDG_CONFIG_DIRS="
                             + shellQuoted(noSystemFolders.path()) + " gio mime x-content/image-dcf 2>&1");
    };
    // The desktop offers this program alone, with no default: a camera starts it.
    CameraLaunchSetting::stop();
    writeList("[Added Associations]\nx-content/image-dcf=vistel.desktop;\n");
    ASSERT_NE(desktopNames().find("vistel.desktop"), std::string::npos) << desktopNames();
    Preferences::sharedPreferences().setValue(Value(false), "Global.CheckImageCapturePreferences"); // no camera question

    Application application;
    application.applicationDidFinishLaunching();
    application.showPreferences();
    QWidget* general = application.preferencesController().pane("Vistel::General::General")->paneView();
    auto* box = general->findChild<CheckBox*>(QString(prefs::LaunchOnCameraConnection));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isChecked());

    // Off: neither started nor offered, so the desktop names it nowhere.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(listText().find("vistel.desktop"), std::string::npos) << listText();
    EXPECT_EQ(desktopNames().find("vistel"), std::string::npos) << desktopNames();

    // On again: the default.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    const std::string named = desktopNames();
    EXPECT_NE(named.substr(0, named.find('\n')).find("vistel.desktop"), std::string::npos) << named;
    CameraLaunchSetting::stop();
}

} // namespace
} // namespace vistel::test
