// The sound container: file choice by play mode, its children, inserts,
// virtualisation, urgent fades and the playing limits.
#include "slib/soundcontainer.h"

#include <algorithm>
#include <cmath>

#include "kernel/color/colorcurve.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "slib/blanksound.h"
#include "slib/configdescriptors.h"
#include "slib/engine.h"
#include "slib/insertframe.h"
#include "slib/levels.h"
#include "slib/mixer.h"
#include "slib/mixrecords.h"
#include "slib/playinggroups.h"
#include "slib/recordalloc.h"
#include "slib/soundcurves.h"
#include "slib/sounddescriptor.h"
#include "slib/playlistbase.h"
#include "slib/soundinserts.h"
#include "slib/sounditemdescriptor.h"
#include "slib/soundrandom.h"
#include "slib/wavedata.h"

namespace slib {

namespace {

// The floor for levels here. Sends without a record and searches that find no micro yield it, and
// an urgent fade ends once m_VolumeOffset drops below it.
constexpr int32_t kContainerSilence = -10000;
constexpr uint32_t kChildFlags = kCreateKeep | kCreateNoApply | kCreateNoPause;
constexpr uint32_t kEmulatedFlags = 98;  // keep, no apply, no pause, and 0x1 when looping
// Despite the name, these are the bits CopyToChild overwrites in the child with the container's
// own. The child's flags outside the mask survive each copy.
constexpr uint32_t kChildOwnedFlags = 0x0897C001;
constexpr uint32_t kContainerMixerGroups = 64;
// Marks a priority that Update derived from the current volume. It sits above the 0 to 255 range,
// so CopyToChild can mask it off: 0x1050 reaches the child as 0x50, which is 80.
constexpr uint32_t kPriorityFromVolume = 0x1000;
constexpr uint32_t kEndless = 0xFFFFFFFFu;

// Modes 4 and 9 keep their children in m_ppChildren. The other playing modes use m_pSingleChild,
// and Start, Stop and Poll branch on that difference.
bool IsTableMode(uint32_t mode) { return mode == 4 || mode == 9; }
// Modes 2 and 3 are left out because their one player runs through a list of files while
// m_CurrentFile keeps the first, so a per-file volume would be that of the wrong file.
bool AddsFileVolume(uint32_t mode) { return mode <= 1 || (mode >= 4 && mode <= 7) || mode == 9; }

// A time that is never 0: 0 marks an instance as not counted.
float CountedTime() {
  const float now = TIM_GetTime();
  return now > 0.0f ? now : 1e-6f;
}

// The next active micro of the mixer (from cursor, advanced) whose id is in
// the micro mask; null after the last.
const MicroRecord* NextMaskedMicro(const Mixer& mixer, uint32_t mask, uint32_t* cursor) {
  while (const MicroRecord* micro = mixer.NextMicro(cursor)) {
    // The id is bounded before it serves as a shift count here and as an index into mai_MicroSend
    // in CollectOutputs. A mask of 5, for example, lets ids 0 and 2 through.
    const uint32_t id = micro->settings.id;
    if (id < SoundItemDescriptor::kMicroCount && (mask >> id & 1)) return micro;
  }
  return nullptr;
}

// The descriptor kind is the type tag that permits the static_cast. An object without a
// descriptor, or of another kind, gives null.
SoundContainer* AsContainer(SoundObject* o) {
  return o && o->m_pDescriptor && o->m_pDescriptor->GetKind() == SoundItemDescriptor::kKind
             ? static_cast<SoundContainer*>(o)
             : nullptr;
}

}  // namespace

// Null when the descriptor is missing or of another kind. Most callers test for that, but
// SendLevel, DistanceLevel, StartPlayList and FileDuration dereference the result and rely on
// their caller having checked.
SoundItemDescriptor* SoundContainer::Item() const {
  return m_pDescriptor && m_pDescriptor->GetKind() == SoundItemDescriptor::kKind
             ? static_cast<SoundItemDescriptor*>(m_pDescriptor)
             : nullptr;
}

// Calls f for the single child with m_CurrentFile, then for each filled table slot with its slot
// number. In mode 9 the slot number is not a file index, so callers translate it with TableFile.
// The pointer is passed by value: f cannot replace the slot.
template <class F>
void SoundContainer::ForEachChild(F f) {
  if (m_pSingleChild) f(m_pSingleChild, m_CurrentFile);
  if (m_ppChildren)
    for (uint32_t i = 0; i < m_ChildCount; ++i)
      if (m_ppChildren[i]) f(m_ppChildren[i], static_cast<int32_t>(i));
}

// Children are let go here but not destroyed; Destroy is the path that destroys them too.
SoundContainer::~SoundContainer() {
  DetachChildren();
  FreeBlock(m_pWeights);
  for (SoundInsert*& insert : m_pInserts) {
    DeleteInsert(insert);
    insert = nullptr;
  }
  m_pPositionCallback = nullptr;
  m_pPositionData = nullptr;
  LeavePropagation();
}

// Event numbers sent here are 0 from Init, 1 from Update, 2 from Stop, 4 from Start and 5 from
// EndInstance. Event 5 can arrive more than once, since Destroy runs EndInstance again after a
// normal end, so a handler must tolerate the repeat.
void SoundContainer::SendEvent(uint32_t event) {
  for (SoundInsert* insert : m_pInserts)
    if (insert && insert->Wants(event)) insert->HandleEvent(event, this);
}

uint32_t SoundContainer::Init(Engine*, uint32_t) {
  SoundItemDescriptor* item = Item();
  if (!item) return 0;
  // These defaults stand when no file has wave data. Otherwise the first file that has some sets
  // both values, even if later files differ.
  m_SampleRate = 48000;
  m_Channels = 1;
  for (uint32_t i = 0; item->m_ppFiles && i < item->mu_FileCount; ++i)
    if (const WaveData* wave = item->m_ppFiles[i] ? item->m_ppFiles[i]->GetWaveData() : nullptr) {
      m_SampleRate = wave->sampleRate;
      m_Channels = static_cast<uint16_t>(wave->channels);
      break;
    }
  InitChannels();
  m_Priority = static_cast<int16_t>(std::clamp<int32_t>(item->ms_Priority, 0, 255));
  m_PriorityRank = -1;
  // The flag lives in the descriptor, which the item's containers share, so the first weighted
  // pick is drawn once per item. Later picks are left in m_NextIndex by whichever container
  // started last. A failed pick falls back to file 0.
  if (item->mu_ModeFlags & SoundItemDescriptor::kNotInitialised) {
    item->mu_ModeFlags &= ~SoundItemDescriptor::kNotInitialised;
    if (item->m_pChances) {
      const int32_t next = PickWeighted(item->m_pChances, 0, item->mu_FileCount);
      item->m_NextIndex = next < 0 ? 0 : static_cast<uint32_t>(next);
    }
  }
  if (item->m_pChances) LoadWeights();
  // Inserts are packed: one that cannot be created leaves no gap, so an index in m_pInserts may
  // differ from the index in the descriptor.
  uint32_t n = 0;
  for (uint32_t i = 0; i < item->GetInsertCount(); ++i)
    if (SoundInsert* insert = CreateInsert(item->m_pInserts[i])) m_pInserts[n++] = insert;
  if (item->mu_ModeFlags & SoundItemDescriptor::kMusicGroup) m_Flags |= kMusicVoice;
  if (item->mu_ModeFlags & SoundItemDescriptor::kMicroOutput) m_Flags |= 0x4000;
  SendEvent(0);
  return 1;
}

// Gives this container its own copy of the item's chances as they stand now. The buffer is
// allocated once and refilled on later calls. If allocation fails m_pWeights stays null, and mode
// 4 then reads the shared chances instead.
void SoundContainer::LoadWeights() {
  const SoundItemDescriptor* item = Item();
  if (!item || !item->m_pChances || !item->mu_FileCount) return;
  if (!m_pWeights) m_pWeights = AllocZeroed<float>(item->mu_FileCount);
  if (!m_pWeights) return;
  for (uint32_t i = 0; i < item->mu_FileCount; ++i) m_pWeights[i] = item->m_pChances[i];
}

// Changes this container's copy alone and is ignored when there is no copy or the index is out of
// range. Mode 1 draws from the item's shared chances, so a weight set here has no influence on it.
void SoundContainer::SetWeight(uint32_t index, float value) {
  const SoundItemDescriptor* item = Item();
  if (item && m_pWeights && index < item->mu_FileCount) m_pWeights[index] = value;
}

// Draws an index in [first, end) in proportion to its weight. With weights 50, 30, 20 and a draw
// of 0.6 the target is 60; the running sum goes 50, then 80, so index 1 is returned. A null table,
// an empty range or a sum of at most 0.1 gives -1, which mode 1 takes as the sign to reload its
// chances.
int32_t SoundContainer::PickWeighted(const float* weights, uint32_t first, uint32_t end) {
  if (!weights || first >= end) return -1;
  float sum = 0.0f;
  for (uint32_t i = first; i < end; ++i) sum += weights[i];
  if (sum <= 0.1f) return -1;
  const float target = NextSoundRandom() * sum;
  float running = 0.0f;
  for (uint32_t i = first; i < end; ++i) {
    running += weights[i];
    // The comparison is strict so that a file of weight 0 is not chosen, even when the target is
    // 0.
    if (running > target) return static_cast<int32_t>(i);
  }
  // Reached when rounding, or a draw at the very top, keeps the running sum from passing the
  // target.
  return static_cast<int32_t>(end - 1);
}

float SoundContainer::FileDelay(uint32_t file) const {
  const SoundItemDescriptor* item = Item();
  if (!item || !item->ma_FileDesc || file >= item->mu_FileCount) return 0.0f;
  const SoundFileDesc& d = item->ma_FileDesc[file];
  const float delay = d.f_Delay + d.f_DeltaDelay * (2.0f * NextSoundRandom() - 1.0f);
  return delay < 0.0f ? 0.0f : delay;
}

// Makes the object that plays one file, or a blank of the file's blank duration when the file has
// no descriptor. Null means a bad index, missing data or a failed creation, and callers must
// handle it. Devirtualise passes attach as false because it attaches the child itself after the
// state has been handed over.
SoundObject* SoundContainer::CreateChild(uint32_t file, bool attach) {
  SoundItemDescriptor* item = Item();
  if (!item || !g_Engine || file >= item->mu_FileCount || !item->ma_FileDesc) return nullptr;
  const SoundFileDesc& d = item->ma_FileDesc[file];
  SoundDescriptor* descriptor = item->m_ppFiles ? item->m_ppFiles[file] : nullptr;
  if (!descriptor) {
    descriptor = g_Engine->GetDefaultDescriptor(BlankDescriptor::kKind);
    if (!descriptor) return nullptr;
    static_cast<BlankDescriptor*>(descriptor)->m_Duration = d.f_BlankDuration;
  }
  uint32_t flags = kChildFlags | (m_Flags & kMusicVoice);
  if (d.u_Flags & SoundFileDesc::kRandomStart) flags |= kCreateRandomStart;
  if (d.u_Flags & SoundFileDesc::kLoop) flags |= kCreateLoop;
  // Registering OnChildGone with this container as user data lets a child that disappears by
  // itself clear its slot.
  SoundObject* child = g_Engine->CreateSound(descriptor, flags, 0, &SoundContainer::OnChildGone, this, nullptr);
  if (!child) return nullptr;
  child->m_Priority = m_Priority;
  const float delay = FileDelay(file);
  if (attach) AttachChild(child);
  child->SetStartDelay(delay);
  return child;
}

// Runs at Start and again at the beginning of each Update. SendLevel may change the absolute flag
// for an overriding group send, and this restores the item's own setting before the group is
// looked at again. Sends without a record keep their flag and base level.
void SoundContainer::ApplyAuxSendRecords() {
  const SoundItemDescriptor* item = Item();
  if (!item) return;
  for (uint32_t i = 0; i < SoundItemDescriptor::kAuxSendCount; ++i) {
    const SendRecord* send = item->m_pAuxSends[i];
    if (!send) continue;
    m_SendBaseLevels[i] = 0;
    if (send->mu_Flags & SendRecord::kAbsolute)
      m_Flags |= AbsoluteSend(i);
    else
      m_Flags &= ~AbsoluteSend(i);
  }
}

// Takes the slot itself by reference, so the container holds no pointer to the child afterwards.
void SoundContainer::LetGo(SoundObject*& child) {
  if (!child) return;
  // The call must stay qualified. The container's own RemoveChild calls LetGo, and an unqualified
  // call would recurse without end.
  SoundObject::RemoveChild(child);
  child = nullptr;
}

void SoundContainer::Start(uint32_t loop) {
  SoundItemDescriptor* item = Item();
  if (!item || !item->mu_FileCount) return;
  // A restart first ends the running instance, which returns its place in the live count. With a
  // maximum of 1 and this container playing, the count goes from 1 to 0, so the limit check below
  // does not refuse the container because of itself.
  if (m_pSingleChild || m_ppChildren) {
    EndInstance();
    LetGo(m_pSingleChild);
    for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i) LetGo(m_ppChildren[i]);
  }
  // The check comes before any child is created because it may refuse the start or stop another
  // container to make room. A refused start sends no event 4.
  if (!CheckPlayingLimit(this)) {
    SoundObject::Stop();
    return;
  }
  const float r = NextSoundRandom();
  // One draw per start moves the volume between the two random bounds. With bounds -300 and 0 and
  // a draw of 0.5 the offset is 301 * 0.5 - 300 = -149.5 before rounding.
  m_BaseVolume = item->mi_Volume +
                 RoundLevel(static_cast<float>(item->mi_VolRandomMax + 1 - item->mi_VolRandomMin) * r +
                            static_cast<float>(item->mi_VolRandomMin));
  ApplyAuxSendRecords();
  const uint32_t count = item->mu_FileCount;
  const uint32_t mode = item->me_PlayMode;
  auto single = [&](uint32_t file) {
    m_pSingleChild = CreateChild(file, true);
    if (m_pSingleChild) m_CurrentFile = static_cast<int32_t>(file);
  };
  switch (mode) {
    case 0: {
      // The position is kept in the descriptor, so containers of one item continue a common round:
      // with three files successive starts play 0, 1, 2, 0. An index past the end begins again at
      // 0.
      const uint32_t file = item->m_NextIndex < count ? item->m_NextIndex : 0;
      item->m_NextIndex = (file + 1) % count;
      single(file);
      break;
    }
    case 1: {
      // The file to play was drawn by the previous start or by Init; this start plays it and then
      // draws the one for the next.
      const uint32_t p = item->m_NextIndex < count ? item->m_NextIndex : 0;
      single(p);
      float* weights = item->m_pChances;
      if (!weights || !item->ma_FileDesc) break;
      const bool noRepeat = item->mu_ModeFlags & (SoundItemDescriptor::kNoRepeat | SoundItemDescriptor::kNoRepeatUntilAll);
      // A weight of 0 takes the played file out of the draw. Under kNoRepeat it is put back right
      // after the pick, so just an immediate repeat is prevented; under kNoRepeatUntilAll alone it
      // stays out until the round is used up.
      if (noRepeat) weights[p] = 0.0f;
      int32_t next = PickWeighted(weights, 0, count);
      bool reloaded = false;
      // No weight is left, so the round is over. With three files of chance 100 under
      // kNoRepeatUntilAll the weights are 0, 0, 0 after the third start: the chances are reloaded,
      // the file just played is zeroed again, and the draw is between the other two.
      if (next < 0) {
        for (uint32_t i = 0; i < count; ++i) weights[i] = item->ma_FileDesc[i].f_Chance;
        if (noRepeat) weights[p] = 0.0f;
        next = PickWeighted(weights, 0, count);
        reloaded = true;
      }
      // After a reload the file just played belongs to the new round too:
      // it only may not come next.
      if ((item->mu_ModeFlags & SoundItemDescriptor::kNoRepeat) || reloaded)
        weights[p] = item->ma_FileDesc[p].f_Chance;
      // If even the reloaded weights give nothing, as in a non-repeating item with one file, the
      // same file plays again.
      item->m_NextIndex = next < 0 ? p : static_cast<uint32_t>(next);
      break;
    }
    case 4: {
      // A restart reuses the table of the previous start (its children
      // were let go above).
      if (m_ppChildren && m_ChildCount != count) {
        FreeBlock(m_ppChildren);
        m_ppChildren = nullptr;
      }
      if (!m_ppChildren) m_ppChildren = AllocZeroed<SoundObject*>(count);
      if (!m_ppChildren) break;
      m_ChildCount = count;
      const float* weights = m_pWeights ? m_pWeights : item->m_pChances;
      for (uint32_t i = 0; i < count; ++i) {
        const float draw = NextSoundRandom();
        const float weight = weights ? weights[i] : item->ma_FileDesc[i].f_Chance;
        // Each file gets its own draw against its chance in percent, so several files, or none,
        // may play together. A chance of 30 plays on a draw of 0.25 and not on 0.4.
        if (!(draw * 100.0f > weight)) m_ppChildren[i] = CreateChild(i, true);
      }
      break;
    }
    // The language index is used directly as the file index. CreateChild refuses one past the last
    // file, and Start then ends below for want of a child.
    case 7: single(GetLanguageIndex()); break;
    case 5:
    case 6: {
      const SequenceWeights weights(m_pWeights, item->m_pChances, item->ma_FileDesc, count);
      // Mode 5 passes no weights and runs in order, while mode 6 draws by weight. Just the first
      // file is created here; AdvanceSequence creates the following ones as each child finishes.
      m_Sequence = ChildSequence(SequenceLayout::Of(*item), mode == 6 ? &weights : nullptr);
      const int32_t file = m_Sequence.Start();
      if (file >= 0) single(static_cast<uint32_t>(file));
      break;
    }
    case 9: {
      // Without its curve a cross-fading item plays nothing.
      if (!item->m_pLinkedCurve) return;
      // Slot 0 holds the current file and slot 1 the incoming one. Slot 1 stays empty until
      // StepCrossFade begins a fade.
      if (!m_ppChildren) m_ppChildren = AllocZeroed<SoundObject*>(2);  // kept across restarts
      if (!m_ppChildren) return;
      m_ChildCount = 2;
      const SequenceWeights weights(m_pWeights, item->m_pChances, item->ma_FileDesc, count);
      m_Sequence = ChildSequence(SequenceLayout::Of(*item), &weights);
      m_FadeFiles[0] = m_FadeFiles[1] = -1;
      const int32_t file = m_Sequence.Start();
      if (file >= 0 && (m_ppChildren[0] = CreateChild(static_cast<uint32_t>(file), true)) != nullptr)
        m_FadeFiles[0] = file;
      ScheduleCrossFade(0.0f);
      break;
    }
    case 2:
    case 3:
      if (!StartPlayList()) return;
      break;
    // 8 and unknown modes create nothing.
    default: return;
  }
  // Modes with one child cannot start without it, and they take their loop state from it rather
  // than from the argument.
  if (!IsTableMode(mode)) {
    if (!m_pSingleChild) return;
    loop = m_pSingleChild->m_Loop;
  }
  SoundObject::Start(loop);
  SendEvent(4);
  if (item->me_PlayingLimitation == 5 && g_Engine && g_Engine->GetPlayingGroups())
    g_Engine->GetPlayingGroups()->Notify(PlayingGroupTable::kAdded, item->mu_Group, GetOwnerObject(), this);
  // The children come last because they copy the container's levels and flags, which must already
  // be those of the new start.
  StartChildren();
}

// Pushes the container's levels, filters, pitch, mixing state and flags down to one child. Values
// are assigned before any offset is added, so repeated calls do not pile up. m_CurrentFile must
// name this child's file beforehand, because the per-file volume is looked up through it.
void SoundContainer::CopyToChild(SoundObject* child) {
  const SoundItemDescriptor* item = Item();
  child->m_CommittedVolume = m_CommittedVolume;
  child->m_BaseVolume = m_BaseVolume;
  child->m_VolumeOffset = m_VolumeOffset;
  child->m_FilterMode = m_FilterMode;
  child->m_LowPass = m_LowPass;
  child->m_HighPass = m_HighPass;
  child->m_PitchFactor = m_PitchFactor;
  child->m_Pitch = m_Pitch;
  if (MixingSoundObject* mixing = AsMixingSoundObject(child)) {
    mixing->CopyMixingState(*this);
    for (uint32_t i = 0; i < kAuxSendCount; ++i) {
      mixing->m_SendOffsets[i] = m_SendOffsets[i];
      mixing->m_SendBaseLevels[i] = m_SendBaseLevels[i];
    }
  }
  // The per-file volume is scaled by 100 to match the offset, so -3.0 adds -300.
  if (item && AddsFileVolume(item->me_PlayMode) && m_CurrentFile >= 0 &&
      static_cast<uint32_t>(m_CurrentFile) < item->mu_FileCount && item->ma_FileDesc)
    child->m_VolumeOffset += RoundLevel(100.0f * item->ma_FileDesc[m_CurrentFile].f_Volume);
  const int16_t priority = static_cast<int16_t>(std::min<int32_t>(m_Priority & ~kPriorityFromVolume, 255));
  // The engine is told to reorder just when the value really changes, since this runs for each
  // child at each update.
  if (priority != child->m_Priority) {
    child->m_Priority = priority;
    if (g_Engine) g_Engine->MarkPriorityOrderDirty();
  }
  child->m_Flags = (child->m_Flags & ~kChildOwnedFlags) | (m_Flags & kChildOwnedFlags) | kLevelsAccumulated;
}

// Gives each child its state and applies its pending request. It also runs for children already
// playing, for instance when a cross-fade adds its second file, so it must be harmless to repeat.
void SoundContainer::StartChildren() {
  uint32_t loop = 0;
  const int32_t single = m_CurrentFile;
  ForEachChild([&](SoundObject* child, int32_t index) {
    // m_CurrentFile is borrowed to tell CopyToChild which file the child plays, and it is put back
    // after the loop.
    m_CurrentFile = child == m_pSingleChild ? single : TableFile(static_cast<uint32_t>(index));
    CopyToChild(child);
    // The fade level comes after the copy, which would otherwise overwrite it. Outside a fade
    // nothing is added.
    if (m_FadePhase && child != m_pSingleChild && index < 2) child->m_VolumeOffset += m_FadeLevels[index];
    child->UpdatePosition(g_Engine);
    child->Update(g_Engine);
    child->ApplyRequest();
    loop |= child->m_Loop;
  });
  if (!m_pSingleChild) m_CurrentFile = single;
  m_Loop = loop;
}

// The order matters: own sends, mixer level, outputs and group sends are gathered first, then the
// base class updates, and the children copy the result. Virtualisation comes after the child loop
// because it may replace the children being visited.
uint32_t SoundContainer::Update(Engine* engine) {
  SoundItemDescriptor* item = Item();
  if (!item) return MixingSoundObject::Update(engine);
  ApplyAuxSendRecords();
  if (Mixer* mixer = engine ? engine->GetMixer() : nullptr)
    if (item->mu_CategoryId < kContainerMixerGroups) {
      mixer->AddPlaying(item->mu_CategoryId);
      m_VolumeOffset += mixer->GetFileLevel(item->mu_CategoryId, item->m_Key);
    }
  CollectOutputs(engine ? engine->GetMixer() : nullptr);
  AddGroupSends(engine ? engine->GetMixer() : nullptr);
  if (m_State != kDestroyed) SendEvent(1);
  const uint32_t result = MixingSoundObject::Update(engine);
  // Priority follows loudness by the scale. With an item priority of 100, a gain of 0.5 and a
  // scale of 0.5 the result is ((0.5 - 1) * 0.5 + 1) * 100 = 75. A scale near 0 leaves the
  // priority from Init alone.
  if (item->mf_PriorityScale >= 0.0001f) {
    const float g = MillibelsToGain(m_BaseVolume + m_VolumeOffset);
    const int32_t p = std::clamp(RoundLevel(((g - 1.0f) * item->mf_PriorityScale + 1.0f) * item->ms_Priority), 0, 255);
    const int16_t priority = static_cast<int16_t>(p | kPriorityFromVolume);
    if (priority != m_Priority) {
      m_Priority = priority;
      if (engine) engine->MarkPriorityOrderDirty();
    }
  }
  const int32_t single = m_CurrentFile;
  ForEachChild([&](SoundObject* child, int32_t index) {
    m_CurrentFile = child == m_pSingleChild ? single : TableFile(static_cast<uint32_t>(index));
    CopyToChild(child);
    if (m_FadePhase && child != m_pSingleChild && index < 2) child->m_VolumeOffset += m_FadeLevels[index];
    child->UpdatePosition(engine);
    child->Update(engine);
  });
  m_CurrentFile = single;
  if (engine) CheckVirtualisation(engine);
  // A non-zero step means an urgent fade is running. It doubles at each update, so the sound falls
  // slowly at first and then quickly. The doubling is done in 64 bits and held at INT32_MIN so
  // that it cannot overflow.
  if (m_UrgentFadeStep) {
    m_VolumeOffset += m_UrgentFadeStep;
    m_UrgentFadeStep = static_cast<int32_t>(std::max<int64_t>(int64_t{m_UrgentFadeStep} * 2, INT32_MIN));
    if (m_VolumeOffset < kContainerSilence) StopAtOnce();
  }
  return result;
}

// Finds the outputs that the item's micros lead to. Micros sharing an output are merged into one
// entry that keeps the higher send: -600 and -300 give -300.
void SoundContainer::CollectOutputs(const Mixer* mixer) {
  const SoundItemDescriptor* item = Item();
  m_OutputListCount = 0;
  // Without a micro configuration no micro hears anything: the outputs
  // stay as the frame committed them.
  if (!item || !mixer || !mixer->IsConfigured()) return;
  int32_t levels[kOutputCount] = {};
  uint32_t cursor = 0;
  while (const MicroRecord* micro = NextMaskedMicro(*mixer, item->mu_MicroMask, &cursor)) {
    const uint32_t id = micro->settings.id;
    // A physical output that no speaker layout serves is not routed to.
    const int32_t output = MicroOutput(*micro);
    if (output < 0) continue;
    const int32_t send = item->mai_MicroSend[id];
    uint32_t slot = 0;
    while (slot < m_OutputListCount && m_OutputList[slot] != output) ++slot;
    if (slot == m_OutputListCount) {
      m_OutputList[m_OutputListCount++] = output;
      levels[slot] = send;
    } else {
      levels[slot] = std::max(levels[slot], send);
    }
  }
  // The second pass goes over the full set of outputs, not just the list, so that an output no
  // micro leads to any more is switched off.
  for (uint32_t k = 0; k < kOutputCount; ++k) {
    uint32_t slot = 0;
    while (slot < m_OutputListCount && m_OutputList[slot] != static_cast<int32_t>(k)) ++slot;
    if (slot == m_OutputListCount) {
      DisableOutput(k);
      continue;
    }
    EnableOutput(k);
    AddOutputLevel(k, levels[slot]);
  }
}

// Must follow ApplyAuxSendRecords, because SendLevel may override the absolute flags set there.
void SoundContainer::AddGroupSends(const Mixer* mixer) {
  const SoundItemDescriptor* item = Item();
  const GroupDef* group = item && mixer ? mixer->GetGroup(item->mu_CategoryId) : nullptr;
  if (!group) return;
  for (uint32_t i = 0; i < kAuxSendCount; ++i)
    m_SendOffsets[i] += SendLevel(i, group->mapo_GroupAuxSend[i], *mixer);
}

// Combines the item's send with that of its group. An own level of -600 and a group level of -300
// give -900, while an overriding group send would give -300 alone. Without an own record the
// result is silence, whatever the group says.
int32_t SoundContainer::SendLevel(uint32_t i, const SendRecord* category, const Mixer& mixer) {
  const SendRecord* own = Item()->m_pAuxSends[i];
  if (!own) return kContainerSilence;
  // An overriding group send replaces the item's, absolute flag included.
  if (category && (category->mu_Flags & SendRecord::kOverride)) {
    if (category->mu_Flags & SendRecord::kAbsolute)
      m_Flags |= AbsoluteSend(i);
    else
      m_Flags &= ~AbsoluteSend(i);
    return SendRecordLevel(*category, mixer);
  }
  return SendRecordLevel(*own, mixer) + (category ? category->mi_Level : 0);
}

int32_t SoundContainer::SendRecordLevel(const SendRecord& send, const Mixer& mixer) const {
  return (send.mu_Flags & SendRecord::kFromCurve) ? DistanceLevel(send, mixer) : send.mi_Level;
}

// Evaluates the send's curve for each micro in the item's mask, adds that micro's level and keeps
// the loudest result: -1200 and -800 give -800.
int32_t SoundContainer::DistanceLevel(const SendRecord& send, const Mixer& mixer) const {
  int32_t loudest = kContainerSilence;
  bool heard = false;
  uint32_t cursor = 0;
  while (const MicroRecord* micro = NextMaskedMicro(mixer, Item()->mu_MicroMask, &cursor)) {
    // Measured from where the sound is heard by this micro: the position
    // callback moves a box or segment sound to its nearest point.
    const float distance = (HeardPosition(this, *micro) - MicroPosition(*micro)).Length();
    const int32_t level = send.Evaluate(distance) + micro->settings.m_microLevel;
    // The first micro is taken whatever its level, so a lone result of -12000 is returned as it
    // is. The silence value stands just for the case where no micro was found.
    if (!heard || level > loudest) loudest = level;
    heard = true;
  }
  return loudest;
}

// For sounds with several channels the per-channel levels are searched too, so one loud channel is
// enough to keep the container from counting as quiet. The result is not below -10000.
int32_t SoundContainer::LoudestOutput() const {
  int32_t loudest = kContainerSilence;
  for (uint32_t k = 0; k < kOutputCount; ++k) {
    loudest = std::max(loudest, GetOutputLevel(k));
    if (m_ChannelCount > 1)
      for (uint32_t c = 0; c < m_ChannelCount; ++c) loudest = std::max(loudest, GetChannelOutputLevel(k, c));
  }
  return loudest;
}

void SoundContainer::CheckVirtualisation(Engine* engine) {
  const SoundItemDescriptor* item = Item();
  if (!(engine->m_ProjectOptions & 0x1) || !item || item->me_PlayMode == 2 || item->me_PlayMode == 3 ||
      (item->us_Flags & SoundItemDescriptor::kNoVirtualisation))
    return;
  const int32_t loudest = LoudestOutput();
  const float now = TIM_GetTime();
  // A timer of 0 means no countdown. If the level drops below the threshold at time 10 with a
  // virtualisation time of 2, the timer becomes 12 and the swap happens at the first check after
  // that. A loud moment in between resets it. The way back has no waiting time.
  if (!m_Virtual) {
    if (loudest >= engine->m_EmulationThreshold)
      m_VirtualisationTimer = 0.0f;
    else if (m_VirtualisationTimer == 0.0f)
      m_VirtualisationTimer = now + engine->m_VirtualizationTime;
    else if (now > m_VirtualisationTimer)
      Virtualise();
  } else if (loudest >= engine->m_EmulationThreshold) {
    m_VirtualisationTimer = 0.0f;
    Devirtualise();
  }
}

// Swaps children that are leaf players for emulated sounds that stand in for them; other children
// are left in place. If an emulated sound cannot be created, the real child stays in its slot.
void SoundContainer::Virtualise() {
  m_Virtual = 1;
  SoundDescriptor* emulation = g_Engine ? g_Engine->GetDefaultDescriptor(EmulationDescriptor::kKind) : nullptr;
  if (!emulation) return;
  auto replace = [&](SoundObject*& slot) {
    if (!slot || !slot->IsLeafPlayer()) return;
    SoundObject* emulated = g_Engine->CreateSound(emulation, kEmulatedFlags | (slot->m_Loop ? kCreateLoop : 0), 0,
                                                  &SoundContainer::OnChildGone, this, nullptr);
    if (!emulated) return;
    emulated->m_Priority = m_Priority;
    static_cast<EmulatedSound*>(emulated)->TakeOver(slot);
    SoundObject::RemoveChild(slot);
    AttachChild(emulated);
    emulated->ApplyRequest();
    slot = emulated;
  };
  replace(m_pSingleChild);
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i) replace(m_ppChildren[i]);
}

void SoundContainer::Devirtualise() {
  m_Virtual = 0;
  bool start = false;
  auto replace = [&](SoundObject*& slot, int32_t file) {
    if (!slot || !slot->m_pDescriptor || slot->m_pDescriptor->GetKind() != EmulationDescriptor::kKind || file < 0)
      return;
    SoundObject* real = CreateChild(static_cast<uint32_t>(file), false);
    if (!real) return;
    const uint32_t status = slot->GetSoundStatus();
    real->m_Flags &= ~kRandomStart;
    static_cast<EmulatedSound*>(slot)->HandOver(real);
    CopyToChild(real);
    real->m_ScheduledStart = slot->m_ScheduledStart;
    SoundObject::RemoveChild(slot);
    AttachChild(real);
    slot = real;
    if (status)
      start = true;
    else
      real->RequestState(kStop);
  };
  replace(m_pSingleChild, m_CurrentFile);
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i) replace(m_ppChildren[i], TableFile(i));
  if (start) StartChildren();
}

// Status 0 alone is not enough: a child that is paused, waiting for its scheduled start or still
// holding a play request must not be let go as finished.
bool SoundContainer::IsFinished(SoundObject* child) {
  return !child->IsPaused() && std::fabs(child->m_ScheduledStart) <= 1e-7f && child->m_Request != kPlay &&
         child->GetStatus() == 0;
}

uint32_t SoundContainer::Poll(Engine* engine) {
  UpdatePosition(engine);
  Update(engine);
  if (!m_pSingleChild && !m_ppChildren) return GetSoundStatus();
  // Remembered so that EndInstance runs just in the poll where the container becomes stopped, and
  // not in the polls after it.
  const uint32_t before = m_State;
  if (IsCrossFade() && engine) StepCrossFade(engine->GetFrameTime());
  if (m_pSingleChild && m_State == kPlaying) RefillPlayList();
  if (m_pSingleChild) {
    if (IsFinished(m_pSingleChild)) {
      LetGo(m_pSingleChild);
      // A sequence creates its next file in place of the finished one, and the container stops
      // when none follows. While stopping, AdvanceSequence takes the run-out files instead.
      if (!IsChildSequence() || !AdvanceSequence()) SoundObject::Stop();
    }
  } else {
    // Finished table children are let go one by one, and the container ends with the last. A mode
    // 4 start whose draws all failed therefore ends at its first poll.
    bool left = false;
    for (uint32_t i = 0; i < m_ChildCount; ++i) {
      if (!m_ppChildren[i]) continue;
      if (IsFinished(m_ppChildren[i]))
        LetGo(m_ppChildren[i]);
      else
        left = true;
    }
    if (!left) SoundObject::Stop();
  }
  if (m_State == kStopped && before != kStopped) EndInstance();
  return GetSoundStatus();
}

// Reports the single child's status or the first non-zero one in the table, and adds bit 8 while
// the container is stopping.
uint32_t SoundContainer::GetStatus() {
  uint32_t status = 0;
  if (m_pSingleChild) {
    status = m_pSingleChild->GetSoundStatus();
  } else {
    for (uint32_t i = 0; m_ppChildren && i < m_ChildCount && !status; ++i)
      if (m_ppChildren[i]) status = m_ppChildren[i]->GetSoundStatus();
  }
  if (m_State == kStopping) status |= 8;
  return status;
}

void SoundContainer::Stop() {
  m_ScheduledStart = 0.0f;
  if (m_State == kStopping || m_State == kStopped) return;
  // The state changes before the branches below, because AdvanceSequence and StepCrossFade read it
  // to choose run-out files over normal ones. A second Stop returns above, so it does not cut the
  // run-out short.
  m_State = kStopping;
  const SoundItemDescriptor* item = Item();
  const uint32_t mode = item ? item->me_PlayMode : 0;
  bool ended = false;
  // Tested before IsTableMode, which is also true for mode 9. The false result of StopCrossFade
  // means nothing is left to play.
  if (IsCrossFade()) {
    ended = !StopCrossFade((item->mu_ModeFlags & SoundItemDescriptor::kFinishingStop) != 0);
  } else if (IsTableMode(mode)) {
    for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i)
      if (m_ppChildren[i]) m_ppChildren[i]->RequestState(kStop);
  } else if (IsChildSequence()) {
    // A finishing stop lets the current file end; a cutting stop ends it
    // now. Either way the sequence then runs out as the stop bits say.
    if (!(item->mu_ModeFlags & SoundItemDescriptor::kFinishingStop) && m_pSingleChild) {
      m_pSingleChild->RequestState(kStop);
      LetGo(m_pSingleChild);
    }
    ended = !m_pSingleChild && !AdvanceSequence();
  } else if (StopPlayList()) {
    // The player plays the run-out list to its end.
  } else if (mode != 8 && m_pSingleChild) {
    m_pSingleChild->RequestState(kStop);
  }
  SendEvent(2);
  if (item && item->me_PlayingLimitation == 5 && g_Engine && g_Engine->GetPlayingGroups())
    g_Engine->GetPlayingGroups()->Notify(PlayingGroupTable::kRemoved, item->mu_Group, GetOwnerObject(), this);
  if (ended) EndInstance();
}

namespace {

// The wave player a play-list container drives, or null.
PlayListBase* ContainerPlayer(SoundObject* child) {
  // The cast is valid for wave descriptors alone. Blanks and emulated sounds have other kinds and
  // give null, so the list functions leave them alone.
  return child && child->m_pDescriptor && child->m_pDescriptor->GetKind() == WaveDescriptor::kKind
             ? static_cast<PlayListBase*>(child)
             : nullptr;
}

}  // namespace

// Each file becomes an entry, its wave descriptor with its decoded length
// or, for a file without one, a silence of its blank duration; a file
// with a delay is preceded by a silence of that length. Silences are
// measured in 16-bit samples at the rate and channel count of the item's
// first wave. A closing empty entry ends a list that is not refilled.
bool SoundContainer::HandList(uint32_t list, const SequenceList& files, bool terminate, HandMode mode,
                              bool firstDelayed) {
  const SoundItemDescriptor* item = Item();
  PlayListBase* player = ContainerPlayer(m_pSingleChild);
  const WaveData* rate = item ? item->GetWaveData() : nullptr;
  if (!item || !player || !rate) return false;
  const auto silence = [rate](float seconds) {
    // Nearest whole sample: stored durations such as 0.01 s are a hair
    // short of their value as floats.
    const double frames = std::floor(static_cast<double>(seconds) * rate->sampleRate + 0.5);
    // Two bytes per sample and channel: 0.5 seconds at 48000 Hz in stereo is 24000 frames, or
    // 96000 bytes.
    const double bytes = frames * 2.0 * rate->channels;
    // Read durations may be anything: no gap unless positive, at most
    // what a word holds.
    return !(bytes > 0.0) ? 0u : static_cast<uint32_t>(std::min(bytes, static_cast<double>(0xFFFFFFFFu - 15u)));
  };
  // Room for the worst case, a gap and a file for each list item, plus the closing entry.
  PlayListEntry* entries = AllocZeroed<PlayListEntry>(2 * files.Count() + (terminate ? 1 : 0));
  if (!entries) return false;
  uint32_t count = 0;
  for (uint32_t i = 0; i < files.Count() && item->mu_FileCount; ++i) {
    const uint32_t file = std::min(static_cast<uint32_t>(files[i]), item->mu_FileCount - 1);
    SoundDescriptor* descriptor = item->m_ppFiles ? item->m_ppFiles[file] : nullptr;
    const SoundFileDesc* desc = item->ma_FileDesc ? &item->ma_FileDesc[file] : nullptr;
    // The first file of a start waits as the child's start delay; files
    // without a delay draw nothing from the random table.
    const bool delayed = desc && (desc->f_Delay != 0.0f || desc->f_DeltaDelay != 0.0f) && !(i == 0 && firstDelayed);
    // A gap that comes out as 0 is skipped, because an entry with neither descriptor nor length
    // would end the list. The blank case below follows the same rule.
    if (const uint32_t delay = delayed ? silence(FileDelay(file)) : 0u) entries[count++] = {nullptr, delay};
    const WaveData* wave = descriptor ? descriptor->GetWaveData() : nullptr;
    if (descriptor)
      entries[count++] = {descriptor, wave ? wave->decodedSize : 0u};
    else if (const uint32_t blank = silence(desc ? desc->f_BlankDuration : 0.0f))
      entries[count++] = {nullptr, blank};
  }
  if (terminate) entries[count++] = {nullptr, 0};
  // The list number matters just when a list is set; the other two modes address the player
  // without it. The entry array is freed right after, so the player must not keep the pointer.
  if (mode == kHandSet)
    player->SetPlayListEntries(list, count, entries);
  else
    player->ReplaceEntries(count, entries, mode == kHandAfter);
  FreeBlock(entries);
  return true;
}

// Replaces what the player still has to play with the run-out files. True means the player goes on
// with them; false leaves Stop to stop the child in the plain way, as it also does for other
// modes.
bool SoundContainer::StopPlayList() {
  SoundItemDescriptor* item = Item();
  PlayListBase* player = ContainerPlayer(m_pSingleChild);
  if (!item || (item->me_PlayMode != 2 && item->me_PlayMode != 3) || !player || !player->m_ListActive) return false;
  const uint32_t list = player->m_CurrentList & 1;
  const uint32_t count = player->m_ListCounts[list];
  if (!player->m_pLists[list] || !count) return false;
  // The position is held inside the list, since it may stand past the last entry.
  const uint32_t at = std::min(player->m_Position, count - 1);
  int32_t file = -1;
  // A gap stands before the file it delays: that file decides.
  const SoundDescriptor* playing = nullptr;
  for (uint32_t i = at; i < count && !playing; ++i) playing = player->m_pLists[list][i].descriptor;
  // The playing file is recognised by its descriptor. If two files share one, the lower index is
  // taken.
  for (uint32_t i = 0; item->m_ppFiles && i < item->mu_FileCount && file < 0; ++i)
    if (item->m_ppFiles[i] && item->m_ppFiles[i] == playing) file = static_cast<int32_t>(i);
  const SequenceLayout layout = SequenceLayout::Of(*item);
  uint32_t state = ChildSequence::kWhole;
  // With a loop from file 1 to file 2, file 0 is intro, 1 and 2 are loop and 3 is outro. The end
  // index is inclusive. An unrecognised file, or an item without loops, counts as whole.
  if (file >= 0 && layout.loops)
    state = static_cast<uint32_t>(file) < layout.begin  ? ChildSequence::kIntro
            : static_cast<uint32_t>(file) <= layout.end ? ChildSequence::kLoop
                                                         : ChildSequence::kOutro;
  const bool finishing = item->mu_ModeFlags & SoundItemDescriptor::kFinishingStop;
  SequenceList rest(4 * layout.count + 6);
  if (item->me_PlayMode == 2) {
    FillOrderedStop(layout, state, file, rest);
  } else {
    SequenceWeights weights(m_pWeights, item->m_pChances, item->ma_FileDesc, layout.count);
    RandomListFiller filler(layout, weights);
    if (finishing)
      filler.FillFinishingStop(state, rest);
    else
      filler.FillCuttingStop(state, rest);
  }
  // A finishing stop puts the run-out after what is playing; the cases below cut the current file.
  if (finishing) return HandList(list, rest, true, kHandAfter);
  m_ListToggle = 0;
  if (layout.flags & SequenceLayout::kCuttingRestart) {
    // The player stops and starts again on the run-out list alone.
    player->Stop();
    player->ClearList(0);
    player->ClearList(1);
    if (!rest.Count() || !HandList(0, rest, true, kHandSet)) return false;
    player->Start(0);
    return true;
  }
  // The run-out list takes the place of both lists, and what the voice had
  // queued of the cut file is dropped.
  if (!HandList(0, rest, true, kHandReplace)) return false;
  player->FlushBuffers();
  return true;
}

// Creates one wave player for the whole sequence and lays the files out in its lists. False means
// no player was created.
bool SoundContainer::StartPlayList() {
  SoundItemDescriptor* item = Item();
  const SequenceLayout layout = SequenceLayout::Of(*item);
  SequenceWeights weights(m_pWeights, item->m_pChances, item->ma_FileDesc, layout.count);
  RandomListFiller filler(layout, weights);
  const bool random = item->me_PlayMode == 3;
  const int32_t first = random ? filler.First() : 0;
  if (first < 0) return false;
  m_pSingleChild = CreateChild(static_cast<uint32_t>(first), true);
  if (!m_pSingleChild) return false;
  m_CurrentFile = first;
  m_ListToggle = 0;
  // Without wave data among the files there is no rate to lay a list out
  // in: the child stops and the sequence does not start.
  PlayListBase* player = ContainerPlayer(m_pSingleChild);
  if (!item->GetWaveData() || !player) {
    m_pSingleChild->RequestState(kStop);
    return true;
  }
  player->ClearList(0);
  player->ClearList(1);
  const uint32_t room = random ? 2 * std::max<uint32_t>(EndlessListLength(layout), OrderedListRoom(layout))
                               : OrderedListRoom(layout);
  SequenceList lists[2] = {SequenceList(room), SequenceList(room)};
  if (random) {
    // The child was created for this file, so it must open the list as well.
    lists[0].Add(first);
    filler.FillStart(lists[0], lists[1]);
  } else if (layout.Endless()) {
    FillEndlessLists(layout, lists[0], lists[1]);
  } else {
    FillOrderedList(layout, lists[0]);
  }
  // The first file's delay is already the child's start delay, hence the last argument. A finite
  // list gets a closing entry. An endless one does not, and list 1 is filled to follow it.
  HandList(0, lists[0], !layout.Endless(), kHandSet, true);
  if (layout.Endless()) HandList(1, lists[1], false, kHandSet);
  return true;
}

void SoundContainer::RefillPlayList() {
  SoundItemDescriptor* item = Item();
  if (!item || (item->me_PlayMode != 2 && item->me_PlayMode != 3) || item->mu_FileLoopCount != kEndless) return;
  PlayListBase* player = ContainerPlayer(m_pSingleChild);
  // m_ListToggle names the list to refill next. It starts at 0, so nothing happens while the
  // player is in list 0. Once the player moves to list 1, list 0 is refilled and the toggle
  // becomes 1. Poll calls this just while playing, so a run-out list is not overwritten.
  if (!player || player->m_CurrentList == m_ListToggle) return;
  const SequenceLayout layout = SequenceLayout::Of(*item);
  SequenceList pass(2 * EndlessListLength(layout));
  if (item->me_PlayMode == 2) {
    FillLoopPass(layout, pass);
  } else {
    SequenceWeights weights(m_pWeights, item->m_pChances, item->ma_FileDesc, layout.count);
    RandomListFiller(layout, weights).FillRefill(pass);
  }
  HandList(m_ListToggle, pass, false, kHandSet);
  m_ListToggle ^= 1;
}

// A true result also guarantees an item and a table of two slots, which its callers then use
// without further tests.
bool SoundContainer::IsCrossFade() const {
  const SoundItemDescriptor* item = Item();
  return item && item->me_PlayMode == 9 && m_ppChildren && m_ChildCount == 2;
}

// Translates a table slot into a file index. In mode 4 they are equal; in mode 9 the file is
// recorded in m_FadeFiles, with -1 for an empty slot.
int32_t SoundContainer::TableFile(uint32_t slot) const {
  if (IsCrossFade()) return slot < 2 ? m_FadeFiles[slot] : -1;
  return static_cast<int32_t>(slot);
}

// The override of the item when set, else the end of its curve's range.
float SoundContainer::CrossFadeLength() const {
  const SoundItemDescriptor* item = Item();
  if (!item) return 0.0f;
  if (std::fabs(item->m_xfadeDurationOverloading) > 1e-7f) return item->m_xfadeDurationOverloading;
  return item->m_pLinkedCurve ? item->m_pLinkedCurve->mf32_RangeEnd : 0.0f;
}

// Plans the next fade from the length of the file in slot 0, so that slot must be set first. The
// elapsed time is what the file already played as the incoming side of the last fade, and 0 for a
// fresh start.
void SoundContainer::ScheduleCrossFade(float elapsed) {
  const int32_t file = m_FadeFiles[0];
  const float duration = file >= 0 ? FileDuration(static_cast<uint32_t>(file)) : 0.0f;
  m_FadeCountdown = CrossFadeDelay(duration, elapsed, CrossFadeLength());
  m_FadeElapsed = 0.0f;
  m_FadeFinished = false;
  m_FadePhase = 0;
  m_FadeLevels[0] = m_FadeLevels[1] = 0;
}

void SoundContainer::ComputeFadeLevels() {
  const SoundItemDescriptor* item = Item();
  if (!item || !item->m_pLinkedCurve) return;
  const float length = CrossFadeLength();
  // The outgoing file reads the curve forwards and the incoming one mirrored. With a length of 2
  // and 0.5 elapsed they read it at 0.5 and 1.5. The outgoing lookup alone reports when the fade
  // is finished.
  m_FadeLevels[0] = RoundLevel(
      100.0f * EvaluateCurveOverTime(item->m_pLinkedCurve, m_FadeElapsed, item->m_xfadeDurationOverloading, &m_FadeFinished));
  m_FadeLevels[1] =
      RoundLevel(100.0f * EvaluateCurveOverTime(item->m_pLinkedCurve, length - m_FadeElapsed, item->m_xfadeDurationOverloading));
}

// Counts down to the next fade, starts the incoming file, and once the
// fade is done makes the incoming entry the current one.
void SoundContainer::StepCrossFade(float seconds) {
  if (m_FadePhase == 0) {
    m_FadeCountdown -= seconds;
    if (m_FadeCountdown > 0.0f) return;
    m_FadePhase = 1;
    // Levels are computed before the incoming child is started, so it begins at its fade level and
    // not at full volume. If no file follows, the outgoing one still fades.
    ComputeFadeLevels();
    if (m_FadeFiles[1] < 0 && !m_ppChildren[1] && m_FadeFiles[0] >= 0) {
      const int32_t next = m_State == kStopping ? m_Sequence.StopNext() : m_Sequence.Next();
      if (next >= 0 && (m_ppChildren[1] = CreateChild(static_cast<uint32_t>(next), true)) != nullptr) {
        m_FadeFiles[1] = next;
        StartChildren();
      }
    }
    return;
  }
  if (!m_FadeFinished) {
    m_FadeElapsed += seconds;
    ComputeFadeLevels();
    return;
  }
  // The incoming child moves into slot 0 and its file index with it. If there was none, both slots
  // are now empty and Poll stops the container.
  LetGo(m_ppChildren[0]);
  m_ppChildren[0] = m_ppChildren[1];
  m_ppChildren[1] = nullptr;
  m_FadeFiles[0] = m_ppChildren[0] ? m_FadeFiles[1] : -1;
  m_FadeFiles[1] = -1;
  // The time passed during the fade counts as already played by the new current file.
  ScheduleCrossFade(m_FadeElapsed);
}

bool SoundContainer::StopCrossFade(bool finishing) {
  // Nothing is cut. The fades carry on, and StepCrossFade asks for run-out files because the state
  // is already kStopping.
  if (finishing) return m_ppChildren[0] || m_ppChildren[1];
  for (uint32_t slot = 0; slot < 2; ++slot) {
    if (m_ppChildren[slot]) m_ppChildren[slot]->RequestState(kStop);
    LetGo(m_ppChildren[slot]);
    m_FadeFiles[slot] = -1;
  }
  const int32_t file = m_Sequence.StopNext();
  if (file < 0 || (m_ppChildren[0] = CreateChild(static_cast<uint32_t>(file), true)) == nullptr) return false;
  m_FadeFiles[0] = file;
  ScheduleCrossFade(0.0f);
  StartChildren();
  return true;
}

bool SoundContainer::IsChildSequence() const {
  const SoundItemDescriptor* item = Item();
  return item && (item->me_PlayMode == 5 || item->me_PlayMode == 6);
}

// Overwrites m_pSingleChild, so the previous child must have been let go before. When no file
// follows, or its child cannot be created, m_CurrentFile becomes -1 and the caller ends the
// instance.
bool SoundContainer::AdvanceSequence() {
  int32_t file = -1;
  if (m_State == kStopping)
    file = m_Sequence.StopNext();
  else if (m_State == kPlaying)
    file = m_Sequence.Next();
  if (file >= 0) {
    m_pSingleChild = CreateChild(static_cast<uint32_t>(file), true);
    if (m_pSingleChild) {
      m_CurrentFile = file;
      StartChildren();
      return true;
    }
  }
  m_CurrentFile = -1;
  return false;
}

void SoundContainer::EndInstance() {
  SoundObject::Stop();
  m_UrgentFadeStep = 0;
  SoundItemDescriptor* item = Item();
  // A non-zero start time marks a counted instance. Clearing it keeps a repeated call, or one
  // after UrgentStop, from lowering the count twice. Group-limited starts set the time without
  // raising m_LiveCount, so the zero test keeps the count from wrapping.
  if (m_StartTime != 0.0f) {
    m_StartTime = 0.0f;
    if (item && item->m_LiveCount) --item->m_LiveCount;
  }
  SendEvent(5);
  if (item && item->me_PlayingLimitation == 5 && g_Engine && g_Engine->GetPlayingGroups())
    g_Engine->GetPlayingGroups()->Notify(PlayingGroupTable::kRemovedAtEnd, item->mu_Group, GetOwnerObject(), this);
}

// Stop may itself start a run-out file, so the children are released after it and that file is cut
// as well.
void SoundContainer::StopAtOnce() {
  RequestState(kStop);
  Stop();
  ReleaseChildren();
}

// Fades out over a few updates when the engine sets a frame count and the sound is still above
// silence; otherwise it stops immediately. The upper bound on the frames keeps the shift below
// within 32 bits.
void SoundContainer::UrgentStop() {
  const uint32_t frames = g_Engine ? static_cast<uint32_t>(g_Engine->m_UrgentFadeOutFrames) : 0;
  const int32_t volume = m_BaseVolume + m_VolumeOffset;
  if (frames && frames < 31 && volume > kContainerSilence) {
    // From volume 0 with 3 frames the first step is -10000 / 8 = -1250, and the steps then double
    // to -2500, -5000 and -10000. The clamp to at most -1 matters near silence, where the division
    // gives 0 and a step of 0 would mean no fade.
    m_UrgentFadeStep = std::clamp((kContainerSilence - volume) / (1 << frames), kContainerSilence, -1);
    SoundItemDescriptor* item = Item();
    // The place is given back at the beginning of the fade, so the start that displaced this sound
    // can be counted while it is still fading.
    if (m_StartTime != 0.0f) {
      m_StartTime = 0.0f;
      if (item && item->m_LiveCount) --item->m_LiveCount;
    }
    if (item && item->me_PlayingLimitation == 5 && g_Engine && g_Engine->GetPlayingGroups())
      g_Engine->GetPlayingGroups()->Notify(PlayingGroupTable::kRemoved, item->mu_Group, GetOwnerObject(), this);
    return;
  }
  StopAtOnce();
}

// The table itself stays allocated for the next start; DetachChildren frees it.
void SoundContainer::ReleaseChildren() {
  LetGo(m_pSingleChild);
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i) LetGo(m_ppChildren[i]);
}

void SoundContainer::RequestChildrenState(uint32_t request) {
  if (m_pSingleChild) {
    m_pSingleChild->RequestState(request);
    return;
  }
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->RequestState(request);
}

void SoundContainer::Destroy() {
  if (m_State == kDestroyed) return;
  LeavePropagation();
  EndInstance();
  auto destroy = [this](SoundObject*& child) {
    if (!child) return;
    SoundObject* c = child;
    // The slot is cleared before the child is destroyed, so a callback during its destruction
    // finds no pointer to it here.
    child = nullptr;
    SoundObject::RemoveChild(c);
    c->Destroy();
  };
  destroy(m_pSingleChild);
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i) destroy(m_ppChildren[i]);
  FreeBlock(m_ppChildren);
  m_ppChildren = nullptr;
  m_ChildCount = 0;
  DestroyMixing();
}

// The child is going away: every slot that holds it is cleared, the
// single child too, so that nothing reads it afterwards.
void SoundContainer::OnChildGone(SoundObject* child, void* userData) {
  auto* container = static_cast<SoundContainer*>(userData);
  if (!container || !child) return;
  if (container->m_pSingleChild == child) container->m_pSingleChild = nullptr;
  for (uint32_t i = 0; container->m_ppChildren && i < container->m_ChildCount; ++i)
    if (container->m_ppChildren[i] == child) container->m_ppChildren[i] = nullptr;
}

// A child that is in none of the slots is left untouched.
void SoundContainer::RemoveChild(SoundObject* child) {
  if (!child) return;
  if (m_pSingleChild == child) {
    LetGo(m_pSingleChild);
    return;
  }
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i)
    if (m_ppChildren[i] == child) {
      LetGo(m_ppChildren[i]);
      return;
    }
}

void SoundContainer::DetachChildren() {
  ReleaseChildren();
  FreeBlock(m_ppChildren);
  m_ppChildren = nullptr;
  m_ChildCount = 0;
}

void SoundContainer::OnPause(uint32_t) {
  // The pause reason must match the one in OnResume, so that resuming lifts this pause.
  ForEachChild([](SoundObject* child, int32_t) { child->Pause(kContainerPause); });
}

void SoundContainer::OnResume(uint32_t) {
  ForEachChild([](SoundObject* child, int32_t) { child->Resume(kContainerPause); });
}

// Seeking reaches every child in mode 4 and the single child in the one-file and sequence modes.
// The play-list and cross-fade modes ignore it.
void SoundContainer::SetSeekTime(float seconds) {
  const SoundItemDescriptor* item = Item();
  if (!item) return;
  const uint32_t mode = item->me_PlayMode;
  if (mode == 4) {
    ForEachChild([&](SoundObject* child, int32_t) { child->SetSeekTime(seconds); });
  } else if ((mode <= 1 || mode == 5 || mode == 6 || mode == 7) && m_pSingleChild) {
    m_pSingleChild->SetSeekTime(seconds);
  }
}

uint32_t SoundContainer::GetPlayPosition(bool absolute) {
  const SoundItemDescriptor* item = Item();
  if (!item) return 0;
  // The position is that of the single child or, failing that, of the first filled table slot.
  SoundObject* first = m_pSingleChild;
  for (uint32_t i = 0; !first && m_ppChildren && i < m_ChildCount; ++i) first = m_ppChildren[i];
  if (!first) return 0;
  switch (item->me_PlayMode) {
    case 0:
    case 1:
    case 7: {
      const uint32_t position = first->GetPlayPosition(absolute);
      const WaveData* wave = first->GetCurrentFile();
      // A looping child's position is folded back into its file: 50000 in a file of 48000 samples
      // gives 2000.
      if (first->m_Loop && !absolute && wave && wave->sampleCount) return position % wave->sampleCount;
      return position;
    }
    case 2:
    case 3: return first->GetPlayPosition(absolute);
    case 4:
    case 5:
    case 6:
    case 9: return first->GetPlayPosition(true);
    default: return 0;
  }
}

// Answers for the first child found; a container without children counts as a leaf.
uint32_t SoundContainer::IsLeafPlayer() {
  SoundObject* first = m_pSingleChild;
  for (uint32_t i = 0; !first && m_ppChildren && i < m_ChildCount; ++i) first = m_ppChildren[i];
  return first ? first->IsLeafPlayer() : 1;
}

const WaveData* SoundContainer::GetCurrentFile() {
  SoundObject* first = m_pSingleChild;
  for (uint32_t i = 0; !first && m_ppChildren && i < m_ChildCount; ++i) first = m_ppChildren[i];
  return first ? first->GetCurrentFile() : nullptr;
}

// Length in seconds: 96000 samples at 48000 Hz are 2. There is no range check, so the caller must
// pass a valid file index. A descriptor without usable wave data gives 0.
float SoundContainer::FileDuration(uint32_t file) const {
  const SoundItemDescriptor* item = Item();
  SoundDescriptor* descriptor = item->m_ppFiles ? item->m_ppFiles[file] : nullptr;
  if (!descriptor) return item->ma_FileDesc ? item->ma_FileDesc[file].f_BlankDuration : 0.0f;
  const WaveData* wave = descriptor->GetWaveData();
  return wave && wave->sampleRate ? static_cast<float>(wave->sampleCount) / static_cast<float>(wave->sampleRate) : 0.0f;
}

// Start delays are not part of the sum, and -1 stands for endless.
float SoundContainer::GetDuration() {
  const SoundItemDescriptor* item = Item();
  if (!item) return 0.0f;
  const uint32_t count = item->mu_FileCount, mode = item->me_PlayMode, loops = item->mu_FileLoopCount;
  auto sum = [&](uint32_t first, uint32_t end) {
    float total = 0.0f;
    for (uint32_t i = first; i < end && i < count; ++i) total += FileDuration(i);
    return total;
  };
  auto sequence = [&](uint32_t passes) {
    // The loop end is inclusive, hence the + 1. With files of 1, 2 and 3 seconds, a loop over file
    // 1 alone and two passes, the total is 1 + 2 * 2 + 3 = 8.
    const uint32_t begin = std::min(item->mu_FileLoopBegin, count), end = std::min(item->mu_FileLoopEnd + 1, count);
    return sum(0, begin) + static_cast<float>(passes) * sum(begin, end) + sum(end, count);
  };
  switch (mode) {
    case 0:
    case 1:
    case 7: {
      if (m_pSingleChild) return m_pSingleChild->GetDuration();
      const uint32_t file = m_CurrentFile >= 0 ? static_cast<uint32_t>(m_CurrentFile) : item->m_NextIndex;
      if (file >= count || !item->m_ppFiles || !item->m_ppFiles[file]) return 0.0f;
      return FileDuration(file);
    }
    case 2:
    case 5:
    case 3:
    case 6:
      if (loops == 0) return sum(0, count);
      if (loops == kEndless) return -1.0f;
      // The ordered modes play the loop once more than the loop count, the weighted ones exactly
      // that often: a count of 2 is three passes in mode 5 and two in mode 6.
      return sequence(mode == 2 || mode == 5 ? loops + 1 : loops);
    case 4: {
      // The files play together, so the longest child decides, and one endless child makes the
      // whole endless. The children exist after a start alone; without a table the answer is 0.
      if (!m_ppChildren) return 0.0f;
      float longest = 0.0f;
      for (uint32_t i = 0; i < m_ChildCount; ++i) {
        if (!m_ppChildren[i]) continue;
        const float d = m_ppChildren[i]->GetDuration();
        if (d < 0.0f) return -1.0f;
        longest = std::max(longest, d);
      }
      return longest;
    }
    case 9: {
      if (loops == kEndless) return -1.0f;
      if (loops == 0) return sum(0, count);
      const float crossFade = CrossFadeLength();
      return sequence(loops) - crossFade * static_cast<float>(count ? count - 1 : 0);
    }
    default: return 0.0f;
  }
}

uint32_t SoundContainer::VoiceCount() const {
  // Fading and virtual containers count as using no voices.
  if (m_UrgentFadeStep || m_Virtual) return 0;
  if (m_pSingleChild) return m_pSingleChild->m_Channels;
  uint32_t voices = 0;
  for (uint32_t i = 0; m_ppChildren && i < m_ChildCount; ++i)
    if (m_ppChildren[i]) voices += m_ppChildren[i]->m_Channels;
  return voices;
}

namespace {

// Visits every live object of the engine's tables.
template <class F>
void ForEachLiveObject(F f) {
  // The callback must not add or remove objects, since the tables are read during the walk. Both
  // users therefore just choose a victim and stop it after the walk has ended.
  if (!g_Engine) return;
  for (uint32_t t = 0; t < kTableCount; ++t) {
    const ObjectTable& table = g_Engine->GetTable(t);
    for (uint32_t i = 0; i < table.count; ++i) f(table.items[i]);
  }
}

// UrgentStop clears the start time, so a container already fading out cannot be chosen as victim a
// second time.
bool Counted(SoundContainer* c) { return c && c->m_StartTime != 0.0f && c->GetSoundStatus() != 0; }

// The victim of a full group: the lowest priority, then the oldest start.
SoundContainer* GroupVictim(SoundContainer* starting, const SoundItemDescriptor* item, const void* owner) {
  // Among priorities 50, 50 and 80 started at times 3, 1 and 0 the second is chosen: priority
  // decides first and age breaks the tie. With an owner, just containers of that owner are
  // compared.
  SoundContainer* best = nullptr;
  ForEachLiveObject([&](SoundObject* o) {
    SoundContainer* c = AsContainer(o);
    if (!c || c == starting || (o->m_Flags & SoundObject::kDrivenByParent) || c->m_State == SoundObject::kDestroyed)
      return;
    const SoundItemDescriptor* other = c->Item();
    if (other->me_PlayingLimitation != 5 || other->mu_Group != item->mu_Group) return;
    if (owner && c->GetOwnerObject() != owner) return;
    if (!Counted(c)) return;
    if (!best || c->m_Priority < best->m_Priority ||
        (c->m_Priority == best->m_Priority && c->m_StartTime < best->m_StartTime))
      best = c;
  });
  return best;
}

bool CheckGroupLimit(SoundContainer* c, const SoundItemDescriptor* item) {
  c->m_StartTime = CountedTime();
  PlayingGroupTable* groups = g_Engine ? g_Engine->GetPlayingGroups() : nullptr;
  PlayingGroupTable::Group* full = nullptr;
  const void* owner = c->GetOwnerObject();
  // Despite its name, a true result lets the start through. Otherwise the call supplies the full
  // group and the owner to search within. Without a group table the start is refused.
  if (groups && groups->FindFullGroup(&full, &owner, item->mu_Group)) return true;
  SoundContainer* victim = GroupVictim(c, item, owner);
  // A refused start is not counted.
  if (!victim || !full || c->m_Priority < victim->m_Priority ||
      (c->m_Priority == victim->m_Priority && !full->definition->ReplacesOnEqualPriority())) {
    c->m_StartTime = 0.0f;
    return false;
  }
  victim->UrgentStop();
  return true;
}

}  // namespace

// Decides whether a start may go ahead and, if so, marks the container as counted. Mode 0 has no
// limit, 1 refuses, 2 replaces the oldest, 4 the lowest priority, 5 asks the group, and the
// remaining case replaces the quietest.
bool CheckPlayingLimit(SoundContainer* c) {
  SoundItemDescriptor* item = c ? c->Item() : nullptr;
  if (!item) return false;
  const uint32_t mode = item->me_PlayingLimitation;
  if (mode == 0) return true;
  if (mode == 5) return CheckGroupLimit(c, item);
  if (uint32_t{item->m_LiveCount} + 1 > item->mu_PlayingMaxCount) {
    if (mode == 1) return false;
    SoundContainer* best = nullptr;
    ForEachLiveObject([&](SoundObject* o) {
      SoundContainer* other = AsContainer(o);
      if (!other || other == c || other->m_pDescriptor != item || (o->m_Flags & SoundObject::kDrivenByParent) ||
          other->m_State == SoundObject::kDestroyed || !Counted(other))
        return;
      if (!best) {
        best = other;
        return;
      }
      auto older = [&] { return other->m_StartTime < best->m_StartTime; };
      auto lower = [&] { return other->m_Priority < best->m_Priority; };
      auto samePriority = [&] { return other->m_Priority == best->m_Priority; };
      bool better = false;
      if (mode == 2) {
        better = older();
      } else if (mode == 4) {
        better = lower() || (samePriority() && older());
      } else if (other->m_CommittedVolume != best->m_CommittedVolume) {
        // The quietest by committed volume goes first; equal volumes fall back to priority and
        // then age.
        better = other->m_CommittedVolume < best->m_CommittedVolume;
      } else {
        better = lower() || (samePriority() && older());
      }
      if (better) best = other;
    });
    if (!best) return false;
    // When the victim fades, its place is returned immediately: with a maximum of 3 the live count
    // goes from 3 to 2 here and back to 3 below.
    best->UrgentStop();
  }
  c->m_StartTime = CountedTime();
  ++item->m_LiveCount;
  return true;
}

}  // namespace slib
