// MediaDatabase: a damaged catalogue salvaged into a new store, what the user entered given back
// from its record, and what the alert tells (see MediaDatabase.h).

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/StoreFiles.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/NotificationQueue.h"
#include "Platform/ObjectStore/StoreSalvage.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "ZovTranslatorManager.h"

namespace vistel {

store::SalvageRules MediaDatabase::salvageRules()
{
    // An item whose folder's row was lost stays, without a folder, until the record of the
    // user's data places it (UserDataInStore.h). A tag that other tags lead to (an item's group
    // of ratings, keywords or categories; a category) holds nothing but its name and its
    // parents, which the tags' indexes keep: lost, it is made again from them.
    return {{{EntityElement, "parent"}}, {EntityTag}};
}

Ref<store::PersistentStoreCoordinator> MediaDatabase::replaceDamagedStore(const std::string& path)
{
    // What can still be read of the damaged file is copied into a new store beside it, what the
    // user entered goes back into it from the record, and it takes the file's place once the
    // file, with its log and record, is kept aside for the user, untouched. A run that dies
    // before leaves the damaged file where it was, and the next start salvages it again.
    const std::string salvagePath = path + store::sideFile::Salvaging;
    removeStoreFiles(salvagePath);
    store::SalvageReport report;
    ErrorRecord salvageError;
    const bool salvaged = store::salvageStore(managedObjectModel(), path, salvagePath, report, &salvageError, salvageRules());
    if (!salvaged) {
        ZovLog("MediaDatabase::persistentStoreCoordinator nothing could be salvaged: " + salvageError.description());
        removeStoreFiles(salvagePath);
    }
    const std::optional<userdata::SalvageAccount> account = restoreUserData(path, salvagePath, report, salvaged);
    std::string why;
    const std::string aside = keepDamagedStoreAside(path, why);
    if (aside.empty()) {
        ZovLog("MediaDatabase::persistentStoreCoordinator the damaged store cannot be kept aside: " + why);
        removeStoreFiles(salvagePath);
        return runInMemory({vistel::format(ZOV_TRANSLATE("The database file \"%@\" is damaged and could not be moved "
                                                         "aside (%@).",
                                                         "persistentStoreCoordinator"),
                                           path, why),
                            {}});
    }
    ZovLog("MediaDatabase::persistentStoreCoordinator the damaged store was kept as " + aside);
    bool replaced = salvaged || account;
    if (replaced && ::renameat2(AT_FDCWD, salvagePath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        ZovLog("MediaDatabase::persistentStoreCoordinator the salvaged store cannot take the file's place: "
               + std::string(std::strerror(errno)));
        replaced = false;
    }
    // The record of how the salvage ended and the new record go with it.
    std::error_code ignored; // without the first, the store's first open checks every page
    if (replaced)
        for (const char* side : {store::sideFile::EndedRecord, store::sideFile::UserDataRecord})
            std::filesystem::rename(salvagePath + side, path + side, ignored);
    removeStoreFiles(salvagePath);
    Ref<store::PersistentStoreCoordinator> coordinator = openNewStore(path);
    if (sessionInMemory_)
        return coordinator;
    ErrorRecord told;
    told.domain = NSCocoaErrorDomain;
    told.code = store::FileReadCorruptFileError;
    told.userInfo = Value::dictionary(
        {{NSLocalizedDescriptionKey,
          ZOV_TRANSLATE("The database was damaged and a new one was started.", "persistentStoreCoordinator")},
         {NSLocalizedRecoverySuggestionErrorKey, salvageText(aside, replaced ? account : std::nullopt)}});
    storeAlert_ = told;
    return coordinator;
}

std::optional<userdata::SalvageAccount> MediaDatabase::restoreUserData(const std::string& path, const std::string& salvagePath,
                                                                       const store::SalvageReport& report, bool salvaged)
{
    UserDataRecord::Contents record = UserDataRecord::readFile(userDataRecordPath(path));
    if (!salvaged && record.items.empty() && record.categories.empty())
        return std::nullopt; // nothing to give back: the new store is made empty as it opens
    const Ref<store::PersistentStoreCoordinator> coordinator = store::PersistentStoreCoordinator::create(managedObjectModel());
    ErrorRecord error;
    if (!coordinator->addSQLiteStore(salvagePath, &error, store::PersistentStoreCoordinator::PageCheck::Later)) {
        ZovLog("MediaDatabase::persistentStoreCoordinator the salvaged store cannot be opened: " + error.description());
        return std::nullopt;
    }
    const Ref<store::ManagedObjectContext> context = store::ManagedObjectContext::create(coordinator);
    const userdata::SalvageAccount account = userdata::UserDataRestore(context, report, std::move(record)).run();
    ZovLog("MediaDatabase::persistentStoreCoordinator salvaged the damaged store: pictures with ratings, keywords or categories "
           "kept " + std::to_string(account.kept) + ", lost " + std::to_string(account.lost) + ", lost with the picture unknown "
           + std::to_string(account.lostPictureUnknown) + ", not where they were " + std::to_string(account.notFound.size()));
    // The new store's own record: all it holds now.
    if (const auto newRecord = UserDataRecord::open(userDataRecordPath(salvagePath), coordinator->storeUUID(), [] { return false; }))
        newRecord->replace(userdata::storeSnapshot(*store::ManagedObjectContext::create(coordinator)));
    // Its log into its file, and the store closed as this returns (the change notification the
    // context queued would hold it to the end of the pass): nothing of it may stay open or beside
    // the name it leaves.
    coordinator->checkpointAndTruncateLog();
    NotificationQueue::defaultQueue().dequeueNotificationsMatching(Notification {store::ObjectsDidChangeNotification, context, {}},
                                                                    NSNotificationCoalescingOnName | NSNotificationCoalescingOnSender);
    return account;
}

namespace {

// "★★★" for a rating of three.
std::string stars(const std::map<std::string, std::string>& fields)
{
    const auto rating = fields.find("databaseRating");
    std::string text;
    for (int star = 0, count = rating == fields.end() ? 0 : std::atoi(rating->second.c_str()); star < count && star < 5; ++star)
        text += "\u2605";
    return text;
}

} // namespace

std::string MediaDatabase::salvageText(const std::string& aside, const std::optional<userdata::SalvageAccount>& account) const
{
    if (!account)
        return vistel::format(ZOV_TRANSLATE("The damaged file was kept as \"%@\". Thumbnails are made again as you browse; ratings, "
                                            "keywords and categories that were only in the database are not in the new one.",
                                            "persistentStoreCoordinator"),
                              aside);
    const auto count = [](std::size_t n) { return static_cast<long long>(n); };
    std::string text = account->lostPictureUnknown == 0
        ? vistel::format(ZOV_TRANSLATE("What could be read of it was copied into the new one. Pictures with ratings, keywords or "
                                       "categories: %d kept, %d lost. The damaged file was kept as \"%@\"; thumbnails that are "
                                       "missing are made again as you browse.",
                                       "persistentStoreCoordinator"),
                         count(account->kept), count(account->lost), aside)
        : vistel::format(ZOV_TRANSLATE("What could be read of it was copied into the new one. Pictures with ratings, keywords or "
                                       "categories: %d kept, %d lost, %d lost, picture unknown. The damaged file was kept as "
                                       "\"%@\"; thumbnails that are missing are made again as you browse.",
                                       "persistentStoreCoordinator"),
                         count(account->kept), count(account->lost), count(account->lostPictureUnknown), aside);
    // Those no longer where they were are named with what they hold, a dozen at most.
    if (!account->notFound.empty()) {
        constexpr std::size_t Named = 12;
        std::string list;
        for (std::size_t i = 0; i < account->notFound.size() && i < Named; ++i) {
            const auto& [where, item] = account->notFound[i];
            std::string one = "\"" + where + "\"";
            if (const std::string rating = stars(item.fields); !rating.empty())
                one += " " + rating;
            std::string keywords;
            for (const std::string& keyword : item.keywords)
                keywords += (keywords.empty() ? "" : ", ") + keyword;
            if (!keywords.empty())
                one += " (" + keywords + ")";
            list += (list.empty() ? "" : "; ") + one;
        }
        if (account->notFound.size() > Named)
            list += vistel::format(ZOV_TRANSLATE(" and %d more", "persistentStoreCoordinator"), count(account->notFound.size() - Named));
        text += " " + vistel::format(ZOV_TRANSLATE("%d of them are no longer where they were: what they hold comes back when "
                                                   "they are there again: %@.",
                                                   "persistentStoreCoordinator"),
                                     count(account->notFound.size()), list);
    }
    if (account->record == userdata::SalvageAccount::Record::NotWhole)
        text += " " + ZOV_TRANSLATE("The copy of the ratings, keywords and categories kept beside it was damaged too: what both "
                                    "lost is counted as lost.",
                                    "persistentStoreCoordinator");
    else if (account->record == userdata::SalvageAccount::Record::Missing)
        text += " " + ZOV_TRANSLATE("There was no whole copy of the ratings, keywords and categories beside it: what it lost "
                                    "is counted as lost.",
                                    "persistentStoreCoordinator");
    return text;
}

} // namespace vistel
