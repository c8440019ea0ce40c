// Byte-level builders for the file fixtures of the model tests.
#pragma once

#include "model/cmpMidiData.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// "MTrk", big-endian length, events.
inline Bytes TrackChunk(const Bytes &events) { return Cat({Text("MTrk"), Be32(uint32_t(events.size())), events}); }

inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division, const Bytes &extra = {})
{
    return Cat({Text("MThd"), Be32(uint32_t(6 + extra.size())),
                {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks), uint8_t(division >> 8),
                 uint8_t(division)},
                extra});
}

inline Bytes RiffMidi(const Bytes &smf)
{
    Bytes data = Cat({Text("data"), Le32(uint32_t(smf.size())), smf});
    if (smf.size() & 1)
        data.push_back(0);
    Bytes form = Cat({Text("RMID"), data});
    return Cat({Text("RIFF"), Le32(uint32_t(form.size())), form});
}

// A folder of its own for each test, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/quarvel-test-XXXXXX";
        Path = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
    std::string File(const std::string &name) const { return Path + "/" + name; }
    std::string Write(const std::string &name, const Bytes &bytes) const
    {
        std::ofstream(File(name), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return File(name);
    }
    std::string Path;
};

inline Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
