// MediaDatabase: what a salvage of a damaged catalogue keeps, beyond what the store's model tells
// (see MediaDatabase.h): the rules of the salvage, the items it kept without their folder and
// the counts its alert gives.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/ObjectStore/StoreSalvage.h"
#include "Platform/Log.h"

namespace vistel {

using store::Comparison;
using store::ManagedObject;
using Op = store::Comparison::Operator;

store::SalvageRules MediaDatabase::salvageRules()
{
    // An item whose folder's row was lost stays, without a folder, until a listing of the folder
    // finds its file again (itemsWithoutFolder). A tag that other tags lead to (an item's group
    // of ratings, keywords or categories; a category) holds nothing but its name and its
    // parents, which the tags' indexes keep: lost, it is made again from them.
    return {{{EntityElement, "parent"}}, {EntityTag}};
}

namespace {

// The names of the fields of an item's database group the catalogue stores (its keywords and
// categories are groups of their own).
constexpr const char* OwnFieldNames[] = {"databaseRating", "databaseTagged", "databaseDatetime",
                                         "databaseCaption", "databaseNotes", "databaseAuthor"};

bool isOwnFieldName(std::string_view text)
{
    return std::find(std::begin(OwnFieldNames), std::end(OwnFieldNames), text) != std::end(OwnFieldNames);
}

// A whole number in a text, as a rating or a mark is kept.
std::optional<long long> salvagedNumber(const std::optional<std::string>& text)
{
    long long number = 0;
    if (!text || text->empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    return error == std::errc() && end == text->data() + text->size() ? std::optional(number) : std::nullopt;
}

// A date as the catalogue keeps one: "2026-12-09 23:09:04 +0000".
bool isStoredDate(const std::optional<std::string>& text)
{
    static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd +dddd";
    if (!text || text->size() != shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>((*text)[i]))
                            : ((*text)[i] != shape[i] && !(shape[i] == '+' && (*text)[i] == '-')))
            return false;
    return true;
}

} // namespace

namespace {

// The names a catalogue gives its own tags, known again by the shape of the tags that lost them
// (MediaDatabase::nameOwnTagsAgain): each name row lost, with the tags that led to it by their
// place, and the names given. Each lost name row is one name, shared by every tag that had it; a
// name the store still holds was not the lost one.
class OwnTagNaming {
public:
    // `cleared`: the salvage's cleared links of the tags' table, from which the names given are
    // taken out.
    OwnTagNaming(Ref<store::ManagedObjectContext> context, std::map<std::int64_t, Value>& cleared)
        : context_(std::move(context)), cleared_(cleared) { }

    // The tags that lost their name, and the names the store holds. False: none lost its name.
    bool collect()
    {
        for (const Ref<ManagedObject>& tag : fetch(MediaDatabase::EntityTag, {{"name", Op::Equal, Value()}})) {
            const auto found = cleared_.find(tag->rowID());
            if (found == cleared_.end() || !found->second.contains("name"))
                continue;
            LostName& lost = lostNames_[found->second.get("name").toInt64()];
            (column(tag, "parentElement") ? lost.groups : column(tag, "parentTag") ? lost.fields : lost.alone).push_back(tag);
        }
        if (lostNames_.empty())
            return false;
        Value ownNames = Value::array({Value(kTagFileSystemItemDB), Value(kTagKeywords), Value(kTagCategories), Value(kRootCategoryName)});
        for (const char* text : OwnFieldNames)
            ownNames.append(Value(text));
        for (const Ref<ManagedObject>& name : fetch(MediaDatabase::EntityTagName, {{"value", Op::In, ownNames}}))
            taken_.insert(name->stringValue("value").value_or(std::string()));
        return true;
    }

    // An item's groups: by what they hold; of the names lost that fit a kind, the one of the most
    // groups takes it.
    void nameGroups()
    {
        std::map<std::string, std::pair<std::int64_t, std::size_t>> candidates; // name -> lost name, groups
        for (const auto& [row, lost] : lostNames_) {
            const char* kind = lost.groups.empty() ? nullptr : groupKind(lost);
            if (!kind || taken_.contains(kind))
                continue;
            auto& candidate = candidates[kind];
            if (lost.groups.size() > candidate.second)
                candidate = {row, lost.groups.size()};
        }
        for (const auto& [text, candidate] : candidates) {
            named_[candidate.first] = text;
            taken_.insert(text);
        }
    }

    // The fields of the database group, by their values: a rating is a number of stars, a mark
    // one or none; a date has the catalogue's shape; a text is a caption, else notes, else an
    // author, as far as those names are free (which of the texts is which, only their number
    // of pictures tells).
    void nameDatabaseFields()
    {
        const std::set<std::int64_t> databaseGroups = databaseGroupRows();
        std::vector<std::pair<std::int64_t, const LostName*>> texts;
        std::vector<std::int64_t> marks; // values of one star or none: a rating, or a mark
        for (const auto& [row, lost] : lostNames_) {
            if (lost.fields.empty() || !lost.groups.empty() || !lost.alone.empty()
                || !std::all_of(lost.fields.begin(), lost.fields.end(),
                                [&](const Ref<ManagedObject>& f) { return databaseGroups.contains(column(f, "parentTag")); }))
                continue;
            bool numbers = true, noneOrOne = true, dates = true;
            for (const Ref<ManagedObject>& field : lost.fields) {
                const std::optional<std::string> value = field->stringValue("value");
                const std::optional<long long> number = salvagedNumber(value);
                numbers = numbers && number && *number >= -1 && *number <= 5;
                noneOrOne = noneOrOne && number && (*number == 0 || *number == 1);
                dates = dates && isStoredDate(value);
            }
            if (noneOrOne)
                marks.push_back(row);
            else if (numbers)
                give(row, "databaseRating");
            else if (dates)
                give(row, "databaseDatetime");
            else
                texts.emplace_back(row, &lost);
        }
        // Ratings first: a rating of one star everywhere is told from a mark only when another
        // name is the rating's.
        for (const std::int64_t row : marks)
            give(row, taken_.contains("databaseRating") ? "databaseTagged" : "databaseRating");
        // Texts: the most used first.
        std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.second->fields.size() > b.second->fields.size(); });
        for (const auto& [row, lost] : texts)
            for (const char* text : {"databaseCaption", "databaseNotes", "databaseAuthor"})
                if (!taken_.contains(text)) {
                    give(row, text);
                    break;
                }
    }

    // The categories' root: the one tag that stands alone.
    void nameCategoriesRoot()
    {
        for (const auto& [row, lost] : lostNames_)
            if (lost.alone.size() == 1 && lost.groups.empty() && lost.fields.empty() && !taken_.contains(kRootCategoryName)
                && !lost.alone.front()->toMany("tags").empty())
                give(row, kRootCategoryName);
    }

    // A name row made for each name given, its tags led to it, and saved.
    void save()
    {
        for (const auto& [row, text] : named_) {
            const Ref<ManagedObject> name = context_->insertNewObject(MediaDatabase::EntityTagName);
            if (!name)
                return;
            name->setStringValue("value", text);
            const LostName& lost = lostNames_[row];
            for (const auto* tags : {&lost.groups, &lost.fields, &lost.alone})
                for (const Ref<ManagedObject>& tag : *tags)
                    nameTag(tag, name);
            ZovLog("MediaDatabase::nameOwnTagsAgain " + std::to_string(lost.groups.size() + lost.fields.size() + lost.alone.size())
                   + " tags named \"" + text + "\" again");
        }
        ErrorRecord error;
        if (!named_.empty() && !context_->save(&error))
            ZovLog("MediaDatabase::nameOwnTagsAgain " + error.description());
    }

private:
    struct LostName {
        std::vector<Ref<ManagedObject>> groups, fields, alone; // its tags, by their place
    };

    std::vector<Ref<ManagedObject>> fetch(std::string_view entity, std::vector<Comparison> predicate) const
    {
        return context_->executeFetchRequest({std::string(entity), std::move(predicate), 0}).value_or(std::vector<Ref<ManagedObject>> {});
    }

    static std::int64_t column(const Ref<ManagedObject>& tag, const char* key)
    {
        return tag->integerAtColumn(tag->columnForKey(key)).value_or(0);
    }

    // The kind of an item's group a lost name's groups are, by what a sample of them holds: the
    // fields of the database group have the catalogue's names, or values a field of it has; a
    // keyword or a category has no value, a category's name is the identifier of the category's
    // tag; picture facts are none of these. Null: none.
    const char* groupKind(const LostName& lost) const
    {
        constexpr std::size_t Sample = 64;
        Value sample = Value::array({});
        for (std::size_t i = 0; i < lost.groups.size() && i < Sample; ++i)
            sample.append(Value(Ref<Object>(lost.groups[i])));
        std::size_t categories = 0, others = 0, withValue = 0, withoutValue = 0, fieldValues = 0;
        std::set<std::string> fieldNames;
        std::set<std::int64_t> lostChildNames;
        for (const Ref<ManagedObject>& child : fetch(MediaDatabase::EntityTag, {{"parentTag", Op::In, sample}})) {
            const std::optional<std::string> value = child->stringValue("value");
            ++(value ? withValue : withoutValue);
            fieldValues += salvagedNumber(value) || isStoredDate(value);
            const Ref<ManagedObject> name = child->toOne("name");
            const std::string text = name ? name->stringValue("value").value_or(std::string()) : std::string();
            if (!name) {
                if (const auto entry = cleared_.find(child->rowID()); entry != cleared_.end())
                    lostChildNames.insert(entry->second.get("name").toInt64());
                continue;
            }
            if (isOwnFieldName(text))
                fieldNames.insert(text);
            else if (const auto id = store::ObjectID::fromURIRepresentation(text); id && id->entityName == MediaDatabase::EntityTag)
                ++categories;
            else
                ++others;
        }
        const std::size_t fields = fieldNames.size();
        if (fields > 0 && others == 0 && categories == 0)
            return kTagFileSystemItemDB;
        if (categories > 0 && others == 0 && fields == 0 && withValue == 0)
            return kTagCategories;
        if (withoutValue > 0 && withValue == 0 && fields == 0 && categories == 0)
            return kTagKeywords;
        if (others == 0 && categories == 0 && fieldValues > 0 && fields + lostChildNames.size() <= std::size(OwnFieldNames))
            return kTagFileSystemItemDB; // fields whose names were lost too: a rating, a mark or a date among them
        return nullptr;
    }

    // The rows of the database groups: those named again here and those whose name was kept.
    std::set<std::int64_t> databaseGroupRows()
    {
        std::set<std::int64_t> rows;
        for (const auto& [row, text] : named_)
            if (text == kTagFileSystemItemDB)
                for (const Ref<ManagedObject>& group : lostNames_[row].groups)
                    rows.insert(group->rowID());
        for (const Ref<ManagedObject>& name : fetch(MediaDatabase::EntityTagName, {{"value", Op::Equal, Value(kTagFileSystemItemDB)}}))
            for (const Ref<ManagedObject>& group : name->toMany("tags"))
                rows.insert(group->rowID());
        return rows;
    }

    void give(std::int64_t row, const char* text)
    {
        if (!taken_.contains(text)) {
            named_[row] = text;
            taken_.insert(text);
        }
    }

    // `tag` led to `name`; its cleared link to the lost row no longer reported.
    void nameTag(const Ref<ManagedObject>& tag, const Ref<ManagedObject>& name)
    {
        tag->setToOne("name", name.get());
        if (auto entry = cleared_.find(tag->rowID()); entry != cleared_.end()) {
            entry->second.remove("name");
            if (entry->second.asDictionary().empty())
                cleared_.erase(entry);
        }
    }

    Ref<store::ManagedObjectContext> context_;
    std::map<std::int64_t, Value>& cleared_;
    std::map<std::int64_t, LostName> lostNames_;
    std::set<std::string> taken_; // names the store holds, or given already
    std::map<std::int64_t, std::string> named_;
};

} // namespace

void MediaDatabase::nameOwnTagsAgain(store::SalvageReport& report)
{
    // The names of a catalogue's tags are rows of their own, which the tags lead to: a tag whose
    // name row was lost (with the index entry it could be made again from) is kept nameless, and
    // nothing finds it. The names the catalogue gives its own tags are known again by the shape
    // of the tags: an item's groups by what they hold, the fields of its database group by their
    // values, the categories' root by standing alone.
    const auto cleared = report.cleared.find(EntityTag);
    if (cleared == report.cleared.end() || !persistentStoreCoordinator_)
        return;
    OwnTagNaming naming(store::ManagedObjectContext::create(persistentStoreCoordinator_), cleared->second);
    if (!naming.collect())
        return;
    naming.nameGroups();
    naming.nameDatabaseFields();
    naming.nameCategoriesRoot();
    naming.save();
}

std::vector<Ref<FileSystemItemMO>> MediaDatabase::itemsWithoutFolder(std::string_view name)
{
    checkThread();
    const Ref<store::ManagedObjectContext> context = managedObjectContext();
    std::vector<Ref<FileSystemItemMO>> items;
    if (!context)
        return items;
    // Read once per store: one indexed query, which finds none but the root folders once every
    // item found its folder again.
    if (!withoutFolder_) {
        withoutFolder_.emplace();
        for (const char* entity : {EntityFile, EntityFolder}) {
            ErrorRecord error;
            const auto found = context->executeFetchRequest({entity, {{"parent", Op::Equal, Value()}}, 0}, &error);
            if (!found)
                ZovLog("MediaDatabase::itemsWithoutFolder " + error.description());
            for (const Ref<ManagedObject>& object : found.value_or(std::vector<Ref<ManagedObject>> {}))
                if (const auto item = dynamicRefCast<FileSystemItemMO>(object); item && item->uuid() != VolumesFolderUUID)
                    withoutFolder_->emplace(item->name(), object->objectID());
        }
    }
    const auto [first, last] = withoutFolder_->equal_range(std::string(name));
    for (auto it = first; it != last; ++it)
        if (const auto item = dynamicRefCast<FileSystemItemMO>(context->objectWithID(it->second));
            item && !item->isDeleted() && !item->hasToOne("parent")) {
            item->setMediaDatabase(this);
            items.push_back(item);
        }
    return items;
}

MediaDatabase::SalvagedUserData MediaDatabase::countSalvagedUserData(const store::SalvageReport& report,
                                                                     const std::map<std::int64_t, std::string>& withoutPlace)
{
    // Items have ratings and other database fields, keywords or categories when they hold a
    // tag of one of these groups; their values are the group's own tags.
    const Value groupTexts = Value::array({Value(kTagFileSystemItemDB), Value(kTagKeywords), Value(kTagCategories)});
    auto isGroupText = [&](const Value& text) {
        return std::find(groupTexts.asArray().begin(), groupTexts.asArray().end(), text) != groupTexts.asArray().end();
    };
    static const std::map<std::int64_t, Value> none;
    auto lostOf = [&](std::string_view table) -> const std::map<std::int64_t, Value>& {
        const auto found = report.lost.find(table);
        return found == report.lost.end() ? none : found->second;
    };
    auto rowAt = [](const Value& known, const char* column) { return known.get(column).toInt64(); };

    // Read through a context of its own, which reads no item: the rows the items' tags name.
    const Ref<store::ManagedObjectContext> context = store::ManagedObjectContext::create(persistentStoreCoordinator_);
    auto fetch = [&](std::string_view entity, std::vector<Comparison> predicate) {
        return context->executeFetchRequest({std::string(entity), std::move(predicate), 0})
            .value_or(std::vector<Ref<ManagedObject>> {});
    };
    std::set<std::int64_t> groupNames;
    Value groupNameObjects = Value::array({});
    for (const Ref<ManagedObject>& name : fetch(EntityTagName, {{"value", Op::In, groupTexts}})) {
        groupNames.insert(name->rowID());
        groupNameObjects.append(Value(Ref<Object>(name)));
    }
    for (const auto& [row, known] : lostOf(EntityTagName))
        if (isGroupText(known.get("value")))
            groupNames.insert(row);

    // Group tag -> its item, kept or lost; the items that lost some of what they held.
    std::map<std::int64_t, std::int64_t> groups;
    std::set<std::int64_t> damaged;
    if (!groupNameObjects.asArray().empty())
        for (const Ref<ManagedObject>& tag :
             fetch(EntityTag, {{"name", Op::In, groupNameObjects}, {"parentElement", Op::Equal, Value(), true}}))
            groups[tag->rowID()] = tag->integerAtColumn(tag->columnForKey("parentElement")).value_or(0);
    const auto& lostTags = lostOf(EntityTag);
    // A lost group whose name its index no longer tells is the user's when what it held was: a
    // field of the database group (by its name), a keyword or a category (no value).
    std::set<std::int64_t> fieldNames;
    {
        Value texts = Value::array({});
        for (const char* text : OwnFieldNames)
            texts.append(Value(text));
        for (const Ref<ManagedObject>& name : fetch(EntityTagName, {{"value", Op::In, texts}}))
            fieldNames.insert(name->rowID());
        for (const auto& [row, known] : lostOf(EntityTagName))
            if (known.get("value").isString() && isOwnFieldName(known.get("value").asString()))
                fieldNames.insert(row);
    }
    std::set<std::int64_t> heldUserData; // lost groups that the rows dropped with them show were the user's
    for (const auto& [row, known] : lostTags)
        if (known.contains("parentTag") && known.contains("name")
            && (!known.contains("value") || fieldNames.contains(rowAt(known, "name"))))
            heldUserData.insert(rowAt(known, "parentTag"));
    // A lost group of the user's whose picture nothing tells: its ratings or keywords are lost,
    // picture unknown.
    std::set<std::int64_t> unplaced;
    for (const auto& [row, known] : lostTags) {
        if (known.contains("parentTag"))
            continue;
        const bool user = known.contains("name") ? groupNames.contains(rowAt(known, "name")) : heldUserData.contains(row);
        if (!user)
            continue;
        if (known.contains("parentElement")) {
            groups[row] = rowAt(known, "parentElement");
            damaged.insert(groups[row]);
        } else {
            unplaced.insert(row);
        }
    }
    // A group kept whose name was lost holds nothing that can be found.
    if (const auto cleared = report.cleared.find(EntityTag); cleared != report.cleared.end())
        for (const auto& [row, links] : cleared->second) {
            const Ref<ManagedObject> tag = context->objectWithID({persistentStoreCoordinator_->storeUUID(), EntityTag, row});
            if (tag && groupNames.contains(rowAt(links, "name")))
                if (const auto item = tag->integerAtColumn(tag->columnForKey("parentElement"))) {
                    groups[row] = *item;
                    damaged.insert(*item);
                }
        }
    auto damageGroup = [&](std::int64_t group) {
        if (const auto found = groups.find(group); found != groups.end())
            damaged.insert(found->second);
    };
    for (const auto& [row, known] : lostTags)
        if (known.contains("parentTag"))
            damageGroup(rowAt(known, "parentTag"));
    // A value whose name was lost is no longer the value of anything.
    for (const Ref<ManagedObject>& nameless :
         fetch(EntityTag, {{"name", Op::Equal, Value()}, {"parentTag", Op::Equal, Value(), true}}))
        damageGroup(nameless->integerAtColumn(nameless->columnForKey("parentTag")).value_or(0));
    for (const auto& [row, known] : lostOf(EntityElement))
        damaged.insert(row);

    std::set<std::int64_t> items;
    for (const auto& [group, item] : groups)
        items.insert(item);
    SalvagedUserData counts;
    // What nothing shows is not kept: an item whose folder was not found is told apart.
    for (const std::int64_t item : items)
        if (damaged.contains(item))
            ++counts.lost;
        else if (withoutPlace.contains(item))
            counts.keptWithoutFolder.push_back(item);
        else
            ++counts.kept;
    counts.lostPictureUnknown = unplaced.size();
    return counts;
}

} // namespace vistel
