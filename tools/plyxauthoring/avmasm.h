#pragma once
// An assembler of the player's action bytecode, for tests and tools: action
// codes by mnemonic, codes 0x80 and above with their 16-bit length, typed
// Push values, constant pools, function definitions and Try/With blocks whose
// sizes and jump offsets come from labels, and raw bytes for damaged cases.
// Bytes() resolves the labels; an unbound label or an offset that does not
// fit 16 bits is a fault of the test and reported by Error().
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plyx::authoring {

class AvmAsm {
 public:
  struct Label {
    int32_t id = -1;
  };
  // One value of a Push.
  struct Value {
    uint8_t type = 3;
    std::string text;
    double number = 0;
    int32_t integer = 0;
  };
  static Value Str(std::string s) { return Value{0, std::move(s), 0, 0}; }
  static Value Float(float f) { return Value{1, {}, f, 0}; }
  static Value Null() { return Value{2, {}, 0, 0}; }
  static Value Undef() { return Value{3, {}, 0, 0}; }
  static Value Reg(uint8_t r) { return Value{4, {}, 0, r}; }
  static Value Bool(bool b) { return Value{5, {}, 0, b ? 1 : 0}; }
  static Value Double(double d) { return Value{6, {}, d, 0}; }
  static Value Int(int32_t i) { return Value{7, {}, 0, i}; }
  static Value C8(uint8_t i) { return Value{8, {}, 0, i}; }
  static Value C16(uint16_t i) { return Value{9, {}, 0, i}; }

  struct Param {
    uint8_t reg = 0;  // 0: by name (DefineFunction2); ignored by DefineFunction
    std::string name;
  };

  // The code of a mnemonic ("Add2", "GetVariable", ...), -1 when unknown.
  static int32_t CodeOf(std::string_view mnemonic);

  Label NewLabel();
  // The label stands for the current position.
  AvmAsm& Bind(Label label);

  // An action by mnemonic or code; codes 0x80 and above take their body
  // after the 16-bit length.
  AvmAsm& Op(std::string_view mnemonic, const std::vector<uint8_t>& body = {});
  AvmAsm& Op(uint8_t code, const std::vector<uint8_t>& body = {});
  AvmAsm& Push(const std::vector<Value>& values);
  AvmAsm& ConstantPool(const std::vector<std::string>& entries);
  AvmAsm& Jump(Label target);
  AvmAsm& If(Label target);
  // The body runs from after the definition up to end.
  AvmAsm& DefineFunction(const std::string& name, const std::vector<std::string>& params, Label end);
  AvmAsm& DefineFunction2(const std::string& name, uint8_t registerCount, uint16_t flags,
                          const std::vector<Param>& params, Label end);
  // flags 1 catch, 2 finally, 4 catch in a register; the try block ends at
  // tryEnd, the catch block at catchEnd, the finally at finallyEnd.
  AvmAsm& Try(uint8_t flags, Label tryEnd, Label catchEnd, Label finallyEnd, const std::string& catchName,
              uint8_t catchRegister = 0);
  AvmAsm& With(Label end);
  AvmAsm& WaitForFrame(uint16_t frame, uint8_t skip);
  AvmAsm& WaitForFrame2(uint8_t skip);
  AvmAsm& GetURL(const std::string& url, const std::string& window);
  AvmAsm& GetURL2(uint8_t flags);
  AvmAsm& GotoFrame(uint16_t frame);
  AvmAsm& GotoFrame2(bool play, int32_t sceneBias = -1);
  AvmAsm& GoToLabel(const std::string& label);
  AvmAsm& SetTarget(const std::string& target);
  AvmAsm& StoreRegister(uint8_t reg);
  AvmAsm& FSCommand2() { return Op(0x2D); }
  AvmAsm& Raw(const std::vector<uint8_t>& bytes);
  // The end action (code 0).
  AvmAsm& End() { return Op(uint8_t{0}); }

  size_t Size() const { return bytes_.size(); }
  // The bytes with every label resolved.
  std::vector<uint8_t> Bytes() const;
  // Empty when every label resolved.
  std::string Error() const;

 private:
  // A 16-bit field holding label - origin, where the origin is a position
  // or (originLabel >= 0) another label; sizes must not be negative.
  struct Fixup {
    bool isSize;
    size_t at;
    size_t origin;
    int32_t originLabel;
    int32_t label;
  };
  size_t BeginAction(uint8_t code);
  void EndAction(size_t start);
  void U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    U8(0);
  }
  bool Resolve(std::vector<uint8_t>* out, std::string* error) const;

  std::vector<uint8_t> bytes_;
  std::vector<int64_t> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace plyx::authoring
