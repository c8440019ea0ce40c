// The program's command-line modes for scripts and quick looks at files:
//   quarvel --info FILE
//   quarvel --list-devices
//   quarvel --play FILE [--port N] [--tempo PERCENT]
//   quarvel --record OUT.mid [--song FILE] [--input N] [--port N] [--seconds S]
// They run without any window.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// Runs the command-line mode args ask for (args without the program name) and
// returns its exit status; nullopt when args ask for no such mode and the
// windows should start.
std::optional<int> RunCommandLine(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// Prints the numbered output and input devices of the MIDI service.
int ListDevices(std::ostream &out);

// Prints the format, resolution and length of the song in fileName and one
// line per track. Returns 0, or 1 after printing the program's error message.
int PrintSongInfo(const std::string &fileName, std::ostream &out, std::ostream &err);
