// SPDX-License-Identifier: GPL-3.0-or-later
// The program properties dialog: the preferences, the MIDI output devices
// with the instrument file of each and the default output device, and the
// MIDI input devices to open at start-up, and the soundfont of the built-in
// synthesizer. Filled from the main window when made; Apply writes the
// settings and puts the choices into effect.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TMainForm;

// The help contexts of the preferences; each opens a page of the help.
enum THelpContext {
    hcShowHints = 10,
    hcInitialTracksheet = 11,   // also "Boost Playback Priority"
    hcAutoSynchronize = 12,
};

class TProgramProperties : public QDialog
{
    Q_OBJECT

public:
    // Fills the controls from mainForm's current values and devices.
    TProgramProperties(TMainForm &mainForm, QWidget *parent = nullptr);

    // After OK: the changed preferences, the input selection, the default
    // output device are taken and written to the settings, then every
    // device's instrument is loaded again from its file and the tracks'
    // patch names follow. A changed soundfont is loaded by the synthesizer
    // and stored; one that does not load is refused with a message and the
    // previous one stays. A settings error propagates to the caller.
    void Apply();

    // A file's name without folder, cut before its first dot.
    static QString InstrumentDisplayName(const std::string &path);
    // The help topic of a help context; empty when there is none.
    static QString HelpTopic(int context);

    // The default output device number being edited.
    int DefaultPort = 0;
    // The built-in synthesizer's soundfont being edited.
    QString SoundFontFile;

    // Handlers, as the controls run them.
    void lvUnselectedPortsChange();
    void lvSelectedPortsChange();
    void btnAddMidiPortClick();
    void btnRemoveMidiPortClick();
    void elvOutputPortsChange();
    void cbDefaultOutputClick();
    void btnInstrumentsClick();
    // Chooses the synthesizer's soundfont; a file that is no soundfont is
    // refused with a message and the previous choice stays.
    void btnSoundFontClick();

    QTabWidget *PageControl;
    QWidget *Preferences, *MIDIOut, *MidiInput;
    QCheckBox *cbShowHints, *cbInitialTracksheet, *cbAutoSynchronize, *cbBoostPlaybackPriority;
    QSpinBox *edDragNoteVolume;   // with its up-down arrows, 0..127
    // Seconds between autosaves of a song with unsaved changes, 0 for none.
    QSpinBox *edAutosaveInterval;
    QTreeWidget *elvOutputPorts;
    QCheckBox *cbDefaultOutput;
    QPushButton *btnInstruments;
    // Shown while the built-in synthesizer is the selected device.
    QWidget *SoundFontRow;
    QLabel *lblSoundFont;
    QLineEdit *edSoundFont;   // read-only: the file chosen
    QPushButton *btnSoundFont;
    QListWidget *lvUnselectedPorts, *lvSelectedPorts;
    // The "Metronome" page: where and how it clicks, and the count-in.
    QWidget *MetronomePage;
    QComboBox *cbMetronomeDevice;      // "Default Output" first, then the output devices
    QSpinBox *edMetronomeChannel;      // 1..16
    QSpinBox *edAccentNote, *edNote, *edAccentVelocity, *edVelocity; // 0..127
    QCheckBox *cbClickOnlyWhileRecording;
    QComboBox *cbCountInBars;          // 0, 1, 2
    QPushButton *btnAddMidiPort, *btnRemoveMidiPort;
    QPushButton *btnOk, *btnCancel;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    QWidget *CreatePreferencesPage();
    QWidget *CreateOutputPage();
    QWidget *CreateInputPage();
    QWidget *CreateMetronomePage();
    void ApplyMetronomePage();
    QWidget *CreateSoundFontRow(QWidget *parent);
    void ShowSoundFont(const QString &path);
    void FillFromMainForm();
    // Opens the help page of the focused control's context (or of the
    // dialog as a whole).
    void ShowHelp();

    TMainForm &FMainForm;
};
