/*
 * Shows the catalogue's category tags as a tree of FileSystemItemMOCategory nodes built on demand.
 * Each node keeps only its tag's object ID and fetches the tag from the default media database's
 * context on every access. A node's children are read from the tag's "tags" relation on first use,
 * cached, kept sorted by name, and given parent_ back-pointers. One root node is cached for the
 * main thread. It is found by name among tags with no parent, or created and seeded with default
 * children. Assigning a category to an item stores a tag named with the category's uniqueIDString
 * in the item's kTagCategories group, so removing a category finds those tags by that name and
 * deletes them.
 */
#include "Catalogue/FileSystemItemMOCategory.h"

#include <algorithm>
#include <optional>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/Exception.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "ZovTranslatorManager.h"

namespace vistel {

using store::ManagedObject;

namespace {

// Dropped and looked up again by rootCategory whenever its tag no longer passes the root checks.
Ref<FileSystemItemMOCategory> theRootCategory; // main thread only

store::ManagedObjectContext* catalogueContext()
{
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    return database ? database->managedObjectContext().get() : nullptr;
}

// nullopt for a null tag, a tag with no name object, or a name object with no value.
std::optional<std::string> tagName(ManagedObject* tag)
{
    if (!tag)
        return std::nullopt;
    auto name = tag->toOne("name");
    if (!name)
        return std::nullopt;
    return name->stringValue("value");
}

// The node standing for `tag` among the children built so far under `node`.
FileSystemItemMOCategory* builtNodeFor(FileSystemItemMOCategory* node, ManagedObject* tag, int depth = 0);

// The tag without parent tag or element whose name is `name`: found among the tags of that name
// (the store's index on a tag's name), never by reading every tag without a parent (a catalogue
// of 50,000 pictures holds 100,000 of those, and the window waited for them at each start).
// Null when there is none; nullopt when the store could not be read.
std::optional<Ref<ManagedObject>> tagStandingAlone(MediaDatabase& database, std::string_view name)
{
    // With no name object of that text, no tag can carry the name, so nothing is searched. Passing
    // false creates nothing. The first match that has neither a parent tag nor a parent element
    // wins.
    const Ref<ManagedObject> tagName = database.tagNameObject(name, false);
    if (!tagName)
        return Ref<ManagedObject>();
    const auto named = database.searchObjectsBy("name==%@", {Value(Ref<Object>(tagName))}, 0, MediaDatabase::EntityTag);
    if (!named)
        return std::nullopt;
    for (const Ref<ManagedObject>& tag : *named)
        if (!tag->hasToOne("parentTag") && !tag->hasToOne("parentElement"))
            return tag;
    return Ref<ManagedObject>();
}

} // namespace

// --- class methods --------------------------------------------------------------------------------

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::rootCategory()
{
    // Gone, or of a store let go (a store made again after damage may have given its row to
    // another tag since): the root is looked for again.
    if (theRootCategory)
        if (const Ref<ManagedObject> tag = theRootCategory->item();
            !tag || tag->hasToOne("parentTag") || tag->hasToOne("parentElement") || tagName(tag.get()) != kRootCategoryName)
            theRootCategory = nullptr;
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    if (!theRootCategory && database) {
        // When the store was read but held no root, the root is created. When the store could not
        // be read (nullopt), nothing is created, so a failing read cannot add a second root.
        std::optional<Ref<ManagedObject>> root = tagStandingAlone(*database, kRootCategoryName);
        if (root && !*root && (root = database->createTagWithName(kRootCategoryName, nullptr, "")) && *root)
            database->noteCategoryChanged(**root);
        if (root && *root)
            theRootCategory = categoryFromItem(root->get());
    }
    // The defaults are added whenever the root has no children, so a root emptied by the user gets
    // the four translated defaults again on its next lookup.
    if (theRootCategory && theRootCategory->numberOfChildren() == 0) {
        theRootCategory->addChildWithName(ZOV_TRANSLATE_CLASS("Albums", "rootCategory"));
        theRootCategory->addChildWithName(ZOV_TRANSLATE_CLASS("Places", "rootCategory"));
        if (auto people = theRootCategory->addChildWithName(ZOV_TRANSLATE_CLASS("People", "rootCategory")))
            people->addChildWithName(ZOV_TRANSLATE_CLASS("Friends", "rootCategory"));
        theRootCategory->addChildWithName(ZOV_TRANSLATE_CLASS("Various", "rootCategory"));
    }
    return theRootCategory;
}

Ref<ManagedObject> FileSystemItemMOCategory::itemOfCategoryWithID(std::string_view uniqueID)
{
    auto* context = catalogueContext();
    if (!context)
        return {};
    // A uniqueID is the URI form of the tag's object ID.
    auto id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(uniqueID);
    if (!id)
        return {};
    return context->objectWithID(*id);
}

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::existingCategoryForUniqueID(std::string_view uniqueID)
{
    auto tag = itemOfCategoryWithID(uniqueID);
    if (!tag || tag->entityName() != MediaDatabase::EntityTag)
        return {};
    // Walks up "parentTag" from the tag. For example, a chain [C, B, root] must end at the root
    // node's tag, and is then walked down as root → child with B → child with C, building children
    // lazily. Any missing step gives null.
    std::vector<Ref<ManagedObject>> chain {tag};
    while (auto up = chain.back()->toOne("parentTag")) {
        if (std::find(chain.begin(), chain.end(), up) != chain.end())
            return {}; // a loop in the stored tree leads nowhere
        chain.push_back(up);
    }
    Ref<FileSystemItemMOCategory> node = rootCategory();
    if (!node || node->item() != chain.back())
        return {};
    for (auto it = chain.rbegin() + 1; node && it != chain.rend(); ++it)
        node = node->childWithItem(it->get());
    return node;
}

std::optional<std::string> FileSystemItemMOCategory::nameOfCategoryWithID(std::string_view uniqueID)
{
    return tagName(itemOfCategoryWithID(uniqueID).get());
}

std::set<std::string> FileSystemItemMOCategory::categoryUniqueIDsForItem(FileSystemItemMO* item)
{
    if (!item)
        return {};
    // In the categories group, tag names are category unique IDs.
    return item->attributeNamesForTag(kTagCategories);
}

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::categoryFromItem(ManagedObject* tag)
{
    if (!tag)
        return {};
    // Each call makes a new node, so two nodes can stand for one tag; that is why the tree
    // compares nodes with isEqual.
    return makeRef<FileSystemItemMOCategory>(tag->objectID());
}

// --- the node ---------------------------------------------------------------------------------------

FileSystemItemMOCategory::~FileSystemItemMOCategory()
{
    // Children still pointing here are cleared so they keep no pointer to a destroyed node.
    if (subItemsObjects_)
        for (const auto& child : *subItemsObjects_)
            if (child->parent_ == this)
                child->parent_ = nullptr;
}

Ref<ManagedObject> FileSystemItemMOCategory::item() const
{
    auto* context = catalogueContext();
    // Fetched again on each call, so a node whose tag was deleted gets null here.
    return context ? context->objectWithID(impRef_) : Ref<ManagedObject>();
}

std::optional<std::string> FileSystemItemMOCategory::name() const
{
    return tagName(item().get());
}

void FileSystemItemMOCategory::setName(std::string_view newName)
{
    auto tag = item();
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    // Setting the same name does nothing. Name objects are looked up or created by text. The
    // parent's cached children are re-sorted because their order is by name.
    if (!tag || !database || name() == std::optional<std::string>(newName))
        return;
    tag->setToOne("name", database->tagNameObject(newName, true).get());
    database->noteCategoryChanged(*tag);
    if (parent_)
        parent_->sortChildren();
}

const std::vector<Ref<FileSystemItemMOCategory>>& FileSystemItemMOCategory::children()
{
    // Built once per node. Changes made to the store outside these methods are not seen
    // afterwards. A node whose tag is gone caches an empty list.
    if (!subItemsObjects_) {
        subItemsObjects_ = std::make_unique<std::vector<Ref<FileSystemItemMOCategory>>>();
        if (auto tag = item()) {
            for (const auto& sub : tag->toMany("tags")) {
                auto node = categoryFromItem(sub.get());
                node->parent_ = this;
                subItemsObjects_->push_back(node);
            }
            sortChildren();
        }
    }
    return *subItemsObjects_;
}

void FileSystemItemMOCategory::sortChildren()
{
    if (!subItemsObjects_)
        return;
    // Unnamed children sort as "" and come first. The stable sort keeps equal names in their
    // current order.
    std::stable_sort(subItemsObjects_->begin(), subItemsObjects_->end(),
                     [](const auto& a, const auto& b) { return a->name().value_or("") < b->name().value_or(""); });
}

long FileSystemItemMOCategory::numberOfChildren()
{
    // Checking the tag first gives 0 for a node whose tag was deleted, even when children are
    // cached.
    if (!item())
        return 0;
    return static_cast<long>(children().size());
}

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::childAtIndex(long index)
{
    if (!item())
        return {};
    const auto& list = children();
    ZOV_ASSERT(index >= 0 && static_cast<std::size_t>(index) < list.size(), "Index out of range");
    return list[static_cast<std::size_t>(index)];
}

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::childWithName(std::string_view text)
{
    for (const auto& child : children())
        if (child->name() == std::optional<std::string>(text))
            return child;
    return {};
}

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::childWithID(const store::ObjectID& id)
{
    auto* context = catalogueContext();
    if (!context)
        return {};
    return childWithItem(context->objectWithID(id).get());
}

Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::childWithItem(ManagedObject* tag)
{
    if (!tag)
        return {};
    for (const auto& child : children())
        if (child->item().get() == tag)
            return child;
    return {};
}

// A same-named child is returned instead of adding a duplicate. childWithName has already built
// the list before the tag is created, so the new node is added only once, by the push_back.
Ref<FileSystemItemMOCategory> FileSystemItemMOCategory::addChildWithName(std::string_view text)
{
    auto tag = item();
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    if (!tag || !database)
        return {};
    if (auto existing = childWithName(text))
        return existing;
    const Ref<ManagedObject> made = database->createTagWithName(text, tag.get(), "parentTag");
    auto node = categoryFromItem(made.get());
    if (!node)
        return {};
    database->noteCategoryChanged(*made);
    children();
    subItemsObjects_->push_back(node);
    sortChildren();
    node->parent_ = this;
    return node;
}

namespace {

FileSystemItemMOCategory* builtNodeFor(FileSystemItemMOCategory* node, ManagedObject* tag, int depth)
{
    // The depth cap stops the recursion. numberOfChildren builds each visited node's children, so
    // a search can build the whole tree.
    if (!node || depth > 64)
        return nullptr;
    if (node->item().get() == tag)
        return node;
    for (long i = 0; i < node->numberOfChildren(); ++i)
        if (auto* found = builtNodeFor(node->childAtIndex(i).get(), tag, depth + 1))
            return found;
    return nullptr;
}

} // namespace

bool FileSystemItemMOCategory::addExistingChild(FileSystemItemMOCategory* node)
{
    // A node that is already a child gives true without any change.
    if (!node)
        return false;
    for (const auto& child : children())
        if (child->isEqual(node))
            return true;
    auto tag = item();
    auto nodeTag = node->item();
    if (!tag || !nodeTag)
        return false;
    // Under itself or a descendant the branch would leave the tree and every walk up would loop.
    for (Ref<ManagedObject> up = tag; up; up = up->toOne("parentTag"))
        if (up == nodeTag) {
            ZovLog("FileSystemItemMOCategory::addExistingChild: a category cannot move under itself or its descendants");
            return false;
        }
    // A node with no parent pointer has its old parent looked up among the nodes already built
    // from the root. If that parent was never built, no cached list needs updating.
    FileSystemItemMOCategory* former = node->parent_;
    if (!former)
        if (auto oldParentTag = nodeTag->toOne("parentTag"))
            former = builtNodeFor(theRootCategory.get(), oldParentTag.get());
    nodeTag->setToOne("parentTag", tag.get());
    if (MediaDatabase* database = MediaDatabase::defaultMediaDatabase())
        database->noteCategoryChanged(*nodeTag);
    if (former && former->subItemsObjects_) {
        auto& siblings = *former->subItemsObjects_;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c->isEqual(node); }),
                       siblings.end());
    }
    // The list exists because the children() loop above built it.
    subItemsObjects_->push_back(Ref<FileSystemItemMOCategory>(node));
    sortChildren();
    node->parent_ = this;
    return true;
}

// Besides detaching the child, this deletes the child's branch and its assignments from the store,
// through removeSelf.
void FileSystemItemMOCategory::removeChild(FileSystemItemMOCategory* node)
{
    if (!node)
        return;
    children();
    auto& list = *subItemsObjects_;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->isEqual(node); });
    if (it == list.end())
        return;
    Ref<FileSystemItemMOCategory> child = *it;
    list.erase(it);
    child->removeSelf();
}

void FileSystemItemMOCategory::removeSelf()
{
    // Each child is taken out of the list before it removes itself, so the loop shrinks to empty.
    // The list stays non-null, so children() never rebuilds it here.
    while (!children().empty()) {
        Ref<FileSystemItemMOCategory> child = subItemsObjects_->front();
        subItemsObjects_->erase(subItemsObjects_->begin());
        child->removeSelf();
    }
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    auto* context = catalogueContext();
    if (database && context) {
        const std::string id = uniqueIDString();
        // Assignments are tags named with this category's ID. Each owning item is notified before
        // its assignment is deleted, and the name object is removed afterwards.
        if (auto nameObject = database->tagNameObject(id, true)) {
            if (auto assignments = database->searchObjectsBy("name==%@", {Value(Ref<Object>(nameObject))}, 1000000,
                                                             MediaDatabase::EntityTag))
                for (const auto& assignment : *assignments) {
                    // Each item that had it has a category less.
                    if (const Ref<ManagedObject> group = assignment->toOne("parentTag"))
                        if (const auto item = dynamicRefCast<FileSystemItemMO>(group->toOne("parentElement")))
                            database->noteUserDataChanged(*item, kTagCategories);
                    context->deleteObject(assignment.get());
                }
            database->removeTagNameObject(id);
        }
        database->noteCategoryRemoved(id);
        // Assignments are gone, so the category's own tag is deleted last.
        if (auto tag = item())
            context->deleteObject(tag.get());
    }
    parent_ = nullptr;
}

void FileSystemItemMOCategory::setToItem(FileSystemItemMO* target)
{
    // No values and removeOthers false: only the assignment tag is ensured, and the item's other
    // categories stay.
    if (target)
        target->setAttributesValues(std::nullopt, {uniqueIDString()}, kTagCategories, false);
}

void FileSystemItemMOCategory::removeFromItem(FileSystemItemMO* target)
{
    if (target)
        target->removeAttributes({uniqueIDString()}, kTagCategories);
}

bool FileSystemItemMOCategory::isAssignedToTheItem(FileSystemItemMO* target)
{
    return target && target->attributeNamesForTag(kTagCategories).count(uniqueIDString()) > 0;
}

bool FileSystemItemMOCategory::isAssignedToAnItem()
{
    MediaDatabase* database = MediaDatabase::defaultMediaDatabase();
    if (!database)
        return false;
    // Any tag carrying this ID as its name under some parent tag counts as an assignment. One
    // match is enough.
    auto found = database->searchObjectsBy("NOT (parentTag==nil) AND (name.value==%@)", {Value(uniqueIDString())}, 1,
                                           MediaDatabase::EntityTag);
    return found && !found->empty();
}

std::string FileSystemItemMOCategory::description()
{
    // Shows row ID, cached child count (-1 when not built), the parent's row ID (0 when none),
    // retain count, name, and unique ID.
    return vistel::format("[%d]<%d>(%d){%d} \"%@\" [%@]", static_cast<long long>(impRef_.rowID),
                          subItemsObjects_ ? static_cast<long long>(subItemsObjects_->size()) : -1LL,
                          parent_ ? static_cast<long long>(parent_->impRef_.rowID) : 0LL,
                          static_cast<long long>(retainCount()), name().value_or("(null)"), uniqueIDString());
}

} // namespace vistel
