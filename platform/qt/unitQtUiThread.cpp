// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/unitQtUiThread.h"

#include <QMetaObject>
#include <QObject>

std::function<void(std::function<void()> task)> MakeUiThreadPoster(QObject *context)
{
    // Queued invocation on the context keeps arrival order, and Qt drops
    // queued calls whose context has been destroyed.
    return [context](std::function<void()> task) {
        QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
    };
}
