// SPDX-License-Identifier: GPL-3.0-or-later
// The Select Track dialog: what it lists, which entry it starts on, how the
// box follows the list, and which number typed text gives.
#include "appFixtures.h"
#include "modalDialogs.h"

#include "windows/fmSelectTrack.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace AppTest;

namespace {

QStringList ItemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

void ClickItem(QListWidget *list, int index)
{
    QListWidgetItem *item = list->item(index);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

} // namespace

class SelectTrackTest : public TMainFormTest
{
protected:
    // A format-1 song of three tracks: 0 "Control", 1 "Piano", 2 "Bass".
    TMainForm &StartThreeTracks()
    {
        return Start({SongFile("three.mid", Format1Song({{"Piano", 2}, {"Bass", 2}}))});
    }
};

TEST_F(SelectTrackTest, ListsTheTracksThenAnEmptyEntryForEveryOtherNumber)
{
    TMainForm &form = StartThreeTracks();
    QStringList shown;
    QString box;
    TModalDriver<TSelectTrackForm> user([&](TSelectTrackForm *dialog) {
        shown = ItemTexts(dialog->lbTrackNames);
        box = dialog->edTrackName->text();
        ClickItem(dialog->lbTrackNames, 2);
        QTest::mouseClick(dialog->BitBtn1, Qt::LeftButton);
    });
    int number = form.CurrentTrack();
    ASSERT_TRUE(form.SelectTrackDialog(number, false, true));
    ASSERT_TRUE(user.Ran());

    ASSERT_EQ(shown.size(), 255);
    EXPECT_EQ(shown[0], "1 - Piano");
    EXPECT_EQ(shown[1], "2 - Bass");
    EXPECT_EQ(shown[2], "3 - <Empty>");
    EXPECT_EQ(shown[254], "255 - <Empty>");
    // The entry of the current track is selected and shown in the box.
    EXPECT_EQ(box, "1 - Piano");
    EXPECT_EQ(number, 3);
}

TEST_F(SelectTrackTest, WithTheControlEntryAndNoEmptyEntriesOnlyTheSongsTracksAreListed)
{
    TMainForm &form = StartThreeTracks();
    QStringList shown;
    QString box;
    TModalDriver<TSelectTrackForm> user([&](TSelectTrackForm *dialog) {
        shown = ItemTexts(dialog->lbTrackNames);
        box = dialog->edTrackName->text();
        dialog->BitBtn2->click();
    });
    int number = 2;
    EXPECT_FALSE(form.SelectTrackDialog(number, true, false));
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(shown, QStringList({"0 - Control", "1 - Piano", "2 - Bass"}));
    EXPECT_EQ(box, "2 - Bass");
    // Cancel leaves the number alone.
    EXPECT_EQ(number, 2);
}

TEST_F(SelectTrackTest, TypedTextGivesTheNumberItsLeadingDigitsSpell)
{
    TMainForm &form = StartThreeTracks();
    struct TCase
    {
        const char *Typed;
        bool Chosen;
        int Number;
    };
    const TCase cases[] = {
        {"12", true, 12},           // not in the list: still chosen
        {"x12", false, 1},          // does not begin with a digit
        {"", false, 1},             // nothing typed
        {" 2", false, 1},           // a space first is not a digit
        {"007 - Bond", true, 7},    // leading zeros, then text
        {"2 - Bass", true, 2},      // an item's text
        {"99999999999", false, 1},  // no track number is that large
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Typed);
        TModalDriver<TSelectTrackForm> user([&](TSelectTrackForm *dialog) {
            dialog->edTrackName->clear();
            QTest::keyClicks(dialog->edTrackName, QString::fromLatin1(c.Typed));
            // Enter in the box presses the default button, OK.
            QTest::keyClick(dialog->edTrackName, Qt::Key_Return);
        });
        int number = 1;
        EXPECT_EQ(form.SelectTrackDialog(number, false, true), c.Chosen);
        EXPECT_TRUE(user.Ran());
        EXPECT_EQ(number, c.Number);
    }
}

TEST_F(SelectTrackTest, ADoubleClickOnAnEntryConfirmsIt)
{
    TMainForm &form = StartThreeTracks();
    TModalDriver<TSelectTrackForm> user([&](TSelectTrackForm *dialog) {
        QListWidget *list = dialog->lbTrackNames;
        const QPoint at = list->visualItemRect(list->item(1)).center();
        // The first click of the double click, then the second.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    });
    int number = 1;
    EXPECT_TRUE(form.SelectTrackDialog(number, false, false));
    EXPECT_TRUE(user.Ran());
    EXPECT_EQ(number, 2);
}

TEST_F(SelectTrackTest, TheBoxFollowsTheSelectionMadeWithTheKeys)
{
    TSelectTrackForm dialog;
    dialog.SetItems(TSelectTrackForm::TrackItems({"Control", "Piano", "Bass"}, true, false));
    dialog.SelectItem(0);
    dialog.show();
    EXPECT_EQ(dialog.edTrackName->text(), "0 - Control");
    QTest::keyClick(dialog.lbTrackNames, Qt::Key_Down);
    QTest::keyClick(dialog.lbTrackNames, Qt::Key_Down);
    EXPECT_EQ(dialog.edTrackName->text(), "2 - Bass");
    EXPECT_EQ(dialog.ChosenNumber(), std::optional<int>(2));
}

TEST_F(SelectTrackTest, WithoutASelectedEntryTheBoxStaysAsItWas)
{
    TSelectTrackForm dialog;
    dialog.SetItems(TSelectTrackForm::TrackItems({"Control"}, false, false));
    EXPECT_EQ(dialog.lbTrackNames->count(), 0);
    // A number beyond the list selects nothing.
    dialog.SelectItem(4);
    dialog.show();
    EXPECT_TRUE(dialog.edTrackName->text().isEmpty());
    EXPECT_EQ(dialog.ChosenNumber(), std::nullopt);
    EXPECT_EQ(dialog.windowTitle(), "Select Track");
    EXPECT_TRUE(dialog.BitBtn1->isDefault());
    EXPECT_EQ(dialog.BitBtn3->text(), "&Help");
}
