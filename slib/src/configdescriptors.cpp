// The configuration descriptors (kinds 9, 11 and 13) and their records.
#include "slib/configdescriptors.h"

#include <cstring>

#include "kernel/big/fileheader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/engine.h"
#include "slib/mixdescriptors.h"
#include "slib/recordalloc.h"
#include "slib/recordreader.h"

namespace slib {

namespace {

constexpr uint32_t kNameBytes = 64;
// The smallest stored definition: its name, maximum and id.
constexpr uint32_t kMinDefinitionBytes = kNameBytes + 8;
constexpr uint32_t kConfigSkippedReference = 0x10000000u;

// Copies the bit pattern instead of converting the value: 1.0f gives 0x3F800000, not 1. This lets
// floats sit in the same word array as integers.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// Deleting a definition frees its children through the destructor, so one call releases a whole
// tree. After a partly failed MakeDefinitions the remaining entries are still null.
void FreeDefinitions(PlayingGroupDefinition** defs, uint32_t count) {
  if (!defs) return;
  for (uint32_t i = 0; i < count; ++i) mem::Delete(defs[i]);
  FreeBlock(defs);
}

// Makes count empty definitions; false (nothing kept) when the record
// cannot hold them or memory is short.
bool MakeDefinitions(RecordReader& in, uint32_t count, PlayingGroupDefinition*** out) {
  *out = nullptr;
  // Zero definitions count as success with a null array, so callers must go by the count.
  if (!count) return true;
  // Checked before allocating, so a damaged count cannot request a huge array. At 64 + 8 = 72
  // bytes each, 1000 definitions need at least 72000 bytes in the record.
  if (!in.CanHold(count, kMinDefinitionBytes)) return false;
  PlayingGroupDefinition** defs = AllocZeroed<PlayingGroupDefinition*>(count);
  if (!defs) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!(defs[i] = mem::New<PlayingGroupDefinition>())) {
      FreeDefinitions(defs, count);
      return false;
    }
  *out = defs;
  return true;
}

bool ReadChildren(RecordReader& in, PlayingGroupDefinition& def, uint32_t count, uint32_t version);

// One definition of versions 3 to 5, its sub-definitions nested below it.
bool ReadModernDefinition(RecordReader& in, PlayingGroupDefinition& def, uint32_t version, uint32_t depth) {
  // From version 4 on, a definition carries its own 16-bit version, of which 0 and 1 are accepted.
  if (version >= 4) {
    uint16_t defVersion = 0;
    if (!in.U16(defVersion) || defVersion > 1) return false;
  }
  uint32_t dropped = 0;
  in.Skip(kNameBytes + 4);
  in.U32(def.mu_GroupId);
  in.U32(def.mu_MaxMembers);
  in.U32(dropped);
  // A top-level definition stays its own parent. For a nested one this is overwritten by the
  // caller after the recursive read returns.
  def.mu_ParentId = def.mu_GroupId;
  if (version >= 4) in.U32(def.mu_Flags);
  for (uint32_t& option : def.mu_Options) {
    in.U32(option);
    // Version 3 options 4 and 5 are stored as 1; other values pass unchanged.
    if (version == 3 && (option == 4 || option == 5)) option = 1;
  }
  uint32_t children = 0;
  // Depth starts at 0, and a definition at kMaxDepth may not have children, which bounds the
  // recursion whatever the record says.
  if (!in.U32(children) || (depth >= PlayingGroupDescriptor::kMaxDepth && children)) return false;
  if (!MakeDefinitions(in, children, &def.m_ppChildren)) return false;
  // Set before the children are read: if one of them fails, the destructor needs the count to free
  // the whole array.
  def.mu_ChildCount = children;
  for (uint32_t i = 0; i < children; ++i) {
    if (!ReadModernDefinition(in, *def.m_ppChildren[i], version, depth + 1)) return false;
    def.m_ppChildren[i]->mu_ParentId = def.mu_GroupId;
  }
  return in.Ok();
}

// Definitions of versions 0 to 2: a name, maximum and id, options for
// version 2, one level of sub-definitions from version 1.
bool ReadOldDefinition(RecordReader& in, PlayingGroupDefinition& def, uint32_t version, bool child) {
  // Here the maximum comes before the id, the reverse of the newer layout.
  in.Skip(kNameBytes);
  in.U32(def.mu_MaxMembers);
  in.U32(def.mu_GroupId);
  if (version == 0) return in.Ok();
  uint32_t children = 0;
  // A child has no count of its own in the record, so reading one would shift the fields that
  // follow. This also limits these versions to a single nested level.
  if (!child) in.U32(children);
  if (version == 1) def.mu_Options[1] = 1;
  if (version == 2)
    for (uint32_t& option : def.mu_Options) in.U32(option);
  if (!in.Ok()) return false;
  return child || ReadChildren(in, def, children, version);
}

bool ReadChildren(RecordReader& in, PlayingGroupDefinition& def, uint32_t count, uint32_t version) {
  if (!MakeDefinitions(in, count, &def.m_ppChildren)) return false;
  def.mu_ChildCount = count;
  for (uint32_t i = 0; i < count; ++i)
    if (!ReadOldDefinition(in, *def.m_ppChildren[i], version, true)) return false;
  return true;
}

}  // namespace

PlayingGroupDefinition::~PlayingGroupDefinition() { FreeDefinitions(m_ppChildren, mu_ChildCount); }

void PlayingGroupDescriptor::Release() {
  FreeDefinitions(m_ppDefinitions, m_Count);
  m_ppDefinitions = nullptr;
  m_Count = 0;
  SoundDescriptor::Release();
}

// Builds the definitions in a local array and swaps them in at the end, so a record that fails
// partway leaves the previous definitions in place.
bool PlayingGroupDescriptor::Read(StreamReader& reader, const big::FileHeader&) {
  RecordReader in(reader);
  uint32_t version = 0, count = 0;
  in.U32(version);
  in.U32(count);
  if (!in.Ok() || version > kNewestVersion) return false;
  PlayingGroupDefinition** defs = nullptr;
  if (!MakeDefinitions(in, count, &defs)) return false;
  bool ok = true;
  for (uint32_t i = 0; ok && i < count; ++i) {
    PlayingGroupDefinition& def = *defs[i];
    if (version >= 3) {
      ok = ReadModernDefinition(in, def, version, 0);
    } else {
      ok = ReadOldDefinition(in, def, version, false);
    }
    // Version 4 option values are mapped to current ones: options 3, 2, 1 become 1, 0, 1. Any
    // change is recorded in the kConverted flag.
    if (ok && version == 4)
      for (uint32_t& option : def.mu_Options) {
        const uint32_t before = option;
        if (option == 2 || option == 4) option = 0;
        if (option == 3) option = 1;
        if (option != before) us_Flags |= kConverted;
      }
  }
  if (!ok) {
    FreeDefinitions(defs, count);
    return false;
  }
  Release();
  m_ppDefinitions = defs;
  m_Count = count;
  return true;
}

// Also cleans up after a Read that stopped partway, hence the null tests on the arrays. Level
// sounds are unloaded before the array holding them is freed, and the counts are freed after the
// loop that depends on them.
void ClusterDescriptor::FreeRows() {
  for (uint32_t r = 0; r < m_RowCount; ++r) {
    if (m_pppLevelSounds && m_pppLevelSounds[r]) {
      for (uint32_t j = 0; m_pLevelCounts && j < m_pLevelCounts[r]; ++j)
        if (m_pppLevelSounds[r][j] && g_Engine) g_Engine->UnloadDescriptor(m_pppLevelSounds[r][j]);
      FreeBlock(m_pppLevelSounds[r]);
    }
    if (m_ppEnter) FreeBlock(m_ppEnter[r]);
    if (m_ppLeave) FreeBlock(m_ppLeave[r]);
  }
  FreeBlock(m_pLevelCounts);
  FreeBlock(m_ppEnter);
  FreeBlock(m_ppLeave);
  FreeBlock(m_pppLevelSounds);
  FreeBlock(m_pRowValues);
  m_pLevelCounts = nullptr;
  m_ppEnter = m_ppLeave = nullptr;
  m_pppLevelSounds = nullptr;
  m_pRowValues = nullptr;
  m_pVariable = nullptr;
  m_RowCount = 0;
}

// The row arrays are freed whether or not rows were read: a record whose
// variable was unknown still allocated them.
void ClusterDescriptor::Release() {
  FreeRows();
  SoundDescriptor::Release();
}

bool ClusterDescriptor::Read(StreamReader& reader, const big::FileHeader& header) {
  RecordReader in(reader);
  uint32_t version = 0, rows = 0, tolerance = 0;
  in.U32(version);
  in.U32(m_VariableId);
  in.U32(m_Capacity);
  in.U32(tolerance);
  in.U32(rows);
  if (!in.Ok() || version > 1) return false;
  // The tolerance is stored as float bits and read as a word, so it is copied, not converted.
  std::memcpy(&m_Tolerance, &tolerance, sizeof(m_Tolerance));
  // Every row holds at least its value and level count.
  if (!in.CanHold(rows, 8)) return false;
  FreeRows();
  m_pLevelCounts = AllocZeroed<uint32_t>(rows);
  m_ppEnter = AllocZeroed<uint32_t*>(rows);
  m_ppLeave = AllocZeroed<uint32_t*>(rows);
  m_pppLevelSounds = AllocZeroed<SoundDescriptor**>(rows);
  m_pRowValues = AllocZeroed<uint32_t>(rows);
  // Set before rows are read, so that after an early return FreeRows still visits the rows already
  // allocated.
  m_RowCount = rows;
  if (!m_pLevelCounts || !m_ppEnter || !m_ppLeave || !m_pppLevelSounds || !m_pRowValues) return false;
  const SwitchSetDescriptor* variables = g_Engine ? g_Engine->GetSwitchVariables() : nullptr;
  m_pVariable = variables ? variables->FindVariable(static_cast<uint16_t>(m_VariableId)) : nullptr;
  // An unknown variable is not an error. The level counts stay zero and ClusterSound::RowOf
  // returns -1, so such a descriptor loads but accepts no elements.
  if (!m_pVariable) return true;

  const big::Ref* refs = header.GetRefs();
  const uint32_t refCount = refs ? header.GetRefTableCount() : 0;
  uint32_t nextRef = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t levels = 0;
    in.U32(m_pRowValues[r]);
    in.U32(levels);
    // A level takes two words, its enter and leave thresholds, so 8 bytes each.
    if (!in.CanHold(levels, 8)) return false;
    m_ppEnter[r] = AllocZeroed<uint32_t>(levels);
    m_ppLeave[r] = AllocZeroed<uint32_t>(levels);
    m_pppLevelSounds[r] = AllocZeroed<SoundDescriptor*>(levels);
    if (!m_ppEnter[r] || !m_ppLeave[r] || !m_pppLevelSounds[r]) return false;
    // Stored only once the three arrays exist, because a nonzero count is what permits the lookups
    // to index them.
    m_pLevelCounts[r] = levels;
    for (uint32_t j = 0; j < levels; ++j) {
      in.U32(m_ppEnter[r][j]);
      in.U32(m_ppLeave[r][j]);
    }
    if (!in.Ok()) return false;
  }
  // The level sounds are asked for once the record is accepted, one
  // reference entry per level in order.
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t j = 0; j < m_pLevelCounts[r] && nextRef < refCount; ++j, ++nextRef) {
      const big::Ref& ref = refs[nextRef];
      // A skipped reference still uses up its level, since the loop advances both together, and
      // that level's sound stays null. For rows with 2 and 1 levels, references 0 and 1 belong to
      // the first row and 2 to the second, even if 1 is skipped.
      if ((ref.mu32_State & kConfigSkippedReference) || ref.m_Key == big::InvalidKey) continue;
      RequestDescriptor(&ref.m_Key, reinterpret_cast<void**>(&m_pppLevelSounds[r][j]),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.mp_Object)));
    }
  return true;
}

// Integers and float bits share one array, so a reader must know the type of a word: word 13 is
// the integer 5, while word 11 is the float 5.0.
PropagationConfig::PropagationConfig() {
  const uint32_t defaults[kWordCount] = {
      7, Bits(1.7f), Bits(0.2f), Bits(200.0f), Bits(100.0f), Bits(0.7f), Bits(0.5f), Bits(0.5f), Bits(7.0f),
      Bits(0.3f), Bits(0.8f), Bits(5.0f), Bits(360.0f), 5, Bits(0.2f),
      20000, 17000, 15000, 12000, 10000, 7000, 2000, 1000, 700, 500,
      Bits(20.0f), 3000, Bits(35.0f), 2000, Bits(200.0f), 700, 6000,
      Bits(10.0f), Bits(2.0f), Bits(5.0f), Bits(10.0f), 8};
  std::memcpy(words, defaults, sizeof(words));
}

// An index past the end gives 0. Use it on float words; an integer word would have its bits
// reinterpreted.
float PropagationConfig::GetFloat(uint32_t word) const {
  float f = 0.0f;
  if (word < kWordCount) std::memcpy(&f, &words[word], sizeof(f));
  return f;
}

bool PropagationDescriptor::Read(StreamReader& reader, const big::FileHeader&) {
  RecordReader in(reader);
  uint32_t version = 0;
  if (!in.U32(version) || version > kNewestVersion) return false;
  // Starts from the defaults, so words an older version lacks keep them: a version 0 record leaves
  // 32 to 36 at 10, 2, 5, 10 and 8, and version 1 leaves the last two. m_Config is replaced only
  // after the whole read succeeds.
  PropagationConfig read;
  uint32_t* w = read.words;
  for (uint32_t i = 0; i <= 24; ++i) in.U32(w[i]);
  for (uint32_t pair = 0; pair < 3; ++pair) {
    // The record stores these pairs in the opposite order from the array: the integer for word 26
    // comes first, then the float for word 25, and likewise for 28 and 27, 30 and 29.
    in.U32(w[26 + 2 * pair]);
    in.U32(w[25 + 2 * pair]);
  }
  in.U32(w[31]);
  if (version >= 1)
    for (uint32_t i = 32; i <= 34; ++i) in.U32(w[i]);
  if (version >= 2)
    for (uint32_t i = 35; i <= 36; ++i) in.U32(w[i]);
  if (!in.Ok()) return false;
  m_Config = read;
  return true;
}

}  // namespace slib
