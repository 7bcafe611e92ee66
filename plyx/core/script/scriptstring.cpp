/*
 * Keeps counted script strings and the handles that build, join, compare, cut and recase them. The
 * UTF-8 text is the primary form; the UTF-16 copy, the length and the atom are caches that must be
 * dropped or reset when the text changes. Handles share records by count, so an edit in place
 * first goes through MakeUnique. Work on positions uses the UTF-16 copy, while joining and
 * comparing use the UTF-8 bytes.
 */
#include "plyx/core/script/scriptstring.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Script strings count characters in UTF-16 units, so a character outside
// the Basic Multilingual Plane becomes a surrogate pair here (the general
// text routines decode each sequence to one unit).
char16_t* StringUtf8ToUtf16(MemContext* context, const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const size_t n = std::strlen(text);
  // One unit per input byte is enough: a sequence gives at most two units, and then it has four
  // bytes.
  char16_t* out = static_cast<char16_t*>(MemContext::Alloc(context, (n + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    const int32_t length = PlyxStr::Utf8SequenceLength(p[i]);
    if (static_cast<size_t>(length) > n - i) break;  // a cut sequence ends the text
    if (length == 4 && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 && (p[i + 3] & 0xC0) == 0x80) {
      const uint32_t cp = ((p[i] & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                          (p[i + 3] & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        // F0 9F 98 80 decodes to 0x1F600; less 0x10000 that is 0xF600, whose upper ten bits give
        // 0xD83D and lower ten bits 0xDE00.
        out[units++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out[units++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out[units++] = 0xFFFD;
      }
    } else {
      PlyxStr::DecodeUtf8Unit(p + i, &out[units++]);
    }
    i += static_cast<size_t>(length);
  }
  out[units] = 0;
  return out;
}

// The inverse: surrogate pairs become one four-byte sequence.
char* StringUtf16ToUtf8(MemContext* context, const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  char* out = static_cast<char*>(MemContext::Alloc(context, n * 3 + 1));
  if (!out) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = text[i];
    // A surrogate without its partner is not joined and takes the three-byte form below, so a lone
    // 0xD800 becomes ED A0 80.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    if (cp < 0x80) {
      out[o++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[o++] = static_cast<char>(0xC0 | (cp >> 6));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[o++] = static_cast<char>(0xE0 | (cp >> 12));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[o++] = static_cast<char>(0xF0 | (cp >> 18));
      out[o++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[o++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out[o] = 0;
  return out;
}

}  // namespace

ScriptString* ScriptString::Create(MemContext* context, const char* utf8) {
  void* block = MemContext::AllocStringRecord(context);
  if (!block) return nullptr;
  ScriptString* s = new (block) ScriptString();
  s->context = context;
  // Null and empty input both leave utf8 null, the one form of the empty string that IsEmpty tests
  // for.
  if (utf8 && *utf8) s->utf8 = PlyxStr::Duplicate(context, utf8);  // a failed copy leaves it empty
  return s;
}

void ScriptString::Release() {
  if (--refCount > 0) return;
  if (utf8) PlyxMem::FreeEntry(utf8);
  DropWide();
  DropAtom();
  this->~ScriptString();
  PlyxMem::FreeEntry(this);
}

void ScriptString::DropWide() {
  if (wide) PlyxMem::FreeEntry(wide);
  wide = nullptr;
}

void ScriptString::DropAtom() {
  ScriptAtomRef::Release(atom);
  atom = nullptr;
}

const char16_t* ScriptString::GetWide() {
  if (!wide && utf8) wide = StringUtf8ToUtf16(context, utf8);
  return wide;
}

// If the leading ASCII bytes reach the terminator, bytes equal units and no UTF-16 copy is made.
// Otherwise the copy is built and measured: 61 C3 A9 has length 2, not 3.
uint32_t ScriptString::GetLength() {
  if (!utf8) return 0;
  if (length) return length;
  uint32_t n = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
  while (p[n] && p[n] < 0x80) ++n;
  if (p[n]) {
    const char16_t* w = GetWide();
    n = w ? static_cast<uint32_t>(PlyxStr::WideLength(w)) : 0;
  }
  // After a failed allocation n is 0, which also means not computed, so the next call tries again.
  length = n;
  return n;
}

// The old record goes first, so text must not point into a record that only this handle keeps
// alive.
bool ScriptStringHandle::FromUtf8(const char* text) {
  Release();
  record_ = ScriptString::Create(context_, text);
  return record_ != nullptr;
}

bool ScriptStringHandle::FromWide(const char16_t* text) {
  Release();
  char* utf8 = text && *text ? StringUtf16ToUtf8(context_, text) : nullptr;
  record_ = ScriptString::Create(context_, utf8);
  if (utf8) PlyxMem::FreeEntry(utf8);
  return record_ != nullptr;
}

void ScriptStringHandle::FromRecord(ScriptString* record) {
  // Counting up first keeps the record alive when this handle already holds it.
  if (record) record->AddRef();
  Release();
  record_ = record;
}

void ScriptStringHandle::Adopt(ScriptString* record) {
  Release();
  record_ = record;
}

void ScriptStringHandle::Release() {
  if (record_) record_->Release();
  record_ = nullptr;
}

bool ScriptStringHandle::Concat(const ScriptStringHandle& other, ScriptStringHandle* out) const {
  if (IsEmpty()) {
    out->FromRecord(other.record_);
    return true;
  }
  if (other.IsEmpty()) {
    out->FromRecord(record_);
    return true;
  }
  char* joined = PlyxStr::Concat(context_, Chars(), other.Chars());
  if (!joined) {
    out->Release();
    return false;
  }
  const bool ok = out->FromUtf8(joined);
  PlyxMem::FreeEntry(joined);
  return ok;
}

// The result is built in a temporary, so a failure leaves this handle unchanged. The temporary's
// destructor gives back its own reference once the record is shared.
bool ScriptStringHandle::Append(const ScriptStringHandle& other) {
  ScriptStringHandle joined(context_);
  if (!Concat(other, &joined)) return false;
  FromRecord(joined.Record());
  return true;
}

int32_t ScriptStringHandle::Compare(const ScriptStringHandle& other) const {
  if (record_ == other.record_) return 0;
  const bool emptyA = IsEmpty();
  const bool emptyB = other.IsEmpty();
  if (emptyA || emptyB) return emptyA == emptyB ? 0 : (emptyA ? -1 : 1);
  const int32_t d = std::strcmp(Chars(), other.Chars());  // compares as unsigned bytes
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Positions count UTF-16 units, and end is exclusive. In a five-unit text, 1 and 3 copy two units,
// 3 and 9 are clamped to 3 and 5, and 4 and 2 give the empty string and true. out must be another
// handle, because it is released before this text is read.
bool ScriptStringHandle::Substring(int32_t start, int32_t end, ScriptStringHandle* out) const {
  out->Release();
  const int32_t length = static_cast<int32_t>(Length());
  if (start < 0) start = 0;
  if (end == -1 || end > length) end = length;
  if (length == 0 || start >= length || start >= end) return true;
  if (start == 0 && end == length) {
    out->FromRecord(record_);
    return true;
  }
  const char16_t* w = record_->GetWide();
  if (!w) return false;
  const size_t units = static_cast<size_t>(end - start);
  char16_t* piece = static_cast<char16_t*>(MemContext::Alloc(context_, (units + 1) * sizeof(char16_t)));
  if (!piece) return false;
  std::memcpy(piece, w + start, units * sizeof(char16_t));
  piece[units] = 0;
  // The range may split a surrogate pair; the half is then written as three bytes.
  const bool ok = out->FromWide(piece);
  PlyxMem::FreeEntry(piece);
  return ok;
}

bool ScriptStringHandle::RangeEquals(int32_t start, int32_t end, const ScriptStringHandle& other) const {
  const int32_t length = static_cast<int32_t>(Length());
  if (start < 0) start = 0;
  if (end == -1 || end > length) end = length;
  if (length == 0 || start >= length || start >= end) return other.IsEmpty();
  const int32_t otherLength = static_cast<int32_t>(other.Length());
  // Settling the unit counts first keeps the comparison below inside both copies.
  if (otherLength != end - start) return false;
  const char16_t* a = record_->GetWide();
  const char16_t* b = other.record_->GetWide();
  if (!a || !b) return false;
  return std::memcmp(a + start, b, static_cast<size_t>(otherLength) * sizeof(char16_t)) == 0;
}

// Without a record the result is 0, but a record without text gives NaN for every index. For the
// text A, index 0 gives 65 and index 1 NaN.
double ScriptStringHandle::CharCodeAt(int32_t index) const {
  if (!record_) return 0.0;
  const int32_t length = static_cast<int32_t>(record_->GetLength());
  if (index < 0 || index >= length) return std::numeric_limits<double>::quiet_NaN();
  const char16_t* w = record_->GetWide();
  return w ? static_cast<double>(w[index]) : std::numeric_limits<double>::quiet_NaN();
}

bool ScriptStringHandle::MakeUnique() {
  if (!record_ || record_->refCount < 2) return true;
  // Only the text is copied; the new record's length, UTF-16 copy and atom start unset.
  ScriptString* copy = ScriptString::Create(context_, record_->utf8);
  if (!copy) return false;
  record_->Release();
  record_ = copy;
  return true;
}

bool ScriptStringHandle::ConvertCase(bool upper) {
  if (IsEmpty()) return true;
  if (!MakeUnique()) return false;
  ScriptString* s = record_;
  uint8_t* p = reinterpret_cast<uint8_t*>(s->utf8);
  for (; *p && *p < 0x80; ++p) {
    if (upper && *p >= 'a' && *p <= 'z') *p = static_cast<uint8_t>(*p - 32);
    if (!upper && *p >= 'A' && *p <= 'Z') *p = static_cast<uint8_t>(*p + 32);
  }
  if (!*p) {
    // The byte count has not changed, so the cached length still holds.
    s->DropWide();  // rebuilt on demand
  } else {
    char16_t* w = const_cast<char16_t*>(s->GetWide());
    if (!w) return false;
    if (upper)
      PlyxStr::WideToUpper(w);
    else
      PlyxStr::WideToLower(w);
    // The cached UTF-16 copy was itself recased, so it matches the rebuilt text and stays; only
    // the length must be counted again.
    char* rebuilt = StringUtf16ToUtf8(s->context, w);
    if (!rebuilt) return false;
    PlyxMem::FreeEntry(s->utf8);
    s->utf8 = rebuilt;
    s->length = 0;
  }
  // The atom stood for the old spelling.
  s->DropAtom();
  return true;
}

}  // namespace plyx
