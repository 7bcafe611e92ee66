// A dynamic library that contributes two component classes: one of a name
// that the test program also registers statically, and the object its
// module-table row creates.
#include <cstdint>

#include "storage/com/moduletable.h"

namespace {

int32_t g_Initialised = -1;
int32_t g_ShutDown = -1;

class SharedName final : public com::Component {
 public:
  uint32_t GetKind() const override { return 7; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
};

class LibraryObject final : public com::ModuleObject {
 public:
  uint32_t GetKind() const override { return 8; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void Initialise(uint32_t argument) override { g_Initialised = static_cast<int32_t>(argument); }
  void Shutdown(uint32_t argument) override { g_ShutDown = static_cast<int32_t>(argument); }
};

com::ClassDescriptor g_SharedDescriptor = com::MakeDescriptor<SharedName>("storagetest::Shared");
com::ClassDescriptor g_ObjectDescriptor = com::MakeDescriptor<LibraryObject>("Library_storagetest");

com::ClassDescriptor* SharedName::GetClassDescriptor() const { return &g_SharedDescriptor; }
com::ClassDescriptor* LibraryObject::GetClassDescriptor() const { return &g_ObjectDescriptor; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void StorageTest_Start(uint32_t version, com::ModuleEntryRecord* record) {
  if (version != com::kModuleEntryVersion || !record) return;
  // The loader may keep this library mapped after its last unload (the C++
  // runtime can mark it as never to be deleted), so each load starts its
  // object's record afresh rather than trusting the globals' first values.
  g_Initialised = -1;
  g_ShutDown = -1;
  g_SharedDescriptor.m_Next = &g_ObjectDescriptor;
  g_ObjectDescriptor.m_Next = nullptr;
  record->m_pChainHead = &g_SharedDescriptor;
}

// What the library's object was told: initialise and shutdown arguments.
__attribute__((visibility("default"))) void StorageTest_State(int32_t* initialised, int32_t* shutDown) {
  *initialised = g_Initialised;
  *shutDown = g_ShutDown;
}

}
