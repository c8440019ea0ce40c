// SPDX-License-Identifier: GPL-3.0-or-later
// The program's number box with up-down arrows. A plain spin box refuses the
// keystroke that takes its text beyond a limit, so typing 300 into a box of
// 0 to 127 silently left 30; this one takes a whole number beyond a limit as
// that limit (no further digit could bring it back into range) and names its
// range in its tooltip ("0 to 127"). Every number box of the program is one.
//
// User-interface thread only.
#pragma once

#include <QSpinBox>

class TSpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit TSpinBox(QWidget *parent = nullptr);

    // setRange, and the tooltip follows at once. A range set through the
    // base class reaches the tooltip when the box is shown or hovered.
    void SetRange(int minimum, int maximum);
    // The range as the tooltip shows it, e.g. "0 to 127" (in the box's
    // number base, with its prefix: "0x0 to 0x7f").
    QString RangeText() const;

protected:
    QValidator::State validate(QString &text, int &pos) const override;
    // A number below the minimum that was left as typed (it could still
    // have grown into range) becomes the minimum when the box is left.
    void fixup(QString &text) const override;
    bool event(QEvent *event) override;

private:
    void UpdateToolTip();
    // The typed number without prefix and suffix; false when it is none.
    bool TypedNumber(const QString &text, qlonglong &value, bool &tooLong) const;
};
