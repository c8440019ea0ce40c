// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitCommandLine.h"

#include "cli/unitSongPlayer.h"
#include "cli/unitSongRecorder.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>

namespace {

int SongLengthInTicks(const TMidiData &song)
{
    int length = 0;
    for (int i = 0; i < song.TrackCount(); ++i) {
        const TMidiTrackStream *track = song.GetTrack(i);
        if (track->EventCount() > 0)
            length = std::max(length, int(track->GetEvent(track->EventCount() - 1)->Time));
    }
    return length;
}

// The modes and options, printed by --help and after a command line that
// is not understood.
constexpr const char UsageText[] =
    "usage: quarvel [song.mid]\n"
    "       quarvel --info FILE\n"
    "       quarvel --convert IN OUT\n"
    "       quarvel --list-devices\n"
    "       quarvel --play FILE [--port N|NAME] [--tempo PERCENT] [--metronome] [--loop FROM TO]\n"
    "       quarvel --record OUT.mid [--song FILE] [--input N|NAME] [--port N|NAME] [--seconds S]\n"
    "                        [--metronome] [--count-in BARS] [--loop FROM TO]\n"
    "       quarvel --help\n"
    "       quarvel --version\n"
    "\n"
    "Without a mode, the main window opens with the song named, if any.\n"
    "  --info FILE        print the song's format, resolution, length and tracks\n"
    "  --convert IN OUT   save the song IN as the Standard MIDI File OUT\n"
    "  --list-devices     list the numbered MIDI output and input devices (with\n"
    "                     JACK's MIDI ports while a JACK server runs)\n"
    "  --play FILE        play the song on output device N (default 0) at PERCENT\n"
    "                     of its tempo (1 to 500, default 100)\n"
    "  --record OUT.mid   record input device N (default 0) while the song FILE\n"
    "                     plays on output device N, for S seconds or until Ctrl+C\n"
    "  --metronome        click every beat on the output device (channel 10)\n"
    "  --count-in BARS    click 0, 1 or 2 bars before the take starts\n"
    "  --loop FROM TO     play (and record, one take per pass) the bars from FROM\n"
    "                     to TO over and over; places as bars (5) or bar:beat:tick\n"
    "                     (5:1:0)\n"
    "  --port, --input    take a device's number or its name as --list-devices\n"
    "                     shows it, e.g. --port \"JACK: midi-monitor:input\"\n"
    "  --help             print this help and exit\n"
    "  --version          print the program's version and exit\n"
    "See quarvel(1) for the environment variables and the files used.\n";

int Usage(std::ostream &err)
{
    err << UsageText;
    return 2;
}

// A song named on the command line never starts with '-': such an argument
// is an option, or a mistyped one, and is not opened as a file.
bool IsFileName(const std::string &arg) { return arg.rfind('-', 0) != 0; }

// Set by KeepSongsUntilExit: songs are left to the end of the process.
bool KeepSongs = false;

// The end of a mode's song: freed, or left for the process's end to take
// back with everything else (still referenced from here, so that a leak
// checker sees it in use rather than lost).
void FinishWith(std::unique_ptr<TMidiData> song)
{
    static std::vector<TMidiData *> *kept = nullptr;
    if (!KeepSongs)
        return;
    if (!kept)
        kept = new std::vector<TMidiData *>;
    kept->push_back(song.release());
}

std::atomic<bool> Interrupted{false};

void OnInterrupt(int) { Interrupted = true; }

// Ctrl+C, a terminal that closes and a plain kill all end playback the same
// way: every note released and the device reset before the program ends.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are no valid UTF-8.
size_t Utf8Sequence(const std::string &text, size_t i, uint32_t &code)
{
    const auto c = uint8_t(text[i]);
    size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    code = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto cc = uint8_t(text[i + k]);
        if ((cc & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (cc & 0x3F);
    }
    static constexpr uint32_t Minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool ParseNumber(const std::string &text, int &value)
{
    try {
        size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size();
    } catch (const std::exception &) {
        return false;
    }
}

// The options --play and --record share: --metronome (no value), --loop
// FROM TO (two values) and, for recording, --count-in BARS. Takes the option
// at args[i] when it is one of them and moves i past it; false when it is
// none of them or is not followed by what it needs.
bool TakeSharedOption(const std::vector<std::string> &args, size_t &i, bool recording, bool &metronome,
                      TLoopPlaces &loop, int *countIn)
{
    if (args[i] == "--metronome") {
        metronome = true;
        i += 1;
        return true;
    }
    if (args[i] == "--loop") {
        if (i + 2 >= args.size())
            return false;
        const std::optional<TBarPlace> from = ParseBarPlace(args[i + 1]), to = ParseBarPlace(args[i + 2]);
        if (!from || !to)
            return false;
        loop = {true, *from, *to};
        i += 3;
        return true;
    }
    int bars = 0;
    if (recording && args[i] == "--count-in" && i + 1 < args.size() && ParseNumber(args[i + 1], bars) && bars >= 0 &&
        bars <= 2) {
        *countIn = bars;
        i += 2;
        return true;
    }
    return false;
}

// A device named by number or by its name as --list-devices shows it
// ("JACK: midi-monitor:input"): its number, or -1 after saying that there is
// no such device.
int DeviceByName(const std::string &name, bool output, std::ostream &err)
{
    int value = 0;
    if (ParseNumber(name, value))
        return value;
    const IMidiService &service = MidiService();
    const int device = output ? FindOutputDevice(service, name) : FindInputDevice(service, name);
    if (device < 0)
        err << "No MIDI " << (output ? "output" : "input") << " device named \"" << EscapeControlCharacters(name)
            << "\" (see quarvel --list-devices)\n";
    return device;
}

// --play FILE [--port N|NAME] [--tempo PERCENT] [--metronome] [--loop FROM TO]
std::optional<int> RunPlay(const std::vector<std::string> &args, std::ostream &err)
{
    if (args.size() < 2 || !IsFileName(args[1]))
        return std::nullopt;
    TSongPlayerOptions options;
    options.FileName = args[1];
    for (size_t i = 2; i < args.size(); i += 2) {
        if (TakeSharedOption(args, i, false, options.Metronome, options.Loop, nullptr)) {
            i -= 2; // the loop's step
            continue;
        }
        int value = 0;
        if (i + 1 < args.size() && args[i] == "--port" && !ParseNumber(args[i + 1], value)) {
            options.Port = DeviceByName(args[i + 1], true, err);
            if (options.Port < 0)
                return 1;
            continue;
        }
        if (i + 1 >= args.size() || !ParseNumber(args[i + 1], value))
            return std::nullopt;
        if (args[i] == "--port" && value >= 0)
            options.Port = value;
        else if (args[i] == "--tempo" && value >= 1 && value <= 500)
            options.TempoPercent = value;
        else
            return std::nullopt;
    }
    Interrupted = false;
    struct sigaction interrupt = {}, previous[std::size(StopSignals)];
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    for (size_t i = 0; i < std::size(StopSignals); ++i)
        sigaction(StopSignals[i], &interrupt, &previous[i]);
    int status = PlaySong(options, Interrupted, err);
    for (size_t i = 0; i < std::size(StopSignals); ++i)
        sigaction(StopSignals[i], &previous[i], nullptr);
    return status;
}

// --record OUT.mid [--song FILE] [--input N|NAME] [--port N|NAME] [--seconds S]
//                  [--metronome] [--count-in BARS] [--loop FROM TO]
std::optional<int> RunRecord(const std::vector<std::string> &args, std::ostream &err)
{
    if (args.size() < 2 || !IsFileName(args[1]))
        return std::nullopt;
    TSongRecorderOptions options;
    options.OutputFile = args[1];
    for (size_t i = 2; i < args.size(); i += 2) {
        if (TakeSharedOption(args, i, true, options.Metronome, options.Loop, &options.CountInBars)) {
            i -= 2; // the loop's step
            continue;
        }
        if (i + 1 >= args.size())
            return std::nullopt;
        if (args[i] == "--song") {
            if (!IsFileName(args[i + 1]))
                return std::nullopt;
            options.SongFile = args[i + 1];
            continue;
        }
        int value = 0;
        if ((args[i] == "--input" || args[i] == "--port") && !ParseNumber(args[i + 1], value)) {
            const int device = DeviceByName(args[i + 1], args[i] == "--port", err);
            if (device < 0)
                return 1;
            (args[i] == "--port" ? options.Port : options.Input) = device;
            continue;
        }
        if (!ParseNumber(args[i + 1], value) || value < 0)
            return std::nullopt;
        if (args[i] == "--input")
            options.Input = value;
        else if (args[i] == "--port")
            options.Port = value;
        else if (args[i] == "--seconds")
            options.Seconds = value;
        else
            return std::nullopt;
    }
    Interrupted = false;
    auto previous = std::signal(SIGINT, OnInterrupt);
    int status = RecordSong(options, Interrupted, err);
    std::signal(SIGINT, previous);
    return status;
}

} // namespace

std::string EscapeControlCharacters(const std::string &text)
{
    static const char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t length = Utf8Sequence(text, i, code);
        const auto byte = uint8_t(text[i]);
        if (length == 0) {
            // No UTF-8 here (text in an 8-bit encoding): the byte by its number.
            out += std::string("\\x") + Hex[byte >> 4] + Hex[byte & 0xF];
            ++i;
            continue;
        }
        if (code == '\\')
            out += "\\\\";
        else if (code == '\n')
            out += "\\n";
        else if (code == '\r')
            out += "\\r";
        else if (code == '\t')
            out += "\\t";
        else if (code < 0x20 || code == 0x7F)
            out += std::string("\\x") + Hex[code >> 4] + Hex[code & 0xF];
        else if (code >= 0x80 && code <= 0x9F)
            out += std::string("\\u00") + Hex[code >> 4] + Hex[code & 0xF];
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

void KeepSongsUntilExit() { KeepSongs = true; }

int PrintSongInfo(const std::string &fileName, std::ostream &out, std::ostream &err)
{
    auto loaded = std::make_unique<TMidiData>();
    TMidiData &song = *loaded;
    try {
        song.SetFileName(fileName);
        song.SetActive(true);
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        return 1;
    }
    out << "Format: " << song.Format() << "\n";
    out << "Resolution: " << song.PPQN() << " ticks per quarter note\n";
    out << "Length: " << SongLengthInTicks(song) << " ticks\n";
    for (int i = 0; i < song.TrackCount(); ++i) {
        const TMidiTrackStream *t = song.GetTrack(i);
        out << "Track " << i << ": " << t->EventCount() << " events, channel " << int(t->Channel) + 1 << ", program "
            << int(t->Patch) << ", name " << EscapeControlCharacters(t->GetName()) << "\n";
    }
    FinishWith(std::move(loaded));
    return 0;
}

int ConvertSong(const std::string &inFile, const std::string &outFile, std::ostream &err)
{
    auto loaded = std::make_unique<TMidiData>();
    TMidiData &song = *loaded;
    try {
        song.SetFileName(inFile);
        song.SetActive(true);
        song.SetFileName(outFile);
        song.Save();
    } catch (const std::exception &e) {
        err << e.what() << "\n";
        return 1;
    }
    FinishWith(std::move(loaded));
    return 0;
}

int ListDevices(std::ostream &out)
{
    IMidiService &service = MidiService();
    out << "Output devices:\n";
    for (int i = 0; i < service.OutputCount(); ++i)
        out << "  " << i << ": " << service.OutputName(i) << "\n";
    out << "Input devices:\n";
    for (int i = 0; i < service.InputCount(); ++i)
        out << "  " << i << ": " << service.InputName(i) << "\n";
    return 0;
}

std::optional<int> RunCommandLine(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    if (args.empty())
        return std::nullopt;
    if (IsFileName(args[0])) {
        // The windows open the song args[0]; they take no options.
        if (!std::all_of(args.begin(), args.end(), IsFileName))
            return Usage(err);
        return std::nullopt;
    }
    if (args[0] == "--help" && args.size() == 1) {
        out << UsageText;
        return 0;
    }
    if (args[0] == "--version" && args.size() == 1) {
        out << "quarvel " QUARVEL_VERSION "\n";
        return 0;
    }
    if (args[0] == "--info" && args.size() == 2 && IsFileName(args[1]))
        return PrintSongInfo(args[1], out, err);
    if (args[0] == "--convert" && args.size() == 3 && IsFileName(args[1]) && IsFileName(args[2]))
        return ConvertSong(args[1], args[2], err);
    if (args[0] == "--list-devices" && args.size() == 1)
        return ListDevices(out);
    if (args[0] == "--play")
        if (std::optional<int> status = RunPlay(args, err))
            return status;
    if (args[0] == "--record")
        if (std::optional<int> status = RunRecord(args, err))
            return status;
    return Usage(err);
}
