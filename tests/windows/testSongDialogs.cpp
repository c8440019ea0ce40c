// SPDX-License-Identifier: GPL-3.0-or-later
// Song Properties (format, tracks, resolution, the signatures of the first
// track) and Goto Position (OK and Apply).
#include "appFixtures.h"
#include "modalDialogs.h"

#include "controls/cmpPosDisplay.h"
#include "engine/cmpMidiPlayer.h"
#include "windows/fmGotoPosition.h"
#include "windows/fmSongProperties.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

using namespace AppTest;

namespace {

// Gives the top-level items in display order as pairs of the first two columns, position and
// signature, so one comparison with a literal checks row count, order and text together.
QList<QStringList> Rows(const QTreeWidget *list)
{
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append({list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1)});
    return rows;
}

} // namespace

// The dialog tests share one pattern: load a song built from bytes, set up a TModalDriver, trigger
// the menu action, then check the song and player. The driver has to exist before trigger(), which
// returns once the dialog has closed, so each lambda ends by closing it. Checking Ran() afterwards
// shows that the expectations inside the lambda were really reached.
class SongDialogsTest : public TMainFormTest
{
protected:
    // Format 1, 480 ticks per quarter note, six tracks; 3/4 from the start,
    // D major from bar 2 (tick 1440), B minor from bar 3 (tick 2880).
    TMainForm &StartWaltz()
    {
        // Event times are deltas, so the two 1440s put the key signatures at ticks 1440 and 2880.
        // A 3/4 bar lasts 3 * 480 = 1440 ticks, which makes these the starts of bars 2 and 3. The
        // time signature bytes 03 02 mean 3 over 2 to the power 2; the key bytes 02 00 and 02 01
        // mean two sharps, major and then minor.
        const Bytes control = TrackChunk(Cat({Ev(0, TrackName("Control")), Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
                                              Ev(0, {0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}),
                                              Ev(1440, {0xFF, 0x59, 0x02, 0x02, 0x00}),
                                              Ev(1440, {0xFF, 0x59, 0x02, 0x02, 0x01}), EndOfTrack}));
        Bytes body = control;
        // The control chunk is track 0, and five note tracks follow it. The total has to agree
        // with the 6 in the header below.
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
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Song Properties");
        EXPECT_EQ(dialog->PageControl->currentWidget(), dialog->tsTimeSig);
        EXPECT_EQ(dialog->edFormat->text(), "Type 1");
        EXPECT_FALSE(dialog->edFormat->isEnabled());
        EXPECT_EQ(dialog->edNumberOfTracks->text(), "6");
        EXPECT_EQ(dialog->edResolution->text(), "480");
        // Bars and beats are shown counting from 1 and ticks from 0, so tick 0 reads 1-01-000.
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "3/4"}}));
        EXPECT_EQ(Rows(dialog->lvKeySignatures),
                  QList<QStringList>({{"2-01-000", "D Maj"}, {"3-01-000", "B Min"}}));
        // Nothing is selected yet: only Insert is offered.
        for (QPushButton *button : {dialog->btnInsertTimeSignature, dialog->btnInsertKeySignature})
            EXPECT_TRUE(button->isEnabled());
        for (QPushButton *button : {dialog->btnEditTimeSignature, dialog->btnDeleteTimeSignature,
                                    dialog->btnEditKeySignature, dialog->btnDeleteKeySignature})
            EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
        dialog->btnOk->click();
    });
    form.SongProperties->trigger();
    EXPECT_TRUE(user.Ran());
    // OK with the same resolution changes nothing.
    EXPECT_FALSE(form.MidiData().IsModified());
}

TEST_F(SongDialogsTest, SignatureTexts)
{
    // The arguments count from 0. Bar and beat are raised by one for display and the tick is not:
    // 11, 2, 7 gives 12-03-007, with the beat padded to two digits and the tick to three.
    EXPECT_EQ(TSongPropertiesForm::PositionText(0, 0, 0), "1-01-000");
    EXPECT_EQ(TSongPropertiesForm::PositionText(11, 2, 7), "12-03-007");
    struct TTime
    {
        uint8_t Numerator, Exponent;
        const char *Text;
    };
    // The second number is the power of two of the denominator, as MIDI files store it: 6 and 3
    // give 6/8 because 2 to the power 3 is 8, and an exponent of 0 gives a denominator of 1.
    for (const TTime &t : {TTime{4, 2, "4/4"}, TTime{6, 3, "6/8"}, TTime{2, 1, "2/2"}, TTime{3, 0, "3/1"}})
        EXPECT_EQ(TSongPropertiesForm::TimeSignatureText(t.Numerator, t.Exponent), t.Text);
    struct TKey
    {
        int8_t SharpsOrFlats;
        uint8_t Minor;
        const char *Text;
    };
    // Positive counts are sharps and negative ones flats, and the same count names a different key
    // in minor: three flats with the minor flag is C Min. A count outside -7 to 7, such as 9, has
    // no key name and shows a question mark, while the mode is still written.
    for (const TKey &k : {TKey{0, 0, "C Maj"}, TKey{0, 1, "A Min"}, TKey{-1, 0, "F Maj"}, TKey{-3, 1, "C Min"},
                          TKey{7, 0, "C# Maj"}, TKey{-7, 1, "Ab Min"}, TKey{9, 0, "? Maj"}})
        EXPECT_EQ(TSongPropertiesForm::KeySignatureText(k.SharpsOrFlats, k.Minor), k.Text);
}

TEST_F(SongDialogsTest, ASongWithoutTimeSignaturesShowsAnEmptyList)
{
    const Bytes control = TrackChunk(Cat({Ev(0, TrackName("Control")), EndOfTrack}));
    Start({SongFile("plain.mid", Cat({Header(1, 2, 180), control, NoteTrack("A", 1)}))});
    // Starting at -1 keeps a lambda that never ran from looking like an empty list.
    int rows = -1;
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        rows = dialog->lvTimeSignatures->topLevelItemCount();
        dialog->btnCancel->click();
    });
    Form->SongProperties->trigger();
    EXPECT_TRUE(user.Ran());
    EXPECT_EQ(rows, 0);
}

TEST_F(SongDialogsTest, OkWithoutAChangeKeepsEveryHeaderValue)
{
    // 15,360 ticks a quarter note and 1,000 tracks: more digits than the
    // boxes once held.
    Bytes body = ControlTrack();
    // Adds 999 tracks holding just an end of track, which with the control track make the 1,000
    // that the header announces.
    for (int i = 1; i < 1000; ++i)
        body = Cat({body, TrackChunk(EndOfTrack)});
    TMainForm &form = Start({SongFile("wide.mid", Cat({Header(1, 1000, 15360), body}))});
    QCoreApplication::processEvents();
    ASSERT_EQ(form.MidiData().TrackCount(), 1000);
    // Seven ticks past a quarter note, so a position that was reset or rounded to a beat by OK
    // would show up below.
    form.MidiPlayer().SetPosition(15360 * 5 + 7);
    QString tracksShown, resolutionShown;
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        tracksShown = dialog->edNumberOfTracks->text();
        resolutionShown = dialog->edResolution->text();
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    form.SongProperties->trigger();
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(tracksShown, "1000");
    EXPECT_EQ(resolutionShown, "15360");
    EXPECT_EQ(form.MidiData().PPQN(), 15360);
    EXPECT_EQ(form.PlayPosition(), 15360 * 5 + 7);
    EXPECT_FALSE(form.MidiData().IsModified());
}

TEST_F(SongDialogsTest, ChangingTheResolutionKeepsTheMusic)
{
    TMainForm &form = StartWaltz();
    AutoSynchronize = false;
    // This view counts its content updates, which later shows that an open window was told of the
    // new resolution.
    auto *view = TQuarvelForm::Create<TRecordingForm>();
    form.AddChildWindow(view);
    // A note one tick long at tick 1441 and another at 1443, beside the
    // quarter notes of NoteTrack.
    TMidiTrackStream &track = *form.MidiData().GetTrack(1);
    // These pairs are status 0x90 for note-on and 0x80 for note-off. At half the resolution both
    // ends of the first note would round to tick 721, leaving it no length; the checks below cover
    // that case.
    track.InsertEvent(1441, TEventData(0x90, 70, 90), 0);
    track.InsertEvent(1442, TEventData(0x80, 70, 0), 0);
    track.InsertEvent(1443, TEventData(0x90, 71, 90), 0);
    track.InsertEvent(1444, TEventData(0x80, 71, 0), 0);
    // The inserts above count as edits, so the flag is cleared to make sure a later true value
    // comes from the dialog.
    form.MidiData().ClearModified();
    // Odd ticks are used so that the rounding is visible: 481, 1441 and 963 must become 241, 721
    // and 482, whereas cutting off the fraction would give 240, 720 and 481.
    form.SetSelectionStart(481);
    form.SetSelectionEnd(1441);
    form.MidiPlayer().SetPosition(963);
    const int32_t timeBefore = form.MidiPlayer().Time();
    // The times are kept by event index, and the comparison after the change relies on the events
    // keeping their number and order. The same track reference is also read again then, so the
    // track object has to outlive the conversion.
    std::vector<int32_t> timesBefore;
    for (int i = 0; i < track.EventCount(); ++i)
        timesBefore.push_back(track.GetEvent(i)->Time);

    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        // The dialog opens on the time signatures page, so the general page is brought forward
        // before keys are sent to its box. Selecting the text first makes 240 replace 480 instead
        // of being added to it.
        dialog->PageControl->setCurrentWidget(dialog->tsGeneral);
        dialog->edResolution->selectAll();
        QTest::keyClicks(dialog->edResolution, "240");
        QTest::keyClick(dialog->edResolution, Qt::Key_Return);
    });
    form.SongProperties->trigger();
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(form.MidiData().PPQN(), 240);
    EXPECT_TRUE(form.MidiData().IsModified());
    EXPECT_GE(view->ContentUpdates, 1);
    // Every tick is halved, to the nearest tick (halves away from zero); the
    // quarter notes sound where they did.
    ASSERT_EQ(track.EventCount(), int(timesBefore.size()));
    const int noteOn70 = track.FindEvent(721, false);
    ASSERT_GE(noteOn70, 0);
    EXPECT_EQ(track.GetEvent(noteOn70)->Data.Data1, 70);
    const int end = track.EventCount() - 1;
    for (int i = 0; i < end; ++i) {
        const TTrackEvent *e = track.GetEvent(i);
        // By the plain rule the note-offs at 1442 and 1444 would land on 721 and 722. They are
        // moved one tick later to keep the notes sounding, so the formula below does not fit them.
        if (e->Data.Status == 0x80 && e->Data.Data1 >= 70)
            continue; // the one-tick notes: below
        // For ticks from 0 up, adding 1 before the integer division rounds halves upwards: 1441
        // gives 721, 1443 gives 722, and an even 480 gives exactly 240.
        EXPECT_EQ(e->Time, (timesBefore[size_t(i)] + 1) / 2) << i;
    }
    // The end of track stays at or after the last note-off.
    EXPECT_EQ(track.GetEvent(end)->Time, 723);
    // 1441-1442 becomes 721-721: the note keeps one tick, its on before its
    // off; 1443-1444 becomes 722-722, likewise 722-723.
    for (const auto &[note, on] : {std::pair{70, 721}, std::pair{71, 722}}) {
        SCOPED_TRACE(note);
        const int i = track.FindEvent(on, false);
        int found = -1;
        // Several events can share a tick: 722 holds the note-off of 70 as well as the note-on of
        // 71. The loop therefore walks the whole tick looking for the wanted pitch instead of
        // taking the first event there.
        for (int k = i; k < track.EventCount() && track.GetEvent(k)->Time == on; ++k)
            if (track.GetEvent(k)->Data.Status == 0x90 && track.GetEvent(k)->Data.Data1 == note)
                found = k;
        ASSERT_GE(found, 0);
        const TTrackEvent *off = track.Partner(track.GetEvent(found));
        ASSERT_NE(off, nullptr);
        EXPECT_EQ(off->Time, on + 1);
        // The order in the track is checked as well as the time, since a note-off placed before
        // its own note-on would not end that note.
        EXPECT_GT(track.EventIndex(off), found);
    }
    // Moving note-offs later must not break the ascending order of event times; equal times are
    // allowed.
    for (int i = 1; i < track.EventCount(); ++i)
        EXPECT_LE(track.GetEvent(i - 1)->Time, track.GetEvent(i)->Time);
    EXPECT_EQ(form.SelectionStart(), 241);
    EXPECT_EQ(form.SelectionEnd(), 721);
    EXPECT_EQ(form.MidiPlayer().Position(), 482);
    // The play position is where it was in the music.
    EXPECT_NEAR(form.MidiPlayer().Time(), timeBefore, 2);
}

TEST_F(SongDialogsTest, AResolutionOutsideItsRangeOrNotANumberIsRefused)
{
    TMainForm &form = StartWaltz();
    struct TCase
    {
        const char *Typed;
        const char *Message;
    };
    // The numbers lie just outside the range at both ends, plus a negative one. Text that is not a
    // number takes a different path and gives its own message.
    const TCase cases[] = {
        {"0", "The resolution must lie between 1 and 32767 pulses per quarter-note; the song keeps 480."},
        {"-5", "The resolution must lie between 1 and 32767 pulses per quarter-note; the song keeps 480."},
        {"32768", "The resolution must lie between 1 and 32767 pulses per quarter-note; the song keeps 480."},
        {"x1", "'x1' is not a valid integer value"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Typed);
        // Messages and Answers are shared by all the cases, so the list is emptied to count this
        // case's message alone, and one answer is queued for the box about to appear. The song
        // itself needs no reload, as each case must leave it at 480 and unmodified.
        Messages.clear();
        Answers.push_back(QMessageBox::Ok);
        TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
            // The text is set directly, without keys, so the page with this box need not be in
            // front.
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
        // Position and display are read while the dialog is still open, before Cancel, so the move
        // can be credited to the Apply button, BitBtn3.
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
    // Cancel closes the dialog without going back to tick 0, where the song stood when it opened.
    EXPECT_EQ(form.PlayPosition(), 2880);
}

TEST_F(SongDialogsTest, OkMovesToTheTypedPlaceStartingFromTheCurrentOne)
{
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 64}}))});
    QCoreApplication::processEvents();
    // The player counts bars and beats from 0, the dialog from 1, so 2, 1, 7 must appear as 3, 2,
    // 7.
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
    // Typed bar 4, beat 3, tick 10 means three full bars of 720 ticks, two beats of 180 and 10
    // ticks: 2530.
    EXPECT_EQ(form.PlayPosition(), 3 * 720 + 2 * 180 + 10);
    EXPECT_EQ(form.PosDisplay->BoxText(0).toInt(), 4);
}

TEST_F(SongDialogsTest, GoToPositionTakesEveryPlaceOfTheSong)
{
    // 1,920 ticks a quarter note, 4/4 from the start.
    const Bytes control = TrackChunk(Cat({Ev(0, TrackName("Control")), Ev(0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}),
                                          EndOfTrack}));
    TMainForm &form = Start({SongFile("fine.mid", Cat({Header(1, 2, 1920), control, NoteTrack("A", 1)}))});
    QCoreApplication::processEvents();
    // A beat has 1920 ticks here, so 1500 is still in the first beat, and the tick box must hold
    // values up to 1919 for OK to leave the place unchanged.
    form.MidiPlayer().SetPosition(1500);
    // OK without a change stays where it is.
    TModalDriver<TGotoPositionForm> unchanged([&](TGotoPositionForm *dialog) {
        EXPECT_EQ(dialog->edTick->value(), 1500);
        EXPECT_EQ(dialog->edTick->maximum(), 1919);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    form.SongGoToPosition->trigger();
    ASSERT_TRUE(unchanged.Ran());
    EXPECT_EQ(form.PlayPosition(), 1500);

    // Typed places: a bar beyond 10,000, a tick beyond 999; a beat beyond
    // the bar's four stops at the fourth, and each box names its range.
    QString beatRange, tickRange;
    TModalDriver<TGotoPositionForm> typed([&](TGotoPositionForm *dialog) {
        // Real key presses are used instead of setValue so that the limits on typing are tested
        // too. Each box is selected first, so that the new digits replace the old value.
        for (auto [box, text] : {std::pair{dialog->edBar, "12000"}, std::pair{dialog->edBeat, "9"},
                                 std::pair{dialog->edTick, "1800"}}) {
            box->selectAll();
            QTest::keyClicks(box, QString::fromLatin1(text));
        }
        // The tool tips are read before Return closes the dialog.
        beatRange = dialog->edBeat->toolTip();
        tickRange = dialog->edTick->toolTip();
        QTest::keyClick(dialog->edTick, Qt::Key_Return);
    });
    form.SongGoToPosition->trigger();
    ASSERT_TRUE(typed.Ran());
    EXPECT_EQ(beatRange, "1 to 4");
    EXPECT_EQ(tickRange, "0 to 1919");
    // The 9 typed as a beat counts as beat 4, hence 3 * 1920. With 11999 bars of 7680 ticks and
    // 1800 more, the place is tick 92159880.
    EXPECT_EQ(form.PlayPosition(), 11999 * 4 * 1920 + 3 * 1920 + 1800);
}

TEST_F(SongDialogsTest, SelectedSignaturesShowInTheHighlightColours)
{
    StartWaltz();
    // The image and the colour are declared outside the lambda because they are compared after the
    // dialog has closed.
    QImage shot;
    QColor highlight;
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        dialog->PageControl->setCurrentWidget(dialog->tsKeySignatures);
        QTreeWidget *list = dialog->lvKeySignatures;
        list->setCurrentItem(list->topLevelItem(1));
        // Lets the page change and the selection be processed before the row is grabbed.
        QCoreApplication::processEvents();
        // The palette can hold different highlight colours for active and inactive windows, and a
        // test window may not get the focus, so the colour is taken from the group that matches
        // the window's state.
        highlight = list->palette().color(list->isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                          QPalette::Highlight);
        // visualItemRect gives viewport coordinates, so the grab is made from the viewport and not
        // from the list with its header and frame.
        const QRect row = list->visualItemRect(list->topLevelItem(1));
        shot = list->viewport()->grab(row).toImage();
        dialog->btnCancel->click();
    });
    Form->SongProperties->trigger();
    ASSERT_TRUE(user.Ran());
    ASSERT_FALSE(shot.isNull());
    // Most of the row is the highlight colour (the rest is its text and
    // grid lines).
    int highlighted = 0;
    // Each comparison adds 1 when the pixel matches exactly. Blended edges of the text do not
    // count, which is why more than half of the row is asked for and not all of it.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            highlighted += shot.pixelColor(x, y).rgb() == highlight.rgb();
    EXPECT_GT(highlighted, shot.width() * shot.height() / 2);
}
