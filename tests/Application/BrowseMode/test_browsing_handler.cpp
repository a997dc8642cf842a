// The browse mode's user-action handler: its table (live rows and rows that are not built yet),
// copying onto the clipboard, drop validation over a picture frame, the context menu, showing
// items in the file manager and opening items by double click.

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>

#include <fstream>
#include <functional>
#include <functional>

#include "../ShellTestSupport.h"
#include "Application/ApplicationDocController.h"
#include "Application/BrowseMode/BrowsingUAHandler.h"
#include "BrowseTestSupport.h"
#include "CatalogueTestSupport.h"
#include "ItemsTestSupport.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/FileSystem/MountTable.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Platform/FilePaths.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Gui/Workspace.h"
#include "PrivateSystemBus.h"
#include "RecordingFileManager.h"

namespace vistel::test {
namespace {

const bool privateFolders = usePrivateShellFolders();

// A private session bus with no file manager on it: showing an item opens its folder.
class PrivateSessionBus : public ::testing::Environment {
public:
    // Runs once before any test in the binary: it starts a private bus in its own temporary
    // folder, named after the session bus's environment variable, and the file-manager test later
    // registers a file manager on it.
    void SetUp() override { bus_ = std::make_unique<PrivateSystemBus>(folder_.path(), "DBUS_SESSION_BUS_ADDRESS"); }
    void TearDown() override { bus_.reset(); }
    // False when no bus was made or it failed to start; the file-manager test skips itself in that
    // case rather than failing.
    bool running() const { return bus_ && bus_->running(); }
    // Gives an empty string when there is no bus, so callers should check running() first.
    std::string address() const { return bus_ ? bus_->address() : std::string(); }

private:
    // Declared before bus_ so that, members being destroyed in reverse order, the bus is gone
    // before its folder is removed.
    TemporaryFolder folder_ {"vistel-session"};
    std::unique_ptr<PrivateSystemBus> bus_;
};
// Google Test owns the environment once it is added; the typed pointer is kept only to ask
// running() and address() from the tests.
auto* const sessionBus = static_cast<PrivateSessionBus*>(::testing::AddGlobalTestEnvironment(new PrivateSessionBus));

using Items = BasicUIHandler::Items;

class BrowsingHandlerTest : public CatalogueTest {
protected:
    // A failed assertion here ends SetUp, and Google Test then skips the test body, so no test
    // runs unless privateFolders holds.
    void SetUp() override
    {
        ASSERT_TRUE(privateFolders);
        CatalogueTest::SetUp();
        openCatalogue();
        handler_ = BrowsingUAHandler::create(nullptr);
        // "/" > the fixture folder, with two pictures (names with a space, '%', '#' and a byte
        // that is not UTF-8), a text file and a sub-folder.
        Ref<FileSystemItemMO> item = database_->createChildOf(nullptr, "/", MediaDatabase::EntityFolder);
        // The root and every folder down to the fixture folder are made writable, since drop
        // validation and delete answers look at the writability of the folders involved.
        item->setWritable(true);
        // The chain of database folders mirrors tree_'s path; the "/" component is skipped because
        // the root item was already made above it.
        for (const std::string& component : pathComponents(tree_.path()))
            if (component != "/") {
                item = database_->createChildOf(item.get(), component, MediaDatabase::EntityFolder);
                item->setWritable(true);
            }
        // Every item made by file() is a child of this folder, so it shares the fixture folder as
        // its parent on disk and in the catalogue.
        folder_ = item;
        writeJpeg(tree_ / "Trip 100% #1.jpg");
        writeJpeg(tree_ / "\xe9t\xe9.jpg");
        std::ofstream(tree_ / "notes.txt") << "text\n";
        ::mkdir((tree_ / "inner").c_str(), 0755);
        // Each database item names a file or folder just created on disk, so full paths and URLs
        // built from the items point at real entries.
        first_ = file("Trip 100% #1.jpg", MediaDatabase::EntityFile);
        second_ = file("\xe9t\xe9.jpg", MediaDatabase::EntityFile);
        text_ = file("notes.txt", MediaDatabase::EntityFile);
        inner_ = file("inner", MediaDatabase::EntityFolder);
        // The returned opener is kept and put back in TearDown; until then, any URL the handler
        // asks the desktop to open is only recorded in opened_.
        previousOpener_ = Workspace::setOpener([this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
    }
    void TearDown() override
    {
        // Restored first, because the recording lambda captures this and must not outlive the
        // fixture.
        Workspace::setOpener(std::move(previousOpener_));
        // Released before the base class tears down, undoing SetUp in reverse order.
        handler_ = nullptr;
        CatalogueTest::TearDown();
    }
    // Makes a valid, writable child of folder_; only a file whose name ends in ".jpg" is
    // decodable, so "notes.txt" and the folder "inner" are not, while both pictures are.
    Ref<FileSystemItemMO> file(const std::string& name, const char* entity)
    {
        Ref<FileSystemItemMO> item = folder_->createChildWithName(name, entity, true);
        item->setValid(true);
        item->setWritable(true);
        item->setDecodable(std::string(entity) == MediaDatabase::EntityFile && name.ends_with(".jpg"));
        return item;
    }
    // Items holds Ref<Object>, so each item is wrapped in the given order, which is the order the
    // handler sees the selection in.
    static Items items(std::initializer_list<Ref<FileSystemItemMO>> list)
    {
        Items out;
        for (const auto& item : list)
            out.push_back(Ref<Object>(item));
        return out;
    }
    static const QMimeData* clipboard() { return QGuiApplication::clipboard()->mimeData(); }
    // Reads the names the handler's copy put on the general pasteboard; yields an empty vector
    // when no such property list is there.
    std::vector<std::string> clipboardNames() const
    {
        std::vector<std::string> names;
        if (auto list = Pasteboard::generalPasteboard()->propertyListForType(NSFilenamesPboardType))
            for (const Value& name : list->asArray())
                names.push_back(name.toString());
        return names;
    }

    TemporaryFolder tree_ {"vistel-browse-handler"};
    Ref<BrowsingUAHandler> handler_;
    Ref<FileSystemItemMO> folder_, first_, second_, text_, inner_;
    // URLs the handler passed to the recording opener, in call order.
    std::vector<std::string> opened_;
    Workspace::Opener previousOpener_;
};

TEST_F(BrowsingHandlerTest, RowsNotYetBuiltValidateNoAndDoNothing)
{
    // Counts the rows that answer respondsToUserActionSelector, to be checked against a fixed
    // total once the loop ends.
    std::size_t answered = 0;
    const Items both = items({first_, second_});
    for (const auto& row : BrowsingUAHandler::actionTable()) {
        answered += row.answered;
        EXPECT_EQ(handler_->respondsToUserActionSelector(row.selector), row.answered) << row.selector;
        // Rows with a validator are covered by the other tests; only rows without one are held to
        // refusing both steps here.
        if (row.validate)
            continue;
        // However favourable the circumstances, a row without its worker stays off.
        EXPECT_FALSE(handler_->validateUserAction(row.selector, folder_.get(), &both, clipboard(), nullptr)) << row.selector;
        EXPECT_FALSE(handler_->processItems(both, folder_.get(), row.selector, clipboard(), nullptr)) << row.selector;
    }
    EXPECT_EQ(answered, 28u);
    // Full screen is the mode's own action, and the tabbed panel validates the Properties item.
    EXPECT_FALSE(handler_->respondsToUserActionSelector("goFullScreen:"));
    EXPECT_FALSE(handler_->respondsToUserActionSelector("showHidePropertiesPanel:"));
    EXPECT_FALSE(handler_->respondsToUserActionSelector("showInFinder:"));
    // An unknown selector is refused at each step: not answered, not validated, not performed.
    EXPECT_FALSE(handler_->respondsToUserActionSelector("frobnicate:"));
    EXPECT_FALSE(handler_->validateUserAction("frobnicate:", folder_.get(), &both, clipboard(), nullptr));
    EXPECT_FALSE(handler_->processItems(both, folder_.get(), "frobnicate:", clipboard(), nullptr));
}

// Every action answered from the selection's facts answers what walking the items answers,
// for every non-empty subset of items in many states, and again once some of them changed and
// the facts were told item by item.
TEST_F(BrowsingHandlerTest, AnswersFromTheSelectionsFactsAreThoseOfItsItems)
{
    // Extra items in other states: a decodable raw file, a decodable icon, and a picture that is
    // not writable.
    Ref<FileSystemItemMO> raw = file("shot.cr2", MediaDatabase::EntityFile);
    raw->setDecodable(true);
    raw->setType("com.canon.cr2-raw-image");
    Ref<FileSystemItemMO> icon = file("logo.ico", MediaDatabase::EntityFile);
    icon->setDecodable(true);
    icon->setType("com.microsoft.ico");
    Ref<FileSystemItemMO> locked = file("locked.jpg", MediaDatabase::EntityFile);
    locked->setWritable(false);
    // A picture in a folder that takes no deletes, a volume, and the catalogue's root (no parent).
    Ref<FileSystemItemMO> closed = folder_->createChildWithName("closed", MediaDatabase::EntityFolder, true);
    Ref<FileSystemItemMO> inClosed = closed->createChildWithName("in.jpg", MediaDatabase::EntityFile, true);
    inClosed->setValid(true);
    inClosed->setWritable(true);
    inClosed->setDecodable(true);
    Ref<FileSystemItemMO> volume = database_->createChildOf(folder_.get(), "Stick", MediaDatabase::EntityVolume);
    Ref<FileSystemItemMO> root = database_->childOf(nullptr, "/");
    // Nine items give 2^9 − 1 = 511 non-empty subsets; with the two states of closed that is 1022
    // selections, each checked against fifteen actions.
    const std::vector<Ref<FileSystemItemMO>> all {first_, text_, inner_, raw, icon, locked, inClosed, volume, root};
    const std::vector<std::string> actions {"copy:",         "exportMetadata:", "batchConvertFileFormat:", "batchResize:",
                                            "batchRename:",  "delete:",         "deletePermanently:",      "moveToTrash:",
                                            "rotateLeft:",   "rotateRight:",    "rotate:",                 "printPictures:",
                                            "saveDocumentAs:", "rename:",       "sendToFrame:"};
    // For each action the facts must give an answer, and that answer must equal the one
    // validateUserAction gets by walking the same items, with no folder, clipboard or sender.
    auto compare = [&](const std::vector<Ref<FileSystemItemMO>>& chosen, SelectedItemsFacts& facts, const std::string& what) {
        Items walked;
        for (const auto& item : chosen)
            walked.push_back(Ref<Object>(item));
        for (const std::string& action : actions) {
            const std::optional<bool> fromFacts = handler_->validateUserActionForSelection(action, facts, nullptr);
            ASSERT_TRUE(fromFacts.has_value()) << action;
            EXPECT_EQ(*fromFacts, handler_->validateUserAction(action, nullptr, &walked, nullptr, nullptr))
                << action << " with " << what;
        }
    };
    // Bit i of bits picks all[i]; for example bits 5 (binary 101) picks first_ and inner_, and
    // what lists their names for the failure message.
    auto subset = [&](unsigned bits) {
        std::vector<Ref<FileSystemItemMO>> chosen;
        std::string what;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (bits & (1u << i)) {
                chosen.push_back(all[i]);
                what += all[i]->name() + " ";
            }
        return std::make_pair(chosen, what);
    };
    // closed's writability changes whether its picture inClosed can be deleted, so every subset is
    // compared once with each setting.
    for (bool closedAcceptsDeletes : {true, false}) {
        closed->setWritable(closedAcceptsDeletes);
        // Starts at 1 because the empty selection is left out.
        for (unsigned bits = 1; bits < (1u << all.size()); ++bits) {
            const auto [chosen, what] = subset(bits);
            SelectedItemsFacts facts;
            facts.assign(chosen);
            compare(chosen, facts, what);
        }
    }

    // Changes told item by item, to the facts of everything and to those of four pictures.
    const auto [everything, named] = subset((1u << all.size()) - 1);
    // Bits 0, 3, 4 and 5 pick first_, raw, icon and locked, the four pictures.
    const auto [pictures, picturesNamed] = subset(1u | (1u << 3) | (1u << 4) | (1u << 5));
    SelectedItemsFacts facts, pictureFacts;
    facts.assign(everything);
    pictureFacts.assign(pictures);
    // Changes pile up from one step to the next; after each, both fact sets are told of every item
    // in all, changed or not, and must then agree with a fresh walk.
    for (const auto& change : std::vector<std::function<void()>> {
             [&] { locked->setWritable(true); },
             [&] {
                 raw->setType("public.jpeg");
                 icon->setType("public.png");
             },
             [&] { text_->setDecodable(true); },
             [&] { first_->setDecodable(false); }}) {
        change();
        for (const auto& item : all) {
            facts.itemChanged(item.get());
            pictureFacts.itemChanged(item.get());
        }
        compare(everything, facts, named);
        compare(pictures, pictureFacts, picturesNamed);
    }
    // Telling the facts of a change to an item they do not hold leaves their count at four.
    EXPECT_EQ(pictureFacts.count(), 4u);
    // second_ is not in all, so itemChanged reports false for it.
    EXPECT_FALSE(facts.itemChanged(second_.get())) << "not one of them";
}

TEST_F(BrowsingHandlerTest, CopyPutsTheNamesOnTheClipboardOrReadsThemFromIt)
{
    const Items none;
    const Items both = items({first_, second_});
    // Emptied first, so copy without items has no names from an earlier test to fall back on.
    QGuiApplication::clipboard()->clear();
    struct Case {
        const Items* selection;
        bool expected;
    } before[] = {{&both, true}, {&none, false}, {nullptr, false}};
    for (const Case& c : before)
        EXPECT_EQ(handler_->validateUserAction("copy:", nullptr, c.selection, clipboard(), nullptr), c.expected);

    EXPECT_TRUE(handler_->processItems(both, nullptr, "copy:", clipboard(), nullptr));
    // Full paths, in the order the selection listed them.
    EXPECT_EQ(clipboardNames(), (std::vector<std::string> {first_->fullPath(), second_->fullPath()}));
    EXPECT_TRUE(clipboard()->hasFormat(Pasteboard::GnomeCopiedFilesMimeType));
    // Without items the names on the clipboard count.
    EXPECT_TRUE(handler_->validateUserAction("copy:", nullptr, nullptr, clipboard(), nullptr));

    // Another program's copy (a URI list only): copying without items takes those names.
    auto* foreign = new QMimeData;
    // A text/uri-list entry ends each line with CRLF; QClipboard takes ownership of the QMimeData
    // given to it.
    foreign->setData("text/uri-list", QByteArray::fromStdString(fileURLForPath(text_->fullPath()) + "\r\n"));
    QGuiApplication::clipboard()->setMimeData(foreign);
    EXPECT_TRUE(handler_->validateUserAction("copy:", nullptr, nullptr, clipboard(), nullptr));
    // With no items, copy takes the names from the foreign URI list and writes them back in the
    // handler's own formats.
    EXPECT_TRUE(handler_->processItems({}, nullptr, "copy:", clipboard(), nullptr));
    EXPECT_EQ(clipboardNames(), (std::vector<std::string> {text_->fullPath()}));
    EXPECT_TRUE(clipboard()->hasFormat(Pasteboard::FilenamesMimeType));
}

TEST_F(BrowsingHandlerTest, DropsOverAPictureFrameTakeFilesOnlyAndSayWhereTheyLand)
{
    // A picture frame: a volume described at a folder's place.
    TemporaryFolder frameFolder("vistel-frame");
    // The same number is passed to removeVolumeInfo at the end, so the volume manager keeps no
    // frame for later tests.
    Ref<FileSystemItemMO> frame = makePictureFrame(*database_, frameFolder.path(), 7301);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->isWritable());
    ASSERT_TRUE(dynamic_cast<FileSystemVolumeMO*>(frame.get())->isDPFDevice());

    const Items files = items({first_, second_});
    const Items withFolder = items({first_, inner_});
    // dropType is the drop location the proxy must hold after validation; because each case first
    // sets it to -1, an expected -1 means validation left it untouched.
    struct Case {
        Ref<FileSystemItemMO> folder;
        const Items* dropped;
        bool expected;
        int dropType;
    } cases[] = {
        {frame, &files, true, 1},
        {frame, &withFolder, false, -1},
        {folder_, &withFolder, true, 0},
        {nullptr, &files, false, -1},
    };
    for (const Case& c : cases) {
        ValidatedUserInterfaceItemProxy proxy("dropItems:", 0);
        // Reset for each case so a value left by the previous one cannot pass as this case's
        // answer.
        proxy.setDropLocationType(-1);
        EXPECT_EQ(handler_->validateUserAction("dropItems:", c.folder.get(), c.dropped, nullptr, &proxy), c.expected);
        EXPECT_EQ(proxy.dropLocationType(), c.dropType);
        // Performed by the views, never here.
        EXPECT_FALSE(handler_->processItems(*c.dropped, c.folder.get(), "dropItems:", nullptr, &proxy));
    }
    // Once the folder is not writable, even files dropped on it are refused; a null sender is
    // accepted here.
    folder_->setWritable(false);
    EXPECT_FALSE(handler_->validateUserAction("dropItems:", folder_.get(), &files, nullptr, nullptr));
    ZovVolumeManager::sharedVolumeManager().removeVolumeInfo(7301);
}

TEST_F(BrowsingHandlerTest, ContextMenuEntriesAreValidated)
{
    // Separators show as "-" and disabled entries gain " (off)", so a whole menu compares as one
    // vector.
    auto titles = [](QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* action : menu.actions())
            out.push_back(action->isSeparator() ? "-" : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
        return out;
    };
    // An empty selection gets no menu at all.
    EXPECT_EQ(handler_->menuForItems({}, nullptr), nullptr);
    std::unique_ptr<QMenu> pictures(handler_->menuForItems(items({first_, second_}), nullptr));
    ASSERT_TRUE(pictures);
    // With two pictures, both rotate entries appear between the separators.
    EXPECT_EQ(titles(*pictures), (std::vector<std::string> {"Send to Frame (off)", "-", "Show in File Manager", "Rename… (off)",
                                                             "-", "Rotate Right", "Rotate Left", "-", "Move to Trash"}));
    // The control-click path yields the same layout; with a folder in the selection the rotate
    // entries and their separator are left out.
    std::unique_ptr<QMenu> mixed(handler_->browsingControlPerformControlClick(nullptr, items({first_, inner_}), nullptr));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(titles(*mixed), (std::vector<std::string> {"Send to Frame (off)", "-", "Show in File Manager", "Rename… (off)",
                                                          "-", "Move to Trash"}));
}

// The context menu is answered by the action table, as the main menu is: every entry's selector
// has a row that validates and performs it, and choosing the entry is that row's work.
TEST_F(BrowsingHandlerTest, EveryContextMenuEntryIsAnsweredThroughTheActionTable)
{
    second_->setDecodeEnd(CODEC_DECODE_STOPPED_DECODER); // so that the menu offers every entry it has
    std::unique_ptr<QMenu> menu(handler_->menuForItems(items({first_, second_}), nullptr));
    ASSERT_TRUE(menu);
    std::vector<std::string> selectors;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        // Each non-separator entry must be a RepresentedItemsMenuItem, since its selector and
        // represented items are what the table row works from.
        auto* entry = dynamic_cast<RepresentedItemsMenuItem*>(action);
        ASSERT_TRUE(entry) << action->text().toStdString();
        selectors.push_back(entry->action());
        const auto& table = BrowsingUAHandler::actionTable();
        const auto row = std::find_if(table.begin(), table.end(), [&](const BrowsingUAHandler::ActionRow& r) {
            return entry->action() == r.selector;
        });
        ASSERT_NE(row, table.end()) << entry->action();
        EXPECT_TRUE(row->validate) << entry->action();
        EXPECT_TRUE(row->perform) << entry->action();
    }
    // Rotate Right and Rotate Left share the "rotate:" selector, so it appears twice.
    EXPECT_EQ(selectors, (std::vector<std::string> {"sendToFrame:", "showInFinder:", "rename:", "rotate:", "rotate:",
                                                    "retryThumbnail:", "moveToTrash:"}));
    // The menu's own selectors are no main-menu actions: no responder answers them.
    for (const char* own : {"rotate:", "showInFinder:", "retryThumbnail:"})
        EXPECT_FALSE(handler_->respondsToUserActionSelector(own)) << own;
    // Through the table, with the entry as sender: "Try Again" asks for the thumbnail again.
    for (QAction* action : menu->actions())
        if (auto* entry = dynamic_cast<RepresentedItemsMenuItem*>(action); entry && entry->action() == "retryThumbnail:") {
            // Performing the row with the entry as sender decodes the stopped picture again, which
            // the check after the loop sees as CODEC_DECODE_DECODED.
            EXPECT_TRUE(handler_->processItems(entry->representedObject(), nullptr, entry->action(), nullptr, entry));
        }
    EXPECT_EQ(second_->decodeEnd(), CODEC_DECODE_DECODED);
}

// "Show in File Manager": the desktop's file manager on the (private) session bus shows the
// items; without one their folder opens; without a way to open it, an alert says so.
TEST_F(BrowsingHandlerTest, ShowInFileManagerShowsTheItemsElseOpensTheirFolderElseSaysSo)
{
    // Without the private bus there is neither file manager nor fallback to test.
    if (!sessionBus->running())
        VISTEL_SKIP_UNAVAILABLE() << "dbus-daemon could not be started";
    // Index 2 is "Show in File Manager" in the menu layout checked above: Send to Frame,
    // separator, then this entry.
    auto showBoth = [&] {
        std::unique_ptr<QMenu> menu(handler_->menuForItems(items({first_, second_}), nullptr));
        ASSERT_EQ(menu->actions()[2]->text().toStdString(), "Show in File Manager");
        menu->actions()[2]->trigger();
    };

    // No file manager: the folder opens, once for both.
    showBoth();
    // Events are run until the opener has been called or the limit passes; the extra spinEvents
    // lets any second open arrive, so "once for both" is really checked.
    ASSERT_TRUE(spinUntil([&] { return !opened_.empty(); }, 10000));
    spinEvents(100);
    // Both pictures share tree_ as their folder, so a single URL is opened.
    EXPECT_EQ(opened_, std::vector<std::string> {fileURLForPath(tree_.path())});

    // Nothing opens folders either (no xdg-open): the user is told.
    Workspace::setOpener([](const std::string&) { return false; });
    {
        // Collects the alerts shown inside this scope instead of showing them.
        ScriptedAlerts alerts;
        showBoth();
        ASSERT_TRUE(spinUntil([&] { return !alerts.messages.empty(); }, 10000));
        // The message names the first item of the selection.
        EXPECT_EQ(alerts.messages, std::vector<std::string> {"No file manager could show \"Trip 100% #1.jpg\"."});
        ASSERT_EQ(Alert::answeredAlerts().size(), 1u);
        EXPECT_EQ(Alert::answeredAlerts()[0].informativeText,
                  "Install a file manager, or open the folder " + tree_.path() + " yourself.");
    }

    // A file manager on the bus shows both items in one call; no folder opens.
    opened_.clear();
    // The recording opener is back, so opened_ staying empty proves the file manager alone handled
    // the request.
    Workspace::setOpener([this](const std::string& url) {
        opened_.push_back(url);
        return true;
    });
    // A separate connection to the private bus plays the file manager: the object path and the
    // service name are registered so that the handler's call reaches manager.
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(sessionBus->address()), "file-manager");
    ASSERT_TRUE(service.isConnected());
    RecordingFileManager manager;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    showBoth();
    ASSERT_TRUE(spinUntil([&] { return !manager.shown.empty(); }, 10000));
    spinEvents(100);
    // A single ShowItems call carries both items' file URLs in selection order.
    EXPECT_EQ(manager.shown, std::vector<std::string> {"org.freedesktop.FileManager1.ShowItems "
                                                       + fileURLForPath(first_->fullPath()) + " "
                                                       + fileURLForPath(second_->fullPath()) + " []"});
    EXPECT_TRUE(opened_.empty());
    // The service is removed and the connection closed so that no file manager stays on the bus
    // for other tests.
    service.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("file-manager");
}

// A picture whose decode once stopped the program, or whose decodes were interrupted by kills
// from outside, is decoded again only when the user asks.
TEST_F(BrowsingHandlerTest, APictureWhoseDecodeStoppedOrWasInterruptedOffersToTryAgain)
{
    const std::string title = "Try Again to Make the Thumbnail";
    // Finds the retry entry by its title, or gives null when the menu lacks it.
    auto entry = [&](QMenu& menu) -> QAction* {
        for (QAction* action : menu.actions())
            if (action->text().toStdString() == title)
                return action;
        return nullptr;
    };
    // first_ was never marked as stopped or interrupted, so its menu must not offer a retry.
    std::unique_ptr<QMenu> first(handler_->menuForItems(items({first_}), nullptr));
    ASSERT_TRUE(first);
    EXPECT_FALSE(entry(*first)) << "offered for a picture that never stopped the program";
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"stopped", [&] { second_->setDecodeEnd(CODEC_DECODE_STOPPED_DECODER); }},
        {"interrupted", [&] { second_->setDecodeEnd(CODEC_DECODE_KILLED_FROM_OUTSIDE); }},
    };
    for (const auto& [what, mark] : cases) {
        SCOPED_TRACE(what);
        // The mark persists on second_, and each case builds a fresh menu for both pictures.
        mark();
        std::unique_ptr<QMenu> both(handler_->menuForItems(items({first_, second_}), nullptr));
        ASSERT_TRUE(both);
        QAction* retry = entry(*both);
        ASSERT_TRUE(retry);
        EXPECT_TRUE(retry->isEnabled());
        retry->trigger();
        // Triggering the retry clears the offer, keeps the picture decodable and queues a
        // thumbnail request.
        EXPECT_FALSE(second_->mayRetryDecoding());
        EXPECT_TRUE(second_->decodable());
        EXPECT_TRUE(second_->hasPendingRefreshStatusRequests()) << "no thumbnail asked for";
        // Clears the queued request so the next case starts with none pending.
        second_->setRefreshStatus(0);
    }
}

TEST_F(BrowsingHandlerTest, DoubleClickOpensPicturesAsDocumentsAndOtherFilesOnTheDesktop)
{
    // The document controller is shared across tests, so the checks count documents relative to
    // the number found before.
    ApplicationDocController& documents = ApplicationDocController::shared();
    const std::size_t before = documents.documents().size();
    // Of the three items, both pictures open as documents; the folder opens neither a document nor
    // anything through the opener.
    handler_->browsingControlPerformDoubleClick(nullptr, items({first_, second_, inner_}), nullptr);
    EXPECT_EQ(documents.documents().size(), before + 2);
    EXPECT_TRUE(documents.documentForFile(first_->fullPath()));
    EXPECT_TRUE(documents.documentForFile(second_->fullPath()));
    EXPECT_TRUE(opened_.empty()); // the folder is not opened here

    // A file that is not decodable goes to the desktop opener as a file URL and adds no document.
    handler_->browsingControlPerformDoubleClick(nullptr, items({text_}), nullptr);
    EXPECT_EQ(opened_, (std::vector<std::string> {fileURLForPath(text_->fullPath())}));
    EXPECT_EQ(documents.documents().size(), before + 2);
    // The two documents are closed so later tests do not find them still open in the shared
    // controller.
    for (const std::string& path : {first_->fullPath(), second_->fullPath()})
        if (Document* document = documents.documentForFile(path))
            document->close();
}

} // namespace
} // namespace vistel::test
