// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitComponentStream.h"
#include "engine/unitUtf8.h"

#include <cstring>

namespace {

// Sized to exactly four characters, with no terminating zero, because the whole array is written
// and compared.
constexpr char Signature[4] = {'T', 'P', 'F', '0'};

std::string Utf16ToUtf8(const uint8_t *units, size_t count)
{
    std::string out;
    // A lower bound: every unit yields at least one byte, and a surrogate pair yields four bytes
    // from two units.
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t code = uint32_t(units[2 * i]) | uint32_t(units[2 * i + 1]) << 8;
        // The test on i + 1 keeps the look-ahead inside the units; a high surrogate in last place
        // falls through to the replacement below.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count) {
            uint32_t low = uint32_t(units[2 * i + 2]) | uint32_t(units[2 * i + 3]) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A joined pair is at least 0x10000 and passes by. When the unit after a high surrogate is
        // not its partner, i has not moved, so that unit is decoded by itself in the next round.
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD; // an unpaired surrogate has no UTF-8 form
        AppendUtf8(out, code);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- writer

void TComponentWriter::WriteSignature()
{
    FBytes.insert(FBytes.end(), Signature, Signature + 4);
}

void TComponentWriter::WriteStr(std::string_view text)
{
    // Checked before the first byte goes out, so a refused name leaves the stream as it was.
    if (text.size() > 255)
        throw EComponentStream("Name too long for the stream: " + std::string(text.substr(0, 32)) + "...");
    WriteByte(uint8_t(text.size()));
    WriteChars(text);
}

void TComponentWriter::WriteListEnd()
{
    WriteByte(uint8_t(TValueType::vaNull));
}

void TComponentWriter::WriteInteger(int32_t value)
{
    // For example, 127 takes one data byte, while 200 takes vaInt16 and the bytes C8 00. Negative
    // values keep their two's complement low bytes, which ReadInteger sign-extends again.
    if (value >= -128 && value <= 127) {
        WriteByte(uint8_t(TValueType::vaInt8));
        WriteLE(uint32_t(value), 1);
    } else if (value >= -32768 && value <= 32767) {
        WriteByte(uint8_t(TValueType::vaInt16));
        WriteLE(uint32_t(value), 2);
    } else {
        WriteByte(uint8_t(TValueType::vaInt32));
        WriteLE(uint32_t(value), 4);
    }
}

void TComponentWriter::WriteString(std::string_view text)
{
    if (text.size() <= 255) {
        WriteByte(uint8_t(TValueType::vaString));
        WriteByte(uint8_t(text.size()));
    } else {
        WriteByte(uint8_t(TValueType::vaLString));
        WriteLE(uint32_t(text.size()), 4);
    }
    WriteChars(text);
}

void TComponentWriter::WriteIdent(std::string_view ident)
{
    WriteByte(uint8_t(TValueType::vaIdent));
    WriteStr(ident);
}

void TComponentWriter::WriteBoolean(bool value)
{
    // The type byte is itself the value; no data follows.
    WriteByte(uint8_t(value ? TValueType::vaTrue : TValueType::vaFalse));
}

void TComponentWriter::WriteBinary(const uint8_t *data, size_t count)
{
    WriteByte(uint8_t(TValueType::vaBinary));
    WriteLE(uint32_t(count), 4);
    FBytes.insert(FBytes.end(), data, data + count);
}

void TComponentWriter::WriteLE(uint32_t value, int size)
{
    // Low byte first, so 0x1234 in two bytes becomes 34 12. Bytes above size are dropped.
    for (int i = 0; i < size; ++i)
        WriteByte(uint8_t(value >> (8 * i)));
}

void TComponentWriter::WriteChars(std::string_view text)
{
    FBytes.insert(FBytes.end(), text.begin(), text.end());
}

// ---------------------------------------------------------------- reader

const uint8_t *TComponentReader::Take(size_t count)
{
    // FPosition never exceeds FSize, so the subtraction cannot wrap, whereas adding a huge count
    // to FPosition could. On failure the position stays put. The returned pointer refers to the
    // caller's buffer, not to a copy.
    if (count > FSize - FPosition)
        throw EReadError();
    const uint8_t *p = FData + FPosition;
    FPosition += count;
    return p;
}

uint8_t TComponentReader::ReadByte()
{
    return *Take(1);
}

uint32_t TComponentReader::ReadLE(int size)
{
    const uint8_t *p = Take(size_t(size));
    uint32_t value = 0;
    // Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

void TComponentReader::InvalidValue()
{
    throw EComponentStream("Invalid property value");
}

void TComponentReader::ReadSignature()
{
    // The length test must come first to keep memcmp inside the data. A stream shorter than four
    // bytes is therefore reported as a bad format, not as a read error.
    if (FSize - FPosition < 4 || std::memcmp(FData + FPosition, Signature, 4) != 0)
        throw EComponentStream("Invalid stream format");
    FPosition += 4;
}

void TComponentReader::SkipPrefix()
{
    // Without the high bits of a prefix the byte is left unread, since it is the length byte of
    // the name that follows.
    if (FPosition >= FSize || (FData[FPosition] & 0xF0) != 0xF0)
        return;
    uint8_t flags = ReadByte() & 0x0F;
    constexpr uint8_t ffChildPos = 0x02;
    // The position is read only to move past it, and its value is discarded; otherwise its bytes
    // would be taken for the class name.
    if (flags & ffChildPos)
        ReadInteger();
}

std::string TComponentReader::ReadStr()
{
    size_t length = ReadByte();
    return ReadChars(length);
}

std::string TComponentReader::ReadChars(size_t count)
{
    const uint8_t *p = Take(count);
    return std::string(reinterpret_cast<const char *>(p), count);
}

bool TComponentReader::EndOfList()
{
    if (FPosition >= FSize)
        throw EReadError();
    return FData[FPosition] == uint8_t(TValueType::vaNull);
}

void TComponentReader::ReadListEnd()
{
    if (ReadByte() != uint8_t(TValueType::vaNull))
        throw EComponentStream("Invalid stream format");
}

TValueType TComponentReader::NextValue()
{
    if (FPosition >= FSize)
        throw EReadError();
    // Only peeks, so a caller can choose the matching Read method, which consumes the type byte
    // itself. The byte may be one that TValueType does not name.
    return TValueType(FData[FPosition]);
}

TValueType TComponentReader::ReadValueType()
{
    return TValueType(ReadByte());
}

int32_t TComponentReader::ReadInteger()
{
    switch (ReadValueType()) {
    // The narrow signed casts restore the sign: a data byte FF is read as 255 and becomes -1.
    case TValueType::vaInt8: return int8_t(ReadLE(1));
    case TValueType::vaInt16: return int16_t(ReadLE(2));
    case TValueType::vaInt32: return int32_t(ReadLE(4));
    default: InvalidValue();
    }
}

std::string TComponentReader::ReadString()
{
    std::string text;
    switch (ReadValueType()) {
    case TValueType::vaString: text = ReadChars(ReadByte()); break;
    case TValueType::vaLString: text = ReadChars(ReadLE(4)); break;
    case TValueType::vaUTF8String:
        // Text that claims to be UTF-8 and is not could only be kept by
        // writing it in a form this program reads back differently, so the
        // file is refused rather than changed by a save.
        text = ReadChars(ReadLE(4));
        if (!IsValidUtf8(text))
            InvalidValue();
        return text;
    case TValueType::vaWString: {
        size_t units = ReadLE(4);
        // Compared in units, before doubling: where size_t has 32 bits, 0x80000001 * 2 would wrap
        // to 2 and pass the check in Take.
        if (units > (FSize - FPosition) / 2)
            throw EReadError();
        return Utf16ToUtf8(Take(units * 2), units);
    }
    default: InvalidValue();
    }
    // Only vaString and vaLString get here. Plain ASCII is valid UTF-8 and stays unchanged; a lone
    // E9 byte is not, so it is converted.
    return IsValidUtf8(text) ? text : Windows1252ToUtf8(text);
}

std::string TComponentReader::ReadIdent()
{
    // The type byte is already consumed when this raises; the reader does not step back.
    if (ReadValueType() != TValueType::vaIdent)
        InvalidValue();
    return ReadStr();
}

bool TComponentReader::ReadBoolean()
{
    switch (ReadValueType()) {
    case TValueType::vaFalse: return false;
    case TValueType::vaTrue: return true;
    default: InvalidValue();
    }
}

std::vector<uint8_t> TComponentReader::ReadBinary()
{
    if (ReadValueType() != TValueType::vaBinary)
        InvalidValue();
    size_t count = ReadLE(4);
    // Checked against the remaining data before the vector is made, so a damaged count raises
    // EReadError instead of causing a huge allocation.
    const uint8_t *p = Take(count);
    return std::vector<uint8_t>(p, p + count);
}
