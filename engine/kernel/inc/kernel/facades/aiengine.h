/*
 * Gives compiled scripts one abstract interface to call and declares the single class that
 * implements it. A mapping text is parsed into id and name records. The highest id seen then sizes
 * a table of native functions, which scripts reach by id. Lookups work in both directions over the
 * same records, so the mapping has to be loaded before names, ids or table entries can be found.
 * The other operations cover resources, named switches and callbacks, and a number of them are
 * fixed answers or empty bodies.
 */
#pragma once
// The script engine's facade ("ai::Engine" bound as "ai::EngineInterface"):
// the id and name maps of the script functions read from
// "AIFunctionsMapping.txt", the native-call table built from them, and the
// services the compiled scripts reach through it.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/container/dynarray.h"

namespace ai {

using NativeCall = void* (*)(void* context);

// A table of named entries with an active flag (operations 16 and 17).
struct NamedEntry {
  const char* mp_Name;
  uint8_t mu8_Active;
};
// Mp_Entries points to mu32_Count entries in a row, so valid indices run from 0 to mu32_Count - 1.
// The struct has no destructor and frees nothing: whoever made the array keeps charge of it.
struct NamedTable {
  uint32_t mu32_Count;
  NamedEntry* mp_Entries;
};

// The numbers at the line ends run from 3 to 38 in declaration order. With the usual virtual-table
// layout, inserting or moving a method shifts every slot after it, so callers built against the
// old order would reach the wrong operation. The mapping loader has no number and comes last,
// which leaves the numbered slots undisturbed.
class EngineInterface : public com::Component {
 public:
  virtual uint32_t GetWord0() = 0;                                             // 3
  virtual uint32_t GetWord1() = 0;                                             // 4
  virtual uint32_t Operation5() = 0;                                           // 5: 1
  virtual void* GetResourceOfKeyAt(const big::Key* key) = 0;                   // 6
  virtual void* GetModifier(void* object, uint32_t kind, uint32_t index) = 0;  // 7
  virtual void* FindFunctionModel(const char* name) = 0;                       // 8
  virtual bool ResolveCallReference(void* reference, void* instance) = 0;      // 9
  virtual void Operation10() = 0;                                              // 10
  virtual uint32_t GetInstanceModelWord(void* instance) = 0;                   // 11
  virtual void* AcquireSharedObject(void* instance) = 0;                       // 12
  virtual void* GetRegistryMember() = 0;                                       // 13
  virtual void* GetResource(big::Key key) = 0;                                 // 14
  virtual void* GetResourceOrNone(big::Key key) = 0;                           // 15
  // The result is signed while SetEntryActive takes an unsigned index. A negative answer passed
  // straight on would turn into a huge index, -1 becoming 0xFFFFFFFF, so test the sign first.
  virtual int32_t FindEntry(const NamedTable* table, const char* name) = 0;    // 16
  virtual bool SetEntryActive(NamedTable* table, uint32_t index, bool on) = 0; // 17
  // Object callbacks hang on a list the caller supplies and are called by key through
  // CallObjectCallbacks. They are removed one node at a time, with no removal by owner here, so
  // the caller must be able to name each node.
  virtual void* AddObjectCallback(void* list, void* owner, uint32_t key, void* data) = 0;  // 18
  // Global callbacks are filed under a kind and need no list from the caller. They can be removed
  // singly or all together for one owner.
  virtual void* AddGlobalCallback(uint32_t kind, void* owner, void* data) = 0;             // 19
  virtual void CallObjectCallbacks(void* list, uint32_t key, void* argument) = 0;          // 20
  virtual void RemoveObjectCallback(void* node) = 0;                                       // 21
  virtual void RemoveGlobalCallbacksOf(void* owner) = 0;                                   // 22
  virtual void RemoveGlobalCallback(void* callback) = 0;                                   // 23
  virtual bool LoadReflection(void* owner, big::Key key) = 0;                              // 24
  virtual const char* MapName(const char* name) = 0;                                       // 25
  virtual void Operation26(uint32_t, uint32_t) = 0;                                        // 26
  virtual uint8_t GetInstanceByte(void* instance) = 0;                                     // 27
  virtual const char* GetBuildText() = 0;                                                  // 28
  virtual const char* GetBuildText2() = 0;                                                 // 29
  virtual uint32_t Operation30() = 0;                                                      // 30
  virtual bool IsGameInFront() = 0;                                                        // 31
  virtual uint32_t Operation32() = 0;                                                      // 32
  virtual float Operation33() = 0;                                                         // 33
  virtual uint32_t Operation34() = 0;                                                      // 34
  virtual void Operation35() = 0;                                                          // 35
  virtual void Operation36() = 0;                                                          // 36
  virtual uint32_t GetSteamWord() = 0;                                                     // 37
  virtual int32_t GetLanguageId() = 0;                                                     // 38

  // Reads the mapping file; false when it cannot be opened.
  virtual bool LoadFunctionMapping(const char* path) = 0;
};
extern com::InterfacePointer<EngineInterface> g_pEngine;

class Engine final : public EngineInterface {
 public:
  // Ids above this are refused: the native-call table has one entry per id
  // up to the highest, so an id from the file must not size it unchecked.
  static constexpr int32_t kMaxFunctionId = 0xFFFF;
  // Lower bound of the native-call table's size, so the indices 0 to 22 exist even when the
  // mapping holds few ids or none.
  static constexpr uint32_t kFixedRoutines = 23;
  static constexpr uint32_t kMaxLine = 511;

  Engine();
  ~Engine() override;
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<EngineInterface>(this, id); }

  uint32_t GetWord0() override { return mu32_Word0; }
  uint32_t GetWord1() override { return mu32_Word1; }
  uint32_t Operation5() override { return 1; }
  void* GetResourceOfKeyAt(const big::Key* key) override;
  void* GetModifier(void* object, uint32_t kind, uint32_t index) override;
  void* FindFunctionModel(const char* name) override;
  bool ResolveCallReference(void* reference, void* instance) override;
  // The empty body is still needed: a pure virtual left without an override would make this class
  // abstract, and it could not be created.
  void Operation10() override {}
  uint32_t GetInstanceModelWord(void* instance) override;
  void* AcquireSharedObject(void* instance) override;
  void* GetRegistryMember() override;
  void* GetResource(big::Key key) override;
  void* GetResourceOrNone(big::Key key) override;
  int32_t FindEntry(const NamedTable* table, const char* name) override;
  bool SetEntryActive(NamedTable* table, uint32_t index, bool on) override;
  void* AddObjectCallback(void* list, void* owner, uint32_t key, void* data) override;
  void* AddGlobalCallback(uint32_t kind, void* owner, void* data) override;
  void CallObjectCallbacks(void* list, uint32_t key, void* argument) override;
  void RemoveObjectCallback(void* node) override;
  void RemoveGlobalCallbacksOf(void* owner) override;
  void RemoveGlobalCallback(void* callback) override;
  bool LoadReflection(void* owner, big::Key key) override;
  const char* MapName(const char* name) override;
  void Operation26(uint32_t, uint32_t) override {}
  uint8_t GetInstanceByte(void* instance) override;
  const char* GetBuildText() override { return "13943"; }
  const char* GetBuildText2() override { return "13943"; }
  uint32_t Operation30() override { return 0; }
  bool IsGameInFront() override;
  uint32_t Operation32() override { return 1; }
  float Operation33() override { return 1.0f; }
  uint32_t Operation34() override { return 0; }
  void Operation35() override {}
  void Operation36() override {}
  uint32_t GetSteamWord() override;
  int32_t GetLanguageId() override;

  bool LoadFunctionMapping(const char* path) override;
  // The same over text in memory (the file's contents).
  void LoadFunctionMappingText(const char* text, uint32_t length);

  // The native-call table: its size (highest id + 1, and at least the fixed
  // routines) and its entries.
  uint32_t GetNativeCallCount() const { return mu32_NativeCount; }
  // The unsigned comparison also catches negative ids: the -1 that FindId gives for an unknown
  // name arrives as 0xFFFFFFFF, fails the test and yields null. Before the table is built the
  // count is 0, so the null table pointer is never read.
  NativeCall GetNativeCall(uint32_t id) const { return id < mu32_NativeCount ? mp_NativeCalls[id] : nullptr; }
  int32_t GetHighestId() const { return mi32_HighestId; }
  // The name of an id, the id of a name; null and -1 when absent.
  const char* FindName(int32_t id) const;
  // Absence is -1 and not 0, because 0 is itself a possible id.
  int32_t FindId(const char* name) const;
  uint32_t GetMappingCount() const { return m_Mappings.GetCount(); }
  static NativeCall GetFixedRoutine(uint32_t index);

 private:
  // One record serves both directions, id to name and name to id. It has no destructor, so
  // dropping a record does not by itself release the text behind mp_Name.
  struct Mapping {
    int32_t mi32_Id;
    char* mp_Name;
  };
  void ClearMappings();
  // The explicit length lets name point into the middle of a larger text, where no terminator
  // follows the name.
  void AddMapping(int32_t id, const char* name, uint32_t length);
  // Relies on mi32_HighestId being final, so it belongs after the last mapping has been added. An
  // id added later could lie past the end of the table.
  void BuildNativeCalls();

  uint32_t mu32_Word0 = 0;
  uint32_t mu32_Word1 = 0;
  DynArray m_Mappings;  // Mapping; both maps
  char* mp_Name = nullptr;
  NativeCall* mp_NativeCalls = nullptr;
  // Highest id plus one, raised to kFixedRoutines when smaller: a highest id of 40 gives 41
  // entries, while a highest id of 5 gives 23.
  uint32_t mu32_NativeCount = 0;
  // Starting at -1 makes highest id plus one come to 0 for an empty mapping, leaving the size to
  // the fixed routines.
  int32_t mi32_HighestId = -1;
  [[maybe_unused]] uint8_t mu8_Flag = 0;
};
extern com::ClassDescriptor g_EngineDescriptor;

}  // namespace ai
