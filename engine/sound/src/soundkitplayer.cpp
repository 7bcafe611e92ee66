// The sound kit's own player: a kit with player data starts its sounds
// when its start condition has held for the start delay, counts its plays
// against the play limit, stops them on its stop condition and places them
// by its localizer mode. One step runs per apply pass of the world.
#include <algorithm>
#include <cmath>

#include "kernel/container/dynarray.h"
#include "kernel/mem/new.h"
#include "kernel/services/zones.h"
#include "kernel/math/tables.h"
#include "slib/engine.h"
#include "slib/levels.h"
#include "slib/mixingsoundobject.h"
#include "slib/mixer.h"
#include "slib/soundbank.h"
#include "slib/soundobject.h"
#include "sound/soundkitmodifier.h"
#include "soundsource.h"
#include "script/modifier_ai.h"
#include "world/gao.h"
#include "world/logicgraph.h"

namespace {

// Player states.
constexpr uint32_t kKitNew = 0;
constexpr uint32_t kKitWaiting = 1;
constexpr uint32_t kKitPlaying = 2;
constexpr uint32_t kKitPlayingUntilStop = 3;
constexpr uint32_t kKitDone = 4;
constexpr uint32_t kKitCycleEnded = 5;
constexpr uint32_t kKitWaitingForDrop = 6;
constexpr uint32_t kKitLimitReached = 7;

// Condition kinds beyond the activation kinds the record names.
constexpr uint8_t kKitOnce = 3;
constexpr uint8_t kKitAlways = 4;
constexpr uint8_t kKitTriggerA = 5;
constexpr uint8_t kKitTriggerB = 6;

constexpr uint32_t kKitCreateFlags = slib::kCreateNoApply;
// The localizer mode in which the sound follows the one localizer object.
constexpr uint16_t kKitFollowLocalizer = 2;

slib::Engine* KitPlayerEngine() {
  slib::Engine* engine = slib::g_Engine;
  return engine && engine->IsStarted() ? engine : nullptr;
}

bool KitPlayerBusy(slib::Engine* engine, slib::SoundObject* sound) {
  return sound && engine->IsValidSound(sound) && sound->GetSoundStatus() != 0;
}

// Localizer modes beyond following the one localizer object.
constexpr uint16_t kKitInZone = 1;
constexpr uint16_t kKitAtTargets = 3;
constexpr uint16_t kKitPulledToTargets = 4;
constexpr uint16_t kKitChannelsAtTargets = 5;
constexpr uint16_t kKitChannelsAtGroups = 6;
constexpr uint16_t kKitPulledToTargetsToo = 7;
constexpr uint16_t kKitOnlyApplied = 0x1;  // localizer flag: skip targets that are not applied
constexpr int32_t kKitNoTargetLevel = -10000;
constexpr uint32_t kKitObjectLowered = 0x80000000u;

struct KitPoint {
  float v[3] = {};
};

KitPoint KitPositionOf(Gao* object) {
  const mth::Vector3 p = object->GetGlobalPos();
  return {{p.x, p.y, p.z}};
}

// The position of the mixer's first listener; false without one.
bool KitListener(KitPoint* out) {
  const slib::Mixer* mixer = slib::g_Engine ? slib::g_Engine->GetMixer() : nullptr;
  uint32_t cursor = 0;
  const slib::MicroRecord* micro = mixer ? mixer->NextMicro(&cursor) : nullptr;
  if (!micro) return false;
  for (int i = 0; i < 3; ++i) out->v[i] = micro->position[i];
  return true;
}

bool KitTargetUsable(Gao* target, uint16_t flags) {
  if (!target || target == reinterpret_cast<Gao*>(~uintptr_t{0})) return false;
  return !(flags & kKitOnlyApplied) || target->IsApplied();
}

// The point the targets pull the sound to: their positions weighted by
// their gain over the squared distance from the listener; with pull (and
// more than one target) moved onto the line from the listener, at the
// nearest target's distance. False when no target counts.
bool KitWeightedTargetPosition(const KitLocalizers& targets, const KitPoint& listener, bool pull, uint16_t flags,
                               KitPoint* point) {
  float sum[3] = {}, weights = 0.0f, nearest = 1000000.0f;
  for (uint32_t i = 0; i < targets.mu32_Count; ++i) {
    Gao* target = targets.mpp_Objects ? targets.mpp_Objects[i] : nullptr;
    if (!KitTargetUsable(target, flags)) continue;
    const KitPoint t = KitPositionOf(target);
    const float d = std::sqrt((t.v[0] - listener.v[0]) * (t.v[0] - listener.v[0]) +
                              (t.v[1] - listener.v[1]) * (t.v[1] - listener.v[1]) +
                              (t.v[2] - listener.v[2]) * (t.v[2] - listener.v[2]));
    nearest = std::min(nearest, d);
    const float w = d < 0.00001f ? 100000.0f : 1.0f / d;
    const float weight = w * w * slib::MillibelsToGain(static_cast<int32_t>(targets.mp_Volumes[i]));
    for (int k = 0; k < 3; ++k) sum[k] += weight * t.v[k];
    weights += weight;
  }
  // Targets whose gain is 0 give no defined point: as if none counted.
  if (!(weights > 0.0f)) return false;
  for (int k = 0; k < 3; ++k) point->v[k] = sum[k] / weights;
  if (pull && targets.mu32_Count > 1) {
    const float r = std::max(nearest, 0.00001f);
    float dir[3], length = 0.0f;
    for (int k = 0; k < 3; ++k) {
      dir[k] = point->v[k] - listener.v[k];
      length += dir[k] * dir[k];
    }
    length = std::sqrt(length);
    for (int k = 0; k < 3; ++k) point->v[k] = length > 0.0f ? listener.v[k] + r * dir[k] / length : listener.v[k];
  }
  return true;
}

// Lowers (or gives back) the level of a placement that found no target,
// once per change.
void KitLowerWhenLost(SoundKitPlayerData::PlayingNode& node, uint32_t bit, bool lost, slib::MixingSoundObject* mixing,
                      uint32_t channel) {
  const bool lowered = (node.mu32_Lowered & bit) != 0;
  if (lost == lowered) return;
  const int32_t change = lost ? kKitNoTargetLevel : -kKitNoTargetLevel;
  if (bit == kKitObjectLowered)
    node.mp_Sound->m_VolumeOffset += change;
  else if (mixing)
    mixing->AddChannelOutputLevel(0, channel, change);
  node.mu32_Lowered ^= bit;
}

// The engine-wide play totals of play mode 2 (4-byte totals keyed by the
// kit's record key), made on first use.
SortedDynArray* g_KitPlayCounters = nullptr;

}  // namespace

void SoundKitPlayerData::OnSoundReleased(slib::SoundObject* sound, void* player) {
  auto* p = static_cast<SoundKitPlayerData*>(player);
  if (!p) return;
  for (PlayingNode** link = &p->mp_Playing; *link;) {
    PlayingNode* node = *link;
    if (node->mp_Sound != sound) {
      link = &node->mp_Next;
      continue;
    }
    *link = node->mp_Next;
    mem::Delete(node);
    --p->mu32_PlayingCount;
  }
}

void SoundKitModifier::Apply(float step) {
  if (!mp_Player) return;
  mp_Player->mf_FrameStep = step;
  PlayerStep(*mp_Player, step);
}

void SoundKitModifier::SetApplied(bool on, uint32_t flag) {
  if (!mp_Player) return;
  SoundKitPlayerData& p = *mp_Player;
  if (on) {
    p.mu32_Triggers |= (flag ? 0x1u : 0u) | 0x4u;
    return;
  }
  // A stop trigger is seen only by the steps run here. They run only once
  // the player has left its new state, so the world frame has applied it
  // and handed it a step.
  p.mu32_Triggers = flag ? 0xAu : 0x8u;
  if (p.StopKind() == kKitTriggerA || p.StopKind() == kKitTriggerB) {
    for (int i = 0; i < 10; ++i) {
      const uint32_t s = p.mu32_State;
      if (s == kKitNew || s == kKitWaiting || s == kKitDone || s == kKitLimitReached) break;
      PlayerStep(p, p.mf_FrameStep);
    }
  }
  p.mu32_Triggers &= ~0xAu;
}

void SoundKitModifier::Reinit() {
  if (mp_Player) mp_Player->Reset();
  Modifier::Reinit();
}

bool SoundKitModifier::PlayerCondition(SoundKitPlayerData& p, bool start) {
  const uint8_t kind = start ? p.PlayKind() : p.StopKind();
  const uint8_t invert = start ? p.PlayInvert() : p.StopInvert();
  const uint32_t bits = start ? 0x1u : 0x2u;
  bool holds = false;
  switch (kind) {
    case kKitOnce:
      return (start ? p.mu16_Plays : p.mu16_Stops) == 0;
    case kKitAlways:
      return true;
    case kKitTriggerA:
      return (p.mu32_Triggers & bits) != 0;
    case kKitTriggerB:
      return (p.mu32_Triggers & (bits << 2)) != 0;
    case SoundKitPlayerData::kActivationZone:
      // Evaluated only with a zone and a position: a missing one is false
      // whatever the invert byte says.
      if (!PlayerZoneHolds(p, start, &holds)) return false;
      break;
    case SoundKitPlayerData::kActivationScript: {
      LogicScript* script = start ? p.mp_PlayScript : p.mp_StopScript;
      if (!script || script->m_Data.empty()) return false;
      // A script that cannot run (-1, -2) counts as holding.
      holds = PlayerRunScript(script) != 0;
      break;
    }
    case SoundKitPlayerData::kActivationGroup: {
      // Mixing-group activity in the mixer's last mix.
      const slib::Mixer* mixer = slib::g_Engine ? slib::g_Engine->GetMixer() : nullptr;
      const uint32_t group = start ? p.mu_PlayActivation : p.mu_StopActivation;
      holds = mixer && mixer->BusActivity(group) != 0;
      break;
    }
    default:
      return false;
  }
  return invert == 1 ? !holds : holds;
}

// The zone is the owner's n-th event zone (n: the activation value).
bool SoundKitModifier::PlayerZoneHolds(const SoundKitPlayerData& p, bool start, bool* holds) {
  world::ZoneInterface* zones = world::g_pZones.Get();
  Gao* owner = GetOwnerGao();
  const uint32_t n = start ? p.mu_PlayActivation : p.mu_StopActivation;
  if (!zones || !owner || n == 0xFFFFFFFFu) return false;
  Modifier* zone = owner->GetModifier(world::ZoneInterface::kKind, n);
  float position[3];
  const KitZoneRef& source = start ? p.m_PlayZone : p.m_StopZone;
  if (!zone || !soundsource::Position(source.mu8_State, source.mu32_Value, source.mp_Object, position)) return false;
  *holds = zones->OverlapBvPos(zone, position);
  return true;
}

// Kit scripts run on the owner's native script modifier.
int32_t SoundKitModifier::PlayerRunScript(LogicScript* script) {
  if (!script) return 0;
  Gao* owner = GetOwnerGao();
  script->mp_Bound = owner ? owner->GetModifier(script::Modifier_AI::kKind, 0) : nullptr;
  script->ResetCache();
  return script->Evaluate();
}

bool SoundKitModifier::PlayerLimitReached(SoundKitPlayerData& p) const {
  const uint8_t mode = p.PlayMode();
  if (mode == 2) return !p.CheckSharedPlayLimit();
  return (mode == 1 || mode == 3) && p.mu16_Plays >= p.mu16_PlayCount;
}

bool SoundKitPlayerData::CheckSharedPlayLimit() {
  if (!g_KitPlayCounters) {
    g_KitPlayCounters = mem::New<SortedDynArray>();
    if (!g_KitPlayCounters) return false;
    g_KitPlayCounters->Init(4, 10, true);
  }
  // Each check adds the whole play count to what is stored for the key.
  uint32_t total = mu16_Plays;
  if (const auto* stored = static_cast<const uint32_t*>(g_KitPlayCounters->Find(m_Key, nullptr))) total += *stored;
  g_KitPlayCounters->Insert(m_Key, &total);
  return mu16_PlayCount >= total;
}

uint32_t SoundKitPlayerData::SharedPlayTotal(big::Key key) {
  const auto* stored = g_KitPlayCounters ? static_cast<const uint32_t*>(g_KitPlayCounters->Find(key, nullptr)) : nullptr;
  return stored ? *stored : 0;
}

void SoundKitPlayerData::FreePlayCounters() {
  mem::Delete(g_KitPlayCounters);
  g_KitPlayCounters = nullptr;
}

bool SoundKitModifier::PlayerAnyBusy(const SoundKitPlayerData& p) const {
  slib::Engine* engine = slib::g_Engine;
  for (const SoundKitPlayerData::PlayingNode* n = p.mp_Playing; n && engine; n = n->mp_Next)
    if (KitPlayerBusy(engine, n->mp_Sound)) return true;
  return false;
}

void SoundKitModifier::PlayerPlayOne(SoundKitPlayerData& p, slib::SoundDescriptor* descriptor) {
  slib::Engine* engine = KitPlayerEngine();
  Gao* owner = GetOwnerGao();
  if (!engine || !descriptor) return;
  auto* node = mem::New<SoundKitPlayerData::PlayingNode>(SoundKitPlayerData::PlayingNode{nullptr, nullptr});
  if (!node) return;
  slib::SoundObject* sound =
      engine->CreateSound(descriptor, kKitCreateFlags, static_cast<uint32_t>(descriptor->GetPriority()),
                          &SoundKitPlayerData::OnSoundReleased, &p, owner);
  if (!sound) {
    mem::Delete(node);
    return;
  }
  node->mp_Sound = sound;
  node->mp_Next = p.mp_Playing;
  p.mp_Playing = node;
  ++p.mu32_PlayingCount;
  if (!owner) return;
  sound->BindToOwner(owner, owner, slib::SoundObject::kOwnTransform, owner, slib::SoundObject::kOwnTransform);
  // The one localizer object carries the sound; the localizer option
  // names its bone (255: its own transform).
  if (p.mu16_LocalizerMode == kKitFollowLocalizer && p.mp_LocalizerObject)
    sound->BindToOwner(owner, p.mp_LocalizerObject, static_cast<int32_t>(p.mu32_LocalizerOption), owner,
                       slib::SoundObject::kOwnTransform);
  PlayerPlaceNew(p, *node);
}

void SoundKitModifier::PlayerPlaceNew(SoundKitPlayerData& p, SoundKitPlayerData::PlayingNode& node) {
  Gao* owner = GetOwnerGao();
  if (!owner || p.mu16_LocalizerMode != kKitInZone) {
    PlayerPlace(p, node);
    return;
  }
  // A random point of the owner's zone (the localizer names it); the three
  // draws are made also without a zone, which leaves the sound at the
  // world origin.
  const float f[3] = {mth::RandomFraction(), mth::RandomFraction(), mth::RandomFraction()};
  KitPoint point;
  world::ZoneInterface* zones = world::g_pZones.Get();
  Modifier* zone = p.mu32_Localizer != 0xFFFFFFFFu ? owner->GetModifier(world::ZoneInterface::kKind, p.mu32_Localizer)
                                                   : nullptr;
  if (!zones || !zone || !zones->GetPointAt(zone, point.v, f[0], f[1], f[2])) {
    point = KitPoint{};
    node.mb_Fixed = true;
  }
  node.mp_Sound->SetPosition(point.v);
  const KitPoint at = KitPositionOf(owner);
  for (int k = 0; k < 3; ++k) node.maf_Offset[k] = point.v[k] - at.v[k];
}

void SoundKitModifier::PlayerPlace(SoundKitPlayerData& p, SoundKitPlayerData::PlayingNode& node) {
  Gao* owner = GetOwnerGao();
  slib::SoundObject* sound = node.mp_Sound;
  if (!owner || !sound) return;
  const uint16_t mode = p.mu16_LocalizerMode;
  const uint16_t flags = p.mu16_LocalizerFlags;
  const KitPoint at = KitPositionOf(owner);
  KitPoint listener, point;
  switch (mode) {
    case kKitInZone: {
      if (node.mb_Fixed) break;
      for (int k = 0; k < 3; ++k) point.v[k] = at.v[k] + node.maf_Offset[k];
      sound->SetPosition(point.v);
      break;
    }
    case kKitAtTargets:
    case kKitPulledToTargets:
    case kKitPulledToTargetsToo: {
      const bool found = KitListener(&listener) &&
                         KitWeightedTargetPosition(p.m_Localizers, listener, mode != kKitAtTargets, flags, &point);
      sound->SetPosition(found ? point.v : at.v);
      KitLowerWhenLost(node, kKitObjectLowered, !found, nullptr, 0);
      break;
    }
    case kKitChannelsAtTargets: {
      // Each target carries the channel its value names.
      sound->SetPosition(at.v);
      slib::MixingSoundObject* mixing = slib::AsMixingSoundObject(sound);
      for (uint32_t i = 0; mixing && i < p.m_Localizers.mu32_Count; ++i) {
        Gao* target = p.m_Localizers.mpp_Objects ? p.m_Localizers.mpp_Objects[i] : nullptr;
        if (!KitTargetUsable(target, flags)) continue;
        mixing->SetChannelPosition(p.m_Localizers.mp_Volumes[i], KitPositionOf(target).v);
      }
      break;
    }
    case kKitChannelsAtGroups: {
      // One group of targets per channel; the channel number is the
      // group's volume word.
      slib::MixingSoundObject* mixing = slib::AsMixingSoundObject(sound);
      const bool heard = KitListener(&listener);
      for (uint32_t i = 0; mixing && p.mp_Channels && i < p.m_Localizers.mu32_Count; ++i) {
        const uint32_t channel = p.m_Localizers.mp_Volumes[i];
        const bool found = heard && KitWeightedTargetPosition(p.mp_Channels[i], listener, true, flags, &point);
        const KitPoint& where = found ? point : at;
        mixing->SetChannelPosition(channel, where.v);
        if (i < 31) KitLowerWhenLost(node, 1u << i, !found, mixing, channel);
      }
      sound->SetPosition(at.v);
      break;
    }
    default:
      break;
  }
}

void SoundKitModifier::PlayerPlayAll(SoundKitPlayerData& p) {
  if (p.mu32_PlayingCount >= p.mu_MaxInstance) return;
  PlayerRunScript(p.mp_PlayScript2);
  if (!m_useBank) {
    PlayerPlayOne(p, mp_Descriptor);
    return;
  }
  slib::SoundBank* bank = GetBank(0);
  for (uint32_t i = 0; bank && i < bank->GetCount(); ++i)
    if (slib::SoundDescriptor* d = bank->GetEntry(i)) PlayerPlayOne(p, d);
}

void SoundKitModifier::PlayerStopAll(SoundKitPlayerData& p) {
  PlayerRunScript(p.mp_StopScript2);
  for (SoundKitPlayerData::PlayingNode* n = p.mp_Playing; n;) {
    SoundKitPlayerData::PlayingNode* next = n->mp_Next;
    slib::SoundObject* sound = n->mp_Sound;
    if (sound && slib::g_Engine && slib::g_Engine->IsValidSound(sound)) {
      sound->m_pCallback = nullptr;
      sound->m_pUserData = nullptr;
      sound->RequestState(slib::SoundObject::kStop);
    }
    mem::Delete(n);
    n = next;
  }
  p.mp_Playing = nullptr;
  p.mu32_PlayingCount = 0;
}

// With retrigger, sounds keep starting while the start condition holds
// (the play count does not change). True while the condition holds.
bool SoundKitModifier::PlayerRetrigger(SoundKitPlayerData& p, float step) {
  if (!PlayerCondition(p, true)) {
    p.mf_StartTimer = 0.0f;
    return false;
  }
  p.mf_StartTimer += step;
  if (p.mf_StartTimer >= static_cast<float>(p.mi32_PlayParameter) * 0.001f) PlayerPlayAll(p);
  return true;
}

void SoundKitModifier::PlayerStep(SoundKitPlayerData& p, float step) {
  slib::Engine* engine = KitPlayerEngine();
  if (!engine) return;
  // The play and stop parameters are the delays, in milliseconds, for
  // which the start and stop conditions must hold.
  const float startDelay = static_cast<float>(p.mi32_PlayParameter) * 0.001f;
  const float stopDelay = static_cast<float>(p.mu32_StopParameter) * 0.001f;
  const uint8_t startKind = p.PlayKind();
  const uint32_t s = p.mu32_State;
  switch (s) {
    case kKitNew:
      p.mu32_State = startKind == 0 ? kKitDone : (PlayerLimitReached(p) ? kKitLimitReached : kKitWaiting);
      break;
    case kKitWaiting:
      if (PlayerCondition(p, true)) {
        p.mf_StartTimer += step;
        if (p.mf_StartTimer >= startDelay) {
          PlayerPlayAll(p);
          ++p.mu16_Plays;
          p.mu32_State = p.StopKind() != 0 ? kKitPlayingUntilStop : kKitPlaying;
          p.mf_StopTimer = 0.0f;
        }
      } else {
        p.mf_StartTimer = 0.0f;
      }
      break;
    case kKitPlaying:
      // While the retrigger keeps starting sounds the cycle cannot end; the
      // condition is asked once (a script condition runs once per step).
      if (p.Retriggers() && PlayerRetrigger(p, step)) break;
      if (!PlayerAnyBusy(p)) p.mu32_State = kKitCycleEnded;
      break;
    case kKitPlayingUntilStop:
      if (p.Retriggers()) {
        PlayerRetrigger(p, step);
      } else if (!PlayerAnyBusy(p)) {
        p.mu32_State = kKitCycleEnded;
        break;
      }
      if (PlayerCondition(p, false)) {
        p.mf_StopTimer += step;
        if (p.mf_StopTimer >= stopDelay) {
          PlayerStopAll(p);
          ++p.mu16_Stops;
          p.mu32_State = kKitCycleEnded;
        }
      } else {
        p.mf_StopTimer = 0.0f;
      }
      break;
    case kKitCycleEnded:
      if (startKind == kKitOnce || startKind < 1 || startKind > 7)
        p.mu32_State = kKitDone;
      else
        p.mu32_State = PlayerLimitReached(p) ? kKitLimitReached : kKitWaitingForDrop;
      break;
    case kKitWaitingForDrop:
      if (startKind == kKitAlways || !PlayerCondition(p, true)) p.mu32_State = kKitWaiting;
      break;
    case kKitDone:
    case kKitLimitReached:
      p.ReleasePlaying();
      break;
    default:
      break;
  }
  if (s != kKitNew) p.mu32_Triggers &= ~0x5u;

  // Finished sounds leave the list; the others are placed by the
  // localizer mode (modes 0 and 2 stay where they were bound).
  for (SoundKitPlayerData::PlayingNode** link = &p.mp_Playing; *link;) {
    SoundKitPlayerData::PlayingNode* n = *link;
    if (KitPlayerBusy(engine, n->mp_Sound)) {
      PlayerPlace(p, *n);
      link = &n->mp_Next;
      continue;
    }
    SoundKitPlayerData::ReleaseSound(n->mp_Sound);
    *link = n->mp_Next;
    mem::Delete(n);
    --p.mu32_PlayingCount;
  }
}
