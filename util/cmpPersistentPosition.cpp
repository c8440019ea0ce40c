// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/cmpPersistentPosition.h"

#include "util/Reg.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <optional>

namespace {

// Enough of a window on a screen for the user to grab its title bar.
constexpr int MinimumVisible = 64;

std::optional<int> ReadValue(const TReg &key, const QString &name)
{
    bool ok = false;
    const int value = key.ReadString(name, QString()).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

int StateValue(Qt::WindowStates state)
{
    if (state & Qt::WindowMinimized)
        return 1;
    if (state & Qt::WindowMaximized)
        return 2;
    return 0;
}

} // namespace

TPersistentPosition::TPersistentPosition(QWidget *owner, bool ownerIsMainWindow) : QObject(owner), FOwner(owner)
{
    if (!owner)
        return;
    owner->installEventFilter(this);
    if (ownerIsMainWindow)
        Restore();
}

QString TPersistentPosition::KeyPath() const
{
    QString path = QStringLiteral("Software");
    if (!FManufacturer.isEmpty())
        path += QLatin1Char('\\') + FManufacturer;
    path += QLatin1Char('\\') + (FProduct.isEmpty() ? QCoreApplication::applicationName() : FProduct);
    if (!FVersion.isEmpty())
        path += QLatin1Char('\\') + FVersion;
    if (!FSubKey.isEmpty())
        path += QLatin1Char('\\') + FSubKey;
    return path + QStringLiteral("\\Position");
}

void TPersistentPosition::Restore()
{
    if (FRestored || !FEnabled || !FOwner || !FOwner->isWindow())
        return;
    FRestored = true;
    try {
        const TReg key(TRegRoot::CurrentUser, KeyPath(), false);
        const std::optional<int> width = ReadValue(key, QStringLiteral("Width"));
        const std::optional<int> height = width ? ReadValue(key, QStringLiteral("Height")) : std::nullopt;
        const std::optional<int> top = height ? ReadValue(key, QStringLiteral("Top")) : std::nullopt;
        const std::optional<int> left = top ? ReadValue(key, QStringLiteral("Left")) : std::nullopt;
        if (!left)
            return;
        QList<QRect> screens;
        for (const QScreen *screen : QGuiApplication::screens())
            screens.append(screen->availableGeometry());
        FOwner->setGeometry(OnScreen(QRect(*left, *top, *width, *height), screens));
        const std::optional<int> state = ReadValue(key, QStringLiteral("State"));
        if (state == 1)
            FOwner->setWindowState(Qt::WindowMinimized);
        else if (state == 2)
            FOwner->setWindowState(Qt::WindowMaximized);
        else if (state == 0)
            FOwner->setWindowState(Qt::WindowNoState);
    } catch (const std::exception &) {
        // No key yet (first start) or an unreadable store: the window keeps
        // its designed place.
    }
}

void TPersistentPosition::Save()
{
    if (FSaved || !FEnabled || !FOwner || !FOwner->isWindow())
        return;
    FSaved = true;
    const int state = StateValue(FOwner->windowState());
    // The normal bounds, also of a window closed maximised or minimised, so
    // that restoring it from that state later returns it to them.
    const QRect bounds = state == 0 ? FOwner->geometry() : FOwner->normalGeometry();
    try {
        TReg key(TRegRoot::CurrentUser, KeyPath(), true);
        key.WriteInteger(QStringLiteral("Left"), bounds.x());
        key.WriteInteger(QStringLiteral("Top"), bounds.y());
        key.WriteInteger(QStringLiteral("Width"), bounds.width());
        key.WriteInteger(QStringLiteral("Height"), bounds.height());
        key.WriteInteger(QStringLiteral("State"), state);
    } catch (const std::exception &) {
        // The window is going away: a store that cannot be written costs the
        // saved place, nothing more.
    }
}

QRect TPersistentPosition::OnScreen(const QRect &rect, const QList<QRect> &screens)
{
    if (screens.isEmpty())
        return rect;
    for (const QRect &screen : screens) {
        const QRect shown = screen.intersected(rect);
        if (shown.width() >= std::min(MinimumVisible, rect.width()) &&
            shown.height() >= std::min(MinimumVisible, rect.height()) && !shown.isEmpty())
            return rect;
    }
    // Onto the screen nearest to the window's centre.
    const QPoint centre = rect.center();
    const QRect *nearest = &screens.first();
    qint64 best = -1;
    for (const QRect &screen : screens) {
        const QPoint d = screen.center() - centre;
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (best < 0 || distance < best) {
            best = distance;
            nearest = &screen;
        }
    }
    QRect moved(rect.topLeft(), rect.size().boundedTo(nearest->size()));
    moved.moveLeft(std::clamp(moved.left(), nearest->left(), nearest->right() - moved.width() + 1));
    moved.moveTop(std::clamp(moved.top(), nearest->top(), nearest->bottom() - moved.height() + 1));
    return moved;
}

bool TPersistentPosition::eventFilter(QObject *watched, QEvent *event)
{
    // A window that is not the main window is restored the first time it is
    // positioned.
    if (watched == FOwner && event->type() == QEvent::Move)
        Restore();
    return QObject::eventFilter(watched, event);
}
