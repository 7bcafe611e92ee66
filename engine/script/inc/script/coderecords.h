#pragma once
// The records of compiled script data in memory: variable descriptions,
// functions, procedures and their lists, rules, rule lists and groups,
// named-block lists and models. The loaders (scriptdata.h) fill them, the
// linker (scriptmodel.h) resolves them and the interpreter runs their cells.
// Records hold native pointers; only the values scripts read (variable
// buffers, constants in cells) keep 32-bit script words.
#include <cstddef>
#include <cstdint>

#include "kernel/big/key.h"
#include "script/cell.h"

struct AIVarsDesc;

// One variable of a description.
struct AIVarEntry {
  static constexpr uint16_t kFlagCaptured = 0x10;     // value watched from the instance's reset on
  static constexpr uint16_t kFlagPartialReset = 0x200;
  static constexpr uint16_t kFlagByReference = 0x2000;  // a local holding the caller's address
  static constexpr uint16_t kFlagArrayByReference = 0x4000;

  uint32_t mu32_Type;   // value-type id (number << 16)
  uint32_t mu32_Type2;  // 0x10000 for descriptions before version 1
  uint32_t mu32_Offset; // bytes from the block's start (relative to the base)
  uint32_t mu32_Size;   // bytes; an array holds all its elements
  uint32_t mau32_Dims[3];
  char* mpsz_Name;
  uint16_t mu16_Flags;
  uint8_t mau8_Bytes[2];
  uint32_t mu32_Extra;
  AIVarsDesc* mp_Nested;   // structures and (from version 2) dynamic arrays
  AIVarEntry* mp_Link;     // the model member an instance override matched
};

// A resource word of an initial buffer whose key was asked of its type's
// loader: where the loaded object (with the request's reference) arrives.
struct AIVarRequest {
  uint32_t mu32_Key;
  uint32_t mu32_Type;
  void* mp_Object;
};

struct AIVarsDesc {
  static constexpr uint32_t kUnknownBase = 0xFFFFFFFF;

  uint32_t mu32_Base;
  uint32_t mu32_Count;
  uint32_t mu32_BufferSize;
  uint32_t mu32_InitSize;
  uint8_t* mp_Init;  // buffer-size bytes, or null
  AIVarEntry* mp_Entries;
  // The resource words of the initial buffer hold objects (not keys) and
  // one reference each.
  bool mb_ResourcesResolved;
  // The requests made for the initial buffer's resource words, in walk
  // order; each object not yet taken into the buffer is released with the
  // description.
  AIVarRequest* mp_Requests;
  uint32_t mu32_RequestCount;
};

class Modifier;

// What the interpreter needs of every code record. A record whose code the
// native code library holds has a native entry and no cells.
struct AICodeRecord {
  AICell* mp_Cells = nullptr;
  uint16_t mu16_LocalSize = 0;
  uint16_t mu16_Flags = 0;
  AIVarsDesc* mp_Locals = nullptr;
  AIResult (*mp_NativeEntry)(Modifier* instance) = nullptr;
};

struct AIStoredCode {
  uint32_t* mp_Words = nullptr;
  uint32_t mu32_Count = 0;
};

struct AIFunction : AICodeRecord {
  static constexpr uint16_t kFlagLinked = 0x1;
  // A derived model may replace the track by one of the same name.
  static constexpr uint16_t kFlagOverridable = 0x2;
  // Replaced in its slot, the track still runs until it stops yielding.
  static constexpr uint16_t kFlagFinishWhenReplaced = 0x4;
  static constexpr size_t kNameSize = 64;
  AIStoredCode m_Code;
  char mac_Name[kNameSize] = {};
};

struct AIProcList;

struct AIProcedure : AICodeRecord {
  static constexpr uint16_t kFlagCallable1 = 0x1;
  static constexpr uint16_t kFlagCallable2 = 0x2;
  static constexpr uint16_t kFlagGlobal = 0x4;
  AIStoredCode m_Code;
  char* mpsz_Name = nullptr;
  AIProcList* mp_Owner = nullptr;
  // With native scripts on: the library's code of the procedure, called
  // with the instance and the caller's parameter block; no cells then.
  AIResult (*mp_NativeProcedure)(Modifier* instance, void* parameters) = nullptr;
};

struct AIProcList {
  static constexpr uint16_t kFlagLinked = 0x1;
  AIVarsDesc* mp_Members = nullptr;
  uint16_t mu16_Count = 0;
  uint16_t mu16_Flags = 0;
  AIProcedure* mp_Procedures = nullptr;
  uint32_t mu32_Final = 0;
  big::Key m_Key = big::InvalidKey;
  // Made by a global library: holders of the current and initial values.
  uint8_t** mpp_Current = nullptr;
  uint8_t** mpp_Initial = nullptr;
};

struct AIRuleGroup;

struct AIRule : AICodeRecord {
  char* mpsz_Name = nullptr;
  uint16_t mu16_FirstId = 0;
  uint16_t mu16_Group = 0xFFFF;
  uint16_t mu16_ThirdId = 0;
  uint16_t mu16_Extra = 0;
  AIStoredCode ma_Code[3];  // in, out, exec
  AICell* map_PartCells[3] = {};
  uint32_t mu32_StateIndex = 0;
  const struct AIRuleList* mp_Owner = nullptr;
  // With native scripts on: the library's code of the in, out and exec
  // parts; a part with an entry has no cells.
  AIResult (*map_NativeParts[3])(Modifier* instance) = {};

  // What the stored words mean at run time: the first id holds the rule's
  // flags (0x1: paused again whenever it stops, and paused at start), the
  // third id its order value within its group, the extra word its sector.
  static constexpr uint16_t kFlagPauseWhenStopped = 0x1;
  uint16_t Flags() const { return mu16_FirstId; }
  uint16_t Order() const { return mu16_ThirdId; }
  uint16_t Sector() const { return mu16_Extra; }
};

struct AIRuleGroup {
  // The stored word: selection mode in the low 4 bits; the engine marks a
  // group listed for this frame's selection with kListed.
  static constexpr uint32_t kModeMask = 0xF;
  static constexpr uint32_t kListed = 0x10000;
  uint32_t mu32_Count = 0;
  AIRule** mpp_Rules = nullptr;
  uint32_t mu32_Word = 0;
  uint32_t mu32_RecordIndex = 0;
  AIRuleGroup* mp_Link = nullptr;  // this frame's list of listed groups
};

struct AIRuleList {
  static constexpr uint16_t kFlagLinked = 0x1;
  uint16_t mu16_Count = 0;
  uint16_t mu16_Flags = 0;
  AIRule* mp_Rules = nullptr;
  uint32_t mu32_Final = 0;
  AIRuleGroup* mp_Groups = nullptr;
  uint32_t mu32_GroupCount = 0;
  big::Key m_Key = big::InvalidKey;
};

struct AINamedBlock {
  char* mpsz_Name1 = nullptr;
  char* mpsz_Name2 = nullptr;
  AIVarsDesc* mp_Vars = nullptr;
};

struct AINameList {
  uint32_t mu32_Count = 0;
  AINamedBlock* mp_Entries = nullptr;
};

// A (key, value) table of one lookup bucket of a model: signal values
// (by address) to the procedures they resolved to.
struct AIModelBucket {
  uintptr_t* mp_Pairs = nullptr;  // key, value, key, value ...
  uint32_t mu32_Used = 0;         // words
  uint32_t mu32_Capacity = 0;     // words
};

struct AIModel {
  static constexpr uint32_t kObjectCount = 5;
  static constexpr uint32_t kFlagLinked = 0x1;
  static constexpr size_t kNameSize = 128;
  static constexpr uint32_t kBucketCount = 63;
  static constexpr uint32_t kUncounted = 0xFFFFFFFF;

  AIModel* mp_Father = nullptr;
  // Keys as read; objects (their script words) once linked.
  uint32_t mau32_Objects[kObjectCount] = {};
  AIFunction** mpp_Functions = nullptr;
  uint32_t mu32_FunctionCount = 0;
  AIProcList** mpp_ProcLists = nullptr;
  uint32_t mu32_ProcListCount = 0;
  AIRuleList** mpp_RuleLists = nullptr;
  uint32_t mu32_RuleListCount = 0;
  AIVarsDesc* mp_Members = nullptr;
  uint32_t mu32_LinkFlags = 0;
  // Cached counts: procedure lists with members; the other is spare.
  uint32_t mu32_ListsWithMembers = kUncounted;
  uint32_t mu32_Spare = kUncounted;
  big::Key m_Key = big::InvalidKey;
  AINameList** mpp_NameLists = nullptr;
  uint32_t mu32_NameListCount = 0;
  char mac_Name1[kNameSize] = {};
  char mac_Name2[kNameSize] = {};
  AIModelBucket ma_Buckets[kBucketCount];
  // With native scripts on: the native library's maker of this model's
  // native instances, or null.
  void* (*mp_NativeCreate)(Modifier* instance) = nullptr;
};
