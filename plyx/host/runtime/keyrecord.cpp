/*
 * Clones, frees and compares key events and turns key codes into characters. A record holds its
 * own copy of the text: Assign and SetState free the old text and then clone the source's from the
 * context they have just taken over. CharCode works from the code and flags alone.
 */
#include "plyx/host/runtime/keyrecord.h"

#include <cstring>
#include <new>

#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

KeyText* KeyText::Clone(MemContext* context, const KeyText* source) {
  if (!source || (source->type != kNarrow && source->type != kWide)) return nullptr;
  // Counts the terminator too: a length of 3 takes 8 bytes wide and 4 narrow, so the source must
  // have one after its last character.
  const size_t bytes = source->type == kWide ? size_t{source->length} * 2 + 2 : size_t{source->length} + 1;
  void* record = PlyxMem::Alloc(sizeof(KeyText), 8, context);
  if (!record) return nullptr;
  void* chars = PlyxMem::Alloc(bytes, 8, context);
  if (!chars) {
    // The record is given back here, so a failed clone leaks nothing.
    PlyxMem::Free(record);
    return nullptr;
  }
  if (source->chars) {
    std::memcpy(chars, source->chars, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  KeyText* text = new (record) KeyText{};
  text->chars = chars;
  text->length = source->length;
  text->type = source->type;
  return text;
}

void KeyText::Free(KeyText* text) {
  if (!text) return;
  if (text->type == kNarrow || text->type == kWide) PlyxMem::Free(text->chars);
  PlyxMem::Free(text);
}

KeyRecord KeyRecord::Init(MemContext* context) {
  KeyRecord r;
  r.context = context;
  r.flags = kFilled;
  return r;
}

void KeyRecord::Release() {
  KeyText::Free(text);
  text = nullptr;
}

void KeyRecord::Assign(const KeyRecord& source) {
  // Without this check Release would free the very text that is to be cloned.
  if (this == &source) return;
  Release();
  code = source.code;
  context = source.context;
  flags = source.flags;
  text = KeyText::Clone(context, source.text);
}

void KeyRecord::SetState(MemContext* newContext, const KeyRecord& source, uint16_t newFlags) {
  Release();
  // kFilled is set whatever the caller passes: flags of 2 are stored as 18.
  flags = newFlags | kFilled;
  context = newContext;
  code = source.code;
  text = KeyText::Clone(context, source.text);
}

bool KeyRecord::CloneKey(MemContext* context, const KeyRecord& key, Key* out) {
  KeyText* text = key.text ? KeyText::Clone(context, key.text) : nullptr;
  // Null from Clone is a failure only when the key had a text; out is then left untouched.
  if (key.text && !text) return false;
  *out = Key{text, key.code};
  return true;
}

bool KeyRecord::Equals(const KeyRecord& a, const KeyRecord& b) {
  // Texts decide only when both records have one; otherwise the codes do. A narrow and a wide text
  // never match.
  if (a.text && b.text) {
    if (a.text->type != b.text->type || a.text->length != b.text->length) return false;
    const size_t bytes = a.text->type == KeyText::kWide ? size_t{a.text->length} * 2 : a.text->length;
    return bytes == 0 || std::memcmp(a.text->chars, b.text->chars, bytes) == 0;
  }
  return a.code == b.code;
}

bool KeyRecord::EqualsWithModifiers(const KeyRecord& a, const KeyRecord& b) {
  return (a.flags & kMatchedModifiers) == (b.flags & kMatchedModifiers) && Equals(a, b);
}

int32_t KeyRecord::CharCode(uint32_t code, uint16_t flags) {
  const bool shift = (flags & kShift) != 0;
  const bool caps = (flags & kCapsLock) != 0;
  switch (code) {
    case 3: case 8: case 9: case 13: case 21: case 32:
      return static_cast<int32_t>(code);
    case 46:
      return 127;
    default:
      break;
  }
  if (code >= 48 && code <= 57) return shift ? ")!@#$%^&*("[code - 48] : static_cast<int32_t>(code);
  // Shift and caps lock cancel each other: code 65 gives 65 with one of them, 97 with both or
  // neither.
  if (code >= 65 && code <= 90) return shift != caps ? static_cast<int32_t>(code) : static_cast<int32_t>(code) + 32;
  if (code >= 96 && code <= 105) return static_cast<int32_t>(code) - 48;
  if (code >= 106 && code <= 111) {
    static const int32_t kPad[6] = {'*', '+', 0, '-', '.', '/'};
    return kPad[code - 106];
  }
  if (code >= 186 && code <= 192) return shift ? ":+<_>?~"[code - 186] : ";=,-./`"[code - 186];
  if (code >= 219 && code <= 223) {
    static const int32_t kShifted[5] = {'{', '|', '}', '"', '['};
    static const int32_t kPlain[5] = {'[', '\\', ']', '\'', 0};
    return shift ? kShifted[code - 219] : kPlain[code - 219];
  }
  return 0;
}

}  // namespace plyx
