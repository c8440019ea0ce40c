// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the view windows (registration and the two
// notifications), the View commands, the Window menu and the help commands.
#include "windows/fmMainForm.h"

#include "engine/cmpInstrument.h"
#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "windows/fmController.h"
#include "windows/fmEventList.h"
#include "windows/fmHelp.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmQuarvel.h"
#include "windows/fmSelectTrack.h"
#include "windows/fmTempoMap.h"
#include "windows/fmTracksheet.h"
#include "windows/unitWindowPlacement.h"

#include <QAction>
#include <QActionGroup>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

namespace {

bool HasTrack(const TMidiData &song, int track)
{
    return track >= 0 && track < song.TrackCount();
}

} // namespace

void TMainForm::ShowChildWindow(QMdiSubWindow *window)
{
    AddChildWindow(window);
    // Opened inside the window area, however large its design.
    WindowPlacement::FitChildWindow(FMdiArea, window);
}

bool TMainForm::MakeTrackToEdit()
{
    if (HasTrack(*FMidiData, FCurrentTrack))
        return true;
    // Every row of the track sheet can be edited: the track is made as
    // Track Properties makes it (the missing ones below it too), on the
    // default device, channel 1 and program 0, without a name.
    if (FCurrentTrack < 1 || FCurrentTrack > TSelectTrackForm::MaxTrack)
        return false;
    const std::exception_ptr routingError =
        FSession->SetTrackProperties(FCurrentTrack, {}, 0, 0, FTrackOutputs->PortOf(FCurrentTrack));
    TMidiTrackStream *track = FMidiData->GetTrack(FCurrentTrack);
    const TTrackOutput *output = FTrackOutputs->Items(FCurrentTrack);
    const TPatch *patch = output ? FindPatch(output->PortId(), track->Patch, track->Bank, track->Channel) : nullptr;
    track->PatchName = patch ? patch->PatchName() : std::string();
    CurrentTrackChanged();
    SongChanged();
    if (routingError)
        std::rethrow_exception(routingError);
    return true;
}

void TMainForm::RegisterChild(TQuarvelForm *form)
{
    if (!FChildWindows.contains(form))
        FChildWindows.append(form);
}

void TMainForm::UnregisterChild(TQuarvelForm *form)
{
    FChildWindows.removeAll(form);
}

void TMainForm::NotifyChildren(bool positionOnly)
{
    // A view may close another while it updates; each is asked only while
    // it is still registered.
    const QList<TQuarvelForm *> windows = FChildWindows;
    for (TQuarvelForm *form : windows)
        if (FChildWindows.contains(form) && (form->Synchronize() || !positionOnly)) {
            form->UpdateView(positionOnly);
            // A track may have been renamed.
            if (!positionOnly && FChildWindows.contains(form))
                form->RefreshTrackCaption();
        }
}

void TMainForm::SongChanged()
{
    NotifyChildren(false);
    if (Tracksheet)
        emit TrackSheetRefresh();
}

void TMainForm::ViewTrackSheetClick()
{
    // The check mark belongs to the track sheet (set while it is open), not
    // to the toggling of the menu item.
    ViewTrackSheet->setChecked(Tracksheet != nullptr);
    if (Tracksheet) {
        Tracksheet->close();
        return;
    }
    auto *sheet = new TTracksheetForm;
    Tracksheet = sheet;
    ShowChildWindow(sheet);
}

void TMainForm::ViewNoteEditorClick()
{
    if (!MakeTrackToEdit())
        return;
    ShowChildWindow(TQuarvelForm::Create<TNoteEditorForm>());
}

void TMainForm::ViewEventListClick()
{
    if (!MakeTrackToEdit())
        return;
    ShowChildWindow(TQuarvelForm::Create<TEventListForm>());
}

void TMainForm::ViewControllerMapClick()
{
    if (!HasTrack(*FMidiData, FCurrentTrack))
        return;
    ShowChildWindow(TQuarvelForm::Create<TControllerForm>());
}

void TMainForm::ViewTempoMapClick()
{
    // The tempo map shows track 0, whatever the current track.
    if (!HasTrack(*FMidiData, 0))
        return;
    ShowChildWindow(TQuarvelForm::Create<TTempoMapForm>());
}

void TMainForm::TileChildren(Qt::Orientation orientation)
{
    QList<QMdiSubWindow *> windows;
    for (QMdiSubWindow *window : FMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (window->isVisible() && !window->isMinimized())
            windows.append(window);
    if (windows.isEmpty())
        return;
    const QRect area = FMdiArea->viewport()->rect();
    const int count = int(windows.size());
    for (int i = 0; i < count; ++i) {
        QMdiSubWindow *window = windows[i];
        if (window->isMaximized())
            window->showNormal();
        if (orientation == Qt::Horizontal) {
            // Horizontal tiling stacks wide windows one above the other.
            const int top = area.height() * i / count;
            window->setGeometry(0, top, area.width(), area.height() * (i + 1) / count - top);
        } else {
            const int left = area.width() * i / count;
            window->setGeometry(left, 0, area.width() * (i + 1) / count - left, area.height());
        }
    }
}

void TMainForm::WindowTileHorizontalClick()
{
    TileChildren(Qt::Horizontal);
}

void TMainForm::WindowTileVerticalClick()
{
    TileChildren(Qt::Vertical);
}

void TMainForm::WindowCascadeClick()
{
    FMdiArea->cascadeSubWindows();
}

QList<QWidget *> TMainForm::OwnedWindows() const
{
    QList<QWidget *> windows;
    for (QMdiSubWindow *window : FMdiArea->subWindowList(QMdiArea::CreationOrder))
        windows.append(window);
    // Tool windows are top-level windows owned by the main window. The help
    // viewer stands apart from the song and stays open.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child != FHelpForm && !qobject_cast<QMenu *>(child))
            windows.append(child);
    return windows;
}

void TMainForm::WindowCloseAllClick()
{
    for (QWidget *window : OwnedWindows())
        window->close();
}

void TMainForm::WindowMinimizeAllClick()
{
    for (QWidget *window : OwnedWindows())
        window->showMinimized();
}

void TMainForm::FillWindowMenu()
{
    for (QAction *action : FWindowListActions) {
        mnuWindow->removeAction(action);
        delete action;
    }
    FWindowListActions.clear();
    const QList<QMdiSubWindow *> windows = FMdiArea->subWindowList(QMdiArea::CreationOrder);
    if (windows.isEmpty())
        return;
    FWindowListActions.append(mnuWindow->addSeparator());
    int number = 0;
    for (QMdiSubWindow *window : windows) {
        ++number;
        const QString caption = window->windowTitle().replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *action = mnuWindow->addAction(number < 10 ? QStringLiteral("&%1 %2").arg(number).arg(caption) : caption);
        action->setCheckable(true);
        action->setChecked(window == FMdiArea->activeSubWindow());
        connect(action, &QAction::triggered, this, [this, window] {
            if (FMdiArea->subWindowList().contains(window)) {
                if (window->isMinimized())
                    window->showNormal();
                FMdiArea->setActiveSubWindow(window);
            }
        });
        FWindowListActions.append(action);
    }
}

THelpForm *TMainForm::HelpForm() const
{
    return FHelpForm;
}

THelpForm *TMainForm::EnsureHelpForm()
{
    if (!FHelpForm)
        FHelpForm = new THelpForm(this);
    return FHelpForm;
}

void TMainForm::HelpContentsClick()
{
    EnsureHelpForm()->ShowTopic(QStringLiteral("Introduction"));
}

void TMainForm::HelpSearchClick()
{
    EnsureHelpForm()->ShowTopicFinder();
}

void TMainForm::HelpHowToUseClick()
{
    EnsureHelpForm()->ShowTopic(QStringLiteral("How to Use Help"));
}
