// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitKeyPreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>

namespace {
const char *const PreviewProperty = "quarvelKeyPreview";
}

TKeyPreview::TKeyPreview(QWidget *scope, THandler handler, TKeyTest menuBarKeys)
    : QObject(scope), FScope(scope), FHandler(std::move(handler)), FMenuBarKeys(std::move(menuBarKeys))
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
    // An open menu (or any other pop-up) takes every key itself.
    if (QApplication::activePopupWidget())
        return false;
    // A key press that the focused control does not take travels on to its
    // parents, each delivery passing this filter again; only the first
    // delivery counts: to the control that has the focus within its window,
    // or to the window itself when none has. The application's focus widget
    // is not used: after a menu closes it can still name the menu's hidden
    // pop-up while the keys already go to the main window.
    auto *target = static_cast<QWidget *>(watched);
    QWidget *window = target->window();
    if (target != (window->focusWidget() ? window->focusWidget() : window) || !InScope(target))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    auto *menuBar = qobject_cast<QMenuBar *>(target);
    if (menuBar && FMenuBarKeys && FMenuBarKeys(key->key())) {
        // Escape takes the menu bar out of its keyboard mode, which gives
        // the focus back to the control that had it before.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(menuBar, &escape);
        if (menuBar->hasFocus())
            menuBar->clearFocus();
        FHandler(key);
        return true;
    }
    FHandler(key);
    return false;
}
