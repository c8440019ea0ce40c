// SPDX-License-Identifier: GPL-3.0-or-later
// The Song Properties dialog: the song's MIDI file format, number of tracks
// and resolution (page "General", where the resolution can be changed), and
// the time and key signatures of the song's first track with their places
// (pages "Time Signatures" and "Key Signatures"). The main window runs it
// from Song, "&Properties".
//
// User-interface thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class TMidiData;
class TSongSession;

class TSongPropertiesForm : public QDialog
{
    Q_OBJECT

public:
    static constexpr int ClientWidth = 436;
    static constexpr int ClientHeight = 278;

    explicit TSongPropertiesForm(QWidget *parent = nullptr);

    // "%d-%02d-%03d": one-based bar and beat, tick, e.g. "1-01-000".
    static QString PositionText(int32_t bar, int32_t beat, int32_t tick);
    // "numerator/denominator" of a time signature event (denominator 2 to the
    // power of its second byte).
    static QString TimeSignatureText(uint8_t numerator, uint8_t exponent);
    // The key of a key signature event: sharps (positive) or flats
    // (negative), then " Maj" or " Min", e.g. "D Maj", "F# Min".
    static QString KeySignatureText(int8_t sharpsOrFlats, uint8_t minor);

    QTabWidget *PageControl;
    QWidget *tsGeneral, *tsTimeSig, *tsKeySignatures;
    QLineEdit *edFormat, *edNumberOfTracks, *edResolution;
    QTreeWidget *lvTimeSignatures, *lvKeySignatures;
    QPushButton *btnInsertTimeSignature, *btnEditTimeSignature, *btnDeleteTimeSignature;
    QPushButton *btnInsertKeySignature, *btnEditKeySignature, *btnDeleteKeySignature;
    QPushButton *btnOk, *btnCancel, *btnHelp;

    // The session whose song's signatures the lists show and change (not
    // owned); changed() runs after every change of them (the views redraw).
    // Fills the lists.
    void SetSession(TSongSession *session, std::function<void()> changed);
    // Reads the signatures of the song's track 0 into the two lists again.
    void FillSignatures();
    // Insert, Edit and Delete of the two lists. Insert and Edit ask for the
    // bar and the signature in a small dialog; the change is made to the
    // song at once and the lists follow. The signature of the first bar can
    // be changed, not moved or deleted.
    void InsertSignature(bool key);
    void EditSignature(bool key);
    void DeleteSignature(bool key);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void UpdateButtons();
    // Asks for a signature; false on Cancel.
    bool AskSignature(bool key, int32_t &bar, int &first, int &second, bool firstBar);
    TSongSession *FSession = nullptr;
    TMidiData *FSong = nullptr;
    std::function<void()> FChanged;
    QWidget *SignaturePage(const QString &group, QTreeWidget *&list, int signatureWidth, QPushButton *&insert,
                           QPushButton *&edit, QPushButton *&remove);
};
