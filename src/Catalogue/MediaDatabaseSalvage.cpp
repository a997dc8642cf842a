// MediaDatabase: what a salvage of a damaged catalogue keeps, beyond what the store's model tells
// (see MediaDatabase.h): the rules of the salvage, the items it kept without their folder and
// the counts its alert gives.

#include <algorithm>
#include <map>
#include <set>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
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

MediaDatabase::SalvagedUserData MediaDatabase::countSalvagedUserData(const store::SalvageReport& report)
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
    for (const auto& [row, known] : lostTags)
        if (groupNames.contains(rowAt(known, "name")) && known.contains("parentElement")) {
            groups[row] = rowAt(known, "parentElement");
            damaged.insert(groups[row]);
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
    for (const std::int64_t item : items)
        ++(damaged.contains(item) ? counts.lost : counts.kept);
    return counts;
}

} // namespace vistel
