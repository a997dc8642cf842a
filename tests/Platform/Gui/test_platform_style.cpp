// PlatformStyle: scroll bars look exactly as the style Qt chose paints them, and painting one
// again does not wait for Qt's thread pool.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QSemaphore>
#include <QStyleFactory>
#include <QThreadPool>

#include <memory>

#include "Platform/Gui/PlatformStyle.h"

using namespace vistel;

namespace {

// Converting to ARGB32 puts both grabs in one format, so the equality below compares pixels alone.
QImage paintOf(QScrollBar& bar) { return bar.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

struct BarCase {
    const char* name;
    Qt::Orientation orientation;
    int value;
    bool enabled;
    Qt::LayoutDirection direction;
};

} // namespace

TEST(PlatformStyle, IsTheApplicationsStyle)
{
    EXPECT_NE(dynamic_cast<PlatformStyle*>(QApplication::style()), nullptr);
}

TEST(PlatformStyle, AScrollBarLooksAsTheChosenStylePaintsIt)
{
    // A separate instance of the style PlatformStyle wraps, created by its name, paints "theirs"
    // without PlatformStyle; it is declared before the loop so it outlives every bar that uses it.
    const std::unique_ptr<QStyle> chosen(QStyleFactory::create(static_cast<QProxyStyle*>(QApplication::style())->baseStyle()->name()));
    ASSERT_NE(chosen, nullptr);
    const BarCase cases[] = {
        {"vertical at the top", Qt::Vertical, 0, true, Qt::LeftToRight},
        {"vertical in the middle", Qt::Vertical, 500, true, Qt::LeftToRight},
        {"vertical at the end", Qt::Vertical, 1000, true, Qt::LeftToRight},
        {"vertical, disabled", Qt::Vertical, 300, false, Qt::LeftToRight},
        {"horizontal in the middle", Qt::Horizontal, 500, true, Qt::LeftToRight},
        {"horizontal, right to left", Qt::Horizontal, 200, true, Qt::RightToLeft},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        QScrollBar ours(c.orientation);
        QScrollBar theirs(c.orientation);
        theirs.setStyle(chosen.get());
        // Both bars get identical state, so any difference in their pictures comes from the style
        // alone.
        for (QScrollBar* bar : {&ours, &theirs}) {
            bar->setRange(0, 1000);
            bar->setPageStep(40);
            bar->setValue(c.value);
            bar->setEnabled(c.enabled);
            bar->setLayoutDirection(c.direction);
            // Each bar is 16 pixels across and 400 along its orientation.
            bar->resize(c.orientation == Qt::Vertical ? QSize(16, 400) : QSize(400, 16));
        }
        const QImage first = paintOf(ours);
        EXPECT_EQ(first, paintOf(theirs)) << "the first paint";
        // A second paint after the slider moves, e.g. 500 to 250; the case at 0 stays at 0 and
        // only repaints.
        ours.setValue(c.value / 2);
        theirs.setValue(c.value / 2);
        EXPECT_EQ(paintOf(ours), paintOf(theirs)) << "a paint with the slider moved";
    }
}

// Every thread of Qt's pool is held for two seconds; a scroll bar painted before is painted
// again, with its slider moved, meanwhile: nothing of it waits for the pool.
TEST(PlatformStyle, AScrollBarPaintedAgainDoesNotWaitForTheThreadPool)
{
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 10000);
    bar.setPageStep(10);
    bar.resize(16, 700);
    // The bar is painted once before the pool is held, so only the repaint is timed.
    paintOf(bar);

    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore release;
    QSemaphore held;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            held.release();
            release.tryAcquire(1, 2000);
        });
    // Timing starts only once every pool thread is held, within five seconds, or the test stops.
    ASSERT_TRUE(held.tryAcquire(threads, 5000));
    QElapsedTimer clock;
    clock.start();
    bar.setValue(5000);
    paintOf(bar);
    const qint64 painted = clock.elapsed();
    // Releasing wakes the tasks early; waiting for them keeps any task from touching these local
    // semaphores after the test returns.
    release.release(threads);
    pool->waitForDone();
    // The 1000 ms limit is half of the 2000 ms hold, so a paint that waited for a pool thread
    // exceeds it.
    EXPECT_LT(painted, 1000) << "the paint waited for the thread pool";
}
