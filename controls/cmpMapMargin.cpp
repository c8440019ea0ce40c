// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpMapMargin.h"

#include <QFrame>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace {

QFrame *NewLine(QWidget *parent, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::NoFrame);
    // Without a frame shape the widget draws nothing of its own; the filled background is the
    // visible line, and its geometry, set in FollowRuler, gives the thickness. The parent owns it.
    line->setAutoFillBackground(true);
    line->setBackgroundRole(QPalette::Dark);
    return line;
}

// The labels of the scale, painted over the panel; the mouse passes through
// to the buttons beneath.
class TMapScale : public QWidget
{
public:
    explicit TMapScale(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont small = font();
        small.setPixelSize(10);
        setFont(small);
    }
    // Gives the y of a value. It is empty until SetScale is called, and nothing is painted until
    // then.
    std::function<int(int)> LevelOf;
    int Min = 0, Max = 0;
    // Tried in order, so they belong in ascending order and must not contain 0, which the loop
    // below divides by. If none is wide enough the last one is used; an empty list gives 1.
    std::vector<int> Steps;
    int Reserve = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!LevelOf || Max <= Min)
            return;
        // The step: the first round number whose labels are 24 pixels apart.
        const int span = std::abs(LevelOf(Min) - LevelOf(Min + std::max(1, (Max - Min) / 4)));
        const double pixelsPerUnit = double(span) / std::max(1, (Max - Min) / 4);
        int step = 1;
        for (int candidate : Steps) {
            step = candidate;
            if (candidate * pixelsPerUnit >= 24)
                break;
        }
        QPainter painter(this);
        painter.setPen(QPen(QColor(40, 40, 40), 0));
        const QFontMetrics metrics(font());
        // Starts on a multiple of step, so that the labels are round and 0 is among them when in
        // range: -8192 with a step of 1000 starts at -8000.
        for (int value = Min - Min % step; value <= Max; value += step) {
            const int y = LevelOf(value);
            // Skips instead of stopping, because a scrolled graph can have its first values out of
            // view and later ones in it.
            if (y < std::max(metrics.ascent() / 2, Reserve + metrics.ascent() / 2) || y > height() - 3 - Reserve)
                continue;
            const QString text = QString::number(value);
            painter.drawLine(width() - 5, y, width() - 1, y);
            painter.drawText(QPoint(width() - 7 - metrics.horizontalAdvance(text), y + metrics.ascent() / 2 - 1), text);
        }
    }
};

} // namespace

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
    FScale = new TMapScale(FpnlLeftMargin);
    FScale->setObjectName(QStringLiteral("Scale"));
}

// levelOf is kept and called at every later paint, so whatever it captures must live as long as
// the scale uses it. The cast holds because the constructor makes FScale a TMapScale.
void TMapMargin::SetScale(std::function<int(int)> levelOf, int min, int max, std::vector<int> steps, int reserve)
{
    auto *scale = static_cast<TMapScale *>(FScale);
    scale->LevelOf = std::move(levelOf);
    scale->Steps = std::move(steps);
    scale->Reserve = reserve;
    scale->Min = min;
    scale->Max = max;
    scale->update();
}

void TMapMargin::FollowRuler(int rulerTop)
{
    FBevel1->setGeometry(0, 0, width(), height());
    // The panel includes the ruler's top row: for rulerTop 100 it is 101 high, Shape2 lies on row
    // 99 and the scale ends on row 98, just above it.
    const int panelHeight = rulerTop + 1;
    FpnlLeftMargin->setGeometry(0, 0, MarginWidth, panelHeight);
    FShape1->setGeometry(MarginWidth - 2, 1, 1, std::max(panelHeight - 2, 0));
    FShape2->setGeometry(1, panelHeight - 2, MarginWidth - 2, 1);
    FScale->setGeometry(0, 0, MarginWidth - 2, std::max(panelHeight - 2, 0));
    // Widgets added to the panel after the constructor would otherwise cover the labels.
    FScale->raise();
    FScale->update();
}

void TMapMargin::RefreshScale()
{
    // The scale stores no positions, so a repaint is enough when the levels change without a
    // change of size, as after scrolling.
    FScale->update();
}
