// SPDX-License-Identifier: GPL-3.0-or-later
// The "Metronome" page of the program properties: the device and channel the
// metronome clicks on, its two notes and velocities (the accented ones on
// each bar's first beat), whether it clicks only while recording, and the
// bars of count-in before a take recorded from Stop.
#include "controls/cmpSpinBox.h"
#include "platform/unitMidiService.h"
#include "windows/fmMainForm.h"
#include "windows/fmProgramProperties.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

// Builds the page from the main window's current settings and leaves the control pointers in the
// members ApplyMetronomePage reads, so it has to run first. The page is made without a parent, so
// the caller takes it over; the controls belong to the page.
QWidget *TProgramProperties::CreateMetronomePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("Metronome"));
    const TMetronomeSettings &settings = FMainForm.MetronomeSettings();
    auto *form = new QFormLayout(page);

    cbMetronomeDevice = new QComboBox(page);
    cbMetronomeDevice->setObjectName(QStringLiteral("cbMetronomeDevice"));
    // Each item carries its stored value as data apart from its label. Only the data is searched
    // and saved, so the label can be reworded freely.
    cbMetronomeDevice->addItem(QStringLiteral("Default Output"), QString());
    for (int i = 0; i < MidiService().OutputCount(); ++i) {
        const QString name = QString::fromStdString(MidiService().OutputName(i));
        cbMetronomeDevice->addItem(name, name);
    }
    // A device stored by name that is not there now stays chosen.
    int current = cbMetronomeDevice->findData(settings.Device);
    if (current < 0) {
        cbMetronomeDevice->addItem(settings.Device, settings.Device);
        // The added item is the last one: with the default entry and two outputs it gets index 3.
        current = cbMetronomeDevice->count() - 1;
    }
    cbMetronomeDevice->setCurrentIndex(current);
    form->addRow(QStringLiteral("&Device:"), cbMetronomeDevice);

    const auto spin = [page, form](const char *name, const QString &label, int low, int high, int value) {
        auto *box = new TSpinBox(page);
        box->setObjectName(QString::fromLatin1(name));
        // The range is set before the value because a spin box clamps to its current range;
        // QSpinBox starts at 0 to 99, which would cut a velocity of 127.
        box->setRange(low, high);
        box->setGroupSeparatorShown(false);
        box->setValue(value);
        form->addRow(label, box);
        return box;
    };
    // Channels are stored from 0 but shown from 1, so a stored 9 appears as 10; ApplyMetronomePage
    // subtracts the 1 again.
    edMetronomeChannel = spin("edMetronomeChannel", QStringLiteral("C&hannel:"), 1, 16, settings.Channel + 1);
    edAccentNote = spin("edAccentNote", QStringLiteral("&Accent Note:"), 0, 127, settings.AccentNote);
    edNote = spin("edNote", QStringLiteral("&Note:"), 0, 127, settings.Note);
    edAccentVelocity = spin("edAccentVelocity", QStringLiteral("Accent &Velocity:"), 0, 127, settings.AccentVelocity);
    edVelocity = spin("edVelocity", QStringLiteral("V&elocity:"), 0, 127, settings.Velocity);

    cbClickOnlyWhileRecording = new QCheckBox(QStringLiteral("Click only &while recording"), page);
    cbClickOnlyWhileRecording->setObjectName(QStringLiteral("cbClickOnlyWhileRecording"));
    cbClickOnlyWhileRecording->setChecked(settings.OnlyWhileRecording);
    form->addRow(cbClickOnlyWhileRecording);

    cbCountInBars = new QComboBox(page);
    cbCountInBars->setObjectName(QStringLiteral("cbCountInBars"));
    cbCountInBars->addItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    // The index itself is the number of bars, so the items must stay in the order 0, 1, 2 without
    // gaps.
    cbCountInBars->setCurrentIndex(settings.CountInBars);
    form->addRow(QStringLiteral("Count-In &Bars:"), cbCountInBars);
    return page;
}

// Collects the controls into a fresh settings object, so a field not read here would reach the
// main window with its initial value.
void TProgramProperties::ApplyMetronomePage()
{
    TMetronomeSettings settings;
    settings.Device = cbMetronomeDevice->currentData().toString();
    settings.Channel = edMetronomeChannel->value() - 1;
    settings.AccentNote = edAccentNote->value();
    settings.Note = edNote->value();
    settings.AccentVelocity = edAccentVelocity->value();
    settings.Velocity = edVelocity->value();
    settings.OnlyWhileRecording = cbClickOnlyWhileRecording->isChecked();
    settings.CountInBars = cbCountInBars->currentIndex();
    // Unchanged settings are not handed to the main window again.
    if (!(settings == FMainForm.MetronomeSettings()))
        FMainForm.SetMetronomeSettings(settings);
}
