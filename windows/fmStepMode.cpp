// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmStepMode.h"

#include "windows/fmMainForm.h"

#include <algorithm>

#include <QButtonGroup>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>

namespace {

// Paints the twelve button pictures in code and turns the pressed buttons into a step length in
// ticks. NoteIcon draws each picture through TNotePainter, and the constructor joins picture,
// tooltip and button by index, so the kinds in NoteIcon, the order of Hints and the button numbers
// must change together. The eight lengths share an exclusive group, while dotted and triplet
// release each other through their toggled signals. The choice is not stored: StepLength reads the
// button states at each call. Destroying the window switches the main window's step mode off.
constexpr int IconSize = 28;

// The pictures of the buttons: note values drawn on a 28 x 28 grid.
class TNotePainter
{
public:
    // Keeps a reference only, so the painter must outlive this object. Pen and antialiasing are
    // whatever the caller has set.
    explicit TNotePainter(QPainter &painter) : P(painter) {}

    // A note head centred at (x, y), hollow or filled.
    void Head(double x, double y, bool filled)
    {
        // Without save and restore, the tilt and the brush would carry over to the stem and to
        // whatever is drawn next.
        P.save();
        P.translate(x, y);
        P.rotate(-20);
        P.setBrush(filled ? QBrush(Qt::black) : Qt::NoBrush);
        P.drawEllipse(QPointF(0, 0), 4.6, 3.2);
        P.restore();
    }
    // A stem from the right of a head at (x, y) up to y - 16; flags beside it.
    void Stem(double x, double y, int flags)
    {
        const double top = y - 17;
        P.drawLine(QPointF(x + 4.2, y - 1), QPointF(x + 4.2, top));
        for (int i = 0; i < flags; ++i) {
            // Flags hang 3.6 apart from the top of the stem. With y = 20 the four flags of value 7
            // start at 3, 6.6, 10.2 and 13.8, and the last ends at 22.3, still inside the grid.
            const double fy = top + i * 3.6;
            QPainterPath flag(QPointF(x + 4.2, fy));
            flag.cubicTo(QPointF(x + 7, fy + 2), QPointF(x + 10.5, fy + 4), QPointF(x + 8.5, fy + 8.5));
            P.drawPath(flag);
        }
    }
    // Note values: 0 two whole notes, 1 whole, 2 half, 3 quarter, 4.. flagged.
    void Note(int value)
    {
        const double x = 12, y = 20;
        if (value <= 1) {
            Head(x, y - 4, false);
            if (value == 0) {
                P.drawLine(QPointF(x - 7, y - 10), QPointF(x - 7, y + 2));
                P.drawLine(QPointF(x + 7, y - 10), QPointF(x + 7, y + 2));
            }
            return;
        }
        Head(x, y, value >= 3);
        // A quarter (3) gets no flag, an eighth (4) one and a sixty-fourth (7) four; a half (2)
        // would give -1 and is raised to 0.
        Stem(x, y, value - 3 < 0 ? 0 : value - 3);
    }

private:
    QPainter &P;
};

QIcon NoteIcon(int kind)
{
    QIcon icon;
    // The device pixel ratio keeps the drawing coordinates at 28 x 28 while the second pixmap has
    // 56 x 56 pixels, so the icon stays sharp on high-density screens.
    for (int scale : {1, 2}) {
        QPixmap pixmap(IconSize * scale, IconSize * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1.4));
        TNotePainter notes(painter);
        if (kind < 8) {
            notes.Note(kind);
        } else if (kind == 8) { // dotted
            notes.Note(3);
            painter.setBrush(Qt::black);
            painter.drawEllipse(QPointF(20, 20), 1.8, 1.8);
        } else if (kind == 9) { // triplet
            QFont font = painter.font();
            font.setPixelSize(13);
            font.setBold(true);
            painter.setFont(font);
            painter.drawText(QRectF(0, 0, IconSize, IconSize), Qt::AlignCenter, QStringLiteral("3"));
            painter.drawLine(QPointF(4, 8), QPointF(4, 5));
            painter.drawLine(QPointF(4, 5), QPointF(24, 5));
            painter.drawLine(QPointF(24, 5), QPointF(24, 8));
        } else if (kind == 10) { // half length: a staccato quarter
            notes.Note(3);
            painter.setBrush(Qt::black);
            painter.drawEllipse(QPointF(12, 26), 1.5, 1.5);
        } else { // a tie
            notes.Head(7, 20, true);
            notes.Head(21, 20, true);
            QPainterPath tie(QPointF(7, 24));
            tie.cubicTo(QPointF(11, 28), QPointF(17, 28), QPointF(21, 24));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tie);
        }
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

const char *const Hints[12] = {"Two whole notes", "Whole note",      "Half note",        "Quarter note",
                               "Eighth note",     "Sixteenth note",  "Thirty-second note", "Sixty-fourth note",
                               "Dotted",          "Triplet",         "Half-length notes", "Tied"};

} // namespace

TStepModeForm::TStepModeForm(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("StepModeForm"));
    // Closing destroys the window rather than hiding it, and so reaches the destructor that ends
    // step mode.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Step Mode"));

    auto *layout = new QGridLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *lengths = new QButtonGroup(this);
    lengths->setExclusive(true);
    for (int i = 0; i < 12; ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
        button->setCheckable(true);
        button->setIcon(NoteIcon(i));
        button->setIconSize(QSize(IconSize, IconSize));
        button->setToolTip(QString::fromLatin1(Hints[i]));
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button, i / 4, i % 4);
        SpeedButtons[size_t(i)] = button;
        if (i < 8)
            lengths->addButton(button, i + 1);
    }
    // A click cannot release the checked button of an exclusive group, so from here on one length
    // is always down.
    Button(4)->setChecked(true);
    // Dotted and triplet exclude each other, and both may be up.
    connect(Button(9), &QToolButton::toggled, this, [this](bool down) {
        // Acts on a press only. The release it causes in the other button arrives there as false
        // and does nothing, so the two handlers do not call each other in a loop.
        if (down)
            Button(10)->setChecked(false);
    });
    connect(Button(10), &QToolButton::toggled, this, [this](bool down) {
        if (down)
            Button(9)->setChecked(false);
    });

    adjustSize();
    // Room for the caption beside the title bar's buttons.
    setMinimumWidth(std::max(width(), fontMetrics().horizontalAdvance(windowTitle()) + 120));
    resize(minimumWidth(), height());
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TStepModeForm::~TStepModeForm()
{
    if (MainForm)
        MainForm->SetStepMode(false);
}

bool TStepModeForm::Down(int number) const
{
    return Button(number)->isChecked();
}

// Starts from a quarter, so button 4 needs no branch. The multiplying steps come before the
// division by the note value to lose less to integer truncation: a dotted sixty-fourth at 120 ppqn
// is 120 * 3 / 2 = 180, then 180 / 16 = 11, while dividing first would give 7 and then 10.
TStepLength TStepModeForm::StepLength(int ppqn) const
{
    TStepLength result;
    int length = ppqn;
    if (Down(1))
        length *= 8;
    else if (Down(2))
        length *= 4;
    else if (Down(3))
        length *= 2;
    if (Down(9))
        length = length * 3 / 2;
    if (Down(10))
        length = length * 2 / 3;
    if (Down(5))
        length /= 2;
    else if (Down(6))
        length /= 4;
    else if (Down(7))
        length /= 8;
    else if (Down(8))
        length /= 16;
    result.Ticks = length;
    // Ticks is not halved for this; the caller gets the full step and the flag.
    result.Half = Down(11);
    result.Button12 = Down(12);
    return result;
}
