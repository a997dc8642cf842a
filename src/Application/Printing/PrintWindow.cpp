/*
 * The print window: a layout list beside a preview of the selected items, with a toolbar of page
 * buttons and two pop-ups of paper sizes read from the preferences. Choices in the pop-ups and the
 * list go to the preview and are written back as defaults (paper name, print size, layout
 * caption), and loadDefaults selects those defaults again after the items are set or the sizes are
 * customized. Print size and layout are kept compatible: a new print size may move the layout
 * selection, and a new document size or layout may reset the print size to "Best for layout".
 */
#include "Application/Printing/PrintWindow.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QWidgetAction>

#include "Application/Application.h"
#include "Application/PreferencesController.h"
#include "Application/Printing/ManageSizesDialog.h"
#include "Application/Printing/PrintLayoutList.h"
#include "Application/Printing/PrintPreview.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/Gui/Window.h"
#include "Platform/Log.h"
#include "Preferences/Preferences.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Items of the pop-ups carry the index of their paper; the others carry none.
constexpr int NoPaper = -1;

// Looks up `text` among the translations of `zovClass` under `selector` and turns the result into
// a QString.
QString translated(const ZovClass& zovClass, const char* text, const char* selector)
{
    return QString::fromStdString(ZOV_TRANSLATE_AS(zovClass, text, selector));
}

void addCustomizeItem(QComboBox* popUp, const ZovClass& zovClass)
{
    // The Customize item comes last and carries NoPaper; the size handlers recognise it by exactly
    // that pair.
    popUp->insertSeparator(popUp->count());
    popUp->addItem(translated(zovClass, "Customize…", "fillSizes"), NoPaper);
}

} // namespace

PrintWindow::PrintWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("PrintingWindow");
    // The window deletes itself when closed, so the destructor runs then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translated(staticZovClass(), "Print", "awakeFromNib"));

    auto* content = new QWidget(this);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    list_ = new PrintLayoutList(content);
    list_->setFixedWidth(300);
    preview_ = new PrintPreview(content);
    row->addWidget(list_);
    row->addWidget(preview_, 1);
    setCentralWidget(content);
    // The preview calls back whenever its page, page count or layout changes, so the page buttons
    // follow.
    preview_->setPageChangedHandler([this] { updatePageItems(); });

    documentSizes_ = new QComboBox(this);
    // activated is emitted only on a user's choice, not on setCurrentIndex, which is why
    // loadDefaults calls the handlers itself.
    connect(documentSizes_, &QComboBox::activated, this, [this] { onDocumentSizeChanged(); });
    printSizes_ = new QComboBox(this);
    connect(printSizes_, &QComboBox::activated, this, [this] { onPrintSizeChanged(); });
    // The toolbar asks this window, its delegate, for its items, and the pop-up items wrap the
    // combo boxes, so the boxes must exist first.
    toolbar_ = new WindowToolbar(ToolbarIdentifier, this);
    toolbar_->setDisplayMode(1);
    toolbar_->setSizeMode(2);
    toolbar_->setAllowsUserCustomization(false);
    toolbar_->setDelegate(this);
    addToolBar(toolbar_);
    fillDocumentSizes();
    fillPrintSizes();
    // Page items that do not exist yet are skipped, since toolbarItem gives null for them.
    updatePageItems();
    closeWithEscapeAndCloseKey(this);
    resize(900, 700);
}

PrintWindow::~PrintWindow()
{
    // Clears the delegate and the handlers that capture `this`, so none of them reaches the window
    // while it is torn down.
    toolbar_->setDelegate(nullptr);
    list_->setSelectionChangedHandler({});
    preview_->setPageChangedHandler({});
}

QAction* PrintWindow::toolbarItem(const std::string& identifier) const
{
    // Finds only items already made by toolbarItemForItemIdentifier; anything else gives null.
    const auto found = toolbarItems_.find(identifier);
    return found == toolbarItems_.end() ? nullptr : found->second;
}

// --- the tool bar -------------------------------------------------------------------------

std::optional<std::vector<std::string>> PrintWindow::toolbarAllowedItemIdentifiers(WindowToolbar& toolbar)
{
    // The same set as the default, so the toolbar offers nothing beyond what it shows.
    return toolbarDefaultItemIdentifiers(toolbar);
}

std::optional<std::vector<std::string>> PrintWindow::toolbarDefaultItemIdentifiers(WindowToolbar& toolbar)
{
    // Any other toolbar gets no list from this window.
    if (toolbar.identifier() != ToolbarIdentifier)
        return std::nullopt;
    return std::vector<std::string> {PrintItemIdentifier,       DocumentSizeItemIdentifier, PrintSizeItemIdentifier,
                                     PreviousPageItemIdentifier, NextPageItemIdentifier,     PreferencesItemIdentifier,
                                     CurrentPageItemIdentifier,  RotateItemIdentifier,       CropItemIdentifier};
}

QAction* PrintWindow::toolbarItemForItemIdentifier(WindowToolbar&, const std::string& identifier, bool)
{
    // Each identifier gets one action, made once and then reused, so a pop-up box is never wrapped
    // in a second action.
    if (QAction* kept = toolbarItem(identifier))
        return kept;
    const ZovClass& cls = staticZovClass();
    const char* selector = "toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:";
    QAction* item = nullptr;
    // Makes a plain action: translated label and tip, an icon from the images folder when one is
    // named, and `action` run on trigger.
    auto button = [&](const char* label, const char* tip, const char* image, auto action) {
        item = new QAction(translated(cls, label, selector), this);
        item->setToolTip(translated(cls, tip, selector));
        if (image)
            item->setIcon(QIcon(QPixmap::fromImage(NSImageNamedImageExtended::imageNamed(image, "images"))));
        connect(item, &QAction::triggered, this, action);
    };
    // Wraps an existing combo box, fixed at 200 x 32, in a widget action whose text and tip are
    // the translated label.
    auto popUp = [&](QComboBox* box, const char* label) {
        box->setFixedSize(200, 32);
        auto* widgetItem = new QWidgetAction(this);
        widgetItem->setDefaultWidget(box);
        widgetItem->setText(translated(cls, label, selector));
        widgetItem->setToolTip(translated(cls, label, selector));
        item = widgetItem;
    };
    if (identifier == PrintItemIdentifier) {
        button("Print", "Print", nullptr, [this] { print(); });
    } else if (identifier == PreviousPageItemIdentifier) {
        button("Previous page", "Previous page", "Left_Arrow.png", [this] { preview_->previousPage(); });
    } else if (identifier == NextPageItemIdentifier) {
        button("Next page", "Next page", "Right_Arrow.png", [this] { preview_->nextPage(); });
    } else if (identifier == PreferencesItemIdentifier) {
        button("Options", "Show options", "tools.png", [this] { onShowPreferences(); });
    } else if (identifier == DocumentSizeItemIdentifier) {
        popUp(documentSizes_, "Document size");
    } else if (identifier == PrintSizeItemIdentifier) {
        popUp(printSizes_, "Print size");
    }
    // An identifier no branch matches leaves `item` null: null is returned and nothing is kept.
    if (item)
        toolbarItems_[identifier] = item;
    return item;
}

void PrintWindow::updatePageItems()
{
    // The buttons are enabled only when the preview has a page in that direction.
    if (QAction* previous = toolbarItem(PreviousPageItemIdentifier))
        previous->setEnabled(preview_->canGoToPreviousPage());
    if (QAction* next = toolbarItem(NextPageItemIdentifier))
        next->setEnabled(preview_->canGoToNextPage());
}

// --- pop-ups ------------------------------------------------------------------------------

void PrintWindow::fillDocumentSizes()
{
    // Cleared first so that refilling after customizing does not add the papers twice.
    documentSizes_->clear();
    // Each item's data is its index into documentPapers_, so paperAt maps an item back to its
    // paper despite the separator.
    documentPapers_ = PaperInfo::listFromArray(Preferences::sharedPreferences().valueForKey(prefs::DocumentSizes));
    for (std::size_t i = 0; i < documentPapers_.size(); ++i)
        documentSizes_->addItem(PrintSizeTexts::paperSizeStringRepresentation(documentPapers_[i]), int(i));
    addCustomizeItem(documentSizes_, staticZovClass());
}

void PrintWindow::fillPrintSizes()
{
    printSizes_->clear();
    // "Best for layout" is always item 0 and carries NoPaper; loadPerfectPrintSize selects it to
    // mean a 0 x 0 print size.
    printSizes_->addItem(translated(staticZovClass(), "Best for layout", "fillPrintSizes"), NoPaper);
    printPapers_ = PaperInfo::listFromArray(Preferences::sharedPreferences().valueForKey(prefs::PrintSizes));
    for (std::size_t i = 0; i < printPapers_.size(); ++i)
        printSizes_->addItem(PrintSizeTexts::printSizeStringRepresentation(printPapers_[i]), int(i));
    addCustomizeItem(printSizes_, staticZovClass());
}

std::optional<PaperInfo> PrintWindow::paperAt(const QComboBox* popUp, const std::vector<PaperInfo>& papers, int index)
{
    // An index out of range, an item without data (the separator), a NoPaper item or a paper index
    // past the list all give nullopt.
    if (index < 0 || index >= popUp->count())
        return std::nullopt;
    const QVariant data = popUp->itemData(index);
    const int paper = data.isValid() ? data.toInt() : NoPaper;
    if (paper < 0 || std::size_t(paper) >= papers.size())
        return std::nullopt;
    return papers[std::size_t(paper)];
}

// --- sizes and layouts --------------------------------------------------------------------

QSizeF PrintWindow::documentSize() const { return preview_->documentSize(); }
void PrintWindow::setDocumentSize(QSizeF size) { preview_->setDocumentSize(size); }
QSizeF PrintWindow::printSize() const { return preview_->printSize(); }
void PrintWindow::setPrintSize(QSizeF size) { preview_->setPrintSize(size); }
ZOVPrintLayout* PrintWindow::currentLayout() const { return list_->currentLayout(); }

void PrintWindow::setSelectedItems(std::vector<Ref<FileSystemItemMO>> items)
{
    // Kept so that onPrintLayoutChanged can hand the same items to the preview again.
    items_ = std::move(items);
    // No selection handler while the layouts reload and the first is set, so onPrintLayoutChanged
    // cannot run halfway through; it is set again afterwards.
    list_->setSelectionChangedHandler({});
    list_->loadLayoutsFromXML();
    preview_->setPicturesArray(items_);
    // With no layouts the preview keeps whatever layout it had.
    if (list_->layoutsCount() > 0)
        preview_->setPrintLayout(list_->layoutAtIndex(0));
    list_->setSelectionChangedHandler([this] { onPrintLayoutChanged(); });
    loadDefaults();
}

void PrintWindow::loadDefaults()
{
    Preferences& preferences = Preferences::sharedPreferences();
    const std::string paperName = preferences.stringForKey(prefs::DefaultPaperName);
    const QSizeF printSize = SizeExtensions::loadFromDictionary(preferences.valueForKey(prefs::DefaultPrintSize));
    const std::string caption = preferences.stringForKey(prefs::DefaultLayoutName);
    // Each default applies only when set: an empty paper name, an empty caption or a print size
    // with a zero side leaves that selection as it is.
    if (!paperName.empty())
        for (int i = 0; i < documentSizes_->count(); ++i)
            if (const std::optional<PaperInfo> paper = paperAt(documentSizes_, documentPapers_, i);
                paper && paper->paperName == paperName) {
                documentSizes_->setCurrentIndex(i);
                break;
            }
    if (!caption.empty())
        for (std::size_t i = 0; i < list_->layoutsCount(); ++i)
            if (list_->layoutAtIndex(i)->layoutCaption() == caption) {
                list_->setCurrentLayoutIndex(i);
                break;
            }
    // Sizes must match exactly once the paper's size is turned into floats.
    if (printSize.width() != 0 && printSize.height() != 0)
        for (int i = 0; i < printSizes_->count(); ++i)
            if (const std::optional<PaperInfo> paper = paperAt(printSizes_, printPapers_, i);
                paper && SizeExtensions::asFloats(paper->paperSize) == printSize) {
                printSizes_->setCurrentIndex(i);
                break;
            }
    // Pushes the chosen sizes to the preview and writes them back as defaults, since
    // setCurrentIndex above triggers no handler.
    onDocumentSizeChanged();
    onPrintSizeChanged();
}

void PrintWindow::customizeSizes(int type)
{
    // While the sizes dialog is in progress a second call returns at once.
    if (customizing_)
        return;
    customizing_ = true;
    {
        // The dialog is destroyed at the end of this block, before the pop-up is refilled.
        ManageSizesDialog dialog(this);
        dialog.loadSizesToList(type);
    }
    customizing_ = false;
    // 0 is the document-size pop-up and 1 the print-size pop-up, as the two handlers pass them.
    if (type == 0)
        fillDocumentSizes();
    else
        fillPrintSizes();
    loadDefaults();
}

void PrintWindow::onDocumentSizeChanged()
{
    const int index = documentSizes_->currentIndex();
    const std::optional<PaperInfo> paper = paperAt(documentSizes_, documentPapers_, index);
    // A paperless item at the last index is Customize; it opens the sizes dialog instead of
    // changing the size.
    if (!paper && index == documentSizes_->count() - 1) {
        customizeSizes(0);
        return;
    }
    // 0 x 0 tells the preview to use the layouts' reference page.
    preview_->setDocumentSize(paper ? paper->paperSize : QSizeF(0, 0));
    // Only a real paper's name becomes the default.
    if (paper)
        Preferences::sharedPreferences().setValue(Value(paper->paperName), prefs::DefaultPaperName);
    loadPerfectPrintSize();
}

void PrintWindow::loadPerfectPrintSize()
{
    ZOVPrintLayout* layout = list_->currentLayout();
    // When the current layout cannot hold the print size on the document, the print size falls
    // back to Best for layout (0 x 0, item 0); with no layout nothing changes.
    if (layout && !layout->isPictureSizeSupported(preview_->printSize(), preview_->documentSize())) {
        preview_->setPrintSize(QSizeF(0, 0));
        printSizes_->setCurrentIndex(0);
    }
}

void PrintWindow::onPrintSizeChanged()
{
    const int index = printSizes_->currentIndex();
    const std::optional<PaperInfo> paper = paperAt(printSizes_, printPapers_, index);
    if (!paper && index == printSizes_->count() - 1) {
        customizeSizes(1);
        return;
    }
    preview_->setPrintSize(paper ? paper->paperSize : QSizeF(0, 0));
    // The nearest layout at or before the current one that holds the size, else the first after it.
    const QSizeF printSize = preview_->printSize();
    const QSizeF documentSize = preview_->documentSize();
    const int current = list_->currentLayoutIndex();
    // Example: current 3, and only layouts 1 and 5 hold the size; the first loop tries 3, 2, 1 and
    // picks 1. If only 5 held it, the second loop would pick 5; if none does, the selection stays.
    auto holds = [&](int i) { return list_->layoutAtIndex(std::size_t(i))->isPictureSizeSupported(printSize, documentSize); };
    std::optional<int> chosen;
    // With no current layout (index -1) this loop is skipped and the search starts at layout 0.
    for (int i = current; i >= 0 && !chosen; --i)
        if (holds(i))
            chosen = i;
    for (int i = current + 1; i < int(list_->layoutsCount()) && !chosen; ++i)
        if (holds(i))
            chosen = i;
    if (chosen && *chosen != current)
        list_->setCurrentLayoutIndex(std::size_t(*chosen));
    // The preview's size is saved, so Best for layout is stored as 0 x 0, which loadDefaults
    // ignores.
    Preferences::sharedPreferences().setValue(SizeExtensions::serrializeToDictionary(preview_->printSize()),
                                              prefs::DefaultPrintSize);
}

void PrintWindow::onPrintLayoutChanged()
{
    const int row = list_->selectedRow();
    // A selected row outside the layouts, such as -1 with nothing selected, is logged and ignored.
    if (row < 0 || std::size_t(row) >= list_->layoutsCount()) {
        ZovLog("PrintWindow::onPrintLayoutChanged printLayoutList index out of bounds");
        return;
    }
    ZOVPrintLayout* layout = list_->currentLayout();
    preview_->setPrintLayout(layout);
    preview_->setPicturesArray(items_);
    // The new layout may not hold the current print size, which then resets to Best for layout.
    loadPerfectPrintSize();
    // A layout without a caption saves an empty name, which loadDefaults treats as no default.
    Preferences::sharedPreferences().setValue(Value(layout->layoutCaption().value_or("")), prefs::DefaultLayoutName);
}

void PrintWindow::onShowPreferences()
{
    Application* application = Application::instance();
    // Without an application there is no preferences window to show.
    if (!application)
        return;
    application->showPreferences();
    // The print pane is chosen after the preferences are shown.
    application->preferencesController().setCurrentPaneKey(PrintPaneKey);
}

// The preview runs the print dialog over this window and then prints.
void PrintWindow::print() { preview_->print(this); }

} // namespace vistel
