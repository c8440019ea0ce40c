// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: its designed texts, the memory and system lines it fills
// in when shown, and the exact texts that trigger the replacements.
#include "util/fmAboutBox.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/sysinfo.h>

TEST(AboutBox, MemoryLineTable)
{
    struct Case
    {
        const char *Name;
        QString Label;
        uint64_t Bytes;
        QLocale Locale;
        QString Expected;
    };
    // The label is kept up to its colon, so "Mem: old text" becomes "Mem:". The number is padded
    // on the left to ten characters, separators included: "524,288" gets three spaces,
    // "16,777,216" none and "0" nine. Kilobytes are rounded down: 512 MiB is 524,288 KB, and 1023
    // bytes are 0 KB.
    const std::vector<Case> cases{
        {"512 MiB", QStringLiteral("Physical Memory Available to Linux:"), 512ull << 20, QLocale::c(),
         QStringLiteral("Physical Memory Available to Linux:   524,288 KB")},
        {"German separators", QStringLiteral("Memory:"), 512ull << 20, QLocale(QLocale::German),
         QStringLiteral("Memory:   524.288 KB")},
        {"above 4 GiB", QStringLiteral("Mem: old text"), 16ull << 30, QLocale::c(),
         QStringLiteral("Mem:16,777,216 KB")},
        {"bytes below a kilobyte", QStringLiteral("M:"), 1023, QLocale::c(), QStringLiteral("M:         0 KB")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TfmStdAboutBox::MemoryText(c.Label, c.Bytes, c.Locale), c.Expected) << c.Name;
}

TEST(AboutBox, SystemLineFromUname)
{
    // The first two numbers of the release form the version and the third the build, without its
    // suffix: "6.1.0-13-amd64" gives 6.1 and build 0.
    EXPECT_EQ(TfmStdAboutBox::OSText({QStringLiteral("Linux"), QStringLiteral("x86_64"), QStringLiteral("6.1.0-13-amd64"),
                                      QStringLiteral("#1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1")}),
              QStringLiteral("Linux x86_64 6.1 (Build 0: #1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1)"));
    // A release with no third number counts as build 0.
    EXPECT_EQ(TfmStdAboutBox::OSText({QStringLiteral("Linux"), QStringLiteral("aarch64"), QStringLiteral("5.15"),
                                      QStringLiteral("#2")}),
              QStringLiteral("Linux aarch64 5.15 (Build 0: #2)"));
    EXPECT_EQ(TfmStdAboutBox::OSText({QStringLiteral("Linux"), QStringLiteral("x86_64"), QStringLiteral("6.8.12"),
                                      QStringLiteral("#1")}),
              QStringLiteral("Linux x86_64 6.8 (Build 12: #1)"));
}

TEST(AboutBox, ShowingFillsTheSystemLines)
{
    TfmStdAboutBox box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Quarvel"));
    EXPECT_EQ(box.stProductName->text(), QStringLiteral("Quarvel 3.0"));
    EXPECT_EQ(box.stVersion->text(), QStringLiteral("Version 3.1.0.1"));
    // Still the design text: the system line is filled in by showing the box, not by creating it.
    EXPECT_EQ(box.stOS->text(), QStringLiteral("OS"));
    EXPECT_EQ(box.btnOK->text(), QStringLiteral("OK"));

    box.show();
    QApplication::processEvents();
    EXPECT_EQ(box.stOS->text(), TfmStdAboutBox::OSText(TfmStdAboutBox::CurrentSystem()));
    EXPECT_TRUE(box.stOS->text().startsWith(QStringLiteral("Linux ")));
    struct sysinfo info{};
    ASSERT_EQ(sysinfo(&info), 0);
    // The expected figure is the total memory, not the free part. The kernel reports it in units
    // of mem_unit bytes, so the product is needed, and the cast keeps it in 64 bits.
    EXPECT_EQ(box.stMemAvail->text(), TfmStdAboutBox::MemoryText(QStringLiteral("Physical Memory Available to Linux:"),
                                                                 uint64_t(info.totalram) * info.mem_unit, QLocale()));
    // The designed caption is not "About": it stays.
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Quarvel"));
    EXPECT_EQ(box.BaseName(), QStringLiteral("test_util"));
    EXPECT_TRUE(box.btnOK->hasFocus() || QApplication::focusWidget() == box.btnOK);
}

TEST(AboutBox, OnlyTheExactDesignTextsAreReplaced)
{
    TfmStdAboutBox box;
    box.setWindowTitle(QStringLiteral("About"));
    box.stProductName->setText(QStringLiteral("TITLE"));
    // Begins with "OS" but isn't equal to it, so a match on the beginning alone would wrongly
    // replace it.
    box.stOS->setText(QStringLiteral("OS of this machine"));
    // Called directly, so the replacement is tested without putting the box on screen.
    box.FormShow();
    const QString expectedCaption = QStringLiteral("About ") + QCoreApplication::applicationName();
    EXPECT_EQ(box.windowTitle(), expectedCaption);
    EXPECT_EQ(box.stProductName->text(), expectedCaption);
    EXPECT_EQ(box.stOS->text(), QStringLiteral("OS of this machine"));
}

TEST(AboutBox, OkClosesWithTheResultOk)
{
    TfmStdAboutBox box;
    // exec() doesn't return until the box closes, so the click has to be queued beforehand. The
    // zero timer fires once the event loop of the box is running.
    QTimer::singleShot(0, &box, [&box] { QTest::mouseClick(box.btnOK, Qt::LeftButton); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
}
