#include "platform/unitSoftSynth.h"

#include "platform/unitQuietAlsa.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fluidsynth.h>
#include <mutex>
#include <set>
#include <vector>

namespace {

// While audio outputs are being tried one after another, or a file is being
// looked at to see whether it is a soundfont, failures are expected answers,
// not errors worth printing.
std::atomic<bool> gProbing{false};

void FluidLog(int level, const char *message, void *)
{
    if (gProbing && level != FLUID_PANIC)
        return;
    std::fprintf(stderr, "fluidsynth: %s\n", message);
}

// FluidSynth's logging is process-wide: keep its errors, drop its chatter.
void InstallFluidLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fluid_set_log_function(FLUID_PANIC, FluidLog, nullptr);
        fluid_set_log_function(FLUID_ERR, FluidLog, nullptr);
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
    });
}

class TProbing
{
public:
    TProbing() { gProbing = true; }
    ~TProbing() { gProbing = false; }
};

constexpr double SampleRate = 44100;
// Every note and the echo of the keyboard wait for the audio output's
// buffering, so the buffers are small: periods of 64 frames (1.5 ms), three
// of them where the driver keeps a count of periods (ALSA: 4.4 ms in all);
// PulseAudio is asked for one period as its target and may raise it.
constexpr int AudioPeriodFrames = 64;
constexpr int AudioPeriods = 3;
// The WAV writer renders a period whenever the file has fallen behind the
// clock, which it checks every millisecond: with 64-frame periods a note
// starts in the file within about two milliseconds of being played.
constexpr int WavPeriodFrames = AudioPeriodFrames;

class TSoftSynth;

// The open synthesizers and the soundfont chosen for them, so that a new
// choice reaches every synthesizer playing and every one opened later.
// Choosing runs on the user-interface thread; the guard keeps a closing
// synthesizer from being reached while it goes.
struct TSoundFontChoice
{
    std::mutex Guard;
    std::set<TSoftSynth *> Open;
    std::string Chosen;   // empty: the General MIDI soundfont of the machine
};

TSoundFontChoice &SoundFontChoice()
{
    // Never destroyed: synthesizers held in other statics close after it
    // would have been.
    static TSoundFontChoice *const choice = new TSoundFontChoice;
    return *choice;
}

class TSoftSynth : public IMidiOutputDevice
{
public:
    ~TSoftSynth() override
    {
        {
            // Out of reach of a new choice of soundfont before it goes.
            TSoundFontChoice &choice = SoundFontChoice();
            std::lock_guard lock(choice.Guard);
            choice.Open.erase(this);
        }
        if (FDriver)
            delete_fluid_audio_driver(FDriver); // stops rendering (and finishes a WAV file)
        if (FSynth)
            delete_fluid_synth(FSynth);
        if (FSettings)
            delete_fluid_settings(FSettings);
    }

    // Plays the first of the soundfonts that loads (the chosen one, then the
    // machine's General MIDI soundfont as a fallback).
    bool Open(const std::vector<std::string> &soundFonts)
    {
        FSettings = new_fluid_settings();
        if (!FSettings)
            return false;
        fluid_settings_setnum(FSettings, "synth.sample-rate", SampleRate);
        fluid_settings_setnum(FSettings, "synth.gain", 0.5);
        FSynth = new_fluid_synth(FSettings);
        if (!FSynth)
            return false;
        for (const std::string &soundFont : soundFonts) {
            if (soundFont.empty())
                continue;
            FSoundFontId = LoadSoundFont(soundFont);
            if (FSoundFontId != FLUID_FAILED)
                break;
        }
        if (FSoundFontId == FLUID_FAILED)
            return false;
        const char *wav = std::getenv("QUARVEL_SYNTH_WAV");
        return wav && *wav ? OpenWav(wav) : OpenAudio();
    }

    // Loads a soundfont on top of the one playing, whose presets it takes
    // over on every channel (the channels keep their bank and program).
    // Its id, or FLUID_FAILED when the file does not load.
    int LoadSoundFont(const std::string &path)
    {
        return fluid_synth_sfload(FSynth, path.c_str(), 1);
    }

    // The font loaded last becomes the one playing; the previous one goes.
    void KeepSoundFont(int id)
    {
        if (FSoundFontId != FLUID_FAILED)
            fluid_synth_sfunload(FSynth, FSoundFontId, 1);
        FSoundFontId = id;
    }

    // Drops a font loaded last; the previous one plays again.
    void DropSoundFont(int id) { fluid_synth_sfunload(FSynth, id, 1); }

    // The files of the soundfonts loaded, the one in use first.
    void AddLoadedSoundFonts(std::vector<std::string> &files) const
    {
        const int count = fluid_synth_sfcount(FSynth);
        for (int i = 0; i < count; ++i)
            if (fluid_sfont_t *font = fluid_synth_get_sfont(FSynth, unsigned(i)))
                if (const char *name = fluid_sfont_get_name(font))
                    files.emplace_back(name);
    }

    void SendShort(uint32_t message) override
    {
        const int status = message & 0xFF;
        const int channel = status & 0x0F;
        const int data1 = (message >> 8) & 0x7F;
        const int data2 = (message >> 16) & 0x7F;
        switch (status & 0xF0) {
        case 0x80: fluid_synth_noteoff(FSynth, channel, data1); break;
        case 0x90: // velocity 0 is a note-off
            if (data2 == 0)
                fluid_synth_noteoff(FSynth, channel, data1);
            else
                fluid_synth_noteon(FSynth, channel, data1, data2);
            break;
        case 0xA0: fluid_synth_key_pressure(FSynth, channel, data1, data2); break;
        case 0xB0: fluid_synth_cc(FSynth, channel, data1, data2); break;
        case 0xC0: fluid_synth_program_change(FSynth, channel, data1); break;
        case 0xD0: fluid_synth_channel_pressure(FSynth, channel, data1); break;
        case 0xE0: fluid_synth_pitch_bend(FSynth, channel, data1 | data2 << 7); break;
        default: break; // system messages mean nothing to the synthesizer
        }
    }

    void Reset() override
    {
        fluid_synth_all_sounds_off(FSynth, -1);
        for (int channel = 0; channel < 16; ++channel) {
            fluid_synth_cc(FSynth, channel, 64, 0);  // sustain pedal up
            fluid_synth_cc(FSynth, channel, 121, 0); // reset all controllers
        }
    }

private:
    bool OpenWav(const char *path)
    {
        fluid_settings_setstr(FSettings, "audio.driver", "file");
        fluid_settings_setstr(FSettings, "audio.file.name", path);
        fluid_settings_setstr(FSettings, "audio.file.type", "wav");
        fluid_settings_setstr(FSettings, "audio.file.format", "s16");
        fluid_settings_setint(FSettings, "audio.period-size", WavPeriodFrames);
        FDriver = new_fluid_audio_driver(FSettings, FSynth);
        return FDriver != nullptr;
    }

    bool OpenAudio()
    {
        // PulseAudio also reaches PipeWire desktops; JACK last, where it runs.
        static const char *const drivers[] = {"pulseaudio", "alsa", "jack"};
        TProbing probing;
        QuietAlsaLibrary();
        fluid_settings_setint(FSettings, "audio.period-size", AudioPeriodFrames);
        fluid_settings_setint(FSettings, "audio.periods", AudioPeriods);
        for (const char *driver : drivers) {
            fluid_settings_setstr(FSettings, "audio.driver", driver);
            FDriver = new_fluid_audio_driver(FSettings, FSynth);
            if (FDriver)
                return true;
        }
        return false;
    }

    fluid_settings_t *FSettings = nullptr;
    fluid_synth_t *FSynth = nullptr;
    fluid_audio_driver_t *FDriver = nullptr;
    int FSoundFontId = FLUID_FAILED;
};

class TSoftSynthService : public IMidiService
{
public:
    int OutputCount() const override { return 1; }
    std::string OutputName(int index) const override { return index == 0 ? SoftSynthName : ""; }
    std::unique_ptr<IMidiOutputDevice> OpenOutput(int index) override
    {
        return index == 0 ? OpenSoftSynth() : nullptr;
    }
    int InputCount() const override { return 0; }
    std::string InputName(int) const override { return ""; }
    std::unique_ptr<IMidiInputDevice> OpenInput(int, TMidiInputHandler) override { return nullptr; }
};

bool IsSoundFontFile(const std::filesystem::path &path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".sf2" || extension == ".sf3";
}

} // namespace

std::string FindSoundFont()
{
    namespace fs = std::filesystem;
    static const char *const preferred[] = {
        "/usr/share/sounds/sf2/FluidR3_GM.sf2", // fluid-soundfont-gm
        "/usr/share/sounds/sf2/TimGM6mb.sf2",   // timgm6mb-soundfont
        "/usr/share/sounds/sf2/default-GM.sf2", // Debian's chosen default
        "/usr/share/soundfonts/FluidR3_GM.sf2",
        "/usr/share/soundfonts/default.sf2",
    };
    std::error_code error;
    for (const char *path : preferred)
        if (fs::is_regular_file(path, error))
            return path;
    for (const char *folder : {"/usr/share/sounds/sf2", "/usr/share/soundfonts"}) {
        std::vector<std::string> found;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (IsSoundFontFile(it->path()) && fs::is_regular_file(it->path(), error))
                found.push_back(it->path().string());
        std::sort(found.begin(), found.end());
        if (!found.empty())
            return found.front();
    }
    return "";
}

std::unique_ptr<IMidiOutputDevice> OpenSoftSynth()
{
    InstallFluidLogging();
    TSoundFontChoice &choice = SoundFontChoice();
    std::string chosen;
    {
        std::lock_guard lock(choice.Guard);
        chosen = choice.Chosen;
    }
    auto synth = std::make_unique<TSoftSynth>();
    if (!synth->Open({chosen, FindSoundFont()}))
        return nullptr;
    std::lock_guard lock(choice.Guard);
    choice.Open.insert(synth.get());
    return synth;
}

std::string SoftSynthSoundFont()
{
    TSoundFontChoice &choice = SoundFontChoice();
    {
        std::lock_guard lock(choice.Guard);
        if (!choice.Chosen.empty())
            return choice.Chosen;
    }
    return FindSoundFont();
}

bool IsSoundFont(const std::string &path)
{
    // Only a regular file: reading a named pipe would wait for a writer.
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error))
        return false;
    InstallFluidLogging();
    TProbing probing;
    return fluid_is_soundfont(path.c_str());
}

bool SetSoftSynthSoundFont(const std::string &path)
{
    InstallFluidLogging();
    const std::string soundFont = path.empty() ? FindSoundFont() : path;
    if (!IsSoundFont(soundFont))
        return false;
    TSoundFontChoice &choice = SoundFontChoice();
    std::lock_guard lock(choice.Guard);
    if (!choice.Open.empty()) {
        // Every synthesizer loads the new font before any lets go of its
        // old one, so that a failure anywhere changes nothing.
        std::vector<std::pair<TSoftSynth *, int>> loaded;
        for (TSoftSynth *synth : choice.Open) {
            const int id = synth->LoadSoundFont(soundFont);
            if (id == FLUID_FAILED) {
                for (auto [done, doneId] : loaded)
                    done->DropSoundFont(doneId);
                return false;
            }
            loaded.emplace_back(synth, id);
        }
        for (auto [synth, id] : loaded)
            synth->KeepSoundFont(id);
    }
    choice.Chosen = path;
    return true;
}

std::vector<std::string> LoadedSoftSynthSoundFonts()
{
    TSoundFontChoice &choice = SoundFontChoice();
    std::lock_guard lock(choice.Guard);
    std::vector<std::string> files;
    for (const TSoftSynth *synth : choice.Open)
        synth->AddLoadedSoundFonts(files);
    return files;
}

std::unique_ptr<IMidiService> CreateSoftSynthService()
{
    return std::make_unique<TSoftSynthService>();
}
