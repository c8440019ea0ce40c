// SPDX-License-Identifier: GPL-3.0-or-later
// The command line with a real JACK server (dummy back end): its MIDI ports
// are listed as devices and played to by name.
#include "app/unitCommandLine.h"
#include "jackFixtures.h"
#include "platform/unitJackMidi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs the command line twice against a JACK server started for the test: once to list the
// devices, once to play a small MIDI file to a client's input port by its display name. The list
// must name both of the client's ports, and the client must receive the file's two notes in order.
// The system's MIDI service replaces the current one before the first run and is removed at the
// end.
TEST(CommandLineJack, ListsJackDevicesAndPlaysToOneByName)
{
    TJackTestServer server;
    if (!server.Ready()) {
        // rfind from position 0 tests for a prefix: only a missing jackd skips the test, any other
        // reason fails it.
        if (server.Why.rfind("jackd is not installed", 0) == 0)
            GTEST_SKIP() << server.Why;
        FAIL() << server.Why;
    }
    TJackTestClient monitor("midi-monitor");
    ASSERT_TRUE(monitor.Open());
    SetMidiService(CreateSystemMidiService()); // the machine's devices, not the tests' virtual ones
    const std::string device = JackPortDisplayName(monitor.Name() + ":input");

    std::ostringstream list;
    EXPECT_EQ(RunCommandLine({"--list-devices"}, list, list), 0);
    EXPECT_NE(list.str().find(": " + device + "\n"), std::string::npos) << list.str();
    EXPECT_NE(list.str().find(": " + JackPortDisplayName(monitor.Name() + ":output") + "\n"), std::string::npos)
        << list.str();

    using namespace std::string_literals;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quarvel-jack-play-" + std::to_string(getpid()) + ".mid")).string();
    // The s suffix keeps the zero bytes, which would end a plain C string. The track length 0x0C
    // is 12: three events of four bytes, a note on, its note off 16 ticks later and the end of
    // track. The temporary stream closes with the statement, so the file is complete before it is
    // played.
    std::ofstream(path, std::ios::binary) << "MThd\0\0\0\6\0\0\0\1\0\x60"s
                                              "MTrk\0\0\0\x0C"s
                                              "\0\x90\x3C\x64"s
                                              "\x10\x80\x3C\0"s
                                              "\0\xFF\x2F\0"s;
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--play", path, "--port", device}, out, err), 0) << err.str();
    for (int i = 0; i < 500 && monitor.ReceivedCount() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // waiting for the last cycle, not a timing
    std::vector<std::vector<uint8_t>> notes;
    // The mask ignores the channel and the lowest bit of the message type, so 0x80 to 0x9F pass,
    // and 0xB0, which gives 0xA0, does not.
    for (const auto &message : monitor.Received())
        if ((message.Bytes[0] & 0xE0) == 0x80)
            notes.push_back(message.Bytes);
    EXPECT_EQ(notes, (std::vector<std::vector<uint8_t>>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}}));
    std::remove(path.c_str());
    SetMidiService(nullptr);
}
