// The interactive device manager's registry, listeners, hooks and polling.
#include <string>
#include <vector>

#include "input_support.h"

namespace {

using namespace Tollix;
using input_test::InputTest;

// A device whose poll results are scripted.
class FakeInteractiveDevice : public InteractiveDevice {
 public:
  const char* GetTypeName() const override { return "FakeInteractiveDevice"; }
  uint8_t GetID() const override { return id; }
  bool IsConnected() const override { return connected; }
  void ResetState() override {}
  void Update(uint32_t) override { ++updates; }
  uint32_t Poll(uint32_t) override {
    ++polls;
    // Each scripted result is handed out once and then drops to 0, so an edge such as
    // POLL_BECAME_CONNECTED reaches the manager in one update and is not repeated in the next.
    const uint32_t r = nextPoll;
    nextPoll = 0;
    return r;
  }
  void SetID(uint8_t value) override { id = value; }
  // The index is ignored, so a poll that reports a sub-device gets the same object whichever one
  // it asks for.
  InteractiveDevice* GetSubDevice(uint32_t) override { return sub; }

  uint8_t id = UNREGISTERED_DEVICE;
  bool connected = false;
  uint32_t nextPoll = 0;
  int polls = 0;
  int updates = 0;
  InteractiveDevice* sub = nullptr;
};

// A hook in front of a device: it is polled and updated in its place.
class FakeHook : public InteractiveDeviceHook {
 public:
  explicit FakeHook(InteractiveDevice* below) : m_Below(below) {}
  const char* GetTypeName() const override { return "FakeHook"; }
  uint8_t GetID() const override { return reportedId; }
  bool IsConnected() const override { return true; }
  void ResetState() override {}
  void Update(uint32_t) override { ++updates; }
  uint32_t Poll(uint32_t) override {
    ++polls;
    const uint32_t r = nextPoll;
    nextPoll = 0;
    return r;
  }
  // The hook drops an ID given to it. Its slot is the one named by reportedId, which the test sets
  // by hand.
  void SetID(uint8_t) override {}
  InteractiveDevice* GetHookedDevice() override { return m_Below; }

  uint8_t reportedId = 0;
  uint32_t nextPoll = 0;
  int polls = 0;
  int updates = 0;

 private:
  InteractiveDevice* m_Below;
};

// The ID is turned into text during the call, not when the log is compared. That is why
// "unregistered 3" also proves that the device still had its ID while the listener ran, although
// the ID is reset by the time UnregisterDevice returns.
struct Log {
  std::vector<std::string> events;
  void Registered(InteractiveDevice* d) { Add("registered", d); }
  void Unregistered(InteractiveDevice* d) { Add("unregistered", d); }
  void Connected(InteractiveDevice* d) { Add("connected", d); }
  void Disconnected(InteractiveDevice* d) { Add("disconnected", d); }
  void Add(const char* what, InteractiveDevice* d) {
    events.push_back(std::string(what) + " " + std::to_string(d->GetID()));
  }
};

class ManagerTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    m = &Manager();
    m->AddRegisteredListener(Callback<&Log::Registered>(), false);
    m->AddUnregisteredListener(Callback<&Log::Unregistered>());
    m->AddConnectedListener(Callback<&Log::Connected>(), false);
    m->AddDisconnectedListener(Callback<&Log::Disconnected>());
    m->Update(0);  // the keyboard and the mouse connect
    // Drops what the first update logged, so the tests compare against a list holding just their
    // own events.
    log.events.clear();
  }
  template <void (Log::*Method)(InteractiveDevice*)>
  DeviceCallback Callback() {
    return DeviceCallback::FromMethod<Log, Method>(&log);
  }

  InteractiveDeviceManager* m = nullptr;
  Log log;
};

TEST_F(ManagerTest, IdsAreHandedOutOnceAndNeverReused) {
  // The two built-in devices hold IDs 0 and 1, which makes 2 the first ID a test device can get.
  ASSERT_EQ(m->GetDeviceCount(), 2u);  // keyboard and mouse
  FakeInteractiveDevice a, b, c;
  m->RegisterDevice(&a);
  EXPECT_EQ(a.id, 2);
  m->RegisterDevice(&b);
  EXPECT_EQ(b.id, 3);
  // The flag is set without a poll, so no "connected" is logged. It still matters when b is
  // unregistered: a device that is connected at that moment is reported as disconnected first,
  // then as unregistered.
  b.connected = true;
  m->UnregisterDevice(&b);
  EXPECT_EQ(b.id, InteractiveDevice::UNREGISTERED_DEVICE);
  EXPECT_EQ(m->GetDevice(3), nullptr);
  EXPECT_EQ(m->GetActiveDevice(3), nullptr);
  m->UnregisterDevice(&b);  // no longer registered: ignored
  m->RegisterDevice(&c);
  // ID 3 is free again by now, yet c gets 4: the counter only moves on, so an old ID held
  // somewhere cannot come to mean another device.
  EXPECT_EQ(c.id, 4);
  EXPECT_EQ(log.events, (std::vector<std::string>{"registered 2", "registered 3", "disconnected 3", "unregistered 3",
                                                  "registered 4"}));
  // A second registration is reported, and the device gets a second ID.
  m->RegisterDevice(&a);
  EXPECT_TRUE(m_Asserts.Saw("pad->GetID() == InteractiveDevice::UNREGISTERED_DEVICE"));
  EXPECT_EQ(a.id, 5);
}

TEST_F(ManagerTest, PollsNotifyAndUpdateConnectedDevices) {
  FakeInteractiveDevice d, sub;
  m->RegisterDevice(&d);
  d.sub = &sub;
  log.events.clear();
  d.nextPoll = InteractiveDevice::POLL_CONNECTED | InteractiveDevice::POLL_BECAME_CONNECTED;
  d.connected = true;
  m->Update(10);
  EXPECT_EQ(log.events, std::vector<std::string>{"connected 2"});
  EXPECT_EQ(d.updates, 1);
  // The parent's poll speaks for the sub-device. The sub-device itself stays at connected = false
  // with nothing scripted, and "connected 3" is logged all the same.
  d.nextPoll = InteractiveDevice::POLL_SUBDEVICE_CONNECTED;
  m->Update(20);  // the sub-device is registered first
  EXPECT_EQ(sub.id, 3);
  EXPECT_EQ(log.events, (std::vector<std::string>{"connected 2", "registered 3", "connected 3"}));
  d.connected = false;
  // Both flags arrive in one poll. The device's own disconnection is told before that of its
  // sub-device, hence the order 2, then 3.
  d.nextPoll = InteractiveDevice::POLL_BECAME_DISCONNECTED | InteractiveDevice::POLL_SUBDEVICE_DISCONNECTED;
  m->Update(30);
  EXPECT_EQ(log.events.back(), "disconnected 3");
  EXPECT_EQ(log.events[log.events.size() - 2], "disconnected 2");
  EXPECT_EQ(d.updates, 2);  // not updated while disconnected
  // The three updates at 10, 20 and 30 each polled the device once, the last one while it was
  // disconnected. Polling must not depend on the connection, or a device could never report that
  // it came back.
  EXPECT_EQ(d.polls, 3);
}

TEST_F(ManagerTest, ReplayedListeners) {
  FakeInteractiveDevice on, off;
  on.connected = true;
  m->RegisterDevice(&on);
  m->RegisterDevice(&off);
  Log replayed;
  // The replay walks the devices in ID order and passes over the unconnected one, so ID 3 is
  // missing here, while the registration replay below includes it.
  m->AddConnectedListener(DeviceCallback::FromMethod<Log, &Log::Connected>(&replayed), true);
  EXPECT_EQ(replayed.events, (std::vector<std::string>{"connected 0", "connected 1", "connected 2"}));
  Log all;
  m->AddRegisteredListener(DeviceCallback::FromMethod<Log, &Log::Registered>(&all), true);
  EXPECT_EQ(all.events, (std::vector<std::string>{"registered 0", "registered 1", "registered 2", "registered 3"}));
  m->AddConnectedListener(DeviceCallback(), true);  // empty: nothing to replay
  // A device that connects later reaches the listener through the update.
  off.connected = true;
  off.nextPoll = InteractiveDevice::POLL_CONNECTED | InteractiveDevice::POLL_BECAME_CONNECTED;
  m->Update(1);
  EXPECT_EQ(replayed.events.back(), "connected 3");
}

TEST_F(ManagerTest, RemovingListeners) {
  Log other;
  const auto twice = DeviceCallback::FromMethod<Log, &Log::Disconnected>(&other);
  m->AddDisconnectedListener(twice);
  m->AddDisconnectedListener(twice);
  // One removal has to cover both additions: the second attempt finds nothing left and returns
  // false.
  EXPECT_TRUE(m->RemoveDisconnectedListener(twice));
  EXPECT_FALSE(m->RemoveDisconnectedListener(twice));
  // This callback was never added to the connected list, so there is nothing to remove.
  EXPECT_FALSE(m->RemoveConnectedListener(DeviceCallback::FromMethod<Log, &Log::Connected>(&other)));
  FakeInteractiveDevice d;
  m->RegisterDevice(&d);
  // Called directly, without a poll or a change of state, which leaves listener dispatch as the
  // only thing tested.
  m->OnDeviceDisconnected(&d);
  EXPECT_TRUE(other.events.empty());
  EXPECT_EQ(log.events.back(), "disconnected 2");  // the fixture's listener stays
  m->ClearDisconnectedListeners();
  m->OnDeviceDisconnected(&d);
  EXPECT_EQ(log.events.back(), "disconnected 2");
  // The last entry would read "disconnected 2" with or without a further event, so the count is
  // what proves the cleared list stayed silent: one registration and one disconnection.
  EXPECT_EQ(log.events.size(), 2u);
}

TEST_F(ManagerTest, HooksArePolledInTheDevicesPlace) {
  FakeInteractiveDevice pad;
  pad.connected = true;
  m->RegisterDevice(&pad);
  FakeHook hook(&pad);
  hook.reportedId = 9;
  EXPECT_FALSE(m->SetDevice(&hook));  // ID 9 was never handed out
  hook.reportedId = pad.id;
  ASSERT_TRUE(m->SetDevice(&hook));
  // The two lookups differ once a hook is set: the active device is the hook on top, while
  // GetDevice goes through to the device it covers.
  EXPECT_EQ(m->GetActiveDevice(pad.id), &hook);
  EXPECT_EQ(m->GetDevice(pad.id), &pad);
  log.events.clear();
  hook.nextPoll = InteractiveDevice::POLL_CONNECTED | InteractiveDevice::POLL_BECAME_CONNECTED;
  m->Update(5);
  EXPECT_EQ(hook.polls, 1);
  EXPECT_EQ(hook.updates, 1);
  EXPECT_EQ(pad.polls, 0);
  EXPECT_EQ(pad.updates, 0);
  EXPECT_EQ(log.events, std::vector<std::string>{"connected 2"});  // the device underneath

  // A hook over a device without an ID: the poll's connection registers it first.
  FakeInteractiveDevice fresh;
  FakeHook second(&fresh);
  // The second hook takes over slot 2 from the first one but covers another device. Events
  // therefore name the device below the hook, with its new ID 3, and not the ID the hook reports.
  second.reportedId = pad.id;
  m->SetDevice(&second);
  second.nextPoll = InteractiveDevice::POLL_BECAME_CONNECTED;
  m->Update(6);
  EXPECT_EQ(fresh.id, 3);
  EXPECT_EQ(log.events.back(), "connected 3");
  EXPECT_EQ(log.events[log.events.size() - 2], "registered 3");
  // Makes the pad the active device of its own ID again and so takes the hook out of the manager's
  // path.
  m->SetDevice(&pad);
}

TEST_F(ManagerTest, UnknownControllerMessages) {
  std::vector<std::string> messages;
  struct Sink {
    std::vector<std::string>* out;
    void On(uint32_t code, const char* text) { out->push_back(std::to_string(code) + " " + text); }
  } sink{&messages};
  m->AddMessageListener(InteractiveDeviceManager::MessageCallback::FromMethod<Sink, &Sink::On>(&sink));
  // Both numbers are printed as eight lower-case hexadecimal digits, so 0xBEEF becomes 0x0000beef.
  // The leading "0 " in the expected text is the message code, added by the sink.
  m->ReportUnknownController(0xBEEF, 0x0001);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "0 Unknown controller connected, using default mappings [VendorID = 0x0000beef, ProductID = 0x00000001].");
  // Callbacks compare by method and object: one built anew from the same pair removes the listener
  // added above.
  EXPECT_TRUE(m->RemoveMessageListener(InteractiveDeviceManager::MessageCallback::FromMethod<Sink, &Sink::On>(&sink)));
}

TEST_F(ManagerTest, TheManagerLivesWithTheLibrary) {
  EXPECT_EQ(GetSingleton<InteractiveDeviceManager>(), m);
  Tollix::Shutdown();
  // Forgets the reports made so far, so the assertion checked below can only come from the lookup
  // after the shutdown.
  m_Asserts.Clear();
  GetSingleton<InteractiveDeviceManager>();
  EXPECT_TRUE(m_Asserts.Saw("pRef != (InteractiveDeviceManager*)-1", "Tollix called after it was shutdown"));
  // The library has to run again before the test ends, because TearDown shuts it down once more.
  // The old pointer m is not used from here on; the manager is looked up afresh.
  Tollix::StartUp();
  EXPECT_EQ(TOLLIX_GOBJ(InteractiveDeviceManager).GetDeviceCount(), 2u);
}

}  // namespace
