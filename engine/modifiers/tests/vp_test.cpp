#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_vp.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"
#include "world/worldmanager.h"

namespace {

bool VpRead(Modifier_VP& vp, std::vector<uint8_t> bytes, uint16_t version, bool bigEndian, uint64_t* consumed) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  vp.mu16_Version = version;
  const bool ok = vp.ReadFields(reader);
  *consumed = stream.Tell();
  return ok;
}

modtest::VpSpec VpSample() {
  modtest::VpSpec s;
  s.m_Objects = {0x7100, 0, 0x7102};
  return s;
}

// A renderer that hands out target textures by key, counts the references
// it gave, sizes the textures it knows and tells its frame counter.
// With viewpoints on, it also makes viewpoints (handles into its own
// array), records each view queued for one with what was handed over, and
// notes each removal with the texture references held at that moment.
class TargetRenderer final : public modtest::RendererDouble {
 public:
  renderer::ViewpointHandle* CreateViewpoint() override {
    if (!mb_Viewpoints || m_Made == 4) return nullptr;
    return reinterpret_cast<renderer::ViewpointHandle*>(&m_Viewpoints[m_Made++]);
  }
  void DestroyViewpoint(renderer::ViewpointHandle* viewpoint) override { m_Removed.push_back({viewpoint, m_Held}); }
  bool QueueViewpointView(const renderer::RenderView& view, const renderer::ViewpointFrame& frame) override {
    m_Views.push_back(view);
    m_Frames.push_back(frame);
    return true;
  }
  bool mb_Viewpoints = false;
  int m_Viewpoints[4] = {};
  uint32_t m_Made = 0;
  std::vector<std::pair<renderer::ViewpointHandle*, int>> m_Removed;
  std::vector<renderer::RenderView> m_Views;
  std::vector<renderer::ViewpointFrame> m_Frames;

  void RequestTexture(uint32_t key, Texture** holder) override {
    if (key == 0) return;
    m_Requests.push_back(key);
    *holder = reinterpret_cast<Texture*>(&m_Target);
    ++m_Held;
  }
  void ReleaseTexture(Texture** holder) override {
    if (*holder != nullptr) --m_Held;
    *holder = nullptr;
  }
  bool GetTextureSize(const Texture* texture, uint32_t* width, uint32_t* height) override {
    if (static_cast<const void*>(texture) != &m_Target || m_Width == 0) return false;
    *width = m_Width;
    *height = m_Height;
    return true;
  }
  uint32_t GetFrameCounter() override { return m_Frame; }

  int m_Target = 0;
  std::vector<uint32_t> m_Requests;
  int m_Held = 0;
  uint32_t m_Width = 0, m_Height = 0;  // 0: the renderer cannot size it
  uint32_t m_Frame = 0;
};

TEST(Viewport, EveryVersionReadsItsRecordInEitherByteOrder) {
  const modtest::VpSpec s = VpSample();
  for (uint16_t v = 1; v <= 8; ++v) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteVpPayload(s, v, big);
      const size_t size = bytes.size();
      bytes.push_back(0xEE);
      Modifier_VP vp;
      uint64_t consumed = 0;
      ASSERT_TRUE(VpRead(vp, bytes, v, big, &consumed)) << v << big;
      EXPECT_EQ(consumed, size) << v;
      const bool sized = v < 7;
      EXPECT_EQ(vp.mt_VP.u32_Width, sized ? 256u : 128u) << v;
      EXPECT_EQ(vp.mt_VP.u32_Height, sized ? 64u : 128u) << v;
      EXPECT_EQ(vp.mt_VP.u32_SubType, v >= 3 ? 3u : 0u) << v;
      EXPECT_EQ(vp.mt_VP.f32_FOV, 0.9f);
      EXPECT_EQ(vp.mt_VP.u32_ID, 7u);
      EXPECT_EQ(vp.mt_VP.u32_Flags, 3u);
      EXPECT_EQ(vp.mt_VP.u32_Type, 2u);
      EXPECT_EQ(vp.mt_VP.u32_Param4, 14u);
      EXPECT_EQ(vp.mu32_TextureKey, 0x5400u);
      EXPECT_EQ(vp.m_Objects, (std::vector<script::Word>{0x7100, 0, 0x7102}));
      EXPECT_EQ(vp.m_ListWords, std::vector<uint32_t>(3, 0)) << "made zeroed";
      EXPECT_EQ(vp.mu32_ListWord, 0x99u);
    }
  }
}

TEST(Viewport, FilesLoadWithTheVersionInTheHeaderOrInThePayloadAndDamageIsRefused) {
  modtest::KindLoading loading;
  loading.files.Add(0xF2401, modtest::WriteVpFile(VpSample(), 8, true));
  loading.files.Add(0xF2402, modtest::WriteVpFile(VpSample(), 3, false));
  std::vector<uint8_t> countPastEnd = modtest::WriteVpFile(VpSample(), 8, true);
  countPastEnd[countPastEnd.size() - 4 * 5] = 0x40;  // the list count: 64
  loading.files.Add(0xF2403, countPastEnd);
  Modifier* current = loading.Load(Modifier_VP::kKind, 0xF2401);
  Modifier* old = loading.Load(Modifier_VP::kKind, 0xF2402);
  ASSERT_NE(Modifier::As<Modifier_VP>(current), nullptr);
  ASSERT_NE(Modifier::As<Modifier_VP>(old), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_VP>(current)->mt_VP.u32_Width, 128u);
  EXPECT_EQ(Modifier::As<Modifier_VP>(old)->mt_VP.u32_Width, 256u);
  EXPECT_EQ(loading.Load(Modifier_VP::kKind, 0xF2403), nullptr);
  current->Unregister(true);
  old->Unregister(true);

  // Cut at every length and scrambled: refused, or read within the bytes.
  const std::vector<uint8_t> whole = modtest::WriteVpPayload(VpSample(), 6);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Modifier_VP vp;
    uint64_t consumed = 0;
    EXPECT_FALSE(VpRead(vp, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), 6, false, &consumed))
        << cut;
    EXPECT_TRUE(vp.m_Objects.empty());
    EXPECT_EQ(vp.mt_VP.u32_Width, 128u) << "nothing half-read";
  }
  uint32_t seed = 99;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1664525u + 1013904223u;
      bytes[(seed >> 8) % bytes.size()] = uint8_t(seed >> 24);
    }
    Modifier_VP vp;
    uint64_t consumed = 0;
    if (VpRead(vp, bytes, 6, false, &consumed)) {
      EXPECT_LE(consumed, bytes.size());
      EXPECT_EQ(vp.m_ListWords.size(), vp.m_Objects.size());
    }
  }
}

// The target is asked for by its key once a file is read whole (a refused
// file asks for nothing), every copy holds a reference of its own, and
// each reference goes back when its modifier is unregistered.
TEST(Viewport, TheTargetTextureIsHeldByEachCopyUntilUnregistered) {
  TargetRenderer render;
  modtest::RendererBinding binding(&render);
  modtest::KindLoading loading;
  loading.files.Add(0xF2401, modtest::WriteVpFile(VpSample(), 8, true));
  std::vector<uint8_t> countPastEnd = modtest::WriteVpFile(VpSample(), 8, true);
  countPastEnd[countPastEnd.size() - 4 * 5] = 0x40;
  loading.files.Add(0xF2403, countPastEnd);
  EXPECT_EQ(loading.Load(Modifier_VP::kKind, 0xF2403), nullptr);
  EXPECT_TRUE(render.m_Requests.empty()) << "a refused file asks for nothing";

  auto* vp = Modifier::As<Modifier_VP>(loading.Load(Modifier_VP::kKind, 0xF2401));
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(render.m_Requests, std::vector<uint32_t>{0x5400});
  EXPECT_EQ(static_cast<void*>(vp->mp_Texture), &render.m_Target);
  vp->mu32_Enabled = 0;
  auto* copy = Modifier::As<Modifier_VP>(vp->Duplicate(nullptr, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(render.m_Requests, (std::vector<uint32_t>{0x5400, 0x5400}));
  EXPECT_EQ(render.m_Held, 2);
  EXPECT_EQ(static_cast<void*>(copy->mp_Texture), &render.m_Target);
  EXPECT_EQ(copy->mu32_Enabled, 0u);
  EXPECT_EQ(copy->m_Objects, vp->m_Objects);
  copy->Unregister(true);
  EXPECT_EQ(render.m_Held, 1);
  vp->Unregister(true);
  EXPECT_EQ(render.m_Held, 0);
}

// Each frame's view: queued with the world only for an enabled viewport
// whose target the renderer can size, at the size the type takes from it,
// once per renderer frame except for a mirror; the world keeps ten.
TEST(Viewport, TheViewIsQueuedWithTheWorldOncePerRendererFrame) {
  TargetRenderer render;
  modtest::RendererBinding binding(&render);
  WorldManager world;
  Gao owner;
  owner.SetPos(mth::Vector3(1, 2, 3));

  struct Case {
    const char* name;
    uint32_t enabled;
    bool texture;
    uint32_t texWidth, texHeight;
    uint32_t type, listMode;
    uint32_t frames[3];  // renderer frame of each call; kNoCall ends
    uint32_t queued;
    uint32_t width, height;  // the record's target size after (0: unchanged 128)
  };
  constexpr uint32_t kNoCall = 0xFFFFFFFFu;
  const Case cases[] = {
      {"disabled", 0, true, 256, 64, 0, 0, {5, kNoCall, kNoCall}, 0, 0, 0},
      {"no texture", 1, false, 256, 64, 0, 0, {5, kNoCall, kNoCall}, 0, 0, 0},
      {"unsized texture", 1, true, 0, 0, 0, 0, {5, kNoCall, kNoCall}, 0, 0, 0},
      {"plain", 1, true, 256, 64, 0, 0, {5, kNoCall, kNoCall}, 1, 256, 64},
      {"cube takes the width", 1, true, 256, 64, 3, 0, {5, kNoCall, kNoCall}, 1, 256, 256},
      {"mirror", 1, true, 256, 64, 4, 0, {5, kNoCall, kNoCall}, 1, 256, 64},
      {"other types", 1, true, 256, 64, 2, 0, {5, kNoCall, kNoCall}, 0, 0, 0},
      {"same frame once", 1, true, 256, 64, 0, 0, {5, 5, kNoCall}, 1, 256, 64},
      {"next frame again", 1, true, 256, 64, 3, 0, {5, 5, 6}, 2, 256, 256},
      {"mirror every call", 1, true, 256, 64, 4, 0, {5, 5, 5}, 3, 256, 64},
      {"frame 0 first", 1, true, 32, 16, 0, 2, {0, 0, kNoCall}, 1, 32, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.ResetViews();
    render.m_Width = c.texWidth;
    render.m_Height = c.texHeight;
    Modifier_VP vp;
    vp.mp_Owner = &owner;
    vp.mu32_Enabled = c.enabled;
    vp.mt_VP.u32_Type = c.type;
    vp.mt_VP.u32_ID = 7;
    vp.mt_VP.f32_FOV = 0.9f;
    vp.mu32_TextureKey = 0x5400;
    if (c.texture) render.RequestTexture(vp.mu32_TextureKey, &vp.mp_Texture);
    ASSERT_EQ(vplib::VP_ModeSet(&vp, int32_t(c.listMode), 3), 1);
    vp.mu32_ListWord = 0x99;
    for (uint32_t frame : c.frames) {
      if (frame == kNoCall) break;
      render.m_Frame = frame;
      vp.UpdateView();
    }
    ASSERT_EQ(world.GetExtraViewCount(), c.queued);
    EXPECT_EQ(vp.mt_VP.u32_Width, c.width != 0 ? c.width : 128u);
    EXPECT_EQ(vp.mt_VP.u32_Height, c.height != 0 ? c.height : 128u);
    for (uint32_t n = 0; n < c.queued; ++n) {
      const ExtraView* view = world.GetExtraView(n);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->m_Block.mu32_Kind, c.type);
      EXPECT_EQ(view->m_Block.mf_FieldOfView, 0.9f);
      EXPECT_EQ(view->m_Matrix.GetTranslation(), mth::Vector3(1, 2, 3));
      ViewPointViewWords words;
      std::memcpy(&words, view->m_Block.mau8_Rest, sizeof(words));
      EXPECT_EQ(words.u32_Width, c.width);
      EXPECT_EQ(words.u32_Height, c.height);
      EXPECT_EQ(words.u32_ID, 7u);
      EXPECT_EQ(words.u32_ListMode, c.listMode);
      EXPECT_EQ(words.u32_ListCount, c.listMode == 2 ? 3u : 0u);
      EXPECT_EQ(words.u32_ListWord, c.listMode == 2 ? 0x99u : 0u);
      const bool mirror = c.type == Modifier_VP::kTypeMirror;
      EXPECT_EQ(view->m_Block.m_Point, mirror ? mth::Vector3(1, 2, 3) : mth::Vector3(0, 0, 0));
      EXPECT_EQ(view->m_Block.m_Normal, mirror ? mth::Vector3(0, 0, 1) : mth::Vector3(0, 0, 0));
    }
    vp.Unregister(false);
    EXPECT_EQ(vp.mp_Texture, nullptr);
    EXPECT_EQ(render.m_Held, 0);
    vp.mp_Owner = nullptr;
  }

  // Twelve viewports in one frame: the world keeps the first ten.
  world.ResetViews();
  render.m_Width = render.m_Height = 64;
  render.m_Frame = 9;
  Modifier_VP many[12];
  for (Modifier_VP& vp : many) {
    vp.mp_Owner = &owner;
    render.RequestTexture(0x5400, &vp.mp_Texture);
    vp.UpdateView();
    EXPECT_EQ(vp.mu32_LastFrame, 9u);
  }
  EXPECT_EQ(world.GetExtraViewCount(), 10u);
  for (Modifier_VP& vp : many) {
    vp.Unregister(false);
    vp.mp_Owner = nullptr;
  }
}

// The view a viewport queues reaches the renderer with the world's
// hand-over as the view of the viewpoint the modifier keeps (made once),
// with the target texture, its size by type, the type as mode, the flags'
// view switches and the list mode; unregistering removes the viewpoint
// before the texture is given back.
TEST(Viewport, TheHandedOverViewIsDrawnForTheModifiersViewpointUntilUnregistered) {
  TargetRenderer render;
  render.mb_Viewpoints = true;
  modtest::RendererBinding binding(&render);
  WorldManager world;
  world.ResetViews();
  Gao owner;
  owner.SetPos(mth::Vector3(1, 2, 3));
  render.m_Width = 256;
  render.m_Height = 64;
  Modifier_VP vp;
  vp.mp_Owner = &owner;
  vp.mt_VP.u32_Flags = 0x20007;  // the script bit, bit 0 and three view switches
  render.RequestTexture(0x5400, &vp.mp_Texture);
  ASSERT_EQ(vplib::VP_ModeSet(&vp, 2, 3), 1);
  vp.m_Objects = {0x501, 0, 0x503};

  struct Step {
    uint32_t type, listMode, width, height;
  } const steps[] = {{0, 2, 256, 64}, {3, 0, 256, 256}, {4, 3, 256, 64}};
  for (uint32_t n = 0; n < 3; ++n) {
    const Step& step = steps[n];
    SCOPED_TRACE(step.type);
    vp.mt_VP.u32_Type = step.type;
    vp.mt_VP.u32_SubType = step.listMode;
    render.m_Frame = 5 + n;
    vp.UpdateView();
    ASSERT_EQ(world.GetExtraViewCount(), 1u);
    world.SubmitViews(0, nullptr);
    EXPECT_EQ(world.GetExtraViewCount(), 0u);
    ASSERT_EQ(render.m_Frames.size(), n + 1);
    const renderer::ViewpointFrame& frame = render.m_Frames.back();
    ASSERT_NE(vp.mp_Viewpoint, nullptr);
    EXPECT_EQ(frame.mp_Viewpoint, vp.mp_Viewpoint);
    EXPECT_EQ(static_cast<void*>(frame.mp_Texture), &render.m_Target);
    EXPECT_EQ(frame.mu32_Width, step.width);
    EXPECT_EQ(frame.mu32_Height, step.height);
    EXPECT_EQ(frame.mu32_Mode, step.type);
    EXPECT_EQ(frame.mu32_Flags, 0x7u) << "enabled, and the view switches of the flags";
    EXPECT_EQ(frame.mu32_ListMode, step.listMode);
    EXPECT_EQ(frame.mu32_InstanceCount, 0u) << "the listed words name no object";
    EXPECT_EQ(render.m_Views.back().mu32_Kind, step.type);
    // A mirror's camera is the main camera reflected; the others sit at the owner.
    if (step.type != Modifier_VP::kTypeMirror) {
      EXPECT_EQ(render.m_Views.back().m_Viewport.m_Camera.m_Camera.m_Matrix.GetTranslation(), mth::Vector3(1, 2, 3));
    }
  }
  EXPECT_EQ(render.m_Made, 1u) << "one viewpoint for the modifier";

  renderer::ViewpointHandle* const viewpoint = vp.mp_Viewpoint;
  vp.Unregister(false);
  EXPECT_EQ(render.m_Removed, (std::vector<std::pair<renderer::ViewpointHandle*, int>>{{viewpoint, 1}}))
      << "removed while the texture was still held";
  EXPECT_EQ(vp.mp_Viewpoint, nullptr);
  EXPECT_EQ(render.m_Held, 0);
  vp.mp_Owner = nullptr;
}

// A modifier that shows an instance (or none).
class ShowsInstance final : public Modifier {
 public:
  explicit ShowsInstance(renderer::InstanceHandle* instance) : mp_Instance(instance) {}
  renderer::InstanceHandle* GetVisual() override { return mp_Instance; }
  renderer::InstanceHandle* mp_Instance;
};

// The renderer draws instances and knows no objects: in list modes each
// listed object reaches it as the instances its modifiers show, in list
// order (free entries and words that name no object give none; an object
// not listed gives none); outside list modes no instance goes. A list
// whose objects show more instances than a frame holds is cut at the
// frame's room.
TEST(Viewport, TheListedObjectsReachTheRendererAsTheInstancesTheyShow) {
  TargetRenderer render;
  render.mb_Viewpoints = true;
  render.m_Width = render.m_Height = 32;
  modtest::RendererBinding binding(&render);
  WorldManager world;
  world.ResetViews();
  Gao owner;
  Modifier_VP vp;
  vp.mp_Owner = &owner;
  render.RequestTexture(0x5400, &vp.mp_Texture);

  int drawn[4] = {};
  auto handle = [&](int i) { return reinterpret_cast<renderer::InstanceHandle*>(&drawn[i]); };
  Gao* first = modtest::NewInWindow<Gao>();
  Gao* second = modtest::NewInWindow<Gao>();
  Gao* unlisted = modtest::NewInWindow<Gao>();
  ShowsInstance a(handle(0)), none(nullptr), b(handle(1)), c(handle(2)), d(handle(3));
  first->AddModifier(&a);
  first->AddModifier(&none);
  first->AddModifier(&b);
  second->AddModifier(&c);
  unlisted->AddModifier(&d);
  vp.m_Objects = {script::ToWord(first), 0, 0x501, script::ToWord(second)};

  const std::vector<renderer::InstanceHandle*> listed = {handle(0), handle(1), handle(2)};
  struct Step {
    uint32_t listMode;
    size_t instances;
  } const steps[] = {{2, 3}, {0, 0}, {3, 3}, {4, 0}};
  for (uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(steps[n].listMode);
    vp.mt_VP.u32_SubType = steps[n].listMode;
    render.m_Frame = 10 + n;
    vp.UpdateView();
    world.SubmitViews(0, nullptr);
    ASSERT_EQ(render.m_Frames.size(), n + 1);
    const renderer::ViewpointFrame& frame = render.m_Frames.back();
    EXPECT_EQ(frame.mu32_ListMode, steps[n].listMode);
    ASSERT_EQ(frame.mu32_InstanceCount, steps[n].instances);
    for (size_t i = 0; i < steps[n].instances; ++i) EXPECT_EQ(frame.ma_Instances[i], listed[i]) << i;
  }

  // 100 entries naming an object with three instances.
  first->AddModifier(&c);
  vp.mt_VP.u32_SubType = 2;
  vp.m_Objects.assign(Modifier_VP::kMaxListSize, script::ToWord(first));
  render.m_Frame = 20;
  vp.UpdateView();
  world.SubmitViews(0, nullptr);
  EXPECT_EQ(render.m_Frames.back().mu32_InstanceCount, renderer::ViewpointFrame::kMaxListInstances);

  vp.m_Objects = {};
  vp.Unregister(false);
  vp.mp_Owner = nullptr;
  for (Gao* object : {first, second, unlisted}) modtest::DeleteInWindow(object);
}

TEST(Viewport, ListKeysBecomeTheirObjects) {
  modtest::KeyedObjects preloader;
  loa::Interface* previous = loa::g_pInterface;
  loa::g_pInterface = &preloader;
  auto* a = static_cast<Gao*>(modtest::AllocInWindow(sizeof(Gao)));
  preloader.m_Objects[0x7100] = a;
  Modifier_VP vp;
  vp.m_Objects = {0x7100, 0, 0x7555};
  vp.ResolveReferences();
  EXPECT_EQ(vp.m_Objects, (std::vector<script::Word>{script::ToWord(a), 0, 0}));
  loa::g_pInterface = previous;
  modtest::FreeInWindow(a);
}

TEST(ViewportLibrary, ModesListsAndFlags) {
  Modifier_VP prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_VP::kKind;
  auto* vp = modtest::NewInWindow<Modifier_VP>();

  // Only modes 0, 2 and 3 exist; sizes are capped at 100, -1 included.
  struct Case {
    int32_t mode, size, result;
    uint32_t subType;
    size_t entries;
  };
  for (const Case& c : {Case{1, 5, 0, 0, 0}, Case{2, 500, 1, 2, 100}, Case{3, -1, 1, 3, 100}, Case{2, 4, 1, 2, 4},
                        Case{0, 8, 1, 0, 0}, Case{3, 0, 1, 3, 0}}) {
    C::Push(c.mode);
    C::Push(c.size);
    ASSERT_TRUE(C::Run(104, kKind, vp));
    EXPECT_EQ(C::Pop<int32_t>(), c.result) << c.mode << " " << c.size;
    EXPECT_EQ(vp->mt_VP.u32_SubType, c.subType) << c.mode << " " << c.size;
    EXPECT_EQ(vp->m_Objects.size(), c.entries) << c.mode << " " << c.size;
    EXPECT_EQ(vp->m_ListWords.size(), c.entries);
  }

  // A list of two: the same object twice keeps its index, a full list
  // refuses, a removed object frees its entry.
  ASSERT_EQ(vplib::VP_ModeSet(vp, 2, 2), 1);
  auto insert = [&](script::Word object) {
    C::Push(object);
    EXPECT_TRUE(C::Run(102, kKind, vp));
    return C::Pop<int32_t>();
  };
  EXPECT_EQ(insert(0x501), 0);
  EXPECT_EQ(insert(0x502), 1);
  EXPECT_EQ(insert(0x501), 0);
  EXPECT_EQ(insert(0x503), -1);
  C::Push(script::Word(0x501));
  ASSERT_TRUE(C::Run(103, kKind, vp));
  EXPECT_EQ(insert(0x503), 0);
  ASSERT_EQ(vplib::VP_ModeSet(vp, 0, 2), 1);
  EXPECT_EQ(insert(0x504), -1) << "no list outside modes 2 and 3";

  // Only bit 17 of the flags answers to scripts.
  vp->mt_VP.u32_Flags = 0x5;
  C::Push(int32_t(-1));
  C::Push(int32_t(0));
  ASSERT_TRUE(C::Run(105, kKind, vp));
  EXPECT_EQ(vp->mt_VP.u32_Flags, 0x20005u);
  C::Push(int32_t(0));
  C::Push(int32_t(-1));
  ASSERT_TRUE(C::Run(105, kKind, vp));
  EXPECT_EQ(vp->mt_VP.u32_Flags, 0x5u);

  C::Push(0.5f);
  ASSERT_TRUE(C::Run(101, kKind, vp));
  ASSERT_TRUE(C::Run(100, kKind, vp));
  EXPECT_EQ(C::Pop<float>(), 0.5f);
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(vp);
}

}  // namespace
