// The DYN_ library as compiled code calls it: registered for the dynamics
// kind through "physics::DynScripts", run through its wrappers on the
// script stacks.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "enginephysics/dynfunctions.h"
#include "enginephysics/dynscripts.h"
#include "enginephysics/dyntrajectory.h"
#include "enginephysics/modifier_dyn.h"
#include "kernel/com/registry.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/scriptdata/librarycalls.h"
#include "world/gao.h"

namespace {

using mth::Vector3;
using physics::DynReport;
using physics::Modifier_DYN;
constexpr uint32_t kDyn = Modifier_DYN::kKind;

// Objects scripts name by their words lie in the engine's address window.
template <class T>
T* InWindow() {
  void* block = mem::GetAllocator()->AllocAligned(sizeof(T), 16);
  EXPECT_NE(block, nullptr);
  return ::new (block) T();
}
// Undoes InWindow: the destructor runs first, while the memory is still held, and then the block
// is returned.
template <class T>
void FreeInWindow(T* p) {
  p->~T();
  mem::GetAllocator()->FreeAligned(p);
}

// Two objects and one dynamics modifier on the first of them. All three lie in the window, so a
// test may pass any of them to a script function by its word.
class DynScripts : public ::testing::Test, protected scriptdata::LibraryCalls {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    ASSERT_NE(com::BindByName("physics::DynScripts", "physics::DynScriptInterface"), nullptr);
    ASSERT_TRUE(AIValueTypes_Register());
    Modifier_DYN prototype;
    prototype.RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    owner = InWindow<Gao>();
    other = InWindow<Gao>();
    dyn = InWindow<Modifier_DYN>();
    dyn->Create(owner, dyn);
  }
  void TearDown() override {
    // Taken down in reverse order of creation, so the modifier is gone before the object it was
    // created on.
    dyn->Unregister(false);
    FreeInWindow(dyn);
    FreeInWindow(other);
    FreeInWindow(owner);
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::DynScripts")) com::Unbind(*d);
  }
  // A null modifier falls back to dyn, so a call without a modifier cannot be made through this
  // wrapper; such cases call the C++ function directly.
  bool Run(uint32_t number, Modifier* on = nullptr) { return LibraryCalls::Run(number, kDyn, on ? on : dyn); }
  template <class T>
  static T* Variable(const T& initial) {
    auto* p = static_cast<T*>(AIStack::PushValue(&initial, sizeof(T)));
    EXPECT_NE(p, nullptr);
    return p;
  }
  static float Read(const float* variable) {
    float value;
    std::memcpy(&value, variable, sizeof value);
    return value;
  }

  Gao* owner = nullptr;
  Gao* other = nullptr;
  Modifier_DYN* dyn = nullptr;
};

TEST_F(DynScripts, EveryFunctionIsRegisteredAtItsNumber) {
  const struct {
    uint32_t number;
    const char* name;
  } functions[] = {
      {1, "DYN_TractionSet"}, {2, "DYN_TractionGet"}, {3, "DYN_ZDMFlagsSet"}, {4, "DYN_ZDMFlagsGet"},
      {5, "DYN_FlagsSet"}, {6, "DYN_FlagsGet"}, {9, "DYN_GravitySet"}, {10, "DYN_GravityGet"}, {13, "DYN_Impulse"},
      {14, "DYN_FrictionSet"}, {15, "DYN_PosAfterDelayGet"}, {16, "DYN_FrictionGet"}, {17, "MTH_ImpulsionGet"},
      {18, "MTH_PosAfterDelayGet"}, {30, "DYN_SpeedSet"}, {31, "DYN_SpeedGet"}, {34, "DYN_MassSet"},
      {35, "DYN_MassGet"}, {50, "DYN_FrictionModel_MinSpeedSet"}, {51, "DYN_FrictionModel_MinTractionSet"},
      {52, "DYN_FrictionModel_TimeToStopSet"}, {100, "DYN_CrossableGet"}, {102, "DYN_CrossableSet"},
      {112, "DYN_WallCosAngleGet"}, {113, "DYN_WallCosAngleSet"}, {114, "DYN_MaxRecSet"}, {115, "DYN_MaxStepGet"},
      {116, "DYN_MaxStepSet"}, {200, "DYN_ReportGetV"}, {201, "DYN_ReportGetF"}, {202, "DYN_ReportGetI"},
      {203, "DYN_HasWallReport"}, {204, "DYN_HasGroundReport"}, {206, "DYN_WallReportNumberGet"},
      {207, "DYN_GroundReportNumberGet"}, {208, "DYN_ReportsClean"}, {251, "DYN_ZDMLocalPosSet"},
      {252, "DYN_ZDMLocalPosGet"}, {253, "DYN_ZDMGlobalPosGet"}, {254, "DYN_ZDMSizeSet"}, {255, "DYN_ZDMSizeGet"},
      {256, "DYN_ZDMTypeGet"}, {257, "DYN_ZDMCheckAndSet"}, {258, "DYN_ZDMTestCol"}, {300, "DYN_UnColAdd"},
      {301, "DYN_UnColRemove"}};
  // The loop checks just the rows listed, so this count catches a row dropped from the table by
  // accident.
  EXPECT_EQ(sizeof functions / sizeof functions[0], 46u);
  for (const auto& f : functions) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(f.number, kDyn)));
    ASSERT_EQ(r->mu32_Id, AIFunctionId(f.number, kDyn)) << f.name;
    EXPECT_EQ(r->mu32_Kind, uint32_t(kAIKindLibraryFunction));
    EXPECT_STREQ(r->mpsz_Name, f.name);
  }
}

TEST_F(DynScripts, SettingsShapesAndObjectLists) {
  // The setting is stored in 8 bits, so 261 is cut to 261 - 256 = 5.
  Push(int32_t{261});
  ASSERT_TRUE(Run(114));
  EXPECT_EQ(dyn->mu8_MaxRec, 5);
  // The bits to set come first, then the bits to clear. 0x10 is in both and ends up clear, so
  // clearing follows setting: 0x30 & ~0x10 = 0x20.
  Push(int32_t{0x30});
  Push(int32_t{0x10});
  ASSERT_TRUE(Run(102));
  ASSERT_TRUE(Run(100));
  EXPECT_EQ(Pop<int32_t>(), 0x20);
  Push(Vector3{1, 2, 3});
  ASSERT_TRUE(Run(30));
  ASSERT_TRUE(Run(31));
  EXPECT_EQ(Pop<Vector3>(), (Vector3{1, 2, 3}));

  // A box 2 x 6 x 4, then resized about its centre at (0, 0, 1).
  const int32_t box = dyn->AddShape(physics::ZDMShape::kBox, false);
  // Min and Max are relative to the shape's centre, which is set separately. The sides are 2, 6
  // and 4, and the single size read back is 6, the longest.
  dyn->GetShape(box)->SetMin({-1, -3, -2});
  dyn->GetShape(box)->SetMax({1, 3, 2});
  dyn->SetShapeCentre(box, {0, 0, 1});
  Push(box);
  ASSERT_TRUE(Run(255));
  EXPECT_FLOAT_EQ(Pop<float>(), 6.0f);
  Push(box);
  // The new size is halved around the centre: {1, 1, 2} gives corners at -0.5, -0.5, -1 and 0.5,
  // 0.5, 1, with the centre left at (0, 0, 1).
  Push(Vector3{1, 1, 2});
  ASSERT_TRUE(Run(254));
  EXPECT_EQ(dyn->GetShape(box)->Min(), (Vector3{-0.5f, -0.5f, -1}));
  EXPECT_EQ(dyn->GetShape(box)->Max(), (Vector3{0.5f, 0.5f, 1}));
  EXPECT_EQ(dyn->GetShape(box)->m_Centre, (Vector3{0, 0, 1}));
  // Indices are compared unsigned: -1 is out of range.
  Push(int32_t{-1});
  // Read as unsigned, -1 is 0xFFFFFFFF, beyond any shape index. The type query then answers -1 and
  // the size query -1.0.
  ASSERT_TRUE(Run(256));
  EXPECT_EQ(Pop<int32_t>(), -1);
  Push(int32_t{-1});
  ASSERT_TRUE(Run(255));
  EXPECT_FLOAT_EQ(Pop<float>(), -1.0f);
  Push(box);
  // The shape's flags have 8 bits, so the 0x100 part of 0x104 is lost and 0x04 remains.
  Push(int32_t{0x104});
  Push(int32_t{0});
  ASSERT_TRUE(Run(3));
  EXPECT_EQ(dyn->GetShape(box)->mu8_Flags, 0x04);

  // The same object twice stays twice; one removal leaves one. The other
  // object's dynamics modifier lists this owner back.
  Modifier_DYN* theirs = InWindow<Modifier_DYN>();
  theirs->Create(other, theirs);
  // The script call gets only the object's word, so this modifier has to be attached to the object
  // beforehand for the call to reach it and add the entry on its side.
  other->AddModifier(theirs);
  const script::Word word = script::ToWord(other);
  Push(word);
  ASSERT_TRUE(Run(300));
  Push(word);
  ASSERT_TRUE(Run(300));
  EXPECT_EQ(dyn->GetUnCollidableCount(), 2u);
  EXPECT_EQ(theirs->GetUnCollidableCount(), 2u);
  EXPECT_TRUE(theirs->IsUnCollidable(owner));
  Push(word);
  // Both lists drop from two entries to one, so adds and removals must be paired on both sides.
  ASSERT_TRUE(Run(301));
  EXPECT_EQ(dyn->GetUnCollidableCount(), 1u);
  EXPECT_EQ(theirs->GetUnCollidableCount(), 1u);
  // Detached before it is freed, so that the object keeps no pointer to the dead modifier.
  other->RemoveModifier(theirs);
  theirs->Unregister(false);
  FreeInWindow(theirs);
}

TEST_F(DynScripts, ReportsAreReadNewestFirstByMask) {
  // Applied in this order: a ground report, a wall report, a second ground
  // report; the list runs from the newest.
  const uint32_t flags[3] = {DynReport::kGround, DynReport::kWall, DynReport::kGround | DynReport::kStartOverlap};
  // The normals carry the report's index: contact x and triangle y are both i, so a returned
  // vector tells which report it came from.
  for (int i = 0; i < 3; ++i) {
    DynReport r;
    r.mu32_Flags = flags[i];
    r.m_ContactNormal = {float(i), 0, 1};
    r.m_TriangleNormal = {0, float(i), 1};
    // Links each report to the one applied before it, giving 2, 1, 0 and then -1 as the end of the
    // list.
    r.mi32_NextApplied = i - 1;
    dyn->AddReport(r);
  }
  // The head of the list is set by hand to match those links.
  dyn->mi32_NewestApplied = 2;
  dyn->mu32_ContactState = Modifier_DYN::kWallApplied;
  // The arguments are the rank among matching reports, the mask and the value wanted. Mask 1
  // selects wall reports, so rank 0 is report 1, and value 0 is its contact normal.
  Push(int32_t{0});
  Push(int32_t{1});
  Push(int32_t{0});
  ASSERT_TRUE(Run(200));
  EXPECT_EQ(Pop<Vector3>(), (Vector3{1, 0, 1}));
  // Mask 2 selects ground reports. From the newest they are 2 and then 0, so rank 1 is report 0,
  // whose flags are plain kGround.
  Push(int32_t{1});
  Push(int32_t{2});
  Push(int32_t{200});
  ASSERT_TRUE(Run(202));
  EXPECT_EQ(Pop<int32_t>(), int32_t(DynReport::kGround));
  // Rank 0 among the ground reports is report 2, and value 1 is its triangle normal.
  Push(int32_t{0});
  Push(int32_t{2});
  Push(int32_t{1});
  ASSERT_TRUE(Run(200));
  EXPECT_EQ(Pop<Vector3>(), (Vector3{0, 2, 1}));
  // Past the last matching report, or an unknown value: nothing.
  Push(int32_t{2});
  Push(int32_t{2});
  Push(int32_t{200});
  ASSERT_TRUE(Run(202));
  EXPECT_EQ(Pop<int32_t>(), 0);
  ASSERT_TRUE(Run(206));
  EXPECT_EQ(Pop<int32_t>(), 1);
  ASSERT_TRUE(Run(207));
  EXPECT_EQ(Pop<int32_t>(), 2);
  // The two yes-or-no questions are answered from the contact state, not from the list: two ground
  // reports are stored, yet the ground answer is 0 because just kWallApplied was set.
  ASSERT_TRUE(Run(203));
  EXPECT_EQ(Pop<int32_t>(), 1);
  ASSERT_TRUE(Run(204));
  EXPECT_EQ(Pop<int32_t>(), 0);
  ASSERT_TRUE(Run(208));
  ASSERT_TRUE(Run(207));
  EXPECT_EQ(Pop<int32_t>(), 0);
}

TEST_F(DynScripts, LaunchSolversAreChosenByHeight) {
  const Vector3 start{0, 0, 0}, target{10, 0, 2}, gravity{0, 0, -9.81f}, none{0, 0, 0};
  // MTH_ImpulsionGet: any height but 0 goes over an apex, -1 included.
  float* time = Variable(0.0f);
  // The comma operator runs left to right, so the arguments reach the stack in the order written.
  // The -1.0f is the height.
  Push(start), Push(target), Push(gravity), Push(none), Push(none), Push(1.0f), Push(-1.0f), Push(int32_t{0});
  Push(script::Word{0});
  EXPECT_TRUE(AIStack::PushReference(time, sizeof(float)));
  ASSERT_TRUE(Run(17, nullptr));
  float apexTime = 0.0f;
  Vector3 apex;
  // The expectation comes from the solver itself with the same inputs, so the results can be
  // compared exactly and not within a tolerance.
  dyn::SolveLaunchWithApex(start, target, 1.0f, none, gravity, -1.0f, &apexTime, &apex, nullptr, 0);
  EXPECT_EQ(Pop<Vector3>(), apex);
  EXPECT_EQ(Read(time), apexTime);

  // DYN_Impulse: only a positive height goes over an apex.
  Push(start), Push(target), Push(-1.0f);
  EXPECT_TRUE(AIStack::PushReference(time, sizeof(float)));
  ASSERT_TRUE(Run(13));
  float lowestTime = 0.0f;
  Vector3 lowest;
  dyn::SolveLaunchLowest(start, target, 1.0f, none, gravity, &lowestTime, &lowest, nullptr, 0);
  EXPECT_EQ(Pop<Vector3>(), lowest);
  EXPECT_EQ(Read(time), lowestTime);
  // Makes sure the two solvers differ for this target; otherwise both checks above could pass with
  // the wrong one chosen.
  EXPECT_NE(lowest, apex);
}

TEST_F(DynScripts, OtherModifiersGetNeutralAnswers) {
  // Never put through Create, so it is freed at the end without being unregistered.
  Modifier& plain = *InWindow<Modifier>();  // of another kind
  ASSERT_TRUE(Run(6, &plain));
  EXPECT_EQ(Pop<int32_t>(), 0);
  ASSERT_TRUE(Run(31, &plain));
  EXPECT_EQ(Pop<Vector3>(), Vector3());
  Push(int32_t{0});
  ASSERT_TRUE(Run(255, &plain));
  EXPECT_FLOAT_EQ(Pop<float>(), -1.0f);
  Push(Vector3{1, 2, 3});
  // Setters have no result to check; the call just has to run to its end on a modifier of the
  // wrong kind.
  ASSERT_TRUE(Run(30, &plain));
  Push(int32_t{7});
  ASSERT_TRUE(Run(114, &plain));
  // Called directly, because Run would replace the null with dyn.
  EXPECT_EQ(physics::DYN_SpeedGet(nullptr), Vector3());
  EXPECT_EQ(physics::DYN_ZDMCheckAndSet(&plain, 0, {1, 1, 1}, {}), 0);
  // Neither side may gain an entry: the first modifier is of the wrong kind, and the owner's own
  // modifier must not list anything back.
  physics::DYN_UnColAdd(&plain, owner);
  EXPECT_EQ(dyn->GetUnCollidableCount(), 0u);
  FreeInWindow(&plain);
}

}  // namespace
