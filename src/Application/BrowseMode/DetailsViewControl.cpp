/*
 * Shows a browse folder as a table with name, size, type and modification date columns, one row
 * per folder object of the control. The table hands clicks, Return, context menus and drags to the
 * control. The control acts as the table's data source and delegate, and keeps the table's row
 * selection and the shared selection in step. copyingSelection_ stops a copy in one direction from
 * echoing back the other way. Dates come from ICU formatters shared by all controls behind one
 * lock, and each column width picks the longest style that fits. Until the user sizes a column,
 * the name column stretches to fill the view.
 */
#include "Application/BrowseMode/DetailsViewControl.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Strings/NSWorkspaceCalculations.h"
#include "Platform/Imaging/ImageRep.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "Platform/ThreadSafety.h"
#include "Platform/UserDefaults.h"
#include "UI/Views/ImageAndTextCell.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// --- the five shared date formatters ---------------------------------------------------------------

struct DateFormatters {
    // An empty locale or time zone is passed to ICU as null, which means its default.
    std::string locale;
    std::string timeZone;
    // The formatters are opened lazily by format() and stay open until close().
    std::array<UDateFormat*, DetailsViewControl::DateFormatCount> formats {};

    ~DateFormatters() { close(); }
    // After close, the next format() reopens with the current locale and zone, which
    // setDateFormatLocale relies on.
    void close()
    {
        for (UDateFormat*& format : formats)
            if (format) {
                udat_close(format);
                format = nullptr;
            }
    }
    UDateFormat* format(int index)
    {
        // Indexes run from widest to narrowest: four styles with both date and time, then index 4
        // with no time and a short date. cellText walks them in this order.
        static constexpr std::array<std::pair<UDateFormatStyle, UDateFormatStyle>, DetailsViewControl::DateFormatCount>
            styles {{{UDAT_FULL, UDAT_FULL},
                     {UDAT_LONG, UDAT_LONG},
                     {UDAT_MEDIUM, UDAT_MEDIUM},
                     {UDAT_SHORT, UDAT_SHORT},
                     {UDAT_NONE, UDAT_SHORT}}};
        if (!formats[index]) {
            // Each byte is widened to one UTF-16 unit, so only ASCII zone identifiers come through
            // unchanged.
            std::u16string zone(timeZone.begin(), timeZone.end());
            UErrorCode status = U_ZERO_ERROR;
            // udat_open takes the time style first.
            formats[index] = udat_open(styles[index].first, styles[index].second,
                                       locale.empty() ? nullptr : locale.c_str(),
                                       zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.c_str()),
                                       zone.empty() ? -1 : int32_t(zone.size()), nullptr, 0, &status);
            // On failure the slot stays null, so the caller gets null and the next call tries
            // again.
            if (U_FAILURE(status)) {
                if (formats[index])
                    udat_close(formats[index]);
                formats[index] = nullptr;
            }
        }
        return formats[index];
    }
};

// A single instance shared by every control; the lock guards the formatters and their locale.
struct SharedFormatters {
    Mutex lock;
    DateFormatters formatters GUARDED_BY(lock);
};

SharedFormatters& sharedFormatters()
{
    static SharedFormatters shared;
    return shared;
}

// The picture scaled into a square of `side`, centred on a clear ground: every row's name then
// starts at the same place, whatever the shape of its picture.
QImage squareImage(const QImage& picture, int side)
{
    // A null picture gives a null square. The picture is assumed to fit already: a 16×10 picture
    // in a side of 16 is drawn at (0, 3).
    if (picture.isNull())
        return {};
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage(QPoint((side - picture.width()) / 2, (side - picture.height()) / 2), picture);
    return square;
}

// Takes the representation best suited to size and scales it to fit, keeping its shape. For
// example, 64×32 into 16×16 gives 16×8. Any missing or empty step gives a null image.
QImage imageOf(const Ref<MultiImage>& image, QSize size)
{
    if (!image)
        return {};
    Ref<ImageRep> rep = image->bestRepresentationForSize(QSizeF(size));
    Ref<PlatformImage> pixels = rep ? rep->cgImage() : Ref<PlatformImage> {};
    if (!pixels)
        return {};
    QImage picture = pixels->toQImage();
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return {};
    return picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A volume shows the padlock only when it is removable and not writable; any other item shows it
// when locked. Null shows none.
bool showsPadlock(FileSystemItemMO* item)
{
    if (auto* volume = dynamic_cast<FileSystemVolumeMO*>(item))
        return volume->isVolumeRemovable() && !volume->isWritable();
    return item && item->isLocked();
}

// The columns: identifier, title, minimum width, width (0: the table's default).
struct ColumnSpec {
    const char* identifier;
    const char* title;
    double minWidth;
    double width;
};
// The array order is the column order. A width of 0 leaves the table's default.
constexpr ColumnSpec columnSpecs[] = {
    {"name", "Name", 100, 0},
    {"size", "Size", 30, 70},
    {"itemtype", "Type", 30, 140},
    {"mdate", "Modification Date", 50, 160},
};

} // namespace

// --- the table ------------------------------------------------------------------------------------------

DetailViewControlTableView::DetailViewControlTableView(DetailsViewControl& control, QWidget* parent)
    : TableView(parent), control_(control)
{
    // The table only starts drags; it never takes drops.
    setDragDropMode(QAbstractItemView::DragOnly);
    setAcceptDrops(false); // drops go to the control
}

IndexSet DetailViewControlTableView::selectedItemsIndexes() const
{
    return selectedRowIndexSet();
}

void DetailViewControlTableView::setSelectedItemIndexes(const IndexSet& indexes)
{
    // Returns early when nothing changed, so no needless selection change is raised.
    if (indexes == selectedItemsIndexes())
        return;
    selectRowIndexSet(indexes);
}

bool DetailViewControlTableView::viewportEvent(QEvent* event)
{
    const bool handled = TableView::viewportEvent(event);
    // After the base has handled a resize, the name column is fitted to the new viewport width.
    if (event->type() == QEvent::Resize)
        control_.fitNameColumn();
    return handled;
}

QMenu* DetailViewControlTableView::menuForRow(int row)
{
    // Remembers the clicked row and column for the control's menu. The menu deletes itself when
    // closed.
    controlClickedRow_ = row;
    controlClickedColumn_ = clickedColumn();
    QMenu* menu = control_.itemsViewPerformControlClick(this);
    if (menu)
        menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

void DetailViewControlTableView::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are always consumed here, even when performKeyEquivalent declines them
    // because of a modifier.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return with a modifier does nothing.
        control_.performKeyEquivalent(event->key(), event->modifiers());
        event->accept();
        return;
    }
    TableView::keyPressEvent(event);
}

void DetailViewControlTableView::startDrag(Qt::DropActions)
{
    const IndexSet rows = selectedItemsIndexes();
    if (rows.empty())
        return;
    IndexSet listed;
    const unsigned count = control_.foldersObjectsCount();
    // Only rows below the control's object count are dragged; rows at or past it are left out.
    rows.enumerate([&](std::uint64_t row) {
        if (row >= count)
            return false;
        listed.addIndex(row);
        return true;
    });
    auto data = std::make_unique<QMimeData>();
    // Nothing is dragged when no row qualifies or the control writes no data.
    if (listed.empty() || !control_.copyItemsToDrag(listed, *data))
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data.release());
    // Whatever the receiver did (a move included) is done: nothing is deleted here.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}

// --- the control --------------------------------------------------------------------------------------

DetailsViewControl::DetailsViewControl(QWidget* parent) : ItemsViewControl(parent)
{
    table_ = new DetailViewControlTableView(*this, this);
    table_->setFont(cellFont());
    for (const ColumnSpec& spec : columnSpecs) {
        auto column = std::make_unique<TableColumn>(spec.identifier);
        column->setTitle(QString::fromStdString(ZOV_TRANSLATE(spec.title, "new")));
        column->setMinWidth(spec.minWidth);
        if (spec.width > 0)
            column->setWidth(spec.width);
        column->setEditable(false);
        column->setResizable(true);
        // The name column gets an image-and-text cell. Of the other columns, only size is
        // right-aligned.
        if (std::string_view(spec.identifier) == "name") {
            column->setDataCell(std::make_unique<ImageAndTextCell>());
        } else {
            auto cell = std::make_unique<Cell>();
            if (std::string_view(spec.identifier) == "size")
                cell->setAlignment(Qt::AlignRight);
            column->setDataCell(std::move(cell));
        }
        table_->addTableColumn(std::move(column));
    }
    table_->setRowHeight(20);
    table_->setUniformRowHeights(true); // every row is one line: no row's height is asked
    table_->setAlternatingRowColors(true);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const std::string autosaveName(zovClass().name());
    // Fitting is on only when no saved column layout exists under the autosave name. In that case
    // the date column is first widened to fit the medium style.
    fitNameColumn_ = !UserDefaults::standard().objectForKey("NSOutlineView Columns " + autosaveName).isDictionary();
    table_->header()->setStretchLastSection(false);
    if (fitNameColumn_)
        fitDateColumnToMediumStyle();
    table_->setAutosaveName(autosaveName);
    // The section-resize signal also fires for the control's own resizes; fittingNameColumn_ tells
    // those apart. The date column is widened before this connection exists, so that resize never
    // turns fitting off.
    QObject::connect(table_->header(), &QHeaderView::sectionResized, this, [this] {
        if (!fittingNameColumn_)
            fitNameColumn_ = false; // the user sized a column: the layout is theirs from now on
    });
    table_->setTableDataSource(this);
    table_->setTableDelegate(this);
    table_->setTarget(this);
    table_->setAction("itemsViewPerformClick:");
    table_->setDoubleAction("itemsViewPerformDoubleClick:");
    setActionHandler("itemsViewPerformClick:", [this](QObject* sender) {
        itemsViewPerformClick(dynamic_cast<QWidget*>(sender));
    });
    setActionHandler("itemsViewPerformDoubleClick:", [this](QObject* sender) {
        itemsViewPerformDoubleClick(dynamic_cast<QWidget*>(sender));
    });
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(table_);
}

DetailsViewControl::~DetailsViewControl()
{
    // The table is a child widget and is deleted only later, by the QWidget base destructor.
    // Detaching here stops it from calling back into a control that is being torn down.
    table_->setTableDataSource(nullptr);
    table_->setTableDelegate(nullptr);
}

QFont DetailsViewControl::cellFont()
{
    // The cell font is one point below the application font, but never under 6. A font with no
    // point size (for example, one set in pixels) is taken as 10, which gives 9.
    QFont font = QApplication::font();
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    font.setPointSizeF(std::max(6.0, size - 1));
    return font;
}

void DetailsViewControl::fitDateColumnToMediumStyle()
{
    TableColumn* date = table_->tableColumnWithIdentifier("mdate");
    if (!date)
        return;
    // A wide example: a two-digit day and hour in a month with a long abbreviation.
    const Date example {1'790'636'338}; // 28 Sep 2026, 22:58:58 UTC
    const QFontMetricsF metrics(date->dataCell().font(table_));
    // Index 2 is the medium style. The two leading spaces match cellText's prefix, and 8 more
    // pixels are added as margin. The column is only ever widened, never narrowed.
    const double needed = std::ceil(metrics.horizontalAdvance(QString::fromStdString("  " + formattedDate(example, 2)))) + 8;
    if (needed > date->width()) {
        date->setWidth(needed);
        table_->header()->resizeSection(table_->columnIndex(date), int(needed));
    }
}

void DetailsViewControl::fitNameColumn()
{
    TableColumn* name = table_->tableColumnWithIdentifier("name");
    if (!fitNameColumn_ || !name || table_->viewport()->width() <= 0)
        return;
    const int section = table_->columnIndex(name);
    int others = 0;
    for (int i = 0; i < table_->header()->count(); ++i)
        if (i != section && !table_->header()->isSectionHidden(i))
            others += table_->header()->sectionSize(i);
    // The name column gets the viewport width minus the other visible columns, but never less than
    // its minimum. For example, a viewport of 600 with 370 elsewhere gives 230, and one of 400
    // gives 100.
    const int width = std::max(int(std::ceil(name->minWidth())), table_->viewport()->width() - others);
    if (width == table_->header()->sectionSize(section))
        return;
    // The flag keeps the section-resize handler from treating this resize as the user's.
    fittingNameColumn_ = true;
    table_->header()->resizeSection(section, width);
    fittingNameColumn_ = false;
}

void DetailsViewControl::reloadData()
{
    ItemsViewControl::reloadData();
    // Reapplies the control's selection to the reloaded table under copyingSelection_, so
    // selectionDidChange does not send it back. The view then scrolls to the last selected row.
    const IndexSet selected = selectedItemsIndexes();
    copyingSelection_ = true;
    table_->setSelectedItemIndexes(selected);
    copyingSelection_ = false;
    if (!selected.empty())
        scrollToItemWithIndex(unsigned(selected.lastIndex()));
}

void DetailsViewControl::updateItemWithIndex(unsigned index)
{
    // Indexes past the table's rows are ignored.
    if (int(index) >= table_->numberOfRows())
        return;
    const QRect rect = table_->rectOfRow(int(index));
    if (!rect.isEmpty())
        table_->setNeedsDisplayInRect(rect);
}

IndexSet DetailsViewControl::visibleItemsIndexSet() const
{
    // The visible rows are those under the viewport's rectangle; none gives an empty set.
    const auto [first, count] = table_->rowsInRect(table_->viewport()->rect());
    return count > 0 && first >= 0 ? IndexSet::withRange(std::uint64_t(first), std::uint64_t(count)) : IndexSet {};
}

void DetailsViewControl::scrollToItemWithIndex(unsigned index)
{
    if (int(index) < table_->numberOfRows())
        table_->scrollTo(table_->indexOfRow(int(index)));
}

void DetailsViewControl::handleBrowsingSelectionNotifications(const Notification& notification)
{
    const Value& info = notification.userInfo;
    // Only pure selection changes, and only while the view is active, are copied into the table.
    // Every other notification goes to the base.
    if (isViewActive() && selectionChangesIn(info) == SelectionChange::Selection) {
        copyingSelection_ = true;
        table_->setSelectedItemIndexes(selectedItemsIndexes());
        copyingSelection_ = false;
        return;
    }
    ItemsViewControl::handleBrowsingSelectionNotifications(notification);
}

Ref<FileSystemItemMO> DetailsViewControl::dropFolderForDrop(QPoint point) const
{
    const QPoint inTable = table_->viewport()->mapFrom(this, point);
    const int row = table_->rowAtPoint(inTable);
    // A folder row under the point takes the drop; anything else falls back to the base.
    if (row >= 0 && unsigned(row) < foldersObjectsCount())
        if (Ref<FileSystemItemMO> object = foldersObjectAtIndex(unsigned(row)); object && object->isFolder())
            return object;
    return ItemsViewControl::dropFolderForDrop(point);
}

bool DetailsViewControl::performKeyEquivalent(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // Any modifier other than the keypad one declines the key.
    if (modifiers & ~Qt::KeypadModifier)
        return false;
    itemsViewPerformDoubleClick(this);
    return true;
}

// --- cells ------------------------------------------------------------------------------------------

std::string DetailsViewControl::formattedDate(const Date& date, int formatIndex)
{
    SharedFormatters& shared = sharedFormatters();
    Locker lock(shared.lock);
    // The index is clamped to the valid styles. The lock is held through the formatting because
    // the formatters are shared.
    UDateFormat* format = shared.formatters.format(std::clamp(formatIndex, 0, DateFormatCount - 1));
    if (!format)
        return {};
    // The first attempt uses 128 UTF-16 units. On overflow ICU returns the length it needed, and
    // one more unit is allowed for the terminator.
    std::u16string text(128, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    // UDate counts milliseconds, hence the factor of 1000.
    const UDate when = date.secondsSince1970 * 1000.0;
    int32_t length = udat_format(format, when, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), nullptr,
                                 &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.assign(std::size_t(length) + 1, u'\0');
        status = U_ZERO_ERROR;
        length = udat_format(format, when, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), nullptr,
                             &status);
    }
    if (U_FAILURE(status))
        return {};
    text.resize(std::size_t(length));
    return QString::fromStdU16String(text).toStdString();
}

void DetailsViewControl::setDateFormatLocale(const std::string& locale, const std::string& timeZone)
{
    SharedFormatters& shared = sharedFormatters();
    Locker lock(shared.lock);
    // Closing the formatters makes each reopen lazily under the new locale and zone.
    shared.formatters.close();
    shared.formatters.locale = locale;
    shared.formatters.timeZone = timeZone;
}

std::string DetailsViewControl::cellText(const std::string& column, long row)
{
    if (!isViewActive() || row < 0)
        return {};
    Ref<FileSystemItemMO> object = foldersObjectAtIndex(unsigned(row));
    if (!object)
        return {};
    if (column == "name")
        return " " + object->displayName();
    if (column == "size") {
        // Folders show no size; a file with no known size shows as 0.
        if (object->isFolder())
            return {};
        return "  " + NSWorkspaceCalculations::sizeStringForSize(object->size().value_or(0), 4096);
    }
    if (column == "itemtype")
        return "  " + (object->isFolder() ? ZOV_TRANSLATE("Folder", "tableView:objectValueForTableColumn:row:")
                                          : object->userKind().value_or(""));
    if (column == "mdate") {
        const std::optional<Date> date = object->modificationDate();
        if (!date)
            return {};
        TableColumn* dateColumn = table_->tableColumnWithIdentifier("mdate");
        const int width = dateColumn ? int(dateColumn->width()) : 0;
        // The style is chosen again only when the column width changes. It is measured against
        // this row's date and then reused for all rows. Example: at 160 pixels, if the full style
        // is too wide but the long one fits, the index is 1. When nothing fits, the last style is
        // used.
        if (width != cachedDateColumnWidth_ || cachedDateFormatIndex_ < 0) {
            cachedDateColumnWidth_ = width;
            const QFontMetricsF metrics(dateColumn ? dateColumn->dataCell().font(table_) : cellFont());
            int index = 0;
            while (index < DateFormatCount - 1
                   && metrics.horizontalAdvance(QString::fromStdString("  " + formattedDate(*date, index))) > width)
                ++index;
            cachedDateFormatIndex_ = index;
        }
        return "  " + formattedDate(*date, cachedDateFormatIndex_);
    }
    return {};
}

std::optional<Value> DetailsViewControl::objectValue(TableView&, TableColumn* column, long row)
{
    // A missing column or an inactive view gives an empty value, not nullopt.
    if (!column || !isViewActive())
        return Value();
    return Value(cellText(column->identifier(), row));
}

bool DetailsViewControl::willDisplayCell(TableView&, Cell& cell, TableColumn*, long row)
{
    cell.setFont(cellFont());
    auto* imageCell = dynamic_cast<ImageAndTextCell*>(&cell);
    if (!imageCell)
        return true;
    Ref<FileSystemItemMO> object = row >= 0 ? foldersObjectAtIndex(unsigned(row)) : Ref<FileSystemItemMO> {};
    if (!object || !isViewActive()) {
        imageCell->setImage(QImage());
        imageCell->setShowPadlock(false);
        return true;
    }
    const QSize side(NameImageSide, NameImageSide);
    // Folders always use their icon; files prefer a thumbnail and fall back to the icon.
    QImage image = object->isFolder() ? QImage() : imageOf(object->thumbnailImage(), side);
    if (image.isNull())
        image = imageOf(object->iconImage(), side);
    // Squaring the image lines up every name, whatever the image's shape.
    imageCell->setImage(squareImage(image, NameImageSide));
    imageCell->setShowPadlock(showsPadlock(object.get()));
    return true;
}

bool DetailsViewControl::selectionDidChange(const Notification&)
{
    // Changes made while copying the selection into the table, or while the view is inactive, are
    // ignored. Otherwise the table's rows are pushed to the control, and only when they differ.
    if (copyingSelection_ || !isViewActive())
        return true;
    const IndexSet rows = table_->selectedItemsIndexes();
    if (rows != selectedItemsIndexes())
        setSelectedItemsIndexes(rows);
    return true;
}

} // namespace vistel
