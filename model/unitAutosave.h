// SPDX-License-Identifier: GPL-3.0-or-later
// Autosave: a song with unsaved changes is written now and then to a
// recovery file in the program's recovery folder (RecoveryFolder), so that a
// crash, a kill or the end of the session loses at most the changes of the
// last interval. The song's own file is never touched. A save or a clean
// close removes the recovery file; one found at the next start belongs to a
// program that did not end properly and is offered back.
//
// Each song being edited has a recovery file of its own, "autosave-XXXXXX"
// in the recovery folder, with a lock file "autosave-XXXXXX.lock" beside it.
// The owner holds a lock (flock) on the lock file for as long as it lives,
// so that other instances, on other displays or with other songs, never
// offer a recovery file that is still in use. The recovery file is written
// like a song (TSafeFileStream: written whole, synced, renamed into place)
// and holds the 8 bytes "QVAUTO02", the length of the song's path (32-bit
// little-endian; 0 for a song that has no file yet), the path, the time of
// the autosave (seconds since 1970, 64-bit little-endian), the length and
// path of the RIFF file the song's name was derived from (TMidiData::
// RenamedFrom; length 0 for none), then the song as a Standard MIDI File.
// Files of the first form, "QVAUTO01", have no RIFF path and are read too.
//
// Threads: a TAutosave is used from one thread (the user-interface thread);
// it takes the song's bytes there and writes them on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TMidiData;

// A recovery file left by a program that did not end properly. While the
// object lives it holds the file's lock: no other start offers it.
class TRecoveryFile
{
public:
    TRecoveryFile(TRecoveryFile &&other) noexcept;
    TRecoveryFile &operator=(TRecoveryFile &&other) noexcept;
    // Releases the lock; the file stays.
    ~TRecoveryFile();

    // The recovery file in the recovery folder.
    const std::string &FileName() const { return FFileName; }
    // The song's own file; empty for a song that had none.
    const std::string &SongPath() const { return FSongPath; }
    // When the song was written, in seconds since 1970.
    int64_t SavedAt() const { return FSavedAt; }
    // The RIFF file the song's name was derived from; empty for none.
    const std::string &RenamedFrom() const { return FRenamedFrom; }

    // Reads the song into song (closed first): it gets SongPath as its file
    // name, with RenamedFrom, and is marked modified, so that a save writes
    // its own file, and asks for a name where the song's had to.
    // Raises the reading errors (EFOpenError, EReadError, EMidiData...);
    // song is then closed.
    void LoadInto(TMidiData &song) const;
    // Removes the recovery file and its lock file.
    void Discard();

private:
    friend std::vector<TRecoveryFile> FindRecoveryFiles();
    friend class TAutosave;
    TRecoveryFile() = default;

    std::string FFileName;
    std::string FSongPath;
    std::string FRenamedFrom;
    int64_t FSavedAt = 0;
    int FLock = -1;
};

// The recovery files in the recovery folder that no running program owns,
// oldest first. Lock files without a recovery file are removed.
std::vector<TRecoveryFile> FindRecoveryFiles();

// The recovery file of one song being edited.
class TAutosave
{
public:
    TAutosave();
    // Waits for the write under way; the recovery file stays (the program
    // may be ending on a signal).
    ~TAutosave();
    TAutosave(const TAutosave &) = delete;
    TAutosave &operator=(const TAutosave &) = delete;

    // Takes the song's bytes now and writes them on the autosave's own
    // thread. A song that has not changed since the last write is not
    // written again. False when the previous write is still under way (the
    // song is then not taken; the next call tries again).
    bool Write(TMidiData &song);
    // Writes the song and waits until it is on the disk. Raises the save's
    // errors (EFCreateError, EWriteError).
    void WriteNow(TMidiData &song);
    // Waits for the write under way.
    void Wait();
    // The song was saved or closed: the recovery file and its lock go.
    void Remove();
    // Takes over a recovery file found at the start, whose song is being
    // edited again: the next write replaces it and Remove removes it.
    void Adopt(TRecoveryFile &&file);

    // The recovery file, from the first write or an adoption until Remove;
    // empty otherwise.
    std::string FileName() const;
    // The error of the last write on the autosave's thread; empty when it
    // succeeded.
    std::string LastError() const;

private:
    struct TJob;
    struct TState;
    std::unique_ptr<TJob> TakeSong(TMidiData &song);
    void Claim();
    static void Run(TState &state, TJob &job);

    std::unique_ptr<TState> FState;
    std::thread FWorker;
};
