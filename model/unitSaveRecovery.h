// SPDX-License-Identifier: GPL-3.0-or-later
// Copies that keep a song safe while it is written in place. A song that
// cannot be replaced by a rename (a file with several hard links, a folder
// that takes no new file) has its bytes overwritten where they lie; a save
// killed part-way would leave a file that is neither the old song nor the
// new one. So before the first byte changes, the old bytes go into a copy
// in the program's recovery folder, and the copy is removed only once the
// new bytes are on the disk. A copy found later belongs to a save that was
// stopped; the program offers it back at its next start.
//
// The recovery folder is "quarvel" in the user's state folder
// ($XDG_STATE_HOME, by default ~/.local/state), mode 0700. A copy is the file
// "interrupted-save-XXXXXX" there, mode 0600: the 8 bytes "QVSAVE02", the
// length of the song's path (32-bit little-endian), the path, the length and
// a hash (64-bit FNV-1a) of the new bytes (each 64-bit little-endian), then
// the old bytes. A save killed after its new bytes were all written but
// before it removed the copy leaves a song that holds them: such a copy is
// stale and goes without being offered. Copies of the first form
// ("QVSAVE01", without the length and hash) are still read. The save that
// writes a copy holds a lock on it (flock) for as long as it runs, so that a
// copy of a save still under way is never offered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The recovery folder, made (with its missing parents, mode 0700) when it is
// not there yet. Empty when there is none to be had: no home folder, or a
// folder of that name that is not this user's own.
std::string RecoveryFolder();

// The copy of one file about to be written in place with newBytes. Raises
// EFCreateError "Unable to create <copy>: <reason>" when the copy cannot be
// made and made to last (synced), or would pass the file size limit; the
// file must not be written in place then, and no copy is left.
class TRecoveryCopy
{
public:
    TRecoveryCopy(const std::string &target, const std::vector<uint8_t> &oldBytes,
                  const std::vector<uint8_t> &newBytes);
    // Leaves the copy where it is: a save that did not complete keeps it.
    ~TRecoveryCopy();
    TRecoveryCopy(const TRecoveryCopy &) = delete;
    TRecoveryCopy &operator=(const TRecoveryCopy &) = delete;

    // The new bytes are safe: the copy goes.
    void Remove();
    const std::string &FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// A copy left by a save that was stopped.
struct TInterruptedSave
{
    std::string CopyFile;   // the copy in the recovery folder
    std::string Target;     // the song's file
};

// The copies in the recovery folder whose saves are no longer running. A
// copy whose song already holds the new bytes its save was writing is
// removed instead: that save completed.
std::vector<TInterruptedSave> FindInterruptedSaves();
// Puts the old bytes back into the song's file (as a save does) and removes
// the copy. Raises the save's errors; the copy then stays.
void RestoreInterruptedSave(const TInterruptedSave &save);
// Removes the copy.
void DiscardInterruptedSave(const TInterruptedSave &save);
