// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitVirtualMidi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Packs the bytes into the same 32-bit form that the service records, so tests can compare sent
// and received values directly. The second data byte defaults to zero for messages that carry only
// one, such as program change (0xC3, 5).
uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2 = 0) { return PackShortMessage(status, data1, data2); }

// The process id at the end keeps test runs going on at the same time from sharing a log file. The
// name has to keep tests within one process apart.
std::string TempPath(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()))).string();
}

std::vector<std::string> ReadLines(const std::string &path)
{
    // A file that can't be opened gives an empty list, because getline fails at once. Callers
    // therefore assert the size before they index into the result.
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

TEST(VirtualMidi, ListsFourOutputsAndTwoInputs)
{
    TVirtualMidiService service("");
    ASSERT_EQ(service.OutputCount(), 4);
    ASSERT_EQ(service.InputCount(), 2);
    EXPECT_EQ(service.OutputName(0), "Virtual Out 1");
    EXPECT_EQ(service.OutputName(3), "Virtual Out 4");
    EXPECT_EQ(service.InputName(0), "Virtual In 1");
    EXPECT_EQ(service.InputName(1), "Virtual In 2");
    // One past the last index and -1 are both valid to ask for: a name comes back empty and an
    // open comes back null.
    EXPECT_EQ(service.OutputName(4), "");
    EXPECT_EQ(service.OutputName(-1), "");
    EXPECT_EQ(service.InputName(2), "");
    EXPECT_EQ(service.OpenOutput(4), nullptr);
    EXPECT_EQ(service.OpenOutput(-1), nullptr);
    EXPECT_EQ(service.OpenInput(2, {}), nullptr);
}

TEST(VirtualMidi, OutputRecordsMessagesInOrderWithNonDecreasingTimes)
{
    TVirtualMidiService service("");
    auto out = service.OpenOutput(1);
    ASSERT_NE(out, nullptr);
    // The last message is a note-on with velocity zero, which MIDI receivers treat as a note-off.
    // It has to be recorded as sent, not turned into an 0x80 message.
    const std::vector<uint32_t> sent = {Msg(0x90, 60, 100), Msg(0xB0, 7, 90), Msg(0xC3, 5), Msg(0x80, 60, 0),
                                        Msg(0xE0, 0, 64), Msg(0x90, 60, 0)};
    for (uint32_t message : sent)
        out->SendShort(message);
    // The reset sits between short messages to show that it takes a place in the same sequence.
    // With six messages sent first, it lands at index 6 and the final note at index 7, hence size
    // + 2 = 8 events.
    out->Reset();
    out->SendShort(Msg(0x91, 61, 1));

    auto events = service.Received(1);
    ASSERT_EQ(events.size(), sent.size() + 2);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(events[i].Kind, TVirtualMidiEvent::Short);
        EXPECT_EQ(events[i].Message, sent[i]) << "message " << i;
    }
    EXPECT_EQ(events[sent.size()].Kind, TVirtualMidiEvent::Reset);
    EXPECT_EQ(events.back().Message, Msg(0x91, 61, 1));
    // Equal times are allowed, since two sends can follow each other faster than the clock
    // advances.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].TimeUs, events[i].TimeUs);
    EXPECT_EQ(service.ResetCount(1), 1);
    // This list leaves the reset out: seven messages against eight events.
    EXPECT_EQ(service.ReceivedMessages(1).size(), sent.size() + 1);
    // Other outputs saw nothing.
    EXPECT_TRUE(service.Received(0).empty());
    EXPECT_TRUE(service.Received(2).empty());
}

TEST(VirtualMidi, ClearForgetsWhatAnOutputReceived)
{
    TVirtualMidiService service("");
    auto a = service.OpenOutput(0);
    auto b = service.OpenOutput(2);
    a->SendShort(Msg(0x90, 1, 2));
    b->SendShort(Msg(0x90, 3, 4));
    service.Clear(0);
    EXPECT_TRUE(service.Received(0).empty());
    EXPECT_EQ(service.ReceivedMessages(2), std::vector<uint32_t>{Msg(0x90, 3, 4)});
    // The handle opened before Clear still records afterwards: clearing drops the history of the
    // output, not its connection.
    a->SendShort(Msg(0x80, 1, 0));
    EXPECT_EQ(service.ReceivedMessages(0), std::vector<uint32_t>{Msg(0x80, 1, 0)});
    service.ClearAll();
    EXPECT_TRUE(service.Received(0).empty());
    EXPECT_TRUE(service.Received(2).empty());
}

TEST(VirtualMidi, CountsOpenHandlesAndCanRefuseToOpen)
{
    TVirtualMidiService service("");
    EXPECT_EQ(service.OpenOutputCount(0), 0);
    {
        // An output may be opened more than once at the same time, unlike an input. The count goes
        // by live handles, so it is 2 here and falls back to 0 when the block destroys both.
        auto first = service.OpenOutput(0);
        auto second = service.OpenOutput(0);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(service.OpenOutputCount(0), 2);
    }
    EXPECT_EQ(service.OpenOutputCount(0), 0);

    service.SetOutputFails(3, true);
    EXPECT_EQ(service.OpenOutput(3), nullptr);
    // A refused open must not leave the count raised.
    EXPECT_EQ(service.OpenOutputCount(3), 0);
    service.SetOutputFails(3, false);
    EXPECT_NE(service.OpenOutput(3), nullptr);
}

TEST(VirtualMidi, DeviceOutlivesItsService)
{
    // Held by pointer so that reset() can end the service first. Plain locals would be destroyed
    // in reverse order, the device before the service, and the case would never arise.
    auto service = std::make_unique<TVirtualMidiService>("");
    auto out = service->OpenOutput(0);
    service.reset();
    out->SendShort(Msg(0x90, 60, 1)); // must not touch freed memory (the sanitizer build checks)
    out->Reset();
    SUCCEED();
}

TEST(VirtualMidi, LogFileHasOneLinePerMessage)
{
    const std::string path = TempPath("quarvel-midi-log");
    // The service appends to an existing log, so a leftover file with the same name would throw
    // off the line counts below.
    std::remove(path.c_str());
    {
        TVirtualMidiService service(path);
        auto out0 = service.OpenOutput(0);
        auto out2 = service.OpenOutput(2);
        out0->SendShort(Msg(0x90, 0x3C, 0x64));
        out2->SendShort(Msg(0xC5, 0x13, 0x7F)); // program change: one data byte only
        out0->Reset();
        out2->SendShort(Msg(0xE1, 0x00, 0x40));
        out0->SendShort(Msg(0xD0, 0x22));

        // Readable from outside while the service still runs.
        auto lines = ReadLines(path);
        ASSERT_EQ(lines.size(), 5u);
        auto events0 = service.Received(0);
        auto events2 = service.Received(2);
        // Each line is the time, the output index and the bytes as two-digit upper-case hex: 0x90,
        // 0x3C, 0x64 on output 0 gives "0 90 3C 64". The 0x7F sent along with 0xC5 must not
        // appear. The times come from the recorded events, so log and history have to carry the
        // same stamp. The reset is events0[1], which puts the 0xD0 message at events0[2].
        const std::vector<std::pair<std::string, int64_t>> expected = {
            {"0 90 3C 64", events0[0].TimeUs}, {"2 C5 13", events2[0].TimeUs}, {"0 RESET", events0[1].TimeUs},
            {"2 E1 00 40", events2[1].TimeUs}, {"0 D0 22", events0[2].TimeUs},
        };
        long long previous = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            std::istringstream line(lines[i]);
            long long time = -1;
            line >> time;
            std::string rest;
            // Reading the number stops at the space behind it, so the rest still begins with that
            // space.
            std::getline(line, rest);
            EXPECT_EQ(rest, " " + expected[i].first) << lines[i];
            EXPECT_EQ(time, expected[i].second) << lines[i];
            // The sends alternate between outputs 0 and 2, so this checks the order of the file as
            // a whole, not just within one output.
            EXPECT_GE(time, previous);
            previous = time;
        }
    }
    // A second service appends to the same file.
    {
        TVirtualMidiService service(path);
        // The temporary handle lives until the end of the statement, which is long enough for one
        // send.
        service.OpenOutput(3)->SendShort(Msg(0x83, 1, 2));
    }
    auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 6u);
    // The time can't be known here, so only the part after it is matched. The values 1 and 2 are
    // padded to "01" and "02".
    EXPECT_NE(lines[5].find(" 3 83 01 02"), std::string::npos) << lines[5];
    std::remove(path.c_str());
}

TEST(VirtualMidi, LogFileComesFromTheEnvironment)
{
    const std::string path = TempPath("quarvel-midi-env-log");
    std::remove(path.c_str());
    // Has to be set before the service below is made without a path. It is unset again afterwards
    // so that later tests in this process don't write to this log.
    setenv("QUARVEL_MIDI_LOG", path.c_str(), 1);
    {
        TVirtualMidiService service;
        service.OpenOutput(1)->SendShort(Msg(0xB2, 64, 127));
    }
    unsetenv("QUARVEL_MIDI_LOG");
    auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    // 64 is 0x40 and 127 is 0x7F.
    EXPECT_NE(lines[0].find(" 1 B2 40 7F"), std::string::npos) << lines[0];
    std::remove(path.c_str());
}

// Collects what an input handler receives.
struct TInputLog
{
    std::vector<std::pair<uint32_t, uint32_t>> Shorts; // message, time
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> Sysex;
    // The functions keep a pointer to this object, so the log must stay in place and outlive the
    // device it is given to. Tests declare it before the device for that reason.
    TMidiInputHandler Handler()
    {
        TMidiInputHandler handler;
        handler.OnShort = [this](uint32_t message, uint32_t time) { Shorts.emplace_back(message, time); };
        handler.OnSysex = [this](const uint8_t *data, size_t length, uint32_t time) {
            // Copies the bytes, so the record doesn't depend on how long the caller's buffer
            // lives.
            Sysex.emplace_back(std::vector<uint8_t>(data, data + length), time);
        };
        return handler;
    }
};

TEST(VirtualMidi, InputDeliversOnlyWhileStarted)
{
    TVirtualMidiService service("");
    TInputLog log;
    auto in = service.OpenInput(1, log.Handler());
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(service.InputOpen(1));
    EXPECT_FALSE(service.InputOpen(0));

    EXPECT_FALSE(service.FeedShort(1, Msg(0x90, 60, 100), 5)); // not started yet
    in->Start();
    EXPECT_TRUE(service.InputStarted(1));
    // The result tells whether the input was open and started, which is how the rejected feeds
    // around it are recognised.
    EXPECT_TRUE(service.FeedShort(1, Msg(0x90, 60, 100), 10));
    EXPECT_TRUE(service.FeedShort(1, Msg(0xF8, 0, 0), 11));
    const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    EXPECT_TRUE(service.FeedSysex(1, sysex, 12));
    EXPECT_FALSE(service.FeedShort(0, Msg(0x90, 1, 1), 13)); // the other input is closed
    in->Stop();
    EXPECT_FALSE(service.FeedShort(1, Msg(0x80, 60, 0), 20));
    EXPECT_FALSE(service.FeedSysex(1, sysex, 21));

    // The messages fed at times 5 and 20 are missing: what arrives while the input is stopped is
    // dropped, not kept for later.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{Msg(0x90, 60, 100), 10}, {Msg(0xF8, 0, 0), 11}};
    EXPECT_EQ(log.Shorts, expected);
    ASSERT_EQ(log.Sysex.size(), 1u);
    EXPECT_EQ(log.Sysex[0].first, sysex);
    EXPECT_EQ(log.Sysex[0].second, 12u);

    in->Start();
    EXPECT_TRUE(service.FeedShort(1, Msg(0x80, 60, 0)));
    ASSERT_EQ(log.Shorts.size(), 3u);
    // Stamped by the device: milliseconds since this Start, which was just now.
    EXPECT_LT(log.Shorts[2].second, 60000u);

    // The device is still started here, so destroying it without Stop must also close the input
    // and end delivery.
    in.reset();
    EXPECT_FALSE(service.InputOpen(1));
    EXPECT_FALSE(service.FeedShort(1, Msg(0x90, 1, 1), 30));
    EXPECT_EQ(log.Shorts.size(), 3u);
}

TEST(VirtualMidi, InputOpensOnceAtATimeAndCanRefuse)
{
    TVirtualMidiService service("");
    auto first = service.OpenInput(0, {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(service.OpenInput(0, {}), nullptr);
    // Destroying the device is what frees the input for the next open.
    first.reset();
    EXPECT_NE(service.OpenInput(0, {}), nullptr);

    service.SetInputFails(1, true);
    EXPECT_EQ(service.OpenInput(1, {}), nullptr);
}

TEST(VirtualMidi, InputWithoutHandlerFunctionsDropsMessages)
{
    TVirtualMidiService service("");
    auto in = service.OpenInput(0, {});
    in->Start();
    // Still true without a handler: the result says that the input was running, not that anyone
    // used the message.
    EXPECT_TRUE(service.FeedShort(0, Msg(0x90, 1, 1), 1));
    EXPECT_TRUE(service.FeedSysex(0, {0xF0, 0xF7}, 2));
}

TEST(VirtualMidi, StopWaitsForADeliveryInProgress)
{
    TVirtualMidiService service("");
    // Shared by three threads: the feeder runs into the blocked handler, the stopper calls Stop,
    // and the test thread watches both.
    std::atomic<bool> entered{false}, release{false}, stopped{false};
    TMidiInputHandler handler;
    handler.OnShort = [&](uint32_t, uint32_t) {
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto in = service.OpenInput(0, handler);
    in->Start();
    std::thread feeder([&] { service.FeedShort(0, Msg(0x90, 1, 1), 0); });
    // Stop must not be called before the handler is running. Otherwise the feed could be refused,
    // and there would be no delivery to wait for.
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread stopper([&] {
        in->Stop();
        stopped = true;
    });
    // Gives a Stop that doesn't wait the time to return. On a slow machine this can only miss an
    // error, not report a false one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT, not ASSERT: leaving the test here would destroy threads that are still joinable,
    // which ends the whole program.
    EXPECT_FALSE(stopped) << "Stop returned while the handler was still running";
    // Must come before the joins, since the handler loops until it sees this.
    release = true;
    feeder.join();
    stopper.join();
    EXPECT_TRUE(stopped);
}

TEST(VirtualMidi, HandlerMayStopItsOwnDevice)
{
    TVirtualMidiService service("");
    // Declared ahead of the handler, which captures it by reference. OpenInput fills it in later,
    // before any message is fed.
    std::unique_ptr<IMidiInputDevice> in;
    int calls = 0;
    TMidiInputHandler handler;
    handler.OnShort = [&](uint32_t, uint32_t) {
        ++calls;
        in->Stop(); // returns at once instead of waiting for itself
    };
    in = service.OpenInput(0, handler);
    in->Start();
    // The delivery whose handler stops the device still counts as delivered; only the next one is
    // refused.
    EXPECT_TRUE(service.FeedShort(0, Msg(0x90, 1, 1), 0));
    EXPECT_FALSE(service.FeedShort(0, Msg(0x90, 1, 1), 0));
    EXPECT_EQ(calls, 1);
}

TEST(VirtualMidi, ProcessServiceIsVirtualWhenTheEnvironmentSaysSo)
{
    setenv("QUARVEL_MIDI", "virtual", 1);
    // Drops any current service, so the next access chooses one by the environment variable set
    // just before.
    SetMidiService(nullptr);
    ASSERT_NE(VirtualMidiService(), nullptr);
    EXPECT_EQ(MidiService().OutputName(0), "Virtual Out 1");
    VirtualMidiService()->ClearAll();
    MidiService().OpenOutput(0)->SendShort(Msg(0x90, 2, 3));
    // The message went out through MidiService() and is read back through VirtualMidiService(), so
    // both must reach the same object.
    EXPECT_EQ(VirtualMidiService()->ReceivedMessages(0), std::vector<uint32_t>{Msg(0x90, 2, 3)});

    // A replacement service is used until dropped.
    SetMidiService(std::make_unique<TVirtualMidiService>(""));
    // Empty although the previous service had just received a note, which shows that the new
    // object is in use.
    EXPECT_TRUE(VirtualMidiService()->Received(0).empty());
    SetMidiService(nullptr);
}

} // namespace
