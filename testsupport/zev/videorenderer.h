#pragma once
// A renderer started on a device that draws, with the demo shader tree, and
// a small colour target read back as pixels: the fixture of the tests of
// libraries that draw video frames through the renderer (the video
// library). What a test reaches of it is the renderer's face: the render
// context it hands the drawers, textures of the device, the device's frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

class Texture;

namespace zev {
class RenderContext;
}

namespace zevsupport {

class VideoRendererOnDevice : public ::testing::Test {
 protected:
  VideoRendererOnDevice();
  ~VideoRendererOnDevice() override;
  // The device, the renderer on it and the demo shaders (the renderer's own
  // techniques attached); undone by TearDown.
  void SetUp() override;
  void TearDown() override;

  // The context of the renderer made for the test.
  zev::RenderContext& Context();
  // The device's frame around what a test draws itself.
  void BeginFrame();
  void EndFrame();
  // A 64 x 32 colour target (null when the device makes none), read back
  // row by row; DestroyTarget takes what MakeTarget made.
  Texture* MakeTarget();
  std::vector<uint32_t> ReadTarget(Texture* target);
  static void DestroyTarget(Texture* target);

  // Clears the process-wide renderer instance for its lifetime: what draws
  // meanwhile must use the context it is handed.
  class WithoutProcessRenderer {
   public:
    WithoutProcessRenderer();
    ~WithoutProcessRenderer();
    WithoutProcessRenderer(const WithoutProcessRenderer&) = delete;
    WithoutProcessRenderer& operator=(const WithoutProcessRenderer&) = delete;

   private:
    class Cleared;
    std::unique_ptr<Cleared> mp_Cleared;
  };

  // Every engine log line while it lives (written from any thread).
  class LogLines {
   public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    bool Contains(const char* text) const;

   private:
    class Capture;
    std::unique_ptr<Capture> mp_Capture;
  };

 private:
  class Started;
  std::unique_ptr<Started> mp_Started;
};

}  // namespace zevsupport
