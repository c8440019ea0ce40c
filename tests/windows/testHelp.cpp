// SPDX-License-Identifier: GPL-3.0-or-later
// The help commands open the program's own pages in the help window.
#include "appFixtures.h"

#include "windows/fmHelp.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTextBrowser>

using namespace AppTest;

// Triggers the main form's help actions and checks which page the help window ends up showing.
// Each test but the last starts the main form, fires a menu action and then reads the one window
// HelpForm() returns, comparing only the file name of the page so that the install folder does not
// matter. The last test uses a THelpForm of its own, without a main form.
class HelpTest : public TMainFormTest
{
};

TEST_F(HelpTest, ContentsShowsTheIntroduction)
{
    TMainForm &form = Start();
    form.HelpContents->trigger();
    THelpForm *help = form.HelpForm();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(QFileInfo(help->CurrentFile()).fileName(), QStringLiteral("introduction.html"));
    EXPECT_EQ(help->Browser()->documentTitle(), QStringLiteral("Introduction"));
    EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("Opening a song")));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(HelpTest, HowToUseHelpShowsItsPageInTheSameWindow)
{
    TMainForm &form = Start();
    form.HelpContents->trigger();
    THelpForm *help = form.HelpForm();
    form.HelpHowToUse->trigger();
    // The same pointer as before means the second command reused the open window instead of making
    // another.
    EXPECT_EQ(form.HelpForm(), help);
    EXPECT_EQ(QFileInfo(help->CurrentFile()).fileName(), QStringLiteral("how-to-use-help.html"));
}

TEST_F(HelpTest, TheTopicFinderListsEveryPageAndNarrowsAsYouType)
{
    TMainForm &form = Start();
    form.HelpSearch->trigger();
    THelpForm *help = form.HelpForm();
    ASSERT_NE(help, nullptr);
    QStringList topics;
    for (int i = 0; i < help->TopicList()->count(); ++i)
        topics << help->TopicList()->item(i)->text();
    EXPECT_TRUE(topics.contains(QStringLiteral("Introduction")));
    EXPECT_TRUE(topics.contains(QStringLiteral("How to use help")));
    EXPECT_TRUE(topics.contains(QStringLiteral("Keyboard shortcuts")));

    // Typing hides the rows that do not match and keeps them in the list, so the loop below has to
    // test isHidden() as well as count.
    QTest::keyClicks(help->FindEdit(), QStringLiteral("keyb"));
    QStringList visible;
    for (int i = 0; i < help->TopicList()->count(); ++i)
        if (!help->TopicList()->item(i)->isHidden())
            visible << help->TopicList()->item(i)->text();
    EXPECT_EQ(visible, QStringList({"Keyboard shortcuts"}));
    QTest::keyClick(help->FindEdit(), Qt::Key_Return);
    EXPECT_EQ(QFileInfo(help->CurrentFile()).fileName(), QStringLiteral("keyboard-shortcuts.html"));
}

TEST_F(HelpTest, AMissingTopicIsReported)
{
    THelpForm help;
    // Lower case and hyphens turn a topic into its file name, so "How to Use Help" gives
    // how-to-use-help.html.
    EXPECT_EQ(THelpForm::TopicFile(QStringLiteral("How to Use Help")),
              THelpForm::HelpFolder() + QStringLiteral("/how-to-use-help.html"));
    try {
        help.ShowTopic(QStringLiteral("No Such Topic"));
        // Reached only if ShowTopic returns without throwing.
        ADD_FAILURE() << "no error";
    } catch (const EQuarvel &error) {
        EXPECT_EQ(error.Message(), "Unable to open help topic No Such Topic");
    }
}
