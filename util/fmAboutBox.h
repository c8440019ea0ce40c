// SPDX-License-Identifier: GPL-3.0-or-later
// The about box of the Help menu: the program's icon, name and version, the
// operating system and the machine's physical memory. Made, shown modally
// and destroyed on each use.
#pragma once

#include <QDialog>
#include <QLocale>
#include <QString>

#include <cstdint>

class QFrame;
class QLabel;
class QPushButton;

// What the system says about itself (uname), for the OS line.
struct TSystemVersion
{
    QString SysName;   // "Linux"
    QString Machine;   // "x86_64"
    QString Release;   // "6.1.0-13-amd64"
    QString Version;   // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)"
};

class TfmStdAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TfmStdAboutBox(QWidget *parent = nullptr);

    QLabel *icoImage;
    QLabel *stProductName;
    QLabel *stVersion;
    QFrame *Bevel1;
    QLabel *stOS;
    QLabel *stMemAvail;
    QPushButton *btnOK;

    // The program file name without folder, cut at its first "."; set when
    // the box is shown.
    const QString &BaseName() const { return FBaseName; }

    // Fills the texts; runs when the box is shown.
    void FormShow();

    // "<label up to and including the first ':'>" + kilobytes with thousands
    // separators, right-aligned in 10 characters, + " KB".
    static QString MemoryText(const QString &label, uint64_t totalBytes, const QLocale &locale);
    // "<system> <machine> <major>.<minor> (Build <patch>: <version>)", from
    // the numbers at the start of the release.
    static QString OSText(const TSystemVersion &system);
    static TSystemVersion CurrentSystem();
    // Total physical memory of the machine in bytes.
    static uint64_t PhysicalMemory();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString FBaseName;
};
