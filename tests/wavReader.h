// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the WAV files the built-in synthesizer renders in tests, and
// measures loudness over stretches of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// ReadWav loads the whole file into memory, walks its chunks and fills a TWav, whose methods then
// work in frames, one sample per channel. FrameAt turns seconds into the frame bounds that Peak
// takes. A failed ASSERT returns from ReadWav alone, so a caller must check for a fatal failure
// before relying on the result.
struct TWav
{
    int Channels = 0;
    int SampleRate = 0;
    int Bits = 0;
    std::vector<int16_t> Samples; // interleaved

    // Zero channels, as before reading, give 0 frames instead of a division by zero.
    size_t Frames() const { return Channels ? Samples.size() / size_t(Channels) : 0; }
    size_t FrameAt(double seconds) const { return std::min(Frames(), size_t(seconds * SampleRate)); }
    // Largest absolute sample value in frames [from, to).
    int Peak(size_t from, size_t to) const
    {
        int peak = 0;
        // Samples are widened to int first, so -32768 counts as 32768.
        for (size_t i = from * Channels; i < to * Channels && i < Samples.size(); ++i)
            peak = std::max(peak, std::abs(int(Samples[i])));
        return peak;
    }
    // The first frame with a sample louder than level, or Frames().
    size_t FirstLouderThan(int level) const
    {
        // The index counts samples across channels: in stereo, sample 5 lies in frame 2.
        for (size_t i = 0; i < Samples.size(); ++i)
            if (std::abs(int(Samples[i])) > level)
                return i / size_t(Channels);
        return Frames();
    }
};

// The top byte is cast before its shift, which could overflow a signed int.
uint32_t Le32(const std::vector<uint8_t> &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Reads a 16-bit PCM RIFF WAVE file; fails the test on anything else.
void ReadWav(const std::string &path, TWav &wav)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 12u);
    ASSERT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    ASSERT_EQ(std::memcmp(bytes.data() + 8, "WAVE", 4), 0);
    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = Le32(bytes, at + 4);
        const size_t body = at + 8;
        // The loop condition keeps body within the file, so this subtraction cannot wrap.
        ASSERT_LE(size, bytes.size() - body) << "chunk runs past the end of the file";
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
            ASSERT_GE(size, 16u);
            const uint16_t format = Le16(bytes, body);
            EXPECT_TRUE(format == 1 || format == 0xFFFE) << format;
            wav.Channels = Le16(bytes, body + 2);
            wav.SampleRate = int(Le32(bytes, body + 4));
            wav.Bits = Le16(bytes, body + 14);
            haveFormat = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            wav.Samples.resize(size / 2);
            for (size_t i = 0; i < wav.Samples.size(); ++i)
                wav.Samples[i] = int16_t(Le16(bytes, body + 2 * i));
            haveData = true;
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next header at 26.
        at = body + size + (size & 1);
    }
    ASSERT_TRUE(haveFormat);
    ASSERT_TRUE(haveData);
    // Checked after the loop, so the chunks may come in either order.
    ASSERT_EQ(wav.Bits, 16);
    ASSERT_GT(wav.Channels, 0);
    ASSERT_GT(wav.SampleRate, 0);
}

} // namespace
