#pragma once
// copyFileData: a range of one file's bytes copied into another file by the kernel, holes kept;
// writeAllAt: bytes written whole at an offset. The one copy of file data: the copy engine, the
// sealed copies for decoders, the turned and converted pictures all go through it.
//
// Only the parts of the source that hold data are copied (SEEK_DATA / SEEK_HOLE): a hole of
// the source is skipped, and stays a hole of the target where the target held nothing there (a
// new file, a memory file just sized). The kernel copies (copy_file_range, which may share the
// blocks on one file system, else sendfile); where the file systems cannot splice, a buffer of
// 64 KB on the stack does. Nothing passes through the heap, so a copy costs no memory whatever
// the file's size.
//
// Thread rules: any thread; the target's file offset is used (set before each piece) and left
// anywhere, so a target is copied into by one thread at a time. The progress callback runs on
// the copying thread.

#include <sys/types.h>

#include <cstddef>
#include <functional>

namespace vistel {

// Copies the bytes of the regular file `source` from `from` up to `to` into `target`, byte x
// going to `at + (x - from)`. Answers the source offset reached: `to`, or less when the source
// ended first (a source whose range ends in a hole reaches `to` whatever its length: the caller
// that cares compares its size); -1 with errno set when a read or write failed.
//
// With `progress`, the copy goes in steps of at most 1 MiB, and after each step (and each hole
// passed over) `progress` is called with the source offset reached; when it answers false the
// copy stops there and answers -1 with errno ECANCELED.
off_t copyFileData(int source, off_t from, off_t to, int target, off_t at,
                   const std::function<bool(off_t reached)>& progress = {});

// Writes all `size` bytes at `offset` of `file` (pwrite, over interruptions and short writes):
// 0, or the errno of the failure (ENOSPC for a write that takes nothing and says nothing).
int writeAllAt(int file, const void* bytes, std::size_t size, off_t offset);

} // namespace vistel
