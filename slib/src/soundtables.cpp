// The engine's sound objects: creation, the four priority-ordered tables,
// the finished list and its purge, pause flags and levels, the owner
// table and its events, and the per-frame steps over the tables.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "kernel/trace/channellog.h"
#include "slib/blanksound.h"
#include "slib/choicesound.h"
#include "slib/clustersound.h"
#include "slib/configdescriptors.h"
#include "slib/mixdescriptors.h"
#include "slib/clock.h"
#include "slib/engine.h"
#include "slib/handles.h"
#include "slib/mixer.h"
#include "slib/mixsound.h"
#include "slib/playinggroups.h"
#include "slib/soundcontainer.h"
#include "slib/soundsourcemanager.h"
#include "slib/sounditemdescriptor.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"
#include "slib/waveplayer.h"
#include "slib/worldobjects.h"

namespace slib {

namespace {

constexpr uint32_t kTableCapacities[kTableCount] = {512, 128, 64, 32};
// The order of pause, release and detach walks.
constexpr TableIndex kWalkOrder[kTableCount] = {kTable512, kTable32, kTable64, kTable128};
// Owner events walk the tables the other way round.
constexpr TableIndex kOwnerOrder[kTableCount] = {kTable128, kTable32, kTable64, kTable512};
// Owner events 15/16 and 17/18: the authoring flag that pauses (and
// resumes), the one that stops instead, and the pause reason used.
struct OwnerReaction {
  uint16_t pause;
  uint16_t stop;
  uint32_t reason;
};
constexpr OwnerReaction kOwnerReactionRows[2] = {{0x0400, 0x0200, 0x200}, {0x1000, 0x0800, 0x400}};
constexpr uint32_t kTablesLogChannel = 20;
constexpr uint32_t kTablesSeverityError = 4;
constexpr float kPauseFadeTime = 1.0f;

SoundObject* CreateSoundObject(SoundDescriptor* descriptor) {
  switch (descriptor->GetKind()) {
    case SoundItemDescriptor::kKind: return mem::New<SoundContainer>();
    case BlankDescriptor::kKind: return mem::New<BlankSound>();
    case EmulationDescriptor::kKind: return mem::New<EmulatedSound>();
    case ChoiceDescriptor::kKind: return mem::New<ChoiceSound>();
    case MixDescriptor::kKind: return mem::New<MixSound>();
    case MicroSetDescriptor::kKind: return mem::New<MicroSetSound>();
    case ClusterDescriptor::kKind: return mem::New<ClusterSound>();
    case WaveDescriptor::kKind: {
      const WaveData* wave = descriptor->GetWaveData();
      if (wave && wave->IsStreamed()) return mem::New<StreamedWavePlayer>();
      return mem::New<ResidentWavePlayer>();
    }
    default: return nullptr;  // the other kinds come with their players
  }
}

// Highest priority first; equal priorities by address, higher first.
bool Before(const SoundObject* a, const SoundObject* b) {
  if (a->m_Priority != b->m_Priority) return a->m_Priority > b->m_Priority;
  return reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b);
}

bool Runnable(const SoundObject* o) { return !o->IsPaused() && o->m_Request != SoundObject::kDestroy; }

}  // namespace

TableIndex TableOfKind(uint32_t kind) {
  switch (kind) {
    case 7: return kTable128;
    case 5: return kTable64;
    case 6: return kTable32;
    default: return kTable512;
  }
}

template <class F>
void Engine::ForEachObject(F f) {
  for (TableIndex t : kWalkOrder) {
    ObjectTable& table = m_Tables[t];
    for (uint32_t i = 0; i < table.count; ++i) f(table.items[i]);
  }
}

void Engine::CreateObjectTables() {
  ClearHandles();
  for (uint32_t t = 0; t < kTableCount; ++t) m_Tables[t].capacity = kTableCapacities[t];
  if (!m_Owners.GetElementSize()) m_Owners.Init64(sizeof(uint32_t), 256, false);
  if (!m_pBlankDescriptor) m_pBlankDescriptor = CreateDescriptor(BlankDescriptor::kKind);
  if (!m_pEmulationDescriptor) m_pEmulationDescriptor = CreateDescriptor(EmulationDescriptor::kKind);
  if (!m_pMixer) m_pMixer = mem::New<Mixer>();
  if (!m_pSourceManager) m_pSourceManager = mem::New<SoundSourceManager>();
  if (!m_pPlayingGroups) m_pPlayingGroups = mem::New<PlayingGroupTable>();
}

void Engine::ReleaseObjectTables() {
  // Objects that never allowed their release still point at the default
  // descriptors: those are then left alive rather than freed under them.
  const bool released = ReleaseAll();
  // The mixer lets its configuration go before the registry frees what is
  // left.
  mem::Delete(m_pMixer);
  m_pMixer = nullptr;
  mem::Delete(m_pSourceManager);
  m_pSourceManager = nullptr;
  mem::Delete(m_pPlayingGroups);
  m_pPlayingGroups = nullptr;
  if (released) {
    DeleteDescriptor(m_pBlankDescriptor);
    DeleteDescriptor(m_pEmulationDescriptor);
  }
  ReleaseDescriptorRegistry(released);
  m_pBlankDescriptor = nullptr;
  m_pEmulationDescriptor = nullptr;
  m_Owners.Free();
  ClearHandles();
}

SoundDescriptor* Engine::GetDefaultDescriptor(uint32_t kind) const {
  if (kind == BlankDescriptor::kKind) return m_pBlankDescriptor;
  if (kind == EmulationDescriptor::kKind) return m_pEmulationDescriptor;
  return nullptr;
}

SoundObject* Engine::CreateSound(SoundDescriptor* descriptor, uint32_t flags, uint32_t startParameter,
                                 void (*callback)(SoundObject*, void*), void* userData, Gao* owner) {
  flags |= m_CreationFlags;
  if (!descriptor) return nullptr;
  const ObjectTable& table = m_Tables[TableOfKind(descriptor->GetKind())];
  if (table.count >= table.capacity) return nullptr;
  SoundObject* object = CreateSoundObject(descriptor);
  if (!object) return nullptr;
  if (flags & kCreateMusic) object->m_Flags |= SoundObject::kMusicVoice;
  // A failed Init destroys the object: the purge frees it.
  if (!object->InitFromDescriptor(descriptor, startParameter)) return nullptr;
  Register(object);
  if (flags & kCreateLoop) object->m_Loop = 1;
  if (flags & kCreateKeep) object->m_Flags &= ~SoundObject::kReleaseWhenFinished;
  if (flags & kCreateRandomStart) object->m_Flags |= SoundObject::kRandomStart;
  object->m_pCallback = callback;
  object->m_pUserData = userData;
  if (owner) {
    object->m_pParentObject = owner;
    object->m_ParentKind = SoundObject::kOwnerObject;
    AddOwnerReference(owner);
  }
  if (!(flags & kCreateNoPause)) {
    uint32_t reasons = m_PauseFlags;
    if (SparedByOwnerPause(owner)) reasons &= ~0x2u;
    if (reasons) object->Pause(reasons);
  }
  object->RequestState(SoundObject::kPlay);
  if (!object->IsPaused() && !(flags & kCreateNoApply)) object->ApplyRequest();
  return object;
}

bool Engine::IsValidSound(const SoundObject* object) const {
  if (!object) return false;
  for (TableIndex t : {kTable512, kTable64, kTable32, kTable128}) {
    const ObjectTable& table = m_Tables[t];
    for (uint32_t i = 0; i < table.count; ++i)
      if (table.items[i] == object) return true;
  }
  return false;
}

void Engine::Register(SoundObject* object) {
  if (!object || !object->m_pDescriptor) return;
  ObjectTable& table = m_Tables[TableOfKind(object->m_pDescriptor->GetKind())];
  if (table.count < table.capacity) table.items[table.count++] = object;
  m_Resort = true;
}

void Engine::PushFinished(SoundObject* object) {
  if (m_FinishedCount < kFinishedCapacity) {
    m_Finished[m_FinishedCount++] = object;
    return;
  }
  // A full list cannot take it: keep it in its table (destroyed, so the
  // frame skips it) rather than lose it; the next purge makes room.
  trace::WriteChannelLog(m_pChannelLog, kTablesLogChannel, kTablesSeverityError, "[Sound] finished-object list full", __FILE__, __LINE__);
}

bool Engine::PurgeFinished(bool repeat) {
  for (uint32_t walk = 0;; ++walk) {
    for (uint32_t i = 0; i < m_FinishedCount;) {
      SoundObject* object = m_Finished[i];
      if (!object->CanRelease()) {
        ++i;
        continue;
      }
      ObjectTable& table = m_Tables[TableOfKind(object->m_pDescriptor ? object->m_pDescriptor->GetKind() : 0)];
      for (uint32_t k = 0; k < table.count; ++k) {
        if (table.items[k] != object) continue;
        std::copy(table.items + k + 1, table.items + table.count, table.items + k);
        --table.count;
        break;
      }
      object->ReleaseReferences();
      mem::Delete(object);
      m_Finished[i] = m_Finished[--m_FinishedCount];
    }
    if (!repeat || m_FinishedCount == 0) return true;
    // An object that never allows its release (a voice on a dead device)
    // must not hold the main thread for ever.
    if (walk + 1 >= kPurgeWalkLimit) {
      trace::WriteChannelLog(m_pChannelLog, kTablesLogChannel, kTablesSeverityError,
                             "[Sound] finished objects still busy: purge gave up", __FILE__, __LINE__);
      return false;
    }
    GetClock()->Sleep(1);
  }
}

bool Engine::ReleaseAll() {
  PurgeFinished(true);
  for (TableIndex t : kWalkOrder) {
    ObjectTable& table = m_Tables[t];
    for (uint32_t i = 0; i < table.count; ++i) table.items[i]->DetachChildren();
    for (uint32_t i = 0; i < table.count; ++i) {
      table.items[i]->Destroy();
      table.items[i]->m_State = SoundObject::kDestroyed;
    }
  }
  if (PurgeFinished(true)) return true;
  // What stayed busy leaves the tables and the list without being freed:
  // whatever holds it (a voice on a dead device) may still call into it.
  for (ObjectTable& table : m_Tables) table.count = 0;
  m_FinishedCount = 0;
  return false;
}

void Engine::SetPauseFlag(uint32_t flags, uint32_t selection) {
  m_PauseFlags |= flags;
  ForEachObject([&](SoundObject* o) {
    if (selection && !(o->m_Flags & selection)) return;
    if (o->m_Flags & SoundObject::kDrivenByParent) return;
    if ((flags & 0x2) && SparedByOwnerPause(o->GetOwnerObject())) {
      if (flags & ~0x2u) o->Pause(flags & ~0x2u);
      return;
    }
    o->Pause(flags);
  });
}

bool Engine::SparedByOwnerPause(const Gao* owner) const {
  return owner && owner == m_pPausedOwner &&
         !(GetWorldObjectFlags(owner) & WorldObjectsInterface::kFlagNoPausedOwnerTest);
}

void Engine::ClearPauseFlag(uint32_t flags, uint32_t selection) {
  m_PauseFlags &= ~flags;
  ForEachObject([&](SoundObject* o) {
    if (selection && !(o->m_Flags & selection)) return;
    if (!(o->m_Flags & SoundObject::kDrivenByParent)) o->Resume(flags);
  });
}

void Engine::BeginPauseFade(uint32_t level, bool fadeOut) {
  PauseLevel& l = m_PauseLevels[level];
  l.time = 0.0f;
  l.fadeOut = fadeOut;
  l.fadeIn = !fadeOut;
}

void Engine::StartPauseLevel(uint32_t level) {
  if (level > 2) return;
  const uint32_t marker = 4u << level;
  BeginPauseFade(level, true);
  ForEachObject([&](SoundObject* o) {
    if (!(o->m_Flags & SoundObject::kDrivenByParent) && (o->FilterPauseReasons(marker) & marker)) o->m_Flags |= marker;
  });
}

void Engine::EndPauseLevel(uint32_t level) {
  if (level > 2) return;
  const uint32_t marker = 4u << level;
  BeginPauseFade(level, false);
  ClearPauseFlag(marker, 0);
}

// Without fade curves a fade-out lasts one second and ends silent; a
// fade-in ends at once.
void Engine::AdvancePauseFades() {
  for (uint32_t level = 0; level < 3; ++level) {
    const uint32_t marker = 4u << level;
    PauseLevel& l = m_PauseLevels[level];
    if (l.fadeOut) {
      l.time += m_FrameTime;
      if (l.time >= kPauseFadeTime) {
        l.time = kPauseFadeTime;
        m_PauseFlags |= marker;
        ForEachObject([&](SoundObject* o) {
          if (!(o->m_Flags & SoundObject::kDrivenByParent)) o->Pause(marker);
        });
        l.fadeOut = false;
      }
      l.attenuation = -10000;
    } else if (l.fadeIn) {
      l.time = 0.0f;
      ForEachObject([&](SoundObject* o) { o->m_Flags &= ~marker; });
      l.fadeIn = false;
      l.attenuation = 0;
    }
  }
}

void Engine::AddOwnerReference(Gao* object) {
  if (!object || !m_Owners.GetElementSize()) return;
  const uint64_t key = reinterpret_cast<uintptr_t>(object);
  if (auto* count = static_cast<uint32_t*>(m_Owners.Find(key, nullptr))) {
    ++*count;
    return;
  }
  const uint32_t one = 1;
  m_Owners.Insert(key, &one);
}

void Engine::ReleaseOwnerReference(Gao* object) {
  if (!object || !m_Owners.GetElementSize()) return;
  const uint64_t key = reinterpret_cast<uintptr_t>(object);
  auto* count = static_cast<uint32_t*>(m_Owners.Find(key, nullptr));
  if (!count) return;
  if (*count <= 1)
    m_Owners.Remove(key);
  else
    --*count;
}

uint32_t Engine::GetOwnerReferences(Gao* object) const {
  if (!object || !m_Owners.GetElementSize()) return 0;
  const auto* count = static_cast<const uint32_t*>(m_Owners.Find(reinterpret_cast<uintptr_t>(object), nullptr));
  return count ? *count : 0;
}

void Engine::OnOwnerEvent(uint32_t kind, Gao* object, uint32_t) {
  if (kind < 14 || kind > 18 || !GetOwnerReferences(object)) return;
  if (kind == 14) {
    OnOwnerRemoved(object);
    return;
  }
  for (TableIndex t : kOwnerOrder) {
    ObjectTable& table = m_Tables[t];
    for (uint32_t i = 0; i < table.count; ++i) {
      SoundObject* o = table.items[i];
      if (o->m_pParentObject != object || (o->m_Flags & SoundObject::kDrivenByParent)) continue;
      const uint16_t authoring = o->m_pDescriptor ? o->m_pDescriptor->us_Flags : 0;
      const OwnerReaction& r = kOwnerReactionRows[(kind - 15) / 2];
      if (kind & 1) {  // 15, 17: the state is lost
        if (authoring & r.pause)
          o->Pause(r.reason);
        else if (authoring & r.stop)
          o->RequestState(SoundObject::kStop);
      } else if (authoring & r.pause) {
        o->Resume(r.reason);
      }
    }
  }
}

// The object goes: sounds it placed stay where it last was, sounds it
// owned lose their parent, and those authored to stop with it are asked
// to.
void Engine::OnOwnerRemoved(Gao* object) {
  if (m_pSourceManager) m_pSourceManager->RemoveObject(object);
  m_Owners.Remove(reinterpret_cast<uintptr_t>(object));
  for (TableIndex t : kOwnerOrder) {
    ObjectTable& table = m_Tables[t];
    for (uint32_t i = 0; i < table.count; ++i) {
      SoundObject* o = table.items[i];
      if (o->m_pPositionSource == object) {
        float position[3];
        o->GetWorldPosition(position);
        o->SetPosition(position);
      }
      if (o->m_pOrientationSource == object) {
        // The last orientation becomes the explicit one, which the frames
        // after take when no source is bound.
        o->ComputeOrientation();
        std::memcpy(o->m_ExplicitOrientation, o->m_Orientation, sizeof(o->m_ExplicitOrientation));
        o->m_pOrientationSource = nullptr;
        o->m_OrientationBone = SoundObject::kOwnTransform;
      }
      // A sources list keeps the place of the object, now empty; the
      // next frame drops it.
      if (o->m_pDescriptor && o->m_pDescriptor->GetKind() == 3) static_cast<SoundContainer*>(o)->ForgetSource(object);
      if (o->m_ParentKind != SoundObject::kOwnerObject || o->m_pParentObject != object) continue;
      o->m_pParentObject = nullptr;
      o->m_ParentKind = SoundObject::kNoParent;
      const uint16_t authoring = o->m_pDescriptor ? o->m_pDescriptor->us_Flags : 0;
      if ((authoring & 0x0100) && !(o->m_Flags & SoundObject::kDrivenByParent)) o->RequestState(SoundObject::kStop);
    }
  }
  if (m_pMixer) m_pMixer->ForgetMicroObject(object);
}

void Engine::CommitTable(TableIndex t) {
  ObjectTable& table = m_Tables[t];
  for (uint32_t i = 0; i < table.count; ++i)
    if (Runnable(table.items[i])) table.items[i]->CommitLevels();
}

// Choices commit first, then the micros (which sound objects read during
// the frame), then micro sets, mixes and everything else.
void Engine::RunEarlyStep() {
  CommitTable(kTable128);
  if (m_pMixer) m_pMixer->CommitMicros();
  CommitTable(kTable32);
  CommitTable(kTable64);
  CommitTable(kTable512);
}

void Engine::UpdateTable(TableIndex t, float now) {
  ObjectTable& table = m_Tables[t];
  for (uint32_t i = 0; i < table.count; ++i) {
    SoundObject* o = table.items[i];
    if (!Runnable(o)) continue;
    if (std::fabs(o->m_ScheduledStart) > 1e-7f && now >= o->m_ScheduledStart) {
      o->m_ScheduledStart = 0.0f;
      o->RequestState(SoundObject::kPlay);
    }
    if (!(o->m_Flags & SoundObject::kDrivenByParent)) o->Poll(this);
    o->ApplyRequest();
    if ((o->m_Flags & SoundObject::kReleaseWhenFinished) && o->m_State != SoundObject::kDestroyed &&
        o->GetSoundStatus() == 0)
      o->Destroy();
  }
}

// The mixer's frame wraps the micro sets and mixes, whose requests it
// resolves before the sounds of the 512-entry table read their levels.
void Engine::RunLateStep() {
  const float now = TIM_GetTime();
  UpdateTable(kTable128, now);
  if (m_pMixer) m_pMixer->BeginFrame(this);
  UpdateTable(kTable32, now);
  UpdateTable(kTable64, now);
  if (m_pMixer) m_pMixer->EndFrame(this);
  UpdateTable(kTable512, now);
  if (m_Resort) {
    m_Resort = false;
    for (TableIndex t : {kTable128, kTable32, kTable64, kTable512}) {
      ObjectTable& table = m_Tables[t];
      for (uint32_t i = 0; i < table.count; ++i) {
        SoundObject* o = table.items[i];
        if (o->m_PriorityRank != -1) {
          o->m_Priority = o->m_PriorityRank;
          o->m_PriorityRank = -1;
        }
      }
      std::sort(table.items, table.items + table.count, Before);
    }
  }
  AdvancePauseFades();
}

}  // namespace slib
