/*
 * Edits a SPIR-V module in place so that the members of the "$Global" block sit at constant
 * register offsets and certain stage outputs become built-ins. Layout first indexes names, types,
 * constants and decorations by id, and finds which members the code reads. Run then assigns
 * registers and writes the new offsets and strides into the words of the existing decorations.
 * MarkBuiltInSemantics works separately, matching outputs by canonical semantic and overwriting
 * their Location decorations. Both keep the module's length, so recorded word positions stay valid
 * throughout.
 */
#include "spirvlayout.h"

#include <algorithm>
#include <map>

namespace d3d9 {

namespace spvedit {

// The few opcodes, decorations and built-ins the edits read or write.
constexpr uint32_t kOpName = 5;
constexpr uint32_t kOpMemberName = 6;
constexpr uint32_t kOpTypeMatrix = 24;
constexpr uint32_t kOpTypeVector = 23;
constexpr uint32_t kOpTypeArray = 28;
constexpr uint32_t kOpTypeStruct = 30;
constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpLoad = 61;
constexpr uint32_t kOpAccessChain = 65;
constexpr uint32_t kOpInBoundsAccessChain = 66;
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kOpDecorateString = 5632;
constexpr uint32_t kDecorationRowMajor = 4;
constexpr uint32_t kDecorationArrayStride = 6;
constexpr uint32_t kDecorationBuiltIn = 11;
constexpr uint32_t kDecorationLocation = 30;
constexpr uint32_t kDecorationOffset = 35;
constexpr uint32_t kDecorationUserSemantic = 5635;
constexpr uint32_t kStorageOutput = 3;
constexpr uint32_t kBuiltInPosition = 0;
constexpr uint32_t kBuiltInPointSize = 1;
constexpr uint32_t kBuiltInFragDepth = 22;
constexpr size_t kHeaderWords = 5;
constexpr uint64_t kMaxRegisters = 0x10000;

struct Instruction {
  size_t at;  // first word
  uint32_t op;
  uint32_t count;  // words, the first included
};

// The module's instructions; empty when a word count runs past the end.
std::vector<Instruction> Instructions(const std::vector<uint32_t>& words) {
  std::vector<Instruction> out;
  size_t at = kHeaderWords;
  while (at < words.size()) {
    const uint32_t count = words[at] >> 16;
    // A zero count would loop forever. The empty list makes both edits do nothing, and Run still
    // returns true.
    if (count == 0 || count > words.size() - at) return {};
    out.push_back({at, words[at] & 0xFFFFu, count});
    at += count;
  }
  return out;
}

std::string Literal(const std::vector<uint32_t>& words, size_t first, size_t end) {
  std::string s;
  for (size_t w = first; w < end; ++w) {
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((words[w] >> (8 * b)) & 0xFFu);
      if (!c) return s;
      s += c;
    }
  }
  return s;
}

class Layout {
 public:
  explicit Layout(std::vector<uint32_t>* words) : m_words(*words) {
    for (const Instruction& i : Instructions(m_words)) {
      const uint32_t* w = &m_words[i.at];
      // Here w[1] is the named id. In a type it is the result id, while in OpConstant w[1] is the
      // type and w[2] the result.
      if (i.op == kOpName && i.count >= 3 && Literal(m_words, i.at + 2, i.at + i.count) == "$Global") m_global = w[1];
      if (i.op == kOpMemberName && i.count >= 4) m_memberNames[{w[1], w[2]}] = Literal(m_words, i.at + 3, i.at + i.count);
      if (i.op == kOpMemberDecorate && i.count >= 4 && w[3] == kDecorationRowMajor) m_rowMajor[{w[1], w[2]}] = true;
      // Offsets and strides are kept as word positions, since Run overwrites those words later.
      if (i.op == kOpMemberDecorate && i.count >= 5 && w[3] == kDecorationOffset) m_offsets[{w[1], w[2]}] = i.at + 4;
      if (i.op == kOpDecorate && i.count >= 4 && w[2] == kDecorationArrayStride) m_strides[w[1]] = i.at + 3;
      if ((i.op == kOpTypeVector || i.op == kOpTypeMatrix || i.op == kOpTypeArray || i.op == kOpTypeStruct) &&
          i.count >= 2) {
        // The copy starts at the opcode word, so operands begin at index 2: struct members are
        // t[2] on, and an array has its element type in t[2] and its length id in t[3].
        m_types[w[1]] = std::vector<uint32_t>(w, w + i.count);
      }
      if (i.op == kOpConstant && i.count >= 4) m_constants[w[2]] = w[3];
    }
    // Runs last because it needs m_global and the complete m_constants.
    FindUsedMembers();
  }

  // Places in three rounds: read members with a fixed register, then the other read members
  // first-fit, then unread ones past limit. A module with no "$Global" struct succeeds unchanged.
  bool Run(const std::vector<ShaderConstant>& fixed, uint32_t limit, std::vector<ShaderConstant>* table,
           std::string* error) {
    if (!m_global) return true;
    auto found = m_types.find(m_global);
    if (found == m_types.end()) return true;
    const std::vector<uint32_t> members(found->second.begin() + 2, found->second.end());
    struct Placed {
      std::string name;
      uint32_t regs;
      int first;
    };
    std::vector<Placed> placed;
    std::vector<bool> taken(limit, false);
    // Constants the stage never reads keep no register: an effect's vertex
    // and pixel constants may share register numbers.
    for (uint32_t m = 0; m < members.size(); ++m) {
      Placed p{m_memberNames[{m_global, m}], Registers(members[m], m_rowMajor.count({m_global, m}) != 0), -1};
      bool beyond = p.regs > limit;
      for (const ShaderConstant& f : fixed) {
        if (f.name != p.name || !Used(m)) continue;
        // The sum is 64-bit so that an index near the 32-bit maximum cannot wrap to a small one
        // and pass.
        beyond = beyond || uint64_t(f.index) + p.regs > limit;
        // The clamp keeps a huge index from turning negative in the cast, which would read as not
        // yet placed.
        p.first = static_cast<int>(std::min<uint32_t>(f.index, limit));
      }
      if (beyond && (p.first >= 0 || Used(m))) {
        return Fail(error, "register of '" + p.name + "' is beyond the constant registers");
      }
      if (p.first >= 0) {
        for (uint32_t r = 0; r < p.regs; ++r) {
          if (taken[p.first + r]) return Fail(error, "register of '" + p.name + "' overlaps another constant");
          taken[p.first + r] = true;
        }
      }
      placed.push_back(p);
    }
    // A separate pass, so that registers fixed for later members are already taken. With c0 to c3
    // taken, a free two-register member tries 0 to 3 in turn and lands at c4.
    for (uint32_t m = 0; m < members.size(); ++m) {
      Placed& p = placed[m];
      if (!Used(m)) continue;
      for (uint32_t first = 0; p.first < 0 && first + p.regs <= limit; ++first) {
        bool free = true;
        for (uint32_t r = 0; r < p.regs && free; ++r) free = !taken[first + r];
        if (free) p.first = static_cast<int>(first);
      }
      if (p.first < 0) return Fail(error, "no free constant registers for '" + p.name + "'");
      for (uint32_t r = 0; r < p.regs; ++r) taken[p.first + r] = true;
    }
    // Unread members lie past the register file, out of every register's way.
    uint32_t end = limit;
    // With a limit of 256, the first unread member gets byte offset 16 * 256 = 4096.
    for (Placed& p : placed) {
      if (p.first >= 0) continue;
      p.first = static_cast<int>(end);
      end += p.regs;
    }
    // The failure returns all lie above, so a failed run leaves both the module and the table as
    // they were.
    for (uint32_t m = 0; m < members.size(); ++m) {
      SetOffset(m_global, m, 16u * static_cast<uint32_t>(placed[m].first));
      Strides(members[m], m_rowMajor.count({m_global, m}) != 0);
      if (Used(m)) {
        table->push_back({placed[m].name, ShaderRegisterSet::Float, static_cast<uint32_t>(placed[m].first), placed[m].regs});
      }
    }
    return true;
  }

 private:
  static bool Fail(std::string* error, const std::string& message) {
    if (error) *error = "error: " + message;
    return false;
  }

  bool Used(uint32_t member) const { return m_allUsed || m_used.count(member) != 0; }

  // The members of "$Global" an access chain reads; all of them when the
  // block is loaded whole or indexed by a value that is not a constant.
  void FindUsedMembers() {
    std::map<uint32_t, bool> globalPointers;
    uint32_t block = 0;
    // One pass is enough because SPIR-V declares pointer types and module variables before
    // function bodies, so block is known by the first access.
    for (const Instruction& i : Instructions(m_words)) {
      const uint32_t* w = &m_words[i.at];
      if (i.op == kOpTypePointer && i.count >= 4 && w[3] == m_global && m_global) globalPointers[w[1]] = true;
      if (i.op == kOpVariable && i.count >= 4 && globalPointers.count(w[1])) block = w[2];
      if (!block) continue;
      if ((i.op == kOpAccessChain || i.op == kOpInBoundsAccessChain) && i.count >= 5 && w[3] == block) {
        // The index operand is an id; the constant's value behind it is the member number.
        auto index = m_constants.find(w[4]);
        if (index == m_constants.end()) m_allUsed = true;
        else m_used[index->second] = true;
      }
      if (i.op == kOpLoad && i.count >= 4 && w[3] == block) m_allUsed = true;
    }
  }

  void SetOffset(uint32_t type, uint32_t member, uint32_t offset) {
    // A member without an Offset decoration is left alone, since inserting one would shift the
    // recorded positions.
    auto at = m_offsets.find({type, member});
    if (at != m_offsets.end()) m_words[at->second] = offset;
  }

  // Registers a value of the type takes, at most kMaxRegisters (more than
  // any register file holds); rowMajor is the packing of the member that
  // holds it.
  uint32_t Registers(uint32_t type, bool rowMajor, int depth = 0) const {
    return static_cast<uint32_t>(std::min<uint64_t>(RegisterCount(type, rowMajor, depth), kMaxRegisters));
  }
  uint64_t RegisterCount(uint32_t type, bool rowMajor, int depth) const {
    auto found = m_types.find(type);
    if (found == m_types.end() || depth > 16) return 1;  // scalars
    const std::vector<uint32_t>& t = found->second;
    const uint32_t op = t[0] & 0xFFFFu;
    if (op == kOpTypeMatrix && t.size() >= 4) {
      auto column = m_types.find(t[2]);
      const uint32_t rows = column != m_types.end() && column->second.size() >= 4 ? column->second[3] : 4;
      // With four columns of three rows, row-major packing takes 3 registers and column-major 4.
      return rowMajor ? rows : t[3];
    }
    if (op == kOpTypeArray && t.size() >= 4) {
      auto length = m_constants.find(t[3]);
      // Three 4x4 matrices take 4 * 3 = 12 registers. An array whose length id is not a recorded
      // constant counts as one element.
      return RegisterCount(t[2], rowMajor, depth + 1) * (length != m_constants.end() ? length->second : 1);
    }
    if (op == kOpTypeStruct) {
      uint64_t sum = 0;
      for (size_t m = 2; m < t.size(); ++m) {
        // Each member starts a new register, so a struct of a float and a float4 takes 2. The
        // packing comes from the member's own decoration, not from the outer one.
        sum += Registers(t[m], m_rowMajor.count({type, static_cast<uint32_t>(m - 2)}) != 0, depth + 1);
      }
      return sum;
    }
    return 1;
  }

  // Array strides and struct member offsets below a member, in registers.
  void Strides(uint32_t type, bool rowMajor, int depth = 0) {
    auto found = m_types.find(type);
    if (found == m_types.end() || depth > 16) return;
    const std::vector<uint32_t> t = found->second;
    const uint32_t op = t[0] & 0xFFFFu;
    if (op == kOpTypeArray && t.size() >= 4) {
      auto stride = m_strides.find(type);
      // An array of 4x4 matrices gets a stride of 16 * 4 = 64 bytes.
      if (stride != m_strides.end()) m_words[stride->second] = 16u * Registers(t[2], rowMajor, depth + 1);
      Strides(t[2], rowMajor, depth + 1);
    } else if (op == kOpTypeStruct) {
      uint32_t first = 0;
      for (size_t m = 2; m < t.size(); ++m) {
        const uint32_t member = static_cast<uint32_t>(m - 2);
        const bool memberRowMajor = m_rowMajor.count({type, member}) != 0;
        // Offsets are relative to the struct, so first restarts at 0: for a float, a 4x4 matrix
        // and a float they are 0, 16 and 80.
        SetOffset(type, member, 16u * first);
        Strides(t[m], memberRowMajor, depth + 1);
        first += Registers(t[m], memberRowMajor, depth + 1);
      }
    }
  }

  std::vector<uint32_t>& m_words;
  uint32_t m_global = 0;
  std::map<std::pair<uint32_t, uint32_t>, std::string> m_memberNames;
  std::map<std::pair<uint32_t, uint32_t>, bool> m_rowMajor;
  std::map<std::pair<uint32_t, uint32_t>, size_t> m_offsets;  // word holding the offset
  std::map<uint32_t, size_t> m_strides;                       // word holding the stride
  std::map<uint32_t, std::vector<uint32_t>> m_types;
  std::map<uint32_t, uint32_t> m_constants;
  // Keyed by member number, not by id.
  std::map<uint32_t, bool> m_used;
  bool m_allUsed = false;
};

}  // namespace spvedit

bool LayOutFloatConstants(std::vector<uint32_t>* spirv, const std::vector<ShaderConstant>& fixed,
                          uint32_t registerLimit, std::vector<ShaderConstant>* table, std::string* error) {
  // error may be null, but spirv may not; new rows are appended to table and its existing ones
  // stay.
  return spvedit::Layout(spirv).Run(fixed, registerLimit, table, error);
}

std::string CanonicalSemantic(const std::string& semantic) {
  std::string s;
  for (char c : semantic) s += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // Keeps whatever follows the nine characters: SV_TARGET2 gives COLOR2, and a bare SV_TARGET
  // gives COLOR, which gains its 0 below.
  if (s.rfind("SV_TARGET", 0) == 0) s = "COLOR" + s.substr(9);
  if (s == "SV_POSITION") s = "POSITION";
  if (s == "SV_DEPTH") s = "DEPTH";
  // An empty semantic becomes "0"; the empty test must come first, as back() needs a character.
  if (s.empty() || s.back() < '0' || s.back() > '9') s += '0';
  return s;
}

void MarkBuiltInSemantics(std::vector<uint32_t>* spirv, bool vertex) {
  using namespace spvedit;
  std::vector<uint32_t>& words = *spirv;
  const std::vector<Instruction> list = Instructions(words);
  // Storage classes are collected first because decorations precede variables in a SPIR-V module.
  std::map<uint32_t, uint32_t> storage;
  std::map<uint32_t, uint32_t> builtIn;  // variable -> built-in to give it
  for (const Instruction& i : list) {
    if (i.op == kOpVariable && i.count >= 4) storage[words[i.at + 2]] = words[i.at + 3];
  }
  for (const Instruction& i : list) {
    if (i.op != kOpDecorateString || i.count < 4 || words[i.at + 2] != kDecorationUserSemantic) continue;
    const uint32_t id = words[i.at + 1];
    // An id with no variable reads as 0 here, which is not Output, and is skipped; a pixel stage's
    // POSITION input is passed over too.
    if (storage[id] != kStorageOutput) continue;
    const std::string semantic = CanonicalSemantic(Literal(words, i.at + 3, i.at + i.count));
    if (vertex && semantic == "POSITION0") builtIn[id] = kBuiltInPosition;
    if (vertex && semantic == "PSIZE0") builtIn[id] = kBuiltInPointSize;
    if (!vertex && semantic == "DEPTH0") builtIn[id] = kBuiltInFragDepth;
  }
  // OpDecorate %id Location n and OpDecorate %id BuiltIn b have one size.
  for (const Instruction& i : list) {
    // A separate pass, since the Location of an output may come before its semantic string. An
    // output with no Location is left as it is.
    if (i.op != kOpDecorate || i.count != 4 || words[i.at + 2] != kDecorationLocation) continue;
    auto found = builtIn.find(words[i.at + 1]);
    if (found == builtIn.end()) continue;
    words[i.at + 2] = kDecorationBuiltIn;
    words[i.at + 3] = found->second;
  }
}

}  // namespace d3d9
