// Animation-tree frames: 1000 trees of five nodes (a layer over a mix of
// two anim nodes, with an anim overlay) each run the frame's steps up to
// the pose commands (pull variables, push weights, advance with root
// motion, build the command lists); and 1000 Actions modifiers whose tree
// is an action node playing a looping one-item action (its item's own tree
// a mix of two anim nodes: five nodes), each frame up to the pose commands
// and moving its object by the root motion. No peer. Counters:
// microseconds per tree or modifier per frame, and the allocations of the
// frames after the first (target 0; a run that allocates reports an
// error).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/actiontree.h"
#include "animation/modifier_act.h"
#include "animation/tracklistanimation.h"
#include "bench/benchrun.h"
#include "bench/countingnew.h"
#include "engine/animation/tests/animfixture.h"
#include "kernel/mem/allocatorinterface.h"
#include "tollix/core/initializer.h"
#include "world/gao.h"

namespace {

constexpr int kTrees = 1000;

struct TreeScene {
  animtest::AlignedRecord skeleton{animtest::WriteAnimSkeleton(animfixture::SkeletonSpec())};
  std::vector<uint8_t> bytes = animtest::WriteCompressedAnimation(animfixture::AnimationSpec(0xF));
  std::vector<std::unique_ptr<anim::ActionTree>> trees;

  // Without a preloader each anim node's cursor owns its animation.
  anim::TrackListAnimation* MakeAnimation() {
    auto* animation = new anim::TrackListAnimation;
    animation->m_Duration = 0.9f;
    animation->m_Speed = 1.0f;
    animation->m_pData = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes.size() + 16, 16));
    std::memcpy(animation->m_pData, bytes.data(), bytes.size());
    std::memset(animation->m_pData + bytes.size(), 0, 16);
    animation->m_DataSize = static_cast<uint32_t>(bytes.size());
    return animation;
  }

  TreeScene() {
    for (int i = 0; i < kTrees; ++i) {
      auto tree = std::make_unique<anim::ActionTree>();
      tree->SetSkeleton(nullptr, skeleton.data());
      auto* layer = static_cast<anim::LayerNode*>(tree->CreateNode(anim::kNodeLayer, nullptr));
      auto* mix = static_cast<anim::MixNode*>(tree->CreateNode(anim::kNodeMix, layer));
      auto* overlay = static_cast<anim::AnimNode*>(tree->CreateNode(anim::kNodeAnim, layer));
      auto* a = static_cast<anim::AnimNode*>(tree->CreateNode(anim::kNodeAnim, mix));
      auto* b = static_cast<anim::AnimNode*>(tree->CreateNode(anim::kNodeAnim, mix));
      a->Play(MakeAnimation(), -1.0f, -1.0f);
      b->Play(MakeAnimation(), 0.1f * static_cast<float>(i % 5), -1.0f);
      overlay->Play(MakeAnimation(), -1.0f, -1.0f);
      mix->SetWeight(b, 0.5f);
      layer->SetWeight(overlay, 0.3f);
      trees.push_back(std::move(tree));
    }
  }

  void Frame() {
    for (auto& tree : trees) {
      tree->Prepare();
      tree->PropagateWeights();
      tree->Advance(1.0f / 60.0f, anim::kAdvanceSkipHeld);
      benchmark::DoNotOptimize(tree->BuildPose());
    }
  }
};

TreeScene& Scene() {
  static TreeScene* scene = new TreeScene;
  return *scene;
}

void BM_TreeFrames(benchmark::State& state) {
  TreeScene& scene = Scene();
  scene.Frame();  // the command lists reach their size
  const uint64_t before = g_BenchNews.load();
  int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    scene.Frame();
    ++frames;
  }
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const uint64_t allocations = g_BenchNews.load() - before;
  for (auto& tree : scene.trees) {
    if (tree->GetLeafCount() != 3 || tree->GetBranchCount() != 2) {
      state.SkipWithError("a tree built the wrong commands");
      return;
    }
  }
  if (allocations != 0) {
    std::fprintf(stderr, "anim_tree_bench: %llu allocations after the first frame\n",
                 static_cast<unsigned long long>(allocations));
    state.SkipWithError("tree frames allocated");
  }
  state.counters["us_per_tree"] = frames > 0 ? micros / (static_cast<double>(frames) * kTrees) : 0.0;
  state.counters["allocs_after_frame1"] = static_cast<double>(allocations);
}
BENCHMARK(BM_TreeFrames)->Unit(benchmark::kMicrosecond);

// The modifiers' scene: one shared action, one object per modifier.
struct ActionsScene {
  TreeScene& base = Scene();
  anim::ActionKit kit;
  std::vector<std::unique_ptr<Gao>> objects;
  std::vector<anim::Modifier_ACT*> modifiers;

  ActionsScene() {
    auto* action = new anim::Action;
    action->loopItem = 0;
    anim::ActionItem* item = action->AddItem();
    item->subTree = new anim::ActionTree;
    item->subTree->SetSkeleton(nullptr, base.skeleton.data());
    auto* mix = static_cast<anim::MixNode*>(item->subTree->CreateNode(anim::kNodeMix, nullptr));
    auto* a = static_cast<anim::AnimNode*>(item->subTree->CreateNode(anim::kNodeAnim, mix));
    auto* b = static_cast<anim::AnimNode*>(item->subTree->CreateNode(anim::kNodeAnim, mix));
    a->Play(base.MakeAnimation(), -1.0f, -1.0f);
    b->Play(base.MakeAnimation(), 0.3f, -1.0f);
    mix->SetWeight(b, 0.5f);
    kit.actions[0] = action;
    for (int i = 0; i < kTrees; ++i) {
      objects.push_back(std::make_unique<Gao>());
      auto* m = new anim::Modifier_ACT;
      m->Create(objects.back().get(), m);
      m->SetKit(&kit);
      m->SetSlot(0, action);
      m->mu32_Flags |= anim::Modifier_ACT::kMovingByRoot;
      m->GetTree().SetSkeleton(nullptr, base.skeleton.data());
      auto* node = static_cast<anim::ActionNode*>(m->GetTree().CreateNode(anim::kNodeAction, nullptr));
      node->SetAction(0, 0);
      node->AdvanceTime(0.01f * static_cast<float>(i % 50), 0);
      modifiers.push_back(m);
    }
  }

  void Frame() {
    for (anim::Modifier_ACT* m : modifiers) m->RunFrame(1.0f / 60.0f, false);
  }
};

void BM_ActionsModifierFrames(benchmark::State& state) {
  static ActionsScene* scene = new ActionsScene;
  scene->Frame();
  scene->Frame();  // command lists and signal bookkeeping reach their size
  const uint64_t before = g_BenchNews.load();
  int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    scene->Frame();
    ++frames;
  }
  const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const uint64_t allocations = g_BenchNews.load() - before;
  for (anim::Modifier_ACT* m : scene->modifiers) {
    if (m->GetTree().GetLeafCount() != 2 || m->GetTree().GetBranchCount() != 1) {
      state.SkipWithError("a modifier built the wrong commands");
      return;
    }
  }
  const mth::Vector3 moved = scene->objects[0]->GetGlobalPos();
  if (!(std::fabs(moved.x) + std::fabs(moved.y) + std::fabs(moved.z) > 0.0f)) {
    state.SkipWithError("root motion did not move the objects");
    return;
  }
  if (allocations != 0) {
    std::fprintf(stderr, "anim_tree_bench: %llu allocations after the first modifier frames\n",
                 static_cast<unsigned long long>(allocations));
    state.SkipWithError("modifier frames allocated");
  }
  state.counters["us_per_modifier"] = frames > 0 ? micros / (static_cast<double>(frames) * kTrees) : 0.0;
  state.counters["allocs_after_frame1"] = static_cast<double>(allocations);
}
BENCHMARK(BM_ActionsModifierFrames)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Tollix::StartUp();
  const int status = RunBenchmarks(argc, argv);
  Tollix::Shutdown();
  return status;
}
