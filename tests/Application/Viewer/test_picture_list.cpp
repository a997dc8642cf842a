// The picture list: stepping with wrap-around, the decode window and its release, rotations,
// entries of unknown size, one decode at a time ahead, rebuilds, and files that cannot be read.
#include <fstream>

#include "Imaging/RIReperesentation.h"
#include "Platform/Log.h"
#include "ViewerTestSupport.h"

namespace vistel::test {
namespace {

// The list answers NSNotFound, cast to unsigned, for every index it cannot give, as the empty list
// below shows.
constexpr unsigned None = unsigned(NSNotFound);

// The tests get their selection, pictures, view, start, settle and state helpers from ViewerTest.
class PictureList : public ViewerTest { };

TEST_F(PictureList, StepsWrapAroundAndKeepOnlyTheWindowDecoded)
{
    // Each row lists count pictures, selects start, applies the steps and expects the current
    // index and the window of decoded pictures: the current one with its previous and next
    // neighbours, wrapping at the ends. Example: {5, 1, "nn"} goes 1, 2, 3, so the window is {2,
    // 3, 4}; with 5 pictures at index 0 the previous neighbour is 4.
    struct Case {
        int count;
        unsigned start;
        const char* steps; // n next, p previous, f first, l last
        unsigned current;
        IndexSet window;
    };
    const Case cases[] = {
        {1, 0, "n", 0, {0}},
        {1, 0, "p", 0, {0}},
        {2, 0, "n", 1, {0, 1}},
        {2, 1, "n", 0, {0, 1}},
        {2, 0, "p", 1, {0, 1}},
        {5, 4, "n", 0, {4, 0, 1}},
        {5, 0, "p", 4, {3, 4, 0}},
        {5, 1, "nn", 3, {2, 3, 4}},
        {5, 1, "l", 4, {3, 4, 0}},
        {5, 3, "f", 0, {4, 0, 1}},
    };
    // Taken before any list starts, so the final comparison shows that no case decoded on the
    // test's own thread.
    const std::uint64_t mainThreadDecodes = RIReperesentation::decodeCountOnCurrentThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " pictures from " + std::to_string(c.start) + " by " + c.steps);
        // A new selection for each case, so each case lists only its own pictures.
        selection_ = makeRef<FakeSelection>();
        addPictures(c.count);
        selection_->selected = IndexSet(c.start);
        CachedPicturesViewController& list = start();
        ASSERT_EQ(list.currentImageIndex(), c.start);
        // Each step is followed by a settle, so the window is checked only after that step's
        // decodes have ended.
        ASSERT_TRUE(settle());
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'n': list.nextImage(); break;
            case 'p': list.previousImage(); break;
            case 'f': list.firstImage(); break;
            case 'l': list.lastImage(); break;
            }
            ASSERT_TRUE(settle());
        }
        EXPECT_EQ(list.currentImageIndex(), c.current);
        EXPECT_EQ(list.cachedObjectsIndexes(c.current), c.window);
        // Pictures outside the window must have given up their decoder, not merely be undecoded.
        for (unsigned i = 0; i < unsigned(c.count); ++i) {
            if (c.window.containsIndex(i))
                EXPECT_EQ(state(i), ImageInformation::Decoded) << i;
            else
                EXPECT_EQ(list.imageInformationAtIndex(i)->imageDecoder(), nullptr) << i << " kept its decoder";
        }
        EXPECT_TRUE(list.currentImage());
        // The list is stopped and its finishes awaited before list_ is cleared, so the next case's
        // start() works on a fresh list.
        list.stop();
        waitForFinishes();
        list_ = nullptr;
    }
    EXPECT_EQ(RIReperesentation::decodeCountOnCurrentThread(), mainThreadDecodes) << "the main thread decoded";
}

TEST_F(PictureList, AnEmptySetKeepsTheCurrentPictureAndAnEmptyListHasNone)
{
    addPictures(3);
    selection_->selected = IndexSet(1);
    CachedPicturesViewController& list = start();
    // An empty set leaves the current picture where it was.
    list.setSelectedImagesIndexes(IndexSet());
    EXPECT_EQ(list.currentImageIndex(), 1u);
    // A set with several indexes makes its lowest index current (0, not 2), and the index it left,
    // 1, becomes the old selected index.
    list.setSelectedImagesIndexes(IndexSet {2, 0});
    EXPECT_EQ(list.currentImageIndex(), 0u) << "the set's first index";
    EXPECT_EQ(list.oldSelectedIndex(), 1u);

    list.stop();
    selection_->items.clear();
    // The same list restarts with no items: every index query then answers None.
    list.startWithBrowser(&browser_);
    EXPECT_EQ(list.imagesCount(), 0u);
    EXPECT_EQ(list.currentImageIndex(), None);
    EXPECT_EQ(list.nextImageIndex(), None);
    EXPECT_EQ(list.previousImageIndex(), None);
    // Stepping on an empty list neither wraps to 0 nor fails.
    list.lastImage();
    list.nextImage();
    EXPECT_EQ(list.currentImageIndex(), None);
    EXPECT_EQ(list.currentImageWithSize(QSizeF(64, 64), &browser_, 0), nullptr);
    // Decodes started by the first start are still awaited after the restart.
    EXPECT_TRUE(waitForFinishes()) << "the finishes of the first list still count";
}

TEST_F(PictureList, RotationsTurnTheViewOnly)
{
    // A left turn adds 90 degrees and a right turn takes 90 away, modulo 360. So "r" gives 270,
    // "rr" gives 180 and "lr" comes back to 0.
    struct Case {
        const char* turns; // l left, r right
        unsigned angle;
    };
    const Case cases[] = {{"l", 90}, {"llll", 0}, {"r", 270}, {"rr", 180}, {"lr", 0}};
    addPictures(2);
    CachedPicturesViewController& list = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turns);
        ImageInformation* current = list.currentImageInformation();
        // The angle is reset, so each case starts unturned.
        current->setImageAngel(0);
        const int updates = browser_.contentUpdates;
        for (const char* turn = c.turns; *turn; ++turn)
            *turn == 'l' ? list.rotateImageLeft(current) : list.rotateImageRight(current);
        EXPECT_EQ(current->imageAngel(), c.angle);
        EXPECT_EQ(browser_.contentUpdates - updates, int(std::strlen(c.turns))) << "the view redraws the current picture";
        // A 96x64 picture turned by 90 or 270 degrees measures 64x96.
        EXPECT_EQ(current->imageSizeWithAngel(), c.angle % 180 ? QSizeF(64, 96) : QSizeF(96, 64));
    }
    const int updates = browser_.contentUpdates;
    // Turning a neighbour changes its angle but causes no redraw, and a null picture is ignored:
    // the update count must stay unchanged across both calls.
    list.rotateImageLeft(list.imageInformationAtIndex(1));
    list.rotateImageRight(nullptr);
    EXPECT_EQ(list.imageInformationAtIndex(1)->imageAngel(), 90u);
    EXPECT_EQ(browser_.contentUpdates, updates) << "a neighbour turns without a redraw";
}

TEST_F(PictureList, ANeighbourOfUnknownSizeIsDecodedOnlyOnceCurrent)
{
    addPicture("0.jpg", testPicture(96, 64));
    // The false marks this entry's size as unknown to the catalogue.
    addPicture("1.jpg", testPicture(80, 60), false);
    addPicture("2.jpg", testPicture(96, 64));
    CachedPicturesViewController& list = start();
    ASSERT_TRUE(settle());
    // Picture 0 is current, so picture 1 is its next neighbour. Having no known size, it is not
    // decoded ahead; picture 2, the wrapped previous neighbour, is.
    EXPECT_EQ(list.imageInformationAtIndex(1)->imageDecoder(), nullptr) << "decoded ahead";
    EXPECT_EQ(state(2), ImageInformation::Decoded) << "the previous one is";

    list.nextImage();
    ASSERT_TRUE(settle());
    ImageInformation* current = list.currentImageInformation();
    ASSERT_EQ(current->state(), ImageInformation::Decoded);
    // Once current, its size is read from the file's header.
    EXPECT_EQ(current->imageSize(), QSizeF(80, 60)) << "from the file's header";
    Locker guard(current->image()->mutex());
    // The 80x60 picture is scaled by 0.8 to fit a view 64 wide, giving 64x48. The image's mutex is
    // held while its bitmap is read because decodes fill it off the main thread.
    EXPECT_EQ(current->image()->bitmap().size(), QSize(64, 48)) << "fitted in the view";
}

TEST_F(PictureList, NothingStartsWhileTheNextPictureDecodes)
{
    addPictures(4);
    // The gate holds the decode of 1.jpg, the next picture, until it is opened.
    DecodeGate gate(pictures_.path() + "/1.jpg");
    CachedPicturesViewController& list = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.arrived() == 1; }, 10000));
    EXPECT_EQ(state(0), ImageInformation::Decoded);
    EXPECT_EQ(state(1), ImageInformation::Decoding);
    // The shown picture is decoded again at another size; its finish looks for more work.
    const Ref<CachedImage> shown = list.currentImage();
    ASSERT_TRUE(shown);
    // Asking for 48x32 starts a second decode of the shown picture. The wait ends when its 48-wide
    // bitmap has arrived and only the held decode is counted.
    list.currentImageWithSize(QSizeF(48, 32), &browser_, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        Locker guard(shown->mutex());
        return shown->bitmap().width() == 48 && list.currentUpdateTreadsCount() == 1;
    }, 10000));
    // A short pause gives any decode started by that finish time to appear. Picture 3, the wrapped
    // previous neighbour, must not have started while the next one is still decoding.
    QTest::qWait(50);
    EXPECT_EQ(list.imageInformationAtIndex(3)->imageDecoder(), nullptr) << "the previous picture started meanwhile";
    EXPECT_EQ(list.currentUpdateTreadsCount(), 1u);

    gate.open();
    ASSERT_TRUE(settle());
    EXPECT_EQ(state(3), ImageInformation::Decoded);
    // With picture 0 current among 4, the window is {3, 0, 1}, so picture 2 never gets a decoder.
    EXPECT_EQ(list.imageInformationAtIndex(2)->imageDecoder(), nullptr) << "outside the window";
}

TEST_F(PictureList, ARebuildKeepsTheWindowsBitmaps)
{
    addPictures(5);
    selection_->selected = IndexSet(2);
    CachedPicturesViewController& list = start();
    ASSERT_TRUE(settle());
    std::vector<Ref<CachedImage>> before;
    std::vector<qint64> keys;
    // The window around index 2 is {1, 2, 3}. The image objects and their bitmaps' cache keys are
    // kept to compare after the rebuild.
    for (unsigned i : {1u, 2u, 3u}) {
        before.push_back(list.imageInformationAtIndex(i)->image());
        ASSERT_TRUE(before.back());
        Locker guard(before.back()->mutex());
        keys.push_back(before.back()->bitmap().cacheKey());
    }
    const ImageInformation* current = list.currentImageInformation();

    // A new picture at the front of the folder: every index moves by one.
    Ref<FileSystemItemMO> added = addPicture("new.jpg", testPicture(96, 64));
    // The added item is taken off the end and put first, so the list has 6 items and every old
    // index grows by one: the current picture moves from 2 to 3.
    selection_->items.pop_back();
    selection_->items.insert(selection_->items.begin(), added);
    selection_->sendListChanged();
    EXPECT_EQ(list.imagesCount(), 6u);
    EXPECT_EQ(list.currentImageInformation(), current);
    EXPECT_EQ(list.currentImageIndex(), 3u);
    ASSERT_TRUE(settle());
    for (unsigned i = 0; i < 3; ++i) {
        const Ref<CachedImage> after = list.imageInformationAtIndex(i + 2)->image();
        // Old indexes 1..3 are now 2..4. The same image objects, holding bitmaps with the same
        // cache keys, show that the rebuild decoded nothing again.
        ASSERT_EQ(after, before[i]) << i;
        Locker guard(after->mutex());
        EXPECT_EQ(after->bitmap().cacheKey(), keys[i]) << "decoded again";
    }
}

TEST_F(PictureList, AFileThatCannotBeReadShowsNothingAndSteppingGoesOn)
{
    struct Case {
        const char* what;
        bool vanished;
    };
    // One case removes the file after cataloguing it, the other overwrites it with text; index 1
    // is the bad one in both.
    for (const Case c : {Case {"vanished", true}, Case {"damaged", false}}) {
        SCOPED_TRACE(c.what);
        selection_ = makeRef<FakeSelection>();
        addPicture("a.jpg", testPicture(96, 64));
        const std::string bad = pictures_.path() + "/" + c.what + ".jpg";
        addPicture(std::string(c.what) + ".jpg", testPicture(96, 64));
        addPicture("c.jpg", testPicture(96, 64));
        if (c.vanished)
            std::filesystem::remove(bad);
        else
            std::ofstream(bad, std::ios::trunc) << "not a picture at all";
        selection_->selected = IndexSet(1);
        ScopedLogCapture log;
        CachedPicturesViewController& list = start();
        ASSERT_TRUE(settle());
        // The view keeps drawing: nothing is tried again.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list.currentImageWithSize(QSizeF(64, 43), &browser_, 0), nullptr);
            ASSERT_TRUE(settle());
        }
        ImageInformation* current = list.currentImageInformation();
        EXPECT_EQ(current->image(), nullptr);
        EXPECT_TRUE(current->decodingFailed());
        // Failure of the current picture does not stop its neighbours' decodes.
        EXPECT_EQ(state(0), ImageInformation::Decoded) << "the neighbours' decodes started";
        EXPECT_EQ(state(2), ImageInformation::Decoded);
        int causes = 0;
        for (const std::string& line : log.lines()) // the read itself ("DECODE <path>") aside
            causes += line.find(bad) != std::string::npos && line.rfind("DECODE <", 0) != 0;
        EXPECT_EQ(causes, 1) << "the cause is logged once";
        list.nextImage();
        // After a failed picture, stepping goes on to the next one, which has an image.
        EXPECT_EQ(list.currentImageIndex(), 2u);
        EXPECT_TRUE(list.currentImage());
        list.stop();
        waitForFinishes();
        list_ = nullptr;
    }
}

TEST_F(PictureList, StopCancelsWithoutWaitingAndLaterFinishesOnlyCount)
{
    addPictures(2);
    // The gate holds the decode of 0.jpg, the first current picture.
    DecodeGate gate(pictures_.path() + "/0.jpg");
    CachedPicturesViewController& list = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.arrived() == 1; }, 10000));
    ASSERT_EQ(list.currentUpdateTreadsCount(), 1u);
    browser_.updatedIndexes.clear();

    list.stop(); // returns with the decode still held
    // The held decode is still running after stop returned, so stop did not wait for it.
    EXPECT_EQ(ImageDecoder::decodesRunning(), 1) << "stop waited for the decode";
    EXPECT_EQ(list.imagesCount(), 0u);
    EXPECT_EQ(list.currentUpdateTreadsCount(), 1u) << "the cancelled decode still counts until its finish";
    gate.open();
    ASSERT_TRUE(waitForFinishes());
    EXPECT_EQ(ImageDecoder::decodesRunning(), 0);
    // The view's updates were cleared before stop, so any update seen now came from the finish
    // after stop.
    EXPECT_TRUE(browser_.updatedIndexes.empty()) << "a finish after stop reached the view";

    list.startWithBrowser(&browser_);
    ASSERT_TRUE(settle());
    // After the held finish arrived, the restarted list can decode again.
    EXPECT_EQ(state(0), ImageInformation::Decoded) << "the count came back";
}

TEST_F(PictureList, ThePictureShownAtStopIsShownAgainWithoutADecodeUntilItsFileChanges)
{
    addPictures(3);
    const std::string path = pictures_.path() + "/0.jpg";
    std::atomic<int> decodes {0};
    // The hook counts decodes of 0.jpg only.
    ImageDecoder::setDecodeHookForTesting([&](const std::string& decoded) { decodes += decoded == path; });
    CachedPicturesViewController& list = start();
    ASSERT_TRUE(settle());
    const Ref<CachedImage> shown = list.currentImage();
    ASSERT_TRUE(shown);
    ASSERT_EQ(decodes, 1);

    list.stop();
    list.startWithBrowser(&browser_);
    // After a restart the current picture's image object from before the stop is handed out at
    // once, already decoded.
    EXPECT_EQ(list.currentImage(), shown) << "kept from the last start";
    EXPECT_EQ(state(0), ImageInformation::Decoded);
    ASSERT_TRUE(settle());
    EXPECT_EQ(decodes, 1) << "and not decoded again";

    // Changed since: decoded anew.
    list.stop();
    FileSystemItemMO* first = selection_->items[0].get();
    // Moving the file's date 60 seconds on, from no date when none is set, makes the kept image
    // stale, so the next start decodes anew into a new object.
    first->setModificationDate(Date {first->modificationDate().value_or(Date {}).secondsSince1970 + 60});
    list.startWithBrowser(&browser_);
    ASSERT_TRUE(settle());
    EXPECT_EQ(decodes, 2);
    ASSERT_TRUE(list.currentImage());
    EXPECT_NE(list.currentImage(), shown);
}

TEST_F(PictureList, TheCurrentPictureIsDecodedAgainOnlyWhenItsSizeChangesByMoreThanTwo)
{
    addPicture("0.jpg", testPicture(400, 200));
    browser_.box = QSizeF(200, 200);
    CachedPicturesViewController& list = start();
    ASSERT_TRUE(settle());
    const Ref<CachedImage> image = list.currentImage();
    ASSERT_TRUE(image);
    auto bitmapSize = [&] {
        Locker guard(image->mutex());
        return image->bitmap().size();
    };
    // A 400x200 picture fitted in a 200x200 box gives 200x100.
    ASSERT_EQ(bitmapSize(), QSize(200, 100));

    // 202x101 is within 2 pixels of 200x100, so the kept bitmap is returned and no decode starts.
    EXPECT_EQ(list.currentImageWithSize(QSizeF(202, 101), &browser_, 0), image);
    EXPECT_EQ(list.currentUpdateTreadsCount(), 0u) << "2 pixels off";
    FakeBrowser other;
    // A request from a view other than the list's browser starts no decode.
    list.currentImageWithSize(QSizeF(300, 150), &other, 0);
    EXPECT_EQ(list.currentUpdateTreadsCount(), 0u) << "another view draws what there is";

    // A larger size for the list's own view starts a decode and hands back the old bitmap until it
    // ends.
    EXPECT_EQ(list.currentImageWithSize(QSizeF(300, 150), &browser_, 90), image) << "the old bitmap meanwhile";
    ASSERT_TRUE(settle());
    EXPECT_EQ(bitmapSize(), QSize(300, 150));

    browser_.fast = true;
    list.currentImageWithSize(QSizeF(300, 150), &browser_, 0);
    ASSERT_TRUE(settle());
    // While the view draws fast, 300x150 asked yields 100x50, a quarter of the file's 400x200 on
    // each side.
    EXPECT_EQ(bitmapSize(), QSize(100, 50)) << "a quarter while the view draws fast";
}

} // namespace
} // namespace vistel::test
