// Registration units of the library the tests link whole.
#include "testcomponents.h"

namespace testcomponents {

std::vector<std::string>& ConstructionOrder() {
  static std::vector<std::string> order;
  return order;
}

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

}  // namespace

com::ClassDescriptor g_RandomSeedDescriptor = com::MakeDescriptor<RandomSeed>("mth::RandomSeedImplementation");
com::ClassDescriptor g_VelmoraDescriptor = com::MakeDescriptor<Velmora>("velmora::EngineImplementation");
com::ClassDescriptor g_ClassRegistratorDescriptor = com::MakeDescriptor<ClassRegistrator>("reflx::ClassRegistrator");
com::ClassDescriptor g_QelDescriptor = com::MakeDescriptor<QelServices>("tarskutils::QelServicesImplementation");
com::InterfacePointer<com::Component> g_pRandomSeed("mth::RandomSeedInterface");

namespace {
const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(g_RandomSeedDescriptor), com::ClassRegistration(g_VelmoraDescriptor),
    com::ClassRegistration(g_ClassRegistratorDescriptor), com::ClassRegistration(g_QelDescriptor)};
}

}  // namespace testcomponents
