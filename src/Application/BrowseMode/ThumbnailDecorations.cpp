// ThumbnailDecorations: the tag, rating, categories and lock marks over thumbnails.

#include "Application/BrowseMode/ThumbnailDecorations.h"

#include <cstdlib>

#include <QPainter>
#include <QWidget>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"

namespace vistel {

namespace {

// Each rating star is 12 × 12, so ratingCellSize gives a mark 5 × 12 = 60 wide and 12 high.
constexpr QSize kStarSize {12, 12};
constexpr int kMaximumRating = 5;

// Each decoration's drawing code tests the returned image with isNull before drawing it, so a
// resource that fails to load leaves its mark undrawn rather than breaking the paint.
QImage resourceImage(const char* name, QSize size)
{
    return NSImageNamedImageExtended::imageNamed(name, "images", size);
}

} // namespace

std::optional<double> numberOfValue(const Value& value)
{
    if (value.isNull())
        return std::nullopt;
    if (value.isString()) {
        const std::string text = value.toString();
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        // strtod leaves end at the start of the text when it reads no number at all, so empty or
        // non-numeric text counts as no value.
        if (end == text.c_str())
            return std::nullopt;
        return number;
    }
    return value.toDouble();
}

// --- base ------------------------------------------------------------------------------------------

QRectF ThumbnailDecoration::drawRectFromItemRect(const QRectF&) const
{
    // An empty rectangle contains no point, so hitTest is false for a decoration that keeps this
    // rectangle.
    return {};
}

bool ThumbnailDecoration::startTrackingItem(FileSystemItemMO&, const QRectF&, QPointF, QWidget*)
{
    // Declining lets the view's press loop go on to the next decoration in its list.
    return false;
}

// --- tag ---------------------------------------------------------------------------------------------

TagThumbnailDecoration::TagThumbnailDecoration()
    : taggedImage_(resourceImage("TaggedOn.icns", {16, 16})), taggedOffImage_(resourceImage("TaggedOff.icns", {16, 16}))
{
}

bool TagThumbnailDecoration::isVisibleForItem(FileSystemItemMO& item) const
{
    // Shown for every file that is not a folder, whether tagged or not; the off image marks files
    // that could be tagged.
    return !isHidden() && !item.isFolder();
}

QRectF TagThumbnailDecoration::drawRectFromItemRect(const QRectF& r) const
{
    // A 16 × 16 mark inset 2 px from the bottom-right corner: item rect (0, 0, 100, 80) gives (82,
    // 62, 16, 16).
    return QRectF(r.x() + r.width() - 18, r.y() + r.height() - 18, 16, 16);
}

bool TagThumbnailDecoration::isTagged(FileSystemItemMO& item)
{
    const std::optional<double> value = numberOfValue(item.databaseTagged());
    // The value is truncated before the test, so "0.7" counts as untagged, "1" and "2.5" as
    // tagged, and a null or unreadable value as untagged.
    return value && std::trunc(*value) != 0;
}

void TagThumbnailDecoration::drawForItem(QPainter& painter, FileSystemItemMO& item, const QRectF& itemRect)
{
    // Repeats the folder rule of isVisibleForItem so a direct call draws nothing on a folder
    // either.
    if (item.isFolder())
        return;
    const QImage& image = isTagged(item) ? taggedImage_ : taggedOffImage_;
    if (!image.isNull())
        painter.drawImage(drawRectFromItemRect(itemRect), image);
}

bool TagThumbnailDecoration::startTrackingItem(FileSystemItemMO& item, const QRectF& itemRect, QPointF, QWidget* view)
{
    // The flipped value is written as the text "0" or "1", which numberOfValue reads back as a
    // number on the next draw or press.
    item.setDatabaseTagged(Value(std::string(isTagged(item) ? "0" : "1")));
    if (MediaDatabase* database = item.mediaDatabase())
        database->notifyFSItemChanged(&item, false);
    if (view)
        view->update(drawRectFromItemRect(itemRect).toAlignedRect());
    // Always accepts the press, so the view records this decoration as the tracked one.
    return true;
}

// --- rating ------------------------------------------------------------------------------------------

QSizeF ratingCellSize()
{
    return QSizeF(kMaximumRating * kStarSize.width(), kStarSize.height());
}

bool RartingThumbnailDecoration::isVisibleForItem(FileSystemItemMO& item) const
{
    // Folders show the rating too, only drawn without the black backing.
    return !isHidden() && !item.databaseRating().isNull();
}

QRectF RartingThumbnailDecoration::drawRectFromItemRect(const QRectF& r) const
{
    const QSizeF size = ratingCellSize();
    // Anchored at the bottom-left corner: item rect (10, 20, 100, 80) gives (10, 88, 60, 12).
    return QRectF(QPointF(r.x(), r.y() + r.height() - size.height()), size);
}

void RartingThumbnailDecoration::drawForItem(QPainter& painter, FileSystemItemMO& item, const QRectF& itemRect)
{
    const Value rating = item.databaseRating();
    if (rating.isNull())
        return;
    const QRectF rect = drawRectFromItemRect(itemRect);
    if (!item.isFolder())
        painter.fillRect(rect.adjusted(-1, -1, 1, 1), Qt::black);
    // A rating whose text holds no number draws as zero stars.
    drawRatingStars(painter, rect, numberOfValue(rating).value_or(0));
}

// --- categories ------------------------------------------------------------------------------------------

bool CategoriesThumbnailDecoration::isVisibleForItem(FileSystemItemMO& item) const
{
    // Shown when the item has at least one category id.
    return !isHidden() && !FileSystemItemMOCategory::categoryUniqueIDsForItem(&item).empty();
}

QRectF CategoriesThumbnailDecoration::drawRectFromItemRect(const QRectF& r) const
{
    // Sits just left of the tag mark: the tag starts at w − 18, this at w − 36, leaving 2 px
    // between them.
    return QRectF(r.x() + r.width() - 36, r.y() + r.height() - 18, 16, 16);
}

void CategoriesThumbnailDecoration::drawForItem(QPainter& painter, FileSystemItemMO& item, const QRectF& itemRect)
{
    const std::size_t count = FileSystemItemMOCategory::categoryUniqueIDsForItem(&item).size();
    if (count == 0)
        return;
    // A reference into the members, so an image loaded here stays cached; one that fails to load
    // is tried again on the next draw.
    QImage& image = count == 1 ? oneImage_ : manyImage_;
    if (image.isNull())
        image = resourceImage(count == 1 ? "Category.tiff" : "Categories.tiff", {16, 16});
    if (!image.isNull())
        painter.drawImage(drawRectFromItemRect(itemRect), image);
}

// --- lock --------------------------------------------------------------------------------------------------

LockedThumbnailDecoration::LockedThumbnailDecoration() : lockedImage_(resourceImage("LockLocked.icns", {20, 20})) { }

bool LockedThumbnailDecoration::isVisibleForItem(FileSystemItemMO& item) const
{
    return !isHidden() && item.isLocked();
}

QRectF LockedThumbnailDecoration::drawRectFromItemRect(const QRectF& r) const
{
    // The 20 × 20 lock overhangs the thumbnail: 4 px past its left edge and 8 px below its bottom
    // (y + h − 12 + 20).
    return QRectF(r.x() - 4, r.y() + r.height() - 12, 20, 20);
}

void LockedThumbnailDecoration::drawForItem(QPainter& painter, FileSystemItemMO& item, const QRectF& itemRect)
{
    // Checks isLocked again here as well as in isVisibleForItem.
    if (item.isLocked() && !lockedImage_.isNull())
        painter.drawImage(drawRectFromItemRect(itemRect), lockedImage_);
}

} // namespace vistel
