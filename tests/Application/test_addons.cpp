// The add-on search: bundles under the data folders, which of them are taken, and their items
// in every window's menu bar.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Application/AddOnSearch.h"
#include "Application/MainMenu.h"
#include "Platform/Bundle.h"
#include "Platform/Gui/Responder.h"
#include "Platform/Log.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace vistel;
namespace fs = std::filesystem;

namespace {

const bool privateFolders = test::usePrivateShellFolders();

void writeInfoPlist(const std::string& bundle, const std::string& identifier, const std::string& className)
{
    fs::create_directories(bundle);
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        << identifier << "</string><key>NSPrincipalClass</key><string>" << className
        << "</string><key>CFBundleExecutable</key><string>TestComponent.so</string></dict></plist>\n";
}

// A bundle with the test add-on (a copy of its own, so each bundle loads separately).
void makeBundle(const std::string& bundle, const std::string& identifier, const std::string& className)
{
    writeInfoPlist(bundle, identifier, className);
    fs::copy_file(VISTEL_TEST_ADDON_PATH, bundle + "/TestComponent.so");
}

std::vector<std::string> menuTitles(QMenuBar* bar, const QString& menuTitle)
{
    std::vector<std::string> titles;
    for (QAction* action : bar->actions())
        if (action->menu() && action->text() == menuTitle)
            for (QAction* item : action->menu()->actions())
                titles.push_back(item->text().toStdString());
    return titles;
}

} // namespace

TEST(AddOnSearch, TakesTheFittingBundlesAndPutsThemIntoEveryMenuBar)
{
    ASSERT_TRUE(privateFolders);
    test::TemporaryFolder home, shared;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ("relative:" + shared.path() + "/").c_str(), 1);
    // The temporary data home gets the same "Zov Systems" folder as the shared data folder.
    // Bundles are placed in both, so the search has to look below each data folder the environment
    // names.
    const std::string mine = home.path() + "/Zov Systems";
    const std::string theirs = shared.path() + "/Zov Systems";

    // This identifier is the prefix itself, so the bundle is taken.
    makeBundle(mine + "/Exact.bundle", "com.ZovSystems.TestFramework", "ZovTestComponent");
    // The identifier extends the prefix after a dot, and the bundle sits two folders deep in the
    // shared data folder. It is still taken, so the search goes down into subfolders.
    makeBundle(theirs + "/deep/er/Suffix.framework", "com.ZovSystems.TestFramework.Viewer", "ZovTestComponent");
    // A different first part of the identifier leaves this bundle out; the log check at the end
    // looks for its identifier.
    makeBundle(mine + "/Other.bundle", "com.Other.TestFramework", "ZovTestComponent");
    // Only the start of the prefix matches here, which is not enough. The log check later looks
    // for the identifier followed by ")", so it is matched as a whole.
    makeBundle(mine + "/Short.bundle", "com.ZovSystems.Test", "ZovTestComponent");
    // Its identifier fits, so the search finds it. Its principal class is not a component, though,
    // so loadComponents drops it.
    makeBundle(mine + "/NotOne.bundle", "com.ZovSystems.TestFramework.A", "NotAComponent");
    // Found by the search, but its component is not among the two that loadComponents returns.
    makeBundle(mine + "/Refusing.bundle", "com.ZovSystems.TestFramework.B", "RefusingComponent");
    makeBundle(mine + "/BadPlist.bundle", "com.ZovSystems.TestFramework.C", "ZovTestComponent");
    // The plist is overwritten with cut-off text, so no identifier can be read from it. The search
    // leaves the bundle out and logs why.
    std::ofstream(mine + "/BadPlist.bundle/Info.plist") << "<plist><dict><key>CFBundle";
    // A valid plist beside a library that cannot be loaded: the search lists the bundle, and only
    // loading it fails.
    writeInfoPlist(mine + "/BadLibrary.bundle", "com.ZovSystems.TestFramework.D", "ZovTestComponent");
    std::ofstream(mine + "/BadLibrary.bundle/TestComponent.so") << "\x7f" "ELF but not really";
    // A link to a bundle that was already found. "Linked.bundle" is not among the expected names,
    // and "Exact.bundle" appears only once.
    fs::create_directory_symlink(mine + "/Exact.bundle", mine + "/Linked.bundle");
    // A link from the home folder to the shared folder. "Suffix.framework" still appears only
    // once, so the folder is not searched a second time through the link.
    fs::create_directory_symlink(theirs, mine + "/linked-folder");

    const std::vector<std::string> folders = AddOnSearch::searchFolders();
    // The order is the main bundle's private frameworks folder, then the data home, then the
    // shared folders. The "relative" entry of XDG_DATA_DIRS is dropped. The trailing "/" given to
    // the shared folder does not show in the result.
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders[0], Bundle::main()->privateFrameworksPath());
    EXPECT_EQ(folders[1], mine);
    EXPECT_EQ(folders[2], theirs); // "relative" is not a folder

    // Both windows get their menu bars before the search, so the add-on items must reach bars that
    // already exist.
    QMainWindow browser, picture;
    MainMenu::install(browser.menuBar(), MainMenu::WindowKind::Main);
    MainMenu::install(picture.menuBar(), MainMenu::WindowKind::Picture);

    // The capture starts before the search so that it also holds the messages the search logs
    // while it runs.
    ScopedLogCapture log;
    std::optional<std::vector<std::string>> found;
    AddOnSearch::start([&](const std::vector<std::string>& bundles) { found = bundles; });
    EXPECT_FALSE(found); // the caller goes on; the answer comes through the main loop
    // The wait is capped at 20 seconds. processEvents runs for up to 20 ms per pass, and that lets
    // the queued answer arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!found && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(found);
    // Only the file names are compared, sorted, so the test does not depend on the order in which
    // the search finds the bundles.
    std::vector<std::string> names;
    for (const std::string& path : *found)
        names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BadLibrary.bundle", "Exact.bundle", "NotOne.bundle",
                                               "Refusing.bundle", "Suffix.framework"}));
    EXPECT_TRUE(log.contains("no bundle identifier in " + mine + "/BadPlist.bundle"));

    // The Responder stands in for the application object; it takes the actions of the add-on menu
    // items.
    Responder application;
    const auto components = AddOnSearch::loadComponents(*found, application);
    // Of the five bundles found, only Exact.bundle and Suffix.framework give components. NotOne,
    // Refusing and BadLibrary are dropped at load.
    ASSERT_EQ(components.size(), 2u);
    // Each item is named "Add-on " plus the bundle's file name. Both window kinds get both items
    // under "Tools".
    for (QMenuBar* bar : {browser.menuBar(), picture.menuBar()})
        EXPECT_EQ(menuTitles(bar, "Tools"), (std::vector<std::string>{"Add-on Exact.bundle", "Add-on Suffix.framework"}));
    // An item's action is "addOn:" followed by the bundle's file name.
    EXPECT_TRUE(application.respondsToAction("addOn:Exact.bundle"));
    // A window made later has the items too.
    QMainWindow later;
    MainMenu::install(later.menuBar(), MainMenu::WindowKind::Main);
    EXPECT_EQ(menuTitles(later.menuBar(), "Tools").size(), 2u);

    EXPECT_TRUE(log.contains("com.Other.TestFramework"));
    EXPECT_TRUE(log.contains("com.ZovSystems.Test)"));
    EXPECT_TRUE(log.contains("NotAComponent"));
    EXPECT_TRUE(log.contains("cannot load " + mine + "/BadLibrary.bundle/TestComponent.so"));
    // removeAddedEntries also takes the items out of bars that already exist, so later tests start
    // with an empty "Tools" menu.
    MainMenu::main().removeAddedEntries();
    EXPECT_TRUE(menuTitles(browser.menuBar(), "Tools").empty());
}

// Code is loaded only from folders nobody else can write: the user's data folder open to all
// (where anybody could have put a bundle) is not searched, and says so.
TEST(AddOnSearch, AFolderOthersCanWriteIsNotSearched)
{
    // findBundles is given the folder directly here, so this test does not rely on the
    // environment's data folders.
    test::TemporaryFolder home;
    const std::string mine = home.path() + "/Zov Systems";
    makeBundle(mine + "/Planted.bundle", "com.ZovSystems.TestFramework.Planted", "ZovTestComponent");
    // With 0777, other users can write the folder, and findBundles refuses it as a whole.
    ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
    ScopedLogCapture log;
    EXPECT_TRUE(AddOnSearch::findBundles({mine}).empty());
    EXPECT_TRUE(log.contains(mine + " is not searched: other users can write it"));
    // With 0700, the same folder is searched again and yields the one bundle by its full path.
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    EXPECT_EQ(AddOnSearch::findBundles({mine}), std::vector<std::string> {mine + "/Planted.bundle"});
}

TEST(AddOnSearch, TheFrameworksFolderIsBesideThePlugIns)
{
    // The frameworks folder is the "Frameworks" sibling of the plug-ins folder, for example
    // "/x/lib/vistel/PlugIns" gives "/x/lib/vistel/Frameworks". With an empty plug-ins path the
    // result is empty.
    EXPECT_EQ(Bundle::createWithPaths("/x/share/vistel/Resources", "/x/lib/vistel/PlugIns")->privateFrameworksPath(),
              "/x/lib/vistel/Frameworks");
    EXPECT_EQ(Bundle::createWithPaths("/x/Resources", "")->privateFrameworksPath(), "");
}
