// SPDX-License-Identifier: GPL-3.0-or-later
// The instruments dialog and the patch details dialog, driven as a user
// would: files chosen and named, patches added, edited and deleted through
// the buttons, the bank selection mode set, and the file written on OK.
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"

#include "engine/cmpInstrument.h"
#include "windows/fmInstruments.h"
#include "windows/fmPatchDetails.h"

#include <QButtonGroup>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <filesystem>

using namespace AppTest;

namespace {

// Runs the instruments dialog against real files in the test's song folder and compares both the
// list on screen and the bytes on disk. A test usually writes a file with WriteInstrument, hands
// it to the dialog with SetFile, works the buttons, and then reads the list through Rows or the
// saved file through Reload. Handlers for modal dialogs and the prepared answers for messages and
// file choosers must be in place before the click that needs them. Edits stay in the dialog's own
// instrument until OK writes them, which is why many tests check the list first and the file
// afterwards.
struct TPatchValues
{
    int Bank;
    int Program;
    std::string Name;
    // The defaults let a row stop early: {0, 10, "Music Box", ptMusicalEffect} leaves the comment
    // empty.
    TPatchType Type = ptSynthPad;
    std::string Comment = {};
};

// An instrument file holding the patches in the given order.
std::string WriteInstrument(const std::string &path, const std::vector<TPatchValues> &patches,
                            const TBankChangeRec &rec = {})
{
    TInstrument instrument;
    // The fixed name lets the round-trip test see that saving through the dialog keeps it.
    instrument.SetName("Fred");
    instrument.SetBankChangeRec(rec);
    for (const TPatchValues &values : patches) {
        // Patches go in unsorted, in the order given, so a test can tell the order of the file
        // from the order of the list. The instrument owns them, and only the file outlives this
        // function.
        TPatch *patch = instrument.AddPatch();
        patch->SetBankNo(values.Bank);
        patch->SetPatchNo(values.Program);
        patch->SetPatchName(values.Name);
        patch->SetPatchType(values.Type);
        patch->SetComment(values.Comment);
    }
    instrument.SaveToFile(path);
    return path;
}

// "bank/program/name" of every row, top to bottom.
std::vector<std::string> Rows(const TInstrumentsForm &form)
{
    std::vector<std::string> rows;
    for (int i = 0; i < form.elvPatches->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = form.elvPatches->topLevelItem(i);
        rows.push_back((row->text(0) + "/" + row->text(1) + "/" + row->text(2)).toStdString());
    }
    return rows;
}

// The index counts rows as displayed, not patches as stored, so it means another patch once an
// add, edit or delete has reordered the list.
void SelectRow(TInstrumentsForm &form, int index)
{
    form.elvPatches->setCurrentItem(form.elvPatches->topLevelItem(index));
}

// Fills in the patch details dialog and confirms it with OK.
std::function<void(TPatchDetailsForm &)> Fill(int bank, int program, const QString &name, int type,
                                              const QString &comment = {})
{
    // Captures by value because the function runs later, inside the modal dialog, when the strings
    // passed to Fill may already be gone.
    return [=](TPatchDetailsForm &details) {
        details.edBankNo->setValue(bank);
        details.edPatchNo->setValue(program);
        details.edPatchName->setText(name);
        details.edComment->setText(comment);
        // The patch type doubles as the row number, so the rows of the type list have to follow
        // the order of TPatchType.
        details.elvPatchTypes->setCurrentItem(details.elvPatchTypes->topLevelItem(type));
        QTest::mouseClick(details.btnOk, Qt::LeftButton);
    };
}

// Gives each test a fresh dialog and undoes the change of current folder that SetFile makes for
// the whole process.
class InstrumentsFormTest : public TMainFormTest
{
protected:
    void SetUp() override
    {
        TMainFormTest::SetUp();
        // Saved before any dialog exists, since loading a file moves the process into that file's
        // folder.
        FOldCurrent = QDir::currentPath();
        Dialog = std::make_unique<TInstrumentsForm>();
    }
    void TearDown() override
    {
        // The dialog goes first, while everything the base class set up is still there. The old
        // folder is restored before the base class tears down, so the process is no longer inside
        // the test's folder by then.
        Dialog.reset();
        QDir::setCurrent(FOldCurrent);
        TMainFormTest::TearDown();
    }

    // Only builds the path and creates nothing; the missing-file test depends on that.
    std::string File(const std::string &name) const { return Songs.File(name); }

    // Reads into a new instrument, so the checks see what reached the disk and not what the dialog
    // holds in memory.
    static std::unique_ptr<TInstrument> Reload(const std::string &path)
    {
        auto instrument = std::make_unique<TInstrument>();
        instrument->LoadFromFile(path);
        return instrument;
    }

    // Held by pointer so that TearDown can destroy it at a chosen moment, ahead of the base class.
    std::unique_ptr<TInstrumentsForm> Dialog;

private:
    QString FOldCurrent;
};

} // namespace

TEST_F(InstrumentsFormTest, MissingFileShowsItsNameAnEmptyListAndWritesANewFileOnOk)
{
    const std::string path = File("Brand New.qvi");
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    EXPECT_EQ(Dialog->windowTitle(), "Instruments");
    EXPECT_EQ(Dialog->edInstrumentFileName->text(), "Brand New");
    EXPECT_EQ(Dialog->elvPatches->topLevelItemCount(), 0);
    // With no file to read, the bank selection mode falls back to 0.
    EXPECT_EQ(Dialog->BankSelectionGroup->checkedId(), 0);
    EXPECT_TRUE(Dialog->btnAdd->isEnabled());
    EXPECT_FALSE(Dialog->btnEdit->isEnabled());
    EXPECT_FALSE(Dialog->btnDelete->isEnabled());
    // The current folder follows the file name even though the file does not exist yet.
    EXPECT_EQ(QDir::currentPath().toStdString(), std::filesystem::path(path).parent_path().string());

    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(Dialog->isVisible());
    // A new instrument gets the name "Fred" from the dialog. Comparing whole files also proves
    // that the other values written are those of an untouched TInstrument.
    TInstrument empty;
    empty.SetName("Fred");
    EXPECT_EQ(ReadFile(path), empty.SaveToBytes());
}

TEST_F(InstrumentsFormTest, PatchesAreListedByBankThenProgramWithTheirTypeNames)
{
    // The rows are out of order on purpose, and two patches share bank 0, program 5.
    const std::string path = WriteInstrument(File("Synth.qvi"), {{1, 0, "Bank One", ptBass},
                                                                  {0, 127, "Gunshot", ptSoundEffects},
                                                                  {0, 5, "Piano", ptAcousticPiano},
                                                                  {0, 5, "Second Piano", ptKeyboard}});
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    // Bank decides first, then program, both compared as numbers: as text, "127" would come before
    // "5". The two patches at 0/5 keep the order they have in the file.
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/5/Piano", "0/5/Second Piano", "0/127/Gunshot",
                                                       "1/0/Bank One"}));
    // Each row carries its patch; selecting one enables Edit and Delete.
    EXPECT_EQ(TInstrumentsForm::RowPatch(Dialog->elvPatches->topLevelItem(3))->PatchName(), "Bank One");
    SelectRow(*Dialog, 1);
    EXPECT_TRUE(Dialog->btnEdit->isEnabled());
    EXPECT_TRUE(Dialog->btnDelete->isEnabled());
    EXPECT_FALSE(Dialog->elvPatches->topLevelItem(0)->icon(0).isNull());
}

TEST_F(InstrumentsFormTest, AddEditAndDeleteRoundTripThroughTheFile)
{
    const std::string path = WriteInstrument(File("Rack.qvi"), {{0, 10, "Music Box", ptMusicalEffect},
                                                                 {2, 3, "Warm Pad", ptSynthPad}});
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();

    // Add: the new patch takes its place between the two.
    WhenModal<TPatchDetailsForm>(Fill(1, 64, "Fretless", ptBass, "soft attack"));
    QTest::mouseClick(Dialog->btnAdd, Qt::LeftButton);
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/10/Music Box", "1/64/Fretless", "2/3/Warm Pad"}));

    // Edit by double click: the dialog shows the patch, a new bank moves it.
    std::vector<std::string> shown;
    WhenModal<TPatchDetailsForm>([&](TPatchDetailsForm &details) {
        // The fields are copied before Fill overwrites them; they show that the dialog opened with
        // the values of the patch clicked on.
        shown = {std::to_string(details.edBankNo->value()), std::to_string(details.edPatchNo->value()),
                 details.edPatchName->text().toStdString(),
                 std::to_string(details.elvPatchTypes->indexOfTopLevelItem(details.elvPatchTypes->currentItem()))};
        // Fill only returns a function, so the second pair of parentheses runs it on the dialog
        // that is already open.
        Fill(3, 0, "Music Box Bright", ptChoir)(details);
    });
    // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to the
    // list widget itself.
    const QRect first = Dialog->elvPatches->visualItemRect(Dialog->elvPatches->topLevelItem(0));
    QTest::mouseClick(Dialog->elvPatches->viewport(), Qt::LeftButton, {}, first.center());
    QTest::mouseDClick(Dialog->elvPatches->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(shown, (std::vector<std::string>{"0", "10", "Music Box", std::to_string(ptMusicalEffect)}));
    // The edited patch went from 0/10 to 3/0 and so from the first row to the last, which leaves
    // Warm Pad at row 1 for the deletion.
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"1/64/Fretless", "2/3/Warm Pad", "3/0/Music Box Bright"}));

    // Delete asks first; No keeps the patch, Yes removes it.
    SelectRow(*Dialog, 1);
    // One answer is used for each question, in this order: the first click on Delete gets No, the
    // second Yes.
    Answers = {QMessageBox::No, QMessageBox::Yes};
    QTest::mouseClick(Dialog->btnDelete, Qt::LeftButton);
    // An ASSERT, because the lines after it index Messages[0].
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text.toStdString(), "Are you sure you want to delete Warm Pad");
    EXPECT_EQ(Messages[0].Caption.toStdString(), "Delete Patch");
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Question);
    EXPECT_EQ(Messages[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(Rows(*Dialog).size(), 3u);
    // No new SelectRow is needed: after No the row is still selected.
    QTest::mouseClick(Dialog->btnDelete, Qt::LeftButton);
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"1/64/Fretless", "3/0/Music Box Bright"}));

    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    std::unique_ptr<TInstrument> saved = Reload(path);
    // Two patches from the file, plus one added, less one deleted.
    ASSERT_EQ(saved->PatchCount(), 2);
    // Owned order is the order the patches were made in.
    const TPatch *edited = saved->Patches(0);
    // Editing changes the patch in place: it is still patch 0 in the file although its row is now
    // the last.
    EXPECT_EQ(edited->BankNo(), 3);
    EXPECT_EQ(edited->PatchNo(), 0);
    EXPECT_EQ(edited->PatchName(), "Music Box Bright");
    EXPECT_EQ(edited->PatchType(), ptChoir);
    // The added patch was third until Warm Pad, the second, was deleted.
    const TPatch *added = saved->Patches(1);
    EXPECT_EQ(added->BankNo(), 1);
    EXPECT_EQ(added->PatchNo(), 64);
    EXPECT_EQ(added->PatchName(), "Fretless");
    EXPECT_EQ(added->Comment(), "soft attack");
    EXPECT_EQ(added->PatchType(), ptBass);
    EXPECT_EQ(saved->Name(), "Fred");
}

TEST_F(InstrumentsFormTest, CancelledPatchDetailsChangeNothing)
{
    const std::string path = WriteInstrument(File("Keep.qvi"), {{0, 1, "Only", ptOrgan}});
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    SelectRow(*Dialog, 0);
    WhenModal<TPatchDetailsForm>([](TPatchDetailsForm &details) {
        // The value is changed before Cancel, so a dialog that wrote its fields back regardless
        // would show 9 as the bank.
        details.edBankNo->setValue(9);
        QTest::mouseClick(details.btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(Dialog->btnEdit, Qt::LeftButton);
    // Calls reject() directly, the way out of a QDialog that the Escape key takes too.
    WhenModal<TPatchDetailsForm>([](TPatchDetailsForm &details) { details.reject(); });
    QTest::mouseClick(Dialog->btnAdd, Qt::LeftButton);
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/1/Only"}));
    // Counts the patches in the instrument as well, since one left over from the cancelled Add
    // might have no row to give it away.
    EXPECT_EQ(Dialog->Instrument()->PatchCount(), 1);
}

TEST_F(InstrumentsFormTest, BankSelectionModeIsWrittenAndTheOtherBankBytesAreCarried)
{
    // The values all differ, so a byte that is lost or swapped on the way cannot go unnoticed. The
    // first is the bank selection mode.
    const TBankChangeRec rec{1, 32, 7, 8, 9, 10, 11, 12, 13};
    const std::string path = WriteInstrument(File("Banks.qvi"), {}, rec);
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    EXPECT_EQ(Dialog->BankSelectionGroup->checkedId(), 1);
    QTest::mouseClick(Dialog->btnAdvanced, Qt::LeftButton);   // has no function
    QTest::mouseClick(Dialog->BankSelectionGroup->button(2), Qt::LeftButton);
    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    TBankChangeRec expected = rec;
    // Only the first element follows the radio button, from 1 to 2; the other eight must come back
    // as they were read.
    expected[0] = 2;
    EXPECT_EQ(Reload(path)->BankChangeRec(), expected);
}

TEST_F(InstrumentsFormTest, CancelWritesNothing)
{
    const std::string path = WriteInstrument(File("Untouched.qvi"), {{0, 0, "Grand", ptAcousticPiano}});
    const Bytes before = ReadFile(path);
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    SelectRow(*Dialog, 0);
    // The deletion is confirmed, so there is a real change for Cancel to discard.
    Answers = {QMessageBox::Yes};
    QTest::mouseClick(Dialog->btnDelete, Qt::LeftButton);
    QTest::mouseClick(Dialog->btnCancel, Qt::LeftButton);
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(InstrumentsFormTest, ANameTypedAndLeftOpensThatFileInTheCurrentInstrumentFolder)
{
    const std::string first = WriteInstrument(File("General.qvi"), {{0, 0, "Grand", ptAcousticPiano}});
    WriteInstrument(File("Strings.qvi"), {{0, 48, "Ensemble", ptStrings}});
    Dialog->SetFile(QString::fromStdString(first));
    Dialog->show();
    Dialog->activateWindow();
    Dialog->edInstrumentFileName->setFocus();
    Dialog->edInstrumentFileName->clear();
    QTest::keyClicks(Dialog->edInstrumentFileName, "Strings");
    Dialog->edInstrumentFileName->clearFocus();
    // Called directly as well, so the result does not depend on whether the window really had the
    // focus to lose. Running the handler twice for the same name must therefore do no harm.
    Dialog->edInstrumentFileNameExit();
    // The typed name has neither folder nor extension: the folder comes from General.qvi, the file
    // open before, and ".qvi" is added.
    EXPECT_EQ(Dialog->FileName().toStdString(), File("Strings.qvi"));
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/48/Ensemble"}));

    // A new name starts an empty instrument in the same folder.
    Dialog->edInstrumentFileName->setText("Fresh");
    Dialog->edInstrumentFileNameExit();
    EXPECT_EQ(Dialog->FileName().toStdString(), File("Fresh.qvi"));
    EXPECT_TRUE(Rows(*Dialog).empty());
    // The empty instrument has to be fully usable, so a patch is added to it and saved under the
    // new name.
    WhenModal<TPatchDetailsForm>(Fill(0, 1, "Bright", ptAcousticPiano));
    QTest::mouseClick(Dialog->btnAdd, Qt::LeftButton);
    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    EXPECT_EQ(Reload(File("Fresh.qvi"))->Patches(0)->PatchName(), "Bright");
}

TEST_F(InstrumentsFormTest, TheFolderOfALoadedFileIsRememberedForTheNextEmptyStart)
{
    const std::string path = WriteInstrument(File("Remember.qvi"), {});
    Dialog->SetFile(QString::fromStdString(path));
    TReg directories(TRegRoot::CurrentUser, "Software\\Vantrel\\Quarvel 3\\Directories", true);
    // The stored folder ends in a slash, while Songs.Path does not.
    EXPECT_EQ(directories.ReadString("Instrument Path", {}).toStdString(), Songs.Path + "/");

    // Moves away from the song folder, so that being back there at the end can only come from the
    // remembered path.
    QDir::setCurrent(QDir::rootPath());
    TInstrumentsForm other;
    other.SetFile(QStringLiteral("x"));   // a file name first, so that empty differs
    // Repeated because the SetFile call just before may have moved the current folder again.
    QDir::setCurrent(QDir::rootPath());
    other.SetFile(QString());
    // An empty name leaves the dialog with no instrument at all, unlike an unreadable or missing
    // file, which gives an empty one.
    EXPECT_EQ(other.Instrument(), nullptr);
    EXPECT_EQ(QDir::currentPath().toStdString(), Songs.Path);
    EXPECT_FALSE(other.btnAdd->isEnabled() && other.edInstrumentFileName->text().isEmpty());
}

TEST_F(InstrumentsFormTest, BrowseChoosesAFileWithTheInstrumentFilter)
{
    const std::string path = WriteInstrument(File("Chosen.qvi"), {{5, 5, "Five", ptBrass}});
    // Stands in for the user's choice; the request the dialog made is recorded in FileDialogs and
    // checked below.
    FileAnswers = {QString::fromStdString(path)};
    // Shown without SetFile, so Browse also has to work when no file has been opened yet.
    Dialog->show();
    QTest::mouseClick(Dialog->btnBrowse, Qt::LeftButton);
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].DefaultSuffix, "qvi");
    EXPECT_EQ(FileDialogs[0].Filters, (QStringList{"Quarvel Instruments (*.qvi)", "All files (*)"}));
    EXPECT_FALSE(FileDialogs[0].Save);
    EXPECT_EQ(Dialog->FileName().toStdString(), path);
    EXPECT_EQ(Dialog->edInstrumentFileName->text(), "Chosen");
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"5/5/Five"}));
}

TEST_F(InstrumentsFormTest, AFileThatIsNoInstrumentGivesAnEmptyOneSilently)
{
    const std::string path = Songs.Write("Broken.qvi", Bytes{'T', 'P', 'F', '0', 3, 'a'});
    Dialog->SetFile(QString::fromStdString(path));
    // A file that cannot be read still yields an instrument, so the pointer must be tested before
    // its patches are counted.
    ASSERT_NE(Dialog->Instrument(), nullptr);
    EXPECT_EQ(Dialog->Instrument()->PatchCount(), 0);
    EXPECT_TRUE(Messages.empty());
}

// The new file is written beside the old one under a temporary name and
// renamed over it. A name so long that no temporary name fits beside it
// makes the write fail for any user: the error is shown, the dialog stays
// open and the old file is untouched.
TEST_F(InstrumentsFormTest, AFailedWriteKeepsTheOldFileAndTheDialog)
{
    // A file without write permission is never replaced by a save.
    TInstrument old;
    old.AddPatch()->SetPatchName("Old");
    const std::string path = Songs.Write("read-only.qvi", old.SaveToBytes());
    // Replaces the permissions as a whole, which takes away the owner's right to write too.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    const Bytes before = ReadFile(path);
    // Makes sure the later comparison is between real contents and not between two failed reads.
    ASSERT_FALSE(before.empty());
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    WhenModal<TPatchDetailsForm>(Fill(0, 1, "New", ptOrgan));
    QTest::mouseClick(Dialog->btnAdd, Qt::LeftButton);
    // Answers the error message that the failed save brings up.
    Answers = {QMessageBox::Ok};
    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_TRUE(Messages[0].Text.startsWith("Unable to create")) << Messages[0].Text.toStdString();
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_EQ(ReadFile(path), before);
    // Both the old patch and the new one are still listed, so the user's work survives the failed
    // save.
    EXPECT_EQ(Rows(*Dialog).size(), 2u);
}

// A name that is a named pipe is refused at once with a message, as an
// instrument file (typed or chosen; not shown as a new instrument that only
// OK would refuse) and as an .ins file to import: nothing waits for a
// writer, and the instrument shown stays as it was.
TEST_F(InstrumentsFormTest, ANamedPipeIsRefusedAtOnceAsAnInstrumentFileAndAsAnInsFile)
{
    const std::string path = WriteInstrument(File("Kept.qvi"), {{0, 0, "Grand", ptAcousticPiano}});
    TFifo qvi(File("Piped.qvi"));
    TFifo ins(File("piped.ins"));
    // Expects a list of exactly one message, so a second message for the same refusal fails the
    // test too.
    const auto refused = [](const std::string &name) {
        return QStringList{QString::fromStdString("Unable to open " + name + ": not a regular file")};
    };
    // Returns the texts and empties Messages, so each of the three attempts is judged only by its
    // own messages.
    const auto shown = [this] {
        QStringList texts;
        for (const TMessageRequest &message : Messages)
            texts.append(message.Text);
        Messages.clear();
        return texts;
    };
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();

    Answers = {QMessageBox::Ok};
    // "Piped" resolves to Piped.qvi in the folder of the file shown, which is the pipe made above.
    Dialog->edInstrumentFileName->setText("Piped");
    Dialog->edInstrumentFileNameExit();
    EXPECT_EQ(shown(), refused(qvi.Path));
    EXPECT_EQ(Dialog->FileName().toStdString(), path);
    // The name field returns to the file still open; otherwise it would name a file that the rows
    // do not come from.
    EXPECT_EQ(Dialog->edInstrumentFileName->text(), "Kept");
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/0/Grand"}));

    // Answers and FileAnswers are set anew for each attempt.
    Answers = {QMessageBox::Ok};
    FileAnswers = {QString::fromStdString(qvi.Path)};
    QTest::mouseClick(Dialog->btnBrowse, Qt::LeftButton);
    EXPECT_EQ(shown(), refused(qvi.Path));
    EXPECT_EQ(Dialog->FileName().toStdString(), path);

    Answers = {QMessageBox::Ok};
    FileAnswers = {QString::fromStdString(ins.Path)};
    QTest::mouseClick(Dialog->btnImport, Qt::LeftButton);
    EXPECT_EQ(shown(), refused(ins.Path));
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/0/Grand"}));
    // An ordinary open of a named pipe for reading blocks until a writer appears. The messages
    // alone would not reveal such a wait, so these flags are checked once all attempts are over.
    EXPECT_FALSE(qvi.Rescued) << "an open waited for a writer";
    EXPECT_FALSE(ins.Rescued) << "the import waited for a writer";
}

TEST_F(InstrumentsFormTest, PatchDetailsListsTheSeventeenTypesAndReportsTheSelectedOne)
{
    TPatchDetailsForm details;
    // Set before show(), and decides which row of the type list is current when the dialog
    // appears.
    details.PatchTypeIndex = ptKeyboard;
    details.show();
    EXPECT_EQ(details.windowTitle(), "Patch Details");
    // An ASSERT, because row 16, the last of the seventeen, is read below.
    ASSERT_EQ(details.elvPatchTypes->topLevelItemCount(), PatchTypeCount);
    EXPECT_EQ(details.elvPatchTypes->topLevelItem(0)->text(0), "Synth Pad");
    EXPECT_EQ(details.elvPatchTypes->topLevelItem(16)->text(0), "Drum Voices");
    EXPECT_EQ(details.elvPatchTypes->currentItem()->text(0), "Plucked");
    EXPECT_EQ(details.edBankNo->maximum(), 127);
    EXPECT_EQ(details.edPatchNo->minimum(), 0);
    // In Qt this drops the selection but keeps the current item. The 0 below therefore shows that
    // accept() goes by the selection and falls back to the first type when nothing is selected.
    details.elvPatchTypes->clearSelection();
    details.accept();
    EXPECT_EQ(details.PatchTypeIndex, 0);
}

namespace {

// A small instrument definition file of two instruments; the second bank
// of the synthesizer (MSB 1) extends the first.
const char *const StudioIns = R"(; Instrument definitions of a small studio
.Patch Names

[Synth Bank A]
0=Warm Pad
1=Glass Bells
5=Square Lead

[Synth Bank B]
BasedOn=Synth Bank A
1=Hollow Bells

.Controller Names
[Standard]
7=Volume

.Instrument Definitions

[Studio Synth]
Patch[0]=Synth Bank A
Patch[128]=Synth Bank B
Control=Standard
BankSelMethod=1

[Drum Machine]
Patch[*]=Synth Bank A
BankSelMethod=2
)";

} // namespace

TEST_F(InstrumentsFormTest, ImportReadsTheChosenInstrumentOfAnInsFileAndOkWritesIt)
{
    FileAnswers = {QString::fromStdString(Songs.Write("studio.ins", Text(StudioIns)))};
    // Patch 9/9 is there to be replaced: the import must drop it and not add to it.
    const std::string path = WriteInstrument(File("Imported.qvi"), {{9, 9, "Replaced", ptDrums}});
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    QStringList offered;
    // The file defines two instruments, so the import asks which one to read and offers them in
    // file order.
    WhenModal<QInputDialog>([&](QInputDialog &choice) {
        offered = choice.comboBoxItems();
        choice.setTextValue("Studio Synth");
        choice.accept();
    });
    QTest::mouseClick(Dialog->btnImport, Qt::LeftButton);
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Filters.first().toStdString(), "Instrument definitions (*.ins)");
    EXPECT_EQ(offered, (QStringList{"Studio Synth", "Drum Machine"}));
    // Patch[128] becomes bank 1, since 128 is 1 * 128 + 0. Synth Bank B takes programs 0 and 5
    // from Synth Bank A and replaces only program 1, so each bank has three patches.
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/0/Warm Pad", "0/1/Glass Bells", "0/5/Square Lead",
                                                       "1/0/Warm Pad", "1/1/Hollow Bells", "1/5/Square Lead"}));
    // Taken from BankSelMethod=1 of Studio Synth; Drum Machine would have given 2.
    EXPECT_EQ(Dialog->BankSelectionGroup->checkedId(), 1);

    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    std::unique_ptr<TInstrument> saved = Reload(path);
    EXPECT_EQ(saved->PatchCount(), 6);
    // Looked up by bank and program, so the check does not depend on the order of patches in the
    // file.
    EXPECT_EQ(saved->FindPatch(1, 1)->PatchName(), "Hollow Bells");
    EXPECT_EQ(saved->InstrumentName(), "Studio Synth");
}

TEST_F(InstrumentsFormTest, AMalformedInsFileIsReportedWithItsLineAndChangesNothing)
{
    const std::string path = WriteInstrument(File("Kept.qvi"), {{0, 0, "Grand", ptAcousticPiano}});
    const std::string ins = Songs.Write("bad.ins", Text(".Patch Names\n[A]\n0=One\n1 Two\n"));
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    FileAnswers = {QString::fromStdString(ins)};
    Answers = {QMessageBox::Ok};
    QTest::mouseClick(Dialog->btnImport, Qt::LeftButton);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text.toStdString(), "Line 4: expected name=value, found \"1 Two\"");
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
    // Program 0 was read correctly before the bad line, yet none of it may reach the list.
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/0/Grand"}));
}

TEST_F(InstrumentsFormTest, AnInsFileInWindows1252IsImported)
{
    // "Clavinova" with an o acute and a patch with a-grave, in Windows-1252.
    const std::string ins = Songs.Write("cvp.ins", Text(".Patch Names\r\n[CVP Voices]\r\n0=Grand Pi\xe0no\r\n"
                                                        ".Instrument Definitions\r\n[Clavin\xf3va CVP]\r\n"
                                                        "Patch[0]=CVP Voices\r\n"));
    const std::string path = WriteInstrument(File("Cvp.qvi"), {});
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    FileAnswers = {QString::fromStdString(ins)};
    // No handler for a choice is set up: with a single instrument in the file there is nothing to
    // ask.
    QTest::mouseClick(Dialog->btnImport, Qt::LeftButton);
    // The text is streamed only when there is a message, because Messages[0] does not exist in the
    // passing case.
    EXPECT_TRUE(Messages.empty()) << (Messages.empty() ? "" : Messages[0].Text.toStdString());
    // The single byte E0 has become the UTF-8 pair C3 A0, the form in which names are held and
    // saved.
    EXPECT_EQ(Rows(*Dialog), (std::vector<std::string>{"0/0/Grand Pi\xc3\xa0no"}));
    QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
    EXPECT_EQ(Reload(path)->InstrumentName(), "Clavin\xc3\xb3va CVP");
}

TEST_F(InstrumentsFormTest, TheSelectedPatchShowsInTheHighlightColours)
{
    // Two rows, so that the selected one is not simply the first.
    const std::string path = WriteInstrument(File("Two.qvi"), {{0, 0, "Grand", ptAcousticPiano},
                                                               {0, 1, "Bright", ptAcousticPiano}});
    Dialog->SetFile(QString::fromStdString(path));
    Dialog->show();
    ASSERT_EQ(Dialog->elvPatches->topLevelItemCount(), 2);
    SelectRow(*Dialog, 1);
    // Lets pending events run before the window is asked whether it is active.
    QCoreApplication::processEvents();
    QTreeWidget *list = Dialog->elvPatches;
    // A palette can have different highlight colours for active and inactive windows, and the test
    // may run in either state.
    const QColor highlight = list->palette().color(list->isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                                   QPalette::Highlight);
    // Grabs just the selected row; its rectangle is in viewport coordinates, so the viewport is
    // what gets grabbed.
    const QImage shot = list->viewport()->grab(list->visualItemRect(list->topLevelItem(1))).toImage();
    int highlighted = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            highlighted += shot.pixelColor(x, y).rgb() == highlight.rgb();
    // Icon and text cover part of the row, so more than half of the pixels is enough: a row of 200
    // by 20 needs over 2000 of its 4000.
    EXPECT_GT(highlighted, shot.width() * shot.height() / 2);
}
