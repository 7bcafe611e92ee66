#pragma once
// The core's one route to its host. Every host service the core needs goes
// through a virtual of PortLayer, bound per player through its host context;
// a player without a host context or without a port layer gets null, 0 or
// false from every call-out.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class PlayerCore;
class SpriteInstance;
class ScriptObject;
class PlyxApiValue;
struct PlyxPool;
struct HostContext;
struct ColorTransform;
struct TransferOpen;
class TransferManager;
class TextSink;

class PortLayer {
 public:
  virtual ~PortLayer() = default;

  // Passes a player error code on to the host-facing player's result.
  virtual void ReportError(PlayerCore* player, int32_t code) = 0;
  // Re-arms the host's frame timer with an interval in milliseconds.
  virtual void SetFrameInterval(HostContext* context, int32_t intervalMs) = 0;
  // The host's wall clock in milliseconds.
  virtual int64_t GetMilliseconds() = 0;
  // The host-facing player's frame time stamp in milliseconds.
  virtual int64_t GetTimeMs(HostContext* context) = 0;
  // A script ran past the time limit: true aborts it, false lets it run
  // another full period.
  virtual bool ConfirmAbortScript(PlayerCore* player) = 0;
  // Gives a movie buffer that the host supplied back to it.
  virtual void ReleaseMovieBuffer(HostContext* context, void* buffer) = 0;
  // True while the host holds a request of its own for the movie (the tag
  // being read is retried later).
  virtual bool HostHoldsMovie(HostContext* context, SpriteInstance* movie) = 0;
  // True while the host blocks the movie.
  virtual bool HostBlocksMovie(HostContext* context, SpriteInstance* movie) = 0;
  // A host sound from its tag bytes: above 0 success (the handle is set),
  // -2 failure, -3 no sound.
  virtual int32_t HostCreateSound(HostContext* context, const uint8_t* bytes, int32_t length, void** handle,
                                  SpriteInstance* sprite) = 0;
  virtual void ReleaseSound(HostContext* context, void* sound) = 0;

  // Classes the host defines: argument lists of API values, the host
  // object of a construction, method calls and the release of the object.
  virtual void* NewHostArgList(HostContext* context, int32_t count) = 0;
  virtual void SetHostListItem(void* list, int32_t index, const PlyxApiValue& value) = 0;
  virtual void* HostClassCreate(HostContext* context, ScriptObject* self, uint32_t classWord, void* list) = 0;
  virtual void HostClassOp2(HostContext* context, void* nativeData, uint32_t method, void* list) = 0;
  // The list's result value, or null.
  virtual const PlyxApiValue* HostArgListResult(void* list) = 0;
  virtual void FreeHostArgList(void* list) = 0;
  virtual void HostClassOp1(HostContext* context, void* hostObject) = 0;
  // The host's own classes join a domain's new global object; a host
  // without classes adds nothing.
  virtual void RegisterHostClasses(PlayerCore* /*player*/, ScriptObject* /*global*/) {}
  // Copies at most 127 characters of the host's platform text into the
  // 128-byte buffer and answers 1; anything else means none.
  virtual int32_t GetHostText(PlayerCore* player, char* buffer) = 0;
  // A device command the host answers: its arguments (UTF-8) and a buffer
  // of resultSize bytes for the answer's text; the host's 16-bit result
  // (-1 when it does not answer such commands).
  virtual int32_t FSCommand2CallWithResult(HostContext* context, uint32_t count, const char* const* args,
                                           char* result, uint32_t resultSize) {
    (void)context;
    (void)count;
    (void)args;
    (void)result;
    (void)resultSize;
    return -1;
  }
  // The plain form of a device command (the same arguments, no answer
  // text asked for): the host's 16-bit result, -1 when it does not answer
  // such commands.
  virtual int32_t FSCommand2Call(HostContext* context, uint32_t count, const char* const* args, char* result,
                                 uint32_t resultSize) {
    (void)context;
    (void)count;
    (void)args;
    (void)result;
    (void)resultSize;
    return -1;
  }
  // A host function called from script: the arguments and the result are
  // API values; 1 when the host handled the call, 0 when it has no such
  // function.
  virtual int32_t ExternalCall(PlayerCore* player, uint32_t count, const PlyxApiValue* args, PlyxApiValue* result) {
    (void)player;
    (void)count;
    (void)args;
    (void)result;
    return 0;
  }
  // A named host function of the in-house script classes: 1 on success,
  // 0 when the host has none of that name.
  virtual int32_t CallHostFunction(HostContext* context, const char* name, uint32_t count, const PlyxApiValue* args,
                                   PlyxApiValue* result) {
    (void)context;
    (void)name;
    (void)count;
    (void)args;
    (void)result;
    return 0;
  }
  // The API value a host value handle holds; null for none.
  virtual const PlyxApiValue* GetHandleValue(void* handle) {
    (void)handle;
    return nullptr;
  }
  // The named fixed-size pool of the memory context's pool set (created on
  // first request with the element size and alignment), or null when the
  // context serves every block from the heap.
  virtual PlyxPool* GetNamedPool(MemContext* memory, const char* name, uint32_t size, uint32_t alignment) = 0;
  // Opens a resolved url in a browser window of the host; post data may be
  // null. The input kind and count are those of the user input that led
  // to the request.
  virtual void OpenUrlInWindow(HostContext* context, const char* url, const char* window, const char* postData,
                               int32_t postLength, uint16_t inputKind, uint32_t inputCount) = 0;

  // Rendering. A port that does not draw keeps these: it makes no vertex
  // buffers, so nothing is tessellated for it.
  // A host vertex buffer holding count vertices of vertexSize bytes (8:
  // x, y floats; 12: x, y and an ARGB colour), copied from vertices; null
  // when the host cannot make one.
  virtual void* CreateVertexBuffer(HostContext* context, const void* vertices, uint32_t count,
                                   uint32_t vertexSize) {
    (void)context;
    (void)vertices;
    (void)count;
    (void)vertexSize;
    return nullptr;
  }
  // Gives back a resource the host made (a vertex buffer).
  virtual void ReleaseRenderResource(HostContext* context, void* resource) {
    (void)context;
    (void)resource;
  }
  // The render state's setters: draw what is pending; the solid colour;
  // the texture of bitmap fills (smoothing, kind 1 bitmap / 0 gradient,
  // the texture flag); the host's own texture flag; the gradient ramp
  // with its entry count; the colour transform with the internal blend
  // code; clamping of texture coordinates; the mask test.
  virtual void FlushPrimitives(HostContext* context) { (void)context; }
  virtual void SetColor(HostContext* context, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    (void)context;
    (void)r;
    (void)g;
    (void)b;
    (void)a;
  }
  virtual void SetTexture(HostContext* context, void* texture, bool smoothing, uint8_t kind, uint8_t flag) {
    (void)context;
    (void)texture;
    (void)smoothing;
    (void)kind;
    (void)flag;
  }
  virtual void SetSpecialTextureFlag(HostContext* context, uint8_t flag) {
    (void)context;
    (void)flag;
  }
  virtual void SetRamp(HostContext* context, void* ramp, uint32_t entries) {
    (void)context;
    (void)ramp;
    (void)entries;
  }
  virtual void SetColorTransform(HostContext* context, const ColorTransform* transform, int32_t blend) {
    (void)context;
    (void)transform;
    (void)blend;
  }
  virtual void SetTextureAddressing(HostContext* context, bool clampU, bool clampV) {
    (void)context;
    (void)clampU;
    (void)clampV;
  }
  virtual void EnableMaskTest(HostContext* context) { (void)context; }
  virtual void DisableMaskTest(HostContext* context) { (void)context; }
  // A mask pass: what is drawn between begin and end goes to the host's
  // mask buffer; separate marks the start of the next nesting level.
  virtual void BeginMaskDefinition(HostContext* context) { (void)context; }
  virtual void SeparateMaskItems(HostContext* context) { (void)context; }
  virtual void EndMaskDefinition(HostContext* context) { (void)context; }
  // Transform stacks: 0 world, 1 texture. The matrix is a, b, c, d, tx, ty
  // in pixels.
  virtual void SetTransform2D(HostContext* context, int32_t stack, const float* matrix) {
    (void)context;
    (void)stack;
    (void)matrix;
  }
  // The matrix stacks one step at a time: select a stack (0 world, any
  // other value texture), set its top to a, b, c, d, tx, ty, push a copy
  // of the top, pop it (the stack's new depth), and post-multiply the top
  // by a scale or a translation.
  virtual void SelectMatrix(HostContext* context, int32_t stack) {
    (void)context;
    (void)stack;
  }
  virtual void SetMatrix2D(HostContext* context, const float* matrix) {
    (void)context;
    (void)matrix;
  }
  virtual void PushMatrix(HostContext* context) { (void)context; }
  virtual uint32_t PopMatrix(HostContext* context) {
    (void)context;
    return 0;
  }
  virtual void ScaleMatrix(HostContext* context, float x, float y, float z) {
    (void)context;
    (void)x;
    (void)y;
    (void)z;
  }
  virtual void TranslateMatrix(HostContext* context, float x, float y, float z) {
    (void)context;
    (void)x;
    (void)y;
    (void)z;
  }
  // Draws vertexCount vertices of a vertex buffer: mode 0 a triangle list,
  // 1 a strip.
  virtual void DrawVertexBuffer(HostContext* context, void* buffer, uint32_t vertexCount, bool antialiased,
                                int32_t mode) {
    (void)context;
    (void)buffer;
    (void)vertexCount;
    (void)antialiased;
    (void)mode;
  }
  // The host's class of a texture or ramp (0, 1 or 2), which picks the
  // modulation colour of textured fills.
  virtual int32_t GetTextureClass(HostContext* context, void* textureOrRamp) {
    (void)context;
    (void)textureOrRamp;
    return 2;
  }
  // A host gradient from the 82-byte ramp record; null when the host
  // cannot make one.
  virtual void* HostCreateGradient(HostContext* context, const uint8_t* record) {
    (void)context;
    (void)record;
    return nullptr;
  }
  virtual void ReleaseGradient(HostContext* context, void* gradient) {
    (void)context;
    (void)gradient;
  }
  // A host texture of a bitmap's pixels (width x height 0xAARRGGBB words,
  // not premultiplied, top row first) for bitmap fills; null when the host
  // cannot make one. The core lets go of it with QueueHostObject.
  virtual void* HostCreateBitmap(HostContext* context, const uint32_t* pixels, int32_t width, int32_t height) {
    (void)context;
    (void)pixels;
    (void)width;
    (void)height;
    return nullptr;
  }
  // The host's two resource-shortage flags.
  virtual void ViewportOverflow(HostContext* context, bool* first, bool* second) {
    (void)context;
    *first = false;
    *second = false;
  }
  // The end of a rendered frame.
  virtual void EndMovieRender(HostContext* context) { (void)context; }

  // Device fonts of text fields. The advance of a character of a face
  // (style bits 0x1 bold, 0x2 italic) in pixels at a pixel size and device
  // scale, 0 for size 0; the ascent, descent and leading of the face at a
  // size in twips, in twips (all zero when the host has no such font).
  virtual int32_t GlyphAdvance(HostContext* context, const char* face, uint32_t style, uint16_t code,
                               int32_t sizePixels, float scale) {
    (void)context;
    (void)face;
    (void)style;
    (void)code;
    (void)sizePixels;
    (void)scale;
    return 0;
  }
  virtual void FontMetrics(HostContext* context, const char* face, uint32_t style, int32_t sizeTwips,
                           int32_t* ascent, int32_t* descent, int32_t* leading) {
    (void)context;
    (void)face;
    (void)style;
    (void)sizeTwips;
    *ascent = *descent = *leading = 0;
  }
  // A run of device-font text of a field, drawn by the host with its own
  // glyph textures after what is pending: the transform set last maps
  // quarter pixels (four to the pixel) from the field's origin; x (one per
  // code), y (the baseline) and the clip range are device twips from that
  // origin. Colour bytes r, g, b, a.
  struct HostTextRun {
    const char* face;
    uint32_t style;
    int32_t sizeTwips;
    uint8_t rgba[4];
    const uint16_t* codes;
    const int32_t* x;
    uint32_t count;
    int32_t y;
    int32_t clipLeft;
    int32_t clipRight;
  };
  virtual void DrawHostText(HostContext* context, const HostTextRun& run) {
    (void)context;
    (void)run;
  }
  // What the host tells of one of its fonts (a HostFontByName handle), 0
  // or false without one: flag A, it renders the font itself; flag B, the
  // font passes the text-field listeners' group test; the font's extra
  // value (its default character) when it carries one; its ascent and
  // descent at a pixel size, in twips (zero for size 0).
  virtual uint8_t IsFontFlagA(HostContext* context, void* font) {
    (void)context;
    (void)font;
    return 0;
  }
  virtual uint8_t FontFlagB(HostContext* context, void* font) {
    (void)context;
    (void)font;
    return 0;
  }
  virtual bool FontExtraValue(HostContext* context, void* font, uint16_t* value) {
    (void)context;
    (void)font;
    (void)value;
    return false;
  }
  virtual void GlyphBounds(HostContext* context, void* font, int32_t sizePixels, int32_t* ascent,
                           int32_t* descent) {
    (void)context;
    (void)font;
    (void)sizePixels;
    *ascent = *descent = 0;
  }
  // Host assets named by the exporter's tags: an image by name, an atlas
  // by its two names, an image looked up in a loaded atlas (its handle,
  // the image matrix as six 16.16 words and the atlas word; false when the
  // atlas does not know the name). Null or false when the host has none.
  virtual void* HostImageByName(HostContext* context, const char* name) {
    (void)context;
    (void)name;
    return nullptr;
  }
  virtual void* HostLoadAtlas(HostContext* context, const char* first, const char* second) {
    (void)context;
    (void)first;
    (void)second;
    return nullptr;
  }
  virtual bool AtlasFindImage(HostContext* context, void* atlas, const char* name, void** image, int32_t matrix[6],
                              uint32_t* atlasWord) {
    (void)context;
    (void)atlas;
    (void)name;
    (void)image;
    (void)matrix;
    (void)atlasWord;
    return false;
  }
  // A named asset of the exporter's tag by its name; null when the host has
  // none.
  virtual void* HostAssetByName(HostContext* context, const char* name) {
    (void)context;
    (void)name;
    return nullptr;
  }
  // A destroyed sprite's host resource list and its render-options object
  // go back to the host.
  virtual void ReleaseSpriteResource(HostContext* context, void* handle) {
    (void)context;
    (void)handle;
  }
  virtual void ReleaseRenderOptions(HostContext* context, void* handle) {
    (void)context;
    (void)handle;
  }
  // A host object the core lets go of (a bitmap's host texture) joins the
  // host's queue of objects to release; the host frees it when it is safe.
  virtual void QueueHostObject(HostContext* context, void* object) {
    (void)context;
    (void)object;
  }
  // A movie's named assets and atlases go back to the host when the movie
  // goes; the host hears of every clip that goes.
  virtual void ReleaseNamedAsset(HostContext* context, void* asset) {
    (void)context;
    (void)asset;
  }
  virtual void ReleaseAtlas(HostContext* context, void* atlas) {
    (void)context;
    (void)atlas;
  }
  virtual void SpriteDestroyed(HostContext* context, SpriteInstance* sprite) {
    (void)context;
    (void)sprite;
  }
  // Sound playback: a host sound starts with its loop count and start
  // offset (1 started, 0 not ready); sounds that are not host sounds are
  // never played (-1); the host hears when the current sound stops.
  virtual int32_t PlaySound(HostContext* context, void* sound, int32_t loops, int32_t offset) {
    (void)context;
    (void)sound;
    (void)loops;
    (void)offset;
    return 0;
  }
  virtual void SoundStopped(HostContext* context) { (void)context; }

  // Fonts the host supplies by name: the handle (null when none), its
  // status (0 failed, 1 loading, 2 ready), its glyph data as the body of a
  // DefineFont3 tag after the id (null when none), and its release.
  virtual void* HostFontByName(HostContext* context, const char* name, SpriteInstance* movie) {
    (void)context;
    (void)name;
    (void)movie;
    return nullptr;
  }
  virtual int32_t HostFontStatus(void* font) {
    (void)font;
    return 0;
  }
  virtual const uint8_t* HostFontData(HostContext* context, void* font, int32_t* size) {
    (void)context;
    (void)font;
    *size = 0;
    return nullptr;
  }
  virtual void HostReleaseFont(HostContext* context, void* font) {
    (void)context;
    (void)font;
  }
  // A movie's imports from a library were resolved (exporter mode 2 and up).
  virtual void ImportsResolved(HostContext* context, SpriteInstance* importer, SpriteInstance* library) {
    (void)context;
    (void)importer;
    (void)library;
  }
  // Hands a movie the player wrote in memory to the host, which copies it
  // into its record (slot 1: the atlas-image movie, 0: the named one).
  virtual void CopyIntoHostBuffer(HostContext* context, const uint8_t* bytes, int32_t length, void* hostRecord,
                                  int32_t slot) {
    (void)context;
    (void)bytes;
    (void)length;
    (void)hostRecord;
    (void)slot;
  }

  // Transfers: the host opens one for the serial (true when accepted; its
  // progress then comes back as transfer events of the player) and is told
  // when the core is done with it. Host urls ("FSCommand:" and browser
  // urls) go to GetURL with the window name, the post data and the input
  // kind and count of the moment they were requested.
  virtual bool StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) {
    (void)context;
    (void)open;
    (void)serial;
    return false;
  }
  virtual void CloseTransfer(HostContext* context, uint32_t serial) {
    (void)context;
    (void)serial;
  }
  virtual void GetURL(HostContext* context, const char* url, const char* window, const char* postData,
                      int32_t postLength, uint16_t inputKind, uint32_t inputCount) {
    (void)context;
    (void)url;
    (void)window;
    (void)postData;
    (void)postLength;
    (void)inputKind;
    (void)inputCount;
  }

  // Extended events: the host learns of a name scripts listen to (above 0:
  // accepted) and of its withdrawal once its last listener left.
  virtual int32_t AnnounceExtendedEvent(HostContext* context, const char* name) {
    (void)context;
    (void)name;
    return 0;
  }
  virtual void WithdrawExtendedEvent(HostContext* context, const char* name) {
    (void)context;
    (void)name;
  }

  // The engine's own script utilities. A tween of an element's property
  // that the host animates: the new tween's handle, or null.
  struct TweenRequest {
    void* element = nullptr;
    const char* property = nullptr;  // UTF-8
    const char* easing = nullptr;    // UTF-8
    double begin = 0, end = 0, duration = 0, point1 = 0, point2 = 0;
    bool keep = false;
    const char16_t* completion = nullptr;  // the completion handler's name, or null
  };
  // The host's element handle of a clip, made on first use; null when the
  // host has none. A host that counts uses of its handles hands one over
  // to the CreateTween that follows.
  virtual void* ForwardSpriteToElement(HostContext* context, SpriteInstance* sprite) {
    (void)context;
    (void)sprite;
    return nullptr;
  }
  virtual void* CreateTween(HostContext* context, const TweenRequest& request) {
    (void)context;
    (void)request;
    return nullptr;
  }
  // A kept tween's script object went: its handle goes back.
  virtual void HostClassOp3(HostContext* context, void* tween) {
    (void)context;
    (void)tween;
  }
  // Localised text of a key with its arguments (UTF-16). True with *text
  // set to the host's text, valid until the host's next call.
  virtual bool LocalizedText(HostContext* context, const char16_t* key, const char16_t* const* args,
                             int32_t count, const char16_t** text) {
    (void)context;
    (void)key;
    (void)args;
    (void)count;
    (void)text;
    return false;
  }
  // The host's high-resolution counter in microseconds.
  virtual uint64_t MicroSeconds(HostContext* context) {
    (void)context;
    return 0;
  }
  // The host's class handle of a script class name; null when unknown.
  virtual void* ResolveHostClass(HostContext* context, const char* name) {
    (void)context;
    (void)name;
    return nullptr;
  }

  // The host's code page: an 8-bit text of it handed to the sink as
  // UTF-16 (SendNarrow), or a UTF-16 text handed to it in the code page
  // (SendWide); 1 when the sink took the text. A host without a code page
  // converts nothing.
  virtual int32_t SendNarrow(HostContext* context, const char* text, TextSink* sink) {
    (void)context;
    (void)text;
    (void)sink;
    return 0;
  }
  virtual int32_t SendWide(HostContext* context, const char16_t* text, TextSink* sink) {
    (void)context;
    (void)text;
    (void)sink;
    return 0;
  }

  // A clip's host identifier (its "plyxDPSId"): made by the host from a
  // UTF-16 text (null when the host keeps none), its text (UTF-16, owned
  // by the host; null when none), and its release when replaced or when
  // the clip goes.
  virtual void* CreateHostObject(HostContext* context, const char16_t* text) {
    (void)context;
    (void)text;
    return nullptr;
  }
  virtual const char16_t* HostObjectText(HostContext* context, void* object) {
    (void)context;
    (void)object;
    return nullptr;
  }
  virtual void ReleaseSpriteHostObject(HostContext* context, void* object) {
    (void)context;
    (void)object;
  }
};

// The host's table of operations for a player: drawing brackets (drawing
// happens only when BeginFrame answers true) and its time service, which
// fills the current UTC time in milliseconds or converts a UTC time to local
// time; a negative status is a failure.
class PlyxHost {
 public:
  virtual ~PlyxHost() = default;
  virtual bool BeginFrame() = 0;
  virtual void EndFrame() = 0;
  virtual int32_t HostTimeService(int64_t* utcMs) = 0;
  virtual int32_t HostTimeService(const int64_t* utcMs, int64_t* localMs) = 0;
};

// A native method group of the host's set-up: its id and its handler.
struct NativeCall;
using NativeHandler = void (*)(NativeCall& call, uint32_t nativeData);
struct NativeGroup {
  uint32_t id = 0;
  NativeHandler handler = nullptr;
};

// A media type the host supports.
struct HostMediaType {
  int32_t kind = 0;
  const char* text = nullptr;
};

// What the core reads of its host's per-player context.
struct HostContext {
  // Options word bits the core reads.
  static constexpr uint32_t kFourWayKeys = 0x1;
  static constexpr uint32_t kDeviceCommands = 0x10;
  static constexpr uint32_t kStartupShutdownEvents = 0x40;  // together with 0x10
  static constexpr uint32_t kWideText = 0x400;
  static constexpr uint32_t kActionsEveryAdvance = 0x20000000;

  uint32_t options = 0;
  uint8_t cacheReset = 0;
  const HostMediaType* mediaTypes = nullptr;
  uint32_t mediaTypeCount = 0;
  void* loaderList = nullptr;
  uint32_t frameCounter = 0;
  uint16_t nativeGroupCount = 0;
  const NativeGroup* nativeGroups = nullptr;
  uint32_t maxVertices = 0;
  uint32_t qualityBits = 0;
  PlyxHost* host = nullptr;
  PortLayer* port = nullptr;
  MemContext* memContext = nullptr;
  // The transfer manager shared by the players of one memory context; null:
  // each player keeps its own.
  TransferManager* transfers = nullptr;
  // The player living on this context; the core clears it after shutdown.
  PlayerCore* player = nullptr;

  bool WideText() const { return (options & kWideText) != 0; }
  bool WantsStartupShutdown() const {
    return (options & (kDeviceCommands | kStartupShutdownEvents)) == (kDeviceCommands | kStartupShutdownEvents);
  }
};

}  // namespace plyx
