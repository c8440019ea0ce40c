// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard as the song model sees it: named formats holding blocks of
// bytes, and the desktop's warning beep. The windows install the Qt
// implementation; tests and command-line runs use TMemoryClipboard.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IClipboard
{
public:
    virtual ~IClipboard() = default;
    // Empties the clipboard, then stores data under format.
    virtual void SetData(const std::string &format, const std::vector<uint8_t> &data) = 0;
    virtual bool HasFormat(const std::string &format) const = 0;
    virtual void Beep() = 0;
    // The bytes stored under format; empty when there are none (or the
    // clipboard cannot be read back).
    virtual std::vector<uint8_t> ReadData(const std::string &format) const
    {
        (void)format;
        return {};
    }
};

// In-process clipboard: keeps the last payload under its format name.
class TMemoryClipboard : public IClipboard
{
public:
    void SetData(const std::string &format, const std::vector<uint8_t> &data) override
    {
        FFormats.clear();
        FFormats[format] = data;
    }
    bool HasFormat(const std::string &format) const override { return FFormats.count(format) != 0; }
    void Beep() override { ++BeepCount; }
    std::vector<uint8_t> ReadData(const std::string &format) const override
    {
        const std::vector<uint8_t> *data = Data(format);
        return data ? *data : std::vector<uint8_t>();
    }

    // Stores data of a foreign format, as another program would.
    void SetForeign(const std::string &format, std::vector<uint8_t> data) { SetData(format, data); }
    const std::vector<uint8_t> *Data(const std::string &format) const
    {
        auto it = FFormats.find(format);
        return it == FFormats.end() ? nullptr : &it->second;
    }

    int BeepCount = 0;

private:
    std::map<std::string, std::vector<uint8_t>> FFormats;
};

// The clipboard the program uses; starts as an in-process one and is replaced
// by the desktop's when the windows start.
// Header-only so that the song model can use it without linking the platform layer.
namespace ClipboardDetail {
inline TMemoryClipboard &Fallback()
{
    static TMemoryClipboard fallback;
    return fallback;
}
inline IClipboard *&Current()
{
    static IClipboard *current = &Fallback();
    return current;
}
} // namespace ClipboardDetail

inline IClipboard &Clipboard() { return *ClipboardDetail::Current(); }

// Installs clipboard (not owned) as the program's clipboard; nullptr restores the in-process one.
inline void SetClipboard(IClipboard *clipboard)
{
    ClipboardDetail::Current() = clipboard ? clipboard : &ClipboardDetail::Fallback();
}
