// SPDX-License-Identifier: GPL-3.0-or-later
// The File menu's recent songs: most recent first, at most four, above Exit,
// kept in the settings for the next main window, and an entry whose file has
// gone leaves the list with a message.
#include "appFixtures.h"

#include "windows/unitRecentSongs.h"

#include <QMenu>

using namespace AppTest;

namespace {

QString Name(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

class RecentSongsTest : public TMainFormTest
{
protected:
    QString Song(const std::string &name)
    {
        return SongFile(name, Format1Song({{"Piano", 1}}));
    }

    // The captions of the recent songs entries the File menu shows, in menu
    // order, and checks that they sit together right above Exit, between
    // separators, as the user sees the menu.
    QStringList MenuEntries() const
    {
        QList<QAction *> shown;
        for (QAction *action : Form->mnuFile->actions())
            if (action->isVisible())
                shown.append(action);
        QStringList captions;
        const int exit = int(shown.indexOf(Form->FileExit));
        int first = -1;
        for (int i = 0; i < shown.size(); ++i)
            if (shown[i]->objectName().startsWith(QStringLiteral("FileRecentSong"))) {
                if (first < 0)
                    first = i;
                captions.append(shown[i]->text());
            }
        if (captions.isEmpty()) {
            // Only the separator of Print and Properties stands before Exit.
            EXPECT_FALSE(shown[exit - 2]->isSeparator());
        } else {
            EXPECT_EQ(first + captions.size() + 1, exit);
            EXPECT_TRUE(shown[exit - 1]->isSeparator());
            EXPECT_TRUE(shown[first - 1]->isSeparator());
        }
        return captions;
    }

    QAction *Entry(int number) const
    {
        return Form->findChild<QAction *>(QStringLiteral("FileRecentSong%1").arg(number));
    }
};

TEST_F(RecentSongsTest, TheMostRecentComesFirstAndOnlyFourAreKept)
{
    const QString a = Song("a.mid"), b = Song("b.mid"), c = Song("c.mid"), d = Song("d.mid"), e = Song("e.mid");
    TMainForm &form = Start();
    EXPECT_TRUE(form.RecentSongs().isEmpty());
    EXPECT_TRUE(MenuEntries().isEmpty());

    for (const QString &song : {a, b, c, d, e})
        form.OpenSongFile(song);
    EXPECT_EQ(form.RecentSongs(), (QStringList{e, d, c, b}));
    EXPECT_EQ(MenuEntries(), (QStringList{"&1 e.mid", "&2 d.mid", "&3 c.mid", "&4 b.mid"}));

    // Opened again, a song moves to the top; the others keep their order.
    form.OpenSongFile(c);
    EXPECT_EQ(form.RecentSongs(), (QStringList{c, e, d, b}));
    EXPECT_EQ(MenuEntries(), (QStringList{"&1 c.mid", "&2 e.mid", "&3 d.mid", "&4 b.mid"}));

    // Choosing an entry opens its song, which then comes first.
    Entry(3)->trigger();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("d.mid - Quarvel 3.0"));
    EXPECT_EQ(form.RecentSongs(), (QStringList{d, c, e, b}));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(RecentSongsTest, SongsOpenedEveryWayAndSavedSongsAreListed)
{
    const QString fromCommandLine = Song("start.mid");
    const QString fromDialog = Song("dialog.mid");
    TMainForm &form = Start({fromCommandLine});
    EXPECT_EQ(form.RecentSongs(), QStringList{fromCommandLine});

    FileAnswers = {fromDialog};
    form.FileOpenSong->trigger();
    EXPECT_EQ(form.RecentSongs(), (QStringList{fromDialog, fromCommandLine}));

    const QString savedAs = QString::fromStdString(Songs.File("saved as.mid"));
    FileAnswers = {savedAs};
    form.FileSaveSongAs->trigger();
    EXPECT_EQ(form.RecentSongs(), (QStringList{savedAs, fromDialog, fromCommandLine}));

    // A later save of the first song puts it first again.
    form.OpenSongFile(fromCommandLine);
    form.MidiData().AddTrack(form.MidiData().TrackCount());
    form.FileSaveSong->trigger();
    EXPECT_EQ(form.RecentSongs(), (QStringList{fromCommandLine, savedAs, fromDialog}));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(RecentSongsTest, ASongThatFailsToOpenIsNotListed)
{
    const QString good = Song("good.mid");
    const QString bad = SongFile("bad.mid", Text("NOTMIDI at all"));
    TMainForm &form = Start({good});
    Answers = {QMessageBox::Ok};
    form.OpenSongFile(bad);
    EXPECT_EQ(form.RecentSongs(), QStringList{good});
}

TEST_F(RecentSongsTest, TheListOutlivesTheWindow)
{
    const QString a = Song("a.mid"), b = Song("b.mid"), c = Song("c.mid");
    Start();
    for (const QString &song : {a, b, c})
        Form->OpenSongFile(song);
    Form.reset();

    TMainForm &form = Start();
    EXPECT_EQ(form.RecentSongs(), (QStringList{c, b, a}));
    EXPECT_EQ(MenuEntries(), (QStringList{"&1 c.mid", "&2 b.mid", "&3 a.mid"}));
    Entry(2)->trigger();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("b.mid - Quarvel 3.0"));
}

TEST_F(RecentSongsTest, AnEntryWhoseFileIsGoneIsRemovedWithAMessage)
{
    const QString a = Song("a.mid"), b = Song("b.mid"), c = Song("c.mid");
    TMainForm &form = Start();
    for (const QString &song : {a, b, c})
        form.OpenSongFile(song);
    form.MidiData().AddTrack(form.MidiData().TrackCount());
    ASSERT_TRUE(QFile::remove(b));

    // No save prompt: the song stays as it is, modified.
    Answers = {QMessageBox::Ok};
    Entry(2)->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Icon, QMessageBox::Warning);
    EXPECT_EQ(Messages[0].Text,
              QStringLiteral("The song %1 no longer exists. It is removed from the list of recent songs.").arg(b));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("c.mid - Quarvel 3.0"));
    EXPECT_TRUE(form.MidiData().IsModified());
    EXPECT_EQ(form.RecentSongs(), (QStringList{c, a}));
    EXPECT_EQ(MenuEntries(), (QStringList{"&1 c.mid", "&2 a.mid"}));
    EXPECT_FALSE(Entry(3)->isVisible());

    // The settings forgot it too.
    Form.reset();
    EXPECT_EQ(Start().RecentSongs(), (QStringList{c, a}));
}

TEST_F(RecentSongsTest, CaptionsTellSongsOfTheSameNameApartAndShowAmpersands)
{
    ASSERT_TRUE(QDir(QString::fromStdString(Songs.Path)).mkdir(QStringLiteral("other")));
    const QString first = Song("tune.mid");
    const QString second = Song("other/tune.mid");
    const QString rock = Song("rock & roll.mid");
    TRecentSongs list;
    for (const QString &song : {first, second, rock})
        list.Add(song);
    EXPECT_EQ(list.Caption(0), QStringLiteral("&1 rock && roll.mid"));
    EXPECT_EQ(list.Caption(1), QStringLiteral("&2 ") + second);
    EXPECT_EQ(list.Caption(2), QStringLiteral("&3 ") + first);

    // A relative path or one with dots names the same entry as its absolute
    // form.
    list.Add(QString::fromStdString(Songs.Path) + QStringLiteral("/other/../tune.mid"));
    EXPECT_EQ(list.Files(), (QStringList{first, rock, second}));
    EXPECT_EQ(Name(list.Files().first()), QStringLiteral("tune.mid"));
}
