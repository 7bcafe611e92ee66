#pragma once
// Assembler of stored script code for tests. Instructions are written by
// keyword mnemonic (the name after "SCR_eval_KEYWORD_", for example
// "intplus" or "dynarray_add") or by raw function id; every instruction's
// word count is checked against the engine's length table, so an
// assembled program splits exactly as the loader splits it. Jumps and
// switches name labels; their offsets are filled in by Words().
//
//   scriptdata::Assembler a;
//   a.Int(2).Int(3).Op("intplus");
//   AICell* cells = a.Cells();   // registry indexes, end cell appended
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/cell.h"

namespace scriptdata {

// The number of a keyword mnemonic; 0 for an unknown one.
uint32_t KeywordNumber(std::string_view mnemonic);
// The keyword's id (number << 16); fails the test for an unknown one.
uint32_t KeywordId(std::string_view mnemonic);

class Assembler {
 public:
  // A keyword with its operand words.
  Assembler& Op(std::string_view mnemonic, std::initializer_list<uint32_t> operands = {});
  // Any id (a library function, a test handler) with its operand words.
  Assembler& Id(uint32_t id, std::initializer_list<uint32_t> operands = {});
  Assembler& Int(int32_t value);
  Assembler& Float(float value);
  Assembler& Vector(float x, float y, float z);
  // A constant of a value type with its payload words (raw or one per value).
  Assembler& Constant(uint32_t typeNumber, const std::vector<uint32_t>& payload);
  // A constant whose payload is the bytes of a value (padded to words).
  Assembler& Bytes(uint32_t typeNumber, const void* bytes, size_t size);
  Assembler& String(std::string_view text);
  // Named calls ("call", "vcall", "mcall", ...): fixed words, then the name.
  Assembler& Named(std::string_view mnemonic, std::initializer_list<uint32_t> fixed, std::string_view name);
  Assembler& Label(const std::string& name);
  // A jump keyword to a label: offset in cells from cell 1.
  Assembler& Jump(std::string_view mnemonic, const std::string& label);
  // A switch: cases {value, label}; an empty default label means none.
  Assembler& Switch(const std::vector<std::pair<int32_t, std::string>>& cases, const std::string& defaultLabel);

  // The stored words with every label resolved; fails the test on a label
  // that was never placed.
  std::vector<uint32_t> Words() const;
  // The words converted by the engine (owned by the assembler, freed with
  // it). Null when the engine refuses them.
  AICell* Cells();
  // Word index at which a label was placed.
  uint32_t LabelAt(const std::string& name) const;

  Assembler() = default;
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;
  ~Assembler();

 private:
  struct Fixup {
    size_t mu_Word;     // word to fill
    size_t mu_Origin;   // offset origin
    std::string m_Label;
    bool mb_ZeroIfEmpty;
  };
  Assembler& Emit(std::vector<uint32_t> instruction);

  std::vector<uint32_t> m_Words;
  std::vector<std::pair<std::string, size_t>> m_Labels;
  std::vector<Fixup> m_Fixups;
  std::vector<AICell*> m_Cells;
};

}  // namespace scriptdata
