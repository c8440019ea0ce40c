// SPDX-License-Identifier: GPL-3.0-or-later
#include "jackFixtures.h"
#include "platform/unitSoftSynth.h"
#include "wavReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2 = 0) { return PackShortMessage(status, data1, data2); }

// Renders into a WAV file of its own for the length of one test.
class SoftSynth : public testing::Test
{
protected:
    void SetUp() override
    {
        FPath = (std::filesystem::temp_directory_path() /
                 ("quarvel-synth-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav"))
                    .string();
        std::remove(FPath.c_str());
        setenv("QUARVEL_SYNTH_WAV", FPath.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUARVEL_SYNTH_WAV");
        std::remove(FPath.c_str());
    }
    std::string FPath;
};

// Quiet means dither at most; a note played at full velocity is far above this.
constexpr int QuietLevel = 16;
constexpr int LoudLevel = 1000;

TEST_F(SoftSynth, FindsAGeneralMidiSoundFont)
{
    std::string soundFont = FindSoundFont();
    ASSERT_FALSE(soundFont.empty()) << "install timgm6mb-soundfont or fluid-soundfont-gm";
    EXPECT_TRUE(std::filesystem::is_regular_file(soundFont)) << soundFont;
}

TEST(SoundFontSearch, PrefersTheSystemsDefaultThenKnownNamesThenAnySoundfont)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("quarvel-soundfonts-" + std::to_string(getpid()));
    struct TCase
    {
        std::vector<std::string> Files; // under root; "->" makes a link to a missing file
        std::string Expected;           // under root; empty for none
    };
    const TCase cases[] = {
        // Debian's alternative in the sf3 folder wins over named files in sf2.
        {{"sf2/A.sf2", "sf2/TimGM6mb.sf2", "sf3/default-GM.sf3"}, "sf3/default-GM.sf3"},
        {{"sf2/default-GM.sf2", "sf3/default-GM.sf3"}, "sf2/default-GM.sf2"},
        // An alternative left unset is a link to nothing.
        {{"sf2/default-GM.sf2->", "sf2/B.sf2", "sf3/FluidR3Mono_GM.sf3"}, "sf3/FluidR3Mono_GM.sf3"},
        // Any soundfont, SF3 too, the first by name of the first folder with one.
        {{"sf2/notes.txt", "sf3/z.sf3", "sf3/a.SF3", "soundfonts/x.sf2"}, "sf3/a.SF3"},
        {{"soundfonts/default.sf2", "soundfonts/c.sf2"}, "soundfonts/default.sf2"},
        {{"sf2/notes.txt"}, ""},
    };
    for (const TCase &c : cases) {
        fs::remove_all(root);
        for (const char *folder : {"sf2", "sf3", "soundfonts"})
            fs::create_directories(root / folder);
        for (const std::string &file : c.Files) {
            const size_t arrow = file.find("->");
            if (arrow != std::string::npos)
                fs::create_symlink(root / "missing.sf2", root / file.substr(0, arrow));
            else
                std::ofstream(root / file) << "sfbk";
        }
        const std::vector<std::string> folders = {(root / "sf2").string(), (root / "sf3").string(),
                                                  (root / "soundfonts").string()};
        EXPECT_EQ(FindSoundFont(folders), c.Expected.empty() ? "" : (root / c.Expected).string()) << c.Files[0];
        SetSoundFontFolders(folders);
        EXPECT_EQ(FindSoundFont(), FindSoundFont(folders));
        SetSoundFontFolders({});
    }
    fs::remove_all(root);
    EXPECT_EQ(StandardSoundFontFolders(),
              (std::vector<std::string>{"/usr/share/sounds/sf2", "/usr/share/sounds/sf3", "/usr/share/soundfonts"}));
}

// A JACK set-up of the test's own: a server name nobody else uses, and a home
// whose .jackdrc names a "server" that only leaves a mark that it was started.
class JackSetUp : public testing::Test
{
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        FHome = fs::temp_directory_path() / ("quarvel-jack-home-" + std::to_string(getpid()));
        fs::create_directories(FHome);
        FMark = FHome / "server-started";
        const fs::path fake = FHome / "fakejackd";
        std::ofstream(fake) << "#!/bin/sh\ntouch '" << FMark.string() << "'\nexit 1\n";
        fs::permissions(fake, fs::perms::owner_all);
        std::ofstream(FHome / ".jackdrc") << fake.string() << " -d dummy\n";
        Keep("HOME", FHome.string());
        Keep("JACK_DEFAULT_SERVER", "quarvel-test-" + std::to_string(getpid()));
        Keep("QUARVEL_SYNTH_WAV", "");
    }
    void TearDown() override
    {
        if (FServer > 0) {
            kill(FServer, SIGTERM);
            waitpid(FServer, nullptr, 0);
        }
        for (const auto &[name, value] : FKept)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        std::filesystem::remove_all(FHome);
    }
    // Sets a variable for the test (empty: unset), to be restored after it.
    void Keep(const std::string &name, const std::string &value)
    {
        const char *old = std::getenv(name.c_str());
        FKept.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path FHome, FMark;
    pid_t FServer = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> FKept;
};

TEST_F(JackSetUp, OpeningTheSynthesizerNeverStartsASoundServer)
{
    EXPECT_FALSE(JackServerRunning());
    // Whether an audio output opens depends on the machine; a JACK server
    // is started on none.
    OpenSoftSynth().reset();
    EXPECT_FALSE(std::filesystem::exists(FMark)) << "a JACK server was started";
    EXPECT_FALSE(JackServerRunning());
}

TEST_F(JackSetUp, AJackServerThatRunsIsFoundAndPlayedThrough)
{
    FServer = SpawnQuietJackd({"jackd", "-r", "-n", std::getenv("JACK_DEFAULT_SERVER"), "-d", "dummy", "-r", "44100",
                               "-p", "256"});
    if (FServer < 0)
        GTEST_SKIP() << JackdMissing;
    bool running = false;
    for (int i = 0; i < 500 && !(running = JackServerRunning()); ++i)
        Sleep(20);
    ASSERT_TRUE(running) << "the dummy JACK server did not come up";
    // Where a JACK server runs the synthesizer plays through it.
    auto synth = OpenSoftSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(SoftSynthAudioDriver(*synth), "jack");
    synth.reset();
    EXPECT_FALSE(std::filesystem::exists(FMark));
}

TEST_F(SoftSynth, ListingDoesNotCreateTheSynthesizer)
{
    auto service = CreateSoftSynthService();
    ASSERT_EQ(service->OutputCount(), 1);
    EXPECT_EQ(service->OutputName(0), "Quarvel Synth");
    EXPECT_EQ(service->InputCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(FPath)); // nothing rendered until opened
}

TEST_F(SoftSynth, PlaysANoteIntoTheWavFile)
{
    auto service = CreateSystemMidiService();
    auto synth = service->OpenOutput(0);
    ASSERT_NE(synth, nullptr);
    Sleep(400); // silence before the note
    synth->SendShort(Msg(0xC0, 0));        // acoustic grand piano
    synth->SendShort(Msg(0x90, 60, 127));  // middle C
    Sleep(600);
    synth->SendShort(Msg(0x80, 60, 0));
    synth.reset(); // closing finishes the file

    TWav wav;
    ReadWav(FPath, wav);
    EXPECT_EQ(wav.SampleRate, 44100);
    EXPECT_EQ(wav.Channels, 2);
    // The file is paced in real time, so it is about a second long.
    ASSERT_GT(wav.Frames(), wav.FrameAt(0.5));
    // Nothing sounds while no note was played...
    EXPECT_LE(wav.Peak(0, wav.FrameAt(0.15)), QuietLevel);
    // ...then the note does, and only after the silence.
    size_t onset = wav.FirstLouderThan(LoudLevel);
    ASSERT_LT(onset, wav.Frames()) << "the note was not heard";
    EXPECT_GE(onset, wav.FrameAt(0.15));
    EXPECT_GT(wav.Peak(onset, wav.Frames()), 2 * LoudLevel);
}

TEST_F(SoftSynth, ResetSilencesHeldNotes)
{
    auto synth = OpenSoftSynth();
    ASSERT_NE(synth, nullptr);
    synth->SendShort(Msg(0xC0, 19)); // church organ: sounds for as long as it is held
    synth->SendShort(Msg(0xB0, 64, 127)); // and the sustain pedal down
    for (uint8_t note : {48, 55, 60, 64})
        synth->SendShort(Msg(0x90, note, 110));
    Sleep(400);
    synth->Reset();
    Sleep(1200); // let the reverberation die away
    synth.reset();

    TWav wav;
    ReadWav(FPath, wav);
    ASSERT_GT(wav.Frames(), wav.FrameAt(1.0));
    EXPECT_GT(wav.Peak(0, wav.FrameAt(0.3)), LoudLevel) << "the organ did not sound";
    const size_t end = wav.Frames();
    EXPECT_LE(wav.Peak(end - wav.FrameAt(0.2), end), QuietLevel) << "still sounding after the reset";
}

TEST_F(SoftSynth, OpeningFailsWhereNoOutputCanBeOpened)
{
    setenv("QUARVEL_SYNTH_WAV", "/nonexistent-folder/quarvel.wav", 1);
    testing::internal::CaptureStderr(); // FluidSynth reports the file it could not create
    auto synth = OpenSoftSynth();
    auto throughService = CreateSoftSynthService()->OpenOutput(0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(synth, nullptr);
    EXPECT_EQ(throughService, nullptr);
}

// A soundfont chosen in a test goes back to the machine's own afterwards:
// the choice is the process's.
class SoundFontChoice : public SoftSynth
{
protected:
    void SetUp() override
    {
        SoftSynth::SetUp();
        FFolder = std::filesystem::path(FPath).replace_extension("");
        std::filesystem::create_directories(FFolder);
        Default = FindSoundFont();
        ASSERT_FALSE(Default.empty());
        // The machine's soundfont under another name.
        Copy = (FFolder / "Another Font.sf2").string();
        std::filesystem::create_symlink(Default, Copy);
        // Not a soundfont at all.
        Text = File("notes.sf2", "These are not samples.\n");
        // A soundfont's header and nothing after it: taken for a soundfont,
        // but it does not load.
        HeaderOnly = File("empty.sf2", std::string("RIFF\4\0\0\0sfbk", 12));
    }
    void TearDown() override
    {
        SetSoftSynthSoundFont("");
        std::filesystem::remove_all(FFolder);
        SoftSynth::TearDown();
    }

    std::string File(const std::string &name, const std::string &bytes) const
    {
        const std::string path = (FFolder / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string Default, Copy, Text, HeaderOnly;

private:
    std::filesystem::path FFolder;
};

TEST_F(SoundFontChoice, WithNoSynthesizerOpenAChoiceIsCheckedAndKeptForTheNextOne)
{
    EXPECT_EQ(SoftSynthSoundFont(), Default);
    EXPECT_TRUE(IsSoundFont(Default));
    EXPECT_TRUE(IsSoundFont(HeaderOnly));

    // Refused: the previous choice stays.
    for (const std::string &bad : {Text, (std::filesystem::path(Copy).parent_path() / "missing.sf2").string(),
                                   std::filesystem::path(Copy).parent_path().string()}) {
        EXPECT_FALSE(IsSoundFont(bad)) << bad;
        EXPECT_FALSE(SetSoftSynthSoundFont(bad)) << bad;
        EXPECT_EQ(SoftSynthSoundFont(), Default);
    }

    ASSERT_TRUE(SetSoftSynthSoundFont(Copy));
    EXPECT_EQ(SoftSynthSoundFont(), Copy);
    {
        auto synth = OpenSoftSynth();
        ASSERT_NE(synth, nullptr);
        EXPECT_EQ(LoadedSoftSynthSoundFonts(), std::vector<std::string>{Copy});
    }
    EXPECT_TRUE(LoadedSoftSynthSoundFonts().empty()); // closed

    // Back to the machine's own.
    ASSERT_TRUE(SetSoftSynthSoundFont(""));
    EXPECT_EQ(SoftSynthSoundFont(), Default);
}

TEST_F(SoundFontChoice, AnOpenSynthesizerSwitchesAtOnceOrKeepsItsSound)
{
    auto synth = OpenSoftSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), std::vector<std::string>{Default});

    ASSERT_TRUE(SetSoftSynthSoundFont(Copy));
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), std::vector<std::string>{Copy}); // the old one is gone

    testing::internal::CaptureStderr(); // FluidSynth names the file it could not load
    const bool loaded = SetSoftSynthSoundFont(HeaderOnly);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), std::vector<std::string>{Copy});
    EXPECT_EQ(SoftSynthSoundFont(), Copy);

    // Still playing after the failed switch.
    synth->SendShort(Msg(0xC0, 0));
    synth->SendShort(Msg(0x90, 60, 127));
    Sleep(400);
    synth.reset();
    TWav wav;
    ReadWav(FPath, wav);
    EXPECT_GT(wav.Peak(0, wav.Frames()), 2 * LoudLevel) << "the note was not heard";
}

TEST_F(SoundFontChoice, AChosenFontThatNoLongerLoadsFallsBackToTheMachinesOwn)
{
    // Passes the check while closed; loading it fails when opened.
    ASSERT_TRUE(SetSoftSynthSoundFont(HeaderOnly));
    testing::internal::CaptureStderr();
    auto synth = OpenSoftSynth();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), std::vector<std::string>{Default});
}

// The synthesizer playing through a JACK server of the test's own, which
// the test stops and starts again: lost with it, then back with ports of
// its own connected to the system's playback ports.
TEST(JackSynthLoss, TheSynthesizerPlaysThroughJackAgainWhenTheServerReturns)
{
    if (FindSoundFont().empty())
        GTEST_SKIP() << "no General MIDI soundfont on this machine";
    const char *wav = std::getenv("QUARVEL_SYNTH_WAV");
    const std::optional<std::string> keptWav = wav ? std::optional<std::string>(wav) : std::nullopt;
    unsetenv("QUARVEL_SYNTH_WAV");
    TJackOwnServer server("synth-loss");
    if (!server.Start()) {
        if (server.Why.rfind("jackd is not installed", 0) == 0)
            GTEST_SKIP() << server.Why;
        FAIL() << server.Why;
    }
    // Plays to the system's playback ports.
    auto playing = [] {
        const auto ports = JackPortsOf(SoftSynthName);
        return !ports.empty() && !JackConnectionsOf("system:playback_1").empty() &&
               JackConnectionsOf("system:playback_1").front().rfind(std::string(SoftSynthName) + ":", 0) == 0;
    };
    auto synth = OpenSoftSynth();
    ASSERT_NE(synth, nullptr);
    ASSERT_EQ(SoftSynthAudioDriver(*synth), "jack");
    EXPECT_TRUE(WaitUntil(playing));
    EXPECT_FALSE(synth->Lost());

    server.Stop();
    EXPECT_TRUE(WaitUntil([&] { return synth->Lost(); })) << "the server's loss went unnoticed";
    ASSERT_TRUE(server.Start()) << server.Why;
    EXPECT_TRUE(WaitUntil([&] { return !synth->Lost(); })) << "the synthesizer did not come back";
    EXPECT_TRUE(WaitUntil(playing)) << "the synthesizer's ports did not come back connected to the playback ports";
    synth->SendShort(PackShortMessage(0x90, 60, 100)); // plays on
    synth.reset();
    keptWav ? (void)setenv("QUARVEL_SYNTH_WAV", keptWav->c_str(), 1) : (void)unsetenv("QUARVEL_SYNTH_WAV");
}

} // namespace
