/*
 * Turns the program's arguments into one of four modes and an exit status. RunCommandLine picks
 * the mode by the first argument; --info and --list-devices print directly, while --play and
 * --record are parsed into an options record and handed to PlaySong or RecordSong. Their parsers
 * return nullopt for arguments they cannot accept, and RunCommandLine then falls through to the
 * usage text. Playing and recording share the Interrupted flag, which the SIGINT handler sets.
 */
#include "app/unitCommandLine.h"

#include "engine/unitSongPlayer.h"
#include "engine/unitSongRecorder.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ostream>

namespace {

// Takes the time of each track's last event and keeps the greatest, which relies on the events
// being in time order. Tracks ending at 960 and 1920 give 1920; a song without events gives 0.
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

int Usage(std::ostream &err)
{
    err << "usage: quarvel [song.mid]\n"
           "       quarvel --info FILE\n"
           "       quarvel --list-devices\n"
           "       quarvel --play FILE [--port N] [--tempo PERCENT]\n"
           "       quarvel --record OUT.mid [--song FILE] [--input N] [--port N] [--seconds S]\n";
    return 2;
}

// Written from a signal handler, hence an atomic, and the handler does nothing else; PlaySong and
// RecordSong are handed it as an argument.
std::atomic<bool> Interrupted{false};

void OnInterrupt(int) { Interrupted = true; }

// Accepts only text that is a number to its very end: for "12x" stoi stops after 2 of 3 characters
// and the result is false, though value is already 12. Empty or out-of-range text makes stoi
// throw, which also gives false.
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

// --play FILE [--port N] [--tempo PERCENT]
std::optional<int> RunPlay(const std::vector<std::string> &args, std::ostream &err)
{
    if (args.size() < 2)
        return std::nullopt;
    TSongPlayerOptions options;
    options.FileName = args[1];
    for (size_t i = 2; i < args.size(); i += 2) {
        int value = 0;
        if (i + 1 >= args.size() || !ParseNumber(args[i + 1], value))
            return std::nullopt;
        if (args[i] == "--port" && value >= 0)
            options.Port = value;
        else if (args[i] == "--tempo" && value >= 1 && value <= 500)
            options.TempoPercent = value;
        else
            return std::nullopt;
    }
    // Cleared before the handler is installed, so that an interrupt arriving from then on is not
    // wiped out.
    Interrupted = false;
    auto previous = std::signal(SIGINT, OnInterrupt);
    int status = PlaySong(options, Interrupted, err);
    std::signal(SIGINT, previous);
    return status;
}

// --record OUT.mid [--song FILE] [--input N] [--port N] [--seconds S]
std::optional<int> RunRecord(const std::vector<std::string> &args, std::ostream &err)
{
    // A name starting with -- is taken for a missing file name: --record --song x.mid is refused
    // instead of recording to a file called --song.
    if (args.size() < 2 || args[1].rfind("--", 0) == 0)
        return std::nullopt;
    TSongRecorderOptions options;
    options.OutputFile = args[1];
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return std::nullopt;
        if (args[i] == "--song") {
            options.SongFile = args[i + 1];
            continue;
        }
        int value = 0;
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

int PrintSongInfo(const std::string &fileName, std::ostream &out, std::ostream &err)
{
    TMidiData song;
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
        // Channels are stored from 0 and shown from 1; the program number is printed as stored.
        out << "Track " << i << ": " << t->EventCount() << " events, channel " << int(t->Channel) + 1 << ", program "
            << int(t->Patch) << ", name " << t->GetName() << "\n";
    }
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
    // No arguments, a song path or an option with a single dash all leave here with nullopt.
    if (args.empty() || args[0].rfind("--", 0) != 0)
        return std::nullopt;
    if (args[0] == "--info" && args.size() == 2)
        return PrintSongInfo(args[1], out, err);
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
