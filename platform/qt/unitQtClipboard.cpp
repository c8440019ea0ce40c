// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/unitQtClipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

// Moves blocks of bytes between the caller and the desktop clipboard as MIME data. Storing,
// testing and reading all take the type from this one mapping, so a payload is found again under
// the format name it was stored with.
QString TQtClipboard::MimeTypeOf(const std::string &format)
{
    if (format == "QuarvelMidiTrackData")
        return QStringLiteral("application/x-quarvel-midi-track-data");
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QString::fromStdString(format));
}

void TQtClipboard::SetData(const std::string &format, const std::vector<uint8_t> &data)
{
    auto *mime = new QMimeData;   // the clipboard takes ownership
    mime->setData(MimeTypeOf(format),
                  QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())));
    QGuiApplication::clipboard()->setMimeData(mime);
}

bool TQtClipboard::HasFormat(const std::string &format) const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasFormat(MimeTypeOf(format));
}

std::vector<uint8_t> TQtClipboard::Data(const std::string &format) const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    if (!mime)
        return {};
    // QMimeData gives an empty array for a type it does not hold, so a missing format and a stored
    // empty payload look the same here; HasFormat tells them apart.
    const QByteArray bytes = mime->data(MimeTypeOf(format));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void TQtClipboard::Beep()
{
    QApplication::beep();
}
