/*
 * Checks how component classes are indexed, found, created and removed, first on a ClassManager
 * alone and then through a ModuleTable that loads a real test library. The static chain and the
 * library both provide a class named storagetest::Shared, so the tests tell them apart by
 * descriptor address or module id. Loading a row registers the library's classes under a new
 * module id and then creates the row's object; unloading undoes both. The module ids come from a
 * counter shared by all tables, which the fixture saves and puts back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/com/classmanager.h"
#include "storage/com/moduletable.h"
#include "storagetestsupport.h"
#include "win32/library.h"

namespace storagetest {
namespace {

class StaticShared final : public com::Component {
 public:
  // Lets a test recognise an instance made from the static descriptor; the library's module object
  // answers 8 instead.
  uint32_t GetKind() const override { return 6; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_StaticSharedDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
};

}  // namespace

// StaticShared refers to this descriptor before the definition, so it needs external linkage and
// stands between the two unnamed namespaces.
com::ClassDescriptor g_StaticSharedDescriptor = com::MakeDescriptor<StaticShared>("storagetest::Shared");
// Constructing this object enters the class in the static chain during static initialisation. It
// follows the descriptor because objects in one source file are initialised in order of
// definition.
const com::ClassRegistration g_StaticSharedRegistration(g_StaticSharedDescriptor);

namespace {

// A chain of its own, as a library would hand it over.
class ChainClass final : public com::Component {
 public:
  uint32_t GetKind() const override { return 9; }
  // These classes are only listed and looked up, not instantiated, so no descriptor is needed
  // here.
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
};

// Counts occurrences, not lines: several on one line all count. The search resumes one character
// after the last hit.
uint32_t CountLines(const std::string& text, const char* needle) {
  uint32_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ClassManager, IndexesTheStaticChainAndFindsByNameDescriptorAndInterface) {
  com::ClassManager manager;
  EXPECT_EQ(manager.GetCount(), com::g_Registry.m_Count);
  for (com::ClassDescriptor* d = com::g_Registry.m_pHead; d; d = d->m_Next) {
    com::ClassEntry* byDescriptor = manager.FindByDescriptor(d);
    ASSERT_NE(byDescriptor, nullptr) << d->m_ImplementationName;
    EXPECT_EQ(byDescriptor->m_ModuleId, com::kStaticModuleId);
    com::ClassEntry* byName = manager.FindByName(d->m_ImplementationName);
    ASSERT_NE(byName, nullptr);
    // Names need not be unique, so the name of the entry found is compared and not its descriptor
    // address.
    EXPECT_STREQ(byName->m_pDescriptor->m_ImplementationName, d->m_ImplementationName);
  }
  EXPECT_EQ(manager.FindByName("nothing::ByThisName"), nullptr);
  EXPECT_EQ(manager.FindByName(nullptr), nullptr);
  EXPECT_EQ(manager.Create("nothing::ByThisName"), nullptr);

  // No instance yet: found by name, but no instance and no interface match.
  EXPECT_NE(manager.FindByName("cfg::Implementation"), nullptr);
  EXPECT_EQ(manager.GetInstance("cfg::Implementation"), nullptr);
  EXPECT_EQ(manager.FindByInterfaceName("cfg::Interface"), nullptr);
  {
    // The instance is bound after the manager was built and without calling it, yet both lookups
    // below now succeed, so instances are looked up at the time of the call. The scope ends the
    // binding again.
    ScopedBinding cfg("cfg::Implementation", "cfg::Interface");
    EXPECT_NE(manager.GetInstance("cfg::Implementation"), nullptr);
    com::ClassEntry* byInterface = manager.FindByInterfaceName("cfg::Interface");
    ASSERT_NE(byInterface, nullptr);
    EXPECT_STREQ(byInterface->m_pDescriptor->m_ImplementationName, "cfg::Implementation");
  }

  com::Component* made = manager.Create("storagetest::Shared");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetKind(), 6u);
  manager.DeleteObject(made);
  manager.DeleteObject(nullptr);
}

TEST(ClassManager, ModulesAddAndRemoveWithoutTouchingTheStaticClasses) {
  com::ClassManager manager;
  const uint32_t staticCount = manager.GetCount();
  // The manager keeps pointers to these descriptors, and the array is destroyed before the
  // manager, so the module has to be removed before the test ends.
  com::ClassDescriptor chain[3] = {com::MakeDescriptor<ChainClass>("storagetest::Shared"),
                                   com::MakeDescriptor<ChainClass>("chain::Second"),
                                   com::MakeDescriptor<ChainClass>("chain::Third")};
  chain[0].m_Next = &chain[1];
  chain[1].m_Next = &chain[2];

  manager.AddModule(chain, 4);
  EXPECT_EQ(manager.GetCount(), staticCount + 3);
  com::ClassEntry* library = manager.FindByNameAndModule(4, "storagetest::Shared");
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->m_pDescriptor, &chain[0]);
  com::ClassEntry* statik = manager.FindByNameAndModule(com::kStaticModuleId, "storagetest::Shared");
  ASSERT_NE(statik, nullptr);
  EXPECT_EQ(statik->m_pDescriptor, &g_StaticSharedDescriptor);
  EXPECT_EQ(manager.FindByNameAndModule(5, "storagetest::Shared"), nullptr);
  // With the same name in two modules, a lookup by name alone may give either entry; callers who
  // care have to pass the module id.
  com::ClassEntry* either = manager.FindByName("storagetest::Shared");
  ASSERT_NE(either, nullptr);
  EXPECT_TRUE(either == library || either == statik);
  EXPECT_EQ(manager.FindByDescriptor(&chain[2])->m_ModuleId, 4);

  // Removal is by the head of the chain, not by module id, so the same pointer that was added has
  // to be passed.
  manager.RemoveModule(chain);
  EXPECT_EQ(manager.GetCount(), staticCount);
  EXPECT_EQ(manager.FindByName("chain::Second"), nullptr);
  EXPECT_EQ(manager.FindByNameAndModule(4, "storagetest::Shared"), nullptr);
  EXPECT_EQ(manager.FindByName("storagetest::Shared")->m_pDescriptor, &g_StaticSharedDescriptor);
  // An empty chain is accepted and adds nothing.
  manager.AddModule(nullptr, 9);
  EXPECT_EQ(manager.GetCount(), staticCount);
}

TEST(ClassManager, DumpCountsEveryClassAndPrintsFullWidthAddresses) {
  com::ClassManager manager;
  const std::string table = manager.FormatTable();
  // With a start position of 0, rfind can match only at the very beginning, so this checks that
  // the table starts with the heading.
  EXPECT_EQ(table.rfind("ClassName", 0), 0u);
  const std::string count = "\n" + std::to_string(com::g_Registry.m_Count) + " classe(s) registered through com system\n\n";
  EXPECT_NE(table.find(count), std::string::npos) << table;
  // One line per class, each with three addresses of 16 digits.
  EXPECT_EQ(CountLines(table, " 0x"), 3 * com::g_Registry.m_Count);
  // The trailing space keeps a longer class name with the same beginning from matching.
  const size_t line = table.find("com::ClassManager ");
  ASSERT_NE(line, std::string::npos);
  const size_t address = table.find(" 0x", line);
  // Skips the three characters of " 0x" and takes 17: sixteen digits and the character behind
  // them. A first non-digit at index 16 proves the address has exactly sixteen.
  const std::string digits = table.substr(address + 3, 17);
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), 16u) << digits;
}

// The module table over a bound class manager, with the test library.
class ModuleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { m_SavedModuleId = com::ModuleTable::GetNextModuleId(); }
  void TearDown() override { com::ModuleTable::SetNextModuleId(m_SavedModuleId); }

  // Binds the manager the table registers with. Tables are local to the test bodies, so their
  // destructors unload while this binding still exists.
  ScopedBinding m_Manager{"com::ClassManager", "com::ClassManagerInterface"};
  int32_t m_SavedModuleId = 0;
};

// Asks the loaded library for the values its object was started and shut down with. The function
// is looked up on each call, as its address may change when the library is loaded again. The row
// must be loaded.
void LibraryState(const com::ModuleRow* row, int32_t* initialised, int32_t* shutDown) {
  auto state = reinterpret_cast<void (*)(int32_t*, int32_t*)>(win32::GetProcAddress(row->m_Module, "StorageTest_State"));
  ASSERT_NE(state, nullptr);
  state(initialised, shutDown);
}

TEST_F(ModuleTableTest, ALibraryRegistersOnLoadAndUnregistersOnUnload) {
  com::ClassManagerInterface* manager = com::g_pClassManager.Get();
  ASSERT_NE(manager, nullptr);
  // Starting from 0 makes the ids predictable: the first load gets 0 and the second 1.
  com::ModuleTable::SetNextModuleId(0);
  com::ModuleTable table;
  // Adding a row only records what to load; the library is not registered until Load.
  const uint32_t row = table.AddLibrary(STORAGE_TEST_MODULE_PATH, "StorageTest_Start", 5, "Library_storagetest", 2);
  EXPECT_EQ(table.GetRow(row)->m_ModuleId, com::kModuleNotLoaded);
  EXPECT_EQ(manager->FindByName("Library_storagetest"), nullptr);

  ASSERT_EQ(table.Load(row, 33), com::kLoadDone);
  const com::ModuleRow* r = table.GetRow(row);
  EXPECT_EQ(r->m_ModuleId, 0);
  EXPECT_EQ(table.FindRowByModule(0), static_cast<int32_t>(row));
  ASSERT_NE(manager->FindByNameAndModule(0, "storagetest::Shared"), nullptr);
  EXPECT_NE(manager->FindByNameAndModule(0, "storagetest::Shared")->m_pDescriptor, &g_StaticSharedDescriptor);
  ASSERT_NE(r->m_pObject, nullptr);
  EXPECT_EQ(r->m_pObject->GetKind(), 8u);
  int32_t initialised = 0, shutDown = 0;
  LibraryState(r, &initialised, &shutDown);
  EXPECT_EQ(initialised, 33);
  // Still -1, as no shutdown has been run yet.
  EXPECT_EQ(shutDown, -1);

  // Loading the loaded row again changes nothing: no second registration
  // under a new module id, no second object.
  com::ModuleObject* object = r->m_pObject;
  auto* concrete = dynamic_cast<com::ClassManager*>(manager);
  ASSERT_NE(concrete, nullptr);
  // The total also catches duplicates of classes that this test does not name.
  const uint32_t classes = concrete->GetCount();
  ASSERT_EQ(table.Load(row, 34), com::kLoadDone);
  EXPECT_EQ(r->m_ModuleId, 0);
  EXPECT_EQ(com::ModuleTable::GetNextModuleId(), 1);
  EXPECT_EQ(manager->FindByNameAndModule(1, "storagetest::Shared"), nullptr);
  EXPECT_EQ(concrete->GetCount(), classes);
  EXPECT_EQ(r->m_pObject, object);
  LibraryState(r, &initialised, &shutDown);
  // Still 33 and not 34: the repeated load did not start the object a second time.
  EXPECT_EQ(initialised, 33);

  // The object is shut down while its library is still there.
  EXPECT_TRUE(table.Unload(row, 44));
  EXPECT_EQ(r->m_ModuleId, com::kModuleNotLoaded);
  EXPECT_EQ(r->m_pObject, nullptr);
  EXPECT_EQ(manager->FindByName("Library_storagetest"), nullptr);
  EXPECT_EQ(manager->FindByName("storagetest::Shared")->m_pDescriptor, &g_StaticSharedDescriptor);
  EXPECT_EQ(table.FindRowByModule(0), -1);

  // Loaded again: a new module id; the static-chain class is untouched.
  ASSERT_EQ(table.Load(row, 1), com::kLoadDone);
  // Ids are not reused: after the unload the same row gets the next number, and 0 stays retired.
  EXPECT_EQ(r->m_ModuleId, 1);
  LibraryState(r, &initialised, &shutDown);
  EXPECT_EQ(initialised, 1);
  // The table's destructor unloads it.
}

TEST_F(ModuleTableTest, FailuresLeaveRowsAsTheyWere) {
  // A known next id lets the test see whether a failed load used one up, and under which id
  // classes could have been left behind.
  com::ModuleTable::SetNextModuleId(7);
  com::ModuleTable table;
  const uint32_t missing = table.AddLibrary("/nonexistent/libnothing.so", "StorageTest_Start", 0, nullptr, 2);
  const uint32_t noEntry = table.AddLibrary(STORAGE_TEST_MODULE_PATH, "NoSuchEntry", 0, nullptr, 2);
  const uint32_t wrongObject = table.AddLibrary(STORAGE_TEST_MODULE_PATH, "StorageTest_Start", 0, "storagetest::Nothing", 2);
  EXPECT_EQ(table.Load(missing, 0), com::kLoadFailed);
  EXPECT_EQ(table.GetRow(missing)->m_Module, nullptr);
  // The library opens but lacks the named entry, so this fails later than the missing file, with
  // its own result and with the library handle already stored.
  EXPECT_EQ(table.Load(noEntry, 0), com::kLoadNoEntry);
  EXPECT_EQ(table.GetRow(noEntry)->m_ModuleId, com::kModuleNotLoaded);
  EXPECT_NE(table.GetRow(noEntry)->m_Module, nullptr);  // kept; freed by the table
  EXPECT_EQ(com::ModuleTable::GetNextModuleId(), 7);
  // An object the library does not register fails the load and undoes it.
  EXPECT_EQ(table.Load(wrongObject, 0), com::kLoadFailed);
  EXPECT_EQ(table.GetRow(wrongObject)->m_ModuleId, com::kModuleNotLoaded);
  // The counter still stood at 7 before this load, so 7 is the id under which its classes would
  // remain if the registration were not undone.
  EXPECT_EQ(com::g_pClassManager->FindByNameAndModule(7, "storagetest::Shared"), nullptr);
  // Rows that do not exist.
  EXPECT_EQ(table.Load(999, 0), com::kLoadFailed);
  EXPECT_FALSE(table.Unload(999, 0));
}

TEST_F(ModuleTableTest, StaticRowsCreateTheirObjectFromTheStaticChain) {
  com::ModuleTable table;
  // A static row without an object name has nothing to create, so loading it just marks it as
  // loaded, and doing so twice is accepted.
  const uint32_t plain = table.AddStatic(nullptr, 2);
  const uint32_t first = table.AddStatic("storagetest::Shared", 2);
  EXPECT_EQ(table.FindRowByModule(com::kStaticModuleId), -1);
  EXPECT_EQ(table.Load(plain, 0), com::kLoadDone);
  EXPECT_EQ(table.Load(plain, 0), com::kLoadDone);
  EXPECT_EQ(table.GetRow(plain)->m_pObject, nullptr);
  // Not a module object: refused, the row stays not loaded.
  EXPECT_EQ(table.Load(first, 0), com::kLoadFailed);
  // Both rows are static, but the refused one does not carry the static module id, so the search
  // finds plain.
  EXPECT_EQ(table.FindRowByModule(com::kStaticModuleId), static_cast<int32_t>(plain));
  EXPECT_TRUE(table.Unload(plain, 0));
  EXPECT_EQ(table.FindRowByModule(com::kStaticModuleId), -1);
}

}  // namespace
}  // namespace storagetest
