// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmHelp.h"

#include "model/unitExceptions.h"
#include "windows/unitWindowPlacement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Shows HTML help pages in a text browser beside a searchable list of their titles. A topic name
// is turned into a file name in the help folder, while a list item carries its page's path, and
// both ways end in the browser's source, whose history drives Back and Forward. The folder setting
// is shared by all help windows and is read anew at each lookup; the list follows a changed folder
// when it is next loaded.
QString &FolderSetting()
{
    static QString folder;
    return folder;
}

// The text of a page's <title>, or its file name when it has none.
QString PageTitle(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // The lazy group stops at the first closing tag, and a title may run over several lines;
        // simplified() then joins them with single spaces. A title that does not end within the
        // first 8192 bytes counts as missing.
        static const QRegularExpression title(QStringLiteral("<title>(.*?)</title>"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = title.match(QString::fromUtf8(file.read(8192)));
        if (match.hasMatch())
            return match.captured(1).simplified();
    }
    return QFileInfo(path).completeBaseName();
}

} // namespace

// Qt::Window makes this a window of its own even with a parent, which still owns and deletes it.
THelpForm::THelpForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Quarvel Help"));
    const QSize wanted(760, 540);
    resize(screen() ? FittingSize(wanted, screen()->availableGeometry().size()) : wanted);

    btnContents = new QToolButton(this);
    btnContents->setText(QStringLiteral("&Contents"));
    btnBack = new QToolButton(this);
    btnBack->setText(QStringLiteral("&Back"));
    btnForward = new QToolButton(this);
    btnForward->setText(QStringLiteral("For&ward"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnContents);
    buttons->addWidget(btnBack);
    buttons->addWidget(btnForward);
    buttons->addStretch();

    auto *finder = new QWidget(this);
    auto *findLabel = new QLabel(QStringLiteral("&Find a topic:"), finder);
    edFind = new QLineEdit(finder);
    findLabel->setBuddy(edFind);
    lvTopics = new QListWidget(finder);
    auto *finderLayout = new QVBoxLayout(finder);
    finderLayout->setContentsMargins(0, 0, 0, 0);
    finderLayout->addWidget(findLabel);
    finderLayout->addWidget(edFind);
    finderLayout->addWidget(lvTopics);

    FBrowser = new QTextBrowser(this);
    FBrowser->setOpenExternalLinks(true);

    auto *splitter = new QSplitter(this);
    splitter->addWidget(finder);
    splitter->addWidget(FBrowser);
    // Extra width goes to the browser; the starting sizes 200 and 560 add up to the wanted width
    // of 760.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 560});

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(splitter);

    connect(btnContents, &QToolButton::clicked, this, [this] { ShowTopic(QStringLiteral("Introduction")); });
    connect(btnBack, &QToolButton::clicked, FBrowser, &QTextBrowser::backward);
    connect(btnForward, &QToolButton::clicked, FBrowser, &QTextBrowser::forward);
    // The browser reports when its history gains or loses a direction. Both buttons start disabled
    // below because nothing has been visited yet.
    connect(FBrowser, &QTextBrowser::backwardAvailable, btnBack, &QToolButton::setEnabled);
    connect(FBrowser, &QTextBrowser::forwardAvailable, btnForward, &QToolButton::setEnabled);
    connect(edFind, &QLineEdit::textChanged, this, &THelpForm::FilterTopics);
    connect(edFind, &QLineEdit::returnPressed, this, [this] {
        // Enter opens the first topic the filter has left visible, and does nothing when none is
        // left.
        for (int i = 0; i < lvTopics->count(); ++i)
            if (!lvTopics->item(i)->isHidden())
                return TopicActivated(lvTopics->item(i));
    });
    connect(lvTopics, &QListWidget::itemActivated, this, &THelpForm::TopicActivated);
    btnBack->setEnabled(false);
    btnForward->setEnabled(false);

    LoadTopics();
    // Over the window it helps with, its frame within the screen.
    WindowPlacement::PlaceOnScreen(this, parent ? parent->window() : nullptr);
}

QString THelpForm::HelpFolder()
{
    // An empty setting means the default, so setting an empty folder brings "help" beside the
    // program back.
    if (!FolderSetting().isEmpty())
        return FolderSetting();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/help");
}

void THelpForm::SetHelpFolder(const QString &folder)
{
    FolderSetting() = folder;
}

QSize THelpForm::FittingSize(QSize wanted, QSize available)
{
    // Room for the title bar and the borders the window manager adds.
    const QSize frame(16, 48);
    // With 760 x 540 wanted on a free area of 800 x 500, 784 x 452 remains and the result is 760 x
    // 452. The floor of 200 x 150 keeps a tiny or empty area from giving an unusable size.
    return wanted.boundedTo((available - frame).expandedTo(QSize(200, 150)));
}

QString THelpForm::TopicFile(const QString &topic)
{
    // simplified() runs before the replacement, so a run of spaces gives one hyphen: " How  to Use
    // Help" becomes "how-to-use-help.html".
    QString name = topic.toLower().simplified();
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    return QDir(HelpFolder()).filePath(name + QStringLiteral(".html"));
}

void THelpForm::ShowTopic(const QString &topic)
{
    const QString file = TopicFile(topic);
    // Checked before the browser or window changes, so an unknown topic leaves the page on view as
    // it was.
    if (!QFileInfo::exists(file))
        throw EQuarvel("Unable to open help topic " + topic.toStdString());
    FBrowser->setSource(QUrl::fromLocalFile(file));
    BringToFront();
}

void THelpForm::ShowTopicFinder()
{
    // Loaded again so that pages or a folder changed since the last time show up. The new items
    // start visible, and clearing the edit removes the old filter text.
    LoadTopics();
    edFind->clear();
    BringToFront();
    edFind->setFocus();
}

QString THelpForm::CurrentFile() const
{
    return FBrowser->source().toLocalFile();
}

void THelpForm::LoadTopics()
{
    // This deletes the items, so no item pointer may be kept across a reload.
    lvTopics->clear();
    const QDir folder(HelpFolder());
    const QStringList pages = folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    for (const QString &page : pages) {
        auto *item = new QListWidgetItem(PageTitle(folder.filePath(page)), lvTopics);
        // The path is stored with the item because titles need not be unique or resemble the file
        // name.
        item->setData(Qt::UserRole, folder.filePath(page));
    }
    lvTopics->sortItems();
}

void THelpForm::FilterTopics(const QString &text)
{
    for (int i = 0; i < lvTopics->count(); ++i) {
        QListWidgetItem *item = lvTopics->item(i);
        // Items are hidden rather than removed, so a shorter text brings them back. Empty text is
        // contained in every title and shows all.
        item->setHidden(!item->text().contains(text.trimmed(), Qt::CaseInsensitive));
    }
}

void THelpForm::TopicActivated(QListWidgetItem *item)
{
    if (!item)
        return;
    FBrowser->setSource(QUrl::fromLocalFile(item->data(Qt::UserRole).toString()));
}

void THelpForm::BringToFront()
{
    show();
    // show() alone leaves a minimized window minimized. showNormal() is kept to that case because
    // it would also undo a maximized window.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}
