// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: the program's own HTML help pages shown in a browser,
// with a topic finder that lists every page by its title and narrows the
// list as the user types.
//
// Help pages are HTML files in one folder ("help" beside the program); a
// topic is found by name: "Introduction" is introduction.html, "How to Use
// Help" is how-to-use-help.html.
#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;
class QToolButton;

class THelpForm : public QWidget
{
    Q_OBJECT

public:
    explicit THelpForm(QWidget *parent = nullptr);

    // The folder of the help pages: the one set, else "help" beside the
    // program.
    static QString HelpFolder();
    static void SetHelpFolder(const QString &folder);
    // The file that holds topic.
    static QString TopicFile(const QString &topic);
    // The size the window takes on a screen whose free area is available:
    // wanted, made smaller where the window and its frame would not fit.
    static QSize FittingSize(QSize wanted, QSize available);

    // Shows the window at topic. Raises EQuarvel "Unable to open help topic
    // <topic>" when there is no page for it.
    void ShowTopic(const QString &topic);
    // Shows the window with the topic finder focused and every topic listed.
    void ShowTopicFinder();

    // The page shown now (file path), empty before the first topic.
    QString CurrentFile() const;
    QTextBrowser *Browser() const { return FBrowser; }
    QLineEdit *FindEdit() const { return edFind; }
    QListWidget *TopicList() const { return lvTopics; }

private:
    void LoadTopics();
    void FilterTopics(const QString &text);
    void TopicActivated(QListWidgetItem *item);
    void BringToFront();

    QTextBrowser *FBrowser;
    QLineEdit *edFind;
    QListWidget *lvTopics;
    QToolButton *btnContents;
    QToolButton *btnBack;
    QToolButton *btnForward;
};
