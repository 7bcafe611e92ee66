#pragma once
// Writers of compiled script resource files for tests, byte for byte as the
// engine's readers expect them: variable descriptions (bare count, the two
// header forms, nested descriptions), functions, procedure lists, rule
// lists of every version, named-block lists, models with their reference
// tables, script instances, stocks and triggers. Each file comes out as a
// whole resource (32-byte header, payload, reference table) ready for a
// file-system stand-in to serve to the preloader.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scriptdata {

struct VarDesc;

struct VarEntry {
  uint32_t slot = 0;
  uint32_t type = 0x140000;
  uint32_t offset = 0;
  uint32_t size = 4;
  std::string name;
  uint16_t flags = 0;
  uint32_t dims[3] = {};
  uint32_t type2 = 0x10000;
  // For structures (and, from version 2, dynamic arrays): the nested
  // description, or none (written as 0xABCD6666).
  std::shared_ptr<VarDesc> nested;
  uint32_t skipped = 0;  // bytes of the three skipped blocks (first one)
};

struct VarDesc {
  enum class Form { kBare, kBase, kVersioned };
  VarDesc() = default;
  explicit VarDesc(Form f, uint32_t b = 0, uint32_t v = 0) : form(f), base(b), version(v) {}
  Form form = Form::kBase;
  uint32_t base = 0;
  uint32_t version = 0;
  std::vector<VarEntry> entries;
  uint32_t bufferSize = 0;
  std::vector<uint32_t> init;  // empty: no initial buffer
  std::optional<uint32_t> count;  // declared count, when not the entries'
};

// Little-endian payload bytes.
class Bytes {
 public:
  Bytes& U32(uint32_t v);
  Bytes& U16(uint16_t v);
  Bytes& Raw(const void* data, size_t n);
  Bytes& Text(const std::string& text);  // u32 length and characters
  Bytes& Vars(const VarDesc& desc);
  Bytes& Code(const std::vector<uint32_t>& words);  // u32 count and words
  const std::vector<uint8_t>& Get() const { return m_Bytes; }

 private:
  std::vector<uint8_t> m_Bytes;
};

// A resource file of a payload and references {key, flags, type}.
struct Reference {
  uint32_t key;
  uint32_t flags;
  int32_t type;
};
std::vector<uint8_t> ResourceFile(const Bytes& payload, const std::vector<Reference>& refs = {},
                                  uint32_t typeKey = 0, uint32_t version = 0);

std::vector<uint8_t> FunctionFile(const std::string& name, const VarDesc* locals, const std::vector<uint32_t>& code,
                                  bool withHeader = true);

struct Procedure {
  std::string name;
  uint16_t flags = 0x1;
  std::shared_ptr<VarDesc> locals;
  std::vector<uint32_t> code;
};
std::vector<uint8_t> ProcListFile(const VarDesc* members, const std::vector<Procedure>& procedures,
                                  uint32_t finalWord = 0x600D);

struct Rule {
  Rule() = default;
  Rule(std::string n, uint16_t first, uint16_t g) : name(std::move(n)), firstId(first), group(g) {}
  std::string name;
  uint16_t firstId = 0;
  uint16_t group = 0xFFFF;
  uint16_t thirdId = 0;
  uint16_t extra = 0;
  std::vector<uint32_t> parts[3];  // in, out, exec
};
std::vector<uint8_t> RuleListFile(uint16_t version, const std::vector<Rule>& rules,
                                  const std::vector<uint32_t>& groups = {});

struct NamedBlock {
  std::string name1, name2;
  std::shared_ptr<VarDesc> vars;
};
std::vector<uint8_t> NameListFile(bool secondNames, const std::vector<NamedBlock>& entries);

struct Model {
  uint32_t father = 0;
  std::shared_ptr<VarDesc> members;
  std::vector<uint32_t> objects;
  std::optional<std::pair<std::string, std::string>> names;
  uint32_t trailingBytes = 0;  // written after the names block or objects
  std::vector<Reference> parts;
};
std::vector<uint8_t> ModelFile(const Model& model);

// The script modifier's file: modifier header (the new form behind its
// marker, or the old form), model key, override description, and from
// version 1 a skipped block.
std::vector<uint8_t> InstanceFile(uint32_t modelKey, const VarDesc* overrides, uint32_t version = 1,
                                  uint16_t id = 0, bool oldHeader = false, uint16_t kind = 0);

// The native script modifier's file: modifier header (new form) of the
// kind, u32 class name length and the name, then the instance's data.
std::vector<uint8_t> NativeModifierFile(const std::string& className, const std::vector<uint8_t>& data,
                                        uint16_t kind = 69);

// A stored stock (version 1 with resource keys, 0 without the marker).
Bytes& StockRecord(Bytes& out, const uint32_t words[35], bool withMarker);
// A stored trigger head and its stock.
Bytes& TriggerRecord(Bytes& out, uint32_t listKey, const std::string& procedure, uint32_t objectKey,
                     uint32_t modifierIndex, const uint32_t stock[35]);

// A member or local entry of a variable description: an int unless a type
// and size are given.
inline VarEntry MemberEntry(uint32_t slot, const char* name, uint32_t offset, uint32_t type = 0x140000,
                            uint32_t size = 4) {
  VarEntry entry;
  entry.slot = slot;
  entry.name = name;
  entry.offset = offset;
  entry.type = type;
  entry.size = size;
  return entry;
}

}  // namespace scriptdata
