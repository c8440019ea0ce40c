// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmSignature.h"

#include "controls/cmpSpinBox.h"
#include "windows/fmSongProperties.h"
#include "windows/unitDialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Builds a dialog that edits either a time or a key signature together with its bar, and hands the
// values back through getters. The constructor creates the controls of its own kind and leaves the
// other kind's pointers null, so the getters and setters test them: a call for the wrong kind
// changes nothing or returns a default. Denominators travel as powers of two and keys as signed
// counts of sharps, both mapped to combo box rows. The caller sets the values, runs the dialog and
// reads them after OK; the song itself is not touched here.
QLabel *Label(const QString &caption, QWidget *buddy)
{
    auto *label = new QLabel(caption, buddy->parentWidget());
    label->setBuddy(buddy);
    return label;
}

// "7 flats" to "No sharps or flats" to "7 sharps", with the keys they give.
QString KeyItem(int sharpsOrFlats)
{
    // KeySignatureText ends in " Maj" or " Min", and chopping four characters leaves the bare key.
    // For -1 that is "F" and "D", so the item reads "1 flat (F / Dm)".
    const QString keys = TSongPropertiesForm::KeySignatureText(int8_t(sharpsOrFlats), 0).chopped(4) + QStringLiteral(" / ") +
                         TSongPropertiesForm::KeySignatureText(int8_t(sharpsOrFlats), 1).chopped(4) + QStringLiteral("m");
    const int count = std::abs(sharpsOrFlats);
    QString accidentals;
    if (sharpsOrFlats == 0)
        accidentals = QStringLiteral("No sharps or flats");
    else
        accidentals = QStringLiteral("%1 %2").arg(count).arg(
            sharpsOrFlats > 0 ? (count == 1 ? QStringLiteral("sharp") : QStringLiteral("sharps"))
                              : (count == 1 ? QStringLiteral("flat") : QStringLiteral("flats")));
    return QStringLiteral("%1 (%2)").arg(accidentals, keys);
}

} // namespace

TSignatureForm::TSignatureForm(TKind kind, int32_t bars, QWidget *parent) : QDialog(parent), FKind(kind)
{
    const bool time = kind == TKind::Time;
    setObjectName(time ? QStringLiteral("TimeSignatureForm") : QStringLiteral("KeySignatureForm"));
    setWindowTitle(time ? QStringLiteral("Time Signature") : QStringLiteral("Key Signature"));
    SetDialogFrame(this);
    edBar = new TSpinBox(this);
    edBar->setObjectName(QStringLiteral("edBar"));
    // A count of zero bars would give an upper limit below the lower one, so at least bar 1 is
    // offered.
    edBar->SetRange(1, std::max(bars, 1));
    auto *form = new QFormLayout;
    form->addRow(Label(QStringLiteral("&Bar"), edBar), edBar);
    if (time) {
        edNumerator = new TSpinBox(this);
        edNumerator->setObjectName(QStringLiteral("edNumerator"));
        edNumerator->SetRange(1, 32);
        cbDenominator = new QComboBox(this);
        cbDenominator->setObjectName(QStringLiteral("cbDenominator"));
        // The row index equals the exponent, row 3 being 8, and Exponent and SetTime rely on that.
        for (int exponent = 0; exponent <= 6; ++exponent)
            cbDenominator->addItem(QString::number(1 << exponent));
        auto *signature = new QHBoxLayout;
        signature->addWidget(edNumerator);
        signature->addWidget(new QLabel(QStringLiteral("/"), this));
        signature->addWidget(cbDenominator);
        signature->addStretch(1);
        form->addRow(Label(QStringLiteral("&Signature"), edNumerator), signature);
        lbLaterBars = new QLabel(QStringLiteral("Later signatures move with it and keep their bars."), this);
        lbLaterBars->setObjectName(QStringLiteral("lbLaterBars"));
        lbLaterBars->setWordWrap(true);
        form->addRow(lbLaterBars);
        // Starts at 4/4, as exponent 2 is row 2. This needs the rows added above.
        SetTime(4, 2);
    } else {
        cbKey = new QComboBox(this);
        cbKey->setObjectName(QStringLiteral("cbKey"));
        // Key -7 lands in row 0, 0 in row 7 and 7 in row 14; SharpsOrFlats and SetKey use this
        // offset of 7.
        for (int key = -7; key <= 7; ++key)
            cbKey->addItem(KeyItem(key));
        // Both radio buttons have the dialog as parent, which makes Qt treat them as one exclusive
        // pair.
        rbMajor = new QRadioButton(QStringLiteral("&Major"), this);
        rbMajor->setObjectName(QStringLiteral("rbMajor"));
        rbMinor = new QRadioButton(QStringLiteral("M&inor"), this);
        rbMinor->setObjectName(QStringLiteral("rbMinor"));
        auto *mode = new QHBoxLayout;
        mode->addWidget(rbMajor);
        mode->addWidget(rbMinor);
        mode->addStretch(1);
        form->addRow(Label(QStringLiteral("&Key"), cbKey), cbKey);
        form->addRow(QString(), mode);
        SetKey(0, false);
    }
    const TDialogButtons closing = CreateDialogButtons(this, true);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(closing.Row);
}

int32_t TSignatureForm::Bar() const { return edBar->value(); }
void TSignatureForm::SetBar(int32_t bar) { edBar->setValue(bar); }

int TSignatureForm::Numerator() const { return edNumerator ? edNumerator->value() : 4; }
// A combo box without a current row reports -1, which is raised to 0 here.
int TSignatureForm::Exponent() const { return cbDenominator ? std::max(cbDenominator->currentIndex(), 0) : 2; }

void TSignatureForm::SetTime(int numerator, int exponent)
{
    if (edNumerator)
        edNumerator->setValue(numerator);
    // An exponent above 6 selects the last row, 64.
    if (cbDenominator)
        cbDenominator->setCurrentIndex(std::clamp(exponent, 0, 6));
}

int TSignatureForm::SharpsOrFlats() const { return cbKey ? cbKey->currentIndex() - 7 : 0; }
bool TSignatureForm::Minor() const { return rbMinor && rbMinor->isChecked(); }

void TSignatureForm::SetKey(int sharpsOrFlats, bool minor)
{
    if (cbKey)
        cbKey->setCurrentIndex(std::clamp(sharpsOrFlats, -7, 7) + 7);
    if (rbMajor && rbMinor) {
        // Qt ignores unchecking the checked button of an exclusive pair, so going to minor takes
        // effect through the second call, which checks rbMinor and thereby clears rbMajor.
        rbMajor->setChecked(!minor);
        rbMinor->setChecked(minor);
    }
}
