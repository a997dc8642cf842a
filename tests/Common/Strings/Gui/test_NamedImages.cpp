/*
 * Checks the named-image lookup against a temporary resource folder. The fixture creates a fresh
 * directory with an images subfolder, points Bundle's resource path override at it for the test's
 * lifetime, then clears the override and deletes the folder. writeImage drops solid-colour PNG
 * files there, so pixel (0,0) shows which file a lookup read. The tests cover keeping a first
 * successful load, .icns and .tiff names reaching PNG files, failed loads leaving nothing behind,
 * names set with setImageName taking precedence, sized lookups and concurrent first lookups. The
 * last test reads the artwork under the source tree instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <QColor>
#include <QImage>

#include <unistd.h>

#include "Common/Strings/Gui/NSImageNamedImageExtended.h"

namespace vistel {
namespace {

namespace fs = std::filesystem;
namespace named = NSImageNamedImageExtended;

class NamedImages : public ::testing::Test {
protected:
    NamedImages()
    {
        // mkdtemp replaces the trailing six X characters in place, so the pattern must be a
        // writable buffer; the returned pointer names the directory it created.
        std::string pattern = (fs::temp_directory_path() / "vistel-images-XXXXXX").string();
        resources = ::mkdtemp(pattern.data());
        fs::create_directory(resources + "/images");
        // Every lookup of "images" in these tests resolves against this override, so it must be
        // set before any imageNamed call.
        Bundle::setResourcePathOverride(resources);
    }
    ~NamedImages() override
    {
        // Cleared before the folder is removed, so a later test does not inherit a path to a
        // directory that no longer exists.
        Bundle::setResourcePathOverride({});
        fs::remove_all(resources);
    }
    void writeImage(const std::string& file, QColor colour, int side = 8)
    {
        // One fill colour per file lets a test tell which file a lookup loaded by reading a single
        // pixel.
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colour);
        // An ASSERT failure here returns only from writeImage, not from the calling test, which
        // then goes on without the file.
        ASSERT_TRUE(image.save(QString::fromStdString(resources + "/images/" + file), "PNG"));
    }
    std::string resources;
};

TEST_F(NamedImages, LoadsFromTheFolderOnceAndKeepsTheImage)
{
    writeImage("Kept.png", Qt::red);
    const QImage first = named::imageNamed("Kept.png", "images");
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.pixelColor(0, 0), QColor(Qt::red));
    // Registered for the process: the file is no longer needed.
    fs::remove(resources + "/images/Kept.png");
    // The file is gone by now, so an equal image can only come from what the first lookup kept.
    EXPECT_EQ(named::imageNamed("Kept.png", "images"), first);
}

TEST_F(NamedImages, IcnsAndTiffNamesFallBackToPngArtwork)
{
    writeImage("Padlock.png", Qt::blue);
    writeImage("Sheet.png", Qt::green);
    writeImage("Own.tiff", Qt::yellow); // a file of the name itself wins
    EXPECT_EQ(named::imageNamed("Padlock.icns", "images").pixelColor(0, 0), QColor(Qt::blue));
    // The upper-case extension still reaches Sheet.png, so the extension match ignores case.
    EXPECT_EQ(named::imageNamed("Sheet.TIFF", "images").pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(named::imageNamed("Own.tiff", "images").pixelColor(0, 0), QColor(Qt::yellow));
}

TEST_F(NamedImages, MissingOrBadFilesGiveNoImageAndRegisterNothing)
{
    EXPECT_TRUE(named::imageNamed("Absent.png", "images").isNull());
    // A name that climbs out of the folder with ".." also gives a null image.
    EXPECT_TRUE(named::imageNamed("../images/Absent.png", "images").isNull());
    // The file exists but its bytes are not an image, so the lookup fails at decoding rather than
    // at finding the file.
    std::ofstream(resources + "/images/Broken.png") << "not a picture";
    EXPECT_TRUE(named::imageNamed("Broken.png", "images").isNull());
    // A later good file under that name is found: failures were not remembered.
    writeImage("Broken.png", Qt::black);
    EXPECT_FALSE(named::imageNamed("Broken.png", "images").isNull());
}

TEST_F(NamedImages, RegisteredNamesComeFirstAndSizedCopiesLeaveThemAlone)
{
    writeImage("Chosen.png", Qt::red, 32);
    QImage own(4, 4, QImage::Format_ARGB32);
    own.fill(Qt::cyan);
    named::setImageName("Chosen.png", own);
    EXPECT_EQ(named::imageNamed("Chosen.png", "images"), own);
    // Setting a null image drops the registration, so the next lookup goes back to the 32-pixel
    // file on disk.
    named::setImageName("Chosen.png", QImage());
    EXPECT_EQ(named::imageNamed("Chosen.png", "images").size(), QSize(32, 32));

    // A requested size gives a scaled copy; the unsized lookup after it shows the kept 32x32 image
    // was not replaced by the 10x10 one.
    EXPECT_EQ(named::imageNamed("Chosen.png", "images", QSize(10, 10)).size(), QSize(10, 10));
    EXPECT_EQ(named::imageNamed("Chosen.png", "images").size(), QSize(32, 32));
}

TEST_F(NamedImages, ConcurrentFirstLookupsAnswerOneImage)
{
    writeImage("Raced.png", Qt::magenta);
    // Six slots, one per thread; each thread writes only its own element.
    std::vector<QImage> seen(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = named::imageNamed("Raced.png", "images"); });
    for (auto& thread : threads)
        thread.join();
    for (const QImage& image : seen)
        EXPECT_EQ(image.cacheKey(), seen.front().cacheKey());
}

TEST(ShippedArtwork, EveryImageNameTheProgramUsesResolves)
{
    // VISTEL_SOURCE_DIR is a path supplied by the build, so these lookups read the resources
    // checked in with the sources.
    Bundle::setResourcePathOverride(std::string(VISTEL_SOURCE_DIR) + "/resources");
    const char* names[] = {
        "Add.icns", "Remove.icns", "QuickLook.icns", "GoLeft.icns", "GoRight.icns", "GoFirst.icns", "GoLast.icns",
        "ListView.icns", "IconView.icns", "Info.icns", "Slideshow.icns", "EnterFullScreen.icns", "LockLocked.icns",
        "NewPictureFrame.icns", "ConfigurePictureFrame.icns", "RemovePictureFrame.icns", "RotateLeft.icns",
        "RotateRight.icns", "frame-tree.icns", "TaggedOn.icns", "TaggedOff.icns", "ZoomIn.icns", "Category.tiff",
        "Categories.tiff", "SaveDocument.tiff", "TBZoomIn.png", "TBZoomOut.png", "TBBestFit.png", "Left_Arrow.png",
        "Right_Arrow.png", "tools.png", "splitter_dot.png", "eject-normal.PNG", "eject-normal-hovered.PNG",
        "eject-normal-mouse.PNG", "eject-selected.PNG", "eject-selected-hovered.PNG", "eject-selected-mouse.PNG",
    };
    for (const char* name : names) {
        const QImage image = named::imageNamed(name, "images");
        EXPECT_FALSE(image.isNull()) << name;
        // Only the eject images have a fixed size checked: 17x17 pixels.
        if (std::string_view(name).starts_with("eject-")) {
            EXPECT_EQ(image.size(), QSize(17, 17)) << name;
        }
    }
    // EXPECT failures do not end the test, so this reset is reached even when some names fail.
    Bundle::setResourcePathOverride({});
}

} // namespace
} // namespace vistel
