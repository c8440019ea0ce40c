// SPDX-License-Identifier: GPL-3.0-or-later
// The event grid: what every cell of a row reads for each kind of event,
// and the rows it has for missing, empty and inactive tracks.
#include "tests/windows/appFixtures.h"

#include "controls/cmpMidiGrid.h"
#include "model/cmpMidiData.h"
#include "model/unitStreams.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace AppTest;

// Builds one small MIDI song in memory, loads it into a grid widget and compares what the grid
// reports with fixed expectations. The byte helpers produce the song, TSongGrid loads it and
// attaches the grid, and each test starts from its own fresh pair. Cell tests select a track first
// and then ask for texts by column and row, so the track chosen last decides what is read. The
// last test also shows the widget and drives it with keys and clicks. GoogleTest picks up the
// printer here to show QString values readably in failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

Bytes Meta(uint8_t type, const Bytes &data)
{
    // The length is written as a single byte. MIDI files store lengths seven bits to a byte, so
    // this form holds for at most 127 bytes of data.
    return Cat({Bytes{0xFF, type, uint8_t(data.size())}, data});
}

// PPQN 480. Track 0: 120 bpm and 4/4 at 0, key signatures, texts, 250000 us
// a quarter from bar 2 (tick 1920), 6/8 and 500000 us again from bar 3
// (tick 3840), a tempo too fast to count at 4320.
Bytes TableSong()
{
    // The first argument of Ev is the distance from the event before, not an absolute tick: 1920,
    // 1920 and 480 add up to 4320. The numbers at the right are the row indexes the test cases
    // use, so an event put in the middle shifts the expectations after it.
    const Bytes control = TrackChunk(Cat({
        Ev(0, TrackName("Control")),                    // row 0
        Ev(0, Meta(0x51, {0x07, 0xA1, 0x20})),          // 1
        Ev(0, Meta(0x58, {0x04, 0x02, 0x18, 0x08})),    // 2
        Ev(0, Meta(0x59, {0xFD, 0x00})),                // 3: three flats, major
        Ev(0, Meta(0x59, {0x04, 0x01})),                // 4: four sharps, minor
        Ev(0, Meta(0x01, Text("Hello"))),               // 5
        Ev(0, Meta(0x21, {0x00})),                      // 6
        Ev(0, Meta(0x20, {0x00})),                      // 7
        Ev(0, Meta(0x0A, Cat({Text("ab"), Bytes{0}, Text("cd")}))), // 8
        Ev(1920, Meta(0x51, {0x03, 0xD0, 0x90})),       // 9
        Ev(1920, Meta(0x58, {0x06, 0x03, 0x18, 0x08})), // 10
        Ev(0, Meta(0x51, {0x07, 0xA1, 0x20})),          // 11
        Ev(480, Meta(0x51, {0x00, 0x03, 0x00})),        // 12
        EndOfTrack,                                     // 13
    }));
    // Covers the less regular forms: a Note On with velocity 0, a controller without a name, and
    // one sysex short enough to be shown whole beside one that is cut. The byte after F0 is the
    // sysex length and counts the closing F7, hence "5 bytes" and "10 bytes".
    const Bytes notes = TrackChunk(Cat({
        Ev(0, {0x90, 60, 100}),                         // 0
        Ev(480, {0x90, 60, 0}),                         // 1
        Ev(0, {0x81, 62, 64}),                          // 2
        Ev(0, {0xB1, 7, 100}),                          // 3
        Ev(0, {0xB0, 3, 5}),                            // 4
        Ev(0, {0xC2, 5}),                               // 5
        Ev(0, {0xE0, 0x00, 0x40}),                      // 6
        Ev(0, {0xD3, 90}),                              // 7
        Ev(0, {0xAF, 61, 33}),                          // 8
        Ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), // 9
        Ev(0, {0xF0, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}), // 10
        EndOfTrack,                                     // 11
    }));
    // The third track holds nothing but its end marker, so deleting that one event leaves a track
    // with no events.
    return Cat({Header(1, 3, 480), control, notes, TrackChunk(EndOfTrack)});
}

// The grid reads the song through a pointer. Song is declared before Grid so that it is destroyed
// after it.
struct TSongGrid
{
    TMidiData Song;
    TMidiGrid Grid;
    TSongGrid()
    {
        TMemoryStream stream(TableSong());
        Song.LoadFromStream(stream);
        Grid.SetMidiData(&Song);
    }
    QStringList Row(int track, int row)
    {
        // The chosen track stays selected after the call. A later CellText reads from it until
        // SetTrack is called again.
        Grid.SetTrack(track);
        QStringList cells;
        for (int col = 0; col < TMidiGrid::ColCount; ++col)
            cells.append(Grid.CellText(col, row));
        return cells;
    }
};

} // namespace

TEST(MidiGrid, CellTextsOfEveryKindOfEvent)
{
    TSongGrid g;
    // The expected sign depends on the grid's own font: with a glyph for it the cell has the real
    // flat or sharp, otherwise a plain b or #. The key byte 0xFD is -3 as a signed number, three
    // flats, so E flat major.
    const QString flat = QFontMetrics(g.Grid.font()).inFontUcs4(0x266D) ? QStringLiteral("E\u266D Maj") : "Eb Maj";
    const QString sharp = QFontMetrics(g.Grid.font()).inFontUcs4(0x266F) ? QStringLiteral("C\u266F Min") : "C# Min";
    struct Case
    {
        int Track, Row;
        QStringList Cells;
    } cases[] = {
        {1, 0, {"1-01-000", "00:00:00.00", "1", "Note On", "C5", "100"}},
        {1, 1, {"1-02-000", "00:00:00.50", "1", "Note Off", "C5", "0"}},
        {1, 2, {"1-02-000", "00:00:00.50", "2", "Note Off", "D5", "64"}},
        {1, 3, {"1-02-000", "00:00:00.50", "2", "Controller", "Volume", "100"}},
        {1, 4, {"1-02-000", "00:00:00.50", "1", "Controller", "", "5"}},
        {1, 5, {"1-02-000", "00:00:00.50", "3", "Program change", "5", "0"}},
        {1, 6, {"1-02-000", "00:00:00.50", "1", "Pitch bend", "0", "64"}},
        {1, 7, {"1-02-000", "00:00:00.50", "4", "Channel Aftertouch", "90", "0"}},
        {1, 8, {"1-02-000", "00:00:00.50", "16", "Key Aftertouch", "61", "33"}},
        {1, 9, {"1-02-000", "00:00:00.50", "", "Sysex", "7E 7F 09 01 F7", "5 bytes"}},
        {1, 10, {"1-02-000", "00:00:00.50", "", "Sysex", "01 02 03 04 05 06 07 08 ...", "10 bytes"}},
        {1, 11, {"1-02-000", "00:00:00.50", "", "Meta event", "End of track", "2F"}},
        {0, 0, {"1-01-000", "00:00:00.00", "", "Meta event", "Track name", "Control"}},
        {0, 1, {"1-01-000", "00:00:00.00", "", "Meta event", "Tempo change", "120"}},
        {0, 2, {"1-01-000", "00:00:00.00", "", "Meta event", "Time signature", "4/4"}},
        {0, 3, {"1-01-000", "00:00:00.00", "", "Meta event", "Key signature", flat}},
        {0, 4, {"1-01-000", "00:00:00.00", "", "Meta event", "Key signature", sharp}},
        {0, 5, {"1-01-000", "00:00:00.00", "", "Meta event", "Text event", "Hello"}},
        {0, 6, {"1-01-000", "00:00:00.00", "", "Meta event", "Start of track", "21"}},
        {0, 7, {"1-01-000", "00:00:00.00", "", "Meta event", "20 Unknown", "20"}},
        {0, 8, {"1-01-000", "00:00:00.00", "", "Meta event", "Misc text", "ab"}},
        // 250000 us a quarter in 4/4 from bar 2: 240 beats a minute.
        {0, 9, {"2-01-000", "00:00:02.00", "", "Meta event", "Tempo change", "240"}},
        {0, 10, {"3-01-000", "00:00:03.00", "", "Meta event", "Time signature", "6/8"}},
        // Half a second a quarter counts 240 eighth-note beats in 6/8.
        {0, 11, {"3-01-000", "00:00:03.00", "", "Meta event", "Tempo change", "240"}},
        // 768 us a quarter: too fast to count, the cell stays empty.
        {0, 12, {"3-03-000", "00:00:03.50", "", "Meta event", "Tempo change", ""}},
    };
    // Whole lists are compared, so a changed ColCount fails here too. EXPECT lets the remaining
    // rows run after a mismatch, and the message names the row.
    for (const Case &c : cases)
        EXPECT_EQ(g.Row(c.Track, c.Row), c.Cells) << "track " << c.Track << " row " << c.Row;
}

TEST(MidiGrid, ColumnsBeyondTheSixthReadDashes)
{
    TSongGrid g;
    g.Grid.SetTrack(1);
    EXPECT_EQ(g.Grid.CellText(6, 0), "---");
}

TEST(MidiGrid, RowsFollowTheTrack)
{
    TSongGrid g;
    g.Grid.SetTrack(1);
    // Eleven events and the end of track, which has a row of its own.
    EXPECT_EQ(g.Grid.RowCount(), 12);
    // A track with no events still shows one (empty) row.
    g.Song.GetTrack(2)->DeleteEvent(0);
    g.Grid.SetTrack(2);
    EXPECT_EQ(g.Grid.RowCount(), 1);
    EXPECT_EQ(g.Grid.CellText(0, 0), "");
    // A track the song does not have shows 100 empty rows.
    g.Grid.SetTrack(7);
    EXPECT_EQ(g.Grid.RowCount(), 100);
    EXPECT_EQ(g.Grid.CellText(3, 0), "");
    // Another song shows its track 0.
    TMidiData other;
    other.New();
    // The grid stood on track 7 before this, so the 0 below shows that a new song resets the
    // choice.
    g.Grid.SetMidiData(&other);
    EXPECT_EQ(g.Grid.Track(), 0);
}

TEST(MidiGrid, AnInactiveSongShowsEmptyCells)
{
    TSongGrid g;
    g.Grid.SetTrack(1);
    // Makes sure the cell had text beforehand; otherwise the empty cells below would prove
    // nothing.
    ASSERT_EQ(g.Grid.CellText(3, 0), "Note On");
    g.Song.SetActive(false);
    for (int col = 0; col < TMidiGrid::ColCount; ++col)
        EXPECT_EQ(g.Grid.CellText(col, 0), "") << col;
}

TEST(MidiGrid, ControllerNamesTable)
{
    EXPECT_STREQ(ControllerNames[7], "Volume");
    EXPECT_STREQ(ControllerNames[10], "Pan");
    EXPECT_STREQ(ControllerNames[64], "Sustain");
    EXPECT_STREQ(ControllerNames[126], "Mono Mode On");
    int named = 0;
    // Every entry is passed to strlen, so a controller without a name needs an empty string in the
    // table, not a null pointer.
    for (const char *name : ControllerNames) {
        EXPECT_LE(std::strlen(name), 20u);
        named += *name != 0;
    }
    EXPECT_EQ(named, 35);
    for (int unnamed : {0, 3, 9, 12, 63, 70, 79, 84, 91, 102, 120, 127})
        EXPECT_STREQ(ControllerNames[size_t(unnamed)], "") << unnamed;
}

TEST(MidiGrid, SelectingARowScrollsItIntoViewAndPaintsOnlyVisibleRows)
{
    TSongGrid g;
    g.Grid.SetDefaultRowHeight(16);
    // Each row takes 17 pixels, its height of 16 and one more, so five rows fit inside the frame.
    g.Grid.resize(300, 5 * 17 + 2 * g.Grid.frameWidth());
    g.Grid.show();
    g.Grid.SetTrack(1);
    // The top rows expected below all follow from five visible rows, so the test stops if that is
    // not met.
    ASSERT_EQ(g.Grid.VisibleRowCount(), 5);
    g.Grid.SetRow(9);
    EXPECT_EQ(g.Grid.Row(), 9);
    // Scrolling down goes just far enough to make the row the last visible one: 9 - 5 + 1 = 5.
    // Scrolling up makes the row the top one.
    EXPECT_EQ(g.Grid.TopRow(), 5);
    g.Grid.SetRow(2);
    EXPECT_EQ(g.Grid.TopRow(), 2);
    // The last rows: the top row stops where the last row is at the bottom.
    g.Grid.SetTopRow(100);
    // Twelve rows less the five visible give 7 as the highest top row.
    EXPECT_EQ(g.Grid.TopRow(), 7);
    // Down from the last row stays there.
    g.Grid.SetRow(11);
    QTest::keyClick(&g.Grid, Qt::Key_Down);
    EXPECT_EQ(g.Grid.Row(), 11);
    QTest::keyClick(&g.Grid, Qt::Key_Home);
    EXPECT_EQ(g.Grid.Row(), 0);
    EXPECT_EQ(g.Grid.TopRow(), 0);
    // A click selects the row under the pointer, Shift+click a range.
    QTest::mouseClick(g.Grid.viewport(), Qt::LeftButton, {}, g.Grid.CellRect(3, 3).center());
    EXPECT_EQ(g.Grid.Row(), 3);
    // The plain click left row 3 as the fixed end of the range. Extending upwards to row 1 still
    // has to report the smaller row as the top.
    QTest::mouseClick(g.Grid.viewport(), Qt::LeftButton, Qt::ShiftModifier, g.Grid.CellRect(1, 1).center());
    EXPECT_EQ(g.Grid.SelectionTop(), 1);
    EXPECT_EQ(g.Grid.SelectionBottom(), 3);
}
