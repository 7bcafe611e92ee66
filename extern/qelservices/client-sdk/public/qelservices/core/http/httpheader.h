#pragma once
// A header set: names mapped to values, ordered by name and matched without
// regard to the case of ASCII letters. Request headers are checked when they
// are set: a name or value that could end the header line early (CR, LF,
// NUL) or a name that is not one token is refused, so text that came from
// outside (tickets, ids, locales) can never add headers of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

// Comparison of header names and hosts: ASCII letters match in any case.
bool equalsNoCase(std::string_view left, std::string_view right);
// Without blanks (space, tab, CR, LF, VT, FF) at either end.
std::string_view trimBlanks(std::string_view text);

struct NoCaseLess {
  bool operator()(const String& left, const String& right) const;
};

class HttpHeader {
 public:
  using Map = std::map<String, String, NoCaseLess, ContainerAllocator<std::pair<const String, String>>>;

  // Stores the value under the name (replacing an earlier one); false, with
  // a Warning line and nothing stored, for a name or value that is not
  // safe on the wire (isSafeName, isSafeValue).
  bool set(const String& name, const String& value);
  // The value, or the empty text when the name is absent.
  String get(const String& name) const;
  bool has(const String& name) const { return m_map.count(name) != 0; }
  void remove(const String& name) { m_map.erase(name); }
  void clear() { m_map.clear(); }
  bool isEmpty() const { return m_map.empty(); }
  size_t count() const { return m_map.size(); }
  const Map& entries() const { return m_map; }

  // Parses one response line "name: value" and returns the name it was
  // stored under: the pieces between colons are trimmed, empty ones
  // dropped, and the value is the further pieces joined by ":". A line
  // without a colon becomes a name with an empty value (Warning line); a
  // line with no piece at all (only colons), a blank name or a NUL is
  // dropped and the result is the empty text.
  String addHeaderLine(const String& line);

  // name + ": " + value.
  static String makeLine(const String& name, const String& value);
  // Every line followed by "\r\n", in name order.
  String toText() const;
  // Sum of the lengths of the lines without their "\r\n".
  uint32_t getSize() const;
  // -1 without "Content-Length", 0 when its value is empty, else its
  // leading decimal number.
  int64_t getContentLength() const;

  // A name is one token: not empty, printable ASCII without blanks or ':'.
  static bool isSafeName(const String& name);
  // A value holds no CR, LF or NUL.
  static bool isSafeValue(const String& value);

 private:
  Map m_map;
};

}  // namespace qelservices
