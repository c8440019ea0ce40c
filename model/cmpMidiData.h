// SPDX-License-Identifier: GPL-3.0-or-later
// The song: an ordered list of tracks with the Standard MIDI File header
// values (format, number of tracks, ticks per quarter note), the file name
// and a changed flag. Reads Standard MIDI Files and RIFF-wrapped MIDI files,
// writes Standard MIDI Files.
#pragma once

#include "model/unitMidiTrackStream.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class EMidiData : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

class TMidiData
{
public:
    TMidiData();
    ~TMidiData();
    TMidiData(const TMidiData &) = delete;
    TMidiData &operator=(const TMidiData &) = delete;

    // Ticks per quarter note: the header's division read as unsigned 16 bits.
    int PPQN() const;
    void SetPPQN(int value);
    const std::string &FileName() const { return FFileName; }
    void SetFileName(const std::string &fileName)
    {
        FFileName = fileName;
        FRenamedFrom.clear();
    }
    // True when Open gave a RIFF song the name of its Standard MIDI File
    // (".MID") and a different file of that name exists already: a Save
    // would then replace a file the user never opened, so the window asks for
    // a name first. A name set with SetFileName or a completed Save ends it.
    bool SaveNeedsNewName() const;
    // The RIFF file FileName was derived from while that guard stands; empty
    // otherwise. Set again on a song read back from elsewhere (a recovery
    // file) that had it, after its file name.
    const std::string &RenamedFrom() const { return FRenamedFrom; }
    void SetRenamedFrom(const std::string &riffFile) { FRenamedFrom = riffFile; }
    bool Active() const { return FActive; }
    // true opens FileName (or makes a new song when it is empty); false clears.
    void SetActive(bool active);

    int TrackCount() const { return int(FTracks.size()); }
    TMidiTrackStream *GetTrack(int index) const;
    int Format() const;
    // The number of tracks in the header (follows TrackCount after edits).
    int HeaderTrackCount() const;
    const std::vector<uint8_t> &ExtraHeader() const { return FExtraHeader; }

    // Appends one new track; true when track 0 had to be made first.
    bool AddTrack(int index);
    // Appends track, taking it over (a recorded take joining the song);
    // returns it. The song is marked modified.
    TMidiTrackStream *AppendTrack(std::unique_ptr<TMidiTrackStream> track);
    void KillTrack(int index);
    void EraseTrack(int index);
    // The file name without its folder, or "<Untitled>".
    std::string DisplayName() const;
    bool IsModified() const;
    void ClearModified();
    // Marks the song changed as a whole (a song recovered after a crash).
    void MarkModified() { FModified = true; }
    bool Modified() const { return FModified; }
    void SetModified() { FModified = true; }

    // The header's format, track count and division as stored, for the
    // undo of edits; the track count follows the tracks whatever is set.
    std::array<uint8_t, 6> HeaderBytes() const;
    void SetHeaderBytes(const std::array<uint8_t, 6> &header);
    // Takes the tracks out of the song and puts tracks in their place (the
    // undo of edits rebuilds the track list this way).
    void ExchangeTracks(std::vector<std::unique_ptr<TMidiTrackStream>> &tracks);

    void Clear();
    // Exchanges everything with other: tracks, header, file name, flags. A
    // song loaded on its own takes the place of this one in one step.
    void Swap(TMidiData &other) noexcept;
    // Reads the file named by FileName; on failure the song stays cleared and
    // inactive and the error is passed on.
    void Open();
    // Writes the file named by FileName (see TSafeFileStream: links are
    // followed, permissions kept, read-only files refused). The old file is
    // replaced only after the whole song has been written; on failure it
    // stays as it was and the modified flags stay set.
    void Save();
    void New();
    // Reads a Standard MIDI File from stream into the cleared song and
    // activates it; on failure the song stays cleared and inactive.
    void LoadFromStream(TStream &stream);
    // Writes the song as a Standard MIDI File to stream.
    void SaveToStream(TStream &stream);

private:
    void ReadHeader(TStream &stream);
    void ReadTracks(TStream &stream);
    int ReadTracksInParallel(TCustomMemoryStream &stream, int count);
    std::vector<uint8_t> HeaderChunk() const;
    bool SaveInParallel(TSafeFileStream &stream);
    void SetHeaderWord(int offset, uint16_t value);
    uint16_t HeaderWord(int offset) const;
    std::unique_ptr<TMidiTrackStream> NewTrack();

    std::vector<std::unique_ptr<TMidiTrackStream>> FTracks;
    std::string FFileName;
    std::string FRenamedFrom; // the RIFF file FileName was derived from, until a name is chosen
    std::vector<uint8_t> FExtraHeader;
    bool FModified = false;
    bool FActive = false;
    uint8_t FHeader[6];
};
