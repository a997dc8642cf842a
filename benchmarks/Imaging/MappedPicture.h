#pragma once
// A picture file as the program hands it to a codec (RIReperesentation::dataAtPath): mapped
// read-only, with its descriptor, so that a decoder reads it as it reads the program's files.

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ImageCodec.h"
#include "Platform/FolderListing.h"
#include "Platform/MappedFile.h"

namespace vistel::bench {

inline codec::EncodedData mapFile(const std::string& path)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || status.st_size <= 0)
        return {};
    const std::shared_ptr<const MappedFile> mapped = MappedFile::map(file.get(), std::uint64_t(status.st_size));
    if (!mapped)
        return {};
    codec::EncodedData data;
    data.bytes = mapped->data();
    data.size = mapped->size();
    data.mappedFile = mapped->descriptor();
    data.owner = mapped;
    return data;
}

} // namespace vistel::bench
