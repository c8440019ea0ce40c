// SPDX-License-Identifier: GPL-3.0-or-later
// The transport bar's time display: a time in milliseconds shown as
// hours:minutes:seconds.hundredths inside optional bevel frames.
//
// The bevel drawing and the property types it shares with the position
// display come with it from cmpBevelledDisplay.h.
#pragma once

#include "controls/cmpBevelledDisplay.h"

#include <QRect>
#include <QString>

// Time display. Created 100 x 20 pixels, no bevels, left-aligned, time 0.
// The text colour is the palette's WindowText, the text area is filled with
// Color (default: the palette's Base colour). Font: the widget's font.
// User-interface thread only.
class TTimeDisplay : public TBevelledDisplay
{
    Q_OBJECT

public:
    explicit TTimeDisplay(QWidget *parent = nullptr);

    // Milliseconds; negative values are shown with a minus sign per field.
    int Time() const { return FTime; }
    void SetTime(int time);

    // Parts of Time, derived when it is set.
    int Hours() const { return FHours; }
    int Mins() const { return FMins; }
    int Secs() const { return FSecs; }
    int CS() const { return FCS; }   // hundredths of a second

    // Bevels, alignment and Color come from TBevelledDisplay; Color fills
    // the text area (and the rest of the face).

    // The text as shown, e.g. "00:03:07.45".
    QString DisplayText() const;
    // The rectangle inside the bevels that the text is drawn on, as of the
    // current size and bevels: from (inset, inset) to (width - 2 x inset,
    // height - 2 x inset), the far edges outside.
    QRect TextArea() const;
    // Left edge of the text in the current font and alignment.
    int TextLeft() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int FTime = 0;
    int FHours = 0;
    int FMins = 0;
    int FSecs = 0;
    int FCS = 0;
};
