#include "app/unitKeyPreview.h"

#include <QApplication>
#include <QKeyEvent>

namespace {
const char *const PreviewProperty = "quarvelKeyPreview";
}

TKeyPreview::TKeyPreview(QWidget *scope, THandler handler) : QObject(scope), FScope(scope), FHandler(std::move(handler))
{
    scope->setProperty(PreviewProperty, true);
    qApp->installEventFilter(this);
}

TKeyPreview::~TKeyPreview()
{
    qApp->removeEventFilter(this);
}

bool TKeyPreview::InScope(QWidget *target) const
{
    for (QWidget *w = target; w; w = w->parentWidget()) {
        if (w == FScope)
            return true;
        // A nested window with a preview of its own handles its keys itself,
        // and a separate window (a dialog, the help) is none of the scope's
        // business even when the scope owns it.
        if (w->property(PreviewProperty).toBool() || w->isWindow())
            return false;
    }
    return false;
}

bool TKeyPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key press that the focused control does not take travels on to its
    // parents, each delivery passing this filter again; only the first
    // delivery, to the focused control (or the active window when nothing
    // has the focus), counts.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (watched != target || !InScope(target))
        return false;
    FHandler(static_cast<QKeyEvent *>(event));
    return false;
}
