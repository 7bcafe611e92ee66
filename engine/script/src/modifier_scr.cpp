/*
 * Gives an AI model a running instance on an object, with its own variables, list buffers, rule
 * and group records and execution tracks. ReadFile reads the model's key and the overrides,
 * InitFromModel builds the initial values from the model chain, and Activate copies them to the
 * current values and points the tracks at their start functions; it therefore has to come after
 * InitFromModel. ReleaseData takes all this down, and Duplicate makes a second instance of the
 * same model with buffers of its own. The models are shared, while the buffers belong to one
 * instance.
 */
#include "script/modifier_scr.h"
#include "script/modifierload.h"
#include "script/requesthandles.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "script/comchannels.h"
#include "script/nativebinding.h"
#include "script/nativecode.h"
#include "script/scriptblackboard.h"
#include "script/scriptdata.h"
#include "script/scriptmodel.h"
#include "script/scriptreader.h"
#include "script/scriptword.h"
#include "script/varsdesc.h"
#include "script/worldlink.h"
#include "world/gao.h"

namespace {

constexpr uint32_t kEventAppliedOn = 0x14FFFF;
constexpr uint32_t kEventAppliedOff = 0x15FFFF;
constexpr uint32_t kEventRenderedOn = 0x16FFFF;
constexpr uint32_t kEventRenderedOff = 0x17FFFF;

class ScriptKindFactory : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) Modifier_SCR; }
};

// The models of a chain, most derived first.
uint32_t ChainOf(AIModel* model, AIModel** chain) {
  uint32_t length = 0;
  // The limit ends the walk of a chain that loops and keeps it inside the callers' fixed arrays.
  // InitFromModel reads a length equal to the limit as a loop.
  for (; model != nullptr && length < kAIMaxModelChain; model = model->mp_Father) chain[length++] = model;
  return length;
}

// The sum is taken in 64 bits so that 32-bit values cannot wrap: offset 0xFFFFFFF0 with size 0x20
// gives 0x100000010 and is refused, where 32 bits would give 0x10.
bool InBlock(uint64_t offset, uint64_t size, uint64_t blockSize) { return offset + size <= blockSize; }

bool CopyBytes(uint8_t* target, uint32_t targetSize, uint64_t targetAt, const uint8_t* source, uint32_t sourceSize,
               uint64_t sourceAt, uint64_t count) {
  // A range that does not fit is refused whole and not shortened, so the target stays unchanged.
  if (target == nullptr || source == nullptr || !InBlock(targetAt, count, targetSize) ||
      !InBlock(sourceAt, count, sourceSize))
    return false;
  // memmove allows source and target to overlap.
  std::memmove(target + targetAt, source + sourceAt, count);
  return true;
}

// Copies a structure whose layout changed between the override and the
// model: element by element, fields matched by name, each field copying the
// smaller of its two sizes.
void CopyStructure(const AIVarsDesc* to, uint8_t* target, uint32_t targetSize, const AIVarsDesc* from,
                   const uint8_t* source, uint32_t sourceSize, uint32_t depth) {
  const uint32_t toElement = to->mu32_BufferSize, fromElement = from->mu32_BufferSize;
  // A size of 0 would divide by zero below, and the depth limit ends descriptions that nest
  // without end.
  if (toElement == 0 || fromElement == 0 || depth >= 16) return;
  // The element count is the smaller of the two: 24 bytes of 8-byte elements copied to 24 bytes of
  // 12-byte elements gives min(2, 3), so two elements.
  const uint32_t count = std::min(targetSize / toElement, sourceSize / fromElement);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* targetElement = target + uint64_t{k} * toElement;
    const uint8_t* sourceElement = source + uint64_t{k} * fromElement;
    for (uint32_t i = 0; i < from->mu32_Count; ++i) {
      const AIVarEntry& field = from->mp_Entries[i];
      const AIVarEntry* match = VarsDesc_FindEntry(to, field.mpsz_Name);
      // A field the model no longer has is dropped, and a model field without a counterpart keeps
      // the value already in the target.
      if (match == nullptr) continue;
      // Offsets count from the description's base, so the base comes off to get the place inside
      // one element: offset 72 with base 64 is byte 8.
      const uint64_t targetAt = match->mu32_Offset - uint64_t{VarsDesc_BaseOf(to)};
      const uint64_t sourceAt = field.mu32_Offset - uint64_t{VarsDesc_BaseOf(from)};
      // Only nested structures of different size are taken apart again; equal sizes are copied as
      // plain bytes below.
      if (field.mp_Nested != nullptr && match->mp_Nested != nullptr &&
          field.mp_Nested->mu32_BufferSize != match->mp_Nested->mu32_BufferSize) {
        if (InBlock(targetAt, match->mu32_Size, toElement) && InBlock(sourceAt, field.mu32_Size, fromElement))
          CopyStructure(match->mp_Nested, targetElement + targetAt, match->mu32_Size, field.mp_Nested,
                        sourceElement + sourceAt, field.mu32_Size, depth + 1);
        continue;
      }
      CopyBytes(targetElement, toElement, targetAt, sourceElement, fromElement, sourceAt,
                std::min(field.mu32_Size, match->mu32_Size));
    }
  }
}

}  // namespace

// Every instance has its native binding from its creation on (null only
// when memory ran out).
Modifier_SCR::Modifier_SCR() {
  mu32_Kind = kKind;
  mp_NativeLibrary = ScriptNativeBinding::Create(this);
}

// The variable buffers, the overrides and the model reference are not given back here. ReleaseData
// does that, which is why Unregister calls it before the delete.
Modifier_SCR::~Modifier_SCR() {
  FreePathGraphs();
  // Blackboard users die with the script that made them.
  if (script::ScriptBlackboard* blackboard = script::ScriptBlackboard::Get()) blackboard->RemoveUsersOf(this);
  ScriptNativeBinding::Destroy(static_cast<ScriptNativeBinding*>(mp_NativeLibrary));
  DeleteAllTasks();
  ComChannels::ReleaseOwner(this);
}

// Because this form is noexcept, a null return makes the new expression yield null without running
// the constructor. Blocks come from AllocAligned and so have to go back through FreeAligned.
void* Modifier_SCR::operator new(size_t size, const std::nothrow_t&) noexcept {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  return allocator != nullptr ? allocator->AllocAligned(size, 16) : nullptr;
}

void Modifier_SCR::operator delete(void* block) {
  if (block != nullptr) mem::GetAllocator()->FreeAligned(block);
}

ModifierKindFactory& Modifier_SCR::Factory() {
  static ScriptKindFactory factory;
  return factory;
}


Modifier* Modifier_SCR::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_SCR;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

bool Modifier_SCR::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return script::ScriptModifier_RequestLoad(key, slot, &Modifier_SCR::ReadFile, owner, ownerKey);
}

// Reads the model's key, then the override descriptions and, when the header version is not 0, a
// block with a leading length that is skipped. The model and the resources are only requested
// here; the buffers wait for InitFromModel.
void* Modifier_SCR::ReadFile(const big::Key* key) {
  auto* instance = new (std::nothrow) Modifier_SCR;
  if (instance == nullptr) return nullptr;
  instance->mp_Owner = script::ScriptModifier_RequestOwner(key);
  StreamReader stored;
  big::FileHeader header;
  if (!instance->BeginLoad(*key, stored, header)) {
    APP_Log("Script instance %08X refused: bad modifier header", *key);
    delete instance;
    return nullptr;
  }
  scriptio::Reader reader(stored, *key);
  uint32_t modelKey = big::InvalidKey;
  if (instance->mu32_Kind != kKind) {
    reader.Fail("not a script instance");
  } else {
    instance->m_InstanceKey = *key;
    reader.U32(&modelKey, "model");
    instance->mp_Overrides = VarsDesc_Load(reader);
    uint32_t skipped = 0;
    if (header.GetVersion() != 0 && reader.U32(&skipped, "extra")) reader.Skip(skipped);
  }
  EndLoad(stored);
  // The reader remembers a failure, so the reads above are not tested one by one but together
  // here.
  if (reader.Failed()) {
    APP_Log("Script instance %08X refused: %s", *key, reader.Reason());
    // The destructor does not free the overrides, so this has to happen before the delete.
    VarsDesc_Free(&instance->mp_Overrides);
    delete instance;
    return nullptr;
  }
  // The loader gets the address of mp_Model to fill in, so the instance must stay at its place;
  // the request waits until the instance has been accepted.
  if (modelKey != big::InvalidKey && loa::g_pInterface != nullptr)
    loa::g_pInterface->RequestLoad(modelKey, reinterpret_cast<void**>(&instance->mp_Model), ScriptModel_Read, 0, 0,
                                   true, *key);
  VarsDesc_RequestResources(instance->mp_Overrides, *key);
  return instance;
}

void Modifier_SCR::FreeBuffers() {
  // The blocks of the single lists go before the arrays that point to them. The null checks cover
  // a BuildListBuffers that stopped halfway.
  for (uint32_t i = 0; i < mu32_ListCount; ++i) {
    if (mpp_ListInitial != nullptr) scriptio::FreeBlock(mpp_ListInitial[i]);
    if (mpp_ListCurrent != nullptr) scriptio::FreeBlock(mpp_ListCurrent[i]);
  }
  scriptio::FreeBlock(mpp_ListInitial);
  scriptio::FreeBlock(mpp_ListCurrent);
  scriptio::FreeBlock(mp_ListIndex);
  mu32_ListCount = 0;
  scriptio::FreeBlock(mp_Initial);
  scriptio::FreeBlock(mp_Current);
  mu32_BufferSize = 0;
  scriptio::FreeBlock(mp_Rules);
  mu32_RuleCount = 0;
  mp_TimedRules = nullptr;
  scriptio::FreeBlock(mp_Groups);
  mu32_GroupCount = 0;
  scriptio::FreeBlock(mp_Watch);
  mu32_WatchCount = mu32_WatchCapacity = 0;
  // The chain runs through array headers inside the current buffers, so its head may not outlive
  // them.
  mw_DynArrays = 0;
}

// Gives each list with members an initial and a current block, over the whole model chain. Only
// the initial block is filled; ResetVariables copies it to the current one. False means that an
// allocation failed, and the caller then frees what was made.
bool Modifier_SCR::BuildListBuffers() {
  AIModel* chain[kAIMaxModelChain];
  const uint32_t length = ChainOf(mp_Model, chain);
  uint32_t total = 0;
  for (uint32_t m = 0; m < length; ++m) total += ScriptModel_CountListsWithMembers(chain[m]);
  if (total == 0) return true;
  mpp_ListInitial = scriptio::NewArray<uint8_t*>(total);
  mpp_ListCurrent = scriptio::NewArray<uint8_t*>(total);
  mp_ListIndex = scriptio::NewArray<ListIndexEntry>(total);
  if (mpp_ListInitial == nullptr || mpp_ListCurrent == nullptr || mp_ListIndex == nullptr) return false;
  for (uint32_t m = 0; m < length; ++m)
    for (uint32_t i = 0; i < chain[m]->mu32_ProcListCount && mu32_ListCount < total; ++i) {
      const AIProcList* list = chain[m]->mpp_ProcLists[i];
      if (list == nullptr || list->mp_Members == nullptr || list->mp_Members->mu32_BufferSize == 0) continue;
      const AIVarsDesc* members = list->mp_Members;
      // The count goes up before the blocks are allocated, so FreeBuffers also reaches an entry
      // whose second allocation failed.
      const uint32_t index = mu32_ListCount++;
      // The sort below moves the index entries but not the blocks, so each entry carries the
      // number of its blocks.
      mp_ListIndex[index] = {list, index};
      mpp_ListCurrent[index] = scriptio::NewBytes(members->mu32_BufferSize);
      mpp_ListInitial[index] = scriptio::NewBytes(members->mu32_BufferSize);
      if (mpp_ListCurrent[index] == nullptr || mpp_ListInitial[index] == nullptr) return false;
      if (members->mp_Init != nullptr) std::memcpy(mpp_ListInitial[index], members->mp_Init, members->mu32_BufferSize);
    }
  // Ordered by list address, as the binary search in GetListBuffer requires.
  std::sort(mp_ListIndex, mp_ListIndex + mu32_ListCount,
            [](const ListIndexEntry& a, const ListIndexEntry& b) { return a.mp_List < b.mp_List; });
  return true;
}

// Counts first and fills in a second walk of the same chain, so that each kind of record gets one
// array of the exact size.
bool Modifier_SCR::BuildRuleRecords() {
  AIModel* chain[kAIMaxModelChain];
  const uint32_t length = ChainOf(mp_Model, chain);
  uint32_t rules = 0, groups = 0;
  for (uint32_t m = 0; m < length; ++m)
    for (uint32_t i = 0; i < chain[m]->mu32_RuleListCount; ++i)
      if (const AIRuleList* list = chain[m]->mpp_RuleLists[i]) {
        rules += list->mu16_Count;
        groups += list->mu32_GroupCount;
      }
  mp_Rules = scriptio::NewArray<RuleRecord>(rules);
  mp_Groups = scriptio::NewArray<GroupRecord>(groups);
  if ((rules != 0 && mp_Rules == nullptr) || (groups != 0 && mp_Groups == nullptr)) return false;
  for (uint32_t m = 0; m < length; ++m)
    for (uint32_t i = 0; i < chain[m]->mu32_RuleListCount; ++i) {
      AIRuleList* list = chain[m]->mpp_RuleLists[i];
      if (list == nullptr) continue;
      for (uint32_t r = 0; r < list->mu16_Count; ++r) {
        AIRule& rule = list->mp_Rules[r];
        // Rule and record refer to each other: the record holds the rule's address and the rule
        // the record's number. Numbers run on across lists, so lists of 3 and 2 rules get 0 to 2
        // and 3 to 4.
        mp_Rules[mu32_RuleCount] = RuleRecord{0, &rule, 0, 0.0f, mu32_RuleCount, nullptr, rule.map_PartCells[2]};
        rule.mu32_StateIndex = mu32_RuleCount++;
      }
      for (uint32_t g = 0; g < list->mu32_GroupCount; ++g) {
        mp_Groups[mu32_GroupCount] = GroupRecord{&list->mp_Groups[g], -1};
        list->mp_Groups[g].mu32_RecordIndex = mu32_GroupCount++;
      }
    }
  return true;
}

void Modifier_SCR::InitFromModel() {
  // Starting from empty buffers lets the function run again after the model has changed.
  FreeBuffers();
  if (mp_Model == nullptr) return;
  AIModel* chain[kAIMaxModelChain];
  const uint32_t length = ChainOf(mp_Model, chain);
  // The longest chain accepted is therefore one shorter than the limit. The buffers are already
  // freed, so the instance is left without variables.
  if (length == kAIMaxModelChain) {
    APP_Log("Script instance %08X: model chain loops", m_InstanceKey);
    return;
  }
  ScriptModel_FixBaseOffsets(mp_Model);
  // Resource words hold their objects before any buffer copies them.
  for (uint32_t m = 0; m < length; ++m) {
    VarsDesc_ResolveResources(chain[m]->mp_Members);
    for (uint32_t i = 0; i < chain[m]->mu32_ProcListCount; ++i)
      if (chain[m]->mpp_ProcLists[i] != nullptr) VarsDesc_ResolveResources(chain[m]->mpp_ProcLists[i]->mp_Members);
  }
  VarsDesc_ResolveResources(mp_Overrides);
  const uint32_t total = ScriptModel_ChainMemberSize(mp_Model);
  bool ok = true;
  if (total != 0) {
    mp_Initial = scriptio::NewBytes(total);
    // The current block is only allocated here; its values come with the reset in Activate.
    mp_Current = scriptio::NewBytes(total);
    ok = mp_Initial != nullptr && mp_Current != nullptr;
    if (ok) {
      mu32_BufferSize = total;
      // Root block at 0, each model's block after its ancestors'.
      uint32_t at = 0;
      // The chain lists the most derived model first, so it is walked backwards. With a root of 32
      // bytes and a derived model of 16, the root fills bytes 0 to 31 and the derived one 32 to
      // 47.
      for (uint32_t m = length; m-- > 0;) {
        const AIVarsDesc* members = chain[m]->mp_Members;
        if (members == nullptr) continue;
        if (members->mp_Init != nullptr) std::memcpy(mp_Initial + at, members->mp_Init, members->mu32_BufferSize);
        at += members->mu32_BufferSize;
      }
      // The overrides go in after every model's initial values, otherwise those would write over
      // them.
      if (mp_Overrides != nullptr && mp_Overrides->mu32_Count != 0) ApplyOverrides(total);
    }
  }
  ok = ok && BuildListBuffers();
  ScriptModel_Link(mp_Model);
  if (ok) {
    // Runs on the initial block after the overrides are in, so that their values are resolved too
    // and each later reset copies finished words.
    for (uint32_t m = 0; m < length; ++m) VarsDesc_ResolveBuffer(chain[m]->mp_Members, mp_Initial, 0, total);
    for (uint32_t i = 0; i < mu32_ListCount; ++i) {
      const AIVarsDesc* members = mp_ListIndex[i].mp_List->mp_Members;
      VarsDesc_ResolveBuffer(members, mpp_ListInitial[mp_ListIndex[i].mu32_Index], VarsDesc_BaseOf(members),
                             members->mu32_BufferSize);
    }
  }
  ok = ok && BuildRuleRecords();
  if (!ok) {
    APP_Log("Script instance %08X: out of memory", m_InstanceKey);
    // A partial set of buffers is not kept: after a failed allocation all sizes and counts are 0
    // and the loops over them do nothing.
    FreeBuffers();
  }
  // An earlier native instance was made for the state before this call, so it is replaced by a new
  // one.
  script::ScriptNative_DestroyInstance(m_NativeInstance);
  m_NativeInstance = script::ScriptNative_CreateInstance(mp_Model, this);
}

// Writes the instance's own values over the model's initial ones. Members are found by name, so an
// override still lands in the right place when the model's offsets have moved; a name the model
// does not know is skipped and its link stays null.
void Modifier_SCR::ApplyOverrides(uint32_t totalSize) {
  const AIVarsDesc* overrides = mp_Overrides;
  if (overrides == nullptr || mp_Initial == nullptr) return;
  const uint32_t overrideBase = VarsDesc_BaseOf(overrides);
  for (uint32_t i = 0; i < overrides->mu32_Count; ++i) {
    AIVarEntry& entry = overrides->mp_Entries[i];
    entry.mp_Link = ScriptModel_FindMember(mp_Model, entry.mpsz_Name);
    const AIVarEntry* member = entry.mp_Link;
    if (member == nullptr || overrides->mp_Init == nullptr) continue;
    const uint64_t sourceAt = entry.mu32_Offset - uint64_t{overrideBase};
    // A structure whose size differs cannot be copied as bytes, because its fields may have moved;
    // CopyStructure matches them by name.
    if (entry.mp_Nested != nullptr && member->mp_Nested != nullptr &&
        entry.mp_Nested->mu32_BufferSize != member->mp_Nested->mu32_BufferSize) {
      if (InBlock(member->mu32_Offset, member->mu32_Size, totalSize) &&
          InBlock(sourceAt, entry.mu32_Size, overrides->mu32_BufferSize))
        CopyStructure(member->mp_Nested, mp_Initial + member->mu32_Offset, member->mu32_Size, entry.mp_Nested,
                      overrides->mp_Init + sourceAt, entry.mu32_Size, 0);
      continue;
    }
    // The smaller size counts: an override of 8 bytes on a member of 4 copies 4 and leaves the
    // neighbour alone.
    CopyBytes(mp_Initial, totalSize, member->mu32_Offset, overrides->mp_Init, overrides->mu32_BufferSize, sourceAt,
              std::min(entry.mu32_Size, member->mu32_Size));
  }
}

// Puts the instance into its starting state: tracks, variables, rule and group records, tasks,
// requests and value slots. The buffers must already exist, since this function only fills them.
void Modifier_SCR::Activate() {
  Modifier::Reinit();
  if (mp_Model != nullptr) {
    for (uint32_t t = 0; t < kTrackCount; ++t) {
      Track& track = ma_Tracks[t];
      track = Track{};
      // The model's first five functions start the five tracks.
      AIFunction* start = t < mp_Model->mu32_FunctionCount ? mp_Model->mpp_Functions[t] : nullptr;
      // A model with three functions leaves the last two tracks with no function requested.
      track.mp_Requested = start;
      if (start != nullptr) {
        track.mp_RequestedCode = &start->m_Code;
        track.mp_RequestedResume = start->mp_Cells;
      }
    }
  }
  // A full reset: all variables return to their initial values, not only those marked for a
  // partial reset.
  ResetVariables(false);
  for (uint32_t i = 0; i < mu32_RuleCount; ++i) {
    RuleRecord& record = mp_Rules[i];
    record.mp_ExecPosition = record.mp_Rule->map_PartCells[2];
    record.mf_Timer = 0.0f;
    // Rules with this flag begin paused; the others begin with no flags at all.
    record.mu32_Flags = (record.mp_Rule->Flags() & AIRule::kFlagPauseWhenStopped) ? RuleRecord::kPaused : 0;
  }
  for (uint32_t i = 0; i < mu32_GroupCount; ++i) mp_Groups[i].mi32_Choice = -1;
  DeleteAllTasks();
  std::memset(mau32_Requests, 0, sizeof(mau32_Requests));
  std::memset(mai32_Values, 0, sizeof(mai32_Values));
  std::memset(maf_Values, 0, sizeof(maf_Values));
  for (mth::Vector3& vector : ma_Vectors) vector = mth::Vector3{};
  // Boot runs last, so it finds everything above already reset.
  if (auto* binding = static_cast<ScriptNativeBinding*>(mp_NativeLibrary)) binding->Boot(this);
}

void Modifier_SCR::Watch(const AIVarEntry* entry, uint8_t* buffer) {
  if (mu32_WatchCount == mu32_WatchCapacity) {
    // The capacity goes 10, 20, 40 and so on.
    const uint32_t capacity = mu32_WatchCapacity == 0 ? 10 : mu32_WatchCapacity * 2;
    void* grown = mem::GetAllocator()->Realloc(mp_Watch, size_t{capacity} * sizeof(WatchEntry));
    // The old list is replaced only after the new block is known to exist, so running out of
    // memory costs just this entry.
    if (grown == nullptr) return;
    mp_Watch = static_cast<WatchEntry*>(grown);
    mu32_WatchCapacity = capacity;
  }
  mp_Watch[mu32_WatchCount++] = WatchEntry{entry, buffer};
}

// Resets one block of variables and links its dynamic arrays. Offsets count from base, while
// initial and current point at the start of the block. With partial set, only entries flagged for
// it go back to their initial values.
void Modifier_SCR::ResetBlock(const AIVarsDesc* members, uint8_t* initial, uint8_t* current, uint32_t base,
                              uint32_t size, bool partial, bool watch) {
  if (members == nullptr || current == nullptr) return;
  for (uint32_t i = 0; i < members->mu32_Count; ++i) {
    const AIVarEntry& entry = members->mp_Entries[i];
    if (watch && (entry.mu16_Flags & AIVarEntry::kFlagCaptured)) Watch(&entry, current);
    // Entries outside the block are passed over. With base 100 and size 16, an entry at 112 of 4
    // bytes ends at 16 and fits, while one of 8 bytes ends at 20 and does not. The comparison with
    // base comes first so that the subtraction cannot go below zero.
    if (entry.mu32_Offset < base || !InBlock(entry.mu32_Offset - uint64_t{base}, entry.mu32_Size, size)) continue;
    const uint32_t at = entry.mu32_Offset - base;
    const bool reset = !partial || (entry.mu16_Flags & AIVarEntry::kFlagPartialReset);
    if (entry.mu32_Type == kAIVarDynArray) {
      // Every array joins the chain; a reset one loses its elements (its
      // storage stays for reuse).
      for (uint32_t k = 0; k + sizeof(AIDynArray) <= entry.mu32_Size; k += sizeof(AIDynArray)) {
        auto* array = reinterpret_cast<AIDynArray*>(current + at + k);
        if (reset) array->mu32_Count = 0;
        // Each array is put in front of the chain, whether reset or not, because ReleaseData finds
        // the element storage only through these links.
        array->mw_Link = mw_DynArrays;
        mw_DynArrays = script::ToWord(array);
      }
    } else if (reset && initial != nullptr) {
      std::memcpy(current + at, initial + at, entry.mu32_Size);
    }
  }
}

void Modifier_SCR::ResetVariables(bool partial) {
  // The chain is built anew by the blocks below. With the old head kept, an array would be linked
  // in twice and the chain would close into a loop.
  mw_DynArrays = 0;
  AIModel* chain[kAIMaxModelChain];
  const uint32_t length = ChainOf(mp_Model, chain);
  // Captured variables are noted only while the list is empty, so later resets do not add them
  // again. The test is made once before the loop, so that every model of the chain gets its
  // entries in.
  const bool watch = mu32_WatchCount == 0;
  for (uint32_t m = 0; m < length; ++m)
    ResetBlock(chain[m]->mp_Members, mp_Initial, mp_Current, 0, mu32_BufferSize, partial, watch);
  for (uint32_t i = 0; i < mu32_ListCount; ++i) {
    const AIVarsDesc* members = mp_ListIndex[i].mp_List->mp_Members;
    const uint32_t index = mp_ListIndex[i].mu32_Index;
    ResetBlock(members, mpp_ListInitial[index], mpp_ListCurrent[index], VarsDesc_BaseOf(members),
               members->mu32_BufferSize, partial, false);
  }
}

void Modifier_SCR::CopyVariablesFrom(const Modifier* source) {
  if (source == nullptr || source->mu32_Kind != kKind) return;
  const auto* other = static_cast<const Modifier_SCR*>(source);
  // The same model and buffer size mean the same layout, so one offset serves both instances.
  if (other->mp_Model != mp_Model || mp_Model == nullptr || other->mu32_BufferSize != mu32_BufferSize) return;
  AIModel* chain[kAIMaxModelChain];
  const uint32_t length = ChainOf(mp_Model, chain);
  for (uint32_t m = 0; m < length; ++m) {
    const AIVarsDesc* members = chain[m]->mp_Members;
    for (uint32_t i = 0; members != nullptr && i < members->mu32_Count; ++i) {
      const AIVarEntry& entry = members->mp_Entries[i];
      // Copying an array header would make two instances own the same element storage, and each
      // would free it in ReleaseData.
      if (entry.mu32_Type == kAIVarDynArray) continue;
      CopyBytes(mp_Current, mu32_BufferSize, entry.mu32_Offset, other->mp_Current, other->mu32_BufferSize,
                entry.mu32_Offset, entry.mu32_Size);
    }
  }
}

// Gives back what the instance holds, the users of its data before the data itself. The object
// stays allocated, and an instance without a model stops after the first steps.
void Modifier_SCR::ReleaseData() {
  if (mp_NativeLibrary != nullptr) static_cast<ScriptNativeBinding*>(mp_NativeLibrary)->Unbind();
  Modifier::Unregister(false);
  // No answer of a pending request may reach the released instance.
  script::PendingRequests::Get().RemoveInstance(this);
  FreePathGraphs();
  if (mp_Model == nullptr) return;
  // Element storage of every dynamic array of the instance.
  for (script::Word link = mw_DynArrays; link != 0;) {
    // The array headers lie inside the current buffers, so this walk has to be finished before
    // FreeBuffers. Only the element storage is freed, which leaves the link readable.
    auto* array = script::FromWordAs<AIDynArray>(link);
    if (array == nullptr) break;
    if (void* storage = script::FromWord(array->mw_Storage)) mem::GetAllocator()->Free(storage);
    array->mw_Storage = 0;
    array->mu32_Count = array->mu32_Capacity = 0;
    link = array->mw_Link;
  }
  if (mp_Overrides != nullptr && mp_Overrides->mb_ResourcesResolved)
    VarsDesc_ReleaseRefs(mp_Overrides, mp_Overrides->mp_Init, VarsDesc_BaseOf(mp_Overrides),
                         mp_Overrides->mu32_BufferSize);
  // The references were released just above because the words that name them are in the block
  // freed here.
  VarsDesc_Free(&mp_Overrides);
  FreeBuffers();
  DeleteAllTasks();
  if (script::g_pWorldLink) script::g_pWorldLink->RemoveGlobalCallbacksOf(this);
  script::ScriptNative_DestroyInstance(m_NativeInstance);
  ComChannels::ReleaseOwner(this);
  m_NativeInstance = 0;
  // The model goes last, since the rule records and the list index point into it until they are
  // freed.
  ScriptModel_Release(&mp_Model);
}

void Modifier_SCR::Unregister(bool destroy) {
  // Loaded instances are the preloader's: the last reference releases them.
  if (loa::g_pInterface != nullptr && !loa::g_pInterface->Release(this)) return;
  // Reached only when no loader reference is left, or when there is no loader.
  ReleaseData();
  std::memset(mau32_Requests, 0, sizeof(mau32_Requests));
  if (destroy) delete this;
}

// Copies the initial state and not the running one: the current block of the copy is allocated but
// gets its values only from a reset such as the one in Activate.
Modifier* Modifier_SCR::Duplicate(void* newOwner, uint32_t /*copyFlags*/, Modifier* existing) {
  auto* copy = static_cast<Modifier_SCR*>(Create(newOwner, existing != nullptr ? existing : nullptr));
  // An existing modifier of another kind is handed back with nothing but its owner changed.
  if (copy == nullptr || copy->mu32_Kind != kKind) return copy;
  copy->mp_Model = mp_Model;
  // The copy holds its own reference to the model, which its ReleaseData gives back.
  if (mp_Model != nullptr && loa::g_pInterface != nullptr) loa::g_pInterface->AddRef(mp_Model);
  copy->m_InstanceKey = m_InstanceKey;
  copy->mp_Overrides = VarsDesc_Copy(mp_Overrides);
  // The copied words name the same resource objects, so they need references of their own to match
  // the release in ReleaseData.
  if (copy->mp_Overrides != nullptr && copy->mp_Overrides->mb_ResourcesResolved)
    VarsDesc_AddRefs(copy->mp_Overrides, copy->mp_Overrides->mp_Init, VarsDesc_BaseOf(copy->mp_Overrides),
                     copy->mp_Overrides->mu32_BufferSize);
  bool ok = true;
  if (mu32_BufferSize != 0) {
    copy->mp_Initial = scriptio::NewBytes(mu32_BufferSize);
    copy->mp_Current = scriptio::NewBytes(mu32_BufferSize);
    ok = copy->mp_Initial != nullptr && copy->mp_Current != nullptr;
    if (ok) {
      // This block already contains the overrides and the resolved words, so the copy does not
      // need to go through InitFromModel for them.
      std::memcpy(copy->mp_Initial, mp_Initial, mu32_BufferSize);
      copy->mu32_BufferSize = mu32_BufferSize;
    }
  }
  ok = ok && copy->BuildListBuffers();
  for (uint32_t i = 0; ok && i < mu32_ListCount && i < copy->mu32_ListCount; ++i) {
    uint32_t index = 0;
    // GetListBuffer serves here to find this instance's block number for the same list.
    if (GetListBuffer(copy->mp_ListIndex[i].mp_List, &index) == nullptr) continue;
    const uint32_t size = copy->mp_ListIndex[i].mp_List->mp_Members->mu32_BufferSize;
    std::memcpy(copy->mpp_ListInitial[copy->mp_ListIndex[i].mu32_Index], mpp_ListInitial[index], size);
  }
  ok = ok && copy->BuildRuleRecords();
  // After a failed allocation the copy is still returned, but without any buffers.
  if (!ok) copy->FreeBuffers();
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_SCR::WriteMembers(big::Key key, uint32_t offset, uint32_t length, const void* source) {
  // Data addressed to another instance key, or arriving before the buffers exist, is ignored.
  if (key != m_InstanceKey || mp_Current == nullptr) return;
  // A write that passes the end is dropped whole: 16 bytes at offset 40 of a 48-byte buffer change
  // nothing.
  CopyBytes(mp_Current, mu32_BufferSize, offset, static_cast<const uint8_t*>(source), length, 0, length);
}

void Modifier_SCR::SetInt(uint64_t index, uint32_t value, uint32_t) {
  // An index out of range is ignored, and the value is stored as signed, so 0xFFFFFFFF becomes -1.
  if (index < kValueCount) mai32_Values[index] = static_cast<int32_t>(value);
}

void Modifier_SCR::SetFloat(uint64_t index, float value) {
  if (index < kValueCount) maf_Values[index] = value;
}

void Modifier_SCR::SetVector(uint64_t index, const mth::Vector3& value) {
  if (index < kValueCount) ma_Vectors[index] = value;
}

void Modifier_SCR::SetApplied(bool on, uint32_t /*flag*/) {
  if (script::g_pWorldLink && script::g_pWorldLink->AreScriptCallbacksOn())
    RaiseCallbacks(on ? kEventAppliedOn : kEventAppliedOff, nullptr);
}

void Modifier_SCR::SetRendered(bool on) {
  Update(0x1);
  if (script::g_pWorldLink && script::g_pWorldLink->AreScriptCallbacksOn())
    RaiseCallbacks(on ? kEventRenderedOn : kEventRenderedOff, nullptr);
}

// Changes both the initial and the current values; with only the current ones changed, the next
// reset would bring the old object back.
void Modifier_SCR::ReplaceObject(Gao* old, Gao* replacement) {
  AIModel* chain[kAIMaxModelChain];
  const uint32_t length = ChainOf(mp_Model, chain);
  for (uint32_t m = 0; m < length; ++m)
    VarsDesc_ReplaceObject(old, replacement, chain[m]->mp_Members, mp_Initial, mp_Current, 0, mu32_BufferSize);
  for (uint32_t i = 0; i < mu32_ListCount; ++i) {
    const AIVarsDesc* members = mp_ListIndex[i].mp_List->mp_Members;
    const uint32_t index = mp_ListIndex[i].mu32_Index;
    VarsDesc_ReplaceObject(old, replacement, members, mpp_ListInitial[index], mpp_ListCurrent[index],
                           VarsDesc_BaseOf(members), members->mu32_BufferSize);
  }
}

uint32_t Modifier_SCR::FindRule(const char* name) const {
  // The result is the record number plus one, so that 0 can mean not found. Records of the most
  // derived model come first, so its rule is found before one of the same name in an ancestor.
  for (uint32_t i = 0; i < mu32_RuleCount; ++i)
    if (scriptio::EqualNoCase(mp_Rules[i].mp_Rule->mpsz_Name, name)) return i + 1;
  return 0;
}

uint8_t* Modifier_SCR::GetListBuffer(const AIProcList* list, uint32_t* index) const {
  const ListIndexEntry* begin = mp_ListIndex;
  const ListIndexEntry* end = mp_ListIndex + mu32_ListCount;
  const ListIndexEntry* found = std::lower_bound(
      begin, end, list, [](const ListIndexEntry& entry, const AIProcList* key) { return entry.mp_List < key; });
  // The search gives the first entry not below the address, which may belong to another list, so
  // the address is compared as well.
  if (mp_ListIndex == nullptr || found == end || found->mp_List != list) return nullptr;
  // The caller's index is written only when the list is found.
  if (index != nullptr) *index = found->mu32_Index;
  return mpp_ListCurrent[found->mu32_Index];
}
