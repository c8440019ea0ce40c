// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpSpinBox.h"

#include <QEvent>

#include <limits>

// Keeps an integer spin box's tooltip equal to its range and turns typed numbers outside that
// range into the nearest limit. Validation handles the text on each edit and fixup handles what is
// still unfinished when editing ends; both read it through TypedNumber.
TSpinBox::TSpinBox(QWidget *parent) : QSpinBox(parent)
{
    UpdateToolTip();
}

void TSpinBox::SetRange(int minimum, int maximum)
{
    setRange(minimum, maximum);
    UpdateToolTip();
}

QString TSpinBox::RangeText() const
{
    return QStringLiteral("%1 to %2")
        .arg(prefix() + textFromValue(minimum()) + suffix(), prefix() + textFromValue(maximum()) + suffix());
}

void TSpinBox::UpdateToolTip()
{
    const QString text = RangeText();
    if (toolTip() != text)
        setToolTip(text);
}

bool TSpinBox::event(QEvent *event)
{
    // Setters inherited from QSpinBox can change the range, prefix or suffix without passing
    // through SetRange, so the text is refreshed before the base class shows it.
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::Show || event->type() == QEvent::Polish)
        UpdateToolTip();
    return QSpinBox::event(event);
}

bool TSpinBox::TypedNumber(const QString &text, qlonglong &value, bool &tooLong) const
{
    QString number = text;
    if (!prefix().isEmpty() && number.startsWith(prefix()))
        number.remove(0, prefix().size());
    if (!suffix().isEmpty() && number.endsWith(suffix()))
        number.chop(suffix().size());
    number = number.trimmed();
    const bool negative = number.startsWith(QLatin1Char('-'));
    QString digits = number;
    if (negative || digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        // Letters count from 10, so "f" passes in base 16 but not in base 10; other characters
        // yield the base itself and are rejected below.
        const int digit = c.isDigit() ? c.digitValue()
                          : c.isLetter() ? c.toLower().unicode() - 'a' + 10
                                         : displayIntegerBase();
        if (digit < 0 || digit >= displayIntegerBase())
            return false;
    }
    // More digits than any integer holds: beyond the limit on its side.
    bool ok = false;
    value = number.toLongLong(&ok, displayIntegerBase());
    tooLong = !ok;
    // A failed conversion returns 0, which could pass for an in-range value; the extreme of the
    // same sign makes the callers' comparisons pick the correct limit.
    if (tooLong)
        value = negative ? std::numeric_limits<qlonglong>::min() : std::numeric_limits<qlonglong>::max();
    return true;
}

QValidator::State TSpinBox::validate(QString &text, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(text, pos);
    qlonglong value = 0;
    bool tooLong = false;
    if (state != QValidator::Invalid || !TypedNumber(text, value, tooLong))
        return state;
    // A whole number beyond a limit that no further digit brings back into
    // range: it stands at that limit.
    int limit;
    // With a range of 0 to 100, typing 500 becomes 100 at once.
    if (value > maximum())
        limit = maximum();
    else if (value < minimum())
        limit = minimum();
    else
        return state;
    text = prefix() + textFromValue(limit) + suffix();
    // The caret goes behind the number, before the suffix.
    pos = int(text.size() - suffix().size());
    return QValidator::Acceptable;
}

void TSpinBox::fixup(QString &text) const
{
    qlonglong value = 0;
    bool tooLong = false;
    // With a range of 10 to 100, a lone 5 may still grow into 50, so it becomes 10 only here.
    if (TypedNumber(text, value, tooLong) && (value < minimum() || value > maximum()))
        text = prefix() + textFromValue(value < minimum() ? minimum() : maximum()) + suffix();
    else
        QSpinBox::fixup(text);
}
