// Instances of script data objects: made from registered model classes
// only, fed the object's data, reached through callback trampolines on the
// object's list, on other modifiers and in the world's global buckets, and
// unlinked, re-pointed, duplicated and released.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dialogfixture.h"
#include "engine/kernel/tests/servicestubs.h"
#include "kernel/color/colorcurve.h"
#include "scriptdatafixture.h"
#include "kernel/com/registry.h"
#include "kernel/config/configtext.h"
#include "kernel/mem/allocatorinterface.h"
#include "testsupport/resource/resourcetestutil.h"
#include "ui/valuetypes.h"
#include "ui/scriptdataobject.h"
#include "ui/scriptmodels.h"
#include "world/globalcallback.h"
#include "world/text.h"
#include "world/worldmanager.h"

namespace {

using ui::ScriptDataInstance;
using ui::ScriptDataObject;
using ui::ScriptDataVisitor;

// What the test model's instances saw; reset by the fixture.
struct Probe {
  // live goes up in LineModel's constructor and down in its destructor, so a value left above 0
  // means an instance outlived its object. made is not lowered and also counts NotAModel, which
  // shows whether a constructor ran at all.
  int live = 0;
  int made = 0;
  int resolved = 0;
  int calls = 0;
  const ScriptDataInstance* caller = nullptr;
  std::vector<uint8_t> callData;
  ui::ScriptDataCallbackRecord record{};
  Modifier* other = nullptr;  // a modifier the instances hang callbacks on
  uint32_t visited = 0;       // nodes the last callback visit treated there
  void* foreign = nullptr;    // an item of a reflected field of an unknown class
  std::vector<data::Enum*> enums;  // made by reads, in order
  std::vector<ui::ReflectedField> hold;  // handed to the instance by data starting 0xE2
};
Probe g_Probe;

class EchoTranslator final : public ui::ScriptTranslator {
 public:
  const char16_t* Translate(const char16_t* key, uint32_t, const char16_t* const*) override {
    return std::u16string_view(key) == u"7" ? u"seven" : nullptr;
  }
};

// The model under test. It reports to g_Probe, except for the bytes it read, which stay in the
// instance so that two live instances can be told apart. The first data byte picks its behaviour:
// 0xEE refuses the data, 0xE1 adds two reflected fields made here, 0xE2 adds the fields the test
// put in g_Probe.hold; other data is just stored.
class LineModel final : public ScriptDataInstance {
 public:
  LineModel() {
    ++g_Probe.live;
    ++g_Probe.made;
  }
  ~LineModel() override { --g_Probe.live; }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  // Returning false while reading makes the object drop the new instance; the other modes accept.
  // Whatever mode is neither reading nor resolving is taken as a visit of callbacks, and there the
  // model offers the list of g_Probe.other, which is how nodes hung on another modifier get
  // unlinked or re-pointed.
  bool Visit(ScriptDataVisitor& visitor) override {
    switch (visitor.GetMode()) {
      case ScriptDataVisitor::Mode::kReadData:
        // A first byte of 0xEE is data this model does not accept.
        if (visitor.mu32_DataSize != 0 && visitor.mp_Data[0] == 0xEE) return false;
        m_Read.assign(visitor.mp_Data, visitor.mp_Data + visitor.mu32_DataSize);
        // A first byte of 0xE1 makes the instance hold an enumeration and
        // a reference the engine does not know how to give back.
        if (!m_Read.empty() && m_Read[0] == 0xE1) {
          ui::ReflectedField enums{ui::ReflectedField::kCodeObjectArray, ui::ReflectedField::kEnumRefClass, {}};
          // Built by placement in memory from the engine's allocator, since the value is given up
          // through data::Enum::Release and not by delete.
          void* memory = mem::GetAllocator()->Alloc(sizeof(data::Enum));
          auto* value = new (memory) data::Enum();
          // Held by the instance and by whoever else loaded it.
          if (loa::g_pInterface != nullptr) loa::g_pInterface->SetRefCount(value, 2);
          g_Probe.enums.push_back(value);
          enums.m_Items.push_back(value);
          // The item is the address of an int in the test, under a class id that the release does
          // not handle. The int's value is checked afterwards to show that it was left alone.
          ui::ReflectedField other{ui::ReflectedField::kCodeObjectArray, 0x1234, {g_Probe.foreign}};
          visitor.mp_Fields->push_back(std::move(enums));
          visitor.mp_Fields->push_back(std::move(other));
        }
        if (!m_Read.empty() && m_Read[0] == 0xE2)
          for (const ui::ReflectedField& field : g_Probe.hold) visitor.mp_Fields->push_back(field);
        return true;
      case ScriptDataVisitor::Mode::kResolve:
        ++g_Probe.resolved;
        return true;
      default:
        g_Probe.visited = visitor.VisitCallbacks(g_Probe.other);
        return true;
    }
  }
  void OnCallback(const uint8_t* data, uint32_t size, const ui::ScriptDataCallbackRecord& record) override {
    ++g_Probe.calls;
    g_Probe.caller = this;
    g_Probe.callData.assign(data, data + size);
    g_Probe.record = record;
  }
  ui::ScriptTranslator* GetTranslator() override { return &m_Translator; }

  std::vector<uint8_t> m_Read;

 private:
  EchoTranslator m_Translator;
};

// The descriptor needs the complete class, so it comes after it, and GetClassDescriptor is defined
// below the descriptor it returns. The registration follows in the same source, which fixes the
// order: namespace-level objects of one source are initialised from top to bottom.
com::ClassDescriptor g_LineModelClass = com::MakeDescriptor<LineModel>("TestDialogs::TXDLine");
const com::ClassRegistration g_LineModelRegistration(g_LineModelClass);
com::ClassDescriptor* LineModel::GetClassDescriptor() const { return &g_LineModelClass; }

// A registered component that is not a script model.
class NotAModel final : public com::Component {
 public:
  NotAModel() { ++g_Probe.made; }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
};
com::ClassDescriptor g_NotAModelClass = com::MakeDescriptor<NotAModel>("TestDialogs::NotAModel");
const com::ClassRegistration g_NotAModelRegistration(g_NotAModelClass);
com::ClassDescriptor* NotAModel::GetClassDescriptor() const { return &g_NotAModelClass; }

const LineModel* InstanceOf(const ScriptDataObject& object) { return dynamic_cast<const LineModel*>(object.GetInstance()); }

// m_Model makes the component class a script model for the length of a test; the com registration
// alone does not, as the NotAModel case shows. It is built before SetUp and destroyed after
// TearDown. A test's local objects are gone before TearDown, so their instances are counted down
// before the probe is reset.
class ScriptDataInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_Probe = Probe{}; }
  void TearDown() override { g_Probe = Probe{}; }

  // An object holding data under the test model, its instance made.
  static void Feed(ScriptDataObject& object, std::vector<uint8_t> data) {
    // The data goes in before the name because naming the model is what makes the instance, and
    // the instance reads the data at that moment. A failed assertion here leaves only this helper,
    // not the calling test.
    ASSERT_TRUE(object.SetData(0xC4A7, data.data(), static_cast<uint32_t>(data.size())));
    object.SetModelName("TestDialogs::TXDLine");
  }

  ui::ScriptModelRegistration m_Model{g_LineModelClass};
};

TEST_F(ScriptDataInstanceTest, OnlyRegisteredModelsGetAnInstanceThatReadsTheData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool instance;
  };
  const Case cases[] = {
      {"TestDialogs::TXDLine", {1, 2, 3}, true},
      {"TestDialogs::TXDLine", {}, true},
      {"TestDialogs::TXDLine", {0xEE, 1}, false},  // refused by the model
      {"TestDialogs::NotAModel", {1}, false},      // registered, but not a model
      {"dialog::Services", {1}, false},
      {"Nobody::TXDLine", {1}, false},
      {"", {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_Probe = Probe{};
    ScriptDataObject object;
    ASSERT_TRUE(object.SetData(0xC4A7, c.data.data(), static_cast<uint32_t>(c.data.size())));
    object.SetModelName(c.name);
    EXPECT_EQ(object.GetInstance() != nullptr, c.instance);
    EXPECT_EQ(object.GetInstanceIndex(), c.instance ? 0 : -1);
    EXPECT_EQ(g_Probe.live, c.instance ? 1 : 0) << "a refused instance is destroyed";
    // The two refusals differ: for data starting 0xEE an instance is built, says no and is
    // destroyed, while a component that is no model must be turned down before its constructor
    // runs, so made stays 0.
    if (std::strcmp(c.name, "TestDialogs::NotAModel") == 0) {
      EXPECT_EQ(g_Probe.made, 0) << "never constructed";
    }
    if (c.instance) {
      EXPECT_EQ(InstanceOf(object)->m_Read, c.data);
    }
  }
  EXPECT_EQ(g_Probe.live, 0) << "destroying the object destroys its instance";
}

TEST_F(ScriptDataInstanceTest, TrampolinesCallTheInstanceWithTheObjectsDataUntilItIsReleased) {
  // The world and the other modifier are declared before the object and so outlive it, as its
  // release reaches into both.
  WorldManager world;
  ScriptDataObject other;
  g_Probe.other = &other;
  ScriptDataObject object;
  Feed(object, {4, 5, 6});
  ASSERT_NE(object.GetInstance(), nullptr);
  ASSERT_NE(object.AddInstanceCallback(0x77), nullptr);
  ASSERT_NE(object.AddGlobalInstanceCallback(3, GlobalCallbackKind::kPerView), nullptr);
  // A node the instance hung on another modifier, as a script would.
  const ModifierCallback* own = object.mp_Callbacks;
  // The function and the four data words are what bind a node to its object and instance, so
  // copying them gives a second trampoline to the same instance. The new key, 0x78, lets the test
  // raise it apart from 0x77.
  ModifierCallback* foreign =
      other.AddCallback(own->mp_Function, 0x78, own->m_Data[0], own->m_Data[1], own->m_Data[2], own->m_Data[3]);
  ASSERT_NE(foreign, nullptr);

  int argument = 0;
  // Raising 0x76 matches no node. The next three steps each reach the instance by one route: the
  // object's own list under 0x77, the world's per-view bucket, and the other modifier under 0x78,
  // which makes 3 calls.
  object.RaiseCallbacks(0x76, &argument);
  EXPECT_EQ(g_Probe.calls, 0) << "another key";
  object.RaiseCallbacks(0x77, &argument);
  world.CallGlobalCallbacks(GlobalCallbackKind::kPerView, &argument);
  other.RaiseCallbacks(0x78, &argument);
  ASSERT_EQ(g_Probe.calls, 3);
  EXPECT_EQ(g_Probe.caller, object.GetInstance());
  EXPECT_EQ(g_Probe.callData, (std::vector<uint8_t>{4, 5, 6}));
  EXPECT_EQ(g_Probe.record.mp_Argument, &argument);
  EXPECT_EQ(g_Probe.record.mu32_Size, 140u);
  EXPECT_EQ(g_Probe.record.mu32_Type, 0xA423B612u);
  EXPECT_EQ(g_Probe.record.mu32_Spare, 0u);

  object.ReleaseInstance();
  EXPECT_EQ(g_Probe.live, 0);
  EXPECT_EQ(object.GetInstance(), nullptr);
  EXPECT_EQ(object.GetModelClass(), nullptr);
  EXPECT_EQ(object.GetInstanceIndex(), -1);
  // Only the node on the other modifier is counted here; the object's own node and the global
  // record are reached without the model's help.
  EXPECT_EQ(g_Probe.visited, 1u) << "the instance handed the other modifier's list";
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kPerView), 0u);
  // The order matters: an unlinked node stays on its list until a raise walks it, so HasCallbacks
  // is checked after these calls.
  object.RaiseCallbacks(0x77, &argument);
  other.RaiseCallbacks(0x78, &argument);
  world.CallGlobalCallbacks(GlobalCallbackKind::kPerView, &argument);
  EXPECT_EQ(g_Probe.calls, 3) << "nothing reaches the released instance";
  EXPECT_FALSE(object.HasCallbacks()) << "the unlinked node was freed by the next raise";
  EXPECT_FALSE(other.HasCallbacks());
  EXPECT_EQ(object.AddInstanceCallback(0x77), nullptr) << "no instance, no callback";
}

TEST_F(ScriptDataInstanceTest, ReleasingFromInsideItsOwnCallbackIsSafe) {
  // An instance whose callback releases it: the raise walking the list
  // must not touch the freed node (ASan).
  struct Releaser {
    static void Call(ModifierCallback* node, void*) {
      reinterpret_cast<ScriptDataObject*>(node->m_Data[0])->ReleaseInstance();
    }
  };
  ScriptDataObject object;
  Feed(object, {1});
  ASSERT_NE(object.AddInstanceCallback(0x10), nullptr);
  // Added after the trampoline so that it runs before it. In the other order the trampoline would
  // run first and calls would be 1.
  object.AddCallback(&Releaser::Call, 0x10, reinterpret_cast<uintptr_t>(&object));
  object.RaiseCallbacks(0x10, nullptr);
  EXPECT_EQ(g_Probe.calls, 0) << "the releaser runs first (newest node) and the trampoline node is unlinked";
  EXPECT_EQ(object.GetInstance(), nullptr);
  EXPECT_EQ(g_Probe.live, 0);
}

TEST_F(ScriptDataInstanceTest, RepointMovesEveryCallbackOfThePreviousInstanceToTheCurrentOne) {
  WorldManager world;
  ScriptDataObject other;
  g_Probe.other = &other;
  ScriptDataObject object;
  Feed(object, {9});
  ScriptDataInstance* first = object.GetInstance();
  ModifierCallback* node = object.AddInstanceCallback(0x20);
  GlobalCallback* record = object.AddGlobalInstanceCallback(63, GlobalCallbackKind::kPerView);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(record, nullptr);
  other.AddCallback(node->mp_Function, 0x21, node->m_Data[0], node->m_Data[1], node->m_Data[2], node->m_Data[3]);
  // A second instance runs the same data while the first is still held.
  ui::ScriptInstanceHolder* held = object.GetHolder();
  // The extra reference keeps the first instance alive through DropInstance. The holder has to be
  // fetched before the drop, and with the first still in memory the second cannot get the same
  // address, so comparing the two pointers means something.
  held->AddStrong();
  // Unlike ReleaseInstance, this leaves the callbacks linked; the three are still found below when
  // asked for by the first instance.
  object.DropInstance();
  ASSERT_TRUE(object.CreateInstance());
  ScriptDataInstance* second = object.GetInstance();
  ASSERT_NE(second, first);
  EXPECT_EQ(g_Probe.live, 2);

  object.RaiseCallbacks(0x20, nullptr);
  EXPECT_EQ(g_Probe.calls, 0) << "a node of an instance the object no longer runs is stale";
  // The count is of the callbacks changed: 1 on the object's list, 1 on the other modifier and 1
  // global record. A repeat gives 0, since they now name the second instance.
  EXPECT_EQ(object.ApplyCallbacks(true, first), 3u) << "own list, other modifier, global record";
  object.RaiseCallbacks(0x20, nullptr);
  other.RaiseCallbacks(0x21, nullptr);
  world.CallGlobalCallbacks(GlobalCallbackKind::kPerView, nullptr);
  EXPECT_EQ(g_Probe.calls, 3);
  EXPECT_EQ(g_Probe.caller, second);
  EXPECT_EQ(object.ApplyCallbacks(true, first), 0u) << "nothing names the first any more";

  held->DropStrong();
  EXPECT_EQ(g_Probe.live, 1) << "the last strong reference destroyed the first instance";
  // Unlinking: the instance's callbacks go, with every global one the
  // object owns.
  EXPECT_EQ(object.ApplyCallbacks(false, nullptr), 2u);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kPerView), 0u);
  EXPECT_NE(object.GetInstance(), nullptr) << "unlinking keeps the instance";
}

TEST_F(ScriptDataInstanceTest, DuplicateCopiesDataAndModelAndMakesItsOwnInstance) {
  WorldManager world;
  ScriptDataObject object;
  Feed(object, {7, 8});
  // Sets bits 0, 29 and 30, so the copy can be checked both for a flag that is carried over and
  // for two that are not.
  object.mu32_Flags |= 0x60000001u;
  object.mu16_Id = 12;
  object.AddInstanceCallback(0x30);
  object.AddGlobalInstanceCallback(0, GlobalCallbackKind::kPerView);
  int owner = 0;
  // A null target makes a new object, which the caller must delete; further down a given target is
  // filled and returned itself.
  Modifier* made = object.Duplicate(&owner, 0, nullptr);
  auto* copy = dynamic_cast<ScriptDataObject*>(made);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mp_Owner, &owner);
  EXPECT_EQ(copy->mu16_Id, 12);
  EXPECT_EQ(copy->mu32_Flags & 0x60000000u, 0u) << "bits 29 and 30 are not copied";
  EXPECT_EQ(copy->mu32_Flags & 1u, 1u);
  EXPECT_EQ(copy->GetModelName(), "TestDialogs::TXDLine");
  EXPECT_EQ(copy->GetModelClass(), &g_LineModelClass);
  ASSERT_EQ(copy->GetDataSize(), 2u);
  EXPECT_NE(copy->GetData(), object.GetData()) << "a buffer of its own";
  EXPECT_EQ(copy->GetDataChunk(), 0xC4A7u);
  ASSERT_NE(copy->GetInstance(), nullptr);
  EXPECT_NE(copy->GetInstance(), object.GetInstance());
  EXPECT_EQ(InstanceOf(*copy)->m_Read, (std::vector<uint8_t>{7, 8}));
  EXPECT_FALSE(copy->HasCallbacks()) << "callbacks stay with the original";
  EXPECT_EQ(g_Probe.live, 2);
  // Releasing the copy leaves the original's global callback alone.
  delete copy;
  EXPECT_EQ(g_Probe.live, 1);
  EXPECT_EQ(world.CountGlobalCallbacks(GlobalCallbackKind::kPerView), 1u);
  // Duplicating onto an existing object replaces what it held.
  ScriptDataObject target;
  Feed(target, {1, 1, 1, 1});
  ASSERT_EQ(object.Duplicate(&owner, 0, &target), &target);
  EXPECT_EQ(InstanceOf(target)->m_Read, (std::vector<uint8_t>{7, 8}));
  // The original's instance and the target's new one; had the target's old instance stayed, this
  // would be 3.
  EXPECT_EQ(g_Probe.live, 2);
  // A plain object without a model duplicates without an instance.
  ScriptDataObject bare;
  Modifier* bareCopy = bare.Duplicate(&owner, 0, nullptr);
  ASSERT_NE(bareCopy, nullptr);
  EXPECT_EQ(static_cast<ScriptDataObject*>(bareCopy)->GetInstance(), nullptr);
  delete bareCopy;
}

// Each enumeration starts with 2 references, one for the instance and one that the test gives back
// at the end. The first read's value drops to 1 on the second read and must stay there when the
// instance is released; the second's drops from 2 to 1 at that release, and the third's when the
// object is destroyed.
TEST_F(ScriptDataInstanceTest, ReleasingGivesBackTheEnumerationsItsFieldsHoldOnce) {
  // Must exist before the object is fed: the model sets the counts of 2 only when a loader
  // interface is bound. It outlives the object, whose destructor gives references back.
  restest::FakePreloader preloader;
  int foreign = 5;
  g_Probe.foreign = &foreign;
  {
    ScriptDataObject object;
    Feed(object, {0xE1});
    ASSERT_EQ(object.GetReflectedFields().size(), 2u);
    ASSERT_TRUE(object.VisitData()) << "reading again gives back the first read's references";
    ASSERT_EQ(g_Probe.enums.size(), 2u);
    EXPECT_EQ(preloader.GetRefCount(g_Probe.enums[0]), 1);
    EXPECT_EQ(preloader.GetRefCount(g_Probe.enums[1]), 2);
    object.ReleaseInstance();
    EXPECT_TRUE(object.GetReflectedFields().empty());
    EXPECT_EQ(preloader.GetRefCount(g_Probe.enums[0]), 1) << "released once only";
    EXPECT_EQ(preloader.GetRefCount(g_Probe.enums[1]), 1);
    EXPECT_EQ(foreign, 5) << "an item of an unknown class is left to its owner";
    // The object's destruction gives back what a new instance holds.
    object.SetModelName("TestDialogs::TXDLine");
    // The release left the data in place, so naming the model again is enough to make and feed a
    // new instance, which adds the third value.
    ASSERT_EQ(g_Probe.enums.size(), 3u);
  }
  EXPECT_EQ(preloader.GetRefCount(g_Probe.enums[2]), 1);
  for (data::Enum* value : g_Probe.enums) data::Enum::Release(value);
  EXPECT_TRUE(preloader.m_Counts.empty());
}

// The material and texture owners, recording what they are given back.
class ReleasedMaterials final : public ksvc::Registered<ReleasedMaterials, ksvc::MaterialsStub> {
 public:
  static constexpr const char* kImplementationName = "uitest::ReleasedMaterials";
  // Only notes the pointer and touches nothing behind it, so a test may pass the address of a
  // plain int.
  void ReleaseMaterialList(renderer::MaterialListHandle* list) override { m_Released.push_back(list); }
  std::vector<void*> m_Released;
};
class ReleasedTextures final : public ksvc::Registered<ReleasedTextures, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "uitest::ReleasedTextures";
  void ReleaseTexture(Texture** holder) override {
    m_Released.push_back(*holder);
    *holder = nullptr;
  }
  std::vector<void*> m_Released;
};

TEST_F(ScriptDataInstanceTest, ReleasingGivesBackMaterialsTexturesCurvesAndKeyedTextsToTheirOwners) {
  restest::FakePreloader preloader;
  ksvc::ScopedService<ReleasedMaterials> materials("materials::ServicesInterface");
  ksvc::ScopedService<ReleasedTextures> textures("renderer::ServicesInterface");
  ASSERT_NE(materials.Get(), nullptr);
  ASSERT_NE(textures.Get(), nullptr);
  int material = 1, texture = 2, foreign = 3;
  ColorCurve model{};
  ColorCurve* curve = ColorCurve::Clone(&model);
  auto* keyed = new KeyedTextResource;
  // Each held by the instance and by one other owner.
  preloader.SetRefCount(curve, 2);
  preloader.SetRefCount(keyed, 2);
  using F = ui::ReflectedField;
  // Six fields, four of which have an owner to go back to. The null material, the unknown class id
  // and the unknown field code 48 must be passed over without stopping the rest.
  g_Probe.hold = {F{F::kCodeObjectArray, F::kMaterialRefClass, {&material, nullptr}},
                  F{F::kCodeObjectArray, F::kTextureRefClass, {&texture}},
                  F{F::kCodeColorCurve, 0, {curve}},
                  F{F::kCodeKeyedResource, 0, {keyed}},
                  F{F::kCodeObjectArray, 0x1234, {&foreign}},
                  F{48, 0, {&foreign}}};
  // Two rounds take the curve and the keyed text from 2 references to 1 and then to 0. A third
  // would use freed objects.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ScriptDataObject object;
    Feed(object, {0xE2});
    ASSERT_EQ(object.GetReflectedFields().size(), 6u);
    EXPECT_TRUE(materials->m_Released.empty());
    object.ReleaseInstance();
    EXPECT_TRUE(object.GetReflectedFields().empty());
    EXPECT_EQ(materials->m_Released, std::vector<void*>{&material}) << "null items are skipped";
    EXPECT_EQ(textures->m_Released, std::vector<void*>{&texture});
    materials->m_Released.clear();
    textures->m_Released.clear();
    if (round == 0) {
      // The other owners' references remain; the second round's release
      // is the last and frees both (ASan sees a leak or a second free).
      EXPECT_EQ(preloader.GetRefCount(curve), 1);
      EXPECT_EQ(preloader.GetRefCount(keyed), 1);
    }
  }
  EXPECT_TRUE(preloader.m_Counts.empty());
  EXPECT_EQ(foreign, 3);
  // The list still names the freed curve and keyed text, so it is emptied.
  g_Probe.hold.clear();
}

TEST_F(ScriptDataInstanceTest, TheLoaderGivesAnObjectRunningItsModelOrNothing) {
  restest::FakeFileSystem files;
  files.Add(0x901, uitest::ScriptDataFile(3, "TestDialogs::TXDLine", {4, 2}));
  files.Add(0x902, uitest::ScriptDataFile(3, "TestDialogs::TXDLine", {4, 2}, {}, 9));  // damaged
  files.Add(0x903, uitest::ScriptDataFile(3, "Nobody::TXDLine", {4, 2}));
  int owner = 0;
  ScriptDataObject* object = ScriptDataObject::CreateFromResource(&owner, 0x901);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->mp_Owner, &owner);
  ASSERT_NE(InstanceOf(*object), nullptr);
  EXPECT_EQ(InstanceOf(*object)->m_Read, (std::vector<uint8_t>{4, 2}));
  delete object;
  EXPECT_EQ(ScriptDataObject::CreateFromResource(&owner, 0x902), nullptr);
  EXPECT_EQ(ScriptDataObject::CreateFromResource(&owner, 0x404), nullptr) << "does not open";
  EXPECT_EQ(g_Probe.live, 0);
  object = ScriptDataObject::CreateFromResource(&owner, 0x903);
  ASSERT_NE(object, nullptr) << "a model without a class loads, with no instance";
  EXPECT_EQ(object->GetInstance(), nullptr);
  EXPECT_EQ(object->GetDataSize(), 2u);
  delete object;
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST_F(ScriptDataInstanceTest, ResolveAndTranslateGoThroughTheInstance) {
  ScriptDataObject object;
  EXPECT_EQ(object.Translate(u"7", 0, nullptr), nullptr) << "no instance";
  object.ResolveReferences();
  EXPECT_EQ(g_Probe.resolved, 0);
  Feed(object, {1});
  object.ResolveReferences();
  EXPECT_EQ(g_Probe.resolved, 1);
  ASSERT_NE(object.Translate(u"7", 0, nullptr), nullptr);
  EXPECT_EQ(std::u16string(object.Translate(u"7", 0, nullptr)), u"seven");
  EXPECT_EQ(object.Translate(u"8", 0, nullptr), nullptr);
  EXPECT_EQ(object.GetHolder()->mi32_Strong.load(), 1) << "the call's reference is given back";
}

// A model with a run operation: it records each run, and may release the
// object's instance from inside the run.
class RunningLineModel final : public ui::ScriptModelRegistration {
 public:
  // One recorded run. liveDuring is the number of instances alive while Run was still executing,
  // which shows whether a release from inside destroyed the instance too early.
  struct Run_ {
    int tag;
    int32_t index;
    const ScriptDataInstance* instance;
    std::vector<uint8_t> data;
    uint8_t flag;
    int liveDuring;
  };
  // Registers the same class as the fixture's m_Model, so one class has several records and the
  // newest one decides what runs.
  explicit RunningLineModel(int tag) : ScriptModelRegistration(g_LineModelClass), m_Tag(tag) {}
  void Run(int32_t index, ScriptDataInstance* instance, const uint8_t* data, uint32_t size, uint8_t flag) override {
    // The release comes before the run is recorded, so the data is read and the live count taken
    // after it. This works only while CallModel keeps its own hold on the instance and the bytes
    // stay valid.
    if (mp_Release != nullptr) mp_Release->ReleaseInstance();
    m_Runs.push_back({m_Tag, index, instance, std::vector<uint8_t>(data, data + size), flag, g_Probe.live});
  }
  std::vector<Run_> m_Runs;
  ScriptDataObject* mp_Release = nullptr;

 private:
  int m_Tag;
};

TEST_F(ScriptDataInstanceTest, CallModelRunsTheLatestRecordOfTheModelClassOnTheInstance) {
  ScriptDataObject object;
  EXPECT_FALSE(object.CallModel(1)) << "no model class";
  Feed(object, {9, 8});
  EXPECT_TRUE(object.CallModel(1)) << "a model that runs nothing";

  // Made after the object got its instance, yet used by the next call: the record is looked up
  // when the model is called.
  RunningLineModel first(1);
  ASSERT_TRUE(object.CallModel(3));
  ASSERT_EQ(first.m_Runs.size(), 1u);
  EXPECT_EQ(first.m_Runs[0].index, 0);
  EXPECT_EQ(first.m_Runs[0].instance, object.GetInstance());
  EXPECT_EQ(first.m_Runs[0].data, (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(first.m_Runs[0].flag, 3u);
  {
    RunningLineModel second(2);
    ASSERT_TRUE(object.CallModel(0));
    EXPECT_EQ(second.m_Runs.size(), 1u) << "the latest record runs";
    EXPECT_EQ(first.m_Runs.size(), 1u);
  }
  ASSERT_TRUE(object.CallModel(0));
  EXPECT_EQ(first.m_Runs.size(), 2u) << "the earlier record again once the later one is gone";

  // A run that releases the instance keeps it alive until it returns.
  first.mp_Release = &object;
  // While Run executes live is still 1; when CallModel returns, its reference was the last one and
  // live is 0.
  ASSERT_TRUE(object.CallModel(4));
  ASSERT_EQ(first.m_Runs.size(), 3u);
  EXPECT_EQ(first.m_Runs[2].liveDuring, 1);
  EXPECT_EQ(g_Probe.live, 0);
  EXPECT_EQ(object.GetInstance(), nullptr);
  EXPECT_EQ(object.GetInstanceIndex(), -1);
  EXPECT_FALSE(object.CallModel(4)) << "the release cleared the model class";
}

// Dialog entries carry a script data object under the first script
// library's line model: it reads the entry's block, and resolves once the
// file is finalised.
class DialogLineScriptTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    uitest::DialogTest::SetUp();
    g_Probe = Probe{};
  }
  void TearDown() override {
    uitest::DialogTest::TearDown();
    CFG_Free(0);
    g_Probe = Probe{};
  }
  ui::ScriptModelRegistration m_Model{g_LineModelClass};
};

TEST_F(DialogLineScriptTest, EveryEntryRunsTheLineModelOfTheFirstLibrary) {
  // The model's name is put together from the first library in the list and "::TXDLine", which
  // gives the class registered above; Other is not used.
  uitest::LoadConfig("AI_LibrariesList = TestDialogs ; Other\n");
  testsupport::TxdFile f;
  f.version = 10;
  testsupport::TxdEntry a = uitest::Entry(0x101, 0x4, {0x102});
  a.scriptData = {1, 2, 3};
  // This entry has no script data, and still gets an object and an instance, which reads zero
  // bytes.
  testsupport::TxdEntry b = uitest::Entry(0x102, 0x4);
  f.entries = {a, b};
  DialogFile* file = Add(f, 0xF11E);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(g_Probe.live, 2);
  const ScriptDataObject& first = *file->m_Entries[0]->mp_Script;
  EXPECT_EQ(first.GetModelName(), "TestDialogs::TXDLine");
  EXPECT_EQ(InstanceOf(first)->m_Read, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(InstanceOf(*file->m_Entries[1]->mp_Script)->m_Read.empty());
  EXPECT_EQ(g_Probe.resolved, 0);
  Resolve();
  EXPECT_EQ(g_Probe.resolved, 2) << "each entry's object resolves when its file is finalised";
  m_List.m_Files.clear();
  m_Files.clear();
  EXPECT_EQ(g_Probe.live, 0) << "deleting the file deletes its entries' instances";
  // Without the setting the model names no class: the entries keep their
  // data, with no instance.
  uitest::LoadConfig("Other = 1\n");
  file = Add(f, 0xF11F);
  EXPECT_EQ(g_Probe.live, 0);
  // An empty library name leaves just the suffix, and no class is registered under it.
  EXPECT_EQ(file->m_Entries[0]->mp_Script->GetModelName(), "::TXDLine");
  EXPECT_EQ(file->m_Entries[0]->mp_Script->GetDataSize(), 3u);
}

}  // namespace
