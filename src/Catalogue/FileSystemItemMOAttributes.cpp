// Attribute groups of catalogue items: text attributes kept in Tag objects, the database fields
// and the image facts read through them.

#include <charconv>
#include <cmath>
#include <utility>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/Formatter.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Log.h"
#include "ZovTranslatorManager.h"

namespace vistel {

using store::ManagedObject;

namespace {

// The name text of a tag (its TagName's value).
std::string tagNameText(ManagedObject* tag)
{
    // A tag with no name object, or a name object with no value, gives an empty string;
    // attributeNamesForTag relies on that to leave such tags out.
    auto name = tag->toOne("name");
    return name ? name->stringValue("value").value_or(std::string()) : std::string();
}

// "2026-12-09 23:09:04 +0000", as a date describes itself.
std::string dateDescription(const Date& date)
{
    // Only the exact 20-character UTC form "YYYY-MM-DDTHH:MM:SSZ" is rewritten: the date and time
    // are cut out around the 'T' and " +0000" is appended. Any other shape, such as one with
    // fractional seconds or an offset, is returned as iso8601() gave it.
    std::string text = date.iso8601(); // 2026-12-09T23:09:04Z
    if (text.size() == 20 && text[10] == 'T' && text.back() == 'Z')
        return text.substr(0, 10) + " " + text.substr(11, 8) + " +0000";
    return text;
}

// A number's floatValue of a text ('.' always; 0 when it reads none).
float floatValueOf(const Value& value)
{
    // Numbers are converted directly. Text has its leading spaces and '+' signs skipped, because
    // from_chars accepts neither. from_chars reads the longest numeric prefix, so "72 dpi" gives
    // 72. On failure it leaves result untouched, so the 0 stays.
    if (value.isNumber())
        return static_cast<float>(value.toDouble());
    const std::string& text = value.asString();
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && (*begin == ' ' || *begin == '+'))
        ++begin;
    float result = 0;
    std::from_chars(begin, end, result);
    return result;
}

// A real as few digits as give it back: a rational's decimals (415/100 is "4.15"), and a
// number read as a float ("1.57", not the "1.5700000524639703" of its double).
std::string realText(double value)
{
    // If the double survives a round trip through float, the float's shortest form is printed:
    // 1.57f widened prints "1.57" instead of its long double digits. Otherwise the double's own
    // shortest form is used, so 4.15 stays "4.15". Non-finite values always take the double path.
    // 64 characters hold any shortest double form.
    char text[64];
    const float single = static_cast<float>(value);
    const auto end = std::isfinite(value) && static_cast<double>(single) == value
        ? std::to_chars(text, text + sizeof text, single).ptr
        : std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// What a value without a text is, for the debug log.
std::string untoldKind(const Value& value)
{
    // Called only for values that attributeValueToString turned down. Anything that is neither
    // data nor a dictionary is reported as "an object".
    if (value.isData())
        return "data of " + std::to_string(value.asData().size()) + " bytes";
    return value.isDictionary() ? "a dictionary" : "an object";
}

} // namespace

// The result is what gets stored as a tag's "value" text. nullopt means no text, and
// setStringValue is then given no value.
std::optional<std::string> FileSystemItemMO::attributeValueToString(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null: return std::nullopt;
    case Value::Type::Boolean:
    case Value::Type::Integer: return value.description();
    case Value::Type::Real: return realText(value.toDouble());
    case Value::Type::String: return value.asString();
    case Value::Type::Date: return dateDescription(value.toDate());
    case Value::Type::Array: {
        // "4.15 4.15 2.2 2.2": elements apart, as the metadata tools show them.
        std::string joined;
        bool first = true;
        // Nested arrays are flattened through the recursion. An element with no text still adds
        // its separator, so it shows up as a doubled space.
        for (const Value& element : value.asArray()) {
            if (!first)
                joined += " ";
            first = false;
            joined += attributeValueToString(element).value_or(std::string());
        }
        return joined;
    }
    default: break;
    }
    return std::nullopt; // data (a maker note) and dictionaries have no text to keep
}

// Tags are keyed by their name text. emplace keeps the first of two same-named tags, and unnamed
// tags share the "" key. A null tag gives an empty map.
std::map<std::string, Ref<ManagedObject>> FileSystemItemMO::objectTags(ManagedObject* tag)
{
    std::map<std::string, Ref<ManagedObject>> tags;
    if (!tag)
        return tags;
    for (const auto& sub : tag->toMany("tags"))
        tags.emplace(tagNameText(sub.get()), sub);
    return tags;
}

// The group tag hangs from this item through "parentElement". With createIfNotExists false,
// readers can look it up without adding rows.
Ref<ManagedObject> FileSystemItemMO::subTagObjectByName(std::string_view group, bool createIfNotExists)
{
    MediaDatabase* database = mediaDatabase();
    if (!database)
        return {};
    return database->tagOf(this, "parentElement", group, createIfNotExists);
}

void FileSystemItemMO::setAttribute(const Value& value, std::string_view name, std::string_view group)
{
    // The kTagFileSystemItem group is not a tag group: it is routed to the item's own properties
    // by key.
    if (group == kTagFileSystemItem) {
        setValueForItemKey(value, name);
        return;
    }
    MediaDatabase* database = mediaDatabase();
    // The group and attribute tags are created when absent, so writing a null value still leaves
    // an attribute tag, holding no text.
    auto groupTag = subTagObjectByName(group, true);
    if (!database || !groupTag)
        return;
    auto attribute = database->tagOf(groupTag.get(), "parentTag", name, true);
    if (!attribute)
        return;
    attribute->setStringValue("value", attributeValueToString(value));
    // Listeners are told about the group after the text is set, whether or not it changed.
    database->noteUserDataChanged(*this, group);
}

Value FileSystemItemMO::attributeWithName(std::string_view name, std::string_view group)
{
    // For the item's own properties, an unknown key gives a Null Value. A known key with no value
    // gives "", so callers can tell the two apart.
    if (group == kTagFileSystemItem) {
        auto value = valueForItemKey(name);
        if (!value)
            return Value();
        return value->isNull() ? Value("") : *value;
    }
    MediaDatabase* database = mediaDatabase();
    auto groupTag = subTagObjectByName(group, false);
    if (!database || !groupTag)
        return Value();
    auto attribute = database->tagOf(groupTag.get(), "parentTag", name, false);
    if (!attribute)
        return Value();
    // Values come back as the stored text, never as the typed value that was set. Callers such as
    // userDimensionsInches therefore parse numbers with floatValueOf.
    auto text = attribute->stringValue("value");
    return text ? Value(*text) : Value();
}

std::set<std::string> FileSystemItemMO::attributeNamesForTag(std::string_view group)
{
    std::set<std::string> names;
    MediaDatabase* database = mediaDatabase();
    if (!database)
        return names;
    // Reading creates nothing: an item without the group has no names. A value whose name row a
    // salvage could not read back is no name the user gave: it is counted as lost, not listed.
    if (auto tags = database->tagsOf(this, group, false))
        for (const auto& tag : *tags)
            if (std::string text = tagNameText(tag.get()); !text.empty())
                names.insert(std::move(text));
    return names;
}

bool FileSystemItemMO::setAttributesValues(const std::optional<std::vector<Value>>& values,
                                           const std::vector<std::string>& names, std::string_view group,
                                           bool removeOthers)
{
    // A length mismatch is rejected before anything is created. values being nullopt means only
    // the named tags are ensured and no value is touched.
    if (values && values->size() != names.size()) {
        ZovLog("FileSystemItemMO::setAttributesValues invalid values");
        return false;
    }
    MediaDatabase* database = mediaDatabase();
    auto groupTag = subTagObjectByName(group, true);
    if (!database || !groupTag)
        return false;
    auto existing = objectTags(groupTag.get());
    std::set<std::string> kept;
    // Values kept without a text, named in one debug line the first time the item gets them
    // (a file's facts arrive with each of its decodes).
    std::string untold;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Ref<ManagedObject> tag;
        bool made = false;
        // New tags go into `existing`, so a name repeated in `names` reuses the tag made for its
        // first occurrence.
        if (auto it = existing.find(names[i]); it != existing.end())
            tag = it->second;
        else if ((tag = database->createTagWithName(names[i], groupTag.get(), "parentTag")))
            existing.emplace(names[i], tag), made = true;
        if (!tag) {
            ZovLog("FileSystemItemMO::setAttributesValues can't create keyObject");
            continue;
        }
        // A null element leaves the tag's current text alone.
        if (values && !(*values)[i].isNull()) {
            const Value& value = (*values)[i];
            const std::optional<std::string> text = attributeValueToString(value);
            // A tag that already exists without text gave no line before, so a fact that arrives
            // again with each decode is logged only when its tag is new or still held text.
            if (!text && (made || tag->stringValue("value")))
                untold += (untold.empty() ? "" : ", ") + names[i] + " (" + untoldKind(value) + ")";
            // For data or a dictionary this stores no text, clearing any text the tag had.
            tag->setStringValue("value", text);
        }
        if (removeOthers)
            kept.insert(names[i]);
    }
    if (!untold.empty())
        ZovDebugLog("FileSystemItemMO::setAttributesValues " + fullPath() + " " + std::string(group) + ": no text for "
                    + untold);
    // The group is read again so that tags created above are known. Any tag not named in `names`
    // is deleted, including unnamed tags unless "" is among the names.
    if (removeOthers)
        if (auto* context = managedObjectContext())
            for (const auto& [name, tag] : objectTags(groupTag.get()))
                if (!kept.count(name))
                    context->deleteObject(tag.get());
    database->noteUserDataChanged(*this, group);
    // Returns true even when some tags could not be created; those were only logged.
    return true;
}

bool FileSystemItemMO::removeAttributes(const std::vector<std::string>& names, std::string_view group)
{
    // Names with no tag are skipped. Unlike the setters, this commits the edit at once. A failed
    // commit is only logged, and the method still returns true.
    auto* context = managedObjectContext();
    if (auto groupTag = subTagObjectByName(group, false); groupTag && context) {
        auto tags = objectTags(groupTag.get());
        for (const std::string& name : names)
            if (auto it = tags.find(name); it != tags.end())
                context->deleteObject(it->second.get());
        ErrorRecord error;
        if (!context->commitEditing(&error))
            ZovLog("FileSystemItemMO::removeAttributes " + error.description());
        if (MediaDatabase* database = mediaDatabase())
            database->noteUserDataChanged(*this, group);
    }
    return true;
}

// --- image facts ----------------------------------------------------------------------------------

std::optional<std::string> FileSystemItemMO::userDimensions()
{
    if (!isDecodable())
        return std::nullopt;
    // Both values are read as stored text from the root page metadata. For example, "4000" and
    // "3000" give "4000 × 3000". Items that are not decodable give nullopt.
    const Value width = attributeWithName(kImagePropertyPixelWidth, kTagRootPageMetadata);
    const Value height = attributeWithName(kImagePropertyPixelHeight, kTagRootPageMetadata);
    if (width.isNull() || height.isNull())
        return std::nullopt;
    return vistel::format("%@ × %@", width, height);
}

std::optional<std::string> FileSystemItemMO::userDimensionsInches()
{
    if (!isDecodable())
        return std::nullopt;
    const Value width = attributeWithName(kImagePropertyPixelWidth, kTagRootPageMetadata);
    const Value height = attributeWithName(kImagePropertyPixelHeight, kTagRootPageMetadata);
    // The vertical resolution divides both sides. For example, 3000 × 2400 pixels at 300 dpi give
    // "10.00 × 8.00". The !(dpi > 0) test also turns down a NaN.
    const Value resolution = attributeWithName(kImagePropertyDPIHeight, kTagRootPageMetadata);
    if (width.isNull() || height.isNull() || resolution.isNull())
        return std::nullopt;
    const float dpi = floatValueOf(resolution);
    if (!(dpi > 0))
        return std::nullopt; // no inches without a resolution
    return vistel::format("%2.2f × %2.2f", static_cast<double>(floatValueOf(width) / dpi),
                          static_cast<double>(floatValueOf(height) / dpi));
}

std::optional<std::string> FileSystemItemMO::numberOfPages()
{
    if (!isDecodable())
        return std::nullopt;
    // Every decodable item reports one page.
    return std::string("1");
}

std::optional<std::string> FileSystemItemMO::uncompressedSize()
{
    if (!isDecodable())
        return std::nullopt;
    // Decodable items get a translated placeholder rather than a computed size.
    return ZOV_TRANSLATE("<undefined>", "uncompressedSize");
}

ItemSize FileSystemItemMO::itemDimensions()
{
    // Items that are not decodable get a default-constructed ItemSize.
    if (!isDecodable())
        return {};
    return {floatValueOf(attributeWithName(kImagePropertyPixelWidth, kTagRootPageMetadata)),
            floatValueOf(attributeWithName(kImagePropertyPixelHeight, kTagRootPageMetadata))};
}

bool FileSystemItemMO::holdsWhatTheUserEntered()
{
    // True as soon as one of the three user groups holds a named tag. Reading creates no group.
    for (const char* group : {kTagFileSystemItemDB, kTagKeywords, kTagCategories})
        if (!attributeNamesForTag(group).empty())
            return true;
    return false;
}

// --- the item's own properties by key ---------------------------------------------------------------

std::optional<Value> FileSystemItemMO::valueForItemKey(std::string_view key)
{
    // nullopt means the key is unknown, and a Null Value means the key is known but has no value.
    // setValueForItemKey depends on that difference to accept database keys. The size is widened
    // to long long.
    auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
    auto date = [](const std::optional<Date>& d) { return d ? Value(*d) : Value(); };
    if (key == "name")
        return Value(name());
    if (key == "displayName")
        return Value(displayName());
    if (key == "fullPath")
        return Value(fullPath());
    if (key == "relativePath")
        return Value(relativePath());
    if (key == "uuid")
        return text(uuid());
    if (key == "type")
        return text(type());
    if (key == "userKind")
        return text(userKind());
    if (key == "size")
        return size() ? Value(static_cast<long long>(*size())) : Value();
    if (key == "creationDate")
        return date(creationDate());
    if (key == "modificationDate")
        return date(modificationDate());
    if (key == "userDimensions")
        return text(userDimensions());
    if (key == "userDimensionsInches")
        return text(userDimensionsInches());
    if (key == "numberOfPages")
        return text(numberOfPages());
    if (key == "uncompressedSize")
        return text(uncompressedSize());
    if (key == "databaseCaption")
        return databaseCaption();
    if (key == "databaseDatetime")
        return databaseDatetime();
    if (key == "databaseAuthor")
        return databaseAuthor();
    if (key == "databaseRating")
        return databaseRating();
    if (key == "databaseTagged")
        return databaseTagged();
    if (key == "databaseNotes")
        return databaseNotes();
    if (key == "databaseKeywords")
        return databaseKeywords();
    if (key == "databaseCategories")
        return databaseCategories();
    return std::nullopt;
}

bool FileSystemItemMO::setValueForItemKey(const Value& value, std::string_view key)
{
    // Returns false for keys it cannot set. These include read-only derived keys such as fullPath
    // or userDimensions, and a "name" that is not a string. A date key given a non-date clears the
    // date.
    auto text = [&]() { return value.isNull() ? std::optional<std::string>() : std::optional(value.toString()); };
    if (key == "name" && value.isString())
        setName(value.asString());
    else if (key == "displayName")
        setDisplayName(text());
    else if (key == "uuid")
        setUuid(text());
    else if (key == "type")
        setType(text());
    else if (key == "userKind")
        setUserKind(text());
    else if (key == "size")
        setSize(value.isNull() ? std::nullopt : std::optional(value.toInt64()));
    else if (key == "creationDate")
        setCreationDate(value.isDate() ? std::optional(value.toDate()) : std::nullopt);
    else if (key == "modificationDate")
        setModificationDate(value.isDate() ? std::optional(value.toDate()) : std::nullopt);
    else if (key.substr(0, 8) == "database" && valueForItemKey(key))
        setAttribute(value, key, kTagFileSystemItemDB);
    else
        return false;
    return true;
}

} // namespace vistel
