// The engine's own libraries (no owner kind): the device and tool step and
// the OBJ_ positions and rotations, called through their registered
// wrappers on objects built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "familytestsupport.h"
#include "kernel/big/preloader.h"
#include "kernel/math/transform.h"
#include "kernel/time/timer.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptword.h"
#include "script/services.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/modifier.h"
#include "world/world.h"
#include "world/worldmanager.h"

// The object table and the wake-up points filled directly, as the world's
// own passes would.
class WorldManagerTestAccess {
 public:
  static PtrArray<Gao>& ObjectList(WorldManager& world) { return world.m_ObjectList; }
  static PtrArray<Gao>& WakeUpObjects(WorldManager& world) { return world.m_WakeUpObjects; }
};

namespace {

using mth::Matrix44;
using mth::Vector3;

constexpr float kPi = 3.14159265f;

using familytest::CallEngine;
using familytest::CallEngineVoid;
using familytest::EngineId;
using familytest::RunEngine;
const AIFunctionRecord* Find(uint32_t number) { return familytest::FindEngine(number); }

void ExpectRows(const Matrix44& m, const Vector3& r0, const Vector3& r1, const Vector3& r2, float tolerance) {
  familytest::ExpectNear(m.GetRow3(0), r0, tolerance);
  familytest::ExpectNear(m.GetRow3(1), r1, tolerance);
  familytest::ExpectNear(m.GetRow3(2), r2, tolerance);
}

// A proper rotation: orthonormal rows, determinant +1.
void ExpectRotation(const Matrix44& m) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(m.GetRow3(i).Length(), 1.0f, 1e-5f) << i;
    EXPECT_NEAR(m.GetRow3(i).Dot(m.GetRow3((i + 1) % 3)), 0.0f, 1e-5f) << i;
  }
  EXPECT_NEAR(m.GetRow3(0).Cross(m.GetRow3(1)).Dot(m.GetRow3(2)), 1.0f, 1e-5f);
}

// OBJ_ function numbers used below.
enum : uint32_t {
  kPosGet = 0x189C,
  kRestoreInitPos = 0x189E,
  kPosSetDyn = 0x189F,
  kPosSet = 0x18A0,
  kPosSetCut = 0x18A1,
  kHorizonGet = 0x18A2,
  kSightGet = 0x18A3,
  kBankingGet = 0x18A4,
  kBankingSet = 0x18AA,
  kVecLocalToGlobal = 0x18B2,
  kVecGlobalToLocal = 0x18B3,
  kDist = 0x18CE,
  kSqrDist = 0x18CF,
  kSqrHorzDist = 0x18D0,
  kStoreInitPos = 0x18D1,
  kRotateLocalX = 0x1BC2,
  kRotateLocalZ = 0x1BC4,
  kRotateAroundLocalAxis = 0x1BBE,
  kOrientTo = 0x1BBF,
  kRotateGlobalZ = 0x1BC7,
  kScaleSet = 0x1BC8,
  kRotationGetM44 = 0x1BCE,
  kScaleGetM44 = 0x1BD0,
  kRotateFromToBlend = 0x1BD3,
  kRotateFromTo = 0x1BD4,
  kScaleGlobalSet = 0x1BD5,
  kOldPosGet = 0x1BDD,
  kLocalTranslationGet = 0x1BE8,
  kLocalTranslationSet = 0x1BE9,
  kLocalPosGet = 0x1BF4,
  kMatrixGetM44 = 0x1BF9,
  kMatrixSetM44 = 0x1BFA,
  kHieSetFather = 0x18AB,
  kHieResetFather = 0x18AC,
  kHieGetFather = 0x18AD,
  kKeyGet = 0x18B1,
  kChildrenGet = 0x1BDC,
  kHieGetFatherInit = 0x1BF7,
  kIsLoaded = 0x1907,
  kDynIDGet = 0x1BEC,
  kDuplicatedRefGet = 0x1BFB,
  kOriginalObjGet = 0x1C02,
};

// A loader registry of fixed key-object pairs; it records the keys it was
// asked for. Bound for its lifetime.
class KeyRegistry final : public loa::Interface {
 public:
  KeyRegistry() : previous_(loa::g_pInterface) { loa::g_pInterface = this; }
  ~KeyRegistry() override { loa::g_pInterface = previous_; }
  KeyRegistry(const KeyRegistry&) = delete;
  KeyRegistry& operator=(const KeyRegistry&) = delete;
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<loa::Interface>(this, id); }
  void* GetObject(big::Key key) override {
    asked.push_back(key);
    for (const auto& [k, o] : entries)
      if (k == key) return o;
    return nullptr;
  }
  void LoadSwapTable(big::Key) override {}
  void RequestLoad(big::Key, void**, loa::LoadCallback, uint32_t, uintptr_t, bool, big::Key) override {}
  bool Release(void*) override { return false; }
  void Register(big::Key, void*) override {}
  void AddRef(void*) override {}
  void SetRefCount(void*, int32_t) override {}
  big::Key* GetKey(big::Key* out, void*) override { return out; }
  int32_t GetRefCountByKey(big::Key) override { return 0; }
  int32_t GetRefCount(void*) override { return 0; }
  int32_t FormatObject(char*, uint32_t, void*) override { return 0; }
  void ProcessRequests() override {}
  loa::ProgressHook GetProgressHook() override { return nullptr; }
  void SetProgressHook(loa::ProgressHook) override {}
  void SaveRegistry() override {}
  void RestoreRegistry() override {}
  void Cancel() override {}
  bool IsCancelled() override { return false; }
  void Reserved() override {}

  std::vector<std::pair<big::Key, void*>> entries;
  std::vector<big::Key> asked;

 private:
  loa::Interface* previous_;
};

class ObjectLibraryTest : public familytest::EngineFamilyTest {
 protected:
  void SetUp() override {
    EngineFamilyTest::SetUp();
    for (Gao*& o : objects_) o = familytest::NewInWindow<Gao>();
    Home(objects_[0]);
  }
  void TearDown() override {
    for (Gao*& o : objects_) familytest::DeleteInWindow(o);
    AIContext* context = AIContext::Get();
    context->mp_CurrentObject = context->mp_HomeObject = nullptr;
    EngineFamilyTest::TearDown();
  }
  static void Home(Gao* o) {
    AIContext* context = AIContext::Get();
    context->mp_CurrentObject = context->mp_HomeObject = o;
  }
  static void On(Gao* o) { AIContext::Get()->mp_CurrentObject = o; }
  static script::Word Word(Gao* o) { return script::ToWord(o); }
  Matrix44 Rotation() { return CallEngine<Matrix44>(kRotationGetM44); }

  Gao* objects_[3] = {};
};

// The script engine's registration step reaches the engine's libraries
// through the bound core library, before the modifier kinds register.
class EngineLibraryRouteTest : public familytest::FamilyTest {};

TEST_F(EngineLibraryRouteTest, ScriptServicesRegisterTheEngineLibraries) {
  EXPECT_EQ(Find(0x189C), nullptr);
  script::Services services;
  AIFunctionRegistry::SetDeferredSort(true);
  services.RegisterFunctionLibraries();
  AIFunctionRegistry::SetDeferredSort(false);
  ASSERT_NE(Find(0x189C), nullptr);
  EXPECT_STREQ(Find(0x189C)->mpsz_Name, "OBJ_PosGet");
  EXPECT_NE(Find(265), nullptr);
}

TEST_F(ObjectLibraryTest, IdsFollowTheTablesWithTheirGaps) {
  struct Row {
    uint32_t number;
    const char* name;
  };
  for (const Row& r : {Row{0x189C, "OBJ_PosGet"}, Row{0x1BC7, "OBJ_RotateGlobalZ"}, Row{0x1BFA, "OBJ_MatrixSetM44"},
                       Row{265, "IO_GemInit"}, Row{281, "IO_GemSphereForceColorSet"}, Row{1951, "SCR_string2int"},
                       Row{2123, "EDITOR_SingleDisplayObject"}}) {
    const AIFunctionRecord* record = Find(r.number);
    ASSERT_NE(record, nullptr) << r.name;
    EXPECT_STREQ(record->mpsz_Name, r.name);
    EXPECT_EQ(record->mu32_Kind, uint32_t(kAIKindLibraryFunction));
    EXPECT_NE(record->mp_Implementation, nullptr);
  }
  EXPECT_EQ(EngineId(0x189C), 0x189CFFFFu);
  EXPECT_EQ(EngineId(0x1BC7), 0x1BC7FFFFu);
  // Numbers in no table, and the gaps between rows, have no entry.
  for (uint32_t number : {103u, 1014u, 282u, 0x18AEu, 0x18B0u, 0x18D2u, 0x1BCBu, 0x1BD2u})
    EXPECT_EQ(Find(number), nullptr) << std::hex << number;
}

TEST_F(ObjectLibraryTest, DeviceAndToolFunctionsWithoutADevice) {
  // Each handler removes exactly its arguments and pushes its constant.
  struct Case {
    uint32_t number;
    uint32_t ints;
    bool vector, matrix;
    bool result;
    int32_t value;
  };
  const Case cases[] = {
      {265, 1, false, false, true, 1},    // IO_GemInit
      {259, 1, false, false, true, 0},    // IO_GemIsSphereVisible
      {250, 2, false, false, true, 0},    // IO_GemSphereHueSet
      {251, 1, true, false, true, 0},     // IO_GemSpherePositionGet
      {257, 1, false, true, true, 0},     // IO_GemOrientationGet
      {267, 2, true, false, true, 0},     // IO_GemRawAccelerometerDataGet
      {276, 1, false, false, false, 0},   // IO_GemMaxYawSet
      {281, 2, false, false, false, 0},   // IO_GemSphereForceColorSet
      {2120, 1, false, false, true, 0},   // EDITOR_InstanciatePrefab
      {2122, 0, false, false, false, 0},  // EDITOR_MapSave
      {2125, 0, false, false, true, 0},   // EDITOR_IsEditorMode
  };
  for (const Case& c : cases) {
    AIStack::Reset(0, 0);
    familytest::Push(int32_t{77});  // a value of the caller's below the arguments
    const uint32_t top = AIStack::GetTop(), depth = AIStack::GetDepth();
    for (uint32_t i = 0; i < c.ints; ++i) familytest::Push(int32_t(i + 3));
    if (c.vector) familytest::Push(Vector3(1, 2, 3));
    if (c.matrix) familytest::Push(Matrix44::Identity());
    ASSERT_TRUE(RunEngine(c.number)) << c.number;
    EXPECT_EQ(AIStack::GetTop(), top + (c.result ? 4u : 0u)) << c.number;
    EXPECT_EQ(AIStack::GetDepth(), depth + (c.result ? 1u : 0u)) << c.number;
    if (c.result) {
      EXPECT_EQ(familytest::Pop<int32_t>(), c.value) << c.number;
    }
    EXPECT_EQ(familytest::Pop<int32_t>(), 77) << c.number;
  }
  // Too few arguments stop the code instead of eating the caller's values.
  AIStack::Reset(0, 0);
  EXPECT_FALSE(RunEngine(257));

  const uint32_t word = CallEngine<uint32_t>(1950, int32_t{5});
  EXPECT_EQ(CallEngine<int32_t>(1951, word), 5);
  EXPECT_EQ(CallEngine<int32_t>(1951, CallEngine<uint32_t>(1950, int32_t{-9})), -9);

  // Called on another object, the script's own object is current again.
  On(objects_[1]);
  CallEngineVoid(2123, Word(objects_[1]));
  EXPECT_EQ(AIContext::Get()->mp_CurrentObject, objects_[0]);
}

TEST_F(ObjectLibraryTest, PositionsAndDistances) {
  CallEngineVoid(kPosSet, Vector3(3, 4, 100));
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(3, 4, 100), 0.0f);
  On(objects_[1]);  // the second object stays at the origin
  EXPECT_EQ(AIContext::Get()->mp_CurrentObject, objects_[1]);
  EXPECT_FLOAT_EQ(CallEngine<float>(kSqrHorzDist, Word(objects_[0])), 25.0f);
  EXPECT_EQ(AIContext::Get()->mp_CurrentObject, objects_[0]);  // the prefix served one call
  EXPECT_NEAR(CallEngine<float>(kSqrDist, Word(objects_[1])), 10025.0f, 1e-2f);
  EXPECT_NEAR(CallEngine<float>(kDist, Word(objects_[1])), std::sqrt(10025.0f), 1e-3f);
  // A null object word measures nothing.
  EXPECT_EQ(CallEngine<float>(kDist, script::Word{0}), 0.0f);

  // In a turned frame: the second object sees the first at (3, 4, 100)
  // turned by a quarter about Z.
  On(objects_[1]);
  CallEngineVoid(kRotateGlobalZ, kPi / 2);
  On(objects_[0]);
  familytest::ExpectNear(CallEngine<Vector3>(kLocalPosGet, Word(objects_[1])), Vector3(4, -3, 100), 1e-4f);
  On(objects_[1]);
  familytest::ExpectNear(CallEngine<Vector3>(kVecGlobalToLocal, Vector3(0, 1, 0)), Vector3(1, 0, 0), 1e-6f);
  On(objects_[1]);
  familytest::ExpectNear(CallEngine<Vector3>(kVecLocalToGlobal, Vector3(1, 0, 0)), Vector3(0, 1, 0), 1e-6f);

  // Without a hierarchy the local position is the global one.
  familytest::ExpectNear(CallEngine<Vector3>(kLocalTranslationGet), Vector3(3, 4, 100), 0.0f);
  CallEngineVoid(kLocalTranslationSet, Vector3(1, 1, 1));
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 1, 1), 0.0f);
}

TEST_F(ObjectLibraryTest, InitialAndPreviousTransforms) {
  Gao* o = objects_[0];
  o->SetKeepInitMatrix(true);
  o->SetKeepOldMatrix(true);
  CallEngineVoid(kPosSet, Vector3(1, 2, 3));
  CallEngineVoid(kStoreInitPos);
  CallEngineVoid(kPosSet, Vector3(9, 9, 9));
  CallEngineVoid(kRestoreInitPos);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 2, 3), 0.0f);
  familytest::ExpectNear(CallEngine<Vector3>(kOldPosGet), Vector3(1, 2, 3), 0.0f);
  // Nothing moved since: the second restore does nothing (it would copy
  // the global transform over the previous frame's again).
  Transform marker;
  marker.m_Translation = Vector3(5, 5, 5);
  o->SetOldMatrix(marker);
  CallEngineVoid(kRestoreInitPos);
  familytest::ExpectNear(CallEngine<Vector3>(kOldPosGet), Vector3(5, 5, 5), 0.0f);

  // A cut leaves no motion between the two frames.
  CallEngineVoid(kPosSetCut, Vector3(7, 0, 0));
  familytest::ExpectNear(CallEngine<Vector3>(kOldPosGet), Vector3(7, 0, 0), 0.0f);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(7, 0, 0), 0.0f);
}

// Stands in for the dynamics modifier (kind 21): what its keyed accessors
// were given.
class DynamicsStandIn : public Modifier {
 public:
  DynamicsStandIn() { mu32_Kind = 21; }
  void SetVector(uint64_t key, const Vector3& value) override {
    vectorKey = key;
    vector = value;
  }
  void SetInt(uint64_t key, uint32_t set, uint32_t clear) override {
    intKey = key;
    flagsSet = set;
    flagsClear = clear;
  }
  uint64_t vectorKey = 0, intKey = 0;
  Vector3 vector;
  uint32_t flagsSet = 0, flagsClear = 0;
};

TEST_F(ObjectLibraryTest, DynamicMovesGoThroughTheDynamicsModifier) {
  // The step this thread would read as the published one is not the step of
  // the frame the script runs in.
  const FrameTimes published{0.5f, 0.0f};
  const HandedFrameTimes times(published);
  AIContext* context = AIContext::Get();
  const float savedStep = context->mf_FrameStep;
  Gao* o = objects_[0];
  // Without one the object is placed at once.
  CallEngineVoid(kPosSetDyn, Vector3(1, 2, 3));
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 2, 3), 0.0f);
  // With one it stays; the modifier gets the speed that reaches the target
  // over the step of the frame the calling instance was run with, and a cut
  // asks it to resolve without resting.
  DynamicsStandIn dynamics;
  o->AddModifier(&dynamics);
  {
    Modifier_SCR instance;
    AIModel model{};
    instance.mp_Model = &model;
    AIInstance_RunFrame(&instance, 0.02f);
    instance.mp_Model = nullptr;
  }
  Home(o);
  CallEngineVoid(kPosSetDyn, Vector3(2, 2, 4));
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 2, 3), 0.0f);
  EXPECT_EQ(dynamics.vectorKey, 30u);
  familytest::ExpectNear(dynamics.vector, Vector3(50, 0, 50), 1e-3f);
  // Before any frame ran the step is 1/60 s.
  context->mf_FrameStep = 0.0f;
  CallEngineVoid(kPosSetDyn, Vector3(2, 2, 4));
  familytest::ExpectNear(dynamics.vector, Vector3(60, 0, 60), 1e-3f);
  CallEngineVoid(kPosSetCut, Vector3(7, 0, 0));
  EXPECT_EQ(dynamics.intKey, 5u);
  EXPECT_EQ(dynamics.flagsSet, 0x8u);
  o->RemoveModifier(&dynamics);
  context->mf_FrameStep = savedStep;
}

TEST_F(ObjectLibraryTest, TurnsAboutParentAndOwnAxes) {
  // A quarter turn about Z from identity, both ways.
  for (uint32_t number : {uint32_t(kRotateGlobalZ), uint32_t(kRotateLocalZ)}) {
    objects_[0]->SetGlobalRotation(Matrix44::Identity(), true, true);
    CallEngineVoid(number, kPi / 2);
    ExpectRows(Rotation(), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), 1e-6f);
  }
  // After a turn about X the two differ: about world Z the X axis stays
  // in the ground plane; about the own Z axis (now along -Y) it goes
  // where the own Y axis was, straight up.
  Matrix44 global, local;
  for (uint32_t number : {uint32_t(kRotateGlobalZ), uint32_t(kRotateLocalZ)}) {
    objects_[0]->SetGlobalRotation(Matrix44::Identity(), true, true);
    CallEngineVoid(kRotateLocalX, kPi / 2);
    CallEngineVoid(number, kPi / 2);
    (number == kRotateGlobalZ ? global : local) = Rotation();
  }
  familytest::ExpectNear(global.GetRow3(0), Vector3(0, 1, 0), 1e-6f);
  familytest::ExpectNear(local.GetRow3(0), Vector3(0, 0, 1), 1e-6f);
  ExpectRotation(global);
  ExpectRotation(local);

  // Turning keeps the position.
  objects_[0]->SetGlobalRotation(Matrix44::Identity(), true, true);
  CallEngineVoid(kPosSet, Vector3(4, 5, 6));
  CallEngineVoid(kRotateGlobalZ, 1.0f);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(4, 5, 6), 1e-6f);

  // The axis of a turn about a local axis is normalised: (0, 0, 2) turns
  // like (0, 0, 1); a zero axis turns nothing.
  objects_[0]->SetGlobalRotation(Matrix44::Identity(), true, true);
  CallEngineVoid(kRotateAroundLocalAxis, Vector3(0, 0, 2), kPi / 2);
  ExpectRows(Rotation(), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), 1e-6f);
  CallEngineVoid(kRotateAroundLocalAxis, Vector3(0, 0, 0), kPi / 2);
  ExpectRows(Rotation(), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), 1e-6f);
}

TEST_F(ObjectLibraryTest, TurnsOntoDirections) {
  // Half of a 120-degree turn is 30 degrees (half of asin(sin 120)).
  const Vector3 from(1, 0, 0), to(std::cos(2 * kPi / 3), std::sin(2 * kPi / 3), 0);
  CallEngineVoid(kRotateFromToBlend, from, to, 0.5f);
  familytest::ExpectNear(CallEngine<Vector3>(kHorizonGet), Vector3(std::cos(kPi / 6), std::sin(kPi / 6), 0), 1e-5f);
  // The whole turn lands on the target direction.
  objects_[0]->SetGlobalRotation(Matrix44::Identity(), true, true);
  CallEngineVoid(kRotateFromTo, from, to);
  familytest::ExpectNear(CallEngine<Vector3>(kHorizonGet), to, 1e-5f);
  // Parallel, opposite or zero directions turn nothing.
  for (const Vector3& other : {from * 3.0f, -from, Vector3()}) {
    objects_[0]->SetGlobalRotation(Matrix44::Identity(), true, true);
    CallEngineVoid(kRotateFromTo, from, other);
    ExpectRows(Rotation(), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 0.0f);
  }

  // A banking along the sight takes the nudge and still gives a rotation.
  CallEngineVoid(kBankingSet, Vector3(0, 0, 1), Vector3(0, 0, 1));
  ExpectRotation(Rotation());
  familytest::ExpectNear(CallEngine<Vector3>(kBankingGet), Vector3(0, 0, 1), 1e-6f);

  // Orienting: Sight towards the target, or away with reverse.
  CallEngineVoid(kPosSet, Vector3(0, 0, 0));
  objects_[1]->SetGlobalPos(Vector3(5, 0, 0), true, true);
  for (int32_t reverse : {0, 1}) {
    CallEngineVoid(kOrientTo, Word(objects_[1]), int32_t{1}, reverse, Vector3(0, 0, 1));
    familytest::ExpectNear(CallEngine<Vector3>(kSightGet), Vector3(reverse ? -1.0f : 1.0f, 0, 0), 1e-6f);
    familytest::ExpectNear(CallEngine<Vector3>(kBankingGet), Vector3(0, 0, 1), 1e-6f);
  }
  // An axis that names none turns nothing.
  const Matrix44 before = Rotation();
  for (int32_t axis : {-1, 3})
    CallEngineVoid(kOrientTo, Word(objects_[1]), axis, int32_t{0}, Vector3(0, 0, 1));
  EXPECT_TRUE(Rotation() == before);
}

TEST_F(ObjectLibraryTest, ScalesAndMatrices) {
  // Rows of length 1.00005 are a rotation, not a scale.
  Matrix44 m = Matrix44::Identity();
  for (int i = 0; i < 3; ++i) m.m[i][i] = 1.00005f;
  m.SetRow3(3, Vector3(1, 2, 3));
  CallEngineVoid(kMatrixSetM44, m);
  EXPECT_FALSE(objects_[0]->GetGlobalMatrix().HasScale());
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 2, 3), 0.0f);
  m.m[2][2] = 2.0f;
  CallEngineVoid(kMatrixSetM44, m);
  EXPECT_TRUE(objects_[0]->GetGlobalMatrix().HasScale());
  EXPECT_NEAR(CallEngine<Matrix44>(kMatrixGetM44).m[2][2], 2.0f, 1e-5f);

  // Unit scale on a scaled object removes the scale.
  CallEngineVoid(kScaleSet, 1.0f, 1.0f, 1.0f);
  EXPECT_FALSE(objects_[0]->GetGlobalMatrix().HasScale());
  CallEngineVoid(kScaleSet, 2.0f, 3.0f, 4.0f);
  EXPECT_NEAR(CallEngine<Matrix44>(kScaleGetM44).m[1][1], 3.0f, 1e-5f);

  // A stretch along world Z of an upright object doubles its height only
  // and drops the earlier scale; a zero axis changes nothing.
  CallEngineVoid(kScaleGlobalSet, Vector3(0, 0, 5), 2.0f);
  const Matrix44 s = CallEngine<Matrix44>(kScaleGetM44);
  ExpectRows(s, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 2), 1e-5f);
  CallEngineVoid(kScaleGlobalSet, Vector3(0, 0, 0), 7.0f);
  ExpectRows(CallEngine<Matrix44>(kScaleGetM44), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 2), 1e-5f);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 2, 3), 1e-5f);
}

TEST_F(ObjectLibraryTest, WithoutACurrentObjectNothingHappens) {
  Home(nullptr);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(), 0.0f);
  CallEngineVoid(kPosSet, Vector3(1, 1, 1));
  CallEngineVoid(kRotateGlobalZ, 1.0f);
  CallEngineVoid(kScaleGlobalSet, Vector3(0, 0, 1), 2.0f);
  EXPECT_EQ(CallEngine<float>(kDist, Word(objects_[1])), 0.0f);
  for (Gao* o : objects_) familytest::ExpectNear(o->GetGlobalPos(), Vector3(), 0.0f);
}

TEST_F(ObjectLibraryTest, ChildrenTurnAndMoveRelativeToTheirFather) {
  Gao* father = objects_[1];
  Gao* child = objects_[0];
  father->SetGlobalPos(Vector3(10, 0, 0), true, true);
  ASSERT_TRUE(child->CreateHierarchyLink(nullptr, father));
  CallEngineVoid(kPosSet, Vector3(11, 0, 0));
  familytest::ExpectNear(CallEngine<Vector3>(kLocalTranslationGet), Vector3(1, 0, 0), 1e-6f);
  // A turn keeps the child where it is relative to its father.
  CallEngineVoid(kRotateGlobalZ, kPi / 2);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(11, 0, 0), 1e-5f);
  ExpectRows(Rotation(), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), 1e-6f);
  // The father moves: the child follows, reads up to date.
  father->SetGlobalPos(Vector3(20, 0, 0), true, true);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(21, 0, 0), 1e-5f);
}

// A father reset leaves the object its hierarchy link but no father: its
// world transform is its own, so turns, local positions and their reads
// work on it (a local transform would be applied nowhere).
TEST_F(ObjectLibraryTest, AnObjectWhoseFatherWasResetTurnsAndMovesInTheWorld) {
  Gao* father = objects_[1];
  Gao* child = objects_[0];
  father->SetGlobalPos(Vector3(10, 0, 0), true, true);
  ASSERT_TRUE(child->CreateHierarchyLink(nullptr, father));
  CallEngineVoid(kPosSet, Vector3(11, 0, 0));
  CallEngineVoid(kHieResetFather);
  ASSERT_NE(child->GetLocalMatrix(), nullptr);
  for (uint32_t number : {uint32_t(kRotateGlobalZ), uint32_t(kRotateLocalZ)}) {
    child->SetGlobalRotation(Matrix44::Identity(), true, true);
    CallEngineVoid(number, kPi / 2);
    ExpectRows(Rotation(), Vector3(0, 1, 0), Vector3(-1, 0, 0), Vector3(0, 0, 1), 1e-6f);
    familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(11, 0, 0), 1e-5f);
  }
  CallEngineVoid(kLocalTranslationSet, Vector3(1, 2, 3));
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(1, 2, 3), 0.0f);
  CallEngineVoid(kPosSet, Vector3(4, 5, 6));
  familytest::ExpectNear(CallEngine<Vector3>(kLocalTranslationGet), Vector3(4, 5, 6), 0.0f);
}

TEST_F(ObjectLibraryTest, FathersAndChildren) {
  Gao* child = objects_[0];
  Gao* father = objects_[1];
  Gao* grandchild = objects_[2];
  father->SetGlobalPos(Vector3(10, 0, 0), true, true);
  CallEngineVoid(kPosSet, Vector3(3, 0, 0));
  // Attached twice to the same father: one entry, the place kept.
  for (int i = 0; i < 2; ++i) CallEngineVoid(kHieSetFather, Word(father));
  ASSERT_NE(father->GetChildren(), nullptr);
  EXPECT_EQ(father->GetChildren()->mu32_Count, 1u);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(3, 0, 0), 1e-5f);
  EXPECT_EQ(CallEngine<script::Word>(kHieGetFather), Word(father));
  EXPECT_EQ(CallEngine<script::Word>(kHieGetFatherInit), 0u);
  father->SetGlobalPos(Vector3(20, 0, 0), true, true);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(13, 0, 0), 1e-5f);

  // A cycle is refused: the father under its own child, or an object
  // under itself.
  Home(grandchild);
  CallEngineVoid(kHieSetFather, Word(child));
  Home(father);
  CallEngineVoid(kHieSetFather, Word(grandchild));
  EXPECT_EQ(CallEngine<script::Word>(kHieGetFather), 0u);
  CallEngineVoid(kHieSetFather, Word(father));
  EXPECT_EQ(CallEngine<script::Word>(kHieGetFather), 0u);

  // Children into a script array: bounded by max, marked ones left out.
  struct Slots {
    script::Word w[4];
  };
  auto children = [&](int32_t max, Slots* out) {
    AIStack::Reset(0, 0);
    Slots* array = familytest::PushVariable(Slots{{0xEE, 0xEE, 0xEE, 0xEE}});
    familytest::Push(max);
    EXPECT_TRUE(RunEngine(kChildrenGet));
    const int32_t copied = familytest::Pop<int32_t>();
    *out = *array;
    return copied;
  };
  Home(child);
  Slots got{};
  EXPECT_EQ(children(4, &got), 1);
  EXPECT_EQ(got.w[0], Word(grandchild));
  EXPECT_EQ(got.w[1], 0xEEu);
  for (int32_t max : {0, -1, 0x10000000}) {
    EXPECT_EQ(children(max, &got), 0) << max;
    EXPECT_EQ(got.w[0], 0xEEu) << max;
  }
  grandchild->mu32_StateFlags |= 0x20000000;
  EXPECT_EQ(children(4, &got), 0);
  grandchild->mu32_StateFlags &= ~0x20000000u;

  // Detached: the place is kept, the father's list no longer has it.
  Home(child);
  CallEngineVoid(kHieResetFather);
  EXPECT_EQ(father->GetChildren() == nullptr ? 0u : father->GetChildren()->mu32_Count, 0u);
  father->SetGlobalPos(Vector3(50, 0, 0), true, true);
  familytest::ExpectNear(CallEngine<Vector3>(kPosGet), Vector3(13, 0, 0), 1e-5f);
  child->m_Key = 0x2000005;
  EXPECT_EQ(CallEngine<uint32_t>(kKeyGet), 0x2000005u);
  // The grandchild goes before its father in TearDown's order otherwise.
  grandchild->RemoveHierarchyLink(false, true);
}

TEST_F(ObjectLibraryTest, ObjectsFoundThroughTheLoadersRegistry) {
  // Without a loader nothing is found.
  EXPECT_EQ(CallEngine<script::Word>(kDynIDGet, int32_t{5}), 0u);
  KeyRegistry registry;
  registry.entries = {{0x2000005, objects_[1]}, {0x1234, objects_[2]}, {big::InvalidKey, objects_[2]}};
  // A dynamic id keeps its low 24 bits under the dynamic key's tag.
  for (int32_t id : {5, 0x1000005}) EXPECT_EQ(CallEngine<script::Word>(kDynIDGet, id), Word(objects_[1])) << id;
  EXPECT_EQ(registry.asked, (std::vector<big::Key>{0x2000005, 0x2000005}));
  EXPECT_EQ(CallEngine<script::Word>(kIsLoaded, uint32_t{0x1234}), Word(objects_[2]));
  EXPECT_EQ(CallEngine<script::Word>(kIsLoaded, uint32_t{0x9999}), 0u);
  // Never duplicated: the original is none at once, while the duplicated
  // reference asks under the invalid key all the same.
  registry.asked.clear();
  EXPECT_EQ(CallEngine<script::Word>(kOriginalObjGet), 0u);
  EXPECT_TRUE(registry.asked.empty());
  EXPECT_EQ(CallEngine<script::Word>(kDuplicatedRefGet), Word(objects_[2]));
  objects_[0]->m_SourceKey = 0x1234;
  EXPECT_EQ(CallEngine<script::Word>(kOriginalObjGet), Word(objects_[2]));
}

// Records the viewport masks handed to it.
class ViewportModifier final : public Modifier {
 public:
  void SetViewportVisibility(uint32_t set, uint32_t clear) override {
    m_Set = set;
    m_Clear = clear;
  }
  uint32_t m_Set = 0, m_Clear = 0;
};

TEST_F(ObjectLibraryTest, ControlAndStateFlags) {
  enum : uint32_t {
    kStatusGet = 0x1900,
    kControlGet = 0x1901,
    kControlApplySet = 0x1902,
    kControlOldPosSet = 0x1904,
    kIsRender = 0x1905,
    kIsApply = 0x1906,
    kIsDying = 0x19CE,
    kControlSet = 0x1BDB,
    kControlTest = 0x1BDE,
    kResurrect = 0x1BEF,
    kSetWorldPause = 0x1C07,
    kSetViewportVisibility = 0x1C0D,
  };
  Gao* o = objects_[0];
  // Off, then rendering on and applying off in one call.
  CallEngineVoid(kControlSet, uint32_t{0}, uint32_t{0x28});
  EXPECT_EQ(CallEngine<int32_t>(kIsApply), 0);
  EXPECT_EQ(CallEngine<int32_t>(kIsRender), 0);
  CallEngineVoid(kControlSet, uint32_t{0x20}, uint32_t{0x8});
  EXPECT_EQ(CallEngine<int32_t>(kIsRender), 1);
  EXPECT_EQ(CallEngine<int32_t>(kIsApply), 0);
  EXPECT_EQ(CallEngine<int32_t>(kControlTest, uint32_t{0x28}), 1);
  EXPECT_EQ(CallEngine<int32_t>(kControlTest, uint32_t{0x8}), 0);
  CallEngineVoid(kControlApplySet, int32_t{1});
  EXPECT_EQ(CallEngine<int32_t>(kIsApply), 1);
  EXPECT_EQ(uint32_t(CallEngine<int32_t>(kControlGet)) & 0x408u, 0x408u);

  // Back to life: applied and rendered again, still dying.
  o->mu32_StateFlags |= 0x2;
  CallEngineVoid(kControlSet, uint32_t{0}, uint32_t{0x28});
  CallEngineVoid(kResurrect);
  EXPECT_EQ(CallEngine<int32_t>(kIsApply), 1);
  EXPECT_EQ(CallEngine<int32_t>(kIsRender), 1);
  EXPECT_EQ(CallEngine<int32_t>(kIsDying), 1);

  // World pauses of kinds 0 and 1 only.
  const uint32_t status = uint32_t(CallEngine<int32_t>(kStatusGet));
  CallEngineVoid(kSetWorldPause, int32_t{2}, int32_t{1});
  CallEngineVoid(kSetWorldPause, int32_t{-1}, int32_t{1});
  EXPECT_EQ(uint32_t(CallEngine<int32_t>(kStatusGet)), status);
  CallEngineVoid(kSetWorldPause, int32_t{1}, int32_t{1});
  EXPECT_EQ(uint32_t(CallEngine<int32_t>(kStatusGet)), status | 0x200000u);
  CallEngineVoid(kSetWorldPause, int32_t{1}, int32_t{0});
  EXPECT_EQ(uint32_t(CallEngine<int32_t>(kStatusGet)), status);

  // Keeping the previous frame's transform.
  CallEngineVoid(kPosSet, Vector3(2, 0, 0));
  CallEngineVoid(kControlOldPosSet, int32_t{1});
  EXPECT_NE(uint32_t(CallEngine<int32_t>(kControlGet)) & 0x100u, 0u);
  familytest::ExpectNear(CallEngine<Vector3>(kOldPosGet), Vector3(2, 0, 0), 0.0f);

  // The viewport masks reach every modifier.
  ViewportModifier* m = familytest::NewInWindow<ViewportModifier>();
  o->AddModifier(m);
  CallEngineVoid(kSetViewportVisibility, uint32_t{0x4}, uint32_t{0x6});
  EXPECT_EQ(m->m_Set, 0x4u);
  EXPECT_EQ(m->m_Clear, 0x6u);
  o->RemoveModifier(m);
  familytest::DeleteInWindow(m);
}

TEST_F(ObjectLibraryTest, OwnerAndWorld) {
  enum : uint32_t { kWorldAssign = 0x1BF3, kOwnerGet = 0x1C03, kGetWorldKey = 0x1C06 };
  Gao* o = objects_[0];
  EXPECT_EQ(CallEngine<script::Word>(kOwnerGet), 0u);
  // A table link alone is no ownership; with the owned state it is.
  o->SetTableLink(objects_[1], nullptr, nullptr);
  EXPECT_EQ(CallEngine<script::Word>(kOwnerGet), 0u);
  o->mu32_StateFlags |= Gao::kStateTableMember;
  EXPECT_EQ(CallEngine<script::Word>(kOwnerGet), Word(objects_[1]));
  o->mu32_StateFlags &= ~Gao::kStateTableMember;
  o->ClearTableLink();
  EXPECT_EQ(CallEngine<uint32_t>(kGetWorldKey), big::InvalidKey);
  World* world = familytest::NewInWindow<World>();
  world->m_Key = 0x3000010;
  o->mp_World = world;
  EXPECT_EQ(CallEngine<uint32_t>(kGetWorldKey), 0x3000010u);
  // No world manager, no loaded world under the key: the world is kept.
  CallEngineVoid(kWorldAssign, uint32_t{0x3000011});
  EXPECT_EQ(o->mp_World, world);
  o->mp_World = nullptr;
  familytest::DeleteInWindow(world);
}

// Reports a fixed box in its owner's space.
class BoxModifier final : public Modifier {
 public:
  bool GetBoundingBox(void* out) override {
    auto* box = static_cast<BoundingBox*>(out);
    box->m_Min = m_Min;
    box->m_Max = m_Max;
    return true;
  }
  Vector3 m_Min, m_Max;
};

TEST_F(ObjectLibraryTest, BoundsSectorsAndRanks) {
  enum : uint32_t {
    kApplyRankGet = 0x1BD8,
    kSectoGet = 0x1BE0,
    kBVMaxGet = 0x1BE3,
    kBVMinGet = 0x1BE4,
    kBVCenterGet = 0x1BE5,
    kBVGet = 0x1BE6,
    kSectoSetMask = 0x1BF6,
    kSectoGetMask = 0x1BF8,
    kListGet = 0x1BFC,
  };
  Gao* o = objects_[0];
  // Without a modifier that reports bounds: the small box about the
  // origin of the object's own space, wherever the object is.
  CallEngineVoid(kPosSet, Vector3(50, 60, 70));
  auto bvGet = [&](Vector3* min, Vector3* max, Vector3* centre) {
    // The three variables below the arguments, then their addresses.
    AIStack::Reset(0, 0);
    Vector3* a = familytest::Push(Vector3(9, 9, 9));
    Vector3* b = familytest::Push(Vector3(9, 9, 9));
    Vector3* c = familytest::Push(Vector3(9, 9, 9));
    for (Vector3* v : {a, b, c}) EXPECT_TRUE(AIStack::PushReference(v, sizeof(Vector3)));
    EXPECT_TRUE(RunEngine(kBVGet));
    *min = *a, *max = *b, *centre = *c;
  };
  Vector3 min, max, centre;
  bvGet(&min, &max, &centre);
  familytest::ExpectNear(min, Vector3(-0.2f, -0.2f, -0.2f), 1e-7f);
  familytest::ExpectNear(max, Vector3(0.2f, 0.2f, 0.2f), 1e-7f);
  familytest::ExpectNear(centre, Vector3(), 1e-7f);
  // With two modifiers' boxes: their union.
  BoxModifier* boxes[2] = {familytest::NewInWindow<BoxModifier>(), familytest::NewInWindow<BoxModifier>()};
  boxes[0]->m_Min = Vector3(-1, 0, 0), boxes[0]->m_Max = Vector3(1, 2, 1);
  boxes[1]->m_Min = Vector3(0, -3, 0), boxes[1]->m_Max = Vector3(0.5f, 1, 4);
  for (BoxModifier* m : boxes) o->AddModifier(m);
  familytest::ExpectNear(CallEngine<Vector3>(kBVMinGet), Vector3(-1, -3, 0), 0.0f);
  familytest::ExpectNear(CallEngine<Vector3>(kBVMaxGet), Vector3(1, 2, 4), 0.0f);
  familytest::ExpectNear(CallEngine<Vector3>(kBVCenterGet), Vector3(0, -0.5f, 2), 0.0f);
  bvGet(&min, &max, &centre);
  familytest::ExpectNear(centre, Vector3(0, -0.5f, 2), 0.0f);
  for (BoxModifier* m : boxes) {
    o->RemoveModifier(m);
    familytest::DeleteInWindow(m);
  }

  // Sectors: numbers 0 to 7 as unsigned 16-bit values, -1 outside; the
  // mask keeps 8 bits.
  o->mau16_Sectors[7] = 0xFFFE;
  EXPECT_EQ(CallEngine<int32_t>(kSectoGet, int32_t{7}), 0xFFFE);
  for (int32_t index : {-1, 8, 1000}) EXPECT_EQ(CallEngine<int32_t>(kSectoGet, index), -1) << index;
  CallEngineVoid(kSectoSetMask, uint32_t{0x1FF});
  EXPECT_EQ(CallEngine<int32_t>(kSectoGetMask), 0xFF);
  CallEngineVoid(kSectoSetMask, uint32_t{0x102});
  EXPECT_EQ(CallEngine<int32_t>(kSectoGetMask), 0x2);

  o->mu8_ApplyRank = 63;
  o->mu16_ListMask = 0x8001;
  EXPECT_EQ(CallEngine<int32_t>(kApplyRankGet), 63);
  EXPECT_EQ(CallEngine<int32_t>(kListGet), 0x8001);
}


// World-view and object-list numbers used below.
enum : uint32_t {
  kRegisterVariable = 1800,
  kUnregisterVariable = 1801,
  kObjCountGet = 1850,
  kObjGetAt = 1851,
  kGetCurrentWorldKey = 1852,
  kViewportVisibility = 1862,
  kSectoIsRender = 1900,
  kSectoIsApply = 1901,
  kSectoUpdateApply = 1902,
  kSectoByPosGet = 1903,
  kPlatformCurrentGet = 1904,
  kSectoAddApply = 1905,
  kListNbGet = 0x1BFE,
  kListObjectGet = 0x1BFF,
  kListSearch = 0x1C00,
  kListGetMask = 0x1BFC,
  kListSetMask = 0x1BFD,
  kApplyRankSet = 0x1BD6,
  kRenderRankSet = 0x1BD7,
  kApplyRankRead = 0x1BD8,
  kRenderRankRead = 0x1BD9,
  kArrayFilter = 0x1964,
  kBVView3Dto2DRect = 0x1BE2,
  kWakeUpSet = 0x1BE7,
};

// Script variables that outlive a call: the interpreter's locals.
uint32_t* ScriptLocals() { return reinterpret_cast<uint32_t*>(AIInterpreter::GetLocals()); }

// A running script instance whose memory is the first words of a block:
// the words after them are readable, but not the script's.
class PartlyScriptMemory {
 public:
  explicit PartlyScriptMemory(uint32_t scriptWords) {
    script_.mp_Current = reinterpret_cast<uint8_t*>(block);
    script_.mu32_BufferSize = scriptWords * 4;
    AIContext* context = AIContext::Get();
    Gao* home = context->mp_HomeObject;
    context->BeginInstance(&script_);
    context->mp_CurrentObject = context->mp_HomeObject = home;
  }
  ~PartlyScriptMemory() {
    AIContext* context = AIContext::Get();
    Gao* home = context->mp_HomeObject;
    context->BeginInstance(nullptr);
    context->mp_CurrentObject = context->mp_HomeObject = home;
    script_.mp_Current = nullptr;
  }
  PartlyScriptMemory(const PartlyScriptMemory&) = delete;
  PartlyScriptMemory& operator=(const PartlyScriptMemory&) = delete;
  uint32_t block[4] = {};

 private:
  Modifier_SCR script_;
};

// A call whose argument at position byReference is a variable's address.
template <class... A>
void CallWithReference(uint32_t number, size_t byReference, void* variable, uint32_t size, const A&... args) {
  AIStack::Reset(0, 0);
  size_t i = 0;
  auto push = [&](const auto& value) {
    if (i++ == byReference) {
      EXPECT_TRUE(AIStack::PushReference(variable, size));
    }
    familytest::Push(value);
  };
  (push(args), ...);
  if (i == byReference) {
    EXPECT_TRUE(AIStack::PushReference(variable, size));
  }
  EXPECT_TRUE(RunEngine(number)) << std::hex << number;
}

class WorldViewTest : public ObjectLibraryTest {
 protected:
  void TearDown() override {
    for (Gao* o : objects_) {
      world_.SetObjectListMask(o, 0);
      world_.RemoveFromApplyList(o);
      world_.RemoveFromRenderList(o);
    }
    WorldManagerTestAccess::ObjectList(world_).Clear();
    WorldManagerTestAccess::WakeUpObjects(world_).Clear();
    ObjectLibraryTest::TearDown();
  }
  void Register(uint32_t number, Gao* owner, uint32_t* variable, int32_t kind, Gao* target) {
    AIStack::Reset(0, 0);
    familytest::Push(Word(owner));
    EXPECT_TRUE(AIStack::PushReference(variable, 4));
    familytest::PushArgs(kind, Word(target));
    EXPECT_TRUE(RunEngine(number));
  }
  WorldManager world_;
};

TEST_F(WorldViewTest, RegisteredVariablesAreClearedWhenTheirTargetGoes) {
  ASSERT_EQ(WorldManager::Get(), &world_);
  uint32_t* v = ScriptLocals();
  v[0] = 0xAAAAAAAA, v[1] = 0x77, v[2] = 0x88, v[3] = 0xBBBBBBBB;
  Register(kRegisterVariable, objects_[0], &v[1], 2, objects_[1]);
  Register(kRegisterVariable, objects_[2], &v[2], 2, objects_[1]);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 2u);
  // The owner's deactivation drops its record and leaves its variable.
  world_.UnregisterVariablesOf(RegisteredVariable::kKindObject, objects_[2]);
  EXPECT_EQ(v[2], 0x88u);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 1u);
  // The target's deactivation writes 0 into the 4-byte variable only.
  world_.UnregisterVariablesOf(RegisteredVariable::kKindObject, objects_[1]);
  EXPECT_EQ(v[1], 0u);
  EXPECT_EQ(v[0], 0xAAAAAAAAu);
  EXPECT_EQ(v[3], 0xBBBBBBBBu);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 0u);

  // Unregistering needs all four fields; a kind-1 record waits for a
  // modifier of that address, not an object.
  Register(kRegisterVariable, objects_[0], &v[1], 1, objects_[1]);
  Register(kUnregisterVariable, objects_[0], &v[1], 2, objects_[1]);
  Register(kUnregisterVariable, objects_[0], &v[2], 1, objects_[1]);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 1u);
  v[1] = 5;
  world_.UnregisterVariablesOf(RegisteredVariable::kKindObject, objects_[1]);
  EXPECT_EQ(v[1], 5u);
  Register(kUnregisterVariable, objects_[0], &v[1], 1, objects_[1]);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 0u);

  // A variable outside script memory is refused (native callers too), as
  // is the 257th record.
  using Entry = void (*)(script::Word, uint32_t*, int32_t, script::Word);
  uint32_t outside = 9;
  reinterpret_cast<Entry>(Find(kRegisterVariable)->mp_Implementation)(Word(objects_[0]), &outside, 2,
                                                                      Word(objects_[1]));
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 0u);
  for (uint32_t i = 0; i <= WorldManager::kMaxRegisteredVariables; ++i)
    Register(kRegisterVariable, objects_[0], &v[1], 2, objects_[1]);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), WorldManager::kMaxRegisteredVariables);
  world_.UnregisterVariablesOf(RegisteredVariable::kKindObject, objects_[0]);
  EXPECT_EQ(world_.GetRegisteredVariableCount(), 0u);
}

TEST_F(WorldViewTest, ObjectTableViewsAndSectors) {
  WorldManagerTestAccess::ObjectList(world_).Append(objects_[1]);
  WorldManagerTestAccess::ObjectList(world_).Append(objects_[2]);
  EXPECT_EQ(CallEngine<int32_t>(kObjCountGet), 2);
  EXPECT_EQ(CallEngine<script::Word>(kObjGetAt, int32_t{1}), Word(objects_[2]));
  for (int32_t index : {2, 1000, -1}) EXPECT_EQ(CallEngine<script::Word>(kObjGetAt, index), 0u) << index;
  EXPECT_EQ(CallEngine<uint32_t>(kGetCurrentWorldKey), 0u);
  EXPECT_EQ(CallEngine<script::Word>(kPlatformCurrentGet), 0u);

  // mask := (mask & ~clear) | value, for one view; other numbers nothing.
  world_.GetEngineView(1)->mu32_MaskLow = 0xF3;
  CallEngineVoid(kViewportVisibility, int32_t{1}, uint32_t{0x4}, uint32_t{0x6});
  EXPECT_EQ(world_.GetEngineView(1)->mu32_MaskLow, 0xF5u);
  const uint32_t view0 = world_.GetEngineView(0)->mu32_MaskLow;
  for (int32_t view : {4, -1}) CallEngineVoid(kViewportVisibility, view, uint32_t{0xFF}, uint32_t{0xFF});
  EXPECT_EQ(world_.GetEngineView(0)->mu32_MaskLow, view0);

  // No world holds sectors: every number reads 0, none lies below a point.
  for (int32_t sector : {0, 1, 255, 256, 300, -1}) {
    EXPECT_EQ(CallEngine<int32_t>(kSectoIsApply, sector), 0) << sector;
    EXPECT_EQ(CallEngine<int32_t>(kSectoIsRender, sector), 0) << sector;
    CallEngineVoid(kSectoAddApply, sector, int32_t{-1});
  }
  EXPECT_EQ(CallEngine<int32_t>(kSectoByPosGet, Vector3(1, 2, 3)), 256);
  // Without a sector service nothing lies around the position.
  uint32_t* sectors = ScriptLocals();
  sectors[0] = 3;
  CallWithReference(kSectoUpdateApply, 2, sectors, 4, Vector3(0, 0, 0), int32_t{1}, int32_t{1});
  EXPECT_EQ(familytest::Pop<int32_t>(), 0);
}

TEST_F(WorldViewTest, ObjectListsFollowTheObjectsMasks) {
  CallEngineVoid(kListSetMask, uint32_t{0x5});
  for (Gao* o : {objects_[1], objects_[2]}) {
    On(o);
    CallEngineVoid(kListSetMask, uint32_t{0x1});
  }
  EXPECT_EQ(CallEngine<int32_t>(kListNbGet, int32_t{0}), 3);
  EXPECT_EQ(CallEngine<int32_t>(kListNbGet, int32_t{2}), 1);
  // Leaving list 0: the list's last object takes the freed index.
  CallEngineVoid(kListSetMask, uint32_t{0x4});
  EXPECT_EQ(CallEngine<int32_t>(kListGetMask), 0x4);
  EXPECT_EQ(CallEngine<int32_t>(kListNbGet, int32_t{0}), 2);
  EXPECT_EQ(CallEngine<int32_t>(kListNbGet, int32_t{2}), 1);
  EXPECT_EQ(CallEngine<script::Word>(kListObjectGet, int32_t{0}, int32_t{0}), Word(objects_[2]));
  On(objects_[1]);
  EXPECT_EQ(CallEngine<int32_t>(kListSearch, int32_t{0}), 1);
  EXPECT_EQ(AIContext::Get()->mp_CurrentObject, objects_[0]);
  EXPECT_EQ(CallEngine<int32_t>(kListSearch, int32_t{0}), -1);  // the home object left list 0
  struct Case {
    int32_t list, index;
  };
  for (const Case& c : {Case{0, 2}, Case{0, -1}, Case{16, 0}, Case{-1, 0}, Case{3, 0}})
    EXPECT_EQ(CallEngine<script::Word>(kListObjectGet, c.list, c.index), 0u) << c.list << " " << c.index;
  for (int32_t list : {16, -1}) {
    EXPECT_EQ(CallEngine<int32_t>(kListNbGet, list), 0);
    EXPECT_EQ(CallEngine<int32_t>(kListSearch, list), -1);
  }
}

TEST_F(WorldViewTest, RanksMoveTheObjectBetweenTheWorldsRankLists) {
  Gao* o = objects_[0];
  struct Step {
    uint32_t set, read;
    uint8_t Gao::*rank;
    const PtrArray<Gao>& (WorldManager::*list)(uint32_t) const;
    uint32_t listedBit;
  };
  for (const Step& s : {Step{kApplyRankSet, kApplyRankRead, &Gao::mu8_ApplyRank, &WorldManager::GetApplyList, 0x1u},
                        Step{kRenderRankSet, kRenderRankRead, &Gao::mu8_RenderRank, &WorldManager::GetRenderList,
                             0x400000u}}) {
    o->*s.rank = 32;
    o->mu32_ControlFlags &= ~s.listedBit;
    // The same rank does nothing, even for an object not listed.
    CallEngineVoid(s.set, int32_t{32});
    EXPECT_EQ(o->mu32_ControlFlags & s.listedBit, 0u);
    EXPECT_EQ((world_.*s.list)(32).GetCount(), 0u);
    CallEngineVoid(s.set, int32_t{5});
    EXPECT_EQ(CallEngine<int32_t>(s.read), 5);
    EXPECT_NE(o->mu32_ControlFlags & s.listedBit, 0u);
    EXPECT_EQ((world_.*s.list)(5).Find(o), 0);
    // 8 bits kept: 0x105 is rank 5 again; ranks without a list refused.
    for (int32_t rank : {0x105, 64, 255, -1}) CallEngineVoid(s.set, rank);
    EXPECT_EQ(CallEngine<int32_t>(s.read), 5);
    EXPECT_EQ((world_.*s.list)(5).GetCount(), 1u);
    CallEngineVoid(s.set, int32_t{63});
    EXPECT_EQ((world_.*s.list)(5).GetCount(), 0u);
    EXPECT_EQ((world_.*s.list)(63).Find(o), 0);
  }
}

TEST_F(WorldViewTest, WakeUpPointsAndTheArrayFilter) {
  CallEngineVoid(kWakeUpSet);
  CallEngineVoid(kWakeUpSet);  // no check for repeats
  // The points modifiers with an update distance measure from.
  EXPECT_EQ(world_.GetViewerCount(), 2u);
  EXPECT_EQ(world_.GetViewer(0), objects_[0]);

  // A filter that rejects the second object: the null entry and it go, the
  // last entries taking their places.
  auto rejectSecond = [&] {
    uint32_t words[4] = {};
    ASSERT_TRUE(WorldManager::FilterWordOf(objects_[1], &words[0]));
    ASSERT_TRUE(world_.AddFilterEntry(0x90000, words, nullptr));
  };
  uint32_t* array = ScriptLocals();
  auto filter = [&](std::vector<Gao*> entries, int32_t count) {
    for (size_t i = 0; i < entries.size(); ++i) array[i] = Word(entries[i]);
    CallWithReference(kArrayFilter, 0, array, 4, count);
    return familytest::Pop<int32_t>();
  };
  rejectSecond();
  EXPECT_EQ(filter({objects_[0], nullptr, objects_[1], objects_[2]}, 4), 2);
  EXPECT_EQ(array[0], Word(objects_[0]));
  EXPECT_EQ(array[1], Word(objects_[2]));
  // The filter served one call.
  EXPECT_EQ(filter({objects_[1]}, 1), 1);
  rejectSecond();
  EXPECT_EQ(filter({objects_[1]}, 0), 0);
  EXPECT_EQ(filter({objects_[1]}, 1), 1);
  // A count past the script's memory filters nothing: the entry after
  // the script's memory would otherwise take the rejected one's place.
  rejectSecond();
  {
    PartlyScriptMemory memory(1);
    memory.block[0] = Word(objects_[1]);
    memory.block[1] = Word(objects_[0]);
    CallWithReference(kArrayFilter, 0, memory.block, 4, int32_t{2});
    EXPECT_EQ(familytest::Pop<int32_t>(), 0);
    EXPECT_EQ(memory.block[0], Word(objects_[1]));
    // Within it the entry is taken (the filter served the call before).
    CallWithReference(kArrayFilter, 0, memory.block, 4, int32_t{1});
    EXPECT_EQ(familytest::Pop<int32_t>(), 1);
  }
}

TEST_F(WorldViewTest, TheBoxProjectedIntoAView) {
  // View 0 as the renderer applies it: 100 x 50 pixels, focal length 50;
  // its camera at the origin looks along +Y.
  ViewProjection& p = world_.GetEngineView(0)->m_Projection;
  p.mu32_Width = 100, p.mu32_Height = 50, p.mf_CentreX = 50, p.mf_CentreY = 25, p.mf_Focal = 50;
  p.mu32_Attached = 1;
  auto project = [&](int32_t view, Vector3* min, Vector3* max) {
    AIStack::Reset(0, 0);
    Vector3* a = familytest::Push(Vector3(7, 7, 7));
    Vector3* b = familytest::Push(Vector3(7, 7, 7));
    familytest::Push(view);
    EXPECT_TRUE(AIStack::PushReference(a, sizeof(Vector3)));
    EXPECT_TRUE(AIStack::PushReference(b, sizeof(Vector3)));
    EXPECT_TRUE(RunEngine(kBVView3Dto2DRect));
    const int32_t result = familytest::Pop<int32_t>();
    *min = *a, *max = *b;
    return result;
  };
  Vector3 min, max;
  // The default box (+-0.2) 10 in front of the camera: about the centre.
  CallEngineVoid(kPosSet, Vector3(0, 10, 0));
  EXPECT_EQ(project(0, &min, &max), 1);
  const float dx = 50.0f * 0.2f / 9.8f / 100.0f, dy = 50.0f * 0.2f / 9.8f / 50.0f;
  familytest::ExpectNear(min, Vector3(0.5f - dx, 0.5f - dy, 9.8f), 1e-4f);
  familytest::ExpectNear(max, Vector3(0.5f + dx, 0.5f + dy, 10.2f), 1e-4f);
  // Entirely behind the camera: 0, every corner at 2^31.
  CallEngineVoid(kPosSet, Vector3(0, -10, 0));
  EXPECT_EQ(project(0, &min, &max), 0);
  EXPECT_EQ(min.x, 2147483648.0f);
  EXPECT_EQ(max.y, 2147483648.0f);
  // Off to the side, in front: projected, but outside the rectangle.
  CallEngineVoid(kPosSet, Vector3(50, 10, 0));
  EXPECT_EQ(project(0, &min, &max), 0);
  EXPECT_GT(min.x, 1.0f);
  // A view the renderer has not applied, or none at all: 0, untouched.
  for (int32_t view : {1, 4, -1}) {
    EXPECT_EQ(project(view, &min, &max), 0) << view;
    familytest::ExpectNear(min, Vector3(7, 7, 7), 0.0f);
  }
}

// Without an object to act on, every object function answers its neutral
// value and changes nothing: no object's words, no list of the world.
TEST_F(WorldViewTest, WithoutAnObjectEveryFunctionAnswersItsNeutralValue) {
  struct Case {
    uint32_t number;
    std::vector<int32_t> args;
    bool result;
    int32_t neutral;
  };
  const Case cases[] = {
      {0x1900, {}, true, 0},           // OBJ_StatusGet
      {0x1901, {}, true, 0},           // OBJ_ControlGet
      {0x1902, {1}, false, 0},         // OBJ_ControlApplySet
      {0x1903, {1}, false, 0},         // OBJ_ControlRenderSet
      {0x1905, {}, true, 0},           // OBJ_IsRender
      {0x1906, {}, true, 0},           // OBJ_IsApply
      {0x19CE, {}, true, 0},           // OBJ_IsDying
      {0x1B58, {-1, 0}, false, 0},     // OBJ_CustomBitsSet
      {0x1B59, {}, true, 0},           // OBJ_CustomBitsGet
      {0x1B5A, {-1}, true, 0},         // OBJ_CustomBitsTest
      {0x1B5B, {-1}, false, 0},        // OBJ_CustomBitsNot
      {0x1BCA, {}, false, 0},          // OBJ_UpdateCullingDistance
      {0x1BCC, {7}, false, 0},         // DBG_ObjSetType
      {0x1BD6, {5}, false, 0},         // OBJ_ApplyRankSet
      {0x1BD7, {5}, false, 0},         // OBJ_RenderRankSet
      {0x1BD8, {}, true, 0},           // OBJ_ApplyRankGet
      {0x1BD9, {}, true, 0},           // OBJ_RenderRankGet
      {0x1BDB, {-1, -1}, false, 0},    // OBJ_ControlSet
      {0x1BDE, {-1}, true, 0},         // OBJ_ControlTest
      {0x1BE0, {0}, true, -1},         // OBJ_SectoGet
      {0x1BE7, {}, false, 0},          // OBJ_WakeUpSet
      {0x1BEF, {}, false, 0},          // OBJ_Resurrect
      {0x1BF0, {}, true, 0},           // OBJ_IsDuplicated
      {0x1BF6, {1}, false, 0},         // OBJ_SectoSetMask
      {0x1BF8, {}, true, 0},           // OBJ_SectoGetMask
      {0x1BFC, {}, true, 0},           // OBJ_ListGet
      {0x1BFD, {0xFFFF}, false, 0},    // OBJ_ListSet
      {0x1C00, {0}, true, -1},         // LST_ObjectSearch
      {0x1C07, {0, 1}, false, 0},      // OBJ_SetWorldPause
  };
  struct Words {
    uint32_t control, state, custom;
    uint16_t lists;
    uint8_t ranks[2];
  };
  auto words = [](const Gao* o) {
    return Words{o->mu32_ControlFlags, o->mu32_StateFlags, o->mu32_TypeMask, o->mu16_ListMask,
                 {o->mu8_ApplyRank, o->mu8_RenderRank}};
  };
  std::vector<Words> before;
  for (Gao* o : objects_) before.push_back(words(o));
  Home(nullptr);
  for (const Case& c : cases) {
    AIStack::Reset(0, 0);
    for (int32_t a : c.args) familytest::Push(a);
    ASSERT_TRUE(RunEngine(c.number)) << std::hex << c.number;
    ASSERT_EQ(AIStack::GetDepth(), c.result ? 1u : 0u) << std::hex << c.number;
    if (c.result) {
      EXPECT_EQ(familytest::Pop<int32_t>(), c.neutral) << std::hex << c.number;
    }
  }
  for (size_t i = 0; i < before.size(); ++i) {
    const Words now = words(objects_[i]);
    EXPECT_EQ(std::memcmp(&now, &before[i], sizeof(Words)), 0) << i;
  }
  for (uint32_t i = 0; i < WorldManager::kRankCount; ++i) {
    EXPECT_EQ(world_.GetApplyList(i).GetCount(), 0u) << i;
    EXPECT_EQ(world_.GetRenderList(i).GetCount(), 0u) << i;
  }
  for (uint32_t i = 0; i < WorldManager::kObjectListCount; ++i)
    EXPECT_EQ(world_.GetMaskedObjects(i).GetCount(), 0u) << i;
  EXPECT_EQ(world_.GetViewerCount(), 0u);
}

TEST_F(WorldViewTest, CustomBitsAndTheRenderWish) {
  enum : uint32_t {
    kCustomBitsSet = 0x1B58,
    kCustomBitsGet = 0x1B59,
    kCustomBitsTest = 0x1B5A,
    kCustomBitsNot = 0x1B5B,
    kControlRenderSet = 0x1903,
    kIsRender = 0x1905,
    kIsApply = 0x1906,
  };
  Gao* o = objects_[0];
  o->mu32_TypeMask = 0;
  // Clear wins over set.
  CallEngineVoid(kCustomBitsSet, uint32_t{0x3}, uint32_t{0x1});
  EXPECT_EQ(CallEngine<int32_t>(kCustomBitsGet), 0x2);
  EXPECT_EQ(CallEngine<int32_t>(kCustomBitsTest, uint32_t{0x5}), 0);
  EXPECT_EQ(CallEngine<int32_t>(kCustomBitsTest, uint32_t{0x6}), 1);
  CallEngineVoid(kCustomBitsNot, uint32_t{0x80000003});
  EXPECT_EQ(uint32_t(CallEngine<int32_t>(kCustomBitsGet)), 0x80000001u);
  // They are the bits the object filters test.
  const uint32_t words[4] = {0x80000000u, 0, 0, 0};
  ASSERT_TRUE(world_.AddFilterEntry(0x50000, words, nullptr));
  EXPECT_TRUE(world_.FilterAcceptsObject(o, nullptr));
  EXPECT_FALSE(world_.FilterAcceptsObject(objects_[1], nullptr));
  world_.ClearRayFilter(nullptr);

  // The render wish alone: the applied state stays as it was.
  const int32_t applied = CallEngine<int32_t>(kIsApply);
  CallEngineVoid(kControlRenderSet, int32_t{0});
  EXPECT_EQ(o->mu32_ControlFlags & Gao::kCtrlRenderWanted, 0u);
  EXPECT_EQ(CallEngine<int32_t>(kIsRender), 0);
  CallEngineVoid(kControlRenderSet, int32_t{1});
  EXPECT_NE(o->mu32_ControlFlags & Gao::kCtrlRenderWanted, 0u);
  EXPECT_EQ(CallEngine<int32_t>(kIsRender), 1);
  EXPECT_EQ(CallEngine<int32_t>(kIsApply), applied);
}

}  // namespace

