/*
 * Rewrites HLSL text in place, working on characters and tokens rather than a full parse. A scan
 * of the top level blanks technique blocks and hands each statement to Declaration, which notes
 * float and sampler registers and takes bool and int constants out into a shared list. Place then
 * settles a register for each entry of that list, and ReplaceUses turns the names into register
 * reads. This order is required, because the reads contain the final indices. The first error
 * stops the run, and the output is written only on success.
 */
#include "hlslsource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace d3d9 {

namespace hlslsrc {

// Register files of the bool and int constants.
constexpr uint32_t kBoolRegisters = 16;
constexpr uint32_t kIntRegisters = 16;
constexpr uint32_t kSamplerUnits = 16;

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9'); }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

struct Token {
  std::string text;
  size_t at;
};

// Names, numbers and single punctuation characters of [begin, end).
std::vector<Token> Tokens(const std::string& s, size_t begin, size_t end) {
  // Dots join a run that has begun, so 1.5 stays one token, and so does a.b. Everything else that
  // is not blank becomes a token of one character, which lets Declaration match syntax by
  // position.
  std::vector<Token> out;
  size_t i = begin;
  while (i < end) {
    if (Blank(s[i])) {
      ++i;
      continue;
    }
    size_t e = i + 1;
    if (NameChar(s[i])) {
      while (e < end && (NameChar(s[e]) || s[e] == '.')) ++e;
    }
    out.push_back({s.substr(i, e - i), i});
    i = e;
  }
  return out;
}

// Overwrites instead of erasing, so the text keeps its length and positions found earlier stay
// valid while the scan goes on.
void BlankOut(std::string* s, size_t begin, size_t end) {
  for (size_t i = begin; i < end && i < s->size(); ++i) {
    if ((*s)[i] != '\n') (*s)[i] = ' ';
  }
}

// The position of the bracket closing the one at open; npos when none.
size_t Matching(const std::string& s, size_t open) {
  // Counts only the bracket kind found at open, which must be an opening bracket. In a[b[1]],
  // starting at position 1, the inner pair raises and lowers the level and the result is 6.
  const char o = s[open];
  const char c = o == '{' ? '}' : o == '[' ? ']' : ')';
  int level = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == o) ++level;
    if (s[i] == c && --level == 0) return i;
  }
  return std::string::npos;
}

bool IsTechniqueKeyword(const std::string& word) {
  return word == "technique" || word == "technique9" || word == "technique10" || word == "technique11";
}

// A declaration moved into a register file.
struct Moved {
  std::string name;
  ShaderRegisterSet set;
  int index;  // -1 until placed
  // Registers taken: one per array element, or 1 for a plain constant.
  uint32_t count;
  bool array;
  int components;  // 1 to 4 (ints); 1 for bools
};

class Preparer {
 public:
  // The prefix keeps the block names of the two stages apart; ReplaceUses also compares it to
  // build a nested Preparer for the same stage.
  Preparer(const std::string& text, bool vertex) : m_text(text), m_prefix(vertex ? "tarsk_vs_" : "tarsk_ps_") {}

  bool Run(HlslSource* out, std::string* error) {
    ScanTopLevel();
    if (!m_error.empty()) return Fail(error);
    if (!Place(ShaderRegisterSet::Bool, kBoolRegisters) || !Place(ShaderRegisterSet::Int, kIntRegisters)) {
      return Fail(error);
    }
    if (!ReplaceUses()) return Fail(error);
    // The register files go first, on the first line, so line numbers hold.
    std::string head;
    for (const auto& [set, file, count] :
         {std::tuple{ShaderRegisterSet::Bool, std::string("b"), kBoolRegisters},
          std::tuple{ShaderRegisterSet::Int, std::string("i"), kIntRegisters}}) {
      // A block is declared only if some constant moved into its set, and then with the full
      // register count, so an index is the register number itself.
      bool used = false;
      for (const Moved& m : m_moved) used = used || m.set == set;
      if (used) {
        head += "cbuffer " + m_prefix + file + " { int4 " + m_prefix + file + "_r[" + std::to_string(count) + "]; }; ";
      }
    }
    out->text = head + m_text;
    out->registerFiles.clear();
    for (const Moved& m : m_moved) {
      out->registerFiles.push_back({m.name, m.set, static_cast<uint32_t>(m.index), m.count});
    }
    out->floatRegisters = m_floats;
    out->samplerRegisters = m_samplers;
    return true;
  }

 private:
  bool Fail(std::string* error) {
    if (error) *error = "error: " + m_error;
    return false;
  }

  void ScanTopLevel() {
    int depth = 0;
    size_t statement = 0;
    size_t i = 0;
    while (i < m_text.size()) {
      const char c = m_text[i];
      // Words are taken whole and only from their first character, so a technique keyword inside a
      // longer name does not match. Inside braces nothing is looked up.
      if (depth == 0 && NameStart(c) && (i == 0 || !NameChar(m_text[i - 1]))) {
        size_t e = i;
        while (e < m_text.size() && NameChar(m_text[e])) ++e;
        if (IsTechniqueKeyword(m_text.substr(i, e - i))) {
          const size_t open = m_text.find('{', e);
          const size_t close = open == std::string::npos ? std::string::npos : Matching(m_text, open);
          if (close == std::string::npos) {
            m_error = "technique without a closing brace";
            return;
          }
          BlankOut(&m_text, i, close + 1);
          i = statement = close + 1;
          continue;
        }
        i = e;
        continue;
      }
      if (c == '{') ++depth;
      // The end of a function body or other outer block starts a new statement. Without this, the
      // next declaration would begin with the whole function before it.
      if (c == '}' && depth > 0 && --depth == 0) statement = i + 1;
      if (c == ';' && depth == 0) {
        // Declaration may blank the statement but never changes the length of the text, so i
        // remains correct.
        Declaration(statement, i);
        if (!m_error.empty()) return;
        statement = i + 1;
      }
      ++i;
    }
  }

  // One top-level statement [begin, end) ended by ';'.
  void Declaration(size_t begin, size_t end) {
    const std::vector<Token> t = Tokens(m_text, begin, end);
    size_t k = 0;
    while (k < t.size() && (t[k].text == "uniform" || t[k].text == "extern" || t[k].text == "const" ||
                            t[k].text == "row_major" || t[k].text == "column_major")) {
      ++k;
    }
    // A static global belongs to the shader itself and is not set from outside, so it stays in the
    // source.
    if (k < t.size() && t[k].text == "static") return;
    if (k + 1 >= t.size() || !NameStart(t[k].text[0]) || !NameStart(t[k + 1].text[0])) return;
    const std::string& type = t[k].text;
    const std::string& name = t[k + 1].text;
    size_t p = k + 2;
    if (p < t.size() && t[p].text == "(") return;  // a function declaration
    uint32_t count = 1;
    bool array = false;
    if (p + 2 < t.size() && t[p].text == "[" && t[p + 2].text == "]") {
      char* stop = nullptr;
      // Base 0 accepts 8 as well as 0x10. A named size leaves *stop on a letter, and the
      // declaration then stays as it is.
      const unsigned long n = std::strtoul(t[p + 1].text.c_str(), &stop, 0);
      if (*stop || n == 0) return;  // a size the front end resolves: left to it
      count = static_cast<uint32_t>(n);
      array = true;
      p += 3;
    }
    char file = 0;
    int index = -1;
    if (p + 4 < t.size() && t[p].text == ":" && t[p + 1].text == "register" && t[p + 2].text == "(" &&
        t[p + 4].text == ")") {
      const std::string& reg = t[p + 3].text;
      // Setting this bit lowers an ASCII letter, so C5 and c5 both give file 'c' and index 5.
      file = static_cast<char>(reg[0] | 0x20);
      // Any number past the largest register file reads as beyond it.
      if (reg.size() > 1) index = static_cast<int>(std::min<unsigned long>(std::strtoul(reg.c_str() + 1, nullptr, 10), 0xFFFF));
    }
    // The last register used must exist: a two-element array at s15 would need units 15 and 16,
    // and 15 + 2 = 17 exceeds 16.
    if (file == 's' && index >= 0 && static_cast<uint32_t>(index) + count > kSamplerUnits) {
      m_error = "sampler register of '" + name + "' is beyond the sampler units";
      return;
    }
    // Float and sampler registers are only noted; being recorded here does not take the
    // declaration out of the text.
    if (file == 'c' && index >= 0) m_floats.push_back({name, ShaderRegisterSet::Float, static_cast<uint32_t>(index), count});
    if (file == 's' && index >= 0) {
      m_samplers.push_back({name, ShaderRegisterSet::Sampler, static_cast<uint32_t>(index), count});
    }

    Moved moved{name, ShaderRegisterSet::Bool, -1, count, array, 1};
    // Every bool goes on to be moved, and one without register(bN) keeps -1 for Place to fill. An
    // int is moved only when it names an i register; other ints stay with the front end.
    if (type == "bool") {
      if (file == 'b') moved.index = index;
    } else if ((type == "int" || type == "int2" || type == "int3" || type == "int4") && file == 'i') {
      moved.set = ShaderRegisterSet::Int;
      moved.index = index;
      moved.components = type == "int" ? 1 : type[3] - '0';
    } else {
      return;
    }
    if (name.find('.') != std::string::npos) return;
    m_moved.push_back(moved);
    // The extra character is the closing semicolon, which would otherwise be left standing alone.
    BlankOut(&m_text, begin, end + 1);
  }

  // Gives every moved constant without a register the first free run.
  bool Place(ShaderRegisterSet set, uint32_t size) {
    // Works in two passes. Explicit registers are marked first, so that a constant placed
    // automatically never lands on one that is declared later in the source.
    std::vector<bool> taken(size, false);
    for (const Moved& m : m_moved) {
      if (m.set != set || m.index < 0) continue;
      if (static_cast<uint32_t>(m.index) + m.count > size) {
        m_error = "register of '" + m.name + "' is beyond the register file";
        return false;
      }
      for (uint32_t r = 0; r < m.count; ++r) taken[m.index + r] = true;
    }
    for (Moved& m : m_moved) {
      if (m.set != set || m.index >= 0) continue;
      // Tries each start in turn until the whole run is free. With registers 0 and 2 taken, an
      // array of two fails at 0, 1 and 2 and is placed at 3.
      for (uint32_t first = 0; first + m.count <= size && m.index < 0; ++first) {
        bool free = true;
        for (uint32_t r = 0; r < m.count; ++r) free = free && !taken[first + r];
        if (free) m.index = static_cast<int>(first);
      }
      if (m.index < 0) {
        m_error = "no free register for '" + m.name + "'";
        return false;
      }
      for (uint32_t r = 0; r < m.count; ++r) taken[m.index + r] = true;
    }
    return true;
  }

  // Builds the expression that stands in for a use. A bool at register 3 of a vertex shader
  // becomes (tarsk_vs_b_r[3].x != 0), and an int2 at register 1 of a pixel shader becomes
  // (tarsk_ps_i_r[1].xy). The outer parentheses keep neighbouring operators and swizzles applying
  // to the whole value.
  std::string Read(const Moved& m, const std::string& element) const {
    const std::string file = m_prefix + (m.set == ShaderRegisterSet::Bool ? "b_r[" : "i_r[");
    const std::string reg = file + element + "]";
    if (m.set == ShaderRegisterSet::Bool) return "(" + reg + ".x != 0)";
    // Indexed by component count; the first entry only fills slot 0, and four components need no
    // swizzle.
    static const char* const kSwizzles[] = {"", ".x", ".xy", ".xyz", ""};
    return "(" + reg + kSwizzles[m.components] + ")";
  }

  bool ReplaceUses() {
    if (m_moved.empty()) return true;
    std::string out;
    out.reserve(m_text.size());
    size_t i = 0;
    while (i < m_text.size()) {
      const char c = m_text[i];
      // A name after a dot is a member or swizzle, not the global, and a letter after a digit
      // belongs to a number. Both are copied unchanged.
      if (!NameStart(c) || (i > 0 && (NameChar(m_text[i - 1]) || m_text[i - 1] == '.'))) {
        out += c;
        ++i;
        continue;
      }
      size_t e = i;
      while (e < m_text.size() && NameChar(m_text[e])) ++e;
      const std::string word = m_text.substr(i, e - i);
      const Moved* found = nullptr;
      for (const Moved& m : m_moved) found = !found && m.name == word ? &m : found;
      if (!found) {
        out += word;
        i = e;
        continue;
      }
      const std::string first = std::to_string(found->index);
      if (!found->array) {
        out += Read(*found, first);
        i = e;
        continue;
      }
      size_t open = e;
      while (open < m_text.size() && Blank(m_text[open])) ++open;
      const size_t close = open < m_text.size() && m_text[open] == '[' ? Matching(m_text, open) : std::string::npos;
      if (close == std::string::npos) {
        m_error = "'" + word + "' is a register array used without an index";
        return false;
      }
      // The index may itself read moved constants.
      Preparer inner(m_text.substr(open + 1, close - open - 1), m_prefix == "tarsk_vs_");
      // The copied list already holds final indices, so the nested text needs no scan or placement
      // of its own. Deeper nesting recurses the same way.
      inner.m_moved = m_moved;
      if (!inner.ReplaceUses()) {
        m_error = inner.m_error;
        return false;
      }
      // The array's first register is added to the index: with the array at 4, flags[i + 1] reads
      // register 4 + (i + 1). The parentheses keep an index with weaker operators, such as a
      // conditional, in one piece.
      out += Read(*found, first + " + (" + inner.m_text + ")");
      i = close + 1;
    }
    m_text = std::move(out);
    return true;
  }

  std::string m_text;
  std::string m_prefix;
  std::string m_error;
  std::vector<Moved> m_moved;
  std::vector<ShaderConstant> m_floats;
  std::vector<ShaderConstant> m_samplers;
};

}  // namespace hlslsrc

bool PrepareHlslSource(const std::string& preprocessed, bool vertex, HlslSource* out, std::string* error) {
  return hlslsrc::Preparer(preprocessed, vertex).Run(out, error);
}

}  // namespace d3d9
