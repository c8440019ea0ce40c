// SPDX-License-Identifier: GPL-3.0-or-later
// What the tempo map and controller map windows share: the map filling the
// window right of the left margin (TMapMargin), whose panel reaches down to
// the map's ruler whenever the window or the map changes size and whose
// scale follows the map's vertical scroll bar; "Shrink" and "Expand" on the
// time axis; the grid for double clicks; and the view following the play
// position and the song-wide selection.
//
// User-interface thread only.
#pragma once

#include "windows/fmBar.h"

class QFrame;
class TMapMargin;
class TStepMap;

class TMapForm : public TBarForm
{
    Q_OBJECT

public:
    void UpdateView(bool positionOnly) override;

    QFrame *pnlLeftMargin() const;

    // The time axis one pixel a quarter note narrower or wider.
    void LStretcherClick();
    void RStretcherClick();

protected:
    explicit TMapForm(QWidget *parent = nullptr);

    // Lays map out right of the margin and ties the margin, the stretch
    // buttons and the grid to it; once, from the window's constructor.
    void PlaceMap(TStepMap *map);
    TMapMargin *Margin() const { return FMargin; }

    void FormShow() override;
    void FormResize() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void GridChanged(TGridKind value) override;
    // The margin's panel down to the map's ruler.
    virtual void LayOutMargin();

private:
    TMapMargin *FMargin;
    TStepMap *FMap = nullptr;
};
