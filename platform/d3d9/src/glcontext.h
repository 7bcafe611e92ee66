#pragma once
// The process's one OpenGL context, shared by every device of the layer.
//
// Headless (tests, CI, no display) it is a surfaceless context of Mesa's EGL
// platform. Making a context costs a large fraction of a second on the
// software rasteriser, so it is made once, on first use, and kept for the
// life of the process (the driver stays loaded, see glcontext.cpp). Without a
// usable driver the devices keep working in memory only.
//
// GL calls happen inside a GlScope: the calling thread takes the context
// (waiting while another thread has it) and makes it current. Releasing a
// context makes the driver flush its queued work, which costs the software
// rasteriser dearly when done at every call: so the thread that draws a
// scene (between BeginScene and EndScene) keeps the context current between
// its calls. It hands it over as soon as another thread asks for it: at its
// next entry into the layer, or at the end of the scene, or when it ends.
// Any other thread releases the context when its outermost scope closes, as
// before. Inside a scope the driver's C++ objects are allocated from the C
// run time, not from the engine's heaps.
#include <cstdint>

#include "d3d9/types.h"
#include "win32/memory.h"

namespace d3d9::detail {

struct GlImage;

struct GlLimits {
  int maxTextureSize = 0;
  int maxCubeSize = 0;
  int max3DSize = 0;
  int maxRenderbufferSize = 0;
  int maxDrawBuffers = 0;
  bool s3tc = false;  // block-compressed uploads of DXT1/3/5
  bool rgtc = false;  // block-compressed uploads of ATI1/ATI2
  bool srgbDecode = false;  // sRGB textures read raw or decoded at will
  bool directState = false;  // buffers written by name (OpenGL 4.5)
};

// Whether the context exists or can be made now (made on the first call).
bool GlAvailable();
// The driver's limits; all zero without a context.
const GlLimits& GlCaps();

class GlScope {
 public:
  // `keepsDrawState`: the work inside binds nothing the draws keep bound
  // (buffer uploads). Any other scope makes the draws set their GL state
  // again (see GlDrawStateEpoch).
  explicit GlScope(bool keepsDrawState = false);
  ~GlScope();
  GlScope(const GlScope&) = delete;
  GlScope& operator=(const GlScope&) = delete;
  // False when there is no context: the caller works in memory only.
  explicit operator bool() const { return m_current; }

 private:
  win32::ForeignAllocationScope m_foreign;
  bool m_current = false;
};

// Counts the scopes that may have changed GL state the draws keep: a draw
// whose cached state is of an older epoch sets everything again.
uint32_t GlDrawStateEpoch();

// The calling thread draws a scene (true) or has ended it (false): while it
// draws, it keeps the context current between calls.
void GlSetDrawingThread(bool drawing);

// Called before a thread blocks on a device mutex: a thread that keeps the
// context current between calls hands it over first, because the mutex's
// holder may be waiting for it.
void GlYieldBeforeBlocking();
// Called as a thread enters the layer: a thread that keeps the context
// hands it over when another thread waits for it.
void GlYieldIfWanted();

// Whether the context lives on the window system's display (a display was
// there when it was made), so that Present can swap window surfaces.
bool GlOnWindowSystem();

// Shows a rectangle of an image in a rectangle of a native window (an X11
// window id) and swaps its surface. Inside a GlScope. False when there is no
// window system or the window cannot take a GL surface: the caller then
// shows the image another way.
bool GlSwapToWindow(uint64_t nativeWindow, const GlImage& image, const RECT& from, const RECT& to);

// Framebuffer objects of the context for drawing and reading; their
// attachments are set by each operation (glframebuffers.cpp).
uint32_t GlDrawFramebuffer();
uint32_t GlReadFramebuffer();

// Writes a line of the device layer's log (the debug channel).
void DeviceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace d3d9::detail
