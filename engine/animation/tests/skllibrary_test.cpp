// The skeleton script library: bone matrices in the local, owner and world
// spaces, their parts, the hierarchy, neutral answers for what is missing,
// the lazy owner pose, and the interpreter's wrappers bounding script arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "animation/animservices.h"
#include "animation/skllibrary.h"
#include "kernel/com/registry.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "testsupport/anim/skeletonscene.h"

namespace {

using mth::Matrix44;
using mth::Vector3;

// Builds small skeletons, writes and reads their bones through the SKL functions, and compares the
// results with matrices worked out by hand or read in another space. Functions name a bone by its
// channel, while arrays of bones run by rank. A bone write changes a local matrix, makes the pose
// invalid and marks the skeleton dirty; the next read in owner or world space works the pose out
// again. The later tests make the same calls as a script does: the fixture sets up buffers,
// context and registry, then arguments are pushed, a registered wrapper runs and the result is
// popped.
constexpr uint32_t kRoot = animtest::SceneChannel(0);
constexpr uint32_t kChild = animtest::SceneChannel(1);
constexpr uint32_t kGrandchild = animtest::SceneChannel(2);
constexpr uint32_t kUnknown = 0xBAD;

::testing::AssertionResult SklNear(const Matrix44& a, const Matrix44& b, float tolerance = 1e-4f) {
  // Fails at the first element that differs by more than the tolerance and names its row and
  // column. A tolerance of 0 demands equal values, which is how the tests show that a bone was not
  // touched.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(a.m[r][c] - b.m[r][c]) > tolerance)
        return ::testing::AssertionFailure() << "differs at [" << r << "][" << c << "]: " << a.m[r][c] << " vs "
                                             << b.m[r][c];
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SklNearV(const Vector3& a, const Vector3& b, float tolerance = 1e-4f) {
  if (std::fabs(a.x - b.x) > tolerance || std::fabs(a.y - b.y) > tolerance || std::fabs(a.z - b.z) > tolerance)
    return ::testing::AssertionFailure() << a.x << "," << a.y << "," << a.z << " vs " << b.x << "," << b.y << ","
                                         << b.z;
  return ::testing::AssertionSuccess();
}

// Compared without a tolerance because these four values are constants of the matrix form. SklNear
// at its default 1e-4 would let a rounding error of 1e-5 through.
bool FourthColumnExact(const Matrix44& m) {
  return m.m[0][3] == 0.0f && m.m[1][3] == 0.0f && m.m[2][3] == 0.0f && m.m[3][3] == 1.0f;
}

// Rotation, scale 2 and translation are all present, so a result left in the wrong space does not
// match by chance as it could under an identity owner.
const Matrix44 kOwnerPlaced = animtest::SceneMatrix({0.1f, 0.7f, -0.2f}, {2.0f, 2.0f, 2.0f}, {5.0f, -3.0f, 1.0f});

// The getter is a template argument, so a test names the library function itself and receives its
// output by value.
template <void (*F)(Modifier*, int64_t, Matrix44*)>
Matrix44 Get(Modifier* m, uint32_t channel) {
  Matrix44 out;
  // A getter that writes nothing, or just some elements, leaves 0xCD bytes behind. Read as a float
  // they are about -4.3e8, far from any matrix expected here.
  std::memset(&out, 0xCD, sizeof(out));
  F(m, channel, &out);
  return out;
}

template <void (*F)(Modifier*, int64_t, Vector3*)>
Vector3 GetV(Modifier* m, uint32_t channel) {
  Vector3 out(-7.0f, -7.0f, -7.0f);
  F(m, channel, &out);
  return out;
}

TEST(SkeletonLibrary, ARootUnderAnIdentityOwnerIsTheSameMatrixInEverySpace) {
  animtest::SkeletonScene scene(Matrix44::Identity());
  // A root has no father, so its local matrix is also its owner matrix, and an identity owner adds
  // nothing on the way to the world.
  const Matrix44 l = animtest::SceneLocals3()[0];
  EXPECT_TRUE(SklNear(Get<anim::SKL_LocalGet>(&scene.m_Skeleton, kRoot), l));
  EXPECT_TRUE(SklNear(Get<anim::SKL_OwnerGet>(&scene.m_Skeleton, kRoot), l));
  EXPECT_TRUE(SklNear(Get<anim::SKL_GlobalGet>(&scene.m_Skeleton, kRoot), l));
}

TEST(SkeletonLibrary, OwnerAndGlobalSettersRoundTripOnRootsAndChildren) {
  struct Space {
    const char* name;
    void (*set)(Modifier*, int64_t, const Matrix44*);
    void (*get)(Modifier*, int64_t, Matrix44*);
  };
  const Space spaces[] = {{"global", &anim::SKL_GlobalSet, &anim::SKL_GlobalGet},
                          {"owner", &anim::SKL_OwnerSet, &anim::SKL_OwnerGet}};
  const Matrix44 wanted = animtest::SceneMatrix({-0.6f, 0.4f, 1.1f}, {1.0f, 1.0f, 1.0f}, {3.0f, -1.0f, 2.5f});
  for (const Space& space : spaces) {
    for (uint32_t channel : {kRoot, kChild, kGrandchild}) {
      SCOPED_TRACE(std::string(space.name) + " channel " + std::to_string(channel));
      // A new scene for each channel, so that a write to the root cannot carry over into the check
      // of a child.
      animtest::SkeletonScene scene(kOwnerPlaced);
      space.set(&scene.m_Skeleton, channel, &wanted);
      // Both flags are checked before the getter runs, because reading in owner or world space
      // makes the pose valid again.
      EXPECT_FALSE(scene.m_Skeleton.IsPoseValid());
      EXPECT_TRUE(scene.m_Skeleton.IsDirty());
      Matrix44 read;
      space.get(&scene.m_Skeleton, channel, &read);
      // The wider tolerance allows for the rounding of the trip into the father's space and back.
      EXPECT_TRUE(SklNear(read, wanted, 2e-4f));
      EXPECT_TRUE(FourthColumnExact(read));
      // The other bones' locals are untouched.
      const std::vector<Matrix44> locals = animtest::SceneLocals3();
      for (uint32_t r = 0; r < 3; ++r)
        if (animtest::SceneChannel(r) != channel) {
          // Since just the written bone's local changes, its descendants keep their place relative
          // to it and move along in the owner and world spaces.
          EXPECT_TRUE(SklNear(scene.m_Skeleton.GetLocals()[r], locals[r], 0));
        }
    }
  }
}

TEST(SkeletonLibrary, TheOwnerPoseIsRecomputedLazilyOncePerWrite) {
  animtest::SkeletonScene scene(kOwnerPlaced);
  // Reads the child once before the write, so that a stale answer afterwards can be told from a
  // fresh one.
  const Vector3 before = GetV<anim::SKL_OwnerTranslationGet>(&scene.m_Skeleton, kChild);
  const Vector3 moved(4.0f, -2.0f, 0.5f);
  anim::SKL_LocalTranslationSet(&scene.m_Skeleton, kRoot, &moved);
  // No frame passes: the child's owner translation follows its father now.
  const Matrix44 root = Get<anim::SKL_OwnerGet>(&scene.m_Skeleton, kRoot);
  // This read is the first after the write and brings the pose up to date. The root has no father,
  // so its owner translation is the local one just set.
  EXPECT_TRUE(SklNearV(root.GetTranslation(), moved));
  const Vector3 after = GetV<anim::SKL_OwnerTranslationGet>(&scene.m_Skeleton, kChild);
  // The child's local translation carried through its father's new owner matrix gives the place
  // where the child must now be.
  const Vector3 expected = root.TransformPoint(animtest::SceneLocals3()[1].GetTranslation());
  EXPECT_TRUE(SklNearV(after, expected));
  EXPECT_FALSE(SklNearV(after, before));
  EXPECT_TRUE(scene.m_Skeleton.IsPoseValid());
  // While the pose stays valid nothing is recomputed: a local changed
  // behind the library's back does not show until the next bone write.
  scene.m_Skeleton.GetWritableLocals()[1].m[3][0] += 100.0f;
  EXPECT_TRUE(SklNearV(GetV<anim::SKL_OwnerTranslationGet>(&scene.m_Skeleton, kChild), after));
  EXPECT_TRUE(SklNearV(GetV<anim::SKL_GlobalTranslationGet>(&scene.m_Skeleton, kGrandchild),
                       Get<anim::SKL_GlobalGet>(&scene.m_Skeleton, kGrandchild).GetTranslation()));
  // Writing any bone makes the whole pose invalid. The grandchild is not an ancestor of the child,
  // so the move seen next can come only from the 100 added above.
  anim::SKL_LocalRestoreInit(&scene.m_Skeleton, kGrandchild);
  const Vector3 now = GetV<anim::SKL_OwnerTranslationGet>(&scene.m_Skeleton, kChild);
  // The child's x moved 100 along its father's unit horizon row.
  const float dx = now.x - after.x, dy = now.y - after.y, dz = now.z - after.z;
  // Only the length of the move is checked, as its direction depends on the root's rotation. The
  // root's x stretch is 1, so 100 in local x stays 100 in owner space.
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 100.0f, 1e-2f);
}

TEST(SkeletonLibrary, RotationSettersDropStretchAndScaleSettersKeepRotationAndTranslation) {
  animtest::SkeletonScene scene(kOwnerPlaced);
  // The root's local carries a stretch (1, 1.5, 0.8).
  Matrix44 pure;
  Matrix44::FromEuler(pure, Vector3(0.2f, 0.3f, -0.1f));
  anim::SKL_LocalRotationSet(&scene.m_Skeleton, kRoot, &pure);
  // The rotation setter replaces the whole upper 3x3 part, so the earlier stretch is gone and the
  // scale reads as identity. The translation (1, 2, -0.5) remains.
  EXPECT_TRUE(SklNear(Get<anim::SKL_LocalScaleGet>(&scene.m_Skeleton, kRoot), Matrix44::Identity(), 2e-4f));
  EXPECT_TRUE(SklNear(Get<anim::SKL_LocalRotationGet>(&scene.m_Skeleton, kRoot), pure));
  EXPECT_TRUE(SklNearV(GetV<anim::SKL_LocalTranslationGet>(&scene.m_Skeleton, kRoot), Vector3(1.0f, 2.0f, -0.5f)));

  Matrix44 stretch = Matrix44::Identity();
  stretch.m[0][0] = 2.0f;
  stretch.m[1][1] = 3.0f;
  stretch.m[2][2] = 0.5f;
  anim::SKL_LocalScaleSet(&scene.m_Skeleton, kRoot, &stretch);
  Matrix44 expected = pure;
  // The stretch comes before the rotation, so it multiplies rows: row 1 of the rotation is taken
  // times 3 and row 2 times 0.5.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) expected.m[i][j] = stretch.m[i][i] * pure.m[i][j];
  expected.SetRow3(3, Vector3(1.0f, 2.0f, -0.5f));
  EXPECT_TRUE(SklNear(Get<anim::SKL_LocalGet>(&scene.m_Skeleton, kRoot), expected, 2e-4f));
  EXPECT_TRUE(SklNear(Get<anim::SKL_LocalScaleGet>(&scene.m_Skeleton, kRoot), stretch, 2e-3f));

  // The owner and global scale setters: the stretch read back is the one
  // set. (The stretch split takes one Jacobi sweep, exact only for a
  // matrix whose stretch is diagonal: the fathers here scale uniformly.)
  std::vector<Matrix44> uniform = animtest::SceneLocals3();
  uniform[0] = animtest::SceneMatrix({0.3f, -0.2f, 0.5f}, {1.5f, 1.5f, 1.5f}, {1.0f, 2.0f, -0.5f});
  animtest::SkeletonScene even(kOwnerPlaced, animtest::SceneFathers3(), uniform);
  for (auto [set, get] : {std::pair{&anim::SKL_OwnerScaleSet, &anim::SKL_OwnerScaleGet},
                          std::pair{&anim::SKL_GlobalScaleSet, &anim::SKL_GlobalScaleGet}}) {
    // Taken anew for each pair, since the owner setter has already changed this bone when the
    // global setter's turn comes. Neither may move it.
    const Vector3 translation = GetV<anim::SKL_GlobalTranslationGet>(&even.m_Skeleton, kGrandchild);
    set(&even.m_Skeleton, kGrandchild, &stretch);
    Matrix44 read;
    get(&even.m_Skeleton, kGrandchild, &read);
    EXPECT_TRUE(SklNear(read, stretch, 2e-3f));
    EXPECT_TRUE(SklNearV(GetV<anim::SKL_GlobalTranslationGet>(&even.m_Skeleton, kGrandchild), translation, 1e-3f));
  }
}

TEST(SkeletonLibrary, AChannelThatNamesNoBoneGivesNeutralAnswersAndChangesNothing) {
  animtest::SkeletonScene scene(kOwnerPlaced);
  Modifier* s = &scene.m_Skeleton;
  Transform owner = scene.m_Owner.GetGlobalMatrix();
  Matrix44 ownerRotation, ownerScale;
  Matrix44::SetRotationOnly(ownerRotation, owner.m_RotationMatrix);
  owner.GetScaleMatrix(ownerScale);
  // If the owner had no scale, the expected global scale below would equal the identity and the
  // two kinds of neutral answer could not be told apart.
  ASSERT_FALSE(SklNear(ownerScale, Matrix44::Identity()));

  // For an unknown channel the whole matrix is the identity in each space, yet the global rotation
  // and scale alone are those of the owner. The global translation in the next table follows the
  // owner too.
  const std::pair<Matrix44, Matrix44> matrices[] = {
      {Get<anim::SKL_LocalGet>(s, kUnknown), Matrix44::Identity()},
      {Get<anim::SKL_LocalInitGet>(s, kUnknown), Matrix44::Identity()},
      {Get<anim::SKL_OwnerGet>(s, kUnknown), Matrix44::Identity()},
      {Get<anim::SKL_GlobalGet>(s, kUnknown), Matrix44::Identity()},
      {Get<anim::SKL_LocalRotationGet>(s, kUnknown), Matrix44::Identity()},
      {Get<anim::SKL_OwnerScaleGet>(s, kUnknown), Matrix44::Identity()},
      {Get<anim::SKL_GlobalRotationGet>(s, kUnknown), ownerRotation},
      {Get<anim::SKL_GlobalScaleGet>(s, kUnknown), ownerScale},
  };
  for (size_t i = 0; i < std::size(matrices); ++i) EXPECT_TRUE(SklNear(matrices[i].first, matrices[i].second)) << i;
  const std::pair<Vector3, Vector3> vectors[] = {
      {GetV<anim::SKL_LocalTranslationGet>(s, kUnknown), Vector3()},
      {GetV<anim::SKL_OwnerTranslationGet>(s, kUnknown), Vector3()},
      {GetV<anim::SKL_GlobalSightGet>(s, kUnknown), Vector3()},
      {GetV<anim::SKL_GlobalTranslationGet>(s, kUnknown), owner.m_Translation},
  };
  for (size_t i = 0; i < std::size(vectors); ++i) EXPECT_TRUE(SklNearV(vectors[i].first, vectors[i].second)) << i;
  EXPECT_EQ(anim::SKL_BoneExists(s, kUnknown), 0);
  EXPECT_EQ(anim::SKL_RankByChannelGet(s, kUnknown), -1);
  EXPECT_EQ(anim::SKL_FatherGet(s, kUnknown), -1);
  // A father of -1 stands for a root as well as for an unknown channel; SKL_BoneExists tells the
  // two apart.
  EXPECT_EQ(anim::SKL_FatherGet(s, kRoot), -1);
  EXPECT_EQ(anim::SKL_FatherGet(s, kGrandchild), static_cast<int32_t>(kChild));

  // Setters leave the bones and the pose flags alone.
  const Matrix44 m = animtest::SceneMatrix({1, 1, 1}, {2, 2, 2}, {9, 9, 9});
  const Vector3 v(9, 9, 9);
  anim::SKL_LocalSet(s, kUnknown, &m);
  anim::SKL_GlobalSet(s, kUnknown, &m);
  anim::SKL_OwnerRotationSet(s, kUnknown, &m);
  anim::SKL_GlobalScaleSet(s, kUnknown, &m);
  anim::SKL_OwnerTranslationSet(s, kUnknown, &v);
  anim::SKL_LocalRestoreInit(s, kUnknown);
  // The reads above left the pose valid, so an invalid pose here could only come from one of these
  // setters.
  EXPECT_TRUE(scene.m_Skeleton.IsPoseValid());
  EXPECT_FALSE(scene.m_Skeleton.IsDirty());
  for (uint32_t r = 0; r < 3; ++r) EXPECT_TRUE(SklNear(scene.m_Skeleton.GetLocals()[r], animtest::SceneLocals3()[r], 0));

  // A bad rank, a modifier that is no skeleton and a skeleton without a
  // definition answer neutrally too.
  EXPECT_EQ(anim::SKL_ChannelByRankGet(s, 1), static_cast<int32_t>(kChild));
  // Rank 3 is one past the last bone. The value 1 << 40 has 32 zero low bits, so cutting it to 32
  // bits would turn it into the valid rank 0.
  for (int64_t rank : {int64_t{-1}, int64_t{3}, int64_t{1} << 40}) EXPECT_EQ(anim::SKL_ChannelByRankGet(s, rank), -1);
  script::Modifier_SKL empty;
  Modifier other;
  for (Modifier* none : {static_cast<Modifier*>(&empty), &other, static_cast<Modifier*>(nullptr)}) {
    EXPECT_EQ(anim::SKL_NumBonesGet(none), 0);
    EXPECT_EQ(anim::SKL_ChannelByRankGet(none, 0), -1);
    EXPECT_TRUE(SklNear(Get<anim::SKL_GlobalGet>(none, kRoot), Matrix44::Identity()));
    Matrix44 table[2];
    std::memset(table, 0xCD, sizeof(table));
    // Neither call may write to the array when there is no skeleton to copy from, which the
    // untouched 0xCD bytes show.
    anim::SKL_LocalBufferSet(none, table, 2);
    anim::SKL_LocalBufferGet(none, table, 2);
    EXPECT_TRUE(std::all_of(reinterpret_cast<uint8_t*>(table), reinterpret_cast<uint8_t*>(table + 2),
                            [](uint8_t b) { return b == 0xCD; }));
  }
}

TEST(SkeletonLibrary, ChildrenComeInRankOrderUpToTheCount) {
  // Ranks 1, 3 and 4 have the root as father and rank 2 hangs below rank 1, so the children of the
  // root are not neighbours in rank order.
  animtest::SkeletonScene scene(Matrix44::Identity(), {-1, 0, 1, 0, 0},
                                std::vector<Matrix44>(5, Matrix44::Identity()));
  Modifier* s = &scene.m_Skeleton;
  struct Case {
    int64_t count;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {{1, {int32_t(animtest::SceneChannel(1))}},
                        {3, {int32_t(animtest::SceneChannel(1)), int32_t(animtest::SceneChannel(3)),
                             int32_t(animtest::SceneChannel(4))}},
                        {8, {int32_t(animtest::SceneChannel(1)), int32_t(animtest::SceneChannel(3)),
                             int32_t(animtest::SceneChannel(4))}},
                        {0, {}},
                        {-5, {}}};
  for (const Case& c : cases) {
    // The buffer has room for eight and starts as -9, so the element after the last one written
    // shows whether the call went too far.
    std::vector<int32_t> buffer(8, -9);
    const int64_t written = anim::SKL_ChildrenGet(s, kRoot, buffer.data(), c.count);
    ASSERT_EQ(written, static_cast<int64_t>(c.expected.size())) << c.count;
    EXPECT_EQ(std::vector<int32_t>(buffer.begin(), buffer.begin() + written), c.expected);
    EXPECT_EQ(buffer[static_cast<size_t>(written)], -9);
  }
  std::vector<int32_t> fathers(8, -9), channels(8, -9);
  anim::SKL_FatherBufferGet(s, fathers.data(), -1);  // unsigned: bounded by the skeleton only
  anim::SKL_ChannelBufferGet(s, channels.data(), 2);
  // This table holds the fathers' ranks, unlike SKL_FatherGet, which answers with the father's
  // channel.
  EXPECT_EQ(fathers, (std::vector<int32_t>{-1, 0, 1, 0, 0, -9, -9, -9}));
  EXPECT_EQ(channels, (std::vector<int32_t>{0x100, 0x200, -9, -9, -9, -9, -9, -9}));
}

// Through the registry and the interpreter's stacks, as a script calls them.
class SkeletonLibraryWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Ready);
    // The registry may already be set up when the test starts; TearDown frees it only if this test
    // made it.
    m_OwnsRegistry = !AIFunctionRegistry::IsInitialised();
    if (m_OwnsRegistry) {
      ASSERT_TRUE(AIFunctionRegistry::Init());
    }
    // The services must not be bound yet, because TearDown unbinds them without asking who bound
    // them.
    ASSERT_EQ(anim::g_pServices.Get(), nullptr);
    ASSERT_NE(com::BindByName("anim::Services", "anim::ServicesInterface"), nullptr);
    script::Modifier_SKL prototype;
    prototype.RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);  // empty stacks
  }
  // Takes things down in the reverse of their setup: services, registry and context go before the
  // buffers.
  void TearDown() override {
    com::Unbind(anim::g_ServicesDescriptor);
    if (m_OwnsRegistry) AIFunctionRegistry::Free();
    AIContext::Destroy();
    AIInterpreter::FreeBuffers();
  }
  AIResult Call(uint32_t number, Modifier* on) {
    const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(number, 6)));
    EXPECT_NE(record, nullptr);
    // The record's own id is compared as well, so a lookup that lands on another record counts as
    // a missing function instead of running the wrong wrapper.
    if (record == nullptr || record->mu32_Id != AIFunctionId(number, 6)) return kAIExitAbort;
    // The modifier reaches the wrapper as the context's current instance, not as a value on the
    // stack.
    AIContext::Get()->m_CurrentInstance = reinterpret_cast<uintptr_t>(on);
    AICell cells[2] = {};
    return record->mp_Wrapper(cells);
  }
  template <class T>
  void Push(const T& value) {
    ASSERT_NE(AIStack::PushValue(&value, sizeof(T)), nullptr);
  }
  template <class T>
  T Pop() {
    T value{};
    const void* p = AIStack::Pop(sizeof(T));
    EXPECT_NE(p, nullptr);
    if (p != nullptr) std::memcpy(static_cast<void*>(&value), p, sizeof(T));
    return value;
  }

  // The context is created only if the buffers came up. SetUp stops the test when either failed.
  bool m_Ready = AIInterpreter::InitBuffers() && AIContext::Create();
  bool m_OwnsRegistry = false;
};

TEST_F(SkeletonLibraryWrapperTest, AllFunctionsAreRegisteredAndArgumentsComeOffInScriptOrder) {
  uint32_t registered = 0;
  for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(i);
    // The low 16 bits of an id hold the library number, 6 here, the same value Call passes to
    // AIFunctionId.
    if ((r->mu32_Id & 0xFFFF) == 6 && r->mpsz_Name != nullptr && std::strncmp(r->mpsz_Name, "SKL_", 4) == 0) {
      ++registered;
      EXPECT_EQ(r->mu32_Kind, kAIKindLibraryFunction);
      EXPECT_NE(r->mp_Implementation, nullptr);
    }
  }
  EXPECT_EQ(registered, 49u);

  animtest::SkeletonScene scene(kOwnerPlaced);
  const Matrix44 wanted = animtest::SceneMatrix({0.5f, 0.0f, 0.2f}, {1, 1, 1}, {1, 2, 3});
  // SKL_GlobalSet (channel, matrix), then SKL_GlobalGet (channel).
  Push(int32_t(kChild));
  Push(wanted);
  ASSERT_NE(Call(0x4e, &scene.m_Skeleton), kAIExitAbort);
  Push(int32_t(kChild));
  ASSERT_NE(Call(0x4b, &scene.m_Skeleton), kAIExitAbort);
  EXPECT_TRUE(SklNear(Pop<Matrix44>(), wanted, 2e-4f));
  // SKL_NumBonesGet on a bare skeleton, SKL_RankByChannelGet (channel).
  script::Modifier_SKL empty;
  ASSERT_NE(Call(0x5e, &empty), kAIExitAbort);
  EXPECT_EQ(Pop<int32_t>(), 0);
  Push(int32_t(kGrandchild));
  ASSERT_NE(Call(0x60, &scene.m_Skeleton), kAIExitAbort);
  EXPECT_EQ(Pop<int32_t>(), 2);
  // Too little stack stops the code.
  EXPECT_EQ(Call(0x4c, &scene.m_Skeleton), kAIExitAbort);
}

TEST_F(SkeletonLibraryWrapperTest, TableCountsAreBoundedByTheSkeletonAndByTheScriptsMemory) {
  animtest::SkeletonScene scene(kOwnerPlaced);
  const Matrix44 fill = animtest::SceneMatrix({0.1f, 0.2f, 0.3f}, {1, 1, 1}, {7, 8, 9});
  uint8_t* locals = AIInterpreter::GetLocals();
  struct Case {
    uint32_t offset;  // of the array in the script's locals
    int32_t count;
    uint32_t copied;
  };
  // Five matrices of room: counts above n or negative copy n; an array
  // that ends with the script's memory after two elements copies two.
  const Case cases[] = {{0, 2, 2}, {0, 5, 3}, {0, -1, 3}, {0, 0, 0}, {AIInterpreter::kLocalBytes - 2 * 64, 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset + c.count);
    animtest::SkeletonScene fresh(kOwnerPlaced);
    auto* array = reinterpret_cast<Matrix44*>(locals + c.offset);
    // Room is counted in matrices of 64 bytes and capped at five. For the last case 2 * 64 bytes
    // remain, which gives two, so the test itself stays inside the locals too.
    const uint32_t room = std::min<uint32_t>(5, (AIInterpreter::kLocalBytes - c.offset) / 64);
    for (uint32_t i = 0; i < room; ++i) array[i] = fill;
    // SKL_LocalBufferSet (array, count)
    ASSERT_TRUE(AIStack::PushReference(array, 4));
    Push(c.count);
    ASSERT_NE(Call(0x5b, &fresh.m_Skeleton), kAIExitAbort);
    EXPECT_TRUE(fresh.m_Skeleton.IsDirty());  // marked even when nothing was copied
    for (uint32_t r = 0; r < 3; ++r)
      EXPECT_TRUE(SklNear(fresh.m_Skeleton.GetLocals()[r], r < c.copied ? fill : animtest::SceneLocals3()[r], 0)) << r;
    // SKL_LocalBufferGet writes no further than it may either.
    for (uint32_t i = 0; i < room; ++i) std::memset(&array[i], 0, 64);
    ASSERT_TRUE(AIStack::PushReference(array, 4));
    Push(c.count);
    ASSERT_NE(Call(0x5a, &fresh.m_Skeleton), kAIExitAbort);
    // The array was cleared before the call and each copied matrix has 1 in its corner, so this
    // element shows which ones were written. With count 5 on three bones the last two stay 0.
    for (uint32_t i = 0; i < room; ++i) EXPECT_EQ(array[i].m[3][3], i < c.copied ? 1.0f : 0.0f) << i;
  }
  // An array outside the script's memory is not touched at all.
  int32_t outside[4] = {-9, -9, -9, -9};
  ASSERT_TRUE(AIStack::PushReference(outside, 4));
  Push(int32_t(4));
  // The call is refused quietly: the wrapper does not abort the script, and the array keeps its
  // -9.
  ASSERT_NE(Call(0x5c, &scene.m_Skeleton), kAIExitAbort);
  EXPECT_EQ(outside[0], -9);
  // SKL_ChildrenGet (channel, array, count).
  auto* children = reinterpret_cast<int32_t*>(locals);
  children[0] = children[1] = -9;
  Push(int32_t(kRoot));
  ASSERT_TRUE(AIStack::PushReference(children, 4));
  Push(int32_t(4));
  ASSERT_NE(Call(0x50, &scene.m_Skeleton), kAIExitAbort);
  // The count allows four children but the root has one, so 1 is returned and the second element
  // keeps its -9.
  EXPECT_EQ(Pop<int32_t>(), 1);
  EXPECT_EQ(children[0], int32_t(kChild));
  EXPECT_EQ(children[1], -9);
}

}  // namespace
