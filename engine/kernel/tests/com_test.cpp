/*
 * Checks how components are registered, created by name and bound to typed interface pointers, and
 * how the application boots them in stages. A class descriptor joins the registry during static
 * initialisation; binding then stores the instance and interface name in the descriptor and offers
 * the instance to the pointer of that name, which takes it only if the object answers for the
 * interface. The interface tests use two small classes defined here, while the boot tests run the
 * core boot first and the engine boot after it. Descriptors, pointers and options are global, so
 * each test has to undo what it bound.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "components/scopedregistry.h"
#include "components/testcomponents.h"
#include "failingallocator.h"
#include "kernel/app/options.h"
#include "kernel/com/boot.h"
#include "kernel/com/classmanager.h"
#include "kernel/game/datamanager.h"
#include "kernel/hooks/localuser.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/mem/new.h"
#include "ksvcsupport.h"

namespace {

using testcomponents::ConstructionOrder;

// Whether any linked code holds an instance for the interface name.
bool IsBound(const char* interfaceName) {
  // False covers two cases: no linked code declares a pointer of this name, or one exists and is
  // empty.
  const com::InterfaceSlot* slot = com::InterfaceSlot::Find(interfaceName);
  return slot != nullptr && slot->GetComponent() != nullptr;
}

// Booting changes global state, so the log of constructed components and the options are reset
// before each test, and the components are shut down afterwards. Without that, a test's result
// would depend on which tests ran before it.
class ComponentBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ConstructionOrder().clear();
    app::g_Options = app::Options{};
  }
  void TearDown() override {
    ksvc::ShutdownComponents();
    app::g_Options = app::Options{};
  }
};

// Two small interfaces, a class that implements one of them and a class
// that implements both.
class NoteInterface : public com::Component {
 public:
  virtual int Note() const = 0;
};
class CountInterface : public com::Component {
 public:
  virtual int Count() const = 0;
};

// Counts destroyed Noters, so a test can see that an object was deleted even though it never got a
// pointer to it.
int g_NotersDestroyed = 0;

// Answers for NoteInterface alone, which makes it the class that a CountInterface pointer has to
// refuse. GetClassDescriptor is defined further down because the descriptor is built from the
// complete class.
class Noter final : public NoteInterface {
 public:
  ~Noter() override { ++g_NotersDestroyed; }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<NoteInterface>(this, id); }
  int Note() const override { return 7; }
};

// Each interface brings its own com::Component base, so the object contains two at different
// addresses and a cast to com::Component has to name the interface it goes through. The descriptor
// is null since this class is never made by name.
class NoterAndCounter final : public NoteInterface, public CountInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<NoteInterface, CountInterface>(this, id); }
  int Note() const override { return 11; }
  int Count() const override { return 3; }
};

// The descriptor has to stand before its registration, because globals in one source file are
// initialised from top to bottom. Registering it is what lets MakeFor find the class by its name.
com::ClassDescriptor g_NoterDescriptor = com::MakeDescriptor<Noter>("comtest::Noter");
const com::ClassRegistration g_NoterRegistration(g_NoterDescriptor);
com::ClassDescriptor* Noter::GetClassDescriptor() const { return &g_NoterDescriptor; }

// Binding finds these pointers by their names, so the strings passed to com::Bind below must match
// them exactly.
com::InterfacePointer<NoteInterface> g_pNote("comtest::NoteInterface");
com::InterfacePointer<CountInterface> g_pCount("comtest::CountInterface");

TEST(ComponentInterfaces, APointerHoldsOnlyWhatAnswersForItsInterface) {
  Noter noter;
  g_pNote.Set(&noter);
  ASSERT_EQ(g_pNote.Get(), static_cast<NoteInterface*>(&noter));
  EXPECT_EQ(g_pNote->Note(), 7);
  // A refused object leaves the pointer null, so a caller's null check is enough and it can't call
  // through the wrong type.
  g_pCount.Set(&noter);
  EXPECT_EQ(g_pCount.GetComponent(), nullptr);
  EXPECT_EQ(g_pCount.Get(), nullptr);
  EXPECT_EQ(com::Implementing<CountInterface>(&noter), nullptr);
  EXPECT_EQ(com::Implementing<CountInterface>(nullptr), nullptr);
  // The pointer is global and the object lives on the stack, so it must be cleared before the test
  // ends.
  g_pNote.Set(nullptr);
  EXPECT_EQ(g_pNote.Get(), nullptr);
}

TEST(ComponentInterfaces, AClassOfTwoInterfacesAnswersForEachThroughEitherBase) {
  NoterAndCounter both;
  // Bound through its first base, each pointer holds the base of its own
  // interface.
  com::Component* asNote = static_cast<NoteInterface*>(&both);
  g_pNote.Set(asNote);
  // Both pointers get the same address, that of the NoteInterface base. Storing it unchanged in
  // g_pCount would make Count() run on the wrong base, so Set has to keep what FindInterface
  // answers.
  g_pCount.Set(asNote);
  ASSERT_EQ(g_pNote.Get(), static_cast<NoteInterface*>(&both));
  ASSERT_EQ(g_pCount.Get(), static_cast<CountInterface*>(&both));
  EXPECT_EQ(g_pNote->Note(), 11);
  EXPECT_EQ(g_pCount->Count(), 3);
  com::Component* asCount = static_cast<CountInterface*>(&both);
  EXPECT_EQ(com::Implementing<NoteInterface>(asCount), static_cast<NoteInterface*>(&both));
  EXPECT_EQ(com::Implementing<CountInterface>(asCount), static_cast<CountInterface*>(&both));
  g_pNote.Set(nullptr);
  g_pCount.Set(nullptr);
}

TEST(ComponentInterfaces, MakeForRefusesAndDeletesWhatIsNotTheInterface) {
  // Other tests destroy Noters as well, so the count starts afresh here.
  g_NotersDestroyed = 0;
  NoteInterface* made = com::MakeFor<NoteInterface>("comtest::Noter");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Note(), 7);
  com::DeleteComponent(made);
  EXPECT_EQ(g_NotersDestroyed, 1);
  // The object is created before it can be asked for its interface, so a refusal has to delete it
  // again. The count going from 1 to 2 shows that nothing leaks.
  EXPECT_EQ(com::MakeFor<CountInterface>("comtest::Noter"), nullptr);
  EXPECT_EQ(g_NotersDestroyed, 2);
}

TEST(ComponentInterfaces, ABindingTheInterfacePointerRefusedIsFound) {
  // Starts from a state without refused bindings, since one left behind by another test would be
  // reported instead of the one made here.
  ASSERT_EQ(com::FindRefusedBinding(), nullptr);
  com::Bind(g_NoterDescriptor, mem::New<Noter>(), "comtest::NoteInterface");
  EXPECT_EQ(com::FindRefusedBinding(), nullptr);
  EXPECT_EQ(g_pNote->Note(), 7);
  com::Unbind(g_NoterDescriptor);
  // The descriptor accepts the instance although g_pCount turns it down. This mismatch, bound on
  // one side and null on the other, is what FindRefusedBinding looks for, and unbinding ends it.
  com::Bind(g_NoterDescriptor, mem::New<Noter>(), "comtest::CountInterface");
  EXPECT_EQ(g_pCount.Get(), nullptr);
  EXPECT_EQ(com::FindRefusedBinding(), &g_NoterDescriptor);
  com::Unbind(g_NoterDescriptor);
  EXPECT_EQ(com::FindRefusedBinding(), nullptr);
}

TEST(ComponentRegistry, ListHoldsEveryLinkedRegistrationUnitOnce) {
  uint32_t walked = 0;
  std::set<std::string> names;
  for (com::ClassDescriptor* d = com::g_Registry.m_pHead; d; d = d->m_Next) {
    ++walked;
    // insert reports false for a name already seen, so a class registered twice fails here.
    // Comparing the walked length with m_Count also catches a list and a counter that have drifted
    // apart.
    EXPECT_TRUE(names.insert(d->m_ImplementationName).second) << d->m_ImplementationName;
  }
  EXPECT_EQ(walked, com::g_Registry.m_Count);
  // The bootstrap components, the kernel's own, and those of the library
  // linked whole.
  for (const char* name : {"mem::Allocator", "trace::StackMapper", "trace::ContextTracker", "com::ClassManager",
                           "TarskUserManagerImplementation", "user::Manager", "expo::DataManager",
                           "mth::RandomSeedImplementation", "velmora::EngineImplementation",
                           "reflx::ClassRegistrator", "tarskutils::QelServicesImplementation",
                           "vip::Manager"})
    EXPECT_EQ(names.count(name), 1u) << name;
  // The plain library's unit was dropped by the linker: it does not exist.
  EXPECT_EQ(names.count("io::Implementation"), 0u);
  EXPECT_EQ(com::FindDescriptor("io::Implementation"), nullptr);
}

TEST_F(ComponentBoot, BindersBindWhatIsLinkedInOrderAndLeaveTheRestNull) {
  // The stages depend on each other: the core boot provides the class manager and the platform
  // services, the command line is parsed next, and the engine boot comes last.
  APP_BootCoreComponents();
  ASSERT_NE(com::g_pClassManager.Get(), nullptr);
  EXPECT_EQ(testcomponents::g_ClassManagerDescriptor.m_Instance, com::g_pClassManager.Get());
  EXPECT_STREQ(testcomponents::g_ClassManagerDescriptor.m_InterfaceName, "com::ClassManagerInterface");
  EXPECT_NE(g_pGameDescriptorList, nullptr);
  EXPECT_NE(g_pSteamPlatform, nullptr);
  EXPECT_NE(g_pTaskScheduler, nullptr);
  // Not linked: no descriptor, and the interface pointer (where the kernel
  // declares one, to call the service) stays null: nothing pretends.
  EXPECT_EQ(com::FindDescriptor("io::Implementation"), nullptr);
  EXPECT_FALSE(IsBound("io::Interface"));

  APP_ParseCommandLine("/linfsz Data /nocpp");
  EXPECT_EQ(big::g_pInterface, nullptr);
  EXPECT_EQ(loa::g_pInterface, nullptr);

  EXPECT_EQ(APP_BootEngineComponents(), 1);
  // The linked stand-ins were made in the binders' order: random seed first,
  // the reflection services after the boot environment, the logic graph last.
  // vip::Manager comes from a unit nothing refers to: only the whole link
  // keeps it.
  const std::vector<std::string> expected = {"mth::RandomSeedImplementation", "reflx::ClassRegistrator",
                                             "vip::Manager", "velmora::EngineImplementation"};
  // The whole list is compared, so an extra, missing or reordered entry fails. Whoever adds a
  // component that logs its construction and is bound by this boot has to extend the list.
  EXPECT_EQ(ConstructionOrder(), expected);
  ASSERT_NE(testcomponents::g_pRandomSeed.Get(), nullptr);
  EXPECT_EQ(testcomponents::g_RandomSeedDescriptor.m_Instance, testcomponents::g_pRandomSeed.Get());
  EXPECT_STREQ(testcomponents::g_VelmoraDescriptor.m_InterfaceName, "velmora::Interface");

  // The kernel's components answer through their pointers, and each one's
  // descriptor holds that very instance.
  com::Component* bound[] = {g_pTarskUserManager.Get(), user::g_pManager.Get(), expo::g_pDataManager.Get(),
                             com::g_pClassManager.Get(), testcomponents::g_pRandomSeed.Get()};
  // Goes from pointer to object to descriptor and back to the instance, which shows that pointer
  // and descriptor agree on one object.
  for (com::Component* c : bound) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetClassDescriptor()->m_Instance, c);
  }
  EXPECT_EQ(g_pTarskUserManager->GetKind(), 2u);
  EXPECT_EQ(user::g_pManager->GetKind(), 1u);
  EXPECT_EQ(expo::g_pDataManager->GetKind(), 2u);
  EXPECT_EQ(com::g_pClassManager->GetKind(), 3u);

  // Components of libraries that are not linked stay unbound.
  uint32_t count = 0;
  // Walks the engine's own binding table, so new entries are covered without changing this test.
  // An entry without a descriptor must leave its interface unbound, and one with a descriptor must
  // have an instance.
  const com::BootBinding* engine = com::GetEngineBindings(&count);
  for (uint32_t i = 0; i < count; ++i) {
    const com::ClassDescriptor* d = com::FindDescriptor(engine[i].m_ImplementationName);
    if (!d) {
      EXPECT_FALSE(IsBound(engine[i].m_InterfaceName)) << engine[i].m_InterfaceName;
      continue;
    }
    EXPECT_NE(d->m_Instance, nullptr) << engine[i].m_ImplementationName;
  }
  EXPECT_EQ(com::FindDescriptor("Implementation"), nullptr);  // physics

  // Unbinding reverses the three stores.
  com::Unbind(user::g_ManagerDescriptor);
  EXPECT_EQ(user::g_ManagerDescriptor.m_Instance, nullptr);
  EXPECT_EQ(user::g_ManagerDescriptor.m_InterfaceName, nullptr);
  EXPECT_EQ(user::g_pManager.Get(), nullptr);
}

TEST_F(ComponentBoot, RegionAndOnlineWorkerFollowTheBoot) {
  APP_BootCoreComponents();
  EXPECT_EQ(g_pSteamPlatform->GetRegion(), 1);  // never set
  // The option is set after the core boot and still takes effect, because the engine boot is what
  // hands it to the platform: GetRegion goes from 1 to 112.
  app::g_Options.m_Region = 112;
  auto* qel = static_cast<testcomponents::QelServices*>(
      com::BindByName("tarskutils::QelServicesImplementation", "tarskutils::QelServicesInterface"));
  ASSERT_NE(qel, nullptr);
  EXPECT_EQ(tarskutils::g_pQelServices.Get(), qel);
  // The registry, like the wrapper bound above, has to be in place before the engine boot, whose
  // effects on the wrapper are checked below. It lasts until the end of the test.
  testcomponents::ScopedInstallerRegistry registry("Spanish");
  APP_BootEngineComponents();
  EXPECT_EQ(g_pSteamPlatform->GetRegion(), 112);
  EXPECT_EQ(qel->m_LaunchersCreated, 1);
  EXPECT_EQ(qel->m_StartedWith, 4);
}

TEST_F(ComponentBoot, ReflectionServicesAreBoundThroughTheClassManager) {
  APP_BootCoreComponents();
  ASSERT_NE(com::g_pClassManager.Get(), nullptr);
  APP_BootEngineComponents();
  // The lookup goes by interface name and yields an entry that leads to the descriptor of the
  // implementing class, the same one that then holds the instance.
  com::ClassEntry* entry = com::g_pClassManager->FindByInterfaceName("reflx::ClassRegistratorInterface");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->m_pDescriptor, &testcomponents::g_ClassRegistratorDescriptor);
  ASSERT_NE(testcomponents::g_ClassRegistratorDescriptor.m_Instance, nullptr);
  EXPECT_EQ(testcomponents::g_ClassRegistratorDescriptor.m_Instance->GetKind(), 5u);
  // Not registered: nothing is bound.
  EXPECT_EQ(com::BindThroughClassManager("reflx::Unknown", "reflx::UnknownInterface"), nullptr);
}

TEST_F(ComponentBoot, FailedAllocationBindsNothing) {
  {
    // The failing allocator is confined to this block, so the checks after it run with normal
    // allocation. A failed bind must leave no trace in the instance, the interface name or the
    // pointer, and the empty log shows that no constructor ran.
    FailingAllocator refuseAll(0);
    EXPECT_EQ(com::BindByName("mth::RandomSeedImplementation", "mth::RandomSeedInterface"), nullptr);
  }
  EXPECT_EQ(testcomponents::g_RandomSeedDescriptor.m_Instance, nullptr);
  EXPECT_EQ(testcomponents::g_RandomSeedDescriptor.m_InterfaceName, nullptr);
  EXPECT_EQ(testcomponents::g_pRandomSeed.Get(), nullptr);
  EXPECT_TRUE(ConstructionOrder().empty());
}

TEST_F(ComponentBoot, AnInterfacePointerRefusesAClassThatIsNotTheInterface) {
  // The online wrapper's pointer only ever holds an online wrapper.
  EXPECT_NE(com::BindByName("velmora::EngineImplementation", "tarskutils::QelServicesInterface"), nullptr);
  EXPECT_EQ(tarskutils::g_pQelServices.Get(), nullptr);
}

}  // namespace
