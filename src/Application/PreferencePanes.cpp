/*
 * Builds the program's preference panes in code. Each pane's constructor creates its root widget
 * with makeView, fills it with controls bound to preference keys, and ends with awakeFromNib,
 * which loads the icon and sizes the view. Check boxes, sliders and the radio group are bound
 * through Preferences::bind, so they read and write the shared preferences with no further code
 * here. Only the Manage pane's start folder is written by hand, through a file dialog or a
 * replaceable folder chooser. The provider makes the five panes once and keeps them for the life
 * of the process.
 */
#include "Application/PreferencePanes.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "Common/Strings/NSStringApplicationInfoAddition.h"
#include "Platform/Bundle.h"
#include "Platform/Gui/BindableButtons.h"
#include "Platform/Gui/Slider.h"
#include "Preferences/Preferences.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

ManagePreferencePane::FolderChooser& folderChooser()
{
    // While this stays empty, onChooseDefaultLocation falls back to the system folder dialog.
    static ManagePreferencePane::FolderChooser chooser;
    return chooser;
}

std::string resolvedName(const std::string& text)
{
    // When the CFBundleName lookup yields nothing, the text is used as given, placeholder
    // included.
    return NSStringApplicationInfoAddition::stringByResolvingInfoKey("CFBundleName", text).value_or(text);
}

// A check box bound to `key`, added to `layout`.
CheckBox* addCheckBox(QLayout* layout, const std::string& title, const char* key)
{
    auto* box = new CheckBox(QString::fromStdString(title));
    box->setObjectName(key);
    // The binding makes the box show the key's stored value and write its own state back to that
    // key.
    Preferences::sharedPreferences().bind(*box, NSValueBinding, key);
    layout->addWidget(box);
    return box;
}

} // namespace

// --- PreferencePane -----------------------------------------------------------------------------

PreferencePane::~PreferencePane()
{
    // A view with a Qt parent is deleted by that parent; only an unparented view is deleted here.
    if (view_ && !view_->parent())
        delete view_;
}

QWidget* PreferencePane::makeView()
{
    // makeView must run before awakeFromNib, which dereferences view_ without a check.
    view_ = new QWidget;
    view_->setObjectName(QString::fromStdString(paneKey()));
    return view_;
}

void PreferencePane::awakeFromNib()
{
    // A pane with no icon name, or whose PNG is missing from images/GeneralPreferencePanes, keeps
    // its existing icon.
    if (const char* name = iconName()) {
        const std::string path = Bundle::main()->pathForResource(name, "png", "images/GeneralPreferencePanes");
        if (!path.empty())
            icon_ = QIcon(QString::fromStdString(path));
    }
    // This is called after all controls are added, so the size fits the finished contents.
    view_->adjustSize();
}

// --- General ------------------------------------------------------------------------------------

MainPreferencePane::MainPreferencePane()
{
    auto* layout = new QVBoxLayout(makeView());
    // The box binds prefs::LaunchOnCameraConnection, the key CameraLaunchSetting copies from and
    // observes.
    addCheckBox(layout, resolvedName(ZOV_TRANSLATE("Open CFBundleName when a camera is connected", "awakeFromNib")),
                prefs::LaunchOnCameraConnection);
    addCheckBox(layout, ZOV_TRANSLATE("Ask before converting pictures", "awakeFromNib"), prefs::ShowConvertImagesAlert);
    addCheckBox(layout, ZOV_TRANSLATE("Ask before resetting a picture frame", "awakeFromNib"),
                prefs::ShowResetFrameAlert);
    addCheckBox(layout, ZOV_TRANSLATE("Keep the original when rotating a picture", "awakeFromNib"),
                prefs::MakeCopyOnRotate);
    layout->addStretch();
    // Each constructor calls awakeFromNib last, after its layout is complete.
    awakeFromNib();
}

std::string MainPreferencePane::paneName() const { return ZOV_TRANSLATE("General", "paneName"); }
std::optional<std::string> MainPreferencePane::paneToolTip() const
{
    return ZOV_TRANSLATE("Tool tip for main preference pane", "paneToolTip");
}

// --- Manage -------------------------------------------------------------------------------------

ManagePreferencePane::ManagePreferencePane()
{
    auto* layout = new QVBoxLayout(makeView());
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromStdString(ZOV_TRANSLATE("Start folder:", "awakeFromNib"))));
    // The label is filled once here; afterwards only onChooseDefaultLocation updates it, not
    // changes made elsewhere.
    defaultOpenLocation_ = new QLabel(QString::fromStdString(Preferences::defaultBrowserPanelSelectedLoaction()));
    defaultOpenLocation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    defaultOpenLocation_->setMinimumWidth(220);
    row->addWidget(defaultOpenLocation_, 1);
    auto* choose = new QPushButton(QString::fromStdString(ZOV_TRANSLATE("Choose…", "awakeFromNib")));
    // The lambda captures `this`; the button lives in the pane's own view.
    QObject::connect(choose, &QPushButton::clicked, [this] { onChooseDefaultLocation(); });
    row->addWidget(choose);
    layout->addLayout(row);
    addCheckBox(layout, ZOV_TRANSLATE("Show files that are not pictures", "awakeFromNib"), prefs::ShowNonImagesFiles);
    addCheckBox(layout, ZOV_TRANSLATE("Show folders", "awakeFromNib"), prefs::ShowFolders);
    addCheckBox(layout, ZOV_TRANSLATE("Browse inside bundles", "awakeFromNib"), prefs::BrowseInsideBundles);
    layout->addStretch();
    awakeFromNib();
}

ManagePreferencePane::FolderChooser ManagePreferencePane::setFolderChooser(FolderChooser chooser)
{
    // The previous chooser is returned so the caller can put it back.
    return std::exchange(folderChooser(), std::move(chooser));
}

void ManagePreferencePane::onChooseDefaultLocation()
{
    const std::string start = Preferences::defaultBrowserPanelSelectedLoaction();
    std::optional<std::string> chosen;
    if (folderChooser()) {
        // An injected chooser receives the current start folder and can return nullopt to cancel.
        chosen = folderChooser()(start);
    } else {
        const QString folder = QFileDialog::getExistingDirectory(
            paneView(), QString::fromStdString(ZOV_TRANSLATE("Choose…", "onChooseDefaultLocation:")),
            QString::fromStdString(start));
        // A cancelled dialog returns an empty string and leaves `chosen` unset. cleanPath turns
        // "/a/b/../Pictures/" into "/a/Pictures".
        if (!folder.isEmpty())
            chosen = QDir::cleanPath(folder).toStdString();
    }
    // A cancelled or empty choice changes neither the preference nor the label.
    if (!chosen || chosen->empty())
        return;
    // The key written is prefs::DefaultOpenFolder, and the label then shows the same text.
    Preferences::sharedPreferences().setValue(Value(*chosen), prefs::DefaultOpenFolder);
    defaultOpenLocation_->setText(QString::fromStdString(*chosen));
}

std::string ManagePreferencePane::paneName() const { return ZOV_TRANSLATE("Manage", "paneName"); }
std::optional<std::string> ManagePreferencePane::paneToolTip() const
{
    return ZOV_TRANSLATE("Tool tip for manage pane", "paneToolTip");
}

// --- View ---------------------------------------------------------------------------------------

ViewerPreferencePane::ViewerPreferencePane()
{
    auto* layout = new QVBoxLayout(makeView());
    auto* sizes = new QFormLayout;
    // The lambda captures `sizes` by reference, so it may only be called inside this constructor.
    auto addSlider = [&](const std::string& title, const char* key, double low, double high) {
        auto* slider = new Slider(Qt::Horizontal);
        slider->setObjectName(key);
        slider->setRange(low, high);
        // The step count is high minus low: 224 for thumbnail size (32 to 256) and 20 for spacing
        // (0 to 20).
        slider->setNumberOfSteps(static_cast<int>(high - low));
        slider->setMinimumWidth(200);
        Preferences::sharedPreferences().bind(*slider, NSValueBinding, key);
        sizes->addRow(QString::fromStdString(title), slider);
    };
    addSlider(ZOV_TRANSLATE("Thumbnail size:", "awakeFromNib"), prefs::ThumbnailSize, 32, 256);
    addSlider(ZOV_TRANSLATE("Spacing:", "awakeFromNib"), prefs::ThumbnailSpacing, 0, 20);
    layout->addLayout(sizes);

    // Two group boxes sit side by side, thumbnail style on the left and thumbnail information on
    // the right.
    auto* columns = new QHBoxLayout;
    auto* style = new QGroupBox(QString::fromStdString(ZOV_TRANSLATE("Thumbnails", "awakeFromNib")));
    auto* styleLayout = new QVBoxLayout(style);
    addCheckBox(styleLayout, ZOV_TRANSLATE("Use thumbnails stored in the files", "awakeFromNib"),
                prefs::UseEmbeddedThumbnails);
    addCheckBox(styleLayout, ZOV_TRANSLATE("Make high-quality thumbnails", "awakeFromNib"),
                prefs::GenerateHighQualityThumbnails);
    addCheckBox(styleLayout, ZOV_TRANSLATE("High-quality scaling", "awakeFromNib"), prefs::HighQualityScaling);
    addCheckBox(styleLayout, ZOV_TRANSLATE("Slide border", "awakeFromNib"), prefs::ShowSlideBorder);
    addCheckBox(styleLayout, ZOV_TRANSLATE("Slide background", "awakeFromNib"), prefs::ShowSlideBackground);
    addCheckBox(styleLayout, ZOV_TRANSLATE("Frame", "awakeFromNib"), prefs::ShowFrame);
    addCheckBox(styleLayout, ZOV_TRANSLATE("Drop shadow", "awakeFromNib"), prefs::ShowDropShadow);
    styleLayout->addStretch();
    auto* info = new QGroupBox(QString::fromStdString(ZOV_TRANSLATE("Thumbnail information", "awakeFromNib")));
    auto* infoLayout = new QVBoxLayout(info);
    addCheckBox(infoLayout, ZOV_TRANSLATE("File name", "awakeFromNib"), prefs::ShowFileName);
    addCheckBox(infoLayout, ZOV_TRANSLATE("Locked", "awakeFromNib"), prefs::ShowLockedOverlay);
    addCheckBox(infoLayout, ZOV_TRANSLATE("Tagged", "awakeFromNib"), prefs::ShowTaggedOverlay);
    addCheckBox(infoLayout, ZOV_TRANSLATE("Rating", "awakeFromNib"), prefs::ShowRatingOverlay);
    addCheckBox(infoLayout, ZOV_TRANSLATE("Categories", "awakeFromNib"), prefs::ShowCategoryOverlay);
    addCheckBox(infoLayout, ZOV_TRANSLATE("File icon", "awakeFromNib"), prefs::ShowIconOverlay);
    addCheckBox(infoLayout, ZOV_TRANSLATE("Rotated automatically", "awakeFromNib"), prefs::ShowAutoRotateOverlay);
    infoLayout->addStretch();
    columns->addWidget(style);
    columns->addWidget(info);
    layout->addLayout(columns);
    awakeFromNib();
}

std::string ViewerPreferencePane::paneName() const { return ZOV_TRANSLATE("View", "paneName"); }
std::optional<std::string> ViewerPreferencePane::paneToolTip() const
{
    return ZOV_TRANSLATE("Tool tip for view pane", "paneToolTip");
}

// --- Software Update ----------------------------------------------------------------------------

UpdatePreferencePane::UpdatePreferencePane()
{
    auto* layout = new QVBoxLayout(makeView());
    addCheckBox(layout, ZOV_TRANSLATE("Check for updates automatically", "awakeFromNib"), prefs::UpdateAutomatically);
    // CFBundleName in the message is resolved to the application's name, as in the General pane's
    // first box.
    updateMessageTextField_ = new QLabel(QString::fromStdString(resolvedName(
        ZOV_TRANSLATE("When CFBundleName starts, it asks once a day whether a newer version is available.",
                      "awakeFromNib"))));
    updateMessageTextField_->setWordWrap(true);
    updateMessageTextField_->setMinimumWidth(320);
    layout->addWidget(updateMessageTextField_);
    layout->addStretch();
    awakeFromNib();
}

std::string UpdatePreferencePane::paneName() const { return ZOV_TRANSLATE("Software Update", "paneName"); }
std::optional<std::string> UpdatePreferencePane::paneToolTip() const
{
    return ZOV_TRANSLATE("Tool tip for software update preference pane", "paneToolTip");
}

// --- Print --------------------------------------------------------------------------------------

PrintPreferencePane::PrintPreferencePane()
{
    auto* layout = new QVBoxLayout(makeView());
    layout->addWidget(new QLabel(QString::fromStdString(ZOV_TRANSLATE("Measure print sizes in:", "awakeFromNib"))));
    // The choices carry true and false, so the bound key is a plain bool, and
    // PrintSizeTexts::isInchesMeasurement reads it.
    auto* units = new RadioGroup;
    units->setObjectName(prefs::MeasurementInInches);
    units->addChoice(QString::fromStdString(ZOV_TRANSLATE("Inches", "awakeFromNib")), Value(true));
    units->addChoice(QString::fromStdString(ZOV_TRANSLATE("Centimetres", "awakeFromNib")), Value(false));
    Preferences::sharedPreferences().bind(*units, NSValueBinding, prefs::MeasurementInInches);
    layout->addWidget(units);
    layout->addStretch();
    awakeFromNib();
}

std::string PrintPreferencePane::paneName() const { return ZOV_TRANSLATE("Print", "paneName"); }
std::optional<std::string> PrintPreferencePane::paneToolTip() const
{
    return ZOV_TRANSLATE("Tool tip for print preference pane", "paneToolTip");
}

// --- the provider -------------------------------------------------------------------------------

const std::vector<PreferencePane*>& GeneralPreferencePanesController::preferencePanes()
{
    // Made once and kept to the end of the process (their views may sit in a window).
    static const std::vector<PreferencePane*>* panes = new std::vector<PreferencePane*>{
        new MainPreferencePane, new ManagePreferencePane, new ViewerPreferencePane, new UpdatePreferencePane,
        new PrintPreferencePane};
    // Every call returns the same vector, in the order General, Manage, View, Software Update,
    // Print.
    return *panes;
}

} // namespace vistel
