// The native script modifier: instance creation through its model, data
// reading, and the order in which the modifier events reach the instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/config/configtext.h"
#include "kernel/facades/aiengine.h"
#include "kernel/game/datamanager.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/text/hashname.h"
#include "testsupport/modifiers/logicgraphwriter.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "script/librarymanager.h"
#include "script/logicscripts.h"
#include "script/modifier_ai.h"
#include "script/modifieriterator.h"
#include "script/reflectiontypes.h"
#include "script/services.h"
#include "script/worldlink.h"
#include "storage/reflx/reflection.h"
#include "testsupport/scriptdata/scriptfiles.h"
#include "world/world.h"
#include "world/worldmanager.h"
#include "scriptdatatestsupport.h"
#include "storage/reflx/chunkstream.h"
#include "world/gao.h"
#include "world/logicgraph.h"

namespace {

// Records every call it receives, in order, into its model's log.
class NativeTestInstance final : public script::NativeScriptInstance {
 public:
  // The instance keeps a bare pointer into its model's log, so the model has to outlive every
  // instance it makes. The tests therefore declare the model before the modifier.
  NativeTestInstance(std::vector<std::string>* log, int32_t id) : mp_Log(log), mi32_Id(id) {}
  void OnResolved() override { mp_Log->push_back("resolved"); }
  void Start() override { mp_Log->push_back("start"); }
  void OnWorldBroadcast() override { mp_Log->push_back("broadcast"); }
  void OnFirstFrame() override { mp_Log->push_back("first"); }
  void Step(float) override { mp_Log->push_back("step"); }
  int32_t GetId() const override { return mi32_Id; }
  // Logs the size of the data handed over, not its content, so "read 12" stands for twelve bytes
  // and "read 0" for a modifier without data.
  bool ReadData(data::ChunkReader& reader) override {
    mp_Log->push_back("read " + std::to_string(reader.GetLimit()));
    return true;
  }
  // Hands both references to the visitor with their class ids. This is how the modifier reaches
  // their keys when it resolves references.
  void Visit(script::NativeDataVisitor& visitor, uint32_t) override {
    visitor.VisitObject(&m_Material, ai::MaterialRef::kClassId);
    visitor.VisitObject(&m_Texture, ai::TextureRef::kClassId);
  }
  // Records the engine load flag as it stands during the call, because the modifier changes it
  // around some loads. Reading it afterwards would miss that.
  void OnLoaded() override {
    mp_Log->push_back(std::string("loaded flag=") + std::to_string(script::Modifier_AI::GetEngineLoadFlag()));
  }

  ai::MaterialRef m_Material;
  ai::TextureRef m_Texture;

 private:
  std::vector<std::string>* mp_Log;
  int32_t mi32_Id;
};

// Owns the log that all its instances write to, so creation, events and destruction end up in one
// ordered list that survives the instances themselves.
class NativeTestModel final : public script::NativeScriptModel {
 public:
  script::NativeScriptInstance* CreateInstance() override {
    m_Log.push_back("create");
    // Ids count up from 1 because the counter is raised before use. A replaced instance can thus
    // be told from its successor in the log, as in "destroy 1" against "destroy 2".
    return new NativeTestInstance(&m_Log, ++mi32_Made);
  }
  void DestroyInstance(script::NativeScriptInstance* instance) override {
    // The id is read before the delete, since the instance is gone afterwards.
    m_Log.push_back("destroy " + std::to_string(instance->GetId()));
    delete instance;
  }
  // Empties the log while returning it, so each expectation covers just the events since the
  // previous Take.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(m_Log);
    return out;
  }

  std::vector<std::string> m_Log;
  int32_t mi32_Made = 0;
};

using NativeLog = std::vector<std::string>;

// The modifier lives in an inner scope, so its destructor runs while the model still exists and
// the last "destroy 2" can be checked after it.
TEST(NativeScriptModifier, ForwardsActivationFrameStepsAndResolutionToItsInstance) {
  NativeTestModel model;
  {
    script::Modifier_AI modifier;
    EXPECT_EQ(modifier.mu32_Kind, 69u);
    EXPECT_EQ(modifier.GetInstanceId(), -1);
    EXPECT_FALSE(modifier.CreateInstance());  // no model bound
    // Without an instance every event passes by.
    modifier.Reinit();
    modifier.Apply(1.0f / 60.0f);
    modifier.ResolveReferences();
    modifier.Init();

    Gao owner;
    modifier.mp_Owner = &owner;
    modifier.Bind(&model);
    // Twelve zero bytes are enough here, because the instance logs just the size it is given.
    const uint8_t data[12] = {};
    modifier.SetData(data, sizeof(data));
    // Creation passes the stored data on at once, but raises neither the loaded nor the start
    // event. Those wait for Reinit.
    ASSERT_TRUE(modifier.CreateInstance());
    EXPECT_EQ(model.Take(), (NativeLog{"create", "read 12"}));
    EXPECT_EQ(modifier.GetInstanceId(), 1);
    EXPECT_EQ(modifier.GetInstance()->mp_Modifier, &modifier);
    EXPECT_EQ(modifier.GetInstance()->mp_Owner, &owner);

    modifier.Reinit();
    // Activation reads the data again before it reports the load, and starts the instance last, so
    // Start can rely on the data being in place.
    EXPECT_EQ(model.Take(), (NativeLog{"read 12", "loaded flag=1", "start"}));
    modifier.Apply(1.0f / 60.0f);
    modifier.Apply(1.0f / 60.0f);
    // The first-frame event comes once, ahead of the first step. The second Apply logs a step
    // alone.
    EXPECT_EQ(model.Take(), (NativeLog{"first", "step", "step"}));
    modifier.ResolveReferences();
    // Resolution reports a load too, but with the flag at 0 for that call. The next check shows
    // that the flag is back at 1 afterwards.
    EXPECT_EQ(model.Take(), (NativeLog{"loaded flag=0", "resolved"}));
    EXPECT_EQ(script::Modifier_AI::GetEngineLoadFlag(), 1);
    modifier.Init();
    EXPECT_EQ(model.Take(), (NativeLog{"broadcast"}));

    // A new instance replaces the old one, which goes back to its model.
    modifier.mu32_Flags |= script::Modifier_AI::kFlagNoOwner;
    ASSERT_TRUE(modifier.CreateInstance());
    // The order matters: the successor is created first, then instance 1 is given back, and the
    // data is read last. For a moment both instances exist.
    EXPECT_EQ(model.Take(), (NativeLog{"create", "destroy 1", "read 12"}));
    EXPECT_EQ(modifier.GetInstanceId(), 2);
    EXPECT_EQ(modifier.GetInstance()->mp_Owner, nullptr);
  }
  EXPECT_EQ(model.Take(), (NativeLog{"destroy 2"}));
}

// The flag leaves data reading and the loaded event in place, but holds back start, first frame,
// step, resolution and broadcast.
TEST(NativeScriptModifier, AnUndrivenModifierNeverStartsOrStepsItsInstance) {
  NativeTestModel model;
  script::Modifier_AI modifier;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  // Throws away what creation logged, so the final check sees the four calls below and nothing
  // else.
  model.Take();
  modifier.mu32_Flags |= script::Modifier_AI::kFlagNotDriven;
  modifier.Reinit();
  modifier.Apply(1.0f / 60.0f);
  modifier.ResolveReferences();
  modifier.Init();
  // The read and the first loaded entry come from Reinit, the second loaded entry from
  // ResolveReferences. Apply and Init leave no trace.
  EXPECT_EQ(model.Take(), (NativeLog{"read 0", "loaded flag=1", "loaded flag=0"}));
}

TEST(NativeScriptModifier, UnregisteringGivesTheInstanceBackToItsModel) {
  NativeTestModel model;
  script::Modifier_AI modifier;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  model.Take();
  // This modifier is on the stack and is unregistered with false, while the modifiers obtained
  // from a load are unregistered with true. The instance goes back during the call, not at
  // destruction, and the model binding is cleared with it.
  modifier.Unregister(false);
  EXPECT_EQ(model.Take(), (NativeLog{"destroy 1"}));
  EXPECT_EQ(modifier.GetInstance(), nullptr);
  EXPECT_EQ(modifier.GetModel(), nullptr);
}

// The first data word of the callback node carries the address of an int counter, stored as an
// integer when the callback was added.
void NativeCountCall(ModifierCallback* node, void*) { ++*reinterpret_cast<int*>(node->m_Data[0]); }

TEST(NativeScriptModifier, SwitchesRaiseTheirOwnCallbackKeysAndReplacementsKeepOnePairPerObject) {
  NativeTestModel model;  // outlives the modifier, which gives its instance back
  script::Modifier_AI modifier;
  int counts[4] = {};
  const uint32_t keys[4] = {script::Modifier_AI::kEventApplied, script::Modifier_AI::kEventUnapplied,
                            script::Modifier_AI::kEventRendered, script::Modifier_AI::kEventUnrendered};
  // Each key gets a counter of its own, so a switch that raised a neighbour's key would show up in
  // the wrong slot.
  for (int i = 0; i < 4; ++i) modifier.AddCallback(&NativeCountCall, keys[i], reinterpret_cast<uintptr_t>(&counts[i]));
  modifier.SetApplied(true, 0);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 0);
  modifier.SetApplied(false, 0);
  modifier.SetRendered(true);
  modifier.SetRendered(false);
  modifier.SetRendered(false);
  // The last slot is 2 because SetRendered(false) was called twice: the event is raised per call,
  // not per change of state.
  EXPECT_EQ((std::vector<int>(counts, counts + 4)), (std::vector<int>{1, 1, 1, 2}));
  // The callbacks hold addresses inside counts, which is declared after the modifier and so is
  // destroyed before it.
  modifier.ClearCallbacks();

  // Plain ints serve as four distinct addresses. The casts below give them the pointer type, and
  // the test compares those pointers without looking inside an object.
  int a = 0, b1 = 0, b2 = 0, c = 0;
  auto* A = reinterpret_cast<Gao*>(&a);
  auto* B1 = reinterpret_cast<Gao*>(&b1);
  auto* B2 = reinterpret_cast<Gao*>(&b2);
  auto* C = reinterpret_cast<Gao*>(&c);
  modifier.mp_Owner = A;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  // Records the pair A to B1 and, as the instance's owner is A at this point, moves that owner to
  // B1.
  modifier.ReplaceObject(A, B1);
  // A already has an entry, so its new object is overwritten with B2 and no second pair is added.
  // The instance's owner is B1 by now, matches nothing here and stays.
  modifier.ReplaceObject(A, B2);
  // C has no entry yet, so a second pair is appended. That A is itself the old object of the first
  // pair makes no difference.
  modifier.ReplaceObject(C, A);
  ASSERT_EQ(modifier.GetObjectTable().size(), 2u);
  EXPECT_EQ(modifier.GetObjectTable()[0].mp_Old, A);
  EXPECT_EQ(modifier.GetObjectTable()[0].mp_New, B2);
  EXPECT_EQ(modifier.GetObjectTable()[1].mp_New, A);
  EXPECT_EQ(modifier.GetInstance()->mp_Owner, B1);  // the owner was A only once
}

class NativeModifierResolution : public scriptdatatest::ScriptFilesTest {};

TEST_F(NativeModifierResolution, ResourceReferencesResolveThroughThePreloaderAndInvalidKeysArePassedOver) {
  NativeTestModel model;
  // The loader hands out addresses, so two ints can pose as loaded resources under the keys
  // registered below.
  int material = 0, texture = 0;
  loader_.Register(0x8100, &material);
  loader_.Register(0x8200, &texture);
  {
    script::Modifier_AI modifier;
    modifier.Bind(&model);
    ASSERT_TRUE(modifier.CreateInstance());
    auto* instance = static_cast<NativeTestInstance*>(modifier.GetInstance());
    instance->m_Material.m_key = 0x8100;
    // An invalid key must not add an entry to the resource table, which is why the table holds one
    // resource after the first resolution.
    instance->m_Texture.m_key = big::InvalidKey;
    // Taken as a baseline so the check below measures just the reference the modifier adds.
    const int32_t before = loader_.GetRefCount(&material);
    modifier.ResolveReferences();
    EXPECT_EQ(instance->m_Material.mp_Material, &material);
    ASSERT_EQ(modifier.GetResources().size(), 1u);
    EXPECT_EQ(modifier.GetResources()[0].mu32_ClassId, ai::MaterialRef::kClassId);
    EXPECT_EQ(modifier.GetResources()[0].mu32_Word, 32u);
    EXPECT_EQ(loader_.GetRefCount(&material), before + 1);

    instance->m_Texture.m_key = 0x8200;
    // The material entry of the first resolution stays although its key now names nothing. The
    // texture is added behind it, giving two entries with the texture at index 1.
    instance->m_Material.m_key = 0x8300;  // not loaded
    modifier.ResolveReferences();
    ASSERT_EQ(modifier.GetResources().size(), 2u);
    EXPECT_EQ(modifier.GetResources()[1].mp_Object, &texture);
  }
  // The modifier gave its material reference back.
  EXPECT_EQ(loader_.GetRefCount(&material), 1);
  // The count of 1 checked above is the one that came with Register. These two calls give those
  // remaining references back.
  loader_.Release(&material);
  loader_.Release(&texture);
}

// The materials' owner as a double: a material list given back for the
// last time is freed.
class FreeingMaterials final : public ksvc::Registered<FreeingMaterials, ksvc::MaterialsStub> {
 public:
  // The name under which the double is registered as an implementation. ScopedService binds it to
  // the materials service by the service's own name.
  static constexpr const char* kImplementationName = "test::FreeingMaterials";
  void ReleaseMaterialList(renderer::MaterialListHandle* list) override {
    ++releases;
    // Release tells whether that was the last reference, and the list may be freed only then. The
    // cast back to int matches the new int(7) that the test registers as its material.
    if (loa::g_pInterface->Release(list)) {
      freed.push_back(list);
      delete reinterpret_cast<int*>(list);
    }
  }
  uint32_t releases = 0;
  std::vector<void*> freed;
};

TEST_F(NativeModifierResolution, AMaterialWhoseLastReferenceTheModifierHeldIsFreedByItsOwner) {
  // Declared ahead of the modifier's scope, so the double is still bound when the modifier's
  // destructor gives its material back.
  ksvc::ScopedService<FreeingMaterials> materials("materials::ServicesInterface");
  ASSERT_NE(materials.Get(), nullptr);
  NativeTestModel model;
  // The test never deletes this itself. The double does, once the last reference is gone.
  auto* material = new int(7);
  loader_.Register(0x8100, material);  // the load's own reference
  {
    script::Modifier_AI modifier;
    modifier.Bind(&model);
    ASSERT_TRUE(modifier.CreateInstance());
    static_cast<NativeTestInstance*>(modifier.GetInstance())->m_Material.m_key = 0x8100;
    modifier.ResolveReferences();
    // One reference belongs to the load and one to the modifier.
    ASSERT_EQ(loader_.GetRefCount(material), 2);
    loader_.Release(material);  // the load lets go: the modifier holds the last reference
    // Letting go through the loader does not reach the materials service, so a release counted
    // later must come from the modifier.
    EXPECT_EQ(materials->releases, 0u);
  }
  EXPECT_EQ(materials->releases, 1u);
  EXPECT_EQ(materials->freed, std::vector<void*>{material});
}

// A native instance whose data holds one callable and two object
// references; its model's operation 0x51 answers 100 x the argument count
// plus the first argument byte, counting its calls.
class CallableTestInstance final : public script::NativeScriptInstance {
 public:
  int32_t GetId() const override { return 5; }
  // Exposes the callable and the two object slots, so that resolution can fill in the target and a
  // replacement can re-point both kinds of reference.
  void Visit(script::NativeDataVisitor& visitor, uint32_t) override {
    visitor.VisitObject(&m_Trigger, ai::Trigger::kClassId);
    visitor.VisitValues(map_Objects, script::NativeDataVisitor::kTypeObjectReference, 2);
  }

  ai::Trigger m_Trigger;
  Gao* map_Objects[2] = {};
  int mi_Calls = 0;
};

int32_t CallableTestOperation(script::NativeScriptInstance* instance, const uint8_t* arguments, uint32_t size) {
  ++static_cast<CallableTestInstance*>(instance)->mi_Calls;
  // Three argument bytes starting with 7 give 3 * 100 + 7 = 307. Without arguments the result is
  // 0, and the size check keeps the first byte from being read.
  return static_cast<int32_t>(size * 100 + (size != 0 ? arguments[0] : 0));
}

class CallableTestModel final : public script::NativeScriptModel {
 public:
  static constexpr uint32_t kOperation = 0x51;
  script::NativeScriptInstance* CreateInstance() override { return new CallableTestInstance; }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
  // A null answer for an unknown id is what makes a callable report -2 in the tests below.
  script::NativeOperation FindOperation(uint32_t id) override {
    return id == kOperation ? &CallableTestOperation : nullptr;
  }
};

class NativeModifierFiles : public scriptdatatest::ScriptFilesTest {
 protected:
  void SetUp() override {
    ScriptFilesTest::SetUp();
    // Both globals must point at the fixture's objects before the script types are registered,
    // since the tests later look up the callable's class in registry_.
    reflx::g_pClassRegistrator.Set(&registry_);
    reflx::g_pIdentifiableServices.Set(&services_);
    script::RegisterScriptReflectionTypes();
  }
  void TearDown() override {
    // The globals are cleared before the fixture's members are destroyed, so they are not left
    // pointing at them.
    reflx::g_pIdentifiableServices.Set(nullptr);
    reflx::g_pClassRegistrator.Set(nullptr);
    ScriptFilesTest::TearDown();
  }
  // A native modifier of a class bound to the callable model, on an object.
  script::Modifier_AI* Attach(Gao& object, const char* className) {
    auto* modifier = new script::Modifier_AI;
    modifier->SetClassName(className);
    // Owner and model are set before the instance is made, because creation needs the model and
    // passes the owner on.
    modifier->mp_Owner = &object;
    modifier->Bind(&model_);
    // An EXPECT is used since the fatal ASSERT macros need a function that returns void.
    EXPECT_TRUE(modifier->CreateInstance());
    object.AddModifier(modifier);
    // The fixture owns the modifier, so it lives on after the test body. Anything in the body that
    // it points to has to be detached before the test ends.
    owned_.emplace_back(modifier);
    return modifier;
  }
  static CallableTestInstance* Instance(script::Modifier_AI* modifier) {
    // The cast holds for modifiers made by Attach, which are bound to the callable model.
    return static_cast<CallableTestInstance*>(modifier->GetInstance());
  }

  reflx::ClassRegistrator registry_;
  reflx::IdentifiableServices services_;
  CallableTestModel model_;
  // Declared last and therefore destroyed first, so the modifiers can still give their instances
  // back to model_.
  std::vector<std::unique_ptr<script::Modifier_AI>> owned_;
};

TEST_F(NativeModifierFiles, TheReaderKeepsClassNameAndDataAndRefusesDamagedFiles) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  Serve(0x8800, scriptdata::NativeModifierFile("game::Door", data));
  // Through the kind's load operation: the owner is the request's.
  script::Modifier_AI prototype;
  int owner = 0;
  Modifier* loaded = nullptr;
  // Load just queues the request. The pointer is filled in when ProcessRequests runs, so it must
  // stay valid until then.
  ASSERT_TRUE(prototype.Load(&owner, 0x8800, &loaded, big::InvalidKey));
  loader_.ProcessRequests();
  ASSERT_NE(loaded, nullptr);
  auto* native = static_cast<script::Modifier_AI*>(loaded);
  EXPECT_EQ(native->mu32_Kind, 69u);
  EXPECT_EQ(native->mp_Owner, &owner);
  EXPECT_EQ(native->GetClassName(), "game::Door");
  EXPECT_EQ(native->GetNameHash(), HashName("game::Door", 32));
  // The data reaches the instance whole.
  NativeTestModel model;
  native->Bind(&model);
  ASSERT_TRUE(native->CreateInstance());
  EXPECT_EQ(model.Take(), (NativeLog{"create", "read 5"}));
  loaded->Unregister(true);

  // Refused: another kind, a class name with a separator or too long, and
  // the file cut anywhere inside its headers or name.
  const std::vector<std::vector<uint8_t>> refused = {
      scriptdata::NativeModifierFile("game::Door", data, 0),
      scriptdata::NativeModifierFile("../Door", data),
      scriptdata::NativeModifierFile(std::string(128, 'a'), data),
  };
  // Every damaged file is served under a key of its own, counting on through both loops, so no
  // result can come from an earlier file.
  uint32_t key = 0x8900;
  for (const auto& bytes : refused) {
    Serve(key, bytes);
    EXPECT_EQ(LoadThrough<Modifier>(key, &script::Modifier_AI::ReadFile), nullptr) << std::hex << key;
    ++key;
  }
  // Written without data, so each shorter length ends inside the headers or the name. A cut
  // through the data would test something else.
  const std::vector<uint8_t> whole = scriptdata::NativeModifierFile("game::Door", {});
  for (size_t cut = 0; cut < whole.size(); ++cut, ++key) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    Serve(key, bytes);
    auto* got = LoadThrough<Modifier>(key, &script::Modifier_AI::ReadFile);
    EXPECT_EQ(got, nullptr) << cut;
    // Keeps a wrongly accepted file from leaking after the failed expectation.
    if (got != nullptr) got->Unregister(true);
  }
}

TEST_F(NativeModifierFiles, CallablesFindTheirTargetByClassFollowReplacementsAndInvokeItsOperation) {
  Gao first, second;
  first.m_Key = 0x2000001;
  second.m_Key = 0x2000002;
  loader_.Register(first.m_Key, &first);
  script::Modifier_AI* owner = Attach(first, "game::Owner");
  // A second native modifier on the same object but of another class, so the target has to be
  // picked by class and not by position.
  Attach(first, "game::Other");
  script::Modifier_AI* door = Attach(first, "game::Door");
  script::Modifier_AI* secondDoor = Attach(second, "game::Door");
  CallableTestInstance* data = Instance(owner);
  data->m_Trigger.m_obj = first.m_Key;
  data->m_Trigger.m_classId = static_cast<int32_t>(HashName("game::Door", 32));
  data->m_Trigger.m_operationId = CallableTestModel::kOperation;
  uint8_t arguments[3] = {7, 0, 0};
  // The callable borrows a stack array here, although its instance outlives the test body. The
  // buffer is therefore emptied again at the end.
  data->m_Trigger.m_fileBuffer = reflx::DynamicArray{arguments, 3, 3};
  data->map_Objects[0] = &first;

  // Resolution finds the object's native modifier of the callable's class.
  owner->ResolveReferences();
  EXPECT_EQ(data->m_Trigger.mp_Target, door);
  EXPECT_EQ(script::NativeTrigger_Invoke(data->m_Trigger), 307);
  // The call is counted on the target's instance, not on the owner's instance that holds the
  // callable.
  EXPECT_EQ(Instance(door)->mi_Calls, 1);

  // What a callable answers without an operation or an instance.
  struct Case {
    int32_t operation;
    void* target;
    int32_t expected;
  };
  script::Modifier_AI unbound;
  // The first two cases have a target with an instance, but the model knows no such operation: -2.
  // The last two ask for a known operation with no instance to run it on: -1.
  for (const Case& c : {Case{0, door, -2}, Case{0x52, door, -2}, Case{CallableTestModel::kOperation, nullptr, -1},
                        Case{CallableTestModel::kOperation, &unbound, -1}}) {
    ai::Trigger trigger;
    trigger.m_operationId = c.operation;
    trigger.mp_Target = c.target;
    EXPECT_EQ(script::NativeTrigger_Invoke(trigger), c.expected) << c.operation;
  }

  // After the first object is replaced by the second, the activation walk
  // re-points the callable and the object references.
  owner->ReplaceObject(&first, &second);
  owner->Reinit();
  EXPECT_EQ(data->m_Trigger.m_obj, second.m_Key);
  // The class is looked up again on the new object, so the callable moves to that object's own
  // game::Door modifier.
  EXPECT_EQ(data->m_Trigger.mp_Target, secondDoor);
  EXPECT_EQ(data->map_Objects[0], &second);
  EXPECT_EQ(data->map_Objects[1], nullptr);

  // A trigger callback on the target invokes the callable when its key is
  // raised; a world reset takes it away with the owner's world callbacks.
  struct RecordingLink final : script::WorldLinkInterface {
    uint32_t GetKind() const override { return 1; }
    com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
    void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<script::WorldLinkInterface>(this, id); }
    Gao* ResolveGaoKey(big::Key) override { return nullptr; }
    // Keeps the owner it was called with, so the test can see whose world callbacks were dropped.
    void RemoveGlobalCallbacksOf(void* owner) override { removed.push_back(owner); }
    GlobalCallback* AddGlobalCallback(Modifier*, uint32_t, void (*)(GlobalCallback*, void*), uint32_t,
                                      const uintptr_t*, uint32_t) override {
      return nullptr;
    }
    void RemoveGlobalCallback(GlobalCallback*) override {}
    bool AreScriptCallbacksOn() override { return true; }
    std::vector<void*> removed;
  } link;
  script::g_pWorldLink.Set(&link);
  int unrelated = 0;
  // Sits under the same key as the trigger callback, to show that the reset removes one callback
  // and not the whole key.
  secondDoor->AddCallback(&NativeCountCall, 0x330000, reinterpret_cast<uintptr_t>(&unrelated));
  ASSERT_NE(secondDoor->AddTriggerCallback(0x330000, &data->m_Trigger), nullptr);
  secondDoor->RaiseCallbacks(0x330000, nullptr);
  EXPECT_EQ(Instance(secondDoor)->mi_Calls, 1);
  // Called on the modifier that holds the callable, yet it takes the callback off another
  // modifier, the target. Otherwise that target would keep a pointer to a callable whose owner was
  // reset.
  owner->OnObjectRecycled();
  secondDoor->RaiseCallbacks(0x330000, nullptr);
  EXPECT_EQ(Instance(secondDoor)->mi_Calls, 1);
  // One count for each of the two raises, before and after the reset.
  EXPECT_EQ(unrelated, 2);  // other callbacks stay
  EXPECT_EQ(link.removed, (std::vector<void*>{owner}));
  // The link is a local object, so the global has to let go of it before the test returns.
  script::g_pWorldLink.Set(nullptr);
  // The remaining callback holds the address of the local counter, while the modifier lives on in
  // the fixture.
  secondDoor->ClearCallbacks();
  data->m_Trigger.m_fileBuffer = reflx::DynamicArray{nullptr, 0, 0};
  loader_.Release(&first);
}

// Native code reaches callables and instance handles through the script
// facade, which passes them to the script services bound by name.
TEST_F(NativeModifierFiles, TheFacadeResolvesCallReferencesAndSharesNativeInstanceHandles) {
  script::Services services;
  // The previous services are kept and put back at the end, because the ones bound here are local
  // to the test.
  script::ServicesInterface* const kept = script::g_pServices.Get();
  script::g_pServices.Set(&services);
  ai::Engine facade;
  Gao first, second;
  first.m_Key = 0x2000011;
  second.m_Key = 0x2000012;  // never loaded
  loader_.Register(first.m_Key, &first);
  script::Modifier_AI* owner = Attach(first, "game::Owner");
  script::Modifier_AI* door = Attach(first, "game::Door");
  // The second object does have a matching modifier, so the failure for its key can only come from
  // the object not being loaded.
  Attach(second, "game::Door");
  const auto door32 = static_cast<int32_t>(HashName("game::Door", 32));
  const auto none32 = static_cast<int32_t>(HashName("game::None", 32));
  const struct {
    big::Key key;
    int32_t classId;
    int32_t operation;
    script::Modifier_AI* target;
    bool resolved;
  } cases[] = {
      {big::InvalidKey, door32, CallableTestModel::kOperation, door, true},  // the caller's own object
      {first.m_Key, door32, CallableTestModel::kOperation, door, true},
      {big::InvalidKey, door32, 0x52, door, false},  // the model has no such operation
      {big::InvalidKey, none32, CallableTestModel::kOperation, nullptr, false},
      {second.m_Key, door32, CallableTestModel::kOperation, nullptr, false},  // not loaded
  };
  int junk = 0;
  for (const auto& c : cases) {
    ai::Trigger reference;
    reference.m_obj = c.key;
    reference.m_classId = c.classId;
    reference.m_operationId = c.operation;
    // Both pointers start as junk, so a null afterwards proves that the call cleared them and did
    // not merely leave them alone.
    reference.mp_Target = &junk;
    reference.mp_NativeHandler = &junk;
    ASSERT_EQ(facade.ResolveCallReference(&reference, owner), c.resolved) << std::hex << c.key << " " << c.operation;
    // A missing operation still leaves the target filled in. Only the handler is null then, so a
    // caller must go by the result and not by the target.
    EXPECT_EQ(reference.mp_Target, c.target) << std::hex << c.key << " " << c.operation;
    EXPECT_EQ(reference.mp_NativeHandler,
              c.resolved ? reinterpret_cast<void*>(&CallableTestOperation) : nullptr);
    if (c.resolved) {
      // The reference has no arguments, so the operation answers 0 * 100 + 0.
      EXPECT_EQ(script::NativeTrigger_Invoke(reference), 0) << "runs on the target's instance";
    }
  }
  // Two of the five cases resolve, and each was invoked once.
  EXPECT_EQ(Instance(door)->mi_Calls, 2);
  EXPECT_FALSE(facade.ResolveCallReference(nullptr, owner));
  ai::Trigger ownerless;  // the invalid key without a caller names no object
  ownerless.m_classId = door32;
  ownerless.m_operationId = CallableTestModel::kOperation;
  EXPECT_FALSE(facade.ResolveCallReference(&ownerless, nullptr));
  EXPECT_EQ(ownerless.mp_Target, nullptr);

  // The shared handle keeps the instance while the caller holds it.
  auto* handle = static_cast<script::NativeInstanceHandle*>(facade.AcquireSharedObject(door));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->mp_Instance, door->GetInstance());
  // One reference is the modifier's, the other the caller's.
  EXPECT_EQ(handle->mi32_Strong.load(), 2);
  door->ReleaseInstance();
  EXPECT_NE(handle->mp_Instance, nullptr) << "the caller's reference keeps it";
  // Drops the last reference. The handle must not be used after this line.
  handle->ReleaseStrong();
  script::Modifier_AI unbound;
  Modifier other;  // not a native modifier
  // Four ways to have no instance to share: one already released, one never made, a modifier of
  // another kind, and no modifier at all.
  for (Modifier* m : {static_cast<Modifier*>(door), static_cast<Modifier*>(&unbound), static_cast<Modifier*>(&other),
                      static_cast<Modifier*>(nullptr)})
    EXPECT_EQ(facade.AcquireSharedObject(m), nullptr);
  script::g_pServices.Set(kept);
  loader_.Release(&first);
}

TEST_F(NativeModifierFiles, LogicScriptsRunTheCallableOfTheirBlobOnTheBoundModifier) {
  Gao object;
  script::Modifier_AI* door = Attach(object, "game::Door");
  // A callable as the logic graph keeps it (the blob chunk's payload): an
  // object chunk of its class.
  ai::Trigger source;
  // The source names no object and no class. The modifier passed to Run supplies the instance that
  // the operation runs on.
  source.m_operationId = CallableTestModel::kOperation;
  uint8_t arguments[2] = {9, 1};
  source.m_fileBuffer = reflx::DynamicArray{arguments, 2, 2};
  source.mu32_OperationValue = 0xBEEF0102;
  data::ChunkWriter writer(false);
  services_.WriteObject(&source, writer, ai::Trigger::kClassId, reflx::kKindSingle, 255);
  // This is a reference into the writer, which has to stay alive for as long as the blob is used.
  const std::vector<uint8_t>& blob = writer.GetBytes();
  // The callable's own chunk carries its operation value beside the
  // members, in either byte order.
  for (bool swap : {false, true}) {
    data::ChunkWriter out(swap);
    services_.WriteObject(&source, out, ai::Trigger::kClassId, reflx::kKindSingle, 255);
    // The reader is given the same swap setting as the writer, since the two must agree on the
    // byte order.
    data::ChunkReader in(out.GetBytes().data(), out.GetBytes().size(), swap);
    data::ChunkHeader header;
    ai::Trigger copy;
    ASSERT_TRUE(in.ReadHeader(&header));
    ASSERT_TRUE(services_.ReadObject(&copy, in, header, 255, nullptr)) << swap;
    EXPECT_EQ(copy.mu32_OperationValue, 0xBEEF0102u) << swap;
    EXPECT_EQ(copy.m_operationId, static_cast<int32_t>(CallableTestModel::kOperation));
    ASSERT_EQ(copy.m_fileBuffer.m_Count, 2u);
    EXPECT_EQ(static_cast<const uint8_t*>(copy.m_fileBuffer.m_pData)[0], 9);
    // The copy's buffer was filled by the read, unlike the one in source that borrows a stack
    // array, so it goes through the class's own destroy operation.
    registry_.FindClass(ai::Trigger::kClassId)->m_Destroy(&copy);
  }
  // Detaches the stack array. The blob holds its own copy of the bytes and is not affected.
  source.m_fileBuffer = reflx::DynamicArray{nullptr, 0, 0};

  script::LogicScripts scripts;
  // Two argument bytes, the first 9, give 2 * 100 + 9 = 209.
  EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(blob.size()), door), 209);
  EXPECT_EQ(Instance(door)->mi_Calls, 1);
  // No native modifier bound, or one without an instance: -1.
  script::Modifier_AI unbound;
  Modifier plain;
  EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(blob.size()), nullptr), -1);
  EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(blob.size()), &plain), -1);
  EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(blob.size()), &unbound), -1);
  // No readable callable: -2, however the blob is cut.
  EXPECT_EQ(scripts.Run(nullptr, 0, door), -2);
  // Starts at 1 because the empty blob was tried above, and stops one byte short of the whole,
  // which would run.
  for (size_t cut = 1; cut < blob.size(); ++cut)
    EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(cut), door), -2) << cut;
  // Still 1, so none of the refused runs got as far as the operation.
  EXPECT_EQ(Instance(door)->mi_Calls, 1);
}

// The demo data writes its logic graph and the callables of its scripts
// byte by byte; the graph reader and the reflection reader take them as
// the script engine would have stored them, the operation id stored in 16
// bits widened as well.
TEST_F(NativeModifierFiles, WrittenLogicGraphCallablesReadAndRunOnTheirNativeModifier) {
  Gao object;
  script::Modifier_AI* beacon = Attach(object, "game::Beacon");
  script::LogicScripts scripts;
  for (bool narrow : {false, true}) {
    modtest::CallableSpec spec;
    spec.m_OperationValue = 0x00C0FFEEu;
    spec.m_OperationId = static_cast<int32_t>(CallableTestModel::kOperation);
    // No object is registered under this key. The run below still works, because it uses the
    // modifier it is given.
    spec.m_Object = 0x0D003800u;
    spec.m_ClassName = "game::Beacon";
    spec.m_Arguments = {7, 1, 2};
    spec.m_NarrowOperationId = narrow;
    const std::vector<uint8_t> blob = modtest::WriteCallableBlob(spec);
    data::ChunkReader in(blob.data(), blob.size(), false);
    data::ChunkHeader header;
    ai::Trigger read;
    ASSERT_TRUE(in.ReadHeader(&header)) << narrow;
    EXPECT_EQ(header.GetHash(), ai::Trigger::kClassId);
    ASSERT_TRUE(services_.ReadObject(&read, in, header, 255, nullptr)) << narrow;
    // The reader must end exactly at the blob's end. A wrong size in a hand-written chunk would
    // leave bytes over or run past it.
    EXPECT_EQ(in.GetPos(), blob.size()) << narrow;
    EXPECT_EQ(read.mu32_OperationValue, 0x00C0FFEEu) << narrow;
    // Holds in both passes, so the 16-bit form must come out as the same full-width id.
    EXPECT_EQ(read.m_operationId, static_cast<int32_t>(CallableTestModel::kOperation)) << narrow;
    EXPECT_EQ(read.m_obj, 0x0D003800u) << narrow;
    EXPECT_EQ(read.m_classId, static_cast<int32_t>(HashName("game::Beacon", 32))) << narrow;
    EXPECT_EQ(read.m_paramId, -1) << narrow;
    ASSERT_EQ(read.m_fileBuffer.m_Count, 3u) << narrow;
    EXPECT_EQ(static_cast<const uint8_t*>(read.m_fileBuffer.m_pData)[0], 7) << narrow;
    registry_.FindClass(ai::Trigger::kClassId)->m_Destroy(&read);
    // Three argument bytes, the first 7.
    EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(blob.size()), beacon), 307) << narrow;
    EXPECT_EQ(scripts.Run(blob.data(), static_cast<uint32_t>(blob.size()), nullptr), -1) << narrow;
  }
  // One call per pass. The runs without a modifier answer -1 and do not count.
  EXPECT_EQ(Instance(beacon)->mi_Calls, 2);

  // A graph of two nodes: the first one's output pin holds its condition,
  // the link to the second node's input a callable of its own.
  modtest::CallableSpec condition;
  condition.m_OperationId = static_cast<int32_t>(CallableTestModel::kOperation);
  condition.m_ClassName = "game::Beacon";
  condition.m_Arguments = {4};
  condition.m_NarrowOperationId = true;
  // Copied from the condition so that just the arguments differ. The results, 104 and 205, then
  // tell which of the two callables ran.
  modtest::CallableSpec call = condition;
  call.m_Arguments = {5, 5};
  modtest::LogicGraphSpec spec;
  spec.m_Nodes.resize(2);
  spec.m_Nodes[0].m_Outputs = {{"Ready", modtest::WriteCallableBlob(condition)}};
  spec.m_Nodes[1].m_Inputs = {{"In", {}}};
  // Joins output 0 of node 0 to input 0 of node 1. The link carries its own callable, apart from
  // the one on the output pin.
  spec.m_Links = {{0, 0, 1, 0, modtest::WriteCallableBlob(call)}};
  std::vector<uint8_t> payload = modtest::WriteLogicGraphPayload(spec);
  // The modifier's graph id comes before the graph.
  MemoryStream stream(payload.data() + 2, static_cast<uint32_t>(payload.size() - 2));
  StreamReader reader(&stream, false);
  LogicGraph graph;
  ASSERT_TRUE(graph.Load(reader, modtest::kLogicGraphVersion));
  // Two bytes were skipped in front, so reading the graph must use up exactly the rest of the
  // payload.
  EXPECT_EQ(stream.Tell(), payload.size() - 2);
  // Runs after Load and before the pins and links are looked up below.
  graph.Link();
  ASSERT_EQ(graph.m_Nodes.size(), 2u);
  ASSERT_EQ(graph.m_Nodes[0]->m_Outputs.size(), 1u);
  ASSERT_EQ(graph.m_Nodes[1]->m_Inputs.size(), 1u);
  LogicPin* ready = graph.m_Nodes[0]->m_Outputs[0];
  LogicPin* in = graph.m_Nodes[1]->m_Inputs[0];
  EXPECT_EQ(ready->m_Name, "Ready");
  EXPECT_EQ(in->m_Name, "In");
  ASSERT_NE(ready->mp_Script, nullptr);
  const std::vector<uint8_t>& pinBlob = ready->mp_Script->m_Data;
  // One argument byte of 4 gives 1 * 100 + 4 = 104.
  EXPECT_EQ(scripts.Run(pinBlob.data(), static_cast<uint32_t>(pinBlob.size()), beacon), 104);
  LogicScript* linkScript = nullptr;
  ASSERT_TRUE(graph.FindLink(ready, in, &linkScript));
  ASSERT_NE(linkScript, nullptr);
  // Two argument bytes, the first 5, give 2 * 100 + 5 = 205, so this is the link's callable and
  // not the pin's.
  EXPECT_EQ(scripts.Run(linkScript->m_Data.data(), static_cast<uint32_t>(linkScript->m_Data.size()), beacon), 205);
  // Two calls from the loop above plus these two.
  EXPECT_EQ(Instance(beacon)->mi_Calls, 4);
}

TEST_F(NativeModifierFiles, TheIteratorWalksObjectsThenWorldTablesOfEveryLoadedWorld) {
  WorldManager manager;
  World one, two;
  Gao a, b, c;
  ASSERT_TRUE(one.AddObject(&a));
  ASSERT_TRUE(one.AddObject(&b));
  ASSERT_TRUE(two.AddObject(&c));
  script::Modifier_AI* a1 = Attach(a, "game::A1");
  script::Modifier_AI* a2 = Attach(a, "game::A2");
  Modifier plain;  // another kind, passed over
  a.AddModifier(&plain);
  script::Modifier_AI* c1 = Attach(c, "game::C1");
  WorldManagerTestAccess::AddLoadedWorld(manager, &one);
  WorldManagerTestAccess::AddLoadedWorld(manager, &two);
  // Each walk uses a new iterator, so it starts from the beginning and sees the worlds as they are
  // loaded at that moment.
  auto walk = [](bool objects, bool tables) {
    std::vector<Modifier*> seen;
    script::ModifierIterator it(script::Modifier_AI::kKind, objects, true, tables, true);
    while (Modifier* m = it.Next()) seen.push_back(m);
    return seen;
  };
  // The order follows the worlds as they were added, then the modifiers as they were attached. The
  // object without modifiers, b, adds nothing.
  EXPECT_EQ(walk(true, true), (std::vector<Modifier*>{a1, a2, c1}));
  // All the modifiers here hang on objects, so a walk over the world tables alone finds nothing.
  EXPECT_EQ(walk(false, true), (std::vector<Modifier*>{}));
  // The worlds still hold their objects after this, so the empty walk shows that being loaded is
  // what counts.
  WorldManagerTestAccess::ClearLoadedWorlds(manager);
  EXPECT_EQ(walk(true, true), (std::vector<Modifier*>{}));
  // The objects are declared after the worlds and are destroyed before them, so they are taken out
  // first.
  one.RemoveObject(&a);
  one.RemoveObject(&b);
  two.RemoveObject(&c);
}

// An instance with model data: the data manager's apply is logged before
// the instance's own read.
class ModelDataTestInstance final : public script::NativeScriptInstance, public expo::ModelObject {
 public:
  int32_t GetId() const override { return 3; }
  bool ReadData(data::ChunkReader&) override {
    m_Log.push_back("read");
    return true;
  }
  // Gives access to the model side of the instance, whose key the data manager needs to find
  // matching data.
  expo::ModelObject* AsModelObject() override { return this; }
  big::Key GetModelKey() const override { return 0x1001; }
  bool ApplyReflection(ResourceStream*, const expo::ChunkHeader& header, uint32_t mode, uint32_t) override {
    // Logs just the low 16 bits of the chunk id: 0xCCDD appears as 52445.
    m_Log.push_back("model data " + std::to_string(header.mu64_Id & 0xFFFF) + " mode " + std::to_string(mode));
    return true;
  }
  std::vector<std::string> m_Log;
};

class ModelDataTestModel final : public script::NativeScriptModel {
 public:
  script::NativeScriptInstance* CreateInstance() override { return new ModelDataTestInstance; }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
};

TEST_F(NativeModifierFiles, TheDataManagersModelDataComesBeforeTheInstanceReadsItsData) {
  // The model list names data 0x8A01 for model 0x1001.
  testsupport::ResourceFileWriter list(0, 0);
  list.AddRef(0x8A01, 0, 0x1001);
  Serve(0x8A00, list.Build());
  testsupport::ResourceFileWriter data(ResourceTypeTable::GetRows()[expo::kModelDataTypeIndex].mu32_Key, 0);
  data.U32(0x11111111).U32(0x22222222).I32(12);
  // The first word is the chunk id that the instance logs when the data is applied.
  data.U32(0x0000CCDD).U32(0x00000001).I32(-8).U32(0x55);
  data.U32(0xFEEDF00D);
  Serve(0x8A01, data.Build());
  const char config[] = "EXPO_ModelsDataList = 0x8A00\n";
  // The size leaves out the terminating zero. The text is loaded before LoadModelList, which needs
  // the list's key from it.
  CFG_LoadText(config, sizeof(config) - 1);
  // Made with mem::New, so it has to be given back with mem::Delete at the end.
  auto* models = mem::New<expo::DataManager>();
  models->LoadModelList();
  ASSERT_TRUE(models->HasModel(0x1001));

  ModelDataTestModel model;
  script::Modifier_AI modifier;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  auto* instance = static_cast<ModelDataTestInstance*>(modifier.GetInstance());
  ASSERT_TRUE(modifier.ReadInstanceData(false));  // no data manager bound: the instance alone
  expo::g_pDataManager.Set(models);
  ASSERT_TRUE(modifier.ReadInstanceData(false));
  expo::g_pDataManager.Set(nullptr);
  // Creation logs nothing, as no data was set on the modifier. The first read comes from the call
  // without a data manager; the last two entries come from the second call, model data first.
  EXPECT_EQ(instance->m_Log, (std::vector<std::string>{"read", "model data 52445 mode 1", "read"}));
  // The instance goes back first, then the data manager is deleted and the configuration freed.
  // The global was already cleared, so it does not point at the deleted manager.
  modifier.ReleaseInstance();
  mem::Delete(models);
  CFG_Free(0);
}

}  // namespace
