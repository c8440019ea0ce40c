// SPDX-License-Identifier: GPL-3.0-or-later
// The look of the program's report lists (list views with grid lines): a
// line right of and below every cell, and the selected row in the palette's
// highlight colours. A style sheet that styles the items at all draws them
// itself, so it must name the selected colours too: without them a selected
// row showed highlighted (white) text on the plain pale row.
#pragma once

#include <QString>

inline QString ReportListStyle()
{
    return QStringLiteral("QTreeView::item { border-right: 1px solid palette(midlight);"
                          " border-bottom: 1px solid palette(midlight); }"
                          "QTreeView::item:selected { background: palette(highlight);"
                          " color: palette(highlighted-text); }");
}
