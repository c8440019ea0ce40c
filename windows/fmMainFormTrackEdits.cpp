// SPDX-License-Identifier: GPL-3.0-or-later
// The Track menu's edits of the current track's events (Quantize, Slide,
// Transpose, Velocity) and the Edit menu's Select To Start and Select To End.
#include "windows/fmMainForm.h"

#include "controls/cmpSpinBox.h"
#include "engine/cmpSongSession.h"
#include "engine/unitGrid.h"
#include "engine/unitTrackEdits.h"
#include "model/cmpMidiData.h"
#include "windows/fmTrackEdits.h"
#include "windows/unitDialogs.h"

#include <QCheckBox>
#include <QMessageBox>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>

namespace {

// The settings of the last Quantize, offered again by the next one.
TQuantizeOptions LastQuantize;

} // namespace

// Runs the session command edit on the current track and the selection,
// then redraws; an edit refused is shown in a message box. Nothing without a
// current track.
static void EditCurrentTrack(TMainForm &form, const std::function<void(TSongSession &, int, int32_t, int32_t)> &edit)
{
    const int current = form.CurrentTrack();
    if (current < 0 || current >= form.MidiData().TrackCount())
        return;
    try {
        edit(form.Session(), current, form.SelectionStart(), form.SelectionEnd());
    } catch (const ETrackEdit &error) {
        MessageDlg(&form, {QMessageBox::Warning, QString::fromStdString(error.Message()), {}, QMessageBox::Ok,
                           QMessageBox::Ok});
        return;
    }
    form.SongChanged();
}

void TMainForm::TrackQuantizeClick()
{
    auto dialog = std::make_unique<TQuantizeForm>(this);
    dialog->SetOptions(LastQuantize);
    if (dialog->exec() != QDialog::Accepted)
        return;
    LastQuantize = dialog->Options();
    EditCurrentTrack(*this, [](TSongSession &session, int track, int32_t start, int32_t end) {
        session.QuantizeTrack(track, start, end, LastQuantize);
    });
}

void TMainForm::TrackSlideClick()
{
    auto dialog = std::make_unique<TSlideForm>(this);
    if (dialog->exec() != QDialog::Accepted)
        return;
    EditCurrentTrack(*this, [&dialog](TSongSession &session, int track, int32_t start, int32_t end) {
        session.SlideTrack(track, start, end, dialog->Bars(), dialog->Beats(), dialog->Ticks(), dialog->Backwards());
    });
}

void TMainForm::TrackTransposeClick()
{
    auto dialog = std::make_unique<TTransposeForm>(this);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const int semitones = dialog->edSemitones->value();
    const bool leaveDrums = dialog->cbLeaveDrums->isChecked();
    EditCurrentTrack(*this, [semitones, leaveDrums](TSongSession &session, int track, int32_t start, int32_t end) {
        session.TransposeTrack(track, start, end, semitones, leaveDrums);
    });
}

void TMainForm::TrackVelocityClick()
{
    auto dialog = std::make_unique<TVelocityForm>(this);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const TVelocityChange change = dialog->Change();
    const int amount = dialog->edAmount->value();
    EditCurrentTrack(*this, [change, amount](TSongSession &session, int track, int32_t start, int32_t end) {
        session.ChangeTrackVelocity(track, start, end, change, amount);
    });
}

void TMainForm::EditSelectToStartClick()
{
    FSelectionStart = 0;
    FSelectionEnd = PlayPosition();
    NotifyChildren(false);
}

void TMainForm::EditSelectToEndClick()
{
    FSelectionStart = PlayPosition();
    FSelectionEnd = FSelectionStart;
    if (FCurrentTrack >= 0 && FCurrentTrack < FMidiData->TrackCount()) {
        const TMidiTrackStream *track = FMidiData->GetTrack(FCurrentTrack);
        // Up to just after the last event, so that the selection holds it.
        if (track->EventCount() > 0) {
            const int32_t last = track->GetEvent(track->EventCount() - 1)->Time;
            FSelectionEnd = std::max(FSelectionEnd, last < INT32_MAX ? last + 1 : last);
        }
    }
    NotifyChildren(false);
}
