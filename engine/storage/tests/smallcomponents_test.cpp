// The configuration component, the camera tracker and the component boot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/kernel/tests/ksvcsupport.h"
#include "kernel/app/options.h"
#include "kernel/config/configtext.h"
#include "storage/camera/cameratracker.h"
#include "storage/cfg/configcomponent.h"
#include "storage/com/classmanager.h"
#include "storage/com/moduletable.h"
#include "storage/error/errorcomponent.h"
#include "storage/math/randomseed.h"
#include "storage/names/stringtools.h"
#include "storage/notify/notifier.h"
#include "storagetestsupport.h"

namespace storagetest {
namespace {

// Configuration is global to the engine: text given to CFG_LoadText is visible through
// cfg::Implementation, and a target set through the component is held there too. Both would
// outlive a test, so teardown frees the text and resets the target.
class ConfigComponent : public ::testing::Test {
 protected:
  void TearDown() override {
    CFG_Free(0);
    CFG_SetTarget("");
  }
};

TEST_F(ConfigComponent, ForwardsToTheEngineConfiguration) {
  cfg::Implementation config;
  EXPECT_STREQ(config.GetPlatformName(), "PC");
  EXPECT_EQ(config.GetPlatformId("PC"), CFG_PlatformIndex("PC"));
  EXPECT_STREQ(config.GetPlatformNameById(config.GetPlatformId("PC")), "PC");

  const char text[] =
      "Width = 640\n"
      "List = 1 2 3\n"
      "Speed = 2.5\n"
      "Name =  hello  \n"
      "#ifdef EXTRA\n"
      "Extra = 7\n"
      "#endif\n";
  // The length leaves out the terminating null, so the parser gets only the characters of the
  // text.
  CFG_LoadText(text, sizeof text - 1);
  int found = 0;
  EXPECT_EQ(config.GetInt("Width", &found), 640);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(config.GetColor("Width", &found), 640u);
  // Both arrays have one element more than the list. The memcmp covers that fourth element too, so
  // the component and the direct call must agree on what they leave there.
  int32_t values[4] = {}, direct[4] = {};
  EXPECT_EQ(config.GetIntList("List", values, 4, &found), CFG_GetIntList("List", direct, 4));
  EXPECT_EQ(values[2], 3);
  EXPECT_EQ(std::memcmp(values, direct, sizeof values), 0);
  EXPECT_FLOAT_EQ(config.GetFloat("Speed", &found), 2.5f);
  EXPECT_STREQ(config.GetStringTrimmed("Name"), "hello");
  // Extra stands inside #ifdef EXTRA, which is not defined yet, so only the found flag matters
  // here and the returned value is ignored.
  config.GetInt("Extra", &found);
  EXPECT_EQ(found, 0);
  // The text is not loaded again between these calls, so a definition made after loading must
  // still open the block, and removing it must close the block again.
  config.Define("EXTRA");
  EXPECT_EQ(config.GetInt("Extra", &found), 7);
  EXPECT_EQ(found, 1);
  config.Undefine("EXTRA");
  config.GetInt("Extra", &found);
  EXPECT_EQ(found, 0);
  char small[4];
  // The buffer takes three characters and the terminator: "toolong" needs 8 bytes and is refused,
  // "ok" needs 3 and fits.
  EXPECT_FALSE(config.CopyString(small, sizeof small, "toolong"));
  EXPECT_TRUE(config.CopyString(small, sizeof small, "ok"));
  config.SetTarget("retail");
  EXPECT_STREQ(config.GetTarget(), "retail");
  EXPECT_TRUE(config.IsTarget("retail"));
  config.Clear(0);
  // The value for a missing entry is compared with the engine's own answer, so the test fixes no
  // default. The found flag is what proves that the text is gone.
  EXPECT_EQ(config.GetInt("Width", &found), CFG_GetInt("Width"));
  EXPECT_EQ(found, 0);
  // The platform name does not come from the loaded text, so clearing must leave it alone.
  EXPECT_STREQ(config.GetPlatformName(), "PC");
}

// Counts the calls the camera tracker passes on to an attached device, so that a missed or doubled
// call shows as a wrong number.
class RecordingTracker final : public CameraTracker::Tracker {
 public:
  void Activate() override { ++m_Activations; }
  void Update() override { ++m_Updates; }
  int m_Activations = 0;
  int m_Updates = 0;
};

TEST(CameraTracker, EdgesAreReportedOnceEach) {
  CameraTracker::Implementation tracker;
  // Polling an idle tracker must not create an edge, however many frames go by.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(tracker.TakePauseEdge(), 0);
    EXPECT_EQ(tracker.TakeResumeEdge(), 0);
  }
  EXPECT_EQ(tracker.IsInactive(), 1);
  // Deactivated before the pause edge was taken: no resume edge follows.
  tracker.Activate();
  tracker.Deactivate();
  EXPECT_EQ(tracker.TakeResumeEdge(), 0);
  // The pause edge is withdrawn as well: a caller that polled neither edge during the activation
  // hears nothing of it afterwards.
  EXPECT_EQ(tracker.TakePauseEdge(), 0);

  RecordingTracker device;
  tracker.Attach(&device);
  EXPECT_EQ(tracker.Activate(), 1);
  EXPECT_EQ(device.m_Activations, 1);
  EXPECT_EQ(tracker.IsActive(), 1);
  tracker.Update();
  EXPECT_EQ(device.m_Updates, 1);
  // Taking an edge consumes it, so the second call returns 0 although the tracker is still active.
  // Having taken the pause edge here is also what lets the later Deactivate produce a resume edge.
  EXPECT_EQ(tracker.TakePauseEdge(), 1);
  EXPECT_EQ(tracker.TakePauseEdge(), 0);
  EXPECT_EQ(tracker.TakeResumeEdge(), 0);
  EXPECT_EQ(tracker.Deactivate(), 1);
  EXPECT_EQ(tracker.TakeResumeEdge(), 1);
  EXPECT_EQ(tracker.TakeResumeEdge(), 0);
}

// Records the kind mask of each event in order of arrival. It keeps the mask and not the pointer,
// because the notifier owns the events and may free them after delivery. Given a notifier, it also
// posts from inside Notify, which tests posting while a dispatch is running.
class RecordingListener final : public NOT::Listener {
 public:
  RecordingListener(uint32_t mask, NOT::NotifierInterface* postTo = nullptr) : Listener(mask), m_pPostTo(postTo) {}
  void Notify(NOT::Event* event) override {
    m_Seen.push_back(event->m_KindMask);
    if (m_pPostTo) m_pPostTo->Post(new NOT::Event(64));
  }
  NOT::NotifierInterface* m_pPostTo;
  std::vector<uint32_t> m_Seen;
};

TEST(Notifier, EventsReachMatchingListenersOnceAndLatePostsWait) {
  NOT::Notifier notifier;
  // An event reaches a listener when their masks share a bit. Mask 3 takes events 1 and 2, mask 1
  // takes only event 1, and the full mask takes both, as well as the 64 posted later.
  RecordingListener three(3, &notifier), one(1), any(0xFFFFFFFFu), never(0);
  notifier.AddListener(&three);
  notifier.AddListener(&one);
  notifier.AddListener(&any);
  notifier.RemoveListener(&never);  // never added: nothing changes
  // Posted with the higher mask first, so the expected {2, 1} shows delivery in posting order and
  // not in order of value.
  notifier.Post(new NOT::Event(2));
  notifier.Post(new NOT::Event(1));
  notifier.Dispatch();
  EXPECT_EQ(three.m_Seen, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(one.m_Seen, (std::vector<uint32_t>{1}));
  // The two events the listener posted arrive at the next dispatch only.
  EXPECT_EQ(any.m_Seen, (std::vector<uint32_t>{2, 1}));
  // Removing a listener does not withdraw what it posted. It was notified twice and posted a 64
  // each time, so the full-mask listener still receives two of them.
  notifier.RemoveListener(&three);
  notifier.Dispatch();
  EXPECT_EQ(any.m_Seen, (std::vector<uint32_t>{2, 1, 64, 64}));
  EXPECT_EQ(three.m_Seen.size(), 2u);
  notifier.Post(new NOT::Event(4));  // left pending: freed with the notifier
}

// The boot creates the storage components by name, from their
// registrations alone, and binds each to its interface.
class StorageBoot : public ::testing::Test {
 protected:
  // The boot leaves its components bound to global pointers, and the options are global too. Both
  // are undone here so that the next test starts without them.
  void TearDown() override {
    ksvc::ShutdownComponents();
    app::g_Options = app::Options{};
  }
};

TEST_F(StorageBoot, TheBootCreatesEveryStorageComponentByName) {
  APP_BootCoreComponents();
  // An assertion that ends the test, because the class manager is dereferenced further down.
  ASSERT_NE(com::g_pClassManager.Get(), nullptr);
  // The casts check which concrete class was created; a pointer that is merely not null would also
  // accept another implementation of the interface.
  EXPECT_NE(dynamic_cast<com::ClassManager*>(com::g_pClassManager.Get()), nullptr);
  EXPECT_NE(dynamic_cast<com::ModuleTable*>(com::g_pModuleTable.Get()), nullptr);
  EXPECT_NE(dynamic_cast<error::Implementation*>(error::g_pInterface.Get()), nullptr);
  EXPECT_EQ(APP_BootEngineComponents(), 1);

  // Each row gives a registered class, the interface it must be bound to and the number its
  // GetKind must return. The interface's namespace can differ from the class's, as with
  // StringTools, so both names are written out in full.
  struct Bound {
    const char* implementation;
    const char* interface;
    uint32_t kind;
  } const bound[] = {
      {"com::ClassManager", "com::ClassManagerInterface", 3},
      {"com::ModuleTable", "com::ModuleTableInterface", 1},
      {"error::Implementation", "error::Interface", 2},
      {"cfg::Implementation", "cfg::Interface", 1},
      {"StringTools::Implementation", "Drive::StringTools::Interface", 1},
      {"mth::RandomSeedImplementation", "mth::RandomSeedInterface", 1},
      {"blackboard::UtilsImplementation", "blackboard::UtilsInterface", 1},
      {"CameraTracker::Implementation", "CameraTracker::Interface", 2},
      {"NOT::Notifier", "NOT::NotifierInterface", 1},
      {"reflx::ClassRegistrator", "reflx::ClassRegistratorInterface", 5},
      {"reflx::IdentifiableServices", "reflx::IdentifiableServicesInterface", 5},
      {"trystel::Implementation", "trystel::Interface", 0},
      {"trystel::UserStorageImplementation", "trystel::UserStorageInterface", 0},
      {"trystel::TitleStorageImplementation", "trystel::TitleStorageInterface", 0},
      {"trystel::TrackingImplementation", "trystel::TrackingInterface", 1},
      {"trystel::MessageStoreImplementation", "trystel::MessageStoreInterface", 0},
      {"trystel::LeaderboardImplementation", "trystel::LeaderboardInterface", 1},
      {"trystel::FriendImplementation", "trystel::FriendInterface", 0},
      {"trystel::UserContentStoreImplementation", "trystel::UserContentStoreInterface", 0},
      {"trystel::NotificationImplementation", "trystel::NotificationInterface", 0},
      {"trystel::CorVixImplementation", "trystel::CorVixInterface", 0},
      {"trystel::ProfileImplementation", "trystel::ProfileInterface", 2},
  };
  // Each row is followed both ways: from the implementation name to the descriptor and its
  // instance, then from the interface name through the class manager back to the same descriptor.
  // The ASSERT lines stop before a null pointer is used, and teardown still runs after them.
  for (const Bound& b : bound) {
    com::ClassDescriptor* d = com::FindDescriptor(b.implementation);
    ASSERT_NE(d, nullptr) << b.implementation;
    ASSERT_NE(d->m_Instance, nullptr) << b.implementation;
    EXPECT_STREQ(d->m_InterfaceName, b.interface);
    EXPECT_EQ(d->m_Instance->GetKind(), b.kind) << b.implementation;
    EXPECT_EQ(d->m_Instance->GetClassDescriptor(), d) << b.implementation;
    com::ClassEntry* entry = com::g_pClassManager->FindByInterfaceName(b.interface);
    ASSERT_NE(entry, nullptr) << b.interface;
    EXPECT_EQ(entry->m_pDescriptor, d);
  }
  // An instance in the descriptor does not show that the interface's global pointer was set, so
  // some of those pointers are checked separately.
  EXPECT_NE(cfg::g_pInterface.Get(), nullptr);
  EXPECT_NE(Drive::StringTools::g_pInterface.Get(), nullptr);
  EXPECT_NE(mth::g_pRandomSeed.Get(), nullptr);
  EXPECT_NE(CameraTracker::g_pInterface.Get(), nullptr);
  // The class manager the boot made indexes the static chain.
  EXPECT_EQ(static_cast<com::ClassManager*>(com::g_pClassManager.Get())->GetCount(), com::g_Registry.m_Count);
}

}  // namespace
}  // namespace storagetest
