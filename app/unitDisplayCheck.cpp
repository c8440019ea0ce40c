/*
 * Decides from environment variables alone whether a window could open, and holds the message for
 * when it could not.
 */
#include "app/unitDisplayCheck.h"

#include <cstdlib>
#include <string_view>

namespace {

bool IsSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

bool DisplayAvailable()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) {
        const std::string_view name(platform);
        // A prefix test, so wayland-egl counts as wayland and still needs a display variable.
        if (!name.starts_with("xcb") && !name.starts_with("wayland"))
            return true;
    }
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

std::string NoDisplayMessage()
{
    return "quarvel: no graphical display to open (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "see quarvel --help for the command-line modes";
}
