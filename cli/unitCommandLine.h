// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command-line modes for scripts and quick looks at files:
//   quarvel --info FILE
//   quarvel --convert IN OUT
//   quarvel --list-devices
//   quarvel --play FILE [--port N|NAME] [--tempo PERCENT] [--metronome] [--loop FROM TO]
//   quarvel --record OUT.mid [--song FILE] [--input N|NAME] [--port N|NAME] [--seconds S]
//                    [--metronome] [--count-in BARS] [--loop FROM TO]
// (a device by its number or by its name as --list-devices shows it)
//   quarvel --help
//   quarvel --version
// They run without any window.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// Runs the command-line mode args ask for (args without the program name) and
// returns its exit status; nullopt when args ask for no such mode and the
// windows should start. --help prints the usage on out (status 0); an
// unknown option, or a song or file named with a leading '-', prints it on
// err (status 2).
std::optional<int> RunCommandLine(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// From now on the modes that load a song (--info, --convert) leave it to the
// end of the process instead of freeing it: the program is about to exit,
// and the system takes back all its memory at once. main calls it; a test
// that runs the modes in its own process does not.
void KeepSongsUntilExit();

// Loads inFile (a Standard MIDI File or a RIFF-wrapped .rmi) and saves it as
// the Standard MIDI File outFile the way the window saves a song. Returns 0,
// or 1 after printing the program's error message; outFile is then as it was.
int ConvertSong(const std::string &inFile, const std::string &outFile, std::ostream &err);

// Prints the numbered output and input devices of the MIDI service.
int ListDevices(std::ostream &out);

// text with every control character escaped (\n, \t, \x1b, \u009b), a
// backslash doubled and bytes that are not UTF-8 shown as \xNN, so that it
// prints as one line that sends the terminal nothing but text.
std::string EscapeControlCharacters(const std::string &text);

// Prints the format, resolution and length of the song in fileName and one
// line per track; track names are escaped (EscapeControlCharacters). Returns 0, or 1 after printing the program's error message.
int PrintSongInfo(const std::string &fileName, std::ostream &out, std::ostream &err);
