#pragma once
// The layer player of a sound-layer modifier. One layer plays (its sound
// and an optional mix beside it); a request for another layer schedules
// the transition between the two: it waits for a sync point of the
// playing sound (a matching marker, the end, or none), fades the old layer
// out along a curve and starts the new one so that its fade-in curve meets
// the sync point, with an optional one-shot transition sound. A request
// that arrives during a transition cuts it short: the old layer ramps to
// silence while the new one ramps back to full level, and the request is
// scheduled from there. Levels are millibels, times seconds relative to
// the sync point (negative while waiting).
#include <cstdint>

#include "kernel/math/vector.h"

class Gao;
class SoundLayerTable;
struct SoundLayerTransition;
namespace slib {
class SoundDescriptor;
class SoundObject;
struct CueRecord;
struct WaveData;
}  // namespace slib

// The cue table of a playing sound as the sync search reads it.
struct SoundLayerMarkers {
  const slib::CueRecord* cues = nullptr;  // id, position, cue id, counter
  const uint16_t* order = nullptr;        // indices sorted by position
  uint32_t count = 0;
  uint32_t length = 0;  // samples
  static SoundLayerMarkers Of(const slib::WaveData* wave);
};

namespace soundlayer {
constexpr uint32_t kNoMarker = 0xFFFFFFFF;
// The sorted index of the first marker at or after pos; kNoMarker without
// markers or when pos is not below the last one.
uint32_t FindMarkerIndex(const SoundLayerMarkers& markers, uint32_t pos);
// The marker the transition syncs on: its wait (seconds, not above 0) and
// its position in target; 0 and false when none qualifies.
bool FindMarkerSync(const SoundLayerMarkers& markers, uint32_t pos, uint32_t rate, bool loops,
                    const SoundLayerTransition& t, float* wait, uint32_t* target);
// Round half away from zero.
int32_t Round(float value);
}  // namespace soundlayer

class SoundLayerPlayer {
 public:
  enum State : uint32_t {
    kIdle = 0,
    kPlaying = 1,
    kWaiting = 2,     // a transition waits for its sync point
    kTransition = 3,  // the transition runs
    kStopped = 4,
    kChained = 5,     // a transition was cut short
  };
  static constexpr uint32_t kHeldPause = 0x800;
  static constexpr int32_t kSilence = -10000;
  static constexpr uint32_t kDefaultCreateFlags = 34;

  struct Pair {
    slib::SoundObject* main = nullptr;
    slib::SoundObject* secondary = nullptr;
    int32_t offset = 0;
  };

  SoundLayerPlayer() = default;
  ~SoundLayerPlayer() { Reset(); }
  SoundLayerPlayer(const SoundLayerPlayer&) = delete;
  SoundLayerPlayer& operator=(const SoundLayerPlayer&) = delete;

  // The started or scheduled main sound of the layer, or null.
  slib::SoundObject* Play(uint32_t layerId);
  uint32_t Stop();
  void FrameUpdate();
  void SetPosition(const mth::Vector3& position);
  bool IsActive() const { return m_CurPair.main || m_NextPair.main; }
  // Releases every sound the engine still knows and starts over idle.
  void Reset();
  // The engine ends a sound: every pair member that is that sound lets go.
  static void OnSoundEnded(slib::SoundObject* sound, void* player);

  SoundLayerTable* mp_Data = nullptr;  // not owned
  Gao* mp_Owner = nullptr;
  uint32_t mu32_CreateFlags = kDefaultCreateFlags;
  uint32_t mu32_State = kIdle;
  float mf_Time = 0.0f;
  uint32_t mu32_TargetPos = 0;
  uint32_t mu32_SyncPos = 0;
  const slib::WaveData* mp_SyncData = nullptr;
  int32_t m_Current = -1, m_Next = -1, m_Held = -1, m_Old = -1;
  Pair m_CurPair, m_NextPair, m_SoundPair, m_OldPair, m_OldSoundPair, m_HeldPair;
  int32_t m_ChainStart = 0, m_OutRate = 0, m_InRate = 0;
  float mf_InElapsed = 0.0f, mf_OutElapsed = 0.0f;
  mth::Vector3 m_Position{0.0f, 0.0f, 0.0f};

 private:
  const SoundLayerTransition* Transition(int32_t from, int32_t to) const;
  float FindSyncPoint(const SoundLayerTransition& t);
  void TrackSyncPoint(float* step);
  void StartNextPair(uint32_t b);
  void StartTransitionSound(uint32_t b);
  void ResumeHeldPair();
  void CutShort(uint32_t b);
  void ComputeChainRates(const SoundLayerTransition* t);
  void FadeOldPairs(float step);
  void ApplyFadeOut(const SoundLayerTransition& t);
  void ApplyFadeIn(const SoundLayerTransition& t);
  void ApplyFades(const SoundLayerTransition& t);
  void ReleaseFinished();
  void StepChained(float step);
  void StepTransition(float step);
  void ReleasePair(Pair& pair);
  void StopPair(Pair& pair);
  slib::SoundObject* CreateMainInstance(slib::SoundDescriptor* descriptor);
  slib::SoundObject* CreateInstance(slib::SoundDescriptor* descriptor, uint32_t flags);
  void UpdatePositions();
  Pair* m_Pairs[6] = {&m_CurPair, &m_NextPair, &m_SoundPair, &m_OldPair, &m_OldSoundPair, &m_HeldPair};
};
