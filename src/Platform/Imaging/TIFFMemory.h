#pragma once
// TIFFMemory: the one setup of libtiff over a file held in memory, for every reader and writer
// of TIFF bytes (the codec plug-in's decoder, the encoder, the lossless turn). Read, libtiff is
// given the bytes as its mapping, so strips and tiles are read where they lie instead of copied
// first; written, the file grows in `written`. libtiff's complaints go into the file's
// `message` (the last error), never to stderr.
//
// One File per TIFF handle; a handle is used by one thread at a time. The bytes read must
// outlive the handle.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <tiffio.h>

namespace vistel::tiffmemory {

struct File {
    // Read: the file's bytes (never written). Write: `written` grows as libtiff writes.
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool writing = false;
    std::vector<std::uint8_t> written;
    std::size_t position = 0;
    char message[256] = {};
    // A write that found no memory to grow `written` (libtiff is told the write failed).
    bool outOfMemory = false;

    const std::uint8_t* data() const { return writing ? written.data() : bytes; }
    std::size_t length() const { return writing ? written.size() : size; }
};

inline tmsize_t read(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<File*>(handle);
    if (size <= 0 || file->position >= file->length())
        return 0;
    const std::size_t count = std::min(std::size_t(size), file->length() - file->position);
    std::memcpy(buffer, file->data() + file->position, count);
    file->position += count;
    return tmsize_t(count);
}

inline tmsize_t write(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<File*>(handle);
    if (!file->writing || size < 0)
        return 0;
    const std::size_t end = file->position + std::size_t(size);
    // No exception crosses libtiff.
    try {
        if (end > file->written.size())
            file->written.resize(end);
    } catch (const std::bad_alloc&) {
        file->outOfMemory = true;
        return 0;
    }
    std::memcpy(file->written.data() + file->position, buffer, std::size_t(size));
    file->position = end;
    return size;
}

inline toff_t seek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<File*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->length() : 0;
    if (offset > UINT64_MAX - base || base + offset > SIZE_MAX)
        return toff_t(-1);
    file->position = std::size_t(base + offset);
    return toff_t(file->position);
}

inline int close(thandle_t) { return 0; }

inline toff_t size(thandle_t handle) { return toff_t(static_cast<File*>(handle)->length()); }

inline int map(thandle_t handle, void** base, toff_t* size)
{
    auto* file = static_cast<File*>(handle);
    if (file->writing)
        return 0;
    *base = const_cast<std::uint8_t*>(file->bytes);
    *size = toff_t(file->size);
    return 1;
}

inline void unmap(thandle_t, void*, toff_t) { }

inline int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

inline int keepError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* file = static_cast<File*>(user);
    char text[200];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::snprintf(file->message, sizeof file->message, "%s%s%s", module ? module : "", module ? ": " : "", text);
    return 1;
}

// libtiff over `file` in `mode` ("r", "w", "wb", "w8"...); null when libtiff refuses. No single
// buffer libtiff allocates (a strip, a tile, a tag's values) may exceed `largestAllocation`.
inline TIFF* open(File& file, const char* mode, std::uint64_t largestAllocation = std::uint64_t(1) << 30)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(largestAllocation));
    TIFF* tiff = TIFFClientOpenExt("memory", mode, &file, read, write, seek, close, size, map, unmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

} // namespace vistel::tiffmemory
