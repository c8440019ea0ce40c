// SPDX-License-Identifier: GPL-3.0-or-later
// The program's button pictures, painted in code so that they stay sharp at
// any screen scale. Each icon holds 1x and 2x pixmaps of its size in
// device-independent pixels.
#pragma once

#include <QIcon>

namespace Icons {

// The program's own picture: window icons and the taskbar.
QIcon Application();

// File buttons of the button bar.
QIcon NewSong(int size);
QIcon OpenSong(int size);
QIcon SaveSong(int size);
QIcon Print(int size);

// Transport buttons.
QIcon Rewind(int size);
QIcon Stop(int size);
QIcon Play(int size);
QIcon FastForward(int size);
QIcon Record(int size);

// Tool strip of the view windows. Synchronize has an Off and an On picture.
QIcon Synchronize(int size);
QIcon Shrink(int size);
QIcon Expand(int size);

} // namespace Icons
