// Release of the file system and preloader bound for the platform kind.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kernel/app/options.h"
#include "kernel/com/registry.h"
#include "kernel/config/configtext.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/services/world/lifecycle.h"
#include "world/worldmanager.h"

namespace {

std::multiset<std::string>& ServicesReleased() {
  static std::multiset<std::string> released;
  return released;
}

// The parameter only makes five distinct classes out of one body, each with its own name to record
// on destruction.
template <int N>
class ServicesFileComponent final : public com::Component {
 public:
  // Has no general body, so each N in use needs its own specialization, declared before the
  // descriptors below instantiate the class.
  static const char* Name();
  ~ServicesFileComponent() override { ServicesReleased().insert(Name()); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
};

// Registered under the names start-up binds; the storage library's own
// registrations are not linked into this program.
template <> const char* ServicesFileComponent<0>::Name() { return "loa::Implementation"; }
template <> const char* ServicesFileComponent<1>::Name() { return "loa::impPreload"; }
template <> const char* ServicesFileComponent<2>::Name() { return "big::ImplementationLinFSZ"; }
template <> const char* ServicesFileComponent<3>::Name() { return "big::ImplementationLinFS"; }
template <> const char* ServicesFileComponent<4>::Name() { return "big::ImplementationLinFSZDA"; }

// Each string must equal the matching Name(), because the teardown test looks up a descriptor's
// name among the names recorded by destructors.
com::ClassDescriptor g_ServicesDescriptors[] = {
    com::MakeDescriptor<ServicesFileComponent<0>>("loa::Implementation"),
    com::MakeDescriptor<ServicesFileComponent<1>>("loa::impPreload"),
    com::MakeDescriptor<ServicesFileComponent<2>>("big::ImplementationLinFSZ"),
    com::MakeDescriptor<ServicesFileComponent<3>>("big::ImplementationLinFS"),
    com::MakeDescriptor<ServicesFileComponent<4>>("big::ImplementationLinFSZDA"),
};
// Relies on the descriptor array standing earlier in the same file, since static initialization
// there runs in order of definition.
const com::ClassRegistration g_ServicesRegistrations[] = {
    com::ClassRegistration(g_ServicesDescriptors[0]), com::ClassRegistration(g_ServicesDescriptors[1]),
    com::ClassRegistration(g_ServicesDescriptors[2]), com::ClassRegistration(g_ServicesDescriptors[3]),
    com::ClassRegistration(g_ServicesDescriptors[4]),
};

TEST(WorldServicesTest, TeardownReleasesWhatTheBoundKindOwns) {
  struct Case {
    uint32_t kind;
    std::multiset<std::string> released;
  } cases[] = {
      {5, {"loa::impPreload", "loa::Implementation", "big::ImplementationLinFSZ"}},
      {4, {"loa::impPreload", "loa::Implementation", "big::ImplementationLinFS"}},
      {7, {"loa::impPreload", "big::ImplementationLinFSZDA"}},
      {3, {"loa::impPreload"}},  // nothing of its own
      {99, {"loa::impPreload"}},  // unknown kind: nothing
  };
  // All five are bound for every kind, so releasing too much fails as surely as releasing too
  // little. With kind 7, "loa::Implementation" must survive while the preloader and
  // "big::ImplementationLinFSZDA" go.
  for (const Case& c : cases) {
    for (com::ClassDescriptor& d : g_ServicesDescriptors)
      ASSERT_NE(com::BindByName(d.m_ImplementationName, "world::TestFileSystem"), nullptr);
    // Drops names left from the previous case's clean-up, so that only this teardown is counted.
    ServicesReleased().clear();
    WorldManager world;
    world.SetPlatformKind(c.kind);
    world.PlatformTeardown();
    EXPECT_EQ(ServicesReleased(), c.released) << c.kind;
    // A released component must also leave its descriptor empty: an instance remains exactly when
    // the name is not expected in the released set.
    for (const com::ClassDescriptor& d : g_ServicesDescriptors)
      EXPECT_EQ(d.m_Instance != nullptr, c.released.count(d.m_ImplementationName) == 0) << d.m_ImplementationName;
    // Unbinds the survivors so that the next case binds all five afresh.
    for (com::ClassDescriptor& d : g_ServicesDescriptors)
      if (d.m_Instance) com::Unbind(d);
  }
}

// The project the engine runs: an option chooses it, a configuration
// without "ProjectID" puts the default project back, shutdown deselects it.
TEST(WorldServicesTest, TheConfigurationWithoutAProjectKeySelectsTheDefaultProject) {
  // In the third row the key's value is 1 but the selection stays at -1, so the key only prevents
  // the default; the 1 in the second row comes from the option.
  struct Case {
    const char* options;
    const char* config;
    int32_t selected;
  } cases[] = {
      {"/projectid:flumbits", "", 0},
      {"/projectid:flumbits", "ProjectID = 1\n", 1},
      {"", "ProjectID = 1\n", -1},
      {"", "Other = 1\n", 0},
  };
  GameDescriptorList* saved = g_pGameDescriptorList;
  GameDescriptorList list;
  g_pGameDescriptorList = &list;
  WorldManager world;
  com::InterfaceSlot* slot = com::InterfaceSlot::Find("WorldManagerInterface");
  ASSERT_NE(slot, nullptr);
  com::Component* previous = slot->GetComponent();
  slot->Set(&world);
  world::LifecycleInterface* engineWorld = world::g_pLifecycle.Get();
  ASSERT_EQ(engineWorld, &world);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " | " + c.config);
    // Starts each row with nothing selected, which is the -1 the third row expects to keep.
    list.Select(-1);
    APP_ParseCommandLine(c.options);
    CFG_LoadText(c.config, static_cast<uint32_t>(std::strlen(c.config)));
    engineWorld->ReadProjectId();
    EXPECT_EQ(list.GetSelected(), c.selected);
    engineWorld->DeselectProject();
    EXPECT_FALSE(list.IsSelected());
    // Configuration and options are global; left in place, the first rows' project option would
    // carry over into the rows that give none.
    CFG_Free(0);
    app::g_Options = app::Options{};
  }
  // Both globals point at locals of this test and must be restored before those go out of scope.
  slot->Set(previous);
  g_pGameDescriptorList = saved;
}

}  // namespace

#include "world/gao.h"
#include "world/objecttype.h"

namespace {

TEST(WorldObjectTypeTest, ObjRecordMakesObjectsInPoolOrGivenMemory) {
  ObjectTypeRecord* record = ObjectType_Find("OBJ");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record, Gao::GetTypeRecord());
  EXPECT_EQ(record->mu32_Size, sizeof(Gao));
  // A longer name that merely begins with "OBJ" must not match.
  EXPECT_EQ(ObjectType_Find("OBJX"), nullptr);
  EXPECT_EQ(ObjectType_Find(nullptr), nullptr);

  Gao* pooled = record->mp_Factory(nullptr);
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(pooled->mu32_ControlFlags, Gao::kCtrlInitial);
  delete pooled;

  // The caller owns this storage, so the object is ended by an explicit destructor call; delete is
  // only for the one made from a null argument.
  alignas(Gao) unsigned char memory[sizeof(Gao)];
  Gao* placed = record->mp_Factory(memory);
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(memory));
  EXPECT_EQ(placed->mu8_ApplyRank, 32);
  placed->~Gao();
}

}  // namespace
