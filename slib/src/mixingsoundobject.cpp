/*
 * Keeps the levels and pans of a sound per output, with a further record per channel. CommitLevels
 * resets records and flags, the Add and Set methods build them up again, and the level getters
 * combine them with the volumes, the layout state and the hold bits. Anything added before a
 * CommitLevels is lost to it. The object owns the channel array; m_ChannelCount is its length and
 * can be 0 although m_Channels is not, so channel access is checked against m_ChannelCount.
 */
#include "slib/mixingsoundobject.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "slib/engine.h"
#include "slib/sounddescriptor.h"
#include "slib/speakerlayouts.h"

namespace slib {

namespace {

// Silent is the state before the first commit; zero is the neutral start for levels that are
// summed.
constexpr OutputRecord kSilentOutput{kSilentLevel, {0.0f, 0.0f}};
constexpr OutputRecord kZeroOutput{0, {0.0f, 0.0f}};

// The hold bit wins over the on bit, so a held output stays silent even when a level is added to
// it afterwards.
bool Audible(uint32_t flags, uint32_t k) {
  return (flags & MixingSoundObject::OutputOn(k)) && !(flags & MixingSoundObject::HeldOff(k));
}

float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

MixingSoundObject::MixingSoundObject() {
  for (OutputRecord& o : m_Outputs) o = kSilentOutput;
}

MixingSoundObject::~MixingSoundObject() { FreeChannels(); }

// Pointer and count are reset together because loops run up to the count without testing the
// pointer. A second call frees nothing.
void MixingSoundObject::FreeChannels() {
  if (m_pChannels)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(m_pChannels);
  m_pChannels = nullptr;
  m_ChannelCount = 0;
}

// A missing engine, layout table or layout counts as enabled, so only an explicit m_Disabled
// silences an output.
bool MixingSoundObject::LayoutDisabled(uint32_t k) const {
  const SpeakerLayouts* layouts = g_Engine ? g_Engine->GetSpeakerLayouts() : nullptr;
  const SpeakerLayout* layout = layouts ? layouts->Get(k) : nullptr;
  return layout && layout->m_Disabled;
}

// Positions given to SetChannelPosition become current here. The flag bit stays set, so the copy
// is repeated on each update.
void MixingSoundObject::UpdatePosition(Engine* engine) {
  SoundObject::UpdatePosition(engine);
  for (uint32_t c = 0; c < m_ChannelCount; ++c)
    if (m_pChannels[c].flags & 1) std::memcpy(m_pChannels[c].position, m_pChannels[c].pendingPosition, sizeof(float) * 3);
}

void MixingSoundObject::CommitLevels() {
  SoundObject::CommitLevels();
  // Output 0 is on by default. The assignment also drops the hold and pan bits, so a DisableOutput
  // or SetOutputPan lasts only until the next commit.
  m_OutputFlags = OutputOn(0);
  for (OutputRecord& o : m_Outputs) o = kZeroOutput;
  for (uint32_t c = 0; c < m_ChannelCount; ++c) {
    for (OutputRecord& o : m_pChannels[c].outputs) o = kZeroOutput;
    // Unlike the object, a channel starts with no output on and contributes nothing until
    // AddChannelOutputLevel is called.
    m_pChannels[c].outputFlags = 0;
  }
  for (int32_t& offset : m_SendOffsets) offset = 0;
}

uint32_t MixingSoundObject::Update(Engine* engine) {
  const uint32_t result = SoundObject::Update(engine);
  UpdateSendLevels();
  return result;
}

// A relative send follows output 0: base -600, offset 0 and an output level of -300 give -900.
// With its absolute bit set the same send stays at -600.
void MixingSoundObject::UpdateSendLevels() {
  const int32_t a = GetOutputLevel(0);
  for (uint32_t i = 0; i < kAuxSendCount; ++i)
    m_SendLevels[i] = m_SendBaseLevels[i] + m_SendOffsets[i] + ((m_Flags & AbsoluteSend(i)) ? 0 : a);
}

// An output that cannot be heard returns kSilentLevel itself, without the volumes added. Otherwise
// the three parts are summed: -200, -300 and -100 give -600.
int32_t MixingSoundObject::GetOutputLevel(uint32_t k) const {
  if (k >= kOutputCount || LayoutDisabled(k) || !Audible(m_OutputFlags, k)) return kSilentLevel;
  return m_Outputs[k].level + m_BaseVolume + m_VolumeOffset;
}

// Here a silent object output enters the sum as kSilentLevel instead of ending the call, so the
// volumes and the channel's own level are still added. A channel beyond the array yields the
// object's level alone.
int32_t MixingSoundObject::GetChannelOutputLevel(uint32_t k, uint32_t channel) const {
  if (k >= kOutputCount || LayoutDisabled(k)) return kSilentLevel;
  int32_t level = (Audible(m_OutputFlags, k) ? m_Outputs[k].level : kSilentLevel) + m_BaseVolume + m_VolumeOffset;
  if (channel < m_ChannelCount && Audible(m_pChannels[channel].outputFlags, k))
    level += m_pChannels[channel].outputs[k].level;
  return level;
}

// Levels accumulate: after a commit, adding -300 and then -200 leaves -500. The output is switched
// on, but a hold on it is not lifted.
void MixingSoundObject::AddOutputLevel(uint32_t k, int32_t level) {
  if (k >= kOutputCount) return;
  m_OutputFlags |= OutputOn(k);
  m_Outputs[k].level += level;
}

// Channels out of range are refused rather than written past the array.
void MixingSoundObject::AddChannelOutputLevel(uint32_t k, uint32_t channel, int32_t level) {
  if (k >= kOutputCount || channel >= m_ChannelCount) return;
  m_pChannels[channel].outputFlags |= OutputOn(k);
  m_pChannels[channel].outputs[k].level += level;
}

void MixingSoundObject::DisableOutput(uint32_t k) {
  if (k >= kOutputCount) return;
  m_OutputFlags |= HeldOff(k);
  if (m_ChannelCount > 1)
    for (uint32_t c = 0; c < m_ChannelCount; ++c) m_pChannels[c].outputFlags |= HeldOff(k);
}

// Lifts the hold only; an output that was not switched on remains silent.
void MixingSoundObject::EnableOutput(uint32_t k) {
  if (k >= kOutputCount) return;
  m_OutputFlags &= ~HeldOff(k);
  if (m_ChannelCount > 1)
    for (uint32_t c = 0; c < m_ChannelCount; ++c) m_pChannels[c].outputFlags &= ~HeldOff(k);
}

// The value is stored as given, whereas SetChannelOutputPan limits it to -1..1. The flag marks the
// pan as set, which GetOutputPan needs to tell it from a default.
void MixingSoundObject::SetOutputPan(uint32_t k, uint32_t which, float value) {
  if (k >= kOutputCount || which > 1) return;
  m_Outputs[k].pan[which] = value;
  m_OutputFlags |= OwnPan(k, which);
}

void MixingSoundObject::SetChannelOutputPan(uint32_t k, uint32_t channel, uint32_t which, float value) {
  if (k >= kOutputCount || which > 1 || channel >= m_ChannelCount) return;
  m_pChannels[channel].outputs[k].pan[which] = Clamp1(value);
  m_pChannels[channel].outputFlags |= OwnPan(k, which);
}

// Looks for the most specific pan that was set: the channel's for output k, the channel's for
// output 0, the object's for output k, and last the object's for output 0.
float MixingSoundObject::GetOutputPan(uint32_t k, uint32_t channel, uint32_t which) const {
  if (k >= kOutputCount || which > 1) return 0.0f;
  if (channel < m_ChannelCount) {
    const ChannelRecord& c = m_pChannels[channel];
    if (c.outputFlags & OwnPan(k, which)) return c.outputs[k].pan[which];
    if (c.outputFlags & OwnPan(0, which)) return c.outputs[0].pan[which];
  }
  return (m_OutputFlags & OwnPan(k, which)) ? m_Outputs[k].pan[which] : m_Outputs[0].pan[which];
}

void MixingSoundObject::GetSpeakerLevels(int32_t (&out)[7], uint32_t channel) const {
  // Filled first, so that each early return leaves silence in the result.
  for (int32_t& level : out) level = kSilentLevel;
  const SpeakerLayouts* layouts = g_Engine ? g_Engine->GetSpeakerLayouts() : nullptr;
  const SpeakerLayout* layout = layouts ? layouts->Get(0) : nullptr;
  if (!layout || layout->m_Disabled || !Audible(m_OutputFlags, 0)) return;
  int32_t levels[kPanPositions];
  for (int32_t& level : levels) level = kSilentLevel;
  layout->Pan(levels, GetOutputPan(0, channel, 0), GetOutputPan(0, channel, 1));
  // As out is a reference to an array, sizeof covers all seven entries. Only the first seven pan
  // positions are handed on, so kPanPositions must not drop below seven.
  std::memcpy(out, levels, sizeof(out));
}

void MixingSoundObject::GetSendLevels(int32_t (&out)[kAuxSendCount]) const {
  std::memcpy(out, m_SendLevels, sizeof(out));
}

// A sound with one channel gets no array and works on the object's own records.
uint32_t MixingSoundObject::InitChannels() {
  if (m_Channels > 1) ResizeChannels(m_Channels, false);
  return 1;
}

// The new array is filled before the old one is freed: the copy needs both, and a failed
// allocation leaves the present channels as they were. A count of 0 just frees the array and
// succeeds.
bool MixingSoundObject::ResizeChannels(uint32_t count, bool copy) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  ChannelRecord* records =
      count && allocator ? static_cast<ChannelRecord*>(allocator->Alloc(sizeof(ChannelRecord) * count)) : nullptr;
  if (count && !records) return false;
  for (uint32_t c = 0; c < count; ++c) {
    records[c] = ChannelRecord{};
    for (OutputRecord& o : records[c].outputs) o = kSilentOutput;
  }
  if (copy)
    for (uint32_t c = 0; c < count && c < m_ChannelCount; ++c) records[c] = m_pChannels[c];
  FreeChannels();
  m_pChannels = records;
  m_ChannelCount = count;
  return true;
}

// The flag takes effect at once, the position itself only with the next UpdatePosition.
void MixingSoundObject::SetChannelPosition(uint32_t channel, const float (&position)[3]) {
  if (channel >= m_ChannelCount) return;
  std::memcpy(m_pChannels[channel].pendingPosition, position, sizeof(position));
  m_pChannels[channel].flags |= 1;
}

bool MixingSoundObject::ChannelHasPosition(uint32_t channel) const {
  return channel < m_ChannelCount && (m_pChannels[channel].flags & 1);
}

// The pointer may lead into the channel array, so it must not be kept across a ResizeChannels.
const float* MixingSoundObject::GetChannelPosition(uint32_t channel) const {
  return ChannelHasPosition(channel) ? m_pChannels[channel].position : m_WorldPosition;
}

bool MixingSoundObject::AnyChannelHasPosition() const {
  for (uint32_t c = 0; c < m_ChannelCount; ++c)
    if (m_pChannels[c].flags & 1) return true;
  return false;
}

void MixingSoundObject::CopyMixingState(const MixingSoundObject& from) {
  m_OutputFlags = from.m_OutputFlags;
  std::memcpy(m_Outputs, from.m_Outputs, sizeof(m_Outputs));
  // The array only grows. Copying two channels into six overwrites the first two and leaves the
  // other four. If growing fails, the object's own outputs have already been copied but no channel
  // has.
  if (m_ChannelCount < from.m_ChannelCount && !ResizeChannels(from.m_ChannelCount, true)) return;
  for (uint32_t c = 0; c < from.m_ChannelCount; ++c) m_pChannels[c] = from.m_pChannels[c];
}

void MixingSoundObject::DestroyMixing() {
  SoundObject::Destroy();
  FreeChannels();
}

// The cast rests on the descriptor kind alone, so a kind may be listed here only if its sounds are
// created as MixingSoundObject.
MixingSoundObject* AsMixingSoundObject(SoundObject* object) {
  if (!object || !object->m_pDescriptor) return nullptr;
  switch (object->m_pDescriptor->GetKind()) {
    case 3:
    case 4:
    case 10:
    case 12: return static_cast<MixingSoundObject*>(object);
    default: return nullptr;
  }
}

}  // namespace slib
