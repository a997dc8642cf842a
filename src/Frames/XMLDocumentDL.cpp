/*
 * Implements the picture-frame device list: the wrapper classes read the values of "size",
 * "device-profile" and device-type entries, and the list's queries walk those entries through
 * eachEntry. One list is shared per process, read once by defaultDocumentDL(). ReadXMLDL() decides
 * which file is read: it makes the data folders private, copies the shipped list there when no
 * local copy exists, and reads that copy or else the shipped one. After each read,
 * didReadDocument() renames entries whose numbers are out of range, so that no query sees them.
 */
#include "Frames/XMLDocumentDL.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/Bundle.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/RegularFile.h"
#include "Platform/UserDefaults.h"

namespace vistel {

namespace {

// A nil text and a text in which leadingNumber finds no number both give 0, so callers cannot tell
// them from a written 0.
double leadingNumberOf(const std::optional<std::string>& text)
{
    return text ? leadingNumber(*text).value_or(0) : 0;
}

// A diagonal's number as the list's numbers are compared: in single precision, so held within
// the range of a float (0 for a text without a number).
double diagonalNumber(std::string_view text)
{
    // Clamping before the cast keeps the double-to-float conversion in range, e.g. "1e300" becomes
    // the float maximum. Returning the float-rounded value makes "7.1" compare equal to a list
    // bound that was also rounded through float in matchResolutionsForSize.
    constexpr double largest = std::numeric_limits<float>::max();
    return float(std::clamp(leadingNumber(text).value_or(0), -largest, largest));
}

// Why an entry's value is refused: nil for a missing value and for a number from 1 to 65535
// (or 0 where `zeroAllowed`).
std::optional<std::string> refusedValue(const XMLNode& entry, const char* name, bool zeroAllowed)
{
    // A missing value is not refused, so an entry without, say, "maxframesize" passes this check.
    const std::optional<std::string> text = entry.getParameterByName(name);
    if (!text)
        return std::nullopt;
    const std::optional<double> value = leadingNumber(*text);
    if (value && (isFrameDimension(*value) || (zeroAllowed && *value == 0)))
        return std::nullopt;
    // The logged value is cut to 40 characters plus "..." so the log line stays short; a
    // 50-character value shows only its first 40.
    constexpr std::size_t shown = 40;
    return vistel::format("%@ \"%@\"", name, text->size() > shown ? text->substr(0, shown) + "..." : *text);
}

// Runs `body` on each enumerated node that really is a `Wrapper`; nodes of other types are
// skipped, and a null enumerator runs nothing.
template<class Wrapper>
void eachEntry(const Ref<XMLNodeEnumerator>& entries, auto&& body)
{
    if (!entries)
        return;
    while (Ref<XMLNode> node = entries->nextObject())
        if (auto* entry = dynamic_cast<Wrapper*>(node.get()))
            body(*entry);
}

} // namespace

// --- wrappers -------------------------------------------------------------------------------------------

Ref<XMLNode> XMLDeviceResolution::create(XMLDocumentPtr document, pugi::xml_node node)
{
    return Ref<XMLNode>::adopt(new XMLDeviceResolution(std::move(document), node));
}

// A "width" child that holds no number gives 0, not nil; only an absent child gives nil.
std::optional<double> XMLDeviceResolution::resolutionWidth() const
{
    const std::optional<std::string> text = getParameterByName("width");
    return text ? std::optional<double>(leadingNumber(*text).value_or(0)) : std::nullopt;
}

std::optional<double> XMLDeviceResolution::resolutionHeight() const
{
    const std::optional<std::string> text = getParameterByName("height");
    return text ? std::optional<double>(leadingNumber(*text).value_or(0)) : std::nullopt;
}

Ref<XMLNode> XMLDeviceProfile::create(XMLDocumentPtr document, pugi::xml_node node)
{
    return Ref<XMLNode>::adopt(new XMLDeviceProfile(std::move(document), node));
}

// A value that is not above 0, not a number, or not below the unsigned maximum gives 0, which
// keeps the cast in range; fractions are truncated, so "800.9" gives 800.
unsigned XMLDeviceProfile::width() const
{
    const double value = leadingNumberOf(getParameterByName("width"));
    return value > 0 && value < std::numeric_limits<unsigned>::max() ? unsigned(value) : 0;
}

unsigned XMLDeviceProfile::height() const
{
    const double value = leadingNumberOf(getParameterByName("height"));
    return value > 0 && value < std::numeric_limits<unsigned>::max() ? unsigned(value) : 0;
}

Ref<XMLNode> XMLDeviceType::create(XMLDocumentPtr document, pugi::xml_node node)
{
    return Ref<XMLNode>::adopt(new XMLDeviceType(std::move(document), node));
}

// An entry that lacks either id never matches, because an empty optional never equals a
// string_view.
bool XMLDeviceType::isEqual(std::string_view vendorID, std::string_view deviceID) const
{
    return getVendorID() == vendorID && getDeviceID() == deviceID;
}

// Only direct element children named "profile-list" count. With lists "A" and "B", profile "B" is
// supported and "C" is not; a profile without a name matches no list, so it is supported only when
// the type has none.
bool XMLDeviceType::isProfileSupported(const XMLDeviceProfile* profile) const
{
    if (!profile)
        return false;
    bool listed = false;
    const std::optional<std::string> name = profile->getDeviceName();
    for (pugi::xml_node child : getXMLNode().children()) {
        if (child.type() != pugi::node_element || std::string_view(child.name()) != "profile-list")
            continue;
        listed = true;
        if (name && xmlStringValue(child) == *name)
            return true;
    }
    return !listed;
}

// --- the list -------------------------------------------------------------------------------------------

namespace {

// A function-local static holds the shared list. sharedListFailed records a failed read so that
// defaultDocumentDL does not read again until it is reset.
std::unique_ptr<XMLDocumentDL>& sharedList()
{
    static std::unique_ptr<XMLDocumentDL> list;
    return list;
}
bool sharedListFailed = false;

} // namespace

// A strict ordering: equal sizes compare false both ways, so stable_sort keeps their list order.
// For example, 800×600 comes before 640×480 and before 800×480.
bool sizeComesBefore(const ItemSize& a, const ItemSize& b)
{
    if (a.width != b.width)
        return a.width > b.width;
    return a.height > b.height;
}

// The queries cast each enumerated node to these wrapper types, so these factories must be
// registered before any query runs.
void XMLDocumentDL::registerWrapperClasses()
{
    XMLNodeEnumerator::registerWrapperClass(XMLNodeType::DeviceProfile, &XMLDeviceProfile::create);
    XMLNodeEnumerator::registerWrapperClass(XMLNodeType::DeviceType, &XMLDeviceType::create);
    XMLNodeEnumerator::registerWrapperClass(XMLNodeType::DeviceResolution, &XMLDeviceResolution::create);
}

XMLDocumentDL::XMLDocumentDL()
{
    registerWrapperClasses();
}

// A new list is read before it is stored, so a failed list is discarded and only the failure flag
// remains.
XMLDocumentDL* XMLDocumentDL::defaultDocumentDL()
{
    if (!sharedList() && !sharedListFailed) {
        auto list = std::make_unique<XMLDocumentDL>();
        if (list->ReadXMLDL() == XMLResult::Done)
            sharedList() = std::move(list);
        else
            sharedListFailed = true;
    }
    return sharedList().get();
}

void XMLDocumentDL::resetDefaultDocumentDL()
{
    sharedList().reset();
    sharedListFailed = false;
}

// Entries without "minframesize" add nothing; duplicates are found by exact string comparison.
std::optional<std::vector<std::string>> XMLDocumentDL::getDeviceSizesArray() const
{
    if (!getXMLDocument())
        return std::nullopt;
    std::vector<std::string> sizes;
    eachEntry<XMLDeviceResolution>(getDeviceResolutionEnumerator(), [&](const XMLDeviceResolution& entry) {
        const std::optional<std::string> key = entry.deviceSize();
        if (key && std::find(sizes.begin(), sizes.end(), *key) == sizes.end())
            sizes.push_back(*key);
    });
    return sizes;
}

// An entry without a key never equals `size`; a missing width or height is stored as 0.
std::vector<ItemSize> XMLDocumentDL::getResolutionsForSize(std::string_view size) const
{
    std::vector<ItemSize> resolutions;
    eachEntry<XMLDeviceResolution>(getDeviceResolutionEnumerator(), [&](const XMLDeviceResolution& entry) {
        if (entry.deviceSize() == size)
            resolutions.push_back({float(entry.resolutionWidth().value_or(0)), float(entry.resolutionHeight().value_or(0))});
    });
    return resolutions;
}

// The inner `match` collects the resolutions whose range holds `size` and also gathers the bounds
// of every range it counts. A second call with a bound passes throwaway accumulators, so the first
// call's bounds stay as they were.
std::vector<ItemSize> XMLDocumentDL::matchResolutionsForSize(std::string_view diagonal) const
{
    auto match = [this](double size, double& largestMaximum, double& smallestMinimum, bool& seen) {
        std::vector<ItemSize> result;
        eachEntry<XMLDeviceResolution>(getDeviceResolutionEnumerator(), [&](const XMLDeviceResolution& entry) {
            const double maximum = float(leadingNumberOf(entry.maxDeviceSize()));
            const double minimum = float(leadingNumberOf(entry.minDeviceSize()));
            // An entry whose maximum is 0, missing or not a number is left out completely,
            // including from the bounds and `seen`.
            if (maximum == 0)
                return;
            if (minimum <= size && size <= maximum) {
                const ItemSize resolution {float(entry.resolutionWidth().value_or(0)), float(entry.resolutionHeight().value_or(0))};
                if (std::find(result.begin(), result.end(), resolution) == result.end())
                    result.push_back(resolution);
            }
            seen = true;
            smallestMinimum = std::min(smallestMinimum, minimum);
            largestMaximum = std::max(largestMaximum, maximum);
        });
        std::stable_sort(result.begin(), result.end(), sizeComesBefore);
        return result;
    };
    const double size = diagonalNumber(diagonal);
    double largestMaximum = 0;
    double smallestMinimum = std::numeric_limits<float>::max();
    bool seen = false;
    std::vector<ItemSize> result = match(size, largestMaximum, smallestMinimum, seen);
    if (!result.empty())
        return result;
    double ignoredMaximum = 0, ignoredMinimum = 0;
    bool ignoredSeen = false;
    // With ranges 7–8 and 10–12, "15" matches nothing and is matched again at 12; "5" is matched
    // again at 7 on the next line; "9" lies in the gap and gets the empty list. The `!= 0` check
    // stops a rerun at 0 when no range was counted.
    if (size > largestMaximum && largestMaximum != 0)
        return match(largestMaximum, ignoredMaximum, ignoredMinimum, ignoredSeen);
    // `seen` is needed because smallestMinimum starts at the float maximum, which any diagonal
    // would be below.
    if (seen && size < smallestMinimum)
        return match(smallestMinimum, ignoredMaximum, ignoredMinimum, ignoredSeen);
    return result;
}

// Only the first "defaults" entry is read; a missing enumerator is logged, and an entry without
// "FrameSize" gives nil.
std::optional<std::string> XMLDocumentDL::defaultFrameSize() const
{
    Ref<XMLNodeEnumerator> defaults = getXMLNodeEnumerator(XMLNodeType::Defaults);
    if (!defaults) {
        ZovLog("Can't load defaults from XML");
        return std::nullopt;
    }
    Ref<XMLNode> first = defaults->nextObject();
    return first ? first->getParameterByName("FrameSize") : std::nullopt;
}

// The arguments are passed to isEqual in vendor-then-device order, the reverse of this method's
// own parameter order.
bool XMLDocumentDL::isDeviceDPF(std::string_view deviceID, std::string_view vendorID) const
{
    if (!getXMLDocument())
        return true;
    bool found = false;
    eachEntry<XMLDeviceType>(getDeviceTypeEnumerator(), [&](const XMLDeviceType& type) {
        found = found || type.isEqual(vendorID, deviceID);
    });
    return found;
}

// --- reading ----------------------------------------------------------------------------------------------

void XMLDocumentDL::didReadDocument(const std::shared_ptr<pugi::xml_document>& document, std::string_view source)
{
    // Every entry is judged before any changes, so that one inside another is judged too.
    std::vector<std::pair<pugi::xml_node, std::string>> refused;
    // For each entry of `nodeType`, the values are checked in the given order. The first refused
    // value logs one line and records the rename, and `break` stops further checks, so an entry
    // with two bad values is logged and renamed once.
    auto check = [&](int nodeType, const char* kind, std::initializer_list<std::pair<const char*, bool>> values) {
        const Ref<XMLNodeEnumerator> entries = XMLNodeEnumerator::create(document, nodeType);
        // Without an enumerator the loop does not run, and nothing is refused.
        while (const Ref<XMLNode> entry = entries ? entries->nextObject() : nullptr) {
            for (const auto& [name, zeroAllowed] : values) {
                if (const std::optional<std::string> why = refusedValue(*entry, name, zeroAllowed)) {
                    ZovLog(vistel::format("XMLDocumentDL: %@ refuses a \"%@\" entry: %@ is not a number from 1 to 65535",
                                          source, kind, *why));
                    refused.emplace_back(entry->getXMLNode(), std::string("refused-") + kind);
                    break;
                }
            }
        }
    };
    // A maximum of 0 is the documented "no maximum".
    check(XMLNodeType::DeviceResolution, "size",
          {{"minframesize", false}, {"maxframesize", true}, {"width", false}, {"height", false}});
    // Device profiles are checked only on their pixel size; their diagonal-free values have no
    // range to keep.
    check(XMLNodeType::DeviceProfile, "device-profile", {{"width", false}, {"height", false}});
    // Renamed, a refused entry is one no query finds; what it holds stays where it is.
    for (auto& [node, name] : refused)
        node.set_name(name.c_str());
}

std::string XMLDocumentDL::getXMLBundlePath()
{
    return Bundle::main()->pathForResource(ResourceName, ResourceType);
}

// An empty or relative folder gives nil, so no local copy is ever placed on a relative path.
std::optional<std::string> XMLDocumentDL::getApplicationSupportDirectory()
{
    std::string folder = applicationSupportFolder();
    if (folder.empty() || folder.front() != '/') {
        ZovLog("getApplicationSupportDirectory FSFindFolder can't get application support directory");
        return std::nullopt;
    }
    return folder;
}

// A bundle name that is missing, not a string or empty gives nil, because it names the folder the
// copy lives in.
std::optional<std::string> XMLDocumentDL::localCopyPath()
{
    const std::optional<std::string> folder = getApplicationSupportDirectory();
    if (!folder)
        return std::nullopt;
    const Value& name = Bundle::main()->objectForInfoDictionaryKey("CFBundleName");
    if (!name.isString() || name.toString().empty()) {
        ZovLog("XMLDocumentDL::ReadXMLDL can't load CFBundleName");
        return std::nullopt;
    }
    return *folder + "/Zov Systems/" + name.toString() + "/" + ResourceName + "." + ResourceType;
}

std::int32_t XMLDocumentDL::ReadXMLDL()
{
    if (!getApplicationSupportDirectory())
        return XMLResult::NoApplicationSupportFolder;
    const std::optional<std::string> local = localCopyPath();
    if (!local)
        return XMLResult::NoBundleName;
    // The data folder and the program's folder in it are the user's own, or they are not used
    // (another user's, or others may write them): the list shipped with the program is read
    // instead. Nobody else may put a list there.
    const std::string bundleFolder = std::filesystem::path(*local).parent_path();
    // The parent folder is checked first, so the program's folder is made inside one already
    // checked. If either folder cannot be kept private, the local copy is not touched and the
    // shipped list is read.
    for (const std::string& folder : {parentFolderPath(bundleFolder), bundleFolder})
        if (const FolderOwnership ownership = keepFolderPrivate(folder, MakeFolder::IfMissing); !ownership) {
            ZovLog("XMLDocumentDL::ReadXMLDL " + folder + " is not used: " + ownership.why());
            return ReadXMLFromBundle();
        }
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link at the name counts as existing
    // and nothing is written through it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*local, error))) {
        // Whole or not at all, and never through a link that took the name meanwhile.
        Value::Bytes shipped;
        SafeSaveOptions save;
        save.newFileOnly = true;
        save.linkAtPath = LinkAtPath::Replace;
        // The copy is written only when the shipped file was read whole within MaximumFileSize,
        // and newFileOnly keeps a file that appeared meanwhile. A failed write is not checked
        // here: the read below then fails and the shipped list is used.
        if (readRegularFile(getXMLBundlePath(), shipped, MaximumFileSize) == 0)
            FileSystemFunctions::writeNSDataToFile(*local, &shipped, save);
    }
    // A local copy that cannot be read stays as it is; only this run falls back to the shipped
    // list.
    if (ReadXMLFile(*local) == XMLResult::Done)
        return XMLResult::Done;
    ZovLog("XMLDocumentDL::ReadXMLDL can't read " + *local + ", reading the list of the application");
    return ReadXMLFromBundle();
}

} // namespace vistel
