// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitSoftSynth.h"

#include "platform/unitJackMidi.h"
#include "platform/unitQuietAlsa.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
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

// Looking inside looking keeps quiet until the outer look ends.
class TProbing
{
public:
    TProbing() : FWas(gProbing.exchange(true)) {}
    ~TProbing() { gProbing = FWas; }
    TProbing(const TProbing &) = delete;
    TProbing &operator=(const TProbing &) = delete;

private:
    bool FWas;
};

// JACK clients start a JACK server of their own when none runs (and on a
// machine without sound the start fails, slowly). The program never starts
// a sound server: no JACK client of the process may start one, neither
// FluidSynth's audio driver nor RtMidi's JACK devices. Set before main(),
// while no thread can read the environment.
[[maybe_unused]] const bool gJackStartsNoServer = setenv("JACK_NO_START_SERVER", "1", 0) == 0;

// The few libjack functions the check for a running server needs. libjack is
// not linked, but loaded when first needed (JackLibrary).
constexpr int JackNoStartServer = 0x01; // jack_options_t
using TJackClientOpen = void *(const char *name, int options, int *status, ...);
using TJackClientClose = int(void *client);
using TJackSetMessageFunction = void(void (*function)(const char *));

void JackMessage(const char *message)
{
    if (!gProbing)
        std::fprintf(stderr, "jack: %s\n", message);
}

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
        FJackWatch.reset(); // no loss or return of the server is handled from now on
        {
            // Out of reach of a new choice of soundfont before it goes.
            TSoundFontChoice &choice = SoundFontChoice();
            std::lock_guard lock(choice.Guard);
            choice.Open.erase(this);
        }
        if (FDriver)
            delete_fluid_audio_driver(FDriver); // stops rendering (and finishes a WAV file)
        FDriver = nullptr;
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
        if (FDriver)
            FAudioDriver = "file";
        return FDriver != nullptr;
    }

    bool OpenAudio()
    {
        // A JACK server that runs is where the user wants the sound (and
        // it plays at the server's period); else PulseAudio, which also
        // reaches PipeWire desktops, then ALSA. JACK is tried only where a
        // server already runs.
        static const char *const drivers[] = {"jack", "pulseaudio", "alsa"};
        TProbing probing;
        QuietAlsaLibrary();
        fluid_settings_setint(FSettings, "audio.period-size", AudioPeriodFrames);
        fluid_settings_setint(FSettings, "audio.periods", AudioPeriods);
        fluid_settings_setstr(FSettings, "audio.jack.id", SoftSynthName);
        fluid_settings_setint(FSettings, "audio.jack.autoconnect", 1); // to the system's playback ports
        const bool jack = JackServerRunning();
        for (const char *driver : drivers) {
            if (std::strcmp(driver, "jack") == 0 && !jack)
                continue;
            fluid_settings_setstr(FSettings, "audio.driver", driver);
            FDriver = new_fluid_audio_driver(FSettings, FSynth);
            if (FDriver) {
                FAudioDriver = driver;
                if (FAudioDriver == "jack")
                    FJackWatch = WatchJackServer([this] { JackServerLost(); }, [this] { return JackServerBack(); });
                return true;
            }
        }
        return false;
    }

    // The JACK server has stopped: the audio output died with it. It is
    // left, not deleted: deleting it would close its JACK client, which
    // libjack frees by itself (see WatchJackServer).
    void JackServerLost()
    {
        std::lock_guard lock(FDriverGuard);
        FLost = true;
        FDriver = nullptr;
    }

    // The server runs again: a new audio output, connected to the system's
    // playback ports as at the start.
    bool JackServerBack()
    {
        std::lock_guard lock(FDriverGuard);
        if (!FDriver)
            FDriver = new_fluid_audio_driver(FSettings, FSynth);
        FLost = FDriver == nullptr;
        return FDriver != nullptr;
    }

public:
    // The FluidSynth audio driver playing ("jack", "pulseaudio", "alsa",
    // "file"); empty before opening.
    const std::string &AudioDriver() const { return FAudioDriver; }

    bool Lost() const override { return FLost.load(); }

private:
    std::string FAudioDriver;
    fluid_settings_t *FSettings = nullptr;
    fluid_synth_t *FSynth = nullptr;
    std::mutex FDriverGuard; // FDriver while the JACK server is watched
    fluid_audio_driver_t *FDriver = nullptr;
    int FSoundFontId = FLUID_FAILED;
    std::atomic<bool> FLost{false};
    std::shared_ptr<void> FJackWatch; // while playing through JACK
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

// The folders FindSoundFont() looks in; empty for the standard ones.
struct TSoundFontFolders
{
    std::mutex Guard;
    std::vector<std::string> Folders;
};

TSoundFontFolders &SoundFontFolders()
{
    static TSoundFontFolders *const folders = new TSoundFontFolders;
    return *folders;
}

bool IsSoundFontFile(const std::filesystem::path &path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".sf2" || extension == ".sf3";
}

} // namespace

void *JackLibrary()
{
    static void *const library = [] {
        void *handle = ::dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return handle;
        // Its messages, like FluidSynth's, are dropped while looking.
        for (const char *name : {"jack_set_error_function", "jack_set_info_function"})
            if (auto *set = reinterpret_cast<TJackSetMessageFunction *>(::dlsym(handle, name)))
                set(JackMessage);
        return handle;
    }();
    return library;
}

bool JackServerRunning()
{
    void *library = JackLibrary();
    if (!library)
        return false;
    auto *open = reinterpret_cast<TJackClientOpen *>(::dlsym(library, "jack_client_open"));
    auto *close = reinterpret_cast<TJackClientClose *>(::dlsym(library, "jack_client_close"));
    if (!open || !close)
        return false;
    TProbing probing;
    int status = 0;
    void *client = open("Quarvel", JackNoStartServer, &status);
    if (!client)
        return false;
    close(client);
    return true;
}

std::vector<std::string> StandardSoundFontFolders()
{
    return {"/usr/share/sounds/sf2", "/usr/share/sounds/sf3", "/usr/share/soundfonts"};
}

void SetSoundFontFolders(std::vector<std::string> folders)
{
    TSoundFontFolders &chosen = SoundFontFolders();
    std::lock_guard lock(chosen.Guard);
    chosen.Folders = std::move(folders);
}

std::string FindSoundFont()
{
    std::vector<std::string> folders;
    {
        TSoundFontFolders &chosen = SoundFontFolders();
        std::lock_guard lock(chosen.Guard);
        folders = chosen.Folders;
    }
    return FindSoundFont(folders.empty() ? StandardSoundFontFolders() : folders);
}

std::string FindSoundFont(const std::vector<std::string> &folders)
{
    namespace fs = std::filesystem;
    // The system's own choice first (Debian's default-GM alternatives),
    // then the usual General MIDI soundfonts by name, whichever folder
    // holds them.
    static const char *const preferred[] = {
        "default-GM.sf2", "default-GM.sf3",
        "FluidR3_GM.sf2", "FluidR3_GM.sf3", // fluid-soundfont-gm
        "FluidR3Mono_GM.sf3",               // fluidr3mono-gm-soundfont
        "TimGM6mb.sf2",                     // timgm6mb-soundfont
        "default.sf2",
    };
    std::error_code error;
    for (const char *name : preferred)
        for (const std::string &folder : folders) {
            const fs::path path = fs::path(folder) / name;
            // A link whose target is gone (an alternative left unset) is passed over.
            if (fs::is_regular_file(path, error))
                return path.string();
        }
    // Else the first soundfont by name of the first folder that has one.
    for (const std::string &folder : folders) {
        std::vector<std::string> found;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (IsSoundFontFile(it->path()) && fs::is_regular_file(it->path(), error))
                found.push_back(it->path().string());
        error.clear();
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

std::string SoftSynthAudioDriver(const IMidiOutputDevice &device)
{
    const auto *synth = dynamic_cast<const TSoftSynth *>(&device);
    return synth ? synth->AudioDriver() : std::string();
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
