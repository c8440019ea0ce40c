// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmMapPoint.h"

#include "controls/cmpSpinBox.h"
#include "engine/cmpMidiPosition.h"
#include "engine/unitBarPlaces.h"
#include "windows/unitDialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Builds a dialog that asks for a place in a song, as bar, beat and tick, together with one number
// whose label and limits the caller supplies. SetPlace stores the song and fills the place boxes,
// and BarChanged then refits the beat and tick limits whenever the bar changes. After the dialog
// is accepted, PlaceTick turns the boxes back into a song tick and Value gives the number.
TSpinBox *NewBox(QWidget *parent, const char *name, int minimum, int maximum)
{
    auto *box = new TSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->SetRange(minimum, maximum);
    return box;
}

QLabel *NewLabel(QWidget *parent, const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

TMapPointForm::TMapPointForm(QWidget *parent, const QString &caption, const QString &valueLabel, int minValue,
                             int maxValue)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("MapPointForm"));
    setWindowTitle(caption);
    SetDialogFrame(this);
    // Provisional limits, which SetPlace and BarChanged narrow once there is a song.
    edBar = NewBox(this, "edBar", 1, std::numeric_limits<int32_t>::max());
    edBeat = NewBox(this, "edBeat", 1, 255);
    edTick = NewBox(this, "edTick", 0, std::numeric_limits<int32_t>::max());
    edValue = NewBox(this, "edValue", minValue, maxValue);
    connect(edBar, &QSpinBox::valueChanged, this, [this] { BarChanged(); });
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *fields = new QGridLayout;
    fields->addWidget(NewLabel(this, QStringLiteral("&Bar"), edBar), 0, 0);
    fields->addWidget(edBar, 1, 0);
    fields->addWidget(NewLabel(this, QStringLiteral("B&eat"), edBeat), 0, 1);
    fields->addWidget(edBeat, 1, 1);
    fields->addWidget(NewLabel(this, QStringLiteral("&Tick"), edTick), 0, 2);
    fields->addWidget(edTick, 1, 2);
    lbValue = NewLabel(this, valueLabel, edValue);
    fields->addWidget(lbValue, 0, 3);
    fields->addWidget(edValue, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    // The value is what the user came for.
    edValue->setFocus();
}

// A null song leaves the boxes and their limits as they were. FSong is set before the boxes
// because changing edBar runs BarChanged, which reads it.
void TMapPointForm::SetPlace(TMidiData *song, int32_t tick)
{
    FSong = song;
    if (!song)
        return;
    TMidiPosition position;
    position.SetMidiData(song);
    position.SetPosition(std::max(tick, 0));
    // The range comes before the value, which a spin box clamps to its current limits.
    edBar->SetRange(1, BarCountOf(song));
    edBar->setValue(position.Bar() + 1);
    // Called directly too, since valueChanged is not emitted when the bar number stays the same,
    // and the beat and tick set below need this bar's limits.
    BarChanged();
    edBeat->setValue(position.Beat() + 1);
    edTick->setValue(position.Tick());
}

void TMapPointForm::SetValue(int value)
{
    edValue->setValue(value);
    edValue->selectAll();
}

void TMapPointForm::BarChanged()
{
    if (!FSong)
        return;
    const TBarShape shape = BarShapeOf(FSong, edBar->value() - 1);
    // With 4 beats of 120 ticks, Beat runs 1 to 4 and Tick 0 to 119. The max calls keep the ranges
    // from inverting when a count is 0.
    edBeat->SetRange(1, std::max(shape.Beats, 1));
    edTick->SetRange(0, std::max(shape.TicksPerBeat - 1, 0));
}

// Bar and beat are shown from 1 but counted from 0, so 3, 2, 10 is looked up as 2, 1, 10. A place
// that is not found gives tick 0.
int32_t TMapPointForm::PlaceTick() const
{
    // The boxes hold only places the bar has.
    return TickOfPlace(FSong, edBar->value() - 1, edBeat->value() - 1, edTick->value()).value_or(0);
}

int TMapPointForm::Value() const
{
    return edValue->value();
}
