#pragma once
// The sound kit (modifier kind 22, resource "SNK" ".skm"): gives a world
// object its sounds, either a list of sound banks whose items scripts play
// ("SND_Play") or one sound descriptor, plus optional player data that
// describes when the kit plays by itself (zones, groups or scripts start
// and stop it) and from which localizer objects.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

class Gao;
class LogicScript;
struct AITrigger;

namespace slib {
class SoundBank;
class SoundDescriptor;
class SoundObject;
}  // namespace slib

namespace scriptio {
class Reader;
}

// Where a zone condition takes its position: one of the sound engine's
// fixed sources, the micros numbered 100 to 115 (state 1), or a world
// object by key (state 2, resolved into mp_Object); 0 none.
struct KitZoneRef {
  uint8_t mu8_State = 0;
  uint32_t mu32_Value = big::InvalidKey;
  Gao* mp_Object = nullptr;
};

// Localizers keep the stored word (an object key, or an id of 200 or less
// that is never resolved) and the resolved object apart.
struct KitLocalizers {
  uint32_t mu32_Count = 0;
  uint32_t* mp_Keys = nullptr;
  Gao** mpp_Objects = nullptr;
  uint32_t* mp_Volumes = nullptr;
};

class SoundKitPlayerData {
 public:
  static constexpr uint8_t kActivationZone = 1;
  static constexpr uint8_t kActivationScript = 2;
  static constexpr uint8_t kActivationGroup = 7;
  static constexpr uint32_t kStateFinished = 7;
  static constexpr uint32_t kUnresolvedIdLimit = 200;

  SoundKitPlayerData() = default;
  SoundKitPlayerData(const SoundKitPlayerData&) = delete;
  SoundKitPlayerData& operator=(const SoundKitPlayerData&) = delete;
  ~SoundKitPlayerData() { Release(); }

  uint8_t PlayKind() const { return static_cast<uint8_t>(mu32_PlayWord); }
  uint8_t PlayMode() const { return static_cast<uint8_t>(mu32_PlayWord >> 16); }
  uint8_t StopKind() const { return static_cast<uint8_t>(mu32_StopWord); }
  uint8_t StopMode() const { return static_cast<uint8_t>(mu32_StopWord >> 16); }
  uint8_t PlayInvert() const { return static_cast<uint8_t>(mu32_PlayWord >> 8); }
  uint8_t StopInvert() const { return static_cast<uint8_t>(mu32_StopWord >> 8); }
  bool Retriggers() const { return static_cast<uint8_t>(mu32_PlayWord >> 24) == 1; }

  // Copies every loaded field and localizer array; the play parameter
  // becomes 0 and the maximum instance count keeps its default, the
  // run-time fields are not copied. False when memory ran out.
  bool Copy(const SoundKitPlayerData& source);
  // Releases the sounds still alive, frees the nodes and the localizer
  // arrays.
  void Release();
  // Releases every listed sound the engine still knows and empties the list.
  void ReleasePlaying() { ReleaseSounds(true); }
  // The kit's reset: every playing sound released, counters by mode.
  void Reset();
  void ReplaceObject(Gao* old, Gao* replacement);
  // Object keys above 200 to world objects.
  void ResolveLocalizers();
  // Releases one sound the kit made when the engine still knows it (its
  // release callback detached first).
  static void ReleaseSound(slib::SoundObject* sound);
  // The engine's release callback of the kit's sounds: unlists the object.
  static void OnSoundReleased(slib::SoundObject* sound, void* player);
  // The first playing sound, or null.
  slib::SoundObject* FirstSound() const;
  // The engine-wide play totals of play mode 2, keyed by the kit's record
  // key: each check adds the kit's play count to its key's total and
  // answers whether the play count limit still covers it.
  bool CheckSharedPlayLimit();
  static uint32_t SharedPlayTotal(big::Key key);
  static void FreePlayCounters();

  struct PlayingNode {
    slib::SoundObject* mp_Sound;
    PlayingNode* mp_Next;
    // Localizer mode 1: the sound's place in the zone, from the owner.
    float maf_Offset[3] = {};
    // Placements that found no target and lowered the level by 10000
    // (bit 31: the sound itself, bit i: channel group i), so that the
    // level drops once and comes back when the targets return.
    uint32_t mu32_Lowered = 0;
    // Localizer mode 1 without its zone: the sound stays where it started.
    bool mb_Fixed = false;
  };

  uint32_t mu32_PlayWord = 0;
  uint32_t mu_PlayActivation = 0;  // zone number (kind 1) or group (kind 7)
  KitZoneRef m_PlayZone;
  int32_t mi32_PlayParameter = 0;
  uint16_t mu16_PlayCount = 1;
  uint16_t mu16_StopCount = 1;
  uint32_t mu_MaxInstance = 1;
  uint32_t mu32_StopWord = 0x100;
  uint32_t mu_StopActivation = 0;
  KitZoneRef m_StopZone;
  uint32_t mu32_StopParameter = 0;
  uint16_t mu16_LocalizerMode = 0;
  uint16_t mu16_LocalizerFlags = 0;
  uint32_t mu32_Localizer = 0xFFFFFFFF;  // mode 2
  Gao* mp_LocalizerObject = nullptr;
  uint32_t mu32_LocalizerOption = 255;
  // Modes 3 to 5: one list; mode 6: one volume and one list per channel.
  KitLocalizers m_Localizers;
  KitLocalizers* mp_Channels = nullptr;
  uint32_t mu32_PlayerFlags = 5;
  big::Key m_Key = big::InvalidKey;
  PlayingNode* mp_Playing = nullptr;
  uint32_t mu32_PlayingCount = 0;
  uint32_t mu32_State = 0;
  uint32_t mau32_StateWords[2] = {};
  uint16_t mu16_Plays = 0;
  uint16_t mu16_Stops = 0;
  // The kit player's timers (seconds the start or stop condition has held)
  // and its trigger bits: 0x1 and 0x4 start, 0x2 and 0x8 stop.
  float mf_StartTimer = 0.0f;
  float mf_StopTimer = 0.0f;
  uint32_t mu32_Triggers = 0;
  // The step the world frame last applied the kit with: a stop trigger
  // that arrives between passes steps the player by it.
  float mf_FrameStep = 0.0f;
  // The activation scripts (kind 2) and the scripts run before each play
  // (second play script) and when the kit stops its sounds (second stop
  // script); null when the record has none.
  LogicScript* mp_PlayScript = nullptr;
  LogicScript* mp_PlayScript2 = nullptr;
  LogicScript* mp_StopScript = nullptr;
  LogicScript* mp_StopScript2 = nullptr;

 private:
  void FreeScripts();
  void FreeLocalizers();
  void ReleaseSounds(bool onlyLive);
};

class SoundKitModifier final : public Modifier {
 public:
  static constexpr uint32_t kKind = 22;
  static constexpr uint32_t kNewestVersion = 17;
  // Sound file types loaded as one descriptor.
  static bool IsSingleSoundType(uint32_t type) { return type == 3 || type == 5 || type == 6 || type == 7; }

  SoundKitModifier();
  ~SoundKitModifier() override;

  // The kind's factory, installed in the kind registry by the sound side.
  static ModifierKindFactory& Factory();
  // The preloader's reader of a kit record (user argument: the owner).
  static void* ReadFile(const big::Key* key);
  // The preloader's reader of a bank resource.
  static void* ReadBank(const big::Key* key);

  void Unregister(bool destroy) override;
  void Reset() override;
  void RegisterAILibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void SetFloat(uint64_t index, float value) override;
  void SetVector(uint64_t index, const mth::Vector3& value) override;
  float GetFloat(uint64_t index) override;
  const mth::Vector3* GetVector(uint64_t index) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  // The kit player: Apply runs one step of the world's apply pass,
  // SetApplied sets the start and stop triggers, Reinit resets the player.
  void Apply(float step) override;
  // The kit steps in its owner's apply pass, so that its player runs.
  uint32_t GetCapabilities() override { return kCapApply; }
  void SetApplied(bool on, uint32_t flag) override;
  void Reinit() override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;

  uint32_t GetBankCount() const { return m_bankCount; }
  slib::SoundBank* GetBank(uint32_t index) const { return index < m_bankCount && mpp_Banks ? mpp_Banks[index] : nullptr; }

  slib::SoundDescriptor* mp_Descriptor = nullptr;
  uint32_t m_soundFileType = 0;
  uint32_t m_useBank = 0;
  uint32_t m_bankCount = 0;
  slib::SoundBank** mpp_Banks = nullptr;
  uint32_t mu32_KeyCount = 1;
  big::Key* mp_Keys = nullptr;  // null: one invalid key
  SoundKitPlayerData* mp_Player = nullptr;

  // Reads the record after the resource and modifier headers; false when
  // it is malformed (the caller then drops the kit).
  bool ReadRecord(scriptio::Reader& reader, uint32_t version);

 private:
  bool AllocateBanks(uint32_t count);
  void ReleaseSounds();
  // The kit player's parts (soundkitplayer.cpp).
  void PlayerStep(SoundKitPlayerData& p, float step);
  bool PlayerCondition(SoundKitPlayerData& p, bool start);
  bool PlayerLimitReached(SoundKitPlayerData& p) const;
  void PlayerPlayAll(SoundKitPlayerData& p);
  void PlayerPlayOne(SoundKitPlayerData& p, slib::SoundDescriptor* descriptor);
  void PlayerStopAll(SoundKitPlayerData& p);
  bool PlayerAnyBusy(const SoundKitPlayerData& p) const;
  // False when the zone or the source position is missing (the condition
  // is then not evaluated); else *holds is the zone's answer.
  bool PlayerZoneHolds(const SoundKitPlayerData& p, bool start, bool* holds);
  int32_t PlayerRunScript(LogicScript* script);
  bool PlayerRetrigger(SoundKitPlayerData& p, float step);
  // Placement by the localizer mode: when a sound starts, and every step.
  void PlayerPlaceNew(SoundKitPlayerData& p, SoundKitPlayerData::PlayingNode& node);
  void PlayerPlace(SoundKitPlayerData& p, SoundKitPlayerData::PlayingNode& node);
};

// The SND_ script library under the kit kind's id (number << 16 | 22).
void SND_RegisterLibrary(uint32_t owner);
