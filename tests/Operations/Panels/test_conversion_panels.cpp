// The conversion, resize, rename and Save As panels offscreen: their factories, when OK is
// enabled, the print size in millimetres whatever the unit, the PDF password pair, the rename
// fields, the accessory's height across switches, and choosing through the embedded browser
// (a folder typed in it included).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "Operations/Panels/ConversionPanels.h"
#include "PanelsTestSupport.h"
#include "Platform/Gui/Alert.h"
#include "Platform/Gui/Slider.h"

namespace vistel::test {
namespace {

// Types into a field as the user would (textEdited as well as textChanged).
void type(QLineEdit* field, const QString& text)
{
    // Selecting all first makes the insert replace the whole text rather than add to it.
    field->selectAll();
    field->insert(text);
}

// Each factory builds a panel only for its own description name. Any other name, another panel's
// name or an empty name included, gives null.
TEST(ConversionPanels, FactoriesBuildTheirOwnDescriptionsOnly)
{
    auto convert = BatchConvertionPanel::openPanel("BatchConvertion");
    auto resize = BatchResizePanel::openPanel("BatchResize");
    auto rename = BatchRenamePanel::openPanel("BatchRename");
    auto save = SaveImageAsPanel::savePanel("SaveImageAs");
    struct Case {
        AccessoryFilePanel* panel;
        const char* title;
        const char* message;
        const char* prompt;
        AccessoryFilePanel::Mode mode;
    } cases[] = {
        {convert.get(), "Choose Destination", "Choose destination location for converted files.", "Convert",
         AccessoryFilePanel::Mode::ChooseFolder},
        {resize.get(), "Choose Destination", "Choose destination location for resized files.", "Resize",
         AccessoryFilePanel::Mode::ChooseFolder},
        {rename.get(), "Choose Destination", "Choose destination location for renamed files.", "Rename",
         AccessoryFilePanel::Mode::ChooseFolder},
        {save.get(), "Save As", "Choose destination location for the file to save", "Save",
         AccessoryFilePanel::Mode::SaveFile},
    };
    // A freshly built panel of every kind starts with OK enabled.
    for (const Case& c : cases) {
        ASSERT_NE(c.panel, nullptr) << c.prompt;
        EXPECT_EQ(c.panel->windowTitle().toStdString(), c.title);
        EXPECT_EQ(c.panel->messageLabel()->text().toStdString(), c.message);
        EXPECT_EQ(c.panel->okButton()->text().toStdString(), c.prompt);
        EXPECT_EQ(c.panel->mode(), c.mode);
        EXPECT_NE(c.panel->accessoryView(), nullptr);
        EXPECT_TRUE(c.panel->okButton()->isEnabled()) << c.prompt;
        // The browser is a Qt widget rather than a native dialog, so findChildren can reach its
        // buttons and its name field.
        EXPECT_TRUE(c.panel->fileDialog()->testOption(QFileDialog::DontUseNativeDialog));
        // The browser's own buttons are hidden: the panel's stand for them.
        for (QPushButton* button : c.panel->fileDialog()->findChildren<QPushButton*>())
            EXPECT_TRUE(button->isHidden() || !button->isVisibleTo(c.panel->fileDialog())) << c.prompt;
    }
    // Folder panels choose directories, and Save As accepts a name to save to.
    EXPECT_EQ(resize->fileDialog()->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(save->fileDialog()->acceptMode(), QFileDialog::AcceptSave);

    // Each of these names belongs to no panel of that factory's kind, so each call gives null.
    EXPECT_EQ(BatchConvertionPanel::openPanel("NoSuchPanel"), nullptr);
    EXPECT_EQ(BatchResizePanel::openPanel("BatchRename"), nullptr);
    EXPECT_EQ(BatchRenamePanel::openPanel("BatchResize"), nullptr);
    EXPECT_EQ(SaveImageAsPanel::savePanel(""), nullptr);
}

// OK follows both size fields of the kind shown, never only the one last typed in.
TEST(ConversionPanels, ResizeOkNeedsBothSizeFieldsUsable)
{
    struct Case {
        int kind;
        const char* width;
        const char* height;
        bool ok;
    } cases[] = {
        {BatchResizePanel::Pixels, "800", "600", true},
        {BatchResizePanel::Pixels, "1", "1", true},
        {BatchResizePanel::Pixels, "0", "600", false},
        {BatchResizePanel::Pixels, "", "600", false},
        {BatchResizePanel::Pixels, "800", "0", false},
        {BatchResizePanel::Pixels, "800", "", false},
        {BatchResizePanel::Pixels, "-5", "600", false},
        {BatchResizePanel::Pixels, "abc", "600", false},
        // A usable print size re-shows the other field from the stored size, so the field
        // typed in last decides.
        {BatchResizePanel::PrintSize, "2", "3", true},
        {BatchResizePanel::PrintSize, "0.5", "-3", false},
        {BatchResizePanel::PrintSize, "2", "", false},
        {BatchResizePanel::PrintSize, "2", "0", false},
    };
    // A fresh panel for each case keeps text typed in earlier cases from leaking into this one.
    for (const Case& c : cases) {
        auto panel = BatchResizePanel::openPanel("BatchResize");
        choose(panel->popupButton(), c.kind);
        ASSERT_EQ(panel->resizeType(), c.kind);
        const bool pixels = c.kind == BatchResizePanel::Pixels;
        QLineEdit* width = pixels ? panel->widthByPixelsText() : panel->widthByPrintText();
        QLineEdit* height = pixels ? panel->heightByPixelsText() : panel->heightByPrintText();
        // Pixels typed in either order: the result is the same.
        if (pixels) {
            // Typing height then width and, below, width then height must both give the same
            // result for pixel sizes.
            type(height, c.height);
            type(width, c.width);
            EXPECT_EQ(panel->okButton()->isEnabled(), c.ok) << c.width << " x " << c.height;
        }
        // Print-size cases are typed only in this order. A usable width re-shows the height from
        // the stored size, so the height typed last decides; "0.5" then "-3" ends refused.
        type(width, c.width);
        type(height, c.height);
        EXPECT_EQ(panel->okButton()->isEnabled(), c.ok) << c.width << " x " << c.height;
        // Resizing by percentage needs neither field.
        choose(panel->popupButton(), BatchResizePanel::Percentage);
        EXPECT_TRUE(panel->okButton()->isEnabled());
        choose(panel->popupButton(), c.kind);
        EXPECT_EQ(panel->okButton()->isEnabled(), c.ok);
    }
    auto panel = BatchResizePanel::openPanel("BatchResize");
    choose(panel->popupButton(), BatchResizePanel::Pixels);
    type(panel->widthByPixelsText(), "1024");
    type(panel->heightByPixelsText(), "768");
    // The pixel size is read back as floats from the typed text.
    EXPECT_EQ(panel->pixelsSize(), std::make_pair(1024.0f, 768.0f));
}

TEST(ConversionPanels, PrintSizeIsKeptInMillimetresWhateverTheUnit)
{
    auto panel = BatchResizePanel::openPanel("BatchResize");
    choose(panel->popupButton(), BatchResizePanel::PrintSize);
    QLineEdit* width = panel->widthByPrintText();
    QLineEdit* height = panel->heightByPrintText();
    auto shown = [&] { return std::make_pair(width->text().toStdString(), height->text().toStdString()); };

    // The initial print size is 1 × 1 inch, kept as 25.4 mm. It shows as 2.54 in centimetres and
    // 25.4 in millimetres.
    EXPECT_EQ(panel->units(), BatchResizePanel::Inches);
    EXPECT_EQ(shown(), std::make_pair(std::string("1"), std::string("1")));
    choose(panel->unitsPopupButton(), BatchResizePanel::Centimetres);
    EXPECT_EQ(shown(), std::make_pair(std::string("2.54"), std::string("2.54")));
    choose(panel->unitsPopupButton(), BatchResizePanel::Millimetres);
    EXPECT_EQ(shown(), std::make_pair(std::string("25.4"), std::string("25.4")));

    choose(panel->unitsPopupButton(), BatchResizePanel::Centimetres);
    // 2 cm is stored as 20 mm. The height is untouched at 25.4 mm.
    type(width, "2");
    EXPECT_FLOAT_EQ(panel->unitsSize().first, 20.0f);
    EXPECT_FLOAT_EQ(panel->unitsSize().second, 25.4f);
    // The field typed in keeps its text while typing ("2." does not turn into "2").
    type(width, "2.");
    EXPECT_EQ(width->text(), "2.");
    type(width, "2.5");
    EXPECT_FLOAT_EQ(panel->unitsSize().first, 25.0f);
    EXPECT_TRUE(panel->okButton()->isEnabled());

    // A negative size is refused: OK off, the stored size unchanged.
    type(height, "-3");
    // The -3 is not stored: the height stays at 25.4 mm and the field keeps showing "-3" until
    // something re-shows it.
    EXPECT_FALSE(panel->okButton()->isEnabled());
    EXPECT_FLOAT_EQ(panel->unitsSize().second, 25.4f);
    EXPECT_EQ(height->text(), "-3");
    // Another unit shows the stored sizes again, which are usable.
    choose(panel->unitsPopupButton(), BatchResizePanel::Millimetres);
    // Switching units replaces the refused "-3" with the stored 25.4, so OK comes back on.
    EXPECT_EQ(shown(), std::make_pair(std::string("25"), std::string("25.4")));
    EXPECT_TRUE(panel->okButton()->isEnabled());
    choose(panel->unitsPopupButton(), BatchResizePanel::Inches);
    // 4 in × 25.4 = 101.6 mm. 25.4 is the millimetres-per-unit factor for inches.
    type(height, "4");
    EXPECT_NEAR(panel->unitsSize().second, 101.6f, 1e-4);
    EXPECT_FLOAT_EQ(panel->unitsFactor(), 25.4f);
}

TEST(ConversionPanels, AnEncryptedPdfNeedsTheSamePasswordTwice)
{
    auto panel = BatchConvertionPanel::openPanel("BatchConvertion");
    ConversionPanelAccessory* accessory = panel->accessory();
    choose(accessory->popupButton(), ConversionPanelAccessory::PDF);
    QPushButton* ok = panel->okButton();
    // Until encryption is ticked the password field is disabled, and it always hides what is
    // typed.
    EXPECT_FALSE(accessory->pdfPassword1()->isEnabled());
    EXPECT_EQ(accessory->pdfPassword1()->echoMode(), QLineEdit::Password);

    accessory->encryptButton()->setChecked(true);
    EXPECT_TRUE(accessory->pdfPassword1()->isEnabled());
    EXPECT_TRUE(accessory->pdfPassword2()->isEnabled());
    // Ticking encryption with both fields empty turns OK off.
    EXPECT_FALSE(ok->isEnabled());
    struct Step {
        const char* first;
        const char* second;
        bool ok;
    } steps[] = {{"secret", "", false}, {"secret", "secre", false}, {"secret", "secret", true},
                 {"", "", false},       {"Secret", "secret", false}, {"a b", "a b", true}};
    for (const Step& s : steps) {
        type(accessory->pdfPassword1(), s.first);
        type(accessory->pdfPassword2(), s.second);
        EXPECT_EQ(ok->isEnabled(), s.ok) << s.first << " / " << s.second;
    }
    EXPECT_TRUE(accessory->encrypt());
    EXPECT_EQ(accessory->password(), "a b");

    // Another format does not need a password.
    type(accessory->pdfPassword2(), "x");
    // "a b" against "x" no longer matches, so OK goes off.
    EXPECT_FALSE(ok->isEnabled());
    // For PNG OK comes on. Back on PDF it goes off again because the mismatched fields were kept.
    choose(accessory->popupButton(), ConversionPanelAccessory::PNG);
    EXPECT_TRUE(ok->isEnabled());
    choose(accessory->popupButton(), ConversionPanelAccessory::PDF);
    EXPECT_FALSE(ok->isEnabled());

    // Unticking empties and disables both fields and enables OK.
    accessory->encryptButton()->setChecked(false);
    // Unticking clears the passwords, so a later tick starts again from two empty fields.
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(accessory->encrypt());
    for (QLineEdit* field : {accessory->pdfPassword1(), accessory->pdfPassword2()}) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_FALSE(field->isEnabled());
    }
}

TEST(ConversionPanels, FormatAccessoryAnswersPerFormat)
{
    auto panel = SaveImageAsPanel::savePanel("SaveImageAs");
    ConversionPanelAccessory* accessory = panel->accessory();
    // 70 becomes 0.7 and 40 becomes 0.4. Only JPEG 2000 reads the second slider.
    accessory->jpegQuality()->setDoubleValue(70);
    accessory->jpeg2000Quality()->setDoubleValue(40);
    struct Case {
        int tag;
        const char* uti;
        const char* extension;
        float quality;
    } cases[] = {
        {ConversionPanelAccessory::JPEG, "public.jpeg", "jpg", 0.7f},
        {ConversionPanelAccessory::PNG, "public.png", "png", 0.7f},
        {ConversionPanelAccessory::GIF, "com.compuserve.gif", "gif", 0.7f},
        {ConversionPanelAccessory::TIFF, "public.tiff", "tiff", 0.7f},
        {ConversionPanelAccessory::PDF, "com.adobe.pdf", "pdf", 0.7f},
        {ConversionPanelAccessory::JPEG2000, "public.jpeg-2000", "jp2", 0.4f},
    };
    for (const Case& c : cases) {
        choose(accessory->popupButton(), c.tag);
        EXPECT_EQ(accessory->formatUTI(), c.uti);
        EXPECT_FLOAT_EQ(accessory->quality(), c.quality) << c.uti;
        // The Save As panel gives each format's extension to the browser, e.g. "jp2" for JPEG
        // 2000.
        EXPECT_EQ(panel->allowedFileType(), c.extension);
        // Each format tag shows its own option view.
        EXPECT_EQ(accessory->currentOptionsView(), accessory->optionView(c.tag));
    }
    EXPECT_EQ(accessory->formatString(), "JPEG 2000");
    // An unknown tag changes nothing.
    accessory->applyFormat(7);
    // Tag 7 is not a format, so the accessory keeps JPEG 2000.
    EXPECT_EQ(accessory->formatUTI(), "public.jpeg-2000");
    // Tag 0 has no UTI.
    EXPECT_EQ(ConversionPanelAccessory::utiForFormatTag(0), "");

    // The TIFF popup's tag is returned unchanged as the compression value, e.g. tag 32773 gives
    // 32773.
    for (auto [tag, compression] : {std::pair {1, 1u}, {5, 5u}, {32773, 32773u}}) {
        choose(accessory->tiffCompressionPopup(), tag);
        EXPECT_EQ(accessory->tiffCompression(), compression);
    }
}

// Switching shows one option view under the fixed part: the container is its loaded height
// plus the shown view's, however often it switches.
TEST(ConversionPanels, AccessoryHeightIsSteadyAcrossSwitches)
{
    auto resize = BatchResizePanel::openPanel("BatchResize");
    // The panel is shown so that visibility and heights are real laid-out values.
    resize->show();
    // Two rounds of switching check that the accessory does not grow with each switch.
    for (int round = 0; round < 2; ++round)
        for (int kind : {2, 3, 1, 3}) {
            choose(resize->popupButton(), kind);
            QWidget* view = resize->optionView(kind);
            EXPECT_EQ(resize->currentOptionsView(), view);
            // The accessory is the height it had when loaded plus the shown view's size hint,
            // never the sum of views shown earlier.
            EXPECT_EQ(resize->accessoryView()->height(), resize->initialAccessoryHeight() + view->sizeHint().height());
            int shown = 0;
            for (int other : {1, 2, 3})
                shown += resize->optionView(other)->isVisible() ? 1 : 0;
            EXPECT_EQ(shown, 1);
        }
    // An unknown kind is recorded but shows nothing new.
    resize->applyResizeType(9);
    // Kind 9 is stored, but the last real view (kind 3) stays shown.
    EXPECT_EQ(resize->resizeType(), 9);
    EXPECT_EQ(resize->currentOptionsView(), resize->optionView(3));

    auto convert = BatchConvertionPanel::openPanel("BatchConvertion");
    convert->show();
    ConversionPanelAccessory* accessory = convert->accessory();
    // The convert panel opens showing tag 1's view, so the fixed part's height is the accessory's
    // height minus that view's hint.
    const int loaded = accessory->accessoryView()->height() - accessory->optionView(1)->sizeHint().height();
    for (int round = 0; round < 2; ++round)
        for (int tag : {5, 1, 4, 6, 5}) {
            choose(accessory->popupButton(), tag);
            // The same rule holds for the format accessory: its height is the fixed part plus the
            // view chosen now.
            EXPECT_EQ(accessory->accessoryView()->height(), loaded + accessory->optionView(tag)->sizeHint().height());
            // The panel is always tall enough for its accessory.
            EXPECT_GE(convert->height(), convert->minimumSizeHint().height());
        }
}

TEST(ConversionPanels, RenameCustomNameRefusesASlashAndSaysWhy)
{
    auto panel = BatchRenamePanel::openPanel("BatchRename");
    QLineEdit* field = panel->customNameText();
    const struct {
        QString typed;
        bool taken;
    } cases[] = {
        {"Trip 2024", true},
        {"a:b?", true},
        {"..", true},
        {"Trip 2024/05", false},
        {"../../escaped", false},
        {"/../../../../tmp/x", false},
        {QString::fromUtf8("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Each case starts from "Before", with the reason label hidden.
        type(field, "Before");
        EXPECT_TRUE(panel->customNameReason()->isHidden());
        type(field, c.typed);
        // A refused name is undone back to "Before" and the reason label is shown. Colons,
        // question marks and ".." are taken; any "/" or an embedded NUL character is refused.
        EXPECT_EQ(field->text(), c.taken ? c.typed : QString("Before"));
        EXPECT_EQ(panel->customNameReason()->isHidden(), c.taken);
    }
    // The reason the label gives mentions the slash.
    EXPECT_NE(panel->customNameReason()->text().indexOf('/'), -1);
}

TEST(ConversionPanels, RenameFieldsFollowTheKind)
{
    auto panel = BatchRenamePanel::openPanel("BatchRename");
    struct Case {
        int tag;
        bool name;
        bool start;
    } cases[] = {{1, false, false}, {2, false, false}, {3, false, true}, {4, false, false},
                 {5, true, false},  {6, true, false},  {7, true, true},  {8, true, false}};
    for (const Case& c : cases) {
        choose(panel->popupButton(), c.tag);
        EXPECT_EQ(panel->renameType(), c.tag);
        EXPECT_EQ(panel->customNameText()->isEnabled(), c.name) << c.tag;
        EXPECT_EQ(panel->startingAtText()->isEnabled(), c.start) << c.tag;
    }
    // "Keep names" leaves the fields as they were.
    choose(panel->popupButton(), 0);
    // Tag 0 leaves the fields as tag 8 set them: name on, start off.
    EXPECT_TRUE(panel->customNameText()->isEnabled());
    EXPECT_FALSE(panel->startingAtText()->isEnabled());

    // An empty or untouched name reports "Image", and the start reports 1.
    EXPECT_EQ(panel->customName(), "Image");
    EXPECT_EQ(panel->startingIndex(), 1);
    type(panel->customNameText(), "Trip");
    EXPECT_EQ(panel->customName(), "Trip");
    type(panel->customNameText(), "");
    EXPECT_EQ(panel->customName(), "Image");
    // The starting field takes digits only.
    type(panel->startingAtText(), "12");
    // The "x" and the inserted "-" are both refused, so the field keeps "12".
    type(panel->startingAtText(), "x");
    panel->startingAtText()->insert("-");
    EXPECT_EQ(panel->startingAtText()->text(), "12");
    EXPECT_EQ(panel->startingIndex(), 12);
}

TEST(ConversionPanels, TheBrowserChoosesAFolderOrAFileName)
{
    TemporaryFolder folder;
    std::filesystem::create_directory(folder / "out");
    // Instead of waiting for a user, runModal calls the responder with the panel. The one replaced
    // is kept so it can be restored at the end.
    auto clickOk = [](AccessoryFilePanel& panel) { panel.okButton()->click(); };
    auto previous = AccessoryFilePanel::setResponder(clickOk);

    auto resize = BatchResizePanel::openPanel("BatchResize");
    // The run opens in the given folder, and OK with nothing typed chooses that folder.
    ASSERT_TRUE(resize->runModal(folder / "out"));
    EXPECT_EQ(resize->filenames(), std::vector<std::string> {folder / "out"});

    // OK disabled: the click does nothing and the run answers no choice.
    auto refused = BatchResizePanel::openPanel("BatchResize");
    // A width of 0 turns OK off, so the responder's click has no effect and runModal answers false
    // with no filenames.
    choose(refused->popupButton(), BatchResizePanel::Pixels);
    type(refused->widthByPixelsText(), "0");
    EXPECT_FALSE(refused->runModal(folder.path()));
    EXPECT_TRUE(refused->filenames().empty());

    // Save As: the typed name gets the chosen format's extension.
    AccessoryFilePanel::setResponder(clickOk);
    auto save = SaveImageAsPanel::savePanel("SaveImageAs");
    choose(save->accessory()->popupButton(), ConversionPanelAccessory::PNG);
    // The typed name has no extension; choosing PNG makes the saved name end in ".png".
    ASSERT_TRUE(save->runModal(folder / "out", "holiday"));
    EXPECT_EQ(save->filename(), folder / "out/holiday.png");

    // Cancel.
    AccessoryFilePanel::setResponder([](AccessoryFilePanel& panel) { panel.reject(); });
    auto cancelled = BatchRenamePanel::openPanel("BatchRename");
    // Rejecting the panel gives false.
    EXPECT_FALSE(cancelled->runModal(folder.path()));
    // The responder is static, so it is restored so later tests get the one they expect.
    AccessoryFilePanel::setResponder(previous);
}

// The folder typed in a folder panel's name field is the choice, as typed, whether the button is
// clicked or Return pressed; one that does not exist is made once the user says so; a file is
// refused; Cancel in the question leaves the panel open with nothing made.
TEST(ConversionPanels, AFolderTypedIsTakenAsTypedByButtonOrReturn)
{
    TemporaryFolder folder;
    // The starting folder holds two subfolders and a plain file, so the cases can type an existing
    // folder, a sibling of it and a file.
    std::filesystem::create_directories(folder / "shown/typed");
    std::filesystem::create_directory(folder / "shown/other");
    std::ofstream(folder / "shown/notes.txt") << "not a folder";
    // Both ways of confirming, clicking the panel's own button and pressing Return in the name
    // field, must give the same choice.
    enum class Press { Button, Return };
    struct Case {
        std::string typed;
        Press press;
        const char* answer; // the button pressed in the question; null: no question
        std::string chosen; // empty: the panel stays open, nothing chosen
    };
    // Relative names resolve against the shown folder ("../shown/other" goes up and back in), and
    // an absolute path is taken as it is. Folders that are missing are made only after "Create",
    // nested ones included. "Cancel" makes nothing, and a file gets a question answered "OK" and
    // is not chosen.
    const Case cases[] = {
        {"typed", Press::Button, nullptr, folder / "shown/typed"},
        {"typed", Press::Return, nullptr, folder / "shown/typed"},
        {"../shown/other", Press::Button, nullptr, folder / "shown/other"},
        {"new", Press::Button, "Create", folder / "shown/new"},
        {"newer/inside", Press::Return, "Create", folder / "shown/newer/inside"},
        {folder / "elsewhere", Press::Button, "Create", folder / "elsewhere"},
        {"declined", Press::Button, "Cancel", ""},
        {"notes.txt", Press::Button, "OK", ""},
    };
    // Each alert the panel raises is recorded, so the number asked and the message text can be
    // checked.
    std::vector<AlertRecord> asked;
    const Case* current = nullptr;
    // When a case expects no question, or the same alert comes again, it is dismissed with Escape.
    // Only the first attempt gets the case's button.
    auto previousAlert = Alert::setResponder([&](const AlertRecord& record) {
        asked.push_back(record);
        if (!current->answer || record.attempt > 0)
            return AlertResponse::pressKey(AlertResponse::Key::Escape);
        return AlertResponse::pressTitled(current->answer);
    });
    // A message box of the browser's own ("Directory not found") is closed and counted.
    int boxes = 0;
    // Every 20 ms the timer closes any modal QMessageBox and counts it. Each case expects none, so
    // a typed folder must be handled by the panel and never fall through to the browser's own
    // message.
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->reject();
        }
    });
    boxCloser.start(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed + (c.press == Press::Button ? " by the button" : " by Return"));
        asked.clear();
        boxes = 0;
        current = &c;
        // A fresh panel per case keeps text typed in an earlier case out of the name field.
        auto panel = BatchRenamePanel::openPanel("BatchRename");
        // The responder shows the panel and waits until it is exposed, so the simulated keys and
        // clicks reach real widgets. "fileNameEdit" is the object name of the non-native
        // QFileDialog's name field.
        auto previous = AccessoryFilePanel::setResponder([&](AccessoryFilePanel& shown) {
            shown.resize(640, 480);
            shown.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
            QLineEdit* field = shown.fileDialog()->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(field);
            field->setFocus();
            QTest::keyClicks(field, QString::fromStdString(c.typed));
            if (c.press == Press::Button) {
                QPushButton* ok = shown.okButton();
                // A real mouse event at the button's centre, mapped to panel coordinates, goes
                // through the same path as a user's click, unlike click().
                QTest::mouseClick(shown.windowHandle(), Qt::LeftButton, {}, ok->mapTo(&shown, ok->rect().center()));
            } else {
                QTest::keyClick(field, Qt::Key_Return);
            }
        });
        const bool chosen = panel->runModal(folder / "shown");
        // Restored straight away, because the responder captures this iteration's case by
        // reference.
        AccessoryFilePanel::setResponder(previous);
        EXPECT_EQ(chosen, !c.chosen.empty());
        EXPECT_EQ(panel->filename(), c.chosen);
        // A case with an answer must raise exactly one question, and one without an answer must
        // raise none.
        EXPECT_EQ(asked.size(), c.answer ? 1u : 0u);
        EXPECT_EQ(boxes, 0);
        if (!c.chosen.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.chosen));
        }
        // The message names only the last path component: "newer/inside" gives "The folder
        // \"inside\" does not exist.". The file case is skipped because its question is a
        // different one.
        if (c.answer && std::string(c.answer) != "OK" && !asked.empty()) {
            EXPECT_EQ(asked.front().messageText,
                      "The folder \"" + std::filesystem::path(c.typed).filename().string() + "\" does not exist.");
        }
    }
    // Declining the question left no folder behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "shown/declined"));
    // The alert responder is restored after all cases so later tests get the previous one.
    Alert::setResponder(previousAlert);
}

} // namespace
} // namespace vistel::test
