/*
 * Supplies the behaviour a player has while it still uses the default services. Calls, value
 * queries, messages and sounds are answered with kPlyxNotHandled and write no text, while
 * translation succeeds with a visible placeholder. One object of each kind is shared by the whole
 * process, so callers must not delete it.
 */
#include "plyx/host/runtime/plyxservices.h"

#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

void PlyxCallHandler::OnCall(int32_t* result, void*, int32_t, const char16_t* const*, PlyxTextSink*) {
  if (result) *result = kPlyxNotHandled;
}

void PlyxCallHandler::OnQueryValue(int32_t* result, void*, const char16_t*, const char16_t*, PlyxTextSink*) {
  if (result) *result = kPlyxNotHandled;
}

void PlyxCallHandler::OnMessage(int32_t* result, void*, int32_t, const char16_t* const*, const char16_t*,
                                PlyxTextSink*) {
  if (result) *result = kPlyxNotHandled;
}

void PlyxSoundService::Play(int32_t* result, void*, int32_t, double) {
  if (result) *result = kPlyxNotHandled;
}

void PlyxTranslator::Translate(int32_t* result, const char16_t* key, int32_t, const char16_t* const*,
                               PlyxTextSink* sink) {
  PlyxWideString text;
  static const char16_t kEmptyKey[1] = {0};
  if (text.Format(u"{PLYXLOC:%s}", key ? key : kEmptyKey) == 0) text.EnsureBuffer();
  // The text belongs to the local string, so a sink has to take what it needs before SetText
  // returns.
  if (sink) sink->SetText(text.CStr());
  if (result) *result = 0;
}

PlyxCallHandler* DefaultCallHandler() {
  static PlyxCallHandler handler;
  return &handler;
}

PlyxSoundService* DefaultSoundService() {
  static PlyxSoundService service;
  return &service;
}

PlyxTranslator* DefaultTranslator() {
  static PlyxTranslator translator;
  return &translator;
}

// Codes outside the list share kind 7: 33 gives 3, but 18 gives 7.
uint32_t PlyxRequestDescriptor::KindOf(uint32_t coreCode) {
  switch (coreCode) {
    case 16: return 0;
    case 17: return 1;
    case 32: return 2;
    case 33: return 3;
    case 34: return 4;
    case 35: return 5;
    case 64: return 6;
    default: return 7;
  }
}

}  // namespace plyx
