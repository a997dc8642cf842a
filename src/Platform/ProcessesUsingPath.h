#pragma once
// ProcessesUsingPath: which processes keep a file system busy, and which hold a lock on a file.
//
// A volume that cannot be unmounted is held by some process: its current folder or root is
// on it, it has a file there open, or it has a file from there mapped into memory. This scans
// /proc/<pid>/cwd, root, every fd and the maps of every process the caller may inspect for
// paths at or under a folder (compared as text, as the kernel shows them; a deleted file's
// " (deleted)" suffix is ignored) and names each process by its command name (comm).
//
// Processes the caller may not inspect (another user's, without privilege) are skipped; the
// scan never fails as a whole. Any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vistel {

struct ProcessUsingPath {
    pid_t pid = 0;
    // The command name ("/proc/<pid>/comm", at most 15 bytes), or empty when unreadable.
    std::string command;
};

// Every process using `folder` or something under it, by rising pid. `procRoot` is where the
// process table is mounted ("/proc").
std::vector<ProcessUsingPath> processesUsingPath(const std::string& folder, const std::string& procRoot = "/proc");

// The command name of the process that keeps `folder` busy: the first one that is not the
// calling process, else the calling process's own; empty when none is found.
std::string dissentingProcessName(const std::string& folder, const std::string& procRoot = "/proc");

struct LockHolder {
    // -1 for a lock of an open file description (no process is named), or one of a process
    // this one cannot see.
    pid_t pid = -1;
    // The user the process runs as (the owner of "/proc/<pid>"); (uid_t)-1 when unknown.
    uid_t user = uid_t(-1);
};

// Who holds a lock (flock, POSIX record lock, open-file-description lock) on the file whose
// status is `file`, as "<procRoot>/locks" lists them (waiters left out). Empty when nobody, or
// when the list cannot be read.
std::vector<LockHolder> lockHolders(const struct stat& file, const std::string& procRoot = "/proc");

// The processes other than the calling one that hold a lock on a file they have open under
// `path`, whether it is still at that name or was removed or replaced since they opened it
// (the kernel shows such a file's path with " (deleted)"): a running program whose lock file
// was replaced under it still holds its lock. (A file renamed since shows its new name.) By rising pid; processes the caller may not
// inspect are skipped.
std::vector<LockHolder> lockHoldersOfFilesOpenAt(const std::string& path, const std::string& procRoot = "/proc");

} // namespace vistel
