// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI output devices of the machine as the main window knows them: the
// instrument definition of each device, loaded at start-up (and again after
// the program properties) from the file the settings name (or
// "General Midi.qvi" beside the program), and the patch
// names of the song's tracks looked up in them.
#include "windows/fmMainForm.h"
#include "windows/unitDataFolder.h"
#include "windows/unitSettingsKeys.h"
#include "windows/unitSoundFont.h"

#include "engine/cmpInstrument.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "platform/unitMidiService.h"
#include "util/Reg.h"

#include <QCoreApplication>
#include <QDir>

namespace {

const QString OutputPortsKey = QStringLiteral("\\Output Ports");
const QString InputPortsKey = QStringLiteral("\\Input Ports");
constexpr size_t MaxPortNameLength = 32;

std::string DefaultInstrumentFile()
{
    return DataFile(QStringLiteral("General Midi.qvi")).toStdString();
}

// Loads the instrument of a device, at start-up and after the program
// properties; failures leave the device without one, or with an empty one
// that the output layer is not given.
void LoadPortInstrument(int port, TMidiOutputPortDetails &details)
{
    auto instrument = std::make_unique<TInstrument>();
    try {
        instrument->LoadFromFile(details.InstrumentFile);
    } catch (const EFOpenError &) {
        // Missing, unreadable or no regular file (a named pipe would block
        // start-up): no instrument at all.
        return;
    } catch (...) {
        // A damaged instrument file is not worth a message at start-up.
        details.Instrument = std::move(instrument);
        return;
    }
    details.Instrument = std::move(instrument);
    SetPortInstrument(port, details.Instrument.get());
}

} // namespace

void TMainForm::LoadPortSettings(const QString &propertiesKey)
{
    {
        TReg outputs(TRegRoot::CurrentUser, propertiesKey + OutputPortsKey, true);
        FTrackOutputs->SetDefaultOutputPort(outputs.ReadInteger(QStringLiteral("Default Port"), 0));
        for (int i = 0; i < int(FOutputPorts.size()); ++i)
            if (PortInstruments(i) == FOutputPorts[size_t(i)].Instrument.get())
                SetPortInstrument(i, nullptr);
        FOutputPorts.clear();
        IMidiService &service = MidiService();
        for (int i = 0; i < service.OutputCount(); ++i) {
            TMidiOutputPortDetails details;
            details.PortName = service.OutputName(i).substr(0, MaxPortNameLength);
            details.InstrumentFile =
                outputs.ReadString(QString::fromStdString(details.PortName), QString()).toStdString();
            if (details.InstrumentFile.empty())
                details.InstrumentFile = DefaultInstrumentFile();
            LoadPortInstrument(i, details);
            FOutputPorts.push_back(std::move(details));
        }
    }
    TReg inputs(TRegRoot::CurrentUser, propertiesKey + InputPortsKey, true);
    for (TInputPortEntry &entry : FInputPorts)
        entry.Selected.Value = inputs.ReadBool(QString::fromStdString(entry.Name), false);
    if (std::optional<QString> failure = LoadSoundFontSetting())
        ShowNotice({QMessageBox::Warning, *failure, {}, QMessageBox::Ok, QMessageBox::Ok});
}

void TMainForm::ReloadPortInstruments()
{
    for (int i = 0; i < int(FOutputPorts.size()); ++i) {
        TMidiOutputPortDetails &details = FOutputPorts[size_t(i)];
        if (details.Instrument) {
            // The output layer lets go of it before it is freed.
            SetPortInstrument(i, nullptr);
            details.Instrument.reset();
        }
        LoadPortInstrument(i, details);
    }
}

TInstrument *TMainForm::PortInstrument(int port) const
{
    if (port < 0 || port >= int(FOutputPorts.size()))
        return nullptr;
    return FOutputPorts[size_t(port)].Instrument.get();
}

std::string TMainForm::PortInstrumentFile(int port) const
{
    if (port < 0 || port >= int(FOutputPorts.size()))
        return {};
    return FOutputPorts[size_t(port)].InstrumentFile;
}

void TMainForm::SetPortInstrumentFile(int port, const std::string &path)
{
    if (port < 0 || port >= int(FOutputPorts.size()))
        return;
    TMidiOutputPortDetails &details = FOutputPorts[size_t(port)];
    details.InstrumentFile = path;
    TReg outputs(TRegRoot::CurrentUser, PropertiesKey + OutputPortsKey, true);
    outputs.WriteString(QString::fromStdString(details.PortName), QString::fromStdString(path));
}

TPatch *TMainForm::FindPatch(int port, int program, int bank, int channel) const
{
    TInstrument *instrument = PortInstrument(port);
    if (!instrument)
        return nullptr;
    return channel < 0 ? instrument->FindPatch(program, bank) : instrument->FindPatch(program, bank, channel);
}

void TMainForm::RefreshPatchNames()
{
    for (int i = 0; i < FMidiData->TrackCount(); ++i) {
        TMidiTrackStream *track = FMidiData->GetTrack(i);
        const TPatch *patch = FindPatch(FTrackOutputs->PortOf(i), track->Patch, track->Bank, track->Channel);
        track->PatchName = patch ? patch->PatchName() : std::string();
    }
}
