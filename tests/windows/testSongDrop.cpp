// SPDX-License-Identifier: GPL-3.0-or-later
// Songs dragged from the file manager onto the main window: which drags are
// taken, and that a drop opens the song as File, Open does, save prompt and
// error message included. The events go to the window's platform window,
// which hands them to the widget under the pointer that takes drops, as a
// real drag would.
#include "appFixtures.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

using namespace AppTest;

namespace {

std::unique_ptr<QMimeData> Urls(const QList<QUrl> &urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

std::unique_ptr<QMimeData> LocalFile(const QString &path)
{
    return Urls({QUrl::fromLocalFile(path)});
}

} // namespace

class SongDropTest : public TMainFormTest
{
protected:
    // A point over the view area, in the window's coordinates.
    QPoint OverViewArea() const
    {
        return Form->MdiArea()->mapTo(Form.get(), Form->MdiArea()->rect().center());
    }

    // The drag enters at point (window coordinates; by default over the
    // view area); true when the window takes it.
    bool DragEnter(const QMimeData &data, std::optional<QPoint> point = std::nullopt)
    {
        QDragEnterEvent enter(point.value_or(OverViewArea()), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form->windowHandle(), &enter);
        return enter.isAccepted();
    }

    void DragLeave()
    {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(Form->windowHandle(), &leave);
    }

    // Enters, then drops; the song opens once the event loop has run.
    bool DragAndDrop(const QMimeData &data)
    {
        if (!DragEnter(data)) {
            DragLeave();
            return false;
        }
        QDropEvent drop(OverViewArea(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(Form->windowHandle(), &drop);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return drop.isAccepted();
    }
};

TEST_F(SongDropTest, OnlyOneLocalMidiFileIsTaken)
{
    Start();
    struct TCase
    {
        QList<QUrl> Urls;
        bool Taken;
    };
    const QString folder = QString::fromStdString(Songs.Path) + QLatin1Char('/');
    const std::vector<TCase> cases = {
        {{QUrl::fromLocalFile(folder + QStringLiteral("song.mid"))}, true},
        {{QUrl::fromLocalFile(folder + QStringLiteral("SONG.MID"))}, true},
        {{QUrl::fromLocalFile(folder + QStringLiteral("song.Midi"))}, true},
        {{QUrl::fromLocalFile(folder + QStringLiteral("song.RMI"))}, true},
        {{QUrl::fromLocalFile(folder + QStringLiteral("song.wav"))}, false},
        {{QUrl::fromLocalFile(folder + QStringLiteral("song.mid.txt"))}, false},
        {{QUrl::fromLocalFile(folder + QStringLiteral("mid"))}, false},
        {{QUrl::fromLocalFile(folder + QStringLiteral("song.qvi"))}, false},
        {{QUrl(QStringLiteral("https://example.org/song.mid"))}, false},
        {{QUrl::fromLocalFile(folder + QStringLiteral("a.mid")), QUrl::fromLocalFile(folder + QStringLiteral("b.mid"))},
         false},
        {{}, false},
    };
    for (const TCase &c : cases) {
        const auto data = Urls(c.Urls);
        EXPECT_EQ(DragEnter(*data), c.Taken) << (c.Urls.isEmpty() ? std::string("no files")
                                                                   : c.Urls.first().toString().toStdString());
        DragLeave();
    }
    // Text that names a MIDI file is not a file.
    QMimeData text;
    text.setText(folder + QStringLiteral("song.mid"));
    EXPECT_FALSE(DragEnter(text));
    DragLeave();
}

// Wherever the pointer is: over the track sheet, the button bar or the
// status bar, the main window takes the song.
TEST_F(SongDropTest, TheWholeWindowTakesASong)
{
    const QString song = SongFile("song.mid", Format1Song({{"Piano", 2}}));
    TMainForm &form = Start({song});
    ASSERT_TRUE(WaitFor([] { return !Tracksheet.isNull(); }));
    const auto data = LocalFile(song);
    const std::vector<QWidget *> targets = {Tracksheet.data(), form.pnlButtonBar, form.TrackPanel};
    for (QWidget *widget : targets) {
        const QPoint point = widget->mapTo(&form, widget->rect().center());
        ASSERT_EQ(form.childAt(point) == nullptr, false);
        EXPECT_TRUE(DragEnter(*data, point)) << widget->metaObject()->className();
        DragLeave();
    }
}

TEST_F(SongDropTest, ADroppedSongOpens)
{
    const QString song = SongFile("dropped.MID", Format1Song({{"Piano", 2}, {"Bass", 1}}));
    TMainForm &form = Start();
    EXPECT_TRUE(DragAndDrop(*LocalFile(song)));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("dropped.MID - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
    EXPECT_EQ(form.MidiData().FileName(), song.toStdString());
    EXPECT_TRUE(Messages.empty());
}

// A drop taken as a move would make the file manager delete the file: the
// song is taken as a copy whatever the drag proposes, and a drag that can
// only move is refused.
TEST_F(SongDropTest, ADroppedSongIsTakenAsACopyNeverAsAMove)
{
    const QString song = SongFile("dropped.mid", Format1Song({{"Piano", 2}}));
    TMainForm &form = Start();
    const auto data = LocalFile(song);
    struct TCase
    {
        Qt::DropActions Offered;
        Qt::KeyboardModifiers Keys; // Shift: the drag proposes a move
        bool Taken;
    };
    for (const TCase &c : {TCase{Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, true},
                           TCase{Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::ShiftModifier, true},
                           TCase{Qt::MoveAction, Qt::NoModifier, false}}) {
        SCOPED_TRACE(int(c.Offered) * 100 + int(c.Keys == Qt::ShiftModifier));
        QDragEnterEvent enter(OverViewArea(), c.Offered, data.get(), Qt::LeftButton, c.Keys);
        if (c.Keys == Qt::ShiftModifier)
            ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
        QCoreApplication::sendEvent(Form->windowHandle(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.Taken);
        if (c.Taken)
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(OverViewArea() + QPoint(1, 1), c.Offered, data.get(), Qt::LeftButton, c.Keys);
        QCoreApplication::sendEvent(Form->windowHandle(), &move);
        EXPECT_EQ(move.isAccepted(), c.Taken);
        if (c.Taken)
            EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        if (!c.Taken) {
            DragLeave();
            continue;
        }
        QDropEvent drop(OverViewArea() + QPoint(1, 1), c.Offered, data.get(), Qt::LeftButton, c.Keys);
        QCoreApplication::sendEvent(Form->windowHandle(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        ASSERT_TRUE(WaitFor([&] { return form.MidiData().FileName() == song.toStdString(); }));
        EXPECT_TRUE(QFileInfo::exists(song));
        form.FileNewSongClick();
    }
}

TEST_F(SongDropTest, AModifiedSongAsksFirst)
{
    const QString first = SongFile("first.mid", Format1Song({{"Piano", 2}}));
    const QString dropped = SongFile("dropped.mid", Format1Song({{"Bass", 1}}));
    TMainForm &form = Start({first});
    form.MidiData().AddTrack(form.MidiData().TrackCount());

    // Cancel keeps the song and its change.
    Answers = {QMessageBox::Cancel};
    EXPECT_TRUE(DragAndDrop(*LocalFile(dropped)));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Save changes to first.mid"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("first.mid - Quarvel 3.0"));
    EXPECT_TRUE(form.MidiData().IsModified());

    // No drops the change and opens the dropped song.
    Answers = {QMessageBox::No};
    EXPECT_TRUE(DragAndDrop(*LocalFile(dropped)));
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("dropped.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().TrackCount(), 2);
    EXPECT_EQ(ReadFile(first.toStdString()), Format1Song({{"Piano", 2}}));
}

TEST_F(SongDropTest, ADroppedFileThatIsNoSongIsReportedAsFileOpenDoes)
{
    const QString good = SongFile("good.mid", Format1Song({{"Piano", 2}}));
    const QString bad = SongFile("bad.mid", Text("NOTMIDI at all"));
    TMainForm &form = Start({good});
    Answers = {QMessageBox::Ok};
    EXPECT_TRUE(DragAndDrop(*LocalFile(bad)));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Unable to open ") + bad + QStringLiteral(": Invalid MIDI file ID"));
    // The song that was open stays.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("good.mid - Quarvel 3.0"));
    EXPECT_EQ(form.MidiData().FileName(), good.toStdString());
}

// A drop that arrives although the drag was refused (a drag source that
// does not wait for the answer) changes nothing.
TEST_F(SongDropTest, ARefusedFileDroppedAnywayChangesNothing)
{
    const QString first = SongFile("first.mid", Format1Song({{"Piano", 2}}));
    const QString wave = SongFile("sound.wav", Format1Song({{"Bass", 1}}));
    TMainForm &form = Start({first});
    const auto data = LocalFile(wave);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    QCoreApplication::processEvents();
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("first.mid - Quarvel 3.0"));
    EXPECT_TRUE(Messages.empty());
}
