// SPDX-License-Identifier: GPL-3.0-or-later
// The takes window: the takes the MIDI input has recorded, one row each with
// the take's name, channel, bank and program. A ticked take plays with the
// song (it has an output in the routing, on the device it was echoed to
// while recording); unticking it frees that output, silencing it at once.
// Save adds the selected take to the song as its last track, and it leaves
// the list; Delete frees the selected take. A tool window that stays on top of the
// main window and frees itself when closed, telling the main window.
//
// User-interface thread only.
#pragma once

// The routing of takes (RouteTake, TakeOutputPort), which the main window
// uses as well.
#include "engine/unitTakeRouting.h"

#include <QWidget>

class QGroupBox;
class QPushButton;
class QTableWidget;
class TMidiData;
class TMidiInput;
class TMidiPlayer;
class TMidiTrackStream;
class TTrackOutputs;

class TTakesForm : public QWidget
{
    Q_OBJECT

public:
    explicit TTakesForm(QWidget *owner);
    // Tells the main window that the window is gone.
    ~TTakesForm() override;

    // The song, the input, the routing and the player whose lock keeps
    // routing changes apart from playback; none is owned. Set before showing.
    void SetMidiData(TMidiData *song) { FMidiData = song; }
    void SetMidiInput(TMidiInput *input) { FMidiInput = input; }
    void SetTrackOutputs(TTrackOutputs *outputs) { FTrackOutputs = outputs; }
    void SetMidiPlayer(TMidiPlayer *player) { FMidiPlayer = player; }

    // Rebuilds the list from the input's takes; a take is ticked when the
    // routing plays it.
    void RefreshTakes();

    // Routes or unroutes every take whose tick differs from its routing.
    void lvTakesClick();
    void btnSaveClick();
    void btnDeleteClick();
    // Save and Delete are enabled while a row is selected.
    void UpdateButtons();

    QGroupBox *gbTakes;
    QTableWidget *lvTakes;
    QPushButton *btnSave;
    QPushButton *btnDelete;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool IsRouted(TMidiTrackStream *take) const;
    void SetRouted(TMidiTrackStream *take, bool routed);

    TMidiData *FMidiData = nullptr;
    TMidiInput *FMidiInput = nullptr;
    TTrackOutputs *FTrackOutputs = nullptr;
    TMidiPlayer *FMidiPlayer = nullptr;
    bool FRefreshing = false;
};
