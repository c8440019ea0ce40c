// SPDX-License-Identifier: GPL-3.0-or-later
// The routing of a song's tracks to output ports, checked against what the
// virtual outputs receive.
#include "engine/cmpTrackOutputs.h"

#include "engine/cmpInstrument.h"
#include "model/cmpMidiData.h"
#include "model/unitMidiTrackStream.h"
#include "outputFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The song has exactly the given number of tracks, which is why the cases can expect one output
// per track. The caller owns it and has to keep it alive while a routing points to it.
std::unique_ptr<TMidiData> MakeSong(int tracks)
{
    auto song = std::make_unique<TMidiData>();
    song->New();
    for (int i = 0; i < tracks; ++i)
        song->AddTrack(i);
    return song;
}

class TrackOutputs : public VirtualOutputTest
{
protected:
    // A routing switched on for song on device defaultPort.
    std::unique_ptr<TTrackOutputs> Route(TMidiData *song, int defaultPort)
    {
        // Port and song are set while the routing is still off, so the outputs are made in one go
        // by SetActive. SetActive passes on the exception of a device that fails to open.
        auto routing = std::make_unique<TTrackOutputs>();
        routing->SetDefaultOutputPort(defaultPort);
        routing->SetMidiData(song);
        routing->SetActive(true);
        return routing;
    }
};

} // namespace

TEST_F(TrackOutputs, StartsInactiveWithoutOutputs)
{
    TTrackOutputs routing;
    EXPECT_FALSE(routing.Active());
    EXPECT_EQ(routing.DefaultOutputPort(), 0);
    EXPECT_EQ(routing.MidiData(), nullptr);
    EXPECT_EQ(routing.Count(), 0);
    EXPECT_FALSE(routing.OnEvent);

    // Without a song, switching on makes nothing.
    routing.SetActive(true);
    EXPECT_TRUE(routing.Active());
    EXPECT_EQ(routing.Count(), 0);
}

TEST_F(TrackOutputs, SwitchingOnMakesOneOutputPerTrackSharingTheDefaultDevice)
{
    auto song = MakeSong(3);
    auto routing = Route(song.get(), 1);

    ASSERT_EQ(routing->Count(), 3);
    // Three outputs, yet the device is opened once: the ports share it, as the comparison of their
    // Device pointers below confirms.
    EXPECT_EQ(Midi->OpenOutputCount(1), 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TTrackOutput *output = routing->Items(i);
        EXPECT_EQ(output->Track(), song->GetTrack(i));
        EXPECT_EQ(output->PortId(), 1);
        EXPECT_TRUE(output->Port()->Active());
        EXPECT_EQ(output->Port()->Device(), routing->Items(0)->Port()->Device());
        EXPECT_EQ(output->NextEvent(), 0);
        EXPECT_FALSE(output->Muted());
    }
    // Opening devices sends nothing.
    EXPECT_TRUE(Log(1).empty());
}

TEST_F(TrackOutputs, SwitchingOffFreesEveryOutputLastFirst)
{
    auto song = MakeSong(3);
    auto routing = Route(song.get(), 0);
    routing->Items(0)->Port()->SendShort(0x90, 60, 100);
    routing->Items(1)->Port()->SendShort(0x90, 62, 100);
    routing->Items(1)->Port()->SendShort(0xB0, 7, 100);
    routing->Items(2)->Port()->SendShort(0x90, 64, 100);
    // Clears what the four sends logged, so the log below holds just what switching off sends.
    Midi->Clear(0);

    // Output 2 goes first with its note 64 (0x40), then output 1 with 62 (0x3E), then output 0
    // with 60 (0x3C). Controller 7, set to 100, returns to 0x5A, which is 90, ahead of the last
    // two note-offs.
    routing->SetActive(false);
    // The first port to go resets the shared controllers; the last one closes
    // the device.
    EXPECT_EQ(Log(0), (TLines{"80 40 00", "B0 07 5A", "80 3E 00", "80 3C 00", "RESET"}));
    EXPECT_EQ(routing->Count(), 0);
    EXPECT_FALSE(routing->Active());
    EXPECT_EQ(Midi->OpenOutputCount(0), 0);
    EXPECT_EQ(Sleeps(), std::vector<int>{}); // nothing was pending on the device
}

struct TPortOfCase
{
    int Index;
    int Expected;
};

TEST_F(TrackOutputs, PortOfGivesTheOutputsDeviceOrElseTheDefault)
{
    auto song = MakeSong(3);
    auto routing = Route(song.get(), 1);
    routing->Items(2)->SetPortId(3);
    routing->SetDefaultOutputPort(2); // existing outputs keep their devices

    // Three outputs exist, so 3, 5 and -1 name none and give the new default 2. Indexes 0 and 1
    // still give 1, the default when they were made.
    const TPortOfCase cases[] = {{0, 1}, {1, 1}, {2, 3}, {3, 2}, {5, 2}, {-1, 2}};
    for (const TPortOfCase &c : cases)
        EXPECT_EQ(routing->PortOf(c.Index), c.Expected) << "PortOf(" << c.Index << ")";
    EXPECT_EQ(routing->Items(3), nullptr);
    EXPECT_EQ(routing->Items(-1), nullptr);
    EXPECT_EQ(Midi->OpenOutputCount(1), 1);
    // Changing the default opens nothing by itself; a device is opened when an output is put on
    // it.
    EXPECT_EQ(Midi->OpenOutputCount(2), 0);
    EXPECT_EQ(Midi->OpenOutputCount(3), 1);
}

TEST_F(TrackOutputs, MovingAnOutputSilencesItOnItsOldDevice)
{
    auto song = MakeSong(2);
    auto routing = Route(song.get(), 0);
    // Status 0x95 is a note-on for channel index 5, so the matching release is 0x85 with key 48,
    // or 0x30.
    routing->Items(1)->Port()->SendShort(0x95, 48, 90);
    Midi->ClearAll();

    routing->Items(1)->SetPortId(2);
    EXPECT_EQ(Log(0), (TLines{"85 30 00"})); // device 0 stays open for output 0
    EXPECT_EQ(routing->PortOf(1), 2);
    EXPECT_EQ(Midi->OpenOutputCount(0), 1);
    EXPECT_EQ(Midi->OpenOutputCount(2), 1);
}

TEST_F(TrackOutputs, WritingTheSameSongChangesNothing)
{
    auto song = MakeSong(2);
    auto routing = Route(song.get(), 1);
    routing->Items(1)->SetPortId(2);
    // Kept to tell whether the output is still the same object or has been remade.
    const TTrackOutput *first = routing->Items(0);
    // The set-up has logged messages and perhaps waits of its own. Both records are emptied so
    // that anything found later comes from SetMidiData.
    Midi->ClearAll();
    Sleeps().clear();

    routing->SetMidiData(song.get());
    EXPECT_EQ(routing->Items(0), first);
    EXPECT_EQ(routing->PortOf(1), 2);
    EXPECT_TRUE(Log(1).empty());
    EXPECT_TRUE(Log(2).empty());
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(TrackOutputs, AnotherSongRemakesEveryOutputOnTheDefaultDevice)
{
    auto first = MakeSong(2);
    auto second = MakeSong(3);
    auto routing = Route(first.get(), 1);
    routing->Items(1)->SetPortId(2);

    // The outputs belong to the tracks of the old song, so they are all replaced while the routing
    // stays on. Both songs are declared before routing and outlive it.
    routing->SetMidiData(second.get());
    EXPECT_TRUE(routing->Active());
    ASSERT_EQ(routing->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(routing->Items(i)->Track(), second->GetTrack(i));
        EXPECT_EQ(routing->PortOf(i), 1); // the choice of device 2 is gone
    }
    // The move to device 2 went away with its output, which closes that device; device 1 is open
    // once for the three new outputs.
    EXPECT_EQ(Midi->OpenOutputCount(2), 0);
    EXPECT_EQ(Midi->OpenOutputCount(1), 1);

    // No song: no outputs, still switched on.
    routing->SetMidiData(nullptr);
    EXPECT_TRUE(routing->Active());
    EXPECT_EQ(routing->Count(), 0);
    EXPECT_EQ(Midi->OpenOutputCount(1), 0);
}

TEST_F(TrackOutputs, ASongWrittenWhileOffIsOnlyStored)
{
    auto song = MakeSong(2);
    // The routing is built by hand here, because Route would switch it on.
    TTrackOutputs routing;
    routing.SetMidiData(song.get());
    EXPECT_EQ(routing.MidiData(), song.get());
    EXPECT_FALSE(routing.Active());
    EXPECT_EQ(routing.Count(), 0);
    EXPECT_EQ(Midi->OpenOutputCount(0), 0);
}

TEST_F(TrackOutputs, MutingSilencesExactlyTheOutputsSoundingNotes)
{
    auto song = MakeSong(2);
    auto routing = Route(song.get(), 0);
    TTrackOutput *muted = routing->Items(0);
    muted->Port()->SendShort(0x90, 60, 100);
    // The same key is struck twice on purpose: the port counts note-ons per channel and key, and
    // muting must send one release for each.
    muted->Port()->SendShort(0x90, 60, 100);
    muted->Port()->SendShort(0x91, 62, 100);
    // Shares the device and channel with the muted output, so a release of everything on the
    // channel would wrongly stop this note too.
    routing->Items(1)->Port()->SendShort(0x90, 64, 100);
    Midi->Clear(0);

    muted->SetMuted(true);
    EXPECT_TRUE(muted->Muted());
    EXPECT_EQ(Log(0), (TLines{"80 3C 00", "80 3C 00", "81 3E 00"}));
    EXPECT_EQ(routing->Items(1)->Port()->NoteCounts(0, 64), 1);

    // The counts are back at zero, so muting again has nothing to release, and unmuting does not
    // strike the old notes again.
    Midi->Clear(0);
    muted->SetMuted(true);
    muted->SetMuted(false);
    EXPECT_FALSE(muted->Muted());
    EXPECT_TRUE(Log(0).empty());
}

TEST_F(TrackOutputs, IndexOfTrackFindsTheFirstOutputOfATrack)
{
    auto song = MakeSong(2);
    // A track that is not part of the song, so switching on makes no output for it; it has to be
    // added by hand.
    TMidiTrackStream take;
    take.InitNewTrack();
    auto routing = Route(song.get(), 0);
    EXPECT_EQ(routing->IndexOfTrack(&take), -1);
    EXPECT_EQ(routing->IndexOfTrack(nullptr), -1);

    TTrackOutput *output = routing->AddOutput(&take, 1);
    EXPECT_EQ(routing->Count(), 3);
    EXPECT_EQ(routing->Items(2), output);
    EXPECT_EQ(output->PortId(), 1);
    EXPECT_TRUE(output->Port()->Active());
    EXPECT_EQ(routing->IndexOfTrack(&take), 2);
    EXPECT_EQ(routing->IndexOfTrack(song->GetTrack(1)), 1);

    // The track now has outputs at 1 and 3, and the search from the front still gives 1.
    routing->AddOutput(song->GetTrack(1), 0);
    EXPECT_EQ(routing->IndexOfTrack(song->GetTrack(1)), 1);
}

TEST_F(TrackOutputs, InsertingAnOutputPutsItAtItsPlaceBeforeTheTakes)
{
    auto song = MakeSong(2);
    TMidiTrackStream take;
    take.InitNewTrack();
    auto routing = Route(song.get(), 0);
    routing->AddOutput(&take, 1);
    // Adding a track to the song does not add an output by itself: the routing still has three,
    // with the take at 2, until InsertOutput makes the fourth.
    song->AddTrack(2);

    // Inserting at 2 moves the take up to 3, so indexes of outputs held from before are out of
    // date after this call.
    TTrackOutput *output = routing->InsertOutput(2, song->GetTrack(2), 3);
    ASSERT_EQ(routing->Count(), 4);
    EXPECT_EQ(routing->Items(2), output);
    EXPECT_EQ(output->PortId(), 3);
    EXPECT_TRUE(output->Port()->Active());
    EXPECT_EQ(routing->IndexOfTrack(&take), 3);
    EXPECT_EQ(routing->Items(1)->Track(), song->GetTrack(1));

    // Positions outside the list go to its ends.
    TMidiTrackStream first, last;
    // -4 is taken as 0 and moves the other four up by one. 99 is then taken as 5, the place after
    // the last of five.
    TTrackOutput *atStart = routing->InsertOutput(-4, &first, 0);
    EXPECT_EQ(routing->Items(0), atStart);
    TTrackOutput *atEnd = routing->InsertOutput(99, &last, 0);
    EXPECT_EQ(routing->Items(5), atEnd);
    // The tracks first and last are declared after routing and destroyed before it, so their
    // outputs are removed here. The higher index goes first, as deleting 0 would move the other
    // output down to 4.
    routing->DeleteOutput(5);
    routing->DeleteOutput(0);
}

TEST_F(TrackOutputs, DeletingAnOutputSilencesItAndClosesTheGap)
{
    auto song = MakeSong(3);
    TMidiTrackStream take;
    take.InitNewTrack();
    auto routing = Route(song.get(), 0);
    routing->AddOutput(&take, 1);
    routing->Items(3)->Port()->SendShort(0x92, 67, 100);
    Midi->ClearAll();

    // Key 67 is 0x43, released on channel index 2. This was the one output on device 1, so the
    // device is closed as well, which logs RESET.
    routing->DeleteOutput(3);
    EXPECT_EQ(Log(1), (TLines{"82 43 00", "RESET"}));
    EXPECT_EQ(routing->IndexOfTrack(&take), -1);
    EXPECT_EQ(routing->Count(), 3);

    // Deleting from the middle moves the output of track 2 down to index 1.
    routing->DeleteOutput(1);
    EXPECT_EQ(routing->Count(), 2);
    EXPECT_EQ(routing->Items(1)->Track(), song->GetTrack(2));

    // With two outputs left, 2 is just past the end and -1 before the start; both calls are
    // ignored.
    routing->DeleteOutput(2);
    routing->DeleteOutput(-1);
    EXPECT_EQ(routing->Count(), 2);
}

TEST_F(TrackOutputs, RewindSendsEveryOutputBackToItsFirstEvent)
{
    auto song = MakeSong(3);
    auto routing = Route(song.get(), 0);
    // The positions 4, 5 and 6 all differ from zero, so an output that Rewind missed would show.
    for (int i = 0; i < 3; ++i)
        routing->Items(i)->SetNextEvent(i + 4);
    EXPECT_EQ(routing->Items(2)->NextEvent(), 6);
    routing->Rewind();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(routing->Items(i)->NextEvent(), 0);
}

TEST_F(TrackOutputs, SendPatchesSelectsEachTracksBankAndProgramInOrder)
{
    std::unique_ptr<TInstrument> instrument = std::make_unique<TInstrument>();
    instrument->SetBankChangeRec({1, 0});
    // The port is given a plain pointer, so the instrument stays owned by this case and has to
    // live as long as patches are sent.
    SetPortInstrument(0, instrument.get());
    auto song = MakeSong(3);
    // Tracks 0 and 1 each need a bank select (controller 0) and a program change: track 1 gives B1
    // 00 02 and C1 0A 00 for bank 2, program 10. Track 2, with bank 127 and program 0, sends
    // nothing.
    struct { int Channel, Bank, Patch; } tracks[] = {{0, 0, 5}, {1, 2, 10}, {9, 127, 0}};
    for (int i = 0; i < 3; ++i) {
        song->GetTrack(i)->Channel = uint8_t(tracks[i].Channel);
        song->GetTrack(i)->Bank = uint8_t(tracks[i].Bank);
        song->GetTrack(i)->Patch = uint8_t(tracks[i].Patch);
    }
    auto routing = Route(song.get(), 0);

    routing->SendPatches();
    // Track 2's bank and program are what a fresh device holds already.
    EXPECT_EQ(Log(0), (TLines{"B0 00 00", "C0 05 00", "B1 00 02", "C1 0A 00"}));

    Midi->Clear(0);
    // The bank and program last sent are remembered, so selecting the same ones again sends
    // nothing.
    routing->SendPatches();
    EXPECT_TRUE(Log(0).empty());

    // The bank is unchanged, so the program change to 11 (0x0B) goes out without a bank select
    // before it.
    song->GetTrack(1)->Patch = 11;
    routing->Items(1)->SendPatch();
    EXPECT_EQ(Log(0), (TLines{"C1 0B 00"}));
}

TEST_F(TrackOutputs, AllNotesOffAndResetControllersReachEveryDevice)
{
    auto song = MakeSong(1);
    TMidiTrackStream take;
    take.InitNewTrack();
    auto routing = Route(song.get(), 0);
    routing->AddOutput(&take, 1);
    // Output 0 plays key 60 on device 0 and the take's output key 61 on device 1, so each log
    // shows which device was reached.
    for (int i = 0; i < 2; ++i) {
        routing->Items(i)->Port()->SendShort(0x90, uint8_t(60 + i), 100);
        routing->Items(i)->Port()->SendShort(0xB0, 7, 100);
    }
    Midi->ClearAll();

    // Releases the notes and leaves controller 7 at 100; the reset further down puts it back to 90
    // (0x5A) and sends no note-offs.
    routing->AllNotesOff();
    EXPECT_EQ(Log(0), (TLines{"80 3C 00"}));
    EXPECT_EQ(Log(1), (TLines{"80 3D 00"}));

    Midi->ClearAll();
    routing->ResetControllers();
    EXPECT_EQ(Log(0), (TLines{"B0 07 5A"}));
    EXPECT_EQ(Log(1), (TLines{"B0 07 5A"}));
}

TEST_F(TrackOutputs, ADeviceThatWillNotOpenStopsSwitchingOnAtTheFirstTrack)
{
    auto song = MakeSong(4);
    // The failure is set before switching on, so already the first of the four tracks meets it.
    Midi->SetOutputFails(2, true);
    TTrackOutputs routing;
    routing.SetDefaultOutputPort(2);
    routing.SetMidiData(song.get());
    try {
        routing.SetActive(true);
        ADD_FAILURE() << "no exception";
    } catch (const EMidiOutputPort &e) {
        EXPECT_STREQ(e.what(), "Unable to open port");
    }
    // The exception does not undo the switch: the routing counts as active, holds the one output
    // whose port failed, and has none for the other three tracks.
    EXPECT_TRUE(routing.Active());
    ASSERT_EQ(routing.Count(), 1);
    EXPECT_FALSE(routing.Items(0)->Port()->Active());
    EXPECT_EQ(routing.PortOf(0), 2);

    // The failed output takes everything without sending it.
    song->GetTrack(0)->Patch = 9;
    routing.SendPatches();
    routing.Items(0)->Port()->SendShort(0x90, 60, 100);
    routing.AllNotesOff();
    EXPECT_TRUE(Log(2).empty());

    // Off and on again, with the device free, routes every track.
    Midi->SetOutputFails(2, false);
    routing.SetActive(false);
    routing.SetActive(true);
    // Four and not five: switching off freed the failed output before the new ones were made.
    EXPECT_EQ(routing.Count(), 4);
    EXPECT_EQ(Midi->OpenOutputCount(2), 1);
}

TEST_F(TrackOutputs, AnOutputAddedForAFailingDeviceStaysInactive)
{
    auto song = MakeSong(2);
    TMidiTrackStream take;
    take.InitNewTrack();
    auto routing = Route(song.get(), 0);
    Midi->SetOutputFails(3, true);

    // The output is in the list before its port is opened, so it remains at index 2 after the
    // exception, and a caller who does not want it has to delete it.
    EXPECT_THROW(routing->AddOutput(&take, 3), EMidiOutputPort);
    ASSERT_EQ(routing->Count(), 3);
    EXPECT_EQ(routing->Items(2)->Track(), &take);
    EXPECT_FALSE(routing->Items(2)->Port()->Active());
    EXPECT_TRUE(routing->Items(0)->Port()->Active());
    EXPECT_TRUE(routing->Items(1)->Port()->Active());
    // The half-opened device left its slot empty behind the open one.
    EXPECT_EQ(PhysicalPortSlots(), 2);
    EXPECT_NE(PhysicalPorts(0), nullptr);
    EXPECT_EQ(PhysicalPorts(1), nullptr);
}

TEST_F(TrackOutputs, ASilentOutputIsRoutedButOpensNothing)
{
    auto song = MakeSong(2);
    auto routing = Route(song.get(), 0);
    Midi->ClearAll();
    TMidiTrackStream take;
    take.InitNewTrack();
    // Unlike AddOutput, this records the device number without opening the port, so PortId and
    // PortOf answer 2 while the port stays inactive.
    TTrackOutput *output = routing->AddSilentOutput(&take, 2);
    EXPECT_EQ(routing->Count(), 3);
    EXPECT_EQ(routing->Items(2), output);
    EXPECT_EQ(output->PortId(), 2);
    EXPECT_FALSE(output->Port()->Active());
    EXPECT_EQ(routing->PortOf(2), 2);
    // What is sent to it goes nowhere.
    output->Port()->SendShort(0x90, 60, 100);
    EXPECT_TRUE(Log(2).empty());
    // The note is not counted as sounding either, so the port has no release to send for it later.
    EXPECT_EQ(output->Port()->NoteCounts(0, 60), 0);
}
