#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/SealedFileCopy.h"
#include "TestSupport.h"

namespace vistel {
namespace {

FileDescriptor openForReading(const std::string& path)
{
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Pages of shared memory the memory file holds (a hole holds none).
long long heldBytes(int descriptor)
{
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

TEST(SealedFileCopy, HoldsTheFileAsItWasSealedAndWithItsHoles)
{
    test::TemporaryFolder folder;
    const std::string path = folder / "picture.cr2";
    const std::string head = "II*\0header of a picture";
    {
        std::ofstream out(path, std::ios::binary);
        out << head;
    }
    // A hole of 64 MiB, then a tail of data.
    std::filesystem::resize_file(path, 64ull << 20);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "tail";
    }
    const std::uint64_t size = (64ull << 20) + 4;
    FileDescriptor file = openForReading(path);
    ASSERT_TRUE(file);
    const auto copy = SealedFileCopy::copyOf(file.get(), size);
    ASSERT_TRUE(copy) << std::strerror(errno);
    ASSERT_EQ(copy->size(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->data()), head.size()), head);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->data()) + size - 4, 4), "tail");
    EXPECT_LT(heldBytes(copy->descriptor()), 1ll << 20) << "the hole was copied as bytes";

    // Sealed: neither written, grown nor shrunk, by anyone; and the file cut afterwards leaves it whole.
    const int seals = ::fcntl(copy->descriptor(), F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
              F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    EXPECT_NE(::ftruncate(copy->descriptor(), 0), 0);
    std::filesystem::resize_file(path, 3);
    EXPECT_EQ(copy->data()[size - 1], 'l');
}

TEST(SealedFileCopy, EndsWhereTheFileEnds)
{
    test::TemporaryFolder folder;
    const std::string path = folder / "short.jpg";
    std::ofstream(path, std::ios::binary) << "12345";
    FileDescriptor file = openForReading(path);
    // Asked for more than the file holds (it was cut after its size was read): the bytes it has.
    const auto longer = SealedFileCopy::copyOf(file.get(), 4096);
    ASSERT_TRUE(longer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(longer->data()), longer->size()), "12345");
    // Asked for less (it grew): the size asked.
    const auto shorter = SealedFileCopy::copyOf(file.get(), 3);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shorter->data()), shorter->size()), "123");
    // An empty file: no bytes, still a sealed file to hand over.
    std::ofstream(folder / "empty.jpg", std::ios::binary);
    FileDescriptor empty = openForReading(folder / "empty.jpg");
    const auto none = SealedFileCopy::copyOf(empty.get(), 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0u);
    EXPECT_EQ(none->data(), nullptr);
    EXPECT_GE(none->descriptor(), 0);
    // No file: no copy.
    EXPECT_FALSE(SealedFileCopy::copyOf(-1, 10));
}

} // namespace
} // namespace vistel
