/*
 * Loads track-list animations from resource files, describes them for playback and frees them.
 * LoadCallback opens the file, Load checks its header and Read fills the object. Read attaches
 * each block to the animation before filling it, so after a failure Destroy can free whatever was
 * reached. Files before version 33 also carry event tracks, which are read only to step over them
 * and to work out a speed. The animation owns its signal list and its data block, and the data
 * block keeps spare room at its end that SetWeightTable fills later.
 */
#include "animation/tracklistanimation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "animation/compressedanimation.h"
#include "animation/eventtrack.h"
#include "animation/posestack.h"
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

// Set in the stored flags when a curve follows the key's head.
constexpr uint16_t kKeyEase = 0x0100;
// Set when the key stores no delta word; the next key then gets the same time.
constexpr uint16_t kKeyNoDelta = 0x1000;
// The smallest old track entry (one-byte skipped word, no keys).
constexpr uint32_t kMinTrackBytes = 4 + 2 + 1 + 1 + 2 + 1 + 1 + 4 + 4 + 4 + 32;

// A position past the end gives 0 instead of a wrapped, huge number.
uint32_t Remaining(const ResourceStream* stream) {
  const uint32_t size = stream->GetSize(), at = stream->Tell();
  return at < size ? size - at : 0u;
}

bool ReadByte(StreamReader& reader, uint8_t* out) { return reader.GetStream()->Read(out, 1) == 1; }
// The size is compared first, so a skip past the end is refused without moving the stream.
bool Skip(StreamReader& reader, uint32_t bytes) {
  return Remaining(reader.GetStream()) >= bytes && reader.GetStream()->Skip(static_cast<int32_t>(bytes));
}

// Frees the temporary tracks of an old file, keys first.
void ReleaseTracks(DynamicArray<EventTrack*>& tracks) {
  // Clear comes second because the loop still needs the pointers.
  for (EventTrack* track : tracks) track->Release();
  tracks.Clear();
}

// The cast gives delete the real type, so the list's destructor runs. The flag is cleared along
// with the pointer so that the two keep agreeing.
void FreeSignals(TrackListAnimation* animation) {
  delete static_cast<SignalList*>(animation->m_pSignals);
  animation->m_pSignals = nullptr;
  animation->m_Flags &= ~TrackListAnimation::kHasSignals;
}

// The block came from AllocAligned and has to go back through FreeAligned. Size and weight room
// are reset with it, as they describe that block only.
void FreeData(TrackListAnimation* animation) {
  if (animation->m_pData) mem::GetAllocator()->FreeAligned(animation->m_pData);
  animation->m_pData = nullptr;
  animation->m_DataSize = 0;
  animation->m_WeightRoom = 0;
}

}  // namespace

// Reads one key and moves the running frame on. The return value is false when the stream ends
// early or the key cannot be read.
bool TrackListAnimation::ReadKey(EventTrack* track, uint16_t index, StreamReader& reader, uint16_t* frame) {
  EventKey* key = track->GetKey(index);
  uint16_t flags = 0, delta = 0;
  if (!key || reader.ReadU16(&flags, "Flags") != 2) return false;
  if (!(flags & kKeyNoDelta) && reader.ReadU16(&delta, "delta") != 2) return false;
  // The key takes the frame reached so far; its delta is the distance to the next key. Deltas of 5
  // and 3 put the first three keys at 0, 5 and 8.
  key->m_Time = *frame;
  *frame = static_cast<uint16_t>(*frame + delta);
  key->m_Flags = flags;
  // This return comes before the curve and the value, because neither is read for the last key.
  if (index + 1 == track->GetKeyCount()) {
    key->m_Flags = EventKey::kSkip;  // the last key carries no value
    return true;
  }
  // The curve is read only to move the stream to the key's value. It is freed at once, so the
  // eased flag has to go too, or the key would claim a curve it does not have.
  if (flags & kKeyEase) {
    ColorCurve* curve = ColorCurve::Read(reader);
    if (!curve) return false;
    ColorCurve::Free(curve);
    key->m_Flags = static_cast<uint16_t>(key->m_Flags & ~EventKey::kEased);
  }
  // Control-point blocks are not stored in these files.
  key->m_Flags = static_cast<uint16_t>(key->m_Flags & ~EventKey::kCurved);
  // The track's kind decides the type of its keys, which makes these casts valid. The comparisons
  // are in bytes: 3, 4 and 9 words.
  switch (track->m_Kind) {
    case EventTrack::kPosition:
      return reader.ReadArray32(&static_cast<PositionKey*>(key)->m_Value, 3, "evt->v") == 12;
    case EventTrack::kRotation:
      return reader.ReadArray32(&static_cast<RotationKey*>(key)->m_Value, 4, "evt->q") == 16;
    case EventTrack::kMatrix:
      return reader.ReadArray32(static_cast<MatrixKey*>(key)->m_Value, 9, "evt->s") == 36;
    default:
      return false;
  }
}

// Times are relative to the track: the running frame starts at 0 and is passed from key to key, so
// keys must be read in order.
bool TrackListAnimation::ReadKeys(TrackListAnimation*, EventTrack* track, StreamReader& reader,
                                  const big::FileHeader&) {
  uint16_t frame = 0;
  const uint16_t count = track->GetKeyCount();
  for (uint16_t i = 0; i < count; ++i)
    if (!ReadKey(track, i, reader, &frame)) return false;
  return true;
}

// Expects a reader placed just behind the file header. When it returns false the animation may
// hold a signal list or a data block, and the caller has to pass it to Destroy.
bool TrackListAnimation::Read(TrackListAnimation* animation, StreamReader& reader, const big::FileHeader& header) {
  const uint32_t version = header.GetVersion();
  animation->m_Version = version;
  ResourceStream* stream = reader.GetStream();
  uint32_t tracks = 0;
  if (version < 33) {
    if (reader.Read32(&tracks, "trackCount") != 4) return false;
    // Dividing avoids an overflow that multiplying could cause. An entry takes at least 56 bytes,
    // so 560 bytes left allow 10 tracks at most.
    if (tracks > Remaining(stream) / kMinTrackBytes) return false;
  }
  uint32_t frameWord = 0;
  if (reader.Read32(&animation->m_Flags, "flags") != 4 || reader.Read32(&frameWord, "frameDuration") != 4) return false;
  // The float is read as a word so that the reader can apply the byte order, and then its bits are
  // copied unchanged.
  std::memcpy(&animation->m_FrameDuration, &frameWord, 4);

  // Old tracks are read into temporary tracks only for the speed.
  DynamicArray<EventTrack*> oldTracks;
  for (uint32_t t = 0; t < tracks; ++t) {
    uint16_t keys = 0, trackFlags = 0;
    uint8_t kind = 0, lead = 0, spare = 0;
    uint32_t modifier = 0, param = 0, spareWord = 0;
    // The fields are read strictly in stored order. The skipped one in the middle is four bytes
    // from version 31 on and a single byte before.
    if (!Skip(reader, 4) || reader.ReadU16(&keys, "keyCount") != 2 || !ReadByte(reader, &kind) ||
        !ReadByte(reader, &lead) || reader.ReadU16(&trackFlags, "Flags") != 2 || !Skip(reader, version >= 31 ? 4 : 1) ||
        !ReadByte(reader, &spare) || reader.Read32(&modifier, "TargetModifier") != 4 ||
        reader.Read32(&param, "TargetParam") != 4 || reader.Read32(&spareWord, "SpareWord") != 4) {
      ReleaseTracks(oldTracks);
      return false;
    }
    if (keys > 0 && kind != EventTrack::kPosition && kind != EventTrack::kRotation && kind != EventTrack::kMatrix) {
      // An unsupported track ends the reading: the animation keeps what
      // it has, without data.
      ReleaseTracks(oldTracks);
      // Success is returned here, so this flag is what tells such an animation from a complete
      // one. Signals, data and speed are not read.
      animation->m_Flags |= kUnsupportedTrack;
      return true;
    }
    // Every key stores at least its flags: a count the rest of the file
    // cannot hold is refused before the keys are made.
    if (keys > Remaining(stream) / 2) {
      ReleaseTracks(oldTracks);
      return false;
    }
    EventTrack* track = EventTrack::Create(kind, keys);
    if (track) {
      track->m_LeadByte = lead;
      track->m_Flags = trackFlags;
      track->m_SpareIndex = 0xFF;
      track->m_SpareByte = spare;
      track->m_TargetModifier = modifier;
      track->m_TargetParam = param;
      track->m_SpareWord = spareWord;
      // A track that could not be added is not in the list, so it is released separately from the
      // others.
      if (!oldTracks.PushBack(track)) {
        track->Release();
        ReleaseTracks(oldTracks);
        return false;
      }
      if (keys > 0 && !ReadKeys(animation, track, reader, header)) {
        ReleaseTracks(oldTracks);
        return false;
      }
    } else if (keys > 0) {
      // Out of memory (a keyless entry of a kind without a class is
      // passed over).
      ReleaseTracks(oldTracks);
      return false;
    }
    // Each entry ends with 32 bytes that are not used, behind its keys if it has any.
    if (!Skip(reader, 32)) {
      ReleaseTracks(oldTracks);
      return false;
    }
  }

  // The speed of old files comes from the first track when it moves.
  mth::Vector3 first, secondToLast;
  bool moves = false;
  // Only a position track has positions to measure, and the check also makes the cast below valid.
  if (!oldTracks.IsEmpty() && oldTracks[0]->m_Kind == EventTrack::kPosition) {
    auto* positions = static_cast<PositionTrack*>(oldTracks[0]);
    const uint16_t count = positions->GetKeyCount();
    if (count > 1) {
      moves = true;
      first = positions->KeyAt(0)->m_Value;
      // The last key carries no value, so the one before it is the last usable position. With two
      // keys that is key 0 itself, and the distance comes out as 0.
      secondToLast = positions->KeyAt(static_cast<uint16_t>(count - 2))->m_Value;
    }
  }
  // Has to be noted before the release empties the list; the two positions were copied out for the
  // same reason.
  const bool hadTracks = !oldTracks.IsEmpty();
  ReleaseTracks(oldTracks);

  // The flag comes from the file and says whether a signal list is stored here. The list is
  // attached before it is read, so a failed read still leaves it to Destroy.
  if (animation->m_Flags & kHasSignals) {
    auto* signals = new (std::nothrow) SignalList();
    if (!signals) return false;
    animation->m_pSignals = signals;
    if (!signals->Read(reader, header)) return false;
  }

  uint32_t size = 0;
  // The size is held against the rest of the file before it is used for an allocation.
  if (reader.Read32(&size, "dataSize") != 4 || size > Remaining(stream)) return false;
  if (size != 0) {
    // The 16 extra bytes are zeroed below and lie outside m_DataSize.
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
    // This has to come before the reads below, which take the duration and the weight count from
    // fixed places in the block.
    if (!ValidateCompressedAnimation(animation->m_pData, size)) {
      APP_Log("Track-list animation: damaged animation data");
      return false;
    }
    animation->m_Duration = animfmt::ReadF32(animation->m_pData + animfmt::kDuration);
    // Room behind the padding for a weight table attached later.
    const uint32_t weights = animfmt::Read16(animation->m_pData + animfmt::kWeightEntryCount);
    // The table starts at the next multiple of 16 behind data and padding. For 100 data bytes and
    // 20 weights, room is 128 and bytes is 32, so 160 bytes are allocated and the table will lie
    // at 128.
    if (weights != 0) {
      const uint32_t room = AnimRuntime::Align16(size + 16u), bytes = AnimRuntime::Align16(weights);
      auto* larger = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(size_t{room} + bytes, 16));
      // The old block is still attached at this point, so a failure here loses nothing.
      if (!larger) return false;
      std::memcpy(larger, animation->m_pData, size);
      // Clears padding, alignment gap and table room in one go: bytes 100 to 159 in the example
      // above.
      std::memset(larger + size, 0, size_t{room} + bytes - size);
      mem::GetAllocator()->FreeAligned(animation->m_pData);
      animation->m_pData = larger;
      animation->m_WeightRoom = bytes;
    }
  }
  uint32_t ignored = 0;
  // The word is read only to reach what follows it.
  if (reader.Read32(&ignored, "unused") != 4) return false;
  // A version 32 file has both old tracks and a stored speed, and the stored speed wins.
  if (version >= 32) {
    uint32_t speedWord = 0;
    if (reader.Read32(&speedWord, "speed") != 4) return false;
    std::memcpy(&animation->m_Speed, &speedWord, 4);
  } else if (hadTracks && animation->m_Duration > 0.0f && moves) {
    // The straight distance between the two positions, not the length of the path. Moving 6 units
    // with a duration of 2 gives a speed of 3, and the test for a positive duration rules out a
    // division by zero.
    animation->m_Speed = (secondToLast - first).Length() / animation->m_Duration;
  }
  return true;
}

// The type index in the header must match before the contents are read as a track list.
bool TrackListAnimation::Load(TrackListAnimation* animation, StreamReader& reader) {
  big::FileHeader header(false);
  if (header.Read(reader) == 0 || header.Check(kTrackListTypeIndex) != big::FileHeader::kValid) return false;
  return Read(animation, reader, header);
}

// Loads an animation for a key and returns null on failure. The caller receives a complete
// animation, to be given back through Release.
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
  // The file is closed on success and failure alike, after the reader that uses the stream has
  // gone out of scope.
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Track-list animation %08X cannot be read", *key);
    // Frees a partly read animation and also accepts the null left by a failed allocation.
    Destroy(animation);
    return nullptr;
  }
  return animation;
}

// The header borrows the data and event pointers, so it must not outlive the animation. Events are
// announced only when the flag is set and the list has entries; otherwise the pointer stays null
// and the count 0.
AnimationHeader TrackListAnimation::GetPlayHeader(uint16_t boneCount) const {
  AnimationHeader header{0, m_Duration, boneCount, m_DataSize, m_pData, nullptr, 0};
  const auto* signals = static_cast<const SignalList*>(m_pSignals);
  if ((m_Flags & kHasSignals) && signals && !signals->m_Events.empty()) {
    header.m_Flags |= AnimationHeader::kHasEvents;
    header.m_pEvents = signals->m_Events.data();
    header.m_EventCount = static_cast<uint32_t>(signals->m_Events.size());
  }
  return header;
}

// Copies a weight table into the room Read reserved, or detaches the current one when table is
// null. The block does not move, so headers handed out earlier keep a valid data pointer.
bool AnimRuntime::SetWeightTable(TrackListAnimation* animation, const uint8_t* table) {
  if (!animation || !animation->m_pData) return false;
  uint8_t* data = animation->m_pData;
  const uint32_t bytes = Align16(animfmt::Read16(data + animfmt::kWeightEntryCount));
  // Detaching needs no room, but a table is refused when the data has no weights or the reserved
  // room is too small.
  if (table != nullptr && (bytes == 0 || bytes > animation->m_WeightRoom)) return false;
  // Must stay the same formula as in Read, or the table would miss its reserved room.
  const uint32_t at = Align16(animation->m_DataSize + 16u);
  // The length is rounded up to 16, so the caller's table must be readable that far: 32 bytes for
  // 20 weights.
  if (table != nullptr) std::memcpy(data + at, table, bytes);
  const uint32_t size = table != nullptr ? bytes : 0u, offset = table != nullptr ? at : 0u, none = 0;
  // Without a table both size and offset are written as 0. The offset counts from the start of the
  // data block.
  std::memcpy(data + animfmt::kWeightSize, &size, 4);
  std::memcpy(data + animfmt::kWeightSize + 4, &none, 4);  // the stored address word is not used
  std::memcpy(data + animfmt::kWeightOffset, &offset, 4);
  return true;
}

// Frees the object whatever the preloader holds, so it suits animations that failed to load;
// others go through Release.
void TrackListAnimation::Destroy(TrackListAnimation* animation) {
  if (!animation) return;
  FreeSignals(animation);
  FreeData(animation);
  delete animation;
}

// While the preloader's Release returns false the animation stays alive. Without a preloader it is
// destroyed right away.
void TrackListAnimation::Release(TrackListAnimation* animation) {
  if (!animation) return;
  loa::Interface* preloader = loa::g_pInterface;
  if (preloader && !preloader->Release(animation)) return;
  Destroy(animation);
}

}  // namespace anim
