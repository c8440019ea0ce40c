// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitMidiInputFile.h"
#include "platform/unitVirtualMidi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the MIDI input that plays a text script from a regular file or a named pipe, each line a
// delay in milliseconds and a message in hex. The parser is tested alone, the device through input
// 0 of the virtual service, and the feeder once with callbacks of the test's own. Messages arrive
// on the feeder's thread, so the logs are locked and the tests poll with a time limit. The script
// is set before the input is opened, and nothing plays until Start.
uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2 = 0) { return PackShortMessage(status, data1, data2); }

std::string TempPath(const std::string &name)
{
    // The process id keeps test runs side by side off each other's files.
    return (std::filesystem::temp_directory_path() / (name + "." + std::to_string(getpid()))).string();
}

// What the input delivered, from the feeder's thread.
struct TLog
{
    // Guards both lists, which the feeder's thread fills while the test counts.
    std::mutex Mutex;
    std::vector<std::pair<uint32_t, uint32_t>> Shorts; // message, time stamp
    std::vector<Bytes> Sysex;

    // The callbacks hold this log's address, so the log must outlive the device: declare it first.
    TMidiInputHandler Handler()
    {
        TMidiInputHandler handler;
        handler.OnShort = [this](uint32_t message, uint32_t time) {
            std::lock_guard lock(Mutex);
            Shorts.emplace_back(message, time);
        };
        handler.OnSysex = [this](const uint8_t *data, size_t length, uint32_t) {
            std::lock_guard lock(Mutex);
            Sysex.emplace_back(data, data + length);
        };
        return handler;
    }
    size_t Count()
    {
        std::lock_guard lock(Mutex);
        return Shorts.size() + Sysex.size();
    }
    // Polls for about 2.5 seconds at most, counting short messages and sysex together. True means
    // at least count arrived; more may follow.
    bool WaitFor(size_t count)
    {
        for (int i = 0; i < 500 && Count() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Count() >= count;
    }
};

TEST(MidiInputFile, ParsesLines)
{
    struct TCase
    {
        std::string Line;
        bool Ok;
        uint32_t Delay;
        Bytes Expected;
    };
    // Delays are decimal and bytes hex, with or without spaces between them. Refused are a delay
    // without bytes, a negative one, one beyond 32 bits, and an odd number of digits such as 903.
    const TCase cases[] = {
        {"500 90 3c 64", true, 500, {0x90, 0x3C, 0x64}},
        {"  0\t80 3C 0  ", true, 0, {0x80, 0x3C, 0x00}},
        {"10 903c64", true, 10, {0x90, 0x3C, 0x64}},
        {"7 F0 7E 7F 09 01 F7", true, 7, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
        {"", false, 0, {}},
        {"# 500 90 3c 64", false, 0, {}},
        {"500", false, 0, {}},
        {"-5 90 3c 64", false, 0, {}},
        {"5 90 3g 64", false, 0, {}},
        {"5 903", false, 0, {}},
        {"99999999999 90 3c 64", false, 0, {}},
    };
    for (const TCase &c : cases) {
        uint32_t delay = 0;
        Bytes bytes;
        EXPECT_EQ(ParseMidiInputLine(c.Line, delay, bytes), c.Ok) << c.Line;
        // After a refused line the outputs are not looked at.
        if (c.Ok) {
            EXPECT_EQ(delay, c.Delay) << c.Line;
            EXPECT_EQ(bytes, c.Expected) << c.Line;
        }
    }
}

TEST(MidiInputFile, VirtualInputZeroPlaysARegularFileWithItsDelays)
{
    const std::string path = TempPath("quarvel-input-script");
    {
        std::ofstream file(path);
        // Delays add up from message to message: 50, 50 + 250 = 300, then 0 more for the sysex and
        // 20 more for the controller, 320. The line that is no message is skipped and adds
        // nothing.
        file << "# a C played for a quarter second\n"
             << "50 90 3c 64\n"
             << "not a message\n"
             << "250 80 3c 00\n"
             << "0 f0 7e 7f 09 01 f7\n"
             << "20 b0 07 70"; // no newline at the end
    }
    TVirtualMidiService service("");
    service.SetInputFile(path);
    TLog log;
    auto in = service.OpenInput(0, log.Handler());
    ASSERT_NE(in, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.Count(), 0u) << "nothing is played before the device starts";
    in->Start();
    // Three short messages and one sysex.
    ASSERT_TRUE(log.WaitFor(4));
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {Msg(0x90, 0x3C, 0x64), 50}, {Msg(0x80, 0x3C, 0), 300}, {Msg(0xB0, 7, 0x70), 320}};
    EXPECT_EQ(log.Shorts, expected);
    ASSERT_EQ(log.Sysex.size(), 1u);
    EXPECT_EQ(log.Sysex[0], (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    in.reset();
    std::remove(path.c_str());
}

TEST(MidiInputFile, OtherInputsAndMissingFilesPlayNothing)
{
    TVirtualMidiService service("");
    service.SetInputFile("/nonexistent/quarvel-script");
    TLog log0, log1;
    // A missing file does not keep the device from opening; it just stays silent. Input 1 is
    // silent because the script belongs to input 0.
    auto in0 = service.OpenInput(0, log0.Handler());
    auto in1 = service.OpenInput(1, log1.Handler());
    ASSERT_NE(in0, nullptr);
    in0->Start();
    in1->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log0.Count(), 0u);
    EXPECT_EQ(log1.Count(), 0u);
}

TEST(MidiInputFile, NamedPipeTakesOneWriterAfterAnother)
{
    const std::string path = TempPath("quarvel-input-pipe");
    // A leftover of the same name would make mkfifo fail.
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    TVirtualMidiService service("");
    service.SetInputFile(path);
    TLog log;
    auto in = service.OpenInput(0, log.Handler());
    in->Start();
    for (int note : {60, 62}) {
        // Opening a pipe for writing blocks until a reader has it open, so each round waits for
        // the feeder. The writer closes at the end of the round, and the feeder has to go on to
        // the next one.
        std::ofstream writer(path);
        writer << "0 90 " << std::hex << note << " 40\n";
        writer.flush();
    }
    ASSERT_TRUE(log.WaitFor(2));
    const std::vector<std::pair<uint32_t, uint32_t>> expectedMessages = {{Msg(0x90, 60, 0x40), 0}, {Msg(0x90, 62, 0x40), 0}};
    // Only the messages are compared: the time stamps depend on when the writers came.
    ASSERT_EQ(log.Shorts.size(), 2u);
    EXPECT_EQ(log.Shorts[0].first, expectedMessages[0].first);
    EXPECT_EQ(log.Shorts[1].first, expectedMessages[1].first);

    // Closing the device while the feeder waits for a writer does not hang.
    const auto before = std::chrono::steady_clock::now();
    in.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    std::remove(path.c_str());
}

TEST(MidiInputFile, EachWriterOfAPipeCountsItsDelaysFromItsOwnMessages)
{
    using TClock = TMidiInputFileFeeder::TClock;
    const std::string path = TempPath("quarvel-input-writers");
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // The device started long before the writers came.
    const TClock::time_point start = TClock::now() - std::chrono::seconds(10);
    std::mutex mutex;
    std::vector<TClock::time_point> due;
    // Given the path, a function that tells the start time and one that takes each message with
    // the moment it was due.
    TMidiInputFileFeeder feeder(
        path, [start] { return std::optional<TClock::time_point>(start); },
        [&](const uint8_t *, size_t, TClock::time_point when) {
            std::lock_guard lock(mutex);
            due.push_back(when);
        });
    const auto delivered = [&] {
        std::lock_guard lock(mutex);
        return due.size();
    };
    const auto waitFor = [](const std::function<bool()> &done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };

    // The temporary stream closes at the end of the statement, which ends this writer. Its message
    // was due 100 ms after a start ten seconds back, so it is delivered without a wait.
    std::ofstream(path) << "100 90 3c 40\n"; // the first writer counts from the start
    ASSERT_TRUE(waitFor([&] { return delivered() == 1; }));
    EXPECT_EQ(due[0], start + std::chrono::milliseconds(100));
    // Wait for the second opening, or the next lines could still be read as part of the first
    // writer's.
    ASSERT_TRUE(waitFor([&] { return feeder.Openings() == 2; }));

    // Read before writing, so it is a lower bound for when the second writer's delays begin.
    const TClock::time_point written = TClock::now();
    std::ofstream(path) << "100 90 3e 40\n250 80 3e 00\n";
    ASSERT_TRUE(waitFor([&] { return delivered() == 3; }));
    // Declared after the feeder and so released before it is destroyed; its thread can still take
    // the mutex while it ends.
    std::lock_guard lock(mutex);
    EXPECT_GE(due[1], written + std::chrono::milliseconds(100)) << "the second writer's delay was not waited for";
    // Exact, because the delay counts from the moment the previous message was due, not from when
    // it was delivered.
    EXPECT_EQ(due[2] - due[1], std::chrono::milliseconds(250));
    std::remove(path.c_str());
}

TEST(MidiInputFile, ClosingDuringALongDelayReturnsAtOnce)
{
    const std::string path = TempPath("quarvel-input-long");
    {
        std::ofstream file(path);
        file << "60000 90 3c 64\n";
    }
    TVirtualMidiService service("");
    service.SetInputFile(path);
    TLog log;
    auto in = service.OpenInput(0, log.Handler());
    in->Start();
    // Gives the feeder time to read the line and settle into its one-minute wait, which the reset
    // must then break off.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = std::chrono::steady_clock::now();
    in.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(log.Count(), 0u);
    std::remove(path.c_str());
}

} // namespace
