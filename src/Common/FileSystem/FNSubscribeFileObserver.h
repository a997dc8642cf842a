#pragma once
// FNSubscribeFileObserver: the folder-change watcher.
//
// What it is. The one process-wide watcher of the folders the user looks at: callers hand it
// folder paths (addPath), and every change inside a watched folder made by anybody - another
// program, our own file services, a copy still running - is announced on the main thread as
// "FileIsWrittenToNotification" with {"kFileObserverWriteNotificationPath": the folder path,
// spelled as addPath got it, "kFileObserverWriteNotificationNames": the names of the entries
// the kernel told of}; the catalogue looks at those entries of the folder again. The names are
// left out when they are not known, and the catalogue then lists the folder whole: the
// kernel's queue overflowed, the folder itself changed (its attributes, or it was deleted,
// moved or unmounted, which ends its watch), or the change is one of our own notices.
//
// How it runs. The watcher has its own worker thread (NSThreadExt) running a RunLoop whose
// source is one inotify descriptor. Callers only queue work to that loop and return at once:
// adding, renewing (forceAddPath) and removing watches, and change reports of our own
// (noteFileSystemChanged: a folder we changed ourselves, without waiting for the kernel).
// The one exception is watchNow, for the thread that is about to list a folder: it holds the
// watch when it returns, so that no change made after the listing read the folder goes
// unheard, however late the watcher's thread runs.
// One watch per folder, with IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO, IN_CLOSE_WRITE
// (a save in place), IN_ATTRIB, IN_DELETE_SELF and IN_MOVE_SELF. A folder that is deleted,
// moved away or unmounted loses its watch (IN_IGNORED, or the watch is removed on
// IN_MOVE_SELF, where the kernel would follow the folder to a path we do not know). A
// queue overflow (IN_Q_OVERFLOW) counts as a change of every watched folder.
//
// Renames. The kernel tells a rename as a "moved from" in the folder left and a "moved to" in
// the folder entered, with one cookie. A pair read in watched folders is a move of the entry:
// besides both names in their folders' notifications, the window's moves are posted first, in
// the kernel's order, in notifications without a folder path (under
// "kFileObserverWriteNotificationMoves"; MovesPerNotification to one, each in a pass of the main
// loop of its own, so that a burst of thousands never holds it long), so that the catalogue
// keeps the item under its new name. A "moved from" whose pair
// does not come within the next window (the entry left every watched folder) is a removal only,
// and a "moved to" without one a new entry. A watched folder moved between watched folders
// keeps its watch, and so do the folders watched below it: their paths follow the move (the
// kernel follows the folder itself), and the changes waiting under the old paths go out under
// the new ones.
//
// Coalescing. The first change after a quiet spell is posted as soon as the watcher has read
// what the kernel holds, with the changes read with it (a rename's two names come in one read,
// and show at once); after a post, the changes of the next CoalesceSeconds are posted once at
// that window's end: a burst of hundreds of files gives one notification per folder and
// window, naming each changed entry once (no names when a change of the window was of the
// folder as a whole). When a window closes, the
// changes the kernel holds unread are taken into it first.
//
// Only folders are watched: camera paths ("ICA:/...", anything not beginning with "/"),
// files and paths that do not exist are ignored without a word.
//
// Thread rules: every member may be called from any thread. Notifications are posted on the
// main thread (RunLoop::main()); while there is none, they are dropped. The shared watcher
// lives for the whole run; one made with create() (tests) is destroyed on the main thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/Object.h"
#include "Platform/RunLoop.h"
#include "Platform/ThreadSafety.h"
#include "Platform/Value.h"

namespace vistel {

class FNSubscribeFileObserver : public Object {
public:
    // The first change after a quiet spell is posted once the kernel's queue is read (with what
    // that read brought: a rename's two names); later changes are posted at most once per
    // CoalesceSeconds.
    static constexpr double CoalesceSeconds = 0.15;
    // The moves of a window are posted so many to a notification, each notification in a pass of
    // the main loop of its own, before the folders' notifications.
    static constexpr std::size_t MovesPerNotification = 256;

    // The program's watcher, made (and its thread started) on first use.
    static FNSubscribeFileObserver& sharedFileObserver();
    // A watcher of its own (tests).
    static Ref<FNSubscribeFileObserver> create();

    // Watches the folder; a second add of a watched folder changes nothing.
    void addPath(std::string_view path);
    // The same, done on the calling thread before it returns (a thread about to list the folder).
    void watchNow(std::string_view path);
    // Renews the folder's watch and reports a change of it.
    void forceAddPath(std::string_view path);
    void removePath(std::string_view path);
    // Reports a change of the folder as if the kernel had seen one (coalesced with those).
    void noteFileSystemChanged(std::string_view path);

    // The watched folder paths, as given (for diagnostics and tests).
    std::vector<std::string> watchedPaths() const;
    // The number of inotify watches held (one per folder, whatever its spellings).
    std::size_t watchCount() const;
    // The watcher's run loop: work performed there runs after every action queued before it.
    RunLoop* runLoop() const { return loop_.get(); }

protected:
    FNSubscribeFileObserver();
    ~FNSubscribeFileObserver() override;

private:
    void threadBody();
    void queue(std::function<void()> action);
    void addPathImp(const std::string& path);
    void removePathImp(const std::string& path);
    void forceAddPathImp(const std::string& path);
    void readEvents();
    void dropWatch(int watch);
    // The kernel's "moved to" of `name` in the folder of `watch`, with its cookie: the end of a
    // move when the "moved from" was read. A folder moved follows (followFolder).
    void noteMovedTo(int watch, std::uint32_t cookie, const std::string& name, bool folder);
    // The watched paths at `from` and below it take `to` in its place.
    void followFolder(const std::string& from, const std::string& to);
    // A change of the entry `name` of the folder, or of the folder as a whole (no name).
    void markChanged(const std::string& path, std::optional<std::string> name = std::nullopt);
    void postPendingChanges();
    // A window's notifications, a pass of the main loop for each group in turn.
    struct Posting {
        FNSubscribeFileObserver* watcher;
        std::shared_ptr<bool> alive;
        std::vector<std::vector<Value>> passes;
        std::size_t next;
    };
    static void postNextPass(RunLoop* main, std::shared_ptr<Posting> posting);

    Ref<NSThreadExt> thread_;
    std::atomic<bool> stopping_ {false};
    Ref<RunLoop> loop_;
    int inotify_ = -1;
    // False from the start of the destructor on; read and written on the main thread only.
    std::shared_ptr<bool> alive_;

    mutable Mutex mutex_; // written on the watcher's thread, and by watchNow on its caller's
    std::map<std::string, int> watchForPath_ GUARDED_BY(mutex_);
    std::map<int, std::set<std::string>> pathsForWatch_ GUARDED_BY(mutex_);

    // The watcher's thread only: the changes of the window, by folder path.
    struct PendingChange {
        bool whole = false;          // the names are not known: the folder is listed again
        std::set<std::string> names; // else the entries that changed
    };
    std::map<std::string, PendingChange> pendingChanges_;
    // "Moved from"s waiting for their "moved to", by cookie, with the window they came in.
    struct MovedFrom {
        int watch = -1;
        std::string name;
        unsigned window = 0;
    };
    std::map<std::uint32_t, MovedFrom> movedFrom_;
    std::uint64_t eventsRead_ = 0;    // every event read, counted
    std::uint64_t lastMoveEvent_ = 0; // the count at the "moved to" of the last of pendingMoves_, a file's
    unsigned window_ = 0; // counts the posts
    // The window's moves, in the kernel's order.
    std::vector<Value> pendingMoves_;
    // Watches of folders whose move was followed: their own IN_MOVE_SELF, which comes after the
    // pair, changes nothing.
    std::set<int> followedFolders_;
    Ref<RunLoop::Timer> postTimer_;
    RunLoop::TimePoint lastPost_ {};
};

// The workspace's change notice: our own code changed something in `folder` (a forced
// refresh, a removed identity file, a deletion): the watcher reports it like a change the
// kernel saw, so the catalogue refreshes the folder's item.
namespace NSWorkspaceChanges {
void noteFileSystemChanged(std::string_view folder);
} // namespace NSWorkspaceChanges

} // namespace vistel
