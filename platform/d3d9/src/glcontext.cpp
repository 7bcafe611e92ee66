// The EGL display and context behind every device of the layer.
#define EGL_NO_X11 1
#define MESA_EGL_NO_X11_HEADERS 1
#include "glcontext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "glapi.h"
#include "glframebuffers.h"
#include "win32/debug.h"
#include "win32/sysalloc.h"

namespace d3d9::detail {

namespace {

struct GlContextState {
  std::once_flag made;
  // Who has the context: `owner` (none when it is current nowhere), and the
  // threads waiting for it, served in the order they came.
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;
  uint64_t nextTicket = 0;
  uint64_t serving = 0;
  std::atomic<int> waiting{0};
  // Keeps the context between its calls. Written under `lock`; read
  // without it by the scopes of a thread that keeps the context.
  std::atomic<std::thread::id> drawingThread;
  uint32_t drawStateEpoch = 0;    // changed only by the owner
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  // On the window system's display: the configuration of window surfaces,
  // and a surface per window shown so far (native id, surface).
  bool windowSystem = false;
  EGLConfig windowConfig = nullptr;
  win32::detail::SysVector<std::pair<uint64_t, EGLSurface>> windowSurfaces;
  GlLimits limits;
  GLuint drawFramebuffer = 0;
  GLuint readFramebuffer = 0;
  GLuint vertexArray = 0;
};

// Never destroyed: the context lives as long as the process, and a static
// destructor could run while another static still draws.
GlContextState& ContextState() {
  static GlContextState* state = new GlContextState();
  return *state;
}

thread_local int tl_glScopeDepth = 0;
// The context stays current on this thread between its scopes.
thread_local bool tl_keepsContext = false;

// Gives the context up: the driver flushes what it queued, and the next
// waiting thread may take it. Called by the owner outside its scopes.
void ReleaseContext(GlContextState& s) {
  const win32::ForeignAllocationScope foreign;
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  tl_keepsContext = false;
  const std::lock_guard<std::mutex> lock(s.lock);
  s.owner = std::thread::id();
  s.released.notify_all();
}

// A thread that ends while keeping the context gives it up.
struct KeptContextRelease {
  ~KeptContextRelease() {
    if (tl_keepsContext && tl_glScopeDepth == 0) ReleaseContext(ContextState());
  }
};
thread_local KeptContextRelease tl_keptContextRelease;

bool HasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (extension && std::strcmp(extension, name) == 0) return true;
  }
  return false;
}

// The shared objects loaded in the process now.
win32::detail::SysVector<win32::detail::SysString> LoadedObjects() {
  win32::detail::SysVector<win32::detail::SysString> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* list = static_cast<win32::detail::SysVector<win32::detail::SysString>*>(data);
        if (info->dlpi_name && info->dlpi_name[0]) list->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// Keeps the driver loaded to the end of the process. EGL tears its displays
// down at exit and unloads the driver (and the compiler under it) before
// the leak check runs: their blocks would be left without owners. Every
// object loaded while the context was made is marked never to be unloaded.
void PinDriverLibraries(const win32::detail::SysVector<win32::detail::SysString>& before) {
  for (const win32::detail::SysString& name : LoadedObjects()) {
    bool known = false;
    for (const win32::detail::SysString& old : before) known = known || old == name;
    if (!known && !dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
      DeviceLog("d3d9: %s cannot be kept loaded: %s", name.c_str(), dlerror());
    }
  }
}

bool HasWord(const char* list, const char* word) {
  const size_t length = std::strlen(word);
  for (const char* at = list ? std::strstr(list, word) : nullptr; at; at = std::strstr(at + 1, word)) {
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  }
  return false;
}

// The X11 display's EGL display, when there is a display and SDL is to use
// it (unset or "x11" video driver): windows then get GL surfaces of their
// own. EGL_NO_DISPLAY otherwise (headless, tests, other video drivers): the
// context is surfaceless and windows are shown through SDL surfaces.
EGLDisplay OpenWindowSystemDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay, EGLConfig* config) {
  const char* video = std::getenv("SDL_VIDEODRIVER");
  if (!std::getenv("DISPLAY") || (video && std::strcmp(video, "x11") != 0)) return EGL_NO_DISPLAY;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasWord(client, "EGL_EXT_platform_x11") && !HasWord(client, "EGL_KHR_platform_x11")) return EGL_NO_DISPLAY;
  constexpr EGLenum kPlatformX11 = 0x31D5;  // EGL_PLATFORM_X11_KHR
  EGLDisplay display = getPlatformDisplay(kPlatformX11, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    DeviceLog("d3d9: the window system's display has no EGL (error 0x%x); windows are shown through SDL",
              eglGetError());
    return EGL_NO_DISPLAY;
  }
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                           EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLint found = 0;
  if (!HasWord(extensions, "EGL_KHR_surfaceless_context") || !HasWord(extensions, "EGL_KHR_no_config_context") ||
      !eglChooseConfig(display, wanted, config, 1, &found) || found < 1) {
    DeviceLog("d3d9: the window system's EGL cannot draw without a window; windows are shown through SDL");
    eglTerminate(display);
    return EGL_NO_DISPLAY;
  }
  return display;
}

void MakeContext(GlContextState& s) {
#if defined(__SANITIZE_THREAD__)
  // The software rasteriser's worker threads synchronise partly through
  // plain reads ThreadSanitizer cannot see (the driver is not instrumented),
  // which it reports as races inside the driver. In a ThreadSanitizer build
  // it rasterises on the calling thread instead (unless told otherwise).
  setenv("LP_NUM_THREADS", "0", 0);
#endif
  const auto loaded = LoadedObjects();
  for (const char* name : {"libEGL.so.1", "libEGL_mesa.so.0"}) dlopen(name, RTLD_NOW | RTLD_NODELETE);
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    DeviceLog("d3d9: EGL has no platform displays; drawing is off");
    return;
  }
  EGLint major = 0, minor = 0;
  EGLDisplay display = OpenWindowSystemDisplay(getPlatformDisplay, &s.windowConfig);
  s.windowSystem = display != EGL_NO_DISPLAY;
  if (!s.windowSystem) {
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      DeviceLog("d3d9: no surfaceless EGL display (error 0x%x); drawing is off", eglGetError());
      return;
    }
  }
  if (!eglBindAPI(EGL_OPENGL_API)) {
    DeviceLog("d3d9: EGL cannot bind OpenGL; drawing is off");
    return;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                               3,
                               EGL_CONTEXT_MINOR_VERSION,
                               3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_NONE};
  // Surfaceless: no configuration is needed, every target is a framebuffer
  // object of our own.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    DeviceLog("d3d9: no OpenGL 3.3 core context (error 0x%x); drawing is off", eglGetError());
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    return;
  }
  GLint majorVersion = 0, minorVersion = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &majorVersion);
  glGetIntegerv(GL_MINOR_VERSION, &minorVersion);
  const bool version45 = majorVersion * 10 + minorVersion >= 45;
  // Direct3D's conventions: window row 0 is the top row of the target (and
  // the first row of its memory), depth runs from 0 to 1.
  if (!HasExtension("GL_ARB_clip_control")) {
    if (!version45) {
      DeviceLog("d3d9: the driver has no clip control; drawing is off");
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
      return;
    }
  }
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  GlLimits& limits = s.limits;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.maxTextureSize);
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &limits.maxCubeSize);
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limits.max3DSize);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits.maxRenderbufferSize);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &limits.maxDrawBuffers);
  limits.s3tc = HasExtension("GL_EXT_texture_compression_s3tc");
  limits.rgtc = true;  // core since 3.0
  limits.srgbDecode = HasExtension("GL_EXT_texture_sRGB_decode");
  limits.directState = version45 || HasExtension("GL_ARB_direct_state_access");
  glGenFramebuffers(1, &s.drawFramebuffer);
  glGenFramebuffers(1, &s.readFramebuffer);
  glGenVertexArrays(1, &s.vertexArray);
  glBindVertexArray(s.vertexArray);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  PinDriverLibraries(loaded);
  DeviceLog("d3d9: drawing through %s (OpenGL %s)", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
            reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  s.display = display;
  s.context = context;
}

}  // namespace

void DeviceLog(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line) - 1, format, arguments);
  va_end(arguments);
  std::strncat(line, "\n", sizeof(line) - std::strlen(line) - 1);
  win32::OutputDebugStringA(line);
}

bool GlAvailable() {
  GlContextState& s = ContextState();
  std::call_once(s.made, [&s] {
    const win32::ForeignAllocationScope foreign;
    MakeContext(s);
  });
  return s.context != EGL_NO_CONTEXT;
}

const GlLimits& GlCaps() {
  GlAvailable();
  return ContextState().limits;
}

GlScope::GlScope(bool keepsDrawState) {
  // Nested, or kept current since an earlier call of this scene with no
  // thread waiting for it (a thread that keeps the context owns it): the
  // context exists, and is current here.
  if (tl_glScopeDepth > 0 ||
      (tl_keepsContext && ContextState().waiting.load(std::memory_order_relaxed) == 0)) {
    ++tl_glScopeDepth;
    if (!keepsDrawState) ++ContextState().drawStateEpoch;
    m_current = true;
    return;
  }
  if (!GlAvailable()) return;
  GlContextState& s = ContextState();
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(s.lock);
  if (s.owner == self && s.serving != s.nextTicket) {
    // Kept from an earlier call, but others wait: they go first.
    lock.unlock();
    ReleaseContext(s);
    lock.lock();
  }
  if (s.owner == self) {
    // Kept current since an earlier call of this scene. (Asking EGL whether
    // it still is costs a system call per entry, so a thread must not make
    // another context current while it draws a scene.)
    lock.unlock();
  } else {
    const uint64_t ticket = s.nextTicket++;
    s.waiting.fetch_add(1, std::memory_order_relaxed);
    bool told = false;
    while (s.owner != std::thread::id() || s.serving != ticket) {
      if (s.released.wait_for(lock, std::chrono::seconds(2)) == std::cv_status::timeout && !told) {
        // Only a thread that keeps the context while it draws a scene can
        // hold it this long: it hands it over at its next call.
        DeviceLog("d3d9: still waiting for the drawing thread to hand the GL context over");
        told = true;
      }
    }
    s.waiting.fetch_sub(1, std::memory_order_relaxed);
    ++s.serving;
    s.owner = self;
    lock.unlock();
    if (!eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.context)) {
      DeviceLog("d3d9: the GL context cannot be made current (error 0x%x)", eglGetError());
      lock.lock();
      s.owner = std::thread::id();
      s.released.notify_all();
      return;
    }
  }
  tl_glScopeDepth = 1;
  if (!keepsDrawState) ++s.drawStateEpoch;
  m_current = true;
}

GlScope::~GlScope() {
  if (!m_current || --tl_glScopeDepth > 0) return;
  GlContextState& s = ContextState();
  const std::thread::id self = std::this_thread::get_id();
  if (tl_keepsContext && s.drawingThread.load(std::memory_order_relaxed) == self &&
      s.waiting.load(std::memory_order_relaxed) == 0) {
    return;  // still drawing the scene, and nobody waits
  }
  {
    const std::lock_guard<std::mutex> lock(s.lock);
    if (s.drawingThread.load(std::memory_order_relaxed) == self && s.serving == s.nextTicket) {
      tl_keepsContext = true;
      (void)&tl_keptContextRelease;  // released when the thread ends
      return;
    }
  }
  ReleaseContext(s);
}

bool GlOnWindowSystem() { return GlAvailable() && ContextState().windowSystem; }

bool GlSwapToWindow(uint64_t nativeWindow, const GlImage& image, const RECT& from, const RECT& to) {
  GlContextState& s = ContextState();
  if (!s.windowSystem || !nativeWindow || tl_glScopeDepth == 0) return false;
  EGLSurface surface = EGL_NO_SURFACE;
  for (const auto& [window, made] : s.windowSurfaces) {
    if (window == nativeWindow) surface = made;
  }
  if (surface == EGL_NO_SURFACE) {
    surface = eglCreateWindowSurface(s.display, s.windowConfig, static_cast<EGLNativeWindowType>(nativeWindow), nullptr);
    if (surface == EGL_NO_SURFACE) {
      DeviceLog("d3d9: window 0x%llx takes no GL surface (error 0x%x); it is shown through SDL",
                static_cast<unsigned long long>(nativeWindow), eglGetError());
      return false;
    }
    s.windowSurfaces.emplace_back(nativeWindow, surface);
  }
  EGLint height = 0;
  bool shown = eglMakeCurrent(s.display, surface, surface, s.context) &&
               eglQuerySurface(s.display, surface, EGL_HEIGHT, &height) &&
               GlBlitToWindow(image, from, to, static_cast<int>(height)) && eglSwapBuffers(s.display, surface);
  if (!shown) DeviceLog("d3d9: the swap into window 0x%llx failed (error 0x%x)",
                        static_cast<unsigned long long>(nativeWindow), eglGetError());
  eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.context);
  if (!shown) {
    // The window may be gone: its surface is made again at the next try.
    for (auto it = s.windowSurfaces.begin(); it != s.windowSurfaces.end(); ++it) {
      if (it->first == nativeWindow) {
        eglDestroySurface(s.display, it->second);
        s.windowSurfaces.erase(it);
        break;
      }
    }
  }
  return shown;
}

uint32_t GlDrawStateEpoch() { return ContextState().drawStateEpoch; }

void GlSetDrawingThread(bool drawing) {
  if (!GlAvailable()) return;
  GlContextState& s = ContextState();
  {
    const std::lock_guard<std::mutex> lock(s.lock);
    if (drawing) {
      s.drawingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
      return;
    }
    if (s.drawingThread.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      s.drawingThread.store(std::thread::id(), std::memory_order_relaxed);
    }
  }
  // The scene's work goes to the driver at its end.
  if (tl_keepsContext && tl_glScopeDepth == 0) ReleaseContext(s);
}

void GlYieldBeforeBlocking() {
  if (tl_keepsContext && tl_glScopeDepth == 0) ReleaseContext(ContextState());
}

void GlYieldIfWanted() {
  if (tl_keepsContext && tl_glScopeDepth == 0 && ContextState().waiting.load(std::memory_order_relaxed) > 0) {
    ReleaseContext(ContextState());
  }
}

uint32_t GlDrawFramebuffer() { return ContextState().drawFramebuffer; }
uint32_t GlReadFramebuffer() { return ContextState().readFramebuffer; }

}  // namespace d3d9::detail
