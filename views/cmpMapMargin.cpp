// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cmpMapMargin.h"

#include <QFrame>

#include <algorithm>

namespace {

// The line is a frameless widget filled with the palette's dark colour, so its geometry alone sets
// its length and thickness.
QFrame *NewLine(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    line->setBackgroundRole(QPalette::Dark);
    return line;
}

} // namespace

// The bevel is created before the panel, so the panel lies on top where the two overlap.
TMapMargin::TMapMargin(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(MarginWidth);
    FBevel1 = new QFrame(this);
    FBevel1->setObjectName(QStringLiteral("Bevel1"));
    FBevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    FpnlLeftMargin = new QFrame(this);
    FpnlLeftMargin->setObjectName(QStringLiteral("pnlLeftMargin"));
    FpnlLeftMargin->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FShape1 = NewLine(FpnlLeftMargin, "Shape1");
    FShape2 = NewLine(FpnlLeftMargin, "Shape2");
}

// With a ruler top of 100 the panel is 101 pixels high and its bottom line lies at 99, one pixel
// inside the edge. Both lines are placed in the panel's coordinates.
void TMapMargin::FollowRuler(int rulerTop)
{
    FBevel1->setGeometry(0, 0, width(), height());
    const int panelHeight = rulerTop + 1;
    FpnlLeftMargin->setGeometry(0, 0, MarginWidth, panelHeight);
    FShape1->setGeometry(MarginWidth - 2, 1, 1, std::max(panelHeight - 2, 0));
    FShape2->setGeometry(1, panelHeight - 2, MarginWidth - 2, 1);
}
