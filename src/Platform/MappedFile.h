#pragma once
// MappedFile: a regular file's bytes mapped read-only (a private mapping), as long as the file
// was when it was mapped.
//
// Nothing is read until a reader touches it, and then only the pages touched, which are the
// file's own pages in the page cache (the kernel may drop them again): a codec that reads a
// picture's first few hundred kilobytes costs those, whatever the file's size, and a hole in
// the file is never read unless someone reads it.
//
// A mapping sees the file as it is, not as it was: a file cut shorter while mapped (another
// program rewrites it), or whose volume fails under a read (a stick pulled out), would end the
// process with SIGBUS at the first read of a page it no longer has. Every mapping is known to
// the process's bus-error handler (installed with the first mapping), which puts zero pages in
// place of the mapping's rest from the page that faulted and lets the read go on: the reader
// meets zeros, and readFailed() tells it that what it read is not the file. A bus error
// anywhere else goes on to the handler that was there before (the default one ends the
// process, as it would have).
//
// Immutable once made (but for readFailed()): safe on any thread.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/FolderListing.h"

namespace vistel {

struct MappedRange;

class MappedFile {
public:
    // The first `size` bytes of the regular file open as `file` (the size fstat gave: the
    // mapping never reaches past it); null with errno set when it cannot be mapped (a file
    // system that cannot map files, an address space that is full). The mapping keeps a
    // descriptor of its own.
    static std::shared_ptr<const MappedFile> map(int file, std::uint64_t size);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Null for an empty file.
    const std::uint8_t* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }
    // The file, open for reading, as long as this object: a reader may take the bytes with
    // pread into a buffer of its own instead, which spares it the mapping's pages (each first
    // read of a mapped page costs a fault). The file may have changed since it was mapped: read
    // no more than size(), and take fewer bytes where it ends earlier.
    int descriptor() const noexcept { return file_.get(); }
    // Whether a read met zeros in place of the file's bytes: the file was cut shorter, or its
    // volume failed to give a page.
    bool readFailed() const noexcept;

    // For a SIGBUS handler that runs before the one installed here (it may be installed later,
    // or the other way round): when the fault lies in a mapping, puts zero pages in its place
    // and answers true, and the faulting read may go on. Async-signal-safe.
    static bool recoverFromBusError(const siginfo_t* info) noexcept;

private:
    MappedFile() = default;

    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mappedSize_ = 0;
    MappedRange* range_ = nullptr;
    FileDescriptor file_;
};

} // namespace vistel
