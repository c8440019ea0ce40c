// Song Properties (format, tracks, resolution, the signatures of the first
// track) and Goto Position (OK and Apply).
#include "appFixtures.h"
#include "modalDialogs.h"

#include "app/fmGotoPosition.h"
#include "app/fmSongProperties.h"
#include "engine/cmpMidiPlayer.h"
#include "views/cmpPosDisplay.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

using namespace AppTest;

namespace {

// Opens each dialog by triggering its menu action on a real main window, while a TModalDriver made
// beforehand runs a lambda on the dialog. The lambda reads and fills the fields and ends with a
// button or key that closes the dialog; only then does trigger() return, and Ran() tells whether
// the lambda was reached. What the dialog did is then read from the song, the player and the
// recorded messages. Rows turns a two-column signature list into text pairs for comparing.
QList<QStringList> Rows(const QTreeWidget *list)
{
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append({list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1)});
    return rows;
}

} // namespace

class SongDialogsTest : public TMainFormTest
{
protected:
    // Format 1, 480 ticks per quarter note, six tracks; 3/4 from the start,
    // D major from bar 2 (tick 1440), B minor from bar 3 (tick 2880).
    TMainForm &StartWaltz()
    {
        // Each time is counted from the event before, so the two 1440s land on ticks 1440 and
        // 2880, one and two bars of 3 * 480. The tempo 07 A1 20 is 500000 microseconds per quarter
        // note. The time signature stores 3 and the exponent 2, for 3/4; the key signatures store
        // two sharps, then 0 for major or 1 for minor.
        const Bytes control = TrackChunk(Cat({Ev(0, TrackName("Control")), Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
                                              Ev(0, {0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}),
                                              Ev(1440, {0xFF, 0x59, 0x02, 0x02, 0x00}),
                                              Ev(1440, {0xFF, 0x59, 0x02, 0x02, 0x01}), EndOfTrack}));
        Bytes body = control;
        // Five note tracks and the control track make up the six the header announces.
        for (int i = 1; i < 6; ++i)
            body = Cat({body, NoteTrack("T" + std::to_string(i), 2)});
        Start({SongFile("waltz.mid", Cat({Header(1, 6, 480), body}))});
        QCoreApplication::processEvents();
        return *Form;
    }
};

TEST_F(SongDialogsTest, SongPropertiesShowsTheHeaderAndTheSignatures)
{
    TMainForm &form = StartWaltz();
    // The driver must exist before trigger(), which does not return while the dialog is open.
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Song Properties");
        EXPECT_EQ(dialog->PageControl->currentWidget(), dialog->tsTimeSig);
        EXPECT_EQ(dialog->edFormat->text(), "Type 1");
        EXPECT_FALSE(dialog->edFormat->isEnabled());
        EXPECT_EQ(dialog->edNumberOfTracks->text(), "6");
        EXPECT_EQ(dialog->edResolution->text(), "480");
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "3/4"}}));
        EXPECT_EQ(Rows(dialog->lvKeySignatures),
                  QList<QStringList>({{"2-01-000", "D Maj"}, {"3-01-000", "B Min"}}));
        EXPECT_FALSE(dialog->btnEditTimeSignature->isEnabled());
        EXPECT_FALSE(dialog->btnDeleteTimeSignature->isEnabled());
        EXPECT_TRUE(dialog->btnEditKeySignature->isEnabled());
        dialog->btnOk->click();
    });
    form.SongProperties->trigger();
    EXPECT_TRUE(user.Ran());
    // OK with the same resolution changes nothing.
    EXPECT_FALSE(form.MidiData().IsModified());
}

TEST_F(SongDialogsTest, SignatureTexts)
{
    // Bar and beat come in counted from 0 and are shown from 1, the beat with two digits; the tick
    // is shown as it is, with three. So 11, 2, 7 reads 12-03-007.
    EXPECT_EQ(TSongPropertiesForm::PositionText(0, 0, 0), "1-01-000");
    EXPECT_EQ(TSongPropertiesForm::PositionText(11, 2, 7), "12-03-007");
    struct TTime
    {
        uint8_t Numerator, Exponent;
        const char *Text;
    };
    // The second number is a power of two: 6 and 3 give 6/8, and 3 and 0 give 3/1.
    for (const TTime &t : {TTime{4, 2, "4/4"}, TTime{6, 3, "6/8"}, TTime{2, 1, "2/2"}, TTime{3, 0, "3/1"}})
        EXPECT_EQ(TSongPropertiesForm::TimeSignatureText(t.Numerator, t.Exponent), t.Text);
    struct TKey
    {
        int8_t SharpsOrFlats;
        uint8_t Minor;
        const char *Text;
    };
    // Negative numbers count flats. A count beyond seven, such as 9, has no key name and shows a
    // question mark, but the mode is still written.
    for (const TKey &k : {TKey{0, 0, "C Maj"}, TKey{0, 1, "A Min"}, TKey{-1, 0, "F Maj"}, TKey{-3, 1, "C Min"},
                          TKey{7, 0, "C# Maj"}, TKey{-7, 1, "Ab Min"}, TKey{9, 0, "? Maj"}})
        EXPECT_EQ(TSongPropertiesForm::KeySignatureText(k.SharpsOrFlats, k.Minor), k.Text);
}

TEST_F(SongDialogsTest, ASongWithoutTimeSignaturesShowsAnEmptyList)
{
    const Bytes control = TrackChunk(Cat({Ev(0, TrackName("Control")), EndOfTrack}));
    Start({SongFile("plain.mid", Cat({Header(1, 2, 180), control, NoteTrack("A", 1)}))});
    // Starts at -1 so that the 0 expected below can only come from the dialog.
    int rows = -1;
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        rows = dialog->lvTimeSignatures->topLevelItemCount();
        dialog->btnCancel->click();
    });
    Form->SongProperties->trigger();
    EXPECT_TRUE(user.Ran());
    EXPECT_EQ(rows, 0);
}

TEST_F(SongDialogsTest, HalvingTheResolutionMakesTheSongTwiceAsSlow)
{
    TMainForm &form = StartWaltz();
    AutoSynchronize = false;
    auto *view = TQuarvelForm::Create<TRecordingForm>();
    form.AddChildWindow(view);
    form.MidiPlayer().SetPosition(960);
    const int32_t timeBefore = form.MidiPlayer().Time();
    const int32_t lastTick = form.MidiData().GetTrack(1)->GetEvent(form.MidiData().GetTrack(1)->EventCount() - 1)->Time;

    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        // The dialog opens on the time signatures, so the page with the resolution has to come to
        // the front before keys are typed.
        dialog->PageControl->setCurrentWidget(dialog->tsGeneral);
        // Without the selection the typed 240 would be added to the 480 already there.
        dialog->edResolution->selectAll();
        QTest::keyClicks(dialog->edResolution, "240");
        QTest::keyClick(dialog->edResolution, Qt::Key_Return);
    });
    form.SongProperties->trigger();
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(form.MidiData().PPQN(), 240);
    EXPECT_TRUE(form.MidiData().IsModified());
    EXPECT_GE(view->ContentUpdates, 1);
    // The events keep their ticks; each tick now lasts twice as long.
    EXPECT_EQ(form.MidiData().GetTrack(1)->GetEvent(form.MidiData().GetTrack(1)->EventCount() - 1)->Time, lastTick);
    EXPECT_EQ(form.MidiPlayer().Position(), 960);
    // Tick 960 was two quarter notes at 480 ticks each and is four at 240. The tempo is unchanged,
    // so one second becomes two.
    EXPECT_EQ(form.MidiPlayer().Time(), 2 * timeBefore);
}

TEST_F(SongDialogsTest, AResolutionBelowOneOrNotANumberIsRefused)
{
    TMainForm &form = StartWaltz();
    struct TCase
    {
        const char *Typed;
        const char *Message;
    };
    const TCase cases[] = {
        {"0", "The resolution must be at least 1 pulse per quarter-note; the song keeps 480."},
        {"-5", "The resolution must be at least 1 pulse per quarter-note; the song keeps 480."},
        {"x1", "'x1' is not a valid integer value"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Typed);
        // Each round starts with no messages and one waiting answer, so the count of 1 below
        // belongs to this value alone.
        Messages.clear();
        Answers.push_back(QMessageBox::Ok);
        TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
            dialog->edResolution->setText(QString::fromLatin1(c.Typed));
            dialog->btnOk->click();
        });
        form.SongProperties->trigger();
        ASSERT_TRUE(user.Ran());
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, c.Message);
        EXPECT_EQ(form.MidiData().PPQN(), 480);
        EXPECT_FALSE(form.MidiData().IsModified());
    }
}

TEST_F(SongDialogsTest, ApplyMovesAtOnceAndCancelDoesNotUndoIt)
{
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 64}}))});
    QCoreApplication::processEvents();
    QStringList shownAfterApply;
    int32_t positionAfterApply = -1;
    TModalDriver<TGotoPositionForm> user([&](TGotoPositionForm *dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Goto Position");
        EXPECT_EQ(dialog->edBar->value(), 1);
        EXPECT_EQ(dialog->edBeat->value(), 1);
        EXPECT_EQ(dialog->edTick->value(), 0);
        dialog->edBar->setValue(5);
        QTest::mouseClick(dialog->BitBtn3, Qt::LeftButton);
        // Read while the dialog is still open, which shows that Apply moved the song without
        // waiting for the dialog to close.
        positionAfterApply = form.PlayPosition();
        shownAfterApply = {form.PosDisplay->BoxText(0), form.PosDisplay->BoxText(1), form.PosDisplay->BoxText(2)};
        EXPECT_TRUE(dialog->isVisible());
        dialog->btnCancel->click();
    });
    form.SongGoToPosition->trigger();
    ASSERT_TRUE(user.Ran());
    // Four quarters of 180 ticks to the bar: bar 5 starts at tick 2880.
    EXPECT_EQ(positionAfterApply, 4 * 4 * 180);
    EXPECT_EQ(shownAfterApply[0].toInt(), 5);
    EXPECT_EQ(shownAfterApply[1].toInt(), 1);
    EXPECT_EQ(shownAfterApply[2].toInt(), 0);
    EXPECT_EQ(form.PlayPosition(), 2880);
}

TEST_F(SongDialogsTest, OkMovesToTheTypedPlaceStartingFromTheCurrentOne)
{
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 64}}))});
    QCoreApplication::processEvents();
    // The player counts bars and beats from 0, the dialog from 1: 2, 1, 7 appears as bar 3, beat
    // 2, tick 7.
    form.MidiPlayer().SetBarBeatTick(2, 1, 7);
    TModalDriver<TGotoPositionForm> user([&](TGotoPositionForm *dialog) {
        EXPECT_EQ(dialog->edBar->value(), 3);
        EXPECT_EQ(dialog->edBeat->value(), 2);
        EXPECT_EQ(dialog->edTick->value(), 7);
        dialog->edBar->setValue(4);
        dialog->edBeat->setValue(3);
        dialog->edTick->setValue(10);
        dialog->btnOK->click();
    });
    form.SongGoToPosition->trigger();
    ASSERT_TRUE(user.Ran());
    // Bar 4, beat 3, tick 10 is three whole bars of 720 ticks, two beats of 180 and 10 more: 2530.
    EXPECT_EQ(form.PlayPosition(), 3 * 720 + 2 * 180 + 10);
    EXPECT_EQ(form.PosDisplay->BoxText(0).toInt(), 4);
}
