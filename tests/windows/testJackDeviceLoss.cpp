// SPDX-License-Identifier: GPL-3.0-or-later
// A JACK device the song plays through, lost when its server stops: the
// status bar says so at once and marks it lost, and it comes back when the
// server returns. A server of the test's own; the run's shared one is not
// touched.
#include "tests/jackFixtures.h"
#include "tests/windows/appFixtures.h"

#include "engine/cmpMidiOutput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitJackMidi.h"

#include <QLabel>
#include <QStatusBar>

using namespace AppTest;

namespace {

class JackDeviceLossTest : public TMainFormTest
{
protected:
    void TearDown() override
    {
        TMainFormTest::TearDown();
        SetMidiService(nullptr);
    }
};

TEST_F(JackDeviceLossTest, TheStatusBarTellsOfALostDeviceAndOfItsReturn)
{
    TJackOwnServer server("window-loss");
    if (!server.Start()) {
        if (server.Why.rfind("jackd is not installed", 0) == 0)
            GTEST_SKIP() << server.Why;
        FAIL() << server.Why;
    }
    auto monitor = std::make_unique<TJackTestClient>("midi-monitor");
    ASSERT_TRUE(monitor->Open());
    const std::string name = monitor->Name();
    const QString device = QString::fromStdString(JackPortDisplayName(name + ":input"));
    // The monitor's input as the only output device.
    SetMidiService(std::make_unique<TDevicesNamed>(CreateSystemMidiService(), device.toStdString()));
    TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
    ShowHeldNotices();
    TMidiOutputPort *port = form.TrackOutputs().Items(1)->Port();
    ASSERT_TRUE(port->Active());
    EXPECT_TRUE(form.DevicePanel->isHidden());

    monitor.reset(); // closed while its server runs (see TJackOwnServer)
    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return !form.DevicePanel->isHidden(); }, 10000)) << "the loss went unnoticed";
    EXPECT_EQ(form.DevicePanel->text().toStdString(), ("Lost: " + device).toStdString());
    EXPECT_EQ(form.statusBar()->currentMessage().toStdString(),
              ("The JACK server has stopped: " + device + " lost, until it returns").toStdString());

    ASSERT_TRUE(server.Start()) << server.Why;
    monitor = std::make_unique<TJackTestClient>("midi-monitor");
    ASSERT_TRUE(monitor->Open());
    ASSERT_EQ(monitor->Name(), name);
    EXPECT_TRUE(WaitFor([&] { return form.DevicePanel->isHidden(); }, 10000)) << "the device did not come back";
    EXPECT_EQ(form.statusBar()->currentMessage().toStdString(),
              ("The JACK server is back: " + device + " reconnected").toStdString());

    // The song's device plays again.
    {
        std::lock_guard lock(form.MidiPlayer().Lock());
        port->NoteOn(0, 60, 100);
    }
    EXPECT_TRUE(WaitFor([&] { return monitor->ReceivedCount() > 0; }, 10000));
    {
        std::lock_guard lock(form.MidiPlayer().Lock());
        port->AllNotesOff();
    }
}

} // namespace
