/*
 * Builds and runs the modal form that turns a writable USB volume into a picture frame or
 * reconfigures one: a name, a diagonal in inches and a resolution taken from the recommended
 * value, a preset list or custom numbers. create fills the fields from the device list and from
 * either the given volume's stored settings or the attached volumes, and only then connects the
 * edit observers and validators. The diagonal decides the presets through XMLDocumentDL, and every
 * change passes through checkOKButtonState, which gates OK. run shows the form; on OK it writes
 * the identity file to the volume and only then stores the settings on the volume.
 */
#include "Frames/ConfigurePhotoFrameDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "Catalogue/MediaDatabase.h"
#include "Common/Volumes/ZovDeviceInfo.h"
#include "Common/Volumes/ZovVolumeInfo.h"
#include "Frames/FrameDialogRun.h"
#include "Frames/FrameNumberFormatters.h"
#include "Common/XML/XMLDocumentID.h"
#include "Frames/XMLDocumentDL.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// Process-wide: setResponder swaps it, and run hands it the dialog while the dialog is shown.
ConfigurePhotoFrameDialog::Responder& dialogResponder()
{
    static ConfigurePhotoFrameDialog::Responder responder;
    return responder;
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives null when there is no database or when the object for the UUID is not a
// FileSystemVolumeMO.
Ref<FileSystemVolumeMO> volumeWithUUID(const std::string& uuid)
{
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    return database ? dynamicRefCast<FileSystemVolumeMO>(database->objectExistingForUUID(uuid)) : nullptr;
}

} // namespace

ConfigurePhotoFrameDialog::Responder ConfigurePhotoFrameDialog::setResponder(Responder responder)
{
    // Returns the responder that was set before, so a caller can put it back.
    return std::exchange(dialogResponder(), std::move(responder));
}

std::string ConfigurePhotoFrameDialog::translated(const char* text, const char* selector) const
{
    return ZOV_TRANSLATE(text, selector);
}

ConfigurePhotoFrameDialog::ConfigurePhotoFrameDialog(bool chooseVolume)
{
    buildInterface(chooseVolume);
}

ConfigurePhotoFrameDialog::~ConfigurePhotoFrameDialog() = default;

// The two forms: "NewPhotoFrame" has the volume pop-up above the same fields.
void ConfigurePhotoFrameDialog::buildInterface(bool chooseVolume)
{
    const char* selector = "initWithVolume:browsingSelection:";
    setObjectName(chooseVolume ? "NewPhotoFrame" : "ConfigurePhotoFrame");
    setWindowTitle(qs(translated(chooseVolume ? "New Picture Frame" : "Configure Picture Frame", selector)));
    setModal(true);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(2, 1);
    // The label lambda puts its caption in column 0 of the current row. The row advances only
    // where a field is added with row++.
    int row = 0;
    auto label = [&](const char* text) {
        auto* caption = new QLabel(qs(translated(text, selector)));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(caption, row, 0);
    };
    if (chooseVolume) {
        label("Volume:");
        volumeName_ = new QComboBox;
        volumeName_->setObjectName("volumeName");
        // The pop-up spans columns 1 to 4. Choosing an entry (activated) goes through
        // volumeSelected.
        grid->addWidget(volumeName_, row++, 1, 1, 4);
        connect(volumeName_, &QComboBox::activated, this, [this](int index) { volumeSelected(index); });
    }
    label("Frame name:");
    dispalyName_ = new QLineEdit;
    dispalyName_->setObjectName("dispalyName");
    grid->addWidget(dispalyName_, row++, 1, 1, 4);

    label("Screen size:");
    diagonalSize_ = new QLineEdit;
    diagonalSize_->setObjectName("diagonalSize");
    diagonalSize_->setMaximumWidth(70);
    // The diagonal field sits in column 1 and "inches" spans columns 2 to 4 of the same row.
    grid->addWidget(diagonalSize_, row, 1);
    grid->addWidget(new QLabel(qs(translated("inches", selector))), row++, 2, 1, 3);

    label("Resolution:");
    // The group is exclusive, so at most one option is checked; resolution() reads whichever one
    // is.
    options_ = new QButtonGroup(this);
    options_->setExclusive(true);
    auto option = [&](const char* text, const char* name) {
        auto* radio = new QRadioButton(qs(translated(text, selector)));
        radio->setObjectName(name);
        options_->addButton(radio);
        return radio;
    };
    optionRecommended_ = option("Recommended", "optionRecommended");
    preferredSize_ = new QLineEdit;
    preferredSize_->setObjectName("preferredSize");
    // The recommended size is only shown and is never typed. applySelectedPhotoFrameDiaglonalSize
    // writes it.
    preferredSize_->setReadOnly(true);
    preferredSize_->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(optionRecommended_, row, 1);
    grid->addWidget(preferredSize_, row++, 2, 1, 3);

    optionPresets_ = option("Other", "optionPresets");
    presetsList_ = new QComboBox;
    presetsList_->setObjectName("presetsList");
    grid->addWidget(optionPresets_, row, 1);
    grid->addWidget(presetsList_, row++, 2, 1, 3);

    optionCustom_ = option("Custom", "optionCustom");
    customSize1_ = new QLineEdit;
    customSize1_->setObjectName("customSize1");
    customSize2_ = new QLineEdit;
    customSize2_->setObjectName("customSize2");
    for (QLineEdit* side : {customSize1_, customSize2_})
        side->setMaximumWidth(70);
    xText_ = new QLabel("x");
    xText_->setObjectName("xText");
    grid->addWidget(optionCustom_, row, 1);
    auto* custom = new QHBoxLayout;
    custom->addWidget(customSize1_);
    custom->addWidget(xText_);
    custom->addWidget(customSize2_);
    custom->addWidget(new QLabel(qs(translated("pixels", selector))));
    custom->addStretch(1);
    grid->addLayout(custom, row++, 2, 1, 3);
    // Before the list computes an option, the one that always works.
    optionCustom_->setChecked(true);

    // clicked fires only on user clicks. Code that changes the option calls chooseOption, which
    // runs the matching select method itself.
    connect(optionRecommended_, &QRadioButton::clicked, this, [this] { selectOptionRecommended(); });
    connect(optionPresets_, &QRadioButton::clicked, this, [this] { selectOptionPreset(); });
    connect(optionCustom_, &QRadioButton::clicked, this, [this] { selectOptionCustom(); });

    auto* buttons = new QDialogButtonBox;
    okButton_ = buttons->addButton(qs(translated("OK", selector)), QDialogButtonBox::AcceptRole);
    okButton_->setObjectName("okButton");
    // As default button, OK is pressed by Return, and it goes through apply rather than closing at
    // once.
    okButton_->setDefault(true);
    okButton_->setAutoDefault(true);
    cancelButton_ = buttons->addButton(qs(translated("Cancel", selector)), QDialogButtonBox::RejectRole);
    cancelButton_->setAutoDefault(false);
    connect(okButton_, &QPushButton::clicked, this, [this] { apply(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // The window keeps the size its layout asks for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

std::unique_ptr<ConfigurePhotoFrameDialog> ConfigurePhotoFrameDialog::create(FileSystemVolumeMO* volume,
                                                                             const PhotoFrameFolderSelection* selection)
{
    const char* selector = "initWithVolume:browsingSelection:";
    // A read-only volume is refused with an alert before any dialog is made. The caller then gets
    // null.
    if (volume && !volume->isWritable()) {
        Alert alert;
        alert.setMessageText(vistel::format(ZOV_TRANSLATE_CLASS("Volume %@ is read only.", selector), volume->displayName()));
        alert.setInformativeText(ZOV_TRANSLATE_CLASS("Read only volume can not be a Picture Frame.", selector));
        alert.addButtonWithTitle(ZOV_TRANSLATE_CLASS("OK", selector))->setKeyEquivalent(AlertReturnKey);
        alert.runModal();
        return nullptr;
    }
    // Without a volume the form shows the volume pop-up (new frame).
    std::unique_ptr<ConfigurePhotoFrameDialog> dialog(new ConfigurePhotoFrameDialog(volume == nullptr));
    // This only sets which controls are enabled; Custom stays the checked option until the
    // diagonal's resolutions are applied.
    dialog->selectOptionRecommended();
    XMLDocumentDL* list = XMLDocumentDL::defaultDocumentDL();
    const std::optional<std::string> defaultSize = list ? list->defaultFrameSize() : std::nullopt;
    // "10" is used when there is no device list or when it has no default size.
    dialog->diagonalSize_->setText(qs(defaultSize.value_or("10")));
    if (!volume) {
        MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
        std::optional<int> selected;
        if (database) {
            for (const Ref<FileSystemItemMO>& item : database->volumes()) {
                auto* candidate = dynamic_cast<FileSystemVolumeMO*>(item.get());
                Ref<ZovDeviceInfo> device = candidate ? candidate->getDeviceInfo() : nullptr;
                // Only writable USB volumes with a UUID that are not already picture-frame devices
                // are offered.
                if (!device || device->type() != DeviceType::USB || !device->isWritable() || candidate->isDPFDevice()
                    || !candidate->uuid())
                    continue;
                dialog->volumeName_->addItem(qs(candidate->volumeName()), qs(*candidate->uuid()));
                // When the selection marks several volumes, the last one listed wins.
                if (selection && selection->isFolderSelected(candidate))
                    selected = dialog->volumeName_->count() - 1;
            }
        }
        if (selected)
            dialog->volumeName_->setCurrentIndex(*selected);
        // This takes in whatever the pop-up shows: the selected volume, or entry 0. With an empty
        // pop-up the index is -1, nothing is taken, and OK stays disabled.
        dialog->applySelectedVolume();
        dialog->applySelectedPhotoFrameDiaglonalSize();
    } else {
        dialog->setCurrentVolume(volume->uuid());
        // The volume's stored diagonal replaces the default set above.
        dialog->diagonalSize_->setText(qs(volume->pictureFrameSize()));
        dialog->dispalyName_->setText(qs(volume->volumeName()));
        // This runs before the stored resolution is matched, because it refills the presets and
        // the recommended text that the match compares against.
        dialog->applySelectedPhotoFrameDiaglonalSize();
        const ItemSize stored = volume->pictureFrameResolution();
        const QString text = resolutionToString(stored);
        // For example, a stored 800 x 600 picks Recommended when the recommended text is "800 x
        // 600". Otherwise it picks Other if a preset reads the same, and otherwise Custom with 800
        // and 600 typed in.
        if (dialog->optionRecommended_->isEnabled() && text == dialog->preferredSize_->text()) {
            dialog->chooseOption(dialog->optionRecommended_);
        } else if (const int preset = dialog->presetsList_->findText(text); preset >= 0) {
            dialog->chooseOption(dialog->optionPresets_);
            dialog->presetsList_->setCurrentIndex(preset);
        } else {
            dialog->chooseOption(dialog->optionCustom_);
            dialog->customSize1_->setText(QString::number(static_cast<int>(stored.width)));
            dialog->customSize2_->setText(QString::number(static_cast<int>(stored.height)));
        }
        dialog->checkOKButtonState();
    }
    ConfigurePhotoFrameDialog* self = dialog.get();
    // textEdited fires only on typing, so the filling above triggers nothing. observing_ turns
    // these handlers off once run has returned.
    connect(self->diagonalSize_, &QLineEdit::textEdited, self, [self] {
        if (self->observing_)
            self->applySelectedPhotoFrameDiaglonalSize();
    });
    for (QLineEdit* field : {self->customSize1_, self->customSize2_, self->dispalyName_})
        connect(field, &QLineEdit::textEdited, self, [self] {
            if (self->observing_)
                self->checkOKButtonState();
        });
    self->observing_ = true;
    // The formatters are parented to the dialog and act as validators of the diagonal and custom
    // fields.
    self->diagonalFormatter_ = new FrameDiagonalSizeFormatter(self);
    self->diagonalSize_->setValidator(self->diagonalFormatter_);
    self->resolutionFormatter_ = new FrameResolutionFormatter(self);
    self->customSize1_->setValidator(self->resolutionFormatter_);
    self->customSize2_->setValidator(self->resolutionFormatter_);
    return dialog;
}

// --- values --------------------------------------------------------------------------------------------

std::string ConfigurePhotoFrameDialog::pictureFrameSize() const
{
    return diagonalSize_->text().toStdString();
}

std::string ConfigurePhotoFrameDialog::pictureFrameName() const
{
    return dispalyName_->text().toStdString();
}

QString ConfigurePhotoFrameDialog::resolutionToString(ItemSize size)
{
    // Fractions are cut off, so {800.7, 600} becomes "800 x 600".
    return QString::fromStdString(
        vistel::format("%d x %d", static_cast<int>(size.width), static_cast<int>(size.height)));
}

ItemSize ConfigurePhotoFrameDialog::stringToResoltion(const QString& text)
{
    // This is the inverse of resolutionToString and splits at the first " x ". Text without that
    // separator gives an empty size.
    const qsizetype separator = text.indexOf(QStringLiteral(" x "));
    if (separator < 0)
        return {};
    auto side = [](const QString& part) {
        bool ok = false;
        // Each side uses its first space-separated token, so "1024 x 768 (XGA)" gives {1024, 768].
        // A side that is not an integer gives 0.
        const int value = part.trimmed().section(QChar(u' '), 0, 0).toInt(&ok);
        return ok ? static_cast<float>(value) : 0.0f;
    };
    return {side(text.left(separator)), side(text.mid(separator + 3))};
}

ItemSize ConfigurePhotoFrameDialog::resolution() const
{
    // The checked option decides which control the size is read from.
    if (optionRecommended_->isChecked())
        return stringToResoltion(preferredSize_->text());
    if (optionPresets_->isChecked())
        return stringToResoltion(presetsList_->currentText());
    if (optionCustom_->isChecked())
        return {static_cast<float>(customSize1_->text().toInt()), static_cast<float>(customSize2_->text().toInt())};
    return {777, 777};
}

// --- options -------------------------------------------------------------------------------------------

void ConfigurePhotoFrameDialog::selectOptionRecommended()
{
    // Each select method enables only the chosen option's controls and does not check its radio
    // button. chooseOption does both.
    preferredSize_->setEnabled(true);
    presetsList_->setEnabled(false);
    for (QWidget* control : std::initializer_list<QWidget*> {customSize1_, customSize2_, xText_})
        control->setEnabled(false);
    checkOKButtonState();
}

void ConfigurePhotoFrameDialog::selectOptionPreset()
{
    preferredSize_->setEnabled(false);
    presetsList_->setEnabled(true);
    for (QWidget* control : std::initializer_list<QWidget*> {customSize1_, customSize2_, xText_})
        control->setEnabled(false);
    checkOKButtonState();
}

void ConfigurePhotoFrameDialog::selectOptionCustom()
{
    preferredSize_->setEnabled(false);
    presetsList_->setEnabled(false);
    for (QWidget* control : std::initializer_list<QWidget*> {customSize1_, customSize2_, xText_})
        control->setEnabled(true);
    checkOKButtonState();
}

void ConfigurePhotoFrameDialog::chooseOption(QRadioButton* option)
{
    option->setChecked(true);
    // Any button other than the first two is treated as Custom.
    if (option == optionRecommended_)
        selectOptionRecommended();
    else if (option == optionPresets_)
        selectOptionPreset();
    else
        selectOptionCustom();
}

// --- volume and diagonal --------------------------------------------------------------------------------

void ConfigurePhotoFrameDialog::setCurrentVolume(const std::optional<std::string>& uuid)
{
    currentVolumeUUID_ = uuid;
}

void ConfigurePhotoFrameDialog::volumeSelected(int index)
{
    // Index -1 (an empty pop-up) and the form without a pop-up change nothing.
    if (!volumeName_ || index < 0 || index >= volumeName_->count())
        return;
    const std::string uuid = volumeName_->itemData(index).toString().toStdString();
    // A volume already set up as a picture frame keeps the name that was typed. Any other volume
    // puts its own name in the field.
    if (Ref<FileSystemVolumeMO> volume = volumeWithUUID(uuid); volume && !volume->isDPFDevice())
        dispalyName_->setText(qs(volume->volumeName()));
    setCurrentVolume(uuid);
    checkOKButtonState();
}

void ConfigurePhotoFrameDialog::applySelectedVolume()
{
    if (volumeName_)
        volumeSelected(volumeName_->currentIndex());
}

void ConfigurePhotoFrameDialog::applySelectedPhotoFrameDiaglonalSize()
{
    XMLDocumentDL* list = XMLDocumentDL::defaultDocumentDL();
    // Without a device list the presets and options are left as they are.
    if (!list) {
        checkOKButtonState();
        return;
    }
    presetsList_->clear();
    // The presets are rebuilt from the list's resolutions that match the diagonal text as typed.
    const std::vector<ItemSize> resolutions = list->matchResolutionsForSize(pictureFrameSize());
    for (const ItemSize& size : resolutions)
        presetsList_->addItem(resolutionToString(size));
    const bool any = !resolutions.empty();
    optionRecommended_->setEnabled(any);
    optionPresets_->setEnabled(any);
    if (any) {
        // Every change of the diagonal goes back to Recommended, which drops an earlier choice.
        // The first match becomes the recommended value and also prefills the custom fields.
        chooseOption(optionRecommended_);
        customSize1_->setText(QString::number(static_cast<int>(resolutions.front().width)));
        customSize2_->setText(QString::number(static_cast<int>(resolutions.front().height)));
        preferredSize_->setText(resolutionToString(resolutions.front()));
    } else {
        // With no match, Custom is forced and its fields are emptied, so a size has to be typed.
        chooseOption(optionCustom_);
        customSize1_->clear();
        customSize2_->clear();
        preferredSize_->clear();
    }
    checkOKButtonState();
}

void ConfigurePhotoFrameDialog::checkOKButtonState()
{
    // Only Custom checks its numbers: "0" or empty text disables OK. Recommended and Other need
    // only a diagonal and a name.
    bool enabled = !diagonalSize_->text().isEmpty() && !dispalyName_->text().isEmpty()
                   && (!optionCustom_->isChecked() || (customSize1_->text().toInt() > 0 && customSize2_->text().toInt() > 0));
    // The new-frame form needs a volume to set up.
    if (volumeName_)
        enabled = enabled && volumeName_->currentIndex() >= 0 && currentVolumeUUID_;
    okButton_->setEnabled(enabled);
}

// --- running -------------------------------------------------------------------------------------------

void ConfigurePhotoFrameDialog::apply()
{
    // Nothing happens while OK is disabled.
    if (!okButton_->isEnabled())
        return;
    const ItemSize size = resolution();
    // Each side must lie in 16 to 9999 inclusive, so 15 x 600 is refused. The dialog is hidden
    // during the alert and shown again afterwards, and because done is not called, the dialog
    // keeps running for a correction.
    auto supported = [](float side) { return side >= 16 && side <= 9999; };
    if (supported(size.width) && supported(size.height)) {
        // Code 1 is what run treats as OK.
        done(1);
        return;
    }
    hide();
    Alert alert;
    alert.setMessageText(vistel::format(translated("Frame resolution %d ⅹ %d is not supported.", "apply:"),
                                        static_cast<int>(size.width), static_cast<int>(size.height)));
    alert.setInformativeText(translated("Please specify a numeric value between 16 and 9999 for each dimension.", "apply:"));
    alert.addButtonWithTitle(translated("OK", "apply:"));
    alert.runModal();
    show();
}

void ConfigurePhotoFrameDialog::cancel()
{
    done(0);
}

int ConfigurePhotoFrameDialog::run()
{
    // A copy of the responder is taken. With no responder, no callback is passed to
    // runFrameDialog.
    Responder responder = dialogResponder();
    const int code = runFrameDialog(*this, responder ? std::function<void()>([&] { responder(*this); }) : nullptr);
    observing_ = false;
    // This is cleared so that only a successful writeSettings in this run can make run return 1.
    configuredVolume_ = nullptr;
    // Cancel (code 0) or a form without a volume ends with 0 and writes nothing.
    if (code == 0 || !currentVolumeUUID_)
        return 0;
    // The volume is looked up again by UUID after the form closes. If it is no longer in the
    // database, nothing is written.
    Ref<FileSystemVolumeMO> volume = volumeWithUUID(*currentVolumeUUID_);
    if (!volume)
        return 0;
    if (!volume->isAttached()) {
        showNoDeviceAvailable(volume->volumeName());
        return 0;
    }
    // Settings are stored only after the identity file is written. If the write fails, the volume
    // is left untouched.
    if (!writeIdentityFile(volume.get()))
        return 0;
    writeSettings(volume.get());
    return configuredVolume_ ? 1 : 0;
}

bool ConfigurePhotoFrameDialog::writeIdentityFile(FileSystemVolumeMO* volume)
{
    const Ref<ZovVolumeInfo> info = dynamicRefCast<ZovVolumeInfo>(volume->getDeviceInfo());
    const ItemSize size = resolution();
    // The device UUID from the volume's info is used when there is one; otherwise the volume's own
    // UUID.
    const auto document = XMLDocumentID::createWithParameters(info ? info->deviceUUID() : volume->uuid(),
                                                              pictureFrameName(), size.width, size.height,
                                                              pictureFrameSize());
    // This reason is kept when no document can be created. A failed save may replace it.
    std::string reason = "it cannot be made";
    if (document && document->saveToFile(volume->fullPath(), std::nullopt, &reason) == XMLResult::Done)
        return true;
    const char* selector = "writeIdentityFile:";
    Alert alert;
    alert.setMessageText(vistel::format(ZOV_TRANSLATE_CLASS("\"%@\" cannot be set up as a Picture Frame.", selector),
                                        volume->displayName()));
    alert.setInformativeText(vistel::format(ZOV_TRANSLATE_CLASS("Its identity file \"%@\" cannot be written: %@.", selector),
                                            std::string(XMLDocumentID::DefaultFileName), reason));
    alert.addButtonWithTitle(ZOV_TRANSLATE_CLASS("OK", selector))->setKeyEquivalent(AlertReturnKey);
    alert.runModal();
    return false;
}

void ConfigurePhotoFrameDialog::writeSettings(FileSystemVolumeMO* volume)
{
    volume->setDeviceHandledByUser(true);
    volume->setPictureFrameSize(pictureFrameSize());
    volume->setPictureFrameResolution(resolution());
    volume->setDeviceCategory(ZovDeviceInfo::pictureFrameCategory());
    volume->setVolumeName(pictureFrameName());
    // run checks this to return 1.
    configuredVolume_ = Ref<FileSystemVolumeMO>(volume);
    if (MediaDatabase* database = MediaDatabase::defaultMediaDatabase()) {
        // The volume is reported to the database with false and then with true, in that order,
        // after its new settings are set.
        database->handleMountedMedia(volume, false);
        database->handleMountedMedia(volume, true);
    }
}

void ConfigurePhotoFrameDialog::showNoDeviceAvailable(const std::string& volumeName)
{
    const char* selector = "showNoDeviceAvailable:";
    Alert alert;
    alert.setMessageText(vistel::format(ZOV_TRANSLATE_CLASS("USB Volume \"%@\" no longer available.", selector), volumeName));
    alert.setInformativeText(ZOV_TRANSLATE_CLASS("Try to mount the device and repeat again or use another device.", selector));
    alert.addButtonWithTitle(ZOV_TRANSLATE_CLASS("OK", selector));
    alert.runModal();
}

} // namespace vistel
