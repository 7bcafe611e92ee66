/*
 * Forwards the fixture's calls to a second fixture object held by pointer, which keeps that
 * fixture's header out of this one's. The constructor creates the object, SetUp starts it and
 * TearDown stops it, so the context, frame and target calls belong between those two. LogLines and
 * WithoutProcessRenderer likewise own a hidden helper that lives exactly as long as they do.
 */
#include "testsupport/zev/videorenderer.h"

#include "contrib/zev/tests/rendering2d/videodevice.h"

namespace zevsupport {

// The renderer's own video fixture, run inside the test that owns it.
class VideoRendererOnDevice::Started final : public zevvideotest::VideoShadersOnDevice {
 public:
  void Start() {
    VideoShadersOnDevice::SetUp();
    // A fatal assertion merely returns from the function it is in, so without this check the
    // shaders would start after a failed set-up.
    if (!HasFatalFailure()) StartShaders(nullptr);
  }
  void Stop() { VideoShadersOnDevice::TearDown(); }
  zev::Renderer& Renderer() { return *m_Renderer; }
  using VideoShadersOnDevice::MakeTarget;
  using VideoShadersOnDevice::ReadTarget;

 private:
  // Test declares TestBody pure virtual; the empty body lets Started be instantiated.
  void TestBody() override {}
};

class VideoRendererOnDevice::LogLines::Capture final : public zevcoretest::CoreLogCapture {};
class VideoRendererOnDevice::WithoutProcessRenderer::Cleared final : public zevcoretest::WithoutProcessRenderer {};

VideoRendererOnDevice::VideoRendererOnDevice() : mp_Started(std::make_unique<Started>()) {}
// Defaulted here because unique_ptr needs the complete Started to delete it.
VideoRendererOnDevice::~VideoRendererOnDevice() = default;

void VideoRendererOnDevice::SetUp() { mp_Started->Start(); }
void VideoRendererOnDevice::TearDown() { mp_Started->Stop(); }

zev::RenderContext& VideoRendererOnDevice::Context() { return mp_Started->Renderer().GetContext(); }
void VideoRendererOnDevice::BeginFrame() { mp_Started->Renderer().GetDevice()->BeginFrame(); }
void VideoRendererOnDevice::EndFrame() { mp_Started->Renderer().GetDevice()->EndFrame(); }
Texture* VideoRendererOnDevice::MakeTarget() { return mp_Started->MakeTarget(); }
std::vector<uint32_t> VideoRendererOnDevice::ReadTarget(Texture* target) { return mp_Started->ReadTarget(target); }
void VideoRendererOnDevice::DestroyTarget(Texture* target) {
  if (target) target->Destroy();
}

VideoRendererOnDevice::WithoutProcessRenderer::WithoutProcessRenderer() : mp_Cleared(std::make_unique<Cleared>()) {}
VideoRendererOnDevice::WithoutProcessRenderer::~WithoutProcessRenderer() = default;

VideoRendererOnDevice::LogLines::LogLines() : mp_Capture(std::make_unique<Capture>()) {}
VideoRendererOnDevice::LogLines::~LogLines() = default;
bool VideoRendererOnDevice::LogLines::Contains(const char* text) const { return mp_Capture->Contains(text); }

}  // namespace zevsupport
