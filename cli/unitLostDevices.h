// SPDX-License-Identifier: GPL-3.0-or-later
// The devices the command line plays to and records from can be lost while
// it runs (their JACK server stops): the player and the recorder look after
// every pass of their wait whether one has, and stop with its message.
#pragma once

#include <string>

class TMidiInput;
class TMidiOutputPort;
class TTrackOutputs;

// The program's message for the first output of outputs, or extra (the
// metronome's port, may be nullptr), whose device is lost; empty when none is.
std::string LostOutputMessage(const TTrackOutputs &outputs, const TMidiOutputPort *extra);
// The message for input device device of input when it is lost; empty when not.
std::string LostInputMessage(const TMidiInput &input, int device);
