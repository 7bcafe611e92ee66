#pragma once
// The process's one OpenGL context, shared by every device of the layer.
//
// Headless (tests, CI, no display) it is a surfaceless context of Mesa's EGL
// platform. Making a context costs a large fraction of a second on the
// software rasteriser, so it is made once, on first use, and kept for the
// life of the process (the driver stays loaded, see glcontext.cpp). Without a
// usable driver the devices keep working in memory only.
//
// GL calls happen inside a GlScope: it takes the context's lock (after the
// device mutex, never before) and makes the context current on the calling
// thread; the outermost scope releases it again, so the render, main and
// loading threads can each use it in turn. Inside it the driver's C++
// objects are allocated from the C run time, not from the engine's heaps.
#include <cstdint>

#include "win32/memory.h"

namespace d3d9::detail {

struct GlLimits {
  int maxTextureSize = 0;
  int maxCubeSize = 0;
  int max3DSize = 0;
  int maxRenderbufferSize = 0;
  int maxDrawBuffers = 0;
  bool s3tc = false;  // block-compressed uploads of DXT1/3/5
  bool rgtc = false;  // block-compressed uploads of ATI1/ATI2
  bool srgbDecode = false;  // sRGB textures read raw or decoded at will
};

// Whether the context exists or can be made now (made on the first call).
bool GlAvailable();
// The driver's limits; all zero without a context.
const GlLimits& GlCaps();

class GlScope {
 public:
  GlScope();
  ~GlScope();
  GlScope(const GlScope&) = delete;
  GlScope& operator=(const GlScope&) = delete;
  // False when there is no context: the caller works in memory only.
  explicit operator bool() const { return m_current; }

 private:
  win32::ForeignAllocationScope m_foreign;
  bool m_current = false;
};

// Framebuffer objects of the context for drawing and reading; their
// attachments are set by each operation (glframebuffers.cpp).
uint32_t GlDrawFramebuffer();
uint32_t GlReadFramebuffer();

// Writes a line of the device layer's log (the debug channel).
void DeviceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace d3d9::detail
