/*
 * Packs a shader program into a word stream shaped like Direct3D 9 byte code and parses it back.
 * The writer builds the GLSL and constant payloads separately, wraps them in comment blocks after
 * the version token and closes with the end token. The reader walks the same stream, checks block
 * sizes against the given bound and hands over its result only on reaching the end token. The
 * payload layouts exist only as the order of pushes and reads, so both sides must change together.
 */
#include "shaderbytecode.h"

#include <cstring>

namespace d3d9 {

namespace {

constexpr size_t kMaxCommentWords = 0x7FFFu;

// Pads the last word with zero bytes, so the next item starts on a word: 5 bytes take (5 + 3) / 4
// = 2 words.
void AppendBytes(std::vector<DWORD>* words, const void* data, size_t size) {
  const size_t at = words->size();
  words->resize(at + (size + 3) / 4, 0);
  if (size) std::memcpy(words->data() + at, data, size);
}

// Appends a comment block of the FourCC and payload; false when too long.
bool AppendComment(std::vector<DWORD>* words, DWORD fourCC, const std::vector<DWORD>& payload) {
  // The stored length counts the FourCC too, so a payload holds at most 0x7FFE words; the check
  // comes before the first push, so a refused block leaves words unchanged.
  if (payload.size() + 1 > kMaxCommentWords) return false;
  words->push_back((static_cast<DWORD>(payload.size() + 1) << 16) | kShaderCommentOpcode);
  words->push_back(fourCC);
  words->insert(words->end(), payload.begin(), payload.end());
  return true;
}

DWORD WordAt(const uint8_t* bytes, size_t word) {
  DWORD w = 0;
  std::memcpy(&w, bytes + word * 4, 4);
  return w;
}

}  // namespace

std::vector<DWORD> WriteShaderByteCode(const ShaderProgramText& program) {
  std::vector<DWORD> words{program.version};
  std::vector<DWORD> glsl{static_cast<DWORD>(program.glsl.size())};
  // The size word leaves out the NUL that is copied here; the reader takes its length from the
  // size word.
  AppendBytes(&glsl, program.glsl.c_str(), program.glsl.size() + 1);
  std::vector<DWORD> table{static_cast<DWORD>(program.constants.size())};
  for (const ShaderConstant& c : program.constants) {
    table.push_back(static_cast<DWORD>(c.set));
    table.push_back(c.index);
    table.push_back(c.count);
    table.push_back(static_cast<DWORD>(c.name.size()));
    AppendBytes(&table, c.name.data(), c.name.size());
  }
  if (!AppendComment(&words, kShaderGlslFourCC, glsl) || !AppendComment(&words, kShaderConstantsFourCC, table)) {
    return {};
  }
  words.push_back(kShaderEndToken);
  return words;
}

bool ReadShaderByteCode(const void* code, size_t maxBytes, ShaderProgramText* program) {
  if (!code || !program || maxBytes < 8) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(code);
  const size_t total = maxBytes / 4;
  ShaderProgramText out;
  out.version = WordAt(bytes, 0);
  const DWORD kind = out.version & 0xFFFF0000u;
  if (kind != 0xFFFE0000u && kind != 0xFFFF0000u) return false;
  size_t at = 1;
  while (at < total) {
    const DWORD token = WordAt(bytes, at);
    if (token == kShaderEndToken) {
      *program = std::move(out);
      return true;
    }
    if ((token & 0xFFFFu) != kShaderCommentOpcode) {
      ++at;
      continue;
    }
    const size_t length = (token >> 16) & 0x7FFFu;
    if (length > total - at - 1) return false;
    const size_t first = at + 1;
    const size_t end = first + length;  // one past the block's last word
    if (length >= 2 && WordAt(bytes, first) == kShaderGlslFourCC) {
      const size_t size = WordAt(bytes, first + 1);
      if (size > (length - 2) * 4) return false;
      out.glsl.assign(reinterpret_cast<const char*>(bytes + (first + 2) * 4), size);
    } else if (length >= 2 && WordAt(bytes, first) == kShaderConstantsFourCC) {
      size_t w = first + 1;
      const size_t count = WordAt(bytes, w++);
      // An entry takes at least four words, so a huge count is refused before the loop starts.
      if (count > (end - w) / 4) return false;
      out.constants.clear();
      for (size_t i = 0; i < count; ++i) {
        if (end - w < 4) return false;
        ShaderConstant c;
        const DWORD set = WordAt(bytes, w);
        if (set > static_cast<DWORD>(ShaderRegisterSet::Sampler)) return false;
        c.set = static_cast<ShaderRegisterSet>(set);
        c.index = WordAt(bytes, w + 1);
        c.count = WordAt(bytes, w + 2);
        const size_t nameSize = WordAt(bytes, w + 3);
        w += 4;
        // The space left is whole words, so a name that passes here also keeps the rounded-up step
        // below within end.
        if (nameSize > (end - w) * 4) return false;
        c.name.assign(reinterpret_cast<const char*>(bytes + w * 4), nameSize);
        w += (nameSize + 3) / 4;
        out.constants.push_back(std::move(c));
      }
    }
    at = end;
  }
  return false;
}

}  // namespace d3d9
