#pragma once
// The effect sources of the Shaders folder: every ".fx" and ".fxh" file read
// into memory with its comments removed and filed under its key (the path
// below the folder, lower case, backslash separators), and the include
// expansion whose CRC-32 tells whether an effect changed.
#include <cstddef>
#include <cstdint>

#include "device/growarray.h"

namespace zev {

struct EffectSource {
  char* mp_Key;
  char* mp_Text;
};

// One shader system's sources (its own, made and freed with it).
class EffectSourceList {
 public:
  EffectSourceList() = default;
  ~EffectSourceList() { Free(); }
  EffectSourceList(const EffectSourceList&) = delete;
  EffectSourceList& operator=(const EffectSourceList&) = delete;

  // Frees the previous list and reads every effect file below the folder.
  bool Build(const char* shadersFolder);
  void Free();
  // The text of the source whose key equals the normalised name, or null.
  const char* Find(const char* name) const;
  uint32_t Count() const { return m_Sources.mu32_Count; }
  const EffectSource& At(uint32_t index) const { return m_Sources[index]; }

 private:
  GrowArray<EffectSource> m_Sources;
};

// Includes nested deeper than this are refused like a file that includes
// itself.
inline constexpr uint32_t kMaxIncludeDepth = 32;
// An expansion that would grow past this fails: a header included twice at
// each of many levels doubles the text per level.
inline constexpr size_t kMaxExpandedLength = size_t{16} << 20;

// Removes block and line comments in place (no notion of string
// literals); returns the new length.
uint32_t StripComments(char* text);
// The key form of a path: '/' becomes '\', A-Z become a-z. The destination
// holds 260 characters; a longer path is cut.
void NormaliseShaderPath(const char* source, char* destination);
// Whether a file name is an effect source (".fx" at its end) or an effect
// header (".fxh"), by the first occurrence of each extension.
bool IsEffectFileName(const char* name, bool* isHeader = nullptr);
// A new include-expanded copy of the text (delete[]); includes are looked up
// in the given sources. An include of a file already in its own include
// chain, or nested deeper than the limit, is replaced by an error line, sets
// *cycle and is logged once. Null when the text would grow past
// kMaxExpandedLength or memory runs out.
char* ExpandIncludes(const EffectSourceList& sources, const char* text, bool* cycle = nullptr);

}  // namespace zev
