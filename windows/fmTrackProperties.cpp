// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmTrackProperties.h"

#include "controls/cmpSpinBox.h"
#include "engine/cmpInstrument.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/fmSelectTrack.h"
#include "windows/unitDialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <mutex>

namespace {

// Runs the track properties dialog and writes its result back to the song. EditTrackProperties
// fills the boxes from the current track and sets the patch source, and showing the dialog then
// lists the patches and looks up the one in the boxes. While it is open, the port and channel
// rebuild that list, the bank and program select an entry in it, and a chosen entry fills both
// boxes. On OK the values go through the session to the track, its patch name is looked up again
// and the main window is refreshed.
QSpinBox *NewUpDown(QWidget *parent, const char *name, int minimum, int maximum)
{
    auto *box = new TSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    return box;
}

// Reads the text instead of value(), which can still return the last valid number while the user
// is editing. With the box emptied, cleanText gives an empty text, toInt fails and the result is
// empty, so no patch is matched to a number that is no longer shown.
std::optional<int> NumberIn(const QSpinBox *box)
{
    bool ok = false;
    const int value = box->cleanText().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

TTrackPropertiesForm::TTrackPropertiesForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TrackPropertiesForm"));
    setWindowTitle(QStringLiteral("Track Properties"));
    SetDialogFrame(this);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The general page comes first: CreatePatchPage connects to udChannel, which is created there.
    CreateGeneralPage();
    CreatePatchPage();

    const TDialogButtons closing = CreateDialogButtons(this, true);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    btnHelp = closing.Help;
    QHBoxLayout *buttons = closing.Row;
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);

    PageControl->setCurrentWidget(pgGeneral);
    resize(ClientWidth, ClientHeight);
}

void TTrackPropertiesForm::CreateGeneralPage()
{
    // Created without a parent; addTab at the end hands the page to the tab widget, which then
    // owns it.
    pgGeneral = new QWidget;
    pgGeneral->setObjectName(QStringLiteral("pgGeneral"));
    edTitle = new QLineEdit(pgGeneral);
    edTitle->setObjectName(QStringLiteral("edTitle"));
    edTitle->setMinimumWidth(325);
    udChannel = NewUpDown(pgGeneral, "udChannel", 1, 16);
    udChannel->setValue(1);

    auto *form = new QFormLayout(pgGeneral);
    auto *titleLabel = new QLabel(QStringLiteral("&Title"), pgGeneral);
    titleLabel->setBuddy(edTitle);
    auto *channelLabel = new QLabel(QStringLiteral("&Channel"), pgGeneral);
    channelLabel->setBuddy(udChannel);
    form->addRow(titleLabel, edTitle);
    form->addRow(channelLabel, udChannel);
    // Keeps the form layout from stretching a box for two digits across the whole page.
    udChannel->setMaximumWidth(udChannel->sizeHint().width() + 16);
    PageControl->addTab(pgGeneral, QStringLiteral("General"));
}

void TTrackPropertiesForm::CreatePatchPage()
{
    pgPatchDetails = new QWidget;
    pgPatchDetails->setObjectName(QStringLiteral("pgPatchDetails"));
    cbPort = new QComboBox(pgPatchDetails);
    cbPort->setObjectName(QStringLiteral("cbPort"));
    udBank = NewUpDown(pgPatchDetails, "udBank", 0, 127);
    udPatch = NewUpDown(pgPatchDetails, "udPatch", 0, 127);
    cbInstrument = new QComboBox(pgPatchDetails);
    cbInstrument->setObjectName(QStringLiteral("cbInstrument"));
    cbInstrument->setMaxVisibleItems(16);
    stComment = new QLabel(pgPatchDetails);
    stComment->setObjectName(QStringLiteral("stComment"));
    stComment->setWordWrap(true);
    stComment->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *commentPanel = new QFrame(pgPatchDetails);
    commentPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto *commentLayout = new QVBoxLayout(commentPanel);
    commentLayout->setContentsMargins(4, 4, 4, 4);
    commentLayout->addWidget(stComment);
    // Room for three lines of text plus the 4 pixel margins above and below. With a font height of
    // 16 that is 56 pixels, kept even when there is no comment.
    commentPanel->setMinimumHeight(stComment->fontMetrics().height() * 3 + 8);

    const auto label = [this](const QString &caption, QWidget *buddy) {
        auto *result = new QLabel(caption, pgPatchDetails);
        result->setBuddy(buddy);
        return result;
    };
    auto *form = new QFormLayout(pgPatchDetails);
    form->addRow(label(QStringLiteral("Por&t"), cbPort), cbPort);
    auto *numbers = new QHBoxLayout;
    numbers->addWidget(udBank);
    numbers->addSpacing(12);
    numbers->addWidget(label(QStringLiteral("&Patch"), udPatch));
    numbers->addWidget(udPatch);
    numbers->addStretch(1);
    form->addRow(label(QStringLiteral("&Bank"), udBank), numbers);
    form->addRow(label(QStringLiteral("&Instrument"), cbInstrument), cbInstrument);
    form->addRow(new QLabel(QStringLiteral("Comment"), pgPatchDetails), commentPanel);
    PageControl->addTab(pgPatchDetails, QStringLiteral("Patch"));

    // The activated signal comes from the user's choice, not from setCurrentIndex.
    // EditTrackProperties, which sets the port in code, therefore has to set the patch source
    // itself.
    connect(cbPort, &QComboBox::activated, this, &TTrackPropertiesForm::cbPortChange);
    // Every change of the boxes' text, typed or stepped, matches again.
    // (The spin box reports only texts that are numbers; its edit line
    // reports every text, an empty one too.)
    for (QSpinBox *box : {udBank, udPatch})
        connect(box->findChild<QLineEdit *>(), &QLineEdit::textChanged, this, &TTrackPropertiesForm::MatchPatch);
    // Only the user's choice fills the boxes; MatchPatch's own selection
    // does not.
    connect(cbInstrument, &QComboBox::activated, this, &TTrackPropertiesForm::cbInstrumentChange);
    // The percussion channel offers the instrument's drum kits.
    connect(udChannel, &QSpinBox::valueChanged, this, [this] {
        FillPatchList();
        MatchPatch();
    });
}

void TTrackPropertiesForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. The list is already built then and is left alone.
    if (event->spontaneous())
        return;
    setWindowTitle(QStringLiteral("Track Properties - Track %1").arg(FTrackNumber));
    FillPatchList();
    MatchPatch();
}

std::optional<int> TTrackPropertiesForm::BankValue() const
{
    return NumberIn(udBank);
}

std::optional<int> TTrackPropertiesForm::PatchValue() const
{
    return NumberIn(udPatch);
}

// Call MatchPatch afterwards. Clearing loses the selection, and adding the first entry to an empty
// combo box selects it, whatever the bank and program boxes say. Without a source the list just
// stays empty.
void TTrackPropertiesForm::FillPatchList()
{
    cbInstrument->clear();
    if (!FPatchSource)
        return;
    // Each entry keeps the index of its patch in the instrument.
    const int channel = udChannel->value() - 1;
    for (int i = 0; i < FPatchSource->PatchCount(); ++i)
        if (const TPatch *patch = FPatchSource->Patches(i); FPatchSource->PatchOnChannel(*patch, channel))
            cbInstrument->addItem(QString::fromStdString(patch->PatchName()), i);
}

// An entry's position is not its patch index, because patches that do not play on the channel are
// left out. If the first 40 are skipped, entry 0 carries index 40. The index is checked against
// the present source, which may have been replaced since the list was filled.
const TPatch *TTrackPropertiesForm::ListedPatch(int entry) const
{
    if (!FPatchSource || entry < 0 || entry >= cbInstrument->count())
        return nullptr;
    const int index = cbInstrument->itemData(entry).toInt();
    return index < FPatchSource->PatchCount() ? FPatchSource->Patches(index) : nullptr;
}

void TTrackPropertiesForm::MatchPatch()
{
    // Runs while the user types, so half-finished numbers are matched too: typing 12 first looks
    // for program 1 and then for program 12.
    const std::optional<int> bank = BankValue();
    const std::optional<int> program = PatchValue();
    if (FPatchSource && bank && program) {
        for (int i = 0; i < cbInstrument->count(); ++i) {
            const TPatch *patch = ListedPatch(i);
            if (patch && patch->BankNo() == *bank && patch->PatchNo() == *program) {
                cbInstrument->setCurrentIndex(i);
                stComment->setText(QString::fromStdString(patch->Comment()));
                return;
            }
        }
    }
    cbInstrument->setCurrentIndex(-1);
    stComment->clear();
}

void TTrackPropertiesForm::cbPortChange()
{
    // The bank and program boxes keep their numbers, which are then looked up in the new device's
    // instrument. With no instrument the list empties and the comment goes.
    FPatchSource = MainForm ? MainForm->PortInstrument(cbPort->currentIndex()) : nullptr;
    FillPatchList();
    MatchPatch();
}

void TTrackPropertiesForm::cbInstrumentChange()
{
    const TPatch *patch = ListedPatch(cbInstrument->currentIndex());
    if (!patch)
        return;
    {
        // Both boxes change before the patch is matched again, so the match
        // is made with the chosen bank and program together.
        const QSignalBlocker blockBank(udBank);
        const QSignalBlocker blockPatch(udPatch);
        udBank->setValue(patch->BankNo());
        udPatch->setValue(patch->PatchNo());
    }
    // Selects the entry from the new numbers and brings its comment up to date.
    MatchPatch();
}

// ------------------------------------------------------------ main window

void TMainForm::EditTrackProperties()
{
    // Read once, so that the dialog and the steps after it work on the same track number.
    const int number = FCurrentTrack;
    // The track list has no gaps, so a new track brings the ones below it;
    // the sheet and the selection go up to 255, and so do new tracks.
    if (number < 0 || number > TSelectTrackForm::MaxTrack) {
        MessageDlg(this, {QMessageBox::Warning,
                          QStringLiteral("Track %1 cannot be made: track numbers go from 0 to %2.")
                              .arg(number)
                              .arg(TSelectTrackForm::MaxTrack),
                          {}, QMessageBox::Ok, QMessageBox::Ok});
        return;
    }

    // The main window is the dialog's parent, but the pointer here deletes it first. A deleted
    // child leaves its parent's list, so it is not deleted twice.
    auto dialog = std::make_unique<TTrackPropertiesForm>(this);
    dialog->SetTrackNumber(number);
    for (const TMidiOutputPortDetails &port : FOutputPorts)
        dialog->cbPort->addItem(QString::fromStdString(port.PortName));
    // For a number the song does not have yet, the boxes keep their starting values: no title,
    // channel 1, bank 0 and patch 0.
    if (number < FMidiData->TrackCount()) {
        const TMidiTrackStream *track = FMidiData->GetTrack(number);
        dialog->edTitle->setText(QString::fromStdString(track->GetName()));
        // Channels are stored from 0 and shown from 1. A stored 9 appears as 10, and OK takes the
        // 1 off again.
        dialog->udChannel->setValue(track->Channel + 1);
        dialog->udBank->setValue(track->Bank);
        dialog->udPatch->setValue(track->Patch);
    }
    const int port = FTrackOutputs->PortOf(number);
    dialog->cbPort->setCurrentIndex(port);
    // Has to be set before exec, because the dialog fills its patch list from this source when it
    // is shown. The setValue calls above come too early to fill it.
    dialog->SetPatchSource(PortInstrument(port));
    if (dialog->exec() != QDialog::Accepted)
        return;

    // Without a device list (no devices) the track stays on its device.
    const int chosenPort = dialog->cbPort->currentIndex() >= 0 ? dialog->cbPort->currentIndex() : port;
    // A device that will not open is reported once the track is set up.
    // The bank is not stored: the track keeps its own.
    const std::exception_ptr routingError =
        FSession->SetTrackProperties(number, dialog->edTitle->text().toStdString(),
                                     uint8_t(dialog->udChannel->value() - 1), uint8_t(dialog->udPatch->value()),
                                     chosenPort);
    {
        // Fetched after SetTrackProperties, since a new track does not exist before that call.
        TMidiTrackStream *track = FMidiData->GetTrack(number);
        const TTrackOutput *output = FTrackOutputs->Items(number);
        // Looks the patch up by what the track now holds, so the bank is the track's own and not
        // the one in the box. Without an output or a matching patch the name becomes empty.
        const TPatch *patch =
            output ? FindPatch(output->PortId(), track->Patch, track->Bank, track->Channel) : nullptr;
        track->PatchName = patch ? patch->PatchName() : std::string();
    }
    dialog.reset();
    // The windows are updated before the routing error is thrown again, so they show the track's
    // new state even when its device failed to open.
    CurrentTrackChanged();
    SongChanged();
    if (routingError)
        std::rethrow_exception(routingError);
}
