// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo map window: the song's tempo changes (track 0) as a step graph
// along the bar ruler, with "Shrink" and "Expand" for the time axis on the
// tool strip and two auto-repeat buttons in the left margin that stretch
// (up) and squeeze (down) the tempo axis. Follows the play position and the
// song-wide selection.
//
// User-interface thread only.
#pragma once

#include "app/fmBar.h"

class QFrame;
class TMapMargin;
class TTempoMap;
class TTimerSpeedButton;

class TTempoMapForm : public TBarForm
{
    Q_OBJECT

public:
    static constexpr int MaxTempoStep = 10;

    explicit TTempoMapForm(QWidget *parent = nullptr);

    void UpdateView(bool positionOnly) override;

    TTempoMap *TempoMap1() const { return FTempoMap1; }
    QFrame *pnlLeftMargin() const;
    TTimerSpeedButton *UStretcher() const { return FUStretcher; }
    TTimerSpeedButton *DStretcher() const { return FDStretcher; }

    void LStretcherClick();
    void RStretcherClick();
    void UStretcherClick();
    void DStretcherClick();

protected:
    void FormShow() override;
    void FormResize() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LayOutMargin();

    TMapMargin *FMargin;
    TTempoMap *FTempoMap1;
    TTimerSpeedButton *FUStretcher, *FDStretcher;
};
