// Where a picture's structure ends is read from files of any origin: any bytes give an answer
// within them, and the same one whether they are read from memory or from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "Platform/FolderListing.h"
#include "Platform/Imaging/PictureExtent.h"

using namespace vistel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const StructureSource memory(data, size);
    const FileDescriptor file(::memfd_create("fuzz-picture", MFD_CLOEXEC));
    if (!file || ::write(file.get(), data, size) != ssize_t(size))
        return 0;
    const StructureSource stored(file.get(), size);
    const std::optional<std::uint64_t> extent = pictureExtent(memory);
    if (extent != pictureExtent(stored) || (extent && *extent > size))
        __builtin_trap();
    const std::uint64_t header = jpegHeaderEnd(memory), chunks = pngChunksEnd(memory);
    if (header > size || chunks > size || header != jpegHeaderEnd(stored) || chunks != pngChunksEnd(stored))
        __builtin_trap();
    return 0;
}
