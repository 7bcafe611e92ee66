#pragma once
// The animation modifier (kind 14, resource "ANI", ".ani"): up to three
// track-list animations, each with its cursor, and three event-track
// players on the owner, with one setting word. This library reads it and
// releases what it holds; the per-frame playback is not built here.
#include <cstdint>

#include "animation/animationcursor.h"
#include "animation/eventtrackplayer.h"
#include "kernel/big/key.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_ANI final : public Modifier {
 public:
  static constexpr uint32_t kKind = 14;
  static constexpr uint32_t kFormatVersion = 4;
  static constexpr uint32_t kSlots = 3;
  // Versions 2 and 3 carry a block after the setting that nothing reads.
  static constexpr uint32_t kIgnoredBytes = 36;

  Modifier_ANI();
  ~Modifier_ANI() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapApply; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  // The animation keys, the event-track list keys (version 3 on), the
  // setting and the ignored block; once all was read every valid key is
  // requested into its slot. Nothing is requested from a short file.
  bool ReadFields(StreamReader& reader);

  anim::AnimationCursor m_Cursors[kSlots];
  anim::EventTrackPlayer m_Players[kSlots];
  uint32_t mu32_Setting = 0;
};

// The two clean-up loops of the kind: each cursor reset, each player
// stopped (what they hold released).
void ANI_ResetCursors(uint32_t count, anim::AnimationCursor* cursors);
void ANI_StopPlayers(uint32_t count, anim::EventTrackPlayer* players);
