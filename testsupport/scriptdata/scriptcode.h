#pragma once
// Stored script code words written by hand, with labels for jumps: the
// demo's script tracks are built with it.
//
//   scriptdata::Code c;
//   c.Label("wait").Int(75).Emit({kKeyboardKeyPressed}).Jump(kJumpTrueSp, "go");
//   c.YieldTo("wait");
//   c.Label("go");
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace scriptdata {

// Stored instruction ids: value types and keywords are their number in the
// high half; a library function also names its owner kind in the low half.
constexpr uint32_t Keyword(uint32_t number) { return number << 16; }
constexpr uint32_t KindFunction(uint32_t number, uint32_t kind) { return (number << 16) | kind; }
// Functions of the engine's own libraries (no owner kind).
constexpr uint32_t EngineFunction(uint32_t number) { return (number << 16) | 0xFFFF; }

namespace code {
constexpr uint32_t kInt = Keyword(0x14);
constexpr uint32_t kFloat = Keyword(0x15);
constexpr uint32_t kVector = Keyword(0x16);
constexpr uint32_t kString = Keyword(0x17);
// A reference constant: the linker replaces the stored key by the loaded
// object or modifier it names.
constexpr uint32_t kReference = Keyword(0x1F);
constexpr uint32_t kCall = Keyword(2082);
constexpr uint32_t kMeta = Keyword(2073);
constexpr uint32_t kSwitch = Keyword(2003);
constexpr uint32_t kLocalVar = Keyword(3002);
constexpr uint32_t kGlobalVar = Keyword(3102);
// Calls on what the reference before them names: an object, a modifier.
constexpr uint32_t kUltraObj = Keyword(2060);
constexpr uint32_t kUltraMdf = Keyword(2061);
// Waits the seconds popped (game time).
constexpr uint32_t kWait = Keyword(2076);
// Assignments of a 4-byte value and of one of the size that follows.
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kAffectX = Keyword(2551);
constexpr uint32_t kVecDotProduct = Keyword(8150);
// Files of the data folder: IO_FileClose, IO_FileOpenWrite, IO_FilePutI,
// IO_FilePutF; and the object library's OBJ_PosGet.
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutI = EngineFunction(185);
constexpr uint32_t kFilePutF = EngineFunction(187);
constexpr uint32_t kPosGet = EngineFunction(0x189C);
}  // namespace code

inline std::vector<uint32_t> TextWords(const std::string& text) {
  std::vector<uint32_t> words(text.size() / 4 + 1, 0);
  std::memcpy(words.data(), text.data(), text.size());
  return words;
}

inline uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Stored words with jumps to labels; a jump's offset counts words from its
// operand word.
class Code {
 public:
  Code& Emit(std::initializer_list<uint32_t> words) {
    m_Words.insert(m_Words.end(), words.begin(), words.end());
    return *this;
  }
  Code& Int(int32_t value) { return Emit({code::kInt, static_cast<uint32_t>(value)}); }
  Code& Float(float value) { return Emit({code::kFloat, FloatBits(value)}); }
  Code& Local(uint32_t local) { return Emit({code::kLocalVar, local}); }
  Code& Member(uint32_t offset, uint32_t size = 4) { return Emit({code::kGlobalVar, offset, size}); }
  // The next call is made on the modifier the key names (the linker puts
  // the loaded one in). A member argument goes before it: a member access
  // reads the current instance, which the receiver replaces.
  Code& Receiver(uint32_t modifier) { return Emit({code::kReference, modifier, code::kUltraMdf}); }
  // Writes the first count 4-byte members, eight bytes each, to the data
  // folder's file of that name (the handle kept in the member at file),
  // closes it, and yields at the end in every later frame.
  Code& WriteMembersAndRest(uint32_t file, const char* name, uint32_t count) {
    Member(file).String(name).Emit({code::kFileOpenWrite, code::kAffect4});
    for (uint32_t v = 0; v < count; ++v) Member(file).Member(v * 4).Emit({code::kFilePutI});
    Member(file).Emit({code::kFileClose});
    return Emit({code::kMeta, 0});
  }
  // The member at into = the function's answer, asked of the modifier.
  Code& Ask(uint32_t into, uint32_t modifier, uint32_t function) {
    Member(into).Receiver(modifier);
    return Emit({function, code::kAffect4});
  }
  Code& Label(const std::string& name) {
    m_Labels[name] = m_Words.size();
    return *this;
  }
  Code& Jump(uint32_t keyword, const std::string& label) {
    m_Words.push_back(keyword);
    m_Fixups.push_back({m_Words.size(), label, m_Words.size()});
    m_Words.push_back(0);
    return *this;
  }
  // Yields; the next frame resumes at the label.
  Code& YieldTo(const std::string& label) {
    const int64_t offset = static_cast<int64_t>(m_Labels.at(label)) - static_cast<int64_t>(m_Words.size());
    return Emit({code::kMeta, static_cast<uint32_t>(static_cast<int32_t>(offset))});
  }
  // switch (popped int) { case value: goto label; ... default: goto label }
  Code& Switch(const std::vector<std::pair<int32_t, std::string>>& cases, const std::string& defaultLabel) {
    const size_t table = m_Words.size() + 2;
    Emit({code::kSwitch, static_cast<uint32_t>(cases.size() + 1), 0, 0});
    // Offsets count words from the table's first word.
    m_Fixups.push_back({m_Words.size() - 1, defaultLabel, table});
    for (const auto& [value, label] : cases) {
      Emit({static_cast<uint32_t>(value), 0});
      m_Fixups.push_back({m_Words.size() - 1, label, table});
    }
    return *this;
  }
  Code& Call(const std::string& name) {
    const std::vector<uint32_t> text = TextWords(name);
    Emit({code::kCall, 0xFFFFFFFFu, static_cast<uint32_t>(text.size())});
    m_Words.insert(m_Words.end(), text.begin(), text.end());
    return *this;
  }
  Code& String(const std::string& value) {
    const std::vector<uint32_t> text = TextWords(value);
    Emit({code::kString, static_cast<uint32_t>(text.size())});
    m_Words.insert(m_Words.end(), text.begin(), text.end());
    return *this;
  }
  // Writes the three components of a vector member to the file a member
  // holds, as four-byte floats (IO_FilePutF of its dot product with each
  // axis).
  Code& PutVector(uint32_t file, uint32_t vector) {
    for (uint32_t axis = 0; axis < 3; ++axis) {
      uint32_t unit[3] = {0, 0, 0};
      unit[axis] = FloatBits(1.0f);
      Member(file).Member(vector, 12);
      Emit({code::kVector, unit[0], unit[1], unit[2], code::kVecDotProduct, code::kFilePutF});
    }
    return *this;
  }
  std::vector<uint32_t> Words() const {
    std::vector<uint32_t> words = m_Words;
    for (const Fixup& fixup : m_Fixups)
      words[fixup.at] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(m_Labels.at(fixup.label)) -
                                                                   static_cast<int64_t>(fixup.from)));
    return words;
  }

 private:
  std::vector<uint32_t> m_Words;
  std::map<std::string, size_t> m_Labels;
  // The word to patch, its label and the word the offset counts from.
  struct Fixup {
    size_t at;
    std::string label;
    size_t from;
  };
  std::vector<Fixup> m_Fixups;
};

}  // namespace scriptdata
