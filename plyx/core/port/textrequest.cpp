#include "plyx/core/port/textrequest.h"

#include <cstring>

#include "plyx/core/player/playercore.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

TextRequest::TextRequest(PlayerCore* player, int32_t charSize)
    : player_(player), context_(player ? player->Context() : nullptr), charSize_(charSize == 1 || charSize == 2 ? charSize : 0) {}

TextRequest::~TextRequest() { PlyxMem::FreeEntry(data_); }

int32_t TextRequest::PlayerCharSize(const PlayerCore* player) {
  const HostContext* host = player ? player->GetHostContext() : nullptr;
  return host && host->WideText() ? 2 : 1;
}

int32_t TextRequest::Store(const void* text, int32_t length, uint8_t kind, uint32_t elementSize) {
  if (length < 0 || length > (INT32_MAX / 4) - 1) return kNoMemory;
  const int64_t bytes = (static_cast<int64_t>(length) + 1) * elementSize;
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

}  // namespace plyx
