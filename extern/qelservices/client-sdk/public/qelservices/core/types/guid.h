#pragma once
// A GUID in its text form. Valid: 36 characters, '-' at 8, 13, 18 and 23,
// and not the nil GUID; the other characters are not examined.
#include "qelservices/core/types/string.h"

namespace qelservices {

class Guid {
 public:
  static constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

  // The nil GUID.
  Guid();
  // Keeps the text; a malformed one is logged (Error, Core).
  explicit Guid(const String& text);

  const String& getText() const { return m_text; }
  bool isValid() const { return isValid(m_text, false); }

  // With logErrors, a wrong length or misplaced hyphens write an Error
  // line; the nil GUID is refused without one.
  static bool isValid(const String& text, bool logErrors);
  static bool isValid(const String& text) { return isValid(text, false); }
  // Valid, and every character but the hyphens a hexadecimal digit: the
  // only form put into a URL path.
  static bool isWellFormed(const String& text);

 private:
  String m_text;
};

}  // namespace qelservices
