// Choices (kind 7) and switch sets (kind 8): their records and run-time
// operations.
#include <cmath>

#include "kernel/big/fileheader.h"
#include "kernel/math/tables.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/engine.h"
#include "slib/mixdescriptors.h"
#include "slib/recordalloc.h"
#include "slib/recordreader.h"

namespace slib {

namespace {

constexpr uint32_t kChoiceSkippedReference = 0x10000000u;  // bit 28 of a reference's state
// A redraw that keeps giving the last child gives up after this many.
constexpr uint32_t kMaxRedraws = 64;

// The shared table of random values, read in turn.
float NextRandom() {
  // The cursor is shared by the draws of every choice. Masking wraps it, which requires
  // kRandomTableSize to be a power of two.
  static uint32_t cursor = 0;
  return mth::g_RandomTable[cursor++ & (mth::kRandomTableSize - 1)];
}

}  // namespace

// Children are handed back to the engine rather than deleted, as they were requested from it by
// key. Pointers and counts are reset so that a second Release finds nothing to free.
void ChoiceDescriptor::Release() {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren && m_ppChildren[i] && g_Engine) g_Engine->UnloadDescriptor(m_ppChildren[i]);
  FreeBlock(m_ppChildren);
  m_ppChildren = nullptr;
  m_ChildCount = 0;
  FreeBlock(m_pWeights);
  m_pWeights = nullptr;
  FreeBlock(m_pSwitchMap);
  m_pSwitchMap = nullptr;
  m_SwitchVariable = 0xFFFF;
  FreeBlock(m_pPlayed);
  m_pPlayed = nullptr;
  m_LastChoice = -1;
  SoundDescriptor::Release();
}

// Prepares the children once; kPrepared turns later calls into a plain 0. The children's results
// are combined bit by bit.
uint32_t ChoiceDescriptor::Prepare() {
  if (us_Flags & kPrepared) return 0;
  uint32_t result = 0;
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) result |= m_ppChildren[i]->Prepare();
  us_Flags |= kPrepared;
  return result;
}

void ChoiceDescriptor::Resolve() {
  if (us_Flags & kResolved) return;
  // These bits come from the first child present and replace the choice's own. With own flags
  // 0x0003 and child flags 0x0118 the result is 0x011B. Without children the flags stay unchanged.
  constexpr uint16_t kInherited = 0x1F18;
  for (uint32_t i = 0; i < m_ChildCount; ++i) {
    if (!m_ppChildren[i]) continue;
    us_Flags = static_cast<uint16_t>((us_Flags & ~kInherited) | (m_ppChildren[i]->us_Flags & kInherited));
    break;
  }
  SoundDescriptor::Resolve();
}

int32_t ChoiceDescriptor::GetPriority() const {
  int32_t best = 0;
  // Needed so that negative priorities count: children at -5 and -3 give -3, not the initial 0. A
  // choice without children gives 0.
  bool any = false;
  for (uint32_t i = 0; i < m_ChildCount; ++i) {
    if (!m_ppChildren[i]) continue;
    const int32_t p = m_ppChildren[i]->GetPriority();
    if (!any || p > best) best = p;
    any = true;
  }
  return best;
}

// The first child present decides, even if it has no wave itself.
WaveData* ChoiceDescriptor::GetWaveData() const {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) return m_ppChildren[i]->GetWaveData();
  return nullptr;
}

// The layout grows with the version: flags from 1, selection mode from 2, repeat mode from 3, and
// the switch word from 6. Fields have to be read in exactly this order, as each read moves the
// stream on.
bool ChoiceDescriptor::Read(StreamReader& reader, const big::FileHeader& header) {
  RecordReader in(reader);
  uint32_t version = 0, count = 0;
  in.U32(version);
  in.U32(count);
  if (!in.Ok() || version > 6 || count > kMaxChildren) return false;
  if (version >= 1) {
    uint16_t flags = 0;
    if (!in.U16(flags)) return false;
    us_Flags = static_cast<uint16_t>((us_Flags & ~kAuthoringMask) | (flags & kAuthoringMask));
  }
  // The count stays 0 until the child array exists, so a failed read leaves no count for an array
  // that was not allocated.
  m_ChildCount = 0;
  m_SelectionMode = 0;
  if (version >= 2 && !in.U32(m_SelectionMode)) return false;
  if (m_SelectionMode == 1) {
    // The count comes from the record and is checked before memory is allocated for it.
    if (!in.CanHold(count, 2)) return false;
    FreeBlock(m_pWeights);
    m_pWeights = AllocZeroed<uint16_t>(count);
    if (!m_pWeights) return false;
    for (uint32_t i = 0; i < count; ++i) in.U16(m_pWeights[i]);
    uint8_t repeat = 0;
    if (version >= 3) in.U8(repeat);
    m_RepeatMode = repeat;
    FreeBlock(m_pPlayed);
    // Played marks are needed just for repeat mode 2, where ChooseChild goes through the children
    // in cycles.
    m_pPlayed = m_RepeatMode == 2 ? AllocZeroed<uint16_t>(count) : nullptr;
    if (m_RepeatMode == 2 && !m_pPlayed) return false;
    m_LastChoice = -1;
  } else {
    FreeBlock(m_pWeights);
    m_pWeights = nullptr;
  }
  FreeBlock(m_pSwitchMap);
  m_pSwitchMap = nullptr;
  m_SwitchVariable = 0xFFFF;
  if (m_SelectionMode == 2) {
    uint16_t variable = 0;
    in.U16(variable);
    if (version >= 6) in.U32(m_SwitchWord);
    if (!in.CanHold(count, 1)) return false;
    // Every map byte comes from the record.
    m_pSwitchMap = AllocZeroed<uint8_t>(count);
    if (!m_pSwitchMap) return false;
    for (uint32_t i = 0; i < count; ++i) in.U8(m_pSwitchMap[i]);
    // Set after the map is allocated; until then 0xFFFF stands for no variable.
    m_SwitchVariable = variable;
  }
  // Catches failures of the reads above whose results were not tested one by one.
  if (!in.Ok()) return false;
  if (version < 6) us_Flags |= kConverted;
  if (count) {
    m_ppChildren = AllocZeroed<SoundDescriptor*>(count);
    if (!m_ppChildren) return false;
    m_ChildCount = count;
    // Children are named by the reference table; entries beyond the child
    // count are not children.
    const big::Ref* refs = header.GetRefs();
    const uint32_t refCount = refs ? header.GetRefTableCount() : 0;
    const bool nested = g_Engine && (g_Engine->GetState() & Engine::kStateNestedLoad);
    for (uint32_t i = 0; i < count && i < refCount; ++i) {
      const big::Ref& ref = refs[i];
      // A skipped reference leaves its slot null instead of moving later children up, so child
      // indexes still match the weights and the switch map. Loops over the children therefore have
      // to test for null.
      if ((ref.mu32_State & kChoiceSkippedReference) || ref.m_Key == big::InvalidKey) continue;
      // The pointer field of the reference carries the descriptor kind as a number here, not an
      // address.
      const uint32_t kind = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.mp_Object));
      void** out = reinterpret_cast<void**>(&m_ppChildren[i]);
      if (nested)
        RequestDescriptorNested(&ref.m_Key, out, kind);
      else
        RequestDescriptor(&ref.m_Key, out, kind);
    }
  }
  return true;
}

namespace {

// A weighted draw over cumulative weights, children marked as played
// counting with weight 0: x = (total + 1) r rounded, the first child whose
// cumulative weight reaches it (0 when none does or the total is 0).
int32_t DrawWeighted(const uint16_t* weights, const uint16_t* played, uint32_t count) {
  uint32_t total = 0;
  // A child's own weight is the difference between neighbouring cumulative values, taken in 16
  // bits. Cumulative 10, 30, 60 means own weights 10, 20, 30.
  for (uint32_t i = 0; i < count; ++i)
    if (!played[i]) total += static_cast<uint32_t>(weights[i] - (i ? weights[i - 1] : 0)) & 0xFFFF;
  if (!total) return 0;
  const float x = static_cast<float>(total + 1) * NextRandom();
  // With cumulative 10, 30, 60, the middle child played and r = 0.5, the total is 40 and x is
  // 20.5, so the target is 21. The sums run 10, 10, 40, and child 2 is drawn.
  const uint32_t target = static_cast<uint32_t>(x + 0.5f);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!played[i]) sum += static_cast<uint32_t>(weights[i] - (i ? weights[i - 1] : 0)) & 0xFFFF;
    if (sum >= target) return static_cast<int32_t>(i);
  }
  return 0;
}

}  // namespace

// Draws on the cumulative weights directly, ignoring played marks. For 10, 30, 60 and r = 0.5 the
// target is 31, which gives child 2. A later child of weight 0 repeats the sum before it and so is
// not reached first. Selection modes other than 1 give 0.
int32_t ChoiceDescriptor::PickWeighted() const {
  if (!m_ChildCount || m_SelectionMode != 1 || !m_pWeights) return 0;
  const uint32_t total = m_pWeights[m_ChildCount - 1];
  if (!total) return 0;
  const float x = static_cast<float>(total + 1) * NextRandom();
  const uint32_t target = static_cast<uint32_t>(x + 0.5f);
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_pWeights[i] >= target) return static_cast<int32_t>(i);
  return 0;
}

// Changes one weight and rebuilds the sums from there on, keeping the own weights of later
// children. Setting child 1 of 10, 30, 60 to 5 gives 10, 15, 45.
void ChoiceDescriptor::SetWeight(uint32_t index, uint16_t weight) {
  if (!m_pWeights || index >= m_ChildCount) return;
  uint32_t previousOld = index ? m_pWeights[index - 1] : 0;
  uint32_t sum = previousOld;
  for (uint32_t i = index; i < m_ChildCount; ++i) {
    const uint32_t old = m_pWeights[i];
    // The old cumulative value must be kept in previousOld, because the entry is overwritten
    // before the next child needs the difference.
    const uint32_t own = i == index ? weight : static_cast<uint16_t>(old - previousOld);
    previousOld = old;
    sum += own;
    m_pWeights[i] = static_cast<uint16_t>(sum);
  }
}

// Returns a child index, or -1 for an empty choice. The memory of past draws, m_LastChoice and
// m_pPlayed, lives in the descriptor, so sounds playing the same descriptor share it.
int32_t ChoiceDescriptor::ChooseChild() {
  // An empty choice has no child to give.
  if (!m_ChildCount) return -1;
  int32_t r;
  if (m_RepeatMode == 2 && m_pPlayed && m_pWeights && m_SelectionMode == 1) {
    // Played children draw with weight 0 until no weight is left; then a
    // new cycle starts, avoiding the last child.
    uint32_t left = 0;
    for (uint32_t i = 0; i < m_ChildCount; ++i)
      if (!m_pPlayed[i]) left += static_cast<uint32_t>(m_pWeights[i] - (i ? m_pWeights[i - 1] : 0)) & 0xFFFF;
    if (left) {
      r = DrawWeighted(m_pWeights, m_pPlayed, m_ChildCount);
    } else {
      // Once the marks are cleared, the last child could open the new cycle. It gets one redraw,
      // and after that the next index is taken: with three children and 2 drawn twice, (2 + 1) % 3
      // gives 0. A single child has to repeat.
      for (uint32_t i = 0; i < m_ChildCount; ++i) m_pPlayed[i] = 0;
      r = PickWeighted();
      if (r == m_LastChoice) r = PickWeighted();
      if (r == m_LastChoice) r = (r + 1) % static_cast<int32_t>(m_ChildCount);
    }
    if (r >= 0) m_pPlayed[r] = 1;
    m_LastChoice = r;
    return r;
  }
  r = PickWeighted();
  // Repeat mode 1 merely avoids playing the same child twice in a row.
  if (m_RepeatMode == 1) {
    for (uint32_t n = 0; r == m_LastChoice && n < kMaxRedraws; ++n) r = PickWeighted();
    // Only the last child can be drawn: take the next one.
    if (r == m_LastChoice && m_ChildCount > 1) r = (r + 1) % static_cast<int32_t>(m_ChildCount);
    m_LastChoice = r;
  }
  return r;
}

// If a value occurs twice the first child wins. -1 means that no child belongs to the value or
// that there is no map.
int32_t ChoiceDescriptor::FindSwitchValue(uint8_t value) const {
  for (uint32_t i = 0; m_pSwitchMap && i < m_ChildCount; ++i)
    if (m_pSwitchMap[i] == value) return static_cast<int32_t>(i);
  return -1;
}

uint32_t ChoiceDescriptor::NestingDepth() const { return NestingDepth(0); }

// Counts levels of choices below this one: 0 if no child is a choice, 1 if a child choice holds
// none itself. ChoiceSound::Init adds the result to its priority.
uint32_t ChoiceDescriptor::NestingDepth(uint32_t depth) const {
  // Choices that contain each other are counted to the bound only.
  if (depth >= kMaxNesting) return 0;
  uint32_t deepest = 0;
  bool any = false;
  for (uint32_t i = 0; i < m_ChildCount; ++i) {
    const SoundDescriptor* child = m_ppChildren[i];
    if (!child || child->GetKind() != kKind) continue;
    any = true;
    const uint32_t d = static_cast<const ChoiceDescriptor*>(child)->NestingDepth(depth + 1);
    if (d > deepest) deepest = d;
  }
  return any ? 1 + deepest : 0;
}

// Steps through the children and wraps at the end: with three children, index 2 is followed by 0.
// The index is kept in the descriptor, so sounds sharing it continue one sequence.
int32_t ChoiceDescriptor::NextInSequence() {
  if (!m_ChildCount) return -1;
  m_SequenceIndex = (m_SequenceIndex + 1) % static_cast<int32_t>(m_ChildCount);
  return m_SequenceIndex;
}

// The definition owns its value array.
SwitchDefinition::~SwitchDefinition() { FreeBlock(values); }

int32_t SwitchDefinition::IndexOfValue(uint8_t value) const {
  for (uint32_t i = 0; values && i < valueCount; ++i)
    if (values[i] == value) return static_cast<int32_t>(i);
  return -1;
}

// The definitions belong to this set and are deleted before the array that holds them.
void SwitchSetDescriptor::FreeAll() {
  for (uint32_t i = 0; m_ppVariables && i < m_VariableCount; ++i) mem::Delete(m_ppVariables[i]);
  FreeBlock(m_ppVariables);
  m_ppVariables = nullptr;
  m_VariableCount = 0;
}

void SwitchSetDescriptor::Release() {
  FreeAll();
  SoundDescriptor::Release();
}

bool SwitchSetDescriptor::Read(StreamReader& reader, const big::FileHeader&) {
  RecordReader in(reader);
  uint32_t version = 0;
  uint16_t count = 0;
  in.U32(version);
  in.U16(count);
  // Each definition holds at least 79 bytes before its values.
  constexpr uint32_t kDefinitionBytes = 4 + 2 + 4 + 1 + 64 + 4;
  if (!in.Ok() || version > 1 || !in.CanHold(count, kDefinitionBytes)) return false;
  FreeAll();
  if (!count) return in.Skip(4);
  m_ppVariables = AllocZeroed<SwitchDefinition*>(count);
  if (!m_ppVariables) return false;
  // The count is set while the entries are still null, so FreeAll can clean up after a read that
  // fails halfway.
  m_VariableCount = count;
  for (uint32_t v = 0; v < count; ++v) {
    SwitchDefinition* def = mem::New<SwitchDefinition>();
    if (!def) return false;
    // Stored before it is filled, so that a failure below does not lose the definition.
    m_ppVariables[v] = def;
    uint32_t defVersion = 0;
    in.U32(defVersion);
    if (!in.Ok() || defVersion > 3) return false;
    in.U16(def->variableId);
    in.U32(def->word);
    uint8_t n = 0;
    in.U8(n);
    in.Skip(64 + 4);
    // A value takes 65 bytes: the value itself and 64 that are skipped. Without values the array
    // stays null, which IndexOfValue allows for.
    if (!in.CanHold(n, 65)) return false;
    if (n) {
      def->values = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(n));
      if (!def->values) return false;
      def->valueCount = n;
      for (uint32_t i = 0; i < n; ++i) {
        in.U8(def->values[i]);
        in.Skip(64);
      }
    }
    // Definitions of version 2 alone carry four more bytes here; missing them would shift the
    // definitions that follow.
    if (defVersion == 2) in.Skip(4);
    if (!in.Ok()) return false;
  }
  return in.Skip(4);
}

// Null entries can remain after a failed read, hence the test before the id is compared.
SwitchDefinition* SwitchSetDescriptor::FindVariable(uint16_t id) const {
  for (uint32_t i = 0; i < m_VariableCount; ++i)
    if (m_ppVariables[i] && m_ppVariables[i]->variableId == id) return m_ppVariables[i];
  return nullptr;
}

}  // namespace slib
