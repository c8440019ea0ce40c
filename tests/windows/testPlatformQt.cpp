// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt pieces behind the platform interfaces: the desktop clipboard and
// the hand-over to the user-interface thread.
#include "platform/qt/unitQtClipboard.h"
#include "platform/qt/unitQtUiThread.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

// Exercises the clipboard wrapper against the desktop clipboard of QApplication, and the poster
// against a plain QObject. The clipboard tests write on one side and read on the other, so names
// and raw bytes are also checked outside the wrapper. The poster tests decide for themselves when
// posted events are delivered.
TEST(QtClipboardTest, TrackDataTravelsUnderItsOwnMimeType)
{
    TQtClipboard clipboard;
    // The second byte is zero, so the expected QByteArray below needs its explicit length of 5;
    // without it the literal would end after 0x01.
    const std::vector<uint8_t> payload{0x01, 0x00, 0xFF, 0x7F, 0x90};
    clipboard.SetData("QuarvelMidiTrackData", payload);

    const QMimeData *mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("application/x-quarvel-midi-track-data")));
    EXPECT_EQ(mime->data(QStringLiteral("application/x-quarvel-midi-track-data")),
              QByteArray("\x01\x00\xFF\x7F\x90", 5));
    EXPECT_TRUE(clipboard.HasFormat("QuarvelMidiTrackData"));
    EXPECT_EQ(clipboard.Data("QuarvelMidiTrackData"), payload);
    EXPECT_FALSE(clipboard.HasFormat("Other"));
}

TEST(QtClipboardTest, StoringEmptiesTheClipboardFirst)
{
    TQtClipboard clipboard;
    clipboard.SetData("QuarvelMidiTrackData", {1, 2, 3});
    clipboard.SetData("Other", {4});
    EXPECT_FALSE(clipboard.HasFormat("QuarvelMidiTrackData"));
    EXPECT_TRUE(clipboard.HasFormat("Other"));
    // Replacing the content behind the wrapper's back shows that HasFormat asks the current
    // clipboard instead of remembering the last SetData.
    QApplication::clipboard()->setText(QStringLiteral("from another program"));
    EXPECT_FALSE(clipboard.HasFormat("Other"));
    EXPECT_TRUE(clipboard.Data("Other").empty());
}

TEST(UiThreadTest, TasksPostedFromAnotherThreadRunHereInOrder)
{
    QObject context;
    auto post = MakeUiThreadPoster(&context);
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            post([&, i] {
                ran.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    worker.join();
    // The join makes reading the vector without a lock sound; it is still empty because the tasks
    // wait for this thread.
    EXPECT_TRUE(ran.empty());
    QCoreApplication::sendPostedEvents(&context);
    EXPECT_EQ(ran, std::vector<int>({0, 1, 2, 3, 4}));
    for (std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(UiThreadTest, TasksForAContextThatIsGoneAreDropped)
{
    auto context = std::make_unique<QObject>();
    auto post = MakeUiThreadPoster(context.get());
    bool ran = false;
    post([&] { ran = true; });
    // Deleting a QObject also removes its pending posted events, so the later processEvents finds
    // nothing to run.
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}
