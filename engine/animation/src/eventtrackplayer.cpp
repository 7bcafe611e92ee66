// The event-track player's core: states, targets, resets and release.
#include "animation/eventtrackplayer.h"

#include <new>

#include "animation/eventtrack.h"
#include "kernel/app/options.h"
#include "kernel/big/preloader.h"
#include "script/scriptmodel.h"
#include "world/eventtrackcontrol.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace anim {

namespace {

// The world modifier of a kind with an id (the current world's).
Modifier* WorldModifierById(uint32_t kind, uint16_t id) {
  WorldManager* manager = WorldManager::Get();
  World* w = manager ? manager->GetCurrentWorld() : nullptr;
  if (!w) return nullptr;
  // Walks the modifiers of the kind by rank until the id matches; the null after the last one ends
  // the search.
  for (uint32_t n = 0;; ++n) {
    Modifier* m = w->GetModifierOfKind(kind, n);
    if (!m) return nullptr;
    if (m->mu16_Id == id) return m;
  }
}

Modifier* WorldModifierByRank(uint32_t kind, uint32_t rank) {
  WorldManager* manager = WorldManager::Get();
  World* w = manager ? manager->GetCurrentWorld() : nullptr;
  return w ? w->GetModifierOfKind(kind, rank) : nullptr;
}

}  // namespace

// The first entry with the key decides, even if it yields null. An object entry returns its stored
// pointer, while a reference entry is resolved through the world manager on each call.
Gao* EventObjectTable::Find(uint32_t key) const {
  if (key == kNoKey) return nullptr;
  for (const Entry& e : m_Entries) {
    if (e.m_Key != key) continue;
    if (e.m_Type == kObject) return e.m_pObject;
    if (e.m_Type == kReference) {
      WorldManager* manager = WorldManager::Get();
      return manager ? manager->ResolveObjRef(e.m_Reference) : nullptr;
    }
    return nullptr;
  }
  return nullptr;
}

// Fills in object entries that have no pointer yet; those already set are kept, including ones put
// there by ReplaceObject.
void EventObjectTable::ResolveKeys() {
  for (Entry& e : m_Entries)
    if (e.m_Type == kObject && e.m_pObject == nullptr) e.m_pObject = WorldManager::ResolveGaoKey(e.m_Reference);
}

const EventTrack* EventTrackPlayer::TrackAt(size_t track) const {
  return m_pList && track < m_pList->m_Tracks.size() ? m_pList->m_Tracks[track] : nullptr;
}

// Grows by at least half the capacity to limit reallocation: from 8, a count of 9 reserves 12 and
// a count of 20 reserves 20. Growth moves the states, so pointers and references to them do not
// outlast this call.
bool EventTrackPlayer::ResizeStates(size_t count) {
  if (count > kMaxStates) return false;
  if (count > m_States.capacity()) {
    const size_t grown = m_States.capacity() + m_States.capacity() / 2;
    m_States.reserve(count > grown ? count : grown);
  }
  m_States.resize(count);
  return true;
}

// Setting the list that is already playing restarts it with the owner and object table the player
// has. Another list replaces the old one, which StopAll releases first; the reference added here
// is the one StopAll gives back later.
void EventTrackPlayer::SetTrackList(Gao* owner, EventTrackList* list, uint32_t, EventObjectTable* objects) {
  if (list && list == m_pList) {
    Restart();
    return;
  }
  StopAll();
  if (list)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(list);
  m_pOwner = owner;
  m_pList = list;
  m_pObjects = objects;
  m_Time = 0.0f;
  for (uint32_t& w : m_Words) w = 0;
  // StopAll has freed the states' data, so the old states can be dropped and the new ones start
  // blank.
  m_States.clear();
  if (!list || !ResizeStates(list->m_Tracks.size())) return;
  for (size_t i = 0; i < m_States.size(); ++i) {
    // The target comes first, so that a state is reset with its object and modifier already in
    // place.
    ResolveTarget(i);
    ResetState(i);
  }
}

// Rewinds the player on its present list. Targets are looked up again, as objects and modifiers
// may have changed since; the states keep their allocated data, which ResetState rewinds.
void EventTrackPlayer::Restart() {
  m_PlayerFlags = 0;
  m_Time = 0.0f;
  m_Words[3] = m_pList ? m_pList->m_StartWord : 0;
  for (size_t i = 0; i < m_States.size(); ++i) ResolveTarget(i);
  ResetAll();
}

// Finds the object a track works on and the modifier it drives. Without a table index the object
// is the owner. An index that finds nothing leaves it null, and Advance passes over such a track.
void EventTrackPlayer::ResolveTarget(size_t track) {
  if (track >= m_States.size()) return;
  EventTrackState& state = m_States[track];
  const EventTrack* t = TrackAt(track);
  state.m_pObject = m_pOwner;
  if (t && m_pObjects && t->m_ObjectIndex != EventObjectTable::kNoKey)
    state.m_pObject = m_pObjects->Find(t->m_ObjectIndex);
  state.m_pTarget = nullptr;
  state.m_PlayerWord = -1;
  // Bit 0 tells whether the track names a modifier at all.
  if (!t || !state.m_pObject || !(t->m_TargetModifier & 1)) return;
  // The kind lies in the bits from 17 up and the rank or id in bits 1 to 15. For example,
  // 0x000A0007 has bit 0 set, kind 5 and rank 3.
  const uint32_t kind = t->m_TargetModifier >> 17;
  const uint32_t rank = (t->m_TargetModifier >> 1) & 0x7FFF;
  const bool byId = (t->m_Flags & EventTrack::kTargetById) != 0;
  const bool inWorld = (t->m_Flags & EventTrack::kTargetInWorld) != 0;
  // The two flags choose between id and rank, and between the current world's modifiers and those
  // of the object.
  if (byId && inWorld)
    state.m_pTarget = WorldModifierById(kind, static_cast<uint16_t>(rank));
  else if (byId)
    state.m_pTarget = state.m_pObject->GetModifierById(kind, static_cast<uint16_t>(rank));
  else if (inWorld)
    state.m_pTarget = WorldModifierByRank(kind, rank);
  else
    state.m_pTarget = state.m_pObject->GetModifier(kind, rank);
}

void EventTrackPlayer::ResetState(size_t track) {
  if (track >= m_States.size()) return;
  EventTrackState& state = m_States[track];
  const EventTrack* t = TrackAt(track);
  state.m_TimeInKey = 0.0f;
  state.m_KeyIndex = 0;
  // The first key's span (a track's length would overrun the first key).
  state.m_KeyLength = t && m_pList ? static_cast<float>(t->GetKeyLength(0)) * m_pList->m_FrameDuration : 0.0f;
  // The running flag follows kAutoStart, and clearing kKeyApplied lets a kApplyOnce key act again.
  // The other bits stay, above all kHasData, which says that m_pData is owned.
  state.m_StateFlags = static_cast<uint16_t>((state.m_StateFlags & ~(EventTrackState::kRunning | EventTrackState::kKeyApplied)) |
                                             (t && (t->m_Flags & EventTrack::kAutoStart) ? EventTrackState::kRunning : 0));
  // A video track binds its screen object again.
  if (t && t->m_Kind == EventTrack::kVideo) {
    auto* video = static_cast<VideoTrack*>(m_pList->m_Tracks[track]);
    if (video->m_ScreenObjectKey != big::InvalidKey) video->BindScreen(video->m_ScreenObjectKey);
  }
  if (!(state.m_StateFlags & EventTrackState::kHasData) || !state.m_pData) return;
  EventStateData& data = *state.m_pData;
  // The data is rewound in place and not freed, so cursors and nested players survive a reset.
  switch (data.m_Kind) {
    case EventStateData::kSound:
      data.m_SoundInstance = 0;
      data.m_SoundKey = 0;
      break;
    case EventStateData::kAnimation:
      if (data.m_pCursor) data.m_pCursor->Restart();
      break;
    case EventStateData::kNested:
      if (data.m_pNested) data.m_pNested->SetTime(0.0f);
      break;
    default:
      break;
  }
}

void EventTrackPlayer::ResetAll() {
  for (size_t i = 0; i < m_States.size(); ++i) ResetState(i);
}

// Returns the state's data, creating it at first use. It can return null; the flag is set only
// after a successful allocation. FreeStateData undoes this.
EventStateData* EventTrackPlayer::AllocStateData(EventTrackState& state) {
  if (state.m_StateFlags & EventTrackState::kHasData) return state.m_pData;
  state.m_pData = new (std::nothrow) EventStateData;
  if (state.m_pData) state.m_StateFlags |= EventTrackState::kHasData;
  return state.m_pData;
}

// Frees the data with the cursor, signals and nested player it owns. Pointer and flag are cleared
// together, so a repeated call does nothing and AllocStateData can start afresh.
void EventTrackPlayer::FreeStateData(EventTrackState& state) {
  if (!(state.m_StateFlags & EventTrackState::kHasData)) return;
  if (EventStateData* data = state.m_pData) {
    if (data->m_pCursor) {
      data->m_pCursor->Reset();
      delete data->m_pCursor;
    }
    delete data->m_pSignals;
    if (data->m_pNested) {
      // Stopping the nested player frees its own states' data and gives back its track list before
      // it is deleted.
      data->m_pNested->StopAll();
      delete data->m_pNested;
    }
    delete data;
  }
  state.m_pData = nullptr;
  state.m_StateFlags &= static_cast<uint16_t>(~EventTrackState::kHasData);
}

// Detaches the player from owner, objects and list. The state entries remain, with their data
// freed, until SetTrackList clears them.
void EventTrackPlayer::StopAll() {
  for (EventTrackState& state : m_States) FreeStateData(state);
  m_pOwner = nullptr;
  m_Time = 0.0f;
  m_pObjects = nullptr;
  if (m_pList) {
    loa::Interface* preloader = loa::g_pInterface;
    // The list is deleted when the preloader's Release returns true, or when there is no preloader
    // to count its users.
    if (!preloader || preloader->Release(m_pList)) delete m_pList;
  }
  m_pList = nullptr;
}

// Gives a track's position in seconds: the start of its current key plus the time in it. A key at
// frame 30 with a frame of 1/30 second and 0.25 in the key gives 1.25. A missing key counts as the
// end of the track.
float EventTrackPlayer::TrackTime(size_t track) const {
  const EventTrack* t = TrackAt(track);
  if (!t || track >= m_States.size() || !(m_pList->m_FrameDuration > 0.0f) || t->GetKeyCount() == 0) return 0.0f;
  const EventTrackState& state = m_States[track];
  const EventKey* key = t->GetKey(state.m_KeyIndex);
  const float frame = key ? static_cast<float>(key->m_Time) : static_cast<float>(t->GetLength());
  return frame * m_pList->m_FrameDuration + state.m_TimeInKey;
}

int32_t EventTrackPlayer::TrackFrame(size_t track) const {
  const float d = m_pList ? m_pList->m_FrameDuration : 0.0f;
  if (!(d > 0.0f)) return 0;
  const float frames = TrackTime(track) / d;
  // Rounds to the nearest frame, but just under a half, so that an exact half goes toward zero:
  // 12.5 gives 12 and 12.51 gives 13.
  constexpr float kBias = 0.5f - 0.0001f;
  return static_cast<int32_t>(frames >= 0.0f ? frames + kBias : frames - kBias);
}

// Swaps an object wherever the player or its list points at it: as owner, in the states, in the
// object table and in the keys.
void EventTrackPlayer::ReplaceObject(Gao* oldObject, Gao* newObject) {
  if (m_pOwner == oldObject) m_pOwner = newObject;
  for (size_t i = 0; i < m_States.size(); ++i) {
    EventTrackState& state = m_States[i];
    if (state.m_pObject != oldObject) continue;
    state.m_pObject = newObject;
    const EventTrack* t = TrackAt(i);
    if (!t || !m_pObjects) continue;
    // The table has to follow as well, or the next ResolveTarget would bring the old object back.
    // Reference entries are left alone, since they hold no pointer of their own.
    for (EventObjectTable::Entry& e : m_pObjects->GetEntries())
      if (e.m_Key == t->m_ObjectIndex && e.m_Type == EventObjectTable::kObject && e.m_pObject == oldObject)
        e.m_pObject = newObject;
  }
  // The keys belong to the list and not to the player, so another player using the same list sees
  // the replacement too.
  if (!m_pList) return;
  // Keys that hold an object follow it: in their script code, as their
  // reference or as their attachment. Skipped keys keep theirs.
  for (EventTrack* t : m_pList->m_Tracks) {
    if (t->m_Kind == EventTrack::kScript) {
      auto* script = static_cast<ScriptTrack*>(t);
      for (uint16_t k = 0; k < script->GetKeyCount(); ++k) {
        ScriptKey* key = script->KeyAt(k);
        if (!(key->m_Flags & EventKey::kSkip) && key->m_pNodes)
          ScriptCode_ReplaceObject(key->m_pNodes + key->m_StartNode, oldObject, newObject);
      }
    } else if (t->m_Kind == EventTrack::kTransform) {
      auto* attach = static_cast<TransformTrack*>(t);
      for (uint16_t k = 0; k < attach->GetKeyCount(); ++k) {
        TransformKey* key = attach->KeyAt(k);
        if (!(key->m_Flags & EventKey::kSkip) && key->m_pObject == oldObject) key->m_pObject = newObject;
      }
    } else if (t->m_Kind == EventTrack::kCustom) {
      auto* custom = static_cast<CustomTrack*>(t);
      for (uint16_t k = 0; k < custom->GetKeyCount(); ++k) {
        if (custom->KeyAt(k)->m_Flags & EventKey::kSkip) continue;
        if (KeyTransform* x = custom->KeyAt(k)->GetTransform())
          if (x->m_pReference == oldObject) x->m_pReference = newObject;
      }
    }
  }
}

namespace {

// Bit of m_PlayerFlags that SetTime raises and that Advance and JumpToLabel clear at their end, so
// keys applied in between can tell that the time was set.
constexpr uint32_t kBeingSet = 0x10;

// Puts the engine-wide tracks-running flag back when an advance ends.
class TracksRunning {
 public:
  // Remembers the earlier value, so that an advance nested in another one leaves the flag true for
  // the outer one.
  TracksRunning() : m_Previous(world::EventTrackControl::SetTracksRunning(true)) {}
  ~TracksRunning() { world::EventTrackControl::SetTracksRunning(m_Previous); }
  TracksRunning(const TracksRunning&) = delete;
  TracksRunning& operator=(const TracksRunning&) = delete;

 private:
  bool m_Previous;
};

bool Enabled(const EventTrack* track) { return track && !(track->m_Flags & EventTrack::kDisabled); }

}  // namespace

// Advances the tracks in list order by the same full step. The result is the time left by the last
// track that ran, or the step itself if none did.
float EventTrackPlayer::Advance(float step) {
  if (!m_pList || m_pList->m_Tracks.empty()) return 0.0f;
  m_Time += step;
  float left = step;
  {
    TracksRunning running;
    // The state count can differ from the track count, for instance when ResizeStates refused the
    // size, so the smaller one bounds the loop.
    const size_t count = m_States.size() < m_pList->m_Tracks.size() ? m_States.size() : m_pList->m_Tracks.size();
    for (size_t i = 0; i < count; ++i) {
      EventTrack* track = m_pList->m_Tracks[i];
      EventTrackState& state = m_States[i];
      // Motion curves advance even when their state is not running.
      const bool runs = (state.m_StateFlags & EventTrackState::kRunning) || track->m_Kind == EventTrack::kMotionCurve;
      if (!runs || !Enabled(track) || !state.m_pObject || track->GetKeyCount() == 0) continue;
      left = track->Advance(*this, state, step);
    }
  }
  m_PlayerFlags &= ~kBeingSet;
  return left;
}

// Advances by a time while keeping the tracks in line with sound. The first enabled, running sound
// track moves by the given seconds, and the position it reaches becomes the label the other
// running tracks are brought to. Without such a track they advance by the seconds.
void EventTrackPlayer::JumpToLabel(float seconds) {
  if (!m_pList) return;
  TracksRunning running;
  m_LabelIndex = -1;
  const size_t count = m_States.size() < m_pList->m_Tracks.size() ? m_States.size() : m_pList->m_Tracks.size();
  // With a forced frame time no sound track leads, and the tracks take the plain step.
  if (app::g_Options.m_ForcedFrameTime == 0.0f) {
    for (size_t i = 0; i < count; ++i) {
      EventTrack* track = m_pList->m_Tracks[i];
      EventTrackState& state = m_States[i];
      if (!Enabled(track) || track->m_Kind != EventTrack::kSound || !(state.m_StateFlags & EventTrackState::kRunning))
        continue;
      // The sound it was playing is forgotten: the label restarts it.
      if ((state.m_StateFlags & EventTrackState::kHasData) && state.m_pData) state.m_pData->m_SoundInstance = 0;
      if (track->GetKeyCount() != 0) track->Advance(*this, state, seconds);
      m_LabelIndex = static_cast<int32_t>(i);
      break;
    }
  }
  const float label = m_LabelIndex >= 0 ? TrackTime(static_cast<size_t>(m_LabelIndex)) : 0.0f;
  for (size_t i = 0; i < count; ++i) {
    EventTrack* track = m_pList->m_Tracks[i];
    EventTrackState& state = m_States[i];
    if (!Enabled(track) || !(state.m_StateFlags & EventTrackState::kRunning)) continue;
    // The object is looked up again; if the table has none, the state keeps the one it had.
    if (track->m_ObjectIndex != EventObjectTable::kNoKey && m_pObjects)
      if (Gao* object = m_pObjects->Find(static_cast<uint16_t>(track->m_ObjectIndex))) state.m_pObject = object;
    // The leading track has already moved and must not advance twice.
    if (!state.m_pObject || track->GetKeyCount() == 0 || static_cast<int32_t>(i) == m_LabelIndex) continue;
    if (m_LabelIndex < 0) {
      track->Advance(*this, state, seconds);
      continue;
    }
    float at = TrackTime(i);
    // A track that has reached its end while the label lies before it starts over instead of
    // running backward: with the label at 0.2 and the track at its end of 3, it is set to 0 and
    // advanced by 0.2.
    if (label < at && at >= static_cast<float>(track->GetLength()) * m_pList->m_FrameDuration) {
      track->SetTime(*this, state, 0.0f);
      at = 0.0f;
    }
    // The difference may be negative: with the label at 1.2, a track at 1.0 moves by 0.2 and one
    // at 1.5 by -0.3.
    track->Advance(*this, state, label - at);
  }
  // The player's clock takes over the label, so it follows the sound rather than the sum of the
  // steps.
  m_Time = m_LabelIndex >= 0 ? label : m_Time + seconds;
  m_PlayerFlags &= ~kBeingSet;
}

// Positions the tracks, including disabled and stopped ones, without applying keys; their effect
// comes with the next advance. m_Time keeps the value as given, while each track wraps or clamps
// it to its own length.
void EventTrackPlayer::SetTime(float seconds) {
  m_PlayerFlags |= kBeingSet;
  m_Time = seconds;
  if (!m_pList) return;
  const size_t count = m_States.size() < m_pList->m_Tracks.size() ? m_States.size() : m_pList->m_Tracks.size();
  for (size_t i = 0; i < count; ++i) m_pList->m_Tracks[i]->SetTime(*this, m_States[i], seconds);
}

}  // namespace anim
