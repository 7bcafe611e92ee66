// Pose jobs of the animation runtime against Cal3D, and our slerp against
// glm's.
//
// Poses: skeletons of J = 32, 64, 128 and 255 joints in a chain, every
// joint's rotation and translation keyed at each of 31 frames (at 255
// joints the translations of the first 16 only); trees of one
// leaf, a mix of three (two blends) and a layer stack of eight (seven
// blends), plain and packed data. Ours: the pose job body (decode, blend
// tree, bind-pose weights, local and object-space matrices) for 100
// skeletons a frame, on this thread or on the job scheduler's workers.
// Cal3D: 100 models whose mixer blends 1, 3 or 8 cycles of the same key
// poses, stored uncompressed, each updated with updateSkeleton (which
// calculates the bones' states). The local and object-space matrices the
// job writes are checked before anything is timed: the local ones within
// 1e-3 of Cal3D's, the object-space ones against a plain product along the
// chain. Counters: ns per joint per leaf for each,
// and ratio (ours / Cal3D).
//
// Slerp: 1M pairs of rotations through our estimate-based slerp and
// glm::slerp; throughput ratio and the largest angle between the two
// results (radians).
#include <benchmark/benchmark.h>

#include <cal3d/cal3d.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coretrack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "animation/animruntime.h"
#include "animation/animruntimecontext.h"
#include "animation/posestack.h"
#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "kernel/anim/animjobs.h"
#include "kernel/job/jobrecord.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "testsupport/anim/animwriter.h"

namespace {

using anim::AnimBlendBranch;
using anim::AnimBlendLeaf;
using anim::AnimRuntimeContext;
using animtest::AlignedRecord;
using animtest::Value4;

constexpr uint32_t kFrames = 31;  // frames 0 to 30 at 30 per second
constexpr float kFrameRate = 30.0f;
// Skeletons posed per frame; the quick switch poses 10.
const uint32_t kSkeletons = benchquick::Pick<uint32_t>(100, 10);
constexpr float kTime = 0.4567f;

Value4 KeyRotation(uint32_t leaf, uint32_t joint, uint32_t frame) {
  const float angle = 0.6f * std::sin(0.21f * static_cast<float>(frame) + 0.37f * static_cast<float>(joint) +
                                      1.3f * static_cast<float>(leaf));
  const float ax = 0.3f + 0.1f * static_cast<float>(leaf % 3), ay = 0.8f, az = 0.2f * static_cast<float>(joint % 5);
  const float n = std::sqrt(ax * ax + ay * ay + az * az);
  const float s = std::sin(angle / 2) / n;
  return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}

// An animation holds at most 288 channel entries (padded): beyond 128
// joints only the first 16 joints' translations are keyed, the others keep
// the bind pose's.
bool TranslationKeyed(uint32_t joints, uint32_t joint) { return joints <= 128 || joint < 16; }

Value4 KeyTranslation(uint32_t leaf, uint32_t joint, uint32_t frame, uint32_t joints) {
  if (!TranslationKeyed(joints, joint)) return {0.0f, 1.0f, 0.0f, 1.0f};
  return {0.1f * static_cast<float>(joint % 7) + 0.05f * static_cast<float>(leaf), 0.02f * static_cast<float>(frame),
          0.5f, 1.0f};
}

AlignedRecord WriteAnimation(uint32_t joints, uint32_t leaf, bool packed) {
  animtest::CompressedAnimationSpec a;
  a.m_FrameRate = kFrameRate;
  a.m_Duration = static_cast<float>(kFrames - 1) / kFrameRate;
  a.m_Blocks = {{0, 14}, {15, 14}};
  for (uint32_t j = 0; j < joints; ++j) a.m_JointIds.push_back(100 + j);
  const uint32_t rotation = animtest::MakeDescriptor({{{1, 0, 15}, {1, 0, 15}, {1, 0, 15}}}, 3);
  const uint32_t full = animtest::MakeDescriptor({{{1, 8, 23}, {1, 8, 23}, {1, 8, 23}}});
  if (packed) {
    a.m_Encoding = 0x3;
    a.m_ConstDescriptor[0] = rotation;
    a.m_ConstDescriptor[1] = full;
  }
  for (uint32_t j = 0; j < joints; ++j) {
    const auto channel = static_cast<uint16_t>(j);
    animtest::AnimatedChannel r{channel, packed ? rotation : 0u, {}}, t{channel, packed ? full : 0u, {}};
    for (uint32_t f = 0; f < kFrames; ++f) {
      r.m_Keys[f] = KeyRotation(leaf, j, f);
      t.m_Keys[f] = KeyTranslation(leaf, j, f, joints);
    }
    a.m_Animated[0].push_back(r);
    if (TranslationKeyed(joints, j)) a.m_Animated[1].push_back(t);
  }
  return AlignedRecord(animtest::WriteCompressedAnimation(a));
}

// The written animation of a leaf, kept once written: the cases differ in
// worker count and in how many of the same leaves they blend, so most of
// them would write records an earlier case wrote. Each scene gets its own
// copy.
AlignedRecord CachedAnimation(uint32_t joints, uint32_t leaf, bool packed) {
  static std::map<std::tuple<uint32_t, uint32_t, bool>, AlignedRecord> written;
  const auto key = std::make_tuple(joints, leaf, packed);
  auto it = written.find(key);
  if (it == written.end()) it = written.emplace(key, WriteAnimation(joints, leaf, packed)).first;
  return AlignedRecord(it->second.data(), it->second.size());
}

AlignedRecord WriteSkeleton(uint32_t joints) {
  animtest::AnimSkeletonSpec s;
  for (uint32_t j = 0; j < joints; ++j) {
    s.m_JointIds.push_back(100 + j);
    animtest::SkeletonJoint joint;
    joint.m_Translation = {0.0f, 1.0f, 0.0f, 1.0f};
    s.m_BindPose.push_back(joint);
  }
  return AlignedRecord(animtest::WriteAnimSkeleton(s));
}

// The blend trees: one leaf; three leaves mixed with equal weights (the
// second blended in by 1/2, the third by 1/3); eight layers, layer k
// blended over the stack below by 1/(k + 1).
struct Tree {
  uint32_t m_Leaves;
  std::vector<AnimBlendBranch> m_Branches;
};

Tree MakeTree(uint32_t leaves) {
  Tree tree{leaves, {}};
  // Branch 0 is the root: branch b blends branch b + 1 (or leaf 0 at the
  // bottom) with leaf L - 1 - b.
  for (uint32_t b = 0; b + 1 < leaves; ++b) {
    const uint32_t layer = leaves - 1 - b;
    const uint16_t below = b + 2 < leaves ? static_cast<uint16_t>(anim::kNodeBranch | (b + 1)) : anim::kNodeLeaf;
    const float factor = 1.0f / static_cast<float>(layer + 1);
    tree.m_Branches.push_back({0, below, static_cast<uint16_t>(anim::kNodeLeaf | layer), 0, 0, factor, 0});
  }
  return tree;
}

// ---- ours ----

struct OurScene {
  OurScene(uint32_t joints, uint32_t leaves, bool packed)
      : m_Joints(joints), m_Skeleton(WriteSkeleton(joints)), m_Tree(MakeTree(leaves)) {
    for (uint32_t l = 0; l < leaves; ++l) m_Animations.push_back(CachedAnimation(joints, l, packed));
    for (const AlignedRecord& a : m_Animations) m_Leaves.push_back({a.data(), 0, 0, 0, kTime});
    m_Parents.assign((joints + 3) & ~3u, -1);
    for (uint32_t j = 1; j < joints; ++j) m_Parents[j] = static_cast<int32_t>(j - 1);
    m_Local.resize(joints);
    m_Model.resize(joints);
    m_Scratch = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(AnimRuntimeContext::kWorkingBytes, 128));
  }
  ~OurScene() { mem::GetAllocator()->FreeAligned(m_Scratch); }

  bool Valid() const {
    anim::SkeletonView view;
    if (!anim::ValidateAnimSkeleton(m_Skeleton.data(), m_Skeleton.size(), view)) return false;
    for (const AlignedRecord& a : m_Animations)
      if (!anim::ValidateCompressedAnimation(a.data(), a.size())) return false;
    return true;
  }

  // The matrices one inline run of the job writes: local, then object space.
  std::vector<mth::Matrix44> Matrices() {
    std::fill(m_Local.begin(), m_Local.end(), mth::Matrix44{});
    std::fill(m_Model.begin(), m_Model.end(), mth::Matrix44{});
    RunInline();
    std::vector<mth::Matrix44> out(m_Local);
    out.insert(out.end(), m_Model.begin(), m_Model.end());
    return out;
  }

  // The job body for one skeleton, run on this thread.
  void RunInline() {
    alignas(128) JobRecord job{};
    Describe(job, m_Local.data(), m_Model.data());
    JobFrame frame{&job, nullptr, m_Scratch, &job.m_ResultWord, 0, 1};
    AnimRuntimeContext::RunJob(&frame);
  }

  void Describe(JobRecord& job, mth::Matrix44* local, mth::Matrix44* model) {
    job.Init(&AnimRuntimeContext::RunJob, 2, 3, 2, 3, AnimRuntimeContext::kWorkingBytes, 0, 0);
    job.SetInput(0, m_Leaves.data(), m_Leaves.size() * sizeof(AnimBlendLeaf));
    job.SetInput(1, m_Tree.m_Branches.data(), m_Tree.m_Branches.size() * sizeof(AnimBlendBranch));
    // No root motion: bone 0 keeps its pose.
    job.SetInput(2, nullptr, 0);
    job.SetConstant(0, reinterpret_cast<uintptr_t>(m_Skeleton.data()), m_Skeleton.size());
    job.SetConstant(1, reinterpret_cast<uintptr_t>(AnimRuntimeContext::Get()), sizeof(AnimRuntimeContext));
    job.SetConstant(2, reinterpret_cast<uintptr_t>(m_Parents.data()), m_Parents.size() * 4);
    job.SetValue(0, m_Leaves.size(), 4);
    job.SetValue(1, m_Tree.m_Branches.size(), 4);
    job.SetOutput(0, local, m_Joints * sizeof(mth::Matrix44));
    job.SetOutput(1, model, m_Joints * sizeof(mth::Matrix44));
  }

  uint32_t m_Joints;
  AlignedRecord m_Skeleton;
  Tree m_Tree;
  std::vector<AlignedRecord> m_Animations;
  std::vector<AnimBlendLeaf> m_Leaves;
  std::vector<int32_t> m_Parents;
  std::vector<mth::Matrix44> m_Local, m_Model;
  uint8_t* m_Scratch = nullptr;
};

// ---- Cal3D ----

struct CalScene {
  CalScene(uint32_t joints, uint32_t leaves) : m_Core("bench") {
    auto* skeleton = new CalCoreSkeleton();
    for (uint32_t j = 0; j < joints; ++j) {
      auto* bone = new CalCoreBone("b" + std::to_string(j));
      bone->setParentId(static_cast<int>(j) - 1);
      bone->setTranslation(CalVector(0.0f, 1.0f, 0.0f));
      bone->setRotation(CalQuaternion());
      bone->setCoreSkeleton(skeleton);
      const int id = skeleton->addCoreBone(bone);
      if (j > 0) skeleton->getCoreBone(id - 1)->addChildId(id);
    }
    skeleton->calculateState();
    m_Core.setCoreSkeleton(skeleton);
    for (uint32_t l = 0; l < leaves; ++l) {
      auto* animation = new CalCoreAnimation();
      animation->setDuration(static_cast<float>(kFrames - 1) / kFrameRate);
      for (uint32_t j = 0; j < joints; ++j) {
        auto* track = new CalCoreTrack();
        track->create();
        track->setCoreBoneId(static_cast<int>(j));
        for (uint32_t f = 0; f < kFrames; ++f) {
          auto* key = new CalCoreKeyframe();
          key->create();
          key->setTime(static_cast<float>(f) / kFrameRate);
          const Value4 t = KeyTranslation(l, j, f, joints), r = KeyRotation(l, j, f);
          key->setTranslation(CalVector(t[0], t[1], t[2]));
          key->setRotation(CalQuaternion(r[0], r[1], r[2], r[3]));
          track->addCoreKeyframe(key);
        }
        animation->addCoreTrack(track);
      }
      m_Animations.push_back(m_Core.addCoreAnimation(animation));
    }
    for (uint32_t m = 0; m < kSkeletons; ++m) {
      auto model = std::make_unique<CalModel>(&m_Core);
      // Equal weights: the mixer blends each further cycle in by
      // 1/(cycles so far), as our trees do.
      for (int id : m_Animations) model->getMixer()->blendCycle(id, 1.0f, 0.0f);
      model->getMixer()->updateAnimation(0.0f);
      model->getMixer()->setAnimationTime(kTime);
      m_Models.push_back(std::move(model));
    }
  }

  ~CalScene() {
    // The models go first; the core animations do not free their tracks.
    m_Models.clear();
    for (int id : m_Animations) {
      CalCoreAnimation* animation = m_Core.getCoreAnimation(id);
      if (!animation) continue;
      for (CalCoreTrack* track : animation->getListCoreTrack()) {
        track->destroy();
        delete track;
      }
      animation->getListCoreTrack().clear();
    }
  }
  CalScene(const CalScene&) = delete;
  CalScene& operator=(const CalScene&) = delete;

  void Update(CalModel& model) {
    model.getMixer()->setAnimationTime(kTime);
    model.getMixer()->updateSkeleton();
  }

  // The same pose's local matrices, from Cal3D's rotations and translations.
  std::vector<mth::Matrix44> Matrices() {
    Update(*m_Models[0]);
    std::vector<mth::Matrix44> out;
    for (CalBone* bone : m_Models[0]->getSkeleton()->getVectorBone())
      out.push_back(ToMatrix(bone->getRotation(), bone->getTranslation()));
    return out;
  }

  static mth::Matrix44 ToMatrix(const CalQuaternion& q, const CalVector& t) {
    anim::Joint joint{{q.x, q.y, q.z, q.w}, {t.x, t.y, t.z, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
    mth::Matrix44 out;
    anim::JointToMatrix(out, joint);
    return out;
  }

  CalCoreModel m_Core;
  std::vector<int> m_Animations;
  std::vector<std::unique_ptr<CalModel>> m_Models;
};

// Element by element within tolerance, relative to the element's size; the
// first difference is described in message.
bool Near(const mth::Matrix44* ours, const mth::Matrix44* theirs, size_t count, float tolerance, const char* what,
          char* message, size_t size) {
  for (size_t j = 0; j < count; ++j)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const float a = ours[j].m[r][c], b = theirs[j].m[r][c];
        if (!(std::fabs(a - b) <= tolerance * std::fmax(1.0f, std::fabs(b)))) {
          std::snprintf(message, size, "%s matrix of joint %zu, [%d][%d]: %g against %g", what, j, r, c, a, b);
          return false;
        }
      }
  return true;
}

// The job's matrices (local, then object space) are right: its local
// matrices within 1e-3 of Cal3D's, and each object-space matrix the local
// one times its parent's object-space matrix (row vectors), a plain product
// over the chain (each joint's parent is the one before it).
bool Agree(const std::vector<mth::Matrix44>& ours, const std::vector<mth::Matrix44>& theirs, char* message,
           size_t size) {
  if (ours.size() != 2 * theirs.size() || theirs.empty()) {
    std::snprintf(message, size, "pose sizes differ: %zu and %zu", ours.size() / 2, theirs.size());
    return false;
  }
  const size_t n = theirs.size();
  if (!Near(ours.data(), theirs.data(), n, 1e-3f, "local (ours against Cal3D's)", message, size)) return false;
  std::vector<mth::Matrix44> chain(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n));
  for (size_t j = 1; j < n; ++j) {
    const mth::Matrix44 local = chain[j];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) sum += local.m[r][k] * chain[j - 1].m[k][c];
        chain[j].m[r][c] = sum;
      }
  }
  return Near(ours.data() + n, chain.data(), n, 1e-4f, "object-space (ours against the chain's product)", message,
              size);
}

// Rounds alternate between the two; counters are medians.
template <class Ours, class Peer>
void Alternate(benchmark::State& state, Ours ours, Peer peer, double unitsPerRound) {
  using Clock = std::chrono::steady_clock;
  auto time = [](auto&& run) {
    const auto begin = Clock::now();
    run();
    return std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  };
  std::vector<double> ourTimes, peerTimes, ratios;
  bool peerFirst = false;
  for (auto _ : state) {
    double o, p;
    if (peerFirst) {
      p = time(peer);
      o = time(ours);
    } else {
      o = time(ours);
      p = time(peer);
    }
    peerFirst = !peerFirst;
    ourTimes.push_back(o / unitsPerRound);
    peerTimes.push_back(p / unitsPerRound);
    ratios.push_back(o / p);
    state.SetIterationTime((o + p) * 1e-9);
  }
  state.counters["ours_ns_per_joint_leaf"] = Median(ourTimes);
  state.counters["cal3d_ns_per_joint_leaf"] = Median(peerTimes);
  state.counters["ratio"] = Median(ratios);
}

// Arguments: joints, leaves, packed, workers (1: this thread; 2: the job
// scheduler's two workers, this thread helping while it waits).
void BM_PoseVsCal3D(benchmark::State& state) {
  const auto joints = static_cast<uint32_t>(state.range(0));
  const auto leaves = static_cast<uint32_t>(state.range(1));
  const bool packed = state.range(2) != 0;
  const bool workers = state.range(3) == 2;
  OurScene ours(joints, leaves, packed);
  if (!ours.Valid()) {
    state.SkipWithError("the animation or skeleton record is refused");
    return;
  }
  CalScene peer(joints, leaves);
  char message[256];
  if (!Agree(ours.Matrices(), peer.Matrices(), message, sizeof(message))) {
    state.SkipWithError(message);
    return;
  }

  std::vector<std::vector<mth::Matrix44>> locals(kSkeletons, std::vector<mth::Matrix44>(joints)),
      models(kSkeletons, std::vector<mth::Matrix44>(joints));
  JobScheduler* scheduler = nullptr;
  const uint32_t savedProcessors = OS_GetProcessorCount();
  if (workers) {
    OS_SetProcessorCount(3);
    scheduler = JobScheduler::Create();
    if (!scheduler) {
      state.SkipWithError("no job scheduler");
      return;
    }
  }
  auto ourFrame = [&] {
    if (!scheduler) {
      for (uint32_t s = 0; s < kSkeletons; ++s) ours.RunInline();
      return;
    }
    scheduler->OpenFrame();
    std::vector<JobRecord*> jobs;
    for (uint32_t s = 0; s < kSkeletons; ++s) {
      JobRecord* job = scheduler->NewJob();
      if (!job) break;
      ours.Describe(*job, locals[s].data(), models[s].data());
      if (scheduler->SubmitJob(job, 0)) jobs.push_back(job);
    }
    for (JobRecord* job : jobs) scheduler->WaitForRecord(job);
    scheduler->CloseFrame();
  };
  auto peerFrame = [&] {
    for (auto& model : peer.m_Models) peer.Update(*model);
  };
  Alternate(state, ourFrame, peerFrame, static_cast<double>(kSkeletons) * joints * leaves);
  if (scheduler) {
    JobScheduler::Shutdown();
    OS_SetProcessorCount(savedProcessors);
  }
}

void PoseArguments(benchmark::internal::Benchmark* b) {
  for (int joints : {32, 64, 128, 255})
    for (int leaves : {1, 3, 8})
      for (int packed : {0, 1})
        for (int workers : {1, 2}) b->Args({joints, leaves, packed, workers});
  b->ArgNames({"joints", "leaves", "packed", "workers"});
}
BENCHMARK(BM_PoseVsCal3D)->Apply(PoseArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- slerp ----

void BM_SlerpVsGlm(benchmark::State& state) {
  // 1M pairs; the quick switch compares 64K.
  const size_t kPairs = benchquick::Pick<size_t>(1u << 20, 1u << 16);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<glm::quat> a(kPairs), b(kPairs);
  std::vector<float> t(kPairs);
  for (size_t i = 0; i < kPairs; ++i) {
    a[i] = glm::normalize(glm::quat(unit(random), unit(random), unit(random), unit(random)));
    b[i] = glm::normalize(glm::quat(unit(random), unit(random), unit(random), unit(random)));
    t[i] = 0.5f * (unit(random) + 1.0f);
  }
  std::vector<glm::quat> ours(kPairs), theirs(kPairs);
  auto ourRun = [&] {
    for (size_t i = 0; i < kPairs; ++i) {
      const float p[4] = {a[i].x, a[i].y, a[i].z, a[i].w}, n[4] = {b[i].x, b[i].y, b[i].z, b[i].w};
      float out[4];
      anim::AnimRuntime::Slerp(out, p, n, t[i]);
      ours[i] = glm::quat(out[3], out[0], out[1], out[2]);
    }
    benchmark::DoNotOptimize(ours.data());
  };
  auto peerRun = [&] {
    for (size_t i = 0; i < kPairs; ++i) {
      // glm does not take the shorter arc itself.
      const glm::quat to = glm::dot(a[i], b[i]) < 0.0f ? -b[i] : b[i];
      theirs[i] = glm::slerp(a[i], to, t[i]);
    }
    benchmark::DoNotOptimize(theirs.data());
  };
  ourRun();
  peerRun();
  double largest = 0.0;
  for (size_t i = 0; i < kPairs; ++i) {
    const glm::quat q = glm::normalize(ours[i]);
    const double d = std::fmin(1.0, std::fabs(static_cast<double>(glm::dot(q, theirs[i]))));
    largest = std::fmax(largest, 2.0 * std::acos(d));
  }
  if (largest > 1e-2) {
    char message[96];
    std::snprintf(message, sizeof(message), "slerp results differ by %g radians", largest);
    state.SkipWithError(message);
    return;
  }
  std::vector<double> ourTimes, peerTimes, ratios;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    auto begin = Clock::now();
    ourRun();
    const double o = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    begin = Clock::now();
    peerRun();
    const double p = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    ourTimes.push_back(o / kPairs);
    peerTimes.push_back(p / kPairs);
    ratios.push_back(p / o);
    state.SetIterationTime((o + p) * 1e-9);
  }
  state.counters["ours_ns_per_slerp"] = Median(ourTimes);
  state.counters["glm_ns_per_slerp"] = Median(peerTimes);
  state.counters["throughput_ratio"] = Median(ratios);  // ours / glm, in slerps per second
  state.counters["largest_angle_error"] = largest;
}
BENCHMARK(BM_SlerpVsGlm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mem::GetAllocator();
  const int status = RunBenchmarks(argc, argv);
  AnimRuntimeContext::Destroy();
  return status;
}
