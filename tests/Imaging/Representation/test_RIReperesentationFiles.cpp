#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Imaging/RIReperesentation.h"
#include "TestSupport.h"

namespace vistel {
namespace {

TEST(RIReperesentationFiles, DataAtPathReadsTheWholeFileOrNothing)
{
    test::TemporaryFolder folder("vistel-rep-files");
    Value::Bytes bytes(300 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 31 + 7);
    std::ofstream(folder / "big.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              std::streamsize(bytes.size()));
    std::ofstream(folder / "empty.bin");
    const RIReperesentation::Data data = RIReperesentation::dataAtPath(folder / "big.bin");
    ASSERT_TRUE(data);
    EXPECT_EQ(data.toBytes(), bytes);
    ASSERT_TRUE(RIReperesentation::dataAtPath(folder / "empty.bin"));
    EXPECT_TRUE(RIReperesentation::dataAtPath(folder / "empty.bin").empty());
    for (const std::string& path : {folder.path(), folder / "missing", std::string("relative.jpg"), std::string("ICA:/1/x.jpg")})
        EXPECT_FALSE(RIReperesentation::dataAtPath(path)) << path;
}

// A picture file that another program cuts shorter while the viewer holds it (its header read,
// its pixels not yet): the decode fails and says why, and the program goes on.
TEST(RIReperesentationFiles, APictureCutWhileItIsHeldFailsToDecode)
{
    test::TemporaryFolder folder("vistel-rep-files");
    const std::string path = folder / "cut.bmp";
    std::filesystem::copy_file(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data/rgb24.bmp", path);
    ASSERT_GT(std::filesystem::file_size(path), 8192u);
    const RIReperesentation::Data data = RIReperesentation::dataAtPath(path);
    const Ref<RIReperesentation> held = RIReperesentation::imageRepWithData(data, true, path).valueOr(nullptr);
    ASSERT_TRUE(held);
    std::filesystem::resize_file(path, 4096);
    EXPECT_FALSE(held->cgImage());
    EXPECT_EQ(held->lastFailure(), "the file changed or could not be read while it was decoded");
    // Read again, it is what it now is: a truncated picture.
    const RIReperesentation::Made again = RIReperesentation::imageRepWithData(RIReperesentation::dataAtPath(path), false, path);
    ASSERT_TRUE(again) << again.reason();
    EXPECT_EQ(again.value()->lastFailure(), "incomplete picture: truncated at byte 4096");
}

} // namespace
} // namespace vistel
