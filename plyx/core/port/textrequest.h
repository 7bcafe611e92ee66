#pragma once
// A text result the host hands back to the core: the host writes into the
// request through its text sink, as 8-bit (UTF-8) text or as UTF-16, and
// the request keeps a copy in its result buffer. Texts crossing to the host
// are UTF-16 when the host context's wide-text option is set, else 8-bit.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class PlayerCore;

// What the host writes a text into; each call answers 1 when the text was
// stored.
class TextSink {
 public:
  virtual int32_t AcceptNarrow(const char* text, int32_t length) = 0;
  virtual int32_t AcceptWide(const char16_t* text, int32_t length) = 0;

 protected:
  ~TextSink() = default;
};

class TextRequest final : public TextSink {
 public:
  // Store results.
  static constexpr int32_t kStored = 0;
  static constexpr int32_t kNoMemory = 1;
  static constexpr int32_t kWrongForm = 255;
  static constexpr int32_t kNullText = 256;
  // Element kinds of the result buffer.
  static constexpr uint8_t kUtf8 = 3;
  static constexpr uint8_t kUtf16 = 5;

  // charSize: 1 for 8-bit, 2 for UTF-16; other sizes are kept as 0 and
  // accept nothing.
  TextRequest(PlayerCore* player, int32_t charSize);
  ~TextRequest();
  TextRequest(const TextRequest&) = delete;
  TextRequest& operator=(const TextRequest&) = delete;

  // The player's own character size for texts that cross to the host.
  static int32_t PlayerCharSize(const PlayerCore* player);

  int32_t StoreNarrow(const char* text, int32_t length);
  int32_t StoreWide(const char16_t* text, int32_t length);
  int32_t AcceptNarrow(const char* text, int32_t length) override { return StoreNarrow(text, length) == kStored; }
  int32_t AcceptWide(const char16_t* text, int32_t length) override { return StoreWide(text, length) == kStored; }

  int32_t CharSize() const { return charSize_; }
  const void* Data() const { return data_; }
  int32_t Length() const { return length_; }
  uint8_t Kind() const { return kind_; }
  int32_t index = -1;
  uint32_t flags = 0;

 private:
  int32_t Store(const void* text, int32_t length, uint8_t kind, uint32_t elementSize);

  PlayerCore* player_;
  MemContext* context_;
  void* data_ = nullptr;
  int32_t capacity_ = 0;  // bytes
  int32_t length_ = 0;
  uint8_t kind_ = 0;
  int32_t charSize_;
};

// Text kinds of the conversions with the host.
enum TextKind : int32_t {
  kTextCodePage = 1,  // the host's 8-bit code page
  kTextUtf16 = 2,
  kTextUtf8 = 3,
};

// A new text of kind to, from the context, converted from a zero-ended
// text of kind from: between UTF-8 and UTF-16 by the core, to and from the
// code page by the host (through UTF-16). Null for a null text, a pair of
// kinds that do not convert, or a conversion that failed.
void* ConvertText(PlayerCore* player, MemContext* context, const void* text, int32_t from, int32_t to);

}  // namespace plyx
