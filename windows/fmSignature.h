// SPDX-License-Identifier: GPL-3.0-or-later
// The small dialog of Song Properties that asks for one signature of the
// song's map and the bar it starts: a time signature (numerator 1 to 32,
// denominator a power of two from 1 to 64) or a key signature (from 7 flats
// to 7 sharps, major or minor). A time signature changes the length of the
// bars after it; the later signatures move with it and keep their bars, as
// the dialog says.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TSpinBox;

class TSignatureForm : public QDialog
{
    Q_OBJECT

public:
    enum class TKind { Time, Key };

    // Captions "Time Signature" and "Key Signature"; the bar box holds 1 to
    // bars (one-based).
    TSignatureForm(TKind kind, int32_t bars, QWidget *parent = nullptr);
    TKind Kind() const { return FKind; }

    // One-based bar.
    int32_t Bar() const;
    void SetBar(int32_t bar);
    // Time signatures: the numerator and the denominator's power of two.
    int Numerator() const;
    int Exponent() const;
    void SetTime(int numerator, int exponent);
    // Key signatures: sharps (positive) or flats (negative), and the mode.
    int SharpsOrFlats() const;
    bool Minor() const;
    void SetKey(int sharpsOrFlats, bool minor);

    TSpinBox *edBar;
    TSpinBox *edNumerator = nullptr;
    QComboBox *cbDenominator = nullptr;
    QComboBox *cbKey = nullptr;
    QRadioButton *rbMajor = nullptr, *rbMinor = nullptr;
    // Time signatures: says that the later signatures keep their bars.
    QLabel *lbLaterBars = nullptr;
    QPushButton *btnOk, *btnCancel, *btnHelp;

private:
    TKind FKind;
};
