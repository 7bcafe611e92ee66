#pragma once
// The animation modifier (kind 14, resource "ANI", ".ani"): up to three
// track-list animations, each with its cursor, and three event-track
// players on the owner, with one setting word. Each frame the current
// animation plays on the owner's skeleton, running on into the next one
// with what is left of the frame, and may move the owner by the root
// bone's travel; the current event-track player advances likewise.
#include <cstdint>

#include "animation/animationcursor.h"
#include "animation/eventtrackplayer.h"
#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"
#include "world/modifier.h"

class ModifierKindFactory;
namespace script {
class Modifier_SKL;
}

class Modifier_ANI final : public Modifier {
 public:
  static constexpr uint32_t kKind = 14;
  static constexpr uint32_t kFormatVersion = 4;
  static constexpr uint32_t kSlots = 3;
  // Versions 2 and 3 carry a block after the setting that nothing reads.
  static constexpr uint32_t kIgnoredBytes = 36;
  // Modifier flags: the root bone's travel moves the owner, turns it.
  static constexpr uint32_t kMoveByRoot = 0x10000;
  static constexpr uint32_t kTurnByRoot = 0x20000;
  // Time left of a frame below which playback stops running on.
  static constexpr float kTimeLeft = 1e-7f;

  Modifier_ANI();
  ~Modifier_ANI() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapApply; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // Takes the owner's skeleton modifier and binds the animations and
  // players to the owner, each starting over from the first.
  void Reinit() override;
  void Apply(float step) override;
  // One frame of dt seconds (Apply uses the frame step).
  void Advance(float dt);
  script::Modifier_SKL* GetSkeleton() const { return mp_Skeleton; }
  uint32_t GetCurrentChannel() const { return mu32_Channel; }
  uint32_t GetCurrentPlayer() const { return mu32_Player; }
  // The root bone's travel over the last frame.
  const mth::Matrix44& GetRootMotion() const { return m_RootMotion; }

  // The animation keys, the event-track list keys (version 3 on), the
  // setting and the ignored block; once all was read every valid key is
  // requested into its slot. Nothing is requested from a short file.
  bool ReadFields(StreamReader& reader);

  anim::AnimationCursor m_Cursors[kSlots];
  anim::EventTrackPlayer m_Players[kSlots];
  uint32_t mu32_Setting = 0;
  // Rank of the owner's skeleton modifier the animations play on.
  uint32_t mu32_SkeletonRank = 0;

 private:
  void AdvanceChannels(float dt);
  void AdvancePlayers(float dt);
  // The next slot from the current one (wrapping, the current one last)
  // with something to play; the current one when none has.
  uint32_t NextChannel() const;
  uint32_t NextPlayer() const;

  script::Modifier_SKL* mp_Skeleton = nullptr;
  uint32_t mu32_Channel = 0;
  uint32_t mu32_Player = 0;
  mth::Matrix44 m_RootMotion = mth::Matrix44::Identity();
  bool mb_LoggedMove = false;
};

// The two clean-up loops of the kind: each cursor reset, each player
// stopped (what they hold released).
void ANI_ResetCursors(uint32_t count, anim::AnimationCursor* cursors);
void ANI_StopPlayers(uint32_t count, anim::EventTrackPlayer* players);
