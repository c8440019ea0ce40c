// SPDX-License-Identifier: GPL-3.0-or-later
// The binary component stream that instrument files are made of: the "TPF0"
// signature, short strings for class, component and property names, and
// values that each begin with a type byte. All numbers are little-endian.
//
// The writer builds the bytes in memory; the reader works on a byte range in
// memory and checks every read against its end, so that a short or damaged
// stream raises an error instead of reading past the data. Neither knows any
// class: the classes that are streamed drive them (see cmpInstrument).
#pragma once

#include "model/unitExceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A stream that is not a component stream, or holds something the reader
// cannot take: "Invalid stream format", "Class <name> not found",
// "Property <name> does not exist", "Invalid property value", or one of these
// after "Error reading <component>.<property>: ".
// Streams that end too early raise EReadError ("Stream read error") instead.
class EComponentStream : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

// The type byte in front of every value.
enum class TValueType : uint8_t {
    vaNull = 0x00,       // ends a list (also written as a plain zero byte)
    vaList = 0x01,
    vaInt8 = 0x02,       // 1 signed byte
    vaInt16 = 0x03,      // 2 bytes
    vaInt32 = 0x04,      // 4 bytes
    vaExtended = 0x05,   // 10-byte float
    vaString = 0x06,     // length byte, then up to 255 characters
    vaIdent = 0x07,      // short string naming an enumeration value
    vaFalse = 0x08,
    vaTrue = 0x09,
    vaBinary = 0x0A,     // 4-byte length, then the bytes
    vaSet = 0x0B,
    vaLString = 0x0C,    // 4-byte length, then the characters
    vaNil = 0x0D,
    vaCollection = 0x0E,
    vaSingle = 0x0F,
    vaCurrency = 0x10,
    vaDate = 0x11,
    vaWString = 0x12,    // 4-byte count of UTF-16 code units, then the units
    vaInt64 = 0x13,
    vaUTF8String = 0x14, // 4-byte length, then UTF-8 bytes
    vaDouble = 0x15,
};

// Builds a component stream in memory, in the order the caller writes it.
class TComponentWriter
{
public:
    // The four bytes "TPF0".
    void WriteSignature();
    // A short string: one length byte, then the bytes. Names longer than 255
    // bytes cannot be written and raise EComponentStream.
    void WriteStr(std::string_view text);
    // The zero byte that ends a property list or a list of components.
    void WriteListEnd();

    // Values: type byte and data. Integers take the smallest of vaInt8,
    // vaInt16 and vaInt32 that holds them; strings take vaString up to 255
    // bytes and vaLString beyond. Text is written as the bytes it holds.
    void WriteInteger(int32_t value);
    void WriteString(std::string_view text);
    void WriteIdent(std::string_view ident);
    void WriteBoolean(bool value);
    void WriteBinary(const uint8_t *data, size_t count);

    const std::vector<uint8_t> &Bytes() const { return FBytes; }

private:
    void WriteByte(uint8_t value) { FBytes.push_back(value); }
    void WriteLE(uint32_t value, int size);
    void WriteChars(std::string_view text);

    std::vector<uint8_t> FBytes;
};

// Reads a component stream from a byte range that must outlive the reader.
class TComponentReader
{
public:
    TComponentReader(const uint8_t *data, size_t size) : FData(data), FSize(size) {}

    // Raises EComponentStream "Invalid stream format" unless "TPF0" comes next.
    void ReadSignature();
    // The filer flags byte (0xF0 to 0xFF) that may come before a component's
    // class name, with the child position it may carry; nothing when absent.
    void SkipPrefix();
    std::string ReadStr();
    // True when the next byte is the zero byte that ends a list (not consumed).
    bool EndOfList();
    void ReadListEnd();
    TValueType NextValue();

    // Values. A value of another type raises EComponentStream
    // "Invalid property value". Strings come back as UTF-8: vaWString is
    // converted, and 8-bit strings that are not valid UTF-8 are taken as the
    // Windows-1252 text older instrument files were written in. A
    // vaUTF8String that is not valid UTF-8 is an "Invalid property value".
    int32_t ReadInteger();
    std::string ReadString();
    std::string ReadIdent();
    bool ReadBoolean();
    std::vector<uint8_t> ReadBinary();

    // Bytes consumed so far.
    size_t Position() const { return FPosition; }

private:
    uint8_t ReadByte();
    uint32_t ReadLE(int size);
    const uint8_t *Take(size_t count);
    TValueType ReadValueType();
    std::string ReadChars(size_t count);
    [[noreturn]] static void InvalidValue();

    const uint8_t *FData;
    size_t FSize;
    size_t FPosition = 0;
};
