/*
 * Assembles action bytecode for SWF movies in memory: the emitting methods append to one shared
 * byte buffer and return the object, so calls chain in the order the code should run. A distance
 * to a label may not be known while code is still being added, so branches and block headers write
 * a zero and queue a fixup. Bytes and Error both run Resolve, which computes those distances and
 * patches a copy of the buffer. A label can therefore be bound before or after its use, but it has
 * to be bound by the time the bytes are taken.
 */
#include "tools/plyxauthoring/avmasm.h"

#include <cstring>

namespace plyx::authoring {
namespace {

struct Mnemonic {
  const char* name;
  uint8_t code;
};

// Searched linearly by exact, case-sensitive name, so the order of rows does not matter to the
// lookup. Codes from 0x80 up are the ones whose records carry a length and a body.
constexpr Mnemonic kMnemonics[] = {
    {"End", 0x00},           {"NextFrame", 0x04},     {"PreviousFrame", 0x05}, {"Play", 0x06},
    {"Stop", 0x07},          {"ToggleQuality", 0x08}, {"StopSounds", 0x09},    {"Add", 0x0A},
    {"Subtract", 0x0B},      {"Multiply", 0x0C},      {"Divide", 0x0D},        {"Equals", 0x0E},
    {"Less", 0x0F},          {"And", 0x10},           {"Or", 0x11},            {"Not", 0x12},
    {"StringEquals", 0x13},  {"StringLength", 0x14},  {"StringExtract", 0x15}, {"Pop", 0x17},
    {"ToInteger", 0x18},     {"GetVariable", 0x1C},   {"SetVariable", 0x1D},   {"SetTarget2", 0x20},
    {"StringAdd", 0x21},     {"GetProperty", 0x22},   {"SetProperty", 0x23},   {"CloneSprite", 0x24},
    {"RemoveSprite", 0x25},  {"Trace", 0x26},         {"StartDrag", 0x27},     {"EndDrag", 0x28},
    {"StringLess", 0x29},    {"Throw", 0x2A},         {"CastOp", 0x2B},        {"ImplementsOp", 0x2C},
    {"FSCommand2", 0x2D},    {"RandomNumber", 0x30},  {"MBStringLength", 0x31}, {"CharToAscii", 0x32},
    {"AsciiToChar", 0x33},   {"GetTime", 0x34},       {"MBStringExtract", 0x35}, {"MBCharToAscii", 0x36},
    {"MBAsciiToChar", 0x37}, {"Delete", 0x3A},        {"Delete2", 0x3B},       {"DefineLocal", 0x3C},
    {"CallFunction", 0x3D},  {"Return", 0x3E},        {"Modulo", 0x3F},        {"NewObject", 0x40},
    {"DefineLocal2", 0x41},  {"InitArray", 0x42},     {"InitObject", 0x43},    {"TypeOf", 0x44},
    {"TargetPath", 0x45},    {"Enumerate", 0x46},     {"Add2", 0x47},          {"Less2", 0x48},
    {"Equals2", 0x49},       {"ToNumber", 0x4A},      {"ToString", 0x4B},      {"PushDuplicate", 0x4C},
    {"StackSwap", 0x4D},     {"GetMember", 0x4E},     {"SetMember", 0x4F},     {"Increment", 0x50},
    {"Decrement", 0x51},     {"CallMethod", 0x52},    {"NewMethod", 0x53},     {"InstanceOf", 0x54},
    {"Enumerate2", 0x55},    {"BitAnd", 0x60},        {"BitOr", 0x61},         {"BitXor", 0x62},
    {"BitLShift", 0x63},     {"BitRShift", 0x64},     {"BitURShift", 0x65},    {"StrictEquals", 0x66},
    {"Greater", 0x67},       {"StringGreater", 0x68}, {"Extends", 0x69},       {"GotoFrame", 0x81},
    {"GetURL", 0x83},        {"StoreRegister", 0x87}, {"ConstantPool", 0x88},  {"StrictMode", 0x89},
    {"WaitForFrame", 0x8A},  {"SetTarget", 0x8B},     {"GoToLabel", 0x8C},     {"WaitForFrame2", 0x8D},
    {"DefineFunction2", 0x8E}, {"Try", 0x8F},         {"With", 0x94},          {"Push", 0x96},
    {"Jump", 0x99},          {"GetURL2", 0x9A},       {"DefineFunction", 0x9B}, {"If", 0x9D},
    {"Call", 0x9E},          {"GotoFrame2", 0x9F},
};

}  // namespace

// The result is wider than a code byte so that -1 can mean "unknown" without clashing with a real
// code; 0x00 is End.
int32_t AvmAsm::CodeOf(std::string_view mnemonic) {
  for (const Mnemonic& m : kMnemonics)
    if (mnemonic == m.name) return m.code;
  return -1;
}

// A label is an index into labels_, and -1 there marks it as not bound yet, which Resolve reports
// as an error.
AvmAsm::Label AvmAsm::NewLabel() {
  labels_.push_back(-1);
  return Label{static_cast<int32_t>(labels_.size() - 1)};
}

// The label takes the offset of whatever is emitted next. Binding it again moves it for every
// fixup, earlier ones included, and an id that NewLabel did not hand out is ignored.
AvmAsm& AvmAsm::Bind(Label label) {
  if (label.id >= 0 && static_cast<size_t>(label.id) < labels_.size())
    labels_[static_cast<size_t>(label.id)] = static_cast<int64_t>(bytes_.size());
  return *this;
}

// Returns the offset just past the code byte, which for a long action is where its length field
// sits. EndAction needs exactly this value.
size_t AvmAsm::BeginAction(uint8_t code) {
  U8(code);
  const size_t start = bytes_.size();
  if (code >= 0x80) U16(0);
  return start;
}

// The code byte is found again at start - 1; short actions have no length to fill in. The length
// leaves out the code and the field itself: a Jump begun at offset 0 has start 1 and ends at 5
// bytes, giving 5 - 1 - 2 = 2.
void AvmAsm::EndAction(size_t start) {
  if (bytes_[start - 1] < 0x80) return;
  const size_t length = bytes_.size() - start - 2;
  bytes_[start] = static_cast<uint8_t>(length & 0xFF);
  bytes_[start + 1] = static_cast<uint8_t>((length >> 8) & 0xFF);
}

AvmAsm& AvmAsm::Op(std::string_view mnemonic, const std::vector<uint8_t>& body) {
  const int32_t code = CodeOf(mnemonic);
  // An unknown mnemonic assembles to a code no action has, which the test
  // then notices.
  return Op(static_cast<uint8_t>(code < 0 ? 0x7F : code), body);
}

// A body given with a code below 0x80 is dropped, because a reader takes such an action as a
// single byte and would run the body as further actions.
AvmAsm& AvmAsm::Op(uint8_t code, const std::vector<uint8_t>& body) {
  const size_t start = BeginAction(code);
  if (code >= 0x80) bytes_.insert(bytes_.end(), body.begin(), body.end());
  EndAction(start);
  return *this;
}

// Puts all values into one Push action, each as a type byte followed by a payload whose size
// depends on that type.
AvmAsm& AvmAsm::Push(const std::vector<Value>& values) {
  const size_t start = BeginAction(0x96);
  for (const Value& v : values) {
    U8(v.type);
    switch (v.type) {
      case 0: Text(v.text); break;
      case 1: {
        const float f = static_cast<float>(v.number);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
        break;
      }
      case 4: case 5: case 8: U8(static_cast<uint32_t>(v.integer)); break;
      case 6: {
        // The double's two halves are swapped compared with a plain little-endian 64-bit value:
        // 1.0 is 0x3FF0000000000000, so 0x3FF00000 is written first and then 0.
        uint64_t bits;
        std::memcpy(&bits, &v.number, 8);
        U32(static_cast<uint32_t>(bits >> 32));  // high word first
        U32(static_cast<uint32_t>(bits));
        break;
      }
      case 7: U32(static_cast<uint32_t>(v.integer)); break;
      case 9: U16(static_cast<uint32_t>(v.integer)); break;
      // Null (2) and undefined (3) consist of their type byte alone.
      default: break;
    }
  }
  EndAction(start);
  return *this;
}

// Push values of type 8 and 9 refer to these entries by index, so the order of entries matters to
// the code that follows.
AvmAsm& AvmAsm::ConstantPool(const std::vector<std::string>& entries) {
  const size_t start = BeginAction(0x88);
  U16(static_cast<uint32_t>(entries.size()));
  for (const std::string& e : entries) Text(e);
  EndAction(start);
  return *this;
}

AvmAsm& AvmAsm::Jump(Label target) {
  const size_t start = BeginAction(0x99);
  // The fixup is queued before the placeholder is written, so the current size is the field's own
  // offset and two more is the end of the action, from where a jump counts. For a Jump at offset 0
  // these are 3 and 5: a label at 5 gives 0, one at 0 gives -5.
  fixups_.push_back(Fixup{false, bytes_.size(), bytes_.size() + 2, -1, target.id});
  U16(0);
  EndAction(start);
  return *this;
}

AvmAsm& AvmAsm::If(Label target) {
  const size_t start = BeginAction(0x9D);
  fixups_.push_back(Fixup{false, bytes_.size(), bytes_.size() + 2, -1, target.id});
  U16(0);
  EndAction(start);
  return *this;
}

// Emits only the header. The caller emits the body next and then binds the end label; the body is
// counted by the size field, not by the action's length.
AvmAsm& AvmAsm::DefineFunction(const std::string& name, const std::vector<std::string>& params, Label end) {
  const size_t start = BeginAction(0x9B);
  Text(name);
  U16(static_cast<uint32_t>(params.size()));
  for (const std::string& p : params) Text(p);
  fixups_.push_back(Fixup{true, bytes_.size(), bytes_.size() + 2, -1, end.id});
  U16(0);
  EndAction(start);
  return *this;
}

// Unlike DefineFunction, each parameter is preceded by a register number; 0 there means the
// parameter is passed as a named variable.
AvmAsm& AvmAsm::DefineFunction2(const std::string& name, uint8_t registerCount, uint16_t flags,
                                const std::vector<Param>& params, Label end) {
  const size_t start = BeginAction(0x8E);
  Text(name);
  U16(static_cast<uint32_t>(params.size()));
  U8(registerCount);
  U16(flags);
  for (const Param& p : params) {
    U8(p.reg);
    Text(p.name);
  }
  fixups_.push_back(Fixup{true, bytes_.size(), bytes_.size() + 2, -1, end.id});
  U16(0);
  EndAction(start);
  return *this;
}

// The try, catch and finally blocks follow this header in that order, each closed by binding its
// label. All three labels must be bound even when a block is absent; binding two at the same place
// gives that block size 0.
AvmAsm& AvmAsm::Try(uint8_t flags, Label tryEnd, Label catchEnd, Label finallyEnd, const std::string& catchName,
                    uint8_t catchRegister) {
  const size_t start = BeginAction(0x8F);
  U8(flags);
  const size_t sizes = bytes_.size();
  U16(0);
  U16(0);
  U16(0);
  if (flags & 4)
    U8(catchRegister);
  else
    Text(catchName);
  const size_t body = bytes_.size();
  // The first size counts from the end of this header, the other two from the previous block's end
  // label. With the body at 20 and labels at 30, 45 and 45, the sizes are 10, 15 and 0.
  fixups_.push_back(Fixup{true, sizes, body, -1, tryEnd.id});
  fixups_.push_back(Fixup{true, sizes + 2, 0, tryEnd.id, catchEnd.id});
  fixups_.push_back(Fixup{true, sizes + 4, 0, catchEnd.id, finallyEnd.id});
  EndAction(start);
  return *this;
}

AvmAsm& AvmAsm::With(Label end) {
  const size_t start = BeginAction(0x94);
  fixups_.push_back(Fixup{true, bytes_.size(), bytes_.size() + 2, -1, end.id});
  U16(0);
  EndAction(start);
  return *this;
}

// The frame number goes low byte first: 300 (0x012C) becomes 2C 01.
AvmAsm& AvmAsm::WaitForFrame(uint16_t frame, uint8_t skip) { return Op(0x8A, {uint8_t(frame), uint8_t(frame >> 8), skip}); }
AvmAsm& AvmAsm::WaitForFrame2(uint8_t skip) { return Op(0x8D, {skip}); }

AvmAsm& AvmAsm::GetURL(const std::string& url, const std::string& window) {
  const size_t start = BeginAction(0x83);
  Text(url);
  Text(window);
  EndAction(start);
  return *this;
}

AvmAsm& AvmAsm::GetURL2(uint8_t flags) { return Op(0x9A, {flags}); }
AvmAsm& AvmAsm::GotoFrame(uint16_t frame) { return Op(0x81, {uint8_t(frame), uint8_t(frame >> 8)}); }

// A negative bias means none: its flag bit stays clear and the field is left out. Playing with
// bias 5 gives the body 03 05 00, without a bias just 01.
AvmAsm& AvmAsm::GotoFrame2(bool play, int32_t sceneBias) {
  std::vector<uint8_t> body{static_cast<uint8_t>((play ? 1 : 0) | (sceneBias >= 0 ? 2 : 0))};
  if (sceneBias >= 0) {
    body.push_back(static_cast<uint8_t>(sceneBias));
    body.push_back(static_cast<uint8_t>(sceneBias >> 8));
  }
  return Op(0x9F, body);
}

AvmAsm& AvmAsm::GoToLabel(const std::string& label) {
  const size_t start = BeginAction(0x8C);
  Text(label);
  EndAction(start);
  return *this;
}

AvmAsm& AvmAsm::SetTarget(const std::string& target) {
  const size_t start = BeginAction(0x8B);
  Text(target);
  EndAction(start);
  return *this;
}

AvmAsm& AvmAsm::StoreRegister(uint8_t reg) { return Op(0x87, {reg}); }

// The bytes go in as they are, with no code or length added; branch offsets inside them must
// already be right, as no fixup covers them.
AvmAsm& AvmAsm::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Works on a copy, so it can run repeatedly and more code can be added afterwards. Either pointer
// may be null. It stops at the first fixup that fails, leaving that one and the later ones as
// zeros in the output.
bool AvmAsm::Resolve(std::vector<uint8_t>* out, std::string* error) const {
  auto position = [&](int32_t id, int64_t* at) {
    if (id < 0 || static_cast<size_t>(id) >= labels_.size() || labels_[static_cast<size_t>(id)] < 0) return false;
    *at = labels_[static_cast<size_t>(id)];
    return true;
  };
  if (out) *out = bytes_;
  for (const Fixup& f : fixups_) {
    int64_t target = 0;
    int64_t origin = static_cast<int64_t>(f.origin);
    if (!position(f.label, &target) || (f.originLabel >= 0 && !position(f.originLabel, &origin))) {
      if (error) *error = "unbound label";
      return false;
    }
    const int64_t delta = target - origin;
    // Block sizes are unsigned 16-bit, so an end label bound ahead of its block is refused; branch
    // offsets are signed and may go backwards.
    if (f.isSize ? (delta < 0 || delta > 0xFFFF) : (delta < -32768 || delta > 32767)) {
      if (error) *error = "offset out of range at byte " + std::to_string(f.at);
      return false;
    }
    if (out) {
      (*out)[f.at] = static_cast<uint8_t>(delta & 0xFF);
      (*out)[f.at + 1] = static_cast<uint8_t>((delta >> 8) & 0xFF);
    }
  }
  return true;
}

// Failure is not visible in the result, so callers should check that Error returns an empty
// string.
std::vector<uint8_t> AvmAsm::Bytes() const {
  std::vector<uint8_t> out;
  Resolve(&out, nullptr);
  return out;
}

std::string AvmAsm::Error() const {
  std::string error;
  Resolve(nullptr, &error);
  return error;
}

}  // namespace plyx::authoring
