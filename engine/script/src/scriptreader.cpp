/*
 * Reads numbers, byte runs and text from a resource stream with a failure state that sticks: after
 * one read fails, later ones return false without touching the stream. A caller can therefore
 * chain reads and test for failure once at the end. The free functions supply zero-filled blocks
 * and text helpers, which the text read builds on.
 */
#include "script/scriptreader.h"

#include <cstdint>
#include <cstring>

#include "kernel/stream/resourcestream.h"

namespace scriptio {

bool Reader::Fail(const char* reason) {
  // Later failures do not replace the reason, so it names the read that went wrong first.
  if (!mb_Failed) mpsz_Reason = reason;
  mb_Failed = true;
  return false;
}

bool Reader::U32(uint32_t* out, const char* field) {
  *out = 0;
  if (mb_Failed) return false;
  return m_Reader.Read32(out, field) == 4 || Fail("data ends early");
}

bool Reader::U16(uint16_t* out, const char* field) {
  *out = 0;
  if (mb_Failed) return false;
  return m_Reader.ReadU16(out, field) == 2 || Fail("data ends early");
}

bool Reader::Bytes(void* out, uint32_t count, const char* field) {
  if (mb_Failed) return false;
  if (count == 0) return true;
  if (count > Remaining()) return Fail("data ends early");
  return m_Reader.GetStream()->Read(out, count, field) == count || Fail("data ends early");
}

bool Reader::Skip(uint32_t count) {
  if (mb_Failed) return false;
  // The stream takes a signed count, so larger values are refused before the cast could turn them
  // negative.
  if (count > Remaining() || count > INT32_MAX) return Fail("skipped block runs past the data");
  return count == 0 || m_Reader.GetStream()->Skip(static_cast<int32_t>(count)) || Fail("skip refused");
}

uint32_t Reader::Remaining() const {
  const ResourceStream* stream = m_Reader.GetStream();
  return stream != nullptr ? stream->GetRemaining() : 0;
}

uint32_t Reader::Position() const {
  const ResourceStream* stream = m_Reader.GetStream();
  return stream != nullptr ? stream->Tell() : 0;
}

bool Reader::Fits(uint64_t count, uint64_t itemBytes, const char* what) {
  if (mb_Failed) return false;
  // Dividing instead of multiplying avoids overflow: with 100 bytes left and 8-byte items, 100 / 8
  // gives 12, so a count of 13 fails.
  if (itemBytes != 0 && count > Remaining() / itemBytes) return Fail(what);
  return true;
}

char* Reader::String(const char* field) {
  uint32_t length = 0;
  if (!U32(&length, field)) return nullptr;
  if (length > Remaining()) {
    Fail("text longer than the data");
    return nullptr;
  }
  // The extra byte is already zero from NewBytes and ends the text, so the data need not store a
  // terminator.
  char* text = reinterpret_cast<char*>(NewBytes(size_t{length} + 1));
  if (text == nullptr) {
    Fail("out of memory");
    return nullptr;
  }
  if (!Bytes(text, length, field)) FreeBlock(text);
  return text;
}

uint8_t* NewBytes(size_t size) {
  if (size == 0) return nullptr;
  auto* bytes = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(size));
  if (bytes != nullptr) std::memset(bytes, 0, size);
  return bytes;
}

char* DupText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char* copy = reinterpret_cast<char*>(NewBytes(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

bool EqualNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
  // At least one text has ended here, so "ab" against "abc" compares a zero with 'c' and fails.
  return *a == *b;
}

}  // namespace scriptio
