// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesizer's soundfont in the program properties: shown for
// "Quarvel Synth" only, chosen with a file dialog, loaded by the synthesizer
// when confirmed and stored; a file that does not load is refused and the
// previous sound stays; the stored choice is loaded again at start-up.
#include "tests/windows/appFixtures.h"

#include "platform/unitSoftSynth.h"
#include "windows/fmProgramProperties.h"
#include "windows/unitSoundFont.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

using namespace AppTest;

namespace {

const QString PropertiesKey = "Software\\Vantrel\\Quarvel 3\\Properties";

QString StoredSoundFont()
{
    TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
    return reg.ReadString("Soundfont", "(missing)");
}

std::vector<std::string> Loaded(const std::string &file)
{
    return {file};
}

class SoundFontPropertiesTest : public TMainFormTest
{
protected:
    void SetUp() override
    {
        TMainFormTest::SetUp();
        Default = FindSoundFont();
        ASSERT_FALSE(Default.empty()) << "install timgm6mb-soundfont or fluid-soundfont-gm";
        // The machine's soundfont under another name.
        Copy = Songs.File("Another Font.sf2");
        std::filesystem::create_symlink(Default, Copy);
        NotASoundFont = Songs.Write("notes.sf2", Text("These are not samples.\n"));
        // A soundfont's header and nothing after it: taken for a soundfont
        // when chosen, but it does not load.
        HeaderOnly = Songs.Write("empty.sf2", Text(std::string("RIFF\4\0\0\0sfbk", 12)));
    }
    void TearDown() override
    {
        Dialog.reset();
        TMainFormTest::TearDown();
        SetMidiService(nullptr);
        SetSoftSynthSoundFont("");
        SetSoundFontFolders({});
        unsetenv("QUARVEL_SYNTH_WAV");
    }

    // The synthesizer as the only output device, rendering into a file.
    void UseSynth()
    {
        setenv("QUARVEL_SYNTH_WAV", Songs.File("synth.wav").c_str(), 1);
        SetMidiService(CreateSoftSynthService());
    }

    // The window up with a song whose tracks play through the synthesizer.
    void StartWithSynth()
    {
        Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
        ShowHeldNotices();
        ASSERT_EQ(Form->OutputPorts().size(), 1u);
        ASSERT_EQ(Form->OutputPorts()[0].PortName, "Quarvel Synth");
        ASSERT_FALSE(LoadedSoftSynthSoundFonts().empty()) << "the song did not open the synthesizer";
    }

    TProgramProperties &OpenDialog()
    {
        Dialog = std::make_unique<TProgramProperties>(*Form);
        Dialog->show();
        Dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
        Dialog->PageControl->setCurrentWidget(Dialog->MIDIOut);
        Dialog->elvOutputPorts->setCurrentItem(Dialog->elvOutputPorts->topLevelItem(0));
        return *Dialog;
    }

    // Browse..., answered with file.
    void Browse(const std::string &file)
    {
        FileAnswers.push_back(QString::fromStdString(file));
        QTest::mouseClick(Dialog->btnSoundFont, Qt::LeftButton);
    }

    void Confirm()
    {
        QTest::mouseClick(Dialog->btnOk, Qt::LeftButton);
        ASSERT_EQ(Dialog->result(), QDialog::Accepted);
        Dialog->Apply();
    }

    std::string Shown() const { return Dialog->edSoundFont->text().toStdString(); }

    std::unique_ptr<TProgramProperties> Dialog;
    std::string Default, Copy, NotASoundFont, HeaderOnly;
};

TEST_F(SoundFontPropertiesTest, TheChoiceIsShownForTheSynthesizerOnly)
{
    Start(); // the virtual devices: no synthesizer among them
    OpenDialog();
    EXPECT_FALSE(Dialog->SoundFontRow->isVisible());
    Dialog.reset();
    Form.reset();

    UseSynth();
    StartWithSynth();
    OpenDialog();
    EXPECT_TRUE(Dialog->SoundFontRow->isVisible());
    Dialog->elvOutputPorts->clearSelection();
    EXPECT_FALSE(Dialog->SoundFontRow->isVisible());
}

TEST_F(SoundFontPropertiesTest, AChosenSoundfontIsLoadedAtOnceStoredAndLoadedAgainAtStartUp)
{
    UseSynth();
    StartWithSynth();
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), Loaded(Default));
    OpenDialog();
    EXPECT_EQ(Shown(), Default); // nothing stored: the machine's own
    EXPECT_EQ(StoredSoundFont(), "(missing)");

    Browse(Copy);
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Filters, QStringList{"Soundfonts (*.sf2 *.sf3)"});
    EXPECT_EQ(FileDialogs[0].FileName.toStdString(), Default);
    EXPECT_EQ(Shown(), Copy);
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), Loaded(Default)); // not before OK
    Confirm();
    EXPECT_EQ(StoredSoundFont().toStdString(), Copy);
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), Loaded(Copy));

    // A new start, as in a new process: the stored soundfont is played.
    Dialog.reset();
    Form.reset();
    SetSoftSynthSoundFont("");
    StartWithSynth();
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), Loaded(Copy));
    OpenDialog();
    EXPECT_EQ(Shown(), Copy);
    Confirm(); // unchanged: stored as it was
    EXPECT_EQ(StoredSoundFont().toStdString(), Copy);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(SoundFontPropertiesTest, AFileThatDoesNotLoadIsRefusedAndThePreviousSoundStays)
{
    UseSynth();
    StartWithSynth();
    OpenDialog();

    // Not a soundfont at all: refused when chosen.
    Answers.push_back(QMessageBox::Ok);
    Browse(NotASoundFont);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text.toStdString(), "Unable to load soundfont notes.sf2");
    EXPECT_EQ(Shown(), Default);

    // Looks like one but does not load: refused when confirmed.
    Browse(HeaderOnly);
    EXPECT_EQ(Shown(), HeaderOnly);
    Answers.push_back(QMessageBox::Ok);
    testing::internal::CaptureStderr(); // FluidSynth names the file it could not load
    Confirm();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1].Text.toStdString(), "Unable to load soundfont empty.sf2");
    EXPECT_EQ(StoredSoundFont(), "(missing)");
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), Loaded(Default));
    EXPECT_EQ(CurrentSoundFont().toStdString(), Default);
}

TEST_F(SoundFontPropertiesTest, AStoredSoundfontThatNoLongerLoadsIsReportedAtStartUp)
{
    {
        TReg reg(TRegRoot::CurrentUser, PropertiesKey, true);
        reg.WriteString("Soundfont", QString::fromStdString(Songs.File("gone.sf2")));
    }
    UseSynth();
    Answers.push_back(QMessageBox::Ok);
    StartWithSynth();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text.toStdString(), "Unable to load soundfont gone.sf2");
    EXPECT_EQ(LoadedSoftSynthSoundFonts(), Loaded(Default));
    // Kept for when the file is back.
    EXPECT_EQ(StoredSoundFont().toStdString(), Songs.File("gone.sf2"));
}

TEST_F(SoundFontPropertiesTest, AMachineWithoutSoundfontIsToldSoNotBlamedOnTheAudioOutput)
{
    const std::string folder = Songs.File("no soundfonts");
    std::filesystem::create_directory(folder);
    SetSoundFontFolders({folder});
    UseSynth();
    Answers.push_back(QMessageBox::Ok);
    Start({SongFile("song.mid", Format1Song({{"Piano", 2}}))});
    ShowHeldNotices();
    ASSERT_EQ(Messages.size(), 1u);
    const QString text = Messages[0].Text;
    EXPECT_TRUE(text.startsWith("No General MIDI soundfont found; install one, or choose one under File, "
                                "Properties, MIDI Output."))
        << text.toStdString();
    EXPECT_FALSE(text.contains("audio output")) << text.toStdString();
}

} // namespace
