/*
 * Keeps the program's preferences in the standard user defaults. The first call to
 * sharedPreferences registers a defaults table, which depends on the locale, and a ranges table.
 * Reads go straight to the defaults. setValue and bind pass through a controller under
 * "values."-prefixed paths. A repeating timer saves unsaved changes and waits 60 seconds after a
 * failed save. CameraDevicePreferences turns into a three-item array and back.
 * ItemsViewPreferences keeps three bound browser flags and turns them into item and folder masks.
 */
#include "Preferences/Preferences.h"

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ThreadSafety.h"
#include "Platform/UserDefaults.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

// pathForKey adds this prefix to make a controller path, and keyForPath strips it again.
constexpr std::string_view ValuesPrefix = "values.";

// Widths and heights are widened from float, so the stored reals keep float rounding: 8.3f is
// stored as 8.300000190734863, not 8.3.
Value paper(float width, float height, std::string name)
{
    return Value::dictionary({{"PaperInfoDictionaryKeyWidth", Value(static_cast<double>(width))},
                              {"PaperInfoDictionaryKeyHeight", Value(static_cast<double>(height))},
                              {"PaperInfoDictionaryKeyName", Value(std::move(name))}});
}

} // namespace

// --- the print window's size lists --------------------------------------------------------

Value PrintSizeLists::predefindedDocumentSizes()
{
    struct Size {
        const char* name;
        float width, height;
    };
    // Each name goes through ZOV_TRANSLATE_CLASS under this function's context string, so the
    // stored name is whatever that macro gives when the table is built.
    static const Size sizes[] = {
        {"A3", 11.7f, 16.5f},       {"A4", 8.3f, 11.7f},        {"A5", 5.8f, 8.3f},          {"A6", 4.1f, 5.8f},
        {"B3(ISO)", 13.9f, 19.7f},  {"B4(ISO)", 9.8f, 13.9f},   {"B5(ISO)", 6.9f, 9.8f},     {"B6(ISO)", 4.9f, 6.9f},
        {"B3(JIS)", 14.3f, 20.3f},  {"B4(JIS)", 10.1f, 14.3f},  {"B5(JIS)", 7.2f, 10.1f},    {"B6(JIS)", 5.0f, 7.2f},
        {"US Letter", 8.5f, 11.0f}, {"US Legal", 8.5f, 14.0f},  {"Ledger", 17.0f, 11.0f},    {"Tabloid", 11.0f, 17.0f},
    };
    // Starting from an empty array means the result is always an array, with the 16 entries in
    // table order.
    Value list = Value::array();
    for (const Size& size : sizes)
        list.append(paper(size.width, size.height, ZOV_TRANSLATE_CLASS(size.name, "predefindedDocumentSizes")));
    return list;
}

Value PrintSizeLists::predefindedPrintSizes()
{
    // Each row is width, then height; these entries get an empty name.
    static const float sizes[][2] = {{0.98425f, 0.98425f}, {3.46456f, 5.0f}, {3.97637f, 5.98424f},
                                     {5.0f, 6.96849f},     {10.0f, 7.99211f}, {11.7f, 16.5f}};
    Value list = Value::array();
    for (const auto& size : sizes)
        list.append(paper(size[0], size[1], ""));
    return list;
}

// --- Preferences --------------------------------------------------------------------------

Preferences& Preferences::sharedPreferences()
{
    // Creation and registerDefaults both run under the lock, so no caller can get the instance
    // before its defaults and ranges are registered.
    static Mutex lock;
    static Preferences* shared GUARDED_BY(lock) = nullptr;
    Locker guard(lock);
    if (!shared) {
        shared = new Preferences(UserDefaults::standard());
        shared->registerDefaults();
    }
    return *shared;
}

// The controller works on the same defaults object, so its writes are what valueForKey reads back.
Preferences::Preferences(UserDefaults& defaults)
    : defaults_(defaults)
    , controller_(defaults)
{
}

// The timer's callback captures this, so it is stopped before the object goes away.
Preferences::~Preferences()
{
    if (saveTimer_)
        saveTimer_->invalidate();
}

std::string Preferences::pathForKey(std::string_view key) { return std::string(ValuesPrefix) + std::string(key); }

// "values.ShowFolders" gives "ShowFolders"; a path without the prefix, or one shorter than it,
// comes back unchanged.
std::string Preferences::keyForPath(std::string_view path)
{
    if (path.substr(0, ValuesPrefix.size()) == ValuesPrefix)
        path.remove_prefix(ValuesPrefix.size());
    return std::string(path);
}

std::string Preferences::userPicturesFolderPath() { return userFolders().pictures; }
std::string Preferences::userHomeFolderPath() { return userFolders().home; }
std::string Preferences::userDesktopFolderPath() { return userFolders().desktop; }

// Tries the stored open folder, then the pictures folder; if the choice is empty, missing, or not
// a directory, the home folder is used.
std::string Preferences::defaultBrowserPanelSelectedLoaction()
{
    std::string folder = UserDefaults::standard().stringForKey(prefs::DefaultOpenFolder);
    if (folder.empty())
        folder = userPicturesFolderPath();
    bool isFolder = false;
    if (folder.empty() || !FileSystemFunctions::fileExistsAtPath(folder, &isFolder) || !isFolder)
        folder = userHomeFolderPath();
    return folder;
}

Value Preferences::defaultsTable(const QLocale& locale)
{
    // Only the US imperial system counts as inches; every other system, including the UK one,
    // gives 0.
    const bool inches = locale.measurementSystem() == QLocale::ImperialUSSystem;
    // Integers are written as long long so they are stored as Integer values, not reals.
    Value table = Value::dictionary({
        {prefs::UpdateAutomatically, Value(true)},
        {prefs::DefaultZoomMode, Value(0LL)},
        {prefs::MakeCopyOnRotate, Value(false)},
        {prefs::ShowRotateAlert, Value(true)},
        {prefs::MeasurementInInches, Value(inches ? 1LL : 0LL)},
        {prefs::DefaultPaperName, Value(std::string("A4"))},
        {prefs::PrintingCrop, Value(false)},
        {prefs::PrintingAutorotate, Value(false)},
        {prefs::PrintSizes, PrintSizeLists::predefindedPrintSizes()},
        {prefs::DocumentSizes, PrintSizeLists::predefindedDocumentSizes()},
        {prefs::ShowNonImagesFiles, Value(false)},
        {prefs::BrowserPanelWidth, Value(300LL)},
        {prefs::BrowseInsideBundles, Value(false)},
        {prefs::ShowFolders, Value(true)},
        {prefs::ShowConvertImagesAlert, Value(true)},
        {prefs::ShowResetFrameAlert, Value(true)},
        {prefs::LoadLastLocation, Value(true)},
        {prefs::DefaultOpenFolder, Value(defaultBrowserPanelSelectedLoaction())},
        {prefs::LaunchOnCameraConnection, Value(false)},
        {prefs::ThumbnailSpacing, Value(3.0)},
        {prefs::ShowSlideBorder, Value(false)},
        {prefs::ShowSlideBackground, Value(false)},
        {prefs::ShowFrame, Value(false)},
        {prefs::ShowDropShadow, Value(false)},
        {prefs::ShowLockedOverlay, Value(true)},
        {prefs::ShowTaggedOverlay, Value(false)},
        {prefs::ShowRatingOverlay, Value(false)},
        {prefs::ShowIconOverlay, Value(false)},
        {prefs::ShowFileName, Value(true)},
        {prefs::ShowCategoryOverlay, Value(false)},
        {prefs::ShowAutoRotateOverlay, Value(false)},
        {prefs::CheckImageCapturePreferences, Value(false)},
        {prefs::DisabledCharacterPalette, Value(true)},
        {prefs::CategoriesDoNotShowRemoveAlert, Value(false)},
    });
    // What the catalogue reads, with the defaults it reads them with.
    const Value catalogue = prefs::catalogueDefaults();
    // Catalogue entries are set after the table is built, so a key found in both takes the
    // catalogue's value.
    for (const auto& [key, value] : catalogue.asDictionary())
        table.set(key, value);
    return table;
}

Value Preferences::rangesTable()
{
    // A range is a two-item array [minimum, maximum] of reals.
    auto range = [](double minimum, double maximum) { return Value::array({Value(minimum), Value(maximum)}); };
    Value table = Value::dictionary({
        {prefs::DefaultZoomMode, range(0, 4)},
        {prefs::MeasurementInInches, range(0, 1)},
        {prefs::ThumbnailSize, range(MinimumThumbnailSize, MaximumThumbnailSize)},
        {prefs::ThumbnailSpacing, range(0, 20)},
    });
    // set() stores "DocumentSizes.*.PaperInfoDictionaryKeyWidth" as one flat key with the dots and
    // star in its text; how it matches is left to registerRanges.
    for (const char* list : {prefs::DocumentSizes, prefs::PrintSizes})
        for (const char* side : {"PaperInfoDictionaryKeyWidth", "PaperInfoDictionaryKeyHeight"})
            table.set(std::string(list) + ".*." + side, range(MinimumPaperSide, MaximumPaperSide));
    return table;
}

void Preferences::registerDefaults()
{
    // Defaults are registered before ranges. DisabledCharacterPalette is then written as true
    // through the controller on every registration, which replaces any stored false, and the
    // result is saved at once.
    defaults_.registerDefaults(defaultsTable(QLocale::system()));
    defaults_.registerRanges(rangesTable());
    setValue(Value(true), prefs::DisabledCharacterPalette);
    defaults_.synchronize();
}

// Reads straight from the defaults, without the controller, so the key needs no prefix.
Value Preferences::valueForKey(std::string_view key) const { return defaults_.objectForKey(key); }

void Preferences::setValue(Value value, std::string_view key)
{
    // Writes under the same prefixed path that bind() uses for the key.
    controller_.setValueForKeyPath(std::move(value), pathForKey(key));
}

bool Preferences::boolForKey(std::string_view key) const { return defaults_.boolForKey(key); }
std::int64_t Preferences::integerForKey(std::string_view key) const { return defaults_.integerForKey(key); }
double Preferences::doubleForKey(std::string_view key) const { return defaults_.doubleForKey(key); }
std::string Preferences::stringForKey(std::string_view key) const { return defaults_.stringForKey(key); }

// The first segment names a top-level default, and the rest is looked up inside it:
// "ThumbnailStyle.Size" reads "Size" from the "ThumbnailStyle" dictionary. A missing or
// non-dictionary group gives null.
Value Preferences::valueForKeyPath(std::string_view keyPath) const
{
    const std::size_t dot = keyPath.find('.');
    if (dot == std::string_view::npos)
        return valueForKey(keyPath);
    Value group = defaults_.objectForKey(keyPath.substr(0, dot));
    if (!group.isDictionary())
        return {};
    return group.getPath(keyPath.substr(dot + 1));
}

void Preferences::setValueForKeyPath(Value value, std::string_view keyPath)
{
    const std::size_t dot = keyPath.find('.');
    if (dot == std::string_view::npos) {
        defaults_.setObject(std::move(value), keyPath);
        return;
    }
    // With a dot, the whole dotted path goes to setObject, but only if the group already holds a
    // dictionary.
    if (!defaults_.objectForKey(keyPath.substr(0, dot)).isDictionary())
        return; // no group: nothing is written
    defaults_.setObject(std::move(value), keyPath);
}

void Preferences::bind(BindableControl& control, std::string binding, std::string_view key, const Value& options)
{
    controller_.bind(control, std::move(binding), pathForKey(key), options);
}

// A new call replaces the earlier timer.
void Preferences::startSavingOnChanges(RunLoop* loop)
{
    if (saveTimer_)
        saveTimer_->invalidate();
    // Fires every second in the common modes. It does nothing while nothing is unsaved or the
    // retry time has not come; a failed save pushes the next try 60 seconds out.
    saveTimer_ = loop->scheduleTimer(1.0, true, [this](RunLoop::Timer&) {
        if (!defaults_.hasUnsavedChanges() || RunLoop::Clock::now() < retryAfter_)
            return;
        if (!defaults_.synchronize())
            retryAfter_ = RunLoop::Clock::now() + std::chrono::seconds(60);
    }, {NSRunLoopCommonModes});
}

bool Preferences::synchronize() { return defaults_.synchronize(); }

// --- CameraDevicePreferences ------------------------------------------------------------------

CameraDevicePreferences CameraDevicePreferences::cameraDevicePreferencesWithName(const std::optional<std::string>& name)
{
    CameraDevicePreferences preferences;
    // A missing name becomes the empty string.
    preferences.name_ = name.value_or(std::string());
    return preferences;
}

std::optional<CameraDevicePreferences> CameraDevicePreferences::fromArchive(const Value& archive)
{
    // Only the shape [string name, number capacity, number enabled] is accepted; two or four
    // items, or a string capacity, give nullopt. Booleans count as numbers, so a capacity of true
    // reads as 1, and 2.9 reads as 2.
    if (!archive.isArray() || archive.size() != 3 || !archive.at(0).isString() || !archive.at(1).isNumber() ||
        !archive.at(2).isNumber())
        return std::nullopt;
    CameraDevicePreferences preferences = cameraDevicePreferencesWithName(archive.at(0).asString());
    preferences.capacity_ = archive.at(1).toInt64();
    preferences.enabled_ = archive.at(2).toBool();
    return preferences;
}

Value CameraDevicePreferences::archive() const
{
    // Capacity is written as an integer and enabled as a boolean, which fromArchive reads back
    // because a boolean counts as a number.
    return Value::array({Value(name_), Value(static_cast<long long>(capacity_)), Value(enabled_)});
}

// --- ItemsViewPreferences -----------------------------------------------------------------

ItemsViewPreferences& ItemsViewPreferences::shared()
{
    // The function-local static runs this once, and the first call also creates the shared
    // Preferences.
    static ItemsViewPreferences* shared = [] {
        auto* instance = new ItemsViewPreferences;
        instance->bindTo(Preferences::sharedPreferences());
        return instance;
    }();
    return *shared;
}

void ItemsViewPreferences::bindTo(Preferences& preferences)
{
    const Value continuous = Value::dictionary({{NSContinuouslyUpdatesValueBindingOption, Value(true)}});
    // While binding_ is set, any set() caused by these bind calls posts no mask notification.
    binding_ = true;
    preferences.bind(*this, "showUndecodableFiles", prefs::ShowNonImagesFiles, continuous);
    preferences.bind(*this, "showFolders", prefs::ShowFolders, continuous);
    preferences.bind(*this, "showBundles", prefs::BrowseInsideBundles, continuous);
    binding_ = false;
}

std::uint32_t ItemsViewPreferences::itemsMask() const
{
    // Starts from a fixed base and ORs in one bit per flag. showUndecodableFiles adds its bit when
    // false, and the other two add theirs when true; with all three false the mask is 0x259.
    std::uint32_t mask = 0x219;
    if (!showUndecodableFiles_)
        mask |= 0x40;
    if (showBundles_)
        mask |= 0x100;
    if (showFolders_)
        mask |= 0x4;
    return mask;
}

// Differs only by 0x100 under showBundles, the same bit that itemsMask uses.
std::uint32_t ItemsViewPreferences::foldersMask() const { return showBundles_ ? 0x315 : 0x215; }

// An unknown binding name gives nullptr, so bindingValue answers null and set() does nothing.
bool* ItemsViewPreferences::field(std::string_view binding)
{
    if (binding == "showUndecodableFiles")
        return &showUndecodableFiles_;
    if (binding == "showFolders")
        return &showFolders_;
    if (binding == "showBundles")
        return &showBundles_;
    return nullptr;
}

Value ItemsViewPreferences::bindingValue(std::string_view binding) const
{
    // The const_cast lets this reuse field(); the flag is only read.
    bool* value = const_cast<ItemsViewPreferences*>(this)->field(binding);
    return value ? Value(*value) : Value();
}

// A value that is not a number reads as false. fromBinding is true so the change is not reported
// back to the binding.
void ItemsViewPreferences::setBindingValue(std::string_view binding, const Value& value)
{
    set(binding, value.toBool(), true);
}

void ItemsViewPreferences::set(std::string_view binding, bool value, bool fromBinding)
{
    bool* stored = field(binding);
    // A value equal to the stored one returns early, with no report and no notification.
    if (!stored || *stored == value)
        return;
    *stored = value;
    // Only changes made through the setters are reported to the binding.
    if (!fromBinding)
        bindingValueChanged(binding, true);
    // Posted for changes from both the setters and the binding, except while bindTo runs.
    if (!binding_)
        NotificationCenter::defaultCenter().postNotificationName(ItemsViewPreferencesItemsMaskChanged);
}

// Each setter goes through set(), so the binding is told and the mask notification is posted.
void ItemsViewPreferences::setShowUndecodableFiles(bool value) { set("showUndecodableFiles", value, false); }
void ItemsViewPreferences::setShowFolders(bool value) { set("showFolders", value, false); }
void ItemsViewPreferences::setShowBundles(bool value) { set("showBundles", value, false); }

} // namespace vistel
