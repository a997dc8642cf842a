// Pictures the program writes as JPEG 2000 are pictures it reads: a folder converted to JPEG
// 2000 by the conversion engine is listed by the catalogue, every picture decodable with its
// thumbnail, and each decodes to the picture converted (exactly when lossless, within the
// encoder's loss otherwise), with its metadata.

#include <gtest/gtest.h>

#include <cmath>

#include "../Catalogue/CatalogueTestSupport.h"
#include "ConversionTestSupport.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImageProperties.h"

namespace vistel::test {
namespace {

// The mean and the largest difference of two pictures' samples in sRGB, premultiplied: what
// is under a transparent pixel does not count.
struct Difference {
    // These defaults are what differenceOf returns for pictures of unequal size. A mean of 1e9 and
    // a largest of 1 << 20 exceed every tolerance used below, so a size mismatch fails both checks
    // rather than passing as zero.
    double mean = 1e9;
    int largest = 1 << 20;
};

// Both pictures are converted to premultiplied ARGB32, so a fully transparent pixel's colour bytes
// become zero and only what shows is compared. Every byte of every channel counts as one sample.
// For example, two 2×1 pictures that differ by 8 in one byte give a largest of 8 and a mean of 8 /
// (2·1·4) = 1.
Difference differenceOf(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return {};
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The result starts at zero here, replacing the mismatch defaults, so the maximum below only
    // grows from real differences.
    Difference d {0, 0};
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const std::uint8_t*>(y.constScanLine(row));
        for (int i = 0; i < x.width() * 4; ++i) {
            const int delta = std::abs(int(p[i]) - int(q[i]));
            d.mean += delta;
            d.largest = std::max(d.largest, delta);
        }
    }
    // The mean is taken over width × height × 4 samples, the same count the inner loop visits.
    d.mean /= double(x.width()) * x.height() * 4;
    return d;
}

// The picture in a file as the program decodes it, and its page metadata.
struct Decoded {
    QImage picture;
    Value metadata;
};

// An unreadable file or a failed decode yields an empty Decoded. Its null picture is what the
// caller's isNull check catches.
Decoded decodedFile(const std::string& path)
{
    const RIReperesentation::Data data = RIReperesentation::dataAtPath(path);
    if (!data)
        return {};
    // valueOr(nullptr) turns a decode error into a null reference, which the next line treats like
    // a missing image.
    const Ref<RIReperesentation> representation = RIReperesentation::imageRepWithData(data).valueOr(nullptr);
    const Ref<PlatformImage> pixels = representation ? representation->cgImage() : nullptr;
    if (!pixels)
        return {};
    return {pixels->toQImage(), representation->pageMetadata()};
}

class JPEG2000OutputsTest : public CatalogueTreeTest {
protected:
    void SetUp() override
    {
        CatalogueTreeTest::SetUp();
        // The TIFF Make and Model written into photo.jpg are what the test later reads back from
        // photo.jp2 to show metadata survives the conversion.
        const Value camera = Value::dictionary({{"{TIFF}", Value::dictionary({{"Make", "Vistel"}, {"Model", "Fixture"}})}});
        ASSERT_TRUE(writeQuadrants(source("photo.jpg"), 320, 240, "public.jpeg", 0, camera));
        ASSERT_TRUE(writeQuadrants(source("alpha.png"), 200, 120, "public.png", 0, Value::dictionary(), true));
        ASSERT_TRUE(writeQuadrants(source("wide.tiff"), 1500, 300, "public.tiff"));
        ASSERT_TRUE(writeQuadrants(source("small.gif"), 48, 32, "com.compuserve.gif"));
    }
    std::string source(const std::string& name) const { return sources_ / name; }

    ScratchFolder sources_;
    Ref<ImageConvertor> engine_ = ImageConvertor::create(2);
    // Any alert during a batch fails the test. It is still answered with its first button, so the
    // batch goes on instead of waiting.
    ScopedResponder responder_ {[](const AlertRecord& alert) {
        ADD_FAILURE() << "unexpected alert: " << alert.messageText;
        return AlertResponse::pressButton(0);
    }};
    // names_ and files_ are parallel: entry i of one is the stem of entry i of the other. The
    // checks at the end pair the output and its source by that index.
    const std::vector<std::string> names_ {"photo", "alpha", "wide", "small"};
    const std::vector<std::string> files_ {"photo.jpg", "alpha.png", "wide.tiff", "small.gif"};
};

TEST_F(JPEG2000OutputsTest, AConvertedFolderIsListedDecodableAndDecodesToThePicturesConverted)
{
    if (RIReperesentation::imageUnfilteredTypes().empty())
        VISTEL_SKIP_UNAVAILABLE() << "no codec plug-ins staged in this build";
    const struct {
        const char* what;
        double quality;
        double meanTolerance;
        int largestTolerance;
    } qualities[] = {{"lossless", 1.0, 0, 0}, {"lossy", 0.8, 4.0, 96}};
    for (const auto& q : qualities) {
        SCOPED_TRACE(q.what);
        std::vector<std::string> inputs;
        for (const std::string& file : files_)
            inputs.push_back(source(file));
        const Value last = runBatch(*engine_, inputs, tree_->path(),
                                    Value::dictionary({{"format", "public.jpeg-2000"}, {"quality", q.quality}}));
        ASSERT_EQ(fileOperationStage(last), 3u);

        refresh(*folder_);
        std::vector<Ref<FileSystemItemMO>> items;
        for (const std::string& name : names_) {
            Ref<FileSystemItemMO> item = folder_->childWithName(name + ".jp2");
            ASSERT_TRUE(item) << name << ".jp2 is not listed";
            EXPECT_TRUE(item->decodable()) << name;
            // The call is made for its side effect of requesting a thumbnail. The wait that
            // follows lets those requests finish before hasCachedThumbnailImage is checked.
            item->thumbnailImage();
            items.push_back(item);
        }
        ASSERT_TRUE(spinUntil([&] {
            return std::none_of(items.begin(), items.end(), [](const auto& item) { return item->hasPendingRefreshStatusRequests(); });
        }, 60000));
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(names_[i]);
            EXPECT_TRUE(items[i]->decodable());
            EXPECT_TRUE(items[i]->hasCachedThumbnailImage());
            // The picture converted is the source as the program decodes it.
            const Decoded converted = decodedFile(path(names_[i] + ".jp2"));
            const Decoded original = decodedFile(source(files_[i]));
            ASSERT_FALSE(converted.picture.isNull());
            ASSERT_EQ(converted.picture.size(), original.picture.size());
            EXPECT_EQ(converted.picture.hasAlphaChannel(), original.picture.hasAlphaChannel());
            const Difference d = differenceOf(converted.picture, original.picture);
            EXPECT_LE(d.mean, q.meanTolerance);
            EXPECT_LE(d.largest, q.largestTolerance);
        }
        EXPECT_EQ(decodedFile(path("photo.jp2")).metadata[kImagePropertyTIFFDictionary][kImagePropertyTIFFMake].toString(),
                  "Vistel");
        // The outputs are removed so the next quality's batch writes the same .jp2 names afresh,
        // instead of meeting names already taken.
        for (const std::string& name : names_)
            ::unlink(path(name + ".jp2").c_str());
    }
}

} // namespace
} // namespace vistel::test
