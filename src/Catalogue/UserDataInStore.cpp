// What the catalogue's store holds of the user's own data, and what a salvage gives back from its
// record (UserDataInStore.h).

#include "Catalogue/UserDataInStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/FileSystemItemMOCategory.h"
#include "Catalogue/MediaDatabase.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"

namespace vistel::userdata {

using store::Comparison;
using store::ManagedObject;
using Op = store::Comparison::Operator;
using Key = UserDataRecord::Key;
using Item = UserDataRecord::Item;

namespace {

// Each group of the user's data paired with the tag name its group tag carries. userGroupNamed and
// groupName scan this table in opposite directions.
constexpr std::pair<UserDataRecord::Group, const char*> GroupNames[] = {
    {UserDataRecord::Fields, kTagFileSystemItemDB}, {UserDataRecord::Keywords, kTagKeywords}, {UserDataRecord::Categories, kTagCategories}};

// The text of the tag's name row ("value"). It is empty when the tag has no name row or the row
// has no value, and an empty name makes addValue and recordedCategoryOf ignore the tag.
std::string nameText(const ManagedObject& tag)
{
    const Ref<ManagedObject> name = tag.toOne("name");
    return name ? name->stringValue("value").value_or(std::string()) : std::string();
}

// The same, read in place: valid while `name` (set to the tag's name row) holds it unchanged.
std::string_view nameView(const ManagedObject& tag, Ref<ManagedObject>& name)
{
    // The caller's Ref keeps the name row alive while the view is used. recordedItemOf reuses one
    // Ref for every group, so each view must be consumed before the next call.
    name = tag.toOne("name");
    return name ? name->stringAtColumn(name->columnForKey("value")).value_or(std::string_view()) : std::string_view();
}

// Only the entity name decides: anything that is neither the volume nor the folder entity counts
// as a file.
UserDataRecord::Kind kindOf(const FileSystemItemMO& item)
{
    if (item.entityName() == MediaDatabase::EntityVolume)
        return UserDataRecord::Kind::Volume;
    return item.entityName() == MediaDatabase::EntityFolder ? UserDataRecord::Kind::Folder : UserDataRecord::Kind::File;
}

// What a group's value adds to what the record keeps of its item.
void addValue(Item& item, UserDataRecord::Group group, const std::string& name, std::optional<std::string_view> value)
{
    if (name.empty())
        return; // a value whose name was lost is no value of anything
    // A field keeps its value under its name, and a second field of the same name overwrites the
    // first. A field without a value adds nothing. Keywords and categories keep only names, in
    // sets, so duplicates collapse.
    if (group == UserDataRecord::Fields) {
        if (value)
            item.fields[name] = std::string(*value);
    } else {
        (group == UserDataRecord::Keywords ? item.keywords : item.categories).insert(name);
    }
}

// The integer stored in the column, 0 when it is null. For a to-one key such as "parentElement",
// "parentTag" or "name", this is the related row, read without loading that object.
std::int64_t columnOf(const ManagedObject& object, const char* key)
{
    return object.integerAtColumn(object.columnForKey(key)).value_or(0);
}

// Splits an absolute path after its first character and skips empty components. For "/a//b/":
// start 1 gives "a" (end 2); start 3 finds '/' at 3 and adds nothing; start 4 gives "b" (end 5);
// start 6 ends the loop, so the result is ["a","b"]. "/" gives no components.
std::vector<std::string> componentsOf(const std::string& path)
{
    std::vector<std::string> components;
    for (std::size_t start = 1; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// The first `count` components as a path. For ["a","b"], count 1 gives "/a" and count 0 gives "/".
std::string joined(const std::vector<std::string>& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count && i < components.size(); ++i)
        path += "/" + components[i];
    return path.empty() ? "/" : path;
}

// Rows, as the argument of a fetch that compares a to-one or "self" with them.
Value rowsOf(const std::vector<std::int64_t>& rows)
{
    // Integer Values for an Op::In comparison. An empty list gives an empty array.
    Value array = Value::array({});
    for (const std::int64_t row : rows)
        array.append(Value(static_cast<long long>(row)));
    return array;
}

} // namespace

std::optional<UserDataRecord::Group> userGroupNamed(std::string_view name)
{
    for (const auto& [group, text] : GroupNames)
        if (name == text)
            return group;
    return std::nullopt;
}

const char* groupName(UserDataRecord::Group group)
{
    for (const auto& [g, text] : GroupNames)
        if (g == group)
            return text;
    // An unknown group has no name, so the answer is the empty text.
    return "";
}

// Walks up the parents, collecting names, to the volume or to the root folder. The walk stops
// after 1024 levels, so a chain of parents that never ends, such as a cycle, gives nullopt.
std::optional<Key> recordKeyOf(const FileSystemItemMO& item)
{
    std::vector<std::string> names;
    // The item is only read. The const_cast exists only because Ref takes a non-const pointer.
    Ref<FileSystemItemMO> at(const_cast<FileSystemItemMO*>(&item));
    for (int depth = 0; depth < 1024; ++depth) {
        // The volume's own name is not part of the path. File "x" in folder "p" on volume U
        // collects [x, p], which reverses to "/p/x"; the volume item itself gives "/". A volume
        // without a uuid has no key.
        if (at->entityName() == MediaDatabase::EntityVolume) {
            const std::optional<std::string> uuid = at->uuid();
            if (!uuid || uuid->empty())
                return std::nullopt;
            std::reverse(names.begin(), names.end());
            return Key {*uuid, joined(names, names.size())};
        }
        Ref<FileSystemItemMO> up = at->parent();
        // Only the parentless folder named "/" is the root of paths outside volumes, and its key
        // has an empty volume. Any other parentless item has no place.
        if (!up) {
            if (at->name() != "/" || at->entityName() != MediaDatabase::EntityFolder)
                return std::nullopt; // kept without its folder
            std::reverse(names.begin(), names.end());
            return Key {std::string(), joined(names, names.size())};
        }
        names.push_back(at->name());
        at = std::move(up);
    }
    return std::nullopt;
}

// `groups` is a bit mask of Group values. Only the item's tags whose name is a group named in the
// mask are read, and their child tags are the values.
Item recordedItemOf(const FileSystemItemMO& item, unsigned groups)
{
    Item recorded;
    recorded.kind = kindOf(item);
    recorded.row = item.rowID();
    Ref<ManagedObject> name;
    for (const Ref<ManagedObject>& group : item.toMany("tags")) {
        const std::optional<UserDataRecord::Group> which = userGroupNamed(nameView(*group, name));
        if (!which || (groups & *which) == 0)
            continue;
        recorded.told |= *which;
        for (const Ref<ManagedObject>& value : group->toMany("tags"))
            addValue(recorded, *which, nameText(*value), value->stringAtColumn(value->columnForKey("value")));
    }
    recorded.told |= groups; // a group the item does not have holds nothing
    return recorded;
}

// A category is a tag on no item. It is either the root (named kRootCategoryName, without a parent
// tag) or a named tag whose parent is also on no item. It is keyed by its URI; the parent URI is
// empty for the root.
std::optional<std::pair<std::string, UserDataRecord::Category>> recordedCategoryOf(const ManagedObject& tag)
{
    if (tag.hasToOne("parentElement"))
        return std::nullopt;
    const std::string name = nameText(tag);
    const Ref<ManagedObject> parent = tag.toOne("parentTag");
    if (name.empty() || (!parent && name != kRootCategoryName) || (parent && parent->hasToOne("parentElement")))
        return std::nullopt;
    return std::pair(tag.objectID().uriRepresentation(),
                     UserDataRecord::Category {parent ? parent->objectID().uriRepresentation() : std::string(), name});
}

namespace {

// The category tree of the store, from every root down, as the record keeps it.
void snapshotCategories(store::ManagedObjectContext& context, UserDataRecord::Entries& entries)
{
    // The tree is walked breadth first. Each level is the set of tags whose parentTag is among the
    // accepted tags of the level above, and there are at most 256 levels. A rejected tag is not
    // descended into.
    const auto roots = context.executeFetchRequest(
        {MediaDatabase::EntityTag, {{"name.value", Op::Equal, Value(kRootCategoryName)}, {"parentTag", Op::Equal, Value()}}, 0});
    std::vector<Ref<ManagedObject>> level = roots.value_or(std::vector<Ref<ManagedObject>> {});
    for (int depth = 0; !level.empty() && depth < 256; ++depth) {
        Value rows = Value::array({});
        for (const Ref<ManagedObject>& tag : level)
            if (const auto category = recordedCategoryOf(*tag)) {
                entries.category(category->first, category->second);
                rows.append(Value(Ref<Object>(tag)));
            }
        level = context.executeFetchRequest({MediaDatabase::EntityTag, {{"parentTag", Op::In, rows}}, 0})
                    .value_or(std::vector<Ref<ManagedObject>> {});
    }
}

} // namespace

UserDataRecord::Entries storeSnapshot(store::ManagedObjectContext& context)
{
    // The names once (a few thousand texts), then the groups of the user's data, what they hold
    // and their items, each in one fetch: never a read per tag.
    auto fetch = [&](std::string_view entity, std::vector<Comparison> predicate) {
        return context.executeFetchRequest({std::string(entity), std::move(predicate), 0}).value_or(std::vector<Ref<ManagedObject>> {});
    };
    // Every name row is read once: names maps row to text for the value lookup, and the rows whose
    // text is a group name are also kept with their group.
    std::unordered_map<std::int64_t, std::string> names;
    std::vector<std::int64_t> groupNameRows;
    std::map<std::int64_t, UserDataRecord::Group> groupOfName;
    for (const Ref<ManagedObject>& name : fetch(MediaDatabase::EntityTagName, {})) {
        std::string text = name->stringValue("value").value_or(std::string());
        if (const auto group = userGroupNamed(text)) {
            groupNameRows.push_back(name->rowID());
            groupOfName[name->rowID()] = *group;
        }
        names.emplace(name->rowID(), std::move(text));
    }
    std::map<std::int64_t, std::pair<std::int64_t, UserDataRecord::Group>> groups; // group row -> item row, group
    std::map<std::int64_t, Item> items;
    std::vector<std::int64_t> groupRows, itemRows;
    // The group tags, named by a group name, each with the item row it hangs on. groupOfName
    // always has the name column, because the predicate picked only those rows.
    for (const Ref<ManagedObject>& group : fetch(MediaDatabase::EntityTag, {{"name", Op::In, rowsOf(groupNameRows)},
                                                                            {"parentElement", Op::Equal, Value(), true}})) {
        const std::int64_t item = columnOf(*group, "parentElement");
        groups[group->rowID()] = {item, groupOfName[columnOf(*group, "name")]};
        groupRows.push_back(group->rowID());
        // An item with several groups is listed once for the element fetch.
        if (items.emplace(item, Item {}).second)
            itemRows.push_back(item);
    }
    // The values are the tags under the fetched group rows, so groups[] finds their parent. A
    // value whose name row is not among the names passes an empty name, which addValue drops.
    for (const Ref<ManagedObject>& value : fetch(MediaDatabase::EntityTag, {{"parentTag", Op::In, rowsOf(groupRows)}})) {
        const auto& [item, group] = groups[columnOf(*value, "parentTag")];
        const auto name = names.find(columnOf(*value, "name"));
        addValue(items[item], group, name == names.end() ? std::string() : name->second, value->stringAtColumn(value->columnForKey("value")));
    }
    UserDataRecord::Entries entries;
    snapshotCategories(context, entries);
    // The items of the groups, in one fetch. An item without a key (not under a volume or the root
    // folder), or one whose groups held nothing, is left out of the record.
    for (const Ref<ManagedObject>& object : fetch(MediaDatabase::EntityElement, {{"self", Op::In, rowsOf(itemRows)}})) {
        const auto* element = dynamic_cast<const FileSystemItemMO*>(object.get());
        Item& item = items[object->rowID()];
        const std::optional<Key> key = element ? recordKeyOf(*element) : std::nullopt;
        if (!key || !item.holdsUserData())
            continue;
        // kind and row are set only here: the items map made each Item with its defaults.
        item.kind = kindOf(*element);
        item.row = object->rowID();
        entries.put(*key, item);
    }
    return entries;
}

// --- the restore ---------------------------------------------------------------------------------

UserDataRestore::UserDataRestore(Ref<store::ManagedObjectContext> context, const store::SalvageReport& report,
                                 UserDataRecord::Contents record)
    : context_(std::move(context)), report_(report), record_(std::move(record)),
      storeUUID_(context_->persistentStoreCoordinator()->storeUUID()), rowsValid_(record_.storeUUID == storeUUID_)
{
    // A record whose store is not this one (its identity lost with every row that named it, or
    // nothing of the file read) still tells what lay where; the rows it names are another store's.
    if (record_.hasHeader && !rowsValid_)
        ZovLog("UserDataRestore: the record names another store's rows; it places nothing by them");
}

UserDataRestore::~UserDataRestore() = default;

// The order matters. The store is read before anything changes. Items are put back under folders
// before the parentless ones are deleted. Categories come before items, because mergeGroup maps
// the record's category IDs through categoryIDs_. A failed save is only logged, and the account is
// still made.
SalvageAccount UserDataRestore::run()
{
    readStorePictures();
    placeItemsWithoutFolder();
    dropWhatHasNoPlaceOrName();
    restoreCategories();
    restoreItems();
    ErrorRecord error;
    if (!context_->save(&error))
        ZovLog("UserDataRestore: " + error.description());
    return account();
}

// The fetch's objects, or an empty list when the fetch fails.
std::vector<Ref<ManagedObject>> UserDataRestore::fetch(std::string_view entity, std::vector<Comparison> predicate)
{
    return context_->executeFetchRequest({std::string(entity), std::move(predicate), 0}).value_or(std::vector<Ref<ManagedObject>> {});
}

// The row alone does not tell the entity, so the row is tried as a file, then a folder, then a
// volume. The first that yields a FileSystemItemMO wins.
Ref<FileSystemItemMO> UserDataRestore::itemOfRow(std::int64_t row)
{
    for (const char* entity : {MediaDatabase::EntityFile, MediaDatabase::EntityFolder, MediaDatabase::EntityVolume})
        if (auto item = dynamicRefCast<FileSystemItemMO>(context_->objectWithID({storeUUID_, entity, row})))
            return item;
    return nullptr;
}

namespace {

// The fields of an item's database group the catalogue stores (its keywords and categories are
// groups of their own): a lost group whose name is unknown was the user's when it held these.
constexpr const char* OwnFieldNames[] = {"databaseRating", "databaseTagged", "databaseDatetime",
                                         "databaseCaption", "databaseNotes", "databaseAuthor"};

bool isOwnFieldName(const Value& text)
{
    return text.isString() && std::find(std::begin(OwnFieldNames), std::end(OwnFieldNames), text.asString()) != std::end(OwnFieldNames);
}

} // namespace

// A static empty map stands for a table the report lost nothing of, so the returned reference
// stays valid in every case.
const std::map<std::int64_t, Value>& UserDataRestore::lostOf(std::string_view table) const
{
    static const std::map<std::int64_t, Value> none;
    const auto found = report_.lost.find(table);
    return found == report_.lost.end() ? none : found->second;
}

UserDataRestore::Names UserDataRestore::namesOfUserData()
{
    // Kept, or lost with their index's entry still telling their text.
    Names names;
    // A text that names a group records its row under that group. A text that is one of the
    // database group's field names records its row as a field name. Any other text is ignored.
    auto note = [&](std::int64_t row, const Value& text) {
        if (const auto group = text.isString() ? userGroupNamed(text.asString()) : std::nullopt)
            names.groups[row] = *group;
        else if (isOwnFieldName(text))
            names.fields.insert(row);
    };
    for (const Ref<ManagedObject>& name : fetch(MediaDatabase::EntityTagName, {}))
        note(name->rowID(), Value(name->stringValue("value").value_or(std::string())));
    // A lost name row counts only through the "value" its index still told.
    for (const auto& [row, known] : lostOf(MediaDatabase::EntityTagName))
        note(row, known.get("value"));
    return names;
}

void UserDataRestore::readStorePictures()
{
    // What the salvaged store and the report tell of the items' groups of the user's data: the
    // items that hold some, and those that lost some of it (a value lost, or nameless; the group
    // itself lost; the item lost). Read before anything changes.
    const Names names = namesOfUserData();
    std::vector<std::int64_t> nameRows;
    for (const auto& [row, group] : names.groups)
        nameRows.push_back(row);
    Groups groups;
    // The group tags still in the store, keyed by tag row, each with its item row and group. The
    // at() cannot miss, because the predicate took only rows of names.groups.
    for (const Ref<ManagedObject>& tag : fetch(MediaDatabase::EntityTag, {{"name", Op::In, rowsOf(nameRows)},
                                                                          {"parentElement", Op::Equal, Value(), true}}))
        groups[tag->rowID()] = {columnOf(*tag, "parentElement"), names.groups.at(columnOf(*tag, "name"))};
    std::set<std::int64_t> damaged;
    readLostGroups(names, groups, damaged);
    // A group row that is not a known group tag marks nothing.
    auto damageGroup = [&](std::int64_t group) {
        if (const auto found = groups.find(group); found != groups.end())
            damaged.insert(found->second.first);
    };
    // A lost tag with a parentTag was a value, so its group's item lost part of its data.
    for (const auto& [row, known] : lostOf(MediaDatabase::EntityTag))
        if (known.contains("parentTag"))
            damageGroup(known.get("parentTag").toInt64());
    // A value still in the store whose name is null has lost its meaning, and so has its item's
    // data.
    for (const Ref<ManagedObject>& nameless : fetch(MediaDatabase::EntityTag, {{"name", Op::Equal, Value()}, {"parentTag", Op::Equal, Value(), true}}))
        damageGroup(columnOf(*nameless, "parentTag"));
    // An item lost from the store lost all its groups.
    for (const auto& [row, known] : lostOf(MediaDatabase::EntityElement))
        damaged.insert(row);
    // One picture per item row: the bits of all its groups, and whether anything of it was lost.
    for (const auto& [group, item] : groups) {
        StorePicture& picture = storePictures_[item.first];
        picture.groups |= item.second;
        picture.damaged = damaged.contains(item.first);
    }
}

// Works in two passes over the report's lost tags. The first finds which lost groups held user
// data; the second places each lost group on its item or counts it as unplaced.
void UserDataRestore::readLostGroups(const Names& names, Groups& groups, std::set<std::int64_t>& damaged)
{
    auto rowAt = [](const Value& known, const char* column) { return known.get(column).toInt64(); };
    // A lost group whose name its index no longer tells was the user's when what it held was: a
    // field of the database group (by its name), a keyword or a category (no value).
    std::set<std::int64_t> heldUserData;
    // A lost value with a parent and a name marks its parent as user data when it has no value (a
    // keyword or a category) or is named by one of the own field names.
    for (const auto& [row, known] : lostOf(MediaDatabase::EntityTag))
        if (known.contains("parentTag") && known.contains("name") && (!known.contains("value") || names.fields.contains(rowAt(known, "name"))))
            heldUserData.insert(rowAt(known, "parentTag"));
    // Only lost groups (no parentTag) are kept here: those whose name row is a group name, or that
    // held user data by the first pass. An unknown name gives group 0.
    for (const auto& [row, known] : lostOf(MediaDatabase::EntityTag)) {
        const auto name = known.contains("name") ? names.groups.find(rowAt(known, "name")) : names.groups.end();
        if (known.contains("parentTag") || (name == names.groups.end() && !heldUserData.contains(row)))
            continue;
        const unsigned group = name == names.groups.end() ? 0 : name->second;
        // A lost group whose item is still told belongs to that item, and the item is damaged. One
        // without an item is counted under its group, with 0 for an unknown one.
        if (known.contains("parentElement")) {
            groups[row] = {rowAt(known, "parentElement"), group};
            damaged.insert(rowAt(known, "parentElement"));
        } else {
            ++unplacedGroups_[group];
        }
    }
    // A group kept whose name was lost: what it held can no longer be found.
    if (const auto cleared = report_.cleared.find(MediaDatabase::EntityTag); cleared != report_.cleared.end())
        for (const auto& [row, links] : cleared->second)
            if (const auto name = names.groups.find(rowAt(links, "name")); links.contains("name") && name != names.groups.end())
                if (const Ref<ManagedObject> tag = context_->objectWithID({storeUUID_, MediaDatabase::EntityTag, row});
                    tag && tag->hasToOne("parentElement")) {
                    groups[row] = {columnOf(*tag, "parentElement"), name->second};
                    damaged.insert(columnOf(*tag, "parentElement"));
                }
}

void UserDataRestore::placeItemsWithoutFolder()
{
    // The items kept without their folder: where the record names one of them, or an item below
    // one, by its row, the names up from that item tell where each of them was.
    std::set<std::int64_t> withoutFolder;
    // Item rows whose "parent" link the salvage cleared.
    if (const auto cleared = report_.cleared.find(MediaDatabase::EntityElement); cleared != report_.cleared.end())
        for (const auto& [row, links] : cleared->second)
            if (links.contains("parent"))
                withoutFolder.insert(row);
    std::size_t placed = 0;
    for (const auto& [key, recorded] : record_.items) {
        // Once each parentless item has a folder again, the rest of the record cannot place
        // anything.
        if (withoutFolder.empty())
            break;
        // Items are found by row only when the record's rows are this store's.
        const Ref<FileSystemItemMO> item = rowsValid_ && recorded.row > 0 ? itemOfRow(recorded.row) : nullptr;
        const std::vector<std::string> components = componentsOf(key.path);
        // Up from the item, each name the one the record's path has there.
        Ref<FileSystemItemMO> top = item;
        std::size_t at = components.size();
        // Climbs while each name matches the path from its end and a parent exists. For "/a/b/c",
        // with item c under b and b parentless: c matches and climbs to b (at 2); b matches but
        // has no parent, so the climb stops with top b and at 2.
        while (top && at > 0 && top->name() == components[at - 1] && top->parent()) {
            top = top->parent();
            --at;
        }
        // Skips the key when the climb ended on a name that differs, ran out of components,
        // stopped on an item that still has its folder, or reached a volume.
        if (!top || at == 0 || top->name() != components[at - 1] || !withoutFolder.contains(top->rowID())
            || top->entityName() == MediaDatabase::EntityVolume)
            continue;
        // In the example, the folder is "/a" on the same volume, made when missing.
        const Key folderKey {key.volume, joined(components, at - 1)};
        const Ref<FileSystemItemMO> folder = itemAt(folderKey, UserDataRecord::Kind::Folder, true);
        // An item of that name already there wins, and the parentless one stays out, so no folder
        // gets two children of one name.
        if (!folder || childNamed(*folder, top->name()))
            continue;
        top->setParent(folder.get());
        // The child cache is updated along with the parent, so later lookups find the item.
        // childNamed just built the cache for this folder.
        childrenByName_[folder->rowID()][top->name()] = top;
        withoutFolder.erase(top->rowID());
        // What the record holds below it now stands at its path again, as it was not before.
        const Key place {key.volume, joined(components, at)};
        // The prefix test only bounds the scan of the ordered keys; isAtOrBelow decides for each
        // key.
        for (auto below = record_.items.lower_bound(place); below != record_.items.end() && below->first.volume == place.volume
             && below->first.path.starts_with(place.path);
             ++below)
            if (UserDataRecord::isAtOrBelow(below->first, place))
                restoredToPath_.insert(below->first);
        ++placed;
    }
    if (placed > 0)
        ZovLog("UserDataRestore: " + std::to_string(placed) + " items kept without their folder went back where the record says they were");
}

void UserDataRestore::dropWhatHasNoPlaceOrName()
{
    // What nothing places or names is dropped: the items still without their folder, with what
    // they hold, and the tags of items whose name or place was lost; never read by their shape.
    if (const auto cleared = report_.cleared.find(MediaDatabase::EntityElement); cleared != report_.cleared.end())
        for (const auto& [row, links] : cleared->second)
            if (const Ref<FileSystemItemMO> item = links.contains("parent") ? itemOfRow(row) : nullptr;
                item && !item->isDeleted() && !item->parent() && item->entityName() != MediaDatabase::EntityVolume
                && item->uuid() != std::optional<std::string>(MediaDatabase::VolumesFolderUUID))
                context_->deleteObject(item.get());
    const auto cleared = report_.cleared.find(MediaDatabase::EntityTag);
    if (cleared == report_.cleared.end())
        return;
    for (const auto& [row, links] : cleared->second) {
        const Ref<ManagedObject> tag = context_->objectWithID({storeUUID_, MediaDatabase::EntityTag, row});
        // Tags the record keeps as categories are left to restoreCategories.
        if (!tag || tag->isDeleted() || record_.categories.contains(tag->objectID().uriRepresentation()))
            continue;
        const Ref<ManagedObject> parent = tag->toOne("parentTag");
        const bool ofAnItem = tag->hasToOne("parentElement") || (parent && parent->hasToOne("parentElement"));
        const bool standsAlone = !parent && !tag->hasToOne("parentElement");
        // A tag is deleted when the salvage cleared its name while it belongs to an item (a group
        // or one of its values). It is also deleted when a parent link was cleared and the tag now
        // hangs on nothing.
        if ((links.contains("name") && ofAnItem) || ((links.contains("parentTag") || links.contains("parentElement")) && standsAlone))
            context_->deleteObject(tag.get());
    }
}

void UserDataRestore::restoreCategories()
{
    // The root first, then each category once its parent is in the store: found by its
    // identifier (named again, put back under its parent when it lost either), else made again.
    std::map<std::string, Ref<ManagedObject>> restored;
    // Passes repeat while one of them restores something. A category waits until its parent is
    // restored, so passes run as often as the tree is deep, whatever the order of the IDs. A
    // category whose parent never appears in the record is left out.
    for (bool progress = true; progress && restored.size() < record_.categories.size();) {
        progress = false;
        for (const auto& [id, category] : record_.categories) {
            const auto parent = restored.find(category.parent);
            if (restored.contains(id) || (!category.parent.empty() && parent == restored.end()))
                continue;
            ManagedObject* parentTag = category.parent.empty() ? nullptr : parent->second.get();
            Ref<ManagedObject> tag;
            // The store's own tag is reused when the ID is a tag of this store. A deleted tag, or
            // one that now hangs on an item, is not a category.
            if (const auto objectID = store::ObjectID::fromURIRepresentation(id); objectID && objectID->entityName == MediaDatabase::EntityTag)
                tag = context_->objectWithID(*objectID);
            if (tag && (tag->isDeleted() || tag->hasToOne("parentElement")))
                tag = nullptr;
            // A root not found by its ID takes the store's existing root, if one exists.
            if (!tag && !parentTag) {
                const auto roots = fetch(MediaDatabase::EntityTag, {{"name.value", Op::Equal, Value(kRootCategoryName)},
                                                                    {"parentTag", Op::Equal, Value()},
                                                                    {"parentElement", Op::Equal, Value()}});
                if (!roots.empty())
                    tag = roots.front();
            }
            if (!tag) {
                tag = makeTag(category.name, parentTag, "parentTag");
            } else {
                if (!tag->hasToOne("name"))
                    tag->setToOne("name", tagName(category.name).get());
                if (parentTag && !tag->hasToOne("parentTag"))
                    tag->setToOne("parentTag", parentTag);
            }
            // Maps the record's ID to the tag's URI now, the text an item's category value names.
            categoryIDs_[id] = tag->objectID().uriRepresentation();
            restored[id] = tag;
            progress = true;
        }
    }
    // A category made again has another identifier: the items' assignments the store kept name
    // the one it had (one name row for them all), which now names the new one.
    for (const auto& [id, now] : categoryIDs_)
        if (id != now)
            for (const Ref<ManagedObject>& name :
                 context_->executeFetchRequest({MediaDatabase::EntityTagName, {{"value", Op::Equal, Value(id)}}, 1})
                     .value_or(std::vector<Ref<ManagedObject>> {}))
                name->setStringValue("value", now);
}

void UserDataRestore::restoreItems()
{
    for (const auto& [key, recorded] : record_.items) {
        // Only the groups the record told and did not lose count. For told Fields|Keywords with
        // Keywords unknown, only the fields are restored.
        const unsigned known = recorded.told & ~recorded.unknown;
        Item told = recorded;
        if ((known & UserDataRecord::Fields) == 0)
            told.fields.clear();
        if ((known & UserDataRecord::Keywords) == 0)
            told.keywords.clear();
        if ((known & UserDataRecord::Categories) == 0)
            told.categories.clear();
        if (told.fields.empty() && told.keywords.empty() && told.categories.empty())
            continue;
        // The item is made along its path only when it is not there. Such a key is marked as put
        // back by path, and account() then looks for it on the disk.
        Ref<FileSystemItemMO> item = itemAt(key, recorded.kind, false);
        if (!item) {
            item = itemAt(key, recorded.kind, true);
            restoredToPath_.insert(key);
        }
        // The key can be both put back by path and unrestored; account() tests unrestored first.
        if (!item) {
            unrestored_.insert(key);
            continue;
        }
        for (const UserDataRecord::Group group : {UserDataRecord::Fields, UserDataRecord::Keywords, UserDataRecord::Categories})
            mergeGroup(*item, told, group);
    }
}

// Takes the item's first tag named after the group, and the names of the values it holds.
void UserDataRestore::mergeGroup(FileSystemItemMO& item, const Item& recorded, UserDataRecord::Group group)
{
    // What the store kept stays (it is at least as new as the record); the record adds the rest.
    const char* name = groupName(group);
    Ref<ManagedObject> groupTag;
    for (const Ref<ManagedObject>& tag : item.toMany("tags"))
        if (!groupTag && nameText(*tag) == name)
            groupTag = tag;
    std::set<std::string> kept;
    if (groupTag)
        for (const Ref<ManagedObject>& value : groupTag->toMany("tags"))
            kept.insert(nameText(*value));
    // A value the store kept wins, even with another field value. The group tag is made only when
    // something is added. Adding a name to kept stops a repeat within the record.
    auto add = [&](const std::string& valueName, const std::string* value) {
        if (kept.contains(valueName))
            return;
        if (!groupTag)
            groupTag = makeTag(name, &item, "parentElement");
        const Ref<ManagedObject> tag = makeTag(valueName, groupTag.get(), "parentTag");
        if (value)
            tag->setStringValue("value", *value);
        kept.insert(valueName);
    };
    if (group == UserDataRecord::Fields)
        for (const auto& [field, value] : recorded.fields)
            add(field, &value);
    else if (group == UserDataRecord::Keywords)
        for (const std::string& keyword : recorded.keywords)
            add(keyword, nullptr);
    else
        for (const std::string& id : recorded.categories)
            if (const auto category = categoryIDs_.find(id); category != categoryIDs_.end())
                add(category->second, nullptr);
}

SalvageAccount UserDataRestore::account()
{
    SalvageAccount account;
    // Unread bytes make the record NotWhole before wholeness is asked; otherwise it is Whole or
    // Missing.
    account.record = record_.unreadBytes > 0 ? SalvageAccount::Record::NotWhole
        : record_.whole()                    ? SalvageAccount::Record::Whole
                                             : SalvageAccount::Record::Missing;
    std::set<std::int64_t> recordedRows;
    for (const auto& [key, recorded] : record_.items) {
        if (!recorded.holdsUserData())
            continue;
        if (rowsValid_)
            recordedRows.insert(recorded.row);
        // The store's picture matches only by a row of this store.
        const auto store = rowsValid_ ? storePictures_.find(recorded.row) : storePictures_.end();
        const bool storeWhole = store != storePictures_.end() && !store->second.damaged && itemOfRow(recorded.row);
        const std::optional<std::string> path = restoredToPath_.contains(key) ? diskPath(key) : std::nullopt;
        struct stat info {};
        // An item is lost when it could not be restored, or when some of its groups were unknown
        // and the store's picture of it is absent, damaged, or its item gone. It is not found when
        // it was put back by path and nothing is there on disk or its volume is not mounted.
        if (unrestored_.contains(key) || (recorded.unknown != 0 && !storeWhole))
            ++account.lost;
        else if (restoredToPath_.contains(key) && (!path || ::lstat(path->c_str(), &info) != 0))
            // A volume that is away: where it was mounted (its item's name) and the path on it.
            account.notFound.push_back({path ? *path : awayVolumeName(key.volume) + key.path, recorded});
        else
            ++account.kept;
    }
    // Pictures of the store the record does not name (it lagged, or lost them): what the store
    // kept of them, where it is now.
    for (const auto& [row, picture] : storePictures_) {
        // Items already counted from the record are skipped.
        if (recordedRows.contains(row))
            continue;
        const Ref<FileSystemItemMO> item = itemOfRow(row);
        const std::optional<Key> key = item && !item->isDeleted() ? recordKeyOf(*item) : std::nullopt;
        // An item the record names by its current key is also counted already.
        if (key && record_.items.contains(*key) && record_.items.at(*key).holdsUserData())
            continue;
        ++(key && !picture.damaged ? account.kept : account.lost);
    }
    // Only a record that is not whole leaves them unaccounted. The largest count over the groups
    // is taken, not the sum.
    if (!record_.whole())
        for (const auto& [group, count] : unplacedGroups_)
            account.lostPictureUnknown = std::max(account.lostPictureUnknown, count);
    return account;
}

// --- items and tags of the restore ------------------------------------------------------------------

Ref<FileSystemItemMO> UserDataRestore::itemAt(const Key& key, UserDataRecord::Kind kind, bool make)
{
    // Walks down from the volume root, one component at a time. Without `make`, a missing child
    // ends the walk with null. With it, the last component becomes a file when `kind` is File, and
    // every other one becomes a folder.
    Ref<FileSystemItemMO> at = volumeRoot(key.volume, make);
    const std::vector<std::string> components = componentsOf(key.path);
    for (std::size_t i = 0; at && i < components.size(); ++i) {
        // A file cannot hold the next component, so the path has no item.
        if (at->entityName() == MediaDatabase::EntityFile)
            return nullptr; // a file where a folder is needed
        Ref<FileSystemItemMO> child = childNamed(*at, components[i]);
        if (!child && make)
            child = makeItem(i + 1 == components.size() && kind == UserDataRecord::Kind::File ? MediaDatabase::EntityFile
                                                                                              : MediaDatabase::EntityFolder,
                             components[i], at.get());
        at = child;
    }
    return at;
}

Ref<FileSystemItemMO> UserDataRestore::volumeRoot(const std::string& volume, bool make)
{
    if (volume.empty()) {
        // The first parentless folder named "/" is the root, made only when asked.
        for (const Ref<ManagedObject>& root : fetch(MediaDatabase::EntityFolder, {{"name", Op::Equal, Value("/")}, {"parent", Op::Equal, Value()}}))
            return dynamicRefCast<FileSystemItemMO>(root);
        return make ? makeItem(MediaDatabase::EntityFolder, "/", nullptr) : nullptr;
    }
    for (const Ref<ManagedObject>& found : fetch(MediaDatabase::EntityVolume, {{"uuid", Op::Equal, Value(volume)}}))
        return dynamicRefCast<FileSystemItemMO>(found);
    if (!make)
        return nullptr;
    // A volume whose item was lost: its item again, where the volume list finds it by its key
    // (named, and put in its place, when the volume is next seen).
    Ref<FileSystemItemMO> item = makeItem(MediaDatabase::EntityVolume, volume, nullptr);
    if (item)
        item->setUuid(volume);
    return item;
}

std::string UserDataRestore::awayVolumeName(const std::string& volume)
{
    const Ref<FileSystemItemMO> root = volumeRoot(volume, false);
    // The volume item's name, or, without an item, the key itself.
    return root ? root->name() : volume;
}

Ref<FileSystemItemMO> UserDataRestore::childNamed(FileSystemItemMO& folder, const std::string& name)
{
    // Built from the folder's live elements on first use. When two children share a name, emplace
    // keeps the first. Everything that moves or makes a child afterwards must update this cache.
    auto [children, made] = childrenByName_.try_emplace(folder.rowID());
    if (made)
        for (const Ref<FileSystemItemMO>& child : folder.elements())
            if (child && !child->isDeleted())
                children->second.emplace(child->name(), child);
    const auto found = children->second.find(name);
    return found == children->second.end() ? nullptr : found->second;
}

Ref<FileSystemItemMO> UserDataRestore::makeItem(const char* entity, const std::string& name, FileSystemItemMO* parent)
{
    // Null when the context makes no FileSystemItemMO of the entity.
    const Ref<FileSystemItemMO> item = dynamicRefCast<FileSystemItemMO>(context_->insertNewObject(entity));
    if (!item)
        return nullptr;
    item->setName(name);
    item->setParent(parent);
    if (parent) {
        // The cache is filled from the folder's elements before the new child enters it. Otherwise
        // a cache made just for the new child would later hide the folder's other children.
        childNamed(*parent, name);
        childrenByName_[parent->rowID()][name] = item;
    }
    return item;
}

Ref<ManagedObject> UserDataRestore::tagName(const std::string& text)
{
    // Name rows are shared by text. Each text is looked up once per restore, and a failed insert
    // is remembered as null too.
    if (const auto cached = tagNames_.find(text); cached != tagNames_.end())
        return cached->second;
    Ref<ManagedObject> name;
    for (const Ref<ManagedObject>& found : context_->executeFetchRequest({MediaDatabase::EntityTagName, {{"value", Op::Equal, Value(text)}}, 1})
                                               .value_or(std::vector<Ref<ManagedObject>> {}))
        name = found;
    if (!name && (name = context_->insertNewObject(MediaDatabase::EntityTagName)))
        name->setStringValue("value", text);
    tagNames_[text] = name;
    return name;
}

Ref<ManagedObject> UserDataRestore::makeTag(const std::string& name, ManagedObject* parent, const char* parentKey)
{
    // Null when no tag can be made. The name row is shared through tagName.
    const Ref<ManagedObject> tag = context_->insertNewObject(MediaDatabase::EntityTag);
    if (!tag)
        return nullptr;
    tag->setToOne("name", tagName(name).get());
    if (parent)
        tag->setToOne(parentKey, parent);
    return tag;
}

std::optional<std::string> UserDataRestore::diskPath(const Key& key)
{
    // Paths outside volumes are already paths on disk.
    if (key.volume.empty())
        return key.path;
    // The mount points are read once per restore. Volumes without a mount point, and device paths,
    // are left out.
    if (!mountPoints_) {
        mountPoints_.emplace();
        for (const Ref<ZovDeviceInfo>& volume : ZovVolumeManager::sharedVolumeManager().volumeInfos())
            if (!volume->mountPoint().empty() && !NSStringDevices::isICADevicePath(volume->mountPoint()))
                mountPoints_->emplace(volume->key(), volume->mountPoint());
    }
    const auto mounted = mountPoints_->find(key.volume);
    // An unmounted volume has no path on disk.
    if (mounted == mountPoints_->end())
        return std::nullopt;
    // The volume's root is its mount point, and any other path is appended to it.
    return key.path == "/" ? mounted->second : mounted->second + key.path;
}

} // namespace vistel::userdata
