#pragma once
// A port layer for the player's tests: logs every call with its arguments
// and answers from a script of replies per call (the last reply of a call
// repeats once its script is used up; 0 before any).
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "plyx/core/port/portlayer.h"

namespace plyx::testsupport {

class RecordingPort final : public PortLayer {
 public:
  struct Call {
    std::string name;
    std::vector<int64_t> args;
  };

  void ReportError(PlayerCore* player, int32_t code) override;
  void SetFrameInterval(HostContext* context, int32_t intervalMs) override;
  // The wall clock: without an injected clock, the replies of
  // "GetMilliseconds"; with one, clockMs, which each read then moves on by
  // clockStepMs (time passing while a script runs). The player's frame
  // time (GetTimeMs) then answers clockMs too, without moving it.
  int64_t GetMilliseconds() override;
  bool useClock = false;
  int64_t clockMs = 0;
  int64_t clockStepMs = 0;
  // The answer to the time-limit question (logged as "ConfirmAbortScript").
  bool ConfirmAbortScript(PlayerCore* player) override;
  // Declines that many questions first, then answers confirmAbort.
  bool confirmAbort = true;
  int32_t declines = 0;
  int64_t GetTimeMs(HostContext* context) override;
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
  // Answers the reply of "GetHostText" and writes hostText when it is 1.
  int32_t GetHostText(PlayerCore* player, char* buffer) override;
  std::string hostText = "TestOS";
  // Device commands: logged with their count, their texts kept; answers
  // the replies of "FSCommand2CallWithResult" and writes deviceAnswer when
  // the reply is above 0.
  int32_t FSCommand2CallWithResult(HostContext* context, uint32_t count, const char* const* args, char* result,
                                   uint32_t resultSize) override;
  std::vector<std::vector<std::string>> deviceCalls;
  std::string deviceAnswer;
  // Answers over the allocator's named-pool lookup.
  PlyxPool* GetNamedPool(MemContext* memory, const char* name, uint32_t size, uint32_t alignment) override;
  // Logs the call with the post length, input kind and input count; the
  // last url and window are kept.
  void OpenUrlInWindow(HostContext* context, const char* url, const char* window, const char* postData,
                       int32_t postLength, uint16_t inputKind, uint32_t inputCount) override;
  std::string lastUrl;
  std::string lastWindow;

  // Vertex buffers: logged with their count and vertex size; the bytes
  // are kept by handle until released. After vertexBuffersBeforeFailure
  // buffers (when not negative) the port refuses every further one.
  void* CreateVertexBuffer(HostContext* context, const void* vertices, uint32_t count, uint32_t vertexSize) override;
  void ReleaseRenderResource(HostContext* context, void* resource) override;
  int32_t vertexBuffersBeforeFailure = -1;
  struct VertexBuffer {
    uint32_t vertexSize = 0;
    std::vector<uint8_t> bytes;
  };
  const std::map<uintptr_t, VertexBuffer>& LiveVertexBuffers() const { return vertexBuffers_; }
  // The vertex buffer behind a handle; null when unknown or released.
  const VertexBuffer* VertexBufferOf(const void* handle) const;

  // Render state calls, logged with their arguments (a colour transform as
  // its eight multiplier and offset words, alpha first, then the blend).
  void FlushPrimitives(HostContext* context) override;
  void SetColor(HostContext* context, uint8_t r, uint8_t g, uint8_t b, uint8_t a) override;
  void SetTexture(HostContext* context, void* texture, bool smoothing, uint8_t kind, uint8_t flag) override;
  void SetSpecialTextureFlag(HostContext* context, uint8_t flag) override;
  void SetRamp(HostContext* context, void* ramp, uint32_t entries) override;
  void SetColorTransform(HostContext* context, const ColorTransform* transform, int32_t blend) override;
  void SetTextureAddressing(HostContext* context, bool clampU, bool clampV) override;
  void EnableMaskTest(HostContext* context) override;
  void DisableMaskTest(HostContext* context) override;
  void BeginMaskDefinition(HostContext* context) override;
  void SeparateMaskItems(HostContext* context) override;
  void EndMaskDefinition(HostContext* context) override;
  // Logged as the stack and the six values times 1000, rounded.
  void SetTransform2D(HostContext* context, int32_t stack, const float* matrix) override;
  // Logged as buffer, count, anti-aliased, mode; the buffer's floats at
  // that moment are kept in drawnFloats (empty for an unknown buffer).
  std::vector<std::vector<float>> drawnFloats;
  void DrawVertexBuffer(HostContext* context, void* buffer, uint32_t vertexCount, bool antialiased,
                        int32_t mode) override;
  // Answers textureClass.
  int32_t GetTextureClass(HostContext* context, void* textureOrRamp) override;
  int32_t textureClass = 2;
  // Gradients: the records are kept by handle until released; the reply of
  // "HostCreateGradient" 0 refuses one (1 by default).
  void* HostCreateGradient(HostContext* context, const uint8_t* record) override;
  // Logged with the width, the height and then every pixel word; answers a
  // new handle.
  void* HostCreateBitmap(HostContext* context, const uint32_t* pixels, int32_t width, int32_t height) override;
  void ReleaseGradient(HostContext* context, void* gradient) override;
  const std::map<uintptr_t, std::vector<uint8_t>>& LiveGradients() const { return gradients_; }
  // Both flags answer the replies of "ViewportOverflow" (bit 0 first, bit 1 second).
  void ViewportOverflow(HostContext* context, bool* first, bool* second) override;
  void EndMovieRender(HostContext* context) override;
  // Logged with no arguments; the names are kept in order. Announcing
  // answers the replies of "AnnounceExtendedEvent".
  int32_t AnnounceExtendedEvent(HostContext* context, const char* name) override;
  void WithdrawExtendedEvent(HostContext* context, const char* name) override;
  std::vector<std::string> announced;
  // Device fonts: a glyph advance answers the replies of "GlyphAdvance"
  // (logged with the code and pixel size); the metrics answer those of
  // "FontMetrics.ascent", ".descent" and ".leading" (logged as
  // "FontMetrics" with the size).
  int32_t GlyphAdvance(HostContext* context, const char* face, uint32_t style, uint16_t code, int32_t sizePixels,
                       float scale) override;
  void FontMetrics(HostContext* context, const char* face, uint32_t style, int32_t sizeTwips, int32_t* ascent,
                   int32_t* descent, int32_t* leading) override;
  // Host text runs are logged as "DrawHostText" with the size and the run
  // is kept whole, its colour as r, g, b, a from the low byte.
  struct TextRunCall {
    std::string face;
    uint32_t style;
    int32_t size;
    uint32_t color;
    std::u16string text;
    std::vector<int32_t> x;
    int32_t y, clipLeft, clipRight;
  };
  void DrawHostText(HostContext* context, const HostTextRun& run) override;
  std::vector<TextRunCall> textRuns;
  // Counts glyph advances without logging them (for benchmarks).
  bool logGlyphAdvances = true;
  int64_t glyphAdvanceCalls = 0;
  std::vector<std::string> withdrawn;

  // The engine's script utilities. A clip's element answers the replies of
  // "ForwardSpriteToElement"; tweens are logged as "CreateTween" {element,
  // keep, begin, end, duration, point1, point2} with their texts kept in
  // tweens, and answer the replies of "CreateTween"; released tweens are
  // logged as "HostClassOp3" {handle}. Localised text is logged with the
  // argument count, its key and arguments kept in textRequests, and
  // answers localizedText while the reply of "LocalizedText" is not 0.
  // The clock answers the replies of "MicroSeconds"; class names answer
  // hostClasses[name] (none: null).
  struct TweenCall {
    std::string property, easing;
    bool hasCompletion;
    std::u16string completion;
  };
  void* ForwardSpriteToElement(HostContext* context, SpriteInstance* sprite) override;
  void* CreateTween(HostContext* context, const TweenRequest& request) override;
  void HostClassOp3(HostContext* context, void* tween) override;
  bool LocalizedText(HostContext* context, const char16_t* key, const char16_t* const* args, int32_t count,
                     const char16_t** text) override;
  uint64_t MicroSeconds(HostContext* context) override;
  void* ResolveHostClass(HostContext* context, const char* name) override;
  std::vector<TweenCall> tweens;
  std::vector<std::vector<std::u16string>> textRequests;
  std::u16string localizedText;
  std::map<std::string, uintptr_t> hostClasses;

  // The host's code page is Latin-1 here (each byte one character, each
  // UTF-16 unit narrowed to its low byte) while convertsCodePage is set;
  // logged as "SendNarrow" and "SendWide" with the text's length.
  int32_t SendNarrow(HostContext* context, const char* text, TextSink* sink) override;
  int32_t SendWide(HostContext* context, const char16_t* text, TextSink* sink) override;
  bool convertsCodePage = true;

  // Clip identifiers: kept by handle with their text, logged as
  // "CreateHostObject" and "ReleaseSpriteHostObject" {handle}.
  void* CreateHostObject(HostContext* context, const char16_t* text) override;
  const char16_t* HostObjectText(HostContext* context, void* object) override;
  void ReleaseSpriteHostObject(HostContext* context, void* object) override;
  // Host objects handed to the release queue, logged as "QueueHostObject"
  // {object}.
  void QueueHostObject(HostContext* context, void* object) override;
  const std::map<uintptr_t, std::u16string>& LiveHostObjects() const { return hostObjects_; }

  // Host assets by name: images answer the handle images[name] (none:
  // null), atlases the replies of "HostLoadAtlas"; an atlas knows the
  // entries of atlasImages[{atlas handle, name}]. The names asked for are
  // kept in order. Movies handed over are kept with their slot.
  struct AtlasImage {
    uintptr_t image;
    int32_t matrix[6];
    uint32_t word;
  };
  void* HostImageByName(HostContext* context, const char* name) override;
  void* HostLoadAtlas(HostContext* context, const char* first, const char* second) override;
  bool AtlasFindImage(HostContext* context, void* atlas, const char* name, void** image, int32_t matrix[6],
                      uint32_t* atlasWord) override;
  void CopyIntoHostBuffer(HostContext* context, const uint8_t* bytes, int32_t length, void* hostRecord,
                          int32_t slot) override;
  // Named assets answer assets[name] (none: null); the names asked for are
  // kept in order.
  void* HostAssetByName(HostContext* context, const char* name) override;
  // Logged as "ReleaseNamedAsset" and "ReleaseAtlas" {handle}, and
  // "SpriteDestroyed" with no arguments.
  void ReleaseNamedAsset(HostContext* context, void* asset) override;
  void ReleaseAtlas(HostContext* context, void* atlas) override;
  void SpriteDestroyed(HostContext* context, SpriteInstance* sprite) override;
  std::map<std::string, uintptr_t> assets;
  std::vector<std::string> assetNames;
  std::map<std::string, uintptr_t> images;
  std::map<std::pair<uintptr_t, std::string>, AtlasImage> atlasImages;
  std::vector<std::string> imageNames, atlasNames, atlasLookups;
  struct HostBuffer {
    std::vector<uint8_t> bytes;
    void* record;
    int32_t slot;
  };
  std::vector<HostBuffer> hostBuffers;

  // Sounds played are logged as "PlaySound" {handle, loops, offset} and
  // answer "PlaySound" (default 0); stops as "SoundStopped".
  int32_t PlaySound(HostContext* context, void* sound, int32_t loops, int32_t offset) override;
  void SoundStopped(HostContext* context) override;

  // Host fonts: fonts[name] gives the handle (none: null) with its status
  // and glyph data (a DefineFont3 body after the id; empty: none). Names
  // asked for and handles released are kept in order, as are the
  // importer/library pairs of resolved imports.
  struct HostFont {
    uintptr_t handle;
    int32_t status;
    std::vector<uint8_t> data;
  };
  void* HostFontByName(HostContext* context, const char* name, SpriteInstance* movie) override;
  int32_t HostFontStatus(void* font) override;
  const uint8_t* HostFontData(HostContext* context, void* font, int32_t* size) override;
  void HostReleaseFont(HostContext* context, void* font) override;
  // A host font's flags and values answer the replies "IsFontFlagA",
  // "FontFlagB", "FontExtraValue" (below 0: none) and "GlyphBounds.ascent"/
  // ".descent"; each call is logged with its font handle (and pixel size).
  uint8_t IsFontFlagA(HostContext* context, void* font) override;
  uint8_t FontFlagB(HostContext* context, void* font) override;
  bool FontExtraValue(HostContext* context, void* font, uint16_t* value) override;
  void GlyphBounds(HostContext* context, void* font, int32_t sizePixels, int32_t* ascent, int32_t* descent) override;
  void ImportsResolved(HostContext* context, SpriteInstance* importer, SpriteInstance* library) override;
  std::map<std::string, HostFont> fonts;
  std::vector<std::string> fontNames;
  std::vector<uintptr_t> releasedFonts;
  std::vector<std::pair<SpriteInstance*, SpriteInstance*>> resolvedImports;

  // Transfers: each open is kept (url, header text, post data, method)
  // with the serial handed out; the host accepts while acceptTransfers is
  // set. Closed serials and host urls (url, window) are kept in order.
  struct OpenedTransfer {
    uint32_t serial;
    std::string url, headers, postData;
    int32_t method;
  };
  bool StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) override;
  void CloseTransfer(HostContext* context, uint32_t serial) override;
  // Keeps the url and window, and logs the input kind and count.
  void GetURL(HostContext* context, const char* url, const char* window, const char* postData, int32_t postLength,
              uint16_t inputKind, uint32_t inputCount) override;
  bool acceptTransfers = true;
  std::vector<OpenedTransfer> transfers;
  std::vector<uint32_t> closedTransfers;
  std::vector<std::pair<std::string, std::string>> hostUrls;

  // Argument lists: the API type of each item as it was set, and the
  // result value a list hands back (null: none).
  struct ArgList {
    std::vector<int32_t> types;
  };
  const std::vector<int32_t>& LastListTypes() const { return lastListTypes_; }
  const PlyxApiValue* listResult = nullptr;
  int32_t LiveLists() const { return liveLists_; }

  // Queues a reply for the named call.
  void Reply(const std::string& name, int64_t value) { replies_[name].push_back(value); }
  const std::vector<Call>& Calls() const { return calls_; }
  // The calls of one name, in order.
  std::vector<Call> CallsNamed(const std::string& name) const;
  void ClearCalls() { calls_.clear(); }

 private:
  int64_t Answer(const std::string& name);
  void Log(const std::string& name, std::vector<int64_t> args) { calls_.push_back(Call{name, std::move(args)}); }

  std::vector<Call> calls_;
  std::vector<int32_t> lastListTypes_;
  int32_t liveLists_ = 0;
  std::map<std::string, std::deque<int64_t>> replies_;
  std::map<std::string, int64_t> lastReply_;
  std::map<uintptr_t, VertexBuffer> vertexBuffers_;
  std::map<uintptr_t, std::vector<uint8_t>> gradients_;
  std::map<uintptr_t, std::u16string> hostObjects_;
  uintptr_t nextBuffer_ = 0x1000;
};

// The host's frame brackets: counts them and agrees to draw while agree is
// set. Its time service answers only when switched on: the current time is
// nowMs and local time is UTC plus offsetMs, plus summerMs within
// [summerFrom, summerTo) (UTC), never the machine's zone.
class FrameHost final : public PlyxHost {
 public:
  bool BeginFrame() override {
    ++begun;
    return agree;
  }
  void EndFrame() override { ++ended; }
  int32_t HostTimeService(int64_t* utc) override {
    if (!timeService) return -1;
    *utc = nowMs;
    return 0;
  }
  int32_t HostTimeService(const int64_t* utc, int64_t* local) override {
    if (!timeService) return -1;
    *local = *utc + offsetMs + (*utc >= summerFrom && *utc < summerTo ? summerMs : 0);
    return 0;
  }
  bool agree = true;
  int begun = 0, ended = 0;
  bool timeService = false;
  int64_t nowMs = 0, offsetMs = 0;
  int64_t summerFrom = 0, summerTo = 0, summerMs = 0;
};

// A host context and memory context for a player in a test: the context
// has no pools, so every block goes to the counted heap callbacks.
struct TestHost {
  MemContext memory;
  RecordingPort port;
  HostContext context;
  TestHost() {
    context.port = &port;
    context.memContext = &memory;
  }
};

}  // namespace plyx::testsupport
