/*
 * Builds a properties panel for the one selected folder, as rows of labels with pop-ups below.
 * setSelectedFolders stores the list and applySelectedFolders rebuilds the rows: clearSubviews
 * drops the old widgets, then applyOneFolderItem adds Type and Name rows, plus Model, device-type,
 * size and resolution rows for volumes that qualify. The three pop-up pointers are the state the
 * selection handlers share. Each handler finds the volume again through shownVolume and writes the
 * user's choice back to it.
 */
#include "Application/BrowseMode/MediaItemPropertiesPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSizeF>

#include "Catalogue/FileSystemVolumeMO.h"
#include "Common/Volumes/ZovDeviceInfo.h"
#include "Common/XML/XMLNodeEnumerator.h"
#include "Frames/XMLDocumentDL.h"
#include "Platform/Formatter.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// In points, like the row metrics.
constexpr int Margin = 4;
// Rows are spaced PopupHeight + RowGap = 24 points apart, so a pop-up plus its gap fills one row
// pitch.
constexpr int RowGap = 6;
constexpr int PopupHeight = 18;

// Truncates each side to int, so 800 by 600 gives "800 x 600".
QString resolutionTitle(ItemSize size)
{
    return QString::fromStdString(vistel::format("%d x %d", int(size.width), int(size.height)));
}

ItemSize resolutionAt(const QComboBox* popup, int index)
{
    // Reads the QSizeF that applyOneFolderItem or loadResolutionsFromDeviceSize stored as the
    // item's data.
    const QSizeF size = popup->itemData(index).toSizeF();
    return {float(size.width()), float(size.height())};
}

} // namespace

MediaItemPropertiesPanel* MediaItemPropertiesPanel::mediaItemPropertiesPanel() { return new MediaItemPropertiesPanel; }

MediaItemPropertiesPanel::MediaItemPropertiesPanel()
{
    setGeometry(0, 0, 100, 100);
}

void MediaItemPropertiesPanel::setSelectedFolders(const ItemList& folders)
{
    // Passing the panel's own list back in would make the assignment copy onto itself, so it
    // returns without rebuilding.
    if (&folders == &selectedFolders_)
        return;
    selectedFolders_ = folders;
    applySelectedFolders();
}

void MediaItemPropertiesPanel::applySelectedFolders()
{
    // With more than one folder the existing rows stay on screen unchanged. With none, or a null
    // first entry, the panel is left empty.
    if (selectedFolders_.size() > 1)
        return;
    clearSubviews();
    if (selectedFolders_.size() == 1 && selectedFolders_.front())
        applyOneFolderItem(selectedFolders_.front().get());
}

void MediaItemPropertiesPanel::clearSubviews()
{
    // The pointers are cleared first, so the handlers and loaders that check them do nothing until
    // new pop-ups are built.
    sizesButton_ = nullptr;
    resolutionsButton_ = nullptr;
    deviceTypeButton_ = nullptr;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Deletion is deferred because this can run inside a pop-up's own signal
        // (deviceTypeSelected). Detaching the child at once keeps it out of later findChildren
        // calls.
        child->deleteLater();
        child->setParent(nullptr);
    }
}

// Converts points to pixels at the vertical logical DPI. At 96 dpi, 4 points gives 4 × 96 / 72 =
// 5.33, which rounds to 5.
int MediaItemPropertiesPanel::pixels(int points) const { return qRound(points * logicalDpiY() / 72.0); }

QRect MediaItemPropertiesPanel::rowRect(int row, int x, int width, int height) const
{
    const int pitch = PopupHeight + RowGap;
    // Centres an item of `height` inside its row pitch. For row 1 with height 18: y = 4 + 24 + (24
    // − 18) / 2 = 31 points, before conversion to pixels.
    return QRect(pixels(Margin + x), pixels(Margin + row * pitch + (pitch - height) / 2), pixels(width), pixels(height));
}

QLabel* MediaItemPropertiesPanel::initText(const std::string& text, const QRect& bounds)
{
    auto* label = new QLabel(QString::fromStdString(text), this);
    QFont font = QApplication::font();
    font.setPointSize(10);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    label->setGeometry(bounds);
    label->show();
    return label;
}

QComboBox* MediaItemPropertiesPanel::initPopup(const QRect& bounds)
{
    auto* popup = new QComboBox(this);
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 2)); // the small control size
    popup->setFont(font);
    popup->setGeometry(bounds);
    popup->show();
    return popup;
}

FileSystemVolumeMO* MediaItemPropertiesPanel::shownVolume() const
{
    // Taken from the current selection at each call, so a handler acts on whichever folder is
    // shown now. Returns null when that folder is not a volume.
    return selectedFolders_.size() == 1 ? dynamic_cast<FileSystemVolumeMO*>(selectedFolders_.front().get()) : nullptr;
}

void MediaItemPropertiesPanel::applyOneFolderItem(FileSystemItemMO* item)
{
    const char* selector = "applyOneFolderItem:";
    auto* volume = dynamic_cast<FileSystemVolumeMO*>(item);
    std::string type;
    // A plain folder is typed "Folder". A volume takes its device's type, or an empty type when
    // there is no device info, which the Type row shows as "<unknown type>".
    if (!volume) {
        type = ZOV_TRANSLATE("Folder", selector);
    } else if (Ref<ZovDeviceInfo> device = volume->getDeviceInfo()) {
        type = device->type();
    }
    int row = 0;
    const auto addRow = [&](const std::string& label, const std::string& value) {
        initText(label, rowRect(row, 0, LabelWidth, RowHeight));
        initText(value, rowRect(row, LabelWidth, PopupWidth, RowHeight));
        ++row;
    };
    const auto addPopupRow = [&](const std::string& label) {
        initText(label, rowRect(row, 0, LabelWidth, RowHeight));
        QComboBox* popup = initPopup(rowRect(row, LabelWidth, PopupWidth, PopupHeight));
        ++row;
        return popup;
    };
    addRow(ZOV_TRANSLATE("Type:", selector), type.empty() ? ZOV_TRANSLATE("<unknown type>", selector) : type);
    addRow(ZOV_TRANSLATE("Name:", selector), item->name());
    // Plain folders get only the Type and Name rows.
    if (!volume)
        return;
    if (volume->deviceHandledByUser() && !volume->pictureFrameModel().empty())
        addRow(ZOV_TRANSLATE("Model:", selector), volume->pictureFrameModel());

    if (type == DeviceType::USB) {
        deviceTypeButton_ = addPopupRow(ZOV_TRANSLATE("Device Type:", selector));
        for (const std::string* category :
             {&ZovDeviceInfo::generalUSBFileStorageCategory(), &ZovDeviceInfo::pictureFrameCategory()})
            deviceTypeButton_->addItem(QString::fromStdString(*category), QString::fromStdString(*category));
        const std::optional<std::string> category = volume->deviceCategory();
        // Selects the stored category. With no category, or one not in the two offered, findData
        // gives −1 and nothing is selected.
        deviceTypeButton_->setCurrentIndex(category ? deviceTypeButton_->findData(QString::fromStdString(*category)) : -1);
        // QComboBox emits activated only for user choices, so the setCurrentIndex calls made while
        // building do not trigger these handlers.
        QObject::connect(deviceTypeButton_, &QComboBox::activated, this, [this](int index) { deviceTypeSelected(index); });
    }

    if (!volume->isDPFDevice())
        return;
    sizesButton_ = addPopupRow(ZOV_TRANSLATE("Size in inches:", selector));
    XMLDocumentDL* list = XMLDocumentDL::defaultDocumentDL();
    // A missing document or size array leaves the size pop-up empty.
    const std::vector<std::string> sizes = list ? list->getDeviceSizesArray().value_or(std::vector<std::string>()) : std::vector<std::string>();
    for (const std::string& size : sizes)
        sizesButton_->addItem(QString::fromStdString(vistel::format(ZOV_TRANSLATE("%@ inches", "sizesMenu"), size)),
                              QString::fromStdString(size));
    resolutionsButton_ = addPopupRow(ZOV_TRANSLATE("Resolution:", selector));
    // Every resolution of the list until a size is known.
    if (list)
        if (Ref<XMLNodeEnumerator> all = list->getDeviceResolutionEnumerator())
            while (Ref<XMLNode> node = all->nextObject())
                if (auto* entry = dynamic_cast<XMLDeviceResolution*>(node.get())) {
                    const ItemSize size {float(entry->resolutionWidth().value_or(0)), float(entry->resolutionHeight().value_or(0))};
                    resolutionsButton_->addItem(resolutionTitle(size), QSizeF(size.width, size.height));
                }

    // When the stored size is in the list, the pop-ups show the stored size and the resolutions
    // for it. If the stored resolution is not among them, setSelectedResolution leaves the
    // pop-up's current entry as it was.
    const std::string stored = volume->pictureFrameSize();
    const int storedIndex = stored.empty() ? -1 : sizesButton_->findData(QString::fromStdString(stored));
    if (storedIndex >= 0) {
        sizesButton_->setCurrentIndex(storedIndex);
        loadResolutionsFromDeviceSize(stored);
        setSelectedResolution(volume->pictureFrameResolution());
    } else if (!sizes.empty()) {
        // Shown, not stored: the user's choice stores.
        sizesButton_->setCurrentIndex(0);
        loadResolutionsFromDeviceSize(sizes.front());
        resolutionsButton_->setCurrentIndex(resolutionsButton_->count() > 0 ? 0 : -1);
    }
    QObject::connect(sizesButton_, &QComboBox::activated, this, [this](int index) { pictureFrameSizeSelected(index); });
    QObject::connect(resolutionsButton_, &QComboBox::activated, this,
                     [this](int index) { pictureFrameResolutionSelected(index); });
}

void MediaItemPropertiesPanel::loadResolutionsFromDeviceSize(const std::string& size)
{
    // Does nothing when no resolution pop-up exists, for example on a volume that is not a DPF
    // device.
    if (!resolutionsButton_)
        return;
    // Cleared before the document is checked, so a missing document leaves the pop-up empty.
    resolutionsButton_->clear();
    XMLDocumentDL* list = XMLDocumentDL::defaultDocumentDL();
    if (!list)
        return;
    for (const ItemSize& resolution : list->getResolutionsForSize(size))
        resolutionsButton_->addItem(resolutionTitle(resolution), QSizeF(resolution.width, resolution.height));
}

bool MediaItemPropertiesPanel::setSelectedResolution(ItemSize resolution)
{
    if (!resolutionsButton_)
        return false;
    for (int index = 0; index < resolutionsButton_->count(); ++index)
        if (resolutionAt(resolutionsButton_, index) == resolution) {
            resolutionsButton_->setCurrentIndex(index);
            return true;
        }
    return false;
}

void MediaItemPropertiesPanel::deviceTypeSelected(int index)
{
    FileSystemVolumeMO* volume = shownVolume();
    // The bounds checks turn any index outside the pop-up's items into a no-op.
    if (!volume || !deviceTypeButton_ || index < 0 || index >= deviceTypeButton_->count())
        return;
    // The category is the item's data string, one of the two categories added in
    // applyOneFolderItem.
    volume->setDeviceCategory(deviceTypeButton_->itemData(index).toString().toStdString());
    // The pop-up whose signal this is goes with the rows, later (clearSubviews).
    applySelectedFolders();
}

void MediaItemPropertiesPanel::pictureFrameSizeSelected(int index)
{
    FileSystemVolumeMO* volume = shownVolume();
    if (!volume || !sizesButton_ || index < 0 || index >= sizesButton_->count())
        return;
    const std::string size = sizesButton_->itemData(index).toString().toStdString();
    volume->setPictureFrameSize(size);
    loadResolutionsFromDeviceSize(size);
    // Setting the current index does not emit activated, so the handler is called directly to
    // store the first resolution and save. When the size has no resolutions, the size is set but
    // savePictureFrameOptions is not called here.
    if (resolutionsButton_ && resolutionsButton_->count() > 0) {
        resolutionsButton_->setCurrentIndex(0);
        pictureFrameResolutionSelected(0);
    }
}

void MediaItemPropertiesPanel::pictureFrameResolutionSelected(int index)
{
    FileSystemVolumeMO* volume = shownVolume();
    if (!volume || !resolutionsButton_ || index < 0 || index >= resolutionsButton_->count())
        return;
    volume->setPictureFrameResolution(resolutionAt(resolutionsButton_, index));
    // Saves after every resolution change, whether it came from the user or from
    // pictureFrameSizeSelected.
    volume->savePictureFrameOptions();
}

} // namespace vistel
