// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh set of virtual MIDI devices for each test, and the messages an
// output received written as hex lines ("90 3C 64", "RESET") so that
// expectations read like a MIDI monitor.
#pragma once

#include "engine/cmpMidiOutput.h"
#include "platform/unitMidiService.h"
#include "platform/unitVirtualMidi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using TLines = std::vector<std::string>;

// One short message as it is written in the expectations.
inline std::string Hex(uint8_t status, uint8_t data1, uint8_t data2)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", status, data1, data2);
    return text;
}

class VirtualOutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallService(std::make_unique<TVirtualMidiService>(std::string()));
        Sleeps().clear();
        // Ports pause on destruction; tests count the pauses instead of waiting.
        SetPortSleepFunction([](int milliseconds) { Sleeps().push_back(milliseconds); });
    }

    void TearDown() override
    {
        EXPECT_EQ(PhysicalPortSlots(), 0) << "a device was left open";
        CloseAllOutputDevices();
        for (int device = 0; device < MaxPortInstruments; ++device)
            SetPortInstrument(device, nullptr);
        SetPortSleepFunction(nullptr);
        SetMidiService(nullptr);
    }

    void InstallService(std::unique_ptr<TVirtualMidiService> service)
    {
        Midi = service.get();
        SetMidiService(std::move(service));
    }

    // Everything output received since the last Clear, in order.
    TLines Log(int output) const
    {
        TLines lines;
        for (const TVirtualMidiEvent &event : Midi->Received(output)) {
            if (event.Kind == TVirtualMidiEvent::Reset)
                lines.push_back("RESET");
            else
                lines.push_back(Hex(uint8_t(event.Message), uint8_t(event.Message >> 8), uint8_t(event.Message >> 16)));
        }
        return lines;
    }

    // The pauses ports took on destruction, in milliseconds.
    static std::vector<int> &Sleeps()
    {
        static std::vector<int> sleeps;
        return sleeps;
    }

    TVirtualMidiService *Midi = nullptr;
};
