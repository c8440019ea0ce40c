// SPDX-License-Identifier: GPL-3.0-or-later
// The Track Properties dialog: a track's title and channel (page "General"),
// and its output device, bank and program, helped by the patch names of the
// device's instrument (page "Patch"). The main window runs it through
// EditTrackProperties for the current track; confirming it on a track number
// the song does not have yet creates the track.
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;
class TInstrument;
class TPatch;

class TTrackPropertiesForm : public QDialog
{
    Q_OBJECT

public:
    static constexpr int ClientWidth = 430;
    static constexpr int ClientHeight = 278;

    explicit TTrackPropertiesForm(QWidget *parent = nullptr);

    // The track the dialog is for; shown in the caption when it opens.
    void SetTrackNumber(int track) { FTrackNumber = track; }

    // The instrument whose patches "&Instrument" offers; not owned, may be
    // nullptr (the device has no instrument).
    TInstrument *PatchSource() const { return FPatchSource; }
    void SetPatchSource(TInstrument *instrument) { FPatchSource = instrument; }

    // "&Instrument" := the patch names of PatchSource, in its order, of the
    // patches a track on the channel in the channel box plays (on channel 10
    // the drum kits, where the instrument has them).
    void FillPatchList();
    // Selects the first listed patch with the bank and program in the boxes
    // and shows its comment; no selection and no comment when none matches
    // or a box does not hold a number.
    void MatchPatch();
    // The numbers in the bank and program boxes; nothing when not a number.
    std::optional<int> BankValue() const;
    std::optional<int> PatchValue() const;

    QTabWidget *PageControl;
    QWidget *pgGeneral;
    QWidget *pgPatchDetails;
    QLineEdit *edTitle;
    QSpinBox *udChannel;
    QComboBox *cbPort;
    QSpinBox *udBank;
    QSpinBox *udPatch;
    QComboBox *cbInstrument;
    QLabel *stComment;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QPushButton *btnHelp;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void CreateGeneralPage();
    void CreatePatchPage();
    void cbPortChange();
    void cbInstrumentChange();
    // The patch of the entry of "&Instrument"; nullptr for none.
    const TPatch *ListedPatch(int entry) const;

    TInstrument *FPatchSource = nullptr;
    int FTrackNumber = 0;
};
