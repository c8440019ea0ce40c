// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the main window tests: a settings store and a song folder
// of their own per test, scripted answers to message boxes and file dialogs,
// song files built byte by byte, and a view window that records what it is
// told.
#pragma once

#include "model/cmpMidiData.h"
#include "platform/unitClipboard.h"
#include "tests/model/modelFixtures.h"
#include "util/Reg.h"
#include "windows/fmMainForm.h"
#include "windows/fmQuarvel.h"
#include "windows/unitDialogs.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace AppTest {

inline Bytes Vlq(uint32_t value)
{
    Bytes out{uint8_t(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), uint8_t(0x80 | (value & 0x7F)));
    return out;
}

// One event of a track chunk: delta time, then the bytes.
inline Bytes Ev(uint32_t delta, const Bytes &bytes)
{
    return Cat({Vlq(delta), bytes});
}

inline Bytes TrackName(const std::string &name)
{
    return Cat({Bytes{0xFF, 0x03, uint8_t(name.size())}, Text(name)});
}

inline const Bytes EndOfTrack{0x00, 0xFF, 0x2F, 0x00};

// Track 0 of a format-1 song: name "Control", 120 bpm (500000 us per
// quarter), 4/4.
inline Bytes ControlTrack()
{
    return TrackChunk(Cat({Ev(0, TrackName("Control")), Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}),
                           Ev(0, {0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}), EndOfTrack}));
}

// A track named name with count quarter notes (180 ticks each) on channel 1.
inline Bytes NoteTrack(const std::string &name, int count)
{
    Bytes events = Ev(0, TrackName(name));
    events = Cat({events, Ev(0, {0xC0, 0x00})});
    // Each note sounds 170 ticks; the next begins a quarter after the last.
    for (int i = 0; i < count; ++i)
        events = Cat({events, Ev(i == 0 ? 0 : 10, {0x90, uint8_t(60 + i % 12), 100}),
                      Ev(170, {0x80, uint8_t(60 + i % 12), 0})});
    return TrackChunk(Cat({events, EndOfTrack}));
}

// Format 1: "Control", then the named note tracks, 180 ticks per quarter.
inline Bytes Format1Song(const std::vector<std::pair<std::string, int>> &tracks)
{
    Bytes body = ControlTrack();
    for (const auto &[name, notes] : tracks)
        body = Cat({body, NoteTrack(name, notes)});
    return Cat({Header(1, uint16_t(tracks.size() + 1), 180), body});
}

// Format 0: one track named name holding tempo, meter and notes.
inline Bytes Format0Song(const std::string &name, int notes)
{
    Bytes events = Cat({Ev(0, TrackName(name)), Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})});
    for (int i = 0; i < notes; ++i)
        events = Cat({events, Ev(0, {0x90, 60, 100}), Ev(180, {0x80, 60, 0})});
    return Cat({Header(0, 1, 180), TrackChunk(Cat({events, EndOfTrack}))});
}

// A RIFF-wrapped copy of a Standard MIDI File.
inline Bytes Riff(const Bytes &smf)
{
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    Bytes data = Cat({{'d', 'a', 't', 'a'}, le32(uint32_t(smf.size())), smf});
    if (smf.size() & 1)
        data.push_back(0);
    Bytes form = Cat({{'R', 'M', 'I', 'D'}, data});
    return Cat({{'R', 'I', 'F', 'F'}, le32(uint32_t(form.size())), form});
}

// A view window that counts what the main window tells it.
class TRecordingForm : public TQuarvelForm
{
public:
    using TQuarvelForm::TQuarvelForm;
    void UpdateView(bool positionOnly) override
    {
        (positionOnly ? PositionUpdates : ContentUpdates)++;
        if (positionOnly && MainForm)
            SeenPositions.push_back(MainForm->PlayPosition());
    }
    int PositionUpdates = 0;
    int ContentUpdates = 0;
    std::vector<int32_t> SeenPositions;
};

// Processes events until done() holds or limitMs have passed; for waiting
// on the playback thread or another process, not for measuring them.
inline bool WaitFor(const std::function<bool()> &done, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

// What QTRY_COMPARE and QTRY_VERIFY do in a Qt Test program, for GoogleTest,
// where a failing QTest macro would only return from the test unreported:
// wait until the values agree, then check them.
#define EXPECT_EVENTUALLY_EQ(actual, expected)                                                                       \
    do {                                                                                                             \
        ::AppTest::WaitFor([&] { return (actual) == (expected); });                                                  \
        EXPECT_EQ(actual, expected);                                                                                 \
    } while (false)
#define EXPECT_EVENTUALLY(condition)                                                                                 \
    do {                                                                                                             \
        ::AppTest::WaitFor([&] { return bool(condition); });                                                         \
        EXPECT_TRUE(condition);                                                                                      \
    } while (false)

class TMainFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FConfig.isValid());
        FOldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig.path()));
        // Recovery copies of songs, too, in the test's own folder.
        FOldStateHome = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(FConfig.path() + QStringLiteral("/state")));
        SetMessageHook([this](const TMessageRequest &request) {
            Messages.push_back(request);
            if (Answers.empty()) {
                ADD_FAILURE() << "unexpected message box: " << request.Text.toStdString();
                return QMessageBox::Cancel;
            }
            QMessageBox::StandardButton answer = Answers.front();
            Answers.pop_front();
            return answer;
        });
        SetFileDialogHook([this](const TFileDialogRequest &request) -> std::optional<QString> {
            FileDialogs.push_back(request);
            if (FileAnswers.empty()) {
                ADD_FAILURE() << "unexpected file dialog: " << request.Title.toStdString();
                return std::nullopt;
            }
            std::optional<QString> answer = FileAnswers.front();
            FileAnswers.pop_front();
            return answer;
        });
        SetPrintDialogHook([this] {
            ++PrintDialogs;
            return false;
        });
    }

    void TearDown() override
    {
        Form.reset();
        // Windows closed during the test are deleted now, not in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMessageHook({});
        SetFileDialogHook({});
        SetPrintDialogHook({});
        qputenv("XDG_CONFIG_HOME", FOldConfigHome);
        qputenv("XDG_STATE_HOME", FOldStateHome);
    }

    // Creates and shows the main window with the given command line; the
    // first showing reads the settings and opens or makes the song.
    TMainForm &Start(const QStringList &params = {})
    {
        Form = std::make_unique<TMainForm>(params);
        Form->show();
        return *Form;
    }

    // The boxes that waited for the window to appear are shown now.
    void ShowHeldNotices()
    {
        ASSERT_TRUE(WaitFor([this] { return !Form->NoticesHeld(); }));
    }

    QString SongFile(const std::string &name, const Bytes &bytes) const
    {
        return QString::fromStdString(Songs.Write(name, bytes));
    }

    static void WriteSetting(const QString &key, const QString &name, int32_t value)
    {
        TReg reg(TRegRoot::CurrentUser, key, true);
        reg.WriteInteger(name, value);
    }

    // Counts the runs of the View, Track Sheet command.
    void CountTrackSheetCommands()
    {
        QObject::connect(Form->ViewTrackSheet, &QAction::triggered, [this] { ++TrackSheetCommands; });
    }

    std::unique_ptr<TMainForm> Form;
    TempFolder Songs;
    std::vector<TMessageRequest> Messages;
    std::deque<QMessageBox::StandardButton> Answers;
    std::vector<TFileDialogRequest> FileDialogs;
    std::deque<std::optional<QString>> FileAnswers;
    int PrintDialogs = 0;
    int TrackSheetCommands = 0;

private:
    QTemporaryDir FConfig;
    QByteArray FOldConfigHome;
    QByteArray FOldStateHome;
};

// A main window whose clipboard is an in-process one, for the commands
// that copy and paste.
class TClipboardMainFormTest : public TMainFormTest
{
protected:
    void SetUp() override
    {
        TMainFormTest::SetUp();
        SetClipboard(&Clip);
    }
    void TearDown() override
    {
        TMainFormTest::TearDown();
        SetClipboard(nullptr);
    }
    TMemoryClipboard Clip;
};

} // namespace AppTest
