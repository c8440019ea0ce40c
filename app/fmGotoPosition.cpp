/*
 * Lets the user type a position as bar, beat and tick and moves the player there.
 * SongGoToPositionClick fills the boxes from the player, runs the dialog modally and sets the
 * position after OK; the Apply button does the same through BitBtn3Click while the dialog stays
 * open. The player counts bars and beats from 0 and the boxes from 1, so both paths convert, while
 * ticks start at 0 on either side.
 */
#include "app/fmGotoPosition.h"

#include "app/fmMainForm.h"
#include "app/unitApplication.h"
#include "app/unitDialogs.h"
#include "engine/cmpMidiPlayer.h"
#include "model/unitExceptions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

namespace {

QSpinBox *NewBox(QWidget *parent, const char *name, int minimum, int maximum, int value)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

} // namespace

int32_t StrToInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // toInt also clears ok for empty text and for numbers outside the int range; the message
    // quotes the text as given, before trimming.
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return value;
}

TGotoPositionForm::TGotoPositionForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GotoPositionForm"));
    setWindowTitle(QStringLiteral("Goto Position"));
    SetDialogFrame(this);
    edBar = NewBox(this, "edBar", 1, 10000, 1);
    edBeat = NewBox(this, "edBeat", 1, 32, 1);
    edTick = NewBox(this, "edTick", 0, 999, 0);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    BitBtn3 = new QPushButton(QStringLiteral("Apply"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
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
    // All three boxes are read before the player is touched, so a conversion error leaves the
    // position as it was. Bar 5, beat 1, tick 0 goes to the player as 4, 0, 0.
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
    // setValue clamps to the range of the box: a position past bar 10000 shows as 10000.
    dialog->edBar->setValue(bar + 1);
    dialog->edBeat->setValue(beat + 1);
    dialog->edTick->setValue(tick);
    // Cancel only skips the last step; a position already set with Apply stays.
    if (dialog->exec() != QDialog::Accepted)
        return;
    const int32_t newBar = dialog->Bar();
    const int32_t newBeat = dialog->Beat();
    const int32_t newTick = dialog->Tick();
    FMidiPlayer->SetBarBeatTick(newBar - 1, newBeat - 1, newTick);
    UpdateDisplays();
}
