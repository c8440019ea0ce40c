// SPDX-License-Identifier: GPL-3.0-or-later
// The Edit menu, the Track menu's commands on the current track and the Song
// menu's dialogs: selecting a track, its properties, the edit commands on the
// current track and the song-wide selection, erasing and killing a track.
#include "windows/fmMainForm.h"

#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "model/unitClipboardPayload.h"
#include "platform/unitClipboard.h"
#include "windows/fmQuarvel.h"
#include "windows/fmTracksheet.h"
#include "windows/unitApplication.h"
#include "windows/unitDialogs.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>
#include <mutex>

namespace {

// Whatever the song goes through while a mouse button is held down (a drag
// in the note editor, in the tempo or controller map) is one step of the
// undo history: the group opens at the press and closes once the release
// has been handled.
class TMouseEditGroup : public QObject
{
public:
    explicit TMouseEditGroup(TMainForm &form) : QObject(&form), FForm(form) {}
    void End()
    {
        if (!FOpen)
            return;
        FOpen = false;
        FForm.Session().EndGroup();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && !FOpen) {
            FOpen = true;
            FForm.Session().BeginGroup({});
        } else if (event->type() == QEvent::MouseButtonRelease && FOpen) {
            QMetaObject::invokeMethod(this, [this] { RunGuarded([this] { End(); }); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    TMainForm &FForm;
    bool FOpen = false;
};

QPointer<TMouseEditGroup> MouseEditGroup;

} // namespace

void TMainForm::ConnectEditCommands()
{
    const auto bind = [this](QAction *action, void (TMainForm::*command)()) {
        connect(action, &QAction::triggered, this, [this, command] { RunGuarded([this, command] { (this->*command)(); }); });
    };
    bind(TrackSelect, &TMainForm::TrackSelectClick);
    bind(TrackProperties, &TMainForm::TrackPropertiesClick);
    bind(EditCut, &TMainForm::EditCutClick);
    bind(EditCopy, &TMainForm::EditCopyClick);
    bind(EditPaste, &TMainForm::EditPasteClick);
    // Right after Paste in the Edit menu.
    EditPasteInsert = new QAction(QStringLiteral("Paste &Insert"), this);
    EditPasteInsert->setObjectName(QStringLiteral("EditPasteInsert"));
    EditPasteInsert->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    mnuEdit->insertAction(EditDelete, EditPasteInsert);
    bind(EditPasteInsert, &TMainForm::EditPasteInsertClick);
    bind(EditDelete, &TMainForm::EditDeleteClick);
    bind(EditSelectAll, &TMainForm::EditSelectAllClick);
    bind(TrackEraseAll, &TMainForm::TrackEraseAllClick);
    bind(TrackKill, &TMainForm::TrackKillClick);
    bind(SongProperties, &TMainForm::SongPropertiesClick);
    bind(SongGoToPosition, &TMainForm::SongGoToPositionClick);
    // Transpose and Velocity follow Slide and Quantize in the Track menu.
    TrackTranspose = new QAction(QStringLiteral("&Transpose..."), this);
    TrackTranspose->setObjectName(QStringLiteral("TrackTranspose"));
    TrackVelocity = new QAction(QStringLiteral("&Velocity..."), this);
    TrackVelocity->setObjectName(QStringLiteral("TrackVelocity"));
    const QList<QAction *> items = mnuTrack->actions();
    const qsizetype quantize = items.indexOf(TrackQuantize);
    QAction *after = quantize >= 0 && quantize + 1 < items.size() ? items[quantize + 1] : TrackEraseAll;
    mnuTrack->insertActions(after, {TrackTranspose, TrackVelocity});
    bind(TrackQuantize, &TMainForm::TrackQuantizeClick);
    bind(TrackSlide, &TMainForm::TrackSlideClick);
    bind(TrackTranspose, &TMainForm::TrackTransposeClick);
    bind(TrackVelocity, &TMainForm::TrackVelocityClick);
    bind(EditSelectToStart, &TMainForm::EditSelectToStartClick);
    bind(EditSelectToEnd, &TMainForm::EditSelectToEndClick);
    EditUndelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    EditRedo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    bind(EditUndelete, &TMainForm::EditUndeleteClick);
    bind(EditRedo, &TMainForm::EditRedoClick);
    FSession->OnHistoryChanged = [this] { UpdateUndoItems(); };
    UpdateUndoItems();
    MouseEditGroup = new TMouseEditGroup(*this);
    qApp->installEventFilter(MouseEditGroup);
}

void TMainForm::UpdateUndoItems()
{
    const auto show = [](QAction *item, bool can, const QString &verb, const std::string &caption) {
        item->setEnabled(can);
        const QString tip = can ? verb + QLatin1Char(' ') + QString::fromStdString(caption) : QString();
        item->setStatusTip(tip);
        item->setToolTip(can ? tip : item->text().remove(QLatin1Char('&')));
    };
    show(EditUndelete, FSession->CanUndo(), QStringLiteral("Undo"), FSession->UndoCaption());
    show(EditRedo, FSession->CanRedo(), QStringLiteral("Redo"), FSession->RedoCaption());
}

// After a step taken back or made again: the tracks may have come or gone,
// so every window looks at the song afresh.
static void ShowRestoredSong(TMainForm &form)
{
    form.RefreshPatchNames();
    form.UpdateTitle();
    form.CurrentTrackChanged();
    form.SongChanged();
}

void TMainForm::EditUndeleteClick()
{
    // A click on a menu item or button: its own press is no edit.
    if (MouseEditGroup)
        MouseEditGroup->End();
    if (FSession->Undo())
        ShowRestoredSong(*this);
}

void TMainForm::EditRedoClick()
{
    if (MouseEditGroup)
        MouseEditGroup->End();
    if (FSession->Redo())
        ShowRestoredSong(*this);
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

namespace {

enum class TEditOperation { Cut, Copy, Paste, Delete };

} // namespace

// The four edit commands alike: the active view window carries the
// operation out; with the track sheet active it is done here, on the
// current track.
static void RunEditOperation(TMainForm &form, TEditOperation operation)
{
    QMdiSubWindow *active = form.MdiArea()->currentSubWindow();
    if (auto *view = qobject_cast<TQuarvelForm *>(active)) {
        switch (operation) {
        case TEditOperation::Cut:
            view->Cut();
            break;
        case TEditOperation::Copy:
            view->Copy();
            break;
        case TEditOperation::Paste:
            view->Paste();
            break;
        case TEditOperation::Delete:
            view->Delete();
            break;
        }
    } else if (active && active == Tracksheet) {
        TSongSession &session = form.Session();
        const int current = form.CurrentTrack();
        if (operation == TEditOperation::Paste) {
            // Its own edit scope (a refusal shows a message outside it).
            if (current >= 0 && current < session.Song().TrackCount())
                form.PasteIntoTrack(*session.Song().GetTrack(current), false);
        } else if (current >= 0 && current < session.Song().TrackCount()) {
            const int32_t start = form.SelectionStart();
            const int32_t end = form.SelectionLast();
            switch (operation) {
            case TEditOperation::Cut:
                session.CutRange(current, start, end);
                break;
            case TEditOperation::Copy:
                session.CopyRange(current, start, end);
                break;
            case TEditOperation::Paste:
                break;
            case TEditOperation::Delete:
                session.DeleteRange(current, start, end);
                break;
            }
        }
    }
    form.SongChanged();
}

void TMainForm::EditCutClick()
{
    RunEditOperation(*this, TEditOperation::Cut);
}

void TMainForm::EditCopyClick()
{
    RunEditOperation(*this, TEditOperation::Copy);
}

void TMainForm::EditPasteClick()
{
    RunEditOperation(*this, TEditOperation::Paste);
}

void TMainForm::EditDeleteClick()
{
    RunEditOperation(*this, TEditOperation::Delete);
}

void TMainForm::EditSelectAllClick()
{
    FSelectionStart = 0;
    FSelectionEnd = 0;
    for (int i = 0; i < FMidiData->TrackCount(); ++i) {
        const TMidiTrackStream *track = FMidiData->GetTrack(i);
        // The selection ends just after the latest last event, so that it
        // holds that event.
        if (track->EventCount() > 0) {
            const int32_t last = track->GetEvent(track->EventCount() - 1)->Time;
            FSelectionEnd = std::max(FSelectionEnd, last < INT32_MAX ? last + 1 : last);
        }
    }
    NotifyChildren(false);
}

static bool AreYouSure(QWidget *parent, const QString &caption)
{
    return MessageDlg(parent, {QMessageBox::Question, QStringLiteral("Are you sure?"), caption,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No}) == QMessageBox::Yes;
}

void TMainForm::TrackEraseAllClick()
{
    if (!AreYouSure(this, QStringLiteral("Erase All Events")))
        return;
    if (FCurrentTrack >= 0 && FCurrentTrack < FMidiData->TrackCount())
        FSession->EraseAll(FCurrentTrack);
    SongChanged();
}

void TMainForm::TrackKillClick()
{
    if (!AreYouSure(this, QStringLiteral("Kill Track")))
        return;
    FSession->KillTrack(FCurrentTrack);
    // The empty track in its place is named by its patch like every other,
    // as undo and redo name it.
    RefreshPatchNames();
    CurrentTrackChanged();
    // The track sheet and the views show the emptied or removed track.
    SongChanged();
}

void TMainForm::EditPasteInsertClick()
{
    if (FCurrentTrack < 0 || FCurrentTrack >= FMidiData->TrackCount())
        return;
    PasteIntoTrack(*FMidiData->GetTrack(FCurrentTrack), true);
    SongChanged();
}

void TMainForm::PasteIntoTrack(TMidiTrackStream &track, bool makeRoom)
{
    const char *format = TMidiTrackStream::ClipboardFormat;
    if (!Clipboard().HasFormat(format))
        return;
    const std::vector<uint8_t> payload = Clipboard().ReadData(format);
    try {
        int number = 0;
        while (number < FMidiData->TrackCount() && FMidiData->GetTrack(number) != &track)
            ++number;
        if (makeRoom)
            FSession->PasteInsert(number, payload, FSelectionStart);
        else
            FSession->PasteOver(number, payload, FSelectionStart, FSelectionEnd);
    } catch (const EQuarvel &error) {
        MessageDlg(this, {QMessageBox::Warning,
                          QStringLiteral("Unable to paste: %1").arg(QString::fromStdString(error.what())), {},
                          QMessageBox::Ok, QMessageBox::Ok});
    }
}
