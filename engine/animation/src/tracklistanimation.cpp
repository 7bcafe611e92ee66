#include "animation/tracklistanimation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "animation/compressedanimation.h"
#include "animation/signals.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

// Old track kinds whose keys the file carries: position, rotation, matrix.
constexpr uint8_t kTrackPosition = 2, kTrackRotation = 3, kTrackMatrix = 4;
constexpr uint16_t kKeyEase = 0x0100;
constexpr uint16_t kKeyNoDelta = 0x1000;
// The smallest old track entry (one-byte skipped word, no keys).
constexpr uint32_t kMinTrackBytes = 4 + 2 + 1 + 1 + 2 + 1 + 1 + 4 + 4 + 4 + 32;

uint32_t Remaining(const ResourceStream* stream) {
  const uint32_t size = stream->GetSize(), at = stream->Tell();
  return at < size ? size - at : 0u;
}

bool ReadByte(StreamReader& reader, uint8_t* out) { return reader.GetStream()->Read(out, 1) == 1; }
bool Skip(StreamReader& reader, uint32_t bytes) {
  return Remaining(reader.GetStream()) >= bytes && reader.GetStream()->Skip(static_cast<int32_t>(bytes));
}

uint32_t ValueWords(uint8_t kind) { return kind == kTrackPosition ? 3u : (kind == kTrackRotation ? 4u : 9u); }

// Reads the keys of one old track; keeps the position values of keys 0 and
// K - 2 in first and secondToLast when asked.
bool ReadOldKeys(StreamReader& reader, uint8_t kind, uint32_t keys, float* first, float* secondToLast) {
  for (uint32_t i = 0; i < keys; ++i) {
    uint16_t flags = 0, delta = 0;
    if (reader.ReadU16(&flags, "Flags") != 2) return false;
    if (!(flags & kKeyNoDelta) && reader.ReadU16(&delta, "delta") != 2) return false;
    if (i + 1 == keys) break;  // the last key carries no value
    if (flags & kKeyEase) {
      ColorCurve* curve = ColorCurve::Read(reader);
      if (!curve) return false;
      ColorCurve::Free(curve);
    }
    float value[9];
    const uint32_t words = ValueWords(kind);
    if (reader.ReadArray32(value, words, kind == kTrackPosition ? "evt->v" : (kind == kTrackRotation ? "evt->q" : "evt->s")) !=
        4 * words)
      return false;
    if (first && i == 0) std::memcpy(first, value, 12);
    if (secondToLast && i + 2 == keys) std::memcpy(secondToLast, value, 12);
  }
  return true;
}

void FreeSignals(TrackListAnimation* animation) {
  delete static_cast<SignalList*>(animation->m_pSignals);
  animation->m_pSignals = nullptr;
  animation->m_Flags &= ~TrackListAnimation::kHasSignals;
}

void FreeData(TrackListAnimation* animation) {
  if (animation->m_pData) mem::GetAllocator()->FreeAligned(animation->m_pData);
  animation->m_pData = nullptr;
  animation->m_DataSize = 0;
}

}  // namespace

bool TrackListAnimation::Read(TrackListAnimation* animation, StreamReader& reader, const big::FileHeader& header) {
  const uint32_t version = header.GetVersion();
  animation->m_Version = version;
  ResourceStream* stream = reader.GetStream();
  uint32_t tracks = 0;
  if (version < 33) {
    if (reader.Read32(&tracks, "trackCount") != 4) return false;
    if (tracks > Remaining(stream) / kMinTrackBytes) return false;
  }
  uint32_t frameWord = 0;
  if (reader.Read32(&animation->m_Flags, "flags") != 4 || reader.Read32(&frameWord, "frameDuration") != 4) return false;
  std::memcpy(&animation->m_FrameDuration, &frameWord, 4);

  bool firstIsPosition = false;
  uint32_t firstKeys = 0;
  float first[3] = {}, secondToLast[3] = {};
  for (uint32_t t = 0; t < tracks; ++t) {
    uint16_t keys = 0, trackFlags = 0;
    uint8_t kind = 0, lead = 0, spare = 0;
    uint32_t word = 0;
    if (!Skip(reader, 4) || reader.ReadU16(&keys, "keyCount") != 2 || !ReadByte(reader, &kind) ||
        !ReadByte(reader, &lead) || reader.ReadU16(&trackFlags, "Flags") != 2 || !Skip(reader, version >= 31 ? 4 : 1) ||
        !ReadByte(reader, &spare) || reader.Read32(&word, "TargetModifier") != 4 ||
        reader.Read32(&word, "TargetParam") != 4 || reader.Read32(&word, "SpareWord") != 4)
      return false;
    if (keys > 0) {
      if (kind != kTrackPosition && kind != kTrackRotation && kind != kTrackMatrix) {
        // An unsupported track ends the reading: the animation keeps what
        // it has, without data.
        animation->m_Flags |= kUnsupportedTrack;
        return true;
      }
      const bool keep = t == 0 && kind == kTrackPosition;
      if (!ReadOldKeys(reader, kind, keys, keep ? first : nullptr, keep ? secondToLast : nullptr)) return false;
    }
    if (t == 0) {
      firstIsPosition = kind == kTrackPosition;
      firstKeys = keys;
    }
    if (!Skip(reader, 32)) return false;
  }

  if (animation->m_Flags & kHasSignals) {
    auto* signals = new (std::nothrow) SignalList();
    if (!signals) return false;
    animation->m_pSignals = signals;
    if (!signals->Read(reader, header)) return false;
  }

  uint32_t size = 0;
  if (reader.Read32(&size, "dataSize") != 4 || size > Remaining(stream)) return false;
  if (size != 0) {
    void* block = mem::GetAllocator()->AllocAligned(size + 16u, 16);
    if (!block) return false;
    animation->m_pData = static_cast<uint8_t*>(block);
    animation->m_DataSize = size;
    std::memset(animation->m_pData + size, 0, 16);
    if (stream->Read(animation->m_pData, size) != size) return false;
    if (size >= 4 && animfmt::Read32(animation->m_pData) != kAnimationTag) {
      std::printf("edgeAnim: unexpected animation tag\n");
      return false;
    }
    if (!ValidateCompressedAnimation(animation->m_pData, size)) {
      APP_Log("Track-list animation: damaged animation data");
      return false;
    }
    animation->m_Duration = animfmt::ReadF32(animation->m_pData + animfmt::kDuration);
  }
  uint32_t ignored = 0;
  if (reader.Read32(&ignored, "unused") != 4) return false;
  if (version >= 32) {
    uint32_t speedWord = 0;
    if (reader.Read32(&speedWord, "speed") != 4) return false;
    std::memcpy(&animation->m_Speed, &speedWord, 4);
  } else if (tracks > 0 && animation->m_Duration > 0.0f && firstIsPosition && firstKeys > 1) {
    const float dx = secondToLast[0] - first[0], dy = secondToLast[1] - first[1], dz = secondToLast[2] - first[2];
    animation->m_Speed = std::sqrt(dx * dx + dy * dy + dz * dz) / animation->m_Duration;
  }
  return true;
}

bool TrackListAnimation::Load(TrackListAnimation* animation, StreamReader& reader) {
  big::FileHeader header(false);
  if (header.Read(reader) == 0 || header.Check(kTrackListTypeIndex) != big::FileHeader::kValid) return false;
  return Read(animation, reader, header);
}

void* TrackListAnimation::LoadCallback(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  auto* animation = new (std::nothrow) TrackListAnimation();
  bool ok = animation != nullptr;
  if (ok) {
    StreamReader reader(stream, false);
    ok = Load(animation, reader);
  }
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Track-list animation %08X cannot be read", *key);
    Destroy(animation);
    return nullptr;
  }
  return animation;
}

void TrackListAnimation::Destroy(TrackListAnimation* animation) {
  if (!animation) return;
  FreeSignals(animation);
  FreeData(animation);
  delete animation;
}

void TrackListAnimation::Release(TrackListAnimation* animation) {
  if (!animation) return;
  loa::Interface* preloader = loa::g_pInterface;
  if (preloader && !preloader->Release(animation)) return;
  Destroy(animation);
}

}  // namespace anim
