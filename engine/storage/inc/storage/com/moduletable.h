#pragma once
// The module table: the one place where the engine loads and unloads the
// dynamic libraries that contribute component classes. Each row names a
// library, its entry function and, optionally, one object to create from
// the library once it is loaded. Made by the core boot right after the
// class manager; main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/com/classmanager.h"
#include "win32/types.h"

namespace com {

// What a library's entry function is handed: the class manager, the module
// id the table will give the library, and (out) its descriptor chain.
struct ModuleEntryRecord {
  ClassManagerInterface* m_pClassManager;
  int32_t m_ModuleId;
  ClassDescriptor* m_pChainHead;  // null before the call
};
// Called with kModuleEntryVersion and the record.
using ModuleEntryFunction = void (*)(uint32_t version, ModuleEntryRecord* record);
inline constexpr uint32_t kModuleEntryVersion = 12;

// The object a row creates: initialised with the load argument, shut down
// with the unload argument.
class ModuleObject : public Component {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ModuleObject>(this, id); }
  virtual void Initialise(uint32_t argument) = 0;
  virtual void Shutdown(uint32_t argument) = 0;
};

inline constexpr int32_t kModuleNotLoaded = -2;

struct ModuleRow {
  std::string m_LibraryPath;  // empty for a row without a library
  win32::HMODULE m_Module = nullptr;
  uint32_t m_RowId = 0;
  int32_t m_ModuleId = kModuleNotLoaded;  // -1: loaded without a library
  std::string m_EntryName;
  int32_t m_Parameter = -1;  // stored only
  std::string m_ObjectName;  // may be empty
  ModuleObject* m_pObject = nullptr;
  int32_t m_Kind = 0;  // stored only
  ClassDescriptor* m_pChain = nullptr;
};

// Load results.
inline constexpr int32_t kLoadFailed = 0;
inline constexpr int32_t kLoadNoEntry = 1;
inline constexpr int32_t kLoadDone = 2;

class ModuleTableInterface : public Component {
 public:
  virtual uint32_t AddLibrary(const char* path, const char* entryName, int32_t parameter, const char* objectName,
                              int32_t kind) = 0;
  virtual uint32_t AddStatic(const char* objectName, int32_t kind) = 0;
  // 0 the library did not load, 1 it has no such entry, 2 done; a row that
  // does not exist or an object that cannot be made gives 0 and changes
  // nothing. A row already loaded gives 2 and changes nothing.
  virtual int32_t Load(uint32_t rowId, uint32_t argument) = 0;
  // True when the row has no library or the library was freed; false for a
  // row that does not exist.
  virtual bool Unload(uint32_t rowId, uint32_t argument) = 0;
  // The row id of the last row with that module id, or -1.
  virtual int32_t FindRowByModule(int32_t moduleId) = 0;
  // The object a loaded row created, or null.
  virtual ModuleObject* GetModuleObject(uint32_t rowId) = 0;
};

class ModuleTable final : public ModuleTableInterface {
 public:
  ModuleTable();
  // Unloads every loaded row with a null argument.
  ~ModuleTable() override;

  uint32_t GetKind() const override { return 1; }
  ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ModuleTableInterface>(this, id); }

  uint32_t AddLibrary(const char* path, const char* entryName, int32_t parameter, const char* objectName,
                      int32_t kind) override;
  uint32_t AddStatic(const char* objectName, int32_t kind) override;
  int32_t Load(uint32_t rowId, uint32_t argument) override;
  bool Unload(uint32_t rowId, uint32_t argument) override;
  int32_t FindRowByModule(int32_t moduleId) override;
  ModuleObject* GetModuleObject(uint32_t rowId) override;

  const ModuleRow* GetRow(uint32_t rowId) const;

  // The process-wide module id counter (tests restore it).
  static int32_t GetNextModuleId();
  static void SetNextModuleId(int32_t id);

 private:
  ModuleRow* FindRow(uint32_t rowId);
  uint32_t Append(ModuleRow row);

  std::vector<ModuleRow> m_Rows;
  uint32_t m_NextRowId = 0;
};

extern ClassDescriptor g_ModuleTableDescriptor;
extern InterfacePointer<ModuleTableInterface> g_pModuleTable;

}  // namespace com
