// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitMidiInputFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool ParseHexToken(const std::string &token, std::vector<uint8_t> &bytes)
{
    if (token.size() == 1) {
        const int value = HexDigit(token[0]);
        if (value < 0)
            return false;
        bytes.push_back(uint8_t(value));
        return true;
    }
    if (token.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < token.size(); i += 2) {
        const int high = HexDigit(token[i]), low = HexDigit(token[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

std::vector<std::string> Tokens(const std::string &line)
{
    std::vector<std::string> tokens;
    std::string current;
    for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty())
                tokens.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

} // namespace

bool ParseMidiInputLine(const std::string &line, uint32_t &delayMs, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.size() < 2 || tokens[0][0] == '#')
        return false;
    uint64_t delay = 0;
    for (char c : tokens[0]) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        delay = delay * 10 + uint64_t(c - '0');
        if (delay > UINT32_MAX)
            return false;
    }
    for (size_t i = 1; i < tokens.size(); ++i)
        if (!ParseHexToken(tokens[i], bytes))
            return false;
    delayMs = uint32_t(delay);
    return !bytes.empty();
}

struct TMidiInputFileFeeder::TState
{
    std::string Path;
    TStartedAt StartedAt;
    TDeliver Deliver;

    std::mutex Mutex;
    std::condition_variable Wake;
    bool Stopping = false;
    std::atomic<bool> Finished{false};
    int WakePipe[2] = {-1, -1}; // written to once, to end a poll
    std::thread Thread;

    TClock::time_point Due{};
    // When the present opening's first data came.
    TClock::time_point Arrived{};
    // A later opening whose first message has not been played yet.
    bool FirstOfWriter = false;
    std::atomic<int> Openings{0};

    // Waits until when, or until stopping; false when stopping.
    bool WaitUntil(TClock::time_point when)
    {
        std::unique_lock lock(Mutex);
        return !Wake.wait_until(lock, when, [this] { return Stopping; });
    }

    bool IsStopping()
    {
        std::lock_guard lock(Mutex);
        return Stopping;
    }

    // Waits for the device's first start; false when stopping first.
    bool WaitForStart()
    {
        for (;;) {
            if (auto start = StartedAt()) {
                Due = *start;
                return true;
            }
            if (!WaitUntil(TClock::now() + std::chrono::milliseconds(2)))
                return false;
        }
    }

    // Plays the complete lines of buffer and keeps the unfinished rest.
    bool PlayLines(std::string &buffer)
    {
        size_t start = 0;
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
            if (!PlayLine(buffer.substr(start, end - start)))
                return false;
        buffer.erase(0, start);
        return true;
    }

    bool PlayLine(const std::string &line)
    {
        uint32_t delay = 0;
        std::vector<uint8_t> bytes;
        if (!ParseMidiInputLine(line, delay, bytes))
            return true;
        if (FirstOfWriter) {
            // A later writer of a pipe counts from when its first message
            // came, not from the last message of the writer before it,
            // whose time may be long past.
            Due = std::max(Due, Arrived);
            FirstOfWriter = false;
        }
        Due += std::chrono::milliseconds(delay);
        if (!WaitUntil(Due))
            return false;
        Deliver(bytes.data(), bytes.size(), Due);
        return true;
    }

    // Reads one opening of the file to its end. False when stopping.
    bool PlayOnce(int fd)
    {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {WakePipe[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents != 0 || IsStopping())
                return false;
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got < 0)
                continue; // EAGAIN: a pipe without data yet
            if (FirstOfWriter && got > 0 && buffer.empty())
                Arrived = TClock::now();
            if (got == 0) {
                buffer += '\n'; // a last line without its newline
                return PlayLines(buffer);
            }
            buffer.append(chunk, size_t(got));
            if (!PlayLines(buffer))
                return false;
        }
    }

    void Run()
    {
        if (!WaitForStart())
            return;
        for (;;) {
            // Non-blocking, so that a pipe nobody writes to yet does not hold
            // the thread inside open().
            const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                break;
            // The first opening counts from the start of the device.
            FirstOfWriter = Openings > 0;
            ++Openings;
            struct stat info{};
            const bool pipe = fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
            const bool more = PlayOnce(fd);
            close(fd);
            if (!more || !pipe)
                break;
        }
        Finished = true;
    }
};

TMidiInputFileFeeder::TMidiInputFileFeeder(std::string path, TStartedAt startedAt, TDeliver deliver)
    : FState(std::make_unique<TState>())
{
    FState->Path = std::move(path);
    FState->StartedAt = std::move(startedAt);
    FState->Deliver = std::move(deliver);
    if (pipe2(FState->WakePipe, O_CLOEXEC) != 0) {
        FState->Finished = true;
        return;
    }
    FState->Thread = std::thread([state = FState.get()] { state->Run(); });
}

TMidiInputFileFeeder::~TMidiInputFileFeeder()
{
    {
        std::lock_guard lock(FState->Mutex);
        FState->Stopping = true;
    }
    FState->Wake.notify_all();
    if (FState->WakePipe[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] ssize_t written = write(FState->WakePipe[1], &byte, 1);
    }
    if (FState->Thread.joinable())
        FState->Thread.join();
    for (int fd : FState->WakePipe)
        if (fd >= 0)
            close(fd);
}

bool TMidiInputFileFeeder::Finished() const
{
    return FState->Finished.load();
}

int TMidiInputFileFeeder::Openings() const
{
    return FState->Openings.load();
}
