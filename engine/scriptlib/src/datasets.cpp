// Data sets (SCR_DataSet*): named blocks of typed values stored with the
// models of the current instance's chain, each possibly inheriting from a
// parent named by its entry. Scripts hold a data set as the word of its
// entry; an id that names no entry of the chain is treated as none, and a
// parent chain that loops ends after as many steps as there are entries.
#include <cstring>

#include "scriptlib/autowrap.h"
#include "kernel/math/vector.h"
#include "script/coderecords.h"
#include "script/modifier_scr.h"
#include "script/scriptword.h"
#include "script/varsdesc.h"
#include "scriptlib/calltarget.h"

namespace scr_datasets {

constexpr uint32_t kTypeInt = 0x6A0000;
constexpr uint32_t kTypeFloat = 0x150000;
constexpr uint32_t kTypeVector = 0x160000;
constexpr uint32_t kTypeCurve = 0x210000;
constexpr uint32_t kDataSetRefBytes = 64;
constexpr uint32_t kMaxModelChain = 64;

Modifier_SCR* TakeInstance() { return SCR_TakeCurrentScript(); }

// Calls visit (entry) for every entry of the chain, models from the most
// derived up, lists and entries in order, until it answers true.
template <class Visit>
const AINamedBlock* Walk(const Modifier_SCR* instance, Visit visit) {
  if (instance == nullptr) return nullptr;
  uint32_t depth = 0;
  for (const AIModel* model = instance->mp_Model; model != nullptr && depth < kMaxModelChain;
       model = model->mp_Father, ++depth) {
    for (uint32_t l = 0; l < model->mu32_NameListCount; ++l) {
      const AINameList* list = model->mpp_NameLists != nullptr ? model->mpp_NameLists[l] : nullptr;
      if (list == nullptr || list->mp_Entries == nullptr) continue;
      for (uint32_t e = 0; e < list->mu32_Count; ++e)
        if (visit(list->mp_Entries[e])) return &list->mp_Entries[e];
    }
  }
  return nullptr;
}

uint32_t CountEntries(const Modifier_SCR* instance) {
  uint32_t count = 0;
  Walk(instance, [&](const AINamedBlock&) { return ++count, false; });
  return count;
}

const AINamedBlock* FindByName(const Modifier_SCR* instance, const char* name) {
  if (name == nullptr) return nullptr;
  return Walk(instance, [&](const AINamedBlock& entry) {
    return entry.mpsz_Name1 != nullptr && std::strcmp(entry.mpsz_Name1, name) == 0;
  });
}

// The entry a script's id names, when it is one of the chain's.
const AINamedBlock* EntryOf(const Modifier_SCR* instance, script::Word id) {
  const auto* wanted = script::FromWordAs<const AINamedBlock>(id);
  if (wanted == nullptr) return nullptr;
  return Walk(instance, [&](const AINamedBlock& entry) { return &entry == wanted; });
}

enum class Lookup { kFound, kUnusable, kAbsent };

// The element of the member of that name in one data set.
Lookup FindElement(const AINamedBlock& entry, const char* member, int32_t index, uint32_t type, uint32_t size,
                   void* out) {
  const AIVarsDesc* block = entry.mp_Vars;
  if (block == nullptr || member == nullptr) return Lookup::kAbsent;
  const uint32_t base = VarsDesc_BaseOf(block);
  for (uint32_t i = 0; i < block->mu32_Count; ++i) {
    const AIVarEntry& var = block->mp_Entries[i];
    if (var.mpsz_Name == nullptr || std::strcmp(var.mpsz_Name, member) != 0) continue;
    if (index < 0 || uint64_t(index) * 4 + size > var.mu32_Size || var.mu32_Type != type) return Lookup::kUnusable;
    // The element must also lie in the block's own buffer.
    const uint64_t at = uint64_t(var.mu32_Offset) - base + uint64_t(index) * 4;
    if (block->mp_Init == nullptr || var.mu32_Offset < base || at + size > block->mu32_BufferSize)
      return Lookup::kUnusable;
    std::memcpy(out, block->mp_Init + at, size);
    return Lookup::kFound;
  }
  return Lookup::kAbsent;
}

// Element lookup through the parents. Integers, floats and curves end at an
// unusable member; vectors go on to the parent.
bool GetElement(const Modifier_SCR* instance, script::Word id, script::Word memberWord, int32_t index, uint32_t type,
                uint32_t size, void* out, int32_t* missing) {
  if (missing != nullptr) *missing = 1;
  const char* member = script::FromWordAs<const char>(memberWord);
  const AINamedBlock* entry = EntryOf(instance, id);
  for (uint32_t steps = CountEntries(instance); entry != nullptr && steps != 0; --steps) {
    const Lookup result = FindElement(*entry, member, index, type, size, out);
    if (result == Lookup::kFound) {
      if (missing != nullptr) *missing = 0;
      return true;
    }
    if (result == Lookup::kUnusable && type != kTypeVector) return false;
    entry = FindByName(instance, entry->mpsz_Name2);
  }
  return false;
}

script::Word DataSetIdGet(script::Word name) {
  return script::ToWord(FindByName(TakeInstance(), script::FromWordAs<const char>(name)));
}
int32_t DataSetIdCountGet() { return static_cast<int32_t>(CountEntries(TakeInstance())); }
script::Word DataSetIdGetAt(int32_t i) {
  if (i < 0) return 0;
  int32_t at = 0;
  return script::ToWord(Walk(TakeInstance(), [&](const AINamedBlock&) { return at++ == i; }));
}
script::Word DataSetNameGetById(script::Word id) {
  const AINamedBlock* entry = EntryOf(TakeInstance(), id);
  return entry != nullptr ? script::ToWord(entry->mpsz_Name1) : 0;
}
int32_t DataSetIntGet(script::Word id, script::Word member, int32_t index, int32_t* missing) {
  int32_t value = 0;
  return GetElement(TakeInstance(), id, member, index, kTypeInt, 4, &value, missing) ? value : 0;
}
float DataSetFloatGet(script::Word id, script::Word member, int32_t index, int32_t* missing) {
  float value = 0.0f;
  return GetElement(TakeInstance(), id, member, index, kTypeFloat, 4, &value, missing) ? value : 0.0f;
}
script::Word DataSetCurveGet(script::Word id, script::Word member, int32_t index, int32_t* missing) {
  script::Word value = 0;
  return GetElement(TakeInstance(), id, member, index, kTypeCurve, 4, &value, missing) ? value : 0;
}
mth::Vector3 DataSetVectorGet(script::Word id, script::Word member, int32_t index, int32_t* missing) {
  mth::Vector3 value;
  return GetElement(TakeInstance(), id, member, index, kTypeVector, 12, &value, missing) ? value : mth::Vector3();
}

// A datasetref is 64 characters held by the script: its name is its own
// address.
AIResult DataSetNameGetWrapper(AICell* instruction) {
  TakeInstance();
  void* ref = AIStack::Pop(kDataSetRefBytes);
  if (ref == nullptr) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(script::ToWord(ref)));
}
AIResult DataSetIsValidWrapper(AICell* instruction) {
  TakeInstance();
  const auto* ref = static_cast<const char*>(AIStack::Pop(kDataSetRefBytes));
  if (ref == nullptr) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(int32_t{ref[0] != 0}));
}
script::Word DataSetNameGet(const char* ref) { return script::ToWord(ref); }
int32_t DataSetIsValid(const char* ref) { return ref != nullptr && ref[0] != 0 ? 1 : 0; }

}  // namespace scr_datasets

const AILibraryEntry* SCR_DataSets_GetTable(uint32_t* count) {
  using namespace scr_datasets;
  using scriptlib::Plain;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<DataSetIdGet>(8700, "SCR_DataSetIdGet"),
      Row<DataSetFloatGet>(8701, "SCR_DataSetFloatGet"),
      Row<DataSetIntGet>(8702, "SCR_DataSetIntGet"),
      Row<DataSetVectorGet>(8703, "SCR_DataSetVectorGet"),
      {8704, "SCR_DataSetNameGet", DataSetNameGetWrapper, Plain(DataSetNameGet)},
      Row<DataSetCurveGet>(8705, "SCR_DataSetCurveGet"),
      {8706, "SCR_DataSetIsValid", DataSetIsValidWrapper, Plain(DataSetIsValid)},
      Row<DataSetIdCountGet>(8707, "SCR_DataSetIdCountGet"),
      Row<DataSetIdGetAt>(8708, "SCR_DataSetIdGetAt"),
      Row<DataSetNameGetById>(8709, "SCR_DataSetNameGetById"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
