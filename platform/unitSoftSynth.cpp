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
#include <vector>

namespace {

// While audio outputs are being tried one after another, the failures of
// those that are missing are expected, not errors worth printing.
std::atomic<bool> gProbingAudio{false};

void FluidLog(int level, const char *message, void *)
{
    if (gProbingAudio && level != FLUID_PANIC)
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

class TProbingAudio
{
public:
    TProbingAudio() { gProbingAudio = true; }
    ~TProbingAudio() { gProbingAudio = false; }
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

class TSoftSynth : public IMidiOutputDevice
{
public:
    ~TSoftSynth() override
    {
        if (FDriver)
            delete_fluid_audio_driver(FDriver); // stops rendering (and finishes a WAV file)
        if (FSynth)
            delete_fluid_synth(FSynth);
        if (FSettings)
            delete_fluid_settings(FSettings);
    }

    bool Open(const std::string &soundFont)
    {
        FSettings = new_fluid_settings();
        if (!FSettings)
            return false;
        fluid_settings_setnum(FSettings, "synth.sample-rate", SampleRate);
        fluid_settings_setnum(FSettings, "synth.gain", 0.5);
        FSynth = new_fluid_synth(FSettings);
        if (!FSynth || fluid_synth_sfload(FSynth, soundFont.c_str(), 1) == FLUID_FAILED)
            return false;
        const char *wav = std::getenv("QUARVEL_SYNTH_WAV");
        return wav && *wav ? OpenWav(wav) : OpenAudio();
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
        TProbingAudio probing;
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
    std::string soundFont = FindSoundFont();
    if (soundFont.empty())
        return nullptr;
    auto synth = std::make_unique<TSoftSynth>();
    if (!synth->Open(soundFont))
        return nullptr;
    return synth;
}

std::unique_ptr<IMidiService> CreateSoftSynthService()
{
    return std::make_unique<TSoftSynthService>();
}
