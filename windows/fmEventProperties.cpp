// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmEventProperties.h"

#include "controls/cmpMidiGrid.h"
#include "controls/cmpSpinBox.h"
#include "engine/cmpMidiPosition.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/unitDialogs.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// Edits one event of a track, or composes a new one, in a dialog with a place, a list of statuses
// and a page of fields for each kind. LoadEvent or NewEvent must come first: they set the song,
// track and index and fill the fields. From then on the handlers keep bar, beat and tick in step
// with the raw tick, all channel boxes equal, and the page matched to the chosen status. OK runs
// accept, where ApplyEvent gathers the fields into an entry and hands it to the session, which
// changes the song or refuses by an exception that keeps the dialog open.
const char *const StatusNames[TfmEditEvent::StatusItemCount] = {
    "Note Off", "Note On", "Key Aftertouch", "Controller", "Program Change", "Channel Aftertouch", "Pitch Bend",
    "Sysex", "F1", "F2", "F3", "F4", "F5", "F6", "Sysex cont.", "F8", "F9", "FA", "FB", "FC", "FD", "FE", "Meta"};

// Rows 0 to 6 of the list are the channel messages 0x80 to 0xE0; from this row on, each row is one
// status from 0xF0 to 0xFF, so 0xF7 is row 14 and 0xFF row 22.
constexpr int SysexItem = 7;
constexpr int SysexContinuationItem = 14;
constexpr int MetaItem = 22;

// Two capital digits a byte, so 0x0A gives "0A", in a form ParseHexBytes reads back. A length of 0
// gives an empty text without touching bytes, which may then be null.
QString HexBytes(const uint8_t *bytes, int length)
{
    QStringList out;
    for (int i = 0; i < length; ++i)
        out.append(QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper());
    return out.join(QLatin1Char(' '));
}

// Bytes written as hexadecimal pairs separated by spaces; nothing, with the
// offending word in bad, when a word is not one byte in hex.
std::optional<std::vector<uint8_t>> ParseHexBytes(const QString &text, QString &bad)
{
    std::vector<uint8_t> bytes;
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    // Spaces and commas both separate, and repeated ones count once. Empty text is valid and gives
    // no bytes, which differs from nullopt.
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = word.toUInt(&ok, 16);
        // The length test also refuses forms such as "0x5", which toUInt would accept in base 16;
        // a single digit such as "5" passes as 05.
        if (!ok || word.size() > 2 || value > 0xFF) {
            bad = word;
            return std::nullopt;
        }
        bytes.push_back(uint8_t(value));
    }
    return bytes;
}

// Label, loading and saving all decide by this test, so data shown as text is also read back as
// text.
bool IsTextMeta(int type) { return type >= 0x01 && type <= 0x0F; }

} // namespace

TfmEditEvent::TfmEditEvent(QWidget *parent) : QDialog(parent), FPosition(new TMidiPosition)
{
    setObjectName(QStringLiteral("fmEditEvent"));
    setWindowTitle(QStringLiteral("Event Properties"));
    SetDialogFrame(this);
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    gbPosition = new QGroupBox(QStringLiteral("&Position"), this);
    auto *position = new QHBoxLayout(gbPosition);
    // box is a reference to the member pointer, so the call fills edBar, edBeat and the others.
    // The buddy makes the caption's shortcut key lead to the box.
    auto addPositionBox = [&](const QString &caption, QSpinBox *&box, int min, int max) {
        box = NewSpin(min, max);
        auto *label = new QLabel(caption, gbPosition);
        label->setBuddy(box);
        position->addWidget(label);
        position->addWidget(box);
        position->addSpacing(16);
    };
    addPositionBox(QStringLiteral("&Bar"), edBar, 1, 999999);
    addPositionBox(QStringLiteral("B&eat"), edBeat, 1, 999);
    addPositionBox(QStringLiteral("&Tick"), edTick, 0, 999999);
    addPositionBox(QStringLiteral("&Raw"), edRaw, 0, std::numeric_limits<int32_t>::max());
    position->addStretch(1);
    // Any place a position can name; OK checks it against its bar.
    edBar->setRange(1, std::numeric_limits<int32_t>::max());
    edBeat->setRange(1, 255);
    edTick->setRange(0, std::numeric_limits<int32_t>::max());
    // Connected once all four boxes exist, since a change on one side writes to the boxes of the
    // other.
    for (QSpinBox *box : {edBar, edBeat, edTick})
        connect(box, &QSpinBox::valueChanged, this, [this] { PositionFromBarBeatTick(); });
    connect(edRaw, &QSpinBox::valueChanged, this, [this] { PositionFromRaw(); });

    gbData = new QGroupBox(QStringLiteral("&Data"), this);
    auto *data = new QGridLayout(gbData);
    auto *label5 = new QLabel(QStringLiteral("&Status"), gbData);
    pnlStatus = new QLabel(QStringLiteral("Note Off"), gbData);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    pnlStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlStatus->setLineWidth(1);
    pnlStatus->setMargin(3);
    pnlStatus->setMinimumWidth(135);
    lbStatus = new QListWidget(gbData);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    // Added in the table's order, because the row number serves as the item in StatusOfItem and
    // ShowPage.
    for (const char *name : StatusNames)
        lbStatus->addItem(QString::fromLatin1(name));
    lbStatus->setMinimumWidth(160);
    label5->setBuddy(lbStatus);
    // A click on the row that is already current changes no row, so both signals are needed. When
    // both come for one click, the second run only repeats the same text and page.
    connect(lbStatus, &QListWidget::itemClicked, this, [this] { lbStatusClick(); });
    connect(lbStatus, &QListWidget::currentRowChanged, this, [this] { lbStatusClick(); });

    nbData = new QStackedWidget(gbData);
    nbData->setObjectName(QStringLiteral("nbData"));
    // ShowPage uses the pg constants as indexes into this stack, so the pages must be added in the
    // order of those constants.
    nbData->addWidget(BuildPage({{QStringLiteral("&Channel"), &edChannel},
                                 {QStringLiteral("&Note"), &edNote},
                                 {QStringLiteral("&Velocity"), &edVelocity}}));
    nbData->addWidget(BuildPage({{QStringLiteral("&Channel"), &edKeyChannel},
                                 {QStringLiteral("&Note"), &edKeyNote},
                                 {QStringLiteral("Press&ure"), &edKeyPressure}}));
    nbData->addWidget(BuildPage({{QStringLiteral("&Channel"), &edCtlChannel},
                                 {QStringLiteral("C&ontroller"), &edController},
                                 {QStringLiteral("&Value"), &edCtlValue}},
                                &lblControllerName));
    nbData->addWidget(BuildPage({{QStringLiteral("&Channel"), &edProgramChannel},
                                 {QStringLiteral("Pro&gram"), &edProgram}}));
    nbData->addWidget(BuildPage({{QStringLiteral("&Channel"), &edPressureChannel},
                                 {QStringLiteral("Press&ure"), &edPressure}}));
    nbData->addWidget(BuildPage({{QStringLiteral("&Channel"), &edBendChannel},
                                 {QStringLiteral("Be&nd"), &edBend}}));
    // A pitch bend has 14 bits, 0 to 16383, shown here around its centre: 8192 in the file reads
    // 0.
    edBend->setRange(-8192, 8191);
    for (QSpinBox *box : {edNote, edVelocity, edKeyNote, edKeyPressure, edController, edCtlValue, edProgram,
                          edPressure})
        box->setRange(0, 127);
    connect(edController, &QSpinBox::valueChanged, this, [this](int number) {
        lblControllerName->setText(QString::fromLatin1(ControllerNames[size_t(number & 0x7F)]));
    });

    // System exclusive: the bytes after the status, in hex.
    auto *sysexPage = new QWidget(nbData);
    sysexPage->setObjectName(QStringLiteral("Sysex"));
    auto *sysexLayout = new QVBoxLayout(sysexPage);
    edSysex = new QLineEdit(sysexPage);
    edSysex->setObjectName(QStringLiteral("edSysex"));
    auto *sysexLabel = new QLabel(QStringLiteral("Bytes (he&x)"), sysexPage);
    sysexLabel->setBuddy(edSysex);
    sysexLayout->addWidget(sysexLabel);
    sysexLayout->addWidget(edSysex);
    sysexLayout->addStretch(1);
    nbData->addWidget(sysexPage);

    // Meta: type, then text or bytes.
    auto *metaPage = new QWidget(nbData);
    metaPage->setObjectName(QStringLiteral("Meta"));
    auto *metaLayout = new QGridLayout(metaPage);
    edMetaType = NewSpin(0, 0x7F);
    edMetaType->setDisplayIntegerBase(16);
    edMetaType->setPrefix(QStringLiteral("0x"));
    auto *typeLabel = new QLabel(QStringLiteral("T&ype"), metaPage);
    typeLabel->setBuddy(edMetaType);
    lblMetaTypeName = new QLabel(metaPage);
    edMetaData = new QLineEdit(metaPage);
    edMetaData->setObjectName(QStringLiteral("edMetaData"));
    lblMetaData = new QLabel(metaPage);
    lblMetaData->setBuddy(edMetaData);
    metaLayout->addWidget(typeLabel, 0, 0);
    metaLayout->addWidget(edMetaType, 0, 1);
    metaLayout->addWidget(lblMetaTypeName, 0, 2);
    metaLayout->addWidget(lblMetaData, 1, 0);
    metaLayout->addWidget(edMetaData, 1, 1, 1, 2);
    metaLayout->setRowStretch(2, 1);
    metaLayout->setColumnStretch(2, 1);
    nbData->addWidget(metaPage);
    connect(edMetaType, &QSpinBox::valueChanged, this, [this] { MetaTypeChanged(); });
    // The box already holds its first value and emits nothing, so the labels are filled by a
    // direct call.
    MetaTypeChanged();
    nbData->setCurrentIndex(pgNoteOnOff);

    data->addWidget(label5, 0, 0);
    data->addWidget(pnlStatus, 0, 1);
    data->addWidget(lbStatus, 1, 1);
    data->addWidget(nbData, 1, 2);
    data->setColumnStretch(2, 1);
    data->setRowStretch(1, 1);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &TfmEditEvent::accept);
    connect(btnCancel, &QPushButton::clicked, this, &TfmEditEvent::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(gbPosition);
    layout->addWidget(gbData, 1);
    layout->addLayout(buttons);
    resize(629, 465);
}

TfmEditEvent::~TfmEditEvent()
{
    // Created without a parent, so no Qt object frees it.
    delete FPosition;
}

QSpinBox *TfmEditEvent::NewSpin(int min, int max)
{
    auto *box = new TSpinBox(this);
    box->setRange(min, max);
    box->setMinimumWidth(64);
    return box;
}

// Builds one page of labelled boxes and stores each new box through the address given in its row.
// With extra, a label without a caption is added below them and stored the same way.
QWidget *TfmEditEvent::BuildPage(const std::vector<std::pair<QString, QSpinBox **>> &rows, QLabel **extra)
{
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);
    for (const auto &[caption, box] : rows) {
        *box = NewSpin(0, 127);
        auto *label = new QLabel(caption, page);
        label->setBuddy(*box);
        // The caption itself marks a channel box, so a row with other wording would keep the range
        // 0 to 127 and stay out of the shared channel.
        if (caption == QStringLiteral("&Channel")) {
            (*box)->setRange(1, 16);
            FChannelBoxes.push_back(*box);
            connect(*box, &QSpinBox::valueChanged, this, [this](int channel) { SetChannel(channel); });
        }
        form->addRow(label, *box);
    }
    if (extra) {
        *extra = new QLabel(page);
        form->addRow(QString(), *extra);
    }
    return page;
}

// Puts one channel, counted from 1, into the boxes of all pages, so it survives a change of status
// and ApplyEvent needs to read only edChannel.
void TfmEditEvent::SetChannel(int channel)
{
    for (QSpinBox *box : FChannelBoxes) {
        // Without the blocker each box that changes would call SetChannel again from inside this
        // loop.
        const QSignalBlocker block(box);
        box->setValue(channel);
    }
}

// The list row for a status byte, with the channel dropped: 0x93 gives 9 - 8 = 1, Note On, and
// 0xFF gives 7 + 15 = 22, Meta. A value below 0x80 falls back to row 0.
int TfmEditEvent::StatusItem(uint8_t status)
{
    if (status >= 0xF0)
        return SysexItem + (status - 0xF0);
    if (status >= 0x80)
        return (status >> 4) - 8;
    return 0;
}

// The reverse of StatusItem, with the channel counted from 0: item 1 on channel 2 gives 0x92.
// System messages have no channel, so item 22 gives 0xFF whatever the channel is.
uint8_t TfmEditEvent::StatusOfItem(int item, int channel)
{
    if (item < SysexItem)
        return uint8_t(0x80 + item * 0x10 + (channel & 0x0F));
    return uint8_t(0xF0 + (item - SysexItem));
}

void TfmEditEvent::lbStatusClick()
{
    const int item = lbStatus->currentRow();
    // With no current row, -1, there is no list item whose text could be read.
    if (item < 0)
        return;
    pnlStatus->setText(lbStatus->item(item)->text());
    ShowPage(item);
}

void TfmEditEvent::ShowPage(int item)
{
    // Note off and on share a page; the system messages other than system
    // exclusive and meta have no fields and leave the page as it is.
    static const int pages[StatusItemCount] = {pgNoteOnOff, pgNoteOnOff, pgKeyAftertouch, pgController,
                                               pgProgramChange, pgChannelAftertouch, pgPitchBend, pgSysex,
                                               -1, -1, -1, -1, -1, -1, pgSysex, -1, -1, -1, -1, -1, -1, -1, pgMeta};
    if (item >= 0 && item < StatusItemCount && pages[item] >= 0)
        nbData->setCurrentIndex(pages[item]);
}

// The boxes count bars and beats from 1, FPosition from 0: bar 5, beat 3 goes in as 4 and 2. Only
// the raw tick is rewritten, so what the user is typing stays as it is.
void TfmEditEvent::PositionFromBarBeatTick()
{
    if (FSyncing)
        return;
    FSyncing = true;
    FPosition->SetBarBeatTick(edBar->value() - 1, edBeat->value() - 1, edTick->value());
    edRaw->setValue(FPosition->Position());
    FSyncing = false;
}

void TfmEditEvent::PositionFromRaw()
{
    if (FSyncing)
        return;
    // Without the flag, setting the bar would at once run PositionFromBarBeatTick with the old
    // beat and tick and overwrite the position before the other two boxes are filled.
    FSyncing = true;
    FPosition->SetPosition(edRaw->value());
    edBar->setValue(FPosition->Bar() + 1);
    edBeat->setValue(FPosition->Beat() + 1);
    edTick->setValue(FPosition->Tick());
    FSyncing = false;
}

void TfmEditEvent::MetaTypeChanged()
{
    const int type = edMetaType->value();
    lblMetaTypeName->setText(MetaTypeName(uint8_t(type)));
    lblMetaData->setText(IsTextMeta(type) ? QStringLiteral("Te&xt") : QStringLiteral("Bytes (he&x)"));
}

bool TfmEditEvent::LoadEvent(TMidiData *song, int track, int index)
{
    FSong = song;
    FTrack = track;
    FIndex = index;
    // The song must be set before any place is converted, as the boxes below are filled through
    // FPosition.
    FPosition->SetMidiData(song);
    TMidiTrackStream *stream = song && track >= 0 && track < song->TrackCount() ? song->GetTrack(track) : nullptr;
    const TTrackEvent *event = stream ? stream->GetEvent(index) : nullptr;
    if (!event) {
        // Marks that no event is loaded; accept then closes without applying anything.
        FIndex = -1;
        return false;
    }
    const TEventData &d = event->Data;
    edRaw->setValue(event->Time);
    // A time equal to the value already in the box emits no signal, so bar, beat and tick are
    // worked out by a direct call.
    PositionFromRaw();

    if (d.Status >= 0x80 && d.Status < 0xF0) {
        SetChannel((d.Status & 0x0F) + 1);
        switch (d.Status & 0xF0) {
        case Midi::NoteOff:
        case Midi::NoteOn:
            edNote->setValue(d.Data1 & 0x7F);
            edVelocity->setValue(d.Data2 & 0x7F);
            break;
        case Midi::KeyPressure:
            edKeyNote->setValue(d.Data1 & 0x7F);
            edKeyPressure->setValue(d.Data2 & 0x7F);
            break;
        case Midi::Controller:
            edController->setValue(d.Data1 & 0x7F);
            edCtlValue->setValue(d.Data2 & 0x7F);
            break;
        case Midi::ProgramChange: edProgram->setValue(d.Data1 & 0x7F); break;
        case Midi::ChannelPressure: edPressure->setValue(d.Data1 & 0x7F); break;
        // Data2 holds the upper seven bits and Data1 the lower: Data1 0 with Data2 64 is 64 * 128
        // - 8192 = 0, the centre, and 127 with 127 gives 8191.
        case Midi::PitchBend: edBend->setValue(((d.Data2 & 0x7F) << 7 | (d.Data1 & 0x7F)) - 8192); break;
        default: break;
        }
    } else {
        SetChannel(1);
    }
    const uint8_t *block = Midi::HasDataBlock(d.Status) ? stream->BlockData(d.DataBlock) : nullptr;
    // Without a block the length is 0, which gives an empty hex field for system exclusive and
    // skips the meta part, so block is not read when null.
    const int length = block ? event->DataLength : 0;
    if (d.Status == Midi::Sysex || d.Status == Midi::SysexContinuation)
        edSysex->setText(HexBytes(block, length));
    if (d.Status == Midi::Meta && length > 0) {
        // The first byte of a meta block is its type; the text or bytes begin after it, hence the
        // length less one below.
        edMetaType->setValue(block[0] & 0x7F);
        MetaTypeChanged();
        if (IsTextMeta(block[0])) {
            const auto *chars = reinterpret_cast<const char *>(block + 1);
            QString text = QString::fromUtf8(chars, length - 1);
            // Bytes that are not valid UTF-8 decode to the replacement character. The text is then
            // read as Latin-1, where each byte stands for one character, so a lone 0xE9 shows as
            // an e with an acute accent.
            if (text.contains(QChar::ReplacementCharacter))
                text = QString::fromLatin1(chars, length - 1);
            edMetaData->setText(text);
        } else {
            edMetaData->setText(HexBytes(block + 1, length - 1));
        }
    }
    lbStatus->setCurrentRow(StatusItem(d.Status));
    // Called directly as well, because setCurrentRow emits nothing when that row is already
    // current.
    lbStatusClick();
    return true;
}

bool TfmEditEvent::NewEvent(TMidiData *song, int track, int32_t time)
{
    FSong = song;
    FTrack = track;
    FIndex = -1;
    // Switched on only once the track is found, so a failed call leaves neither an index nor an
    // insertion for accept to apply.
    FInserting = false;
    FPosition->SetMidiData(song);
    TMidiTrackStream *stream = song && track >= 0 && track < song->TrackCount() ? song->GetTrack(track) : nullptr;
    if (!stream)
        return false;
    FInserting = true;
    // A negative time is raised to the start of the track.
    edRaw->setValue(std::max(time, 0));
    PositionFromRaw();
    // The track's channel counts from 0, the boxes from 1; the mask keeps the result within 1 to
    // 16.
    SetChannel((stream->Channel & 0x0F) + 1);
    edNote->setValue(60);
    edVelocity->setValue(100);
    lbStatus->setCurrentRow(StatusItem(Midi::NoteOn));
    lbStatusClick();
    return true;
}

// Returns false each time, so a caller can show the message and fail in one statement, which
// leaves the dialog open for correction.
bool TfmEditEvent::Refuse(const QString &message)
{
    TMessageRequest request;
    request.Icon = QMessageBox::Warning;
    request.Text = message;
    MessageDlg(this, request);
    return false;
}

// Reads the fields into an entry and lets the session add or change the event. The song stays
// untouched until that call, so a refusal on the way loses nothing. True means the song was
// changed.
bool TfmEditEvent::ApplyEvent()
{
    TMidiTrackStream *stream = FSong && FTrack >= 0 && FTrack < FSong->TrackCount() ? FSong->GetTrack(FTrack) : nullptr;
    if (!stream || (!FInserting && !stream->GetEvent(FIndex)))
        return false;
    // The session checks the event and changes the song.
    TSongSession *session = MainForm ? &MainForm->Session() : nullptr;
    // Track and index mean something only in the song they came from, so the session must hold
    // that same object.
    if (!session || &session->Song() != FSong)
        return false;
    const int item = lbStatus->currentRow();
    if (item < 0)
        return Refuse(QStringLiteral("Choose the kind of event in the Status list."));

    TSongSession::TEventEntry entry;
    // Taken from the three boxes and not from the raw tick, so the session receives the place as
    // typed and can check it against its bar.
    entry.Bar = edBar->value() - 1;
    entry.Beat = edBeat->value() - 1;
    entry.Tick = edTick->value();
    const int channel = edChannel->value() - 1;
    entry.Status = StatusOfItem(item, channel);
    const uint8_t status = entry.Status;
    QString bad;
    // Statuses from 0xF1 to 0xFE other than 0xF7 match none of these branches; their entry carries
    // only the place and the status.
    if (status < 0xF0) {
        const auto set = [&entry](int data1, int data2) {
            entry.Data1 = uint8_t(data1);
            entry.Data2 = uint8_t(data2);
        };
        switch (status & 0xF0) {
        case Midi::NoteOff:
        case Midi::NoteOn: set(edNote->value(), edVelocity->value()); break;
        case Midi::KeyPressure: set(edKeyNote->value(), edKeyPressure->value()); break;
        case Midi::Controller: set(edController->value(), edCtlValue->value()); break;
        // Program change and channel pressure have one data byte, so the second is 0.
        case Midi::ProgramChange: set(edProgram->value(), 0); break;
        case Midi::ChannelPressure: set(edPressure->value(), 0); break;
        // Passed on as the signed value, -8192 to 8191, not split into data bytes here.
        case Midi::PitchBend: entry.Bend = edBend->value(); break;
        default: break;
        }
    } else if (status == Midi::Sysex || status == Midi::SysexContinuation) {
        const auto bytes = ParseHexBytes(edSysex->text(), bad);
        if (!bytes)
            return Refuse(QStringLiteral("\"%1\" is not a byte in hexadecimal (00 to FF).").arg(bad));
        entry.Bytes = *bytes;
    } else if (status == Midi::Meta) {
        entry.MetaType = edMetaType->value();
        if (IsTextMeta(entry.MetaType)) {
            // Written as UTF-8, also when LoadEvent had to read the text as Latin-1.
            const QByteArray text = edMetaData->text().toUtf8();
            entry.Bytes.assign(text.begin(), text.end());
        } else {
            const auto bytes = ParseHexBytes(edMetaData->text(), bad);
            if (!bytes)
                return Refuse(QStringLiteral("\"%1\" is not a byte in hexadecimal (00 to FF).").arg(bad));
            entry.Bytes = *bytes;
        }
    }

    try {
        // The session returns the index at which the event now stands, which can differ from the
        // old one after a change of time. If it throws, FIndex keeps its value and the next OK can
        // try again.
        FIndex = FInserting ? session->AddEvent(FTrack, entry) : session->ChangeEvent(FTrack, FIndex, entry);
    } catch (const EQuarvel &error) {
        return Refuse(QString::fromStdString(error.Message()));
    }
    // From here on FIndex names an existing record, no longer an insertion to come.
    FInserting = false;
    MainForm->SongChanged();
    return true;
}

// QDialog::accept closes the dialog and makes exec return Accepted, so it is reached only after a
// successful change or when no event was loaded. When ApplyEvent fails, the dialog stays open with
// its fields as they are.
void TfmEditEvent::accept()
{
    // Without an event there is nothing to apply.
    if ((FIndex < 0 && !FInserting) || ApplyEvent())
        QDialog::accept();
}
