// What the panels' choices become: the batch options for each rename kind, resize kind and
// format, with the progress texts' placeholders kept and a choice that gives no value leaving
// only its own key out.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "Operations/FileOperation.h"
#include "Operations/ImageConversionRules.h"
#include "Operations/ImageConvertor.h"
#include "Operations/ImageConvertorJob.h"
#include "Operations/Panels/ConversionPanelOptions.h"
#include "Operations/Panels/ConversionPanels.h"
#include "PanelsTestSupport.h"
#include "Platform/Gui/Slider.h"

namespace vistel::test {
namespace {

const ConversionProgressTexts convertTexts {"Stop Convertion", "Converting \"%@\" with %@ format",
                                            "Converting \"%@\" to \"%@\" with %@ format"};
const ConversionProgressTexts renameTexts {"Stop Renaming", "Renaming \"%@\"", "Renaming \"%@\" to \"%@\""};

// The rule of a rename option as "kind name start": "counter Trip 5", "-" for none.
std::string describe(const Value& options)
{
    // A result with no rename key is shown as "-"; this is what the "keep names" kind (tag 0)
    // produces.
    if (!options.contains(kImageConvertorRenameOperatorKey))
        return "-";
    // The Ref holds the rule object alive while the raw pointer below is tested with dynamic_cast.
    Ref<Object> held = options.get(kImageConvertorRenameOperatorKey).toObject();
    Object* rule = held.get();
    // A rule with no name of its own prints "(own)". A start of 0 is left off, so the date kind
    // passes 0 to print no number; an index rule starting at 0 would also print none.
    auto named = [](const char* kind, const NamedRenameOperator& r, int start) {
        return std::string(kind) + " " + r.name().value_or("(own)") + (start ? " " + std::to_string(start) : "");
    };
    // The casts are tried in this order and the first match decides. A rule of any other class is
    // shown as "other".
    if (auto* r = dynamic_cast<NameWithIndexRenameOperator*>(rule))
        return named("index", *r, r->startingIndex());
    if (auto* r = dynamic_cast<NameWithSequenceRenameOperator*>(rule))
        return named("sequence", *r, r->startingIndex());
    if (auto* r = dynamic_cast<NameWithCounterRenameOperator*>(rule))
        return named("counter", *r, r->startingIndex());
    if (auto* r = dynamic_cast<NameWithDateTimeRenameOperator*>(rule))
        return named("date", *r, 0);
    return "other";
}

TEST(ConversionPanelOptions, EachRenameKindMakesItsRule)
{
    auto panel = BatchRenamePanel::openPanel("BatchRename");
    panel->customNameText()->setText("Trip");
    panel->startingAtText()->setText("5");
    // Tags 1–4 keep each file's own name and tags 5–8 use the typed "Trip". Only the counter kinds
    // (3 and 7) take the typed start of 5; index and sequence stay at 1 whatever the field holds.
    const std::pair<int, const char*> cases[] = {
        {0, "-"},                  {1, "index (own) 1"},    {2, "sequence (own) 1"}, {3, "counter (own) 5"},
        {4, "date (own)"},         {5, "index Trip 1"},     {6, "sequence Trip 1"},  {7, "counter Trip 5"},
        {8, "date Trip"},
    };
    // The same panel is reused, so each case only switches the kind; the name and start fields
    // keep "Trip" and "5" throughout.
    for (auto [tag, rule] : cases) {
        choose(panel->popupButton(), tag);
        const Value options = ConversionPanelOptions::renameOptions(*panel, renameTexts);
        EXPECT_EQ(describe(options), rule) << tag;
        // The texts are there whatever the kind.
        EXPECT_EQ(options.get(kFolderProgressKeyStopButtonText), Value("Stop Renaming")) << tag;
        EXPECT_EQ(options.get(kFolderProgressKeyExplanationWithDestination), Value("Renaming \"%@\" to \"%@\"")) << tag;
        // Three keys hold the progress texts and a fourth holds the rule. "Keep names" adds no
        // rule key, so it gives 3.
        EXPECT_EQ(options.size(), std::string(rule) == "-" ? 3u : 4u) << tag;
    }
    // An empty base name is "Image".
    choose(panel->popupButton(), 5);
    // Clearing the field leaves the name empty, and the panel then reports "Image" (see the next
    // test file's customName check).
    panel->customNameText()->clear();
    EXPECT_EQ(describe(ConversionPanelOptions::renameOptions(*panel, renameTexts)), "index Image 1");
}

TEST(ConversionPanelOptions, EachResizeKindMakesItsRule)
{
    auto panel = BatchResizePanel::openPanel("BatchResize");
    const ConversionProgressTexts texts {"Stop Resizing", "Resizing \"%@\"", "Resizing \"%@\" to \"%@\""};
    // No kind is chosen first, so the panel's initial kind must be percentage for the cast below
    // to succeed; ASSERT_TRUE(percent) checks this.
    panel->percentageStepper()->setValue(25);
    choose(panel->applyPercentageByPopupButton(), 2);
    Ref<PercentageResizeOperator> percent = ConversionPanelOptions::resizeOptions(*panel, texts)
                                                .get(kImageConvertorResizeOperatorKey)
                                                .toObject<PercentageResizeOperator>();
    ASSERT_TRUE(percent);
    EXPECT_FLOAT_EQ(percent->percent(), 25);
    EXPECT_EQ(percent->applyTo(), 2);

    choose(panel->popupButton(), BatchResizePanel::Pixels);
    panel->widthByPixelsText()->setText("1024");
    panel->heightByPixelsText()->setText("768");
    choose(panel->resizeDirectionsPopupButton(), 1);
    choose(panel->fitByPixelsPopupButton(), 4);
    // preserveAspect is never set in this test, so the true checked below is the panel's initial
    // state for the pixel kind.
    Ref<PixelsResizeOperator> pixels = ConversionPanelOptions::resizeOptions(*panel, texts).get(kImageConvertorResizeOperatorKey).toObject<PixelsResizeOperator>();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->sizeInPixels(), (FloatSize {1024, 768}));
    EXPECT_EQ(pixels->resizeDirections(), 1);
    EXPECT_EQ(pixels->fit(), 4);
    EXPECT_TRUE(pixels->preserveAspect());

    choose(panel->popupButton(), BatchResizePanel::PrintSize);
    // Print sizes are stored in millimetres. Typing 10 in centimetres gives width 100. The height
    // is untouched and stays at its initial 1 inch, which is 25.4 mm, and the resolution stays at
    // the initial 300.
    choose(panel->unitsPopupButton(), BatchResizePanel::Centimetres);
    panel->widthByPrintText()->selectAll();
    panel->widthByPrintText()->insert("10");
    panel->preserveAspectRatioByPrintButton()->setChecked(false);
    Ref<UnitsResizeOperator> print = ConversionPanelOptions::resizeOptions(*panel, texts).get(kImageConvertorResizeOperatorKey).toObject<UnitsResizeOperator>();
    ASSERT_TRUE(print);
    EXPECT_EQ(print->unitsSize(), (FloatSize {100.0f, 25.4f}));
    EXPECT_EQ(print->resolution(), 300);
    EXPECT_FALSE(print->preserveAspect());

    // A kind outside the three: the texts only.
    panel->applyResizeType(9);
    // Kind 9 matches none of percentage, pixels or print size, so no rule is made.
    const Value none = ConversionPanelOptions::resizeOptions(*panel, texts);
    EXPECT_FALSE(none.contains(kImageConvertorResizeOperatorKey));
    // Only the three progress-text keys remain.
    EXPECT_EQ(none.size(), 3u);
}

TEST(ConversionPanelOptions, PrintSizesGiveTheirWholePixels)
{
    // Typed into the panel as a user does, kept in millimetres, planned by the conversion:
    // a print size that is a whole number of pixels gives exactly that many.
    auto panel = BatchResizePanel::openPanel("BatchResize");
    choose(panel->popupButton(), BatchResizePanel::PrintSize);
    // keep is the "preserve aspect ratio" tick. source is the image's pixel size and pixels is the
    // size the plan must give.
    const struct {
        const char* width;
        const char* height;
        int units;
        const char* resolution;
        bool keep;
        FloatSize source;
        // Worked example: 4 × 3 in at 150 dpi is 600 × 450. For a 436 × 547 source with keep, the
        // fit-inside scale is min(600/436, 450/547) ≈ 0.8227, which gives 358.7 × 450 and so 358 ×
        // 450. Last case: 100 mm is 3.937 in, and × 300 that is 1181.1, giving 1181.
        FloatSize pixels;
    } cases[] = {
        {"4", "3", BatchResizePanel::Inches, "150", true, {640, 480}, {600, 450}},
        {"4", "3", BatchResizePanel::Inches, "150", true, {436, 547}, {358, 450}},
        {"4", "3", BatchResizePanel::Inches, "150", false, {436, 547}, {600, 450}},
        {"6", "4", BatchResizePanel::Inches, "300", true, {4000, 3000}, {1600, 1200}},
        {"5", "7", BatchResizePanel::Inches, "72", false, {100, 100}, {360, 504}},
        {"8.5", "11", BatchResizePanel::Inches, "600", false, {100, 100}, {5100, 6600}},
        {"25.4", "50.8", BatchResizePanel::Centimetres, "150", false, {100, 100}, {1500, 3000}},
        {"12.7", "17.78", BatchResizePanel::Centimetres, "200", false, {100, 100}, {1000, 1400}},
        {"254", "76.2", BatchResizePanel::Millimetres, "96", false, {100, 100}, {960, 288}},
        // Not a whole number: its integer part.
        {"100", "150", BatchResizePanel::Millimetres, "300", false, {640, 480}, {1181, 1771}},
    };
    // One panel serves every case. Each case sets the units, both fields, the resolution, the tick
    // and the fit, so nothing carries over from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height + " at " + c.resolution + " on "
                     + std::to_string(int(c.source.width)) + " x " + std::to_string(int(c.source.height)));
        choose(panel->unitsPopupButton(), c.units);
        // Both fields are typed the way a user types (selectAll, then insert), so the panel's edit
        // handling converts the text to millimetres in the chosen unit.
        for (auto [field, text] : {std::pair {panel->widthByPrintText(), c.width}, {panel->heightByPrintText(), c.height}}) {
            field->selectAll();
            field->insert(QString::fromLatin1(text));
        }
        // The resolution is chosen by setting the combo box's text, not by picking one of its
        // tags.
        panel->resolutionPopupButton()->setCurrentText(QString::fromLatin1(c.resolution));
        panel->preserveAspectRatioByPrintButton()->setChecked(c.keep);
        choose(panel->fitByPrintPopupButton(), ImageResizeFitInside);
        // resizeRule gives the rule by itself, without the progress texts that resizeOptions adds
        // around it.
        const Ref<ImageResizeOperatorProtocol> rule = ConversionPanelOptions::resizeRule(*panel);
        ASSERT_TRUE(rule);
        // Whatever resolution is passed in here as {72, 72}, the plan's resolution must come out
        // as the panel's dpi, as checked below.
        const ConversionTarget plan = planConversionTarget(c.source, 1, {72, 72}, Turn(), rule.get(), std::nullopt);
        EXPECT_EQ(plan.size, c.pixels);
        const auto dpi = float(std::stoi(c.resolution));
        EXPECT_EQ(plan.resolution, (FloatSize {dpi, dpi}));
    }
}

TEST(ConversionPanelOptions, EachFormatGivesItsConversion)
{
    auto panel = BatchConvertionPanel::openPanel("BatchConvertion");
    ConversionPanelAccessory* accessory = panel->accessory();
    // The slider runs 0–100 and the options carry it scaled to 0–1, so 80 becomes 0.8.
    accessory->jpegQuality()->setDoubleValue(80);
    // Each popup tag maps to one UTI, and the format key carries that UTI.
    const std::pair<int, const char*> formats[] = {{1, "public.jpeg"}, {2, "public.png"}, {3, "com.compuserve.gif"},
                                                  {4, "public.tiff"}, {5, "com.adobe.pdf"}, {6, "public.jpeg-2000"}};
    for (auto [tag, uti] : formats) {
        choose(accessory->popupButton(), tag);
        const Value options = ConversionPanelOptions::convertOptions(*accessory, convertTexts);
        EXPECT_EQ(options.get(kImageConvertorFormatKey), Value(uti));
        // Only the last "%@" is filled, with the accessory's format name; the file placeholder
        // stays for the progress code to fill.
        EXPECT_EQ(options.get(kFolderProgressKeyExplanationWithoutDestination),
                  Value("Converting \"%@\" with " + accessory->formatString() + " format"));
        EXPECT_EQ(options.get(kImageConvertorEncryptKey), Value(false));
        // Compression stays at the TIFF popup's initial value in every format, whichever format is
        // chosen.
        EXPECT_EQ(options.get(kImageConvertorCompressionKey).toInt64(), 1);
    }
    // The loop ended on tag 6, JPEG 2000. It reads its own slider, which was never set here and
    // gives 1.0.
    EXPECT_NEAR(ConversionPanelOptions::convertOptions(*accessory, convertTexts).get(kImageConvertorQualityKey).toDouble(),
                1.0, 1e-6); // JPEG 2000's own slider
    // Every other format (PNG here) reads the JPEG slider, so 80 gives 0.8.
    choose(accessory->popupButton(), 2);
    EXPECT_NEAR(ConversionPanelOptions::convertOptions(*accessory, convertTexts).get(kImageConvertorQualityKey).toDouble(),
                0.8, 1e-6);

    // An encrypted PDF carries its password.
    choose(accessory->popupButton(), 5);
    // Only the first password field is filled. The options take the password from it without
    // needing the second field to match.
    accessory->encryptButton()->setChecked(true);
    accessory->pdfPassword1()->setText("secret");
    const Value pdf = ConversionPanelOptions::convertOptions(*accessory, convertTexts);
    EXPECT_EQ(pdf.get(kImageConvertorEncryptKey), Value(true));
    EXPECT_EQ(pdf.get(kImageConvertorPasswordKey), Value("secret"));

    // Save As adds the one name.
    const Value saveAs = ConversionPanelOptions::saveAsOptions(*accessory, "holiday.pdf", convertTexts);
    // Save As keeps the conversion keys (the PDF password included) and adds a rename rule that
    // holds the single given name.
    Ref<NameFromNamesArray> names = saveAs.get(kImageConvertorRenameOperatorKey).toObject<NameFromNamesArray>();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->objectsNamesArray(), (std::vector<std::string> {"holiday.pdf"}));
    EXPECT_EQ(saveAs.get(kImageConvertorPasswordKey), Value("secret"));
}

// An accessory whose format is not one of the six.
class UnknownFormat : public ConversionAccessoryProtocol {
public:
    // This accessory reports an empty UTI and fixed values, so the test can see which keys depend
    // on the format.
    std::string formatString() const override { return "Other"; }
    std::string formatUTI() const override { return {}; }
    float quality() const override { return 0.5f; }
    unsigned tiffCompression() const override { return 5; }
    bool encrypt() const override { return false; }
    std::string password() const override { return {}; }
};

TEST(ConversionPanelOptions, AFormatWithoutTypeLeavesOnlyItsOwnKeyOut)
{
    // convertOptions takes any ConversionAccessoryProtocol, not only the panel's own accessory.
    const Value options = ConversionPanelOptions::convertOptions(UnknownFormat(), convertTexts);
    // With an empty UTI only the format key is left out. Quality, compression, encryption,
    // password and the texts are all still written.
    EXPECT_FALSE(options.contains(kImageConvertorFormatKey));
    EXPECT_NEAR(options.get(kImageConvertorQualityKey).toDouble(), 0.5, 1e-6);
    EXPECT_EQ(options.get(kImageConvertorCompressionKey).toInt64(), 5);
    EXPECT_TRUE(options.contains(kImageConvertorEncryptKey));
    EXPECT_TRUE(options.contains(kImageConvertorPasswordKey));
    EXPECT_EQ(options.get(kFolderProgressKeyStopButtonText), Value("Stop Convertion"));
}

} // namespace
} // namespace vistel::test
