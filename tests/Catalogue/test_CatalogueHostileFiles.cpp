// A folder of files that crash or exhaust the codec libraries, beside ordinary pictures (some
// stored turned, with their EXIF orientation): the catalogue lists it and asks for every
// thumbnail through the decode workers and the decoder processes, as the program does at start.
// Every hostile file ends as a file that cannot be decoded, every other picture gets its
// thumbnail upright, and this process goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <QImage>

#include "CatalogueTestSupport.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "QuadrantPicture.h"

namespace vistel::test {
namespace {

// The upright picture stored so that `orientation` turns it back.
void writeTurnedJpeg(const std::string& path, int orientation)
{
    const QImage upright = quadrantPicture(160, 120);
    const int turn = orientation == 3 ? 180 : orientation == 6 ? -90 : orientation == 8 ? 90 : 0;
    Ref<ImageDestination> destination = ImageDestination::createWithPath(path, "public.jpeg");
    ASSERT_TRUE(destination);
    ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(upright.transformed(QTransform().rotate(turn))),
                                      Value::dictionary({{kImagePropertyOrientation, Value(orientation)}})));
    ASSERT_TRUE(destination->finalize()) << destination->errorText();
}

// Whether the thumbnail shows the quadrant picture upright: red, green above blue, yellow.
bool showsUpright(const Ref<MultiImage>& thumbnail)
{
    const Ref<ImageRep> rep = thumbnail && !thumbnail->representations().empty() ? thumbnail->representations().front() : nullptr;
    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    if (!pixels)
        return false;
    const QImage image = pixels->toQImage();
    return image.width() > image.height() && showsQuadrantPicture(image);
}

using CatalogueHostileFilesTest = CatalogueTreeTest;

TEST_F(CatalogueHostileFilesTest, EveryHostileFileIsUndecodableAndEveryOtherPictureShowsUpright)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    namespace fs = std::filesystem;
    const fs::path data = VISTEL_CODEC_TEST_DATA;
    std::vector<std::string> hostile;
    const auto copyIn = [&](const fs::path& file) {
        fs::copy_file(file, path(file.filename().string()));
        hostile.push_back(file.filename().string());
    };
    for (const auto& entry : fs::directory_iterator(data / "crashers"))
        copyIn(entry.path());
#ifdef VISTEL_HAVE_HEIF
    copyIn(data / "hostile/heif-memory-blowup.heic");
    copyIn(data / "hostile/heif-leak-in-av1-decoder.heif");
    copyIn(data / "hostile/heif-assert-imginfo.heic");
#endif
    ASSERT_FALSE(hostile.empty());
    std::vector<std::string> turned;
    for (int orientation : {1, 3, 6, 8}) {
        turned.push_back("turned" + std::to_string(orientation) + ".jpg");
        writeTurnedJpeg(path(turned.back()), orientation);
    }
    std::vector<std::string> others = {"raw.dng"};
    fs::copy_file(data / "raw.dng", path("raw.dng"));
#ifdef VISTEL_HAVE_HEIF
    others.push_back("photo.heic");
    fs::copy_file(data / "../heif/data/photo.heic", path("photo.heic"));
#endif

    refresh(*folder_);
    std::vector<Ref<FileSystemItemMO>> items;
    for (const std::vector<std::string>* names : {&hostile, &turned, &others})
        for (const std::string& name : *names) {
            Ref<FileSystemItemMO> item = folder_->childWithName(name);
            ASSERT_TRUE(item) << name << " was not listed";
            item->thumbnailImage();
            items.push_back(item);
        }
    // A crasher that only trips a sanitizer may decode to nothing without stopping its decoder
    // process: either way it is a file that cannot be decoded.
    ASSERT_TRUE(spinUntil([&] {
        return std::none_of(items.begin(), items.end(), [](const Ref<FileSystemItemMO>& item) { return item->hasPendingRefreshStatusRequests(); });
    }, 120000));
    for (const std::string& name : hostile) {
        const Ref<FileSystemItemMO> item = folder_->childWithName(name);
        EXPECT_FALSE(item->decodable()) << name;
        EXPECT_FALSE(item->hasCachedThumbnailImage()) << name;
    }
    for (const std::string& name : turned) {
        const Ref<FileSystemItemMO> item = folder_->childWithName(name);
        EXPECT_TRUE(item->decodable()) << name;
        EXPECT_TRUE(showsUpright(item->heldThumbnailImage())) << name;
    }
    for (const std::string& name : others) {
        const Ref<FileSystemItemMO> item = folder_->childWithName(name);
        EXPECT_TRUE(item->decodable()) << name;
        EXPECT_TRUE(item->hasCachedThumbnailImage()) << name;
    }
}

} // namespace
} // namespace vistel::test
