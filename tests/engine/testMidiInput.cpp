// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiInput.h"

#include "engine/cmpMidiOutput.h"
#include "model/unitMidiTrackStream.h"
#include "tests/engine/outputFixtures.h"
#include "tests/engine/songFixtures.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// These tests play MIDI messages and sysex blocks into TMidiInput through a virtual device and
// check what is recorded, echoed and handed to the handlers. Most use the fixture's Input on
// device 0, feed messages with a millisecond time stamp, stop the recording, and compare the filed
// take's ticks and bytes with values worked out from 480 ticks per 500 ms. Echoed messages are
// read back from the log of the virtual output port. Handler calls wait in the Ui queue, so a test
// has to call ProcessPending before it can expect them. Two tests feed from a second thread while
// the main thread edits the song or starts and stops recording.
uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2 = 0) { return PackShortMessage(status, data1, data2); }

// The channel events of a track as (tick, "status data1 data2").
std::vector<std::pair<int32_t, std::string>> ChannelEvents(const TMidiTrackStream &track)
{
    std::vector<std::pair<int32_t, std::string>> events;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        // Meta events are skipped, so expected lists hold just what was played and not the events
        // a take carries of its own.
        if (Midi::IsChannelMessage(event->Data.Status))
            events.emplace_back(event->Time, Hex(event->Data.Status, event->Data.Data1, event->Data.Data2));
    }
    return events;
}

class MidiInputTest : public VirtualOutputTest
{
protected:
    // A song at 480 ticks per quarter and 500 ms per quarter note.
    MidiInputTest() : Song(480, 1) { Song.Tempo(0, 500000); }

    // The base fixture goes first because the virtual Midi device must be there before device 0
    // can be opened on it. The poster is set before opening, so handler events already have a
    // queue to go to when the first message comes in.
    void SetUp() override
    {
        VirtualOutputTest::SetUp();
        Input = std::make_unique<TMidiInput>();
        Input->SetPostToUi(Ui.Poster());
        Input->SetDeviceOpen(0, true);
        ASSERT_TRUE(Input->DeviceOpen(0));
    }
    // Input goes before the base fixture is torn down, as it still holds device 0 and perhaps an
    // echo port of it.
    void TearDown() override
    {
        Input.reset();
        VirtualOutputTest::TearDown();
    }

    // Records the messages, fed at the given time stamps, into one take.
    TMidiTrackStream &RecordTake(const std::vector<std::pair<uint32_t, uint32_t>> &messages, int32_t startMs = 0)
    {
        // The start time has to be written before recording begins; one written during a take
        // counts only for the next.
        Input->SetRecordStartTime(startMs);
        Input->SetRecording(true, &Song.Data);
        for (const auto &[message, time] : messages)
            EXPECT_TRUE(Midi->FeedShort(0, message, time));
        Input->SetRecording(false, nullptr);
        // Stopping files the take at the end of the list, so the last index is the one just made.
        // Input keeps owning it, and the reference is good only until that take is deleted or
        // Input is destroyed.
        return *Input->Takes(Input->TakeCount() - 1);
    }

    TTestSong Song;
    TUiQueue Ui;
    std::unique_ptr<TMidiInput> Input;
};

TEST_F(MidiInputTest, StartsWithoutEchoOverrideStepModeOrTakes)
{
    TMidiInput input;
    EXPECT_EQ(input.EchoPort(), TMidiInput::NoEcho);
    EXPECT_EQ(input.ChannelOverride(), -1);
    EXPECT_FALSE(input.StepMode());
    EXPECT_FALSE(input.Recording());
    EXPECT_EQ(input.TakeCount(), 0);
    EXPECT_EQ(input.NextTakeName(), "Take 1");
}

TEST_F(MidiInputTest, RecordsAtTheTickOfTheSongTime)
{
    // Started at song time 2000 ms: a note 500 ms later is at 2500 ms, which
    // is five quarters of 480 ticks.
    TMidiTrackStream &take = RecordTake({{Msg(0x90, 60, 100), 500}, {Msg(0x80, 60, 0), 750}}, 2000);
    const std::vector<std::pair<int32_t, std::string>> expected = {{2400, "90 3C 64"}, {2640, "80 3C 00"}};
    EXPECT_EQ(ChannelEvents(take), expected);
    EXPECT_EQ(take.GetName(), "Take 1");
    // The note-on is looked up by its tick, 2400, and its partner must be the note-off at 2750 ms
    // of song time: 2750 * 480 / 500 = 2640.
    const TTrackEvent *noteOn = take.GetEvent(take.FindEvent(2400, false));
    ASSERT_NE(take.Partner(noteOn), nullptr) << "the filed take has its notes paired";
    EXPECT_EQ(take.Partner(noteOn)->Time, 2640);
}

TEST_F(MidiInputTest, ADeviceOpenedAfterRecordingBeganCountsFromTheRecordingsStart)
{
    // SetUp has already opened device 0, so it is closed here to let the recording begin without
    // it.
    Input->SetDeviceOpen(0, false);
    Input->SetRecordStartTime(0);
    Input->SetRecording(true, &Song.Data);
    // Taken after recording has begun, so the measured span can't be longer than the true one at
    // its start; the extra millisecond in the upper bound makes up for this and for the rounding
    // down of the cast.
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a device slow to open
    Input->SetDeviceOpen(0, true);
    const auto openedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    // Played 500 ms after the device opened: at least 530 ms into the take.
    Midi->FeedShort(0, Msg(0x90, 60, 100), 500);
    Input->SetRecording(false, nullptr);
    const auto events = ChannelEvents(*Input->Takes(0));
    ASSERT_EQ(events.size(), 1u);
    // The time stamp 500 counts from the opening of the device, and the 30 ms sleep comes on top.
    // The lower bound is 530 * 480 / 500 = 508 in whole ticks; without the added delay the note
    // would land at 480 and fail.
    EXPECT_GE(events[0].first, 530 * 480 / 500);
    EXPECT_LE(events[0].first, (501 + openedMs) * 480 / 500);
}

TEST_F(MidiInputTest, AStartTimeWrittenWhileRecordingWaitsForTheNextTake)
{
    Input->SetRecordStartTime(2000);
    Input->SetRecording(true, &Song.Data);
    Input->SetRecordStartTime(9000); // a second Record while recording
    Midi->FeedShort(0, Msg(0x90, 60, 100), 500);
    Input->SetRecording(false, nullptr);
    // The running take keeps its start of 2000 ms, so the note is at 2500 ms, tick 2400. The next
    // take starts at 9000 ms, and its note at time stamp 0 lands on 9000 * 480 / 500 = 8640.
    EXPECT_EQ(ChannelEvents(*Input->Takes(0)), (std::vector<std::pair<int32_t, std::string>>{{2400, "90 3C 64"}}));
    EXPECT_EQ(ChannelEvents(RecordTake({{Msg(0x90, 61, 100), 0}}, 9000)),
              (std::vector<std::pair<int32_t, std::string>>{{8640, "90 3D 64"}}));
}

TEST_F(MidiInputTest, EchoAndChannelOverride)
{
    // One row gives the echo port and channel override to set, then the lines expected on output
    // port 1 and the one event expected in the take. Channels count from zero, so override 3 turns
    // status 90 into 93.
    struct TCase
    {
        int EchoPort;
        int Override;
        TLines Echoed;
        std::string Recorded;
    };
    const TCase cases[] = {
        {TMidiInput::NoEcho, 3, {}, "90 3C 64"},  // no echo: recorded as played
        {1, -1, {"90 3C 64"}, "90 3C 64"},
        {1, 3, {"93 3C 64"}, "93 3C 64"},         // echoed and recorded on channel 3
    };
    for (const TCase &c : cases) {
        TMidiInput input;
        // A fresh input per case uses device 1, because the fixture's Input already holds device
        // 0.
        input.SetDeviceOpen(1, true);
        input.SetEchoPort(c.EchoPort);
        input.SetChannelOverride(c.Override);
        // Cleared after the port and override are set, so whatever those calls sent is not taken
        // for an echo.
        Midi->ClearAll();
        input.SetRecording(true, &Song.Data);
        Midi->FeedShort(1, Msg(0x90, 60, 100), 0);
        input.SetRecording(false, nullptr);
        EXPECT_EQ(Log(1), c.Echoed) << c.EchoPort << " " << c.Override;
        const std::vector<std::pair<int32_t, std::string>> recorded = {{0, c.Recorded}};
        EXPECT_EQ(ChannelEvents(*input.Takes(0)), recorded) << c.EchoPort << " " << c.Override;
        EXPECT_EQ(input.Takes(0)->OutputPort, c.EchoPort) << "the take plays where it was echoed";
        input.SetEchoPort(TMidiInput::NoEcho);
    }
}

TEST_F(MidiInputTest, MessagesWithoutRecordingOrStepModeAreOnlyEchoed)
{
    Input->SetEchoPort(2);
    EXPECT_TRUE(Midi->FeedShort(0, Msg(0xB0, 7, 100), 0));
    EXPECT_EQ(Log(2), (TLines{"B0 07 64"}));
    EXPECT_EQ(Input->TakeCount(), 0);
    // With no step mode and no system message there is nothing for a handler, so nothing may have
    // been queued.
    EXPECT_EQ(Ui.ProcessPending(), 0);
}

TEST_F(MidiInputTest, SystemMessagesAreNeverRecordedNorSteppedAndClockGoesToItsHandler)
{
    std::vector<std::string> system, steps;
    Input->OnSystemMessage = [&](TMidiInput *, const TEventData &d) { system.push_back(Hex(d.Status, d.Data1, d.Data2)); };
    TMidiTrackStream &take = RecordTake({{Msg(0xF8, 0), 0}, {Msg(0xFE, 0), 1}, {Msg(0xF2, 5, 1), 2}, {Msg(0xFA, 0), 3},
                                         {Msg(0x90, 64, 1), 4}});
    // The note comes at 4 ms, and 4 * 480 / 500 = 3.84 is cut down to tick 3.
    EXPECT_EQ(ChannelEvents(take), (std::vector<std::pair<int32_t, std::string>>{{3, "90 40 01"}}));
    Ui.ProcessPending();
    // Of the four system messages fed, just F8 and FE reach the handler; F2 and FA are dropped.
    EXPECT_EQ(system, (std::vector<std::string>{"F8 00 00", "FE 00 00"}));

    Input->OnStepData = [&](TMidiInput *, const TEventData &d) { steps.push_back(Hex(d.Status, d.Data1, d.Data2)); };
    Input->SetStepMode(true);
    for (uint32_t message : {Msg(0xF8, 0), Msg(0xFE, 0), Msg(0x90, 60, 90), Msg(0x80, 60, 0)})
        Midi->FeedShort(0, message, 0);
    EXPECT_TRUE(steps.empty()) << "step data waits for the user-interface thread";
    Ui.ProcessPending();
    EXPECT_EQ(steps, (std::vector<std::string>{"90 3C 5A", "80 3C 00"}));
    // Two from the take and two more from step mode: clock messages go to their own handler in
    // both modes and don't turn up among the steps.
    EXPECT_EQ(system.size(), 4u);
}

TEST_F(MidiInputTest, StepModeMessagesAreNotRecorded)
{
    Input->OnStepData = [](TMidiInput *, const TEventData &) {};
    Input->SetStepMode(true);
    TMidiTrackStream &take = RecordTake({{Msg(0x90, 60, 90), 10}});
    EXPECT_TRUE(ChannelEvents(take).empty());
}

// Step data, system messages and sysex have separate handlers but must share one queue order. The
// kinds are interleaved here, so delivery grouped by kind would give a different list.
TEST_F(MidiInputTest, HandlerEventsKeepArrivalOrderAcrossKinds)
{
    std::vector<std::string> seen;
    Input->OnStepData = [&](TMidiInput *, const TEventData &d) { seen.push_back("step " + Hex(d.Status, d.Data1, d.Data2)); };
    Input->OnSystemMessage = [&](TMidiInput *, const TEventData &) { seen.push_back("clock"); };
    Input->OnSysexData = [&](TMidiInput *, const uint8_t *, uint16_t length) {
        seen.push_back("sysex " + std::to_string(length));
    };
    Input->SetStepMode(true);
    Midi->FeedShort(0, Msg(0x90, 60, 90), 0);
    Midi->FeedShort(0, Msg(0xF8, 0), 0);
    Midi->FeedSysex(0, {0xF0, 0x01, 0xF7}, 0);
    Midi->FeedShort(0, Msg(0x80, 60, 0), 0);
    Ui.ProcessPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"step 90 3C 5A", "clock", "sysex 3", "step 80 3C 00"}));
}

TEST_F(MidiInputTest, SysexArrivesWholeAndTooLongIsRefusedWhole)
{
    std::vector<std::vector<uint8_t>> received;
    Input->OnSysexData = [&](TMidiInput *, const uint8_t *data, uint16_t length) {
        received.emplace_back(data, data + length);
    };
    // The handler's length is a uint16_t, so 65535 bytes is the longest block it can describe. At
    // 65536 the length would wrap to 0, and the block must be refused as a whole, not cut short.
    std::vector<uint8_t> longest(65535, 0x11), tooLong(65536, 0x22);
    longest.front() = tooLong.front() = 0xF0;
    longest.back() = tooLong.back() = 0xF7;
    Midi->FeedSysex(0, longest, 0);
    Midi->FeedSysex(0, tooLong, 0);
    Ui.ProcessPending();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], longest);
}

TEST_F(MidiInputTest, TakeNumbersFollowTheLargest)
{
    for (int i = 0; i < 4; ++i)
        RecordTake({});
    Input->Takes(0)->SetName("Take 1");
    Input->Takes(1)->SetName("Take 3");
    Input->Takes(2)->SetName("take 9");   // case matters
    Input->Takes(3)->SetName("Takeover"); // not "Take " and a number
    // Only "Take 1" and "Take 3" count, so the largest number is 3 and the next name is "Take 4",
    // although four takes exist.
    EXPECT_EQ(Input->NextTakeName(), "Take 4");
    EXPECT_EQ(RecordTake({}).GetName(), "Take 4");

    // This name has the "Take " prefix but no valid number after it, so the conversion throws.
    // Starting a recording meets the same error, and must then leave recording off and the list at
    // its five takes.
    Input->Takes(2)->SetName("Take 2b");
    EXPECT_THROW(Input->NextTakeName(), EConvertError);
    EXPECT_THROW(Input->SetRecording(true, &Song.Data), EConvertError);
    EXPECT_FALSE(Input->Recording());
    EXPECT_EQ(Input->TakeCount(), 5);
}

TEST_F(MidiInputTest, RecordingTwiceMakesOneTakeAndDeleteFreesIt)
{
    // A repeated start must not begin a second take, and a repeated stop must not file one.
    Input->SetRecording(true, &Song.Data);
    Input->SetRecording(true, &Song.Data);
    Input->SetRecording(false, nullptr);
    Input->SetRecording(false, nullptr);
    ASSERT_EQ(Input->TakeCount(), 1);
    RecordTake({});
    EXPECT_EQ(Input->Takes(1)->GetName(), "Take 2");
    Input->DeleteTake(0);
    ASSERT_EQ(Input->TakeCount(), 1);
    // Deleting shifts later takes down by one index but leaves their names alone. The next name
    // follows the largest number still in use, 2, and not the count, which would give "Take 2"
    // again.
    EXPECT_EQ(Input->Takes(0)->GetName(), "Take 2");
    EXPECT_EQ(Input->NextTakeName(), "Take 3");
    Input->DeleteTake(5); // no such take
    EXPECT_EQ(Input->TakeCount(), 1);
}

TEST_F(MidiInputTest, EchoPortWrites)
{
    Input->SetEchoPort(1);
    EXPECT_EQ(Input->EchoPort(), 1);
    EXPECT_EQ(Midi->OpenOutputCount(1), 1);
    Midi->ClearAll();
    // Both logs are emptied so that any message or wait caused by setting the same port again
    // would show.
    Sleeps().clear();
    Input->SetEchoPort(1); // the same number: nothing happens
    EXPECT_TRUE(Log(1).empty());
    EXPECT_TRUE(Sleeps().empty());

    Midi->FeedShort(0, Msg(0x90, 60, 100), 0);
    Input->SetEchoPort(2); // the old echo releases its note
    EXPECT_EQ(Log(1).front(), "90 3C 64");
    EXPECT_EQ(Log(1)[1], "80 3C 00");
    EXPECT_EQ(Midi->OpenOutputCount(1), 0);
    EXPECT_EQ(Midi->OpenOutputCount(2), 1);

    Input->SetEchoPort(TMidiInput::NoEcho);
    EXPECT_EQ(Input->EchoPort(), TMidiInput::NoEcho);
    EXPECT_EQ(Midi->OpenOutputCount(2), 0);

    Midi->SetOutputFails(3, true);
    // A port that can't be opened throws, and the echo must stay off instead of naming a port that
    // isn't open.
    EXPECT_THROW(Input->SetEchoPort(3), EMidiOutputPort);
    EXPECT_EQ(Input->EchoPort(), TMidiInput::NoEcho);
}

TEST_F(MidiInputTest, ChannelOverrideChangeReleasesEchoedNotes)
{
    Input->SetEchoPort(1);
    Input->SetChannelOverride(2);
    Midi->FeedShort(0, Msg(0x90, 60, 100), 0);
    // The echoed note-on is removed from the log, so the first line seen later is the release.
    Midi->ClearAll();
    Input->SetChannelOverride(2); // unchanged
    EXPECT_TRUE(Log(1).empty());
    Input->SetChannelOverride(5);
    EXPECT_EQ(Input->ChannelOverride(), 5);
    ASSERT_FALSE(Log(1).empty());
    // The note-off must go out on channel 2, where the note was started; sent on the new channel 5
    // it would leave the note sounding.
    EXPECT_EQ(Log(1).front(), "82 3C 00");
}

TEST_F(MidiInputTest, DevicesOpenOnceAndOnlyZeroToSeven)
{
    EXPECT_TRUE(Midi->InputStarted(0));
    Input->SetDeviceOpen(0, true); // already open
    EXPECT_TRUE(Input->DeviceOpen(0));
    // Device numbers above 7 are ignored without an exception, and a device that fails to open
    // likewise just stays closed.
    Input->SetDeviceOpen(8, true);
    EXPECT_FALSE(Input->DeviceOpen(8));
    Midi->SetInputFails(1, true);
    Input->SetDeviceOpen(1, true);
    EXPECT_FALSE(Input->DeviceOpen(1));
    Input->SetDeviceOpen(0, false);
    EXPECT_FALSE(Input->DeviceOpen(0));
    EXPECT_FALSE(Midi->InputOpen(0));
}

TEST_F(MidiInputTest, ATakeGrowsPastAHundredThousandEvents)
{
    Input->SetRecording(true, &Song.Data);
    constexpr uint32_t Messages = 150000;
    // Ten messages share each millisecond, so many events fall on the same tick and still have to
    // be kept one by one. The mask holds the data byte within 0 to 127, as a larger one would be
    // refused.
    for (uint32_t i = 0; i < Messages; ++i)
        Midi->FeedShort(0, Msg(0xB0, 1, uint8_t(i & 0x7F)), i / 10);
    Input->SetRecording(false, nullptr);
    EXPECT_EQ(Input->Takes(0)->EventCount(), int(Messages) + 3) << "every message, and the take's three meta events";
}

TEST_F(MidiInputTest, AFullTakeClosesItsNotesSaysSoAndOnlyEchoesTheRest)
{
    int notices = 0;
    Input->OnTakeFull = [&](TMidiInput *) { ++notices; };
    Input->SetEchoPort(1);
    // Nine events: the three meta events and room for six, of which the
    // take keeps one for the note-off of every note still sounding.
    Input->SetTakeCapacity(9);
    // Room is counted as events kept plus one note-off per sounding note. The first four messages
    // bring this to 2, 4, 5 and 5 of six. Note 64 would need 5 + 2 = 7, so the take stops at 2000
    // ms, tick 1920, and note 62 is closed there and not at its own release.
    TMidiTrackStream &take = RecordTake({{Msg(0x90, 60, 100), 0},
                                         {Msg(0x90, 62, 100), 500},
                                         {Msg(0xB0, 7, 90), 1000},
                                         {Msg(0x80, 60, 0), 1500},
                                         {Msg(0x90, 64, 100), 2000}, // no room left: the take stops here
                                         {Msg(0x80, 62, 0), 2500},
                                         {Msg(0x80, 64, 0), 3000}});
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {0, "90 3C 64"}, {480, "90 3E 64"}, {960, "B0 07 5A"}, {1440, "80 3C 00"}, {1920, "80 3E 00"}};
    EXPECT_EQ(ChannelEvents(take), expected) << "the sounding note ends where the take stopped";
    // Dropped are the note-on of 64 and both later note-offs; the note-off written to close 62 is
    // not a played message and doesn't count.
    EXPECT_EQ(Input->DroppedMessages(), 3);
    EXPECT_EQ(Log(1).size(), 7u) << "everything played is still heard";
    EXPECT_EQ(notices, 0) << "told on the user-interface thread";
    Ui.ProcessPending();
    EXPECT_EQ(notices, 1);

    // The next take starts empty and counts afresh.
    Input->SetTakeCapacity(TMidiInput::TakeCapacity);
    RecordTake({{Msg(0x90, 60, 100), 0}});
    EXPECT_EQ(Input->DroppedMessages(), 0);
}

// Data bytes must be below 0x80, and a message is refused whole if one it uses is not. The program
// change at 4 ms passes because its second byte is unused; that byte is echoed and recorded as 00.
// Its tick is 3.84 cut down to 3, and the last note's is 4.8 cut down to 4.
TEST_F(MidiInputTest, AMessageWithABadDataByteIsNeitherEchoedNorRecorded)
{
    Input->SetEchoPort(1);
    TMidiTrackStream &take = RecordTake({{Msg(0x90, 0xFF, 0xFF), 0},
                                         {Msg(0x90, 60, 0x80), 1},
                                         {Msg(0xB0, 0x80, 1), 2},
                                         {Msg(0xC0, 0x85), 3},
                                         {Msg(0xC0, 5, 0xFF), 4}, // a program change has one data byte
                                         {Msg(0x90, 60, 100), 5}});
    const std::vector<std::pair<int32_t, std::string>> expected = {{3, "C0 05 00"}, {4, "90 3C 64"}};
    EXPECT_EQ(ChannelEvents(take), expected);
    EXPECT_EQ(Log(1), (TLines{"C0 05 00", "90 3C 64"}));
}

TEST_F(MidiInputTest, AnEditOfTheTempoTrackWhileRecordingIsFollowed)
{
    Input->SetRecording(true, &Song.Data);
    Midi->FeedShort(0, Msg(0x90, 60, 100), 1000);
    // The window slows the song to 1000 ms a quarter from the start.
    Song.Tempo(0, 1000000);
    Midi->FeedShort(0, Msg(0x80, 60, 0), 2000);
    Input->SetRecording(false, nullptr);
    // The first note is placed under the old tempo: 1000 ms is two quarters, tick 960. The second
    // is placed under the new one, where 2000 ms is again two quarters. Both share a tick, and the
    // note-off must still follow the note-on.
    const std::vector<std::pair<int32_t, std::string>> expected = {{960, "90 3C 64"}, {960, "80 3C 00"}};
    EXPECT_EQ(ChannelEvents(*Input->Takes(0)), expected);
}

TEST_F(MidiInputTest, RecordingReadsTheTempoMapOnlyUnderTheSongLock)
{
    // The window edits the tempo track and adds tracks under the song lock
    // while messages arrive; a ThreadSanitizer build of this test shows
    // any read of the song made without it.
    const auto songLock = std::make_shared<TMidiInput::TLock>();
    TMidiInput input;
    // The lock is shared with the input, which has to take it itself whenever a message makes it
    // read the tempo map; the player thread below feeds without holding it.
    input.SetSendLock(songLock);
    input.SetDeviceOpen(1, true);
    input.SetRecording(true, &Song.Data);
    constexpr uint32_t Messages = 20000;
    std::atomic<bool> done{false};
    std::thread player([&] {
        for (uint32_t i = 0; i < Messages; ++i)
            Midi->FeedShort(1, Msg(0xB0, 1, uint8_t(i & 0x7F)), i);
        done = true;
    });
    // A tempo change comes and goes; now and then a track is added, which
    // moves the song's list of tracks.
    for (int i = 0, added = -1; !done; ++i) {
        std::lock_guard lock(*songLock);
        if (added >= 0) {
            Song.Track(0).DeleteEvent(std::exchange(added, -1));
        } else {
            const uint8_t tempo[3] = {0x06, 0x1A, uint8_t(i)};
            added = Song.Track(0).EventIndex(Song.Track(0).InsertMetaEvent(i % 5000, Midi::MetaTempo, tempo, 3));
        }
        // The limit of 100 keeps the song from growing without end on a slow run.
        if (i % 64 == 0 && Song.Data.TrackCount() < 100)
            Song.Data.AddTrack(Song.Data.TrackCount());
    }
    // Joined before recording stops, so all 20000 messages are in the take. Only their number is
    // checked, since their ticks depend on which tempo was in force as each one arrived.
    player.join();
    input.SetRecording(false, nullptr);
    EXPECT_EQ(input.Takes(0)->EventCount(), int(Messages) + 3);
}

TEST_F(MidiInputTest, StoppingWhileMessagesArriveFilesWholeTakes)
{
    std::atomic<bool> done{false};
    // The player never pauses and sends no note-offs, so a stop can fall in the middle of a
    // message with notes still sounding.
    std::thread player([&] {
        for (uint32_t i = 0; !done; ++i)
            Midi->FeedShort(0, Msg(0x90, uint8_t(i & 0x7F), 1), i);
    });
    for (int i = 0; i < 50; ++i) {
        Input->SetRecording(true, &Song.Data);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        Input->SetRecording(false, nullptr);
    }
    done = true;
    player.join();
    // Each start and stop files one take, even if no message happened to arrive in its 200
    // microseconds.
    ASSERT_EQ(Input->TakeCount(), 50);
    for (int i = 0; i < Input->TakeCount(); ++i) {
        const TMidiTrackStream &take = *Input->Takes(i);
        const TTrackEvent *last = take.GetEvent(take.EventCount() - 1);
        // A message added after the take was closed would stand behind the end of track and show
        // up here as a channel status.
        EXPECT_EQ(last->Data.Status, Midi::Meta) << "the end of track stays last";
    }
}

TEST_F(MidiInputTest, QueuedHandlerEventsAfterDestructionAreDropped)
{
    int calls = 0;
    Input->OnStepData = [&](TMidiInput *, const TEventData &) { ++calls; };
    Input->SetStepMode(true);
    Midi->FeedShort(0, Msg(0x90, 60, 1), 0);
    Input.reset();
    // The queued entry is still run and counted, but it must notice that its input is gone and
    // return without calling the handler.
    EXPECT_EQ(Ui.ProcessPending(), 1);
    EXPECT_EQ(calls, 0);
}

} // namespace
