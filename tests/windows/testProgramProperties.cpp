// SPDX-License-Identifier: GPL-3.0-or-later
// The program properties dialog, opened with File, Properties: the
// preferences with their defaults and how they are written, the default
// output device, the instrument file of each output device, the input
// devices to open and the help of the preferences.
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"

#include "windows/fmHelp.h"
#include "windows/fmInstruments.h"
#include "windows/fmProgramProperties.h"
#include "engine/cmpInstrument.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "engine/cmpMidiInput.h"
#include "platform/unitVirtualMidi.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

using namespace AppTest;

namespace {

// Drives the properties dialog through real clicks and keys, then checks the outcome in the stored
// settings, in the main form and in the virtual MIDI service. The usual path is Start for the
// form, OpenDialog for a dialog built on it, edits in the widgets, and Confirm, which clicks OK
// and then applies. Several tests destroy dialog and form and start again, so that the new form
// has to take its state from the settings. Dialog edits mostly wait for confirmation, but an
// instrument file is stored as soon as it is chosen.
const QString PropertiesKey = "Software\\Vantrel\\Quarvel 3\\Properties";
const QString OutputPortsKey = PropertiesKey + "\\Output Ports";
const QString InputPortsKey = PropertiesKey + "\\Input Ports";
// Passed as the default when reading, so that a value that was never written can be told from a
// stored 0. It lies outside the values these tests store, which run from 0 to 127.
constexpr int32_t Missing = -999;

// Reads the stored value past the form and the dialog, so a test sees what was written and not
// what a widget shows.
int32_t Setting(const QString &key, const QString &name)
{
    TReg reg(TRegRoot::CurrentUser, key, true);
    return reg.ReadInteger(name, Missing);
}

QString StringSetting(const QString &key, const QString &name)
{
    TReg reg(TRegRoot::CurrentUser, key, true);
    return reg.ReadString(name, "(missing)");
}

// Keeps the order of the rows, so comparisons with the result also check where a device lands in
// the list.
std::vector<std::string> Items(const QListWidget *list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->item(i)->text().toStdString());
    return items;
}

// Adds one dialog to the main form fixture. The dialog is built on a reference to the form, so it
// has to be destroyed before the form, both in TearDown and in tests that restart the form
// halfway.
class ProgramPropertiesTest : public TMainFormTest
{
protected:
    void SetUp() override
    {
        TMainFormTest::SetUp();
        // The current directory belongs to the whole process; it is put back in TearDown so that a
        // change during one test does not reach the next.
        FOldCurrent = QDir::currentPath();
    }
    void TearDown() override
    {
        // Goes first because the dialog refers to the form, which the base fixture still holds at
        // this point.
        Dialog.reset();
        QDir::setCurrent(FOldCurrent);
        TMainFormTest::TearDown();
    }

    // Shows the dialog without a modal loop, so the test keeps control and can look at it between
    // steps. A second call replaces the earlier dialog, which is how a test sees what the next
    // opening shows.
    TProgramProperties &OpenDialog()
    {
        Dialog = std::make_unique<TProgramProperties>(*Form);
        Dialog->show();
        Dialog->activateWindow();
        // Focus and key events need an active window. This is EXPECT and not ASSERT because ASSERT
        // returns without a value, which a function returning a reference cannot do.
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
        return *Dialog;
    }

    // Confirms the dialog as its OK button and File, Properties do.
    void Confirm()
    {
        QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
        // A failure here leaves Confirm before Apply runs, but the calling test continues.
        ASSERT_EQ(Dialog->result(), QDialog::Accepted);
        // OK merely closes the dialog with Accepted; storing the values and handing them to the
        // form is this separate step.
        Dialog->Apply();
    }

    // Brings the output page to the front first, since the controls clicked afterwards have to be
    // visible. Rows count from 0 and match the device numbers.
    void SelectOutput(int row)
    {
        Dialog->PageControl->setCurrentWidget(Dialog->MIDIOut);
        Dialog->elvOutputPorts->setCurrentItem(Dialog->elvOutputPorts->topLevelItem(row));
    }

    // Toggles the box with a real click instead of setting its state, so the dialog's own handling
    // runs. A row must be selected beforehand, because the box is disabled without one.
    void ClickDefaultOutput()
    {
        Dialog->activateWindow();
        Dialog->cbDefaultOutput->setFocus();
        QTest::mouseClick(Dialog->cbDefaultOutput, Qt::LeftButton);
    }

    // Writes an instrument file with a single patch and returns its full path. The patch name is
    // chosen by the test, so finding it on a track shows that this very file was used.
    std::string WriteInstrument(const std::string &name, int bank, int program, const std::string &patchName)
    {
        TInstrument instrument;
        TPatch *patch = instrument.AddPatch();
        patch->SetBankNo(bank);
        patch->SetPatchNo(program);
        patch->SetPatchName(patchName);
        instrument.SaveToFile(Songs.File(name));
        return Songs.File(name);
    }

    // Empty until OpenDialog is called; tests that restart the form reset it by hand first.
    std::unique_ptr<TProgramProperties> Dialog;

private:
    QString FOldCurrent;
};

} // namespace

TEST_F(ProgramPropertiesTest, ShowsTheDefaultsAndConfirmingUnchangedWritesOnlyThePortValues)
{
    TMainForm &form = Start();
    TProgramProperties &dialog = OpenDialog();
    EXPECT_EQ(dialog.windowTitle(), "Quarvel Properties");
    EXPECT_EQ(dialog.PageControl->currentWidget(), dialog.Preferences);
    EXPECT_TRUE(dialog.cbShowHints->isChecked());
    EXPECT_TRUE(dialog.cbInitialTracksheet->isChecked());
    EXPECT_TRUE(dialog.cbAutoSynchronize->isChecked());
    EXPECT_FALSE(dialog.cbBoostPlaybackPriority->isChecked());
    EXPECT_EQ(dialog.edDragNoteVolume->value(), 64);
    EXPECT_EQ(dialog.edDragNoteVolume->minimum(), 0);
    EXPECT_EQ(dialog.edDragNoteVolume->maximum(), 127);
    EXPECT_EQ(dialog.edAutosaveInterval->value(), 60);

    // Every output device with its number and the default instrument file.
    ASSERT_EQ(dialog.elvOutputPorts->topLevelItemCount(), int(form.OutputPorts().size()));
    // Row 0 is dereferenced next and topLevelItem gives null for a row that does not exist, so the
    // count is asserted first.
    ASSERT_GT(dialog.elvOutputPorts->topLevelItemCount(), 1);
    const QTreeWidgetItem *first = dialog.elvOutputPorts->topLevelItem(0);
    EXPECT_EQ(first->text(0).toStdString(), "0");
    EXPECT_EQ(first->text(1).toStdString(), form.OutputPorts()[0].PortName);
    EXPECT_EQ(first->text(2).toStdString(), "General Midi");
    // The output page is not in front here, so isVisible would be false in any case; isHidden
    // tells whether the box itself was hidden.
    EXPECT_FALSE(dialog.cbDefaultOutput->isHidden());
    // No row is selected yet, so there is no device these two controls could act on.
    EXPECT_FALSE(dialog.cbDefaultOutput->isEnabled());
    EXPECT_FALSE(dialog.btnInstruments->isEnabled());
    EXPECT_EQ(Items(dialog.lvUnselectedPorts), (std::vector<std::string>{"Virtual In 1", "Virtual In 2"}));
    EXPECT_TRUE(Items(dialog.lvSelectedPorts).empty());
    EXPECT_FALSE(dialog.btnAddMidiPort->isEnabled());
    EXPECT_FALSE(dialog.btnRemoveMidiPort->isEnabled());

    Confirm();
    for (const char *name : {"Show Hints", "Initial Tracksheet", "Auto Synchronize", "Drag Note Volume",
                             "Boost Playback Priority", "Autosave Interval"})
        EXPECT_EQ(Setting(PropertiesKey, name), Missing) << name;
    // The default port is written even when untouched, unlike the preferences above, which stay
    // absent while they keep their defaults.
    EXPECT_EQ(Setting(OutputPortsKey, "Default Port"), 0);
    // An input that is not selected has no value at all, not a stored 0.
    EXPECT_EQ(Setting(InputPortsKey, "Virtual In 1"), Missing);
}

TEST_F(ProgramPropertiesTest, ChangedPreferencesAreWrittenAsNumbersAndSurviveARestart)
{
    TMainForm &form = Start();
    TProgramProperties &dialog = OpenDialog();
    QTest::mouseClick(dialog.cbShowHints, Qt::LeftButton);
    QTest::mouseClick(dialog.cbInitialTracksheet, Qt::LeftButton);
    QTest::mouseClick(dialog.cbAutoSynchronize, Qt::LeftButton);
    QTest::mouseClick(dialog.cbBoostPlaybackPriority, Qt::LeftButton);
    // 0 is the lower bound and a valid setting, so it must be stored and read back as 0 and not be
    // taken for an absent value.
    dialog.edDragNoteVolume->setValue(0);
    Confirm();
    EXPECT_EQ(Setting(PropertiesKey, "Show Hints"), 0);
    EXPECT_EQ(Setting(PropertiesKey, "Initial Tracksheet"), 0);
    EXPECT_EQ(Setting(PropertiesKey, "Auto Synchronize"), 0);
    EXPECT_EQ(Setting(PropertiesKey, "Boost Playback Priority"), 1);
    EXPECT_EQ(Setting(PropertiesKey, "Drag Note Volume"), 0);
    // Confirming takes effect in the running form at once; the two sheet and synchronize flags are
    // globals, read without the form.
    EXPECT_FALSE(form.ShowHint());
    EXPECT_FALSE(InitialTracksheet);
    EXPECT_FALSE(AutoSynchronize);
    EXPECT_TRUE(form.MidiPlayer().BoostPriority());
    EXPECT_EQ(form.DragNoteVolume(), 0);

    // Simulates a restart: the dialog goes before the form it refers to, then a new form reads the
    // settings just written.
    Dialog.reset();
    Form.reset();
    TMainForm &again = Start();
    EXPECT_FALSE(again.ShowHint());
    EXPECT_FALSE(InitialTracksheet);
    EXPECT_FALSE(AutoSynchronize);
    EXPECT_TRUE(again.MidiPlayer().BoostPriority());
    EXPECT_EQ(again.DragNoteVolume(), 0);
    TProgramProperties &shown = OpenDialog();
    EXPECT_FALSE(shown.cbShowHints->isChecked());
    EXPECT_TRUE(shown.cbBoostPlaybackPriority->isChecked());
    EXPECT_EQ(shown.edDragNoteVolume->value(), 0);

    // Back on: written as 1; the volume stays within 0..127.
    QTest::mouseClick(shown.cbShowHints, Qt::LeftButton);
    // The spin box clamps to its maximum, so 300 becomes 127 before the dialog reads it, and 127
    // is what gets stored and applied.
    shown.edDragNoteVolume->setValue(300);
    Confirm();
    EXPECT_EQ(Setting(PropertiesKey, "Show Hints"), 1);
    EXPECT_EQ(Setting(PropertiesKey, "Drag Note Volume"), 127);
    EXPECT_EQ(again.DragNoteVolume(), 127);
    // Unchanged ones keep what was written before.
    EXPECT_EQ(Setting(PropertiesKey, "Initial Tracksheet"), 0);
}

TEST_F(ProgramPropertiesTest, TheDragNoteVolumeUpDownStopsAtItsBounds)
{
    Start();
    TProgramProperties &dialog = OpenDialog();
    dialog.edDragNoteVolume->setValue(126);
    dialog.edDragNoteVolume->setFocus();
    // Starting at 126, the first step reaches 127 and the other two change nothing; the value
    // neither passes the bound nor wraps to 0. The downward run from 1 mirrors this at 0.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(dialog.edDragNoteVolume, Qt::Key_Up);
    EXPECT_EQ(dialog.edDragNoteVolume->value(), 127);
    dialog.edDragNoteVolume->setValue(1);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(dialog.edDragNoteVolume, Qt::Key_Down);
    EXPECT_EQ(dialog.edDragNoteVolume->value(), 0);
}

TEST_F(ProgramPropertiesTest, TheDefaultOutputDeviceIsUsedByTheTracksOfTheNextSong)
{
    TMainForm &form = Start();
    OpenDialog();
    SelectOutput(2);
    EXPECT_TRUE(Dialog->cbDefaultOutput->isEnabled());
    EXPECT_TRUE(Dialog->btnInstruments->isEnabled());
    EXPECT_FALSE(Dialog->cbDefaultOutput->isChecked());
    ClickDefaultOutput();
    // The choice lives in the dialog until confirmation; the settings and the form's track outputs
    // are checked after Confirm.
    EXPECT_EQ(Dialog->DefaultPort, 2);
    // Selecting another row shows its own state and changes nothing.
    SelectOutput(0);
    // The box shows whether the selected row equals DefaultPort: row 0 against 2 gives unchecked,
    // row 2 gives checked. Updating it for a new row must not count as a click, or browsing the
    // list would change the default.
    EXPECT_FALSE(Dialog->cbDefaultOutput->isChecked());
    SelectOutput(2);
    EXPECT_TRUE(Dialog->cbDefaultOutput->isChecked());
    EXPECT_EQ(Dialog->DefaultPort, 2);
    Confirm();
    EXPECT_EQ(Setting(OutputPortsKey, "Default Port"), 2);
    EXPECT_EQ(form.TrackOutputs().DefaultOutputPort(), 2);

    // The new default is checked on a song opened after the change, so the present one is closed
    // first.
    ASSERT_TRUE(form.CloseSong());
    form.OpenSong(SongFile("two.mid", Format1Song({{"Lead", 2}, {"Bass", 2}})));
    // Tracks 1 and 2 are read below, so at least three entries must exist.
    ASSERT_GE(form.TrackOutputs().Count(), 3);
    EXPECT_EQ(form.TrackOutputs().PortOf(1), 2);
    EXPECT_EQ(form.TrackOutputs().PortOf(2), 2);
}

TEST_F(ProgramPropertiesTest, UncheckingTheDefaultDeviceMakesDeviceZeroTheDefault)
{
    // Stored before Start, so that the form finds device 3 as its default when it comes up.
    WriteSetting(OutputPortsKey, "Default Port", 3);
    TMainForm &form = Start();
    OpenDialog();
    EXPECT_EQ(Dialog->DefaultPort, 3);
    SelectOutput(3);
    EXPECT_TRUE(Dialog->cbDefaultOutput->isChecked());
    ClickDefaultOutput();
    // Some device is the default even after unchecking: clearing the box on device 3 falls back to
    // 0, not to an empty choice.
    EXPECT_EQ(Dialog->DefaultPort, 0);
    Confirm();
    EXPECT_EQ(form.TrackOutputs().DefaultOutputPort(), 0);
    EXPECT_EQ(Setting(OutputPortsKey, "Default Port"), 0);
}

TEST_F(ProgramPropertiesTest, AnInstrumentFileChosenForADeviceNamesTheTracksPatchesOnConfirmation)
{
    const std::string rack = WriteInstrument("Grand Rack.qvi", 0, 0, "Concert Grand");
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
    ASSERT_EQ(form.TrackOutputs().PortOf(1), 0);
    // Kept as a pointer to show later that choosing a file leaves the loaded instrument object in
    // place until confirmation.
    const TInstrument *before = form.PortInstrument(0);
    // Named by the General MIDI file beside the program, when it is there.
    EXPECT_NE(form.MidiData().GetTrack(1)->PatchName, "Concert Grand");

    // A track sheet that is open hears of the change.
    int refreshes = 0;
    QObject::connect(&form, &TMainForm::TrackSheetRefresh, [&] { ++refreshes; });
    // A bare sub-window is enough to make the global sheet pointer non-null, which stands for an
    // open track sheet.
    auto *sheet = new QMdiSubWindow;
    Tracksheet = sheet;

    OpenDialog();
    SelectOutput(0);
    // Set up before the click, because the click opens a modal dialog and does not return until
    // that dialog is closed.
    WhenModal<TInstrumentsForm>([&](TInstrumentsForm &instruments) {
        instruments.SetFile(QString::fromStdString(rack));
        QTest::mouseClick(instruments.btnOk, Qt::LeftButton);
    });
    QTest::mouseClick(Dialog->btnInstruments, Qt::LeftButton);
    EXPECT_EQ(Dialog->elvOutputPorts->topLevelItem(0)->text(2).toStdString(), "Grand Rack");
    // Stored at once; the loaded instrument changes only on confirmation.
    EXPECT_EQ(StringSetting(OutputPortsKey, QString::fromStdString(form.OutputPorts()[0].PortName)).toStdString(), rack);
    // File name and loaded instrument differ on purpose at this stage: the path is already the new
    // one while the pointer is still the old one.
    EXPECT_EQ(form.PortInstrumentFile(0), rack);
    EXPECT_EQ(form.PortInstrument(0), before);

    Confirm();
    ASSERT_NE(form.PortInstrument(0), nullptr);
    EXPECT_EQ(form.PortInstrument(0)->PatchCount(), 1);
    // The free function has to hand out the same object as the form, or code using it would keep
    // working with the replaced instrument.
    EXPECT_EQ(PortInstruments(0), form.PortInstrument(0));
    EXPECT_EQ(form.MidiData().GetTrack(1)->PatchName, "Concert Grand");
    // One confirmation gives exactly one refresh.
    EXPECT_EQ(refreshes, 1);

    // The global outlives this test, so it is cleared before the window it points to is deleted.
    Tracksheet = nullptr;
    delete sheet;
}

TEST_F(ProgramPropertiesTest, CancellingKeepsTheChosenFileButLoadsNothing)
{
    const std::string rack = WriteInstrument("Later.qvi", 0, 0, "Later Grand");
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 1}}))});
    const std::string named = form.MidiData().GetTrack(1)->PatchName;
    // If the track already had this name, the checks after cancelling and after the restart would
    // prove nothing.
    ASSERT_NE(named, "Later Grand");
    OpenDialog();
    // A plain preference change beside the instrument choice: cancelling drops this one and keeps
    // the other.
    Dialog->cbShowHints->setChecked(false);
    SelectOutput(0);
    // Double-clicking the row opens the instruments dialog too.
    WhenModal<TInstrumentsForm>([&](TInstrumentsForm &instruments) {
        instruments.SetFile(QString::fromStdString(rack));
        instruments.accept();
    });
    const QRect row = Dialog->elvOutputPorts->visualItemRect(Dialog->elvOutputPorts->topLevelItem(0));
    // Item views receive mouse events on their viewport, and visualItemRect is given in viewport
    // coordinates, so both clicks go there.
    QTest::mouseClick(Dialog->elvOutputPorts->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(Dialog->elvOutputPorts->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseClick(Dialog->btnCancel, Qt::LeftButton);
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    // The path was stored when the instruments dialog closed, so rejecting the properties dialog
    // does not take it back. Without Apply, though, the patch name stays as it was.
    EXPECT_EQ(form.PortInstrumentFile(0), rack);
    EXPECT_EQ(form.MidiData().GetTrack(1)->PatchName, named);
    EXPECT_TRUE(form.ShowHint());
    EXPECT_EQ(Setting(PropertiesKey, "Show Hints"), Missing);

    // The next start loads it.
    Dialog.reset();
    Form.reset();
    TMainForm &again = Start({SongFile("song.mid", Format1Song({{"Piano", 1}}))});
    EXPECT_EQ(again.MidiData().GetTrack(1)->PatchName, "Later Grand");
}

TEST_F(ProgramPropertiesTest, InputDevicesMovedBetweenTheListsAreWrittenOnConfirmation)
{
    TMainForm &form = Start();
    OpenDialog();
    Dialog->PageControl->setCurrentWidget(Dialog->MidiInput);
    // Item 1 is "Virtual In 2"; picking the second device shows that the row chosen is the one
    // moved, not simply the first.
    Dialog->lvUnselectedPorts->item(1)->setSelected(true);
    EXPECT_TRUE(Dialog->btnAddMidiPort->isEnabled());
    QTest::mouseClick(Dialog->btnAddMidiPort, Qt::LeftButton);
    EXPECT_EQ(Items(Dialog->lvUnselectedPorts), (std::vector<std::string>{"Virtual In 1"}));
    EXPECT_EQ(Items(Dialog->lvSelectedPorts), (std::vector<std::string>{"Virtual In 2"}));
    // The moved row took the selection with it, so there is nothing left to add.
    EXPECT_FALSE(Dialog->btnAddMidiPort->isEnabled());
    Confirm();
    EXPECT_EQ(Setting(InputPortsKey, "Virtual In 2"), 1);
    EXPECT_EQ(Setting(InputPortsKey, "Virtual In 1"), Missing);
    EXPECT_FALSE(form.InputPorts()[0].Selected.Value);
    EXPECT_TRUE(form.InputPorts()[1].Selected.Value);
    // The device listens at once, not only from the next start.
    EXPECT_TRUE(VirtualMidiService()->InputStarted(1));
    EXPECT_FALSE(VirtualMidiService()->InputOpen(0));

    // Shown as selected next time; removing it deletes its value.
    OpenDialog();
    EXPECT_EQ(Items(Dialog->lvSelectedPorts), (std::vector<std::string>{"Virtual In 2"}));
    Dialog->lvSelectedPorts->item(0)->setSelected(true);
    EXPECT_TRUE(Dialog->btnRemoveMidiPort->isEnabled());
    QTest::mouseClick(Dialog->btnRemoveMidiPort, Qt::LeftButton);
    // The device returns to its old place behind "Virtual In 1".
    EXPECT_EQ(Items(Dialog->lvUnselectedPorts), (std::vector<std::string>{"Virtual In 1", "Virtual In 2"}));
    Confirm();
    // Deselecting deletes the value instead of writing 0, which brings the settings back to the
    // state before the device was first chosen.
    EXPECT_EQ(Setting(InputPortsKey, "Virtual In 2"), Missing);
    EXPECT_FALSE(form.InputPorts()[1].Selected.Value);
    EXPECT_FALSE(VirtualMidiService()->InputOpen(1)) << "closed at once";
}

TEST_F(ProgramPropertiesTest, RecordWithoutAnInputSaysWhereToChooseOneAndTheChosenOneRecordsAtOnce)
{
    // Played at once after Record, the note is for the take, not a count-in.
    WriteSetting(QStringLiteral("Software\\Vantrel\\Quarvel 3\\Metronome"), QStringLiteral("Count-In Bars"), 0);
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 4}}))});
    QCoreApplication::processEvents();
    // The message names the captions the user finds on the way.
    const auto caption = [](QString text) { return text.remove(QLatin1Char('&')); };
    // Opened just to read the caption of the input page, then dropped before recording is tried.
    OpenDialog();
    const QString inputPage = Dialog->PageControl->tabText(Dialog->PageControl->indexOf(Dialog->MidiInput));
    Dialog.reset();
    const QString expected = QStringLiteral("No MIDI input is open, so there is nothing to record. Choose one under "
                                            "%1, %2, %3.")
                                 .arg(caption(form.mnuFile->title()), caption(form.FileProperties->text()), inputPage);
    // The text built from the live captions is also compared with fixed wording, so renaming a
    // menu or page shows up here.
    EXPECT_EQ(expected, "No MIDI input is open, so there is nothing to record. Choose one under File, Properties, "
                        "MIDI Input.");

    // The answer is queued before the click, since the message appears while the click is being
    // handled.
    Answers.push_back(QMessageBox::Ok);
    form.btnRecord->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, expected);
    EXPECT_FALSE(form.Recording());
    // The refused attempt must leave nothing behind: no empty take, Stop still down and the player
    // idle.
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_FALSE(form.MidiPlayer().Play());

    // Chosen in the properties, the input records without a restart.
    OpenDialog();
    Dialog->PageControl->setCurrentWidget(Dialog->MidiInput);
    Dialog->lvUnselectedPorts->item(0)->setSelected(true);
    QTest::mouseClick(Dialog->btnAddMidiPort, Qt::LeftButton);
    Confirm();
    form.btnRecord->click();
    EXPECT_TRUE(form.Recording());
    // 0x90 is a note-on for the first MIDI channel, here note 64 with velocity 100, fed into
    // device 0, the one just chosen.
    EXPECT_TRUE(VirtualMidiService()->FeedShort(0, PackShortMessage(0x90, 64, 100)));
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    EXPECT_GT(form.MidiInput().Takes(0)->EventCount(), 0);
    // Still the one message from the first attempt; recording with an open input raises no other.
    EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(ProgramPropertiesTest, FilePropertiesRunsTheDialogAndAppliesItOnOk)
{
    TMainForm &form = Start();
    // Cancel is tried first, with the same edit as the OK run below, so the two runs differ just
    // in the button pressed.
    WhenModal<TProgramProperties>([](TProgramProperties &dialog) {
        dialog.edDragNoteVolume->setValue(99);
        QTest::mouseClick(dialog.btnCancel, Qt::LeftButton);
    });
    // Returns after the modal dialog has closed, so the results can be checked straight away.
    form.FileProperties->trigger();
    EXPECT_EQ(form.DragNoteVolume(), 64);
    // Confirming would write this value even without edits, so its absence shows that Apply did
    // not run.
    EXPECT_EQ(Setting(OutputPortsKey, "Default Port"), Missing);

    WhenModal<TProgramProperties>([](TProgramProperties &dialog) {
        dialog.edDragNoteVolume->setValue(99);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.FileProperties->trigger();
    EXPECT_EQ(form.DragNoteVolume(), 99);
    EXPECT_EQ(Setting(PropertiesKey, "Drag Note Volume"), 99);
    EXPECT_EQ(Setting(OutputPortsKey, "Default Port"), 0);
}

TEST_F(ProgramPropertiesTest, F1OnAPreferenceOpensTheHelpPageOfItsContext)
{
    TMainForm &form = Start();
    struct TCase
    {
        // A pointer to member lets the table be written before a dialog exists; it is bound to the
        // open dialog inside the loop.
        QCheckBox *TProgramProperties::*Box;
        const char *Page;
    };
    // Two of the boxes share one help page, so the page alone does not tell which box was asked
    // about.
    const TCase cases[] = {
        {&TProgramProperties::cbShowHints, "show-hints.html"},
        {&TProgramProperties::cbInitialTracksheet, "initial-tracksheet-and-playback-priority.html"},
        {&TProgramProperties::cbAutoSynchronize, "auto-synchronize.html"},
        {&TProgramProperties::cbBoostPlaybackPriority, "initial-tracksheet-and-playback-priority.html"},
    };
    OpenDialog();
    Dialog->activateWindow();
    for (const TCase &c : cases) {
        QCheckBox *box = (*Dialog).*c.Box;
        // F1 depends on the focused control, so focus moves to the box before the key is sent.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_F1);
        ASSERT_NE(form.HelpForm(), nullptr);
        EXPECT_EQ(QFileInfo(form.HelpForm()->CurrentFile()).fileName().toStdString(), c.Page);
        EXPECT_FALSE(form.HelpForm()->Browser()->toPlainText().isEmpty());
    }
    Dialog->edDragNoteVolume->setFocus();
    QTest::keyClick(Dialog->edDragNoteVolume, Qt::Key_F1);
    // The volume field leads to the page about the dialog as a whole, not to one of its own.
    EXPECT_EQ(QFileInfo(form.HelpForm()->CurrentFile()).fileName().toStdString(), "program-properties.html");
}

TEST_F(ProgramPropertiesTest, TheSelectedOutputDeviceIsDrawnInTheSelectionColours)
{
    Start();
    OpenDialog();
    SelectOutput(1);
    // Styles may draw a selection differently without focus, so the list is given focus before its
    // picture is taken.
    Dialog->elvOutputPorts->setFocus();
    QTreeWidget *list = Dialog->elvOutputPorts;
    const QRect row = list->visualItemRect(list->topLevelItem(1));
    const QImage image = list->viewport()->grab().toImage();
    // Right of the instrument's name, inside the row's last cell: background.
    // The style shades the selection a little.
    const QPoint background(row.right() - 4, row.center().y());
    // The grabbed image is in device pixels while the row is in logical ones: at a ratio of 2,
    // point (200, 10) is pixel (400, 20).
    const QColor drawn = image.pixelColor(background * image.devicePixelRatio());
    const QColor highlight = list->palette().color(QPalette::Highlight);
    // Sums the differences of the three channels, from 0 for equal colours up to 765; the limit of
    // 24 allows, for example, 8 in each channel.
    const int distance = std::abs(drawn.red() - highlight.red()) + std::abs(drawn.green() - highlight.green()) +
                         std::abs(drawn.blue() - highlight.blue());
    EXPECT_LE(distance, 24) << drawn.name().toStdString() << " instead of " << highlight.name().toStdString();
}

// Needs no form or dialog, as the function is static and works on the path text alone.
TEST(ProgramPropertiesNames, InstrumentDisplayNameIsTheFileNameCutBeforeItsFirstDot)
{
    // The folder part has to go before the cut at the first dot, or "/home/dotted.folder/Rack.qvi"
    // would lose its file name. Cutting at the first dot turns "my.synth.v2.qvi" into "my"; a name
    // without a dot stays whole, and an empty path gives an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/share/quarvel/General Midi.qvi", "General Midi"},
        {"/home/me/my.synth.v2.qvi", "my"},
        {"/home/me/nodot", "nodot"},
        {"/home/dotted.folder/Rack.qvi", "Rack"},
        {"", ""},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(TProgramProperties::InstrumentDisplayName(path).toStdString(), name) << path;
}
