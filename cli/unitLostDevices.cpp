// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/unitLostDevices.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitMidiService.h"

namespace {

// A missing port, or a port without a device, counts as not lost; the order of the tests keeps
// either null from being dereferenced.
bool DeviceLost(const TMidiOutputPort *port)
{
    return port && port->Device() && port->Device()->Lost();
}

std::string OutputMessage(const TMidiOutputPort &port)
{
    return "Lost port " + MidiService().OutputName(port.PortId()) + ": the JACK server it plays through has stopped";
}

} // namespace

// Outputs are checked in index order and extra last, so when several are lost at once only the
// first one found is named.
std::string LostOutputMessage(const TTrackOutputs &outputs, const TMidiOutputPort *extra)
{
    for (int i = 0; i < outputs.Count(); ++i)
        if (const TMidiOutputPort *port = outputs.Items(i)->Port(); DeviceLost(port))
            return OutputMessage(*port);
    return DeviceLost(extra) ? OutputMessage(*extra) : std::string();
}

// The name is looked up only after the loss is confirmed, so the usual pass costs one query.
std::string LostInputMessage(const TMidiInput &input, int device)
{
    if (!input.DeviceLost(device))
        return {};
    return "Lost input " + MidiService().InputName(device) + ": the JACK server it receives through has stopped";
}
