// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window tells the user about problems that are not a
// command's own failure: boxes raised while the window is still appearing
// (they wait for it, so that they are centred on it rather than left alone
// in a corner of the screen), and output devices that cannot play. A song
// whose device will not open is still opened; its tracks stay routed to the
// device, silent, and a start says why nothing will be heard.
#include "windows/fmMainForm.h"

#include "engine/cmpMidiOutput.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"
#include "platform/unitSoftSynth.h"

#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <set>

namespace {

// How often the boxes look whether the window has appeared; after the
// last look they are shown anyway.
constexpr int ExposeCheckInterval = 50;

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
