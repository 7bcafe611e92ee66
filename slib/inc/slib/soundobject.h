#pragma once
// The base of every run-time sound object: the descriptor it plays, its
// play state and the one pending request the engine applies each frame,
// its pause reasons, the levels a frame accumulates, the priority, the
// owner (a world object) and the completion callback. The engine drives
// every kind only through the operations declared here.
#include <cstdint>

class Gao;

namespace slib {

class Engine;
class SoundDescriptor;
struct WaveData;

class SoundObject {
 public:
  // Bits of m_Flags.
  static constexpr uint32_t kIgnorePause4 = 0x1;
  static constexpr uint32_t kAttachedChild = 0x2;
  static constexpr uint32_t kMarkersScript = 0x40;
  static constexpr uint32_t kMarkersAnimation = 0x80;
  static constexpr uint32_t kClusteredPosition = 0x80000;
  static constexpr uint32_t kIgnorePause8 = 0x100000;
  static constexpr uint32_t kLevelsAccumulated = 0x200000;
  static constexpr uint32_t kRandomStart = 0x1000000;
  static constexpr uint32_t kPositionValid = 0x2000000;
  static constexpr uint32_t kDrivenByParent = 0x4000000;
  static constexpr uint32_t kReleaseWhenFinished = 0x10000000;
  static constexpr uint32_t kMusicVoice = 0x40000000;
  static constexpr uint32_t kInitialFlags = 0x10278000;
  // Pause reasons kept; reason 0x200 and 0x400 come from owner events.
  static constexpr uint32_t kPauseMask = 0x10000FEF;

  enum State : uint32_t { kCreated = 0, kPlaying = 1, kStopped = 2, kStopping = 3, kDestroyed = 4 };
  enum Request : uint32_t { kNone = 0, kPlay = 1, kStop = 2, kDestroy = 4 };
  enum ParentKind : uint8_t { kNoParent = 0, kOwnerObject = 1, kParentSound = 2 };
  // The bone that stands for the object's own transform.
  static constexpr int32_t kOwnTransform = 255;

  using Callback = void (*)(SoundObject* object, void* userData);
  static constexpr uint32_t kParamCount = 16;

  SoundObject() = default;
  SoundObject(const SoundObject&) = delete;
  SoundObject& operator=(const SoundObject&) = delete;
  virtual ~SoundObject();

  virtual void Start(uint32_t loop);
  virtual void Stop();
  virtual void SetSeekTime(float seconds) = 0;
  virtual uint32_t GetPlayPosition(bool absolute) = 0;
  virtual float GetDuration();
  virtual uint32_t IsLeafPlayer() { return 0; }
  // Explicit position and orientation: they drop the bound source and,
  // until a first position was computed, take effect at once.
  virtual void SetPosition(const float position[3]);
  virtual void SetOrientation(const float orientation[9]);
  // Orientation, position and velocity of this frame from the bound
  // sources (or the explicit values).
  virtual void UpdatePosition(Engine* engine);
  // Binds to a parent sound object (parent kind 2) or an owner world
  // object (parent kind 1), with the sources of position and orientation
  // (null: the explicit values; bone kOwnTransform: the object's own
  // transform).
  virtual void BindToParent(SoundObject* parent, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                            int32_t orientationBone);
  virtual void BindToOwner(Gao* owner, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                           int32_t orientationBone);
  virtual void CommitLevels();
  // UpdatePosition, Update, then the finished check; answers the status.
  virtual uint32_t Poll(Engine* engine);
  virtual uint32_t Update(Engine* engine);
  // Lets a child go on alone, bound to the nearest owner up its parents.
  virtual void RemoveChild(SoundObject* child);
  virtual void DetachChildren() {}
  virtual const WaveData* GetCurrentFile() = 0;
  virtual uint32_t CanRelease() { return 1; }
  virtual uint32_t GetStatus() = 0;
  virtual void OnPause(uint32_t reasons) = 0;
  virtual void OnResume(uint32_t reasons) = 0;
  virtual uint32_t Init(Engine* engine, uint32_t argument) = 0;
  virtual void Destroy();
  virtual void Seek(uint32_t samples) = 0;
  // Switches an insert of the sound on or off; nothing for kinds without
  // inserts.
  virtual void ActivateInsert(uint32_t /*index*/, bool /*on*/) {}
  // Instance parameter 0 to 15 (inputs of the parameter-driven inserts).
  virtual void SetParam(uint32_t index, float value) {
    if (index < kParamCount) m_Params[index] = value;
  }

  // Stores the descriptor and runs Init; a failed Init destroys the
  // object and answers 0.
  uint32_t InitFromDescriptor(SoundDescriptor* descriptor, uint32_t argument);
  void Pause(uint32_t reasons);
  void Resume(uint32_t reasons);
  // The reasons Pause would add.
  uint32_t FilterPauseReasons(uint32_t reasons) const;
  void RequestState(uint32_t request);
  void ApplyRequest();
  // A start the given seconds from now (engine clock); a delay of about 0
  // cancels a scheduled start and posts the play request at once.
  void SetStartDelay(float seconds);
  // The priority the engine takes at its next re-sort.
  void SetPriorityRank(int16_t rank);
  // Pitch times the frame's pitch factor, within [0.001, 20].
  float GetPitchRatio() const;
  // 4 while paused; 1 while a start is scheduled or a play request waits;
  // else GetStatus.
  uint32_t GetSoundStatus();
  // Makes the child one this object drives: flags 0x4000002, bound to
  // this object, with this object's pause reasons.
  void AttachChild(SoundObject* child);
  // From the position source and bone when one is bound, else the
  // explicit position.
  void GetWorldPosition(float out[3]) const;
  // The orientation of the orientation source (its bone, or its own
  // transform); unchanged without a source, a skeleton or the bone.
  void ComputeOrientation();
  // Drops the references this object holds on world objects (owner,
  // position and orientation sources).
  void ReleaseReferences();
  // The low-frequency channel of the current file: 3 with a front centre,
  // else 2; -1 without one or with two channels or fewer.
  int32_t GetLfeChannelIndex();
  // Markers (cues of the current file) passed during each frame, reported
  // for the script (animation 0) or for animation transitions.
  void EnableMarkers(bool animation, bool on);
  // The script's query; 0 when nothing was passed. Name -1 and number -1:
  // the count, both filled from the first marker; name -1: the markers of
  // that number, name from the first; a name: the markers of that name,
  // number (when -1) from the first.
  uint32_t GetMarkers(int32_t* name, int32_t* number) const;
  uint32_t GetMarkerCount() const { return m_MarkerCount; }
  // Seconds played: the play position over the current file's rate; 0
  // without a file or a rate.
  float GetPlayTime(bool absolute);
  const uint32_t* GetMarkerList() const { return m_pMarkers; }

  bool IsPaused() const { return m_PauseReasons != 0; }
  Gao* GetOwnerObject() const { return m_ParentKind == kOwnerObject ? m_pParentObject : nullptr; }

  uint32_t m_Flags = kInitialFlags;
  SoundDescriptor* m_pDescriptor = nullptr;
  uint32_t m_Loop = 0;
  uint32_t m_State = kCreated;
  uint32_t m_Request = kNone;
  uint32_t m_PauseReasons = 0;
  int32_t m_BaseVolume = 0;
  float m_Pitch = 1.0f;
  int32_t m_VolumeOffset = 0;
  float m_PitchFactor = 1.0f;
  int32_t m_FilterMode = -1;
  float m_LowPass = 20000.0f;
  float m_HighPass = 50.0f;
  uint32_t m_SampleRate = 0;
  float m_WorldPosition[3] = {};
  float m_Orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float m_PreviousPosition[3] = {};
  float m_Velocity[3] = {};
  // The world object that owns the sound (parent kind 1) or the parent
  // sound object (parent kind 2).
  Gao* m_pParentObject = nullptr;
  SoundObject* m_pParentSound = nullptr;
  uint8_t m_ParentKind = kNoParent;
  int32_t m_PositionBone = kOwnTransform;
  int32_t m_OrientationBone = kOwnTransform;
  Gao* m_pOrientationSource = nullptr;
  Gao* m_pPositionSource = nullptr;
  float m_ExplicitPosition[3] = {};
  float m_ExplicitOrientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float m_ScheduledStart = 0.0f;
  int16_t m_Priority = 128;
  int16_t m_PriorityRank = -1;
  uint32_t m_Handle = 0;
  uint32_t m_HandleState = 0;
  uint16_t m_Channels = 0;
  uint16_t m_Tag = 0;  // written by the script's instance tag
  float m_Params[kParamCount] = {};
  int32_t m_CommittedVolume = 0;
  int32_t m_CommittedRate = 0;
  Callback m_pCallback = nullptr;
  void* m_pUserData = nullptr;

 protected:
  bool HasScheduledStart() const;
  void BindSources(Gao* positionSource, int32_t positionBone, Gao* orientationSource, int32_t orientationBone);
  // Drops the parent (and the reference on an owner object).
  void ClearParent();
  // Collects the cues passed since the last frame.
  void CollectMarkers();
  void FreeMarkers();

  // The marker scan: the file scanned last, where it stopped, the last
  // cue reported; the cues (indices into the file's cue table) reported
  // this frame.
  const WaveData* m_pMarkerSource = nullptr;
  uint32_t m_LastScanPosition = 0;
  int32_t m_LastMarker = -1;
  uint32_t m_MarkerCount = 0;
  uint32_t* m_pMarkers = nullptr;
};

}  // namespace slib
