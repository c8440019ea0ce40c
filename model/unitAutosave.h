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
// whole under a name of its own ("autosave-XXXXXX.new"), synced and renamed
// into place, readable by this user alone (0600), and holds the 8 bytes
// "QVAUTO02", the length of the song's absolute path (32-bit little-endian;
// 0 for a song that has no file yet), the path, the time of
// the autosave (seconds since 1970, 64-bit little-endian), the length and
// path of the RIFF file the song's name was derived from (TMidiData::
// RenamedFrom; length 0 for none), then the song as a Standard MIDI File.
// Files of the first form, "QVAUTO01", have no RIFF path and are read too.
// A file whose header cannot be read is put aside as
// "damaged-autosave-XXXXXX" and not offered again.
//
// The recovery folder is opened once and every file in it is reached
// through that handle, never by its path again, and links are never
// followed: a folder replaced meanwhile (by a link to someone else's folder)
// is not written into.
//
// Threads: a TAutosave is used from one thread (the user-interface thread);
// it takes the song's bytes there and writes them on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TMidiData;
struct TRecoveryFolder;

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
    // its own file, and asks for a name where the song's had to. A path that
    // is not absolute (written by an earlier version, relative to a folder
    // nobody knows any more) is not used: the song is then untitled.
    // Raises the reading errors (EFOpenError, EReadError, EMidiData...);
    // song is then closed.
    void LoadInto(TMidiData &song) const;
    // Removes the recovery file and its lock file.
    void Discard();

private:
    friend std::vector<TRecoveryFile> FindRecoveryFiles(std::vector<std::string> *);
    friend class TAutosave;
    TRecoveryFile() = default;

    std::shared_ptr<TRecoveryFolder> FFolder;
    std::string FName; // in the folder
    std::string FFileName;
    std::string FSongPath;
    std::string FRenamedFrom;
    int64_t FSavedAt = 0;
    int FLock = -1;
};

// The recovery files in the recovery folder that no running program owns,
// oldest first. Lock files without a recovery file are removed, and so are
// the unfinished writes of programs that are gone. A file whose header
// cannot be read is renamed "damaged-" followed by its name, and its new
// path is added to damaged (when given).
std::vector<TRecoveryFile> FindRecoveryFiles(std::vector<std::string> *damaged = nullptr);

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
    // written again. generation, when given, counts the song's changes
    // (whoever edits it keeps it): while it, the song's name and the number
    // of its tracks and events are those of the last write that succeeded,
    // the song is not even taken, which would cost the calling thread as
    // much as the write. False when the previous write is still under way
    // (the song is then not taken; the next call tries again).
    bool Write(TMidiData &song, std::optional<uint64_t> generation = std::nullopt);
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
    // Called on the autosave's thread when a write begun by Write has ended
    // (LastError tells how). Set before the first Write.
    std::function<void()> OnWriteEnded;

private:
    struct TJob;
    struct TState;
    std::unique_ptr<TJob> TakeSong(TMidiData &song, std::optional<uint64_t> generation);
    bool Unchanged(const TMidiData &song, uint64_t generation) const;
    void Claim();
    static void Run(TState &state, TJob &job);

    std::unique_ptr<TState> FState;
    std::thread FWorker;
};
