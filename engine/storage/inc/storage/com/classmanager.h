#pragma once
// The class manager: every component class of the program, the static
// registry list and the descriptor chains of loaded dynamic libraries, in a
// list ordered by descriptor address and an index ordered by name.
// Main thread only; no lock.
#include <list>
#include <string>
#include <vector>

#include "kernel/com/classmanager.h"

namespace com {

class ClassManager final : public ClassManagerInterface {
 public:
  // Registers the static registry list under module id -1.
  ClassManager();
  ~ClassManager() override;

  uint32_t GetKind() const override { return 3; }
  ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ClassManagerInterface>(this, id); }

  ClassEntry* FindByName(const char* implementationName) override;
  ClassEntry* FindByDescriptor(const ClassDescriptor* descriptor) override;
  Component* Create(const char* implementationName) override;
  void DeleteObject(Component* object) override;
  Component* GetInstance(const char* implementationName) override;
  ClassEntry* FindByInterfaceName(const char* interfaceName) override;
  // Writes the class table to the debug output.
  void Dump() override;

  void AddModule(ClassDescriptor* head, int32_t moduleId) override;
  void RemoveModule(ClassDescriptor* head) override;
  ClassEntry* FindByNameAndModule(int32_t moduleId, const char* implementationName) override;

  // The text of the class table, as Dump writes it.
  std::string FormatTable() const;
  uint32_t GetCount() const { return static_cast<uint32_t>(m_Entries.size()); }

 private:
  void RebuildIndex();
  // The index range of entries of that name.
  std::pair<ClassEntry* const*, ClassEntry* const*> EqualRange(const char* implementationName) const;

  std::list<ClassEntry> m_Entries;   // ordered by descriptor address
  std::vector<ClassEntry*> m_Index;  // ordered by implementation name
};

extern ClassDescriptor g_ClassManagerDescriptor;

}  // namespace com
