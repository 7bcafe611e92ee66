/*
 * Implements a UTF-8 string whose copies share one StringBody and part only when one of them is
 * appended to. Constructors and operations build new bodies through makeBody(), while append()
 * calls detach() first so that other holders keep their text. Searches and cuts work on a view of
 * the body and count bytes, not characters. A missing body reads as empty text. The UTF-16 and
 * narrow forms are made on request into caches owned by the object.
 */
#include "qelservices/core/types/string.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/memory/arrays.h"
#include "qelservices/core/types/stringencoding.h"

namespace qelservices {

namespace {

SmartPointer<StringBody> makeBody(const char* text, size_t length) {
  SmartPointer<StringBody> body(new StringBody);
  // A null text or a zero length leaves the new body empty, which is how the constructors turn a
  // null pointer into an empty String.
  if (body && text && length) body->m_text.assign(text, length);
  return body;
}

String caseCopy(const String& text, bool upper) {
  StdString result(text.getUtf8(), text.getLength());
  for (char& c : result) {
    const unsigned char byte = static_cast<unsigned char>(c);
    check(byte < 128, "static_cast<unsigned char>(*it) < 128", "Only ASCII charset allows this operation");
    c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
  }
  return String(result);
}

}  // namespace

String::String() : m_body(makeBody(nullptr, 0)) {}
String::String(const char* text) : m_body(makeBody(text, text ? std::strlen(text) : 0)) {}
String::String(const char* text, size_t length) : m_body(makeBody(text, text ? length : 0)) {}
String::String(std::string_view text) : m_body(makeBody(text.data(), text.size())) {}
String::String(const StdString& text) : m_body(makeBody(text.data(), text.size())) {}
String::String(const String& other) : m_body(other.m_body) {}

String& String::operator=(const String& other) {
  m_body = other.m_body;
  return *this;
}

String String::formatV(const char* format, va_list args) {
  if (!format) return String();
  va_list measure;
  va_copy(measure, args);
  // The first pass writes nothing and returns the length needed without the final zero, hence the
  // + 1 below. It reads a copy of the arguments because a va_list cannot be used again after
  // vsnprintf has walked it.
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A negative length is a formatting error; it gives the same empty String as a format that
  // yields no text.
  if (length <= 0) return String();
  char* buffer = static_cast<char*>(arrayAlloc(static_cast<uint32_t>(length) + 1, 1, 1));
  if (!buffer) return String();
  std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, args);
  String result(buffer, static_cast<size_t>(length));
  arrayFree(buffer);
  return result;
}

String String::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String result = formatV(format, args);
  va_end(args);
  return result;
}

String String::fromStream(const StdStringStream& stream) { return String(stream.str()); }

const char* String::getUtf8() const {
  const StringBody* body = m_body.get();
  return body ? body->m_text.c_str() : "";
}

size_t String::getLength() const {
  const StringBody* body = m_body.get();
  return body ? body->m_text.size() : 0;
}

const char16_t* String::getUtf16() {
  // The cache is refilled at each call, so an append cannot leave it stale, but a pointer returned
  // earlier may no longer hold. If the conversion stops at a sequence it cannot take, the text up
  // to there is returned.
  convertUtf8ToUtf16(getUtf8(), getLength(), m_wideCache);
  return m_wideCache.c_str();
}

const char* String::getNarrow() {
  convertUtf8ToNarrow(getUtf8(), getLength(), m_narrowCache);
  return m_narrowCache.c_str();
}

String String::toUpper() const { return caseCopy(*this, true); }
String String::toLower() const { return caseCopy(*this, false); }

int32_t String::find(const String& other) const {
  // string_view::find would report an empty search text at 0; here it counts as not found, so
  // replaceFirst() returns the text unchanged.
  if (isEmpty() || other.isEmpty()) return -1;
  const size_t at = view().find(other.view());
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}

int32_t String::findNoCase(const String& other) const {
  if (isEmpty() || other.isEmpty()) return -1;
  return toUpper().find(other.toUpper());
}

String String::getBaseName() const {
  const std::string_view text = view();
  // Either slash counts: "a/b\c.txt" gives "c.txt", and a text that ends in a slash gives an empty
  // String.
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string_view::npos ? *this : String(text.substr(cut + 1));
}

String String::left(size_t count) const {
  const std::string_view text = view();
  return String(text.substr(0, count < text.size() ? count : text.size()));
}

String String::from(size_t position) const {
  const std::string_view text = view();
  return position >= text.size() ? String() : String(text.substr(position));
}

String String::replaceFirst(const String& from, const String& to) const {
  const int32_t at = find(from);
  if (at < 0) return *this;
  StdString result(getUtf8(), getLength());
  result.replace(static_cast<size_t>(at), from.getLength(), to.getUtf8(), to.getLength());
  return String(result);
}

String String::replaceAll(const String& from, const String& to) const {
  if (from.isEmpty()) return *this;
  StdString result(getUtf8(), getLength());
  size_t at = 0;
  // The scan goes on after each replacement, so replaced text is not seen
  // again.
  while ((at = result.find(from.getUtf8(), at, from.getLength())) != StdString::npos) {
    result.replace(at, from.getLength(), to.getUtf8(), to.getLength());
    // Replacing "a" with "aa" in "aba" gives "aaba" with the scan at 2, then "aabaa" with the scan
    // at 5, its end.
    at += to.getLength();
  }
  return String(result);
}

std::vector<String, ContainerAllocator<String>> String::split(const char* separators) const {
  std::vector<String, ContainerAllocator<String>> pieces;
  const std::string_view text = view();
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find_first_of(separators ? separators : "", start);
    // The last piece is added here, so there is one piece more than separators found: "a,,b" cut
    // at "," gives "a", "" and "b", and an empty text gives one empty piece.
    if (cut == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, cut - start));
    start = cut + 1;
  }
}

void String::detach() {
  StringBody* body = m_body.get();
  // A body with a single holder is changed in place; a shared one is copied first.
  if (body && body->getRefCount() < 2) return;
  m_body = makeBody(getUtf8(), getLength());
}

String& String::append(const char* text, size_t length) {
  if (!text || length == 0) return *this;
  detach();
  if (StringBody* body = m_body.get()) body->m_text.append(text, length);
  return *this;
}

String& String::append(const String& other) {
  // Appending a String to itself reads a body the append may share.
  const String source(other);
  // When both are the same String, the reference held by source lifts the count to at least two.
  // detach() then gives this object a new body, and the bytes being read stay where they are.
  return append(source.getUtf8(), source.getLength());
}

int String::compare(const String& other) const { return view().compare(other.view()); }

String operator+(const String& left, const String& right) {
  String result(left.getUtf8(), left.getLength());
  return result.append(right);
}

String operator+(const String& left, const char* right) { return left + String(right); }
String operator+(const char* left, const String& right) { return String(left) + right; }

std::ostream& operator<<(std::ostream& stream, const String& text) {
  return stream.write(text.getUtf8(), static_cast<std::streamsize>(text.getLength()));
}

}  // namespace qelservices
