/*
 * Builds, for the first of a set of catalogue items, a two-level tree of metadata rows that an
 * outline view reads and edits, with categories at the top and field values under them.
 * updateWithItems stores the items and rebuilds the tree by walking the profile's rows in order.
 * For each row it reads one attribute, or every attribute name of a group, and places it through
 * setValue, which keeps categories and their children sorted by the row's profile index.
 * updateChangedItems re-reads the same rows and reports only values whose content changed. Edits
 * from the view go back to the first item through setObjectValue, which then notifies the item's
 * media database. Category assignment works on that same item, while keyword completion queries
 * the default media database.
 */
#include "Metadata/MetadataProvider.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QLocale>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/ObjectStore/TextFolding.h"

namespace vistel {

using store::ManagedObject;

namespace {

// The catalogue's limit for the completion queries.
constexpr std::size_t CompletionFetchLimit = 1000000;

// The name text of a catalogue object's "value".
std::string valueText(ManagedObject* object)
{
    // A null object and a missing "value" both give the empty string.
    return object ? object->stringValue("value").value_or(std::string()) : std::string();
}

} // namespace

// --- MetadataValue ----------------------------------------------------------------------------------

MetadataValue::MetadataValue(std::string key, Value value, std::int32_t priority, std::int32_t uiType,
                             const char* converterID, std::string sourcePath1, std::string sourcePath2)
    : priority_(priority), key_(std::move(key)), value_(std::move(value)), uiType_(uiType),
      sourcePath1_(std::move(sourcePath1)), sourcePath2_(std::move(sourcePath2))
{
    // Without a converter ID, converter_ stays empty and the value is shown and edited exactly as
    // stored.
    if (converterID)
        converter_ = MetadataConverterBase::converterForID(converterID);
}

// A category holds no value of its own; setValue fills its children_, and category_ makes value()
// and isGroup() treat it as a group.
Ref<MetadataValue> MetadataValue::makeCategory(std::string key, std::int32_t priority)
{
    auto category = makeRef<MetadataValue>(std::move(key), Value(), priority, 0, nullptr, std::string(), std::string());
    category->category_ = true;
    return category;
}

// For a category the result is built anew on each call, as an array holding a reference to every
// child in its sorted order; a field returns its stored value.
Value MetadataValue::value() const
{
    if (!category_)
        return value_;
    Value::ArrayType list;
    list.reserve(children_.size());
    for (const auto& child : children_)
        list.emplace_back(Ref<Object>(child));
    return Value(std::move(list));
}

// The row's converter makes the display form; without one this equals value(), so a category gives
// its child list.
Value MetadataValue::covertedValue() const
{
    return converter_ ? converter_->toUI(value_) : value();
}

// The reverse of covertedValue: what the view shows is turned back into the stored form before
// setObjectValue writes it to the item.
void MetadataValue::setValueWithConversion(const Value& displayed)
{
    value_ = converter_ ? converter_->fromUI(displayed) : displayed;
}

// Orders by priority alone, which readRows sets to the profile row index; key and value play no
// part, so two values of equal priority compare equal. Example: priorities 3 and 5 give -1.
int MetadataValue::compare(const MetadataValue& other) const noexcept
{
    return priority_ < other.priority_ ? -1 : priority_ > other.priority_ ? 1 : 0;
}

// Takes value and converter but keeps this node's key, priority, source paths and user data, so
// the outline keeps the same node.
void MetadataValue::copyValueFrom(const MetadataValue& other)
{
    value_ = other.value_;
    converter_ = other.converter_;
}

bool MetadataValue::isGroup() const
{
    // A value with a converter is never a group, even when it holds an array; a category or a
    // plain array value is.
    return !converter_ && (category_ || value_.isArray());
}

// --- MetadataProvider -------------------------------------------------------------------------------

Ref<MetadataProvider> MetadataProvider::providerWithName(std::string name, Ref<MetadataProfile> profile)
{
    return makeRef<MetadataProvider>(std::move(name), std::move(profile));
}

MetadataProvider::MetadataProvider(std::string name, Ref<MetadataProfile> profile)
    : profile_(std::move(profile)), ufName_(std::move(name))
{
}

void MetadataProvider::clearAll()
{
    // Only the tree and the items are dropped; profile_ and the name stay.
    dataCache_.clear();
    fileSystemItems_.clear();
}

void MetadataProvider::updateWithItems(const std::vector<Ref<FileSystemItemMO>>& items)
{
    // A null first item counts as no items, since every reader uses only the front item.
    if (items.empty() || !items.front()) {
        clearAll();
        return;
    }
    fileSystemItems_ = items;
    // A rebuild: nothing of the previous item may stay.
    dataCache_.clear();
    // With no change list, setValue reports nothing about updates.
    readRows(nullptr);
}

std::vector<Ref<MetadataValue>> MetadataProvider::updateChangedItems(const std::vector<Ref<FileSystemItemMO>>& items)
{
    // Nothing is reported before updateWithItems has stored items, or when none of the given items
    // is among the stored ones, compared by reference.
    if (items.empty() || fileSystemItems_.empty())
        return {};
    const bool concerned = std::any_of(items.begin(), items.end(), [&](const Ref<FileSystemItemMO>& item) {
        return std::find(fileSystemItems_.begin(), fileSystemItems_.end(), item) != fileSystemItems_.end();
    });
    if (!concerned)
        return {};
    std::vector<Ref<MetadataValue>> changed;
    // Re-reads every row of the first stored item, not only the given ones. Only rows whose value
    // differs from the tree's come back; new rows are inserted without being reported, and rows
    // whose attribute is now null keep their old node.
    readRows(&changed);
    return changed;
}

void MetadataProvider::readRows(std::vector<Ref<MetadataValue>>* changed)
{
    // Only the first item is read; the others are kept but never shown.
    FileSystemItemMO* item = fileSystemItems_.empty() ? nullptr : fileSystemItems_.front().get();
    if (!item || !profile_)
        return;
    const std::size_t count = profile_->count();
    for (std::size_t index = 0; index < count; ++index) {
        const MetadataProfileItemInfo& row = *profile_->infoAtIndex(index);
        const std::string_view group = row.sourcePath1;
        const std::string_view name = row.sourcePath2;
        Value value;
        // The SourceAllNames marker turns the row into a list of every attribute name under the
        // group tag instead of one attribute.
        if (name == MetadataProfile::SourceAllNames) {
            Value::ArrayType names;
            for (const std::string& each : item->attributeNamesForTag(group))
                names.emplace_back(each); // a set: already in plain comparison order
            value = Value(std::move(names));
        } else {
            value = item->attributeWithName(name, group);
        }
        // A missing attribute produces no row, so a category appears only once at least one of its
        // rows has a value.
        if (value.isNull())
            continue;
        Ref<MetadataValue> updated;
        // The row index becomes the priority, so categories and their children follow profile
        // order. Example: rows 0 "Title" and 4 "Keywords" under one category stay in that order
        // whichever attribute was read first.
        const Change change = setValue(value, row.name, static_cast<std::int32_t>(index), row.uiType, row.converterID,
                                       row.category, group, name, changed ? &updated : nullptr);
        if (changed && change == Change::Updated && updated)
            changed->push_back(updated);
    }
}

Ref<MetadataValue> MetadataProvider::categoryItems(std::string_view category) const
{
    // Linear search by key over the top level; the first match wins.
    for (const auto& value : dataCache_)
        if (value->key() == category)
            return value;
    return {};
}

Ref<MetadataValue> MetadataProvider::createCategory(std::string_view category, std::int32_t priority)
{
    // The category takes the priority of the first row that names it, so categories sort by that
    // row's index; upper_bound puts it after any category of equal priority.
    auto value = MetadataValue::makeCategory(std::string(category), priority);
    auto at = std::upper_bound(dataCache_.begin(), dataCache_.end(), value,
                               [](const Ref<MetadataValue>& a, const Ref<MetadataValue>& b) { return a->compare(*b) < 0; });
    dataCache_.insert(at, value);
    return value;
}

MetadataProvider::Change MetadataProvider::setValue(const Value& value, std::string_view name, std::int32_t priority,
                                                    std::int32_t uiType, const char* converterID,
                                                    std::string_view category, std::string_view sourcePath1,
                                                    std::string_view sourcePath2, Ref<MetadataValue>* changed)
{
    // Rows naming the same category share one node, found by its name.
    Ref<MetadataValue> group = categoryItems(category);
    if (!group)
        group = createCategory(category, priority);
    auto fresh = makeRef<MetadataValue>(std::string(name), value, priority, uiType, converterID,
                                        std::string(sourcePath1), std::string(sourcePath2));
    auto& values = group->children_;
    // After every value whose priority is not greater than the new one's.
    auto at = std::upper_bound(values.begin(), values.end(), fresh,
                               [](const Ref<MetadataValue>& a, const Ref<MetadataValue>& b) { return a->compare(*b) < 0; });
    // Only the child just before the insertion point is checked for the same key. Example:
    // children of priorities 1, 3, 3 and a fresh value of priority 3 give the end as insertion
    // point, so the second priority-3 child is compared; a same-key child elsewhere is not found
    // and a second node is inserted.
    if (at != values.begin()) {
        const Ref<MetadataValue>& previous = *(at - 1);
        if (previous->key() == fresh->key()) {
            // An equal value leaves both the tree and the change list untouched.
            if (previous->value_ == fresh->value_)
                return Change::Unchanged;
            // The existing node is updated in place, so the view keeps its position and user data.
            previous->copyValueFrom(*fresh);
            if (changed)
                *changed = previous;
            return Change::Updated;
        }
    }
    values.insert(at, fresh);
    return Change::Inserted;
}

// --- outline data source ----------------------------------------------------------------------------

std::size_t MetadataProvider::numberOfChildrenOfItem(const MetadataValue* item) const
{
    // A null item is the outline's root, whose children are the categories.
    if (!item)
        return dataCache_.size();
    // For a field this is the size of its value, although childOfItem gives no node for those
    // elements.
    return item->isCategory() ? item->children().size() : item->value().size();
}

Ref<MetadataValue> MetadataProvider::childOfItem(std::size_t index, const MetadataValue* item) const
{
    if (!item)
        return index < dataCache_.size() ? dataCache_[index] : Ref<MetadataValue>();
    if (item->isCategory())
        return index < item->children().size() ? item->children()[index] : Ref<MetadataValue>();
    return {}; // a field's list elements are texts, not nodes
}

bool MetadataProvider::isItemExpandable(const MetadataValue* item) const
{
    // The root always expands; other nodes follow MetadataValue::isGroup, the same test
    // isGroupItem uses.
    return !item || item->isGroup();
}

bool MetadataProvider::isGroupItem(const MetadataValue* item) const
{
    return !item || item->isGroup();
}

Value MetadataProvider::objectValueForColumnID(std::string_view column, const MetadataValue* item) const
{
    if (!item)
        return Value();
    // The name column shows the key for every node, groups included.
    if (column == ColumnName)
        return Value(item->key());
    // Group rows leave the value cell empty.
    if (item->isGroup())
        return Value("");
    Value shown = item->covertedValue();
    // A plain row shows a date (a file's Created and Modified) as the locale's date and time;
    // rows with a control of their own take the date itself.
    if (shown.isDate() && item->uiType() == 0) {
        // secondsSince1970 may be fractional; times 1000 and rounded it gives milliseconds.
        // Example: 2.25 s becomes 2250 ms.
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(std::llround(shown.toDate().secondsSince1970 * 1000)));
        // Formatted in local time with the default locale's short date-and-time format.
        return Value(QLocale().toString(moment.toLocalTime(), QLocale().dateTimeFormat(QLocale::ShortFormat)).toStdString());
    }
    // A plain row shows numbers as they read (a rational's decimals, at most 4); a row with a
    // control shows what is edited.
    return item->uiType() == 0 ? MetadataConverterImp::readableNumbers(shown) : shown;
}

void MetadataProvider::setObjectValue(const Value& value, std::string_view column, MetadataValue* item)
{
    if (!item)
        return;
    if (column == ColumnName) {
        // Renaming changes only the node's key; nothing is written to the item.
        item->setKey(value.toString());
        return;
    }
    // Only the value column of a field row is writable; categories and other columns are ignored.
    if (column != ColumnValue || item->isCategory())
        return;
    item->setValueWithConversion(value);
    // The converted value stays in the tree even when there is no item to write it to.
    if (fileSystemItems_.empty() || !fileSystemItems_.front())
        return;
    FileSystemItemMO* target = fileSystemItems_.front().get();
    // The stored form, after conversion, is what goes to the item.
    const Value stored = item->value();
    if (item->objSourcePath2() != MetadataProfile::SourceAllNames) {
        // A single attribute is written by its name (objSourcePath2) within its group
        // (objSourcePath1).
        target->setAttribute(stored, item->objSourcePath2(), item->objSourcePath1());
    } else {
        // For an all-names row the value becomes a list of names: one per array element, one for
        // any other non-null value, none for null. That list is then passed to setAttributesValues
        // for the group.
        std::vector<std::string> names;
        if (stored.isArray())
            for (const Value& each : stored.asArray())
                names.push_back(each.toString());
        else if (!stored.isNull())
            names.push_back(stored.toString());
        target->setAttributesValues(std::nullopt, names, item->objSourcePath1(), true);
    }
    // Notification comes only after the write has reached the item.
    notifyItemChanged(target);
}

void MetadataProvider::setUserDataForItem(const Value& userData, MetadataValue* item)
{
    if (item)
        item->setUserData(userData);
}

Value MetadataProvider::userDataForItem(const MetadataValue* item) const
{
    return item ? item->userData() : Value();
}

void MetadataProvider::notifyItemChanged(FileSystemItemMO* item) const
{
    // An item with no media database is changed without any notification.
    if (MediaDatabase* database = item->mediaDatabase())
        database->notifyFSItemChanged(item, false);
}

// --- category tree ----------------------------------------------------------------------------------

void MetadataProvider::applyCategory(FileSystemItemMOCategory* category)
{
    // Toggles: an assigned category is removed from the first item, an unassigned one is set on
    // it; nothing happens without a category or an item.
    if (!category || fileSystemItems_.empty() || !fileSystemItems_.front())
        return;
    FileSystemItemMO* item = fileSystemItems_.front().get();
    if (category->isAssignedToTheItem(item))
        category->removeFromItem(item);
    else
        category->setToItem(item);
    notifyItemChanged(item);
}

bool MetadataProvider::stateForCategory(FileSystemItemMOCategory* category) const
{
    // False with no category or no item, so the view shows the category unassigned.
    if (!category || fileSystemItems_.empty() || !fileSystemItems_.front())
        return false;
    return category->isAssignedToTheItem(fileSystemItems_.front().get());
}

// --- keyword completion -----------------------------------------------------------------------------

std::optional<std::vector<std::string>> MetadataProvider::keywordsList(std::string_view tagName,
                                                                       std::string_view substring,
                                                                       const std::set<std::string>& alreadyUsed)
{
    // Uses the default database, not the shown item's.
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    if (!database)
        return std::nullopt;
    // Names that begin with the typed text, the text itself taken literally.
    const std::string pattern = store::likeEscaped(substring) + "*";
    // First query: tag-name objects whose value matches the prefix pattern, at most
    // CompletionFetchLimit of them.
    auto names = database->searchObjectsBy("value like[cd] %@", {Value(pattern)}, CompletionFetchLimit,
                                           MediaDatabase::EntityTagName);
    // Every stage that finds nothing answers nullopt rather than an empty list.
    if (!names || names->empty())
        return std::nullopt;
    // Reading creates nothing: a keyword set never written has no keywords.
    auto setName = database->tagNameObject(tagName, false);
    if (!setName)
        return std::nullopt;
    Value::ArrayType candidates;
    candidates.reserve(names->size());
    for (const auto& name : *names)
        candidates.emplace_back(Ref<Object>(name));
    // Second query: tags under the named keyword set whose name is one of the candidates, so
    // matching names used only by other sets are dropped.
    auto tags = database->searchObjectsBy("(parentTag.name==%@) AND (name IN %@)",
                                          {Value(Ref<Object>(setName)), Value(std::move(candidates))},
                                          CompletionFetchLimit, MediaDatabase::EntityTag);
    if (!tags || tags->empty())
        return std::nullopt;
    // The std::set removes duplicate names and sorts the rest.
    std::set<std::string> keywords;
    for (const auto& tag : *tags)
        keywords.insert(valueText(tag->toOne("name").get()));
    // Keywords already in use are removed; if that leaves none, an empty list comes back rather
    // than nullopt.
    for (const std::string& used : alreadyUsed)
        keywords.erase(used);
    return std::vector<std::string>(keywords.begin(), keywords.end());
}

} // namespace vistel
