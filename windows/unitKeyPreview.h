// SPDX-License-Identifier: GPL-3.0-or-later
// Key preview: a window sees every key press meant for its controls before
// they do, without consuming it. The main window uses it for the transport
// keys, and each view window forwards its keys to the main window the same
// way. A window with its own preview inside another's scope handles its own
// keys; the outer preview leaves them alone, so that each press is handled
// once.
//
// Keys typed while a menu is open belong to the menu and are not previewed.
// A menu bar that was left with the keyboard keeps the focus and would take
// the next letter as a menu mnemonic (S opening "&Song"); a key the scope
// calls its own (MenuBarKeys) is therefore taken from such a menu bar: the
// menu bar gives the focus back, the handler runs, and the menu bar never
// sees the key.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

class TKeyPreview : public QObject
{
    Q_OBJECT

public:
    using THandler = std::function<void(QKeyEvent *event)>;
    // Whether key is one of the scope's own commands.
    using TKeyTest = std::function<bool(int key)>;

    // Watches key presses aimed at scope or any widget inside it. The
    // preview is a child of scope and ends with it. menuBarKeys: the keys
    // taken from a menu bar of the scope that has the keyboard focus (none
    // when empty).
    TKeyPreview(QWidget *scope, THandler handler, TKeyTest menuBarKeys = {});
    ~TKeyPreview() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool InScope(QWidget *target) const;

    QWidget *FScope;
    THandler FHandler;
    TKeyTest FMenuBarKeys;
};
