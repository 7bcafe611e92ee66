#pragma once
// The script instance of a world object (modifier kind 0): binds one model
// chain to the object and owns the values of the chain's members, the
// buffers of its procedure lists' members, the state records of its rules
// and rule groups, and the values other subsystems hand to the script.
#include <cstddef>
#include <cstdint>
#include <new>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "script/coderecords.h"
#include "script/pathgraphs.h"
#include "script/valuetypes.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

struct ScriptTask;

class Modifier_SCR : public Modifier {
 public:
  static constexpr uint32_t kKind = 0;
  static constexpr uint32_t kTrackCount = 5;
  static constexpr uint32_t kValueCount = 4;
  // Flag: the frame work runs in the prepare pass.
  static constexpr uint32_t kFlagPreparePass = 0x10000;

  struct Track {
    AIFunction* mp_Requested = nullptr;
    const AIStoredCode* mp_RequestedCode = nullptr;
    AICell* mp_RequestedResume = nullptr;
    float mf_RequestedTimer = 0.0f;
    uint32_t mu32_Spare = 0;
    AIFunction* mp_Current = nullptr;
    uint32_t mu32_Spare2 = 0;
    AICell* mp_CurrentResume = nullptr;
    float mf_CurrentTimer = 0.0f;
    float mf_Value = 0.0f;
  };
  struct RuleRecord {
    static constexpr uint32_t kActive = 0x1;
    static constexpr uint32_t kPaused = 0x2;
    static constexpr uint32_t kCandidate = 0x4;
    static constexpr uint32_t kChosen = 0x8;
    uint32_t mu32_Flags;
    AIRule* mp_Rule;
    uint32_t mu32_Word;
    float mf_Timer;
    uint32_t mu32_Index;
    RuleRecord* mp_Link;
    AICell* mp_ExecPosition;
  };
  struct GroupRecord {
    AIRuleGroup* mp_Group;
    int32_t mi32_Choice;
  };
  struct ListIndexEntry {
    const AIProcList* mp_List;
    uint32_t mu32_Index;
  };
  struct WatchEntry {
    const AIVarEntry* mp_Entry;
    uint8_t* mp_Buffer;
  };

  Modifier_SCR();
  ~Modifier_SCR() override;

  // Instances come from the engine allocator (16-byte aligned): scripts
  // hold them as words, so they lie in the address window.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block);

  // The kind's factory, installed in the kind registry by the script engine.
  static ModifierKindFactory& Factory();
  // The preloader's reader of an instance file (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void Reinit() override { Activate(); }
  uint32_t GetCapabilities() override { return (mu32_Flags & kFlagPreparePass) ? kCapPrepareFrame : kCapApply; }
  void RegisterAILibrary() override;
  // The frame work (tracks, rules, tasks) runs in one of the two passes,
  // as kFlagPreparePass selects.
  void Apply(float step) override;
  void PrepareFrame(float step) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void SetInt(uint64_t index, uint32_t value, uint32_t) override;
  void SetFloat(uint64_t index, float value) override;
  void SetVector(uint64_t index, const mth::Vector3& value) override;
  void SetApplied(bool on, uint32_t flag) override;
  void SetRendered(bool on) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override { InitFromModel(); }

  void InitFromModel();
  void Activate();
  void ResetVariables(bool partial);
  void ApplyOverrides(uint32_t totalSize);
  void CopyVariablesFrom(const Modifier* source);
  void ReleaseData();
  // Copies bytes into the current members when the key is the instance's.
  void WriteMembers(big::Key key, uint32_t offset, uint32_t length, const void* source);
  // 1-based index of the rule of that name (case-insensitive), 0 when none.
  uint32_t FindRule(const char* name) const;
  // The member buffer of a procedure list of the chain (current values);
  // null when the list has none here.
  // The task pass and the task list's bookkeeping (taskpass.cpp).
  void RunTaskPass(float step);
  void DeleteAllTasks();
  void FreeTask(ScriptTask* task);
  void UnlinkTask(ScriptTask* task);
  void ChooseCurrentTask();
  bool HoldsTask(const ScriptTask* task) const;

  uint8_t* GetListBuffer(const AIProcList* list, uint32_t* index = nullptr) const;
  // Pending path graphs replace their graphs once these are unlocked and
  // every search result was collected; the replaced graph is locked.
  void PublishPathGraphs();
  void FreePathGraphs();
  // Whether bytes [offset, offset + size) lie inside the current members.
  // (Offsets come from the code: one near 2^64, a negative word widened,
  // must not wrap round into the buffer.)
  bool HoldsMembers(uint64_t offset, uint64_t size) const {
    return offset <= mu32_BufferSize && size <= mu32_BufferSize - offset;
  }

  void* mp_NativeLibrary = nullptr;
  AIModel* mp_Model = nullptr;
  Track ma_Tracks[kTrackCount];
  AIVarsDesc* mp_Overrides = nullptr;
  uint8_t* mp_Initial = nullptr;
  uint8_t* mp_Current = nullptr;
  uint32_t mu32_BufferSize = 0;
  uint8_t** mpp_ListInitial = nullptr;
  uint8_t** mpp_ListCurrent = nullptr;
  uint32_t mu32_ListCount = 0;
  void* mp_TimedRules = nullptr;  // head of this frame's running rules
  RuleRecord* mp_Rules = nullptr;
  uint32_t mu32_RuleCount = 0;
  GroupRecord* mp_Groups = nullptr;
  uint32_t mu32_GroupCount = 0;
  ListIndexEntry* mp_ListIndex = nullptr;  // sorted by list address
  int32_t mai32_Values[kValueCount] = {};
  float maf_Values[kValueCount] = {};
  mth::Vector3 ma_Vectors[kValueCount] = {};
  big::Key m_InstanceKey = big::InvalidKey;
  ScriptTask* mp_TaskHead = nullptr;
  ScriptTask* mp_CurrentTask = nullptr;
  uint32_t mu32_TaskCount = 0;
  script::Word mw_DynArrays = 0;  // chain of the instance's dynamic arrays
  WatchEntry* mp_Watch = nullptr;
  uint32_t mu32_WatchCount = 0;
  uint32_t mu32_WatchCapacity = 0;
  uint32_t mau32_Requests[4] = {};
  uintptr_t m_NativeInstance = 0;
  PathGraph* mp_PathGraphs = nullptr;
  uint32_t mu32_PathGraphCount = 0;
  PathSlot* mp_PathSlots = nullptr;
  uint32_t mu32_PathSlotCount = 0;

 private:
  bool BuildListBuffers();
  bool BuildRuleRecords();
  void FreeBuffers();
  void ResetBlock(const AIVarsDesc* members, uint8_t* initial, uint8_t* current, uint32_t base, uint32_t size,
                  bool partial, bool watch);
  void Watch(const AIVarEntry* entry, uint8_t* buffer);
};
