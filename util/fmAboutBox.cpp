// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/fmAboutBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <sys/sysinfo.h>
#include <sys/utsname.h>

// Creates the widgets and layouts only; the texts that depend on the machine are filled in by
// FormShow each time the box is shown. The widgets are children of the dialog and are deleted with
// it.
TfmStdAboutBox::TfmStdAboutBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("fmStdAboutBox"));
    // FormShow builds a title only where this one is exactly "About", so the wording here is kept.
    setWindowTitle(QStringLiteral("About Quarvel"));
    // A dialog's frame: a close button, no minimise or maximise.
    setWindowFlags((windowFlags() & ~(Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint)) |
                   Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    icoImage = new QLabel(this);
    icoImage->setObjectName(QStringLiteral("icoImage"));
    icoImage->setFixedSize(66, 66);
    icoImage->setAlignment(Qt::AlignCenter);
    stProductName = new QLabel(QStringLiteral("Quarvel 3.0"), this);
    stProductName->setObjectName(QStringLiteral("stProductName"));
    QFont productFont = stProductName->font();
    productFont.setBold(true);
    productFont.setPointSizeF(productFont.pointSizeF() * 1.3);
    stProductName->setFont(productFont);
    stVersion = new QLabel(QStringLiteral("Version 3.1.0.1"), this);
    stVersion->setObjectName(QStringLiteral("stVersion"));
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    // FormShow replaces this text only while it is exactly "OS", so change both places together.
    stOS = new QLabel(QStringLiteral("OS"), this);
    stOS->setObjectName(QStringLiteral("stOS"));
    stOS->setWordWrap(true);
    // The designed wording names the system the program runs on.
    stMemAvail = new QLabel(QStringLiteral("Physical Memory Available to Linux:"), this);
    stMemAvail->setObjectName(QStringLiteral("stMemAvail"));
    // Plain text keeps the run of spaces that MemoryText pads the number with; rich text would
    // collapse it.
    stMemAvail->setTextFormat(Qt::PlainText);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto *texts = new QVBoxLayout;
    texts->addSpacing(7);
    texts->addWidget(stProductName);
    texts->addSpacing(8);
    texts->addWidget(stVersion);
    // The spare height goes here, which keeps the line, the system text and the memory text at the
    // bottom.
    texts->addStretch(1);
    texts->addWidget(Bevel1);
    texts->addWidget(stOS);
    texts->addWidget(stMemAvail);
    auto *top = new QHBoxLayout;
    top->addWidget(icoImage, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 9, 12, 9);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(351, 265);
    btnOK->setFocus();
}

// The texts are in place before the base class handles the event, and the focus goes to OK last,
// so the keyboard can close the box at once.
void TfmStdAboutBox::showEvent(QShowEvent *event)
{
    FormShow();
    QDialog::showEvent(event);
    btnOK->setFocus();
}

// Can run again on the same box: title, product name and system text change only while they hold
// their placeholder, and the memory line is rebuilt from its own label.
void TfmStdAboutBox::FormShow()
{
    // Section 0 is the part before the first dot: "quarvel.bin" gives "quarvel".
    FBaseName = QFileInfo(QCoreApplication::applicationFilePath()).fileName().section(QLatin1Char('.'), 0, 0);
    if (windowTitle() == QStringLiteral("About")) {
        const QString title = QCoreApplication::applicationName();
        setWindowTitle(QStringLiteral("About ") + (title.isEmpty() ? FBaseName : title));
    }
    // Must come after the window title is settled, because it copies that title.
    if (stProductName->text() == QStringLiteral("TITLE"))
        stProductName->setText(windowTitle());
    const QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        icoImage->setPixmap(icon.pixmap(icoImage->size()));
    // The label's current text goes back in. MemoryText cuts it after the colon, so an earlier
    // number is replaced, not added to.
    stMemAvail->setText(MemoryText(stMemAvail->text(), PhysicalMemory(), QLocale()));
    if (stOS->text() == QStringLiteral("OS"))
        stOS->setText(OSText(CurrentSystem()));
}

// With an English locale, 8589934592 bytes are 8388608 KB, shown as "8,388,608": nine characters,
// so one space goes before it. A label without a colon is kept whole.
QString TfmStdAboutBox::MemoryText(const QString &label, uint64_t totalBytes, const QLocale &locale)
{
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    const QString prefix = colon < 0 ? label : label.left(colon + 1);
    // Works on a copy with only the "omit separators" option cleared, so the digits are grouped
    // even when the caller's locale has that option set.
    QLocale grouped = locale;
    grouped.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    // The division rounds down to whole kilobytes. Ten characters is a minimum width: a longer
    // number is not cut.
    return prefix + grouped.toString(qulonglong(totalBytes / 1024)).rightJustified(10, QLatin1Char(' ')) +
           QStringLiteral(" KB");
}

// Parts missing from the release are captured as empty text, which toInt turns into 0: "5.15"
// gives 5.15 and build 0, and a release that starts with no digit gives 0.0.
QString TfmStdAboutBox::OSText(const TSystemVersion &system)
{
    // "6.1.0-13-amd64": major 6, minor 1, build 0.
    const QRegularExpressionMatch numbers =
        QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?")).match(system.Release);
    const int major = numbers.captured(1).toInt();
    const int minor = numbers.captured(2).toInt();
    const int build = numbers.captured(3).toInt();
    // The free-form version text goes in last, so a "%" and digit inside it cannot be taken for
    // the place of a later argument.
    return QStringLiteral("%1 %2 %3.%4 (Build %5: %6)")
        .arg(system.SysName, system.Machine)
        .arg(major)
        .arg(minor)
        .arg(build)
        .arg(system.Version);
}

// When uname fails, the empty release and version make OSText give "Linux ? 0.0 (Build 0: )".
TSystemVersion TfmStdAboutBox::CurrentSystem()
{
    utsname name{};
    if (uname(&name) != 0)
        return {QStringLiteral("Linux"), QStringLiteral("?"), {}, {}};
    return {QString::fromLocal8Bit(name.sysname), QString::fromLocal8Bit(name.machine),
            QString::fromLocal8Bit(name.release), QString::fromLocal8Bit(name.version)};
}

uint64_t TfmStdAboutBox::PhysicalMemory()
{
    struct sysinfo info{};
    if (sysinfo(&info) != 0)
        return 0;
    // The system counts memory in units of mem_unit bytes. Widening before the multiplication
    // avoids overflow where unsigned long has 32 bits: 2097152 units of 4096 bytes are 8589934592.
    return uint64_t(info.totalram) * info.mem_unit;
}
