// The frame pipeline on a recording device: the device calls of one frame
// with one main view over an empty scene, the initialisation's order with
// and without the lighting code, cube views, split-screen views and the
// multisample resolve.
#include <algorithm>
#include <cstring>
#include <memory>

#include "coresupport.h"
#include "core/frame/framepipeline.h"
#include "core/base/indexstreams.h"
#include "core/base/particlestages.h"
#include "core/frame/plyxhostrenderer.h"
#include "core/frame/postprocesschain.h"
#include "zev/videomanager.h"
#include "core/frame/renderpass.h"
#include "core/frame/renderpasses.h"
#include "core/frame/rendererservices.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/vertexformat.h"
#include "core/base/viewport.h"
#include "core/frame/visibilitymanager.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "kernel/time/timer.h"
#include "lighting/rendersettings.h"
#include "lightingfake.h"
#include "plyxservicesfake.h"
#include "core/base/texture.h"
#include "materials/textureregistry.h"
#include "core/base/texturerendersource.h"
#include "lighting/forwardlighting.h"
#include "visuals/geometricvisual.h"
#include "visuals/rendersources.h"
#include "visuals/visualinstance.h"
#include "../device/devicetestaccess.h"

namespace zevcoretest {
namespace {

class PipelineWithoutLighting : public RendererOnDevice {
 protected:
  static const void* SurfaceOf(const Texture* texture) {
    return texture && texture->m_gfxTexture ? texture->m_gfxTexture->GetSurface() : nullptr;
  }
  // A view over the whole target of the main viewport.
  static renderer::RenderView MainView() {
    renderer::RenderView view;
    const renderer::Viewport& main = zev::g_pViewportState->m_Main;
    view.m_Viewport = main;
    zev::ViewportSetFromFractions(view.m_Viewport, 0.0f, 0.0f, 1.0f, 1.0f, main.mu32_TargetWidth,
                                  main.mu32_TargetHeight);
    return view;
  }
  // Renders one frame of the given views on the calling thread.
  void RenderFrame(std::vector<renderer::RenderView> views) {
    for (const renderer::RenderView& view : views) ASSERT_TRUE(m_Renderer->QueueView(view));
    m_Renderer->Render(0, 0);
  }
};

class PipelineWithLighting : public PipelineWithoutLighting {
 protected:
  void SetUp() override {
    PipelineWithoutLighting::SetUp();
    if (m_Renderer) m_Renderer->UseLighting(&m_Lighting);
  }
  FakeLighting m_Lighting;  // handed to the renderer before it starts, kept past it
};

TEST_F(PipelineWithLighting, OneMainViewOverAnEmptySceneGivesTheFrameCallLog) {
  ASSERT_TRUE(Attach(0));
  RenderFrame({MainView()});  // the first frame makes the pool's targets
  dt::ClearCalls(m_D3D);
  dt::ClearDraws(m_D3D);
  RenderFrame({MainView()});

  const zev::DisplayTargets& display = m_Renderer->GetDisplayTargets();
  const std::vector<std::pair<Texture*, std::string>>& gbuffer = m_Lighting.m_GBuffer;
  ASSERT_EQ(gbuffer.size(), 3u);
  EXPECT_EQ(gbuffer[0].second, "RenderTargetID_GBufferNormalPosition");
  EXPECT_EQ(gbuffer[1].second, "RenderTargetID_GBufferLightParam");
  EXPECT_EQ(gbuffer[2].second, "RenderTargetID_GBufferAlbedoParam");
  for (const auto& target : gbuffer)
    EXPECT_EQ(m_Renderer->GetTargetManager()->FindEntry(target.first), nullptr) << "back in the pool after the view";

  // The frame's calls that matter, in order.
  size_t count = 0;
  const dt::CallRecord* calls = dt::Calls(m_D3D, &count);
  std::vector<dt::CallRecord> frame;
  for (size_t i = 0; i < count; ++i) {
    switch (calls[i].call) {
      case dt::Call::BeginScene:
      case dt::Call::EndScene:
      case dt::Call::Present:
      case dt::Call::LockRect:
      case dt::Call::UnlockRect:
      case dt::Call::Clear:
      case dt::Call::DrawPrimitive:
      case dt::Call::SetRenderTarget:
      case dt::Call::SetScissorRect:
        frame.push_back(calls[i]);
        break;
      default:
        break;
    }
  }
  size_t at = 0;
  auto next = [&](dt::Call call, const char* what) -> const dt::CallRecord* {
    while (at < frame.size() && frame[at].call != call) ++at;
    if (at == frame.size()) {
      ADD_FAILURE() << "missing: " << what;
      return nullptr;
    }
    return &frame[at++];
  };
  ASSERT_NE(next(dt::Call::BeginScene, "the scene begins"), nullptr);
  const dt::CallRecord* lock = next(dt::Call::LockRect, "the light-data lock");
  const dt::CallRecord* unlock = next(dt::Call::UnlockRect, "the light-data unlock");
  ASSERT_TRUE(lock && unlock);
  EXPECT_EQ(lock->object, unlock->object);
  // The view's state: back-buffer colour target, scissor = viewport.
  const dt::CallRecord* viewTarget = next(dt::Call::SetRenderTarget, "the view's colour target");
  ASSERT_NE(viewTarget, nullptr);
  EXPECT_EQ(viewTarget->a, 0u);
  EXPECT_EQ(viewTarget->object, SurfaceOf(display.mp_Colour));
  const dt::CallRecord* scissor = next(dt::Call::SetScissorRect, "the view's scissor");
  ASSERT_NE(scissor, nullptr);
  const renderer::RenderView mainView = MainView();
  const renderer::Viewport& main = mainView.m_Viewport;
  EXPECT_EQ(scissor->a, main.mu32_Left);
  EXPECT_EQ(scissor->b, main.mu32_Top);
  EXPECT_EQ(scissor->c, main.mu32_Left + main.mu32_Width);
  EXPECT_EQ(scissor->d, main.mu32_Top + main.mu32_Height);
  // The depth pass clears colour, depth and stencil.
  const dt::CallRecord* clear = next(dt::Call::Clear, "the depth pass's clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->a, d3d9::D3DCLEAR_TARGET | d3d9::D3DCLEAR_ZBUFFER | d3d9::D3DCLEAR_STENCIL);
  // Four targets at once: the three G-buffer targets and the scene.
  const void* expected[4] = {SurfaceOf(gbuffer[0].first), SurfaceOf(gbuffer[1].first), SurfaceOf(gbuffer[2].first),
                             SurfaceOf(display.mp_Colour)};
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const dt::CallRecord* bind = next(dt::Call::SetRenderTarget, "a G-buffer target");
    ASSERT_NE(bind, nullptr);
    EXPECT_EQ(bind->a, slot);
    EXPECT_EQ(bind->object, expected[slot]) << slot;
  }
  // The background fill and the final copy are the frame's two quads.
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  ASSERT_EQ(drawCount, 2u);
  const uint32_t depthRegister = m_Renderer->GetDevice()->GetQuadRegister() + 2;
  EXPECT_EQ(draws[0].state.vertexF[depthRegister][0], 0.99999994f) << "the background at the far end";
  EXPECT_EQ(draws[0].state.renderTargets[0], SurfaceOf(gbuffer[0].first));
  EXPECT_EQ(draws[1].state.vertexF[depthRegister][0], 0.5f);
  EXPECT_EQ(draws[1].state.samplers[0].texture, display.mp_Colour->m_gfxTexture->Texture())
      << "the copy reads \"backbufferColorBuffer\"";
  EXPECT_NE(draws[1].state.renderTargets[0], SurfaceOf(display.mp_Colour)) << "into the device's back buffer";
  for (int i = 0; i < 2; ++i) ASSERT_NE(next(dt::Call::DrawPrimitive, "a quad"), nullptr);
  ASSERT_NE(next(dt::Call::EndScene, "the scene ends"), nullptr);
  ASSERT_NE(next(dt::Call::Present, "the present"), nullptr);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u) << "every pushed pass state was popped";
}

// The process-wide pipeline is the start-up renderer's: a second renderer
// attached to a device of its own makes a pipeline of its own and leaves the
// name alone, coming and going; the name goes with the start-up renderer.
TEST_F(PipelineWithoutLighting, OnlyTheStartupRendererNamesTheProcessPipeline) {
  ASSERT_TRUE(Attach(0));
  zev::FramePipeline* const mine = m_Renderer->GetFramePipeline();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(zev::g_pFramePipeline, mine);
  zev::GraphicsDevice* other = nullptr;
  {
    zevtest::WithoutProcessDevice aside;
    zev::DeviceCreationParams params = Params();
    params.mp_Timer = &m_Timer;
    ASSERT_TRUE(zev::GraphicsDevice::CreateGlobal(params));
    other = zev::g_pGfxDevice;
  }
  ASSERT_NE(other, zev::g_pGfxDevice);
  {
    zev::Renderer second;
    ASSERT_EQ(zev::RendererAttachWindow(&second, other, nullptr, 0, 0), 1u);
    ASSERT_NE(second.GetFramePipeline(), nullptr);
    EXPECT_NE(second.GetFramePipeline(), mine);
    EXPECT_EQ(zev::g_pFramePipeline, mine) << "the second renderer's pipeline took the name";
    second.Shutdown();
  }
  EXPECT_EQ(zev::g_pFramePipeline, mine) << "the second renderer's going cleared the name";
  zev::ShaderManager::Destroy(*other);
  delete other;
  ShutdownRenderer();
  EXPECT_EQ(zev::g_pFramePipeline, nullptr);
}

TEST_F(PipelineWithoutLighting, InitMakesThePipelineWithoutTheLightingCode) {
  ASSERT_TRUE(Attach(0));
  zev::FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(zev::g_pFramePipeline, pipeline);
  EXPECT_NE(m_Renderer->GetDefaultPass(), nullptr);
  EXPECT_EQ(m_Renderer->GetCurrentPass(), m_Renderer->GetDefaultPass());
  EXPECT_EQ(m_Renderer->GetDefaultPass()->GetPassBit(), 0x40u);
  ASSERT_NE(pipeline->GetPostProcessChain(), nullptr);
  // The effects come from the lighting code when the renderer bound it.
  const bool lighting = m_Renderer->GetContext().GetLighting() != nullptr;
  for (uint32_t i = 0; i < zev::PostProcessChain::kEffectCount; ++i)
    EXPECT_EQ(pipeline->GetPostProcessChain()->GetEffect(i) != nullptr, lighting) << i;
  EXPECT_TRUE(pipeline->mp_Fallback[0] && pipeline->mp_Fallback[1]);
  // A second attachment keeps what the first made.
  ASSERT_TRUE(Attach(0));
  EXPECT_EQ(m_Renderer->GetFramePipeline(), pipeline);
}

TEST_F(PipelineWithoutLighting, ThePipelineOwnsTheForwardLightingOfItsRenderer) {
  EXPECT_EQ(m_Renderer->GetForwardLighting(), nullptr) << "none before the pipeline exists";
  ASSERT_TRUE(Attach(0));
  zev::FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);
  zev::ForwardLighting* lighting = pipeline->mp_ForwardLighting;
  ASSERT_NE(lighting, nullptr);
  EXPECT_EQ(m_Renderer->GetForwardLighting(), lighting);
  EXPECT_EQ(lighting->GetRenderer(), m_Renderer);

  // The view rows of the sun constants are the view of the lighting's own
  // renderer, with no process-wide renderer to fall back on.
  mth::Matrix44 view = mth::Matrix44::Identity();
  view.SetRow3(3, mth::Vector3(1.0f, -2.0f, 3.0f));
  view.m[0][1] = 0.5f;
  m_Renderer->SetView(view);
  const mth::Matrix44& held = m_Renderer->GetTransformsConst().m_View;
  float vertex[2][4], pixel[7][4];
  {
    WithoutProcessRenderer none;
    lighting->ComputeSunConstants(false, vertex, pixel);
  }
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(pixel[4 + k][c], held.m[c][k]) << "view row " << k << "." << c;
  EXPECT_FLOAT_EQ(pixel[4][3], 1.0f) << "the view's translation reaches the rows";
}

TEST_F(PipelineWithoutLighting, MoviesDrawInTheMainFrameOnlyOutsideMirrorsAndCaptures) {
  auto bound = std::make_unique<zevtest::PlyxServicesFake>();
  const zevtest::PlyxServicesFake& movies = *bound;
  ASSERT_TRUE(Attach(0));
  zev::FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline->mp_PlyxHost, nullptr);
  {
    zev::RendererServices services(m_Renderer);
    EXPECT_EQ(services.GetPlyxHost(), pipeline->mp_PlyxHost) << "the services answer their renderer's host";
    services.SetRenderer(nullptr);
    EXPECT_EQ(services.GetPlyxHost(), nullptr) << "services without a renderer have no host";
  }
  RenderFrame({MainView()});
  EXPECT_EQ(movies.m_Advances.size(), 1u);
  EXPECT_EQ(movies.mu32_TextureRenders, 1u);
  RenderFrame({MainView(), MainView()});
  EXPECT_EQ(movies.m_Advances.size(), 3u) << "after every view";
  ASSERT_TRUE(m_Renderer->QueueView(MainView()));
  m_Renderer->Render(0, 1);
  EXPECT_EQ(movies.m_Advances.size(), 3u) << "an offscreen frame draws no movies";
  m_Renderer->SetMirrored(1);
  RenderFrame({MainView()});
  m_Renderer->SetMirrored(0);
  EXPECT_EQ(movies.m_Advances.size(), 3u) << "nor does a mirrored view";
  // Without a movie manager the steps do nothing at all, whether the
  // services are bound or not.
  bound->mb_Exists = false;
  RenderFrame({MainView()});
  plyx::g_pServices.Set(nullptr);
  RenderFrame({MainView()});
  EXPECT_EQ(movies.m_Advances.size(), 3u);
  EXPECT_EQ(movies.mu32_TextureRenders, 3u);
  bound.reset();
  ShutdownRenderer();
  m_Renderer = zev::RendererStartup();
  ASSERT_NE(m_Renderer, nullptr);
}

// A video manager whose screen slots play as the test says: it notes in the
// lighting fake's log when it draws a slot's video, and with which viewport.
class PipelineVideoManager final : public zev::VideoManagerInterface {
 public:
  explicit PipelineVideoManager(std::vector<std::string>* log) : mp_Log(log) { zev::g_pVideoManager.Set(this); }
  ~PipelineVideoManager() override {
    if (zev::g_pVideoManager.Get() == this) zev::g_pVideoManager.Set(nullptr);
  }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::VideoManagerInterface>(this, id); }
  void Update() override {}
  bool IsScreenVideoPlaying(uint32_t slot) override {
    m_Asked.push_back(slot);
    return slot < 2 && mb_Playing[slot];
  }
  void RenderScreenVideo(zev::RenderContext& context, uint32_t slot, const renderer::Viewport& viewport,
                         float step) override {
    mp_Log->emplace_back("RenderScreenVideo");
    m_Drawn.push_back(slot);
    m_Viewport = viewport;
    mf_Step = step;
    // A video drawn over the whole view leaves the view's state without
    // its scissor: the movie step must set it again for itself.
    if (zev::PassState* state = context.GetPassStates().Current())
      state->m_Targets.mu8_Flags &= static_cast<uint8_t>(~zev::RenderTargetSet::kHasScissor);
  }
  void RenderFrame() override {}
  void ReleaseVideo(zev::VideoObject*) override {}
  void RequestVideo(uint32_t, zev::VideoObject**, uint32_t) override {}
  void CancelVideoRequest(zev::VideoObject**) override {}

  bool mb_Playing[2] = {};
  std::vector<uint32_t> m_Asked;
  std::vector<uint32_t> m_Drawn;
  renderer::Viewport m_Viewport;
  float mf_Step = -1.0f;

 private:
  std::vector<std::string>* mp_Log;
};

// While a screen video plays in the view's slot it is drawn in place of the
// scene (nothing culled or lit), the screen bars still close the view, and
// the movies go over it into the back buffer the view's flags select, on
// the view's rectangle; the movie step's state always has its scissor on.
TEST_F(PipelineWithLighting, AScreenVideoReplacesTheSceneAndTheMoviesGoIntoTheBackBuffer) {
  struct MovieState {
    const zev::GfxTexture* target;
    zev::Viewport viewport;
    uint8_t flags;
  };
  // Reads the pass state of the renderer that draws the movies.
  struct PipelineVideoMovies final : zevtest::PlyxServicesFake {
    explicit PipelineVideoMovies(zev::Renderer& renderer) : mr_Renderer(renderer) {}
    void AdvanceRenderThreadMovies(uint32_t) override {
      const zev::PassState* state = mr_Renderer.GetPassStates().Current();
      m_States.push_back(state ? MovieState{state->m_Targets.m_Color[0].mp_Texture, state->m_Targets.m_Viewport,
                                            state->m_Targets.mu8_Flags}
                               : MovieState{});
    }
    std::vector<MovieState> m_States;
    zev::Renderer& mr_Renderer;
  } movies(*m_Renderer);
  PipelineVideoManager videos(&m_Lighting.m_Calls);
  ASSERT_TRUE(Attach(0));
  const zev::GfxTexture* scene = m_Renderer->GetDisplayTargets().mp_Colour->m_gfxTexture;
  const zev::GfxTexture* back = m_Renderer->GetDevice()->GetBackBufferTexture(0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(m_Renderer->GetDevice()->GetBackBufferTexture(1), nullptr) << "the device has one back buffer";

  const struct {
    const char* name;
    bool playing[2];
    uint32_t viewFlags;
    uint32_t slot;    // asked of the manager
    bool video;       // drawn in place of the scene
    const zev::GfxTexture* target;  // of the movies over a video
  } cases[] = {
      {"nothing plays", {false, false}, 0, 0, false, nullptr},
      {"slot 0 plays", {true, false}, 0, 0, true, scene},
      {"slot 1 plays for a view with its own colour target", {false, true}, 0x40, 1, true, back},
      {"both flags pick a back buffer the device lacks", {false, true}, 0xC0, 1, true, scene},
      {"slot 0 plays, the view asks for slot 1", {true, false}, 0x80, 1, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    videos.mb_Playing[0] = c.playing[0];
    videos.mb_Playing[1] = c.playing[1];
    videos.m_Asked.clear();
    videos.m_Drawn.clear();
    movies.m_States.clear();
    m_Lighting.m_Calls.clear();
    renderer::RenderView view = MainView();
    view.mu32_Flags = c.viewFlags;
    view.mu32_TargetWidth = view.mu32_TargetHeight = 64;
    const renderer::Viewport& main = zev::g_pViewportState->m_Main;
    zev::ViewportSetFromFractions(view.m_Viewport, 0.25f, 0.5f, 0.5f, 0.25f, main.mu32_TargetWidth,
                                  main.mu32_TargetHeight);
    RenderFrame({view});

    // The frame first asks about player 0 for the proximity streaming, then
    // the view asks about its slot.
    EXPECT_EQ(videos.m_Asked, (std::vector<uint32_t>{0, c.slot}));
    EXPECT_EQ(m_Lighting.CountOf("SetupView"), c.video ? 0u : 1u) << "the scene is culled and lit only without video";
    EXPECT_EQ(m_Lighting.CountOf("RenderDeferred"), c.video ? 0u : 1u);
    EXPECT_EQ(m_Lighting.CountOf("DrawBars"), 1u) << "the screen bars close every view";
    if (c.video) {
      ASSERT_EQ(videos.m_Drawn, std::vector<uint32_t>{c.slot});
      EXPECT_LT(m_Lighting.FirstOf("RenderScreenVideo"), m_Lighting.FirstOf("DrawBars"));
      EXPECT_EQ(videos.m_Viewport.mu32_Left, view.m_Viewport.mu32_Left);
      EXPECT_EQ(videos.m_Viewport.mu32_Top, view.m_Viewport.mu32_Top);
      EXPECT_EQ(videos.m_Viewport.mu32_Width, view.m_Viewport.mu32_Width);
      EXPECT_EQ(videos.mf_Step, m_Renderer->GetViewFrameTime()) << "the video moves on by the view's step";
    } else {
      EXPECT_TRUE(videos.m_Drawn.empty());
    }
    ASSERT_EQ(movies.m_States.size(), 1u);
    const MovieState& state = movies.m_States[0];
    EXPECT_TRUE(state.flags & zev::RenderTargetSet::kHasScissor);
    if (c.video) {
      EXPECT_EQ(state.target, c.target);
      EXPECT_TRUE(state.flags & zev::RenderTargetSet::kHasViewport);
      EXPECT_EQ(state.viewport.mu16_X, view.m_Viewport.mu32_Left);
      EXPECT_EQ(state.viewport.mu16_Y, view.m_Viewport.mu32_Top);
      EXPECT_EQ(state.viewport.mu16_Width, view.m_Viewport.mu32_Width);
      EXPECT_EQ(state.viewport.mu16_Height, view.m_Viewport.mu32_Height);
    }
    EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);
  }
  // The back buffer was only borrowed: the device still has it.
  EXPECT_EQ(m_Renderer->GetDevice()->GetBackBufferTexture(0), back);
}

// A particle system for the renderer: handed to it before it starts, it
// writes its calls into the lighting fake's log, so that the
// two interleave as the renderer made them.
class PipelineFakeParticles final : public zev::ParticleStages {
 public:
  explicit PipelineFakeParticles(std::vector<std::string>* log) : mp_Log(log) {}
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::ParticleStages>(this, id); }

  void CreateStateObject() override { Note("CreateStateObject"); }
  void DestroyStateObject() override { Note("DestroyStateObject"); }
  void StartShared() override { Note("StartShared"); }
  void CreateVertexBuffer(uint32_t bytes) override {
    Note("CreateVertexBuffer");
    mu32_Bytes = bytes;
  }
  void InitVertexBuffer(zev::GraphicsDevice*) override { Note("InitVertexBuffer"); }
  void DestroyVertexBuffer() override { Note("DestroyVertexBuffer"); }
  void ShutdownShared() override { Note("ShutdownShared"); }
  void AdvanceState(float frameTime) override {
    Note("AdvanceState");
    m_Advances.push_back(frameTime);
  }
  void BeginViewVertices(const mth::Matrix44&) override { Note("BeginViewVertices"); }
  void EndViewWork() override { Note("EndViewWork"); }
  void EndViewVertices() override { Note("EndViewVertices"); }
  void FrameStep() override { Note("FrameStep"); }
  void ResetState() override { Note("ResetState"); }
  zev::ParticleDrawContext* GetDrawContext() override { return nullptr; }

  uint32_t mu32_Bytes = 0;
  std::vector<float> m_Advances;

 private:
  void Note(const char* name) { mp_Log->emplace_back(name); }
  std::vector<std::string>* mp_Log;
};

class PipelineWithParticles : public PipelineWithLighting {
 protected:
  void SetUp() override {
    PipelineWithLighting::SetUp();
    if (m_Renderer) m_Renderer->UseParticles(&m_Particles);
  }
  // Handed to the renderer before it starts; kept past it.
  PipelineFakeParticles m_Particles{&m_Lighting.m_Calls};
  // Checks that the steps appear in the log in this order, each after the
  // one before (other calls may lie between).
  void ExpectInOrder(const std::vector<std::string>& steps) {
    const std::vector<std::string>& log = m_Lighting.m_Calls;
    size_t at = 0;
    for (const std::string& step : steps) {
      while (at < log.size() && log[at] != step) ++at;
      ASSERT_LT(at, log.size()) << step << " missing or out of order";
      ++at;
    }
  }
};

TEST_F(PipelineWithParticles, TheParticleStepsRunAtTheirPlacesInTheRendererLife) {
  const std::vector<std::string> startup = {"CreateStateObject", "StartShared", "CreateVertexBuffer"};
  EXPECT_EQ(m_Lighting.m_Calls, startup) << "the renderer object, then the shared state and the buffers";
  EXPECT_EQ(m_Particles.mu32_Bytes, 0x100000u);
  ASSERT_TRUE(Attach(0));
  ExpectInOrder({"CreateVertexBuffer", "Init", "InitVertexBuffer"});

  // A frame without a new game frame does not advance the particles; one
  // with it advances them by the frame step before the views.
  RenderFrame({MainView()});
  EXPECT_EQ(m_Particles.m_Advances.size(), 0u);
  // The step is the one handed over with the frame: the main thread may
  // change the global one while the frame renders (a command run at the
  // frame's start stands for it here).
  struct StepWriter final : DeferredCallTarget {
    uint32_t Execute(DeferredCall*) override {
      g_FrameTimer.m_FrameStep = 1.0f / 60.0f;
      return 1;
    }
  } writer;
  const DeferredCall write{&writer, 0, 0, sizeof(DeferredCall), sizeof(DeferredCall)};
  const float step = g_FrameTimer.m_FrameStep;
  g_FrameTimer.m_FrameStep = 0.04f;
  m_Lighting.m_Calls.clear();
  m_Renderer->NewFrame();
  ASSERT_TRUE(m_Renderer->PushWorkerCommand(&write));
  RenderFrame({MainView(), MainView()});
  m_Renderer->WaitRender();
  g_FrameTimer.m_FrameStep = step;
  ASSERT_EQ(m_Particles.m_Advances.size(), 1u);
  EXPECT_EQ(m_Particles.m_Advances[0], 0.04f);
  EXPECT_EQ(m_Renderer->GetFrameClock().step, 0.04f) << "the frame's clock";
  // Both views' light pre-passes come before the first view; each view
  // opens the particle vertices after its lights are set up and closes
  // them (work first) before it lights the G-buffer; the frame's end
  // moves to the other buffer.
  std::vector<std::string> frame = {"AdvanceState", "PrePass", "PrePass"};
  for (int view = 0; view < 2; ++view)
    frame.insert(frame.end(), {"SetupView", "BeginViewVertices", "EndViewWork", "EndViewVertices", "RenderDeferred"});
  frame.push_back("FrameStep");
  ExpectInOrder(frame);
  EXPECT_EQ(m_Lighting.CountOf("BeginViewVertices"), 2u);
  EXPECT_EQ(m_Lighting.CountOf("EndViewVertices"), 2u);
  EXPECT_EQ(m_Lighting.CountOf("FrameStep"), 1u);

  // A reset also starts every render source of the registry over, with 0.
  struct PipelineResetSource final : zev::TextureRenderSource {
    explicit PipelineResetSource(std::vector<std::string>* log) : mp_Log(log) {}
    void Reset(uint32_t value, zev::RenderContext* /*context*/) override { mp_Log->push_back("SourceReset " + std::to_string(value)); }
    std::vector<std::string>* mp_Log;
  };
  Texture sourced;
  sourced.m_generator = new TextureGeneratorRecord{new PipelineResetSource(&m_Lighting.m_Calls), 2};
  ASSERT_TRUE(zev::g_pTextureRegistry->Add(&sourced));
  m_Lighting.m_Calls.clear();
  m_Renderer->Reset();
  EXPECT_EQ(m_Lighting.CountOf("ResetState"), 1u);
  EXPECT_EQ(m_Lighting.CountOf("SourceReset 0"), 1u);
  zev::g_pTextureRegistry->Unregister(&sourced);

  // Shutdown: the state object with the renderer's teardown, then the
  // buffers and the shared state.
  m_Lighting.m_Calls.clear();
  ShutdownRenderer();
  ExpectInOrder({"DestroyStateObject", "DestroyVertexBuffer", "ShutdownShared"});
  EXPECT_EQ(m_Lighting.CountOf("DestroyStateObject"), 1u);
}

TEST_F(PipelineWithLighting, InitCallsTheLightingCodeBeforeThePassesExistAndFailsWithIt) {
  m_Lighting.mb_InitResult = false;
  EXPECT_FALSE(Attach(0));
  EXPECT_EQ(m_Lighting.m_Calls, std::vector<std::string>{"Init"});
  EXPECT_EQ(m_Renderer->GetDefaultPass(), nullptr) << "the default pass comes after the lighting";
  EXPECT_EQ(m_Renderer->GetFramePipeline(), nullptr);

  m_Lighting.mb_InitResult = true;
  m_Lighting.m_Calls.clear();
  ASSERT_TRUE(Attach(0));
  const std::vector<std::string>& calls = m_Lighting.m_Calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "Init");
  EXPECT_EQ(m_Lighting.CountOf("CreatePostEffect"), 18u);
  EXPECT_LT(m_Lighting.FirstOf("CreateShaftGeometry"), m_Lighting.FirstOf("CreatePostEffect"));
  EXPECT_LT(m_Lighting.FirstOf("CreatePostEffect"), m_Lighting.FirstOf("CreateShadowSet"));
}

TEST_F(PipelineWithLighting, AFrameRunsTheLightingStepsInOrder) {
  ASSERT_TRUE(Attach(0));
  m_Lighting.m_Calls.clear();
  m_Lighting.m_RunChains.clear();
  RenderFrame({MainView()});
  const std::vector<std::string> order = {"ShadowFrameStart", "PrePass",        "ApplyFog",     "SetupView",
                                          "PrepareLists",     "RenderShadowMaps", "RenderDeferred", "RenderShafts",
                                          "RunPostProcess",   "DrawBars",       "OverlayStep",  "ResetStates"};
  size_t previous = 0;
  for (const std::string& step : order) {
    const size_t at = m_Lighting.FirstOf(step);
    ASSERT_LT(at, m_Lighting.m_Calls.size()) << step << " did not run";
    EXPECT_GE(at, previous) << step << " ran out of order";
    previous = at;
  }
  // The pipeline hands its own chain to the post-process step.
  ASSERT_NE(m_Renderer->GetFramePipeline(), nullptr);
  EXPECT_EQ(m_Lighting.m_RunChains,
            std::vector<const zev::PostProcessChain*>{m_Renderer->GetFramePipeline()->GetPostProcessChain()});
  EXPECT_EQ(m_Lighting.CountOf("RenderReduced"), 0u) << "lighting mode 0 is the deferred path";
  EXPECT_EQ(m_Lighting.CountOf("HdrPreStep"), 0u) << "the default settings have HDR off";
}

// A photo displayer draws for views of the scene only: the faces of a cube
// view leave its album alone. Only the renderer drawing the view is asked,
// with no process renderer.
TEST_F(PipelineWithLighting, APhotoDisplayerWaitsOutTheCubeFacesOfTheRendererDrawingThem) {
  ASSERT_TRUE(Attach(0));
  Texture shown;
  auto* displayer = new zev::PhotoDisplayerSource(&shown);
  displayer->mu32_Flags |= zev::TextureRenderSource::kWithoutDevice;
  shown.m_generator = new TextureGeneratorRecord{displayer, 2};
  ASSERT_TRUE(zev::g_pTextureRegistry->Add(&shown));
  renderer::RenderView view;
  view.mu32_Flags = renderer::RenderView::kCubeFaces;
  view.mu32_Kind = renderer::RenderView::kKindCube;
  view.mu32_CubeSize = 16;
  {
    const zevcoretest::WithoutProcessRenderer cleared;
    m_Renderer->BeginFrame(kFrameStep);
    m_Renderer->RenderCubeView(view);
    m_Renderer->EndFrame();
    EXPECT_EQ(displayer->mu8_Dirty, 1u) << "no face drew the album";
    RenderFrame({MainView()});
    EXPECT_EQ(displayer->mu8_Dirty, 0u) << "the scene's view drew it";
  }
  zev::g_pTextureRegistry->Unregister(&shown);
}

TEST_F(PipelineWithLighting, ACubeViewRendersSixFacesAndRestoresTheTargetSize) {
  ASSERT_TRUE(Attach(0));
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  const uint32_t width = main.mu32_TargetWidth, height = main.mu32_TargetHeight;
  renderer::RenderView view;
  view.mu32_Flags = renderer::RenderView::kCubeFaces;
  view.mu32_Kind = renderer::RenderView::kKindCube;
  view.mu32_CubeSize = 16;
  view.mf_Position[0] = 1.0f;
  view.mf_Position[1] = 2.0f;
  view.mf_Position[2] = 3.0f;
  m_Lighting.m_Cameras.clear();
  m_Lighting.m_Views.clear();
  m_Renderer->BeginFrame(kFrameStep);
  m_Renderer->RenderCubeView(view);
  EXPECT_EQ(main.mu32_TargetWidth, width);
  EXPECT_EQ(main.mu32_TargetHeight, height);
  EXPECT_EQ(m_Renderer->GetState() & zev::Renderer::kStateCubeFace, 0u);
  EXPECT_EQ(view.mp_ViewpointDepth, nullptr) << "the face depth target went back to the pool";
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);
  m_Renderer->EndFrame();

  // The six faces, each with its axes and the view's position.
  static constexpr float kFaceRows[6][3][3] = {
      {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},  {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
      {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
  };
  ASSERT_EQ(m_Lighting.m_Cameras.size(), 6u);
  for (uint32_t face = 0; face < 6; ++face) {
    const mth::Matrix44& camera = m_Lighting.m_Cameras[face];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(camera.m[r][c], kFaceRows[face][r][c]) << face << " " << r << c;
    EXPECT_EQ(camera.m[3][0], 1.0f);
    EXPECT_EQ(camera.m[3][1], 2.0f);
    EXPECT_EQ(camera.m[3][2], 3.0f);
  }
  // Each face is drawn with its own view.
  ASSERT_EQ(m_Lighting.m_Views.size(), 6u);
  for (uint32_t a = 0; a < 6; ++a)
    for (uint32_t b = a + 1; b < 6; ++b)
      EXPECT_NE(std::memcmp(&m_Lighting.m_Views[a], &m_Lighting.m_Views[b], sizeof(mth::Matrix44)), 0) << a << b;
}

TEST_F(PipelineWithLighting, TwoViewsCarryTheirSplitAndRestoreTheScissor) {
  ASSERT_TRUE(Attach(0));
  m_Lighting.m_Splits.clear();
  dt::ClearCalls(m_D3D);
  RenderFrame({MainView(), MainView()});
  // Index in the low nibble, view count in the high one.
  EXPECT_EQ(m_Lighting.m_Splits, (std::vector<uint8_t>{0x20, 0x21}));
  const renderer::Viewport& main = zev::g_pViewportState->m_Main;
  size_t restored = 0;
  for (const dt::CallRecord& call : CallsOf(dt::Call::SetScissorRect))
    restored += call.a == main.mu32_TargetLeft && call.b == main.mu32_TargetTop &&
                call.c == main.mu32_TargetLeft + main.mu32_TargetWidth &&
                call.d == main.mu32_TargetTop + main.mu32_TargetHeight;
  EXPECT_GE(restored, 1u) << "the whole target's scissor after a split view";
  m_Lighting.m_Splits.clear();
  RenderFrame({MainView()});
  EXPECT_EQ(m_Lighting.m_Splits, std::vector<uint8_t>{0x00}) << "a single view is not split";
}

TEST_F(PipelineWithoutLighting, TheTimeAccumulatorStaysWithin256AndTheJitterRepeatsEveryFourViews) {
  ASSERT_TRUE(Attach(0));
  m_Renderer->SetTimeAccumulator(256.0f);
  m_Renderer->BeginFrame(44.0f);
  EXPECT_EQ(m_Renderer->GetTimeAccumulator(), 44.0f) << "300 comes back to 44";

  RenderSettings& settings = *m_Renderer->GetRenderSettings(0);
  settings.m_view.words[0] |= 0x2000000u;
  settings.m_view.extraByteB = 1;
  const float scale = 1.0f;
  std::memcpy(&settings.m_view.words[2], &scale, 4);
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  zev::ViewportSetFromFractions(main, 0.0f, 0.0f, 1.0f, 1.0f, main.mu32_TargetWidth, main.mu32_TargetHeight);
  std::vector<mth::Matrix44> projections;
  for (int view = 0; view < 8; ++view) {
    m_Renderer->BeginView();
    ASSERT_NE(m_Renderer->GetPassStates().Current(), nullptr);
    projections.push_back(m_Renderer->GetPassStates().Current()->m_Projection);
    m_Renderer->EndView();
  }
  // The first offset: (-0.25, 0.75) pixels of the viewport.
  mth::Matrix44 plain, plain2;
  zev::ViewportGetProjection(main, plain, plain2, false);
  const float dx = -0.25f / main.mu32_Width, dy = 0.75f / main.mu32_Height;
  m_Renderer->EndFrame();
  auto same = [](const mth::Matrix44& a, const mth::Matrix44& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  for (int view = 0; view < 4; ++view) {
    EXPECT_TRUE(same(projections[view], projections[view + 4])) << view;
    EXPECT_FALSE(same(projections[view], projections[(view + 1) % 4])) << view;
  }
  for (int c = 0; c < 4; ++c)
    EXPECT_FLOAT_EQ(projections[0].m[3][c], plain.m[3][c] + dx * plain.m[0][c] + dy * plain.m[1][c]) << c;
}

// A frame advances by the step it is handed, whatever step the thread that
// opens it would read as the published one.
TEST_F(PipelineWithoutLighting, AFrameAdvancesByTheStepItIsHanded) {
  ASSERT_TRUE(Attach(0));
  const FrameTimes published{0.25f, 3.0f};
  const HandedFrameTimes times(published);
  m_Renderer->SetTimeAccumulator(1.0f);
  const uint32_t number = m_Renderer->GetFrameCounter();
  m_Renderer->BeginFrame(0.04f);
  EXPECT_EQ(m_Renderer->GetFrameClock().step, 0.04f);
  EXPECT_EQ(m_Renderer->GetFrameClock().number, number + 1);
  EXPECT_FLOAT_EQ(m_Renderer->GetTimeAccumulator(), 1.04f);
  m_Renderer->EndFrame();
  m_Renderer->BeginFrame(0.0f);
  EXPECT_EQ(m_Renderer->GetFrameClock().step, 0.0f) << "a frame handed no time does not advance";
  EXPECT_FLOAT_EQ(m_Renderer->GetTimeAccumulator(), 1.04f);
  m_Renderer->EndFrame();
}

TEST(MultisampleResolve, TheTechniqueFollowsTheSampleFlags) {
  const struct {
    uint32_t flags;
    uint32_t technique;
  } cases[] = {{0, 0}, {0x100, 1}, {0x200, 2}, {0x300, 2}, {0x10000 | 0x100, 1}};
  for (const auto& c : cases) EXPECT_EQ(zev::Renderer::ResolveTechnique(c.flags), c.technique) << std::hex << c.flags;
}

TEST_F(PipelineWithoutLighting, ADepthOnlyResolveLeavesTheColourTargetAndMovesTheSceneDepth) {
  ASSERT_TRUE(Attach(0));
  zev::FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  pipeline->SetSceneDepth(nullptr);
  dt::ClearDraws(m_D3D);
  m_Renderer->BeginFrame(kFrameStep);
  m_Renderer->ResolveMSAA(0, 1);
  m_Renderer->EndFrame();
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  ASSERT_GE(drawCount, 1u);
  EXPECT_NE(draws[0].state.renderTargets[0], SurfaceOf(m_Renderer->GetDisplayTargets().mp_Colour))
      << "the single-sample colour target is not written";
  EXPECT_EQ(draws[0].state.depthStencil, SurfaceOf(m_Renderer->GetDisplayTargets().mp_Depth));
  EXPECT_EQ(pipeline->mp_SceneDepth, m_Renderer->GetDisplayTargets().mp_Depth);
  EXPECT_EQ(m_Renderer->GetPassStates().Depth(), 0u);
}

// Restores the engine's frame step and the shader time a test changes.
class PipelineShaderClock : public PipelineWithLighting {
 protected:
  void SetUp() override {
    PipelineWithLighting::SetUp();
    m_SavedStep = g_FrameTimer.m_FrameStep;
  }
  void TearDown() override {
    g_FrameTimer.m_FrameStep = m_SavedStep;
    PipelineWithLighting::TearDown();
  }
  float m_SavedStep = 0.0f;
};

TEST_F(PipelineShaderClock, EachViewIssuesTheEventQueryAndTheShaderTimeReachesTheFrameConstants) {
  ASSERT_TRUE(Attach(0));
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  g_FrameTimer.m_FrameStep = 0.5f;
  m_Renderer->Reset();
  EXPECT_EQ(device->GetShaderTime(), 0.0f) << "a reset starts the shader time again";

  dt::ClearCalls(m_D3D);
  RenderFrame({MainView()});
  // The per-view step: the event query's end, after the depth pass's clear
  // and before the G-buffer targets are bound.
  size_t count = 0;
  const dt::CallRecord* calls = dt::Calls(m_D3D, &count);
  size_t clear = count, issue = count, gbuffer = count;
  for (size_t i = 0; i < count; ++i) {
    const dt::CallRecord& c = calls[i];
    if (clear == count && c.call == dt::Call::Clear &&
        c.a == (d3d9::D3DCLEAR_TARGET | d3d9::D3DCLEAR_ZBUFFER | d3d9::D3DCLEAR_STENCIL))
      clear = i;
    if (issue == count && c.call == dt::Call::Issue && c.object == device->GetEventQuery()) issue = i;
    if (gbuffer == count && c.call == dt::Call::SetRenderTarget && c.a == 1) gbuffer = i;
  }
  ASSERT_LT(issue, count) << "no per-view step";
  EXPECT_EQ(calls[issue].a, static_cast<uint32_t>(d3d9::D3DISSUE_END));
  EXPECT_LT(clear, issue);
  EXPECT_LT(issue, gbuffer);
  EXPECT_EQ(device->GetShaderTime(), 0.5f) << "the frame's end advances the time by the frame step";

  // The next frame's draws see the time in both registers.
  dt::ClearDraws(m_D3D);
  RenderFrame({MainView()});
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  ASSERT_GT(drawCount, 0u);
  const float expected[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(draws[0].state.vertexF[zev::GraphicsDevice::kFrameVertexRegister][c], expected[c]) << c;
    EXPECT_EQ(draws[0].state.pixelF[zev::GraphicsDevice::kFramePixelRegister][c], expected[c]) << c;
  }
  EXPECT_EQ(device->GetShaderTime(), 1.0f);

  // Held still by the device's option bit 0.
  zev::GraphicsDeviceTestAccess::mu8_Options(*device) |= zev::GraphicsDevice::kOptionFrozenTime;
  RenderFrame({MainView()});
  zev::GraphicsDeviceTestAccess::mu8_Options(*device) &= static_cast<uint8_t>(~zev::GraphicsDevice::kOptionFrozenTime);
  EXPECT_EQ(device->GetShaderTime(), 1.0f);
  EXPECT_EQ(device->GetTimeConstant()[0], 1.0f);

  m_Renderer->Reset();
  EXPECT_EQ(device->GetShaderTime(), 0.0f);
  EXPECT_EQ(device->GetTimeConstant()[0], 0.0f);
}

TEST_F(PipelineWithoutLighting, TheFixedViewPassRecomputesEffectiveFlagsUnlessTheyAreFixed) {
  ASSERT_TRUE(Attach(0));
  zev::Zev_VisibilityManager* visibility = m_Renderer->GetVisibilityManager();
  ASSERT_NE(visibility, nullptr);
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_PassEnableMask = 0x0000FFFFu;
  m_Renderer->SetSettings(rendererSettings);
  constexpr uint32_t kUntouched = 0xDEADBEEFu;
  const struct {
    uint32_t display, mirrors;
    uint8_t fixed;
    uint32_t expected;
  } cases[] = {
      {0x14e4235u, 0, 0, 0x8ffffu},
      {0xFFFFFFFFu, VisualInstance::kMirrorX | VisualInstance::kMirrorY, 0, 0xfeb9ffffu},  // two flips
      {0u, VisualInstance::kMirrorZ, 0, 0xbdc2u},
      {0x00010001u, VisualInstance::kMirrorFlags, 0, 0x1bdc3u},
      {0u, VisualInstance::kMirrorZ, 1, kUntouched},
  };
  for (const auto& c : cases) {
    VisualInstance instance;
    instance.mu32_DisplayFlags = c.display;
    instance.mu32_OwnerFlags |= c.mirrors;
    instance.mu8_FixedFlags = c.fixed;
    m_Renderer->Lock();
    visibility->AddUnculled(&instance);
    m_Renderer->Unlock();
    m_Renderer->BeginFrame(kFrameStep);
    // Already prepared this frame: only the fixed-view rule touches the flags.
    instance.mi32_PrepareStamp = static_cast<int32_t>(m_Renderer->GetFrameCounter());
    instance.m_EffectiveFlags = kUntouched;
    m_Renderer->BeginView();
    m_Renderer->RenderFixedViewObjects();
    m_Renderer->EndView();
    m_Renderer->EndFrame();
    EXPECT_EQ(instance.m_EffectiveFlags, c.expected) << std::hex << c.display << " mirrors " << c.mirrors;
    m_Renderer->Lock();
    visibility->RemoveUnculled(&instance);
    m_Renderer->Unlock();
  }
}

TEST_F(PipelineWithoutLighting, TheLightVolumesAreBuiltAndDrawnWithTheirStreamsAndPackingFrame) {
  ASSERT_TRUE(Attach(0));
  zev::FramePipeline* pipeline = m_Renderer->GetFramePipeline();
  ASSERT_NE(pipeline, nullptr);
  const struct {
    uint32_t kind, points, triangles;
  } volumes[] = {{zev::FramePipeline::kVolumeSphere, 142, 280},  // 10 per ring, 14 rings and the poles
                 {zev::FramePipeline::kVolumeCone, 18, 32},      // closed: apex, 16 around, the cap's centre
                 {zev::FramePipeline::kVolumeBox, 8, 12}};
  for (const auto& v : volumes) {
    const Zev_geometric* volume = pipeline->GetLightVolume(v.kind);
    ASSERT_NE(volume, nullptr) << v.kind;
    EXPECT_EQ(volume->m_PointCount, v.points) << v.kind;
    ASSERT_NE(volume->m_VertexBuffer, nullptr) << "GPU data prepared";
    ASSERT_NE(volume->m_IndexStreams, nullptr);
    EXPECT_EQ(volume->m_IndexStreams->GetRanges()[0].mu32_IndexCount, 3 * v.triangles) << v.kind;
    EXPECT_EQ(volume->m_NormalCount, 0u) << "positions only";
  }
  EXPECT_EQ(pipeline->GetLightVolume(zev::FramePipeline::kVolumeCount), nullptr);

  Zev_geometric* box = pipeline->GetLightVolume(zev::FramePipeline::kVolumeBox);
  ASSERT_EQ(box->vertexFormat & zev::vertexbits::kPackedPosition, 0u);
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  const float sentinel[4] = {7.0f, 7.0f, 7.0f, 7.0f};
  device->SetVertexShaderConstants(54, sentinel, 1);
  ColorSet* colours = box->m_ColorSets->Add(box->m_PointCount, 1, 0xff00ff00u);
  ASSERT_NE(colours, nullptr);
  dt::ClearDraws(m_D3D);
  device->BeginFrame();
  m_Renderer->DrawVisualMesh(box);
  m_Renderer->DrawVisualMeshStreams(box, box->m_VertexFormat, 2);  // nothing bound in slot 2
  m_Renderer->DrawVisualMeshStreams(box, box->m_VertexFormat, 1);
  device->EndFrame();
  size_t drawCount = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &drawCount);
  ASSERT_EQ(drawCount, 3u);
  const float frame[4] = {box->m_PackCentre.x, box->m_PackCentre.y, box->m_PackCentre.z, box->m_PackScale};
  for (size_t i = 0; i < drawCount; ++i) {
    EXPECT_EQ(draws[i].call, dt::Call::DrawIndexedPrimitive);
    EXPECT_EQ(draws[i].primitiveCount, 12u);
    EXPECT_EQ(draws[i].vertexCount, box->m_VertexCount);
    EXPECT_EQ(draws[i].state.streams[0].buffer, box->m_VertexBuffer->mp_Buffer->Buffer());
    EXPECT_EQ(draws[i].state.indices, box->m_IndexStreams->GetChunk(0)->mp_Buffer->Buffer());
  }
  EXPECT_EQ(std::memcmp(draws[0].state.vertexF[54], sentinel, 16), 0) << "unpacked positions leave register 54";
  EXPECT_EQ(std::memcmp(draws[1].state.vertexF[54], frame, 16), 0) << "the streams form always writes it";
  EXPECT_EQ(draws[1].state.streams[1].buffer, nullptr) << "one stream without a colour set in the slot";
  ASSERT_NE(colours->mp_Buffer, nullptr);
  EXPECT_EQ(draws[2].state.streams[1].buffer, colours->mp_Buffer->mp_Buffer->Buffer());
  // Rebuilding the volumes replaces them without leaking the old ones.
  pipeline->CreateLightVolumes();
  EXPECT_NE(pipeline->GetLightVolume(zev::FramePipeline::kVolumeBox), nullptr);
}

TEST_F(PipelineWithoutLighting, APassViewBlockCarriesTheFrameTheFarPlaneAndTheSizes) {
  ASSERT_TRUE(Attach(0));
  renderer::Viewport& main = zev::g_pViewportState->m_Main;
  main.m_Camera.mf_FarPlane = 1234.0f;
  zev::ViewportSetFromFractions(main, 0.0f, 0.0f, 1.0f, 1.0f, main.mu32_TargetWidth, main.mu32_TargetHeight);
  const renderer::Viewport expectedView = main;
  zev::ZColorPass* pass = m_Renderer->GetFramePipeline()->mp_ZColor;
  ASSERT_NE(pass, nullptr);
  m_Renderer->BeginFrame(kFrameStep);
  m_Renderer->BeginView();
  pass->Begin();  // what a depth pass with something to draw begins with
  const zev::ViewConstants* block = pass->GetContext();
  ASSERT_NE(block, nullptr);
  uint32_t width = 0, height = 0;
  m_Renderer->GetScreenSize(&width, &height);
  const Texture* colour = m_Renderer->GetDisplayTargets().mp_Colour;
  EXPECT_EQ(block->mu32_FrameWord, m_Renderer->GetFrameCounter());
  EXPECT_EQ(block->mf_Far, 1234.0f);
  EXPECT_EQ(block->mu32_Screen[0], width);
  EXPECT_EQ(block->mu32_Screen[1], height);
  EXPECT_EQ(block->mu32_Screen[2], expectedView.mu32_TargetWidth);
  EXPECT_EQ(block->mu32_Screen[3], expectedView.mu32_TargetHeight);
  EXPECT_EQ(block->mu32_TargetSize[0], colour->m_width) << "the depth pass draws into the view's colour target";
  EXPECT_EQ(block->mu32_TargetSize[1], colour->m_height);
  pass->End();
  m_Renderer->EndView();
  m_Renderer->EndFrame();
}

}  // namespace
}  // namespace zevcoretest
