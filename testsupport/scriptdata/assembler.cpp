/*
 * Builds script code as one flat vector of 32-bit words. Each instruction emitter lays out an id
 * and its operands and ends in Emit, which checks the word count against the engine's length
 * function before appending. Label records the current end of the vector, while Jump and Switch
 * write zero placeholders and queue fixups. Words fills the placeholders on a copy, so a label may
 * be placed after the jump that names it, but must exist before Words or Cells runs.
 */
#include "testsupport/scriptdata/assembler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "script/code.h"

namespace scriptdata {

uint32_t KeywordId(std::string_view mnemonic) {
  const uint32_t number = KeywordNumber(mnemonic);
  EXPECT_NE(number, 0u) << "unknown keyword " << mnemonic;
  return number << 16;
}

Assembler::~Assembler() {
  // Every list that Cells returned dies here, so a test must keep the assembler alive while it
  // uses the cells.
  for (AICell* cells : m_Cells) AICode_FreeCells(cells);
}

Assembler& Assembler::Emit(std::vector<uint32_t> instruction) {
  size_t length = 0;
  const bool whole = AICode_InstructionLength(instruction.data(), instruction.size(), &length);
  // A mismatch fails the test without stopping it, and the words are still appended.
  EXPECT_TRUE(whole && length == instruction.size())
      << "id 0x" << std::hex << instruction[0] << " takes " << std::dec << length << " words, not "
      << instruction.size();
  m_Words.insert(m_Words.end(), instruction.begin(), instruction.end());
  return *this;
}

Assembler& Assembler::Op(std::string_view mnemonic, std::initializer_list<uint32_t> operands) {
  return Id(KeywordId(mnemonic), operands);
}

Assembler& Assembler::Id(uint32_t id, std::initializer_list<uint32_t> operands) {
  std::vector<uint32_t> instruction{id};
  instruction.insert(instruction.end(), operands.begin(), operands.end());
  return Emit(std::move(instruction));
}

Assembler& Assembler::Int(int32_t value) { return Id(0x14 << 16, {static_cast<uint32_t>(value)}); }

Assembler& Assembler::Float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return Id(0x15 << 16, {bits});
}

Assembler& Assembler::Vector(float x, float y, float z) {
  const float v[3] = {x, y, z};
  return Bytes(0x16, v, sizeof(v));
}

Assembler& Assembler::Constant(uint32_t typeNumber, const std::vector<uint32_t>& payload) {
  std::vector<uint32_t> instruction{typeNumber << 16};
  instruction.insert(instruction.end(), payload.begin(), payload.end());
  return Emit(std::move(instruction));
}

Assembler& Assembler::Bytes(uint32_t typeNumber, const void* bytes, size_t size) {
  // The size rounds up to whole words and the tail stays zero: 5 bytes take 2 words.
  std::vector<uint32_t> payload((size + 3) / 4, 0);
  std::memcpy(payload.data(), bytes, size);
  return Constant(typeNumber, payload);
}

namespace {

// Text packed into words with its terminator.
std::vector<uint32_t> TextWords(std::string_view text) {
  // The extra word guarantees a terminator: 3 characters fit in 1 word, but 4 need 2, the second
  // all zero.
  std::vector<uint32_t> words(text.size() / 4 + 1, 0);
  std::memcpy(words.data(), text.data(), text.size());
  return words;
}

}  // namespace

Assembler& Assembler::String(std::string_view text) {
  const std::vector<uint32_t> textWords = TextWords(text);
  // The length operand counts words, terminator included, not characters: "abcd" stores 2.
  std::vector<uint32_t> instruction{0x17 << 16, static_cast<uint32_t>(textWords.size())};
  instruction.insert(instruction.end(), textWords.begin(), textWords.end());
  return Emit(std::move(instruction));
}

Assembler& Assembler::Named(std::string_view mnemonic, std::initializer_list<uint32_t> fixed, std::string_view name) {
  const std::vector<uint32_t> nameWords = TextWords(name);
  std::vector<uint32_t> instruction{KeywordId(mnemonic)};
  instruction.insert(instruction.end(), fixed.begin(), fixed.end());
  instruction.push_back(static_cast<uint32_t>(nameWords.size()));
  instruction.insert(instruction.end(), nameWords.begin(), nameWords.end());
  return Emit(std::move(instruction));
}

Assembler& Assembler::Label(const std::string& name) {
  m_Labels.emplace_back(name, m_Words.size());
  return *this;
}

Assembler& Assembler::Jump(std::string_view mnemonic, const std::string& label) {
  const size_t at = m_Words.size();
  // The operand is both the word to fill and the origin. A jump at word 4 to a label at word 10
  // stores 10 - 5 = 6 - 1 = 5 in word 5.
  m_Fixups.push_back({at + 1, at + 1, label, false});
  return Op(mnemonic, {0});
}

Assembler& Assembler::Switch(const std::vector<std::pair<int32_t, std::string>>& cases,
                             const std::string& defaultLabel) {
  const size_t at = m_Words.size();
  const uint32_t entries = static_cast<uint32_t>(cases.size() + 1);
  std::vector<uint32_t> instruction{KeywordId("switch"), entries, 0, 0};
  // All offsets count from the third word of the instruction. With the switch at word 10 the
  // default offset goes in word 13 and the case offsets in 15, 17 and so on, each measured from
  // word 12.
  m_Fixups.push_back({at + 3, at + 2, defaultLabel, true});
  for (size_t i = 0; i < cases.size(); ++i) {
    instruction.push_back(static_cast<uint32_t>(cases[i].first));
    instruction.push_back(0);
    m_Fixups.push_back({at + 5 + 2 * i, at + 2, cases[i].second, false});
  }
  return Emit(std::move(instruction));
}

uint32_t Assembler::LabelAt(const std::string& name) const {
  // The first placement wins when a name is used twice.
  for (const auto& [label, at] : m_Labels)
    if (label == name) return static_cast<uint32_t>(at);
  ADD_FAILURE() << "label " << name << " was never placed";
  return 0;
}

std::vector<uint32_t> Assembler::Words() const {
  std::vector<uint32_t> words = m_Words;
  for (const Fixup& fixup : m_Fixups) {
    if (fixup.mb_ZeroIfEmpty && fixup.m_Label.empty()) continue;
    // Signed arithmetic lets a backward jump give a negative offset, stored as its two's
    // complement word.
    const int64_t offset = int64_t{LabelAt(fixup.m_Label)} - int64_t(fixup.mu_Origin);
    words[fixup.mu_Word] = static_cast<uint32_t>(static_cast<int32_t>(offset));
  }
  return words;
}

AICell* Assembler::Cells() {
  const std::vector<uint32_t> words = Words();
  AICell* cells = AICode_BuildCells(words.data(), words.size());
  if (cells != nullptr) m_Cells.push_back(cells);
  return cells;
}

}  // namespace scriptdata
