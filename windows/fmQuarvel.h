// SPDX-License-Identifier: GPL-3.0-or-later
// The common frame of the song's view windows (note editor, event list,
// tempo map, controller map): a child window of the main window's
// multiple-document area with a 26-pixel tool strip along the top and a
// "Synchronize" toggle at the strip's right end.
//
// A view registers with the main window when it is first shown and
// unregisters when it closes; while registered it receives UpdateView calls:
// UpdateView(true) when the play position moved (only while Synchronize is
// on), UpdateView(false) when the song or the selection may have changed.
// Key presses inside the view are passed on to the main window, so the
// transport keys work wherever the focus is.
//
// A derived view puts its controls into ContentArea() (below the strip) and
// may add its own buttons to ToolStrip(). A closed view deletes itself.
// User-interface thread only.
#pragma once

#include <QMdiSubWindow>

#include <utility>

class QFrame;
class QKeyEvent;
class QToolButton;
class TKeyPreview;

class TQuarvelForm : public QMdiSubWindow
{
    Q_OBJECT

public:
    static constexpr int ToolStripHeight = 26;
    static constexpr int ClientWidth = 534;
    static constexpr int ClientHeight = 345;

    // Makes a view: constructs it, then gives it the program-wide
    // AutoSynchronize as its Synchronize state, so that with it on the view
    // receives UpdateView(true) before it is shown or registered. (The call
    // cannot come from the base constructor: the view's own UpdateView does
    // not exist yet then.) Views are made through this.
    template <class TForm, class... TArgs>
    static TForm *Create(TArgs &&...args)
    {
        auto *form = new TForm(std::forward<TArgs>(args)...);
        form->InitSynchronize();
        return form;
    }

    explicit TQuarvelForm(QWidget *parent = nullptr);
    ~TQuarvelForm() override;

    // Takes AutoSynchronize as the Synchronize state, once; Create calls it,
    // and the first showing does if nothing has.
    void InitSynchronize();

    // Whether the view follows the play position.
    bool Synchronize() const { return FSynchronize; }
    // Turning it on calls UpdateView(true) at once, so the view jumps to the
    // play position.
    virtual void SetSynchronize(bool on);

    // The Edit menu's operations on the main window's current track and
    // song-wide selection (ticks). Nothing when the song has no such track.
    // Copy leaves the range on the clipboard; Cut and Delete also remove it;
    // Paste puts the clipboard's track data over the selection (MainForm->PasteIntoTrack).
    virtual void Copy();
    virtual void Cut();
    virtual void Delete();
    virtual void Paste();

    // positionOnly true: the play position moved; false: redraw, the song or
    // the selection may have changed.
    virtual void UpdateView(bool positionOnly) = 0;

    // Caption := prefix + "Track %d - %s" with track and kind. The prefix is
    // "Control - " for track 0, the track's name and " - " for the song's
    // tracks 1 and up, empty for a track the song does not have.
    void SetTrackCaption(const QString &kind, int track);
    // The caption made again from the last SetTrackCaption, so that it shows
    // the track's name as it is now; nothing before the first.
    void RefreshTrackCaption();

    // Size of the client area (tool strip and content) the window opens
    // with; 534 x 345 unless a derived view sets its own in its constructor.
    QSize ClientSize() const { return FClientSize; }
    void SetClientSize(const QSize &size) { FClientSize = size; }

    QToolButton *btnAnimate() const { return FbtnAnimate; }
    QWidget *ToolStrip() const { return FToolStrip; }
    QWidget *ContentArea() const { return FContentArea; }

    // Transport keys go on to the main window. Derived views that handle
    // keys themselves call this for the keys they do not use.
    virtual void FormKeyDown(QKeyEvent *event);

protected:
    // Show and resize handling of the frame; derived views that add their
    // own run these first.
    virtual void FormShow();
    virtual void FormResize();
    virtual void FormClose();

    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void btnAnimateClick();
    void PlaceAnimateButton();

    bool FSynchronize = false;
    bool FSynchronizeInitialised = false;
    bool FShown = false;
    bool FClosed = false;
    QSize FClientSize{ClientWidth, ClientHeight};
    QString FCaptionKind;
    int FCaptionTrack = 0;
    bool FHasTrackCaption = false;
    QWidget *FClient;
    QWidget *FToolStrip;
    QFrame *bvlTopMargin;
    QToolButton *FbtnAnimate;
    QWidget *FContentArea;
    TKeyPreview *FKeyPreview;
};
