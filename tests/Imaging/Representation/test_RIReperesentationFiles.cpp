/*
 * Tests reading picture files from disk with dataAtPath and how a representation, a reduced
 * thumbnail decode and a turn's atomic write fail when the file changes after it was read. Each
 * test copies a fixture from the source tree into its own TemporaryFolder, reads it, then changes
 * it on disk by truncating, replacing or re-dating it. The second dataAtPath overload takes the
 * file identity kept from an earlier read and returns empty Data when the file is no longer that
 * one. The failure cause then reaches the caller as "the file changed or could not be read while
 * it was decoded".
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Imaging/RIReperesentation.h"
#include "Imaging/Turn/PictureTurn.h"
#include "Platform/AtomicFileWriter.h"
#include "TestSupport.h"

namespace vistel {
namespace {

TEST(RIReperesentationFiles, DataAtPathReadsTheWholeFileOrNothing)
{
    test::TemporaryFolder folder("vistel-rep-files");
    Value::Bytes bytes(300 * 1024);
    // The value changes from byte to byte (i * 31 + 7 wraps at 256), so a dropped or misplaced
    // chunk inside a 256-byte span fails the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 31 + 7);
    std::ofstream(folder / "big.bin", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              std::streamsize(bytes.size()));
    // The temporary stream creates a zero-length file and closes it at the end of the statement.
    std::ofstream(folder / "empty.bin");
    const RIReperesentation::Data data = RIReperesentation::dataAtPath(folder / "big.bin");
    ASSERT_TRUE(data);
    EXPECT_EQ(data.toBytes(), bytes);
    // An empty file is still a successful read: the Data tests true but holds no bytes, unlike the
    // failures below.
    ASSERT_TRUE(RIReperesentation::dataAtPath(folder / "empty.bin"));
    EXPECT_TRUE(RIReperesentation::dataAtPath(folder / "empty.bin").empty());
    // A folder, a missing file, a relative path and a path with a scheme prefix all give false
    // Data.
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
    // The `true` keeps decoding lazy: only the header is read here, and the pixels are read when
    // cgImage is called.
    const Ref<RIReperesentation> held = RIReperesentation::imageRepWithData(data, true, path).valueOr(nullptr);
    ASSERT_TRUE(held);
    // Cuts the file while `held` still refers to it, before any pixels were decoded.
    std::filesystem::resize_file(path, 4096);
    EXPECT_FALSE(held->cgImage());
    EXPECT_EQ(held->lastFailure(), "the file changed or could not be read while it was decoded");
    // Read again, it is what it now is: a truncated picture.
    const RIReperesentation::Made again = RIReperesentation::imageRepWithData(RIReperesentation::dataAtPath(path), false, path);
    ASSERT_TRUE(again) << again.reason();
    EXPECT_EQ(again.value()->lastFailure(), "incomplete picture: truncated at byte 4096");
}

// A file read before and let go, opened again for another decode: the same file opens; one
// that is no longer it fails as a file changed while it was read, whatever changed.
TEST(RIReperesentationFiles, AFileOpenedAgainMustStillBeTheOneReadBefore)
{
    test::TemporaryFolder folder("vistel-rep-files");
    const std::string fixture = std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data/exif.jpg";
    const std::string other = std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data/baseline.jpg";
    // Each change is applied between the first and second read; `same` marks the one case that
    // must still decode.
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
        bool same;
    } cases[] = {
        {"unchanged", [](const std::string&) {}, true},
        {"another picture in its place",
         [&](const std::string& path) {
             std::filesystem::copy_file(other, path + ".new");
             std::filesystem::rename(path + ".new", path);
         },
         false},
        {"the same bytes in a new file",
         [&](const std::string& path) {
             // The bytes are identical, yet a new file under the same name still counts as
             // changed.
             std::filesystem::copy_file(fixture, path + ".new");
             std::filesystem::rename(path + ".new", path);
         },
         false},
        {"cut shorter", [](const std::string& path) { std::filesystem::resize_file(path, 512); }, false},
        {"written again in place",
         [](const std::string& path) {
             // Moving only the modification time forward by two seconds is enough to count as a
             // different file.
             std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder / (std::string(c.what) + ".jpg");
        std::filesystem::copy_file(fixture, path);
        const RIReperesentation::Data first = RIReperesentation::dataAtPath(path);
        ASSERT_TRUE(first && first.file());
        c.change(path);
        // Passes the identity recorded by the first read, so the second read is checked against
        // it.
        const RIReperesentation::Data again = RIReperesentation::dataAtPath(path, *first.file());
        ASSERT_TRUE(again);
        const RIReperesentation::Made made = RIReperesentation::imageRepWithThumbnailForData(
            again, 16, RIReperesentation::ThumbnailSource::ReducedDecode, path);
        if (c.same) {
            ASSERT_TRUE(made) << made.reason();
            EXPECT_TRUE(made.value()->cgImage());
        } else {
            // A changed file gives Data that tests true but is empty, and the decode reports the
            // change.
            EXPECT_TRUE(again.empty());
            ASSERT_FALSE(made);
            EXPECT_EQ(made.reason(), "the file changed or could not be read while it was decoded");
        }
    }
}

// A turn whose file is cut shorter before the output is written: the write fails, and neither
// the output nor a temporary file is left.
TEST(RIReperesentationFiles, ATurnOfAFileCutMeanwhileLeavesNothing)
{
    test::TemporaryFolder folder("vistel-rep-files");
    const std::string path = folder / "cut.jpg";
    std::filesystem::copy_file(std::string(VISTEL_SOURCE_DIR) + "/tests/plugins/data/exif.jpg", path);
    // Grows the file to 1 MiB, so the later cut to 4096 removes bytes the turn still has to take
    // from the file when it writes.
    std::filesystem::resize_file(path, 1 << 20);
    const TurnedPicture turned = turnImageData(RIReperesentation::dataAtPath(path), Turn::quarterRight()).valueOr(TurnedPicture());
    ASSERT_TRUE(turned);
    std::filesystem::resize_file(path, 4096);
    const AtomicWriteResult written
        = writeFileAtomically(folder / "turned.jpg", [&](int file) { return turned.writeTo(file); });
    // The failure is reported as EIO at the Write step, not when the turn was prepared.
    EXPECT_EQ(written.error, EIO);
    EXPECT_EQ(written.step, AtomicWriteStep::Write);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    // Only the source remains, so neither the output nor any temporary file was left behind.
    EXPECT_EQ(names, std::vector<std::string> {"cut.jpg"});
}

} // namespace
} // namespace vistel
