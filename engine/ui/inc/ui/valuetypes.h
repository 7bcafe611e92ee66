#pragma once
// The element handlers of the basic value types of script data (shared
// resources by key, packed word pairs, vectors and matrices, runtime-word
// values, 8-bit and UTF-16 strings, self-serialising objects), and the
// reflection classes that describe enumerations.
#include <cstdint>

#include "kernel/big/key.h"
#include "storage/reflx/reflection.h"

namespace ui {

// Code 41 in memory: the resolved word, then the two stored halves.
struct PackedPair {
  uint32_t mu32_Resolved;
  uint16_t mu16_First;
  uint16_t mu16_Second;
};
static_assert(sizeof(PackedPair) == 8);

// Codes 49 and 50 in memory: a runtime pointer beside the stored value.
struct RuntimeValue {
  void* mp_Runtime;
  uint32_t mu32_Value;
};

// Codes 64 to 73 and 80 to 87: objects that read and write themselves; the
// cells hold pointers to them (null cells are skipped when written and
// read nothing).
class SelfSerializing {
 public:
  virtual ~SelfSerializing() = default;
  virtual bool Read(data::ChunkReader& reader, uint32_t typeCode) = 0;
  virtual void Write(data::ChunkWriter& writer, uint32_t typeCode) const = 0;
};

// Registers the handler pairs with the identifiable services (40, 41, 48,
// 53, 54, 49, 50, 51, 52, then 64 to 73 and 80 to 87).
void ValueTypes_Register(reflx::IdentifiableServicesInterface& services);

// The UTF-16 string of script data: u32 unit count with the terminator,
// then the units and the terminator. An empty or null string is written as
// count 1 and one zero unit.
namespace StringType {
void Write(const char16_t* text, data::ChunkWriter& writer);
// Replaces *text (engine memory) with the stored string; false when the
// stream is short or the count runs past it (the string is then kept).
bool Read(char16_t** text, data::ChunkReader& reader);
}  // namespace StringType

}  // namespace ui

namespace data {

// An enumeration: its members (value and coder name), the last index and
// the source file.
struct Enum {
  static constexpr uint32_t kClassId = 0xEB53B8C2u;
  struct Member {
    static constexpr uint32_t kClassId = 0x95783F49u;
    int32_t m_value = 0;
    char* m_coderName = nullptr;
  };
  reflx::DynamicArray m_members{nullptr, 0, 0};
  int32_t m_lastIndex = 0;
  big::Key m_sourceFile = big::InvalidKey;

  // Drops one preloader reference; the last one destroys and frees it.
  static void Release(Enum* value);
};

// Registers data::Enum and data::Enum::Member unless a class of their id
// exists; true when this call registered anything.
bool EnumTypes_Register();

}  // namespace data
