// Key preview: a window sees every key press meant for its controls before
// they do, without consuming it. The main window uses it for the transport
// keys, and each view window forwards its keys to the main window the same
// way. A window with its own preview inside another's scope handles its own
// keys; the outer preview leaves them alone, so that each press is handled
// once.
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

    // Watches key presses aimed at scope or any widget inside it. The
    // preview is a child of scope and ends with it.
    TKeyPreview(QWidget *scope, THandler handler);
    ~TKeyPreview() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool InScope(QWidget *target) const;

    QWidget *FScope;
    THandler FHandler;
};
