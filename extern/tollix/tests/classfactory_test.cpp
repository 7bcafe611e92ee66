// Creating objects by class name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assertrecorder.h"
#include "tollix/core/initializer.h"
#include "tollix/pattern/classfactory.h"

namespace {

using Tollix::ClassFactory;

// Counts the calls of Make. Its address also serves as the object Make returns when it gets no
// argument.
int g_made = 0;
void* Make(void* argument) {
  ++g_made;
  return argument ? argument : &g_made;
}
// A creator that yields no object; it also tells apart which of two creators a name is bound to.
void* MakeOther(void*) { return nullptr; }

// Logs the notifications of a factory. A registration adds an id and a name, while a creation adds
// an object too, so objects can be shorter than the other two lists.
struct Events {
  std::vector<uint32_t> ids;
  std::vector<std::string> names;
  std::vector<void*> objects;
  static uint32_t Sink(uint32_t event, void* data, void* user) {
    Events* self = static_cast<Events*>(user);
    // The id decides the type behind data, so it must be tested before the cast: RegisteredInfo
    // for a registration, CreatedInfo for the other two events.
    self->ids.push_back(event);
    if (event == ClassFactory::EVENT_REGISTERED) {
      self->names.push_back(static_cast<ClassFactory::RegisteredInfo*>(data)->className);
    } else {
      const auto* info = static_cast<ClassFactory::CreatedInfo*>(data);
      self->names.push_back(info->className);
      self->objects.push_back(info->object);
    }
    return 0;
  }
  void Watch(ClassFactory& f) {
    // Passes this object as user data, which is how the static Sink finds its way back to it.
    for (uint32_t e = 0; e < 3; ++e) f.GetNotifier().AddSink(e, &Sink, this);
  }
};

class ClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tollix::StartUp();
    // The counter is global, so it has to be reset for each test.
    g_made = 0;
  }
  void TearDown() override { Tollix::Shutdown(); }
};

TEST_F(ClassFactoryTest, CreateByName) {
  ClassFactory f;
  Events events;
  events.Watch(f);
  // An unknown or null name gives null and sends no notification.
  EXPECT_EQ(f.Create("Nobody"), nullptr);
  EXPECT_EQ(f.Create(nullptr), nullptr);
  EXPECT_TRUE(events.ids.empty());
  EXPECT_EQ(g_made, 0);

  ASSERT_TRUE(f.Register(&Make, "Widget"));
  EXPECT_TRUE(f.IsRegistered("Widget"));
  EXPECT_FALSE(f.IsRegistered("Gadget"));
  EXPECT_EQ(f.Create("Widget"), &g_made);
  int argument = 5;
  EXPECT_EQ(f.Create("Widget", &argument), &argument);
  EXPECT_EQ(f.Create("Widget", nullptr), nullptr);  // an argument of 0 creates nothing
  EXPECT_EQ(g_made, 2);
  // Registration is event 2, creation without an argument 0 and creation with one 1. The call with
  // a null argument left no entry and did not reach Make.
  EXPECT_EQ(events.ids, (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(events.names, (std::vector<std::string>{"Widget", "Widget", "Widget"}));
  EXPECT_EQ(events.objects, (std::vector<void*>{&g_made, &argument}));

  // A creator that fails still notifies, with a null object.
  f.Register(&MakeOther, "Broken");
  EXPECT_EQ(f.Create("Broken"), nullptr);
  EXPECT_EQ(events.objects.back(), nullptr);
}

// A name keeps its first creator until it is unregistered; after that it can be bound to another
// one.
TEST_F(ClassFactoryTest, RegisteringTwiceIsRefusedAndNotifiedOnce) {
  ClassFactory f;
  Events events;
  events.Watch(f);
  EXPECT_TRUE(f.Register(&Make, "Widget"));
  EXPECT_FALSE(f.Register(&MakeOther, "Widget"));
  EXPECT_EQ(events.ids, (std::vector<uint32_t>{ClassFactory::EVENT_REGISTERED}));
  EXPECT_EQ(f.Create("Widget"), &g_made);  // the first creator stays

  f.Unregister("Widget");
  EXPECT_FALSE(f.IsRegistered("Widget"));
  EXPECT_EQ(f.Create("Widget"), nullptr);
  f.Unregister("Widget");  // gone already: nothing happens
  EXPECT_TRUE(f.Register(&MakeOther, "Widget"));

  // Created this late so that it records only what the null name reports.
  tollix_test::AssertRecorder asserts;
  f.Unregister(nullptr);
  EXPECT_TRUE(asserts.Saw("className != 0"));
}

TEST_F(ClassFactoryTest, ManyClassesStayFindable) {
  ClassFactory f;
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("Class" + std::to_string(i));
  for (const std::string& n : names) ASSERT_TRUE(f.Register(&Make, n.c_str()));
  for (const std::string& n : names) ASSERT_TRUE(f.IsRegistered(n.c_str())) << n;
  // Removing every second name shows that the remaining ones can still be found after their
  // neighbours are gone.
  for (int i = 0; i < 200; i += 2) f.Unregister(names[i].c_str());
  for (int i = 0; i < 200; ++i) ASSERT_EQ(f.IsRegistered(names[i].c_str()), i % 2 == 1) << i;
}

// Static registration keeps names for the factory while none exists. The
// list lives for the whole process, so this test fills whatever room is left.
TEST(ClassFactoryStaticTest, ListHoldsThirtyTwoNamesBeforeTheFactory) {
  if (Tollix::IsStarted()) GTEST_SKIP() << "needs the library stopped";
  // Static because the registered pointers point into these strings and are read again when the
  // factory starts.
  static std::vector<std::string> names;
  if (names.empty()) {
    // Forty names are more than the list holds, so the loop below ends at the first refusal.
    for (int i = 0; i < 40; ++i) names.push_back("Static" + std::to_string(i));
  }
  for (const std::string& n : names) {
    if (ClassFactory::RegisterClass(&Make, n.c_str()) == nullptr) break;
  }
  EXPECT_EQ(ClassFactory::GetStaticRegistrationCount(), ClassFactory::STATIC_REGISTRATION_MAX);
  const char* late = "OneTooMany";
  EXPECT_EQ(ClassFactory::RegisterClass(&Make, late), nullptr);
  // RegisterClass has three results: the name pointer itself on success, null when the list is
  // full, and a pointer with all bits set when the name is already known. EXPECT_EQ compares the
  // pointers here, not the characters.
  const char* const allOnes = reinterpret_cast<const char*>(~uintptr_t{0});
  const std::string again = names[0];  // same characters, another pointer
  EXPECT_EQ(ClassFactory::RegisterClass(&Make, again.c_str()), allOnes);

  // The factory built at start-up takes them over; later registrations go
  // straight to it.
  Tollix::StartUp();
  ClassFactory& factory = TOLLIX_GOBJ(ClassFactory);
  EXPECT_TRUE(factory.IsRegistered(names[0].c_str()));
  EXPECT_EQ(factory.Create(names[0].c_str()), &g_made);
  EXPECT_EQ(ClassFactory::RegisterClass(&Make, late), late);
  EXPECT_EQ(ClassFactory::RegisterClass(&Make, late), allOnes);
  Tollix::Shutdown();
}

}  // namespace
