// SPDX-License-Identifier: GPL-3.0-or-later
// The patch type pictures: one small icon per patch category, indexed by the
// category's ordinal (TPatchType), shown beside the patches in the
// instruments dialog and in the patch details dialog's category list.
#pragma once

#include <QIcon>

namespace Icons {

// The picture of patch category ordinal (0..16); an empty icon otherwise.
QIcon PatchType(int ordinal);

} // namespace Icons
