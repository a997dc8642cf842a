/*
 * Shows the current picture of a CachedPicturesViewController and answers that list's questions
 * about decode sizes. The zoom lives in currentImageZoom_, customUserZoom_ and zoomMode_: a mode
 * change or a new selection recomputes the scale through CachedImageGeometry, and every scale
 * change is passed to the zoom observers. paintEvent takes the current CachedImage, draws its
 * bitmap (or the placeholder thumbnail) under the picture's mutex, and only after that asks for a
 * decode at the drawn size, so a worker never holds up the frame. When only a placeholder could be
 * drawn, it posts placeholderDrawn for after the display server has shown the frame, which lets
 * the picture's own decode begin.
 */
#include "Application/Viewer/CachedImageView.h"

#include <cmath>

#include <QAction>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

#include "Application/Viewer/CachedImage.h"
#include "Application/Viewer/CachedPicturesViewController.h"
#include "Application/Viewer/ImageInformation.h"
#include "Application/Viewer/ImageZoomParameter.h"
#include "Platform/Gui/DisplayServer.h"
#include "Platform/IndexSet.h"
#include "Platform/RunLoop.h"

namespace vistel {

namespace G = CachedImageGeometry;

// Starts at scale 1 in fit-image mode and registers for the list's selection changes, which
// observeValueForKeyPath answers; each mode action goes through setZoomMode, so choosing a mode
// clears any direct zoom.
CachedImageView::CachedImageView(CachedPicturesViewController* controller, QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , currentImageZoom_(ImageZoomParameter::initWithScale(1.0f))
{
    // Every paint fills its whole dirty region, with black or the bitmap, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // The base enclosingScrollViewSize is used here even in a subclass, since a subclass's
    // override is not yet in place during construction.
    resize(enclosingScrollViewSize().toSize());
    if (controller_)
        controller_->addGetSelectionObserver(this);
    struct ModeAction {
        const char* action;
        ImageZoomMode mode;
    };
    for (const ModeAction& entry : {ModeAction {"zoomActualSize:", ImageZoomMode::ActualSize},
                                    ModeAction {"zoomFitImage:", ImageZoomMode::FitImage},
                                    ModeAction {"zoomFitHeight:", ImageZoomMode::FitHeight},
                                    ModeAction {"zoomFitWidth:", ImageZoomMode::FitWidth},
                                    ModeAction {"zoomZoomLock:", ImageZoomMode::UserZoom}})
        setActionHandler(entry.action, [this, mode = entry.mode](QObject*) { setZoomMode(mode); });
    setActionHandler("zoomIn:", [this](QObject*) { zoomIn(); });
    setActionHandler("zoomOut:", [this](QObject*) { zoomOut(); });
}

// Cancels performs keyed to this view, such as the placeholder handshake posted by paintEvent. If
// this view is still the attached browser the list is stopped, which also clears the list's
// pointer to it.
CachedImageView::~CachedImageView()
{
    if (RunLoop* loop = RunLoop::main())
        loop->cancelPerforms(this);
    if (!controller_)
        return;
    controller_->removeGetSelectionObserver(this);
    if (controller_->isBrowserIsActive(this))
        controller_->stop();
}

bool CachedImageView::isImageViewIsActive() const { return controller_ && controller_->isBrowserIsActive(this); }

// --- zoom ---------------------------------------------------------------------------------------

double CachedImageView::zoomValue() const { return currentImageZoom_->scale(); }

// Observers get the scale as stored in the float parameter, not the double passed in; they are
// called from a copy of the map, so one may add or remove observers during the call.
void CachedImageView::setScale(double value)
{
    currentImageZoom_->setScale(float(value));
    const double now = zoomValue();
    for (const auto& [key, observer] : std::map(zoomObservers_))
        observer(now);
}

// Compared in float because the scale is stored as float; otherwise a double that rounds to the
// stored value would still switch to user zoom and redraw.
void CachedImageView::setZoomValue(double value)
{
    if (float(value) == currentImageZoom_->scale())
        return;
    customUserZoom_ = true;
    setScale(value);
    updateFrame();
    update();
}

// Steps of 0.1 in absolute scale: from 1.0 zoomIn gives 1.1 and zoomOut gives 0.9.
void CachedImageView::zoomIn() { setZoomValue(zoomValue() + 0.1); }

void CachedImageView::zoomOut() { setZoomValue(zoomValue() - 0.1); }

ImageZoomMode CachedImageView::zoomMode() const { return customUserZoom_ ? ImageZoomMode::UserZoom : zoomMode_; }

// The flag is cleared first, so zoomMode() answers the new mode when imageScale computes its fit;
// the view redraws only if the scale actually changed.
void CachedImageView::setZoomMode(ImageZoomMode mode)
{
    customUserZoom_ = false;
    zoomMode_ = mode;
    updateZoomValue(true);
}

// With no current picture the upright size passed is empty, and the geometry's answer for that
// decides the scale. A false redraw lets callers that redraw anyway, such as updateContent, avoid
// a second frame update.
bool CachedImageView::updateZoomValue(bool redraw)
{
    ImageInformation* current = controller_ ? controller_->currentImageInformation() : nullptr;
    const double scale = imageScale(current ? current->imageSizeWithAngel() : QSizeF());
    if (float(scale) == currentImageZoom_->scale())
        return false;
    setScale(scale);
    if (redraw) {
        updateFrame();
        update();
    }
    return true;
}

double CachedImageView::imageScale(QSizeF upright) const
{
    return G::imageScale(zoomMode(), upright, enclosingScrollViewSize(), superViewSize(), zoomValue());
}

// Both are virtual, so a subclass can supply the sizes the fit modes use through imageScale.
QSizeF CachedImageView::enclosingScrollViewSize() const { return size(); }

QSizeF CachedImageView::superViewSize() const { return size(); }

// Keys count up from 0 and are never reused, so removing one observer leaves the other keys valid.
int CachedImageView::addZoomValueObserver(std::function<void(double)> observer)
{
    zoomObservers_[nextObserverKey_] = std::move(observer);
    return nextObserverKey_++;
}

void CachedImageView::removeZoomValueObserver(int key) { zoomObservers_.erase(key); }

// --- geometry -----------------------------------------------------------------------------------

unsigned CachedImageView::currentAngle() const
{
    ImageInformation* current = controller_ ? controller_->currentImageInformation() : nullptr;
    return current ? current->imageAngel() : 0;
}

// Example: a picture turned to 3000x4000 at zoom 0.25 gives 750x1000.
QSizeF CachedImageView::drawImageSizeWithAngel() const
{
    ImageInformation* current = controller_ ? controller_->currentImageInformation() : nullptr;
    const QSizeF size = current ? current->imageSizeWithAngel() : QSizeF();
    if (size.isEmpty())
        return QSizeF();
    return size * zoomValue();
}

// With no picture the size is empty, and drawImage then draws nothing.
QRectF CachedImageView::drawImageRect() const { return G::imageRectOnCanvas(QSizeF(size()), drawImageSizeWithAngel()); }

// --- the list's view ----------------------------------------------------------------------------

QSizeF CachedImageView::convertFastImageDrawSize(QSizeF size) { return G::convertFastImageDrawSize(size); }

// Answers null for an entry of unknown size, a case initialCachProcess handles. For the current
// picture at zoom 0.5, a 4000x3000 picture asks for 2000x1500; at zoom 2 it asks for 4000x3000,
// and drawImage scales that bitmap up. Other entries are sized by neighbourDecodeSize from the
// scale imageScale gives for their own turned size under zoomMode().
Ref<ImageZoomParameter> CachedImageView::zoomInformationForImageInformation(ImageInformation* information)
{
    if (!information || information->imageSize().isEmpty())
        return nullptr;
    const QSizeF size = information->imageSize();
    if (controller_ && information == controller_->currentImageInformation()) {
        if (fastImageDraw())
            return ImageZoomParameter::ImageZoomParameterWithSize(convertFastImageDrawSize(size));
        const double scale = zoomValue();
        // Never wider than the picture, never above the bitmap limit.
        return ImageZoomParameter::ImageZoomParameterWithSize(G::limitBitmapSize(scale > 1 ? size : size * scale));
    }
    return ImageZoomParameter::ImageZoomParameterWithSize(
        G::neighbourDecodeSize(size, imageScale(information->imageSizeWithAngel())));
}

// A decode of any other entry changes nothing on the screen, so only the current index leads to a
// recompute.
void CachedImageView::imageUpdated(unsigned index)
{
    if (controller_ && index == controller_->currentImageIndex())
        updateContent();
}

// Recomputes the zoom without a redraw of its own, then fits the frame and schedules a single
// repaint.
void CachedImageView::updateContent()
{
    updateZoomValue(false);
    updateFrame();
    update();
}

// Ignores changes while another browser is attached, and any key path other than the selection.
void CachedImageView::observeValueForKeyPath(const std::string& keyPath, ImageInformationArrayController&,
                                             const ArrayControllerChange&)
{
    if (!isImageViewIsActive() || keyPath != SelectionKeyPath)
        return;
    // A new picture starts in the chosen fit mode again.
    customUserZoom_ = false;
    updateZoomValue(false);
    ImageInformation* current = controller_->currentImageInformation();
    // With a CachedImage present the full update runs; without one a repaint is enough, and that
    // paint draws the placeholder and asks for the decode.
    if (current && current->image())
        updateContent();
    else
        update();
}

// Answers false with no controller or no pictures, which disables every item. Each of the five
// mode actions shown in a QMenu becomes checkable and is checked only for the mode zoomMode()
// answers, so after zoomIn the user-zoom item shows as checked.
bool CachedImageView::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    if (!controller_ || controller_->imagesCount() == 0)
        return false;
    auto* action = dynamic_cast<const ActionItem*>(&item);
    static const std::map<std::string, ImageZoomMode> modes {
        {"zoomActualSize:", ImageZoomMode::ActualSize}, {"zoomFitImage:", ImageZoomMode::FitImage},
        {"zoomFitHeight:", ImageZoomMode::FitHeight},   {"zoomFitWidth:", ImageZoomMode::FitWidth},
        {"zoomZoomLock:", ImageZoomMode::UserZoom},
    };
    const auto mode = modes.find(item.action());
    if (mode != modes.end() && action && qobject_cast<QMenu*>(action->parent())) {
        auto* menuItem = const_cast<ActionItem*>(action);
        menuItem->setCheckable(true);
        menuItem->setChecked(mode->second == zoomMode());
    }
    return true;
}

// --- drawing ------------------------------------------------------------------------------------

void CachedImageView::paintEvent(QPaintEvent* event)
{
    // Works in this order: work out the bitmap size wanted for the frame, get the current
    // CachedImage or ask for one, fill black and draw under the picture's mutex, and only after
    // unlocking ask for a redecode or post the placeholder handshake.
    QPainter painter(this);
    const QRegion dirty = event->region();
    const bool active = isImageViewIsActive();
    const unsigned angle = currentAngle();
    QSizeF wanted = G::sizeWithAngle(drawImageRect().size(), angle);
    Ref<CachedImage> image;
    if (active) {
        if (ImageInformation* current = controller_->currentImageInformation()) {
            // Never wider than the picture, never above the bitmap limit.
            const QSizeF picture = current->imageSize();
            // Capped on width: at zoom 2 a 4000x3000 picture wants 8000x6000, which becomes
            // 4000x3000, and limitBitmapSize then caps the pixel count.
            if (wanted.width() > picture.width())
                wanted = picture;
            wanted = G::limitBitmapSize(wanted);
        }
        // The bitmap there is drawn first; a decode at the size shown starts after the frame,
        // so that its thread does not compete with the drawing.
        image = controller_->currentImage();
        // With no CachedImage yet, currentImageWithSize starts the first decode and answers null,
        // so this frame draws the placeholder.
        if (!image)
            image = controller_->currentImageWithSize(wanted, this, angle);
    }
    // Until the picture is decoded, its thumbnail in its place.
    const Ref<CachedImage> shown = image ? image : active ? controller_->currentPlaceholder() : nullptr;
    // Starts as the whole dirty region; when there is nothing to show, all of it is filled black.
    QRegion black = dirty;
    if (shown) {
        {
            Locker lock(shown->mutex());
            const QImage& bitmap = shown->bitmap();
            const QRectF canvas = drawImageRect();
            // An opaque picture covers its canvas: black goes only around it.
            if (!bitmap.isNull() && !bitmap.hasAlphaChannel() && !canvas.isEmpty())
                black -= canvas.toAlignedRect().adjusted(1, 1, -1, -1);
            for (const QRect& rect : black)
                painter.fillRect(rect, Qt::black);
            // Drawn while the lock is held; the block ends before currentImageWithSize, which
            // takes the same mutex itself.
            drawImage(painter, *shown, dirty.boundingRect());
        }
        if (image) {
            // A second call, now with the image present: it compares the wanted size with the
            // bitmap and may queue a redecode for after this pass.
            controller_->currentImageWithSize(wanted, this, angle);
        } else if (RunLoop* loop = RunLoop::current()) {
            // The placeholder's frame goes out when this returns; the decodes waiting for it
            // start once the display server has put it on the screen (copying a full screen's
            // frame takes its processor a while on a loaded machine).
            loop->cancelPerforms(this);
            // Keyed to this view, so the cancel above drops an earlier post that has not fired,
            // and the destructor drops this one. The captured references keep the controller and
            // the entry alive until the display server answers.
            loop->perform([controller = Ref<CachedPicturesViewController>(controller_),
                           entry = Ref<ImageInformation>(controller_->currentImageInformation())] {
                DisplayServer::whenCaughtUp([controller, entry] { controller->placeholderDrawn(entry.get()); });
            }, {NSRunLoopCommonModes}, 0, this);
        }
        return;
    }
    for (const QRect& rect : black)
        painter.fillRect(rect, Qt::black);
}

// Draws nothing for a null bitmap, an empty canvas or an empty dirty rect. The transform is built
// about the canvas centre in picture pixels: after scale(zoom), a target of the picture's full
// size lands exactly on the canvas whatever size the bitmap was decoded at. So a 1000x750 bitmap
// of a 4000x3000 picture covers the same canvas as a full decode.
void CachedImageView::drawImage(QPainter& painter, const CachedImage& image, const QRectF& dirty) const
{
    const QImage& bitmap = image.bitmap();
    const QRectF canvas = drawImageRect();
    if (bitmap.isNull() || canvas.isEmpty() || dirty.isEmpty())
        return;
    const unsigned angle = currentAngle();
    const double zoom = zoomValue();
    const QSizeF picture = image.size();
    painter.save();
    // A bitmap decoded at the size shown goes on unscaled.
    if (angle == 0 && !bitmap.hasAlphaChannel() && std::abs(bitmap.width() - canvas.width()) < 1.0
        && std::abs(bitmap.height() - canvas.height()) < 1.0) {
        painter.drawImage(canvas.topLeft().toPoint(), bitmap);
        painter.restore();
        return;
    }
    painter.translate(canvas.x() + canvas.width() * 0.5, canvas.y() + canvas.height() * 0.5);
    painter.scale(zoom, zoom);
    // The view's y axis points down: a left turn (positive angle) turns against the clock.
    if (angle != 0)
        painter.rotate(-double(angle));
    // Centred on the origin, so the rotation turns the picture about its middle.
    const QRectF target(-picture.width() * 0.5, -picture.height() * 0.5, picture.width(), picture.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The checkerboard goes under the bitmap inside the same transform; zoom is passed so the
    // geometry can keep the squares the same size on the screen.
    if (bitmap.hasAlphaChannel())
        G::drawTransparentBackground(painter, target, zoom);
    painter.drawImage(target, bitmap);
    painter.restore();
}

// Only the attached view recomputes, because the fit modes depend on the view's size.
void CachedImageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isImageViewIsActive())
        updateContent();
}

} // namespace vistel
