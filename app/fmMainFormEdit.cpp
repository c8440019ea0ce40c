// The Edit menu, the Track menu's commands on the current track and the Song
// menu's dialogs: selecting a track, its properties, the edit commands on the
// current track and the song-wide selection, erasing and killing a track.
#include "app/fmMainForm.h"

#include "app/fmTracksheet.h"
#include "app/unitApplication.h"
#include "model/cmpMidiData.h"

#include <QAction>

void TMainForm::ConnectEditCommands()
{
    const auto bind = [this](QAction *action, void (TMainForm::*command)()) {
        connect(action, &QAction::triggered, this, [this, command] { RunGuarded([this, command] { (this->*command)(); }); });
    };
    bind(TrackSelect, &TMainForm::TrackSelectClick);
    bind(TrackProperties, &TMainForm::TrackPropertiesClick);
}

void TMainForm::TrackSelectClick()
{
    int number = FCurrentTrack;
    if (!SelectTrackDialog(number, false, true))
        return;
    SetCurrentTrack(number);
    // The row follows even when the number was the current one already.
    if (auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data()))
        sheet->SelectRow(number);
}

void TMainForm::TrackPropertiesClick()
{
    EditTrackProperties();
}
