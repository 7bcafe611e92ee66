#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/kernel/tests/animfake.h"
#include "kernel/anim/animjobs.h"
#include "kernel/anim/animplayer.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/plyx.h"

namespace {

using anim::Joint;
using mth::Matrix44;
using mth::Vector4;

// Compares bits, so 0 and -0 differ and no rounding is forgiven. An expected matrix therefore has
// to be computed by the same functions as the result.
bool MatrixEqual(const Matrix44& a, const Matrix44& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs a job's entry on this thread, as a helping owner would.
uint32_t RunInline(JobRecord& job, void* scratch) {
  JobFrame frame{&job, nullptr, scratch, &job.m_ResultWord, 0, 1};
  job.m_Entry(&frame);
  return frame.m_Result;
}

// The stand-in library is bound through the registry for each test; a test
// of the absent library ends the binding early.
class AnimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The binding is checked before and after it is made, so a library left bound by an earlier
    // test fails here and not in some later comparison.
    ASSERT_NE(mem::GetAllocator(), nullptr);
    ASSERT_EQ(anim::g_pLibrary.Get(), nullptr);
    m_Library.emplace(animfake::kInterfaceName);
    ASSERT_NE(m_Library->Get(), nullptr);
    ASSERT_EQ(anim::g_pLibrary.Get(), m_Library->Get());
  }
  void TearDown() override {
    // The context is kept between calls and its size depends on whether a library was bound when
    // it was made. Left alive, it would carry one test's size into the next.
    anim::AnimEval::FreeContext();
    m_Library.reset();
  }

  std::optional<ksvc::ScopedService<animfake::Library>> m_Library;
};

// A pose job over n bones in a chain, without blend items, writing local and
// model.
void FillPoseJob(JobRecord& job, const anim::PoseRequest& request, const int32_t* parents, Matrix44* local,
                 Matrix44* model, uint32_t n) {
  job.SetInput(0, &request, 16);
  // The size is given for a bone count rounded up to a multiple of 4: 3 bones give 4 entries, 16
  // bytes. Callers with three bones therefore declare four parents, the last one as padding.
  job.SetConstant(2, reinterpret_cast<uintptr_t>(parents), uintptr_t{(n + 3) & ~3u} * 4);
  job.SetValue(0, 1, 4);
  job.SetOutput(0, local, n * sizeof(Matrix44));
  job.SetOutput(1, model, n * sizeof(Matrix44));
}

TEST_F(AnimTest, AdvanceClampsAtTheLengthAndRaisesEvents) {
  struct Raised {
    uint32_t id;
    float speed, from, to;
  };
  // Static because a member function of a local class cannot use the automatic variables of the
  // enclosing function. It is cleared because it would otherwise keep entries when the test is
  // repeated in one process.
  static std::vector<Raised> raised;
  raised.clear();
  const int data = 7;
  // Ids on both sides of a range that is not reported: of these five only 59999 and 65536 reach
  // the sink, while 60000, 60001 and 65535 are held back.
  const anim::AnimEvent events[] = {{59999, &data}, {60000, &data}, {60001, &data}, {65535, &data}, {65536, &data}};
  anim::AnimationHeader animation{anim::AnimationHeader::kHasEvents, 10.0f, 3, 0, nullptr, events, 5};
  anim::PlayState state{};
  state.m_Time = 9.8f;
  struct Sink final : anim::PlaySignalSink {
    void RaiseSignals(anim::PlayState*, uint32_t id, const void* d, float speed, float from, float to) override {
      EXPECT_EQ(*static_cast<const int*>(d), 7);
      raised.push_back({id, speed, from, to});
    }
  } sink;
  state.m_pSink = &sink;
  // Pins m_Time to byte offset 20 of the play state, so a field added or resized before it fails
  // here.
  EXPECT_EQ(reinterpret_cast<float*>(&state)[5], 9.8f);  // the sixth word

  anim::AnimPlayer player;
  // Nothing is set yet. The -1 tells this case apart from 0, which means that the step was used
  // up.
  EXPECT_EQ(player.Advance(0.5f, false), -1.0f);
  player.SetAnimation(&animation, &state);
  player.SetSpeed(2.0f);
  EXPECT_EQ(player.Advance(0.0f, false), 0.0f);
  EXPECT_TRUE(raised.empty());
  // The speed does not scale the step: 9.8 + 0.5 = 10.3 passes the length by 0.3, which is
  // returned, and the time stops at 10. The speed of 2 is only handed to the sink, along with the
  // clamped end time.
  EXPECT_NEAR(player.Advance(0.5f, false), 0.3f, 1e-5f);
  EXPECT_EQ(state.m_Time, 10.0f);
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].id, 59999u);
  EXPECT_EQ(raised[1].id, 65536u);
  EXPECT_EQ(raised[0].speed, 2.0f);
  EXPECT_EQ(raised[0].from, 9.8f);
  EXPECT_EQ(raised[0].to, 10.0f);

  raised.clear();
  state.m_Time = 1.0f;
  // With true as the second argument the time still moves, from 1 to 2 even at speed 2, but no
  // event is raised.
  EXPECT_EQ(player.Advance(1.0f, true), 0.0f);
  EXPECT_EQ(state.m_Time, 2.0f);
  EXPECT_TRUE(raised.empty());
  // The event pointer and the count of 5 stay in place, so this shows that the flag alone decides.
  animation.m_Flags = 0;  // no event track
  player.Advance(1.0f, false);
  EXPECT_TRUE(raised.empty());
}

TEST_F(AnimTest, BoneEvaluationAndSkeletonMatrices) {
  alignas(16) Matrix44 local[3];
  for (Matrix44& m : local) m.SetIdentity();
  const int32_t parents[4] = {-1, 0, 1, 0};
  const uint32_t channels[3] = {100, 200, 300};
  const SkeletonDef def{channels, 3};
  Skeleton skeleton{&def, 3, local, parents, {nullptr, nullptr}, 0, 0, 0, nullptr, nullptr};
  anim::AnimationHeader animation{0, 10.0f, 3, 0, nullptr, nullptr, 0};
  anim::PlayState state{};
  state.m_Time = 2.5f;

  // Without an animation or a play state Apply does nothing.
  anim::AnimPlayer player;
  player.SetSkeleton(&skeleton);
  player.Apply(true);
  player.SetAnimation(&animation, nullptr);
  player.Apply(true);
  EXPECT_EQ(skeleton.m_PoseState, 0);
  EXPECT_TRUE(MatrixEqual(local[0], Matrix44::Identity()));

  player.SetAnimation(&animation, &state);
  // Starts as the identity so that a failed lookup can be seen to leave its output untouched.
  Matrix44 out = Matrix44::Identity();
  EXPECT_FALSE(player.GetBoneMatrix(999, out));
  EXPECT_TRUE(MatrixEqual(out, Matrix44::Identity()));
  // Bones are looked up by channel: 200 is the second entry of channels, hence bone 1 in the
  // expected joint.
  ASSERT_TRUE(player.GetBoneMatrix(200, out));
  Matrix44 expected;
  anim::JointToMatrix(expected, animfake::JointAt(1, 2.5f));
  EXPECT_TRUE(MatrixEqual(out, expected));
  // The rows: rotation about z scaled per row, translation, then 1.
  const float angle = 0.1f * 2 * 2.5f;
  // These values do not go through JointToMatrix, which the comparison above uses on both sides.
  // The angle is 0.5 rad, so its cosine shows as 0.878 in row 0 and as 0.965 in row 1, which is
  // scaled by 1.1.
  EXPECT_NEAR(out.m[0][0], std::cos(angle), 1e-6f);
  EXPECT_NEAR(out.m[1][1], std::cos(angle) * 1.1f, 1e-6f);
  EXPECT_NEAR(out.m[1][0], -std::sin(angle) * 1.1f, 1e-6f);
  EXPECT_EQ(out.m[3][0], 1.0f);
  EXPECT_EQ(out.m[3][1], 2.5f);
  EXPECT_EQ(out.m[3][3], 1.0f);

  // Root extraction writes the whole matrix of bone 0, translation row
  // included (no scheduler here, so no job is queued).
  local[0].SetRow3(3, {7, 8, 9});
  // The translation (7, 8, 9) is there to be overwritten: an Apply that kept the old row would
  // fail the check for (0, 2.5, 1).
  player.Apply(true);
  anim::JointToMatrix(expected, animfake::JointAt(0, 2.5f));
  EXPECT_TRUE(MatrixEqual(local[0], expected));
  EXPECT_EQ(local[0].GetRow3(3), mth::Vector3(0, 2.5f, 1));
  // The pose is marked as pending even though there is no job to wait for.
  EXPECT_EQ(skeleton.m_PoseState, Skeleton::kPosePending);
  EXPECT_EQ(skeleton.m_pPendingJob, nullptr);
}

TEST_F(AnimTest, SkeletonJobChainsBonesToTheirParents) {
  alignas(16) Matrix44 local[3], model[3];
  // A quarter turn about z, which takes the x axis to the y axis.
  Matrix44::FromAxisAngle(local[0], {0, 0, 1}, 1.5707964f);
  local[0].SetRow3(3, {10, 0, 0});
  local[1].SetIdentity();
  local[1].SetRow3(3, {1, 0, 0});
  local[2].SetIdentity();
  local[2].SetRow3(3, {5, 5, 5});
  const int32_t parents[3] = {-1, 0, -1};  // a root after a child is copied
  alignas(128) JobRecord job{};
  job.Init(anim::SkeletonModelSpaceJob, 1, 2, 1, 0, 0, 0, 0);
  job.SetValue(0, 3, 4);
  job.SetInput(0, local, sizeof local);
  job.SetInput(1, parents, sizeof parents);
  job.SetOutput(0, model, sizeof model);
  // This job needs no scratch. A result of 1 means that it is done.
  EXPECT_EQ(RunInline(job, nullptr), 1u);
  EXPECT_TRUE(MatrixEqual(model[0], local[0]));
  // Vectors are rows here: the child's offset (1, 0, 0) is turned by the parent to (0, 1, 0) and
  // then moved by (10, 0, 0), which gives (10, 1, 0). The tolerance covers the rounded angle.
  EXPECT_NEAR(model[1].m[3][0], 10.0f, 1e-6f);
  EXPECT_NEAR(model[1].m[3][1], 1.0f, 1e-6f);
  EXPECT_NEAR(model[1].m[3][2], 0.0f, 1e-6f);
  EXPECT_NEAR(model[1].m[0][1], 1.0f, 1e-6f);  // child's x axis turned to y
  EXPECT_TRUE(MatrixEqual(model[2], local[2]));
}

TEST_F(AnimTest, PoseJobBlendsEachBoneWithItsOwnByte) {
  constexpr uint32_t n = 4;
  alignas(16) Matrix44 local[n], model[n];
  const int32_t parents[4] = {-1, 0, 1, 2};
  // The reference pose, three items per bone, then one blend byte per bone.
  struct alignas(16) Blend {
    Joint reference[n];
    uint8_t bytes[16];
  } blend{};
  for (uint32_t b = 0; b < n; ++b) blend.reference[b] = animfake::JointAt(b, 0.5f);
  // Both ends of the range and two values between them. Bone 0 has 255, so a job that used its
  // byte for all bones would show fully decoded poses everywhere.
  const uint8_t bytes[n] = {255, 0, 128, 200};
  std::memcpy(blend.bytes, bytes, n);
  // For 4 bones this is 13 items of 16 bytes: three for each 48-byte joint and one that holds the
  // blend bytes.
  static_assert(sizeof(Blend) == 16 * (3 * n + 1));
  const anim::PoseRequest request{nullptr, n, 0, 4.0f};
  std::vector<uint8_t> scratchBlock(anim::kPoseScratchBytes + 16);
  // Rounds up to a multiple of 16. This skips at most 15 bytes, which the 16 extra bytes of the
  // vector leave room for.
  void* scratch = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchBlock.data()) + 15) & ~uintptr_t{15});

  alignas(128) JobRecord job{};
  anim::InitPoseJob(job);
  FillPoseJob(job, request, parents, local, model, n);
  job.SetInput(1, &blend, sizeof blend);
  // This count switches blending on. When it is set to 0 further down, the job ignores the table
  // although it is still attached as input 1.
  job.SetValue(1, anim::BlendItemCount(n), 4);
  EXPECT_EQ(RunInline(job, scratch), 1u);

  Matrix44 expected;
  anim::JointToMatrix(expected, animfake::JointAt(0, 4.0f));
  EXPECT_TRUE(MatrixEqual(local[0], expected));  // 255: decoded
  anim::JointToMatrix(expected, blend.reference[1]);
  EXPECT_TRUE(MatrixEqual(local[1], expected));  // 0: reference
  for (uint32_t b : {2u, 3u}) {
    Joint mixed;
    anim::BlendJoint(mixed, blend.reference[b], animfake::JointAt(b, 4.0f), bytes[b]);
    anim::JointToMatrix(expected, mixed);
    EXPECT_TRUE(MatrixEqual(local[b], expected)) << b;
    // Not the factor of bone 0's byte (which would give the decoded pose).
    anim::JointToMatrix(expected, animfake::JointAt(b, 4.0f));
    EXPECT_FALSE(MatrixEqual(local[b], expected)) << b;
  }
  // A check that does not rely on BlendJoint: byte 128 is 0.502 of the way from 0.5 to 4, about
  // 2.257.
  EXPECT_NEAR(local[2].m[3][1], 0.5f + (4.0f - 0.5f) * 128.0f / 255.0f, 1e-5f);
  EXPECT_TRUE(MatrixEqual(model[0], local[0]));
  // The bones form a chain, so the parent of bone b is b - 1 and its model matrix is the one to
  // multiply by.
  for (uint32_t b = 1; b < n; ++b) {
    anim::MultiplyByParent(expected, local[b], model[b - 1]);
    EXPECT_TRUE(MatrixEqual(model[b], expected)) << b;
  }

  // Without a blend table every bone is the decoded one.
  job.SetValue(1, 0, 4);
  EXPECT_EQ(RunInline(job, scratch), 1u);
  anim::JointToMatrix(expected, animfake::JointAt(1, 4.0f));
  EXPECT_TRUE(MatrixEqual(local[1], expected));
  // Without scratch the job ends (done) and writes nothing.
  local[1].SetIdentity();
  EXPECT_EQ(RunInline(job, nullptr), 1u);
  EXPECT_TRUE(MatrixEqual(local[1], Matrix44::Identity()));
}

TEST_F(AnimTest, PoseJobWritesTheSuppliedRootLast) {
  constexpr uint32_t n = 3;
  alignas(16) Matrix44 local[n], model[n];
  const int32_t parents[4] = {-1, 0, 1, 0};
  struct alignas(16) Request {
    anim::PoseRequest request;
    Matrix44 root;
  } block{{nullptr, n, anim::PoseRequest::kPoseRootSupplied, 1.5f}, Matrix44::Identity()};
  block.root.SetRow3(3, {4, 5, 6});
  std::vector<uint8_t> scratchBlock(anim::kPoseScratchBytes + 16);
  void* scratch = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchBlock.data()) + 15) & ~uintptr_t{15});
  alignas(128) JobRecord job{};
  anim::InitPoseJob(job);
  FillPoseJob(job, block.request, parents, local, model, n);
  job.SetInput(0, &block, sizeof block);
  // The request is now 80 bytes, 16 for the header and 64 for the root matrix that follows it:
  // five items of 16 where FillPoseJob sets one.
  job.SetValue(0, 5, 4);
  EXPECT_EQ(RunInline(job, scratch), 1u);
  EXPECT_TRUE(MatrixEqual(local[0], block.root));
  EXPECT_TRUE(MatrixEqual(model[0], block.root));
  Matrix44 expected;
  anim::JointToMatrix(expected, animfake::JointAt(1, 1.5f));
  EXPECT_TRUE(MatrixEqual(local[1], expected));
  // The child is chained to the supplied root and not to the decoded one, so the root has to
  // replace bone 0 before model space is computed.
  anim::MultiplyByParent(expected, local[1], block.root);
  EXPECT_TRUE(MatrixEqual(model[1], expected));
  // Without the flag bone 0 is the decoded one.
  block.request.m_Flags = 0;
  // The root matrix is still attached and the item count is still 5; only the flag has changed.
  EXPECT_EQ(RunInline(job, scratch), 1u);
  anim::JointToMatrix(expected, animfake::JointAt(0, 1.5f));
  EXPECT_TRUE(MatrixEqual(local[0], expected));
}

TEST_F(AnimTest, BlendEdgeCases) {
  const Joint reference = animfake::JointAt(0, 0.0f);
  Joint decoded = animfake::JointAt(3, 1.0f);
  Joint out;
  // Bytes 255 and 0 give back one of the inputs bit for bit, without rounding from the blend
  // arithmetic.
  anim::BlendJoint(out, reference, decoded, 255);
  EXPECT_EQ(std::memcmp(&out, &decoded, sizeof out), 0);
  anim::BlendJoint(out, reference, decoded, 0);
  EXPECT_EQ(std::memcmp(&out, &reference, sizeof out), 0);
  // 0.9995 apart in cosine: linear weights, no vanishing sine.
  const float half = std::acos(0.9995f);
  // Sine and cosine of the same half angle, about 0.0316 rad, keep this a unit quaternion.
  decoded.m_Rotation = Vector4(0, 0, std::sin(half), 0.9995f);
  anim::BlendJoint(out, reference, decoded, 51);
  const float f = 51.0f / 255.0f;
  // Byte 51 is a fifth, so w is 0.8 + 0.2 * 0.9995 = 0.9999. The plain weighted sum is expected:
  // normalising it would give about 0.99998 and fail.
  EXPECT_FLOAT_EQ(out.m_Rotation.z, f * std::sin(half));
  EXPECT_FLOAT_EQ(out.m_Rotation.w, (1 - f) + f * 0.9995f);
  // Opposite hemispheres: the reference is negated first.
  decoded.m_Rotation = Vector4(0, 0, 0, -1);
  // If the signs were left alone, the two would nearly cancel at this weight, 0.498 - 0.502. With
  // the reference negated both are -1, and so is their mix.
  anim::BlendJoint(out, reference, decoded, 128);
  EXPECT_FLOAT_EQ(out.m_Rotation.w, -1.0f);
}

// A player that records its advances.
class Player final : public ksvc::Registered<Player, ksvc::PlyxStub> {
 public:
  static constexpr const char* kImplementationName = "animtest::Player";
  Plyx::MovieManager* GetMovieManager() override { return static_cast<Plyx::MovieManager*>(m_pManager); }
  void AdvanceMovieManager(Plyx::MovieManager* manager, float time) override { m_Advances.emplace_back(manager, time); }
  // Null until a test sets it. This class only hands the pointer on and records it, so the address
  // of an int can serve as a manager.
  void* m_pManager = nullptr;
  std::vector<std::pair<void*, float>> m_Advances;
};

TEST_F(AnimTest, PlayerAdvanceJobAdvancesThePlayerBoundWhenQueued) {
  ASSERT_EQ(plyx::g_pServices.Get(), nullptr);
  alignas(128) JobRecord madeWhileAbsent{};
  // Made before a player is bound, and kept to be run again at the end, when one is.
  anim::InitPlayerAdvanceJob(madeWhileAbsent, 0.5f);
  EXPECT_EQ(RunInline(madeWhileAbsent, nullptr), 1u);

  ksvc::ScopedService<Player> player("plyx::ServicesInterface");
  ASSERT_NE(player.Get(), nullptr);
  alignas(128) JobRecord job{};
  anim::InitPlayerAdvanceJob(job, 0.0125f);
  EXPECT_EQ(RunInline(job, nullptr), 1u);
  EXPECT_TRUE(player->m_Advances.empty());  // no manager yet
  static int manager = 0;
  player->m_pManager = &manager;
  // The manager is asked for when the job runs, not when it is made: the same record that advanced
  // nothing above does so now.
  EXPECT_EQ(RunInline(job, nullptr), 1u);
  ASSERT_EQ(player->m_Advances.size(), 1u);
  EXPECT_EQ(player->m_Advances[0].first, &manager);
  EXPECT_EQ(player->m_Advances[0].second, 0.0125f);
  // The job made while no player was bound still advances nothing: the
  // worker uses only the interface the job carries.
  EXPECT_EQ(RunInline(madeWhileAbsent, nullptr), 1u);
  EXPECT_EQ(player->m_Advances.size(), 1u);
}

TEST_F(AnimTest, WithoutTheLibraryBonesTakeTheIdentityPose) {
  constexpr uint32_t n = 3;
  const int32_t parents[4] = {-1, 0, 1, 0};
  const anim::PoseRequest request{nullptr, n, 0, 4.0f};
  std::vector<uint8_t> scratchBlock(anim::kPoseScratchBytes + 16);
  void* scratch = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratchBlock.data()) + 15) & ~uintptr_t{15});
  alignas(16) Matrix44 local[n], model[n];

  m_Library.reset();
  ASSERT_EQ(anim::g_pLibrary.Get(), nullptr);
  Matrix44 identity;
  anim::JointToMatrix(identity, anim::kIdentityJoint);

  // The context takes its default size; single bones the identity pose.
  anim::EvalContext* context = anim::AnimEval::GetContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->m_LibraryBytes, anim::AnimEval::kLibraryBytes);
  const uint32_t channels[n] = {100, 200, 300};
  const SkeletonDef def{channels, n};
  Skeleton skeleton{&def, n, local, parents, {nullptr, nullptr}, 0, 0, 0, nullptr, nullptr};
  const anim::AnimationHeader animation{0, 10.0f, n, 0, nullptr, nullptr, 0};
  anim::PlayState state{};
  state.m_Time = 2.5f;
  anim::AnimPlayer player;
  player.SetSkeleton(&skeleton);
  player.SetAnimation(&animation, &state);
  Matrix44 out;
  // The bone is found through the skeleton's channels, so the lookup still succeeds without a
  // library and only the decoded joint is replaced.
  ASSERT_TRUE(player.GetBoneMatrix(200, out));
  EXPECT_TRUE(MatrixEqual(out, identity));

  // A pose job made now decodes every bone to the identity pose, even when
  // it runs after a library is bound again.
  alignas(128) JobRecord withoutLibrary{};
  anim::InitPoseJob(withoutLibrary);
  FillPoseJob(withoutLibrary, request, parents, local, model, n);
  // Bound again between making the job and running it, so a job that looked the library up at run
  // time would decode real joints and fail below.
  m_Library.emplace(animfake::kInterfaceName);
  ASSERT_NE(m_Library->Get(), nullptr);
  EXPECT_EQ(RunInline(withoutLibrary, scratch), 1u);
  for (uint32_t b = 0; b < n; ++b) {
    EXPECT_TRUE(MatrixEqual(local[b], identity)) << b;
    EXPECT_TRUE(MatrixEqual(model[b], identity)) << b;
  }
  // A job made now decodes with the library bound again.
  alignas(128) JobRecord again{};
  // The request and buffers are those of the job above, so the different result comes only from
  // what was bound at this call.
  anim::InitPoseJob(again);
  FillPoseJob(again, request, parents, local, model, n);
  EXPECT_EQ(RunInline(again, scratch), 1u);
  Matrix44 expected;
  anim::JointToMatrix(expected, animfake::JointAt(1, 4.0f));
  EXPECT_TRUE(MatrixEqual(local[1], expected));
}

TEST_F(AnimTest, SharedComponentAndContext) {
  // Taken before the context exists, so the count at the end matches only if both the component
  // and the context have been freed.
  const uint64_t before = mem::GetAllocator()->GetUsedBytes();
  anim::EvalContext* context = anim::AnimEval::GetContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(anim::AnimEval::GetContext(), context);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context) % 16, 0u);
  EXPECT_EQ(context->m_LibraryBytes, anim::AnimEval::kLibraryBytes / 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context->m_pScratch) % 128, 0u);

  static float seenSpeed = 0.0f;
  const anim::AnimEvent events[] = {{1, nullptr}};
  const anim::AnimationHeader animation{anim::AnimationHeader::kHasEvents, 5.0f, 1, 0, nullptr, events, 1};
  anim::PlayState state{};
  struct SpeedSink final : anim::PlaySignalSink {
    void RaiseSignals(anim::PlayState*, uint32_t, const void*, float speed, float, float) override { seenSpeed = speed; }
  } sink;
  state.m_pSink = &sink;
  anim::AnimComponent* component = anim::AnimComponent::Create();
  ASSERT_NE(component, nullptr);
  // Without play parameters the speed is 1. This step also leaves the time at 1, where the next
  // one starts.
  EXPECT_EQ(component->Advance(&animation, &state, 1.0f, false, nullptr), 0.0f);
  EXPECT_EQ(seenSpeed, 1.0f);
  const anim::PlayParameters fast{3.0f, 2, 4};
  // From 1 the step of 5 reaches 6, which is 1 past the length of 5. Speed 3 goes to the sink and
  // does not lengthen the step.
  EXPECT_EQ(component->Advance(&animation, &state, 5.0f, false, &fast), 1.0f);
  EXPECT_EQ(seenSpeed, 3.0f);
  EXPECT_EQ(state.m_Time, 5.0f);
  Matrix44 out;
  EXPECT_FALSE(component->GetBoneMatrix(&animation, &state, nullptr, 1, out, nullptr));
  anim::AnimComponent::Destroy(component);  // frees the context too
  EXPECT_EQ(mem::GetAllocator()->GetUsedBytes(), before);
}

}  // namespace
