#pragma once
// The run-time object of a sound item (kind 3): it chooses files by play
// mode, makes one child object per chosen file and drives them (levels,
// pitch, priority, pause), runs the item's inserts, replaces quiet
// children by emulated ones and back, counts itself against the item's
// playing limit, and stops when its children are done.
#include <cstdint>

#include "kernel/math/vector.h"
#include "slib/filesequencer.h"
#include "slib/mixingsoundobject.h"

namespace slib {

class Mixer;
class MultiSourceInsert;
class SoundInsert;
class PlayListBase;
struct MicroRecord;
struct SendRecord;
class SoundItemDescriptor;

class SoundContainer final : public MixingSoundObject {
 public:
  static constexpr uint32_t kMaxInserts = 32;
  // Pause reason the container gives its children.
  static constexpr uint32_t kContainerPause = 0x10000000;

  SoundContainer() = default;
  ~SoundContainer() override;

  void Start(uint32_t loop) override;
  void Stop() override;
  void SetSeekTime(float seconds) override;
  uint32_t GetPlayPosition(bool absolute) override;
  float GetDuration() override;
  uint32_t IsLeafPlayer() override;
  uint32_t Poll(Engine* engine) override;
  uint32_t Update(Engine* engine) override;
  void RemoveChild(SoundObject* child) override;
  void DetachChildren() override;
  const WaveData* GetCurrentFile() override;
  uint32_t GetStatus() override;
  void OnPause(uint32_t reasons) override;
  void OnResume(uint32_t reasons) override;
  uint32_t Init(Engine* engine, uint32_t argument) override;
  void Destroy() override;
  void Seek(uint32_t) override {}
  // Switches the first automation insert of kind index + 8.
  void ActivateInsert(uint32_t index, bool on) override;
  // Registered for propagation and bound to a position source: the
  // source manager lets the binding go first.
  void SetPosition(const float position[3]) override;
  // Registered for propagation: the source manager follows a new
  // position source or bone.
  void BindToParent(SoundObject* parent, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                    int32_t orientationBone) override;
  void BindToOwner(Gao* owner, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                   int32_t orientationBone) override;

  // The offset of the sound's nearest point to a micro (channel -1: the
  // object itself), installed by the distance insert.
  using PositionCallback = mth::Vector3 (*)(const MixingSoundObject* object, int32_t channel,
                                            const MicroRecord& micro, const void* data);
  void SetPositionCallback(PositionCallback callback, const void* data);
  mth::Vector3 GetPositionOffset(const MicroRecord& micro, int32_t channel) const;

  // The sources of a sound whose first insert is a sources insert (kind
  // 28); without one the changes answer false and HasSource -3.
  bool AddSource(Gao* object);
  bool AddSourceVec(const mth::Vector3& point);
  bool RemoveSource(Gao* object);
  bool RemoveSourceVec(const mth::Vector3& point);
  int32_t HasSource(const Gao* object) const;
  int32_t HasSourceVec(const mth::Vector3& point) const;
  void ClearSources();
  // The world object goes away: its entry in the sources stays, empty.
  void ForgetSource(const Gao* object);
  void RequestChildrenState(uint32_t request) override;
  void ReleaseChildren() override;

  SoundItemDescriptor* Item() const;
  SoundObject* CreateChild(uint32_t file, bool attach);
  float FileDelay(uint32_t file) const;
  // The first index of [first, end) whose running weight exceeds a draw
  // times the sum; -1 when the sum is 0.1 or less.
  static int32_t PickWeighted(const float* weights, uint32_t first, uint32_t end);
  void LoadWeights();
  void SetWeight(uint32_t index, float value);
  // The engine's polyphony budget: voices in use (0 while fading out
  // urgently or virtual), and the steal.
  uint32_t VoiceCount() const;
  void UrgentStop();
  void EndInstance();
  static void OnChildGone(SoundObject* child, void* container);

  SoundObject* m_pSingleChild = nullptr;
  uint32_t m_ChildCount = 0;
  SoundObject** m_ppChildren = nullptr;
  SoundInsert* m_pInserts[kMaxInserts] = {};
  int32_t m_CurrentFile = -1;
  float* m_pWeights = nullptr;
  float m_StartTime = 0.0f;  // non-zero exactly while counted against the limit
  int32_t m_Virtual = 0;
  float m_VirtualisationTimer = 0.0f;
  int32_t m_UrgentFadeStep = 0;
  // The file order of the child-per-file modes (5 ordered, 6 random).
  ChildSequence m_Sequence;
  // The cross-fading mode (9): the files of table entries 0 (current) and
  // 1 (incoming), seconds until the next fade, the fade's elapsed time and
  // the levels it gives the two entries.
  int32_t m_FadeFiles[2] = {-1, -1};
  float m_FadeCountdown = 0.0f;
  float m_FadeElapsed = 0.0f;
  uint32_t m_FadePhase = 0;
  bool m_FadeFinished = false;
  int32_t m_FadeLevels[2] = {};
  // The play-list modes (2, 3): the list the sequencer fills next.
  uint32_t m_ListToggle = 0;
  PositionCallback m_pPositionCallback = nullptr;
  const void* m_pPositionData = nullptr;
  // The physical outputs of the micros that hear this sound, in the order
  // first met, rebuilt every update.
  int32_t m_OutputList[kOutputCount] = {};
  uint32_t m_OutputListCount = 0;

 private:
  void SendEvent(uint32_t event);
  MultiSourceInsert* Sources() const;
  void LeavePropagation();
  void CopyToChild(SoundObject* child);
  void StartChildren();
  void ApplyAuxSendRecords();
  // Routes the sound to the outputs of the micros in the item's micro
  // mask: each listed output is switched on with the loudest micro send of
  // the micros using it, every other output is held off.
  void CollectOutputs(const Mixer* mixer);
  // The item's aux sends against those of its mixer group, added to the
  // send offsets (nothing when the group is not in use).
  void AddGroupSends(const Mixer* mixer);
  // Send i: silent without an item send; an overriding group send gives
  // the level (and the absolute flag), else the item's level plus the
  // group's.
  int32_t SendLevel(uint32_t i, const SendRecord* category, const Mixer& mixer);
  // The stored level, or the distance level when the record's curve gives
  // it.
  int32_t SendRecordLevel(const SendRecord& send, const Mixer& mixer) const;
  // The loudest, over the micros of the micro mask, of the curve at the
  // distance to the micro plus the micro's level; silence without one.
  int32_t DistanceLevel(const SendRecord& send, const Mixer& mixer) const;
  void CheckVirtualisation(Engine* engine);
  void Virtualise();
  void Devirtualise();
  int32_t LoudestOutput() const;
  bool IsFinished(SoundObject* child);
  void LetGo(SoundObject*& child);
  void StopAtOnce();
  // The child of a child-per-file mode ended (or was cut): the next file,
  // or the run-out of a stop; false when none follows.
  bool AdvanceSequence();
  bool IsChildSequence() const;
  bool IsCrossFade() const;
  // The play-list modes hand their child lists of files laid out ahead;
  // an endless loop refills the list the player has left.
  bool StartPlayList();
  void RefillPlayList();
  // How a list reaches the player: as list 0 or 1, after the entry being
  // played (the rest of the lists dropped), or in place of both lists
  // from their start.
  enum HandMode : uint32_t { kHandSet = 0, kHandAfter = 1, kHandReplace = 2 };
  // firstDelayed: the first file's delay is the child's start delay.
  bool HandList(uint32_t list, const SequenceList& files, bool terminate, HandMode mode, bool firstDelayed = false);
  // A stop of a play-list mode: the file being played decides the
  // section, and what the stop bits let follow is queued after it
  // (finishing) or plays at once (cutting). False when the player has
  // nothing to play on, so that the caller stops it.
  bool StopPlayList();
  int32_t TableFile(uint32_t slot) const;
  float CrossFadeLength() const;
  void ScheduleCrossFade(float elapsed);
  void ComputeFadeLevels();
  void StepCrossFade(float seconds);
  // A finishing stop lets the fade run on and brings the run-out file at
  // the next fade; a cutting stop ends both files and starts the run-out
  // file at once. False when nothing is left to play.
  bool StopCrossFade(bool finishing);
  float FileDuration(uint32_t file) const;
  template <class F>
  void ForEachChild(F f);
};

// The playing-limit test of a starting container; counts it when it may
// start (its start time set, the item's live count raised).
bool CheckPlayingLimit(SoundContainer* container);

}  // namespace slib
