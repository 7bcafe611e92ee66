#pragma once
// One loaded movie of a player: it owns the core handle for that movie, the
// movie's clock and stage size, and the release queue that lets host
// objects outlive or be released around the core. It is the core's port:
// the core's call-outs for errors, clocks and the movie's host objects end
// here. Every operation wraps one core call and turns the core's answer
// into a player result code; an error the core reports during the call
// wins over the operation's own answer.
#include <cstdint>

#include "plyx/core/port/portlayer.h"
#include "plyx/host/deferredrelease.h"
#include "plyx/host/fontcache.h"
#include "plyx/host/hostgradients.h"
#include "plyx/host/portentry.h"
#include "plyx/host/renderbridge.h"
#include "plyx/host/urlloads.h"
#include "plyx/host/hosttime.h"
#include "plyx/host/playercoreapi.h"
#include "plyx/host/runtime/refcounted.h"

namespace plyx {

class PlyxApiPlayerImpl;
class PlyxMovieHolder;

class PlyxMovieInstance final : public PortLayer, private PlyxClipLoadSink {
 public:
  // The flags every player creates its cores with.
  static constexpr uint32_t kCoreFlags = 0x511;
  // Sizes above this are replaced by the stage's.
  static constexpr uint32_t kMaxRenderSize = 2880;
  static constexpr uint32_t kMaxCallArguments = 63;

  PlyxMovieInstance(PlyxApiPlayerImpl* player, MemContext* memory);
  ~PlyxMovieInstance() override;
  PlyxMovieInstance(const PlyxMovieInstance&) = delete;
  PlyxMovieInstance& operator=(const PlyxMovieInstance&) = delete;

  int32_t CreateCore(uint32_t flags);
  int32_t LoadFromMemory(const uint8_t* data, uint32_t size, uint32_t option);
  // Why the last LoadFromMemory failed (a static text), null after success.
  const char* LoadFailure() const { return loadFailure_; }
  // delta in microseconds. Results: 0, 4 the core was busy, 5 nothing
  // shown yet, 6 a frame was skipped, -1 or the error reported meanwhile.
  int32_t Advance(uint64_t delta, bool skip, uint32_t count);
  int32_t AdvanceFrame(uint64_t delta, uint32_t mode, uint32_t count);
  // The core's waiting work (events, actions, requests) without time
  // passing; results as Advance.
  int32_t Flush();
  int32_t Render();
  // 0 x 0 means the stage size; each side above 2880 becomes the stage's.
  int32_t SetRenderSize(uint32_t width, uint32_t height);
  // An empty rectangle selects the whole stage.
  int32_t SetViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  // Play runs a zero-time advance and answers its code; Stop answers 0.
  int32_t Play();
  int32_t Stop();
  // The player's translator for a localised text (at most 64 arguments
  // are passed) and its sound service for a sound of the player's own kind;
  // each service sees the public handle while it runs. Translate answers
  // the translator's result; the sound service's is not passed on.
  int32_t Translate(const char16_t* key, int32_t argc, const char16_t* const* args, PlyxTextSink* sink);
  void PlaySound(void* sound, int32_t loopCount, double startSeconds);
  // The player's settings handed to the core: -1 when it refuses.
  void SetQuality(uint32_t level);
  int32_t SetCoreOption(uint8_t option);
  int32_t SetBaseString(const char* text);
  int32_t SetCoreValue(uint32_t value);
  bool CanUnload() const { return !PlayerCoreApi::IsInsideCall(core_); }
  int32_t KeyEvent(int32_t code, int32_t pressed, uint8_t modifiers);
  int32_t MouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks);
  int32_t CallFunction(const char16_t* name, uint32_t count, const char16_t* const* arguments);
  // Fetches a movie by URL into a clip of this movie through the player's
  // shared loads; the movie plays in the clip's place once its bytes are
  // in (at once when the URL is already loaded). 0 refused; 1 started or
  // done.
  int32_t LoadMovieIntoClip(SpriteInstance* clip, const char* url);

  // A string variable of the clip (level 0 without one), then a zero-time
  // advance whose code is the result; -1 when refused.
  int32_t SetVariable(const char16_t* name, const char16_t* value, SpriteInstance* clip);
  // 0 with the number; -1 no such variable, -15 not a number, -17
  // undefined, -16 null, -13 no movie shown yet.
  int32_t GetVariableNumber(const char16_t* name, SpriteInstance* clip, double* out);

  // A clip's colour transform as four additive terms (1 is 255) and four
  // multipliers, red, green, blue, alpha; -12 without a clip, -1 refused.
  int32_t SetColorTransform(SpriteInstance* clip, const float add[4], const float multiply[4]);
  int32_t GetColorTransform(SpriteInstance* clip, float add[4], float multiply[4]);

  uint32_t StageWidth() const { return stageWidth_; }
  uint32_t StageHeight() const { return stageHeight_; }
  uint32_t RenderWidth() const { return renderWidth_; }
  uint32_t RenderHeight() const { return renderHeight_; }
  void GetViewport(int32_t out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = viewport_[i];
  }
  uint64_t Clock() const { return clock_; }
  PlayerCoreHandle* Core() const { return core_; }
  PlyxReleaseQueue& Releases() { return releases_; }
  // Keeps the URL load the movie came from (one more reference) for as
  // long as the movie lives.
  void KeepSource(RefCounted* source);
  // The holder whose owner is the player until this movie goes.
  PlyxMovieHolder* Holder() const { return holder_; }
  PlyxApiPlayerImpl* Player() const { return player_; }
  // The core error reported during the running call (0 for none).
  int32_t PendingError() const { return pendingError_; }
  MemContext* Memory() const { return memory_; }
  // Values host handles keep alive; the movie releases what is still
  // rooted when it goes. False when out of memory.
  bool RootValue(PlyxApiValue* value);
  void UnrootValue(PlyxApiValue* value);

  // ---- the core's port
  void ReportError(PlayerCore* player, int32_t code) override;
  // The core's transfers run on the host services' byte loaders; POST
  // requests are refused (a loader takes only a URL).
  bool StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) override;
  void CloseTransfer(HostContext* context, uint32_t serial) override;
  // Hands the core what the finished loaders fetched (bytes and
  // completion, or failure); runs at each frame before the advance.
  void PollTransfers();
  uint32_t OpenTransferCount() const { return transfers_.Count(); }
  void SetFrameInterval(HostContext* context, int32_t intervalMs) override;
  int64_t GetMilliseconds() override;
  int64_t GetTimeMs(HostContext* context) override;
  bool ConfirmAbortScript(PlayerCore* player) override;
  void ReleaseMovieBuffer(HostContext* context, void* buffer) override;
  bool HostHoldsMovie(HostContext* context, SpriteInstance* movie) override;
  bool HostBlocksMovie(HostContext* context, SpriteInstance* movie) override;
  int32_t HostCreateSound(HostContext* context, const uint8_t* bytes, int32_t length, void** handle,
                          SpriteInstance* sprite) override;
  void ReleaseSound(HostContext* context, void* sound) override;
  void* NewHostArgList(HostContext* context, int32_t count) override;
  void SetHostListItem(void* list, int32_t index, const PlyxApiValue& value) override;
  void* HostClassCreate(HostContext* context, ScriptObject* self, uint32_t classWord, void* list) override;
  void HostClassOp2(HostContext* context, void* nativeData, uint32_t method, void* list) override;
  const PlyxApiValue* HostArgListResult(void* list) override;
  void FreeHostArgList(void* list) override;
  void HostClassOp1(HostContext* context, void* hostObject) override;
  void RegisterHostClasses(PlayerCore* player, ScriptObject* global) override;
  int32_t GetHostText(PlayerCore* player, char* buffer) override;
  int32_t SendNarrow(HostContext* context, const char* text, TextSink* sink) override;
  int32_t SendWide(HostContext* context, const char16_t* text, TextSink* sink) override;
  // Device commands reach the call handler as a host call answered with a
  // text, which comes back as UTF-8 cut to the buffer.
  int32_t FSCommand2CallWithResult(HostContext* context, uint32_t count, const char* const* args, char* result,
                                   uint32_t resultSize) override;
  PlyxPool* GetNamedPool(MemContext* memory, const char* name, uint32_t size, uint32_t alignment) override;
  void OpenUrlInWindow(HostContext* context, const char* url, const char* window, const char* postData,
                       int32_t postLength, uint16_t inputKind, uint32_t inputCount) override;

  // Drawing: the render context of the movie over the player's host.
  void FlushPrimitives(HostContext* context) override;
  void SetColor(HostContext* context, uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  void SetTexture(HostContext* context, void* texture, bool smoothing, uint8_t kind, uint8_t flag) override;
  void SetColorTransform(HostContext* context, const ColorTransform* transform, int32_t blend) override;
  void SetTextureAddressing(HostContext* context, bool clampU, bool clampV) override;
  // Gradient ramps are host bitmaps the player fills; binding one is
  // binding its bitmap.
  void* HostCreateGradient(HostContext* context, const uint8_t* record) override;
  void ReleaseGradient(HostContext* context, void* gradient) override;
  // Bitmap fills' textures live beside the gradients' bitmaps and go the
  // same way when the core lets go of them.
  void* HostCreateBitmap(HostContext* context, const uint32_t* pixels, int32_t width, int32_t height) override;
  void QueueHostObject(HostContext* context, void* object) override;
  void SetRamp(HostContext* context, void* ramp, uint32_t entries) override;
  PlyxHostGradients& Gradients() { return gradients_; }
  void EnableMaskTest(HostContext* context) override;
  void DisableMaskTest(HostContext* context) override;
  void BeginMaskDefinition(HostContext* context) override;
  void SeparateMaskItems(HostContext* context) override;
  void EndMaskDefinition(HostContext* context) override;
  void SetTransform2D(HostContext* context, int32_t stack, const float* matrix) override;
  // The render context's matrix stacks, one step per call.
  void SelectMatrix(HostContext* context, int32_t stack) override;
  void SetMatrix2D(HostContext* context, const float* matrix) override;
  void PushMatrix(HostContext* context) override;
  uint32_t PopMatrix(HostContext* context) override;
  void ScaleMatrix(HostContext* context, float x, float y, float z) override;
  void TranslateMatrix(HostContext* context, float x, float y, float z) override;
  void* CreateVertexBuffer(HostContext* context, const void* vertices, uint32_t count, uint32_t vertexSize) override;
  void ReleaseRenderResource(HostContext* context, void* resource) override;
  void DrawVertexBuffer(HostContext* context, void* buffer, uint32_t vertexCount, bool antialiased,
                        int32_t mode) override;
  void ViewportOverflow(HostContext* context, bool* first, bool* second) override;
  void EndMovieRender(HostContext* context) override;
  // Device fonts through one cache per face and style.
  int32_t GlyphAdvance(HostContext* context, const char* face, uint32_t style, uint16_t code, int32_t sizePixels,
                       float scale) override;
  void FontMetrics(HostContext* context, const char* face, uint32_t style, int32_t sizeTwips, int32_t* ascent,
                   int32_t* descent, int32_t* leading) override;
  // A field's device-font run as a text batch of the face's cache, drawn
  // with the render context's transform.
  void DrawHostText(HostContext* context, const HostTextRun& run) override;
  void GetURL(HostContext* context, const char* url, const char* window, const char* postData, int32_t postLength,
              uint16_t inputKind, uint32_t inputCount) override;
  // The engine's script utilities. A clip's element is the player's record
  // of its path, with one use that the CreateTween after it takes over.
  void* ForwardSpriteToElement(HostContext* context, SpriteInstance* sprite) override;
  // A tween of the player's scheduler (the handle is its key); a kept
  // tween's handle coming back stops it.
  void* CreateTween(HostContext* context, const TweenRequest& request) override;
  void HostClassOp3(HostContext* context, void* tween) override;
  // The player's translator; the text stays until the next request.
  bool LocalizedText(HostContext* context, const char16_t* key, const char16_t* const* args, int32_t count,
                     const char16_t** text) override;
  uint64_t MicroSeconds(HostContext* context) override;
  // The entry of the game's class table of that name.
  void* ResolveHostClass(HostContext* context, const char* name) override;
  // Clips' host identifiers: a copy of the text, kept until the core gives
  // it back (what is left goes with the movie); unknown objects have no
  // text and their release changes nothing.
  void* CreateHostObject(HostContext* context, const char16_t* text) override;
  const char16_t* HostObjectText(HostContext* context, void* object) override;
  void ReleaseSpriteHostObject(HostContext* context, void* object) override;
  uint32_t HostObjectCount() const { return hostObjects_.Count(); }
  PlyxRenderContext& RenderContext() { return render_; }
  PlyxGlyphReleaseQueue& GlyphReleases() { return glyphReleases_; }
  // The cache of a face and style, made on first use; null out of memory.
  PlyxFontCache* FontCacheOf(const char* face, uint32_t style);

  // A core error kind as a player result code (0 for kind 0).
  static int32_t ResultOfCoreKind(int32_t kind);

 private:
  bool LoadIntoClip(void* clip, const uint8_t* bytes, uint32_t size) override;
  void ClipLoadFailed(void* clip) override;
  void ClipLoadsCompleted(void*) override {}
  // Counts the call depth around a core call; the pending error is cleared
  // when the outermost call leaves.
  class Wrapped {
   public:
    explicit Wrapped(PlyxMovieInstance& movie) : movie_(movie) { ++movie_.callDepth_; }
    ~Wrapped() {
      if (--movie_.callDepth_ == 0) movie_.pendingError_ = 0;
    }
    Wrapped(const Wrapped&) = delete;
    Wrapped& operator=(const Wrapped&) = delete;
    // The pending error when one was reported, else the operation's own.
    int32_t Result(int32_t own) const { return movie_.pendingError_ < 0 ? movie_.pendingError_ : own; }

   private:
    PlyxMovieInstance& movie_;
  };

  static int32_t MapStatus(int32_t status);
  // A wrapped core step whose status is mapped as an advance's.
  template <typename Step>
  int32_t Drive(Step step);

  PlyxApiPlayerImpl* player_;
  MemContext* memory_;
  HostContext context_;
  PlayerCoreHandle* core_ = nullptr;
  uint64_t clock_ = 0;
  uint16_t stageWidth_ = 0;
  uint16_t stageHeight_ = 0;
  uint32_t renderWidth_ = 0;
  uint32_t renderHeight_ = 0;
  int32_t viewport_[4] = {};
  int32_t pendingError_ = 0;
  uint32_t callDepth_ = 0;
  const char* loadFailure_ = nullptr;
  PlyxReleaseQueue releases_;
  PlyxMovieHolder* holder_ = nullptr;
  RefCounted* source_ = nullptr;
  HostArray<PlyxApiValue*> rootedValues_;
  PlyxWideString localizedText_;
  struct HostTransfer {
    uint32_t serial;
    class PlyxLoader* loader;
    class PlyxHostServices* services;  // the maker, which takes it back
    bool reported;
  };
  void EndTransfer(HostTransfer* transfer);
  HostArray<HostTransfer*> transfers_;
  PlyxRenderTarget target_;
  PlyxRenderContext render_;
  PlyxGlyphReleaseQueue glyphReleases_;
  HostArray<PlyxFontCache*> fonts_;
  HostArray<PlyxWideString*> hostObjects_;
  bool HoldsHostObject(const void* object) const;
  void FreeHostObject(PlyxWideString* object);
  PlyxHostGradients gradients_;
  PlyxFrameTimer frameTimer_;
  // The core's drawing brackets: it draws only while Render has the host's
  // render open. The frame an advance finishes is not drawn there: the
  // advance may run on another thread than the one that owns the device.
  class FrameBrackets final : public PlyxHost {
   public:
    bool BeginFrame() override { return open; }
    void EndFrame() override {}
    // Scripts' dates read the platform's calendar clock and zone.
    int32_t HostTimeService(int64_t* utcMs) override { return PlyxHostTime::Now(utcMs); }
    int32_t HostTimeService(const int64_t* utcMs, int64_t* localMs) override {
      return PlyxHostTime::ToLocal(utcMs, localMs);
    }
    bool open = false;
  };
  FrameBrackets brackets_;
};

}  // namespace plyx
