/*
 * Builds the Qt file panels in which conversions, Save As, resizes and renames choose where they
 * write, each with an accessory area of options below the browser. AccessoryFilePanel embeds a
 * non-native QFileDialog as a child widget and hides its buttons. It sends OK, Return and double
 * clicks through chooseFromBrowser. That method either lets the browser accept (Save As) or turns
 * a typed folder into a path, offers to create it when missing, and records the chosen paths with
 * a DestinationDevice before accepting. Each accessory builds its option views once in loadNib and
 * shows one at a time through an OptionViewSwitcher, keeping the panel's OK button enabled only
 * while the options can be used. A process-wide responder, when set, runs in place of exec.
 */
#include "Operations/Panels/ConversionPanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "Common/Alert/FilteredInputFormatter.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Operations/FileOperation.h"
#include "Operations/ImageConvertorJob.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/CharacterSet.h"
#include "Platform/Gui/Slider.h"
#include "Platform/Imaging/TypeIdentifiers.h"
#include "Platform/Log.h"
#include "Platform/SeenMountPoints.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// The responder every panel's runModal consults, shared by all panels; a function-local static, so
// it exists from first use and changes only through setResponder.
AccessoryFilePanel::Responder& panelResponder()
{
    static AccessoryFilePanel::Responder responder;
    return responder;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The tag of a pop-up's chosen item (its item data), 0 when none is chosen.
int chosenTag(const QComboBox* popup) { return popup ? popup->currentData().toInt() : 0; }

// When no item carries `tag` the pop-up keeps its current item. Changing the item emits
// currentIndexChanged, so callers that must not re-enter their handler block signals around this
// call.
void chooseTag(QComboBox* popup, int tag)
{
    const int index = popup->findData(tag);
    if (index >= 0)
        popup->setCurrentIndex(index);
}

// A title and the integer tag stored as its item data; titles are untranslated keys, passed
// through a translate function when a pop-up is built.
struct TaggedTitle {
    const char* title;
    int tag;
};

// The format pop-up's titles.
constexpr std::initializer_list<TaggedTitle> kFormatTitles = {
    {"JPEG", ConversionPanelAccessory::JPEG}, {"PNG", ConversionPanelAccessory::PNG},
    {"GIF", ConversionPanelAccessory::GIF},   {"TIFF", ConversionPanelAccessory::TIFF},
    {"PDF", ConversionPanelAccessory::PDF},   {"JPEG 2000", ConversionPanelAccessory::JPEG2000},
};

// The title of the format written as `type` ("JPEG"); the type itself for one the pop-up lacks.
std::string formatNameForType(const std::string& type)
{
    // Linear search over the six formats comparing type identifiers: "public.png" gives "PNG"; a
    // type matched by no tag falls through unchanged.
    for (const TaggedTitle& format : kFormatTitles)
        if (ConversionPanelAccessory::utiForFormatTag(format.tag) == type)
            return format.title;
    return type;
}

// A pop-up of translated titles with their tags; `chosen` is the tag chosen at load.
template <class Translate>
QComboBox* makePopup(QWidget* parent, std::initializer_list<TaggedTitle> items, int chosen, Translate translate)
{
    // Each tag goes in as item data, so chosenTag reads it back; items appear in the order given.
    auto* popup = new QComboBox(parent);
    for (const TaggedTitle& item : items)
        popup->addItem(qs(translate(item.title)), item.tag);
    // Chosen after all items are added; when `chosen` matches no tag the pop-up stays on the first
    // item, which QComboBox makes current at the first addItem.
    chooseTag(popup, chosen);
    return popup;
}

// An option view: a form of labelled rows, hidden until shown.
QWidget* makeOptionView(QWidget* container, QFormLayout** form)
{
    // The view is parented to the container but not put in its layout; the OptionViewSwitcher adds
    // it when it is shown. `form` receives the new form so the caller can add rows to it.
    auto* view = new QWidget(container);
    *form = new QFormLayout(view);
    (*form)->setContentsMargins(12, 6, 12, 6);
    (*form)->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Hidden so unchosen views take no room until the switcher shows one.
    view->hide();
    return view;
}

// Right-aligned and at most 90 pixels wide; it gets no validator, so what it holds is judged only
// by holdsPositiveInteger or holdsPositiveNumber when OK is updated.
QLineEdit* makeNumberField(QWidget* parent, const QString& text)
{
    auto* field = new QLineEdit(text, parent);
    field->setAlignment(Qt::AlignRight);
    field->setMaximumWidth(90);
    return field;
}

// How a print size is shown: "2.54", "1", "25.4".
QString shownMillimetres(float millimetres, float factor)
{
    // Stored sizes are millimetres; dividing by the unit's factor gives the shown unit, and six
    // significant digits keep the text short: 25.4 mm with factor 25.4 shows "1", with factor 10
    // shows "2.54".
    const auto shown = static_cast<float>(double(millimetres) / double(factor));
    return QString::number(double(shown), 'g', 6);
}

// Whether a field holds a whole number above 0.
bool holdsPositiveInteger(const QLineEdit* field)
{
    // Empty text fails before it is read; otherwise its integer value must be above 0, so "0" and
    // "-3" fail.
    return !field->text().isEmpty() && FilteredInputFormatter::intValue(field->text()) > 0;
}

bool holdsPositiveNumber(const QLineEdit* field)
{
    // Only the leading number counts: "2.5cm" passes as 2.5, while "abc", "0" and "" read as 0 and
    // fail.
    return !field->text().isEmpty() && panelFieldNumber(field->text()) > 0;
}

// The browser: its accept (OK, Return, a double click Qt takes as one) goes to the panel.
class PanelFileDialog : public QFileDialog {
public:
    // The dialog is parented to the panel; `accept` is the panel's handler, run in place of
    // QFileDialog's own accept.
    PanelFileDialog(AccessoryFilePanel& panel, std::function<void()> accept)
        : QFileDialog(&panel)
        , accept_(std::move(accept))
    {
    }
    // Every accept the dialog receives (Return, a double click) reaches the panel's handler
    // instead of closing the dialog.
    void accept() override { accept_(); }
    // Qt's own checks and answer (Save As).
    void acceptAsBrowser() { QFileDialog::accept(); }

private:
    // The panel's handler, set once at construction.
    std::function<void()> accept_;
};

} // namespace

// Reads only the number at the start of the text, with a '.' point in the C locale: "  12.5 mm"
// gives 12.5, ".5" gives 0.5, "5." gives 5, "-2" gives -2, and "abc" or "" gives 0. An unreadable
// or infinite value also gives 0, so callers treat 0 or less as unusable.
double panelFieldNumber(const QString& text)
{
    // Static so the pattern is compiled once: an optional sign, then digits with an optional point
    // and fraction, or a point followed by digits.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+))"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    // The C locale, so a locale with a decimal comma reads "2.5" the same way.
    const double value = QLocale::c().toDouble(match.captured(1), &ok);
    return ok && std::isfinite(value) ? value : 0;
}

// --- the panel ------------------------------------------------------------------------------------------

AccessoryFilePanel::AccessoryFilePanel(Mode mode, QWidget* parent)
    : QDialog(parent)
    , mode_(mode)
{
    // From top to bottom: the message, the browser with stretch 1, the accessory (inserted later
    // just above the buttons), then the buttons.
    layout_ = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    message_->hide();
    layout_->addWidget(message_);

    // The browser's own accept takes the same path as the panel's OK button.
    fileDialog_ = new PanelFileDialog(*this, [this] { chooseFromBrowser(); });
    // Qt::Widget turns the dialog into a child widget inside the panel instead of its own window;
    // only the non-native dialog can be embedded like this and has a name field to find.
    fileDialog_->setWindowFlags(Qt::Widget);
    fileDialog_->setOption(QFileDialog::DontUseNativeDialog, true);
    // A name already taken is asked about by the conversion itself, for the name it writes.
    fileDialog_->setOption(QFileDialog::DontConfirmOverwrite, true);
    // Folder mode picks directories with the open accept mode; SaveFile mode takes any name with
    // the save accept mode, so QFileDialog's own accept does its save checks.
    if (mode == Mode::ChooseFolder) {
        fileDialog_->setFileMode(QFileDialog::Directory);
        fileDialog_->setOption(QFileDialog::ShowDirsOnly, true);
        fileDialog_->setAcceptMode(QFileDialog::AcceptOpen);
        // No completion list under the typed name: closing it took the click meant for OK.
        if (QLineEdit* field = nameField())
            field->setCompleter(nullptr);
    } else {
        fileDialog_->setFileMode(QFileDialog::AnyFile);
        fileDialog_->setAcceptMode(QFileDialog::AcceptSave);
    }
    // The dialog's own buttons stand for the browser's.
    for (QDialogButtonBox* box : fileDialog_->findChildren<QDialogButtonBox*>())
        box->hide();
    // accepted fires only after QFileDialog's own accept has run (acceptAsBrowser in SaveFile
    // mode); acceptChoice then reads the selection.
    QObject::connect(fileDialog_, &QDialog::accepted, this, [this] { acceptChoice(); });
    // A stick plugged in while the panel is up is known as a volume's from when the user shows
    // it here, whenever the volume manager reads the mount table.
    QObject::connect(fileDialog_, &QFileDialog::directoryEntered, this,
                     [](const QString& folder) { noteMountPointsOnTheWay(folder.toStdString()); });
    // A reject inside the browser, such as Escape, closes the whole panel.
    QObject::connect(fileDialog_, &QDialog::rejected, this, [this] { reject(); });
    layout_->addWidget(fileDialog_, 1);

    // These stand for the browser's hidden buttons; OK is the default, so Return presses it when
    // focus is outside the browser.
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton_ = buttons_->button(QDialogButtonBox::Ok);
    okButton_->setDefault(true);
    // OK and the browser's accept both go to chooseFromBrowser, which looks at OK's enabled state
    // first, so an accessory that disables OK also stops Return and double clicks.
    QObject::connect(okButton_, &QPushButton::clicked, this, [this] { chooseFromBrowser(); });
    QObject::connect(buttons_, &QDialogButtonBox::rejected, this, [this] { reject(); });
    layout_->addWidget(buttons_);
}

AccessoryFilePanel::~AccessoryFilePanel() = default;

void AccessoryFilePanel::setTitle(const std::string& title) { setWindowTitle(qs(title)); }

// An empty message hides the label so it takes no room.
void AccessoryFilePanel::setMessage(const std::string& message)
{
    message_->setText(qs(message));
    message_->setVisible(!message.empty());
}

void AccessoryFilePanel::setPrompt(const std::string& prompt) { okButton_->setText(qs(prompt)); }

// An old accessory is taken out of the layout and hidden, and a new one goes in just above the
// buttons. Passing the view already set only shows it again and refits the panel; nullptr takes
// the current one away and leaves none.
void AccessoryFilePanel::setAccessoryView(QWidget* view)
{
    if (accessory_ && accessory_ != view) {
        layout_->removeWidget(accessory_);
        accessory_->hide();
    }
    if (view && view != accessory_)
        layout_->insertWidget(layout_->indexOf(buttons_), view);
    accessory_ = view;
    if (!view)
        return;
    view->show();
    // Activated so the minimum size hint includes the accessory's current size before it is
    // compared.
    layout_->activate();
    // A taller accessory makes the panel taller; it never shrinks the user's size.
    if (isVisible() && height() < minimumSizeHint().height())
        resize(width(), minimumSizeHint().height());
}

// The extension becomes the default suffix, added by the dialog to a name typed without one; in
// SaveFile mode the listing also narrows to that extension. An empty extension leaves the filter
// already set.
void AccessoryFilePanel::setAllowedFileType(const std::string& extension)
{
    allowedFileType_ = extension;
    fileDialog_->setDefaultSuffix(qs(extension));
    if (mode_ == Mode::SaveFile && !extension.empty())
        fileDialog_->setNameFilter(QStringLiteral("*.%1").arg(qs(extension)));
}

// Returns the responder it replaces, so a caller can put it back afterwards; an empty responder
// brings back exec.
AccessoryFilePanel::Responder AccessoryFilePanel::setResponder(Responder responder)
{
    return std::exchange(panelResponder(), std::move(responder));
}

// Clears the previous run's results, notes the attached volumes, positions the browser, then runs
// the panel; true only when accepted with at least one path chosen.
bool AccessoryFilePanel::runModal(const std::string& directory, const std::string& file)
{
    chosen_.clear();
    destination_ = DestinationDevice();
    // Taken at every run before the user can act; chooseTypedFolder compares a typed path against
    // it.
    volumesAtStart_ = std::make_unique<AttachedVolumes>();
    if (!directory.empty())
        fileDialog_->setDirectory(qs(directory));
    if (!file.empty())
        fileDialog_->selectFile(qs(file));
    // Preset so a responder that neither accepts nor rejects counts as a cancel.
    setResult(QDialog::Rejected);
    if (Responder responder = panelResponder()) {
        // The responder answers through the panel, for example by calling accept or reject, which
        // set result().
        responder(*this);
        return result() == QDialog::Accepted && !chosen_.empty();
    }
    return exec() == QDialog::Accepted && !chosen_.empty();
}

// Found by its Qt object name inside the non-native dialog; null when the dialog has no such
// field, and callers check.
QLineEdit* AccessoryFilePanel::nameField() const { return fileDialog_->findChild<QLineEdit*>("fileNameEdit"); }

// SaveFile mode leaves the name's checks to QFileDialog, whose accepted signal then calls
// acceptChoice. In folder mode an empty name field takes the browser's selection; typed text
// becomes an absolute, cleaned path.
void AccessoryFilePanel::chooseFromBrowser()
{
    // A disabled OK means the accessory's options are unusable, and then no route accepts.
    if (!okButton_->isEnabled())
        return;
    if (mode_ == Mode::SaveFile) {
        // The browser decides whether the name stands.
        static_cast<PanelFileDialog*>(fileDialog_)->acceptAsBrowser();
        return;
    }
    const QLineEdit* field = nameField();
    const std::string typed = field ? field->text().toStdString() : std::string();
    if (typed.empty()) {
        acceptChoice();
        return;
    }
    // The folder typed, as typed: relative to the folder shown, "~" for the home folder.
    std::string path = typed;
    // With home /home/u, "~" becomes "/home/u" and "~/pics" becomes "/home/u/pics"; "~user" is not
    // expanded and is joined to the shown folder. Empty text already returned, so front() has a
    // character to read.
    if (path == "~" || path.rfind("~/", 0) == 0)
        path = QDir::homePath().toStdString() + path.substr(1);
    else if (path.front() != '/')
        path = joinPath(fileDialog_->directory().absolutePath().toStdString(), path);
    // cleanPath folds ".", ".." and doubled slashes: "/a/b/../c" becomes "/a/c".
    chooseTypedFolder(QDir::cleanPath(QString::fromStdString(path)).toStdString());
}

// An existing folder is accepted at once. Anything else already there gets an alert and leaves the
// panel open. A missing path is offered for creation, with its destination held first.
void AccessoryFilePanel::chooseTypedFolder(const std::string& path)
{
    // The same selector key is used for every alert text below.
    const char* selector = "makeFolderIfAsked:"; // the key of its texts' translations
    const QFileInfo info(QString::fromStdString(path));
    // isDir follows links, so a link to a folder is accepted as a folder.
    if (info.isDir()) {
        acceptChosen({path});
        return;
    }
    const std::string name = lastPathComponent(path);
    Alert alert;
    // isSymLink catches a link whose target is gone, for which exists() answers false.
    if (info.exists() || info.isSymLink()) {
        alert.setMessageText(vistel::format(ZOV_TRANSLATE("\"%@\" is not a folder.", selector), name));
        alert.setInformativeText(ZOV_TRANSLATE("Choose a folder, or type the name of a new one.", selector));
        alert.addButtonWithTitle(ZOV_TRANSLATE("OK", selector));
        alert.runModal();
        return;
    }
    // Held before the question: the folders are made in what the user saw, never in what the
    // path names after the answer (the disk below a volume pulled meanwhile). A volume that left
    // while the panel was up, before the click, gets no question.
    const DestinationDevice held(path);
    // A volume attached at runModal but gone now makes the panel tell the user and close rejected,
    // before any question is asked.
    if (const std::optional<std::string> left = volumesAtStart_ ? volumesAtStart_->nameOfVolumeLeft(path) : std::nullopt) {
        FileOperation::showDestinationVolumeLeft(path, *left);
        reject();
        return;
    }
    // Taken from the held device and passed to createHeldFolder.
    const std::string volumeName = FileOperation::destinationVolumeName(held);
    alert.setMessageText(vistel::format(ZOV_TRANSLATE("The folder \"%@\" does not exist.", selector), name));
    alert.setInformativeText(vistel::format(ZOV_TRANSLATE("Do you want to create it in \"%@\"?", selector),
                                            parentFolderPath(path)));
    alert.addButtonWithTitle(ZOV_TRANSLATE("Create", selector));
    alert.addButtonWithTitle(ZOV_TRANSLATE("Cancel", selector));
    // Any answer other than NSAlertFirstButtonReturn (the first button added, "Create") leaves the
    // panel open for another choice.
    if (alert.runModal() != NSAlertFirstButtonReturn)
        return;
    // Each missing folder on the way, from the held one; a failure is told by its own alert.
    const StatusCode error = FileOperation::createHeldFolder(held, volumeName);
    // Success accepts with the held destination, so the files go where the folder was made.
    // NoSuchVolume or DestinationMoved close the panel; any other error leaves it open after its
    // alert.
    if (error == 0)
        acceptChosen({path}, held);
    else if (error == status::NoSuchVolume || error == status::DestinationMoved)
        reject();
}

// Needs a non-empty `chosen`, since front() is read. With no held destination one is made from the
// chosen folder or, in SaveFile mode, from the file's parent: "/v/out/a.png" gives "/v/out".
void AccessoryFilePanel::acceptChosen(std::vector<std::string> chosen, std::optional<DestinationDevice> held)
{
    chosen_ = std::move(chosen);
    destination_ = held ? std::move(*held) : DestinationDevice(mode_ == Mode::SaveFile ? parentFolderPath(chosen_.front())
                                                                                       : chosen_.front());
    // Ends exec with Accepted, or sets the result a responder's caller reads.
    accept();
}

// Reached from the browser's accepted signal and from chooseFromBrowser when no name was typed.
void AccessoryFilePanel::acceptChoice()
{
    if (!okButton_->isEnabled())
        return;
    std::vector<std::string> chosen;
    for (const QString& path : fileDialog_->selectedFiles())
        chosen.push_back(path.toStdString());
    // A folder panel answers one folder; extra selections are dropped and the first is kept.
    if (mode_ == Mode::ChooseFolder && chosen.size() > 1)
        chosen.resize(1);
    // With nothing selected the panel stays open.
    if (!chosen.empty())
        acceptChosen(std::move(chosen));
}

// --- option views ------------------------------------------------------------------------------------------

OptionViewSwitcher::OptionViewSwitcher(QWidget* container)
    : container_(container)
{
}

// Measured while no option view is in the layout, so it is the height of the top row alone; show
// adds the chosen view's height to it. It must come before the first show.
void OptionViewSwitcher::rememberInitialHeight()
{
    // Activated so the size hint counts the widgets already added.
    if (QLayout* layout = container_->layout())
        layout->activate();
    initialHeight_ = container_->sizeHint().height();
}

// Casts the container's layout to QBoxLayout without checking, so the container must have one. The
// old view is taken out and hidden, the new one appended and shown.
void OptionViewSwitcher::show(QWidget* view)
{
    if (!view)
        return;
    auto* layout = static_cast<QBoxLayout*>(container_->layout());
    if (current_ && current_ != view) {
        layout->removeWidget(current_);
        current_->hide();
    }
    if (current_ != view)
        layout->addWidget(view);
    current_ = view;
    view->show();
    // Fixed, not minimum, so a shorter view shrinks the accessory: a 30-pixel top row with an
    // 80-pixel view gives 110, then 50 with a 20-pixel view.
    container_->setFixedHeight(initialHeight_ + view->sizeHint().height());
}

// --- the format accessory ------------------------------------------------------------------------------------

ConversionPanelAccessory::ConversionPanelAccessory(QObject* parent)
    : QObject(parent)
{
}

ConversionPanelAccessory::~ConversionPanelAccessory() = default;

// Only these two names get a format accessory; openPanel and savePanel return nothing for any
// other.
bool ConversionPanelAccessory::hasDescription(const std::string& name)
{
    return name == "BatchConvertion" || name == "SaveImageAs";
}

// Builds the format row and one option view per format, registers them with the panel and shows
// JPEG; false, with nothing built, for a null panel or an unknown name. Signals are connected
// last, so building and the first applyFormat run no handler.
bool ConversionPanelAccessory::loadNib(const std::string& name, AccessoryFilePanel* panel)
{
    ZovLog("ConversionPanelAccessory::loadNib:panel: " + name);
    if (!panel || !hasDescription(name))
        return false;
    const char* selector = "loadNib:panel:";
    // Each title is translated under this method's selector key.
    auto tr = [&](const char* text) { return ZOV_TRANSLATE(text, selector); };

    accessoryView_ = new QWidget(panel);
    auto* layout = new QVBoxLayout(accessoryView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(accessoryView_);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(12, 6, 12, 0);
    row->addStretch(1);
    row->addWidget(new QLabel(qs(tr("Format:")), top));
    popupButton_ = makePopup(top, kFormatTitles, JPEG, tr);
    row->addWidget(popupButton_);
    row->addStretch(1);
    layout->addWidget(top);

    // A 0..100 slider in 100 steps; quality divides by 100, so the initial 95 gives 0.95.
    auto qualitySlider = [&](QWidget* view, QFormLayout* form, double initial) {
        auto* slider = new Slider(Qt::Horizontal, view);
        slider->setNumberOfSteps(100);
        slider->setRange(0, 100);
        slider->setDoubleValue(initial);
        slider->setMinimumWidth(200);
        auto* line = new QWidget(view);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->addWidget(new QLabel(qs(tr("Least")), line));
        lineLayout->addWidget(slider, 1);
        lineLayout->addWidget(new QLabel(qs(tr("Best")), line));
        form->addRow(qs(tr("Quality:")), line);
        return slider;
    };
    QFormLayout* form = nullptr;
    jpegView_ = makeOptionView(accessoryView_, &form);
    jpegQuality_ = qualitySlider(jpegView_, form, 95);
    // PNG and GIF get only a note; each pass points `form` at that view's own form.
    for (QWidget** view : {&pngView_, &gifView_}) {
        *view = makeOptionView(accessoryView_, &form);
        form->addRow(new QLabel(qs(tr("This format has no options.")), *view));
    }
    tiffView_ = makeOptionView(accessoryView_, &form);
    // Tags 1, 5 and 32773 are the values tiffCompression returns; the "None" item is chosen at
    // load.
    tiffCompression_ = makePopup(tiffView_, {{"None", 1}, {"LZW", 5}, {"PackBits", 32773}}, 1, tr);
    form->addRow(qs(tr("Compression:")), tiffCompression_);
    jpeg2000View_ = makeOptionView(accessoryView_, &form);
    jpeg2000Quality_ = qualitySlider(jpeg2000View_, form, 100);
    pdfView_ = makeOptionView(accessoryView_, &form);
    encryptButton_ = new QCheckBox(qs(tr("Encrypt with password")), pdfView_);
    form->addRow(encryptButton_);
    pdfPassword1_ = new QLineEdit(pdfView_);
    pdfPassword2_ = new QLineEdit(pdfView_);
    // Disabled until encryption is checked; every change re-checks OK, which only enables once
    // both fields agree.
    for (QLineEdit* field : {pdfPassword1_, pdfPassword2_}) {
        field->setEchoMode(QLineEdit::Password);
        field->setMaximumWidth(200);
        field->setEnabled(false);
        QObject::connect(field, &QLineEdit::textChanged, this, [this] { updateOkButton(); });
    }
    form->addRow(qs(tr("Password:")), pdfPassword1_);
    form->addRow(qs(tr("Verify:")), pdfPassword2_);
    QWidget::setTabOrder(pdfPassword1_, pdfPassword2_);

    // Set before applyFormat, which does nothing without a panel.
    panel_ = panel;
    switcher_ = std::make_unique<OptionViewSwitcher>(accessoryView_);
    // Taken while only the format row is laid out, since the option views are not in the layout
    // yet.
    switcher_->rememberInitialHeight();
    panel->setAccessoryView(accessoryView_);
    // At load: jpg as the allowed extension, the JPEG view shown and OK enabled.
    applyFormat(JPEG);

    QObject::connect(popupButton_, &QComboBox::currentIndexChanged, this, [this] { applyFormat(formatTag()); });
    QObject::connect(encryptButton_, &QCheckBox::toggled, this, [this](bool on) { selectEncryptOption(on); });
    return true;
}

// nullptr for an unknown tag, which makes applyFormat do nothing.
QWidget* ConversionPanelAccessory::optionView(int tag) const
{
    switch (tag) {
    case JPEG: return jpegView_;
    case PNG: return pngView_;
    case GIF: return gifView_;
    case TIFF: return tiffView_;
    case PDF: return pdfView_;
    case JPEG2000: return jpeg2000View_;
    default: return nullptr;
    }
}

QWidget* ConversionPanelAccessory::currentOptionsView() const
{
    return switcher_ ? switcher_->currentOptionsView() : nullptr;
}

// The type each format is written as; empty for an unknown tag. formatNameForType maps these back
// to titles.
std::string ConversionPanelAccessory::utiForFormatTag(int tag)
{
    switch (tag) {
    case JPEG: return "public.jpeg";
    case PNG: return "public.png";
    case GIF: return "com.compuserve.gif";
    case TIFF: return "public.tiff";
    case PDF: return "com.adobe.pdf";
    case JPEG2000: return "public.jpeg-2000";
    default: return {};
    }
}

// Handed to the panel as its allowed type, so a Save As name typed without an extension gets this
// one.
std::string ConversionPanelAccessory::extensionForFormatTag(int tag)
{
    switch (tag) {
    case JPEG: return "jpg";
    case PNG: return "png";
    case GIF: return "gif";
    case TIFF: return "tiff";
    case PDF: return "pdf";
    case JPEG2000: return "jp2";
    default: return {};
    }
}

// Keeps the pop-up, the panel's extension, the shown view and OK in step; an unknown tag or a
// missing panel changes nothing.
void ConversionPanelAccessory::applyFormat(int tag)
{
    QWidget* view = optionView(tag);
    if (!view || !panel_)
        return;
    // Signals blocked while the pop-up is set, or currentIndexChanged would call applyFormat
    // again.
    if (formatTag() != tag) {
        const QSignalBlocker blocker(popupButton_);
        chooseTag(popupButton_, tag);
    }
    panel_->setAllowedFileType(extensionForFormatTag(tag));
    switcher_->show(view);
    // Set again so the panel grows to fit a taller option view; setAccessoryView never shrinks the
    // panel.
    panel_->setAccessoryView(accessoryView_);
    // Leaving PDF with passwords that disagree enables OK again.
    updateOkButton();
}

int ConversionPanelAccessory::formatTag() const { return chosenTag(popupButton_); }

// The translated title shown in the pop-up, not a type; empty before loadNib.
std::string ConversionPanelAccessory::formatString() const
{
    return popupButton_ ? popupButton_->currentText().toStdString() : std::string();
}

std::string ConversionPanelAccessory::formatUTI() const { return utiForFormatTag(formatTag()); }

// A 0..1 value from the JPEG 2000 slider when that format is chosen and from the JPEG slider
// otherwise, also for formats without a quality setting; 1.0 before loadNib.
float ConversionPanelAccessory::quality() const
{
    const Slider* slider = formatTag() == JPEG2000 ? jpeg2000Quality_ : jpegQuality_;
    return slider ? static_cast<float>(slider->doubleValue() / 100.0) : 1.0f;
}

// Only 5 and 32773 pass; any other tag, including 0 before loadNib, gives 1.
unsigned ConversionPanelAccessory::tiffCompression() const
{
    const int tag = chosenTag(tiffCompression_);
    return tag == 5 || tag == 32773 ? static_cast<unsigned>(tag) : 1u;
}

bool ConversionPanelAccessory::encrypt() const { return encryptButton_ && encryptButton_->isChecked(); }

// Only the first field is read; with encryption on for PDF, OK is enabled only while it equals the
// second.
std::string ConversionPanelAccessory::password() const
{
    return pdfPassword1_ ? pdfPassword1_->text().toStdString() : std::string();
}

// Both fields are cleared at every toggle, so switching encryption on or off always starts with no
// password.
void ConversionPanelAccessory::selectEncryptOption(bool on)
{
    for (QLineEdit* field : {pdfPassword1_, pdfPassword2_}) {
        field->clear();
        field->setEnabled(on);
    }
    if (on)
        pdfPassword1_->setFocus();
    updateOkButton();
}

// OK is enabled for any format but PDF, for PDF without encryption, or when the first password is
// non-empty and equal to the second.
void ConversionPanelAccessory::updateOkButton()
{
    if (!panel_)
        return;
    // An encrypted PDF needs the same password typed twice.
    const bool passwordsAgree = !pdfPassword1_->text().isEmpty() && pdfPassword1_->text() == pdfPassword2_->text();
    panel_->okButton()->setEnabled(formatTag() != PDF || !encrypt() || passwordsAgree);
}

// --- conversion and Save As panels ----------------------------------------------------------------------------

BatchConvertionPanel::BatchConvertionPanel()
    : AccessoryFilePanel(Mode::ChooseFolder)
{
}

// A folder-mode panel with conversion texts and the format accessory; null for a name without a
// description. The accessory is parented to the panel and goes with it.
std::unique_ptr<BatchConvertionPanel> BatchConvertionPanel::openPanel(const std::string& name)
{
    if (!ConversionPanelAccessory::hasDescription(name))
        return nullptr;
    std::unique_ptr<BatchConvertionPanel> panel(new BatchConvertionPanel);
    const char* selector = "openPanel:";
    panel->setTitle(ZOV_TRANSLATE_CLASS("Choose Destination", selector));
    panel->setMessage(ZOV_TRANSLATE_CLASS("Choose destination location for converted files.", selector));
    panel->setPrompt(ZOV_TRANSLATE_CLASS("Convert", selector));
    panel->accessory_ = new ConversionPanelAccessory(panel.get());
    panel->accessory_->loadNib(name, panel.get());
    return panel;
}

SaveImageAsPanel::SaveImageAsPanel()
    : AccessoryFilePanel(Mode::SaveFile)
{
}

// A SaveFile-mode panel with Save As texts and the format accessory; null for a name without a
// description.
std::unique_ptr<SaveImageAsPanel> SaveImageAsPanel::savePanel(const std::string& name)
{
    if (!ConversionPanelAccessory::hasDescription(name))
        return nullptr;
    std::unique_ptr<SaveImageAsPanel> panel(new SaveImageAsPanel);
    const char* selector = "savePanel:";
    panel->setTitle(ZOV_TRANSLATE_CLASS("Save As", selector));
    panel->setMessage(ZOV_TRANSLATE_CLASS("Choose destination location for the file to save", selector));
    panel->setPrompt(ZOV_TRANSLATE_CLASS("Save", selector));
    panel->accessory_ = new ConversionPanelAccessory(panel.get());
    panel->accessory_->loadNib(name, panel.get());
    return panel;
}

// --- the resize panel -------------------------------------------------------------------------------------------

BatchResizePanel::BatchResizePanel()
    : AccessoryFilePanel(Mode::ChooseFolder)
{
}

bool BatchResizePanel::hasDescription(const std::string& name) { return name == "BatchResize"; }

// The plain message is kept in message_ so setInputFiles can add its note to it and later bring it
// back alone.
std::unique_ptr<BatchResizePanel> BatchResizePanel::openPanel(const std::string& name)
{
    if (!hasDescription(name))
        return nullptr;
    std::unique_ptr<BatchResizePanel> panel(new BatchResizePanel);
    const char* selector = "openPanel:";
    panel->setTitle(ZOV_TRANSLATE_CLASS("Choose Destination", selector));
    panel->message_ = ZOV_TRANSLATE_CLASS("Choose destination location for resized files.", selector);
    panel->setMessage(panel->message_);
    panel->setPrompt(ZOV_TRANSLATE_CLASS("Resize", selector));
    panel->loadNib(name);
    return panel;
}

// Builds the resize-type row and three option views (percentage, pixels, print size), shows
// Percentage, then connects the signals; always true.
bool BatchResizePanel::loadNib(const std::string& name)
{
    ZovLog("BatchResizePanel::loadNib: " + name);
    const char* selector = "loadNib:";
    auto tr = [&](const char* text) { return ZOV_TRANSLATE(text, selector); };

    accessoryView_ = new QWidget(this);
    auto* layout = new QVBoxLayout(accessoryView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(accessoryView_);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(12, 6, 12, 0);
    row->addStretch(1);
    row->addWidget(new QLabel(qs(tr("Resize:")), top));
    popupButton_ = makePopup(top, {{"By Percentage", Percentage}, {"By Pixels", Pixels}, {"By Print Size", PrintSize}},
                             Percentage, tr);
    row->addWidget(popupButton_);
    row->addStretch(1);
    layout->addWidget(top);

    // A lambda so each view gets its own fit pop-up; tag 3, "Fit Inside", is chosen at load.
    auto fitPopup = [&](QWidget* view) {
        return makePopup(view, {{"Fit Width", 1}, {"Fit Height", 2}, {"Fit Inside", 3}, {"Fill", 4}}, 3, tr);
    };
    // Width × height followed by a unit widget, a plain label or the units pop-up.
    auto sizeLine = [&](QWidget* view, QLineEdit* width, QLineEdit* height, QWidget* unit) {
        auto* line = new QWidget(view);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->addWidget(width);
        lineLayout->addWidget(new QLabel(QStringLiteral("×"), line));
        lineLayout->addWidget(height);
        lineLayout->addWidget(unit);
        lineLayout->addStretch(1);
        return line;
    };

    QFormLayout* form = nullptr;
    percentageView_ = makeOptionView(accessoryView_, &form);
    percentageStepper_ = new QSpinBox(percentageView_);
    // Limited to 1..1000, 50 at load; percentage returns the value as it stands.
    percentageStepper_->setRange(1, 1000);
    percentageStepper_->setValue(50);
    percentageText_ = new QLabel(percentageView_);
    auto* percentLine = new QWidget(percentageView_);
    auto* percentLayout = new QHBoxLayout(percentLine);
    percentLayout->setContentsMargins(0, 0, 0, 0);
    percentLayout->addWidget(percentageStepper_);
    percentLayout->addWidget(percentageText_);
    percentLayout->addStretch(1);
    form->addRow(qs(tr("Scale:")), percentLine);
    // Tags 3 for both sides, 1 for width, 2 for height; both sides at load.
    applyPercentageBy_ = makePopup(percentageView_, {{"Width and Height", 3}, {"Width", 1}, {"Height", 2}}, 3, tr);
    form->addRow(qs(tr("Apply to:")), applyPercentageBy_);

    pixelsView_ = makeOptionView(accessoryView_, &form);
    widthByPixels_ = makeNumberField(pixelsView_, QStringLiteral("800"));
    heightByPixels_ = makeNumberField(pixelsView_, QStringLiteral("600"));
    form->addRow(qs(tr("Size:")), sizeLine(pixelsView_, widthByPixels_, heightByPixels_,
                                           new QLabel(qs(tr("pixels")), pixelsView_)));
    preserveByPixels_ = new QCheckBox(qs(tr("Keep proportions")), pixelsView_);
    preserveByPixels_->setChecked(true);
    fitByPixels_ = fitPopup(pixelsView_);
    form->addRow(preserveByPixels_, fitByPixels_);
    // "Only Reduce" (tag 2) at load.
    directions_ = makePopup(pixelsView_, {{"Enlarge or Reduce", 0}, {"Only Enlarge", 1}, {"Only Reduce", 2}}, 2, tr);
    form->addRow(qs(tr("Change:")), directions_);

    printSizeView_ = makeOptionView(accessoryView_, &form);
    // Empty here; applySizeByPrint fills both from the stored millimetres.
    widthByPrintText_ = makeNumberField(printSizeView_, {});
    heightByPrintText_ = makeNumberField(printSizeView_, {});
    units_ = makePopup(printSizeView_, {{"inches", Inches}, {"centimetres", Centimetres}, {"millimetres", Millimetres}},
                       Inches, tr);
    form->addRow(qs(tr("Size:")), sizeLine(printSizeView_, widthByPrintText_, heightByPrintText_, units_));
    resolution_ = new QComboBox(printSizeView_);
    // Plain items with no tags; resolution reads the shown text as an integer.
    for (const char* ppi : {"72", "96", "150", "200", "300", "600"})
        resolution_->addItem(QString::fromLatin1(ppi));
    resolution_->setCurrentText(QStringLiteral("300"));
    auto* resolutionLine = new QWidget(printSizeView_);
    auto* resolutionLayout = new QHBoxLayout(resolutionLine);
    resolutionLayout->setContentsMargins(0, 0, 0, 0);
    resolutionLayout->addWidget(resolution_);
    resolutionLayout->addWidget(new QLabel(qs(tr("pixels/inch")), resolutionLine));
    resolutionLayout->addStretch(1);
    form->addRow(qs(tr("Resolution:")), resolutionLine);
    preserveByPrint_ = new QCheckBox(qs(tr("Keep proportions")), printSizeView_);
    preserveByPrint_->setChecked(true);
    fitByPrint_ = fitPopup(printSizeView_);
    form->addRow(preserveByPrint_, fitByPrint_);

    switcher_ = std::make_unique<OptionViewSwitcher>(accessoryView_);
    switcher_->rememberInitialHeight();
    setAccessoryView(accessoryView_);
    // Before the connections, so it runs no handler; Percentage needs no field check, so OK starts
    // enabled.
    applyResizeType(Percentage);
    // The label beside the stepper, "50 %" at load; connected to the stepper below.
    auto showPercentage = [this] { percentageText_->setText(QStringLiteral("%1 %").arg(percentageStepper_->value())); };
    showPercentage();
    // One inch each, in millimetres; with Inches chosen at load both fields show "1".
    widthByPrint_ = heightByPrint_ = 25.4f;
    applySizeByPrint();

    QObject::connect(popupButton_, &QComboBox::currentIndexChanged, this,
                     [this] { applyResizeType(chosenTag(popupButton_)); });
    QObject::connect(percentageStepper_, &QSpinBox::valueChanged, this, showPercentage);
    QObject::connect(units_, &QComboBox::currentIndexChanged, this, [this] { applySizeByPrint(); });
    // The fit pop-ups follow their checkbox; both start checked, so the pop-ups start enabled.
    QObject::connect(preserveByPixels_, &QCheckBox::toggled, fitByPixels_, &QWidget::setEnabled);
    QObject::connect(preserveByPrint_, &QCheckBox::toggled, fitByPrint_, &QWidget::setEnabled);
    for (QLineEdit* field : {widthByPixels_, heightByPixels_})
        QObject::connect(field, &QLineEdit::textChanged, this, [this] { updateOkButton(); });
    // textEdited fires only on the user's edits, never on setText, so applySizeByPrint writing the
    // fields does not loop back. editingFinished rewrites both fields from the stored values:
    // "2.50" becomes "2.5", and unusable text goes back to the last usable size.
    for (QLineEdit* field : {widthByPrintText_, heightByPrintText_}) {
        QObject::connect(field, &QLineEdit::textEdited, this,
                         [this, field](const QString& text) { sizeTextDidChange(field, text); });
        QObject::connect(field, &QLineEdit::editingFinished, this, [this] { applySizeByPrint(); });
    }
    return true;
}

QWidget* BatchResizePanel::optionView(int type) const
{
    switch (type) {
    case Percentage: return percentageView_;
    case Pixels: return pixelsView_;
    case PrintSize: return printSizeView_;
    default: return nullptr;
    }
}

// The type is recorded before the view is looked up; an unknown type ends there, with nothing
// shown changed and OK not re-checked.
void BatchResizePanel::applyResizeType(int type)
{
    resizeType_ = type;
    QWidget* view = optionView(type);
    if (!view)
        return;
    if (chosenTag(popupButton_) != type) {
        const QSignalBlocker blocker(popupButton_);
        chooseTag(popupButton_, type);
    }
    switcher_->show(view);
    setAccessoryView(accessoryView_);
    updateOkButton();
}

// Each input whose type writtenTypeInsteadOf names another type for adds its upper-cased extension
// once; the note names the type met last as the one written. The message is rebuilt from message_
// on every call, so a later call replaces the note or removes it.
void BatchResizePanel::setInputFiles(const std::vector<std::string>& paths)
{
    // Named as the files name them ("HEIC"), each format once, in the order met.
    std::vector<std::string> unwritable;
    std::string written;
    for (const std::string& path : paths) {
        const std::string type = TypeIdentifiers::typeForFileName(lastPathComponent(path));
        const std::string instead = writtenTypeInsteadOf(type);
        if (instead.empty())
            continue;
        written = instead;
        std::string name = TypeIdentifiers::preferredExtension(type);
        // Upper-cased through unsigned char, so bytes above 127 reach toupper as valid values:
        // "heic" becomes "HEIC".
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        if (!name.empty() && std::find(unwritable.begin(), unwritable.end(), name) == unwritable.end())
            unwritable.push_back(name);
    }
    outputFormatNote_.clear();
    if (!unwritable.empty()) {
        std::string names;
        for (const std::string& name : unwritable)
            names += (names.empty() ? "" : ", ") + name;
        const char* selector = "setInputFiles:";
        outputFormatNote_ = format(ZOV_TRANSLATE("%@ pictures cannot be written in their own format: they are saved as %@ (.%@).", selector),
                                   names, formatNameForType(written), outputExtensionForType(written));
    }
    // With no note the message goes back to the plain one.
    setMessage(outputFormatNote_.empty() ? message_ : message_ + "\n" + outputFormatNote_);
}

// Writes both print fields from the stored millimetres in the current unit, skipping `except`,
// then re-checks OK. After a unit change 25.4 mm shows "1" in inches, "2.54" in centimetres and
// "25.4" in millimetres.
void BatchResizePanel::applySizeByPrint(QLineEdit* except)
{
    const float factor = unitsFactor();
    if (widthByPrintText_ != except)
        widthByPrintText_->setText(shownMillimetres(widthByPrint_, factor));
    if (heightByPrintText_ != except)
        heightByPrintText_->setText(shownMillimetres(heightByPrint_, factor));
    updateOkButton();
}

// A usable number is stored in millimetres, so 3 typed with centimetres stores 30. Empty or
// non-positive text leaves the stored size alone and only re-checks OK, which then disables.
void BatchResizePanel::sizeTextDidChange(QLineEdit* field, const QString& text)
{
    const double value = panelFieldNumber(text);
    if (!text.isEmpty() && value > 0) {
        const auto millimetres = static_cast<float>(value * double(unitsFactor()));
        (field == widthByPrintText_ ? widthByPrint_ : heightByPrint_) = millimetres;
        // The field being typed in keeps the text as typed; the other shows the stored value.
        applySizeByPrint(field);
        return;
    }
    updateOkButton();
}

// Percentage always passes, since the stepper cannot leave 1..1000.
void BatchResizePanel::updateOkButton()
{
    bool usable = true;
    if (resizeType_ == Pixels)
        usable = holdsPositiveInteger(widthByPixels_) && holdsPositiveInteger(heightByPixels_);
    else if (resizeType_ == PrintSize)
        usable = holdsPositiveNumber(widthByPrintText_) && holdsPositiveNumber(heightByPrintText_);
    okButton()->setEnabled(usable);
}

float BatchResizePanel::percentage() const { return static_cast<float>(percentageStepper_->value()); }
int BatchResizePanel::applyPercentageBy() const { return chosenTag(applyPercentageBy_); }
int BatchResizePanel::units() const { return chosenTag(units_); }

// Millimetres per unit; the default covers Inches and any other tag.
float BatchResizePanel::unitsFactor() const
{
    switch (units()) {
    case Centimetres: return 10.0f;
    case Millimetres: return 1.0f;
    default: return 25.4f;
    }
}

int BatchResizePanel::fitForByPixelsType() const { return chosenTag(fitByPixels_); }
bool BatchResizePanel::preserveAspectRatioForByPixelsType() const { return preserveByPixels_->isChecked(); }

// Both values are read with panelFieldNumber, so only each field's leading number counts and
// unreadable text gives 0.
std::pair<float, float> BatchResizePanel::pixelsSize() const
{
    return {static_cast<float>(panelFieldNumber(widthByPixels_->text())),
            static_cast<float>(panelFieldNumber(heightByPixels_->text()))};
}

int BatchResizePanel::fitForByPrintType() const { return chosenTag(fitByPrint_); }
bool BatchResizePanel::preserveAspectRatioForByPrintType() const { return preserveByPrint_->isChecked(); }
int BatchResizePanel::resizeDirections() const { return chosenTag(directions_); }
int BatchResizePanel::resolution() const { return FilteredInputFormatter::intValue(resolution_->currentText()); }

// --- the rename panel -------------------------------------------------------------------------------------------

namespace {

// The custom name's filter: the name becomes one file name, so an edit bringing "/" or NUL is
// refused whole, as a file name is when an item is renamed, and `refused` is told.
class CustomNameFormatter final : public FilteredInputFormatter {
public:
    // Allowed: every character except "/" and NUL. The string is built with an explicit length of
    // 2, so the NUL is part of the set.
    CustomNameFormatter(std::function<void()> refused, QObject* parent)
        : FilteredInputFormatter(CharacterSet::characterSetWithCharactersInString(std::string("/\0", 2)).invertedSet(),
                                 0, 0, parent)
        , refused_(std::move(refused))
    {
    }
    // The base filter decides; every Invalid answer also calls `refused`, which shows the reason
    // label.
    State validate(QString& input, int& position) const override
    {
        const State state = FilteredInputFormatter::validate(input, position);
        if (state == Invalid && refused_)
            refused_();
        return state;
    }

private:
    std::function<void()> refused_;
};

} // namespace

BatchRenamePanel::BatchRenamePanel()
    : AccessoryFilePanel(Mode::ChooseFolder)
{
}

bool BatchRenamePanel::hasDescription(const std::string& name) { return name == "BatchRename"; }

// A folder-mode panel with rename texts, built by loadNib; null for any name but "BatchRename".
std::unique_ptr<BatchRenamePanel> BatchRenamePanel::openPanel(const std::string& name)
{
    if (!hasDescription(name))
        return nullptr;
    std::unique_ptr<BatchRenamePanel> panel(new BatchRenamePanel);
    const char* selector = "openPanel:";
    panel->setTitle(ZOV_TRANSLATE_CLASS("Choose Destination", selector));
    panel->setMessage(ZOV_TRANSLATE_CLASS("Choose destination location for renamed files.", selector));
    panel->setPrompt(ZOV_TRANSLATE_CLASS("Rename", selector));
    panel->loadNib(name);
    return panel;
}

// One form holds the rename type, the custom name, its reason line and the starting index; there
// is no view switcher here.
bool BatchRenamePanel::loadNib(const std::string& name)
{
    ZovLog("BatchRenamePanel::loadNib: " + name);
    const char* selector = "loadNib:";
    auto tr = [&](const char* text) { return ZOV_TRANSLATE(text, selector); };

    accessoryView_ = new QWidget(this);
    auto* form = new QFormLayout(accessoryView_);
    form->setContentsMargins(12, 6, 12, 6);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Tags 0 to 8 in the order shown; "Custom Name with Index" (5) is chosen at load.
    popupButton_ = makePopup(accessoryView_,
                             {{"Keep Original Names", 0},
                              {"Original Name with Index", 1},
                              {"Original Name with Sequence", 2},
                              {"Original Name with Counter", 3},
                              {"Original Name with Date and Time", 4},
                              {"Custom Name with Index", 5},
                              {"Custom Name with Sequence", 6},
                              {"Custom Name with Counter", 7},
                              {"Custom Name with Date and Time", 8}},
                             5, tr);
    form->addRow(qs(tr("Name:")), popupButton_);
    customNameText_ = new QLineEdit(accessoryView_);
    customNameText_->setMaximumWidth(240);
    form->addRow(qs(tr("Custom name:")), customNameText_);
    // Why a typed or pasted "/" did not go in; gone at the next edit that does.
    customNameReason_ = new QLabel(qs(tr("A name cannot contain \"/\".")), accessoryView_);
    customNameReason_->setWordWrap(true);
    customNameReason_->hide();
    form->addRow(QString(), customNameReason_);
    startingAtText_ = new QLineEdit(accessoryView_);
    startingAtText_->setMaximumWidth(90);
    startingAtText_->setAlignment(Qt::AlignRight);
    form->addRow(qs(tr("Starting at:")), startingAtText_);

    // Set, cleared and set again: the view is inserted, then taken out and hidden, then inserted
    // above the buttons once more and shown, with the layout activated.
    setAccessoryView(accessoryView_);
    setAccessoryView(nullptr);
    setAccessoryView(accessoryView_);
    // Only decimal digits can be typed in the starting index.
    startingAtText_->setValidator(new FilteredInputFormatter(CharacterSet::decimalDigitCharacterSet(), 9, 0,
                                                             startingAtText_));
    startingAtText_->setText(QStringLiteral("1"));
    // A refused edit leaves the text unchanged, so the reason stays shown until the next accepted
    // edit fires textChanged and hides it.
    customNameText_->setValidator(new CustomNameFormatter([this] { customNameReason_->show(); }, customNameText_));
    QObject::connect(customNameText_, &QLineEdit::textChanged, customNameReason_, &QLabel::hide);
    // The translated default "Image", set after the validator and the connection.
    customNameText_->setText(qs(tr("Image")));
    // For tag 5 at load: custom name enabled, starting index disabled.
    applyRenameType();
    QObject::connect(popupButton_, &QComboBox::currentIndexChanged, this, [this] { applyRenameType(); });
    return true;
}

int BatchRenamePanel::renameType() const { return chosenTag(popupButton_); }

// An emptied field gives the translated default, so the custom name is never empty.
std::string BatchRenamePanel::customName() const
{
    const std::string name = customNameText_->text().toStdString();
    return name.empty() ? ZOV_TRANSLATE("Image", "customName") : name;
}

// The starting index as an integer; the validator allows only digits in the field.
int BatchRenamePanel::startingIndex() const { return FilteredInputFormatter::intValue(startingAtText_->text()); }

// Tags 5 to 8 use the custom name, and only the counter types 3 and 7 use a starting index. Tag 0,
// "Keep Original Names", keeps whichever fields were last enabled.
void BatchRenamePanel::applyRenameType()
{
    const int type = renameType();
    if (type < 1 || type > 8)
        return; // the fields stay as they are
    customNameText_->setEnabled(type >= 5);
    startingAtText_->setEnabled(type == 3 || type == 7);
}

} // namespace vistel
