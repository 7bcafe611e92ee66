#pragma once
// A lighting subsystem for the renderer's tests: handed to a renderer
// (Renderer::UseLighting) before it starts, it records every call the renderer
// makes of it (with what the test wants to see at that moment, read from the
// renderer that started it) and makes post-process effects that record their
// own deletion.
#include <string>
#include <vector>

#include "core/frame/framepipeline.h"
#include "core/base/lightingstages.h"
#include "core/frame/postprocesschain.h"
#include "core/frame/renderer.h"
#include "core/base/rendertargetmanager.h"
#include "core/base/viewport.h"

namespace zevcoretest {

class FakeLighting;

class FakePostEffect final : public zev::PostProcessEffect {
 public:
  FakePostEffect(zev::PostProcessChain& chain, std::vector<std::string>* log, uint32_t index)
      : PostProcessEffect(chain), mp_Log(log), mu32_Index(index) {}
  ~FakePostEffect() override { mp_Log->push_back("delete " + std::to_string(mu32_Index)); }
  void ReleaseTargets() override { mp_Log->push_back("release " + std::to_string(mu32_Index)); }
  void Prepare() override {}

 private:
  std::vector<std::string>* mp_Log;
  uint32_t mu32_Index;
};

class FakeLighting final : public zev::LightingStages {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::LightingStages>(this, id); }

  bool Init(zev::Renderer& renderer) override {
    mp_Renderer = &renderer;
    return Note("Init"), mb_InitResult;
  }
  void ReleaseResources() override { Note("ReleaseResources"); }
  void ResetStates() override { Note("ResetStates"); }
  void PrePass(const renderer::RenderView&) override { Note("PrePass"); }
  void SetupView(zev::ViewContext&) override {
    Note("SetupView");
    zev::Renderer* renderer = mp_Renderer;
    if (renderer) m_Cameras.push_back(renderer->GetViewportState().m_Main.m_Camera.m_Camera.m_Matrix);
    const zev::PassState* state = renderer ? renderer->GetPassStates().Current() : nullptr;
    m_Splits.push_back(state ? state->m_Targets.mu8_Split : 0xFF);
    if (state) m_Views.push_back(state->m_View);
  }
  void PrepareLists(zev::ViewContext&) override { Note("PrepareLists"); }
  void HdrPreStep() override { Note("HdrPreStep"); }
  void RenderDeferred(zev::ViewContext&) override {
    Note("RenderDeferred");
    // The G-buffer the deferred lighting reads, with the pool's names.
    zev::Renderer* renderer = mp_Renderer;
    const zev::FramePipeline* pipeline = renderer ? renderer->GetFramePipeline() : nullptr;
    if (!pipeline) return;
    m_GBuffer.clear();
    for (Texture* target : {pipeline->mp_NormalPosition, pipeline->mp_LightParams, pipeline->mp_Albedo}) {
      const zev::RenderTargetEntry* entry = renderer->GetTargetManager()->FindEntry(target);
      m_GBuffer.push_back({target, entry && entry->mp_Name ? entry->mp_Name : ""});
    }
  }
  void RenderReduced(zev::ViewContext&) override { Note("RenderReduced"); }
  void RenderShafts(zev::RenderList&) override { Note("RenderShafts"); }
  void CreateShaftGeometry() override { Note("CreateShaftGeometry"); }
  void ReleaseShaftGeometry() override { Note("ReleaseShaftGeometry"); }
  void OverlayStep(uint32_t) override { Note("OverlayStep"); }
  bool CreateShadowSet() override { return Note("CreateShadowSet"), true; }
  void DestroyShadowSet() override { Note("DestroyShadowSet"); }
  void ShadowFrameStart() override { Note("ShadowFrameStart"); }
  void RenderShadowMaps(zev::ViewContext&, zev::RenderList&) override { Note("RenderShadowMaps"); }
  void ReleaseShadowTargets() override { Note("ReleaseShadowTargets"); }
  void ApplyFog(const FogSettings&) override { Note("ApplyFog"); }
  // The frame's sun and the view's light list a test hands it (none by
  // default).
  const zev::LightView* GetSunLight() const override { return mp_Sun; }
  zev::RenderList* GetViewLights() const override { return mp_ViewLights; }
  const zev::LightView* mp_Sun = nullptr;
  zev::RenderList* mp_ViewLights = nullptr;
  void SetSunCascadeCount(uint32_t) override { Note("SetSunCascadeCount"); }
  zev::PostProcessEffect* CreatePostEffect(uint32_t index, zev::PostProcessChain& chain) override {
    Note("CreatePostEffect");
    m_EffectChains.push_back(&chain);
    // A lighting build may leave an effect out.
    if (index == mu32_MissingEffect) return nullptr;
    return new FakePostEffect(chain, &m_EffectLog, index);
  }
  void RunPostProcess(zev::PostProcessChain& chain, const RenderSettings&) override {
    Note("RunPostProcess");
    m_RunChains.push_back(&chain);
  }
  // The chain each effect was made for, and each run was given.
  std::vector<const zev::PostProcessChain*> m_EffectChains;
  std::vector<const zev::PostProcessChain*> m_RunChains;
  void DrawBars(zev::PostProcessChain&, const RenderSettings&) override { Note("DrawBars"); }

  // The calls of one kind, and the position of the first one in the log
  // (the log's size when there is none).
  size_t CountOf(const std::string& name) const {
    size_t n = 0;
    for (const std::string& call : m_Calls) n += call == name;
    return n;
  }
  size_t FirstOf(const std::string& name) const {
    for (size_t i = 0; i < m_Calls.size(); ++i)
      if (m_Calls[i] == name) return i;
    return m_Calls.size();
  }

  std::vector<std::string> m_Calls;
  std::vector<std::string> m_EffectLog;
  std::vector<mth::Matrix44> m_Cameras;
  std::vector<mth::Matrix44> m_Views;  // of the pass state
  std::vector<uint8_t> m_Splits;
  std::vector<std::pair<Texture*, std::string>> m_GBuffer;
  bool mb_InitResult = true;
  uint32_t mu32_MissingEffect = 0xFFFFFFFFu;

 private:
  void Note(const char* name) { m_Calls.emplace_back(name); }
  zev::Renderer* mp_Renderer = nullptr;  // the one whose Init it ran
};

}  // namespace zevcoretest
