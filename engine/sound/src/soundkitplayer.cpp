// The sound kit's own player: a kit with player data starts its sounds
// when its start condition has held for the start delay, counts its plays
// against the play limit, stops them on its stop condition and places them
// by its localizer mode. One step runs per apply pass of the world.
#include "kernel/container/dynarray.h"
#include "kernel/mem/new.h"
#include "kernel/services/zones.h"
#include "kernel/time/timer.h"
#include "slib/engine.h"
#include "slib/mixer.h"
#include "slib/soundbank.h"
#include "slib/soundobject.h"
#include "sound/soundkitmodifier.h"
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

// Micro numbers that a zone source may name.
constexpr uint32_t kKitFirstMicro = 100;

// The position a zone condition tests: a micro's position, or the global
// position of the source object. False when there is none.
bool KitZoneSourcePosition(const KitZoneRef& source, float out[3]) {
  if (source.mu8_State == 1) {
    const slib::Mixer* mixer = slib::g_Engine ? slib::g_Engine->GetMixer() : nullptr;
    const uint32_t micro = source.mu32_Value - kKitFirstMicro;
    if (!mixer || source.mu32_Value < kKitFirstMicro || micro >= slib::Mixer::kMicroCount) return false;
    const float* p = mixer->GetMicro(micro).position;
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return true;
  }
  if (source.mu8_State != 2 || !source.mp_Object) return false;
  const mth::Vector3 p = source.mp_Object->GetGlobalPos();
  out[0] = p.x, out[1] = p.y, out[2] = p.z;
  return true;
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

void SoundKitModifier::Apply() {
  if (mp_Player) PlayerStep(*mp_Player, TIM_GetFrameStep());
}

void SoundKitModifier::SetApplied(bool on, uint32_t flag) {
  if (!mp_Player) return;
  SoundKitPlayerData& p = *mp_Player;
  if (on) {
    p.mu32_Triggers |= (flag ? 0x1u : 0u) | 0x4u;
    return;
  }
  // A stop trigger is seen only by the steps run here.
  p.mu32_Triggers = flag ? 0xAu : 0x8u;
  if (p.StopKind() == kKitTriggerA || p.StopKind() == kKitTriggerB) {
    for (int i = 0; i < 10; ++i) {
      const uint32_t s = p.mu32_State;
      if (s == kKitNew || s == kKitWaiting || s == kKitDone || s == kKitLimitReached) break;
      PlayerStep(p, TIM_GetFrameStep());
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
      holds = mixer && mixer->GetPreviousPlayingCount(group) != 0;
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
  if (!zone || !KitZoneSourcePosition(start ? p.m_PlayZone : p.m_StopZone, position)) return false;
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
// (the play count does not change).
void SoundKitModifier::PlayerRetrigger(SoundKitPlayerData& p, float step) {
  if (!PlayerCondition(p, true)) {
    p.mf_StartTimer = 0.0f;
    return;
  }
  p.mf_StartTimer += step;
  if (p.mf_StartTimer >= static_cast<float>(p.mi32_PlayParameter) * 0.001f) PlayerPlayAll(p);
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
      if (p.Retriggers() && PlayerCondition(p, true)) {
        PlayerRetrigger(p, step);
        break;
      }
      p.mf_StartTimer = 0.0f;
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

  // Finished sounds leave the list; the others stay where they were
  // bound (the owner or the localizer object).
  for (SoundKitPlayerData::PlayingNode** link = &p.mp_Playing; *link;) {
    SoundKitPlayerData::PlayingNode* n = *link;
    if (KitPlayerBusy(engine, n->mp_Sound)) {
      link = &n->mp_Next;
      continue;
    }
    SoundKitPlayerData::ReleaseSound(n->mp_Sound);
    *link = n->mp_Next;
    mem::Delete(n);
    --p.mu32_PlayingCount;
  }
}
