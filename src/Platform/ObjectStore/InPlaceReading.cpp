// Store files read in place, with what SQLite writes kept in memory over them (see
// InPlaceReading.h).

#include "Platform/ObjectStore/InPlaceReading.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "Platform/RegularFile.h"

namespace vistel::store {

namespace {

// One file as SQLite sees it: the bytes on disk, when there is such a file, under what SQLite
// wrote over them, kept in memory in blocks.
class OverlaidFile {
public:
    static constexpr sqlite3_int64 BlockSize = 4096;

    // `fd` (owned) is the file on disk opened read-only, or -1 for a file only in memory.
    OverlaidFile(int fd, sqlite3_int64 diskSize) : fd_(fd), size_(diskSize), diskLimit_(diskSize) { }
    ~OverlaidFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OverlaidFile(const OverlaidFile&) = delete;
    OverlaidFile& operator=(const OverlaidFile&) = delete;

    sqlite3_int64 size() const { return size_; }

    int read(unsigned char* out, sqlite3_int64 amount, sqlite3_int64 offset) const
    {
        const sqlite3_int64 within = std::clamp<sqlite3_int64>(size_ - offset, 0, amount);
        for (sqlite3_int64 done = 0; done < within;) {
            const sqlite3_int64 at = offset + done, from = at % BlockSize;
            const sqlite3_int64 length = std::min(BlockSize - from, within - done);
            if (const auto block = blocks_.find(at / BlockSize); block != blocks_.end())
                std::memcpy(out + done, block->second.get() + from, std::size_t(length));
            else if (!readDisk(out + done, length, at))
                return SQLITE_IOERR_READ;
            done += length;
        }
        if (within == amount)
            return SQLITE_OK;
        // SQLite asks for bytes past the end of a file (a log's next frame): they read as zeros.
        std::memset(out + within, 0, std::size_t(amount - within));
        return SQLITE_IOERR_SHORT_READ;
    }

    int write(const unsigned char* in, sqlite3_int64 amount, sqlite3_int64 offset)
    {
        for (sqlite3_int64 done = 0; done < amount;) {
            const sqlite3_int64 at = offset + done, index = at / BlockSize, from = at % BlockSize;
            const sqlite3_int64 length = std::min(BlockSize - from, amount - done);
            std::unique_ptr<unsigned char[]>& block = blocks_[index];
            if (!block) {
                block.reset(new (std::nothrow) unsigned char[BlockSize]);
                // The rest of a block written in part reads as before; a whole block (a page of
                // the store) reads nothing.
                const bool ready = block && (length == BlockSize || readDisk(block.get(), BlockSize, index * BlockSize));
                if (!ready) {
                    const int code = block ? SQLITE_IOERR_WRITE : SQLITE_IOERR_NOMEM;
                    blocks_.erase(index);
                    return code;
                }
            }
            std::memcpy(block.get() + from, in + done, std::size_t(length));
            done += length;
        }
        size_ = std::max(size_, offset + amount);
        return SQLITE_OK;
    }

    void truncate(sqlite3_int64 size)
    {
        // Whatever lay past the new end, on disk or in memory, never shows again, even once the
        // file grows back.
        size_ = size;
        diskLimit_ = std::min(diskLimit_, size);
        std::erase_if(blocks_, [size](const auto& block) { return block.first * BlockSize >= size; });
        if (const sqlite3_int64 from = size % BlockSize; from != 0)
            if (const auto block = blocks_.find(size / BlockSize); block != blocks_.end())
                std::memset(block->second.get() + from, 0, std::size_t(BlockSize - from));
    }

private:
    // Reads `length` bytes at `offset` of the file on disk; those past what may still show of it
    // read as zeros, as do those a file shortened on disk no longer has.
    bool readDisk(unsigned char* out, sqlite3_int64 length, sqlite3_int64 offset) const
    {
        const sqlite3_int64 onDisk = fd_ < 0 ? 0 : std::clamp<sqlite3_int64>(diskLimit_ - offset, 0, length);
        sqlite3_int64 got = 0;
        while (got < onDisk) {
            const ssize_t n = ::pread(fd_, out + got, std::size_t(onDisk - got), off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += n;
        }
        std::memset(out + got, 0, std::size_t(length - got));
        return true;
    }

    const int fd_;
    sqlite3_int64 size_;      // the file's size as SQLite sees it
    sqlite3_int64 diskLimit_; // the bytes of the file on disk that may still show
    std::unordered_map<sqlite3_int64, std::unique_ptr<unsigned char[]>> blocks_; // by block number
};

// SQLite's handle of a file of the layer.
struct LayerFile {
    sqlite3_file base;
    OverlaidFile* file;
};

OverlaidFile& overlaid(sqlite3_file* file)
{
    return *reinterpret_cast<LayerFile*>(file)->file;
}

int fileClose(sqlite3_file* file)
{
    delete reinterpret_cast<LayerFile*>(file)->file;
    reinterpret_cast<LayerFile*>(file)->file = nullptr;
    return SQLITE_OK;
}

int fileRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    return overlaid(file).read(static_cast<unsigned char*>(out), amount, offset);
}

int fileWrite(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset)
{
    return overlaid(file).write(static_cast<const unsigned char*>(in), amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    overlaid(file).truncate(size);
    return SQLITE_OK;
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    *size = overlaid(file).size();
    return SQLITE_OK;
}

// Nothing reaches the disk, so there is nothing to sync; nobody else sees these files, so
// there is nothing to lock.
int fileSync(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int fileLock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int fileCheckReservedLock(sqlite3_file*, int* reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int fileControl(sqlite3_file*, int, void*)
{
    return SQLITE_NOTFOUND;
}

int fileSectorSize(sqlite3_file*)
{
    return 4096;
}

int fileDeviceCharacteristics(sqlite3_file*)
{
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

// Version 1: no shared memory (the connections keep their log's index in their own memory, in
// exclusive locking mode) and no memory mapping.
const sqlite3_io_methods fileMethods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileLock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr, // xShmMap
    nullptr, // xShmLock
    nullptr, // xShmBarrier
    nullptr, // xShmUnmap
    nullptr, // xFetch
    nullptr, // xUnfetch
};

sqlite3_vfs* usual(sqlite3_vfs* layer)
{
    return static_cast<sqlite3_vfs*>(layer->pAppData);
}

int layerOpen(sqlite3_vfs* layer, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    // Temporary files (sorts, statement journals) are no files of the store: as usual.
    constexpr int storeFiles = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
    if (!name || !(flags & storeFiles))
        return usual(layer)->xOpen(usual(layer), name, file, flags, outFlags);
    auto& handle = *reinterpret_cast<LayerFile*>(file);
    handle.base.pMethods = nullptr;
    handle.file = nullptr;
    struct stat info {};
    FileDescriptor opened;
    const int error = openRegularFile(name, O_RDONLY, 0, AtLink::Refuse, opened, &info);
    // The store itself must be a file that can be read. A log or journal that can be read is
    // read through; one that is not there, or no regular file (a link is never followed, a FIFO
    // never waited on), is as good as none; one that cannot be read holds changes that would be
    // missed.
    const bool none = error == ENOENT || error == ELOOP || error == EINVAL || error == EISDIR;
    const bool usable = error == 0 || (none && !(flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_CREATE));
    if (!usable)
        return SQLITE_CANTOPEN;
    handle.file = new (std::nothrow) OverlaidFile(opened ? opened.get() : -1, opened ? info.st_size : 0);
    if (!handle.file)
        return SQLITE_NOMEM;
    opened.release(); // the file's now
    handle.base.pMethods = &fileMethods;
    if (outFlags)
        *outFlags = flags;
    return SQLITE_OK;
}

// Nothing on disk is ever removed: the file in memory went with its handle.
int layerDelete(sqlite3_vfs*, const char*, int)
{
    return SQLITE_OK;
}

// A log or journal is there when a regular file with something in it is (as SQLite's own layer
// sees it, but a link is never followed).
int layerAccess(sqlite3_vfs*, const char* name, int, int* found)
{
    struct stat info {};
    *found = ::lstat(name, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
    return SQLITE_OK;
}

int layerFullPathname(sqlite3_vfs* layer, const char* name, int size, char* out)
{
    return usual(layer)->xFullPathname(usual(layer), name, size, out);
}

void* layerDlOpen(sqlite3_vfs* layer, const char* name)
{
    return usual(layer)->xDlOpen(usual(layer), name);
}

void layerDlError(sqlite3_vfs* layer, int size, char* out)
{
    usual(layer)->xDlError(usual(layer), size, out);
}

using Symbol = void (*)();
Symbol layerDlSym(sqlite3_vfs* layer, void* library, const char* name)
{
    return usual(layer)->xDlSym(usual(layer), library, name);
}

void layerDlClose(sqlite3_vfs* layer, void* library)
{
    usual(layer)->xDlClose(usual(layer), library);
}

int layerRandomness(sqlite3_vfs* layer, int size, char* out)
{
    return usual(layer)->xRandomness(usual(layer), size, out);
}

int layerSleep(sqlite3_vfs* layer, int microseconds)
{
    return usual(layer)->xSleep(usual(layer), microseconds);
}

int layerCurrentTime(sqlite3_vfs* layer, double* now)
{
    return usual(layer)->xCurrentTime(usual(layer), now);
}

int layerGetLastError(sqlite3_vfs* layer, int size, char* out)
{
    return usual(layer)->xGetLastError(usual(layer), size, out);
}

int layerCurrentTimeInt64(sqlite3_vfs* layer, sqlite3_int64* now)
{
    return usual(layer)->xCurrentTimeInt64(usual(layer), now);
}

// The layer's name, registered once (not as the default) over SQLite's usual layer.
const char* layerName()
{
    static const char* const name = [] {
        static sqlite3_vfs layer {};
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        layer.iVersion = 2;
        layer.szOsFile = std::max<int>(sizeof(LayerFile), base->szOsFile);
        layer.mxPathname = base->mxPathname;
        layer.zName = "vistel-in-place";
        layer.pAppData = base;
        layer.xOpen = layerOpen;
        layer.xDelete = layerDelete;
        layer.xAccess = layerAccess;
        layer.xFullPathname = layerFullPathname;
        layer.xDlOpen = layerDlOpen;
        layer.xDlError = layerDlError;
        layer.xDlSym = layerDlSym;
        layer.xDlClose = layerDlClose;
        layer.xRandomness = layerRandomness;
        layer.xSleep = layerSleep;
        layer.xCurrentTime = layerCurrentTime;
        layer.xGetLastError = layerGetLastError;
        layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
        sqlite3_vfs_register(&layer, 0);
        return layer.zName;
    }();
    return name;
}

} // namespace

int openInPlace(const std::string& path, bool writable, sqlite3** db)
{
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    const int code = sqlite3_open_v2(path.c_str(), db, flags, layerName());
    // Before anything is read: the log's index then lives in the connection's memory.
    return code == SQLITE_OK ? sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) : code;
}

} // namespace vistel::store
