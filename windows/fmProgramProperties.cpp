// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmProgramProperties.h"
#include "windows/unitDialogs.h"
#include "windows/unitListStyle.h"
#include "windows/unitSettingsKeys.h"

#include "controls/cmpSpinBox.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitSoftSynth.h"
#include "util/Reg.h"
#include "windows/fmInstruments.h"
#include "windows/fmMainForm.h"
#include "windows/unitSoundFont.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWhatsThis>

namespace {

// Runs the program's settings dialog, with pages for preferences, output ports, input ports and
// the metronome. The constructor builds the pages, and FillFromMainForm then copies the current
// settings into the controls. The user works on these copies until Apply hands them to the main
// form and its parts and saves them. An output port's instrument file is different:
// btnInstrumentsClick passes it to the main form as soon as it is chosen. DefaultPort and
// SoundFontFile hold choices that the controls show only in part, and the controls below the
// output list follow its selected row.
const QString InputPortsKey = PropertiesKey + QStringLiteral("\\Input Ports");
const QString OutputPortsKey = PropertiesKey + QStringLiteral("\\Output Ports");
// PreferenceBox sets this property and ShowHelp looks it up, so both must use the same name.
const char *HelpContextProperty = "helpContext";

QCheckBox *PreferenceBox(QWidget *parent, const char *name, const QString &caption, int helpContext)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    // The caption stands left of the box.
    box->setLayoutDirection(Qt::RightToLeft);
    box->setProperty(HelpContextProperty, helpContext);
    return box;
}

QListWidget *PortList(QWidget *parent, const char *name)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    // Several ports can be marked and moved in one go.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return list;
}

// Moves the selected items of from, in list order, to the end of to.
void MoveSelected(QListWidget *from, QListWidget *to)
{
    // The index advances only when an item stays, because taking one moves the next into its
    // place. With A, B and C in the list and A and B selected, index 0 yields A, then B; C stays,
    // the index becomes 1 and the loop ends. A plain counting loop would skip B.
    for (int i = 0; i < from->count();) {
        if (from->item(i)->isSelected())
            to->addItem(from->takeItem(i));   // the item itself moves
        else
            ++i;
    }
}

bool HasSelection(const QListWidget *list)
{
    return !list->selectedItems().isEmpty();
}

} // namespace

TProgramProperties::TProgramProperties(TMainForm &mainForm, QWidget *parent)
    : QDialog(parent), FMainForm(mainForm)
{
    setObjectName(QStringLiteral("ProgramProperties"));
    setWindowTitle(QStringLiteral("Quarvel Properties"));
    // A click on this button arrives in event() as EnterWhatsThisMode.
    setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    SetDialogFrame(this);
    resize(448, 304);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    Preferences = CreatePreferencesPage();
    MIDIOut = CreateOutputPage();
    MidiInput = CreateInputPage();
    PageControl->addTab(Preferences, QStringLiteral("Preferences"));
    PageControl->addTab(MIDIOut, QStringLiteral("MIDI Output"));
    PageControl->addTab(MidiInput, QStringLiteral("MIDI Input"));
    MetronomePage = CreateMetronomePage();
    PageControl->addTab(MetronomePage, QStringLiteral("Metronome"));

    const TDialogButtons closing = CreateDialogButtons(this, false);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    // An auto-default button takes over the Enter key while it has the focus. With this off here
    // and on the buttons of the port pages, Enter stays with the dialog's default button.
    btnCancel->setAutoDefault(false);
    QHBoxLayout *buttons = closing.Row;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);

    // Comes last because it writes to controls on several pages, which must all exist.
    FillFromMainForm();
}

QWidget *TProgramProperties::CreatePreferencesPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("Preferences"));
    cbShowHints = PreferenceBox(page, "cbShowHints", QStringLiteral("Show &Hints"), hcShowHints);
    cbInitialTracksheet =
        PreferenceBox(page, "cbInitialTracksheet", QStringLiteral("Initial &Tracksheet"), hcInitialTracksheet);
    cbAutoSynchronize = PreferenceBox(page, "cbAutoSynchronize", QStringLiteral("&Auto Synchronize"), hcAutoSynchronize);
    // Shares the help context of the Initial Tracksheet box; HelpTopic has one topic for both.
    cbBoostPlaybackPriority = PreferenceBox(page, "cbBoostPlaybackPriority", QStringLiteral("&Boost Playback Priority"),
                                            hcInitialTracksheet);
    edDragNoteVolume = new TSpinBox(page);
    edDragNoteVolume->setObjectName(QStringLiteral("edDragNoteVolume"));
    // This value is the velocity of notes heard in the note editor. At 0 dragging a note is
    // silent, while an inserted note still gets at least 1.
    edDragNoteVolume->setRange(0, 127);
    edDragNoteVolume->setGroupSeparatorShown(false);
    auto *dragLabel = new QLabel(QStringLiteral("&Drag Note Volume"), page);
    dragLabel->setBuddy(edDragNoteVolume);
    edAutosaveInterval = new TSpinBox(page);
    edAutosaveInterval->setObjectName(QStringLiteral("edAutosaveInterval"));
    // The lower end has to stay 0, since Qt shows the special text only at the minimum. With a
    // minimum of 5, "Off" would stand for five seconds.
    edAutosaveInterval->setRange(0, TMainForm::MaxAutosaveInterval);
    edAutosaveInterval->setGroupSeparatorShown(false);
    edAutosaveInterval->setSuffix(QStringLiteral(" s"));
    // 0 switches autosave off.
    edAutosaveInterval->setSpecialValueText(QStringLiteral("Off"));
    auto *autosaveLabel = new QLabel(QStringLiteral("Auto&save Interval"), page);
    autosaveLabel->setBuddy(edAutosaveInterval);

    auto *column = new QVBoxLayout;
    for (QCheckBox *box : {cbShowHints, cbInitialTracksheet, cbAutoSynchronize, cbBoostPlaybackPriority})
        column->addWidget(box, 0, Qt::AlignLeft);
    auto *drag = new QHBoxLayout;
    drag->addWidget(dragLabel);
    drag->addWidget(edDragNoteVolume);
    drag->addStretch(1);
    column->addSpacing(6);
    column->addLayout(drag);
    auto *autosave = new QHBoxLayout;
    autosave->addWidget(autosaveLabel);
    autosave->addWidget(edAutosaveInterval);
    autosave->addStretch(1);
    column->addLayout(autosave);
    column->addStretch(1);
    auto *layout = new QHBoxLayout(page);
    layout->addLayout(column);
    layout->addStretch(1);
    return page;
}

QWidget *TProgramProperties::CreateOutputPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("MIDIOut"));
    auto *group = new QGroupBox(QStringLiteral("&Output Ports"), page);
    elvOutputPorts = new QTreeWidget(group);
    elvOutputPorts->setObjectName(QStringLiteral("elvOutputPorts"));
    elvOutputPorts->setColumnCount(3);
    elvOutputPorts->setHeaderLabels({QStringLiteral("No."), QStringLiteral("Port"), QStringLiteral("Instrument")});
    elvOutputPorts->setRootIsDecorated(false);
    elvOutputPorts->setAllColumnsShowFocus(true);
    elvOutputPorts->setSelectionBehavior(QAbstractItemView::SelectRows);
    elvOutputPorts->setSelectionMode(QAbstractItemView::SingleSelection);
    elvOutputPorts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    elvOutputPorts->header()->setSectionsClickable(false);
    // Grid lines between the cells. A style sheet that styles the items
    // must also give the selected ones their colours, or the style's pale
    // selection is drawn under the highlighted (white) text.
    elvOutputPorts->setStyleSheet(ReportListStyle());
    // Focus given to the group goes on to its list.
    group->setFocusProxy(elvOutputPorts);
    cbDefaultOutput = new QCheckBox(QStringLiteral("Default Port"), group);
    cbDefaultOutput->setObjectName(QStringLiteral("cbDefaultOutput"));
    btnInstruments = new QPushButton(QStringLiteral("&Instruments..."), group);
    btnInstruments->setObjectName(QStringLiteral("btnInstruments"));
    btnInstruments->setAutoDefault(false);

    auto *row = new QHBoxLayout;
    row->addWidget(cbDefaultOutput);
    row->addStretch(1);
    row->addWidget(btnInstruments);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(elvOutputPorts, 1);
    groupLayout->addLayout(row);
    groupLayout->addWidget(CreateSoundFontRow(group));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(group);

    connect(elvOutputPorts, &QTreeWidget::itemSelectionChanged, this, [this] { elvOutputPortsChange(); });
    // A double click selects the row first, so btnInstrumentsClick finds the port just as it does
    // for the button.
    connect(elvOutputPorts, &QTreeWidget::itemDoubleClicked, this, [this] { btnInstrumentsClick(); });
    // clicked is not raised by setChecked, so filling in the box when a row is selected does not
    // come back as a choice of the user.
    connect(cbDefaultOutput, &QCheckBox::clicked, this, [this] { cbDefaultOutputClick(); });
    connect(btnInstruments, &QPushButton::clicked, this, [this] { btnInstrumentsClick(); });
    return page;
}

QWidget *TProgramProperties::CreateSoundFontRow(QWidget *parent)
{
    SoundFontRow = new QWidget(parent);
    SoundFontRow->setObjectName(QStringLiteral("SoundFontRow"));
    // The list keeps its height when the row is hidden for other devices.
    QSizePolicy policy = SoundFontRow->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    SoundFontRow->setSizePolicy(policy);
    edSoundFont = new QLineEdit(SoundFontRow);
    edSoundFont->setObjectName(QStringLiteral("edSoundFont"));
    // The path changes only through ShowSoundFont, so text typed by hand never reaches Apply.
    edSoundFont->setReadOnly(true);
    edSoundFont->setMinimumWidth(edSoundFont->fontMetrics().averageCharWidth() * 24);
    lblSoundFont = new QLabel(QStringLiteral("&Soundfont"), SoundFontRow);
    lblSoundFont->setBuddy(edSoundFont);
    btnSoundFont = new QPushButton(QStringLiteral("&Browse..."), SoundFontRow);
    btnSoundFont->setObjectName(QStringLiteral("btnSoundFont"));
    btnSoundFont->setAutoDefault(false);

    auto *layout = new QHBoxLayout(SoundFontRow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lblSoundFont);
    layout->addWidget(edSoundFont, 1);
    layout->addWidget(btnSoundFont);
    connect(btnSoundFont, &QPushButton::clicked, this, [this] { btnSoundFontClick(); });
    return SoundFontRow;
}

QWidget *TProgramProperties::CreateInputPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("MidiInput"));
    auto *unselected = new QGroupBox(QStringLiteral("&Unselected Ports"), page);
    lvUnselectedPorts = PortList(unselected, "lvUnselectedPorts");
    unselected->setFocusProxy(lvUnselectedPorts);
    btnAddMidiPort = new QPushButton(QStringLiteral("&Add"), unselected);
    btnAddMidiPort->setObjectName(QStringLiteral("btnAddMidiPort"));
    btnAddMidiPort->setAutoDefault(false);
    auto *unselectedLayout = new QVBoxLayout(unselected);
    unselectedLayout->addWidget(lvUnselectedPorts, 1);
    unselectedLayout->addWidget(btnAddMidiPort, 0, Qt::AlignRight);

    auto *selected = new QGroupBox(QStringLiteral("&Selected Ports"), page);
    lvSelectedPorts = PortList(selected, "lvSelectedPorts");
    selected->setFocusProxy(lvSelectedPorts);
    btnRemoveMidiPort = new QPushButton(QStringLiteral("&Remove"), selected);
    btnRemoveMidiPort->setObjectName(QStringLiteral("btnRemoveMidiPort"));
    btnRemoveMidiPort->setAutoDefault(false);
    auto *selectedLayout = new QVBoxLayout(selected);
    selectedLayout->addWidget(lvSelectedPorts, 1);
    selectedLayout->addWidget(btnRemoveMidiPort, 0, Qt::AlignRight);

    auto *layout = new QHBoxLayout(page);
    layout->addWidget(unselected);
    layout->addWidget(selected);

    connect(lvUnselectedPorts, &QListWidget::itemSelectionChanged, this, [this] { lvUnselectedPortsChange(); });
    connect(lvSelectedPorts, &QListWidget::itemSelectionChanged, this, [this] { lvSelectedPortsChange(); });
    connect(btnAddMidiPort, &QPushButton::clicked, this, [this] { btnAddMidiPortClick(); });
    connect(btnRemoveMidiPort, &QPushButton::clicked, this, [this] { btnRemoveMidiPortClick(); });
    return page;
}

// Reads each setting from the object that holds it while the program runs, not from the saved
// values. The lists are only added to, so this must run once for each dialog.
void TProgramProperties::FillFromMainForm()
{
    cbShowHints->setChecked(FMainForm.ShowHint());
    cbInitialTracksheet->setChecked(InitialTracksheet);
    cbAutoSynchronize->setChecked(AutoSynchronize);
    edDragNoteVolume->setValue(FMainForm.DragNoteVolume());
    edAutosaveInterval->setValue(FMainForm.AutosaveInterval());
    cbBoostPlaybackPriority->setChecked(FMainForm.MidiPlayer().BoostPriority());

    const std::vector<TMidiOutputPortDetails> &outputs = FMainForm.OutputPorts();
    // Rows follow the main form's port order, and a row's index is later used as the port number
    // for the default port and the instrument file. Sorting the list would assign them to the
    // wrong ports.
    for (size_t i = 0; i < outputs.size(); ++i) {
        auto *row = new QTreeWidgetItem(elvOutputPorts);
        row->setText(0, QString::number(i));
        row->setText(1, QString::fromStdString(outputs[i].PortName));
        row->setText(2, InstrumentDisplayName(outputs[i].InstrumentFile));
    }
    // Done after the rows are in, because the widths are measured from their contents.
    for (int column = 0; column < 3; ++column)
        elvOutputPorts->resizeColumnToContents(column);

    // The item's text is the port's bare name, and Apply finds the entry again by that text.
    // Anything added to it for display would break the match.
    for (const TInputPortEntry &entry : FMainForm.InputPorts())
        (entry.Selected.Value ? lvSelectedPorts : lvUnselectedPorts)->addItem(QString::fromStdString(entry.Name));

    // Kept in a member because the check box shows only whether the selected row is the default.
    DefaultPort = FMainForm.TrackOutputs().DefaultOutputPort();
    ShowSoundFont(CurrentSoundFont());
}

void TProgramProperties::ShowSoundFont(const QString &path)
{
    // The path is kept as it was given, and only the shown text gets the platform's separators.
    // Apply compares this member with CurrentSoundFont(), and converted separators could make the
    // same file look changed.
    SoundFontFile = path;
    edSoundFont->setText(QDir::toNativeSeparators(path));
    edSoundFont->setToolTip(edSoundFont->text());
    // Where the line is too short for the whole path, the file's name shows.
    edSoundFont->setCursorPosition(int(edSoundFont->text().size()));
}

// Cuts at the first dot, not the last: "instruments/Piano.v2.ins" becomes "Piano". A name without
// a dot is shown whole, and an empty path gives an empty text.
QString TProgramProperties::InstrumentDisplayName(const std::string &path)
{
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// A context that is not listed, 0 included, gives an empty text.
QString TProgramProperties::HelpTopic(int context)
{
    switch (context) {
    case hcShowHints: return QStringLiteral("Show Hints");
    case hcInitialTracksheet: return QStringLiteral("Initial Tracksheet and Playback Priority");
    case hcAutoSynchronize: return QStringLiteral("Auto Synchronize");
    default: return {};
    }
}

void TProgramProperties::showEvent(QShowEvent *event)
{
    PageControl->setCurrentWidget(Preferences);
    btnAddMidiPort->setEnabled(HasSelection(lvUnselectedPorts));
    btnRemoveMidiPort->setEnabled(HasSelection(lvSelectedPorts));
    cbDefaultOutput->setEnabled(false);
    // With one port or none there is no default to choose, so the box is hidden.
    cbDefaultOutput->setVisible(elvOutputPorts->topLevelItemCount() > 1);
    // The button, the default box and the soundfont row all depend on a selected port;
    // elvOutputPortsChange turns them on when a row is picked.
    btnInstruments->setEnabled(false);
    SoundFontRow->setVisible(false);
    QDialog::showEvent(event);
}

void TProgramProperties::lvUnselectedPortsChange()
{
    btnAddMidiPort->setEnabled(HasSelection(lvUnselectedPorts));
}

void TProgramProperties::lvSelectedPortsChange()
{
    btnRemoveMidiPort->setEnabled(HasSelection(lvSelectedPorts));
}

void TProgramProperties::btnAddMidiPortClick()
{
    MoveSelected(lvUnselectedPorts, lvSelectedPorts);
    // Sets the button again from what is still selected in the list the items came from.
    lvUnselectedPortsChange();
}

void TProgramProperties::btnRemoveMidiPortClick()
{
    MoveSelected(lvSelectedPorts, lvUnselectedPorts);
    lvSelectedPortsChange();
}

// Brings the controls below the list in line with the selected port. With DefaultPort 2 the box is
// checked when the third row is picked and cleared for the others.
void TProgramProperties::elvOutputPortsChange()
{
    QTreeWidgetItem *row = elvOutputPorts->currentItem();
    // The current row and the selection are separate things in Qt: a row can stay current after it
    // is deselected, so both are looked at.
    const bool selected = !elvOutputPorts->selectedItems().isEmpty();
    cbDefaultOutput->setChecked(row && elvOutputPorts->indexOfTopLevelItem(row) == DefaultPort);
    cbDefaultOutput->setEnabled(selected);
    btnInstruments->setEnabled(selected);
    // The second column holds the port's name as the main form gave it. The soundfont belongs to
    // the built-in synthesizer, so the row shows only for the port with that name.
    SoundFontRow->setVisible(selected && row && row->text(1) == QLatin1String(SoftSynthName));
}

void TProgramProperties::cbDefaultOutputClick()
{
    // Only the user's own click counts, not the check set when a row is
    // selected.
    const QList<QTreeWidgetItem *> selected = elvOutputPorts->selectedItems();
    if (!cbDefaultOutput->hasFocus() || selected.isEmpty())
        return;
    // Clearing the box makes port 0 the default, so there is always one. With port 2 as the
    // default, unchecking it sets DefaultPort to 0.
    DefaultPort = cbDefaultOutput->isChecked() ? elvOutputPorts->indexOfTopLevelItem(selected.first()) : 0;
}

void TProgramProperties::btnInstrumentsClick()
{
    const QList<QTreeWidgetItem *> selected = elvOutputPorts->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *row = selected.first();
    // The row's index is the port number, as FillFromMainForm laid the rows out.
    const int port = elvOutputPorts->indexOfTopLevelItem(row);
    TInstrumentsForm instruments(this);
    instruments.SetFile(QString::fromStdString(FMainForm.PortInstrumentFile(port)));
    if (instruments.exec() != QDialog::Accepted)
        return;
    const std::string path = instruments.FileName().toStdString();
    row->setText(2, InstrumentDisplayName(path));
    // Takes effect at once and does not wait for Apply, which later reloads the instruments of the
    // ports.
    FMainForm.SetPortInstrumentFile(port, path);
}

void TProgramProperties::btnSoundFontClick()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Soundfont");
    request.DefaultSuffix = QStringLiteral("sf2");
    request.Filters = {QStringLiteral("Soundfonts (*.sf2 *.sf3)")};
    // The dialog starts from the file now chosen.
    request.FileName = SoundFontFile;
    const std::optional<QString> chosen = RunFileDialog(this, request);
    if (!chosen)
        return;
    // Checked before the path is taken over: a file that fails gives a warning, and the earlier
    // choice stays in SoundFontFile and in the box. The change of soundfont itself waits for
    // Apply.
    if (!SoundFontLooksValid(*chosen)) {
        MessageDlg(this, {QMessageBox::Warning, SoundFontLoadError(*chosen), {}, QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    ShowSoundFont(*chosen);
}

// Works in steps: preferences, input ports, default output and metronome, soundfont, and at the
// end a refresh of what depends on them. A soundfont that fails to load does not stop the refresh.
void TProgramProperties::Apply()
{
    {
        TReg properties(TRegRoot::CurrentUser, PropertiesKey, true);
        // A preference is set and written only when it differs from the live value, so settings
        // left alone are not saved again.
        if (cbShowHints->isChecked() != FMainForm.ShowHint()) {
            FMainForm.SetShowHint(cbShowHints->isChecked());
            properties.WriteBool(QStringLiteral("Show Hints"), FMainForm.ShowHint());
        }
        if (cbInitialTracksheet->isChecked() != InitialTracksheet) {
            InitialTracksheet = cbInitialTracksheet->isChecked();
            properties.WriteBool(QStringLiteral("Initial Tracksheet"), InitialTracksheet);
        }
        if (cbAutoSynchronize->isChecked() != AutoSynchronize) {
            AutoSynchronize = cbAutoSynchronize->isChecked();
            properties.WriteBool(QStringLiteral("Auto Synchronize"), AutoSynchronize);
        }
        if (cbBoostPlaybackPriority->isChecked() != FMainForm.MidiPlayer().BoostPriority()) {
            FMainForm.MidiPlayer().SetBoostPriority(cbBoostPlaybackPriority->isChecked());
            properties.WriteBool(QStringLiteral("Boost Playback Priority"), FMainForm.MidiPlayer().BoostPriority());
        }
        // The value saved is read back from the main form after it was set, not from the box, so
        // what is stored is what the program really uses.
        if (edDragNoteVolume->value() != FMainForm.DragNoteVolume()) {
            FMainForm.SetDragNoteVolume(edDragNoteVolume->value());
            properties.WriteInteger(QStringLiteral("Drag Note Volume"), FMainForm.DragNoteVolume());
        }
        if (edAutosaveInterval->value() != FMainForm.AutosaveInterval()) {
            FMainForm.SetAutosaveInterval(edAutosaveInterval->value());
            properties.WriteInteger(QStringLiteral("Autosave Interval"), FMainForm.AutosaveInterval());
        }
    }

    // A reference to the main form's own list, so the marks made below are in place when
    // OpenSelectedInputs runs. Marking a copy would leave the old inputs open.
    std::vector<TInputPortEntry> &inputs = FMainForm.InputPorts();
    // Entries are found by name without regard to case, so the text "USB MIDI" also marks an entry
    // "usb midi". Entries of the same name are marked together.
    const auto mark = [&inputs](const QListWidget *list, bool value) {
        for (int i = 0; i < list->count(); ++i)
            for (TInputPortEntry &entry : inputs)
                if (QString::fromStdString(entry.Name).compare(list->item(i)->text(), Qt::CaseInsensitive) == 0)
                    entry.Selected.Value = value;
    };
    // The selected list is marked last on purpose: when two ports share a name and stand in
    // different lists, the second pass wins and both count as selected.
    mark(lvUnselectedPorts, false);
    mark(lvSelectedPorts, true);
    {
        TReg inputPorts(TRegRoot::CurrentUser, InputPortsKey, true);
        for (const TInputPortEntry &entry : inputs) {
            const QString name = QString::fromStdString(entry.Name);
            // A selected port is stored as a value under its name, and an unselected one has its
            // value removed, so the key does not fill up with entries for ports no longer wanted.
            if (entry.Selected.Value) {
                inputPorts.WriteBool(name, true);
            } else {
                try {
                    inputPorts.DeleteValue(name);
                } catch (...) {
                    // A device that was not selected has no value to delete.
                }
            }
        }
    }

    // The chosen inputs listen from now on, not only from the next start.
    FMainForm.OpenSelectedInputs();

    FMainForm.TrackOutputs().SetDefaultOutputPort(DefaultPort);
    ApplyMetronomePage();
    {
        TReg outputPorts(TRegRoot::CurrentUser, OutputPortsKey, true);
        // Written on every Apply, changed or not, unlike the preferences above.
        outputPorts.WriteInteger(QStringLiteral("Default Port"), DefaultPort);
    }

    // ChangeSoundFont is called only when the path differs, because the second half of the
    // condition is skipped otherwise. The notice therefore appears only after a change that was
    // tried and failed.
    if (SoundFontFile != CurrentSoundFont() && !ChangeSoundFont(SoundFontFile))
        FMainForm.ShowNotice(
            {QMessageBox::Warning, SoundFontLoadError(SoundFontFile), {}, QMessageBox::Ok, QMessageBox::Ok});

    // The instruments are reloaded before the patch names are refreshed, so that the names can
    // come from newly chosen files.
    FMainForm.ReloadPortInstruments();
    FMainForm.RefreshPatchNames();
    FMainForm.CurrentTrackChanged();
    // The signal is raised on the main form, not on this dialog, and only while a track sheet
    // exists.
    if (Tracksheet)
        emit FMainForm.TrackSheetRefresh();
}

void TProgramProperties::keyPressEvent(QKeyEvent *event)
{
    // F1 is used up here and does not reach the base class.
    if (event->key() == Qt::Key_F1) {
        ShowHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TProgramProperties::event(QEvent *event)
{
    // The title bar's help button: the help of the control in focus.
    if (event->type() == QEvent::EnterWhatsThisMode) {
        // The mode is left at once, so the pointer does not stay in its question-mark form waiting
        // for a click, and the event is reported as handled.
        QWhatsThis::leaveWhatsThisMode();
        ShowHelp();
        return true;
    }
    return QDialog::event(event);
}

void TProgramProperties::ShowHelp()
{
    int context = 0;
    // Climbs from the focused control through its parents and stops at the dialog; the nearest
    // widget with a help context wins. With the Show Hints box in focus that is hcShowHints, while
    // from a port list nothing is found and the context stays 0.
    for (QWidget *widget = focusWidget(); widget && widget != this; widget = widget->parentWidget())
        if (widget->property(HelpContextProperty).isValid()) {
            context = widget->property(HelpContextProperty).toInt();
            break;
        }
    FMainForm.ShowHelpContext(context);
}
