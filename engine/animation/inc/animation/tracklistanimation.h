#pragma once
// Track-list animations ("TRL_" resources): the compressed animation that
// skeletal animations play, with the few scalars the players read. Older
// files also carry position, rotation and matrix tracks; they are read only
// to compute the animation's speed and then dropped.
#include <cstdint>

#include "kernel/anim/animplayer.h"
#include "kernel/big/key.h"

class StreamReader;
namespace big {
class FileHeader;
}

namespace anim {

class EventTrack;

inline constexpr uint32_t kTrackListTypeIndex = 124;

struct TrackListAnimation {
  static constexpr uint32_t kHasSignals = 0x2;
  static constexpr uint32_t kUnsupportedTrack = 0x80;

  uint32_t m_Version = 0;
  uint32_t m_Flags = 0;
  float m_FrameDuration = 0.0f;
  float m_Duration = 0.0f;
  float m_Speed = 0.0f;
  // The compressed animation, checked when read: 16-byte aligned, with 16
  // zero bytes behind the stored ones. Null when the file has none.
  uint8_t* m_pData = nullptr;
  uint32_t m_DataSize = 0;
  // Bytes reserved behind the data's padding for an attached weight table
  // (the data's weight entry count, rounded up to 16).
  uint32_t m_WeightRoom = 0;
  void* m_pSignals = nullptr;  // SignalList when kHasSignals

  // The preloader's loader of a key: none when the resource cannot be
  // opened or is not a valid track-list animation.
  static void* LoadCallback(const big::Key* key);
  // Reads header and body from the reader; false refuses the file.
  static bool Load(TrackListAnimation* animation, StreamReader& reader);
  static bool Read(TrackListAnimation* animation, StreamReader& reader, const big::FileHeader& header);
  // The keys of one old position, rotation or matrix track: values of
  // every key but the last, which becomes a skipped key.
  static bool ReadKeys(TrackListAnimation* animation, EventTrack* track, StreamReader& reader,
                       const big::FileHeader& header);
  static bool ReadKey(EventTrack* track, uint16_t index, StreamReader& reader, uint16_t* frame);
  // Drops one preloader reference; the last frees the data and the record.
  static void Release(TrackListAnimation* animation);
  // Frees what the record holds and the record itself.
  static void Destroy(TrackListAnimation* animation);

  float SecondsToFrames(float seconds) const { return seconds / m_FrameDuration; }
  // The animation as the kernel's player reads it, for a skeleton of the
  // bone count: its data, length and signal groups (raised by the player
  // through the play state's signal sink). Valid while the animation is.
  AnimationHeader GetPlayHeader(uint16_t boneCount) const;
};

namespace AnimRuntime {
// Attaches a weight table (the animation's weight entry count rounded up to
// 16 bytes, one weight per joint then per user channel) in place of the
// stored one, or with null removes any: decoding then uses no weights. The
// table is copied into room the animation reserved when it was read. False
// when the animation has no data or no weight entries. Not while the
// animation is being decoded.
bool SetWeightTable(TrackListAnimation* animation, const uint8_t* table);
}  // namespace AnimRuntime

}  // namespace anim
