// DisplayServer::whenCaughtUp: the callback waits for the display server's answer, never inside
// the call; without a display server it comes on the next pass. DisplayServer::prepareNextPaint:
// the next paint of a view does not wait for the server.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <QWidget>
#include <xcb/xcb.h>

#include "../../Common/Alert/AlertTestSupport.h"
#include "Platform/Gui/DisplayServer.h"
#include "ServerHold.h"
#include "TestSupport.h"

using namespace vistel;
using vistel::test::commandOutput;
using vistel::test::spinEvents;
using vistel::test::spinUntil;

TEST(DisplayServer, WithoutADisplayServerTheCallbackComesOnTheNextPass)
{
    ASSERT_NE(QGuiApplication::platformName().toStdString(), "xcb");
    int calls = 0;
    DisplayServer::whenCaughtUp([&] { ++calls; });
    EXPECT_EQ(calls, 0) << "never inside the call";
    EXPECT_TRUE(spinUntil([&] { return calls == 1; }, 2000));
    spinEvents(50);
    EXPECT_EQ(calls, 1);
}

// Run under Xvfb by the test below. Another client holds the server (a grab): the server handles
// none of this program's requests meanwhile, so no answer comes and the callback waits; once
// the grab ends the answer comes, and with it the callback.
TEST(DisplayServer, DISABLED_TheCallbackWaitsForTheServersAnswer)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_grab_server(other);
    xcb_flush(other);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr)); // the grab holds from here
    int calls = 0;
    DisplayServer::whenCaughtUp([&] { ++calls; });
    spinEvents(int(DisplayServer::LongestWait * 1000 / 3));
    EXPECT_EQ(calls, 0) << "called before the server answered";
    xcb_ungrab_server(other);
    xcb_flush(other);
    EXPECT_TRUE(spinUntil([&] { return calls == 1; }, int(DisplayServer::LongestWait * 1000 / 2)))
        << "the answer after the grab went unnoticed";
    xcb_disconnect(other);
    spinEvents(50);
    EXPECT_EQ(calls, 1);
}

TEST(DisplayServer, TheCallbackWaitsForTheServersAnswerUnderX)
{
    if (commandOutput("test -x /usr/bin/xvfb-run && echo yes") != "yes")
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    vistel::test::TemporaryFolder folder("vistel-display-server");
    const auto run = vistel::test::runTestUnderXvfb("DisplayServer.DISABLED_TheCallbackWaitsForTheServersAnswer",
                                                    folder / "child.txt");
    ASSERT_TRUE(run.exitedZero) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

namespace {

// A view that prepares its next paint after each frame, as the grid does: bands of colours
// down its height.
class PreparedView : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QRect dirty = event->rect();
        for (int band = dirty.top() / 20; band * 20 <= dirty.bottom(); ++band)
            painter.fillRect(QRect(0, band * 20, width(), 20), QColor::fromHsv(band * 37 % 360, 200, 200));
        DisplayServer::prepareNextPaint(this, event->region());
    }
};

} // namespace

// Run under Xvfb by the test below. After a frame and one pass, another client holds the server
// (a grab) for a second and a half: the view's next frame is painted and sent meanwhile, without
// waiting for the server to answer.
TEST(DisplayServer, DISABLED_ThePreparedViewsNextPaintDoesNotWaitForTheServer)
{
    ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
    PreparedView view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 5000));
    spinEvents(200);
    view.repaint();
    spinEvents(1000); // the quiet spell, and the wait it makes on a loaded machine
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    std::thread release = vistel::test::holdTheServer(other, 1500);
    QElapsedTimer clock;
    clock.start();
    view.repaint();
    const qint64 painted = clock.elapsed();
    release.join();
    xcb_disconnect(other);
    EXPECT_LT(painted, 700) << "the frame waited for the server";
}

TEST(DisplayServer, ThePreparedViewsNextPaintDoesNotWaitForTheServerUnderX)
{
    if (commandOutput("test -x /usr/bin/xvfb-run && echo yes") != "yes")
        VISTEL_SKIP_UNAVAILABLE() << "xvfb-run is not installed";
    vistel::test::TemporaryFolder folder("vistel-prepared-paint");
    const auto run = vistel::test::runTestUnderXvfb("DisplayServer.DISABLED_ThePreparedViewsNextPaintDoesNotWaitForTheServer",
                                                    folder / "child.txt");
    ASSERT_TRUE(run.exitedZero) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}
