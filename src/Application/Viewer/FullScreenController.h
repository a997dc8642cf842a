#pragma once
// Full screen: the current picture of the picture list alone on a screen.
//
// FullScreenController owns a frameless, stay-on-top black window (FullScreenWindow) whose
// content is a FullScreenImageView over its owner's picture list, and whose next responder is
// the controller. The window is made hidden with the controller and reused at every start. A
// start takes the screen of the owner's reference window (else the primary screen), covers it
// and takes the keyboard (shown full screen, raised, activated: without a window manager nobody
// else would). Capturing and releasing the display are no-ops here that always succeed.
//
// The first frame: until the window's first frame is drawn, what it will show is drawn over the
// owner's window, in place (its part of the screen, clipped to that window; standInShield): that
// window is on the screen already, whereas the full-screen window waits for the window manager
// to map it, which on a busy machine takes longer than the rest of the start; the window is
// shown once the shield's frame is drawn, so that the display server puts that frame on the
// screen before it maps the window (and the window manager answers the map). The window is
// activated once its first frame is drawn: Qt activates a window shown but not yet mapped by
// waiting, when the map comes, for a round trip to the display server before it handles the
// window's first exposure, which would delay that frame.
//
// The owner (FullScreenModeDataSource: browse mode, the view mode) switches full screen on and
// off: to start it calls startFullScreen() (the view takes the screen's size) and attaches its
// picture list to fullScreenView(); to stop it calls stopFullScreen(), brings the picture shown
// into view in its own views and stops or re-attaches the list.
//
// Keys (FullScreenController::actionForKey, shared with the view mode), by the key whatever the
// modifiers: Space, Right and Page Down step to the next picture; Left and Page Up to the
// previous; Home to the first; End to the last. (X11 has one key for "Next" and "Page Down",
// so Page Down steps forward rather than jumping to the first picture.) Escape leaves when it is
// released, a double click leaves, a single click does nothing.
//
// Made ahead: the first start of a run would otherwise pay, before its first frame shows, for
// the window's making and for the first touch of every page of the memory it is drawn in (tens
// of milliseconds). A few seconds after the controller is made, while no start came, the window
// is made (hidden) at the primary screen's size and its drawing memory painted black a band of
// rows at a time, one band per main-loop pass in the default mode (no long pass).
//
// Menus: the window carries the main menu's entries as its own actions (its menu bar hidden),
// validated through its chain: rotate left/right turn the view of the current picture (never
// the file), zoom in/out reach the view, Best Fit fits the picture to the screen again; all
// need a current picture. Every other entry is
// disabled while the window is in front, except Quit, which stays the application's.
//
// Thread rules: main thread.

#include <functional>
#include <memory>
#include <string>

#include <QPointer>

#include "Application/Viewer/CachedImageView.h"
#include "Platform/Gui/Responder.h"
#include "Platform/Gui/Window.h"
#include "Platform/RunLoop.h"

class QKeyEvent;

namespace vistel {

class CachedPicturesViewController;
class FullScreenController;
class ImageInformation;

class FullScreenModeDataSource {
public:
    // Starts (true) or ends (false) full screen.
    virtual void setFullScreenModeState(FullScreenController& controller, bool isStarted) = 0;
    // The picture list whose pictures are shown.
    virtual CachedPicturesViewController* browsingCachedPicturesViewController() const = 0;
    // The window whose screen full screen takes; null: the primary screen.
    virtual QWidget* fullScreenReferenceWindow() const { return nullptr; }

protected:
    ~FullScreenModeDataSource() = default;
};

// The full-screen window's content: a picture view fitted to the screen.
class FullScreenImageView : public CachedImageView {
public:
    using CachedImageView::CachedImageView;
    // Runs `then` once, on a later pass of the main loop than the next frame drawn in its own
    // window (the frame is then with the display server); a second call replaces the first;
    // null cancels it.
    void afterNextFrame(std::function<void()> then) { afterNextFrame_ = std::move(then); }
    // Draws what the view shows with `painter`, its top left corner at `origin` (the stand-in
    // over the owner's window, FullScreenShield); not a frame of its own window.
    void drawElsewhere(QPainter& painter, QPoint origin);
    // Whether a stand-in draws the view elsewhere while its window is not shown yet: the
    // picture's decode then waits for the stand-in's frame as it would for the window's.
    void setDrawnElsewhere(bool drawn) { drawnElsewhere_ = drawn; }
    bool drawsPlaceholderFirst() const override { return drawnElsewhere_ || CachedImageView::drawsPlaceholderFirst(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> afterNextFrame_;
    bool drawingElsewhere_ = false;
    bool drawnElsewhere_ = false;
};

class FullScreenWindow : public Window {
public:
    explicit FullScreenWindow(FullScreenController& controller);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    FullScreenController& controller_;
};

class FullScreenController : public Responder {
public:
    // What a key does in the viewer.
    enum class KeyAction { None, Next, Previous, First, Last };
    static KeyAction actionForKey(int key);

    explicit FullScreenController(FullScreenModeDataSource& owner);
    ~FullScreenController() override;

    FullScreenModeDataSource& fullScreenModeDataSource() const { return owner_; }
    bool fullScreenIsActive() const { return fullScreenIsActive_; }
    FullScreenImageView* fullScreenView() const { return view_; }
    FullScreenWindow* window() const { return window_.get(); }
    CachedPicturesViewController* cachedPicturesViewController() const;
    ImageInformation* currentImageInformation() const;

    void startFullScreen();
    void stopFullScreen();
    // Hides the window without the owner's part (the program is ending).
    void applicationWillTerminate();

    // Steps by the key table; answers whether the key was one of it.
    bool keyDown(const QKeyEvent& event);
    // Escape (released) leaves full screen.
    bool keyUp(const QKeyEvent& event);
    // Two clicks or more leave full screen.
    void mouseUp(int clickCount);

    // Every action but Quit is the window's own; only rotate, zoom and Best Fit act.
    bool respondsToAction(const std::string& action) const override;
    bool validateUserInterfaceItem(const UserInterfaceItem& item) override;

    // What the window will show, over the owner's window until the window's first frame; null
    // otherwise.
    QWidget* standInShield() const { return shield_; }
    // The making ahead is done: the window's drawing memory is made and touched.
    bool isWindowMadeAhead() const { return preparedRows_ >= preparedSize_.height() && !preparedSize_.isEmpty(); }
    static constexpr double MakeAheadDelay = 3.0; // seconds after the controller is made

private:
    void leave();
    // Makes the window and paints the next band of its drawing memory; answers whether more is left.
    bool prepareNextRows();
    void stopPreparing();

    FullScreenModeDataSource& owner_;
    bool fullScreenIsActive_ = false;
    Ref<RunLoop::Timer> prepareTimer_;
    QSize preparedSize_;
    int preparedRows_ = 0;
    std::unique_ptr<FullScreenWindow> window_;
    FullScreenImageView* view_ = nullptr; // the window's content
    QPointer<QWidget> shield_;            // over the owner's window until the window's first frame
};

} // namespace vistel
