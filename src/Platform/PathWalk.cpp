#include "Platform/PathWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"

namespace vistel {

namespace {

// A name still to walk, and the component of the path asked for that it stands for (a link's
// target stands for the link).
struct Step {
    std::string name;
    std::size_t component;
};

// The item `name` in the folder open as `folder`, opened O_PATH without following it; confined,
// EXDEV where another file system is mounted there.
int lookUp(int folder, const std::string& name, bool confined, FileDescriptor& item)
{
    if (confined)
        return openBeneath(folder, name, O_PATH | O_NOFOLLOW, item);
    FileDescriptor found(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!found)
        return errno;
    item = std::move(found);
    return 0;
}

// The target of the link open as `link` (O_PATH); 0 or errno (ENOENT for an empty or cut one).
int readTarget(int link, std::string& target)
{
    target.assign(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
    if (length < 0)
        return errno;
    if (length == 0 || std::size_t(length) >= target.size())
        return ENOENT;
    target.resize(std::size_t(length));
    return 0;
}

} // namespace

int walkPath(int root, const std::string& relative, const WalkRules& rules, WalkEnd& end)
{
    end = WalkEnd();
    std::deque<Step> pending;
    const std::vector<std::string> components = pathComponents(relative);
    for (std::size_t at = 0; at < components.size(); ++at)
        pending.push_back({components[at], at});
    end.folders.emplace_back(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!end.folders.back())
        return errno;
    auto leave = [&end](const Step& step, bool mounted) {
        end.component = step.component;
        end.name = step.name;
        end.mounted = mounted;
        return EXDEV;
    };
    int links = 0;
    while (!pending.empty()) {
        const Step step = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty();
        if (step.name == "..") {
            if (end.folders.size() > 1) {
                end.folders.pop_back();
                end.names.pop_back();
            } else if (rules.confined) {
                return leave(step, false);
            }
            continue;
        }
        FileDescriptor item;
        const int error = lookUp(end.folders.back().get(), step.name, rules.confined, item);
        if (error == EXDEV)
            return leave(step, true);
        if (error == ENOENT && last) {
            end.name = step.name;
            return 0;
        }
        if (error != 0)
            return error;
        struct stat info {};
        if (::fstat(item.get(), &info) != 0)
            return errno;
        if (S_ISLNK(info.st_mode) && (!last || rules.followLast)) {
            if (++links > MaxLinksWalked)
                return ELOOP;
            if (rules.judgeLink)
                if (const int refused = rules.judgeLink(info); refused != 0)
                    return refused;
            std::string target;
            if (const int unread = readTarget(item.get(), target); unread != 0)
                return unread;
            std::string below = target;
            if (target.front() == '/') {
                if (!relativePathBelow(rules.rootPath, target, below))
                    return leave(step, false);
                end.folders.resize(1);
                end.names.clear();
            }
            const std::vector<std::string> parts = pathComponents(below);
            for (auto part = parts.rbegin(); part != parts.rend(); ++part)
                pending.push_front({*part, step.component});
            end.followedLink = true;
            continue;
        }
        if (last) {
            end.name = step.name;
            end.item = std::move(item);
            return 0;
        }
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        end.folders.push_back(std::move(item));
        end.names.push_back(step.name);
    }
    // The path ends on a folder reached (the root, "..", a link to a folder).
    return 0;
}

} // namespace vistel
