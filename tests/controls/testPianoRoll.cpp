// SPDX-License-Identifier: GPL-3.0-or-later
// The piano roll: pitch rows, which notes it collects, hover and focus,
// dragging and stretching notes with the mouse, selection on empty space,
// and how notes are painted.
#include "controls/cmpPianoRoll.h"

#include "tests/controls/displayPixels.h"
#include "tests/engine/songFixtures.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int PPQN = 96;

struct TMove
{
    int Note;
    int32_t Start, End;
    bool operator==(const TMove &) const = default;
};

std::ostream &operator<<(std::ostream &out, const TMove &m)
{
    return out << "note " << m.Note << " " << m.Start << ".." << m.End;
}

class PianoRollTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Roll.resize(600, 400);
        Roll.SetWhiteNoteHeight(10);
        Roll.SetColor(Qt::white);
        Roll.SetMidiData(&Song.Data);
        Roll.OnNoteMoving = [this](QObject *, int note, int32_t start, int32_t end) {
            Moving.push_back({note, start, end});
        };
        Roll.OnNoteMoved = [this](QObject *, int note, int32_t start, int32_t end) {
            Moved.push_back({note, start, end});
        };
        Roll.OnFocus = [this](QObject *) { ++Focuses; };
    }

    void AddNote(int32_t on, int32_t off, int note)
    {
        Song.Short(1, on, 0x90, uint8_t(note), 100);
        Song.Short(1, off, 0x80, uint8_t(note), 0);
        // An event appended at the end is paired only by the next linking.
        Song.Track(1).LinkNotes();
    }

    void ShowTrack1()
    {
        Roll.SetTrack(1);
        Roll.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Roll));
        Roll.CalculateBarMap();
    }

    // The middle of the rectangle of the note whose note-on is at tick on.
    QPoint Middle(int index) const
    {
        const TNoteRect &rect = Roll.NoteRect(index);
        return {(rect.Left + rect.Right) / 2, rect.Bottom - 3};
    }

    QImage Grab() { return Roll.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    TTestSong Song{PPQN, 2};
    TPianoRoll Roll;
    std::vector<TMove> Moving, Moved;
    int Focuses = 0;
};

} // namespace

TEST_F(PianoRollTest, RowsFollowTheKeysOfAKeyboard)
{
    const int rulerTop = Roll.RulerTop();
    EXPECT_EQ(Roll.VertScrollBar()->value(), 7);
    EXPECT_EQ(Roll.NoteBottom(48), rulerTop);
    EXPECT_EQ(Roll.NoteBottom(60), rulerTop - 70);
    EXPECT_EQ(Roll.NoteBottom(64), rulerTop - 70 - 20);
    EXPECT_EQ(Roll.NoteBottom(65), rulerTop - 70 - 30);
    const int offsets[12] = {0, 5, 10, 15, 20, 30, 35, 40, 45, 50, 55, 60};
    for (int step = 0; step < 12; ++step)
        EXPECT_EQ(Roll.NoteBottom(60 + step), rulerTop - 70 - offsets[step]) << step;
    // One octave further up the scroll bar moves everything a 70-pixel octave.
    Roll.VertScrollBar()->setValue(6);
    EXPECT_EQ(Roll.NoteBottom(60), rulerTop);
}

TEST_F(PianoRollTest, YToNoteGivesEachRowsNoteAndSplitsTheGaps)
{
    const int base = Roll.NoteBaseline();
    // A note's bottom edge gives the note back.
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(Roll.YToNote(Roll.NoteBottom(note)), note) << note;
    // The gap between E and F (b mod 70 = 25..29) and the one above B.
    struct Gap {
        int B, Note;
    };
    for (const Gap &gap : {Gap{70 * 5 + 25, 64}, Gap{70 * 5 + 26, 64}, Gap{70 * 5 + 27, 65}, Gap{70 * 5 + 29, 65},
                           Gap{70 * 5 + 65, 72}, Gap{70 * 5 + 69, 72}})
        EXPECT_EQ(Roll.YToNote(base - gap.B), gap.Note) << gap.B;
}

TEST_F(PianoRollTest, CollectsTheNotesThatEndInTheScannedBars)
{
    AddNote(100, 200, 60);
    AddNote(300, 500, 62);
    ShowTrack1();
    ASSERT_EQ(Roll.NoteRectCount(), 2);
    const TNoteRect &first = Roll.NoteRect(0);
    // Tick 100 is x 33 at 32 pixels a quarter of 96 ticks.
    EXPECT_EQ(first.Left, 33);
    EXPECT_EQ(first.Right, 66);
    EXPECT_EQ(first.Bottom, Roll.NoteBottom(60));
    EXPECT_EQ(first.NoteOnEvent->Time, 100);
    EXPECT_EQ(Roll.NoteRect(1).Bottom, Roll.NoteBottom(62));
}

TEST_F(PianoRollTest, ANoteStartingBeforeTheViewIsDrawnOneEndingBeyondTheScanIsNot)
{
    AddNote(100, 700, 60);  // from bar 1 into bar 2
    AddNote(800, 50000, 62); // ends far beyond the view
    AddNote(900, 1000, 64);
    Roll.SetTrack(1);
    Roll.SetLeftPosition(384); // bar 2 first
    Roll.CalculateBarMap();
    ASSERT_EQ(Roll.NoteRectCount(), 2);
    EXPECT_EQ(Roll.NoteRect(0).NoteOnEvent->Time, 100);
    EXPECT_LT(Roll.NoteRect(0).Left, 0);
    EXPECT_EQ(Roll.NoteRect(1).NoteOnEvent->Time, 900);
}

TEST_F(PianoRollTest, AClickOnANoteThatDoesNotMoveItReportsNothing)
{
    AddNote(100, 200, 60);
    Roll.SetGrid(TGridKind::Sixteenth);
    ShowTrack1();
    const QPoint point = Middle(0);
    // Still, and trembling less than the drag distance.
    for (const QPoint &tremble : {QPoint(0, 0), QPoint(QApplication::startDragDistance() - 2, 1)}) {
        QTest::mouseMove(&Roll, point);
        EXPECT_TRUE(Roll.HasFocusedNote());
        QTest::mousePress(&Roll, Qt::LeftButton, {}, point);
        EXPECT_EQ(Roll.DragMode(), TPianoRoll::dmMove);
        QTest::mouseMove(&Roll, point + tremble);
        QTest::mouseRelease(&Roll, Qt::LeftButton, {}, point + tremble);
        EXPECT_EQ(Roll.DragMode(), TPianoRoll::dmNone);
    }
    EXPECT_TRUE(Moving.empty());
    EXPECT_TRUE(Moved.empty());
}

TEST_F(PianoRollTest, WithAGridMovesAndStretchesLandOnItsLinesAndShiftPlacesFreely)
{
    // 96 ticks a quarter: a 1/16 grid line every 24 ticks, 3 pixels a tick
    // apart being 32 / 96.
    struct TCase
    {
        const char *Name;
        int Edge; // 0 the middle, -1 the left edge, 1 the right edge
        int Dx;
        Qt::KeyboardModifiers Modifiers;
        TMove Expected;
    };
    const TCase cases[] = {
        // 100..200 moved 20 pixels (60 ticks): 160 is nearest 168, the length stays.
        {"Move", 0, 20, {}, {60, 168, 268}},
        {"MoveWithShift", 0, 20, Qt::ShiftModifier, {60, 160, 260}},
        // The end 200 + 60 = 260 goes to 264; the start keeps its 100.
        {"StretchEnd", 1, 20, {}, {60, 100, 264}},
        {"StretchEndWithShift", 1, 20, Qt::ShiftModifier, {60, 100, 260}},
        // The start 100 + 60 = 160 goes to 168; the end keeps its 200.
        {"StretchStart", -1, 20, {}, {60, 168, 200}},
        // Dragged past the end it stops a tick before it.
        {"StretchStartPastTheEnd", -1, 60, {}, {60, 199, 200}},
    };
    AddNote(100, 200, 60);
    Roll.SetGrid(TGridKind::Sixteenth);
    ShowTrack1();
    for (const TCase &c : cases) {
        Moved.clear();
        Roll.CalculateBarMap();
        const TNoteRect rect = Roll.NoteRect(0);
        const QPoint down =
            c.Edge == 0 ? Middle(0) : QPoint(c.Edge < 0 ? rect.Left + 1 : rect.Right - 1, rect.Bottom - 2);
        QTest::mouseMove(&Roll, down);
        QTest::mousePress(&Roll, Qt::LeftButton, {}, down);
        QTest::mouseMove(&Roll, down + QPoint(c.Dx / 2, 0), c.Modifiers);
        QTest::mouseMove(&Roll, down + QPoint(c.Dx, 0), c.Modifiers);
        QTest::mouseRelease(&Roll, Qt::LeftButton, c.Modifiers, down + QPoint(c.Dx, 0));
        ASSERT_EQ(Moved.size(), 1u) << c.Name;
        EXPECT_EQ(Moved[0], c.Expected) << c.Name;
    }
}

TEST_F(PianoRollTest, DraggingMovesInTimeAndPitch)
{
    AddNote(96, 192, 60);
    ShowTrack1();
    const QPoint down = Middle(0);
    QTest::mouseMove(&Roll, down);
    QTest::mousePress(&Roll, Qt::LeftButton, {}, down);
    // A beat right and one semitone row up, then a whole white key up.
    QTest::mouseMove(&Roll, down + QPoint(32, -5));
    QTest::mouseMove(&Roll, down + QPoint(64, -10));
    QTest::mouseRelease(&Roll, Qt::LeftButton, {}, down + QPoint(64, -10));
    EXPECT_EQ(Moving, (std::vector<TMove>{{61, 192, 288}, {62, 288, 384}}));
    EXPECT_EQ(Moved, std::vector<TMove>{TMove({62, 288, 384})});
}

TEST_F(PianoRollTest, StretchingChangesOnlyOneEnd)
{
    AddNote(96, 192, 60);
    ShowTrack1();
    const TNoteRect rect = Roll.NoteRect(0);
    // The right edge zone: the end moves, start and pitch stay.
    const QPoint right(rect.Right - 1, rect.Bottom - 2);
    QTest::mouseMove(&Roll, right);
    QTest::mousePress(&Roll, Qt::LeftButton, {}, right);
    EXPECT_EQ(Roll.DragMode(), TPianoRoll::dmRightStretch);
    QTest::mouseMove(&Roll, right + QPoint(32, -20));
    QTest::mouseRelease(&Roll, Qt::LeftButton, {}, right + QPoint(32, -20));
    EXPECT_EQ(Moved.back(), TMove({60, 96, 288}));

    // The left edge zone, dragged past the end.
    Roll.CalculateBarMap();
    const TNoteRect again = Roll.NoteRect(0);
    const QPoint left(again.Left + 1, again.Bottom - 2);
    QTest::mouseMove(&Roll, left);
    QTest::mousePress(&Roll, Qt::LeftButton, {}, left);
    EXPECT_EQ(Roll.DragMode(), TPianoRoll::dmLeftStretch);
    QTest::mouseMove(&Roll, left + QPoint(96, 0));
    QTest::mouseRelease(&Roll, Qt::LeftButton, {}, left + QPoint(96, 0));
    // The end stays; the start stops a tick before it.
    EXPECT_EQ(Moved.back(), TMove({60, 191, 192}));
}

TEST_F(PianoRollTest, AReleaseOutsideTheRollEndsTheDrag)
{
    AddNote(96, 192, 60);
    ShowTrack1();
    const QPoint down = Middle(0);
    QTest::mouseMove(&Roll, down);
    QTest::mousePress(&Roll, Qt::LeftButton, {}, down);
    const QPoint outside(down.x() + 20, Roll.height() + 40);
    QTest::mouseMove(&Roll, outside);
    QTest::mouseRelease(&Roll, Qt::LeftButton, {}, outside);
    EXPECT_EQ(Roll.DragMode(), TPianoRoll::dmNone);
    ASSERT_EQ(Moved.size(), 1u);
    EXPECT_EQ(Moved[0].Start, 96 + 60);
}

TEST_F(PianoRollTest, FocusChangesAreReportedOnceEach)
{
    AddNote(96, 192, 60);
    AddNote(288, 384, 60);
    ShowTrack1();
    Focuses = 0;
    QTest::mouseMove(&Roll, Middle(0));
    QTest::mouseMove(&Roll, Middle(0) + QPoint(1, 0));
    EXPECT_EQ(Focuses, 1);
    EXPECT_EQ(Roll.FocusedNoteEvent()->Time, 96);
    QTest::mouseMove(&Roll, Middle(1));
    EXPECT_EQ(Focuses, 2);
    EXPECT_EQ(Roll.FocusedNoteEvent()->Time, 288);
    QTest::mouseMove(&Roll, QPoint(500, 20));
    EXPECT_EQ(Focuses, 3);
    EXPECT_FALSE(Roll.HasFocusedNote());
    EXPECT_EQ(Roll.FocusedNoteEvent(), nullptr);
    EXPECT_EQ(Roll.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PianoRollTest, CursorShowsWhatAPressWouldDo)
{
    AddNote(96, 192, 60);
    ShowTrack1();
    const TNoteRect rect = Roll.NoteRect(0);
    const int y = rect.Bottom - 2;
    QTest::mouseMove(&Roll, QPoint(rect.Left + 1, y));
    EXPECT_EQ(Roll.cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseMove(&Roll, QPoint(rect.Left + 10, y));
    EXPECT_EQ(Roll.cursor().shape(), Qt::OpenHandCursor);
    QTest::mouseMove(&Roll, QPoint(rect.Right - 1, y));
    EXPECT_EQ(Roll.cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(PianoRollTest, OverlappingNotesTheFirstEndingWins)
{
    AddNote(96, 400, 60);
    AddNote(150, 250, 60 + 12); // another row: no overlap
    AddNote(120, 300, 60);
    ShowTrack1();
    // Both notes on 60 cover x 60; the note-off at 300 comes first in the track.
    QTest::mouseMove(&Roll, QPoint(60, Roll.NoteBottom(60) - 2));
    ASSERT_TRUE(Roll.HasFocusedNote());
    EXPECT_EQ(Roll.FocusedNoteEvent()->Time, 120);
}

TEST_F(PianoRollTest, PressAndReleaseOnEmptySpaceSelect)
{
    AddNote(96, 192, 60);
    ShowTrack1();
    std::vector<int32_t> starts, ends;
    Roll.OnStartSelection = [&](QObject *, int32_t pos) { starts.push_back(pos); };
    Roll.OnEndSelection = [&](QObject *, int32_t pos) { ends.push_back(pos); };
    QTest::mouseMove(&Roll, QPoint(64, 20));
    QTest::mousePress(&Roll, Qt::LeftButton, {}, QPoint(64, 20));
    QTest::mouseMove(&Roll, QPoint(256, 20));
    QTest::mouseRelease(&Roll, Qt::LeftButton, {}, QPoint(256, 20));
    EXPECT_EQ(starts, std::vector<int32_t>{192});
    EXPECT_EQ(ends, std::vector<int32_t>{768});
    EXPECT_TRUE(Moved.empty());
}

TEST_F(PianoRollTest, TheSelectionEndsBeforeItsEndTick)
{
    // Notes on two bar lines (384 ticks a bar); the selection runs from the
    // first bar line to the second and holds the first note alone.
    AddNote(0, 96, 60);
    AddNote(384, 480, 62);
    Roll.SetTrack(1);
    Roll.SetSelStart(0, false);
    Roll.SetSelEnd(384, false);
    Grab();
    ASSERT_EQ(Roll.NoteRectCount(), 2);
    EXPECT_TRUE(Roll.NoteRect(0).Selected);
    EXPECT_FALSE(Roll.NoteRect(1).Selected);
}

TEST_F(PianoRollTest, PaintsNotesInTheirVelocitysColourAndOutlinesTheSelected)
{
    AddNote(96, 192, 60);
    AddNote(288, 384, 62);
    Song.Short(1, 480, 0x90, 64, 20);
    Song.Short(1, 576, 0x80, 64, 0);
    Song.Track(1).LinkNotes();
    Roll.SetTrack(1);
    Roll.SetSelStart(200, false);
    Roll.SetSelEnd(300, false);
    const QImage image = Grab();
    const TNoteRect &plain = Roll.NoteRect(0);
    const TNoteRect &selected = Roll.NoteRect(1);
    const TNoteRect &soft = Roll.NoteRect(2);
    ASSERT_FALSE(plain.Selected);
    ASSERT_TRUE(selected.Selected);
    const QColor loud = TPianoRoll::VelocityColor(100);
    EXPECT_NE(loud, TPianoRoll::VelocityColor(20));
    EXPECT_EQ(image.pixel(plain.Left + 5, plain.Bottom - 3), loud.rgb());
    EXPECT_EQ(image.pixel(soft.Left + 5, soft.Bottom - 3), TPianoRoll::VelocityColor(20).rgb());
    // Unselected notes are edged in a darker shade of their colour, the
    // selected one in black.
    EXPECT_EQ(image.pixel(plain.Left, plain.Bottom - 3), loud.darker(160).rgb());
    EXPECT_EQ(image.pixel(plain.Left + 5, plain.Bottom - 1), loud.darker(160).rgb());
    EXPECT_EQ(image.pixel(selected.Left + 5, selected.Bottom - 3), loud.rgb());
    EXPECT_EQ(QColor(image.pixel(selected.Left, selected.Bottom - 3)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(selected.Left + 5, selected.Bottom - 5)), QColor(Qt::black));
    // Below the C row (B) the background shows; above it the shaded C# row.
    EXPECT_EQ(QColor(image.pixel(plain.Left + 5, plain.Bottom + 1)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(plain.Left + 5, plain.Bottom - 6)), QColor(232, 232, 236));
    // A dotted octave line on the bottom edge of the C rows.
    int inked = 0;
    for (int x = 200; x < 220; ++x)
        inked += QColor(image.pixel(x, Roll.RulerTop() - 70)) == QColor(Qt::black);
    EXPECT_GT(inked, 3);
    EXPECT_LT(inked, 17);
}

TEST_F(PianoRollTest, DrawsBarBeatAndGridLinesNamesTheCsAndMarksTempoAndSignature)
{
    Song.Tempo(0, 500000); // 120 beats a minute
    Song.Signature(384, 3, 2);
    Roll.SetGrid(TGridKind::Eighth);
    Roll.SetTrack(1);
    const QImage image = Grab();
    const int y = Roll.RulerTop() - 22; // the row of E4, a white row
    // Bar 1 of 4/4 ends at x 128, bar 2 of 3/4 at 224.
    EXPECT_EQ(QColor(image.pixel(128, y)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(224, y)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(32, y)), QColor(170, 170, 170));  // a beat
    EXPECT_EQ(QColor(image.pixel(16, y)), QColor(222, 222, 222));  // an eighth
    EXPECT_EQ(QColor(image.pixel(24, y)), QColor(Qt::white));      // no line
    EXPECT_EQ(QColor(image.pixel(144, y)), QColor(222, 222, 222)); // an eighth of bar 2
    // The C rows are named: "C4" just above the bottom edge of its row.
    const QRect c4Label(0, Roll.NoteBottom(48) - 12, 20, 12);
    EXPECT_FALSE(InkBounds(image, {Qt::white, QColor(232, 232, 236)}, c4Label).isNull());
    // The strip at the top marks the tempo at bar 1 and the 3/4 at bar 2,
    // with a line at each and text beside it.
    const QColor strip(250, 244, 214);
    EXPECT_EQ(QColor(image.pixel(100, 3)), strip);
    EXPECT_EQ(QColor(image.pixel(128, 3)), QColor(120, 60, 0));
    EXPECT_FALSE(InkBounds(image, {strip}, QRect(130, 0, 30, 12)).isNull());
    EXPECT_FALSE(InkBounds(image, {strip, QColor(120, 60, 0)}, QRect(1, 0, 60, 12)).isNull());
}

TEST_F(PianoRollTest, WhileDraggingOnlyTheOutlineShowsWhereTheNoteGoes)
{
    AddNote(100, 200, 60); // off the beat lines
    ShowTrack1();
    const TNoteRect rect = Roll.NoteRect(0);
    const QPoint down = Middle(0);
    QTest::mouseMove(&Roll, down);
    QTest::mousePress(&Roll, Qt::LeftButton, {}, down);
    QTest::mouseMove(&Roll, down + QPoint(0, -70));
    const QImage image = Grab();
    // The old place is empty; the outline an octave up is inverted
    // background, black on white.
    EXPECT_EQ(QColor(image.pixel(rect.Left, rect.Bottom - 3)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(rect.Left, rect.Bottom - 73)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(rect.Left + 5, rect.Bottom - 73)), QColor(Qt::white));
    QTest::mouseRelease(&Roll, Qt::LeftButton, {}, down + QPoint(0, -70));
    EXPECT_EQ(Moved.back().Note, 72);
}
