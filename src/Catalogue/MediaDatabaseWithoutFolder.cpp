// MediaDatabase: the items a salvage kept without their folder, and the folder a listing finds
// to be theirs (see MediaDatabase.h, isFolderOfItemWithoutFolder).

#include <sys/stat.h>

#include <utility>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

constexpr const char* LostFolderAttribute = "lostFolder";

} // namespace

void MediaDatabase::markItemsWithoutFolder()
{
    const std::map<std::int64_t, std::int64_t> marks = std::exchange(lostFoldersToMark_, {});
    const Ref<store::ManagedObjectContext> context = managedObjectContext_;
    if (!context)
        return;
    std::size_t marked = 0;
    for (const char* entity : {EntityFile, EntityFolder})
        for (const Ref<store::ManagedObject>& object :
             context->executeFetchRequest({entity, {{"parent", store::Comparison::Operator::Equal, Value()}}, 0})
                 .value_or(std::vector<Ref<store::ManagedObject>> {}))
            if (const auto found = marks.find(object->rowID()); found != marks.end())
                if (const auto item = dynamicRefCast<FileSystemItemMO>(object)) {
                    item->setMediaDatabase(this);
                    item->setAttribute(Value(std::to_string(found->second)), LostFolderAttribute, kTagWithoutFolder);
                    ++marked;
                }
    ErrorRecord error;
    if (marked > 0 && !context->save(&error))
        ZovLog("MediaDatabase::markItemsWithoutFolder " + error.description());
}

bool MediaDatabase::isFolderOfItemWithoutFolder(FileSystemItemMO& folder, FileSystemItemMO& item, bool sameFile)
{
    checkThread();
    // The groups, read once per store: what the items without a folder are is known by now.
    if (!lostFolderOfItem_) {
        lostFolderOfItem_.emplace();
        itemsWithoutFolder({});
        const Ref<store::ManagedObjectContext> context = managedObjectContext();
        for (const auto& [name, id] : withoutFolder_.value_or(std::unordered_multimap<std::string, store::ObjectID> {}))
            if (const auto member = context ? dynamicRefCast<FileSystemItemMO>(context->objectWithID(id)) : nullptr) {
                member->setMediaDatabase(this);
                const Value lost = member->attributeWithName(LostFolderAttribute, kTagWithoutFolder);
                if (lost.isNull())
                    continue;
                const std::int64_t group = lost.toInt64();
                (*lostFolderOfItem_)[id.rowID] = group;
                namesOfLostFolder_[group].push_back(name);
            }
    }
    const auto group = lostFolderOfItem_->find(item.rowID());
    const auto names = group == lostFolderOfItem_->end() ? namesOfLostFolder_.end() : namesOfLostFolder_.find(group->second);
    if (names == namesOfLostFolder_.end() || names->second.size() < 2)
        return sameFile;
    const store::ObjectID folderID = folder.objectID();
    if (const auto decided = folderOfLostFolder_.find(group->second); decided != folderOfLostFolder_.end())
        return decided->second == folderID;
    // Their names, looked for in the folder on disk: the listing comes in parts, the folder's
    // other files in later ones.
    const std::string path = folder.fullPath();
    std::size_t found = 0;
    for (const std::string& name : names->second) {
        struct stat info {};
        found += ::lstat((path + "/" + name).c_str(), &info) == 0;
    }
    if (found < 2 || found * 2 <= names->second.size())
        return false;
    ZovLog("MediaDatabase: " + std::to_string(names->second.size()) + " items kept without their folder go back to "
           + path + ", which holds " + std::to_string(found) + " of their names");
    folderOfLostFolder_[group->second] = folderID;
    return true;
}

} // namespace vistel
