// How often the catalogue decodes, and opens, a file for its thumbnails: one decode gives the
// small thumbnail and the stored large one, through the codec plug-ins and decoder processes of
// this build. A file that carries a preview big enough for the large thumbnail (a camera RAW's, a
// HEIF thumbnail) is decoded from it, upright. A JPEG or HEIF whose thumbnail is too small gets
// its small thumbnail from it and its large one from a second decode of the whole picture; a
// camera RAW whose preview is too small gets both from one decode of its sensor picture, the
// file opened once.

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>

#include <QImage>

#include "CatalogueTestSupport.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/MultiImage.h"
#include "Platform/Imaging/PlatformImage.h"
#include "QuadrantPicture.h"
#include "RawPictures.h"

namespace vistel::test {
namespace {

void writePicture(const std::string& path, std::string_view type, const QImage& image)
{
    Ref<ImageDestination> destination = ImageDestination::createWithPath(path, type);
    ASSERT_TRUE(destination);
    ASSERT_TRUE(destination->addImage(PlatformImage::fromQImage(image)));
    ASSERT_TRUE(destination->finalize()) << destination->errorText();
}

QImage flat(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// The stored large thumbnail as shown (upright).
QImage shownLarge(const FileSystemItemMO& item)
{
    const std::optional<Value::Bytes> data = item.thumbnailLargeData();
    if (!data)
        return {};
    Ref<RIReperesentation> rep = RIReperesentation::imageRepWithData(*data).valueOr(nullptr);
    Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    return pixels ? RIReperesentation::uprightImage(pixels->toQImage(), rep->imageOrientation()) : QImage();
}

QImage shownSmall(FileSystemItemMO& item)
{
    Ref<MultiImage> image = item.thumbnailImage();
    const Ref<ImageRep> rep = image && !image->representations().empty() ? image->representations().front() : nullptr;
    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    return pixels ? pixels->toQImage() : QImage();
}

// Counts the opens of the files of a folder, as the kernel tells them (with the closes, which
// keep two opens in a row from being told as one).
class FileOpens {
public:
    explicit FileOpens(const std::string& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~FileOpens()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;
    bool works() const { return fd_ >= 0; }
    // The opens of each file since the last call.
    std::map<std::string, int> take()
    {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && (event->mask & IN_OPEN) && !(event->mask & IN_ISDIR))
                    ++opens_[event->name];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return std::exchange(opens_, {});
    }

private:
    int fd_;
    std::map<std::string, int> opens_;
};

class CatalogueThumbnailDecodesTest : public CatalogueTreeTest {
protected:
    void SetUp() override
    {
        CatalogueTreeTest::SetUp();
        MDItemUpdaterThread::setDecodeHookForTesting([this](const std::string&, bool, const std::function<bool()>&) { ++decodes_; });
    }
    void TearDown() override
    {
        MDItemUpdaterThread::setDecodeHookForTesting({});
        CatalogueTreeTest::TearDown();
    }
    std::atomic<int> decodes_ {0};
};

// A session whose catalogue is in memory (its folder is another user's) keeps no stored
// thumbnails, which would stay in memory to its end: each picture gets its thumbnails as in any
// session, and holds only the pictures shown.
TEST_F(CatalogueThumbnailDecodesTest, ASessionInMemoryKeepsNoStoredThumbnails)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    if (::geteuid() != 0)
        VISTEL_SKIP_UNAVAILABLE() << "a folder of another user needs root";
    const std::string dataFolder = std::filesystem::path(database_->databaseURL()).parent_path();
    database_->stopJobs();
    folder_ = nullptr;
    closeCatalogue();
    std::filesystem::remove_all(dataFolder);
    ASSERT_EQ(::mkdir(dataFolder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dataFolder.c_str(), 65534, 65534), 0);
    ScopedResponder responder([](const AlertRecord&) { return AlertResponse::pressButton(0); });
    openCatalogueForUpdates();
    ASSERT_TRUE(database_->managedObjectContext());
    folder_ = itemForFolder(tree_->path());
    for (int i = 0; i < 3; ++i)
        writePicture(path("photo " + std::to_string(i) + ".jpg"), "public.jpeg", flat(800, 600, QColor(40 * i, 120, 200)));
    refresh(*folder_);
    for (int i = 0; i < 3; ++i) {
        Ref<FileSystemItemMO> item = folder_->childWithName("photo " + std::to_string(i) + ".jpg");
        ASSERT_TRUE(item);
        refreshFile(*item);
        EXPECT_TRUE(item->hasCachedThumbnailImage());
        EXPECT_FALSE(shownSmall(*item).isNull());
        EXPECT_FALSE(item->hasCachedThumbnailLargeData());
    }
    database_->stopJobs();
}

TEST_F(CatalogueThumbnailDecodesTest, OneDecodeGivesEverySizeUnlessTheEmbeddedThumbnailIsTooSmall)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    namespace fs = std::filesystem;
    const fs::path codecData = VISTEL_CODEC_TEST_DATA;
    writePicture(path("photo.jpg"), "public.jpeg", flat(800, 600, QColor(40, 120, 200)));
    writePicture(path("alpha.png"), "public.png", flat(200, 400, QColor(200, 40, 40, 100), QImage::Format_ARGB32));
    writePicture(path("tiny.jpg"), "public.jpeg", flat(200, 150, QColor(90, 90, 30)));
    // 64 x 48 with a 32 x 24 EXIF thumbnail: too small for the large thumbnail.
    fs::copy_file(codecData / "exif.jpg", path("exif.jpg"));
    // Sensor pictures of 640 x 480 turned by orientation 6 (shown 480 x 640), with previews of
    // the quadrant picture: stored as the sensor is, big enough; stored upright as a JPEG that
    // says so (its own orientation 1), big enough; and too small.
    DNGPicture stored;
    stored.orientation = 6;
    stored.preview = quadrantPicture(300, 400).transformed(QTransform().rotate(-90)); // stored 400 x 300
    ASSERT_TRUE(writeDNG(path("preview.dng"), stored));
    DNGPicture upright = stored;
    upright.preview = quadrantPicture(300, 400);
    upright.jpegPreview = true;
    upright.previewOrientation = 1;
    ASSERT_TRUE(writeDNG(path("upright-preview.dng"), upright));
    DNGPicture small = stored;
    small.preview = quadrantPicture(120, 160).transformed(QTransform().rotate(-90));
    ASSERT_TRUE(writeDNG(path("small-preview.dng"), small));
#ifdef VISTEL_HAVE_HEIF
    const fs::path heifData = VISTEL_HEIF_TEST_DATA;
    fs::copy_file(heifData / "photo.heic", path("photo.heic")); // 64 x 48, no thumbnail
    fs::copy_file(heifData / "exif.heic", path("exif.heic"));   // 64 x 48, a 32 x 24 thumbnail
#endif
    FileOpens opens(tree_->path());
    ASSERT_TRUE(opens.works());
    refresh(*folder_);

    // Each decode opens the file once (the decode journal and the listing only look at it).
    struct Case {
        const char* name;
        int decodes;
        QSize large;         // upright
        bool largeQuadrants; // the large thumbnail shows the quadrant picture upright
        bool smallQuadrants;
    };
    std::vector<Case> cases = {
        {"photo.jpg", 1, {320, 240}, false, false},
        {"alpha.png", 1, {160, 320}, false, false},
        {"tiny.jpg", 1, {200, 150}, false, false},
        {"exif.jpg", 2, {48, 64}, false, false},
        {"preview.dng", 1, {240, 320}, true, true},
        {"upright-preview.dng", 1, {240, 320}, true, true},
        {"small-preview.dng", 1, {240, 320}, false, false},
    };
#ifdef VISTEL_HAVE_HEIF
    cases.push_back({"photo.heic", 1, {64, 48}, false, false});
    cases.push_back({"exif.heic", 2, {64, 48}, false, false});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<FileSystemItemMO> item = folder_->childWithName(c.name);
        ASSERT_TRUE(item);
        decodes_ = 0;
        opens.take();
        refreshFile(*item);
        EXPECT_TRUE(item->decodable());
        ASSERT_TRUE(item->hasCachedThumbnailImage());
        ASSERT_TRUE(item->hasCachedThumbnailLargeData());
        EXPECT_EQ(decodes_, c.decodes);
        EXPECT_EQ(opens.take(), (std::map<std::string, int> {{c.name, c.decodes}}));
        const QImage large = shownLarge(*item);
        EXPECT_EQ(large.size(), c.large);
        EXPECT_EQ(showsQuadrantPicture(large), c.largeQuadrants);
        const QImage smallImage = shownSmall(*item);
        ASSERT_FALSE(smallImage.isNull());
        EXPECT_LE(std::max(smallImage.width(), smallImage.height()), 120);
        EXPECT_EQ(smallImage.width() < smallImage.height(), c.large.width() < c.large.height());
        EXPECT_EQ(showsQuadrantPicture(smallImage), c.smallQuadrants);
    }

    // What the viewer opens is the sensor picture, never the preview.
    Ref<RIReperesentation> opened = RIReperesentation::imageRepWithData(RIReperesentation::dataAtPath(path("preview.dng"))).valueOr(nullptr);
    ASSERT_TRUE(opened);
    Ref<PlatformImage> pixels = opened->cgImage();
    ASSERT_TRUE(pixels);
    const QImage shown = RIReperesentation::uprightImage(pixels->toQImage(), opened->imageOrientation());
    EXPECT_EQ(shown.size(), QSize(240, 320)); // half the sensor, as RAW pictures are decoded
    EXPECT_FALSE(showsQuadrantPicture(shown));
}

} // namespace
} // namespace vistel::test
