/*
 * Plays the host's side of the player's port layer in tests. A test first queues replies or sets
 * the public fields; a call from the player then typically logs its name and integer arguments,
 * takes its result from Answer or a field, and leaves copies of texts and buffers for the test to
 * inspect. Some lookups and notices are kept only in their own vectors and do not show up in
 * Calls(). Vertex buffers, gradients, bitmaps and host objects share the counter nextBuffer_,
 * whose values are cast to pointers and must not be dereferenced; argument lists, by contrast, are
 * real heap objects that have to be freed.
 */
#include "testsupport/plyx/recordingport.h"

#include "plyx/core/port/textrequest.h"

#include "plyx/core/loading/transfer.h"

#include <cmath>
#include <cstring>

#include "plyx/host/runtime/plyxmem.h"

#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx::testsupport {

// Each reply moves from the queue to lastReply_ as it is taken, so the value to repeat outlives
// the queue. Replies 5 and 7 answer 5, 7, 7, and a 9 queued after that is the next answer.
// ClearCalls leaves this state alone.
int64_t RecordingPort::Answer(const std::string& name) {
  auto it = replies_.find(name);
  if (it != replies_.end() && !it->second.empty()) {
    lastReply_[name] = it->second.front();
    it->second.pop_front();
  }
  // The lookup uses find instead of operator[] so that an unscripted name gains no entry;
  // HostCreateGradient relies on a missing entry meaning that no reply was ever given.
  auto last = lastReply_.find(name);
  return last == lastReply_.end() ? 0 : last->second;
}

std::vector<RecordingPort::Call> RecordingPort::CallsNamed(const std::string& name) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

// The result buffer is written only for a reply above 0, and the text is cut to leave room for the
// terminator: a resultSize of 4 and the answer "abcdef" give "abc".
int32_t RecordingPort::FSCommand2CallWithResult(HostContext* context, uint32_t count, const char* const* args,
                                               char* result, uint32_t resultSize) {
  (void)context;
  Log("FSCommand2CallWithResult", {count, resultSize});
  // The texts are copied, so args need only live for this call. It must hold count strings, none
  // of them null.
  deviceCalls.emplace_back(args, args + count);
  const int32_t answer = static_cast<int32_t>(Answer("FSCommand2CallWithResult"));
  // Testing resultSize here also keeps the unsigned resultSize - 1 below from wrapping round at 0.
  if (answer > 0 && resultSize > 0) {
    const size_t n = deviceAnswer.size() < resultSize - 1 ? deviceAnswer.size() : resultSize - 1;
    deviceAnswer.copy(result, n);
    result[n] = 0;
  }
  return answer;
}

// Pointers go into the log as integers, here and in the other calls, so a test compares them by
// casting its own pointer the same way.
void RecordingPort::ReportError(PlayerCore* player, int32_t code) {
  Log("ReportError", {static_cast<int64_t>(reinterpret_cast<intptr_t>(player)), code});
}

void RecordingPort::SetFrameInterval(HostContext* context, int32_t intervalMs) {
  Log("SetFrameInterval", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), intervalMs});
}

// Every reply other than 0 means yes; with nothing scripted the answer is no.
bool RecordingPort::HostHoldsMovie(HostContext* context, SpriteInstance* movie) {
  Log("HostHoldsMovie", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                         static_cast<int64_t>(reinterpret_cast<intptr_t>(movie))});
  return Answer("HostHoldsMovie") != 0;
}

bool RecordingPort::HostBlocksMovie(HostContext* context, SpriteInstance* movie) {
  Log("HostBlocksMovie", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                          static_cast<int64_t>(reinterpret_cast<intptr_t>(movie))});
  return Answer("HostBlocksMovie") != 0;
}

// The sound bytes are not kept, only their length. The handle is written just for a status above
// 0, so with no reply scripted the caller's handle stays as it was.
int32_t RecordingPort::HostCreateSound(HostContext* context, const uint8_t* bytes, int32_t length, void** handle,
                                       SpriteInstance* sprite) {
  (void)bytes;
  (void)sprite;
  Log("HostCreateSound", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), length});
  const int32_t status = static_cast<int32_t>(Answer("HostCreateSound"));
  // Each successful call yields this same value, so tests cannot tell two sounds apart by handle.
  if (status > 0) *handle = reinterpret_cast<void*>(static_cast<intptr_t>(0x5000));
  return status;
}

void RecordingPort::ReleaseSound(HostContext* context, void* sound) {
  Log("ReleaseSound", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                       static_cast<int64_t>(reinterpret_cast<intptr_t>(sound))});
}

// Allocates a list that the caller has to hand back through FreeHostArgList. Each item starts at
// -99 and keeps that until SetHostListItem replaces it, which shows up items that were skipped.
// The count must not be negative, since the cast would turn it into a huge size.
void* RecordingPort::NewHostArgList(HostContext* context, int32_t count) {
  Log("NewHostArgList", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), count});
  ++liveLists_;
  return new ArgList{std::vector<int32_t>(static_cast<size_t>(count), -99)};
}

// Only the type of the value is kept. The call is logged before the range check, so an index
// outside the list appears in the log but changes nothing.
void RecordingPort::SetHostListItem(void* list, int32_t index, const PlyxApiValue& value) {
  Log("SetHostListItem", {index, value.GetType()});
  auto* l = static_cast<ArgList*>(list);
  if (index >= 0 && static_cast<size_t>(index) < l->types.size()) l->types[static_cast<size_t>(index)] = value.GetType();
}

void* RecordingPort::HostClassCreate(HostContext* context, ScriptObject* self, uint32_t classWord, void* list) {
  (void)self;
  // The types are copied because the list may be freed right after the call; LastListTypes stays
  // readable then. HostClassOp2 overwrites the same field, so a test has to read it between the
  // two.
  lastListTypes_ = static_cast<ArgList*>(list)->types;
  Log("HostClassCreate", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), classWord});
  return reinterpret_cast<void*>(static_cast<intptr_t>(Answer("HostClassCreate")));
}

void RecordingPort::HostClassOp2(HostContext* context, void* nativeData, uint32_t method, void* list) {
  lastListTypes_ = static_cast<ArgList*>(list)->types;
  Log("HostClassOp2", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                       static_cast<int64_t>(reinterpret_cast<intptr_t>(nativeData)), method});
}

// The same listResult is handed out whichever list is asked. The port does not own it, so the test
// must keep the value alive while the player may read it.
const PlyxApiValue* RecordingPort::HostArgListResult(void* list) {
  (void)list;
  Log("HostArgListResult", {});
  return listResult;
}

// The cast back to ArgList is needed for delete to run the right destructor, so the list must come
// from NewHostArgList and be freed once. LiveLists returns to 0 when creations and frees balance.
void RecordingPort::FreeHostArgList(void* list) {
  Log("FreeHostArgList", {});
  --liveLists_;
  delete static_cast<ArgList*>(list);
}

void RecordingPort::HostClassOp1(HostContext* context, void* hostObject) {
  Log("HostClassOp1", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                       static_cast<int64_t>(reinterpret_cast<intptr_t>(hostObject))});
}

// Only a reply of exactly 1 writes the text. At most 127 characters and a terminator are written,
// so the buffer needs up to 128 bytes; the default "TestOS" takes 7.
int32_t RecordingPort::GetHostText(PlayerCore* player, char* buffer) {
  (void)player;
  Log("GetHostText", {});
  const int32_t answer = static_cast<int32_t>(Answer("GetHostText"));
  if (answer == 1) {
    const size_t n = hostText.size() < 127 ? hostText.size() : 127;
    hostText.copy(buffer, n);
    buffer[n] = 0;
  }
  return answer;
}

int64_t RecordingPort::GetMilliseconds() {
  Log("GetMilliseconds", {});
  // The value from before the step is returned: clockMs 100 with a step of 10 reads 100, then 110.
  // Scripted replies are not used up while the clock is on.
  if (useClock) {
    const int64_t now = clockMs;
    clockMs += clockStepMs;
    return now;
  }
  return Answer("GetMilliseconds");
}

bool RecordingPort::ConfirmAbortScript(PlayerCore* player) {
  Log("ConfirmAbortScript", {static_cast<int64_t>(reinterpret_cast<intptr_t>(player))});
  // The counter is used up by the questions: declines of 2 with confirmAbort set answers no, no,
  // yes, and yes from then on until the test sets it again.
  if (declines > 0) {
    --declines;
    return false;
  }
  return confirmAbort;
}

int64_t RecordingPort::GetTimeMs(HostContext* context) {
  Log("GetTimeMs", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context))});
  if (useClock) return clockMs;
  return Answer("GetTimeMs");
}

void RecordingPort::ReleaseMovieBuffer(HostContext* context, void* buffer) {
  Log("ReleaseMovieBuffer",
      {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer))});
}

// The pool comes from the real allocator, so the player works with genuine memory. The name is not
// logged, only the size and alignment.
PlyxPool* RecordingPort::GetNamedPool(MemContext* memory, const char* name, uint32_t size, uint32_t alignment) {
  Log("GetNamedPool", {static_cast<int64_t>(size), static_cast<int64_t>(alignment)});
  return PlyxMem::GetNamedPool(memory, name, size, alignment);
}

// Only the latest url and window survive, whereas GetURL keeps every pair. A null text is stored
// as an empty one, so the two cannot be told apart afterwards.
void RecordingPort::OpenUrlInWindow(HostContext* context, const char* url, const char* window, const char* postData,
                                    int32_t postLength, uint16_t inputKind, uint32_t inputCount) {
  (void)context;
  (void)postData;
  Log("OpenUrlInWindow", {static_cast<int64_t>(postLength), inputKind, inputCount});
  lastUrl = url ? url : "";
  lastWindow = window ? window : "";
}

// The transfer is recorded before the answer is given, so refused ones are in transfers too. The
// post data is copied by its length and may contain zero bytes; the other texts end at their first
// zero.
bool RecordingPort::StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) {
  (void)context;
  Log("StartTransfer", {static_cast<int64_t>(serial)});
  transfers.push_back(OpenedTransfer{serial, open.url ? open.url : "", open.headers ? open.headers : "",
                                     open.postData ? std::string(open.postData, static_cast<size_t>(open.postLength))
                                                   : std::string(),
                                     open.method});
  return acceptTransfers;
}

// The serial is not checked against the opened transfers, so closing one twice leaves two entries.
// Nothing is added to the call log.
void RecordingPort::CloseTransfer(HostContext* context, uint32_t serial) {
  (void)context;
  closedTransfers.push_back(serial);
}

void RecordingPort::GetURL(HostContext* context, const char* url, const char* window, const char* postData,
                           int32_t postLength, uint16_t inputKind, uint32_t inputCount) {
  (void)context;
  (void)postData;
  (void)postLength;
  Log("GetURL", {inputKind, inputCount});
  hostUrls.emplace_back(url ? url : "", window ? window : "");
}

// The vertex bytes are copied, so the caller may reuse its array at once. Refused requests are
// logged as well.
void* RecordingPort::CreateVertexBuffer(HostContext* context, const void* vertices, uint32_t count,
                                        uint32_t vertexSize) {
  (void)context;
  Log("CreateVertexBuffer", {static_cast<int64_t>(count), static_cast<int64_t>(vertexSize)});
  // A count of 2 lets two buffers through and refuses from the third on, since it stays at 0. A
  // negative count matches neither test and never runs out.
  if (vertexBuffersBeforeFailure == 0) return nullptr;
  if (vertexBuffersBeforeFailure > 0) --vertexBuffersBeforeFailure;
  VertexBuffer& b = vertexBuffers_[nextBuffer_];
  b.vertexSize = vertexSize;
  const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
  // One factor is widened before multiplying so that the product is not computed in 32 bits where
  // size_t is wider.
  b.bytes.assign(bytes, bytes + static_cast<size_t>(count) * vertexSize);
  void* handle = reinterpret_cast<void*>(nextBuffer_);
  // Handles run 0x1000, 0x1010 and so on. The counter is never wound back, so a released handle is
  // not given out again.
  nextBuffer_ += 0x10;
  return handle;
}

// Only vertex buffers are dropped here; gradients go through ReleaseGradient. An unknown or
// already released handle is logged and otherwise ignored.
void RecordingPort::ReleaseRenderResource(HostContext* context, void* resource) {
  (void)context;
  Log("ReleaseRenderResource", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(resource))});
  vertexBuffers_.erase(reinterpret_cast<uintptr_t>(resource));
}

// The pointer leads into the map's own entry, so it stays good while other buffers come and go,
// and ends when this buffer is released.
const RecordingPort::VertexBuffer* RecordingPort::VertexBufferOf(const void* handle) const {
  auto it = vertexBuffers_.find(reinterpret_cast<uintptr_t>(handle));
  return it == vertexBuffers_.end() ? nullptr : &it->second;
}

void RecordingPort::FlushPrimitives(HostContext*) { Log("FlushPrimitives", {}); }

void RecordingPort::SetColor(HostContext*, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Log("SetColor", {r, g, b, a});
}

void RecordingPort::SetTexture(HostContext*, void* texture, bool smoothing, uint8_t kind, uint8_t flag) {
  Log("SetTexture", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(texture)), smoothing ? 1 : 0, kind, flag});
}

void RecordingPort::SetSpecialTextureFlag(HostContext*, uint8_t flag) { Log("SetSpecialTextureFlag", {flag}); }

void RecordingPort::SetRamp(HostContext*, void* ramp, uint32_t entries) {
  Log("SetRamp", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(ramp)), entries});
}

void RecordingPort::SetColorTransform(HostContext*, const ColorTransform* t, int32_t blend) {
  std::vector<int64_t> args;
  for (const ColorChannel& c : t->channels) {
    args.push_back(c.multiplier);
    args.push_back(c.offset);
  }
  args.push_back(blend);
  Log("SetColorTransform", std::move(args));
}

void RecordingPort::SetTextureAddressing(HostContext*, bool clampU, bool clampV) {
  Log("SetTextureAddressing", {clampU ? 1 : 0, clampV ? 1 : 0});
}

void RecordingPort::EnableMaskTest(HostContext*) { Log("EnableMaskTest", {}); }
void RecordingPort::DisableMaskTest(HostContext*) { Log("DisableMaskTest", {}); }
void RecordingPort::BeginMaskDefinition(HostContext*) { Log("BeginMaskDefinition", {}); }
void RecordingPort::SeparateMaskItems(HostContext*) { Log("SeparateMaskItems", {}); }
void RecordingPort::EndMaskDefinition(HostContext*) { Log("EndMaskDefinition", {}); }

void RecordingPort::SetTransform2D(HostContext*, int32_t stack, const float* m) {
  // The braces make a list holding the stack value; parentheses would make that many zeros
  // instead. With the six matrix values the entry has seven numbers, a 1.25 being logged as 1250.
  std::vector<int64_t> args{stack};
  for (int i = 0; i < 6; ++i) args.push_back(std::llround(static_cast<double>(m[i]) * 1000.0));
  Log("SetTransform2D", std::move(args));
}

// Takes a snapshot of the buffer at the time of the draw, so the test can still read it after the
// player has released the buffer.
void RecordingPort::DrawVertexBuffer(HostContext*, void* buffer, uint32_t vertexCount, bool antialiased,
                                     int32_t mode) {
  Log("DrawVertexBuffer",
      {static_cast<int64_t>(reinterpret_cast<uintptr_t>(buffer)), vertexCount, antialiased ? 1 : 0, mode});
  std::vector<float> floats;
  if (const VertexBuffer* b = VertexBufferOf(buffer)) {
    // The division drops a partial float at the end: 18 bytes give 4 floats. The bytes are copied
    // over with memcpy because they are stored as plain uint8_t.
    floats.resize(b->bytes.size() / sizeof(float));
    std::memcpy(floats.data(), b->bytes.data(), floats.size() * sizeof(float));
  }
  // An entry is added even when the buffer is unknown, which keeps drawnFloats in step with the
  // logged draws: entry n belongs to draw n, as long as the log is not cleared.
  drawnFloats.push_back(std::move(floats));
}

int32_t RecordingPort::GetTextureClass(HostContext*, void* textureOrRamp) {
  Log("GetTextureClass", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(textureOrRamp))});
  return textureClass;
}

void* RecordingPort::HostCreateGradient(HostContext*, const uint8_t* record) {
  auto scripted = replies_.find("HostCreateGradient");
  // Answer returns 0 for an unscripted call, which would count as a refusal here. So it is asked
  // only if a reply is waiting or was given earlier. A single reply of 0 refuses every gradient
  // from then on; 0 followed by 1 refuses just the first.
  const bool hasReply = (scripted != replies_.end() && !scripted->second.empty()) || lastReply_.count("HostCreateGradient");
  const int64_t ok = hasReply ? Answer("HostCreateGradient") : 1;
  Log("HostCreateGradient", {record[80], record[81]});
  if (!ok) return nullptr;
  // The record must be at least 82 bytes long, and that much is copied, so the caller's memory may
  // go away afterwards.
  gradients_[nextBuffer_].assign(record, record + 82);
  void* handle = reinterpret_cast<void*>(nextBuffer_);
  nextBuffer_ += 0x10;
  return handle;
}

void* RecordingPort::HostCreateBitmap(HostContext*, const uint32_t* pixels, int32_t width, int32_t height) {
  std::vector<int64_t> args = {width, height};
  // The product is formed in 64 bits so that large sizes do not overflow. A 2 by 2 bitmap logs six
  // numbers: both sizes, then four pixels row after row as stored.
  for (int64_t i = 0; i < int64_t{width} * height; ++i) args.push_back(pixels[i]);
  Log("HostCreateBitmap", args);
  void* handle = reinterpret_cast<void*>(nextBuffer_);
  nextBuffer_ += 0x10;
  return handle;
}

// The name is noted before the lookup, so failed requests are listed too. It must not be null, as
// it is turned into a string.
void* RecordingPort::HostImageByName(HostContext*, const char* name) {
  imageNames.push_back(name);
  auto it = images.find(name);
  return it == images.end() ? nullptr : reinterpret_cast<void*>(it->second);
}

int32_t RecordingPort::PlaySound(HostContext*, void* sound, int32_t loops, int32_t offset) {
  Log("PlaySound", {static_cast<int64_t>(reinterpret_cast<intptr_t>(sound)), loops, offset});
  return static_cast<int32_t>(Answer("PlaySound"));
}

void RecordingPort::SoundStopped(HostContext*) { Log("SoundStopped", {}); }

void* RecordingPort::HostFontByName(HostContext*, const char* name, SpriteInstance*) {
  fontNames.push_back(name);
  auto it = fonts.find(name);
  return it == fonts.end() ? nullptr : reinterpret_cast<void*>(it->second.handle);
}

// The fonts are keyed by name, so the handle has to be searched for. An unknown handle answers 0,
// the same as a font whose status is 0.
int32_t RecordingPort::HostFontStatus(void* font) {
  for (const auto& [name, f] : fonts)
    if (reinterpret_cast<void*>(f.handle) == font) return f.status;
  return 0;
}

uint8_t RecordingPort::IsFontFlagA(HostContext*, void* font) {
  Log("IsFontFlagA", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(font))});
  return static_cast<uint8_t>(Answer("IsFontFlagA"));
}

uint8_t RecordingPort::FontFlagB(HostContext*, void* font) {
  Log("FontFlagB", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(font))});
  return static_cast<uint8_t>(Answer("FontFlagB"));
}

// A negative reply means there is no value and leaves the output alone. With nothing scripted the
// reply is 0, so the call succeeds with the value 0.
bool RecordingPort::FontExtraValue(HostContext*, void* font, uint16_t* value) {
  Log("FontExtraValue", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(font))});
  const int64_t answer = Answer("FontExtraValue");
  if (answer < 0) return false;
  *value = static_cast<uint16_t>(answer);
  return true;
}

// Ascent and descent have separate reply queues; a reply queued under plain "GlyphBounds" is not
// read.
void RecordingPort::GlyphBounds(HostContext*, void* font, int32_t sizePixels, int32_t* ascent, int32_t* descent) {
  Log("GlyphBounds", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(font)), sizePixels});
  *ascent = static_cast<int32_t>(Answer("GlyphBounds.ascent"));
  *descent = static_cast<int32_t>(Answer("GlyphBounds.descent"));
}

// The returned pointer leads into the test's own fonts entry and lasts only while that data is
// left unchanged. An entry without data is passed over, and if none fits the size is set to 0.
const uint8_t* RecordingPort::HostFontData(HostContext*, void* font, int32_t* size) {
  for (const auto& [name, f] : fonts) {
    if (reinterpret_cast<void*>(f.handle) != font || f.data.empty()) continue;
    *size = static_cast<int32_t>(f.data.size());
    return f.data.data();
  }
  *size = 0;
  return nullptr;
}

// Only notes the handle. The font stays in fonts, so it can still be looked up by name after its
// release.
void RecordingPort::HostReleaseFont(HostContext*, void* font) { releasedFonts.push_back(reinterpret_cast<uintptr_t>(font)); }

void RecordingPort::ImportsResolved(HostContext*, SpriteInstance* importer, SpriteInstance* library) {
  resolvedImports.emplace_back(importer, library);
}

void* RecordingPort::HostAssetByName(HostContext*, const char* name) {
  assetNames.push_back(name);
  auto it = assets.find(name);
  return it == assets.end() ? nullptr : reinterpret_cast<void*>(it->second);
}

// Both names are joined into one entry, so "a" and "b" are kept as "a|b". Without a scripted reply
// the atlas is null.
void* RecordingPort::HostLoadAtlas(HostContext*, const char* first, const char* second) {
  atlasNames.push_back(std::string(first) + "|" + second);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(Answer("HostLoadAtlas")));
}

// The image is found by atlas handle and name together, so equal names in two atlases stay apart.
// On a miss the name is still recorded, but none of the outputs are written.
bool RecordingPort::AtlasFindImage(HostContext*, void* atlas, const char* name, void** image, int32_t matrix[6],
                                   uint32_t* atlasWord) {
  atlasLookups.push_back(name);
  auto it = atlasImages.find({reinterpret_cast<uintptr_t>(atlas), name});
  if (it == atlasImages.end()) return false;
  *image = reinterpret_cast<void*>(it->second.image);
  for (int i = 0; i < 6; ++i) matrix[i] = it->second.matrix[i];
  *atlasWord = it->second.word;
  return true;
}

// The bytes are copied and length must not be negative. The host record is kept as a bare pointer
// for comparison and is not read.
void RecordingPort::CopyIntoHostBuffer(HostContext*, const uint8_t* bytes, int32_t length, void* hostRecord,
                                       int32_t slot) {
  hostBuffers.push_back(HostBuffer{std::vector<uint8_t>(bytes, bytes + length), hostRecord, slot});
}

void RecordingPort::ReleaseGradient(HostContext*, void* gradient) {
  Log("ReleaseGradient", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(gradient))});
  gradients_.erase(reinterpret_cast<uintptr_t>(gradient));
}

// One reply sets both flags: 2 clears the first and sets the second, 3 sets both. The call itself
// is not logged.
void RecordingPort::ViewportOverflow(HostContext*, bool* first, bool* second) {
  const int64_t flags = Answer("ViewportOverflow");
  *first = (flags & 1) != 0;
  *second = (flags & 2) != 0;
}

void RecordingPort::EndMovieRender(HostContext*) { Log("EndMovieRender", {}); }

int32_t RecordingPort::AnnounceExtendedEvent(HostContext*, const char* name) {
  Log("AnnounceExtendedEvent", {});
  announced.push_back(name ? name : "");
  return static_cast<int32_t>(Answer("AnnounceExtendedEvent"));
}

void RecordingPort::WithdrawExtendedEvent(HostContext*, const char* name) {
  Log("WithdrawExtendedEvent", {});
  withdrawn.push_back(name ? name : "");
}


// Each call uses up a reply and is counted whether or not it is logged. Turning logging off keeps
// the log from growing over long runs.
int32_t RecordingPort::GlyphAdvance(HostContext*, const char*, uint32_t, uint16_t code, int32_t sizePixels, float) {
  ++glyphAdvanceCalls;
  if (logGlyphAdvances) Log("GlyphAdvance", {code, sizePixels});
  return static_cast<int32_t>(Answer("GlyphAdvance"));
}

void RecordingPort::FontMetrics(HostContext*, const char*, uint32_t, int32_t sizeTwips, int32_t* ascent,
                                int32_t* descent, int32_t* leading) {
  Log("FontMetrics", {sizeTwips});
  *ascent = static_cast<int32_t>(Answer("FontMetrics.ascent"));
  *descent = static_cast<int32_t>(Answer("FontMetrics.descent"));
  *leading = static_cast<int32_t>(Answer("FontMetrics.leading"));
}

// Copies the whole run, so its pointers need only last for this call. Both codes and x must hold
// count entries.
void RecordingPort::DrawHostText(HostContext*, const HostTextRun& run) {
  Log("DrawHostText", {run.sizeTwips});
  TextRunCall call;
  call.face = run.face ? run.face : "";
  call.style = run.style;
  call.size = run.sizeTwips;
  // Each byte is widened before the shift, as a large top byte shifted by 24 would not fit a
  // signed int. The bytes 11, 22, 33, 44 (hex) become 0x44332211.
  call.color = uint32_t{run.rgba[0]} | uint32_t{run.rgba[1]} << 8 | uint32_t{run.rgba[2]} << 16 |
               uint32_t{run.rgba[3]} << 24;
  call.text.assign(run.codes, run.codes + run.count);
  call.x.assign(run.x, run.x + run.count);
  call.y = run.y;
  call.clipLeft = run.clipLeft;
  call.clipRight = run.clipRight;
  textRuns.push_back(std::move(call));
}

void* RecordingPort::ForwardSpriteToElement(HostContext* context, SpriteInstance* sprite) {
  (void)context;
  Log("ForwardSpriteToElement", {static_cast<int64_t>(reinterpret_cast<intptr_t>(sprite))});
  return reinterpret_cast<void*>(static_cast<intptr_t>(Answer("ForwardSpriteToElement")));
}

void* RecordingPort::CreateTween(HostContext* context, const TweenRequest& r) {
  (void)context;
  // The numbers are rounded to whole ones for the integer log, so a duration of 0.4 is logged as
  // 0. Tests that need fractions to show must use larger values.
  Log("CreateTween", {static_cast<int64_t>(reinterpret_cast<intptr_t>(r.element)), r.keep ? 1 : 0,
                      std::llround(r.begin), std::llround(r.end), std::llround(r.duration), std::llround(r.point1),
                      std::llround(r.point2)});
  // The extra flag tells a tween without a completion text from one whose text is empty, since
  // both are stored as an empty string.
  tweens.push_back({r.property, r.easing, r.completion != nullptr, r.completion ? r.completion : u""});
  return reinterpret_cast<void*>(static_cast<intptr_t>(Answer("CreateTween")));
}

void RecordingPort::HostClassOp3(HostContext* context, void* tween) {
  (void)context;
  Log("HostClassOp3", {static_cast<int64_t>(reinterpret_cast<intptr_t>(tween))});
}

// Each request is kept as one list with the key first and the arguments behind it. A reply other
// than 0 must be scripted, or the call fails and leaves the text pointer alone. On success the
// pointer leads into localizedText, so changing that field can invalidate it.
bool RecordingPort::LocalizedText(HostContext* context, const char16_t* key, const char16_t* const* args,
                                  int32_t count, const char16_t** text) {
  (void)context;
  Log("LocalizedText", {count});
  std::vector<std::u16string> request{key};
  for (int32_t i = 0; i < count; ++i) request.emplace_back(args[i]);
  textRequests.push_back(std::move(request));
  if (!Answer("LocalizedText")) return false;
  *text = localizedText.c_str();
  return true;
}

// Answers from its own replies even when useClock is set, and is not logged.
uint64_t RecordingPort::MicroSeconds(HostContext* context) {
  (void)context;
  return static_cast<uint64_t>(Answer("MicroSeconds"));
}

void* RecordingPort::ResolveHostClass(HostContext* context, const char* name) {
  (void)context;
  auto it = hostClasses.find(name);
  return it == hostClasses.end() ? nullptr : reinterpret_cast<void*>(it->second);
}

// The sink is called before this returns and gets a pointer to a local string, so it has to copy
// what it wants to keep. The result is 1 only if the sink accepts the text; a null text is sent as
// an empty one.
int32_t RecordingPort::SendNarrow(HostContext*, const char* text, TextSink* sink) {
  const std::string narrow = text ? text : "";
  Log("SendNarrow", {static_cast<int64_t>(narrow.size())});
  if (!convertsCodePage || !sink) return 0;
  std::u16string wide;
  // The step through uint8_t matters where char is signed: byte 0xE9 has to become 0x00E9, not
  // 0xFFE9.
  for (const char c : narrow) wide.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  return sink->AcceptWide(wide.c_str(), static_cast<int32_t>(wide.size())) ? 1 : 0;
}

int32_t RecordingPort::SendWide(HostContext*, const char16_t* text, TextSink* sink) {
  const std::u16string wide = text ? text : u"";
  Log("SendWide", {static_cast<int64_t>(wide.size())});
  if (!convertsCodePage || !sink) return 0;
  std::string narrow;
  // Units above 0xFF lose their high byte, so U+0141 arrives as 0x41, the letter A. Such text does
  // not survive a trip there and back.
  for (const char16_t unit : wide) narrow.push_back(static_cast<char>(unit & 0xFF));
  return sink->AcceptNarrow(narrow.c_str(), static_cast<int32_t>(narrow.size())) ? 1 : 0;
}

void* RecordingPort::CreateHostObject(HostContext*, const char16_t* text) {
  // The counter moves on by just 1 here, so a first object gets 0x1000 and a vertex buffer after
  // it 0x1001. Handles still differ, because the counter only goes up.
  const uintptr_t handle = nextBuffer_++;
  hostObjects_[handle] = text ? text : u"";
  Log("CreateHostObject", {static_cast<int64_t>(handle)});
  return reinterpret_cast<void*>(handle);
}

// The pointer lasts until the object is released. An object with an empty text gives an empty
// string, while null means that the handle is unknown or released.
const char16_t* RecordingPort::HostObjectText(HostContext*, void* object) {
  auto it = hostObjects_.find(reinterpret_cast<uintptr_t>(object));
  return it == hostObjects_.end() ? nullptr : it->second.c_str();
}

void RecordingPort::ReleaseSpriteHostObject(HostContext*, void* object) {
  Log("ReleaseSpriteHostObject", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(object))});
  hostObjects_.erase(reinterpret_cast<uintptr_t>(object));
}

// Queueing is only logged; the object stays in LiveHostObjects until ReleaseSpriteHostObject
// removes it.
void RecordingPort::QueueHostObject(HostContext*, void* object) {
  Log("QueueHostObject", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(object))});
}

// Only logged: the assets entry remains, so the same name resolves to the same handle again.
void RecordingPort::ReleaseNamedAsset(HostContext*, void* asset) {
  Log("ReleaseNamedAsset", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(asset))});
}

// The entries in atlasImages are left in place, so lookups with this handle still succeed
// afterwards.
void RecordingPort::ReleaseAtlas(HostContext*, void* atlas) {
  Log("ReleaseAtlas", {static_cast<int64_t>(reinterpret_cast<uintptr_t>(atlas))});
}

void RecordingPort::SpriteDestroyed(HostContext*, SpriteInstance*) { Log("SpriteDestroyed", {}); }

}  // namespace plyx::testsupport
