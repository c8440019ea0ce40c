// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitCommandLine.h"
#include "platform/unitVirtualMidi.h"
#include "tests/model/modelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Calls RunCommandLine in process with two string streams and checks what it returns and writes:
// no value leaves the arguments to the windows, 0 is success, 1 a failure at work and 2 a wrong
// command line. Songs are spelled out byte by byte and written to temporary files first. The
// playing tests read what reached the virtual MIDI devices, and a second thread ends endless
// playing with a signal. Two tests start the real program instead, because they look at the
// libraries it loads and at a limit set for its process.
std::string WriteFile(const std::string &name, const std::string &bytes)
{
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}
} // namespace

TEST(CommandLine, InfoPrintsHeaderAndOneLinePerTrack)
{
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes; a plain literal would end at the first one. In track 1
    // the delta 83 60 is 3 * 128 + 96 = 480 ticks, C9 21 sets program 33 on channel 10, and the
    // length 14 hex covers the 20 bytes that follow it.
    std::string file = "MThd\0\0\0\6\0\1\0\2\1\xE0"s                                  // format 1, 2 tracks, 480
                       "MTrk\0\0\0\4\0\xFF\x2F\0"s                                   // track 0
                       "MTrk\0\0\0\x14\0\xFF\3\4Bass\0\xC9\x21\x83\x60\x99\x24\x64\0\xFF\x2F\0"s;
    std::string path = WriteFile("quarvel-info.mid", file);
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--info", path}, out, err), 0);
    // Track 0 holds nothing but its end event, which counts as one event; channel 1, program 0 and
    // an empty name stand in for what it does not set. Its line therefore ends in a space.
    EXPECT_EQ(out.str(), "Format: 1\n"
                         "Resolution: 480 ticks per quarter note\n"
                         "Length: 480 ticks\n"
                         "Track 0: 1 events, channel 1, program 0, name \n"
                         "Track 1: 4 events, channel 10, program 33, name Bass\n");
    EXPECT_EQ(err.str(), "");
    std::remove(path.c_str());
}

TEST(CommandLine, InfoOnABadFileReportsTheErrorAndFails)
{
    std::string path = WriteFile("quarvel-bad.mid", "RIFF....");
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--info", path}, out, err), 1);
    EXPECT_EQ(err.str(), "Invalid MIDI file ID\n");
    EXPECT_EQ(out.str(), "");
    std::remove(path.c_str());
}

// A named pipe given as the song ends each mode at once with a message
// instead of waiting for a writer.
TEST(CommandLine, ANamedPipeAsTheSongIsRefusedAtOnce)
{
    TempFolder dir;
    // No mode may create this file; the check after the loops covers the convert runs with both
    // pipe names.
    const std::string out = dir.File("out.mid");
    for (const char *name : {"pipe.mid", "pipe.rmi"}) {
        TFifo fifo(dir.File(name));
        const std::vector<std::vector<std::string>> modes = {
            {"--info", fifo.Path}, {"--convert", fifo.Path, out}, {"--play", fifo.Path}};
        for (const auto &mode : modes) {
            std::ostringstream o, err;
            EXPECT_EQ(RunCommandLine(mode, o, err), 1) << mode[0] << " " << name;
            EXPECT_EQ(err.str(), "Unable to open " + fifo.Path + ": not a regular file\n") << mode[0] << " " << name;
        }
        // Rescued tells that a mode did wait on the pipe, which the status and message alone would
        // not show.
        EXPECT_FALSE(fifo.Rescued) << name << ": a mode waited for a writer";
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CommandLine, OtherArgumentsAreLeftToTheWindows)
{
    std::ostringstream out, err;
    // An empty result is not a status: it tells the caller to go on to the windows. An unknown
    // option gets 2 instead and never reaches them.
    EXPECT_EQ(RunCommandLine({}, out, err), std::nullopt);
    EXPECT_EQ(RunCommandLine({"song.mid"}, out, err), std::nullopt);
    EXPECT_EQ(RunCommandLine({"--bogus"}, out, err), 2);
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--version"}, out, err), 0);
    EXPECT_EQ(out.str(), "quarvel 3.0\n");
    EXPECT_EQ(err.str(), "");
    std::ostringstream help, helpErr;
    EXPECT_EQ(RunCommandLine({"--help"}, help, helpErr), 0);
    // rfind with position 0 can match only at the start, so this tests that the help begins with
    // the usage line.
    EXPECT_EQ(help.str().rfind("usage: quarvel [song.mid]\n", 0), 0u) << help.str();
    for (const char *mode : {"--info", "--convert", "--list-devices", "--play", "--record", "--help", "--version"})
        EXPECT_NE(help.str().find(mode), std::string::npos) << mode;
    EXPECT_EQ(helpErr.str(), "");
}

// An argument with a leading '-' that is no option is never taken for a
// song or file, in the modes or for the windows: the usage goes to standard
// error, and nothing is opened (no "Unable to open" message).
TEST(CommandLine, AnythingThatLooksLikeAnOptionButIsNoneGivesTheUsage)
{
    // The help text is fetched first because each wrong command line below must print exactly this
    // text, only to the other stream.
    std::ostringstream help, ignored;
    ASSERT_EQ(RunCommandLine({"--help"}, help, ignored), 0);
    // Besides unknown options, these cover an option where a file name belongs, values of the
    // wrong form and options given to the wrong mode. Bars and beats count from 1, so the loop
    // places 0 and 2:0 are refused, as are a place with four parts and a loop with only one place.
    // All of this is decided without reading a song.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"-x"},
        {"-"},
        {"song.mid", "-x"},
        {"--help", "extra"},
        {"--version", "--bogus"},
        {"--info", "-x.mid"},
        {"--info", "--play"},
        {"--convert", "-in.mid", "out.mid"},
        {"--convert", "in.mid", "-out.mid"},
        {"--play", "-x.mid"},
        {"--record", "-out.mid"},
        {"--record", "out.mid", "--song", "-x.mid"},
        {"--play", "x.mid", "--loop", "1"},
        {"--play", "x.mid", "--loop", "0", "2"},
        {"--play", "x.mid", "--loop", "1:x", "2"},
        {"--play", "x.mid", "--loop", "1:1:0:0", "2"},
        {"--play", "x.mid", "--count-in", "1"},
        {"--play", "x.mid", "--metronome", "1"},
        {"--record", "out.mid", "--count-in", "3"},
        {"--record", "out.mid", "--count-in"},
        {"--record", "out.mid", "--loop", "2:0", "3"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.back());
        std::ostringstream out, err;
        EXPECT_EQ(RunCommandLine(args, out, err), 2);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), help.str());
    }
}

// Numbers start at 0 while the names of the virtual devices start at 1, so number 2 is Virtual Out
// 3. The tests that play to a port rely on this order.
TEST(CommandLine, ListDevicesShowsTheNumberedDevices)
{
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--list-devices"}, out, err), 0);
    // The tests run with the virtual devices.
    EXPECT_EQ(out.str(), "Output devices:\n"
                         "  0: Virtual Out 1\n"
                         "  1: Virtual Out 2\n"
                         "  2: Virtual Out 3\n"
                         "  3: Virtual Out 4\n"
                         "Input devices:\n"
                         "  0: Virtual In 1\n"
                         "  1: Virtual In 2\n");
}

namespace {
// Reads the bytes unchanged, zeros included. A file that cannot be opened gives an empty string,
// not an error.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

TEST(CommandLine, ConvertTurnsARiffSongIntoAStandardMidiFile)
{
    using namespace std::string_literals;
    // The second 3C has no status byte of its own: it runs on under 90, and its velocity 0 ends
    // the note. The track is 11 bytes long, which with its 8-byte head and the 14-byte header
    // makes 33.
    std::string smf = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                      "MTrk\0\0\0\x0B\0\x90\x3C\x64\x60\x3C\0\0\xFF\x2F\0"s; // 33 bytes, padded below
    // RIFF sizes are little-endian, and one byte is enough for a song this short. The data size is
    // 33 and leaves out the pad byte that brings the chunk to an even length.
    std::string data = "data"s + std::string{char(smf.size()), 0, 0, 0} + smf + "\0"s;
    // The size counts RMID and the whole data chunk: 4 + 42 = 46.
    std::string riff = "RIFF"s + std::string{char(data.size() + 4), 0, 0, 0} + "RMID"s + data;
    std::string in = WriteFile("quarvel-convert.rmi", riff);
    std::string out = (std::filesystem::temp_directory_path() / "quarvel-convert-out.mid").string();
    // A file left by an earlier run must not pass for the result of this one.
    std::remove(out.c_str());
    std::ostringstream o, err;
    EXPECT_EQ(RunCommandLine({"--convert", in, out}, o, err), 0);
    EXPECT_EQ(err.str(), "");
    // Equal to the song alone, so neither the RIFF wrapping nor the pad byte has been copied.
    EXPECT_EQ(Slurp(out), smf);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(CommandLine, AFailedConvertSaysWhyAndLeavesTheOutputAlone)
{
    using namespace std::string_literals;
    // The header gives its size as 2, where a MIDI header has at least 6 bytes.
    std::string in = WriteFile("quarvel-convert-bad.mid", "MThd\0\0\0\2\0\0"s);
    // The output exists beforehand with known text, so a convert that emptied or replaced it
    // before failing would show.
    std::string out = WriteFile("quarvel-convert-kept.mid", "keep me");
    std::ostringstream o, err;
    EXPECT_EQ(RunCommandLine({"--convert", in, out}, o, err), 1);
    EXPECT_EQ(err.str(), "Invalid MIDI header size\n");
    EXPECT_EQ(Slurp(out), "keep me");
    std::ostringstream o2, err2;
    EXPECT_EQ(RunCommandLine({"--convert", "/no/such/song.mid", out}, o2, err2), 1);
    EXPECT_EQ(err2.str(), "Unable to open /no/such/song.mid\n");
    EXPECT_EQ(Slurp(out), "keep me");
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// The command-line modes start without the windows' libraries, without the
// synthesizer's and without the MIDI devices' (RtMidi, ALSA, JACK): the
// dynamic loader lists every library it maps.
TEST(CommandLine, InfoMapsNeitherQtNorFluidSynthNorTheMidiLibraries)
{
    using namespace std::string_literals;
    std::string song = WriteFile("quarvel-light.mid", "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xFF\x2F\0"s);
    // The program is looked for beside the test's own executable, so the working folder does not
    // matter.
    std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quarvel").string();
    ASSERT_TRUE(std::filesystem::exists(program));
    std::string log = (std::filesystem::temp_directory_path() / "quarvel-light.log").string();
    // LD_DEBUG=files makes the loader write its listing to standard error, which goes to the log
    // while the song's own lines are dropped. The quotes keep paths with spaces whole.
    std::string command = "LD_DEBUG=files '" + program + "' --info '" + song + "' >/dev/null 2>'" + log + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string loaded = Slurp(log);
    EXPECT_NE(loaded.find("libstdc++"), std::string::npos); // the listing is there
    for (const char *library : {"libQt6", "libfluidsynth", "quarvel-windows", "quarvel-alsa", "librtmidi", "libasound",
                                "libjack"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library;
    std::remove(song.c_str());
    std::remove(log.c_str());
}

TEST(CommandLine, InfoEscapesControlCharactersSoThatATrackIsOneLine)
{
    using namespace std::string_literals;
    struct TCase
    {
        std::string Name, Shown;
    };
    const TCase cases[] = {
        {"Bass\nTrack 9: forged", "Bass\\nTrack 9: forged"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"a\tb\rc\\d\x7f"s, "a\\tb\\rc\\\\d\\x7f"},
        {"Cr\xC3\xA8me \xE2\x82\xAC", "Cr\xC3\xA8me \xE2\x82\xAC"}, // UTF-8 stands as it is
        {"\xC2\x9B" "31m", "\\u009b31m"},                           // a control character in UTF-8
        {"Caf\xE9 \x9B", "Caf\\xe9 \\x9b"},                         // 8-bit text
        {"nul\0byte"s, "nul\\x00byte"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(EscapeControlCharacters(c.Name), c.Shown) << c.Shown;

    std::string name = "A\nTrack 1: 0 events";
    // The name event takes 4 bytes besides the name and the end event 4 more, hence 8 + 19 = 27
    // for this name.
    std::string file = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                       "MTrk\0\0\0"s + char(8 + name.size()) + "\0\xFF\3"s + char(name.size()) + name + "\0\xFF\x2F\0"s;
    std::string path = WriteFile("quarvel-forged.mid", file);
    std::ostringstream out, err;
    EXPECT_EQ(RunCommandLine({"--info", path}, out, err), 0);
    EXPECT_EQ(out.str(), "Format: 0\n"
                         "Resolution: 96 ticks per quarter note\n"
                         "Length: 0 ticks\n"
                         "Track 0: 2 events, channel 1, program 0, name A\\nTrack 1: 0 events\n");
    std::remove(path.c_str());
}

TEST(CommandLine, PlayEndsOnTerminateAndHangUpWithEveryNoteReleased)
{
    using namespace std::string_literals;
    // A note that would sound for hours; only the signal ends it.
    std::string file = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                       "MTrk\0\0\0\x0F"s
                       "\0\x90\x3C\x64"s
                       "\x8F\xFF\xFF\x7F\x80\x3C\0"s
                       "\0\xFF\x2F\0"s;
    // The delta 8F FF FF 7F is 33554431 ticks. At 96 ticks to the quarter note and the usual half
    // second each, that is about 48 hours.
    std::string path = WriteFile("quarvel-long-note.mid", file);
    TVirtualMidiService *midi = VirtualMidiService();
    ASSERT_NE(midi, nullptr) << "the tests run with the virtual devices";
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal);
        // What the previous signal's round left on the device would make the stopper fire before
        // this round's note sounds.
        midi->Clear(1);
        // The wait for a first message also makes sure that playing has begun. Until the player's
        // handlers are in place, the signal would end the test program itself.
        std::thread stopper([midi, signal] {
            // Once the note sounds, stop the program from outside.
            while (midi->ReceivedMessages(1).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(::getpid(), signal);
        });
        std::ostringstream out, err;
        EXPECT_EQ(RunCommandLine({"--play", path, "--port", "1"}, out, err), 0);
        stopper.join();
        std::vector<std::string> log;
        for (const TVirtualMidiEvent &event : midi->Received(1)) {
            // Six digits keep the leading zeros, so a note-off with velocity 0 reads 003C80 and
            // not 3C80.
            char text[16];
            std::snprintf(text, sizeof text, "%06X", event.Message);
            log.push_back(event.Kind == TVirtualMidiEvent::Reset ? "RESET" : text);
        }
        // Packed messages read backwards: 643C90 is 90 3C 64.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front(), "643C90");
        EXPECT_NE(std::find(log.begin(), log.end(), "003C80"), log.end()) << "the note was released";
        // The reset has to come after the note's release, as the last thing the device gets.
        EXPECT_EQ(log.back(), "RESET");
        // The handlers are the program's own only while it plays.
        struct sigaction now = {};
        // With no new action given, the call only reads the present one.
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
    std::remove(path.c_str());
}

// A song of two bars at 96 ticks per quarter and 100 ms per quarter (a bar
// of 4/4 lasts 400 ms): note 60 in bar 1, note 62 in bar 2. Looping bar 1
// with the metronome plays note 60 again and again with clicks, never
// note 62, until the program is stopped.
TEST(CommandLine, PlayLoopsTheBarsNamedWithClicksUntilStopped)
{
    using namespace std::string_literals;
    // The tempo 01 86 A0 is 100000 microseconds per quarter note. The first note ends at tick 96;
    // the delta 82 20 is 2 * 128 + 32 = 288, which puts the second at 384, the first tick of bar
    // 2.
    std::string file = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                       "MTrk\0\0\0\x1C"s
                       "\0\xFF\x51\x03\x01\x86\xA0"s
                       "\0\x90\x3C\x64"s
                       "\x60\x80\x3C\0"s
                       "\x82\x20\x90\x3E\x64"s
                       "\x60\x80\x3E\0"s
                       "\0\xFF\x2F\0"s;
    std::string path = WriteFile("quarvel-loop.mid", file);
    TVirtualMidiService *midi = VirtualMidiService();
    ASSERT_NE(midi, nullptr) << "the tests run with the virtual devices";
    midi->Clear(1);
    std::thread stopper([midi] {
        auto count = [midi](uint32_t message) {
            const std::vector<uint32_t> sent = midi->ReceivedMessages(1);
            return std::count(sent.begin(), sent.end(), message);
        };
        // The third start of note 60 means that two passes are complete and a third has begun; the
        // counts below rest on this.
        while (count(0x643C90) < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(::getpid(), SIGTERM);
    });
    std::ostringstream out, err;
    // The end place is not part of the loop: 2:1:0 is where bar 2 starts, so bar 1 alone is
    // repeated and the note on that very tick stays silent.
    EXPECT_EQ(RunCommandLine({"--play", path, "--port", "1", "--metronome", "--loop", "1", "2:1:0"}, out, err), 0);
    stopper.join();
    EXPECT_EQ(err.str(), "");
    const std::vector<uint32_t> sent = midi->ReceivedMessages(1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x643E90u), 0) << "bar 2 played";
    // 99 4C 64 is note 76 on channel 10, the click on the first beat; 99 4D 46 is the softer note
    // 77 on the others. Three passes begun give three accents, but only two are sure to be
    // complete: 2 * 3 = 6 plain beats.
    EXPECT_GE(std::count(sent.begin(), sent.end(), 0x644C99u), 3) << "an accent each pass";
    EXPECT_GE(std::count(sent.begin(), sent.end(), 0x464D99u), 6) << "three beats in each pass before the last";
    std::remove(path.c_str());
}

TEST(CommandLine, ALoopAtAPlaceTheSongDoesNotHaveSaysSo)
{
    using namespace std::string_literals;
    std::string file = "MThd\0\0\0\6\0\0\0\1\0\x60"s
                       "MTrk\0\0\0\x04"s
                       "\0\xFF\x2F\0"s;
    std::string path = WriteFile("quarvel-no-place.mid", file);
    // Both loops are well formed, so they are not answered with the usage and status 2; only the
    // song or the order of the places rules them out. A 4/4 bar has no fifth beat, and the message
    // fills in the tick left out: 1:5 becomes 1:5:0.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"1:5", "2"}, "The song has no place 1:5:0\n"},
        {{"2", "1"}, "The loop must end after it starts\n"},
    };
    for (const auto &[places, message] : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(RunCommandLine({"--play", path, "--loop", places[0], places[1]}, out, err), 1);
        EXPECT_EQ(err.str(), message);
    }
    std::remove(path.c_str());
}

TEST(CommandLine, DevicesAreNamedAsTheListShowsThem)
{
    using namespace std::string_literals;
    const std::string path = WriteFile("quarvel-named-port.mid", "MThd\0\0\0\6\0\0\0\1\0\x60"s
                                                                 "MTrk\0\0\0\x0C"s
                                                                 "\0\x90\x3C\x64"s
                                                                 "\x10\x80\x3C\0"s
                                                                 "\0\xFF\x2F\0"s);
    TVirtualMidiService *midi = VirtualMidiService();
    ASSERT_NE(midi, nullptr) << "the tests run with the virtual devices";
    // All devices are emptied, since the test also checks that device 0 received nothing.
    midi->ClearAll();
    std::ostringstream out, err;
    // The full name from the device list stands in for its number; Virtual Out 3 is number 2, as
    // the next check expects.
    EXPECT_EQ(RunCommandLine({"--play", path, "--port", "Virtual Out 3"}, out, err), 0) << err.str();
    EXPECT_EQ(midi->ReceivedMessages(2).front(), 0x643C90u) << "played on the device of that name";
    EXPECT_TRUE(midi->ReceivedMessages(0).empty());

    // A name that is no device's: said, and nothing plays.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--play", path, "--port", "JACK: nobody:input"},
             {"--record", path + ".out.mid", "--input", "JACK: nobody:output", "--seconds", "1"}}) {
        std::ostringstream noOut, noErr;
        EXPECT_EQ(RunCommandLine(args, noOut, noErr), 1);
        EXPECT_NE(noErr.str().find("No MIDI "), std::string::npos) << noErr.str();
        EXPECT_NE(noErr.str().find("\"JACK: nobody:"), std::string::npos) << noErr.str();
        // A wrong input name must be noticed before the recording's file is created.
        EXPECT_FALSE(std::filesystem::exists(path + ".out.mid"));
    }
    std::remove(path.c_str());
}

// Under a file size limit (ulimit -f 500), saving a small song over an 800 KB
// song with a second hard link fails with a message naming the file and the
// cause: the copy of the old song that an in-place save keeps counts against
// the limit as the new bytes do. The program is not ended by SIGXFSZ, the
// song and its links stay as they were, and no partial copy is left.
TEST(CommandLine, AFileSizeLimitFailsAnInPlaceSaveWithAMessageAndLeavesNothing)
{
    TempFolder dir;
    const std::string state = dir.File("state");
    std::filesystem::create_directory(state);
    Bytes events;
    // Each pass adds a controller event of 4 bytes, so the loop stops at exactly 819200 bytes,
    // well over the limit of 512000 set below.
    while (events.size() < (800u << 10))
        events.insert(events.end(), {0x01, 0xB0, 0x07, 0x40});
    events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
    const Bytes old = Cat({Header(0, 1, 96), TrackChunk(events)});
    const std::string song = dir.Write("hl.mid", old);
    // With a second name on the same file, putting a new file in place of hl.mid would leave
    // hl-link.mid holding the old song; the save has to write into the existing file.
    std::filesystem::create_hard_link(song, dir.File("hl-link.mid"));
    const std::string small = dir.Write("small.mid", Cat({Header(0, 1, 96), TrackChunk({0x00, 0xFF, 0x2F, 0x00})}));
    const std::string errors = dir.File("errors.txt");
    const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quarvel").string();
    ASSERT_TRUE(std::filesystem::exists(program));

    // Everything the child needs is made before the fork.
    std::vector<std::string> arguments{program, "--convert", small, song};
    // execve passes on nothing but this list. The state folder lies inside the test's own, so the
    // copy of the old song ends up where the listing at the end can see it.
    std::vector<std::string> environment{"XDG_STATE_HOME=" + state, "HOME=" + dir.Path, "QUARVEL_MIDI=virtual"};
    // These arrays point into the strings above and end with a null pointer, as execve requires.
    // The strings must not be changed or moved until the child has started.
    std::vector<char *> argv, envp;
    for (std::string &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::signal(SIGXFSZ, SIG_DFL); // as a shell leaves it
        // 500 * 1024 = 512000 bytes for both the soft and the hard limit. It is set in the child,
        // so the test process keeps its own, and it stays in force across execve.
        const struct rlimit limit = {500 << 10, 500 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::execve(program.c_str(), argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and 127 cannot be mistaken for the expected status 1.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by SIGXFSZ would show here, since the signal has its default action in the child.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string message = Slurp(errors);
    // The part of the copy's name after the dash is not known beforehand, so only the beginning
    // and the end of the message are compared.
    const std::string start = "Unable to create " + state + "/quarvel/incomplete-save-";
    const std::string end = ": " + std::generic_category().message(EFBIG) + "\n";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    // The size is tested first because the subtraction would wrap round for a message shorter than
    // the ending.
    EXPECT_TRUE(message.size() > end.size() && message.compare(message.size() - end.size(), end.size(), end) == 0)
        << message;
    EXPECT_TRUE(ReadFile(song) == old);
    // Still two names for one file: the song was not swapped for a new file holding the same
    // bytes.
    EXPECT_EQ(std::filesystem::hard_link_count(song), 2u);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.Path))
        left.push_back(entry.path().lexically_relative(dir.Path).string());
    // Folder iteration has no fixed order. The list names everything that may remain, so a
    // forgotten incomplete-save file in state/quarvel would appear as an extra entry.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"errors.txt", "hl-link.mid", "hl.mid", "small.mid", "state",
                                              "state/quarvel"}));
}
