/*
 * Shows the thumbnail of one catalogue item in a square at the top of the panel. PreviewPanel
 * holds the decoded image and lays out a PreviewPanelView above an expanding spacer; the view
 * paints by calling back into the panel's drawViewRect. setInfoWithItem replaces the image and
 * asks the view to repaint.
 */
#include "Application/BrowseMode/PreviewPanel.h"

#include <QPainter>

#include "Catalogue/FileSystemItemMO.h"
#include "Platform/Imaging/ImageRep.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "UI/Layout/ZovBoxLayout.h"
#include "UI/Layout/ZovSizePolicy.h"
#include "UI/Views/DockView.h"
#include "UI/Views/ZovViewLayout.h"

namespace vistel {

PreviewPanelView::PreviewPanelView(PreviewPanel* panel)
    : panel_(panel)
{
    setGeometry(0, 0, 1, 1);
}

void PreviewPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (panel_)
        panel_->drawViewRect(painter);
}

PreviewPanel* PreviewPanel::previewPanel()
{
    return new PreviewPanel;
}

PreviewPanel::PreviewPanel()
{
    setGeometry(0, 0, 1, 1);
    auto* view = new PreviewPanelView(this);
    view_ = view;
    auto layout = ZovBoxLayout::createVertical();
    std::unique_ptr<ZovLayoutItem> item =
        ZovViewLayoutItem::createLayoutItemForView(view, MakePreferredSizePolicy(80, 0, -1), MakePreferredSizePolicy(80, 0, -1));
    // A factor of 1.0 makes the view's height equal its width, so the preview is square.
    item->setHeightForWidthFactor(1.0f);
    layout->addItem(std::move(item));
    // The spacer takes the remaining height, which keeps the square pinned to the top.
    layout->addItem(ZovLayoutItem::createVerticalSpacer(MakeExpandingSizePolicy(0, -1)));
    ZovViewLayout::attachLayout(std::move(layout), this);
}

void PreviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The square's height follows its width of the pass that ran for this size: a second pass
    // gives it the height for that width.
    if (ZovLayout* layout = ZovViewLayout::findLayoutForView(this)) {
        layout->setNeedsRelayout();
        layout->performRelayout();
    }
}

void PreviewPanel::setInfoWithItem(FileSystemItemMO* item)
{
    // Cleared first, so a null item, or one with no thumbnail, representation or pixels, shows
    // only the background.
    image_ = QImage();
    if (Ref<MultiImage> thumbnail = item ? item->thumbnailImage() : nullptr)
        if (Ref<ImageRep> rep = thumbnail->bestRepresentationForSize(thumbnail->size()))
            if (Ref<PlatformImage> pixels = rep->cgImage())
                image_ = pixels->toQImage();
    if (view_)
        view_->update();
}

void PreviewPanel::drawViewRect(QPainter& painter)
{
    if (!view_)
        return;
    const QRectF area(QPointF(0, 0), QSizeF(view_->size()));
    // The background is filled even when there is no image, so the previous preview is wiped.
    painter.fillRect(area, palette().color(QPalette::Window));
    if (image_.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Source composition replaces the pixels under the fitted rectangle with the image's, alpha
    // included, instead of blending them with the filled background.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(MDObjectPreviewPanel::fittedRect(QSizeF(image_.size()), area), image_);
}

} // namespace vistel
