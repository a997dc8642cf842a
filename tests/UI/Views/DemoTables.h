/*
 * Supplies the two outlines used by the demo frame, both fed from DemoRow trees built with
 * demoRow. DemoRows turns such a tree into an outline data source, with a null item standing for
 * the root list. SourceListOutline owns its tree, an icon cache and a progress mark that a timer
 * advances. Before each cell is drawn it copies the row's flags into the ImageAndTextCell; rows
 * without an icon are bold group rows that cannot be selected. PropertiesOutline is its own
 * DemoRows source and works through an NSViewContainerCellAdapter. It creates one editor widget
 * per field row on demand, caches it, and stores edited values by row name.
 */
#pragma once
// The demo's tables: the source list of the left dock (a group row, a volume with eject button
// and padlock, a folder with a count badge, one being listed with the progress mark, a long name
// truncated in the middle) and the properties outline of the right, whose rows host controls.

#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>

#include <map>

#include "Common/Icons/IconTheme.h"
#include "UI/Views/CustomTables/TableViewNSViewContainerCell.h"
#include "UI/Views/ImageAndTextCell.h"
#include "UI/Views/ZOVProgressIndicator.h"

namespace vistel::demo {

// One node of a demo tree; which fields matter depends on the outline that shows it.
struct DemoRow : Object {
    DemoRow(std::string name, std::string icon) : name(std::move(name)), icon(std::move(icon)) { }
    std::string name;
    std::string icon; // theme icon name; empty for group rows
    bool eject = false;
    bool padlock = false;
    bool progress = false;
    // -1 means no badge; willDisplayCell clears the count for any negative value.
    int count = -1;
    std::string control; // for the properties outline: "line", "check", "date", "notes", "rating"
    // A row with children is expandable and needs nothing else to say so.
    std::vector<Ref<DemoRow>> children;
};

// Builds a row and moves the child list into it, so callers can write whole trees as nested calls.
inline Ref<DemoRow> demoRow(std::string name, std::string icon, std::vector<Ref<DemoRow>> children = {})
{
    auto row = makeRef<DemoRow>(std::move(name), std::move(icon));
    row->children = std::move(children);
    return row;
}

// A tree of DemoRows as a data source.
struct DemoRows : OutlineViewDataSource {
    std::vector<Ref<DemoRow>> top;
    // A null item means the root, so the outline's top-level questions are answered from top; any
    // other item is treated as a DemoRow.
    const std::vector<Ref<DemoRow>>& of(Object* item) const { return item ? static_cast<DemoRow*>(item)->children : top; }
    std::optional<long> numberOfChildrenOfItem(OutlineView&, Object* item) override { return static_cast<long>(of(item).size()); }
    std::optional<Ref<Object>> child(OutlineView&, long index, Object* item) override { return Ref<Object>(of(item)[static_cast<std::size_t>(index)]); }
    // Expandable exactly when the row has children; rows with empty child lists show no
    // disclosure.
    std::optional<bool> isItemExpandable(OutlineView&, Object* item) override { return !of(item).empty(); }
    // Every column shows the row's name; PropertiesOutline overrides this for its value column.
    std::optional<Value> objectValue(OutlineView&, TableColumn*, Object* item) override { return Value(static_cast<DemoRow*>(item)->name); }
};

// The sidebar's outline: it owns the progress mark its rows draw, spinning every 0.1 s.
class SourceListOutline : public OutlineView, OutlineViewDelegate {
public:
    // Two group rows (empty icon) hold one device and three folders. Their indices are fixed, so
    // the flag assignments below rely on this order.
    SourceListOutline()
    {
        DemoRow* camera = nullptr;
        rows_.top = {demoRow("DEVICES", "", {demoRow("Camera", "camera-photo")}),
                     demoRow("PLACES", "", {demoRow("Pictures", "folder-pictures"), demoRow("Holidays 2026", "folder"),
                                            demoRow("A very long folder name from the summer in the mountains", "folder")})};
        // The only row under DEVICES gets both the eject button and the padlock.
        camera = rows_.top[0]->children[0].get();
        camera->eject = true;
        camera->padlock = true;
        // The first folder under PLACES gets a count badge of 1280, and the second folder below
        // gets the progress mark.
        rows_.top[1]->children[0]->count = 1280;
        rows_.top[1]->children[1]->progress = true;

        auto column = std::make_unique<TableColumn>("tree");
        column->setWidth(190);
        column->setEditable(false);
        // An ImageAndTextCell is needed because willDisplayCell casts every cell of this column to
        // that type.
        column->setDataCell(std::make_unique<ImageAndTextCell>());
        addTableColumn(std::move(column));
        header()->hide();
        setIndentation(10);
        setRowHeight(20);
        setFrameShape(QFrame::NoFrame);
        // rows_ is a member, so the data source lives exactly as long as the view that points to
        // it.
        setDataSource(&rows_);
        setDelegate(this);
        expandItem(nullptr);
        // Every 100 ms the mark advances one step and the viewport repaints, so rows with progress
        // set animate. The timer starts here, with no call needed from outside.
        mark_.setProgressStep(1);
        spin_.setInterval(100);
        QObject::connect(&spin_, &QTimer::timeout, this, [this] {
            mark_.advanceProgressStep();
            viewport()->update();
        });
        spin_.start();
    }

    // A single mark shared by every row that draws progress, so all of them show the same step.
    const ProgressMarkDrawing* progressIndicator() const override { return &mark_; }
    // Holds the mark still (screenshots).
    void stopSpinning() { spin_.stop(); }

    // Group rows are drawn bold without an image. The other flags are copied one by one, and a
    // count is set only when it is 0 or more, otherwise cleared. This clearing matters because the
    // same cell object is reused for each row.
    bool willDisplayCell(OutlineView&, Cell& cell, TableColumn*, Object* item) override
    {
        auto& source = static_cast<ImageAndTextCell&>(cell);
        auto* row = static_cast<DemoRow*>(item);
        QFont font = this->font();
        font.setBold(row->icon.empty());
        source.setFont(font);
        source.setImage(row->icon.empty() ? QImage() : icon(row->icon));
        source.setHasEjectButton(row->eject);
        source.setShowPadlock(row->padlock);
        source.setDrawProgress(row->progress);
        if (row->count >= 0)
            source.setCountValue(row->count);
        else
            source.clearCount();
        return true;
    }
    // Rows without an icon count as group rows and cannot be selected.
    std::optional<bool> shouldSelectItem(OutlineView&, Object* item) override { return !static_cast<DemoRow*>(item)->icon.empty(); }
    std::optional<bool> isGroupItem(OutlineView&, Object* item) override { return static_cast<DemoRow*>(item)->icon.empty(); }

private:
    // Looks the name up in the cache; operator[] inserts a null image for a new name. Only then is
    // the 16 px theme icon loaded and scaled to fit 16 × 16 with its aspect kept. A lookup that
    // yields nothing leaves the entry null, so it is tried again on the next call.
    QImage icon(const std::string& name)
    {
        QImage& image = icons_[name];
        if (image.isNull())
            image = QImage(QString::fromStdString(IconTheme::lookupIcon(name, 16))).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }

    DemoRows rows_;
    ZOVProgressIndicator mark_;
    QTimer spin_;
    std::map<std::string, QImage> icons_;
};

// The properties outline: a "Picture" group whose rows host a line edit, a check box, a date
// edit, a rating and a growing notes field, behind the row-control adapter.
class PropertiesOutline : public OutlineView, public DemoRows, public TableViewNSViewContainerDelegateProtocol {
public:
    // The single group row "Picture" holds five field rows, each naming the control it hosts.
    // There are two columns: a fixed name column with the default cell, and a value column whose
    // container cell shows the row's widget.
    PropertiesOutline()
    {
        top = {demoRow("Picture", "", {field("Caption", "line"), field("Tagged", "check"), field("Date", "date"), field("Rating", "rating"),
                                      field("Notes", "notes")})};
        auto name = std::make_unique<TableColumn>("name");
        name->setWidth(80);
        name->setEditable(false);
        addTableColumn(std::move(name));
        auto value = std::make_unique<TableColumn>("value");
        value->setWidth(138);
        value->setDataCell(std::make_unique<TableViewNSViewContainerCell>());
        addTableColumn(std::move(value));
        header()->hide();
        setIndentation(8);
        setFrameShape(QFrame::NoFrame);
        // The adapter is wired to this object as both data source and delegate, then reloaded
        // before the first expansion.
        adapter_ = std::make_unique<NSViewContainerCellAdapter>(*this);
        adapter_->setDataSource(this);
        adapter_->setDelegate(this);
        adapter_->reloadData();
        expandItem(nullptr);
    }

    // The name column gets the row name from DemoRows. Any other column gets the value stored
    // under the row's name, and operator[] inserts an empty string for a row not seen before.
    std::optional<Value> objectValue(OutlineView& view, TableColumn* column, Object* item) override
    {
        if (column->identifier() == "name")
            return DemoRows::objectValue(view, column, item);
        return Value(values_[static_cast<DemoRow*>(item)->name]);
    }
    // Strings are stored as they are; any other value is turned into decimal text through toInt64,
    // so an integer 4 becomes "4".
    bool setObjectValue(OutlineView&, const Value& value, TableColumn*, Object* item) override
    {
        values_[static_cast<DemoRow*>(item)->name] = value.isString() ? value.asString() : std::to_string(value.toInt64());
        return true;
    }
    // Rows without a control, such as the group row, get no widget. Each widget is created once
    // per item and kept through a QPointer, so one that gets deleted reads as null and is rebuilt
    // on the next call.
    QWidget* viewForRow(OutlineView& table, int row) override
    {
        auto* item = static_cast<DemoRow*>(table.itemAtRow(row));
        if (!item || item->control.empty())
            return nullptr;
        QPointer<QWidget>& view = views_[item];
        if (!view) {
            // The final else covers "notes" and any other control name, all of which get the
            // multi-line field.
            if (item->control == "line")
                view = new QLineEdit("Lake at dawn");
            else if (item->control == "check")
                view = new QCheckBox("Tagged");
            else if (item->control == "date")
                view = new QDateEdit(QDate(2026, 7, 14));
            else if (item->control == "rating")
                view = new QSpinBox;
            else
                view = new QPlainTextEdit("Taken from the\nnorth shore");
            // Every widget is 130 px wide; the notes field is 44 px high and the others 22 px.
            view->resize(130, item->control == "notes" ? 44 : 22);
            // Links the new widget to the value column and to this item.
            NSControlToCellAdapterNotificator::attach(view, table, *table.tableColumnWithIdentifier("value"), item);
        }
        return view;
    }
    // Reports success without writing the value into the widget.
    bool applyObjectValue(OutlineView&, const Value&, QWidget*, int) override { return true; }
    // Only the notes field computes a size: its block count times the line spacing, plus 10. Its
    // two-paragraph text with 15 px spacing gives 2 × 15 + 10 = 40. Every other widget returns
    // false.
    bool optimalFrame(OutlineView&, QSize& size, QWidget* view, int) override
    {
        auto* notes = qobject_cast<QPlainTextEdit*>(view);
        if (!notes)
            return false;
        size.setHeight(notes->document()->blockCount() * notes->fontMetrics().lineSpacing() + 10);
        return true;
    }
    // A row whose cached widget is a notes field is 2 px taller than that widget, but never below
    // 24; the initial 44 px field gives 46. All other rows are 24.
    std::optional<double> heightOfRowByItem(OutlineView&, Object* item) override
    {
        auto found = views_.find(item);
        if (found != views_.end() && found->second && qobject_cast<QPlainTextEdit*>(found->second.data()))
            return std::max(24, found->second->height() + 2);
        return 24.0;
    }
    std::optional<bool> shouldSelectItem(OutlineView&, Object*) override { return true; }
    using TableViewDelegate::selectionShouldChange;
    std::optional<bool> selectionShouldChange(OutlineView&) override { return true; }

private:
    // A field row has an empty icon and names its control.
    static Ref<DemoRow> field(std::string name, std::string control)
    {
        auto row = demoRow(std::move(name), "");
        row->control = std::move(control);
        return row;
    }

    std::unique_ptr<NSViewContainerCellAdapter> adapter_;
    // Keyed by item pointer, so each row keeps its own widget across calls.
    std::map<const Object*, QPointer<QWidget>> views_;
    // Keyed by row name, so two rows with the same name would share one stored value.
    std::map<std::string, std::string> values_;
};

} // namespace vistel::demo
