// The native script modifier: instance creation through its model, data
// reading, and the order in which the modifier events reach the instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/modifier_ai.h"
#include "script/reflectiontypes.h"
#include "scriptdatatestsupport.h"
#include "storage/reflx/chunkstream.h"
#include "world/gao.h"

namespace {

// Records every call it receives, in order, into its model's log.
class NativeTestInstance final : public script::NativeScriptInstance {
 public:
  NativeTestInstance(std::vector<std::string>* log, int32_t id) : mp_Log(log), mi32_Id(id) {}
  void OnResolved() override { mp_Log->push_back("resolved"); }
  void Start() override { mp_Log->push_back("start"); }
  void OnWorldBroadcast() override { mp_Log->push_back("broadcast"); }
  void OnFirstFrame() override { mp_Log->push_back("first"); }
  void Step(float) override { mp_Log->push_back("step"); }
  int32_t GetId() const override { return mi32_Id; }
  bool ReadData(data::ChunkReader& reader) override {
    mp_Log->push_back("read " + std::to_string(reader.GetLimit()));
    return true;
  }
  void Visit(script::NativeDataVisitor& visitor, uint32_t) override {
    visitor.VisitObject(&m_Material, ai::MaterialRef::kClassId);
    visitor.VisitObject(&m_Texture, ai::TextureRef::kClassId);
  }
  void OnLoaded() override {
    mp_Log->push_back(std::string("loaded flag=") + std::to_string(script::Modifier_AI::GetEngineLoadFlag()));
  }

  ai::MaterialRef m_Material;
  ai::TextureRef m_Texture;

 private:
  std::vector<std::string>* mp_Log;
  int32_t mi32_Id;
};

class NativeTestModel final : public script::NativeScriptModel {
 public:
  script::NativeScriptInstance* CreateInstance() override {
    m_Log.push_back("create");
    return new NativeTestInstance(&m_Log, ++mi32_Made);
  }
  void DestroyInstance(script::NativeScriptInstance* instance) override {
    m_Log.push_back("destroy " + std::to_string(instance->GetId()));
    delete instance;
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(m_Log);
    return out;
  }

  std::vector<std::string> m_Log;
  int32_t mi32_Made = 0;
};

using NativeLog = std::vector<std::string>;

TEST(NativeScriptModifier, ForwardsActivationFrameStepsAndResolutionToItsInstance) {
  NativeTestModel model;
  {
    script::Modifier_AI modifier;
    EXPECT_EQ(modifier.mu32_Kind, 69u);
    EXPECT_EQ(modifier.GetInstanceId(), -1);
    EXPECT_FALSE(modifier.CreateInstance());  // no model bound
    // Without an instance every event passes by.
    modifier.Reinit();
    modifier.Apply();
    modifier.ResolveReferences();
    modifier.Init();

    Gao owner;
    modifier.mp_Owner = &owner;
    modifier.Bind(&model);
    const uint8_t data[12] = {};
    modifier.SetData(data, sizeof(data));
    ASSERT_TRUE(modifier.CreateInstance());
    EXPECT_EQ(model.Take(), (NativeLog{"create", "read 12"}));
    EXPECT_EQ(modifier.GetInstanceId(), 1);
    EXPECT_EQ(modifier.GetInstance()->mp_Modifier, &modifier);
    EXPECT_EQ(modifier.GetInstance()->mp_Owner, &owner);

    modifier.Reinit();
    EXPECT_EQ(model.Take(), (NativeLog{"read 12", "loaded flag=1", "start"}));
    modifier.Apply();
    modifier.Apply();
    EXPECT_EQ(model.Take(), (NativeLog{"first", "step", "step"}));
    modifier.ResolveReferences();
    EXPECT_EQ(model.Take(), (NativeLog{"loaded flag=0", "resolved"}));
    EXPECT_EQ(script::Modifier_AI::GetEngineLoadFlag(), 1);
    modifier.Init();
    EXPECT_EQ(model.Take(), (NativeLog{"broadcast"}));

    // A new instance replaces the old one, which goes back to its model.
    modifier.mu32_Flags |= script::Modifier_AI::kFlagNoOwner;
    ASSERT_TRUE(modifier.CreateInstance());
    EXPECT_EQ(model.Take(), (NativeLog{"create", "destroy 1", "read 12"}));
    EXPECT_EQ(modifier.GetInstanceId(), 2);
    EXPECT_EQ(modifier.GetInstance()->mp_Owner, nullptr);
  }
  EXPECT_EQ(model.Take(), (NativeLog{"destroy 2"}));
}

TEST(NativeScriptModifier, AnUndrivenModifierNeverStartsOrStepsItsInstance) {
  NativeTestModel model;
  script::Modifier_AI modifier;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  model.Take();
  modifier.mu32_Flags |= script::Modifier_AI::kFlagNotDriven;
  modifier.Reinit();
  modifier.Apply();
  modifier.ResolveReferences();
  modifier.Init();
  EXPECT_EQ(model.Take(), (NativeLog{"read 0", "loaded flag=1", "loaded flag=0"}));
}

TEST(NativeScriptModifier, UnregisteringGivesTheInstanceBackToItsModel) {
  NativeTestModel model;
  script::Modifier_AI modifier;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  model.Take();
  modifier.Unregister(false);
  EXPECT_EQ(model.Take(), (NativeLog{"destroy 1"}));
  EXPECT_EQ(modifier.GetInstance(), nullptr);
  EXPECT_EQ(modifier.GetModel(), nullptr);
}

void NativeCountCall(ModifierCallback* node, void*) { ++*reinterpret_cast<int*>(node->m_Data[0]); }

TEST(NativeScriptModifier, SwitchesRaiseTheirOwnCallbackKeysAndReplacementsKeepOnePairPerObject) {
  NativeTestModel model;  // outlives the modifier, which gives its instance back
  script::Modifier_AI modifier;
  int counts[4] = {};
  const uint32_t keys[4] = {script::Modifier_AI::kEventApplied, script::Modifier_AI::kEventUnapplied,
                            script::Modifier_AI::kEventRendered, script::Modifier_AI::kEventUnrendered};
  for (int i = 0; i < 4; ++i) modifier.AddCallback(&NativeCountCall, keys[i], reinterpret_cast<uintptr_t>(&counts[i]));
  modifier.SetApplied(true, 0);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 0);
  modifier.SetApplied(false, 0);
  modifier.SetRendered(true);
  modifier.SetRendered(false);
  modifier.SetRendered(false);
  EXPECT_EQ((std::vector<int>(counts, counts + 4)), (std::vector<int>{1, 1, 1, 2}));
  modifier.ClearCallbacks();

  int a = 0, b1 = 0, b2 = 0, c = 0;
  auto* A = reinterpret_cast<Gao*>(&a);
  auto* B1 = reinterpret_cast<Gao*>(&b1);
  auto* B2 = reinterpret_cast<Gao*>(&b2);
  auto* C = reinterpret_cast<Gao*>(&c);
  modifier.mp_Owner = A;
  modifier.Bind(&model);
  ASSERT_TRUE(modifier.CreateInstance());
  modifier.ReplaceObject(A, B1);
  modifier.ReplaceObject(A, B2);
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
  int material = 0, texture = 0;
  loader_.Register(0x8100, &material);
  loader_.Register(0x8200, &texture);
  {
    script::Modifier_AI modifier;
    modifier.Bind(&model);
    ASSERT_TRUE(modifier.CreateInstance());
    auto* instance = static_cast<NativeTestInstance*>(modifier.GetInstance());
    instance->m_Material.m_key = 0x8100;
    instance->m_Texture.m_key = big::InvalidKey;
    const int32_t before = loader_.GetRefCount(&material);
    modifier.ResolveReferences();
    EXPECT_EQ(instance->m_Material.mp_Material, &material);
    ASSERT_EQ(modifier.GetResources().size(), 1u);
    EXPECT_EQ(modifier.GetResources()[0].mu32_ClassId, ai::MaterialRef::kClassId);
    EXPECT_EQ(modifier.GetResources()[0].mu32_Word, 32u);
    EXPECT_EQ(loader_.GetRefCount(&material), before + 1);

    instance->m_Texture.m_key = 0x8200;
    instance->m_Material.m_key = 0x8300;  // not loaded
    modifier.ResolveReferences();
    ASSERT_EQ(modifier.GetResources().size(), 2u);
    EXPECT_EQ(modifier.GetResources()[1].mp_Object, &texture);
  }
  // The modifier gave its material reference back.
  EXPECT_EQ(loader_.GetRefCount(&material), 1);
  loader_.Release(&material);
  loader_.Release(&texture);
}

}  // namespace
