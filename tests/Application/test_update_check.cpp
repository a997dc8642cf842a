// The update check: reading the server's answer, the request on its worker, downloads into
// the download folder, the once-a-day launch check. Every request goes to a server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Application/UpdateRequest.h"
#include "Application/ZOVUpdater.h"
#include "Common/Strings/NSStringApplicationInfoAddition.h"
#include "Platform/Gui/Workspace.h"
#include "Platform/RunLoop.h"
#include "Platform/UserDefaults.h"
#include "Preferences/Preferences.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "LoopbackServer.h"

using namespace vistel;
namespace fs = std::filesystem;

namespace {

const bool privateFolders = test::usePrivateShellFolders();
constexpr const char* UpdatePath = "/nr/ClientApp/CFU/getupdate.asp";

// Runs the main loop until `done` holds or 20 s pass; answers `done()`.
bool waitFor(const std::function<bool()>& done)
{
    // The deadline uses the steady clock, so a change to the wall clock during a test neither cuts
    // the wait short nor stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round hands this thread's event loop up to 20 ms, which is where the request's
    // callbacks are delivered, so nothing they set changes while the loop is not running.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Checked once more after the loop, so a condition that turned true just at the deadline still
    // counts as met.
    return done();
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps the 1 MiB random body byte for byte; a file that cannot be opened reads as
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    // The error_code overload turns a missing folder into an empty list instead of an exception,
    // since SetUp removes the folder and many tests never create it.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    // Sorted so tests can compare against a fixed vector whatever order the directory yields.
    std::sort(names.begin(), names.end());
    return names;
}

// The server, the download folder (emptied) and recorded openings for one test.
class UpdateCheck : public testing::Test {
protected:
    void SetUp() override
    {
        // Asserted before remove_all below, so a false value ends the test before anything in the
        // download folder is deleted.
        ASSERT_TRUE(privateFolders);
        ::setenv("VISTEL_SERVER_URL", server.url("").c_str(), 1);
        ::setenv("LANGUAGE", "de:en", 1);
        // Every request the code under test builds starts from this variable, so it goes to this
        // fixture's loopback server; LANGUAGE "de:en" is what makes the query carry lang=de.
        downloads = userFolders().downloads;
        std::error_code ignored;
        fs::remove_all(downloads, ignored);
        // Openings are recorded instead of performed, and the opener answers true as if each one
        // succeeded; the previous opener is kept for TearDown.
        previousOpener = Workspace::setOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        // Each setter answers the value it replaces, which TearDown puts back so the next test
        // starts from the same state.
        previousTimeouts = UpdateRequest::setTimeouts({});
        previousLoopback = UpdateRequest::setLoopbackAllowed(true);
    }
    void TearDown() override
    {
        // Restores what SetUp replaced, including when a test changed the loopback rule itself.
        UpdateRequest::setLoopbackAllowed(previousLoopback);
        Workspace::setOpener(previousOpener);
        UpdateRequest::setTimeouts(previousTimeouts);
        ::unsetenv("VISTEL_SERVER_URL");
    }

    test::LoopbackServer server;
    std::string downloads;
    // The URLs handed to the opener, in order; empty means nothing was opened.
    std::vector<std::string> opened;
    Workspace::Opener previousOpener;
    UpdateRequest::Timeouts previousTimeouts;
    bool previousLoopback = false;
};

// A download run to its end: the progress texts and the result.
struct Download {
    std::vector<std::string> texts;
    // Holds the last result passed to the completion callback; it keeps its default when done
    // stays false.
    UpdateRequest::Result result;
    bool done = false;

    // The constructor starts the download and then runs the event loop until the completion
    // callback fires or 20 s pass, so a test must check done before trusting result.
    explicit Download(const std::string& url, const std::string& folder)
    {
        UpdateRequest::download(
            url, folder,
            [this](std::int64_t expected, std::int64_t received) {
                // The progress callback gets (expected, received) while progressText takes
                // (received, expected), hence the swapped order here.
                texts.push_back(ZOVUpdater::progressText(received, expected));
            },
            [this](const UpdateRequest::Result& r) {
                result = r;
                done = true;
            });
        waitFor([this] { return done; });
    }
};

} // namespace

TEST(UpdateAnswer, ReadsNamesAtLineStarts)
{
    struct Case {
        const char* answer;
        int updates;
        std::optional<std::string> url, text, message;
    };
    // Each case lists the answer text, the expected update count (-1 when none can be read) and
    // the expected URL, text and message, where nullopt means the tag yields nothing.
    const Case cases[] = {
        {"num_updates=2\n", 2, {}, {}, {}},
        {"num_updates=2", -1, {}, {}, {}},
        {"", -1, {}, {}, {}},
        {"num_updates=2.9\nupdate_URL_1=https://example.com/a.pkg\n", 2, "https://example.com/a.pkg", {}, {}},
        {"num_updates=x\n", -1, {}, {}, {}},
        // "message=" inside another value is not the name.
        {"UpdateText=new message=no\nmessage=yes\n", -1, {}, "new message=no", "yes"},
        {"xnum_updates=3\nUpdateText=a\r\n", -1, {}, "a\r", {}},
        // Text that is not UTF-8 gives nothing.
        {"num_updates=1\nUpdateText=\xff\xfe\nmessage=caf\xc3\xa9\n", 1, {}, {}, "caf\xc3\xa9"},
        {"num_updates=1\nupdate_URL_1=\n", 1, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Builds an updater straight from answer text, with no request made.
        Ref<ZOVUpdater> updater = ZOVUpdater::withAnswer(c.answer);
        EXPECT_EQ(updater->updatesNumber(), c.updates);
        EXPECT_EQ(updater->downloadURL(), c.url);
        // A value runs only to the next newline: "a\r\n" keeps the "\r", and "num_updates=2"
        // without a newline yields no count; "xnum_updates=3" is not at a line start and counts as
        // absent.
        EXPECT_EQ(updater->getUpdateStringWithTag("UpdateText="), c.text);
        EXPECT_EQ(updater->getUpdateStringWithTag("message="), c.message);
    }
}

TEST(UpdateAnswer, AnOfferWithoutAddressShowsNothing)
{
    test::ScriptedAlerts alerts;
    // With no update_URL_1 the offer leads to no alert at all, so alerts.messages stays empty.
    ZOVUpdater::withAnswer("num_updates=1\nUpdateText=New\nmessage=Get it\n")->updateManual(true);
    EXPECT_TRUE(alerts.messages.empty());
}

TEST(UpdateRequestRules, AddressesAndFileNames)
{
    EXPECT_TRUE(UpdateRequest::isFetchableURL("https://updates.example.com/setup.pkg"));
    // Plain http to the loopback address only where a test asks for it.
    EXPECT_FALSE(UpdateRequest::isFetchableURL("http://127.0.0.1:8080/setup.pkg"));
    // Allowed only for these lines and then put back, so the refused list below is checked under
    // the default rule.
    const bool previous = UpdateRequest::setLoopbackAllowed(true);
    EXPECT_TRUE(UpdateRequest::isFetchableURL("http://127.0.0.1:8080/setup.pkg"));
    UpdateRequest::setLoopbackAllowed(previous);
    for (const char* refused : {"file:///etc/passwd", "http://example.com/setup.pkg", "http://127.0.0.2/x",
                                "ftp://127.0.0.1/x", "https://user@example.com/x", "http://127.0.0.1.example.com/x",
                                "not an address"})
        EXPECT_FALSE(UpdateRequest::isFetchableURL(refused)) << refused;

    // Each pair maps a suggested name to the one kept: only the last path part, with leading dots
    // and the tab dropped; a name left empty or longer than 255 characters becomes "download", and
    // exactly 255 is kept.
    const std::pair<std::string, std::string> names[] = {
        {"Setup 2.1.pkg", "Setup 2.1.pkg"}, {"../../.bashrc", "bashrc"}, {"a/b/c.bin", "c.bin"},
        {"...", "download"},                {"", "download"},            {std::string(256, 'x'), "download"},
        {"tab\there", "tabhere"},           {std::string(255, 'y'), std::string(255, 'y')}};
    for (const auto& [suggested, safe] : names)
        EXPECT_EQ(UpdateRequest::safeFileName(suggested), safe) << suggested;

    // The filename parameter is read whether quoted or bare; a header without one gives an empty
    // name.
    EXPECT_EQ(UpdateRequest::contentDispositionName("attachment; filename=\"Vistel Setup.pkg\""), "Vistel Setup.pkg");
    EXPECT_EQ(UpdateRequest::contentDispositionName("attachment;filename=a.pkg"), "a.pkg");
    EXPECT_EQ(UpdateRequest::contentDispositionName("inline"), "");
}

TEST_F(UpdateCheck, AsksTheServerWithoutCaches)
{
    server.route(UpdatePath, {200, "OK", {}, "num_updates=2\nupdate_URL_1=" + server.url("/setup.pkg") + "\n"});
    Ref<ZOVUpdater> result;
    bool done = false;
    // The updater arrives through the callback, so the test runs the event loop until it fires.
    ZOVUpdater::sharedZOVUpdater([&](Ref<ZOVUpdater> updater) {
        result = updater;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->updatesNumber(), 2);
    EXPECT_EQ(result->downloadURL(), server.url("/setup.pkg"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The query is fixed apart from the language, taken from the first LANGUAGE entry, and the
    // running version.
    EXPECT_EQ(requests[0].target, std::string(UpdatePath) + "?pid=0&pkg=1&lang=de&currRev=" +
                                      NSStringApplicationInfoAddition::currentVersion());
    // Both headers ask every cache on the way to pass the request through.
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("Pragma"), "no-cache");
}

TEST_F(UpdateCheck, FailedAnswersGiveNoUpdater)
{
    // 404, an answer over 64 KiB, a closed port.
    server.route(UpdatePath, {200, "OK", {}, std::string(UpdateRequest::MaxAnswerLength + 1, 'a')});
    // server.url("/missing") puts the update path under an unrouted prefix, server.url("") reaches
    // the oversized answer routed above, and the last base is a port with nothing listening.
    for (const std::string& base : {server.url("/missing"), server.url(""),
                                    "http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort())}) {
        ::setenv("VISTEL_SERVER_URL", base.c_str(), 1);
        bool done = false;
        // Preset to a non-null updater so a null afterwards proves the callback replaced it.
        Ref<ZOVUpdater> result = ZOVUpdater::withAnswer("x");
        ZOVUpdater::sharedZOVUpdater([&](Ref<ZOVUpdater> updater) {
            result = updater;
            done = true;
        });
        ASSERT_TRUE(waitFor([&] { return done; })) << base;
        EXPECT_FALSE(result) << base;
    }
}

TEST_F(UpdateCheck, ClosedPortIsReportedAsNoConnection)
{
    ::setenv("VISTEL_SERVER_URL", ("http://127.0.0.1:" + std::to_string(test::LoopbackServer::closedPort())).c_str(), 1);
    test::ScriptedAlerts alerts;
    // The menu check reports a refused connection as a server-communication error, not as an
    // up-to-date answer.
    ZOVUpdater::checkImmediately();
    ASSERT_TRUE(waitFor([&] { return !alerts.messages.empty(); }));
    EXPECT_EQ(alerts.messages, std::vector<std::string>{"Error communicating with server"});
}

TEST_F(UpdateCheck, UpToDateAndOfferFromTheMenu)
{
    server.route(UpdatePath, {200, "OK", {}, "num_updates=0\n"});
    // Scripted answers are used in order: "OK" for the up-to-date notice, "Cancel" for the offer.
    test::ScriptedAlerts alerts({"OK", "Cancel"});
    ZOVUpdater::checkImmediately();
    ASSERT_TRUE(waitFor([&] { return alerts.messages.size() == 1; }));
    EXPECT_EQ(alerts.messages[0], "You're up to date!");

    server.route(UpdatePath, {200, "OK", {}, "num_updates=1\nUpdateText=Version 9\nmessage=Faster\nupdate_URL_1=" +
                                                 server.url("/setup.pkg") + "\n"});
    ZOVUpdater::checkImmediately();
    ASSERT_TRUE(waitFor([&] { return alerts.messages.size() == 2; }));
    // The offer is the last answered alert: UpdateText becomes the message and the message tag the
    // informative text.
    const AlertRecord offer = Alert::answeredAlerts().back();
    EXPECT_EQ(offer.messageText, "Version 9");
    EXPECT_EQ(offer.informativeText, "Faster");
    ASSERT_EQ(offer.buttons.size(), 2u);
    EXPECT_EQ(offer.buttons[0].title, "Update");
    EXPECT_EQ(offer.buttons[1].title, "Cancel");
    // Both requests were update checks; cancelling the offer fetched no package.
    EXPECT_EQ(server.requests().size(), 2u); // cancelled: nothing downloaded
}

TEST_F(UpdateCheck, AnAnswerWithoutAnUpdateCountIsNotUpToDate)
{
    // A captive portal's sign-in page, and a count that is not a number.
    for (const std::string& answer : {std::string("<html><body>Please sign in to the network</body></html>"),
                                      std::string("num_updates=none\n")}) {
        // Neither answer gives a readable num_updates, so the count is -1 and the check must not
        // claim the program is current.
        server.route(UpdatePath, {200, "OK", {}, answer});
        test::ScriptedAlerts alerts;
        ZOVUpdater::checkImmediately();
        ASSERT_TRUE(waitFor([&] { return !alerts.messages.empty(); })) << answer;
        EXPECT_EQ(alerts.messages, std::vector<std::string> {"The update server could not be understood"}) << answer;
    }
}

TEST_F(UpdateCheck, TheLoopbackAddressIsRefusedOutsideTheTests)
{
    // Every hop, a redirect's target included, passes the same rule: with loopback not asked
    // for, the local server is never reached.
    server.route("/setup.pkg", {200, "OK", {}, "pkg"});
    // TearDown restores the saved rule, so turning it off here affects only this test.
    UpdateRequest::setLoopbackAllowed(false);
    const Download run(server.url("/setup.pkg"), downloads);
    ASSERT_TRUE(run.done);
    EXPECT_NE(run.result.errorText.find("Refused address"), std::string::npos) << run.result.errorText;
    // The address is refused before connecting, so the server records no request and no file is
    // created.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(folderNames(downloads).empty());
}

TEST_F(UpdateCheck, ADownloadOverTheCapFailsAndLeavesNoFile)
{
    // The cap answered here is restored at the end of the test.
    const std::int64_t previous = UpdateRequest::setMaxDownloadLength(1000);
    struct Case {
        const char* what;
        std::string script;
    };
    // The first peer announces 1001 bytes; the second sends 5000 without a length and closes, so
    // the cap must also hold on the bytes counted as they arrive.
    const std::vector<Case> cases = {
        {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'a')},
        {"unannounced", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'b')},
    };
    for (const Case& c : cases) {
        test::LoopbackPeer peer({test::LoopbackServer::Transport::Plain, c.script, false, false, true});
        const Download run("http://127.0.0.1:" + std::to_string(peer.port()) + "/big.bin", downloads);
        ASSERT_TRUE(run.done) << c.what;
        EXPECT_FALSE(run.result.ok()) << c.what;
        EXPECT_EQ(run.result.errorText, "The download is too large") << c.what;
        // Neither the finished file nor a hidden partial one remains after a refused download.
        EXPECT_TRUE(folderNames(downloads).empty()) << c.what;
    }
    // At the cap it is whole.
    test::LoopbackPeer peer({test::LoopbackServer::Transport::Plain,
                             "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'c'), false});
    // Exactly 1000 bytes passes, so the cap is inclusive; the file name comes from the URL's last
    // path part.
    const Download run("http://127.0.0.1:" + std::to_string(peer.port()) + "/whole.bin", downloads);
    EXPECT_TRUE(run.result.ok()) << run.result.errorText;
    EXPECT_EQ(readFile(downloads + "/whole.bin").size(), 1000u);
    UpdateRequest::setMaxDownloadLength(previous);
}

TEST_F(UpdateCheck, SilentServerFailsWhileTimersRun)
{
    server.route(UpdatePath, {200, "OK", {}, {}, true});
    // Short timeouts keep the wait for the silent server within waitFor's 20 s.
    UpdateRequest::setTimeouts({2, 1, 1});
    int ticks = 0;
    // A 50 ms repeating timer in the common modes; ticks above 2 show the main run loop kept
    // firing timers while the request waited, so the fetch does not block this thread.
    auto timer = RunLoop::main()->scheduleTimer(0.05, true, [&](RunLoop::Timer&) { ++ticks; }, {NSRunLoopCommonModes});
    bool done = false;
    UpdateRequest::Result result;
    UpdateRequest::fetch(server.url(UpdatePath), [&](const UpdateRequest::Result& r) {
        result = r;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    timer->invalidate();
    // A server that never answers ends as NotConnectedError, the same status as a closed port.
    EXPECT_EQ(result.status, UpdateRequest::NotConnectedError);
    EXPECT_GT(ticks, 2);
}

TEST_F(UpdateCheck, DownloadsBesideAnUntouchedFileOfTheSameName)
{
    std::string body(1 << 20, '\0');
    // A fixed seed makes the 1 MiB body the same on every run; random bytes also exercise zero and
    // high bytes.
    std::mt19937 random(7);
    for (char& c : body)
        c = static_cast<char>(random());
    server.route("/files/setup.pkg", {200, "OK", {}, body});
    fs::create_directories(downloads);
    { std::ofstream(downloads + "/setup.pkg") << "mine"; }

    const Download run(server.url("/files/setup.pkg"), downloads);
    ASSERT_TRUE(run.done);
    const UpdateRequest::Result& result = run.result;
    const std::vector<std::string>& texts = run.texts;
    ASSERT_TRUE(result.ok()) << result.errorText;
    // The clash is resolved by inserting " (2)" before the extension rather than by replacing the
    // file.
    EXPECT_EQ(result.path, downloads + "/setup (2).pkg");
    EXPECT_EQ(readFile(result.path) == body, true);
    EXPECT_EQ(readFile(downloads + "/setup.pkg"), "mine");
    EXPECT_EQ(folderNames(downloads), (std::vector<std::string>{"setup (2).pkg", "setup.pkg"}));
    struct stat info {};
    ASSERT_EQ(::stat(result.path.c_str(), &info), 0);
    // 0644 is checked under this process's umask; the umask 077 run below expects 0600, so the
    // mode follows the umask.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_GE(texts.size(), 2u);
    // The first progress report comes at 0 bytes received, and its text begins with "0 of ".
    EXPECT_EQ(texts.front(), ZOVUpdater::progressText(0, body.size()));
    EXPECT_EQ(texts.front().rfind("0 of ", 0), 0u);
    // The last report has received equal to expected, the full 1 MiB.
    EXPECT_EQ(texts.back(), ZOVUpdater::progressText(body.size(), body.size()));
}

// Run by the test below with the umask 077.
TEST_F(UpdateCheck, DISABLED_ADownloadUnderAStrictUmask)
{
    server.route("/files/private.pkg", {200, "OK", {}, "secret"});
    const Download run(server.url("/files/private.pkg"), downloads);
    ASSERT_TRUE(run.done);
    ASSERT_TRUE(run.result.ok()) << run.result.errorText;
    struct stat info {};
    ASSERT_EQ(::stat(run.result.path.c_str(), &info), 0);
    // Under umask 077 the group and other bits are cleared, leaving 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UpdateCheck, ADownloadFollowsTheUmask)
{
    // Beside the download folder rather than in it, so the child's SetUp, which empties that
    // folder, leaves the output file alone.
    const std::string output = downloads + ".umask-run.txt";
    std::string error;
    // sh sets the umask and then execs its arguments; "sh" fills $0, so "$@" is the test command
    // passed after it.
    const pid_t child = test::spawnTestProcess("UpdateCheck.DISABLED_ADownloadUnderAStrictUmask", output,
                                               {"/bin/sh", "-c", "umask 077 && exec \"$@\"", "sh"}, {}, &error);
    ASSERT_GT(child, 0) << error;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(output);
    // The exit status alone is not enough: the output must show the disabled test actually ran and
    // passed.
    EXPECT_NE(readFile(output).find("[  PASSED  ] 1 test"), std::string::npos) << readFile(output);
    fs::remove(output);
}

TEST_F(UpdateCheck, TheUpdaterOpensTheDownloadNamedByTheServer)
{
    // The server's name carries "../"; only the last part, "Vistel Setup.pkg", may be used, inside
    // the download folder.
    server.route("/get", {200, "OK", {{"Content-Disposition", "attachment; filename=\"../Vistel Setup.pkg\""}}, "pkg"});
    Ref<ZOVUpdater> updater = ZOVUpdater::withAnswer("num_updates=1\nupdate_URL_1=" + server.url("/get") + "\n");
    test::ScriptedAlerts alerts({"Update Now"});
    updater->updateManual(false);
    // The progress window exists as soon as updateManual returns, before the download has
    // finished.
    ASSERT_TRUE(updater->window());
    EXPECT_TRUE(updater->window()->isVisible());
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].rfind("file://", 0), 0u);
    EXPECT_NE(opened[0].find("Vistel%20Setup.pkg"), std::string::npos) << opened[0];
    EXPECT_EQ(readFile(downloads + "/Vistel Setup.pkg"), "pkg");
    // The window is gone once the file has been opened.
    EXPECT_FALSE(updater->window());
}

TEST_F(UpdateCheck, UnannouncedLengthCompletesWithoutText)
{
    // "e" is hexadecimal 14, the length of "no length here"; with chunked transfer no total is
    // known in advance.
    test::LoopbackPeer peer({test::LoopbackServer::Transport::Plain,
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "e\r\nno length here\r\n0\r\n\r\n",
                             false});
    const Download run("http://127.0.0.1:" + std::to_string(peer.port()) + "/a.bin", downloads);
    ASSERT_TRUE(run.done);
    const UpdateRequest::Result& result = run.result;
    const std::vector<std::string>& texts = run.texts;
    ASSERT_TRUE(result.ok()) << result.errorText;
    EXPECT_EQ(readFile(downloads + "/a.bin"), "no length here");
    ASSERT_FALSE(texts.empty());
    // With the total unknown, every progress text is empty rather than showing a wrong figure.
    for (const std::string& text : texts)
        EXPECT_EQ(text, "");
}

TEST_F(UpdateCheck, StopLeavesNoFile)
{
    // The peer announces a megabyte, sends a little and then waits.
    test::LoopbackPeer peer({test::LoopbackServer::Transport::Plain,
                             "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(4096, 'z'), false});
    Ref<ZOVUpdater> updater = ZOVUpdater::withAnswer("");
    updater->startDownloadURL("http://127.0.0.1:" + std::to_string(peer.port()) + "/big.bin");
    const QString text = QString::fromStdString(ZOVUpdater::progressText(4096, 1048576));
    // Waits until the window shows the text for 4096 of 1048576 bytes, proving the first chunk was
    // counted.
    ASSERT_TRUE(waitFor([&] { return updater->window() && updater->downloadInfoTextField()->text() == text; }));
    EXPECT_EQ(updater->progressBar()->maximum(), 1000);
    // The bar counts in thousandths: 4096 * 1000 / 1048576 = 3.90625, truncated to 3.
    EXPECT_EQ(updater->progressBar()->value(), 4096 * 1000 / 1048576);
    const std::vector<std::string> partial = folderNames(downloads);
    ASSERT_EQ(partial.size(), 1u);
    // The partial file has a leading dot until it is complete.
    EXPECT_EQ(partial[0][0], '.'); // hidden while incomplete
    ASSERT_TRUE(updater->stopButton());
    EXPECT_EQ(updater->stopButton()->text(), "Stop");
    // The click is handled synchronously, so the checks below need no wait.
    QTest::mouseClick(updater->stopButton(), Qt::LeftButton);
    // Stopping deletes the partial file, closes the window, ends the downloader and opens nothing.
    EXPECT_TRUE(folderNames(downloads).empty());
    EXPECT_FALSE(updater->window());
    EXPECT_FALSE(updater->downloader()->isRunning());
    EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateCheck, RefusedAddressesAreNotFetched)
{
    // A redirect to a file URL; the target passes the same address rule as the first hop.
    server.route("/moved", {302, "Found", {{"Location", "file:///etc/passwd"}}, ""});
    for (const std::string& url : {std::string("file:///etc/passwd"), std::string("http://example.invalid/setup.pkg"),
                                   server.url("/moved")}) {
        Ref<ZOVUpdater> updater = ZOVUpdater::withAnswer("");
        test::ScriptedAlerts alerts;
        updater->startDownloadURL(url);
        ASSERT_TRUE(waitFor([&] { return !alerts.messages.empty(); })) << url;
        EXPECT_EQ(alerts.messages[0], "Downloading error") << url;
        EXPECT_NE(Alert::answeredAlerts().back().informativeText.find("Refused address"), std::string::npos);
    }
    // Only the /moved request reaches the server; the other two addresses are refused before
    // connecting, and the redirect target is never fetched.
    EXPECT_EQ(server.requests().size(), 1u); // only the redirect itself
    EXPECT_TRUE(folderNames(downloads).empty());
}

TEST_F(UpdateCheck, HttpErrorsAreDownloadingErrorsWithTheStatusLine)
{
    Ref<ZOVUpdater> updater = ZOVUpdater::withAnswer("");
    test::ScriptedAlerts alerts;
    // /gone has no route, so the server answers 404.
    updater->startDownloadURL(server.url("/gone"));
    ASSERT_TRUE(waitFor([&] { return !alerts.messages.empty(); }));
    EXPECT_EQ(alerts.messages[0], "Downloading error");
    // The informative text is the response's status line as received.
    EXPECT_EQ(Alert::answeredAlerts().back().informativeText, "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(folderNames(downloads).empty());
}

TEST_F(UpdateCheck, LaunchCheckRunsOncePerDayWithAnOffer)
{
    Preferences& preferences = Preferences::sharedPreferences();
    preferences.setValue(Value(true), prefs::UpdateAutomatically);
    // Dates are stored as day numbers: day 9000 begins at 9000 * 86400 = 777600000 s, and now is
    // one hour into it, 777603600.
    const long long today = 9000;
    const double now = today * 86400.0 + 3600;
    const std::string offer =
        "num_updates=1\nUpdateText=New\nmessage=Better\nupdate_URL_1=" + server.url("/setup.pkg") + "\n";
    server.route(UpdatePath, {200, "OK", {}, offer});
    server.route("/setup.pkg", {200, "OK", {}, "pkg"});

    // Checked today already: no request.
    preferences.setValue(Value(today), prefs::LastAutomaticUpdateDate);
    // A date equal to today means already checked, so checkAtLaunch answers a null request.
    EXPECT_FALSE(ZOVUpdater::checkAtLaunch(now));

    // Yesterday: one request; the offer stores today; "Ask Again Later" downloads nothing.
    preferences.setValue(Value(today - 1), prefs::LastAutomaticUpdateDate);
    test::ScriptedAlerts alerts({"Ask Again Later"});
    // The answered request is how the test learns when the check has finished.
    Ref<UpdateRequest> request = ZOVUpdater::checkAtLaunch(now);
    ASSERT_TRUE(request);
    ASSERT_TRUE(waitFor([&] { return !request->isRunning(); }));
    EXPECT_EQ(alerts.messages, std::vector<std::string>{"New"});
    EXPECT_EQ(Alert::answeredAlerts().back().buttons[0].title, "Update Now");
    // Showing the offer stores today's day number even though it was deferred.
    EXPECT_EQ(preferences.integerForKey(prefs::LastAutomaticUpdateDate), today);
    // One request, the check itself; deferring the offer fetched no package.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(folderNames(downloads).empty());

    // No offer: nothing stored, so the next launch asks again.
    server.route(UpdatePath, {200, "OK", {}, "num_updates=0\n"});
    preferences.setValue(Value(today - 1), prefs::LastAutomaticUpdateDate);
    request = ZOVUpdater::checkAtLaunch(now);
    ASSERT_TRUE(request);
    ASSERT_TRUE(waitFor([&] { return !request->isRunning(); }));
    // With no offer the stored day stays at yesterday, so the next launch checks again.
    EXPECT_EQ(preferences.integerForKey(prefs::LastAutomaticUpdateDate), today - 1);

    // Switched off: no request.
    preferences.setValue(Value(false), prefs::UpdateAutomatically);
    // Even with no date stored, switching off skips the check.
    preferences.setValue(Value(0), prefs::LastAutomaticUpdateDate);
    EXPECT_FALSE(ZOVUpdater::checkAtLaunch(now));
}

TEST_F(UpdateCheck, NoServerMeansNoCheck)
{
    ::setenv("VISTEL_SERVER_URL", "", 1);
    // An empty server variable gives an empty request address.
    EXPECT_EQ(ZOVUpdater::requestURL(), "");
    bool called = false;
    // The callback runs with a null updater before the call returns, since called is checked
    // without waiting, and the call itself answers false.
    EXPECT_FALSE(ZOVUpdater::sharedZOVUpdater([&](Ref<ZOVUpdater> updater) {
        called = true;
        EXPECT_FALSE(updater);
    }));
    EXPECT_TRUE(called);
    EXPECT_TRUE(server.requests().empty());
}
