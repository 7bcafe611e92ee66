// Ogg Vorbis in the engine's track layout, decoded through vorbisfile.
#include "slib/vorbisdecoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"
#include "slib/wavedata.h"
#include "win32/sync.h"

namespace slib {

void* VorbisMalloc(size_t size) {
  void* block = mem::GetAllocator()->Alloc(size ? size : 1);
  if (block) std::memset(block, 0, size);
  return block;
}

void* VorbisCalloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return nullptr;
  return VorbisMalloc(count * size);
}

void* VorbisRealloc(void* block, size_t size) { return mem::GetAllocator()->Realloc(block, size); }

void VorbisFree(void* block) { mem::GetAllocator()->Free(block); }

// vorbisfile's view of one track: a stream of its own, cut into blocks.
struct VorbisCallbacks {
  static size_t Read(void* buffer, size_t elementSize, size_t elementCount, void* source) {
    auto* track = static_cast<VorbisDecoder::Track*>(source);
    if (!elementSize || track->position >= track->size) return 0;
    const size_t left = track->size - track->position;
    const size_t bytes = elementSize * std::min(elementCount, left / elementSize);
    VorbisDecoder* decoder = track->owner;
    const uint32_t block = decoder->m_BlockSize;
    const uint32_t stride = block * decoder->m_TrackCount;
    size_t done = 0;
    while (done < bytes) {
      const uint32_t position = track->position + static_cast<uint32_t>(done);
      const uint32_t inBlock = position % block;
      const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(block - inBlock, bytes - done));
      const uint64_t offset = uint64_t{track->start} + uint64_t{position / block} * stride + inBlock;
      if (offset > UINT32_MAX) break;
      const uint32_t got =
          decoder->ReadData(static_cast<uint8_t*>(buffer) + done, static_cast<uint32_t>(offset), chunk);
      done += got;
      if (got != chunk) break;
    }
    track->position += static_cast<uint32_t>(done);
    return done / elementSize;
  }
  static int Seek(void* source, ogg_int64_t offset, int origin) {
    auto* track = static_cast<VorbisDecoder::Track*>(source);
    int64_t target;
    switch (origin) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = int64_t{track->position} + offset; break;
      case SEEK_END: target = int64_t{track->size} + offset; break;
      default: return -1;
    }
    if (target < 0 || target > int64_t{track->size}) return -1;
    track->position = static_cast<uint32_t>(target);
    return 0;
  }
  static int Close(void* source) {
    auto* track = static_cast<VorbisDecoder::Track*>(source);
    track->seekTarget = 0;
    track->seekPending = 0;
    track->position = 0;
    return 0;
  }
  static long Tell(void* source) { return static_cast<long>(static_cast<VorbisDecoder::Track*>(source)->position); }
};

namespace {

constexpr ov_callbacks kCallbacks{&VorbisCallbacks::Read, &VorbisCallbacks::Seek, &VorbisCallbacks::Close,
                                  &VorbisCallbacks::Tell};
constexpr uint32_t kTrackFootprint = 756;
constexpr uint32_t kMaxHoles = 64;

OggVorbis_File* Handle(const VorbisDecoder::Track& track) { return static_cast<OggVorbis_File*>(track.handle); }

}  // namespace

VorbisDecoder::VorbisDecoder(WaveData* owner)
    : SampleDecoder(owner), m_Lock(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {}

VorbisDecoder::~VorbisDecoder() {
  Close();
  if (m_Lock) win32::CloseHandle(m_Lock);
}

uint32_t VorbisDecoder::GetSampleCount() { return m_pOwner->sampleCount; }

uint32_t VorbisDecoder::GetDecodedSize() {
  const uint64_t size = uint64_t{m_pOwner->channels} * m_pOwner->sampleCount * 2;
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

bool VorbisDecoder::ReadHeader(StreamReader& reader) {
  uint32_t version = 0;
  return reader.Read32(&version, "Version") == 4 && version < 2;
}

uint32_t VorbisDecoder::GetFootprint() { return m_pOwner->channels * kTrackFootprint + 36; }

void VorbisDecoder::FinishHeader() {
  SampleDecoder::FinishHeader();
  WaveData& w = *m_pOwner;
  w.dataSize = w.dataSize >= 4 ? w.dataSize - 4 : 0;
  w.dataOffset += 4;
}

uint32_t VorbisDecoder::ReadData(void* destination, uint32_t offset, uint32_t count) {
  const uint32_t size = m_pOwner->dataSize;
  if (offset >= size) return 0;
  count = std::min(count, size - offset);
  if (m_pResident) {
    std::memcpy(destination, m_pResident + offset, count);
    return count;
  }
  return ReadSource(destination, m_pOwner->dataOffset + offset, count);
}

bool VorbisDecoder::Open() {
  WaveData& w = *m_pOwner;
  const uint32_t tracks = w.channels;
  // One mono track per channel, at most eight; the layout's own words
  // must fit in the data.
  if (tracks == 0 || tracks > kMaxTracks || w.dataSize < 4 + 4 * tracks) return false;
  if (!w.IsStreamed()) {
    // Resident data is read whole once; the copy stays while the decoder
    // is open because vorbisfile reads it on every later read.
    m_pResident = static_cast<uint8_t*>(VorbisMalloc(w.dataSize));
    if (!m_pResident) return false;
    if (ReadSource(m_pResident, w.dataOffset, w.dataSize) != w.dataSize) {
      Close();
      return false;
    }
  }
  uint32_t words[1 + kMaxTracks];
  if (ReadData(words, 0, 4 * (1 + tracks)) != 4 * (1 + tracks)) {
    Close();
    return false;
  }
  m_BlockSize = words[0];
  m_TrackCount = tracks;
  const uint32_t first = 4 + 4 * tracks;
  bool valid = m_BlockSize != 0;
  for (uint32_t i = 0; valid && i < tracks; ++i) {
    // The last byte of the track must lie inside the data.
    const uint32_t size = words[1 + i];
    if (!size) continue;
    const uint64_t last = size - 1;
    const uint64_t offset =
        first + (last / m_BlockSize * tracks + i) * uint64_t{m_BlockSize} + last % m_BlockSize;
    valid = offset < w.dataSize;
  }
  if (!valid) {
    Close();
    return false;
  }
  m_pTracks = static_cast<Track*>(VorbisCalloc(tracks, sizeof(Track)));
  if (!m_pTracks) {
    Close();
    return false;
  }
  for (uint32_t i = 0; i < tracks; ++i) {
    Track& t = m_pTracks[i];
    t.start = first + m_BlockSize * i;
    t.size = words[1 + i];
    t.owner = this;
    t.handle = VorbisCalloc(1, sizeof(OggVorbis_File));
    if (!t.handle || ov_open_callbacks(&t, Handle(t), nullptr, 0, kCallbacks) != 0) {
      // A failed open leaves the handle for us to free, not to clear.
      VorbisFree(t.handle);
      t.handle = nullptr;
      Close();
      return false;
    }
  }
  m_Open = 1;
  return true;
}

void VorbisDecoder::Close() {
  if (m_pTracks) {
    for (uint32_t i = 0; i < m_TrackCount; ++i) {
      if (!m_pTracks[i].handle) continue;
      ov_clear(Handle(m_pTracks[i]));
      VorbisFree(m_pTracks[i].handle);
    }
    VorbisFree(m_pTracks);
    m_pTracks = nullptr;
  }
  VorbisFree(m_pResident);
  m_pResident = nullptr;
  m_Open = 0;
}

uint32_t VorbisDecoder::Read(uint32_t position, void* destination, uint32_t count, uint32_t interleaved,
                             uint32_t stride) {
  if (!destination || !count) return 0;
  const bool locked = (m_Flags & kLocked) != 0 && m_Lock;
  if (locked) win32::WaitForSingleObject(m_Lock, win32::INFINITE);
  uint32_t result = 0;
  if (!m_Open) {
    // Opening reads the stream headers, which lie past the prefetched head.
    const uint32_t prefetched = m_Flags & kPrefetchedOnly;
    m_Flags &= ~kPrefetchedOnly;
    Open();
    m_Flags |= prefetched;
  }
  if (m_Open) {
    const int64_t target = int64_t{position} / 2 / m_TrackCount;
    for (uint32_t i = 0; i < m_TrackCount; ++i) {
      m_pTracks[i].seekTarget = target;
      m_pTracks[i].seekPending = 1;
    }
    result = Decode(destination, count, interleaved, stride);
  }
  if (locked) win32::ReleaseMutex(m_Lock);
  return result;
}

namespace {

// Bytes of one track decoded per interleaving pass, on the stack.
constexpr uint32_t kChunkBytes = 2048;

// One track's progress through a read: a track whose stream ended, failed
// or could not be positioned gives only silence from there on.
struct TrackPass {
  bool ended = false;
  uint32_t holes = 0;
};

// Decodes up to bytes of a track into out and zeroes what the stream did
// not give; returns the bytes decoded.
uint32_t FillFromTrack(OggVorbis_File* vf, TrackPass& pass, uint8_t* out, uint32_t bytes) {
  uint32_t filled = 0;
  while (!pass.ended && filled < bytes) {
    int bitstream = 0;
    const long got =
        ov_read(vf, reinterpret_cast<char*>(out + filled), static_cast<int>(bytes - filled), 0, 2, 1, &bitstream);
    // Damaged pages give holes; a stream of nothing else ends the track.
    if (got == OV_HOLE && ++pass.holes < kMaxHoles) continue;
    if (got <= 0) {
      pass.ended = true;
      break;
    }
    filled += static_cast<uint32_t>(got);
  }
  std::memset(out + filled, 0, bytes - filled);
  return filled;
}

}  // namespace

uint32_t VorbisDecoder::Decode(void* destination, uint32_t count, uint32_t interleaved, uint32_t stride) {
  const uint32_t tracks = m_TrackCount;
  const uint32_t part = count / tracks & ~1u;
  if (!part) return 0;
  TrackPass passes[kMaxTracks];
  for (uint32_t i = 0; i < tracks; ++i) {
    Track& t = m_pTracks[i];
    if (!t.seekPending) continue;
    t.seekPending = 0;
    // Sequential reads are already there: seeking would decode again.
    OggVorbis_File* vf = Handle(t);
    passes[i].ended = !(ov_pcm_tell(vf) == t.seekTarget || ov_pcm_seek(vf, t.seekTarget) == 0);
  }
  auto* out = static_cast<uint8_t*>(destination);
  uint32_t total = 0;
  if (!interleaved || tracks == 1) {
    // Planes, or a single track, are decoded straight into place.
    const size_t plane = interleaved ? 0 : (stride & ~1u);
    for (uint32_t i = 0; i < tracks; ++i)
      total += FillFromTrack(Handle(m_pTracks[i]), passes[i], out + plane * i, part);
    if (!interleaved) MarkPlanar();
    return total;
  }
  // Interleaved tracks go through a small scratch that stays in cache.
  alignas(16) int16_t scratch[kMaxTracks][kChunkBytes / 2];
  for (uint32_t done = 0; done < part; done += kChunkBytes) {
    const uint32_t bytes = part - done < kChunkBytes ? part - done : kChunkBytes;
    for (uint32_t i = 0; i < tracks; ++i)
      total += FillFromTrack(Handle(m_pTracks[i]), passes[i], reinterpret_cast<uint8_t*>(scratch[i]), bytes);
    Interleave(reinterpret_cast<int16_t*>(out) + size_t{done / 2} * tracks, scratch[0], tracks, bytes / 2,
               kChunkBytes / 2);
  }
  return total;
}

}  // namespace slib
