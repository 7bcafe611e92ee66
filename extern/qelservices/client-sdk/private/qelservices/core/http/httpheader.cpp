/*
 * Stores HTTP headers by name, parses received lines into them and writes them back as text.
 * Headers set by the program are checked strictly, because toText joins names and values with no
 * escaping. Received lines take a more lenient path that refuses NUL and tidies blanks. In both
 * cases a repeated name replaces the earlier value.
 */
#include "qelservices/core/http/httpheader.h"

#include <string_view>

#include "qelservices/core/http/urlinfo.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Returns a view into the caller's text, which must outlive the result.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsNoCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i)
    if (lowerAscii(left[i]) != lowerAscii(right[i])) return false;
  return true;
}

// Orders names by their ASCII lowercase form, so "Host" and "HOST" compare as equivalent. When one
// name is a prefix of the other, the shorter comes first.
bool NoCaseLess::operator()(const String& left, const String& right) const {
  const std::string_view a = left.view();
  const std::string_view b = right.view();
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes above 0x7F order the same whether or not char is signed.
    const unsigned char x = static_cast<unsigned char>(lowerAscii(a[i]));
    const unsigned char y = static_cast<unsigned char>(lowerAscii(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool HttpHeader::isSafeName(const String& name) {
  if (name.isEmpty()) return false;
  for (const char c : name.view()) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Refuses control characters, space, DEL and non-ASCII bytes. A colon would end the name early
    // when the line is read back.
    if (byte <= 0x20 || byte >= 0x7F || c == ':') return false;
  }
  return true;
}

bool HttpHeader::isSafeValue(const String& value) {
  for (const char c : value.view()) {
    // A CR or LF would end the line inside toText and turn the rest of the value into a header of
    // its own.
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool HttpHeader::set(const String& name, const String& value) {
  if (!isSafeName(name) || !isSafeValue(value)) {
    // Neither the name nor the value is written: either may be a secret
    // or carry the very bytes that were refused.
    logText(LogLevel_Warning, LogCategory_Http,
            "qelservices::HttpHeader::set Refusing a header whose name is not a token or whose value holds CR, LF "
            "or NUL.");
    return false;
  }
  m_map[name] = value;
  return true;
}

String HttpHeader::get(const String& name) const {
  const auto found = m_map.find(name);
  return found == m_map.end() ? String() : found->second;
}

String HttpHeader::addHeaderLine(const String& line) {
  const std::string_view text = line.view();
  if (text.find('\0') != std::string_view::npos) return String();

  String key;
  String value;
  size_t pieces = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    // With no colon left, end is the text size, so start moves past it and the loop stops.
    start = end + 1;
    if (piece.empty()) continue;
    if (pieces == 0) {
      key = String(trimBlanks(piece));
    } else {
      // Puts back the colon that the split removed, from the second value piece onwards.
      if (pieces > 1) value.append(":", 1);
      const std::string_view trimmed = trimBlanks(piece);
      value.append(trimmed.data(), trimmed.size());
    }
    ++pieces;
  }

  if (pieces == 0) return String();
  if (pieces == 1) {
    logText(LogLevel_Warning, LogCategory_Http,
            "qelservices::HttpHeader::addHeaderLine Trying to add a not well formatted line to the header. Key will "
            "take the line value by default.");
    // The line is used as the key untrimmed, with an empty value.
    m_map[line] = String();
    return line;
  }
  // A name made only of blanks names nothing.
  if (key.isEmpty()) return String();
  m_map[key] = value;
  return key;
}

String HttpHeader::makeLine(const String& name, const String& value) { return name + ": " + value; }

String HttpHeader::toText() const {
  String text;
  for (const auto& [name, value] : m_map) text += makeLine(name, value) + "\r\n";
  return text;
}

uint32_t HttpHeader::getSize() const {
  uint64_t size = 0;
  for (const auto& [name, value] : m_map) size += name.getLength() + 2 + value.getLength();
  // Summed in 64 bits and capped, so a huge total does not wrap to a small one.
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// Tells a missing header (-1) from one that is present but empty (0), so callers must test for a
// negative result before using it as a size.
int64_t HttpHeader::getContentLength() const {
  const auto found = m_map.find("Content-Length");
  if (found == m_map.end()) return -1;
  if (found->second.isEmpty()) return 0;
  return parseLeadingInt(found->second);
}

}  // namespace qelservices
