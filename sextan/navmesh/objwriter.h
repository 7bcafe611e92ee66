#pragma once
// A line-oriented text writer over a core-library stream, and the Wavefront
// OBJ dump of a mesh that uses it. Lines end in "\r\n".
#include <cstdint>

namespace Tollix {
class StreamInterface;
}

namespace Sextan {

class ObjTextWriter {
 public:
  explicit ObjTextWriter(Tollix::StreamInterface* stream = nullptr) : m_Stream(stream) {}

  // printf-style; every "\n" is written as "\r\n" and counted as a line;
  // 4 spaces per indentation level go in front. Nothing when the writer is
  // disabled or has no stream. One call writes at most 2047 characters.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  Tollix::StreamInterface* m_Stream;
  uint8_t m_Enabled = 1;
  int32_t m_Indentation = 0;
  int32_t m_LineCount = 0;
};

}  // namespace Sextan
