// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps a top-level window's position, size and state in the user's settings
// store: restored once when the window is made, stored once when it goes.
//
// Key: "Software" [\Manufacturer] \(Product, or the application's name when
// empty) [\Version] [\SubKey] \Position, holding the 32-bit integers "Left",
// "Top", "Width" and "Height" (the normal, not minimised or maximised,
// geometry of the window's client area in screen pixels) and "State" (0
// normal, 1 minimised, 2 maximised).
//
// A restored position that lies off every screen (a monitor was unplugged,
// the resolution went down) is moved onto the nearest screen, and a size
// larger than that screen is cut to it, so the window never comes back
// where the user cannot reach it.
//
// User-interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class TPersistentPosition : public QObject
{
    Q_OBJECT

public:
    // owner: the window whose position is kept; it also owns this object.
    // When the application has no main window yet (owner is the main window
    // being created), the position is restored at once; otherwise the first
    // time the owner is positioned.
    explicit TPersistentPosition(QWidget *owner, bool ownerIsMainWindow);

    const QString &Manufacturer() const { return FManufacturer; }
    void SetManufacturer(const QString &value) { FManufacturer = value; }
    const QString &Version() const { return FVersion; }
    void SetVersion(const QString &value) { FVersion = value; }
    const QString &Product() const { return FProduct; }
    void SetProduct(const QString &value) { FProduct = value; }
    const QString &SubKey() const { return FSubKey; }
    void SetSubKey(const QString &value) { FSubKey = value; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }

    // The settings key the values live under.
    QString KeyPath() const;

    // Reads the key and applies it to the owner; only the first call acts.
    void Restore();
    // Writes the owner's normal geometry and state; only the first call
    // acts. The owner calls it as it is destroyed.
    void Save();

    // rect moved (and cut) so that it lies on one of the screens: unchanged
    // when it already shows on one. Empty screens: unchanged.
    static QRect OnScreen(const QRect &rect, const QList<QRect> &screens);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> FOwner;
    QString FManufacturer = QStringLiteral("Vantrel");
    QString FVersion;
    QString FProduct;
    QString FSubKey;
    bool FEnabled = true;
    bool FRestored = false;
    bool FSaved = false;
};
