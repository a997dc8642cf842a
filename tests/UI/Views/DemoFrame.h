/*
 * Assembles one browsing window from the docking frame. DemoFrame's constructor creates a
 * ZovMainWindow and makes its parent view the window's content. It then fills the tool bar, the
 * central view, the left and right dock areas and the status item, and only at the end sizes the
 * window and lays it out once. PlacesPanel stacks a search field, the source list and a bottom
 * tool bar. It also serves as the data source of a ZovButtonsStatusUpdater, which builds the bar's
 * controls by identifier and asks the panel's responder which of them are enabled.
 */
#pragma once
// The demo frame: what a browsing window of the program looks like, built from the UI framework
// alone. Used by the demo program (screenshots under a real X server) and the benchmarks.
//
// Tool bar with buttons and a slider, a left dock ("Places": search field, source list, a bottom
// tool bar whose buttons follow the panel's validation), the central view, a right stacked area of
// two docks with tabs ("Info": an outline whose rows host controls, "Keywords"), and a status
// line in the status band.

#include <QLabel>
#include <QPainter>

#include <memory>

#include "Common/Alert/SingleLineTextField.h"
#include "Common/Icons/NSImageNameTemplatesLoader.h"
#include "DemoTables.h"
#include "Platform/Gui/Window.h"
#include "UI/Views/GTBottomToolbarStyle.h"
#include "UI/Views/SliderWithButtons.h"
#include "UI/Views/ZovMainWindow.h"
#include "UI/Views/ZovViewLayout.h"

namespace vistel::demo {

// A plain view that fills itself with one colour and draws a text in its middle.
class ColorView : public QWidget {
public:
    ColorView(QColor color, QString text) : color_(color), text_(std::move(text)) { }

protected:
    // Fills the whole rectangle with the colour first, then draws the text centred over it in mid
    // grey; the view has no children and no layout of its own.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), color_);
        painter.setPen(QColor(90, 90, 90));
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QColor color_;
    QString text_;
};

// The places panel: validates its bar's buttons ("remove:" only with a selection).
class PlacesPanel : public QWidget, public ZovButtonsStatusUpdaterDataSource {
public:
    // The three views go top to bottom: the search field at a fixed 24 px, the list taking
    // whatever height remains, and the bar at the style's tool bar height.
    PlacesPanel()
    {
        auto box = ZovBoxLayout::createVertical();
        auto* search = new SingleLineTextField;
        search->setPlaceholderText("Search");
        list_ = new SourceListOutline;
        // The bar starts 1 px wide because the layout item below stretches it across the panel;
        // only its height matters here.
        bar_ = GTBottomToolbarStyle::newToolbarViewWithFrame({0, 0, 1, GTBottomToolbarStyle::toolbarHeight()});
        box->setMargins(0);
        box->addItem(ZovViewLayoutItem::createLayoutItemForView(search, MakeExpandingSizePolicy(0, -1), MakeFixedSizePolicy(24)));
        box->addItem(ZovViewLayoutItem::createLayoutItemForView(list_, MakeExpandingSizePolicy(0, -1), MakeExpandingSizePolicy(0, -1)));
        box->addItem(ZovViewLayoutItem::createLayoutItemForView(bar_, MakeExpandingSizePolicy(0, -1),
                                                                MakeFixedSizePolicy(GTBottomToolbarStyle::toolbarHeight())));
        // The layout is handed over to the panel, so from here on the panel owns it.
        ZovViewLayout::attachLayout(std::unique_ptr<ZovLayout>(std::move(box)), this);
        // The updater is created before responder_.panel is set. If it validates during its
        // construction, the responder still has a null panel and reports "remove:" as disabled.
        updater_ = std::make_unique<ZovButtonsStatusUpdater>(*this, responder_, bar_);
        responder_.panel = this;
    }

    // Three controls: 0 is the add button, 1 the remove button and 2 the slider, as
    // createControlWithID builds them.
    std::vector<std::uint32_t> allowedControlsID(ZovButtonsStatusUpdater&) override { return {0, 1, 2}; }
    // Identifier 2 yields a slider; every other identifier yields a bevel button. Identifier 0
    // gets the add image, tooltip and "add:" action, and any other value gets the remove ones.
    QWidget* createControlWithID(std::uint32_t identifier, ZovButtonsStatusUpdater&) override
    {
        if (identifier == 2) {
            SliderWithButtons* slider = GTBottomToolbarStyle::newSliderWithWidth(GTBottomToolbarStyle::standardSliderWithButtonsWidth(), nullptr, nullptr);
            // Placed at the frame of the third bevel slot, so the slider sits right after the two
            // buttons.
            slider->move(GTBottomToolbarStyle::bevelButtonFrameForIndex(2).topLeft());
            return slider;
        }
        ActionButton* button = GTBottomToolbarStyle::newBevelButton(static_cast<int>(identifier), identifier == 0 ? kImageNameAdd : kImageNameRemove,
                                                                    identifier == 0 ? "Add a place" : "Remove the place");
        // This action string is what PanelResponder matches when it decides whether the button is
        // enabled.
        button->setAction(identifier == 0 ? "add:" : "remove:");
        return button;
    }

    SourceListOutline* list() const { return list_; }
    ZovButtonsStatusUpdater& updater() const { return *updater_; }

private:
    // Enables every item whose action is not "remove:". "remove:" is enabled only when the panel
    // is known and its source list has at least one selected row.
    struct PanelResponder : Responder {
        PlacesPanel* panel = nullptr;
        bool validateUserInterfaceItem(const UserInterfaceItem& item) override
        {
            return item.action() != "remove:" || (panel && !panel->list_->selectedRowIndexes().empty());
        }
    };
    SourceListOutline* list_;
    QWidget* bar_;
    PanelResponder responder_;
    // Declared after responder_, so it is destroyed first; the updater keeps a reference to
    // responder_, which must outlive it.
    std::unique_ptr<ZovButtonsStatusUpdater> updater_;
};

// Plain pointers into the frame, filled by the constructor. placesDock stays null if the places
// panel was never given a parent.
struct DemoFrame {
    Window window;
    ZovMainWindow* frame = nullptr;
    PlacesPanel* places = nullptr;
    ZovDock* placesDock = nullptr;
    ZovDock* infoDock = nullptr;
    ZovDock* keywordsDock = nullptr;

    // Every dock gets a 22 px caption. Its content width prefers preferredWidth and will not
    // shrink below minWidth; Places, for example, is 200 both ways, so its dock cannot narrow.
    static std::unique_ptr<ZovDock> dock(QWidget* view, const char* caption, float preferredWidth, float minWidth)
    {
        auto made = ZovDock::create(view);
        made->setCaption(caption);
        made->dockItemLayout()->captionItem()->setVSizePolicy(MakeFixedSizePolicy(22));
        made->dockItemLayout()->contentItem()->setHSizePolicy(MakePreferredSizePolicy(preferredWidth, minWidth, -1));
        return made;
    }

    explicit DemoFrame(QSize size)
    {
        // Runs before any button that uses a kImageName constant is created.
        NSImageNameTemplatesLoader::load();
        window.setWindowTitle("Vistel");
        frame = ZovMainWindow::create();
        window.setContentView(frame->parentView());
        // Leaves a 1 px margin between the window's edge and the frame.
        ZovViewLayout::findLayoutForView(frame->parentView())->setMargins(1);

        ZovToolBar* toolBar = frame->toolBar();
        // Three 32 × 32 navigation buttons, all with identifier 0 and no tooltip text.
        for (int i = 0; i < 3; ++i) {
            const char* images[] = {kImageNameGoLeft, kImageNameGoRight, kImageNameSlideshow};
            ActionButton* button = GTBottomToolbarStyle::newBevelButton(0, images[i], "");
            toolBar->addView(button, MakeFixedSizePolicy(32), MakeFixedSizePolicy(32));
        }
        // An empty expanding view takes the spare width, which pushes the zoom slider to the right
        // end of the tool bar.
        toolBar->addView(new QWidget, MakeExpandingSizePolicy(0, -1), MakeFixedSizePolicy(32));
        SliderWithButtons* zoom = GTBottomToolbarStyle::newSliderWithWidth(GTBottomToolbarStyle::standardSliderWithButtonsWidth(), nullptr, nullptr);
        toolBar->addView(zoom, MakeFixedSizePolicy(GTBottomToolbarStyle::standardSliderWithButtonsWidth()), MakeFixedSizePolicy(32));

        frame->setCentralView(new ColorView(Qt::white, "Pictures"));

        places = new PlacesPanel;
        // false appends the new area rather than prepending it.
        frame->dockAreaForPosition(ZovDockAreaPositionLeft)->splitBy(ZovLayoutOrientationVertical, dock(places, "Places", 200, 200), false);
        // Reads the dock back as the first dock of the left area's first child area, which is
        // where the split just put it.
        placesDock = places->parentWidget() ? frame->dockAreaForPosition(ZovDockAreaPositionLeft)->areas().front()->docks().front() : nullptr;
        // splitBy returns the area that holds Info; that area is reused as the stack for Keywords.
        ZovDockArea* stack = frame->dockAreaForPosition(ZovDockAreaPositionRight)
                                 ->splitBy(ZovLayoutOrientationVertical, dock(new PropertiesOutline, "Info", 230, 150), false);
        infoDock = stack->docks().front();
        // adoptDock takes ownership of the Keywords dock and returns a plain pointer; adding it to
        // Info's stack makes the right side show tabs.
        keywordsDock = frame->adoptDock(dock(new ColorView(QColor(250, 250, 250), "Keywords"), "Keywords", 220, 150));
        stack->addToStack(*keywordsDock, 0);

        auto* status = new QLabel("  5 places, 1 280 pictures");
        View::addSubview(frame->parentView(), status);
        // Binding the label to the frame's status bar item lets the frame's layout place it in the
        // status band.
        ZovViewLayoutItem::attachView(status, *frame->statusbarLayoutItem());
        window.resize(size);
        // Relayout comes after the resize, so the first layout is computed at the requested size.
        frame->relayout();
    }
};

} // namespace vistel::demo
