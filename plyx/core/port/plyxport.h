/*
 * Gives the core free functions over PortLayer that tolerate a missing host: a wrapper finds the
 * port through PortOf, then makes the virtual call or answers with a fixed fallback. Some wrappers
 * add a step of their own, such as refusing a null font, clearing outputs before the lookup,
 * narrowing a result to 16 bits or flushing pending drawing. No state is kept here; the port is
 * read from the context again at each forwarded call. Pairs such as NewHostArgList with
 * FreeHostArgList, or PushMatrix with PopMatrix, are for the caller to balance.
 */
#pragma once
// The call-outs of the core: each forwards its arguments unchanged to the
// player's port layer and hands back its answer unchanged. Without a host
// context or a port every call-out answers null, 0 or false.
#include <cstdint>

#include "plyx/core/port/portlayer.h"

namespace plyx {

class PlayerCore;

namespace PlyxPort {

// The port of a host context; null without either.
inline PortLayer* PortOf(HostContext* context) { return context ? context->port : nullptr; }

// The context only serves to find the port; the port itself is handed the player, so both
// arguments have to belong together.
inline void ReportError(HostContext* context, PlayerCore* player, int32_t code) {
  if (PortLayer* p = PortOf(context)) p->ReportError(player, code);
}
inline void SetFrameInterval(HostContext* context, int32_t intervalMs) {
  if (PortLayer* p = PortOf(context)) p->SetFrameInterval(context, intervalMs);
}
inline bool HostHoldsMovie(HostContext* context, SpriteInstance* movie) {
  PortLayer* p = PortOf(context);
  return p ? p->HostHoldsMovie(context, movie) : false;
}
inline bool HostBlocksMovie(HostContext* context, SpriteInstance* movie) {
  PortLayer* p = PortOf(context);
  return p ? p->HostBlocksMovie(context, movie) : false;
}
// The 0 given without a port is neither success (above 0) nor the failure status -2, so
// CreateSound reports no error for it. The handle is not written in that case; the caller has to
// initialise it.
inline int32_t HostCreateSound(HostContext* context, const uint8_t* bytes, int32_t length, void** handle,
                               SpriteInstance* sprite) {
  PortLayer* p = PortOf(context);
  return p ? p->HostCreateSound(context, bytes, length, handle, sprite) : 0;
}
// The sound is not tested for null here, unlike the font in the font wrappers, so the port
// receives whatever the caller passes.
inline void ReleaseSound(HostContext* context, void* sound) {
  if (PortLayer* p = PortOf(context)) p->ReleaseSound(context, sound);
}
inline void ReleaseMovieBuffer(HostContext* context, void* buffer) {
  if (PortLayer* p = PortOf(context)) p->ReleaseMovieBuffer(context, buffer);
}
// Only a size of exactly 0 is cut short; a negative size still reaches the port. GlyphBounds is
// stricter and wants a size above 0.
inline int32_t GlyphAdvance(HostContext* context, const char* face, uint32_t style, uint16_t code,
                            int32_t sizePixels, float scale) {
  PortLayer* p = PortOf(context);
  return p && sizePixels != 0 ? p->GlyphAdvance(context, face, style, code, sizePixels, scale) : 0;
}
inline uint8_t IsFontFlagA(HostContext* context, void* font) {
  PortLayer* p = PortOf(context);
  return p && font ? p->IsFontFlagA(context, font) : 0;
}
inline uint8_t FontFlagB(HostContext* context, void* font) {
  PortLayer* p = PortOf(context);
  return p && font ? p->FontFlagB(context, font) : 0;
}
// Without a port or a font the value is left unwritten, so the caller must test the answer before
// reading it.
inline bool FontExtraValue(HostContext* context, void* font, uint16_t* value) {
  PortLayer* p = PortOf(context);
  return p && font && p->FontExtraValue(context, font, value);
}
// Both outputs are cleared before any test, so they hold 0 when the port, the font or a positive
// size is missing. Neither pointer may be null.
inline void GlyphBounds(HostContext* context, void* font, int32_t sizePixels, int32_t* ascent, int32_t* descent) {
  *ascent = *descent = 0;
  PortLayer* p = PortOf(context);
  if (p && font && sizePixels > 0) p->GlyphBounds(context, font, sizePixels, ascent, descent);
}
// Face and size go to the port unchecked; only the three outputs are prepared, so they read 0 when
// no port fills them.
inline void FontMetrics(HostContext* context, const char* face, uint32_t style, int32_t sizeTwips, int32_t* ascent,
                        int32_t* descent, int32_t* leading) {
  *ascent = *descent = *leading = 0;
  if (PortLayer* p = PortOf(context)) p->FontMetrics(context, face, style, sizeTwips, ascent, descent, leading);
}
inline void* HostImageByName(HostContext* context, const char* name) {
  PortLayer* p = PortOf(context);
  return p ? p->HostImageByName(context, name) : nullptr;
}
inline void* HostLoadAtlas(HostContext* context, const char* first, const char* second) {
  PortLayer* p = PortOf(context);
  return p ? p->HostLoadAtlas(context, first, second) : nullptr;
}
// Without a port the image, the matrix and the atlas word keep their old contents; they mean
// something only after true.
inline bool AtlasFindImage(HostContext* context, void* atlas, const char* name, void** image, int32_t matrix[6],
                           uint32_t* atlasWord) {
  PortLayer* p = PortOf(context);
  return p ? p->AtlasFindImage(context, atlas, name, image, matrix, atlasWord) : false;
}
inline void CopyIntoHostBuffer(HostContext* context, const uint8_t* bytes, int32_t length, void* hostRecord,
                               int32_t slot) {
  if (PortLayer* p = PortOf(context)) p->CopyIntoHostBuffer(context, bytes, length, hostRecord, slot);
}
// Starts the sequence for host classes: make the list, fill its items with SetHostListItem, pass
// it to HostClassCreate or HostClassOp2, read HostArgListResult, then hand it to FreeHostArgList.
// A null answer means there is no list to fill.
inline void* NewHostArgList(HostContext* context, int32_t count) {
  PortLayer* p = PortOf(context);
  return p ? p->NewHostArgList(context, count) : nullptr;
}
inline void SetHostListItem(HostContext* context, void* list, int32_t index, const PlyxApiValue& value) {
  if (PortLayer* p = PortOf(context)) p->SetHostListItem(list, index, value);
}
inline void* HostClassCreate(HostContext* context, ScriptObject* self, uint32_t classWord, void* list) {
  PortLayer* p = PortOf(context);
  return p ? p->HostClassCreate(context, self, classWord, list) : nullptr;
}
inline void HostClassOp2(HostContext* context, void* nativeData, uint32_t method, void* list) {
  if (PortLayer* p = PortOf(context)) p->HostClassOp2(context, nativeData, method, list);
}
// Read or copy the result before FreeHostArgList, because the value belongs to the list.
inline const PlyxApiValue* HostArgListResult(HostContext* context, void* list) {
  PortLayer* p = PortOf(context);
  return p ? p->HostArgListResult(list) : nullptr;
}
inline void FreeHostArgList(HostContext* context, void* list) {
  if (PortLayer* p = PortOf(context)) p->FreeHostArgList(list);
}
inline void HostClassOp1(HostContext* context, void* hostObject) {
  if (PortLayer* p = PortOf(context)) p->HostClassOp1(context, hostObject);
}
// The buffer needs 128 bytes, and its size is not passed along. It stays unwritten without a port,
// so only an answer of 1 makes it readable.
inline int32_t GetHostText(HostContext* context, PlayerCore* player, char* buffer) {
  PortLayer* p = PortOf(context);
  return p ? p->GetHostText(player, buffer) : 0;
}
// The cast keeps the low 16 bits and extends their sign: a port answer of 65535 becomes -1, and
// 65536 becomes 0. Without a port the answer is 0, which differs from the -1 of a port that does
// not answer device commands.
inline int32_t FSCommand2CallWithResult(HostContext* context, uint32_t count, const char* const* args, char* result,
                                        uint32_t resultSize) {
  PortLayer* p = PortOf(context);
  return p ? static_cast<int16_t>(p->FSCommand2CallWithResult(context, count, args, result, resultSize)) : 0;
}
// Null is also what a port answers when blocks come from the heap, so callers handle a missing
// port and a missing pool the same way. The memory context is passed separately and is not
// compared with the one in the host context.
inline PlyxPool* GetNamedPool(HostContext* context, MemContext* memory, const char* name, uint32_t size,
                              uint32_t alignment) {
  PortLayer* p = PortOf(context);
  return p ? p->GetNamedPool(memory, name, size, alignment) : nullptr;
}
inline void OpenUrlInWindow(HostContext* context, const char* url, const char* window, const char* postData,
                            int32_t postLength, uint16_t inputKind, uint32_t inputCount) {
  if (PortLayer* p = PortOf(context)) p->OpenUrlInWindow(context, url, window, postData, postLength, inputKind, inputCount);
}
inline void* HostAssetByName(HostContext* context, const char* name) {
  PortLayer* p = PortOf(context);
  return p ? p->HostAssetByName(context, name) : nullptr;
}
// A 0 without a port looks the same as a port's answer for a sound that is not ready.
inline int32_t PlaySound(HostContext* context, void* sound, int32_t loops, int32_t offset) {
  PortLayer* p = PortOf(context);
  return p ? p->PlaySound(context, sound, loops, offset) : 0;
}
// Sounds that are not host sounds are not played.
inline int32_t PlayBuiltinSound(HostContext* context) {
  (void)context;
  // Keeps this case apart from the 0 and 1 of PlaySound; the context has no influence on it.
  return -1;
}
inline void SoundStopped(HostContext* context) {
  if (PortLayer* p = PortOf(context)) p->SoundStopped(context);
}
inline void* HostFontByName(HostContext* context, const char* name, SpriteInstance* movie) {
  PortLayer* p = PortOf(context);
  return p ? p->HostFontByName(context, name, movie) : nullptr;
}
// A null font yields 0, the failed status, rather than 1 for loading, so a caller waiting for the
// font to load does not wait on a missing one.
inline int32_t HostFontStatus(HostContext* context, void* font) {
  PortLayer* p = PortOf(context);
  return p && font ? p->HostFontStatus(font) : 0;
}
// The size is cleared before the call, so a null answer for lack of a port or font comes with size
// 0.
inline const uint8_t* HostFontData(HostContext* context, void* font, int32_t* size) {
  PortLayer* p = PortOf(context);
  *size = 0;
  return p && font ? p->HostFontData(context, font, size) : nullptr;
}
inline void HostReleaseFont(HostContext* context, void* font) {
  if (PortLayer* p = PortOf(context); p && font) p->HostReleaseFont(context, font);
}
inline void ImportsResolved(HostContext* context, SpriteInstance* importer, SpriteInstance* library) {
  if (PortLayer* p = PortOf(context)) p->ImportsResolved(context, importer, library);
}
// False covers both a refusal and a missing port. No transfer was opened for the serial then, so
// no progress events are to be expected for it.
inline bool StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) {
  PortLayer* p = PortOf(context);
  return p && p->StartTransfer(context, open, serial);
}
inline void CloseTransfer(HostContext* context, uint32_t serial) {
  if (PortLayer* p = PortOf(context)) p->CloseTransfer(context, serial);
}
inline void GetURL(HostContext* context, const char* url, const char* window, const char* postData,
                   int32_t postLength, uint16_t inputKind, uint32_t inputCount) {
  if (PortLayer* p = PortOf(context)) p->GetURL(context, url, window, postData, postLength, inputKind, inputCount);
}
// The vertices must supply count times vertexSize bytes: 6 vertices of 12 bytes take 72. A null
// answer also comes from a port that does not draw, so callers must be ready to go without a
// buffer.
inline void* CreateVertexBuffer(HostContext* context, const void* vertices, uint32_t count, uint32_t vertexSize) {
  PortLayer* p = PortOf(context);
  return p ? p->CreateVertexBuffer(context, vertices, count, vertexSize) : nullptr;
}
inline void ReleaseRenderResource(HostContext* context, void* resource) {
  if (PortLayer* p = PortOf(context)) p->ReleaseRenderResource(context, resource);
}
// The run's arrays are passed by pointer, with count entries in both codes and x, so they have to
// stay alive during the call. No flush is issued here; drawing after what is pending is left to
// the port.
inline void DrawHostText(HostContext* context, const PortLayer::HostTextRun& run) {
  if (PortLayer* p = PortOf(context)) p->DrawHostText(context, run);
}
inline void FlushPrimitives(HostContext* c) {
  if (PortLayer* p = PortOf(c)) p->FlushPrimitives(c);
}
inline void SetColor(HostContext* c, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (PortLayer* p = PortOf(c)) p->SetColor(c, r, g, b, a);
}
inline void SetTexture(HostContext* c, void* texture, bool smoothing, uint8_t kind, uint8_t flag) {
  if (PortLayer* p = PortOf(c)) p->SetTexture(c, texture, smoothing, kind, flag);
}
inline void SetSpecialTextureFlag(HostContext* c, uint8_t flag) {
  if (PortLayer* p = PortOf(c)) p->SetSpecialTextureFlag(c, flag);
}
inline void SetRamp(HostContext* c, void* ramp, uint32_t entries) {
  if (PortLayer* p = PortOf(c)) p->SetRamp(c, ramp, entries);
}
inline void SetColorTransform(HostContext* c, const ColorTransform* transform, int32_t blend) {
  if (PortLayer* p = PortOf(c)) p->SetColorTransform(c, transform, blend);
}
inline void SetTextureAddressing(HostContext* c, bool clampU, bool clampV) {
  if (PortLayer* p = PortOf(c)) p->SetTextureAddressing(c, clampU, clampV);
}
inline void EnableMaskTest(HostContext* c) {
  if (PortLayer* p = PortOf(c)) p->EnableMaskTest(c);
}
inline void DisableMaskTest(HostContext* c) {
  if (PortLayer* p = PortOf(c)) p->DisableMaskTest(c);
}
// Mask definitions flush what is pending before the host switches targets.
inline void BeginMaskDefinition(HostContext* c) {
  if (PortLayer* p = PortOf(c)) {
    // Pending primitives still belong to the target in use before the mask; flushed after the
    // switch, they would land in the mask buffer.
    p->FlushPrimitives(c);
    p->BeginMaskDefinition(c);
  }
}
// Forwards without a flush, unlike the begin and end wrappers.
inline void SeparateMaskItems(HostContext* c) {
  if (PortLayer* p = PortOf(c)) p->SeparateMaskItems(c);
}
inline void EndMaskDefinition(HostContext* c) {
  if (PortLayer* p = PortOf(c)) {
    // What is pending now is part of the mask, so it has to be drawn before the host leaves the
    // mask buffer.
    p->FlushPrimitives(c);
    p->EndMaskDefinition(c);
  }
}
// Names its stack in the call, whereas SetMatrix2D works on the stack chosen by SelectMatrix. The
// matrix must point to six floats.
inline void SetTransform2D(HostContext* c, int32_t stack, const float* matrix) {
  if (PortLayer* p = PortOf(c)) p->SetTransform2D(c, stack, matrix);
}
// The count is in vertices, not triangles: 6 vertices make 2 triangles as a list (mode 0) but 4 as
// a strip (mode 1).
inline void DrawVertexBuffer(HostContext* c, void* buffer, uint32_t count, bool antialiased, int32_t mode) {
  if (PortLayer* p = PortOf(c)) p->DrawVertexBuffer(c, buffer, count, antialiased, mode);
}
// Falls back to 2, the same as PortLayer's default, so textured fills choose the same modulation
// colour with no port as with one that does not override this.
inline int32_t GetTextureClass(HostContext* c, void* textureOrRamp) {
  PortLayer* p = PortOf(c);
  return p ? p->GetTextureClass(c, textureOrRamp) : 2;
}
// The record's length is not passed, so the caller must supply all 82 bytes.
inline void* HostCreateGradient(HostContext* c, const uint8_t* record) {
  PortLayer* p = PortOf(c);
  return p ? p->HostCreateGradient(c, record) : nullptr;
}
// All four tests guard the call, since && binds tighter than the conditional. The pixels must hold
// width times height words: 16 by 8 needs 128 words, or 512 bytes. The texture is let go through
// QueueHostObject.
inline void* HostCreateBitmap(HostContext* c, const uint32_t* pixels, int32_t width, int32_t height) {
  PortLayer* p = PortOf(c);
  return p && pixels && width > 0 && height > 0 ? p->HostCreateBitmap(c, pixels, width, height) : nullptr;
}
inline void ReleaseGradient(HostContext* c, void* gradient) {
  if (PortLayer* p = PortOf(c)) p->ReleaseGradient(c, gradient);
}
// Both flags are cleared first, so no shortage is signalled when there is no port to ask.
inline void ViewportOverflow(HostContext* c, bool* first, bool* second) {
  *first = *second = false;
  if (PortLayer* p = PortOf(c)) p->ViewportOverflow(c, first, second);
}
inline void EndMovieRender(HostContext* c) {
  if (PortLayer* p = PortOf(c)) p->EndMovieRender(c);
}
// Acceptance is an answer above 0, so the 0 without a port counts as not accepted.
inline int32_t AnnounceExtendedEvent(HostContext* c, const char* name) {
  PortLayer* p = PortOf(c);
  return p ? p->AnnounceExtendedEvent(c, name) : 0;
}
inline void WithdrawExtendedEvent(HostContext* c, const char* name) {
  if (PortLayer* p = PortOf(c)) p->WithdrawExtendedEvent(c, name);
}
// The port's version text and constant.
inline void* ForwardSpriteToElement(HostContext* c, SpriteInstance* sprite) {
  PortLayer* p = PortOf(c);
  // A null sprite is refused before the port sees it. The handle goes into TweenRequest::element
  // for the CreateTween that follows, which takes over the use a counting host has added.
  return p && sprite ? p->ForwardSpriteToElement(c, sprite) : nullptr;
}
inline void* CreateTween(HostContext* c, const PortLayer::TweenRequest& request) {
  PortLayer* p = PortOf(c);
  return p ? p->CreateTween(c, request) : nullptr;
}
inline void HostClassOp3(HostContext* c, void* tween) {
  if (PortLayer* p = PortOf(c)) p->HostClassOp3(c, tween);
}
inline bool LocalizedText(HostContext* c, const char16_t* key, const char16_t* const* args, int32_t count,
                          const char16_t** text) {
  PortLayer* p = PortOf(c);
  // Also requires the port to have set a text: true with a null *text is turned into false, so a
  // caller may read the text after true. Copy it before the next host call, which may invalidate
  // it.
  return p && p->LocalizedText(c, key, args, count, text) && *text;
}
// Without a port each reading is 0, so a difference between two readings is 0 as well.
inline uint64_t MicroSeconds(HostContext* c) {
  PortLayer* p = PortOf(c);
  return p ? p->MicroSeconds(c) : 0;
}
inline void* ResolveHostClass(HostContext* c, const char* name) {
  PortLayer* p = PortOf(c);
  return p ? p->ResolveHostClass(c, name) : nullptr;
}
// Points to a string literal, so the text lives as long as the program and must not be freed.
inline const char* GetPortVersion() { return "2,5,19,7913"; }
inline int32_t GetHostConstant() { return 88; }

// A host sound for a sprite: a failure of the host reports error 7 to the
// player. Answers the host's status.
int32_t CreateSound(PlayerCore* player, const uint8_t* bytes, int32_t length, void** handle, SpriteInstance* sprite);

// The converted text goes to the sink, not to the return value; 0 means the sink received nothing
// it took, whether for lack of a port or of a code page.
inline int32_t SendNarrow(HostContext* context, const char* text, TextSink* sink) {
  PortLayer* p = PortOf(context);
  return p ? p->SendNarrow(context, text, sink) : 0;
}
inline int32_t SendWide(HostContext* context, const char16_t* text, TextSink* sink) {
  PortLayer* p = PortOf(context);
  return p ? p->SendWide(context, text, sink) : 0;
}
inline void* CreateHostObject(HostContext* context, const char16_t* text) {
  PortLayer* p = PortOf(context);
  return p ? p->CreateHostObject(context, text) : nullptr;
}
// The host owns the text, so copy what must outlive the object before ReleaseSpriteHostObject.
inline const char16_t* HostObjectText(HostContext* context, void* object) {
  PortLayer* p = PortOf(context);
  return p ? p->HostObjectText(context, object) : nullptr;
}
inline void ReleaseSpriteHostObject(HostContext* context, void* object) {
  if (PortLayer* p = PortOf(context)) p->ReleaseSpriteHostObject(context, object);
}

// The choice lives in the port and governs the matrix calls after it, so select again before
// working on the other stack.
inline void SelectMatrix(HostContext* context, int32_t stack) {
  if (PortLayer* p = PortOf(context)) p->SelectMatrix(context, stack);
}
inline void SetMatrix2D(HostContext* context, const float* matrix) {
  if (PortLayer* p = PortOf(context)) p->SetMatrix2D(context, matrix);
}
inline void PushMatrix(HostContext* context) {
  if (PortLayer* p = PortOf(context)) p->PushMatrix(context);
}
// Answers the depth left after the pop, or 0 without a port. Each pop should match an earlier
// PushMatrix on the same stack.
inline uint32_t PopMatrix(HostContext* context) {
  PortLayer* p = PortOf(context);
  return p ? p->PopMatrix(context) : 0;
}
// Multiplies onto the current top instead of replacing it, so swapping it with a TranslateMatrix
// call changes the result.
inline void ScaleMatrix(HostContext* context, float x, float y, float z) {
  if (PortLayer* p = PortOf(context)) p->ScaleMatrix(context, x, y, z);
}
inline void TranslateMatrix(HostContext* context, float x, float y, float z) {
  if (PortLayer* p = PortOf(context)) p->TranslateMatrix(context, x, y, z);
}
// Narrows to a signed 16-bit result just as FSCommand2CallWithResult does; keep the two in step.
inline int32_t FSCommand2Call(HostContext* context, uint32_t count, const char* const* args, char* result,
                              uint32_t resultSize) {
  PortLayer* p = PortOf(context);
  return p ? static_cast<int16_t>(p->FSCommand2Call(context, count, args, result, resultSize)) : 0;
}
// The port receives the player and not the context. The result counts only when the answer is 1; a
// 0 means that nothing handled the call.
inline int32_t ExternalCall(HostContext* context, PlayerCore* player, uint32_t count, const PlyxApiValue* args,
                            PlyxApiValue* result) {
  PortLayer* p = PortOf(context);
  return p ? p->ExternalCall(player, count, args, result) : 0;
}
inline int32_t CallHostFunction(HostContext* context, const char* name, uint32_t count, const PlyxApiValue* args,
                                PlyxApiValue* result) {
  PortLayer* p = PortOf(context);
  return p ? p->CallHostFunction(context, name, count, args, result) : 0;
}
// Answers a pointer to the host's value, not a copy, and refuses a null handle.
inline const PlyxApiValue* GetHandleValue(HostContext* context, void* handle) {
  PortLayer* p = PortOf(context);
  return p && handle ? p->GetHandleValue(handle) : nullptr;
}
inline void ReleaseSpriteResource(HostContext* context, void* handle) {
  if (PortLayer* p = PortOf(context)) p->ReleaseSpriteResource(context, handle);
}
inline void ReleaseRenderOptions(HostContext* context, void* handle) {
  if (PortLayer* p = PortOf(context)) p->ReleaseRenderOptions(context, handle);
}
// The host may free the object at a later time of its choosing, so the core must not use the
// pointer after this call.
inline void QueueHostObject(HostContext* context, void* object) {
  if (PortLayer* p = PortOf(context)) p->QueueHostObject(context, object);
}

inline void ReleaseNamedAsset(HostContext* context, void* asset) {
  if (PortLayer* p = PortOf(context)) p->ReleaseNamedAsset(context, asset);
}
// Counterpart of HostLoadAtlas; images found in the atlas should no longer be looked up through it
// afterwards.
inline void ReleaseAtlas(HostContext* context, void* atlas) {
  if (PortLayer* p = PortOf(context)) p->ReleaseAtlas(context, atlas);
}
// A port that remembers sprite pointers has to drop this one here, because the clip is going away.
inline void SpriteDestroyed(HostContext* context, SpriteInstance* sprite) {
  if (PortLayer* p = PortOf(context)) p->SpriteDestroyed(context, sprite);
}

}  // namespace PlyxPort
}  // namespace plyx
