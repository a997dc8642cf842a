/*
 * Keeps a device's facts as named values in keyDict_, under mutex_: every getter reads one value
 * or a copy of the dictionary through parameter() or keyDictionary(), and every setter goes
 * through setParameter(), each holding the lock only for that step. Typed getters turn the value
 * into a flag or text; the optional setters leave the value alone when given nothing. The category
 * names are translated on first use and kept for the process. generateDeviceKey() turns a list of
 * parameter names into the key text, which setKey() stores.
 */
#include "Common/Volumes/ZovDeviceInfo.h"

#include "Platform/Exception.h"
#include "ZovTranslatorManager.h"

namespace vistel {

namespace {

const char* const CategoriesSelector = "initialize";

} // namespace

// A function-local static is built once, thread-safely, on the first call; later calls return that
// same translated string.
const std::string& ZovDeviceInfo::generalUSBFileStorageCategory()
{
    static const std::string text = ZOV_TRANSLATE_CLASS("General USB File Storage", CategoriesSelector);
    return text;
}

const std::string& ZovDeviceInfo::pictureFrameCategory()
{
    static const std::string text = ZOV_TRANSLATE_CLASS("Picture Frame", CategoriesSelector);
    return text;
}

const std::string& ZovDeviceInfo::sharedVolumeCategory()
{
    static const std::string text = ZOV_TRANSLATE_CLASS("Shared volume", CategoriesSelector);
    return text;
}

const std::string& ZovDeviceInfo::imageCapturingDeviceCategory()
{
    static const std::string text = ZOV_TRANSLATE_CLASS("Image capturing device", CategoriesSelector);
    return text;
}

Value ZovDeviceInfo::parameter(std::string_view name) const
{
    // Returns a copy, so the caller uses it after the lock is gone.
    Locker lock(mutex_);
    return keyDict_.get(name);
}

Value ZovDeviceInfo::keyDictionary() const
{
    Locker lock(mutex_);
    return keyDict_;
}

void ZovDeviceInfo::setParameter(std::string name, Value value)
{
    Locker lock(mutex_);
    keyDict_.set(std::move(name), std::move(value));
}

void ZovDeviceInfo::removeParameter(std::string_view name)
{
    Locker lock(mutex_);
    keyDict_.remove(name);
}

bool ZovDeviceInfo::flag(std::string_view name) const
{
    // Passes false as toBool's fallback.
    return parameter(name).toBool(false);
}

std::string ZovDeviceInfo::text(std::string_view name) const
{
    return parameter(name).toString();
}

std::string ZovDeviceInfo::vendorID() const
{
    return text(DeviceParameter::VendorID);
}

void ZovDeviceInfo::setVendorID(const Value& vendor)
{
    // A null value is stored as "Unknown"; any other value as its description text.
    setParameter(DeviceParameter::VendorID, vendor.isNull() ? std::string("Unknown") : vendor.description());
}

std::string ZovDeviceInfo::productID() const
{
    return text(DeviceParameter::ProductID);
}

void ZovDeviceInfo::setProductID(const Value& product)
{
    setParameter(DeviceParameter::ProductID, product.isNull() ? std::string("Unknown") : product.description());
}

std::string ZovDeviceInfo::setDeviceModelVersion() const
{
    return text(DeviceParameter::ModelVersion);
}

void ZovDeviceInfo::setDeviceModelVersion(const std::optional<std::string>& version)
{
    // nullopt leaves the stored version as it was; these setters cannot clear a parameter, only
    // removeParameter() does.
    if (version)
        setParameter(DeviceParameter::ModelVersion, *version);
}

std::string ZovDeviceInfo::displayName() const
{
    const Value name = parameter(DeviceParameter::DisplayName);
    // An absent or non-string parameter falls back to the name set with setName().
    return name.isString() ? name.asString() : name_;
}

void ZovDeviceInfo::setDisplayName(const std::optional<std::string>& name)
{
    if (name)
        setParameter(DeviceParameter::DisplayName, *name);
}

std::string ZovDeviceInfo::deviceModel() const
{
    return text(DeviceParameter::ModelName);
}

void ZovDeviceInfo::setDeviceModel(const std::optional<std::string>& model)
{
    if (model)
        setParameter(DeviceParameter::ModelName, *model);
}

std::optional<std::string> ZovDeviceInfo::deviceCategory() const
{
    const Value category = parameter(DeviceParameter::CategoryName);
    // An absent or non-string category yields nullopt rather than an empty string.
    if (!category.isString())
        return std::nullopt;
    return category.asString();
}

void ZovDeviceInfo::setDeviceCategory(const std::optional<std::string>& category)
{
    if (category)
        setParameter(DeviceParameter::CategoryName, *category);
}

bool ZovDeviceInfo::deviceHandledByUser() const
{
    return flag(DeviceParameter::HandledByUser);
}

void ZovDeviceInfo::setDeviceHandledByUser(bool handled)
{
    setParameter(DeviceParameter::HandledByUser, handled);
}

std::string ZovDeviceInfo::type() const
{
    return text(DeviceParameter::Type);
}

std::string ZovDeviceInfo::deviceSerialNumber() const
{
    return text(DeviceParameter::SerialNumber);
}

bool ZovDeviceInfo::isEqual(const ZovDeviceInfo& other) const
{
    // Only type and key are compared: two devices with one key but different types are not equal,
    // and other parameters are ignored.
    return type() == other.type() && key() == other.key();
}

std::string ZovDeviceInfo::generateDeviceKey(const std::vector<std::string>& names) const
{
    std::string key;
    // The lock is held across the whole loop so the key comes from one state of the dictionary;
    // `value` refers into keyDict_ and is only read while locked.
    Locker lock(mutex_);
    for (const std::string& name : names) {
        const Value& value = keyDict_.get(name);
        // For {ProductID, VendorID} with product "4660" and no vendor:
        // "ZovProductIDParameter=4660;ZovVendorIDParameter=(null);".
        key += name + "=" + (value.isNull() ? std::string("(null)") : value.description()) + ";";
    }
    return key;
}

void ZovDeviceInfo::setKey(std::string key)
{
    // key_ is not under mutex_; it is set once at creation, before other threads see the object.
    if (key.empty())
        throw Exception("Invalid key", "- (void) setKey : (NSString *) deviceKey");
    key_ = std::move(key);
}

void ZovDeviceInfo::setDeviceSerialNumber(const std::optional<std::string>& serial)
{
    if (serial)
        setParameter(DeviceParameter::SerialNumber, *serial);
}

void ZovDeviceInfo::setType(std::string type)
{
    setParameter(DeviceParameter::Type, std::move(type));
}

} // namespace vistel
