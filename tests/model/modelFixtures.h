// SPDX-License-Identifier: GPL-3.0-or-later
// Byte-level builders for the file fixtures of the model tests.
#pragma once

#include "model/cmpMidiData.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

// A named pipe where a song is expected. A reader that opens it waits for a
// writer; so that a test of code that does wait ends instead of hanging,
// the pipe is opened for writing and closed again after a few seconds (the
// reader then sees an empty file), and Rescued says that it had to be.
class TFifo
{
public:
    explicit TFifo(std::string path) : Path(std::move(path))
    {
        ::mkfifo(Path.c_str(), 0600);
        FRescuer = std::thread([this] {
            std::unique_lock<std::mutex> lock(FMutex);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            if (FDone.wait_until(lock, deadline, [this] { return FStop; }))
                return;
            while (!FStop) {
                const int handle = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (handle >= 0) {
                    Rescued = true;
                    ::close(handle);
                }
                FDone.wait_for(lock, std::chrono::milliseconds(50), [this] { return FStop; });
            }
        });
    }
    ~TFifo()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FStop = true;
        }
        FDone.notify_all();
        FRescuer.join();
        ::unlink(Path.c_str());
    }
    TFifo(const TFifo &) = delete;
    TFifo &operator=(const TFifo &) = delete;

    const std::string Path;
    std::atomic<bool> Rescued{false};

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FStop = false;
    std::thread FRescuer;
};
