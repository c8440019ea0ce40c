// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitDisplayCheck.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct TPlatforms
{
    bool X11 = false;
    bool Wayland = false;
    bool Other = false;   // one that needs no display
};

std::string Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

TPlatforms RequestedPlatforms()
{
    TPlatforms platforms;
    const QByteArray requested = QByteArray::fromStdString(Variable("QT_QPA_PLATFORM"));
    if (requested.trimmed().isEmpty()) {
        platforms.X11 = platforms.Wayland = true;
        return platforms;
    }
    // A list such as "wayland;xcb" is tried in order; options follow a colon.
    for (const QByteArray &entry : requested.split(';')) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (name == "xcb")
            platforms.X11 = true;
        else if (name.startsWith("wayland"))
            platforms.Wayland = true;
        else if (!name.isEmpty())
            platforms.Other = true;
    }
    return platforms;
}

// Connects to the X server of DISPLAY through libxcb, exactly as the
// toolkit's xcb platform will. True when the library cannot be loaded: the
// toolkit then has its own say.
bool X11DisplayOpens()
{
    if (Variable("DISPLAY").empty())
        return false;
    void *xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return true;
    using TConnect = void *(const char *, int *);
    using THasError = int(void *);
    using TDisconnect = void(void *);
    auto *connect = reinterpret_cast<TConnect *>(::dlsym(xcb, "xcb_connect"));
    auto *hasError = reinterpret_cast<THasError *>(::dlsym(xcb, "xcb_connection_has_error"));
    auto *disconnect = reinterpret_cast<TDisconnect *>(::dlsym(xcb, "xcb_disconnect"));
    bool opens = true;
    if (connect && hasError && disconnect) {
        void *connection = connect(nullptr, nullptr);
        opens = connection && hasError(connection) == 0;
        // A connection in error is an object of its own and is freed too.
        if (connection)
            disconnect(connection);
    }
    ::dlclose(xcb);
    return opens;
}

// The compositor's socket accepts a connection.
bool WaylandDisplayOpens(bool explicitlyRequested)
{
    std::string name = Variable("WAYLAND_DISPLAY");
    if (name.empty()) {
        // The Wayland library's default, used only when Wayland was asked for.
        if (!explicitlyRequested)
            return false;
        name = "wayland-0";
    }
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = Variable("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool opens = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return opens;
}

// The variable's value for the message, kept on one line and short.
std::string Shown(const char *name)
{
    std::string value = Variable(name).substr(0, 200);
    for (char &c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return std::string(name) + "=" + value;
}

const char *const HelpHint = "; see quarvel --help for the command-line modes";

} // namespace

std::optional<std::string> DisplayProblem()
{
    const TPlatforms platforms = RequestedPlatforms();
    if (platforms.Other)
        return std::nullopt;
    const bool displaySet = !Variable("DISPLAY").empty();
    const bool waylandSet = !Variable("WAYLAND_DISPLAY").empty();
    const bool waylandOnly = platforms.Wayland && !platforms.X11;
    if (!displaySet && !waylandSet && !waylandOnly)
        return std::string("quarvel: no graphical display to open (neither DISPLAY nor WAYLAND_DISPLAY is set)") +
               HelpHint;
    if (platforms.Wayland && WaylandDisplayOpens(waylandOnly))
        return std::nullopt;
    if (platforms.X11 && X11DisplayOpens())
        return std::nullopt;

    std::string tried;
    if (platforms.X11 && displaySet)
        tried = Shown("DISPLAY");
    if (platforms.Wayland && (waylandSet || waylandOnly))
        tried += (tried.empty() ? "" : ", ") + (waylandSet ? Shown("WAYLAND_DISPLAY") : std::string("wayland-0"));
    if (tried.empty())
        tried = platforms.X11 ? "DISPLAY is not set" : "WAYLAND_DISPLAY is not set";
    return "quarvel: no graphical display can be opened (" + tried + ")" + HelpHint;
}
