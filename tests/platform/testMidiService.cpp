// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitAlsaMidi.h"
#include "platform/unitMidiService.h"
#include "platform/unitSoftSynth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Checks the MIDI layer from the packing of a single message up to the device lists that a service
// offers. The first tests feed fixed bytes or port names to plain functions and compare the
// results with tables. The later ones create real services, so what they can expect depends on the
// machine: they compare two services made under the same environment, or skip when the ALSA
// sequencer or its ports do not suit the test. Environment variables belong to the whole process,
// so a test that changes one puts it back.
TEST(MidiService, PacksStatusInTheLowestByte)
{
    // The first data byte goes into bits 8 to 15 and the second into bits 16 to 23: 0x93 | 0x3C <<
    // 8 | 0x7F << 16 gives 0x7F3C93.
    EXPECT_EQ(PackShortMessage(0x93, 0x3C, 0x7F), 0x7F3C93u);
    EXPECT_EQ(PackShortMessage(0xC0, 5, 0), 0x0005C0u);
}

// Channel messages depend on the high nibble alone, with 0xC and 0xD carrying one data byte, while
// system messages from 0xF0 up differ byte by byte. Zero marks the system exclusive start and end,
// which have no fixed length. A value below 0x80 is no status byte and counts as 3.
TEST(MidiService, ShortMessageLengthFollowsTheStatus)
{
    const struct
    {
        uint8_t Status;
        int Length;
    } cases[] = {
        {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC0, 2}, {0xCF, 2}, {0xD3, 2}, {0xE0, 3}, {0xEF, 3},
        {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF7, 0}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1},
        {0x00, 3}, {0x7F, 3},
    };
    // The cast to int matters for the failure text, as a uint8_t would be streamed as a character.
    for (const auto &c : cases)
        EXPECT_EQ(ShortMessageLength(c.Status), c.Length) << std::hex << int(c.Status);
}

TEST(MidiService, ReceivedMessagesGoToTheRightHandler)
{
    std::vector<std::pair<uint32_t, uint32_t>> shorts;
    std::vector<std::vector<uint8_t>> sysex;
    TMidiInputHandler handler;
    handler.OnShort = [&](uint32_t message, uint32_t time) { shorts.emplace_back(message, time); };
    handler.OnSysex = [&](const uint8_t *data, size_t length, uint32_t time) {
        // Copies the bytes, so the comparison after the dispatch does not depend on the pointer
        // passed in.
        sysex.emplace_back(data, data + length);
        EXPECT_EQ(time, 7u);
    };
    const uint8_t noteOn[] = {0x92, 0x40, 0x7F};
    const uint8_t program[] = {0xC1, 0x05};
    const uint8_t clock[] = {0xF8};
    const uint8_t identity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    DispatchMidiMessage(handler, noteOn, sizeof noteOn, 1);
    DispatchMidiMessage(handler, program, sizeof program, 2);
    DispatchMidiMessage(handler, clock, sizeof clock, 3);
    DispatchMidiMessage(handler, identity, sizeof identity, 7);
    DispatchMidiMessage(handler, noteOn, 0, 9); // nothing

    // A two-byte message leaves the top data byte zero: 0xC1 and 0x05 become 0x05C1. The empty
    // dispatch at time 9 must add no entry.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0x7F4092, 1}, {0x05C1, 2}, {0xF8, 3}};
    EXPECT_EQ(shorts, expected);
    ASSERT_EQ(sysex.size(), 1u);
    EXPECT_EQ(sysex[0], std::vector<uint8_t>(std::begin(identity), std::end(identity)));

    // A handler without functions drops everything.
    DispatchMidiMessage(TMidiInputHandler{}, noteOn, sizeof noteOn, 1);
    DispatchMidiMessage(TMidiInputHandler{}, identity, sizeof identity, 1);
}

// The trailing client and port pair goes first, then the client name before the colon, but only if
// the port name repeats it. "Synth:Input 128:0" therefore keeps its prefix.
TEST(MidiService, AlsaNamesLoseTheirVolatileNumbers)
{
    const struct
    {
        const char *RtMidi;
        const char *Shown;
    } cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through Port-0"},
        {"USB Keys:USB Keys MIDI 1 24:0", "USB Keys MIDI 1"},
        {"USB Keys:USB Keys MIDI 2 24:1", "USB Keys MIDI 2"},
        {"Synth:Input 128:0", "Synth:Input"},
        {"A:B:A:B out 130:3", "A:B out"},     // the client name itself holds a colon
        {"Port 20", "Port 20"},               // nothing to strip
        {"Strange 1:x", "Strange 1:x"},       // not numbers
        {"Keys 12:3 20:0", "Keys 12:3"},      // only the last pair goes
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AlsaPortDisplayName(c.RtMidi), c.Shown) << c.RtMidi;
}

TEST(MidiService, SystemServiceListsTheSynthFirstAndPrintsNothing)
{
    // The test run's JACK server would add the ports of whichever JACK test
    // runs meanwhile: this one looks past it at the synthesizer and ALSA.
    const char *jack = std::getenv("JACK_DEFAULT_SERVER");
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    const std::optional<std::string> kept = jack ? std::optional<std::string>(jack) : std::nullopt;
    setenv("JACK_DEFAULT_SERVER", ("quarvel-nobody-" + std::to_string(getpid())).c_str(), 1);
    testing::internal::CaptureStderr();
    auto service = CreateSystemMidiService();
    auto alsa = CreateAlsaMidiService();
    // Restored before the first assertion, since a failing ASSERT leaves the test at once.
    kept ? setenv("JACK_DEFAULT_SERVER", kept->c_str(), 1) : unsetenv("JACK_DEFAULT_SERVER");
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");

    // The synthesizer takes output 0, so ALSA output i appears at i + 1. It has no inputs, so
    // input indexes match unshifted.
    ASSERT_EQ(service->OutputCount(), 1 + alsa->OutputCount());
    EXPECT_EQ(service->OutputName(0), "Quarvel Synth");
    for (int i = 0; i < alsa->OutputCount(); ++i)
        EXPECT_EQ(service->OutputName(i + 1), alsa->OutputName(i));
    ASSERT_EQ(service->InputCount(), alsa->InputCount());
    for (int i = 0; i < alsa->InputCount(); ++i)
        EXPECT_EQ(service->InputName(i), alsa->InputName(i));
    EXPECT_EQ(service->OutputName(service->OutputCount()), "");
    EXPECT_EQ(service->OpenOutput(service->OutputCount()), nullptr);
    EXPECT_EQ(service->OpenOutput(-1), nullptr);
    EXPECT_EQ(service->OpenInput(service->InputCount(), {}), nullptr);
}

TEST(MidiService, NoSequencerMeansNoAlsaDevicesAndNoMessage)
{
    // F_OK asks only whether the device file exists, not whether it may be opened.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AlsaSequencerAvailable());
    auto alsa = CreateAlsaMidiService();
    EXPECT_EQ(alsa->OutputCount(), 0);
    EXPECT_EQ(alsa->InputCount(), 0);
    EXPECT_EQ(alsa->OpenOutput(0), nullptr);
    EXPECT_EQ(alsa->OpenInput(0, {}), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MidiService, AlsaDevicesHaveNamesWithoutNumbers)
{
    auto alsa = CreateAlsaMidiService();
    if (alsa->OutputCount() + alsa->InputCount() == 0)
        GTEST_SKIP() << "no ALSA sequencer ports on this machine";
    // Stripping a name that has already been stripped must change nothing; one still ending in its
    // client and port numbers would come back shorter.
    for (int i = 0; i < alsa->OutputCount(); ++i)
        EXPECT_EQ(AlsaPortDisplayName(alsa->OutputName(i)), alsa->OutputName(i));
    for (int i = 0; i < alsa->InputCount(); ++i)
        EXPECT_EQ(AlsaPortDisplayName(alsa->InputName(i)), alsa->InputName(i));
}

TEST(MidiService, EnvironmentChoosesTheDevices)
{
    const char *saved = std::getenv("QUARVEL_MIDI");
    std::string savedValue = saved ? saved : "";

    setenv("QUARVEL_MIDI", "virtual", 1);
    auto chosen = CreateMidiServiceFromEnvironment();
    EXPECT_EQ(chosen->OutputCount(), 4);
    EXPECT_EQ(chosen->OutputName(0), "Virtual Out 1");
    EXPECT_EQ(chosen->InputCount(), 2);

    unsetenv("QUARVEL_MIDI");
    chosen = CreateMidiServiceFromEnvironment();
    EXPECT_EQ(chosen->OutputName(0), "Quarvel Synth");

    // An unrecognised value gives the same first output as an unset variable.
    setenv("QUARVEL_MIDI", "something else", 1);
    chosen = CreateMidiServiceFromEnvironment();
    EXPECT_EQ(chosen->OutputName(0), "Quarvel Synth");

    // After the setenv calls the old pointer is only tested for null, which tells a variable that
    // was unset from one that was set but empty.
    if (saved)
        setenv("QUARVEL_MIDI", savedValue.c_str(), 1);
    else
        unsetenv("QUARVEL_MIDI");
}

} // namespace
