/*
 * Plays one sound layer at a time and crosses from one to another through the table's transitions,
 * timed to a marker or to the end of the running sound. Play picks the transition and creates the
 * incoming sounds with start delays; FrameUpdate then moves the state on and sets the volume
 * offsets. mf_Time runs relative to the sync point: negative while waiting, zero at the point,
 * positive during the fades. Sounds live in pairs that change roles between next, current, held
 * and old, and a callback clears pointers to sounds that end by themselves.
 */
#include "sound/soundlayerplayer.h"

#include <cmath>

#include "kernel/color/colorcurve.h"
#include "slib/blanksound.h"
#include "slib/engine.h"
#include "slib/soundcurves.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"
#include "sound/soundlayertable.h"

namespace {

// Finished: not paused, no start pending and not playing.
bool LayerSoundFinished(slib::SoundObject* sound) { return sound->GetSoundStatus() == 0; }

// Asks the engine whether it still has the sound, so the helpers below do nothing for null, for a
// sound it does not list and when there is no engine.
bool LayerSoundKnown(const slib::SoundObject* sound) {
  return sound && slib::g_Engine && slib::g_Engine->IsValidSound(sound);
}

// Ends and frees a sound at once; the player has already let go of it.
void LayerReleaseSound(slib::SoundObject* sound) {
  if (!LayerSoundKnown(sound)) return;
  // Cleared before Destroy, so that OnSoundEnded is not entered for this sound; callers null their
  // own pointer.
  sound->m_pCallback = nullptr;
  sound->m_pUserData = nullptr;
  sound->Destroy();
}

// The gentle end: the sound stops and the engine frees it once finished
// (its ended callback then clears the pair that still points to it).
void LayerStopSound(slib::SoundObject* sound) {
  if (!LayerSoundKnown(sound)) return;
  sound->m_Flags |= slib::SoundObject::kReleaseWhenFinished;
  sound->RequestState(slib::SoundObject::kStop);
}

// Whether a fade has run its course: with a curve, the elapsed time
// against the duration (the curve's end when 0); without one, the time
// against the start.
bool LayerFadeEnded(const ColorCurve* curve, float time, float start, float duration, bool strict) {
  float value = time, limit = start;
  // With a start of 0.5 and a duration of 2 the fade ends at time 2.5. The fade-out is tested with
  // >= and the fade-in with >, so exactly at the limit only the outgoing sound counts as finished.
  if (curve) {
    value = time - start;
    limit = duration != 0.0f ? duration : curve->mf32_RangeEnd;
  }
  return strict ? value > limit : value >= limit;
}

// Gives the volume offset of a fade, or 0 without a curve. A duration turns the curve's input into
// a fraction: time 1, start 0.5 and duration 2 read the curve at 0.25. With duration 0 the input
// stays in seconds, which matches the curve-end limit in LayerFadeEnded.
int32_t LayerCurveOffset(const ColorCurve* curve, float time, float start, float duration) {
  if (!curve) return 0;
  float x = time - start;
  if (duration != 0.0f) x /= duration;
  return slib::CurveLevel(curve, x);
}

}  // namespace

// The arrays still belong to the wave, so the result may be used only as long as the wave exists.
SoundLayerMarkers SoundLayerMarkers::Of(const slib::WaveData* wave) {
  SoundLayerMarkers m;
  if (!wave || !wave->cues || !wave->cueOrder) return m;
  m.cues = wave->cues;
  m.order = wave->cueOrder;
  m.count = wave->cueCount;
  m.length = wave->sampleCount;
  return m;
}

namespace soundlayer {

namespace {
// Reads the k-th marker in play order; k must be below count. An order entry outside the cue array
// falls back to cue k itself instead of reading past the end.
const slib::CueRecord& LayerMarkerAt(const SoundLayerMarkers& m, uint32_t k) {
  const uint32_t i = m.order[k];
  return m.cues[i < m.count ? i : k];
}
// A zero field matches every cue. With a modulo of 4, cues numbered 4, 8 and 12 pass and 6 does
// not; when both fields are set, both must agree.
bool LayerMarkerMatches(const slib::CueRecord& cue, const SoundLayerTransition& t) {
  return (t.mu32_CueId == 0 || cue.nameCode == t.mu32_CueId) &&
         (t.mu16_BarModulo == 0 || cue.number % t.mu16_BarModulo == 0);
}
}  // namespace

int32_t Round(float value) { return slib::RoundLevel(value); }

// Finds the first marker at or after pos by bisection, so the order must run by rising position.
// The loop keeps lo before pos and hi at or after it: with markers at 100, 200 and 300 and pos
// 150, hi drops from 3 to 1, the marker at 200. A pos beyond the first marker and at or past the
// last gives kNoMarker.
uint32_t FindMarkerIndex(const SoundLayerMarkers& markers, uint32_t pos) {
  if (markers.count == 0) return kNoMarker;
  if (pos <= LayerMarkerAt(markers, 0).position) return 0;
  if (pos >= LayerMarkerAt(markers, markers.count - 1).position) return kNoMarker;
  uint32_t lo = 0, hi = markers.count;
  while (hi - lo > 1) {
    const uint32_t mid = (lo + hi) / 2;
    if (static_cast<int32_t>(LayerMarkerAt(markers, mid).position - pos) < 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

bool FindMarkerSync(const SoundLayerMarkers& markers, uint32_t pos, uint32_t rate, bool loops,
                    const SoundLayerTransition& t, float* wait, uint32_t* target) {
  *wait = 0.0f;
  // Without a rate there is no wait to measure (a sound without a file).
  if (markers.count == 0 || rate == 0) return false;
  // Both the fade-in and the transition sound must still lie ahead.
  float lead = t.mf_FadeInStart;
  if (t.mf_SoundStart - t.mf_FadeInStart < 0.0f) lead = t.mf_SoundStart;
  const float r = static_cast<float>(rate);
  uint32_t lastCandidate = kNoMarker;
  const uint32_t first = FindMarkerIndex(markers, pos);
  for (uint32_t k = first; first != kNoMarker && k < markers.count; ++k) {
    const slib::CueRecord& m = LayerMarkerAt(markers, k);
    if (m.position <= pos || !LayerMarkerMatches(m, t)) continue;
    lastCandidate = k;
    const float w = -static_cast<float>(m.position - pos) / r;
    // w is the time to the marker as a negative number. Were it above lead, a fade-in or sound due
    // before the marker would already be late. At 48000 Hz with pos 36000 and lead -0.5, a marker
    // at 48000 gives -0.25 and is passed over; one at 72000 gives -0.75 and is taken.
    if (w <= lead) {
      *wait = w;
      *target = m.position;
      return true;
    }
  }
  // A sound that does not loop has no next pass; on false FindSyncPoint returns 0 and the
  // transition starts at once.
  if (!loops) return false;
  // Through the end of the sound, to a marker of its next pass.
  const uint32_t last = lastCandidate != kNoMarker ? lastCandidate : 0;
  for (uint32_t k = 0; k <= last; ++k) {
    const slib::CueRecord& m = LayerMarkerAt(markers, k);
    if (!LayerMarkerMatches(m, t)) continue;
    // The rest of this pass plus the marker's place in the next: with length 96000, pos 90000,
    // marker 12000 and 48000 Hz, 18000 samples remain and w is -0.375.
    const float w = -static_cast<float>(markers.length + m.position - pos) / r;
    if (w <= lead) {
      *wait = w;
      *target = m.position;
      return true;
    }
  }
  return false;
}

}  // namespace soundlayer

// ---- instances ----

slib::SoundObject* SoundLayerPlayer::CreateInstance(slib::SoundDescriptor* descriptor, uint32_t flags) {
  slib::Engine* engine = slib::g_Engine;
  if (!engine || !descriptor) return nullptr;
  // The sound carries this player as its callback data, so the player must detach its sounds
  // before it goes away; Reset does that.
  return engine->CreateSound(descriptor, flags, 0, &SoundLayerPlayer::OnSoundEnded, this, mp_Owner);
}

// A layer without a sound plays the engine's silent placeholder, looping
// one second, so that the player's timing still runs.
slib::SoundObject* SoundLayerPlayer::CreateMainInstance(slib::SoundDescriptor* descriptor) {
  uint32_t flags = mu32_CreateFlags;
  if (!descriptor && slib::g_Engine) {
    descriptor = slib::g_Engine->GetDefaultDescriptor(slib::BlankDescriptor::kKind);
    if (descriptor) static_cast<slib::BlankDescriptor*>(descriptor)->m_Duration = 1.0f;
    flags |= slib::kCreateLoop;
  }
  return CreateInstance(descriptor, flags);
}

// Empties each pair slot that still holds the ended sound, so that later frames see null and not a
// dead pointer. Offsets, layer indices and state stay as they were; FrameUpdate draws the
// consequences.
void SoundLayerPlayer::OnSoundEnded(slib::SoundObject* sound, void* user) {
  auto* player = static_cast<SoundLayerPlayer*>(user);
  if (!player) return;
  for (Pair* pair : player->m_Pairs) {
    if (pair->main == sound) pair->main = nullptr;
    if (pair->secondary == sound) pair->secondary = nullptr;
  }
}

// Ends main at once but lets the secondary stop gently. The pair forgets the secondary right away,
// so its callback is removed first and the engine frees it once it has finished.
void SoundLayerPlayer::ReleasePair(Pair& pair) {
  if (!pair.main) return;
  LayerReleaseSound(pair.main);
  pair.main = nullptr;
  if (pair.secondary) {
    pair.secondary->m_pCallback = nullptr;
    LayerStopSound(pair.secondary);
  }
  pair.secondary = nullptr;
  pair.offset = 0;
}

// Unlike ReleasePair, this keeps main in the pair while it runs down, with its callback in place.
// A later frame, the callback or Reset empties the slot.
void SoundLayerPlayer::StopPair(Pair& pair) {
  if (!pair.main || !LayerSoundKnown(pair.main) || LayerSoundFinished(pair.main)) return;
  pair.main->RequestState(slib::SoundObject::kStop);
  if (pair.secondary) {
    pair.secondary->m_pCallback = nullptr;
    LayerStopSound(pair.secondary);
  }
  pair.secondary = nullptr;
}

// Returns to kIdle from any state and forgets every layer index but keeps mp_Data, so the next
// Play starts without a transition.
void SoundLayerPlayer::Reset() {
  for (Pair* pair : m_Pairs) {
    LayerReleaseSound(pair->main);
    if (LayerSoundKnown(pair->secondary)) {
      pair->secondary->m_pCallback = nullptr;
      LayerStopSound(pair->secondary);
    }
    *pair = Pair{};
  }
  m_Current = m_Next = m_Held = m_Old = -1;
  mu32_State = kIdle;
  mu32_TargetPos = 0;
  mp_SyncData = nullptr;
}

// Null means that no way leads from one layer to the other: no table, an index of -1, or no table
// entry for the two, as for a layer paired with itself.
const SoundLayerTransition* SoundLayerPlayer::Transition(int32_t from, int32_t to) const {
  if (!mp_Data || from < 0 || to < 0) return nullptr;
  return mp_Data->GetTransition(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
}

// ---- requests ----

slib::SoundObject* SoundLayerPlayer::Play(uint32_t layerId) {
  // Returns the main sound started or resumed for the layer, or null. Null is not always a
  // failure: when a transition is cut in favour of one of its own two layers, the sound already
  // running serves the request and null comes back.
  if (!mp_Data) return nullptr;
  const uint32_t b = mp_Data->FindLayer(layerId);
  if (b >= mp_Data->GetLayerCount()) return nullptr;
  const SoundLayer* layer = mp_Data->GetLayer(b);
  switch (mu32_State) {
    case kIdle:
    case kStopped: {
      // After a stop these pairs may still be running down; they are ended so that the new layer
      // can take their place.
      ReleasePair(m_CurPair);
      ReleasePair(m_NextPair);
      slib::SoundObject* main = CreateMainInstance(layer->mp_Sound);
      if (!main) return nullptr;
      m_CurPair.main = main;
      if (layer->mp_Mix) m_CurPair.secondary = CreateInstance(layer->mp_Mix, mu32_CreateFlags);
      m_Current = static_cast<int32_t>(b);
      mf_Time = 0.0f;
      m_Next = -1;
      mu32_State = kPlaying;
      return main;
    }
    case kPlaying:
    case kChained: {
      const SoundLayerTransition* t = Transition(m_Current, static_cast<int32_t>(b));
      if (!t) {
        // With both mains gone there is nothing to fade from, so the request starts over from
        // kIdle. That branch does not call Play again, which ends the recursion.
        if (mu32_State == kChained && !m_NextPair.main && !m_CurPair.main) {
          mu32_State = kIdle;
          return Play(layerId);
        }
        return nullptr;
      }
      ReleasePair(m_NextPair);
      // Must come before StartNextPair and StartTransitionSound, which turn mf_Time into start
      // delays.
      mf_Time = FindSyncPoint(*t);
      // The reverse transition, from b to the present layer, is the one that paused b when it
      // left, so its resume flag counts here and not that of t.
      const SoundLayerTransition* back = Transition(static_cast<int32_t>(b), m_Current);
      // Only the held layer itself is resumed; any other target starts anew.
      if (m_HeldPair.main && m_Held == static_cast<int32_t>(b) && back && back->mu16_Resume == 1) {
        ResumeHeldPair();
      } else {
        ReleasePair(m_HeldPair);
        m_Held = -1;
        StartNextPair(b);
      }
      // A failed start leaves the state and m_Current untouched, so the present layer plays on.
      if (!m_NextPair.main) return nullptr;
      m_Next = static_cast<int32_t>(b);
      StartTransitionSound(b);
      ApplyFades(*t);
      // A negative time means that the sync point still lies ahead.
      mu32_State = mf_Time < 0.0f ? kWaiting : kTransition;
      return m_NextPair.main;
    }
    case kWaiting:
    case kTransition:
      // Only one cut-off generation fades at a time: CutShort overwrites both old pairs, so what
      // an earlier cut left there is ended first.
      ReleasePair(m_OldPair);
      ReleasePair(m_OldSoundPair);
      CutShort(b);
      ComputeChainRates(Transition(m_Current, m_Old));
      mu32_State = kChained;
      // Runs again from kChained. If b is the layer that survived the cut, no transition is found
      // and kChained stays to bring its offset back to 0. Otherwise a transition from the survivor
      // to b begins, if the table has one, while the old pairs go on fading.
      return Play(layerId);
    default:
      mu32_State = kIdle;
      return nullptr;
  }
}

uint32_t SoundLayerPlayer::Stop() {
  // The indices are cleared even when nothing plays. The state becomes kStopped and not kIdle,
  // because the mains are only asked to stop; FrameUpdate calls Reset once the current and next
  // ones are gone.
  m_Current = m_Next = m_Held = -1;
  if (!mp_Data || mu32_State == kIdle || mu32_State == kStopped) return 0;
  StopPair(m_CurPair);
  StopPair(m_NextPair);
  StopPair(m_HeldPair);
  ReleasePair(m_SoundPair);
  ReleasePair(m_OldPair);
  ReleasePair(m_OldSoundPair);
  m_OutRate = 0;
  mu32_State = kStopped;
  return 0;
}

void SoundLayerPlayer::SetPosition(const mth::Vector3& position) {
  m_Position = position;
  UpdatePositions();
}

// Also called at the end of a frame, so that sounds created since the last SetPosition are placed
// too. Only mains are moved, not secondaries.
void SoundLayerPlayer::UpdatePositions() {
  const float p[3] = {m_Position.x, m_Position.y, m_Position.z};
  for (Pair* pair : {&m_NextPair, &m_CurPair, &m_SoundPair, &m_OldPair, &m_OldSoundPair, &m_HeldPair})
    if (LayerSoundKnown(pair->main)) pair->main->SetPosition(p);
}

// ---- sync point ----

float SoundLayerPlayer::FindSyncPoint(const SoundLayerTransition& t) {
  // The result becomes mf_Time: 0 to start now, otherwise the negative distance in seconds to the
  // sync point. The target, the cursor and the wave are stored for TrackSyncPoint only when a
  // point was found.
  slib::SoundObject* main = m_CurPair.main;
  if (!main) return 0.0f;
  const slib::WaveData* wave = main->GetCurrentFile();
  const uint32_t rate = main->m_SampleRate;
  if (t.mu16_SyncKind == SoundLayerTransition::kSyncMarker) {
    const uint32_t pos = main->GetPlayPosition(false);
    float wait = 0.0f;
    uint32_t target = 0;
    if (!soundlayer::FindMarkerSync(SoundLayerMarkers::Of(wave), pos, rate, main->m_Loop != 0, t, &wait, &target))
      return 0.0f;
    mu32_TargetPos = target;
    mu32_SyncPos = pos;
    mp_SyncData = wave;
    return wait;
  }
  if (t.mu16_SyncKind == SoundLayerTransition::kSyncEnd && wave && rate) {
    const uint32_t pos = main->GetPlayPosition(false);
    mp_SyncData = wave;
    mu32_TargetPos = wave->sampleCount;
    mu32_SyncPos = pos;
    // With 96000 samples, the cursor at 72000 and 48000 Hz this is -0.5.
    return -static_cast<float>(wave->sampleCount - pos) / static_cast<float>(rate);
  }
  return 0.0f;
}

// Follows the play cursor, so that the wait stays exact over uneven frames.
void SoundLayerPlayer::TrackSyncPoint(float* step) {
  slib::SoundObject* main = m_CurPair.main;
  const uint32_t pos = main->GetPlayPosition(false);
  const uint32_t rate = main->m_SampleRate;
  const slib::WaveData* wave = main->GetCurrentFile();
  // Whatever does not return inside this block starts the transition below: no rate, a different
  // wave, or a target no more than one frame away.
  if (rate != 0) {
    const float r = static_cast<float>(rate);
    // Read as signed, the difference turns negative once the cursor has passed the target, which
    // then no longer counts as ahead.
    const int32_t remaining = static_cast<int32_t>(mu32_TargetPos - pos);
    const int32_t frameSamples = soundlayer::Round(*step * r);
    const bool ahead = wave == mp_SyncData && remaining > frameSamples;
    if (mu32_TargetPos < mu32_SyncPos) {
      // The target lies in the next pass of a looping sound.
      if (pos >= mu32_SyncPos && wave) {
        mf_Time = -static_cast<float>(wave->sampleCount - pos + mu32_TargetPos) / r;
        return;
      }
      if (ahead) {
        mf_Time = -static_cast<float>(remaining) / r;
        return;
      }
    } else if (ahead) {
      const float w = -static_cast<float>(remaining) / r;
      // The cursor jumped back just before the point: start now.
      mf_Time = mf_Time > -0.05f && mf_Time < 0.0f && w < -0.05f ? 1e-7f : w;
      return;
    }
  }
  // The point falls within this frame, so time restarts at 0, and the caller's step becomes 0 so
  // that it adds nothing to the start delays set next.
  mf_Time = 0.0f;
  *step = 0.0f;
  mu32_State = kTransition;
}

// ---- transitions ----

void SoundLayerPlayer::StartNextPair(uint32_t b) {
  const SoundLayerTransition* t = Transition(m_Current, static_cast<int32_t>(b));
  if (!t) return;
  // The delay counts from now: with a fade-in start of 0.25 and mf_Time at -1.5, the sound begins
  // in 1.75 seconds.
  const float delay = t->mf_FadeInStart - mf_Time;
  const SoundLayer* layer = mp_Data->GetLayer(b);
  m_NextPair.main = CreateMainInstance(layer->mp_Sound);
  m_NextPair.offset = 0;
  if (!m_NextPair.main) return;
  m_NextPair.main->SetStartDelay(delay);
  if (layer->mp_Mix) {
    m_NextPair.secondary = CreateInstance(layer->mp_Mix, mu32_CreateFlags);
    if (m_NextPair.secondary) m_NextPair.secondary->SetStartDelay(delay);
  }
}

void SoundLayerPlayer::StartTransitionSound(uint32_t b) {
  const SoundLayerTransition* t = Transition(m_Current, static_cast<int32_t>(b));
  if (!t || !t->mp_Sound) return;
  m_SoundPair.main = CreateInstance(t->mp_Sound, mu32_CreateFlags);
  if (m_SoundPair.main) m_SoundPair.main->SetStartDelay(t->mf_SoundStart - mf_Time);
}

// Moves the paused pair to the next slot and empties the held one, so that the same sounds do not
// sit in two pairs and get released twice.
void SoundLayerPlayer::ResumeHeldPair() {
  m_NextPair = m_HeldPair;
  if (m_NextPair.main) {
    m_NextPair.main->m_VolumeOffset += m_NextPair.offset;
    m_NextPair.main->Resume(kHeldPause);
  }
  if (m_NextPair.secondary) m_NextPair.secondary->Resume(kHeldPause);
  m_HeldPair = Pair{};
  m_Held = -1;
}

// Decides which half of an interrupted transition survives. On the way from A to B, a request for
// A keeps A and makes B old; a request for B or for a third layer makes B current and A old. The
// transition sound joins the old ones in both cases.
void SoundLayerPlayer::CutShort(uint32_t b) {
  if (static_cast<int32_t>(b) == m_Current) {
    m_OldPair = m_NextPair;
    m_Old = m_Next;
  } else {
    m_OldPair = m_CurPair;
    m_CurPair = m_NextPair;
    m_Old = m_Current;
    m_Current = m_Next;
  }
  m_OldSoundPair.main = m_SoundPair.main;
  m_OldSoundPair.offset = m_SoundPair.offset;
  m_Next = -1;
  m_NextPair = Pair{};
  m_SoundPair.main = nullptr;
}

// Sets linear rates per second: the cut-off sounds fall to kSilence and the survivor climbs back
// to offset 0. With an offset of -2000 and a chain fade-in of 0.5, m_InRate is 4000, and
// StepChained gives -1000 after 0.25 seconds. An out rate of 0 makes FadeOldPairs end the old
// sounds on its next call.
void SoundLayerPlayer::ComputeChainRates(const SoundLayerTransition* t) {
  mf_OutElapsed = 0.0f;
  if (m_OldPair.main)
    m_OutRate = t && t->mf_ChainFadeOutDuration != 0.0f
                    ? soundlayer::Round(static_cast<float>(kSilence - m_OldPair.offset) / t->mf_ChainFadeOutDuration)
                    : 0;
  mf_InElapsed = 0.0f;
  if (m_CurPair.main) {
    if (t && t->mf_ChainFadeInDuration != 0.0f) {
      m_ChainStart = m_CurPair.offset;
      m_InRate = -soundlayer::Round(static_cast<float>(m_CurPair.offset) / t->mf_ChainFadeInDuration);
    } else {
      m_InRate = 0;
    }
  }
}

// Runs in every state, since cut-off sounds fade beside whatever the player does next. The offset
// is worked out from the whole elapsed time, so rounding does not add up over the frames.
void SoundLayerPlayer::FadeOldPairs(float step) {
  if (!m_OldPair.main && !m_OldSoundPair.main) return;
  mf_OutElapsed += step;
  for (Pair* pair : {&m_OldPair, &m_OldSoundPair}) {
    if (pair->main && pair->main->m_CommittedVolume > kSilence && m_OutRate != 0)
      pair->main->m_VolumeOffset += pair->offset + soundlayer::Round(static_cast<float>(m_OutRate) * mf_OutElapsed);
    else
      ReleasePair(*pair);
  }
}

// The offset is kept in the pair as well as added to the sound, because a cut or a hold in
// mid-fade continues from it. The caller makes sure that main exists.
void SoundLayerPlayer::ApplyFadeOut(const SoundLayerTransition& t) {
  m_CurPair.offset = LayerCurveOffset(t.mp_FadeOutCurve, mf_Time, t.mf_FadeOutStart, t.mf_FadeOutDuration);
  m_CurPair.main->m_VolumeOffset += m_CurPair.offset;
}

void SoundLayerPlayer::ApplyFadeIn(const SoundLayerTransition& t) {
  m_NextPair.offset = LayerCurveOffset(t.mp_FadeInCurve, mf_Time, t.mf_FadeInStart, t.mf_FadeInDuration);
  m_NextPair.main->m_VolumeOffset += m_NextPair.offset;
}

void SoundLayerPlayer::ApplyFades(const SoundLayerTransition& t) {
  if (m_CurPair.main) ApplyFadeOut(t);
  if (m_NextPair.main) ApplyFadeIn(t);
}

// ---- the frame ----

void SoundLayerPlayer::ReleaseFinished() {
  // Works on the addresses of the slots so that each can be emptied. Only used outside
  // transitions; StepTransition does its own releasing.
  for (slib::SoundObject** sound : {&m_NextPair.main, &m_NextPair.secondary, &m_CurPair.main, &m_CurPair.secondary})
    if (*sound && LayerSoundFinished(*sound)) {
      LayerReleaseSound(*sound);
      *sound = nullptr;
    }
}

void SoundLayerPlayer::StepChained(float step) {
  // Looks up the same transition that ComputeChainRates was given, from the surviving layer to the
  // cut-off one. With a chain fade-in of 0 the first step above 0 already returns to kPlaying.
  const SoundLayerTransition* t = Transition(m_Current, m_Old);
  if (!t) {
    Reset();
    return;
  }
  mf_InElapsed += step;
  if (mf_InElapsed > t->mf_ChainFadeInDuration) {
    mu32_State = kPlaying;
    return;
  }
  m_CurPair.offset = m_ChainStart + soundlayer::Round(static_cast<float>(m_InRate) * mf_InElapsed);
  m_CurPair.main->m_VolumeOffset += m_CurPair.offset;
}

void SoundLayerPlayer::StepTransition(float step) {
  const SoundLayerTransition* t = Transition(m_Current, m_Next);
  if (!t) {
    Reset();
    return;
  }
  if (mu32_State == kTransition) {
    slib::SoundObject* secondary = m_CurPair.secondary;
    // The secondary has no fade of its own: at the fade-out start it is paused for a later return
    // or stopped.
    if (mf_Time - t->mf_FadeOutStart >= 0.0f && secondary && !LayerSoundFinished(secondary)) {
      if (t->mu16_Resume == 1) {
        m_HeldPair.secondary = secondary;
        secondary->Pause(kHeldPause);
      } else {
        secondary->m_pCallback = nullptr;
        LayerStopSound(secondary);
      }
      m_CurPair.secondary = nullptr;
    }
    mf_Time += step;
  } else {
    if (m_CurPair.main) TrackSyncPoint(&step);
    // The start delays are aimed again every frame while waiting.
    if (m_Next != m_Held) {
      if (m_NextPair.main) m_NextPair.main->SetStartDelay(t->mf_FadeInStart - mf_Time + step);
      if (m_NextPair.secondary) m_NextPair.secondary->SetStartDelay(t->mf_FadeInStart - mf_Time + step);
    }
    if (m_SoundPair.main) m_SoundPair.main->SetStartDelay(t->mf_SoundStart - mf_Time + step);
  }
  if (m_CurPair.main) {
    ApplyFadeOut(*t);
    if (LayerFadeEnded(t->mp_FadeOutCurve, mf_Time, t->mf_FadeOutStart, t->mf_FadeOutDuration, false)) {
      // One main can be held at a time. If the slot is taken, or the transition asks for no
      // resume, the outgoing sound is silenced and destroyed.
      if (t->mu16_Resume == 1 && !m_HeldPair.main) {
        m_HeldPair.main = m_CurPair.main;
        m_CurPair.main->Pause(kHeldPause);
        m_HeldPair.offset = m_CurPair.offset;
        m_Held = m_Current;
      } else {
        m_CurPair.main->m_BaseVolume = kSilence;
        LayerReleaseSound(m_CurPair.main);
      }
      m_CurPair.main = nullptr;
    }
  }
  if (m_NextPair.main) ApplyFadeIn(*t);
  // The swap waits for both halves: the outgoing main must be gone and the fade-in over. Until
  // then a new Play counts as an interruption and goes through CutShort.
  if (!m_CurPair.main && LayerFadeEnded(t->mp_FadeInCurve, mf_Time, t->mf_FadeInStart, t->mf_FadeInDuration, true)) {
    m_Current = m_Next;
    m_CurPair = m_NextPair;
    m_NextPair = Pair{};
    m_Next = -1;
    mu32_State = kPlaying;
  }
}

void SoundLayerPlayer::FrameUpdate() {
  slib::Engine* engine = slib::g_Engine;
  if (!mp_Data || !engine || !engine->IsStarted()) return;
  const float step = engine->GetFrameTime();
  if (m_SoundPair.main && LayerSoundFinished(m_SoundPair.main)) {
    LayerReleaseSound(m_SoundPair.main);
    m_SoundPair.main = nullptr;
  }
  FadeOldPairs(step);
  switch (mu32_State) {
    case kPlaying:
    case kStopped:
    case kChained:
      ReleaseFinished();
      // kPlaying is exempt: the layer stays current after its sound has ended, so a later Play
      // still uses the transition from it. After Stop, this is where the player becomes idle.
      if (!m_CurPair.main && !m_NextPair.main && mu32_State != kPlaying) Reset();
      // The state is tested again because Reset may just have made it kIdle.
      if (mu32_State == kChained && m_CurPair.main) StepChained(step);
      break;
    case kWaiting:
    case kTransition:
      StepTransition(step);
      break;
    default:
      break;
  }
  UpdatePositions();
}
