// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop clipboard behind the program's clipboard interface. Payloads
// go onto QClipboard as MIME data; the song model's track format
// "QuarvelMidiTrackData" travels as application/x-quarvel-midi-track-data so
// that other programs can recognise it.
//
// User-interface thread only (QClipboard is not thread-safe).
#pragma once

#include "platform/unitClipboard.h"

#include <QString>

class TQtClipboard : public IClipboard
{
public:
    void SetData(const std::string &format, const std::vector<uint8_t> &data) override;
    bool HasFormat(const std::string &format) const override;
    void Beep() override;
    std::vector<uint8_t> ReadData(const std::string &format) const override { return Data(format); }

    // The bytes stored under format, empty when the clipboard holds none.
    std::vector<uint8_t> Data(const std::string &format) const;

    // The MIME type a named format is stored under. Formats without a MIME
    // type of their own use Qt's convention for named clipboard formats.
    static QString MimeTypeOf(const std::string &format);
};
