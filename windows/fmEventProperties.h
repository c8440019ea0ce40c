// SPDX-License-Identifier: GPL-3.0-or-later
// The "Event Properties" dialog: one event of a track with its position (as
// bar, beat and tick or as a raw tick count), its status chosen from a list,
// and a page of data fields for the chosen kind of event: channel messages
// by their fields, pitch bend as one value from -8192 to 8191, system
// exclusive bytes in hex, a meta event's type with its text or bytes.
//
// OK hands the fields to the main window's song session, which checks them:
// a value that cannot be stored is refused with a message and the dialog
// stays open with the track unchanged. Otherwise the session replaces the
// event (moved in time where its position changed, keeping the track in
// order and its notes paired) or inserts the new one as one step of the
// undo history, the song counts as modified and every view redraws.
//
// User-interface thread only.
#pragma once

#include "model/unitMidiGlobals.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class TMidiData;
class TMidiPosition;
class TMidiTrackStream;
struct TTrackEvent;

class TfmEditEvent : public QDialog
{
    Q_OBJECT

public:
    // The pages of nbData, in order.
    enum TPage { pgNoteOnOff, pgKeyAftertouch, pgController, pgProgramChange, pgChannelAftertouch, pgPitchBend,
                 pgSysex, pgMeta };
    // Items of lbStatus: 0 to 6 the channel messages 0x80 to 0xE0, then 0xF0
    // to 0xFF one by one (7 "Sysex", 14 "Sysex cont.", 22 "Meta").
    static constexpr int StatusItemCount = 23;

    explicit TfmEditEvent(QWidget *parent = nullptr);
    ~TfmEditEvent() override;

    // Shows event index of track of song (not owned; it must outlive the
    // dialog). False, with the dialog left empty, when there is no such event.
    bool LoadEvent(TMidiData *song, int track, int index);
    // Shows a new event for track of song at tick time: a note-on of the
    // track's channel, note 60, velocity 100, until the user chooses another
    // kind. OK inserts it (a new note-on with its note-off a quarter note
    // later). False when the song has no such track.
    bool NewEvent(TMidiData *song, int track, int32_t time);
    // Checks the fields and replaces the event. False when a value was
    // refused (its message has been shown) or there is no event to change.
    bool ApplyEvent();
    // Where the event is now, after ApplyEvent.
    int EventIndex() const { return FIndex; }

    // The list item of a status byte, and the status byte of an item with a
    // channel (0 to 15) for the channel messages.
    static int StatusItem(uint8_t status);
    static uint8_t StatusOfItem(int item, int channel);

    // A click in the status list: the caption panel shows the item and the
    // page of its kind comes up.
    void lbStatusClick();

    QGroupBox *gbPosition;
    QSpinBox *edBar, *edBeat, *edTick, *edRaw;
    QGroupBox *gbData;
    QLabel *pnlStatus;
    QListWidget *lbStatus;
    QStackedWidget *nbData;
    // Channel 1 to 16; every page with a channel has its own box, all kept
    // at the same value.
    QSpinBox *edChannel, *edNote, *edVelocity;                    // NoteOnOff
    QSpinBox *edKeyChannel, *edKeyNote, *edKeyPressure;           // KeyAftertouch
    QSpinBox *edCtlChannel, *edController, *edCtlValue;           // Controller
    QLabel *lblControllerName;
    QSpinBox *edProgramChannel, *edProgram;                       // ProgramChange
    QSpinBox *edPressureChannel, *edPressure;                     // ChannelAftertouch
    QSpinBox *edBendChannel, *edBend;                             // PitchBend
    QLineEdit *edSysex;                                           // Sysex: hex bytes
    QSpinBox *edMetaType;                                         // Meta
    QLabel *lblMetaTypeName, *lblMetaData;
    QLineEdit *edMetaData; // text for types 01 to 0F, else hex bytes
    QPushButton *btnOK, *btnCancel;

public slots:
    void accept() override;

private:
    QWidget *BuildNotePage();
    QWidget *BuildPage(const std::vector<std::pair<QString, QSpinBox **>> &rows, QLabel **extra = nullptr);
    QSpinBox *NewSpin(int min, int max);
    void ShowPage(int item);
    void PositionFromBarBeatTick();
    void PositionFromRaw();
    void MetaTypeChanged();
    void SetChannel(int channel);
    // Refuses with a message: returns false.
    bool Refuse(const QString &message);

    TMidiData *FSong = nullptr;
    int FTrack = -1;
    int FIndex = -1;
    bool FInserting = false; // a new event, inserted on OK
    TMidiPosition *FPosition;
    std::vector<QSpinBox *> FChannelBoxes;
    bool FSyncing = false;
};
