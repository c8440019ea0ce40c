// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmTrackEdits.h"

#include "controls/cmpSpinBox.h"
#include "windows/unitDialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// Builds four modal dialogs from a few shared widget helpers and turns what the user entered into
// values for the caller. Each constructor creates its fields, puts them in a form layout and hands
// that to Finish, which adds the closing buttons and returns them for the form to keep. No track
// is touched here: Options, Change and the slide getters just read the widgets as they stand. The
// quantize form can also be loaded, through SetOptions, and the velocity form changes its amount
// box whenever another kind of change is picked.
TSpinBox *NewBox(QWidget *parent, const char *name, int minimum, int maximum, int value)
{
    auto *box = new TSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->SetRange(minimum, maximum);
    // The range has to be set first, because a spin box pulls a value into the range in force. A
    // new one runs from 0 to 99, so a strength of 100 would end up as 99.
    box->setValue(value);
    return box;
}

// The parent decides which buttons exclude each other: radio buttons with the same parent form one
// exclusive set. Callers therefore pass the group box, not the dialog.
QRadioButton *NewRadio(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QRadioButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLabel *Label(const QString &caption, QWidget *buddy)
{
    // The label becomes a sibling of its field, so the field needs its parent before this is
    // called. The buddy link lets the letter marked with & in the caption move the focus to the
    // field.
    auto *label = new QLabel(caption, buddy->parentWidget());
    label->setBuddy(buddy);
    return label;
}

// A box with its unit after it.
QHBoxLayout *WithUnit(QWidget *box, const QString &unit)
{
    auto *row = new QHBoxLayout;
    row->addWidget(box);
    row->addWidget(new QLabel(unit, box->parentWidget()));
    row->addStretch(1);
    return row;
}

// The closing buttons under the body; returns them.
TDialogButtons Finish(QDialog *dialog, QLayout *body)
{
    SetDialogFrame(dialog);
    const TDialogButtons closing = CreateDialogButtons(dialog, true);
    // This becomes the dialog's top layout, so the dialog must not have one yet. It adopts the
    // body and the button row; the pointers in the returned struct stay usable.
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(body);
    layout->addStretch(1);
    layout->addLayout(closing.Row);
    return closing;
}

} // namespace

TQuantizeForm::TQuantizeForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("QuantizeForm"));
    setWindowTitle(QStringLiteral("Quantize"));
    cbGrid = new QComboBox(this);
    cbGrid->setObjectName(QStringLiteral("cbGrid"));
    // Entries are added in index order without item data, so an entry's position is what
    // identifies its grid kind. Options maps the position back through the same GridKindAt.
    for (int i = 0; i < GridKindCount; ++i)
        cbGrid->addItem(QString::fromLatin1(GridCaption(GridKindAt(i))));
    edStrength = NewBox(this, "edStrength", 0, 100, 100);
    edSwing = NewBox(this, "edSwing", 0, 75, 0);
    auto *target = new QGroupBox(QStringLiteral("Move"), this);
    rbNoteStarts = NewRadio(target, "rbNoteStarts", QStringLiteral("Note &starts"));
    rbStartsAndEnds = NewRadio(target, "rbStartsAndEnds", QStringLiteral("Note starts &and ends"));
    rbEveryEvent = NewRadio(target, "rbEveryEvent", QStringLiteral("&Every event"));
    auto *targets = new QVBoxLayout(target);
    targets->addWidget(rbNoteStarts);
    targets->addWidget(rbStartsAndEnds);
    targets->addWidget(rbEveryEvent);
    auto *form = new QFormLayout;
    form->addRow(Label(QStringLiteral("&Grid"), cbGrid), cbGrid);
    form->addRow(Label(QStringLiteral("S&trength"), edStrength), WithUnit(edStrength, QStringLiteral("%")));
    form->addRow(Label(QStringLiteral("S&wing"), edSwing), WithUnit(edSwing, QStringLiteral("%")));
    form->addRow(target);
    const TDialogButtons closing = Finish(this, form);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
    // Runs last because it writes to the combo box, both spin boxes and the radio buttons, which
    // must exist by then. The default options replace the values given to the boxes above and
    // check the first radio button.
    SetOptions(TQuantizeOptions{});
}

TQuantizeOptions TQuantizeForm::Options() const
{
    TQuantizeOptions options;
    options.Grid = GridKindAt(cbGrid->currentIndex());
    options.Strength = edStrength->value();
    options.Swing = edSwing->value();
    // Note starts is the fallback: it is returned when neither of the other two buttons is
    // checked.
    options.Target = rbEveryEvent->isChecked()      ? TQuantizeTarget::EveryEvent
                     : rbStartsAndEnds->isChecked() ? TQuantizeTarget::NoteStartsAndEnds
                                                    : TQuantizeTarget::NoteStarts;
    return options;
}

void TQuantizeForm::SetOptions(const TQuantizeOptions &options)
{
    // The enum's number serves as the list position, so the enum order and the order of GridKindAt
    // have to agree.
    cbGrid->setCurrentIndex(int(options.Grid));
    edStrength->setValue(options.Strength);
    edSwing->setValue(options.Swing);
    // At most one of these three calls passes true. Unchecking the checked button of an exclusive
    // set has no effect by itself, but checking another one releases it, so the order of the calls
    // does not matter.
    rbNoteStarts->setChecked(options.Target == TQuantizeTarget::NoteStarts);
    rbStartsAndEnds->setChecked(options.Target == TQuantizeTarget::NoteStartsAndEnds);
    rbEveryEvent->setChecked(options.Target == TQuantizeTarget::EveryEvent);
}

TSlideForm::TSlideForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SlideForm"));
    setWindowTitle(QStringLiteral("Slide"));
    edBars = NewBox(this, "edBars", 0, 100000, 0);
    edBeats = NewBox(this, "edBeats", 0, 255, 0);
    edTicks = NewBox(this, "edTicks", 0, std::numeric_limits<int32_t>::max(), 0);
    auto *direction = new QGroupBox(QStringLiteral("Direction"), this);
    rbForwards = NewRadio(direction, "rbForwards", QStringLiteral("&Forwards"));
    rbBackwards = NewRadio(direction, "rbBackwards", QStringLiteral("Bac&kwards"));
    rbForwards->setChecked(true);
    auto *directions = new QHBoxLayout(direction);
    directions->addWidget(rbForwards);
    directions->addWidget(rbBackwards);
    auto *form = new QFormLayout;
    form->addRow(Label(QStringLiteral("&Bars"), edBars), edBars);
    form->addRow(Label(QStringLiteral("B&eats"), edBeats), edBeats);
    form->addRow(Label(QStringLiteral("&Ticks"), edTicks), edTicks);
    form->addRow(direction);
    const TDialogButtons closing = Finish(this, form);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
}

// The three boxes start at 0, so these are plain distances without a sign. The direction comes
// from Backwards alone, and a caller has to combine the two.
int32_t TSlideForm::Bars() const { return edBars->value(); }
int32_t TSlideForm::Beats() const { return edBeats->value(); }
int32_t TSlideForm::Ticks() const { return edTicks->value(); }
bool TSlideForm::Backwards() const { return rbBackwards->isChecked(); }

TTransposeForm::TTransposeForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TransposeForm"));
    setWindowTitle(QStringLiteral("Transpose"));
    edSemitones = NewBox(this, "edSemitones", -127, 127, 0);
    auto *form = new QFormLayout;
    form->addRow(Label(QStringLiteral("&Transpose by"), edSemitones),
                 WithUnit(edSemitones, QStringLiteral("semitones")));
    cbLeaveDrums = new QCheckBox(QStringLiteral("Leave drum notes (channel 10) alone"), this);
    cbLeaveDrums->setObjectName(QStringLiteral("cbLeaveDrums"));
    cbLeaveDrums->setChecked(true);
    form->addRow(cbLeaveDrums);
    const TDialogButtons closing = Finish(this, form);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
}

TVelocityForm::TVelocityForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VelocityForm"));
    setWindowTitle(QStringLiteral("Velocity"));
    auto *change = new QGroupBox(QStringLiteral("Change"), this);
    rbSet = NewRadio(change, "rbSet", QStringLiteral("&Set to"));
    rbAdd = NewRadio(change, "rbAdd", QStringLiteral("&Add"));
    rbScale = NewRadio(change, "rbScale", QStringLiteral("S&cale by"));
    // Checked before the toggled signals are connected, so ChangeClicked does not run while
    // edAmount and lbUnit are still unset. The box and the unit are therefore created below with
    // the values that belong to scaling.
    rbScale->setChecked(true);
    auto *changes = new QVBoxLayout(change);
    changes->addWidget(rbSet);
    changes->addWidget(rbAdd);
    changes->addWidget(rbScale);
    edAmount = NewBox(this, "edAmount", 1, 1000, 100);
    lbUnit = new QLabel(QStringLiteral("%"), this);
    auto *amount = new QHBoxLayout;
    amount->addWidget(edAmount);
    amount->addWidget(lbUnit);
    amount->addStretch(1);
    auto *form = new QFormLayout;
    form->addRow(change);
    form->addRow(Label(QStringLiteral("A&mount"), edAmount), amount);
    for (QRadioButton *button : {rbSet, rbAdd, rbScale})
        connect(button, &QRadioButton::toggled, this, [this](bool on) {
            // Picking another button toggles two of them, the old one off and the new one on.
            // Reacting just to the one switched on resets the amount once for each change.
            if (on)
                ChangeClicked();
        });
    const TDialogButtons closing = Finish(this, form);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
}

TVelocityChange TVelocityForm::Change() const
{
    return rbSet->isChecked() ? TVelocityChange::Set : rbAdd->isChecked() ? TVelocityChange::Add : TVelocityChange::Scale;
}

void TVelocityForm::ChangeClicked()
{
    switch (Change()) {
    case TVelocityChange::Set:
        // In each case the range comes before the value, or the value would be cut to the old
        // range. The amount typed for the previous kind is dropped for a neutral or usual start:
        // going from 250 percent to Add gives 0.
        edAmount->SetRange(1, 127);
        edAmount->setValue(100);
        lbUnit->clear();
        break;
    case TVelocityChange::Add:
        edAmount->SetRange(-126, 126);
        edAmount->setValue(0);
        lbUnit->clear();
        break;
    case TVelocityChange::Scale:
        edAmount->SetRange(1, 1000);
        edAmount->setValue(100);
        lbUnit->setText(QStringLiteral("%"));
        break;
    }
}
