// SPDX-License-Identifier: GPL-3.0-or-later
// The routing of the MIDI input's takes: a take plays with the song while
// it has an output of its own in the routing, on the device it was echoed
// to while it was recorded.
//
// User-interface thread; each call takes the player's lock itself.
#pragma once

class TMidiPlayer;
class TMidiTrackStream;
class TTrackOutputs;

// The device a take plays on: the device echoed to while it was recorded,
// or the routing's default device when nothing was echoed.
int TakeOutputPort(const TMidiTrackStream &take, const TTrackOutputs &outputs);

// Adds an output for take to the routing of player, under the player's
// lock, starting at the play position so that a take switched on while the
// song plays joins in rather than sending everything before that place.
void RouteTake(TMidiPlayer &player, TTrackOutputs &outputs, TMidiTrackStream *take);

// Every output of take goes, under the player's lock: none may outlive it,
// and what it has sounding is released.
void UnrouteTake(TMidiPlayer &player, TTrackOutputs &outputs, const TMidiTrackStream *take);
