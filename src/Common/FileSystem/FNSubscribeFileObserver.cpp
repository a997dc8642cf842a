#include "Common/FileSystem/FNSubscribeFileObserver.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "Common/FileSystem/FileSystemFunctions.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "Platform/NotificationCenter.h"

namespace vistel {

namespace {

constexpr std::uint32_t WatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

RunLoop::Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(value));
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

FNSubscribeFileObserver& FNSubscribeFileObserver::sharedFileObserver()
{
    // Made once and never destroyed: its thread serves the whole run.
    static FNSubscribeFileObserver* shared = create().leak();
    return *shared;
}

Ref<FNSubscribeFileObserver> FNSubscribeFileObserver::create()
{
    Ref<FNSubscribeFileObserver> watcher = Ref<FNSubscribeFileObserver>::adopt(new FNSubscribeFileObserver());
    FNSubscribeFileObserver* self = watcher.get();
    watcher->thread_ = NSThreadExt::create([self] { self->threadBody(); });
    watcher->thread_->setName("FNSubscribeFileObserver");
    watcher->thread_->start();
    // The body has begun, so its thread has its run loop.
    watcher->loop_ = watcher->thread_->runLoop();
    return watcher;
}

FNSubscribeFileObserver::FNSubscribeFileObserver() : alive_(std::make_shared<bool>(true))
{
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0)
        ZovLog(vistel::format("FNSubscribeFileObserver can't watch folders: error %d.", errno));
}

FNSubscribeFileObserver::~FNSubscribeFileObserver()
{
    *alive_ = false;
    if (thread_) {
        // The body leaves its loop once it sees the flag; abort() waits until it has.
        stopping_.store(true, std::memory_order_release);
        if (loop_)
            loop_->stop();
        thread_->abort();
    }
    if (inotify_ >= 0)
        ::close(inotify_); // ends every watch
}

void FNSubscribeFileObserver::threadBody()
{
    RunLoop* loop = RunLoop::current();
    RunLoop::SourceId source = 0;
    if (inotify_ >= 0)
        source = loop->addFileDescriptor(inotify_, RunLoop::Readable, [this](int, std::uint32_t) { readEvents(); });
    while (!stopping_.load(std::memory_order_acquire))
        loop->run();
    if (postTimer_)
        postTimer_->invalidate();
    if (source)
        loop->removeFileDescriptor(source);
}

void FNSubscribeFileObserver::queue(std::function<void()> action)
{
    loop_->perform(std::move(action));
}

void FNSubscribeFileObserver::addPath(std::string_view path)
{
    if (!NSStringDevices::isVolumePath(path))
        return;
    queue([this, path = std::string(path)] { addPathImp(path); });
}

void FNSubscribeFileObserver::watchNow(std::string_view path)
{
    // Events of the new watch read before its tables name it are dropped as late ones: they
    // come before the caller's listing, which sees what they tell.
    if (NSStringDevices::isVolumePath(path))
        addPathImp(std::string(path));
}

void FNSubscribeFileObserver::forceAddPath(std::string_view path)
{
    if (!NSStringDevices::isVolumePath(path))
        return;
    queue([this, path = std::string(path)] { forceAddPathImp(path); });
}

void FNSubscribeFileObserver::removePath(std::string_view path)
{
    queue([this, path = std::string(path)] { removePathImp(path); });
}

void FNSubscribeFileObserver::noteFileSystemChanged(std::string_view path)
{
    if (!NSStringDevices::isVolumePath(path))
        return;
    queue([this, path = std::string(path)] { markChanged(path); });
}

std::vector<std::string> FNSubscribeFileObserver::watchedPaths() const
{
    Locker lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [path, watch] : watchForPath_)
        paths.push_back(path);
    return paths;
}

std::size_t FNSubscribeFileObserver::watchCount() const
{
    Locker lock(mutex_);
    return pathsForWatch_.size();
}

// --- the watcher's thread -------------------------------------------------------------------

void FNSubscribeFileObserver::addPathImp(const std::string& path)
{
    {
        Locker lock(mutex_);
        if (watchForPath_.count(path))
            return;
    }
    if (inotify_ < 0 || !isFolder(path))
        return;
    // Another spelling of a watched folder answers the folder's watch: still one watch.
    const int watch = ::inotify_add_watch(inotify_, path.c_str(), WatchedEvents);
    if (watch < 0) {
        ZovLog(vistel::format("FNSubscribeFileObserver addPath: %@ failed due to error %d.", path, errno));
        return;
    }
    Locker lock(mutex_);
    watchForPath_[path] = watch;
    pathsForWatch_[watch].insert(path);
}

void FNSubscribeFileObserver::removePathImp(const std::string& path)
{
    int watch = -1;
    {
        Locker lock(mutex_);
        auto it = watchForPath_.find(path);
        if (it == watchForPath_.end())
            return;
        watch = it->second;
        watchForPath_.erase(it);
        auto& paths = pathsForWatch_[watch];
        paths.erase(path);
        if (!paths.empty())
            return;
        pathsForWatch_.erase(watch);
    }
    ::inotify_rm_watch(inotify_, watch);
}

void FNSubscribeFileObserver::forceAddPathImp(const std::string& path)
{
    removePathImp(path);
    addPathImp(path);
    markChanged(path);
}

void FNSubscribeFileObserver::dropWatch(int watch)
{
    Locker lock(mutex_);
    auto it = pathsForWatch_.find(watch);
    if (it == pathsForWatch_.end())
        return;
    for (const std::string& path : it->second)
        watchForPath_.erase(path);
    pathsForWatch_.erase(it);
}

void FNSubscribeFileObserver::readEvents()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return; // EAGAIN: drained
        }
        std::vector<int> vanished;
        bool overflow = false;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            ++eventsRead_;
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            std::set<std::string> paths;
            {
                Locker lock(mutex_);
                auto it = pathsForWatch_.find(event->wd);
                if (it == pathsForWatch_.end())
                    continue; // a late event of a watch removed meanwhile
                paths = it->second;
            }
            // A folder whose move was followed is where its paths say.
            if ((event->mask & IN_MOVE_SELF) && followedFolders_.erase(event->wd))
                continue;
            // The kernel ended the watch (folder deleted, file system unmounted), or it would
            // follow the folder elsewhere: the folder itself changed.
            if (event->mask & (IN_IGNORED | IN_MOVE_SELF))
                vanished.push_back(event->wd);
            const std::size_t nameLength = event->len ? ::strnlen(event->name, event->len) : 0;
            const bool named = nameLength > 0 && !(event->mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT));
            const std::string name = named ? std::string(event->name, nameLength) : std::string();
            if (named && (event->mask & IN_MOVED_FROM))
                movedFrom_[event->cookie] = {event->wd, name, window_};
            else if (named && (event->mask & IN_MOVED_TO))
                noteMovedTo(event->wd, event->cookie, name, event->mask & IN_ISDIR);
            for (const std::string& path : paths) {
                if (named)
                    markChanged(path, name);
                else
                    markChanged(path);
            }
        }
        // Changes were lost: which entries changed is not known.
        if (overflow)
            for (const std::string& path : watchedPaths())
                markChanged(path);
        for (int watch : vanished) {
            ::inotify_rm_watch(inotify_, watch); // fails harmlessly when the kernel ended it
            dropWatch(watch);
        }
    }
}

void FNSubscribeFileObserver::noteMovedTo(int watch, std::uint32_t cookie, const std::string& name, bool folder)
{
    const auto from = movedFrom_.find(cookie);
    if (from == movedFrom_.end())
        return; // moved in from a folder nobody watches: a new entry
    const MovedFrom left = from->second;
    movedFrom_.erase(from);
    std::set<std::string> fromPaths, toPaths;
    {
        Locker lock(mutex_);
        const auto source = pathsForWatch_.find(left.watch);
        const auto destination = pathsForWatch_.find(watch);
        if (source == pathsForWatch_.end() || destination == pathsForWatch_.end())
            return;
        fromPaths = source->second;
        toPaths = destination->second;
    }
    auto array = [](const std::set<std::string>& paths) {
        Value::ArrayType values;
        for (const std::string& path : paths)
            values.emplace_back(path);
        return Value(std::move(values));
    };
    Value move = Value::dictionary({{kFileObserverMoveFromFolders, array(fromPaths)},
                                    {kFileObserverMoveFromName, Value(left.name)},
                                    {kFileObserverMoveToFolders, array(toPaths)},
                                    {kFileObserverMoveToName, Value(name)}});
    // An exchange of two files (renameat2's RENAME_EXCHANGE) comes as two moves in a row, the
    // second the first's way back: one move that says so. (Folders are followed each way.)
    if (!folder && !pendingMoves_.empty() && lastMoveEvent_ == eventsRead_ - 2) {
        Value& last = pendingMoves_.back();
        if (!last.contains(kFileObserverMoveExchanged) && last[kFileObserverMoveFromName] == move[kFileObserverMoveToName]
            && last[kFileObserverMoveToName] == move[kFileObserverMoveFromName]
            && last[kFileObserverMoveFromFolders] == move[kFileObserverMoveToFolders]
            && last[kFileObserverMoveToFolders] == move[kFileObserverMoveFromFolders]) {
            last.set(kFileObserverMoveExchanged, Value(true));
            return;
        }
    }
    pendingMoves_.push_back(std::move(move));
    lastMoveEvent_ = folder ? 0 : eventsRead_;
    if (!folder)
        return;
    // Each spelling of the folder left leads to the moved folder's new place: by the same
    // spelling within one folder, else by the first of the folder entered.
    for (const std::string& path : fromPaths)
        followFolder(joinPath(path, left.name), joinPath(left.watch == watch ? path : *toPaths.begin(), name));
}

void FNSubscribeFileObserver::followFolder(const std::string& from, const std::string& to)
{
    auto below = [&from](const std::string& path) {
        return path.compare(0, from.size(), from) == 0 && (path.size() == from.size() || path[from.size()] == '/');
    };
    {
        Locker lock(mutex_);
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = watchForPath_.lower_bound(from); it != watchForPath_.end() && it->first.starts_with(from);)
            if (below(it->first)) {
                moved.emplace_back(*it);
                it = watchForPath_.erase(it);
            } else {
                ++it;
            }
        for (const auto& [path, watch] : moved) {
            const std::string now = to + path.substr(from.size());
            // A folder replaced at the new path (an empty one) loses that spelling to the moved one.
            if (const auto there = watchForPath_.find(now); there != watchForPath_.end())
                pathsForWatch_[there->second].erase(now);
            watchForPath_[now] = watch;
            std::set<std::string>& spellings = pathsForWatch_[watch];
            spellings.erase(path);
            spellings.insert(now);
            if (path == from)
                followedFolders_.insert(watch);
        }
    }
    // Changes read before the move go out under the paths that lead to their folders now.
    for (auto it = pendingChanges_.lower_bound(from); it != pendingChanges_.end() && it->first.starts_with(from);) {
        if (!below(it->first)) {
            ++it;
            continue;
        }
        PendingChange change = std::move(it->second);
        const std::string now = to + it->first.substr(from.size());
        it = pendingChanges_.erase(it);
        PendingChange& there = pendingChanges_[now];
        there.whole = there.whole || change.whole;
        there.names.merge(change.names);
        if (there.whole)
            there.names.clear();
    }
}

void FNSubscribeFileObserver::markChanged(const std::string& path, std::optional<std::string> name)
{
    PendingChange& change = pendingChanges_[path];
    if (!name)
        change.whole = true;
    if (change.whole)
        change.names.clear();
    else
        change.names.insert(std::move(*name));
    if (postTimer_)
        return;
    // The first change after a quiet spell goes out as soon as the events read with it are taken
    // in (the timer fires once this thread's loop comes round again, after the read); those
    // after a post wait for the end of the post's window.
    const RunLoop::TimePoint now = RunLoop::Clock::now();
    const RunLoop::TimePoint windowEnd = lastPost_ + seconds(CoalesceSeconds);
    const double delay = windowEnd <= now ? 0.0 : std::chrono::duration<double>(windowEnd - now).count();
    postTimer_ = RunLoop::current()->scheduleTimer(delay, false, [this](RunLoop::Timer&) { postPendingChanges(); },
                                                   {NSRunLoopCommonModes});
}

void FNSubscribeFileObserver::postPendingChanges()
{
    // Changes the kernel queued before the window closed belong to it, even when this thread
    // came late to read them: a burst is not split by a busy machine.
    if (inotify_ >= 0)
        readEvents();
    postTimer_ = nullptr;
    lastPost_ = RunLoop::Clock::now();
    std::map<std::string, PendingChange> changes;
    changes.swap(pendingChanges_);
    std::vector<Value> moves;
    moves.swap(pendingMoves_);
    // A "moved from" still alone after a whole window left every watched folder.
    std::erase_if(movedFrom_, [this](const auto& entry) { return entry.second.window < window_; });
    ++window_;
    followedFolders_.clear();
    RunLoop* main = RunLoop::main();
    if (!main)
        return;
    // The moves first, in the kernel's order, a share per pass of the main loop (a burst of
    // thousands holds it no longer than its share), then each folder's notification: its path,
    // and the names of its changed entries unless the folder changed as a whole.
    auto posting = std::make_shared<Posting>(Posting {this, alive_, {}, 0});
    for (std::size_t first = 0; first < moves.size(); first += MovesPerNotification) {
        const std::size_t end = std::min(moves.size(), first + MovesPerNotification);
        Value::ArrayType share(std::make_move_iterator(moves.begin() + std::ptrdiff_t(first)),
                               std::make_move_iterator(moves.begin() + std::ptrdiff_t(end)));
        posting->passes.push_back({Value::dictionary({{kFileObserverWriteNotificationMoves, Value(std::move(share))}})});
    }
    std::vector<Value> userInfos;
    userInfos.reserve(changes.size());
    for (auto& [path, change] : changes) {
        Value userInfo = Value::dictionary({{kFileObserverWriteNotificationPath, Value(path)}});
        if (!change.whole) {
            Value::ArrayType names;
            names.reserve(change.names.size());
            for (const std::string& name : change.names)
                names.emplace_back(name);
            userInfo.set(kFileObserverWriteNotificationNames, Value(std::move(names)));
        }
        userInfos.push_back(std::move(userInfo));
    }
    posting->passes.push_back(std::move(userInfos));
    postNextPass(main, std::move(posting));
}

void FNSubscribeFileObserver::postNextPass(RunLoop* main, std::shared_ptr<Posting> posting)
{
    // The notification carries the watcher as its object: it is made on the main thread, where
    // a watcher of our own is destroyed, and only while it is alive. What a pass posts queues the
    // next one, which the main loop runs at its next pass.
    main->perform([main, posting] {
        if (!*posting->alive)
            return;
        Ref<Object> sender(posting->watcher);
        for (const Value& userInfo : posting->passes[posting->next])
            NotificationCenter::defaultCenter().postNotificationName(FileIsWrittenToNotification, sender, userInfo);
        if (++posting->next < posting->passes.size())
            postNextPass(main, posting);
    });
}

// --- the workspace's change notice ------------------------------------------------------------

void NSWorkspaceChanges::noteFileSystemChanged(std::string_view folder)
{
    FNSubscribeFileObserver::sharedFileObserver().noteFileSystemChanged(folder);
}

} // namespace vistel
