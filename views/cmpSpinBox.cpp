/*
 * Shows a spin box's range as its tooltip and puts a typed whole number outside the range at the
 * nearer limit. The tooltip is refreshed on construction, in SetRange and on the events that
 * precede its display, so a changed prefix, suffix or limit is picked up too. Validation asks
 * QSpinBox first and steps in only where that refuses the text.
 */
#include "views/cmpSpinBox.h"

#include <QEvent>

TSpinBox::TSpinBox(QWidget *parent) : QSpinBox(parent)
{
    UpdateToolTip();
}

void TSpinBox::SetRange(int minimum, int maximum)
{
    setRange(minimum, maximum);
    UpdateToolTip();
}

// For 1 to 16 with the suffix " ms" this gives "1 ms to 16 ms".
QString TSpinBox::RangeText() const
{
    return QStringLiteral("%1 to %2")
        .arg(prefix() + textFromValue(minimum()) + suffix(), prefix() + textFromValue(maximum()) + suffix());
}

void TSpinBox::UpdateToolTip()
{
    const QString text = RangeText();
    // Setting a tooltip sends a change event even for the same text, so equal text is skipped.
    if (toolTip() != text)
        setToolTip(text);
}

bool TSpinBox::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::Show || event->type() == QEvent::Polish)
        UpdateToolTip();
    return QSpinBox::event(event);
}

QValidator::State TSpinBox::validate(QString &text, int &pos) const
{
    const QValidator::State state = QSpinBox::validate(text, pos);
    if (state != QValidator::Invalid)
        return state;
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
        return state;
    for (const QChar c : digits) {
        // Letters count from 10, so "f" passes in base 16 but not in base 10. Other characters get
        // the base itself, which the next test refuses.
        const int digit = c.isDigit() ? c.digitValue()
                          : c.isLetter() ? c.toLower().unicode() - 'a' + 10
                                         : displayIntegerBase();
        if (digit < 0 || digit >= displayIntegerBase())
            return state; // not a whole number: refused as before
    }
    // A whole number, too long for any integer or beyond a limit: it stands
    // at the nearer limit.
    bool ok = false;
    // The digits are already checked, so a failure here means overflow, and the sign picks the
    // limit. With 0 to 127, "300" becomes 127.
    const qlonglong value = number.toLongLong(&ok, displayIntegerBase());
    int limit;
    if (ok ? value > maximum() : !negative)
        limit = maximum();
    else if (ok ? value < minimum() : negative)
        limit = minimum();
    else
        return state;
    text = prefix() + textFromValue(limit) + suffix();
    // The cursor goes behind the number, before the suffix.
    pos = int(text.size() - suffix().size());
    return QValidator::Acceptable;
}
