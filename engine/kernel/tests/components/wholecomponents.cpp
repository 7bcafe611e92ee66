// Registration units of the library the tests link whole.
#include "testcomponents.h"

#include <cstring>

#include "kernel/com/classmanager.h"

namespace testcomponents {

// The list is a function-local static, so it is built on the first call. A component made while
// other globals are still being initialized therefore finds a ready vector, whatever the order of
// the units.
std::vector<std::string>& ConstructionOrder() {
  static std::vector<std::string> order;
  return order;
}

// The name goes into the list when the base part is built, before the body of a derived
// constructor runs. Making a class twice lists its name twice.
Recorded::Recorded(const char* name, uint32_t kind) : m_Kind(kind) { ConstructionOrder().push_back(name); }

namespace {

class RandomSeed final : public Recorded {
 public:
  RandomSeed() : Recorded("mth::RandomSeedImplementation", 1) {}
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_RandomSeedDescriptor; }
};

class Velmora final : public Recorded {
 public:
  Velmora() : Recorded("velmora::EngineImplementation", 0) {}
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_VelmoraDescriptor; }
};

class ClassRegistrator final : public Recorded {
 public:
  ClassRegistrator() : Recorded("reflx::ClassRegistrator", 5) {}
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ClassRegistratorDescriptor; }
  char m_Payload[40] = {};  // a size of its own, for the creation test
};

// The class manager double: lookups walk the registry list; each found
// descriptor gets an entry of the static chain.
class ClassManager final : public com::ClassManagerInterface {
 public:
  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ClassManagerDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<com::ClassManagerInterface>(this, id); }
  // An unknown name needs no check here, because Entry turns a null descriptor into a null entry.
  com::ClassEntry* FindByName(const char* name) override { return Entry(com::FindDescriptor(name)); }
  com::ClassEntry* FindByDescriptor(const com::ClassDescriptor*) override { return nullptr; }
  com::Component* Create(const char*) override { return nullptr; }
  void DeleteObject(com::Component*) override {}
  com::Component* GetInstance(const char*) override { return nullptr; }
  // Only descriptors that already have an instance can match, and the first one from the head of
  // the list wins. A class that is registered but not yet made is passed over, even if its
  // interface name fits.
  com::ClassEntry* FindByInterfaceName(const char* interfaceName) override {
    for (com::ClassDescriptor* d = com::g_Registry.m_pHead; d; d = d->m_Next)
      if (d->m_Instance && d->m_InterfaceName && std::strcmp(d->m_InterfaceName, interfaceName) == 0) return Entry(d);
    return nullptr;
  }
  void Dump() override {}
  void AddModule(com::ClassDescriptor*, int32_t) override {}
  void RemoveModule(com::ClassDescriptor*) override {}
  com::ClassEntry* FindByNameAndModule(int32_t, const char*) override { return nullptr; }

 private:
  // Every successful lookup overwrites the one m_Last, so a returned entry holds its values only
  // until the next hit. A caller that needs two entries at once must copy the first. A failed
  // lookup leaves m_Last as it was.
  com::ClassEntry* Entry(com::ClassDescriptor* d) {
    if (!d) return nullptr;
    m_Last = com::ClassEntry{d, com::kStaticModuleId};
    return &m_Last;
  }
  com::ClassEntry m_Last{};
};

}  // namespace

// The descriptors must stay above g_Registrations: within one unit globals are initialized from
// top to bottom, so each descriptor is complete by the time its registration receives it.
com::ClassDescriptor g_ClassManagerDescriptor = com::MakeDescriptor<ClassManager>("com::ClassManager");
com::ClassDescriptor g_RandomSeedDescriptor = com::MakeDescriptor<RandomSeed>("mth::RandomSeedImplementation");
com::ClassDescriptor g_VelmoraDescriptor = com::MakeDescriptor<Velmora>("velmora::EngineImplementation");
com::ClassDescriptor g_ClassRegistratorDescriptor = com::MakeDescriptor<ClassRegistrator>("reflx::ClassRegistrator");
com::ClassDescriptor g_QelDescriptor = com::MakeDescriptor<QelServices>("tarskutils::QelServicesImplementation");
com::InterfacePointer<com::Component> g_pRandomSeed("mth::RandomSeedInterface");

namespace {
// Array elements are initialized in the order written, so the class manager's descriptor is
// registered last of the five.
const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(g_RandomSeedDescriptor), com::ClassRegistration(g_VelmoraDescriptor),
    com::ClassRegistration(g_ClassRegistratorDescriptor), com::ClassRegistration(g_QelDescriptor),
    com::ClassRegistration(g_ClassManagerDescriptor)};
}

}  // namespace testcomponents
