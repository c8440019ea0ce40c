// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmSongProperties.h"

#include "windows/fmGotoPosition.h"
#include "windows/fmSignature.h"
#include "windows/fmMainForm.h"
#include "windows/unitDialogs.h"
#include "windows/unitApplication.h"
#include "windows/unitListStyle.h"
#include "engine/cmpMidiPosition.h"
#include "engine/unitBarPlaces.h"
#include "engine/unitTrackEdits.h"
#include "model/cmpMidiData.h"
#include "model/unitResolution.h"
#include "controls/cmpSpinBox.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Shows a song's header values and its signatures, and turns the user's edits into session
// commands. FillSignatures walks track 0 and makes a row for each time or key signature, keeping
// the raw tick, bar and values in the item; the commands read those back instead of the displayed
// text. Insert and edit ask through AskSignature, delete does not, and all three run through
// RunSignatureEdit, which notifies the main window and refills the lists. Signature edits
// therefore apply at once, while a new resolution is applied by SongPropertiesClick after OK.
// SetSession must come first, as the signature buttons stay disabled without a song.
constexpr uint8_t MetaTimeSignature = 0x58;
constexpr uint8_t MetaKeySignature = 0x59;

QLineEdit *NewEdit(QWidget *parent, const char *name, int maxLength)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    return edit;
}

QPushButton *NewButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

} // namespace

TSongPropertiesForm::TSongPropertiesForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SongPropertiesForm"));
    setWindowTitle(QStringLiteral("Song Properties"));
    SetDialogFrame(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));

    tsGeneral = new QWidget;
    tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
    edFormat = NewEdit(tsGeneral, "edFormat", 32767);
    // The format and the track count are for display; of the three fields on this page the
    // resolution alone can be edited.
    edFormat->setEnabled(false);
    // Room for every value of the file's 16-bit header fields.
    edNumberOfTracks = NewEdit(tsGeneral, "edNumberOfTracks", 5);
    edNumberOfTracks->setEnabled(false);
    edResolution = NewEdit(tsGeneral, "edResolution", 5);
    auto *general = new QFormLayout(tsGeneral);
    const auto label = [](const QString &caption, QWidget *buddy) {
        auto *result = new QLabel(caption, buddy->parentWidget());
        result->setBuddy(buddy);
        return result;
    };
    general->addRow(label(QStringLiteral("MIDI &Format"), edFormat), edFormat);
    general->addRow(label(QStringLiteral("Number of &tracks"), edNumberOfTracks), edNumberOfTracks);
    auto *resolution = new QHBoxLayout;
    resolution->addWidget(edResolution);
    resolution->addWidget(new QLabel(QStringLiteral("pulses per quarter-note"), tsGeneral));
    resolution->addStretch(1);
    general->addRow(label(QStringLiteral("&Resolution"), edResolution), resolution);
    PageControl->addTab(tsGeneral, QStringLiteral("General"));

    // SignaturePage sets the list and button pointers through its reference parameters, so they
    // must not be named or connected before this call.
    tsTimeSig = SignaturePage(QStringLiteral("&Time Signatures"), lvTimeSignatures, 137, btnInsertTimeSignature,
                              btnEditTimeSignature, btnDeleteTimeSignature);
    tsTimeSig->setObjectName(QStringLiteral("tsTimeSig"));
    lvTimeSignatures->setObjectName(QStringLiteral("lvTimeSignatures"));
    btnInsertTimeSignature->setObjectName(QStringLiteral("btnInsertTimeSignature"));
    btnEditTimeSignature->setObjectName(QStringLiteral("btnEditTimeSignature"));
    btnDeleteTimeSignature->setObjectName(QStringLiteral("btnDeleteTimeSignature"));
    PageControl->addTab(tsTimeSig, QStringLiteral("Time Signatures"));
    tsKeySignatures = SignaturePage(QStringLiteral("&Key Signatures"), lvKeySignatures, 119, btnInsertKeySignature,
                                    btnEditKeySignature, btnDeleteKeySignature);
    tsKeySignatures->setObjectName(QStringLiteral("tsKeySignatures"));
    lvKeySignatures->setObjectName(QStringLiteral("lvKeySignatures"));
    btnInsertKeySignature->setObjectName(QStringLiteral("btnInsertKeySignature"));
    btnEditKeySignature->setObjectName(QStringLiteral("btnEditKeySignature"));
    btnDeleteKeySignature->setObjectName(QStringLiteral("btnDeleteKeySignature"));
    // Wires one button to a command that serves both pages, with key telling it which list to use.
    // The command and the flag are captured by copy, because the click comes long after this
    // helper has returned.
    const auto guarded = [this](QPushButton *button, void (TSongPropertiesForm::*command)(bool), bool key) {
        connect(button, &QPushButton::clicked, this, [this, command, key] { RunGuarded([=, this] { (this->*command)(key); }); });
    };
    guarded(btnInsertTimeSignature, &TSongPropertiesForm::InsertSignature, false);
    guarded(btnEditTimeSignature, &TSongPropertiesForm::EditSignature, false);
    guarded(btnDeleteTimeSignature, &TSongPropertiesForm::DeleteSignature, false);
    guarded(btnInsertKeySignature, &TSongPropertiesForm::InsertSignature, true);
    guarded(btnEditKeySignature, &TSongPropertiesForm::EditSignature, true);
    guarded(btnDeleteKeySignature, &TSongPropertiesForm::DeleteSignature, true);
    // Each handler captures its own list by value, and comparing it with lvKeySignatures tells the
    // double-click which kind of signature to edit.
    for (QTreeWidget *list : {lvTimeSignatures, lvKeySignatures}) {
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this, list] { RunGuarded([this, list] { EditSignature(list == lvKeySignatures); }); });
    }
    PageControl->addTab(tsKeySignatures, QStringLiteral("Key Signatures"));
    PageControl->setCurrentWidget(tsTimeSig);

    const TDialogButtons closing = CreateDialogButtons(this, true);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
    QHBoxLayout *buttons = closing.Row;
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);
    resize(ClientWidth, ClientHeight);
}

// Builds the layout both signature pages share and hands the new list and buttons back through the
// reference parameters; the caller gives them their object names.
QWidget *TSongPropertiesForm::SignaturePage(const QString &group, QTreeWidget *&list, int signatureWidth,
                                            QPushButton *&insert, QPushButton *&edit, QPushButton *&remove)
{
    // The page has no parent yet; adding it to the tab widget gives it one, which then owns it.
    auto *page = new QWidget;
    auto *box = new QGroupBox(group, page);
    list = new QTreeWidget(box);
    list->setColumnCount(2);
    list->setHeaderLabels({QStringLiteral("Position"), QStringLiteral("Signature")});
    list->setRootIsDecorated(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The commands look at the first selected row alone, so selecting several must not be
    // possible.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without this the header would stretch the signature column and override the width set below.
    list->header()->setStretchLastSection(false);
    // Wide enough for a four-digit bar in the current font plus 16 pixels, but never under 81.
    list->setColumnWidth(0, std::max(81, list->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-000")) + 16));
    list->setColumnWidth(1, signatureWidth);
    list->setStyleSheet(ReportListStyle());
    insert = NewButton(box, "", QStringLiteral("&Insert"));
    edit = NewButton(box, "", QStringLiteral("&Edit"));
    remove = NewButton(box, "", QStringLiteral("&Delete"));
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(insert);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto *inner = new QHBoxLayout(box);
    inner->addWidget(list, 1);
    inner->addLayout(buttons);
    auto *outer = new QVBoxLayout(page);
    outer->addWidget(box);
    return page;
}

void TSongPropertiesForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    UpdateButtons();
}

namespace {

// What an item of the lists holds besides its texts.
enum TItemRole { TickRole = Qt::UserRole, BarRole, FirstRole, SecondRole };

} // namespace

void TSongPropertiesForm::UpdateButtons()
{
    // A song with a map track takes new signatures; a selected one can be
    // edited, and deleted unless it is the first bar's.
    const bool map = FSong && FSong->TrackCount() > 0;
    const auto update = [map](QTreeWidget *list, QPushButton *insert, QPushButton *edit, QPushButton *remove) {
        const QList<QTreeWidgetItem *> selected = list->selectedItems();
        const bool one = map && !selected.isEmpty();
        insert->setEnabled(map);
        edit->setEnabled(one);
        // Testing one first keeps front() from being called on an empty selection. The tick test
        // matches the one in DeleteSignature.
        remove->setEnabled(one && selected.front()->data(0, TickRole).toInt() > 0);
    };
    update(lvTimeSignatures, btnInsertTimeSignature, btnEditTimeSignature, btnDeleteTimeSignature);
    update(lvKeySignatures, btnInsertKeySignature, btnEditKeySignature, btnDeleteKeySignature);
}

// Keeps plain pointers to the session and its song, so both must outlive their use by the dialog.
// A null session empties the lists and disables the signature buttons; changed may be empty, as
// RunSignatureEdit tests it before calling.
void TSongPropertiesForm::SetSession(TSongSession *session, std::function<void()> changed)
{
    FSession = session;
    FSong = session ? &session->Song() : nullptr;
    FChanged = std::move(changed);
    FillSignatures();
}

// Rebuilds both lists from track 0. All earlier row items are deleted and the selection is lost,
// so no item pointer may be kept across a call.
void TSongPropertiesForm::FillSignatures()
{
    lvTimeSignatures->clear();
    lvKeySignatures->clear();
    if (FSong && FSong->TrackCount() > 0) {
        TMidiPosition position;
        // The position needs the song before it can turn ticks into bars and beats.
        position.SetMidiData(FSong);
        const TMidiTrackStream *track = FSong->GetTrack(0);
        for (int i = 0; i < track->EventCount(); ++i) {
            const TTrackEvent *event = track->GetEvent(i);
            // Bar, Beat and Tick are read from this object further down, so it has to be moved to
            // the event's time first.
            position.SetPosition(event->Time);
            // The length test makes sure that the type byte, block[0], exists.
            if (event->Data.Status != Midi::Meta || event->DataLength < 1)
                continue;
            const uint8_t *block = track->BlockData(event);
            if (!block)
                continue;
            const QString place = PositionText(position.Bar(), position.Beat(), position.Tick());
            // The block holds the meta type, then the event's data.
            const uint8_t first = event->DataLength > 1 ? block[1] : 0;
            // Bytes missing from a short event count as 0 instead of being read past its end. A
            // time signature with data bytes 6 and 3 is listed as "6/8".
            const uint8_t second = event->DataLength > 2 ? block[2] : 0;
            QTreeWidgetItem *item = nullptr;
            if (block[0] == MetaTimeSignature)
                item = new QTreeWidgetItem(lvTimeSignatures, {place, TimeSignatureText(first, second)});
            else if (block[0] == MetaKeySignature)
                item = new QTreeWidgetItem(lvKeySignatures, {place, KeySignatureText(int8_t(first), second)});
            // Other meta events, such as names or tempo, leave item null and get no row.
            if (item) {
                // The commands need exact numbers, which the texts do not always give back: a key
                // outside the table is shown as "?".
                item->setData(0, TickRole, event->Time);
                item->setData(0, BarRole, position.Bar());
                // The sharps are a signed byte and the numerator an unsigned one, so a byte of 254
                // is kept as -2 for a key but as 254 for a time signature.
                item->setData(0, FirstRole, int(block[0] == MetaKeySignature ? int(int8_t(first)) : int(first)));
                item->setData(0, SecondRole, int(second));
            }
        }
    }
    // Refilling leaves nothing selected, so Edit and Delete have to be disabled again.
    UpdateButtons();
}

// Asks for a signature without changing the song. The parameters carry the starting values in and
// the chosen ones out, and stay untouched on Cancel. With key set, first is the count of sharps
// (negative for flats) and second is 1 for minor; otherwise they are the numerator and the
// denominator's exponent.
bool TSongPropertiesForm::AskSignature(bool key, int32_t &bar, int &first, int &second, bool firstBar)
{
    TSignatureForm dialog(key ? TSignatureForm::TKind::Key : TSignatureForm::TKind::Time, BarCountOf(FSong), this);
    // Bars count from zero in this class and from one in the dialog: bar 4 is shown as 5 and
    // turned back after OK.
    dialog.SetBar(bar + 1);
    // The first bar's signature stays at the first bar.
    dialog.edBar->setEnabled(!firstBar);
    if (key)
        dialog.SetKey(first, second != 0);
    else
        dialog.SetTime(first, second);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    bar = dialog.Bar() - 1;
    first = key ? dialog.SharpsOrFlats() : dialog.Numerator();
    second = key ? int(dialog.Minor()) : dialog.Exponent();
    return true;
}

// Runs change (a command of the session), showing a refused one in a message
// box; the views and the lists follow.
static void RunSignatureEdit(TSongPropertiesForm &form, const std::function<void()> &changed,
                             const std::function<void()> &change)
{
    // A refused command throws before changed is reached, so the views are told about successful
    // edits alone. Exceptions of other types pass through to the caller, and the lists are then
    // not refilled.
    try {
        change();
        if (changed)
            changed();
    } catch (const ETrackEdit &error) {
        MessageDlg(&form, {QMessageBox::Warning, QString::fromStdString(error.Message()), {}, QMessageBox::Ok,
                           QMessageBox::Ok});
    }
    // Refills after a refusal too. This deletes the row the command came from, which is why the
    // callers copy its data out beforehand.
    form.FillSignatures();
}

// Offers the bar after the selected signature as the starting point, then inserts whatever bar and
// values the dialog returns.
void TSongPropertiesForm::InsertSignature(bool key)
{
    if (!FSong || FSong->TrackCount() == 0)
        return;
    QTreeWidget *list = key ? lvKeySignatures : lvTimeSignatures;
    // After the selected signature's bar, or at the first bar.
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    int32_t bar = selected.isEmpty() ? 0 : selected.front()->data(0, BarRole).toInt() + 1;
    // Keeps the suggestion inside the song: with the last of 8 bars selected (bar 7), 8 is brought
    // back to 7.
    bar = std::min(bar, BarCountOf(FSong) - 1);
    // The dialog opens with C major (no sharps, not minor) or with 4/4, whose denominator is given
    // as exponent 2.
    int first = key ? 0 : 4, second = key ? 0 : 2;
    if (!AskSignature(key, bar, first, second, false))
        return;
    // A local copy lets the lambda below capture the session pointer itself instead of this
    // dialog.
    TSongSession *session = FSession;
    RunSignatureEdit(*this, FChanged, [=] { session->InsertSignature(key, bar, first, second); });
}

void TSongPropertiesForm::EditSignature(bool key)
{
    QTreeWidget *list = key ? lvKeySignatures : lvTimeSignatures;
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    // A double-click gets here without passing through the Edit button, so the conditions that
    // enable the button are tested again.
    if (!FSong || FSong->TrackCount() == 0 || selected.isEmpty())
        return;
    // The tick stays as read from the row while the dialog may alter bar, so the command receives
    // both the signature's old place and the bar chosen for it.
    const int32_t tick = selected.front()->data(0, TickRole).toInt();
    int32_t bar = selected.front()->data(0, BarRole).toInt();
    int first = selected.front()->data(0, FirstRole).toInt();
    int second = selected.front()->data(0, SecondRole).toInt();
    // A signature at tick 0 may change its values but not its bar, so the bar box is locked for
    // it.
    if (!AskSignature(key, bar, first, second, tick == 0))
        return;
    TSongSession *session = FSession;
    RunSignatureEdit(*this, FChanged, [=] { session->ChangeSignature(key, tick, bar, first, second); });
}

// Removes the selected signature at once, without a confirmation. The row's tick identifies it to
// the session.
void TSongPropertiesForm::DeleteSignature(bool key)
{
    QTreeWidget *list = key ? lvKeySignatures : lvTimeSignatures;
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    if (!FSong || selected.isEmpty())
        return;
    const int32_t tick = selected.front()->data(0, TickRole).toInt();
    if (tick <= 0)
        return; // the first bar keeps its signature
    TSongSession *session = FSession;
    RunSignatureEdit(*this, FChanged, [=] { session->RemoveSignature(key, tick); });
}

// Bar and beat come in counted from zero and are shown from one, while the tick is shown as it is:
// 0, 1, 5 gives "1-02-005". The padding keeps beats and ticks aligned in the list.
QString TSongPropertiesForm::PositionText(int32_t bar, int32_t beat, int32_t tick)
{
    return QStringLiteral("%1-%2-%3")
        .arg(bar + 1)
        .arg(beat + 1, 2, 10, QLatin1Char('0'))
        .arg(tick, 3, 10, QLatin1Char('0'));
}

QString TSongPropertiesForm::TimeSignatureText(uint8_t numerator, uint8_t exponent)
{
    // 2 to the power of the exponent; exponents that would shift every bit
    // out give 0, as a 32-bit shift does.
    const uint32_t denominator = exponent < 32 ? (1u << exponent) : 0u;
    // Exponent 3 gives 8; an exponent of 40 gives a denominator of 0.
    return QStringLiteral("%1/%2").arg(numerator).arg(denominator);
}

QString TSongPropertiesForm::KeySignatureText(int8_t sharpsOrFlats, uint8_t minor)
{
    // From 7 flats to 7 sharps, the keys along the circle of fifths.
    static const char *const Major[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                          "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
    // Each entry is the relative minor of the major key at the same index: 3 flats is index 4,
    // giving "Eb" or "C".
    static const char *const Minor[15] = {"Ab", "Eb", "Bb", "F", "C",  "G",  "D", "A",
                                          "E",  "B",  "F#", "C#", "G#", "D#", "A#"};
    // Any nonzero minor byte counts as minor. Both endings must stay four characters long, because
    // the signature dialog cuts exactly that many off to get the bare key.
    const QString mode = minor ? QStringLiteral(" Min") : QStringLiteral(" Maj");
    // A file can hold any byte here, so the range is tested before it becomes a table index. A
    // value of 9 is shown as "? Maj" or "? Min".
    if (sharpsOrFlats < -7 || sharpsOrFlats > 7)
        return QStringLiteral("?") + mode;
    return QString::fromLatin1((minor ? Minor : Major)[sharpsOrFlats + 7]) + mode;
}

void TMainForm::SongPropertiesClick()
{
    auto dialog = std::make_unique<TSongPropertiesForm>(this);

    dialog->edResolution->setText(QString::number(FMidiData->PPQN()));
    dialog->edFormat->setText(QStringLiteral("Type %1").arg(FMidiData->Format()));
    dialog->edNumberOfTracks->setText(QString::number(FMidiData->TrackCount()));
    // Signature edits reach the song at once, as one step each, and the
    // views (their bar rulers) follow.
    dialog->SetSession(FSession.get(), [this] { SongChanged(); });
    // Cancel drops just the resolution typed in; signature edits made while the dialog was open
    // have already reached the song and stay.
    if (dialog->exec() != QDialog::Accepted)
        return;

    const int resolution = StrToInt(dialog->edResolution->text());
    // Every tick position and time is divided by the resolution; a division
    // with its top bit set means time code in a file, unless the song came
    // with such a value already (kept as it was).
    const int largest = std::max<int>(MaxResolution, FMidiData->PPQN());
    // A refused value leaves the old resolution in place and ends the command here, as the dialog
    // has already closed.
    if (resolution < 1 || resolution > largest) {
        MessageDlg(this, {QMessageBox::Warning,
                          QStringLiteral("The resolution must lie between 1 and %1 pulses per quarter-note; the "
                                         "song keeps %2.")
                              .arg(largest)
                              .arg(FMidiData->PPQN()),
                          {}, QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    // An unchanged resolution skips the conversion, so pressing OK without a new value issues no
    // command to the session.
    if (resolution != FMidiData->PPQN()) {
        // The music stays the same: every event, the takes, the selection
        // and the play position keep their places in it, in the new ticks.
        const int32_t from = FMidiData->PPQN();
        // The old resolution had to be saved before this call, since the selection below is scaled
        // from it.
        FSession->SetResolution(resolution);
        // The selection is held by the main window in ticks, so it is converted here along with
        // the song. Going from 480 to 960, a start at tick 240 becomes 480, still half a
        // quarter-note in.
        FSelectionStart = TMidiTrackStream::ScaleTime(FSelectionStart, from, resolution);
        FSelectionEnd = TMidiTrackStream::ScaleTime(FSelectionEnd, from, resolution);
    }
    // Reached on each accepted dialog with a valid resolution, changed or not, and after the
    // selection is scaled, so that the views do not redraw with old ticks.
    SongChanged();
    UpdateDisplays();
}
