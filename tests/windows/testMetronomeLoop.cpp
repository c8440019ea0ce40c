// SPDX-License-Identifier: GPL-3.0-or-later
// The metronome and the loop in the main window: the Song menu's items and
// their keys, the button beside Record, the locators set from the selection
// and shown on the ruler of every bar-ruled view, and the "Metronome" page of
// the program properties.
#include "appFixtures.h"

#include "controls/cmpBarControl.h"
#include "controls/cmpPianoRoll.h"
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiPlayer.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmProgramProperties.h"
#include "windows/fmTempoMap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

using namespace AppTest;

namespace {

// Adds two helpers to TMainFormTest: a start with a song that is ready for input, and a key press
// that reaches the window's shortcuts.
class MetronomeLoopWindowTest : public TMainFormTest
{
protected:
    TMainForm &StartWithSong()
    {
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 16}}))});
        // Runs the track sheet command that a start with a format 1 song posts, so the sheet does
        // not open in the middle of a test and take the focus.
        QCoreApplication::processEvents();
        return form;
    }
    static void PressKey(TMainForm &form, const QKeySequence &key)
    {
        form.activateWindow();
        // activateWindow is only a request to the window system. This call makes Qt treat the
        // window as active at once, which its shortcuts depend on.
        QApplication::setActiveWindow(&form);
        // Keys go to the widget with the focus, as from a real keyboard, and to the window itself
        // when nothing has the focus.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        QTest::keySequence(target, key);
    }
};

} // namespace

TEST_F(MetronomeLoopWindowTest, TheSongMenuHoldsMetronomeLoopSelectionAndLoopWithKeysOfTheirOwn)
{
    TMainForm &form = Start();
    QStringList captions;
    // A separator gets a dash of its own, so the joined string fixes the grouping of the menu as
    // well as its order.
    for (QAction *action : form.mnuSong->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions.join(QStringLiteral("|")),
              "&Go To...|Playback &Tempo|-|&Metronome|Loop &Selection|&Loop|-|&Properties");
    EXPECT_TRUE(form.SongMetronome->isCheckable());
    // Loop Selection is done once per call and has no state to show, while its two neighbours are
    // switched on and off.
    EXPECT_FALSE(form.SongLoopSelection->isCheckable());
    EXPECT_TRUE(form.SongLoop->isCheckable());
    EXPECT_EQ(form.SongMetronome->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_EQ(form.SongLoopSelection->shortcut(), QKeySequence(Qt::Key_L));
    EXPECT_EQ(form.SongLoop->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
    // No other command of the window answers those keys.
    for (QAction *action : form.findChildren<QAction *>()) {
        if (action == form.SongMetronome || action == form.SongLoopSelection || action == form.SongLoop)
            continue;
        for (const QKeySequence &key : {QKeySequence(Qt::Key_M), QKeySequence(Qt::Key_L), QKeySequence(Qt::CTRL | Qt::Key_L)})
            EXPECT_NE(action->shortcut(), key) << action->objectName().toStdString();
    }
}

TEST_F(MetronomeLoopWindowTest, TheButtonBesideRecordAndTheKeySwitchTheMetronome)
{
    TMainForm &form = StartWithSong();
    ASSERT_EQ(form.btnMetronome->parentWidget(), form.btnRecord->parentWidget());
    // QRect's right() is the last pixel inside, so adding 3 leaves a gap of two pixels. If Record
    // ends at pixel 123, the metronome button starts at 126, with 124 and 125 free.
    EXPECT_EQ(form.btnMetronome->geometry().left(), form.btnRecord->geometry().right() + 3);
    EXPECT_FALSE(form.Metronome().Enabled());

    QTest::mouseClick(form.btnMetronome, Qt::LeftButton);
    // Button, menu item and metronome are three places for one state. Each is checked after the
    // click and again after the key, so that none falls behind.
    EXPECT_TRUE(form.SongMetronome->isChecked());
    EXPECT_TRUE(form.btnMetronome->isChecked());
    EXPECT_TRUE(form.Metronome().Enabled());
    EXPECT_NE(form.Metronome().Port(), nullptr) << "the metronome has a device to click on";
    // The record button's group is left as it was: Stop stays down.
    EXPECT_TRUE(form.btnStop->isChecked());

    PressKey(form, QKeySequence(Qt::Key_M));
    EXPECT_FALSE(form.SongMetronome->isChecked());
    EXPECT_FALSE(form.btnMetronome->isChecked());
    EXPECT_FALSE(form.Metronome().Enabled());
}

TEST_F(MetronomeLoopWindowTest, LoopSelectionSetsTheLocatorsThatEveryBarRulerShowsAsABand)
{
    TMainForm &form = StartWithSong();
    AutoSynchronize = false;
    form.ViewNoteEditor->trigger();
    form.ViewTempoMap->trigger();
    QList<TCustomBarControl *> rulers;
    // Collects the rulers of every open window, so a view that is added to the program's open ones
    // is covered without naming it.
    for (QMdiSubWindow *window : form.MdiArea()->subWindowList())
        rulers << window->findChildren<TCustomBarControl *>();
    ASSERT_GE(rulers.size(), 2);

    // Bars 2 and 3 (180 ticks per quarter, 4/4).
    form.SetSelectionStart(720);
    form.SetSelectionEnd(2160);
    PressKey(form, QKeySequence(Qt::Key_L));
    EXPECT_EQ(form.LoopStart(), 720);
    EXPECT_EQ(form.LoopEnd(), 2160);
    // The locators are held by the window and by the player, and both have to agree.
    EXPECT_EQ(form.MidiPlayer().LoopStart(), 720);
    EXPECT_EQ(form.MidiPlayer().LoopEnd(), 2160);
    // Setting the locators does not switch the loop on; that is left to the Loop command further
    // down.
    EXPECT_FALSE(form.MidiPlayer().Looping());

    for (TCustomBarControl *ruler : rulers) {
        SCOPED_TRACE(ruler->metaObject()->className());
        EXPECT_EQ(ruler->LoopBandStart(), 720);
        EXPECT_EQ(ruler->LoopBandEnd(), 2160);
        // On the ruler strip, inside the band (away from bar lines, beat
        // marks and bar numbers) and outside it.
        ruler->resize(std::max(ruler->width(), 600), std::max(ruler->height(), 200));
        const QImage image = ruler->grab().toImage();
        const int y = ruler->RulerTop() + TCustomBarControl::RulerHeight / 2 + 4;
        // Tick 800 is 80 ticks into bar 2, between the beats at 720 and 900. Tick 80 is the same
        // place in bar 1, which the band does not cover.
        const int inside = ruler->TickToX(800);
        EXPECT_EQ(image.pixelColor(inside, y), TCustomBarControl::LoopBandColor(false));
        EXPECT_NE(image.pixelColor(ruler->TickToX(80), y), TCustomBarControl::LoopBandColor(false));
    }

    PressKey(form, QKeySequence(Qt::CTRL | Qt::Key_L));
    EXPECT_TRUE(form.SongLoop->isChecked());
    EXPECT_TRUE(form.MidiPlayer().Looping());
    for (TCustomBarControl *ruler : rulers) {
        // A new picture is needed, as the one above shows the band in its colour for a loop that
        // is off.
        const QImage image = ruler->grab().toImage();
        const int y = ruler->RulerTop() + TCustomBarControl::RulerHeight / 2 + 4;
        EXPECT_EQ(image.pixelColor(ruler->TickToX(800), y),
                  TCustomBarControl::LoopBandColor(true));
    }

    // An empty selection leaves the locators where they are.
    form.SetSelectionEnd(720);
    form.SongLoopSelection->trigger();
    EXPECT_EQ(form.LoopEnd(), 2160);
}

// Dragging along the note editor's ruler from a little inside bar 1 to a
// little short of (or past) the line after bar 4 selects the ticks under the
// pointer, and Loop Selection loops bars 1 to 4 exactly, from their first
// beat, with the locators on the nearest beats (180 ticks per quarter, 4/4,
// 32 pixels a beat).
TEST_F(MetronomeLoopWindowTest, LoopSelectionOfARulerDragLoopsTheBeatsDraggedOver)
{
    TMainForm &form = StartWithSong();
    AutoSynchronize = false;
    form.ViewNoteEditor->trigger();
    auto *editor = qobject_cast<TNoteEditorForm *>(form.MdiArea()->activeSubWindow());
    ASSERT_NE(editor, nullptr);
    TPianoRoll *roll = editor->PianoRoll1;
    roll->resize(std::max(roll->width(), 700), std::max(roll->height(), 300));
    // The bar map depends on the size of the view, so it is worked out again after the resize and
    // before TickToX is used.
    roll->CalculateBarMap();
    const int bar5 = 4 * 720;
    // Twelve pixels is the farthest the drags below go past the line, so the end point has to stay
    // in view as well.
    ASSERT_LT(roll->TickToX(bar5) + 12, roll->ViewRect().width()) << "bar 5's line is not in view";
    // The pointer stops halfway before it reaches the end, so the roll sees a movement in steps
    // and not a single jump.
    auto drag = [&](int y, int fromX, int toX) {
        QTest::mouseMove(roll, {fromX, y});
        QTest::mousePress(roll, Qt::LeftButton, {}, {fromX, y});
        QTest::mouseMove(roll, {(fromX + toX) / 2, y});
        QTest::mouseMove(roll, {toX, y});
        QTest::mouseRelease(roll, Qt::LeftButton, {}, {toX, y});
    };
    const int ruler = roll->RulerTop() + TCustomBarControl::RulerHeight / 2;
    for (int offset : {3, 7, 12, -3, -12}) {
        SCOPED_TRACE(offset);
        // The drag starts inside bar 1 for either sign. A positive offset ends it short of bar 5's
        // line and a negative one past it. At 32 pixels a beat, 12 pixels are 67.5 ticks, less
        // than the half beat of 90, so the nearest beat is still the one intended.
        const int fromX = roll->TickToX(0) + std::abs(offset), toX = roll->TickToX(bar5) - offset;
        drag(ruler, fromX, toX);
        // The selection keeps the ticks under the pointer; only the locators move to beats.
        EXPECT_EQ(form.SelectionStart(), roll->XToTick(fromX));
        // Makes sure that the loop start of 0 below comes from the rounding and not from a drag
        // that began at 0.
        EXPECT_GT(form.SelectionStart(), 0);
        EXPECT_EQ(form.SelectionEnd(), roll->XToTick(toX));
        PressKey(form, QKeySequence(Qt::Key_L));
        EXPECT_EQ(form.MidiPlayer().LoopStart(), 0);
        EXPECT_EQ(form.MidiPlayer().LoopEnd(), bar5);
    }

    // A selection within half a beat loops exactly what it holds.
    form.SetSelectionStart(200);
    form.SetSelectionEnd(260);
    form.SongLoopSelection->trigger();
    EXPECT_EQ(form.MidiPlayer().LoopStart(), 200);
    EXPECT_EQ(form.MidiPlayer().LoopEnd(), 260);
}

TEST_F(MetronomeLoopWindowTest, TheMetronomePageShowsTheDefaultsAndKeepsWhatIsChosen)
{
    TMainForm &form = Start();
    // Held by pointer so that the dialog can be destroyed before the window it was given.
    auto dialog = std::make_unique<TProgramProperties>(form);
    // The page is looked up by its caption, so other pages may be added or moved; -1 means that it
    // was not found.
    int page = -1;
    for (int i = 0; i < dialog->PageControl->count(); ++i)
        if (dialog->PageControl->tabText(i) == QStringLiteral("Metronome"))
            page = i;
    ASSERT_NE(page, -1);
    EXPECT_EQ(dialog->PageControl->widget(page), dialog->MetronomePage);
    EXPECT_EQ(dialog->cbMetronomeDevice->currentText(), "Default Output");
    EXPECT_EQ(dialog->edMetronomeChannel->value(), 10);
    EXPECT_EQ(dialog->edAccentNote->value(), 76);
    EXPECT_EQ(dialog->edNote->value(), 77);
    EXPECT_EQ(dialog->edAccentVelocity->value(), 100);
    EXPECT_EQ(dialog->edVelocity->value(), 70);
    EXPECT_FALSE(dialog->cbClickOnlyWhileRecording->isChecked());
    EXPECT_EQ(dialog->cbCountInBars->currentText(), "1");
    EXPECT_EQ(dialog->cbCountInBars->count(), 3);

    ASSERT_GE(dialog->cbMetronomeDevice->count(), 3);
    dialog->cbMetronomeDevice->setCurrentIndex(2);
    // The name is kept for comparison because the settings identify the device by name and not by
    // its place in the list.
    const QString device = dialog->cbMetronomeDevice->currentText();
    dialog->edMetronomeChannel->setValue(16);
    dialog->edAccentNote->setValue(37);
    dialog->edNote->setValue(42);
    dialog->edAccentVelocity->setValue(127);
    dialog->edVelocity->setValue(50);
    dialog->cbClickOnlyWhileRecording->setChecked(true);
    dialog->cbCountInBars->setCurrentIndex(2);
    // The values are handed over here, without the dialog ever being shown.
    dialog->Apply();
    dialog.reset();

    // The dialog counts channels from 1 and the metronome from 0, so 16 becomes 15.
    EXPECT_EQ(form.Metronome().Channel(), 15);
    EXPECT_EQ(form.Metronome().AccentNote(), 37);
    EXPECT_EQ(form.Metronome().Note(), 42);
    EXPECT_EQ(form.Metronome().AccentVelocity(), 127);
    EXPECT_EQ(form.Metronome().Velocity(), 50);
    EXPECT_TRUE(form.Metronome().OnlyWhileRecording());

    // A new start reads them back.
    Form.reset();
    TMainForm &again = Start();
    const TMetronomeSettings &settings = again.MetronomeSettings();
    EXPECT_EQ(settings.Device, device);
    EXPECT_EQ(settings.Channel, 15);
    EXPECT_EQ(settings.AccentNote, 37);
    EXPECT_EQ(settings.Note, 42);
    EXPECT_EQ(settings.AccentVelocity, 127);
    EXPECT_EQ(settings.Velocity, 50);
    EXPECT_TRUE(settings.OnlyWhileRecording);
    EXPECT_EQ(settings.CountInBars, 2);
    // A second dialog closes the circle: the stored values also have to find their way back into
    // the controls.
    auto shown = std::make_unique<TProgramProperties>(again);
    EXPECT_EQ(shown->cbMetronomeDevice->currentText(), device);
    EXPECT_EQ(shown->cbCountInBars->currentText(), "2");
}
