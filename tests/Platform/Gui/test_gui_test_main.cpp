// What the GUI tests' main does for every test: an alert that no test scripted fails the test
// that shows it, naming the alert, and ends at once instead of waiting for a click until the
// test's time runs out.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "Platform/Gui/Alert.h"
#include "TestSupport.h"

namespace vistel::test {
namespace {

// Run by the test below in a child process: shows an alert nobody answers.
TEST(GuiTestMain, DISABLED_ShowsAnAlertNobodyExpects)
{
    auto alert = Alert::alertWithMessageText(std::string("The disk is full."), "Retry", "Cancel", std::nullopt,
                                             "Free some space and try again.");
    EXPECT_EQ(alert->runModal(), NSAlertDefaultReturn);
}

TEST(GuiTestMain, AnAlertNoTestExpectedFailsItsTestNamingItAndEndsAtOnce)
{
    TemporaryFolder folder("vistel-main");
    const std::string output = folder / "child.log";
    std::string error;
    const pid_t child = spawnTestProcess("GuiTestMain.DISABLED_ShowsAnAlertNobodyExpects", output, {}, {}, &error);
    ASSERT_GT(child, 0) << error;
    // An alert left up would hold the child until it is killed here.
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ended, child) << "the alert stayed up\n" << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << text;
    EXPECT_NE(text.find("An alert no test expected: \"The disk is full.\" \"Free some space and try again.\""),
              std::string::npos)
        << text;
    // Answered with its default button: the run went on to its end.
    EXPECT_NE(text.find("[  FAILED  ] GuiTestMain.DISABLED_ShowsAnAlertNobodyExpects"), std::string::npos) << text;
}

} // namespace
} // namespace vistel::test
