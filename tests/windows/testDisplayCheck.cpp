// SPDX-License-Identifier: GPL-3.0-or-later
// The check made before the toolkit starts: with a display named that does
// not answer, the program says in one line that no display can be opened,
// names --help and ends with status 1, instead of the toolkit's message
// about platform plugins.
#include "windows/unitDisplayCheck.h"
#include "programRuns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

using AppTest::FreeXDisplay;

// Sets the variables for the life of the object (nullopt: unset), then
// puts the old values back.
class TEnvironment
{
public:
    explicit TEnvironment(const std::map<std::string, std::optional<std::string>> &values)
    {
        for (const auto &[name, value] : values) {
            const char *old = std::getenv(name.c_str());
            FOld[name] = old ? std::optional<std::string>(old) : std::nullopt;
            Set(name, value);
        }
    }
    ~TEnvironment()
    {
        for (const auto &[name, value] : FOld)
            Set(name, value);
    }

private:
    static void Set(const std::string &name, const std::optional<std::string> &value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> FOld;
};

} // namespace

TEST(DisplayCheck, TellsWhichDisplayCannotBeOpened)
{
    const std::string freeDisplay = FreeXDisplay().toStdString();
    ASSERT_FALSE(freeDisplay.empty());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const std::string runtimeDir = runtime.path().toStdString();

    struct TCase
    {
        const char *What;
        std::optional<std::string> Platform, Display, Wayland;
        // Nothing: a display opens; otherwise a part of the message.
        std::optional<std::string> Problem;
    };
    const std::vector<TCase> cases = {
        {"offscreen needs no display", "offscreen", std::nullopt, std::nullopt, std::nullopt},
        {"a list led by offscreen", "offscreen;xcb", std::nullopt, std::nullopt, std::nullopt},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"an X display without a server", std::nullopt, freeDisplay, std::nullopt,
         "no graphical display can be opened (DISPLAY=" + freeDisplay + ")"},
        {"xcb asked for, without a server", "xcb", freeDisplay, std::nullopt, "(DISPLAY=" + freeDisplay + ")"},
        {"xcb asked for, only Wayland named", "xcb", std::nullopt, "wayland-quarvel-none", "(DISPLAY is not set)"},
        {"a Wayland socket that is not there", std::nullopt, std::nullopt, "wayland-quarvel-none",
         "(WAYLAND_DISPLAY=wayland-quarvel-none)"},
        {"both named, neither answers", std::nullopt, freeDisplay, "wayland-quarvel-none",
         "(DISPLAY=" + freeDisplay + ", WAYLAND_DISPLAY=wayland-quarvel-none)"},
        {"wayland asked for, default socket missing", "wayland", std::nullopt, std::nullopt, "(wayland-0)"},
    };
    for (const TCase &c : cases) {
        TEnvironment environment({{"QT_QPA_PLATFORM", c.Platform},
                                  {"DISPLAY", c.Display},
                                  {"WAYLAND_DISPLAY", c.Wayland},
                                  {"XDG_RUNTIME_DIR", runtimeDir}});
        const std::optional<std::string> problem = DisplayProblem();
        if (!c.Problem) {
            EXPECT_FALSE(problem) << c.What << ": " << *problem;
            continue;
        }
        ASSERT_TRUE(problem) << c.What;
        EXPECT_NE(problem->find(*c.Problem), std::string::npos) << c.What << ": " << *problem;
        EXPECT_NE(problem->find("quarvel --help"), std::string::npos) << c.What;
        EXPECT_EQ(problem->find('\n'), std::string::npos) << c.What;
    }
}

// A compositor's socket that takes connections is a display that opens,
// whether named relative to the runtime folder or by its full path.
TEST(DisplayCheck, AWaylandSocketThatAnswersIsADisplay)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QLocalServer compositor;
    compositor.setSocketOptions(QLocalServer::UserAccessOption);
    const QString socket = QDir(runtime.path()).filePath(QStringLiteral("wayland-test"));
    ASSERT_TRUE(compositor.listen(socket));
    for (const std::string &name : {std::string("wayland-test"), socket.toStdString()}) {
        TEnvironment environment({{"QT_QPA_PLATFORM", "wayland"},
                                  {"DISPLAY", std::nullopt},
                                  {"WAYLAND_DISPLAY", name},
                                  {"XDG_RUNTIME_DIR", runtime.path().toStdString()}});
        const std::optional<std::string> problem = DisplayProblem();
        EXPECT_FALSE(problem) << name << ": " << *problem;
    }
}

// The variable's value is shown on the one line, whatever it holds.
TEST(DisplayCheck, TheMessageStaysOnOneLine)
{
    TEnvironment environment({{"QT_QPA_PLATFORM", std::nullopt},
                              {"DISPLAY", ":1\nQt plugin"},
                              {"WAYLAND_DISPLAY", std::nullopt}});
    const std::optional<std::string> problem = DisplayProblem();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->find('\n'), std::string::npos) << *problem;
}

// The program itself, started with a display that has no server.
TEST(DisplayCheck, TheProgramWithADisplayThatDoesNotAnswerEndsWithStatus1)
{
    const QString freeDisplay = FreeXDisplay();
    ASSERT_FALSE(freeDisplay.isEmpty());
    const AppTest::TProgramRun run =
        AppTest::RunForWindows(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quarvel")), freeDisplay);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.Status, QProcess::NormalExit);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Error.count(QLatin1Char('\n')), 1) << run.Error.toStdString();
    EXPECT_TRUE(run.Error.startsWith(QStringLiteral("quarvel: no graphical display can be opened (DISPLAY=") + freeDisplay))
        << run.Error.toStdString();
    EXPECT_TRUE(run.Error.contains(QStringLiteral("--help"))) << run.Error.toStdString();
    EXPECT_FALSE(run.Error.contains(QStringLiteral("plugin"))) << run.Error.toStdString();
    EXPECT_TRUE(run.Output.isEmpty());
}
