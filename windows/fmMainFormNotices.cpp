// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window tells the user about problems that are not a
// command's own failure: boxes raised while the window is still appearing
// (they wait for it, so that they are centred on it rather than left alone
// in a corner of the screen), and output devices that cannot play. A song
// whose device will not open is still opened; its tracks stay routed to the
// device, silent, and a start says why nothing will be heard. Devices lost
// while open (their JACK server stopped) and back again are told in the
// status bar.
#include "windows/fmMainForm.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"
#include "platform/unitSoftSynth.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <set>

namespace {

// How often the boxes look whether the window has appeared; after the
// last look they are shown anyway.
constexpr int ExposeCheckInterval = 50;

// How long the status bar says that lost devices are back.
constexpr int DevicesBackMessageMs = 10000;

// Hands the platform's word that devices were lost or came back to the
// user-interface thread, for as long as it lives.
class TDeviceWatch : public QObject
{
public:
    TDeviceWatch(QObject *parent, std::function<void()> changed) : QObject(parent), FChanged(std::move(changed))
    {
        SetMidiDeviceStateHandler([this] { QMetaObject::invokeMethod(this, FChanged, Qt::QueuedConnection); });
    }
    ~TDeviceWatch() override { SetMidiDeviceStateHandler({}); } // waits for a call in progress

private:
    std::function<void()> FChanged;
};

} // namespace

void TMainForm::ShowNotice(const TMessageRequest &request)
{
    if (FNoticesHeld) {
        FHeldNotices.push_back(request);
        return;
    }
    MessageDlg(this, request);
}

void TMainForm::ReleaseHeldNotices(int attemptsLeft)
{
    if (attemptsLeft > 0 && (!windowHandle() || !windowHandle()->isExposed())) {
        QTimer::singleShot(ExposeCheckInterval, this, [this, attemptsLeft] { ReleaseHeldNotices(attemptsLeft - 1); });
        return;
    }
    FNoticesHeld = false;
    std::vector<TMessageRequest> notices;
    notices.swap(FHeldNotices);
    for (const TMessageRequest &notice : notices)
        MessageDlg(this, notice);
}

QString TMainForm::OutputDeviceName(int device) const
{
    std::string name;
    if (device >= 0 && device < int(FOutputPorts.size()))
        name = FOutputPorts[size_t(device)].PortName;
    if (name.empty())
        name = MidiService().OutputName(device);
    return name.empty() ? QStringLiteral("%1").arg(device) : QString::fromStdString(name);
}

void TMainForm::ReportSilentDevice(int device, bool whenOpening)
{
    QString text;
    if (OutputDeviceName(device) == QLatin1String(SoftSynthName) && FindSoundFont().empty() &&
        !IsSoundFont(SoftSynthSoundFont())) {
        // The built-in synthesizer has nothing to play with: that is what
        // the user can mend, whatever the audio output.
        text = QStringLiteral("No General MIDI soundfont found; install one, or choose one under File, "
                              "Properties, MIDI Output.");
    } else {
        text = QStringLiteral("Unable to open port %1: the device cannot play (no audio output, "
                              "or the device is busy or gone).")
                   .arg(OutputDeviceName(device));
    }
    text += whenOpening ? QStringLiteral(" The song is open, but its tracks on this device will be silent.")
                        : QStringLiteral(" Its tracks are silent.");
    ShowNotice({QMessageBox::Warning, text, {}, QMessageBox::Ok, QMessageBox::Ok});
}

bool TMainForm::CheckOutputsCanSound()
{
    std::set<int> silentDevices;
    bool anySounds = false;
    for (int i = 0; i < FTrackOutputs->Count(); ++i) {
        const TTrackOutput *output = FTrackOutputs->Items(i);
        if (output->Port()->Active())
            anySounds = true;
        else
            silentDevices.insert(output->PortId());
    }
    for (int device : silentDevices)
        ReportSilentDevice(device, false);
    if (silentDevices.empty() || anySounds)
        return true;
    btnStop->setChecked(true);
    return false;
}

void TMainForm::WatchMidiDevices()
{
    new TDeviceWatch(this, [this] { MidiDevicesChanged(); });
}

void TMainForm::MidiDevicesChanged()
{
    QStringList lost;
    for (int slot = 0; slot < PhysicalPortSlots(); ++slot)
        if (const TPhysicalOutputPort *device = PhysicalPorts(slot); device && device->Lost())
            lost << OutputDeviceName(device->DeviceId());
    for (int i = 0; i < int(FInputPorts.size()); ++i)
        if (FMidiInput && FMidiInput->DeviceLost(i))
            lost << QString::fromStdString(FInputPorts[size_t(i)].Name);
    lost.removeDuplicates();
    if (lost == FLostDevices)
        return;
    QStringList back;
    for (const QString &name : FLostDevices)
        if (!lost.contains(name))
            back << name;
    QStringList newlyLost;
    for (const QString &name : lost)
        if (!FLostDevices.contains(name))
            newlyLost << name;
    FLostDevices = lost;
    DevicePanel->setText(QStringLiteral("Lost: %1").arg(lost.join(QStringLiteral(", "))));
    DevicePanel->setVisible(!lost.isEmpty());
    if (!newlyLost.isEmpty())
        statusBar()->showMessage(QStringLiteral("The JACK server has stopped: %1 lost, until it returns")
                                     .arg(newlyLost.join(QStringLiteral(", "))));
    else if (!back.isEmpty())
        statusBar()->showMessage(QStringLiteral("The JACK server is back: %1 reconnected").arg(back.join(QStringLiteral(", "))),
                                 DevicesBackMessageMs);
}
