// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/cmpMidiData.h"

#include "model/cmpRiffStream.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <sys/stat.h>
#include <thread>

namespace {
constexpr uint8_t DefaultHeader[6] = {0x00, 0x01, 0x00, 0x00, 0x00, 0xB4}; // format 1, 0 tracks, 180 ppqn
constexpr int FormatOffset = 0;
constexpr int TracksOffset = 2;
constexpr int DivisionOffset = 4;

// On Linux only "/" separates folders; a backslash is part of a name.
std::string UpperExtension(const std::string &fileName)
{
    std::string::size_type slash = fileName.rfind('/');
    std::string::size_type dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = fileName.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return ext;
}

// Songs from this many bytes of tracks on have their tracks read on several
// threads; below it starting the threads costs more than it saves.
constexpr int64_t ParallelReadBytes = 1 << 20;
constexpr unsigned MostReadThreads = 8;

// Songs of this many events on are encoded on several threads when saved;
// for fewer, starting the threads costs more than it saves.
constexpr int64_t ParallelSaveEvents = 200000;
constexpr unsigned MostSaveThreads = 8;

// Runs work(0) .. work(count - 1) on up to threads threads (this one
// among them), each item on whichever thread is free next. The first
// failing item's error, by index, is raised once every thread has ended.
void ForEachOnThreads(size_t count, unsigned threads, const std::function<void(size_t)> &work)
{
    std::vector<std::exception_ptr> errors(count);
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads); // before any thread runs: from here on nothing may leave unjoined threads
    try {
        for (unsigned t = 1; t < threads && t < count; ++t)
            helpers.emplace_back(run);
    } catch (...) {
        // No more threads to be had: those started and this one do the work.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
}

// Bytes inside a song held in memory, as a stream of their own.
class TMemoryView : public TCustomMemoryStream
{
public:
    TMemoryView(uint8_t *bytes, int64_t size) { SetPointer(bytes, size); }
    void SetSize(int64_t) override { throw EWriteError(); }
};

std::string ChangeExtension(const std::string &fileName, const std::string &extension)
{
    std::string::size_type slash = fileName.rfind('/');
    std::string::size_type dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return fileName + extension;
    return fileName.substr(0, dot) + extension;
}
} // namespace

TMidiData::TMidiData() { std::memcpy(FHeader, DefaultHeader, 6); }

TMidiData::~TMidiData() { Clear(); }

uint16_t TMidiData::HeaderWord(int offset) const { return uint16_t(FHeader[offset] << 8 | FHeader[offset + 1]); }

void TMidiData::SetHeaderWord(int offset, uint16_t value)
{
    FHeader[offset] = uint8_t(value >> 8);
    FHeader[offset + 1] = uint8_t(value);
}

int TMidiData::PPQN() const { return HeaderWord(DivisionOffset); }

void TMidiData::SetPPQN(int value)
{
    if (uint16_t(value) == PPQN())
        return;
    SetHeaderWord(DivisionOffset, uint16_t(value));
    FModified = true;
}

std::array<uint8_t, 6> TMidiData::HeaderBytes() const
{
    std::array<uint8_t, 6> header;
    std::memcpy(header.data(), FHeader, 6);
    return header;
}

void TMidiData::SetHeaderBytes(const std::array<uint8_t, 6> &header)
{
    std::memcpy(FHeader, header.data(), 6);
    SetHeaderWord(TracksOffset, uint16_t(TrackCount()));
}

void TMidiData::ExchangeTracks(std::vector<std::unique_ptr<TMidiTrackStream>> &tracks)
{
    FTracks.swap(tracks);
    SetHeaderWord(TracksOffset, uint16_t(TrackCount()));
}

int TMidiData::Format() const { return HeaderWord(FormatOffset); }

int TMidiData::HeaderTrackCount() const { return HeaderWord(TracksOffset); }

TMidiTrackStream *TMidiData::GetTrack(int index) const
{
    if (index < 0 || index >= TrackCount())
        return nullptr;
    return FTracks[size_t(index)].get();
}

std::unique_ptr<TMidiTrackStream> TMidiData::NewTrack()
{
    return std::make_unique<TMidiTrackStream>(TMidiTrackStream::DefaultMaxEvents);
}

bool TMidiData::AddTrack(int index)
{
    bool madeTrackZero = false;
    if (index > 0 && FTracks.empty()) {
        AddTrack(0);
        madeTrackZero = true;
    }
    auto track = NewTrack();
    track->InitNewTrack();
    FTracks.push_back(std::move(track));
    SetHeaderWord(TracksOffset, uint16_t(TrackCount()));
    FModified = true;
    return madeTrackZero;
}

TMidiTrackStream *TMidiData::AppendTrack(std::unique_ptr<TMidiTrackStream> track)
{
    FTracks.push_back(std::move(track));
    SetHeaderWord(TracksOffset, uint16_t(TrackCount()));
    FModified = true;
    return FTracks.back().get();
}

void TMidiData::KillTrack(int index)
{
    FModified = true;
    if (index >= 0 && index < TrackCount() - 1) {
        auto track = NewTrack();
        track->InitNewTrack();
        FTracks[size_t(index)] = std::move(track);
    } else if (index >= 0 && index < TrackCount()) {
        FTracks.erase(FTracks.begin() + index);
    }
    SetHeaderWord(TracksOffset, uint16_t(TrackCount()));
}

void TMidiData::EraseTrack(int index)
{
    if (TMidiTrackStream *track = GetTrack(index))
        track->EraseAll();
}

std::string TMidiData::DisplayName() const
{
    if (FFileName.empty())
        return "<Untitled>";
    std::string::size_type slash = FFileName.rfind('/');
    return slash == std::string::npos ? FFileName : FFileName.substr(slash + 1);
}

bool TMidiData::IsModified() const
{
    return FModified || std::any_of(FTracks.begin(), FTracks.end(), [](const auto &t) { return t->Modified; });
}

void TMidiData::ClearModified()
{
    FModified = false;
    for (auto &track : FTracks)
        track->Modified = false;
}

void TMidiData::Clear()
{
    FExtraHeader.clear();
    FTracks.clear();
    std::memcpy(FHeader, DefaultHeader, 6);
    ClearModified();
    FActive = false;
}

void TMidiData::Swap(TMidiData &other) noexcept
{
    FTracks.swap(other.FTracks);
    FFileName.swap(other.FFileName);
    FRenamedFrom.swap(other.FRenamedFrom);
    FExtraHeader.swap(other.FExtraHeader);
    std::swap(FModified, other.FModified);
    std::swap(FActive, other.FActive);
    std::swap(FHeader, other.FHeader);
}

void TMidiData::New()
{
    Clear();
    FFileName.clear();
    FActive = true;
}

void TMidiData::SetActive(bool active)
{
    if (active == FActive)
        return;
    if (!active)
        Clear();
    else if (!FFileName.empty())
        Open();
    else
        New();
}

void TMidiData::ReadHeader(TStream &stream)
{
    char id[4] = {};
    if (stream.Read(id, 4) != 4 || std::memcmp(id, "MThd", 4) != 0)
        throw EMidiData("Invalid MIDI file ID");
    uint32_t length = 0;
    stream.ReadBuffer(&length, 4);
    length = SwapLong(length);
    if (length < 6)
        throw EMidiData("Invalid MIDI header size");
    stream.ReadBuffer(FHeader, 6);
    if (length > 6) {
        if (int64_t(length - 6) > stream.Size() - stream.Position())
            throw EReadError();
        FExtraHeader.resize(length - 6);
        stream.ReadBuffer(FExtraHeader.data(), int64_t(FExtraHeader.size()));
    }
}

void TMidiData::ReadTracks(TStream &stream)
{
    int count = HeaderTrackCount();
    int read = 0;
    if (auto *memory = dynamic_cast<TCustomMemoryStream *>(&stream))
        read = ReadTracksInParallel(*memory, count);
    for (int i = read; i < count; ++i) {
        auto track = NewTrack();
        track->LoadFromStream(stream);
        FTracks.push_back(std::move(track));
    }
}

// The tracks of a song are independent of each other, and most of the time
// of reading one goes into filling its fresh record pages, so a large song
// reads its tracks on as many threads as there are processors. The result
// is exactly that of reading them one after the other: chunks are found by
// their headers first, and only those up to the first unsound header are
// read here (ReadTracks then meets that header and raises its error); the
// first track that fails raises its error, with the tracks before it in the
// song, and what the other threads read is dropped.
int TMidiData::ReadTracksInParallel(TCustomMemoryStream &stream, int count)
{
    const int64_t start = stream.Position();
    const int64_t size = stream.GetSize();
    if (count < 2 || size - start < ParallelReadBytes)
        return 0;
    const unsigned threads = std::min(std::thread::hardware_concurrency(), MostReadThreads);
    if (threads < 2)
        return 0;
    uint8_t *bytes = stream.Memory();
    struct TChunk
    {
        int64_t Offset, Size; // of the whole chunk, its header included
    };
    std::vector<TChunk> chunks;
    int64_t at = start;
    while (int(chunks.size()) < count && size - at >= 8 && std::memcmp(bytes + at, "MTrk", 4) == 0) {
        const uint8_t *field = bytes + at + 4;
        int64_t length = int64_t(uint32_t(field[0]) << 24 | uint32_t(field[1]) << 16 | uint32_t(field[2]) << 8 | field[3]);
        if (length > size - at - 8)
            break;
        chunks.push_back({at, 8 + length});
        at += 8 + length;
    }
    if (chunks.size() < 2)
        return 0;

    std::vector<std::unique_ptr<TMidiTrackStream>> tracks(chunks.size());
    std::vector<std::exception_ptr> errors(chunks.size());
    std::atomic<size_t> next{0};
    auto readChunks = [&] {
        for (size_t i = next++; i < chunks.size(); i = next++) {
            try {
                TMemoryView chunk(bytes + chunks[i].Offset, chunks[i].Size);
                auto track = NewTrack();
                track->LoadFromStream(chunk);
                tracks[i] = std::move(track);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads); // before any thread runs: from here on nothing may leave unjoined threads
    try {
        for (unsigned t = 1; t < threads && t < chunks.size(); ++t)
            helpers.emplace_back(readChunks);
    } catch (...) {
        // No more threads to be had: those started and this one do the work.
    }
    readChunks();
    for (std::thread &helper : helpers)
        helper.join();

    FTracks.reserve(size_t(count));
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (errors[i])
            std::rethrow_exception(errors[i]);
        FTracks.push_back(std::move(tracks[i]));
    }
    stream.SetPosition(at);
    return int(chunks.size());
}

void TMidiData::LoadFromStream(TStream &stream)
{
    Clear();
    try {
        ReadHeader(stream);
        ReadTracks(stream);
    } catch (const EQuarvel &) {
        Clear();
        throw;
    } catch (const std::bad_alloc &) {
        Clear();
        throw EMidiData("Not enough memory to open the song");
    } catch (const std::exception &) {
        Clear();
        throw EMidiData("Unable to read the song");
    }
    FActive = true;
    ClearModified();
}

void TMidiData::Open()
{
    Clear();
    FRenamedFrom.clear();
    std::string ext = UpperExtension(FFileName);
    bool riff = ext == ".RMI" || ext == ".RIFF";
    std::unique_ptr<TStream> stream;
    TFileImageStream *image = nullptr;
    if (riff) {
        auto riffStream = std::make_unique<TRiffFileStream>(FFileName, rfmOpenRead | rfmShareDenyWrite);
        riffStream->Descend("RMID", RiffFindRiff);
        riffStream->Descend("data", RiffFindChunk);
        stream = std::move(riffStream);
    } else {
        // One read for the whole file: a song of many short tracks would
        // otherwise cost several system calls a track.
        TFileStream file(FFileName, TFileStream::fmOpenRead);
        try {
            auto imageStream = std::make_unique<TFileImageStream>(file);
            image = imageStream.get();
            stream = std::move(imageStream);
        } catch (const std::bad_alloc &) {
            throw EMidiData("Not enough memory to open the song");
        }
    }
    LoadFromStream(*stream);
    // A file cut short by another program while it was read gives no song.
    if (image && !image->Intact()) {
        Clear();
        throw EReadError();
    }
    // A later Save writes a plain Standard MIDI File beside the RIFF file.
    if (riff) {
        FRenamedFrom = FFileName;
        FFileName = ChangeExtension(FFileName, ".MID");
    }
}

bool TMidiData::SaveNeedsNewName() const
{
    if (FRenamedFrom.empty())
        return false;
    struct stat target, opened;
    if (::stat(FFileName.c_str(), &target) != 0)
        return false;
    return ::stat(FRenamedFrom.c_str(), &opened) != 0 || target.st_dev != opened.st_dev ||
           target.st_ino != opened.st_ino;
}

std::vector<uint8_t> TMidiData::HeaderChunk() const
{
    std::vector<uint8_t> head = {'M', 'T', 'h', 'd'};
    const auto length = uint32_t(FExtraHeader.size() + 6);
    for (int i = 0; i < 4; ++i)
        head.push_back(uint8_t(length >> (24 - 8 * i)));
    head.insert(head.end(), FHeader, FHeader + 6);
    head.insert(head.end(), FExtraHeader.begin(), FExtraHeader.end());
    return head;
}

void TMidiData::SaveToStream(TStream &stream)
{
    const std::vector<uint8_t> head = HeaderChunk();
    stream.WriteBuffer(head.data(), int64_t(head.size()));
    for (auto &track : FTracks)
        track->SaveToStream(stream);
}

// A large song is encoded on every core straight into its file: each
// track's chunk size is counted first (on the threads too), which gives
// every chunk its offset, and then each thread encodes its tracks a block at
// a time and writes them where they belong. The file's bytes are exactly
// those of SaveToStream. False, with nothing written, for a song too small
// to gain from it and for a file written in place (whose bytes are kept in
// memory); SaveToStream writes those.
bool TMidiData::SaveInParallel(TSafeFileStream &stream)
{
    if (stream.InPlace() || FTracks.size() < 2)
        return false;
    const unsigned threads = std::min(std::thread::hardware_concurrency(), MostSaveThreads);
    int64_t events = 0;
    for (const auto &track : FTracks)
        events += track->EventCount();
    if (threads < 2 || events < ParallelSaveEvents)
        return false;

    const std::vector<uint8_t> head = HeaderChunk();
    std::vector<int64_t> sizes(FTracks.size());
    ForEachOnThreads(FTracks.size(), threads, [&](size_t i) { sizes[i] = FTracks[i]->ChunkSize(); });
    std::vector<int64_t> offsets(FTracks.size());
    int64_t total = int64_t(head.size());
    for (size_t i = 0; i < FTracks.size(); ++i) {
        offsets[i] = total;
        total += sizes[i];
    }
    if (!stream.ClaimSize(total) || !stream.WriteAt(head.data(), int64_t(head.size()), 0))
        stream.RaiseWriteError();
    ForEachOnThreads(FTracks.size(), threads, [&](size_t i) {
        int64_t at = offsets[i];
        const bool written = FTracks[i]->WriteChunk(sizes[i], [&](const uint8_t *bytes, size_t count) {
            if (!stream.WriteAt(bytes, int64_t(count), at))
                return false;
            at += int64_t(count);
            return true;
        });
        if (!written)
            stream.RaiseWriteError();
        if (at != offsets[i] + sizes[i])
            throw EWriteError();
    });
    // Where SaveToStream leaves each track's stream.
    for (auto &track : FTracks)
        track->SetPosition(int64_t(track->EventCount()) * TMidiTrackStream::RecordSize);
    stream.SetPosition(total);
    return true;
}

void TMidiData::Save()
{
    TSafeFileStream stream(FFileName);
    if (!SaveInParallel(stream))
        SaveToStream(stream);
    stream.Commit();
    ClearModified();
    FRenamedFrom.clear(); // the file of the new name is the song's own now
}
