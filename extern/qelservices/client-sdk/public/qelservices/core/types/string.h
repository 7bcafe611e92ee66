#pragma once
// The client's text: UTF-8 in a shared, counted body. Copies share the
// body; a change first gives the changing copy a body of its own. The
// UTF-16 and one-byte forms are made on demand and kept in the String until
// the next such request. A String object belongs to one thread at a time;
// copies on different threads are independent.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"

namespace qelservices {

class StringBody : public RefCountedObject {
 public:
  StdString m_text;
};

class String {
 public:
  String();
  String(const char* text);
  String(const char* text, size_t length);
  explicit String(std::string_view text);
  String(const StdString& text);
  String(const String& other);
  String& operator=(const String& other);
  ~String() = default;

  // printf rules; the text is measured first, then formatted into a buffer
  // of exactly that size.
  static String format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static String formatV(const char* format, va_list args);
  static String fromStream(const StdStringStream& stream);

  const char* getUtf8() const;
  const char* c_str() const { return getUtf8(); }
  size_t getLength() const;
  bool isEmpty() const { return getLength() == 0; }
  std::string_view view() const { return {getUtf8(), getLength()}; }

  const char16_t* getUtf16();
  // Valid until the next narrow request on this String or its end.
  const char* getNarrow();

  // ASCII only: a byte of 128 or more fails a check and still goes through
  // the runtime's conversion.
  String toUpper() const;
  String toLower() const;

  // Byte offset of the first occurrence, -1 when absent or when either text
  // is empty.
  int32_t find(const String& other) const;
  int32_t findNoCase(const String& other) const;

  // The last piece when cut at every '\\' and '/'.
  String getBaseName() const;
  String left(size_t count) const;
  String from(size_t position) const;
  String replaceFirst(const String& from, const String& to) const;
  String replaceAll(const String& from, const String& to) const;
  std::vector<String, ContainerAllocator<String>> split(const char* separators) const;

  String& append(const String& other);
  String& append(const char* text, size_t length);
  String& operator+=(const String& other) { return append(other); }

  // Exact comparison, byte by byte, then by length.
  int compare(const String& other) const;
  bool operator==(const String& other) const { return compare(other) == 0; }
  bool operator<(const String& other) const { return compare(other) < 0; }

 private:
  void detach();

  SmartPointer<StringBody> m_body;
  StdString m_narrowCache;
  StdWString m_wideCache;
};

String operator+(const String& left, const String& right);
String operator+(const String& left, const char* right);
String operator+(const char* left, const String& right);

std::ostream& operator<<(std::ostream& stream, const String& text);

}  // namespace qelservices
