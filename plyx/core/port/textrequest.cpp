/*
 * Moves texts between the core and the host and converts them among the code page, UTF-8 and
 * UTF-16. A request is made for one character size, handed to PlyxPort as a sink and filled
 * through Store, which copies the text into a buffer the request owns. ConvertText asks the host
 * only for pairs that involve the code page; a local request catches the answer there, and
 * TakeFrom copies it out before the request is destroyed. UTF-16 is the pivot, so UTF-8 to code
 * page takes two steps.
 */
#include "plyx/core/port/textrequest.h"

#include <cstring>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

TextRequest::TextRequest(PlayerCore* player, int32_t charSize)
    : player_(player), context_(player ? player->Context() : nullptr), charSize_(charSize == 1 || charSize == 2 ? charSize : 0) {}

TextRequest::~TextRequest() { PlyxMem::FreeEntry(data_); }

// Without a player or a host context the answer is 1, the 8-bit form.
int32_t TextRequest::PlayerCharSize(const PlayerCore* player) {
  const HostContext* host = player ? player->GetHostContext() : nullptr;
  return host && host->WideText() ? 2 : 1;
}

int32_t TextRequest::Store(const void* text, int32_t length, uint8_t kind, uint32_t elementSize) {
  // The cap keeps (length + 1) * 2 within 32 bits, so the cast to capacity_ below cannot overflow.
  // A refused length leaves the earlier text in place.
  if (length < 0 || length > (INT32_MAX / 4) - 1) return kNoMemory;
  const int64_t bytes = (static_cast<int64_t>(length) + 1) * elementSize;
  // The buffer only grows; a shorter text reuses it. The old block is freed before the new one is
  // allocated, so running out of memory loses the earlier text too.
  if (bytes > capacity_) {
    PlyxMem::FreeEntry(data_);
    data_ = MemContext::Alloc(context_, static_cast<size_t>(bytes));
    capacity_ = data_ ? static_cast<int32_t>(bytes) : 0;
    if (!data_) {
      length_ = 0;
      return kNoMemory;
    }
  }
  std::memcpy(data_, text, static_cast<size_t>(length) * elementSize);
  // The terminator is one whole element, two zero bytes for UTF-16, and is not counted in length_.
  std::memset(static_cast<uint8_t*>(data_) + static_cast<size_t>(length) * elementSize, 0, elementSize);
  length_ = length;
  kind_ = kind;
  return kStored;
}

int32_t TextRequest::StoreNarrow(const char* text, int32_t length) {
  if (!text) return kNullText;
  if (charSize_ != 1) return kWrongForm;
  return Store(text, length, kUtf8, 1);
}

int32_t TextRequest::StoreWide(const char16_t* text, int32_t length) {
  if (!text) return kNullText;
  if (charSize_ != 2) return kWrongForm;
  return Store(text, length, kUtf16, 2);
}

namespace {

// The stored text of a request filled by the host, copied into the
// context; null when the host gave none.
void* TakeFrom(TextRequest& request, MemContext* context, int32_t answer, uint32_t elementSize) {
  if (answer != 1 || !request.Data() || request.Length() < 0) return nullptr;
  // The extra element carries over the terminator that Store wrote.
  const size_t bytes = (static_cast<size_t>(request.Length()) + 1) * elementSize;
  void* copy = MemContext::Alloc(context, bytes);
  if (copy) std::memcpy(copy, request.Data(), bytes);
  return copy;
}

char16_t* CodePageToWide(PlayerCore* player, MemContext* context, const char* text) {
  TextRequest request(player, 2);
  const int32_t answer = PlyxPort::SendNarrow(player ? player->GetHostContext() : nullptr, text, &request);
  return static_cast<char16_t*>(TakeFrom(request, context, answer, sizeof(char16_t)));
}

char* WideToCodePage(PlayerCore* player, MemContext* context, const char16_t* text) {
  TextRequest request(player, 1);
  const int32_t answer = PlyxPort::SendWide(player ? player->GetHostContext() : nullptr, text, &request);
  return static_cast<char*>(TakeFrom(request, context, answer, 1));
}

}  // namespace

void* ConvertText(PlayerCore* player, MemContext* context, const void* text, int32_t from, int32_t to) {
  if (!text || from == to) return nullptr;
  const auto* narrow = static_cast<const char*>(text);
  const auto* wide = static_cast<const char16_t*>(text);
  // For kinds 1 to 3 each pair has its own key: UTF-8 (3) to code page (1) gives 13.
  switch (from * 4 + to) {
    case kTextUtf16 * 4 + kTextCodePage: return WideToCodePage(player, context, wide);
    case kTextUtf16 * 4 + kTextUtf8: return PlyxStr::WideToUtf8(context, wide, false);
    case kTextUtf8 * 4 + kTextUtf16: return PlyxStr::Utf8ToWide(context, narrow);
    case kTextUtf8 * 4 + kTextCodePage: {
      char16_t* step = PlyxStr::Utf8ToWide(context, narrow);
      if (!step) return nullptr;
      char* out = WideToCodePage(player, context, step);
      // The UTF-16 step is only scaffolding and is freed whether or not the second conversion
      // succeeded.
      PlyxMem::FreeEntry(step);
      return out;
    }
    case kTextCodePage * 4 + kTextUtf16: return CodePageToWide(player, context, narrow);
    case kTextCodePage * 4 + kTextUtf8: {
      char16_t* step = CodePageToWide(player, context, narrow);
      if (!step) return nullptr;
      char* out = PlyxStr::WideToUtf8(context, step, false);
      PlyxMem::FreeEntry(step);
      return out;
    }
    default: return nullptr;
  }
}

}  // namespace plyx
