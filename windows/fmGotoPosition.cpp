// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmGotoPosition.h"

#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"
#include "windows/unitDialogs.h"
#include "controls/cmpSpinBox.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/unitBarPlaces.h"
#include "model/unitExceptions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Lets the user type a bar, beat and tick and moves the player there, through Apply while the
// dialog is open or through the main window after OK. The song, once set, limits the bar box, and
// each change of bar sets the limits of the other two. Boxes and getters count bars and beats from
// one, the player from zero, so both callers convert. The values come from the boxes' text, so
// reading them can raise EConvertError.
TSpinBox *NewBox(QWidget *parent, const char *name, int minimum, int maximum, int value)
{
    auto *box = new TSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->SetRange(minimum, maximum);
    box->setValue(value);
    return box;
}

} // namespace

int32_t StrToInt(const QString &text)
{
    // ok turns false for empty text, for "12a" and for numbers beyond int such as 3000000000.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return value;
}

TGotoPositionForm::TGotoPositionForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GotoPositionForm"));
    setWindowTitle(QStringLiteral("Goto Position"));
    SetDialogFrame(this);
    // Without a song, any place a position can name; SetSong narrows them.
    edBar = NewBox(this, "edBar", 1, std::numeric_limits<int32_t>::max(), 1);
    edBeat = NewBox(this, "edBeat", 1, 255, 1);
    edTick = NewBox(this, "edTick", 0, std::numeric_limits<int32_t>::max(), 0);
    // Connected after all three boxes exist, because BarChanged sets the ranges of the beat and
    // tick boxes.
    connect(edBar, &QSpinBox::valueChanged, this, [this] { BarChanged(); });
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    BitBtn3 = new QPushButton(QStringLiteral("Apply"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Reading the boxes can raise EConvertError, so the click runs through RunGuarded.
    connect(BitBtn3, &QPushButton::clicked, this, [this] { RunGuarded([this] { BitBtn3Click(); }); });

    auto *position = new QHBoxLayout;
    position->addWidget(new QLabel(QStringLiteral("Position"), this));
    position->addWidget(edBar);
    position->addWidget(edBeat);
    position->addWidget(edTick);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addWidget(BitBtn3);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(position);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(273, 97);
}

void TGotoPositionForm::SetSong(TMidiData *song)
{
    FSong = song;
    if (!song)
        return;
    static_cast<TSpinBox *>(edBar)->SetRange(1, BarCountOf(song));
    // Called directly because valueChanged stays silent when the bar number is the same in the new
    // song.
    BarChanged();
}

void TGotoPositionForm::BarChanged()
{
    if (!FSong)
        return;
    // Bar 5 in the box is index 4 here. A shape of 4 beats with 120 ticks each gives beats 1 to 4
    // and ticks 0 to 119; std::max keeps a shape of zeros from making an empty range.
    const TBarShape shape = BarShapeOf(FSong, edBar->value() - 1);
    static_cast<TSpinBox *>(edBeat)->SetRange(1, std::max(shape.Beats, 1));
    static_cast<TSpinBox *>(edTick)->SetRange(0, std::max(shape.TicksPerBeat - 1, 0));
}

int32_t TGotoPositionForm::Bar() const
{
    return StrToInt(edBar->cleanText());
}

int32_t TGotoPositionForm::Beat() const
{
    return StrToInt(edBeat->cleanText());
}

int32_t TGotoPositionForm::Tick() const
{
    return StrToInt(edTick->cleanText());
}

void TGotoPositionForm::BitBtn3Click()
{
    if (!MainForm)
        return;
    // All three boxes are read before the player is touched, so a conversion error leaves the play
    // position alone.
    const int32_t tick = Tick();
    const int32_t beat = Beat();
    const int32_t bar = Bar();
    MainForm->MidiPlayer().SetBarBeatTick(bar - 1, beat - 1, tick);
    MainForm->UpdateDisplays();
}

void TMainForm::SongGoToPositionClick()
{
    int32_t bar = 0, beat = 0, tick = 0;
    FMidiPlayer->GetBarBeatTick(bar, beat, tick);
    auto dialog = std::make_unique<TGotoPositionForm>(this);
    dialog->SetSong(FMidiData.get());
    // The bar goes in first, since it decides which beats and ticks the other boxes accept.
    dialog->edBar->setValue(bar + 1);
    dialog->edBeat->setValue(beat + 1);
    dialog->edTick->setValue(tick);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const int32_t newBar = dialog->Bar();
    const int32_t newBeat = dialog->Beat();
    const int32_t newTick = dialog->Tick();
    FMidiPlayer->SetBarBeatTick(newBar - 1, newBeat - 1, newTick);
    UpdateDisplays();
}
