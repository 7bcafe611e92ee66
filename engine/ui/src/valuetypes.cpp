// The value-type handlers of script data and the enumeration classes.
#include "ui/valuetypes.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/text/hashname.h"
#include "storage/reflx/chunkstream.h"

namespace {

using reflx::MemberDescriptor;
using reflx::ReadContext;
using reflx::WriteContext;

// Bytes the current member chunk still holds.
size_t VtRemaining(const data::ChunkReader& reader) {
  // Clamped at zero, because an unsigned difference would wrap to a huge size once the position
  // passed the limit.
  return reader.GetLimit() > reader.GetPos() ? reader.GetLimit() - reader.GetPos() : 0;
}

// The form is judged from the bytes left in the chunk: for three values, 24 bytes or more mean two
// words each, 12 mean one. Of two words the second is kept as the key and the first is dropped.
bool VtReadShared(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  data::ChunkReader& reader = *context.m_pReader;
  auto* refs = static_cast<reflx::SharedRef*>(cells);
  // The old form stores one word per value, the new form two.
  const bool twoWords = VtRemaining(reader) >= uint64_t{8} * count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t first = 0, key = 0;
    if (twoWords && !reader.ReadU32(&first)) return false;
    if (!reader.ReadU32(&key)) return false;
    // The cell may still hold a counted reference from before the read. It is given up here, and
    // the object deleted with its last reference, because the assignment below overwrites the
    // pointer.
    reflx::SharedObject* object = refs[i].m_pObject;
    if (object && object->m_RefCount > 0 && --object->m_RefCount == 0) delete object;
    refs[i] = reflx::SharedRef{nullptr, key};
  }
  return true;
}

// Writes the one-word form, which the reader recognises by the chunk holding fewer than eight
// bytes per value.
void VtWriteShared(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* refs = static_cast<const reflx::SharedRef*>(cells);
  for (uint32_t i = 0; i < count; ++i) context.m_pWriter->WriteU32(refs[i].m_Word);
}

// The second half comes first in the stream, matching the order in which VtWritePairs puts the
// halves out.
bool VtReadPairs(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  auto* pairs = static_cast<ui::PackedPair*>(cells);
  for (uint32_t i = 0; i < count; ++i)
    if (!context.m_pReader->ReadU16(&pairs[i].mu16_Second) || !context.m_pReader->ReadU16(&pairs[i].mu16_First))
      return false;
  return true;
}

void VtWritePairs(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* pairs = static_cast<const ui::PackedPair*>(cells);
  for (uint32_t i = 0; i < count; ++i) {
    // A resolved word replaces the two halves only while the second half is even. Both branches
    // write four bytes, so the size of the data does not depend on the choice.
    if (pairs[i].mu32_Resolved != 0 && (pairs[i].mu16_Second & 1) == 0) {
      context.m_pWriter->WriteU32(pairs[i].mu32_Resolved);
    } else {
      context.m_pWriter->WriteU16(pairs[i].mu16_Second);
      context.m_pWriter->WriteU16(pairs[i].mu16_First);
    }
  }
}

// Handles values made of a fixed number of 32-bit words lying back to back in the cells. The index
// is 64 bits wide because the product can exceed 32: 0x10000000 values of 16 words would wrap to
// zero and read nothing.
template <uint32_t Words>
bool VtReadWords(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  auto* words = static_cast<uint32_t*>(cells);
  for (uint64_t i = 0; i < uint64_t{count} * Words; ++i)
    if (!context.m_pReader->ReadU32(&words[i])) return false;
  return true;
}

template <uint32_t Words>
void VtWriteWords(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* words = static_cast<const uint32_t*>(cells);
  for (uint64_t i = 0; i < uint64_t{count} * Words; ++i) context.m_pWriter->WriteU32(words[i]);
}

bool VtReadRuntime(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  auto* values = static_cast<ui::RuntimeValue*>(cells);
  for (uint32_t i = 0; i < count; ++i)
    if (!context.m_pReader->ReadU32(&values[i].mu32_Value)) return false;
  return true;
}

void VtWriteRuntime(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* values = static_cast<const ui::RuntimeValue*>(cells);
  for (uint32_t i = 0; i < count; ++i) context.m_pWriter->WriteU32(values[i].mu32_Value);
}

// Reads a length word, then that many bytes, into a fresh allocation that the cell owns. On
// failure the current cell keeps its old string, while the cells before it already hold their new
// ones.
bool VtReadString(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  data::ChunkReader& reader = *context.m_pReader;
  auto* strings = static_cast<char**>(cells);
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    if (!reader.ReadU32(&n)) return false;
    if (n == 0xFFFFFFFFu) {
      // A null string stays null.
      if (strings[i]) allocator->Free(strings[i]);
      strings[i] = nullptr;
      continue;
    }
    // Checked before allocating, so a damaged length cannot ask for more memory than the chunk
    // could fill.
    if (n > VtRemaining(reader)) return false;
    auto* text = static_cast<char*>(allocator->Alloc(size_t{n} + 1));
    if (!text || !reader.ReadBytes(text, n)) {
      allocator->Free(text);
      return false;
    }
    // The stored length already counts a terminator when VtWriteString made it, but data without
    // one must end too, hence the extra byte: "abc" is stored with length 4 and gets 5 bytes.
    text[n] = '\0';
    // The old string goes only now, when nothing can fail any more for this cell.
    if (strings[i]) allocator->Free(strings[i]);
    strings[i] = text;
  }
  return true;
}

void VtWriteString(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* strings = static_cast<char* const*>(cells);
  for (uint32_t i = 0; i < count; ++i) {
    // Null has its own marker and no bytes after it, which keeps it apart from the empty string,
    // stored as length 1 and a single zero byte.
    if (!strings[i]) {
      context.m_pWriter->WriteU32(0xFFFFFFFFu);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::strlen(strings[i])) + 1;
    context.m_pWriter->WriteU32(n);
    context.m_pWriter->WriteBytes(strings[i], n);
  }
}

bool VtReadWide(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  auto* strings = static_cast<char16_t**>(cells);
  for (uint32_t i = 0; i < count; ++i)
    if (!ui::StringType::Read(&strings[i], *context.m_pReader)) return false;
  return true;
}

void VtWriteWide(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* strings = static_cast<char16_t* const*>(cells);
  for (uint32_t i = 0; i < count; ++i) ui::StringType::Write(strings[i], *context.m_pWriter);
}

// A null slot is skipped and consumes no data, just as VtWriteSelf writes none for it. The objects
// must therefore exist before the read, in the same slots as when the data was written. The type
// code is passed on because this one handler serves many codes.
bool VtReadSelf(const ReadContext& context, const MemberDescriptor& member, void* cells, uint32_t count) {
  auto* objects = static_cast<ui::SelfSerializing**>(cells);
  for (uint32_t i = 0; i < count; ++i)
    if (objects[i] && !objects[i]->Read(*context.m_pReader, reflx::TypeCode(member.m_TypeWord))) return false;
  return true;
}

void VtWriteSelf(const WriteContext& context, const MemberDescriptor& member, const void* cells, uint32_t count) {
  const auto* objects = static_cast<ui::SelfSerializing* const*>(cells);
  for (uint32_t i = 0; i < count; ++i)
    if (objects[i]) objects[i]->Write(*context.m_pWriter, reflx::TypeCode(member.m_TypeWord));
}

}  // namespace

namespace ui {

// Binds type codes to the handlers above, with the writer given before the reader. The word
// templates cover values of 12, 16 and 64 bytes for codes 48, 53 and 54. A code's pair must agree
// on the stored layout, so change both sides together.
void ValueTypes_Register(reflx::IdentifiableServicesInterface& services) {
  services.RegisterScalarType(40, VtWriteShared, VtReadShared);
  services.RegisterScalarType(41, VtWritePairs, VtReadPairs);
  services.RegisterScalarType(48, VtWriteWords<3>, VtReadWords<3>);
  services.RegisterScalarType(53, VtWriteWords<4>, VtReadWords<4>);
  services.RegisterScalarType(54, VtWriteWords<16>, VtReadWords<16>);
  services.RegisterScalarType(49, VtWriteRuntime, VtReadRuntime);
  services.RegisterScalarType(50, VtWriteRuntime, VtReadRuntime);
  services.RegisterScalarType(51, VtWriteString, VtReadString);
  services.RegisterScalarType(52, VtWriteWide, VtReadWide);
  for (uint32_t code = 64; code <= 73; ++code) services.RegisterScalarType(code, VtWriteSelf, VtReadSelf);
  for (uint32_t code = 80; code <= 87; ++code) services.RegisterScalarType(code, VtWriteSelf, VtReadSelf);
}

namespace StringType {

// Stores the count of units including the terminator, then the units: "Hi" becomes 3, H, i, 0.
// Null is written like an empty string, as 1 and 0, so it comes back as an empty string and not as
// null.
void Write(const char16_t* text, data::ChunkWriter& writer) {
  uint32_t n = 0;
  while (text && text[n]) ++n;
  writer.WriteU32(n + 1);
  for (uint32_t i = 0; i < n; ++i) writer.WriteU16(static_cast<uint16_t>(text[i]));
  writer.WriteU16(0);
}

// Replaces the caller's string only after the whole text has been read; on failure the old pointer
// stays valid. The caller's pointer must be null or come from the same allocator, since it is
// freed here.
bool Read(char16_t** text, data::ChunkReader& reader) {
  uint32_t n = 0;
  if (!reader.ReadU32(&n)) return false;
  // The doubling is done in 64 bits; in 32 bits a count of 0x80000000 would wrap to zero and pass
  // the check.
  if (uint64_t{n} * 2 > VtRemaining(reader)) return false;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  auto* units = static_cast<char16_t*>(allocator->Alloc((size_t{n} + 1) * sizeof(char16_t)));
  if (!units) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t unit = 0;
    if (!reader.ReadU16(&unit)) {
      allocator->Free(units);
      return false;
    }
    units[i] = static_cast<char16_t>(unit);
  }
  units[n] = 0;
  if (*text) allocator->Free(*text);
  *text = units;
  return true;
}

}  // namespace StringType

}  // namespace ui

namespace data {

namespace {

constexpr uint32_t kEnumModule = 0xFFFFFFFFu;

// Builds one descriptor, with the hash taken from the name by which the registry later finds the
// member. The name pointer is stored uncopied, so it must live as long as the descriptor. The
// element arguments stay zero for members that are not arrays.
reflx::MemberDescriptor EnumMemberField(const char* name, uint32_t typeWord, size_t offset, size_t size,
                                        uint32_t elementClass = 0, uint32_t elementSize = 0) {
  reflx::MemberDescriptor m{};
  m.m_Hash = HashName(name, 32);
  m.m_TypeWord = typeWord;
  m.m_Offset = static_cast<uint32_t>(offset);
  m.m_ByteSize = static_cast<uint32_t>(size);
  m.m_ElementClass = elementClass;
  m.m_ElementSize = elementSize;
  m.m_pName = name;
  return m;
}

// Version << 21 | flags | code, as the stored field descriptors say.
constexpr uint32_t EnumField(uint32_t version, uint32_t flags, uint32_t code) { return version << 21 | flags | code; }

// The tables are static and writable because their addresses are handed to the registry. The first
// type word works out as 0x200000 | 0x400 | 5 = 0x200405. Code 51 is the string type registered
// above, so reading m_coderName frees and replaces its text.
reflx::MemberDescriptor g_EnumMemberFields[] = {
    EnumMemberField("m_value", EnumField(1, 0x400, 5), offsetof(Enum::Member, m_value), 4),
    EnumMemberField("m_coderName", EnumField(1, 0x400, 51), offsetof(Enum::Member, m_coderName), sizeof(char*)),
};
reflx::MemberDescriptor g_EnumFields[] = {
    EnumMemberField("m_members", EnumField(1, 0x1400, 32), offsetof(Enum, m_members), sizeof(reflx::DynamicArray),
                    Enum::Member::kClassId, sizeof(Enum::Member)),
    EnumMemberField("m_lastIndex", EnumField(1, 0x400, 5), offsetof(Enum, m_lastIndex), 4),
    EnumMemberField("m_sourceFile", EnumField(2, 0x400, 39), offsetof(Enum, m_sourceFile), 4),
};

// Gives every member its own heap copy, since both EnumMemberDestroy and the string reader free
// the name through the allocator; a pointer to the constant would break them. The result is null
// when the allocation fails.
char* EnumDefaultName() {
  static constexpr char kDefault[] = "Default";
  auto* name = static_cast<char*>(mem::GetAllocator()->Alloc(sizeof(kDefault)));
  if (name) std::memcpy(name, kDefault, sizeof(kDefault));
  return name;
}

void EnumMemberCreate(void* storage) {
  auto* member = new (storage) Enum::Member();
  member->m_coderName = EnumDefaultName();
}

void EnumMemberDestroy(void* object) {
  auto* member = static_cast<Enum::Member*>(object);
  if (member->m_coderName) mem::GetAllocator()->Free(member->m_coderName);
  member->m_coderName = nullptr;
}

// Constructs in storage the caller supplies. A new enumeration starts with one default member; if
// its allocation fails, the object is left with the array its constructor gave it.
void EnumCreate(void* storage) {
  auto* value = new (storage) Enum();
  void* cells = mem::GetAllocator()->Alloc(sizeof(Enum::Member));
  if (!cells) return;
  EnumMemberCreate(cells);
  value->m_members = reflx::DynamicArray{cells, 1, 1};
}

// Frees the names, then the array holding them, but not the Enum's own storage, which belongs to
// whoever supplied it. The array is reset so that a second call finds nothing to free.
void EnumDestroy(void* object) {
  auto* value = static_cast<Enum*>(object);
  auto* members = static_cast<Enum::Member*>(value->m_members.m_pData);
  for (uint32_t i = 0; i < value->m_members.m_Count; ++i) EnumMemberDestroy(&members[i]);
  if (members) mem::GetAllocator()->Free(members);
  value->m_members = reflx::DynamicArray{nullptr, 0, 0};
}

// Returns true only when this call registered the class; without a registry, or with the id
// already known, nothing changes. The class goes in before its members because AddMember refers to
// it by id.
bool EnumRegisterClass(uint32_t id, const char* name, uint32_t size, uint32_t alignment, reflx::CreateFunction create,
                       reflx::DestroyFunction destroy, reflx::MemberDescriptor* fields, size_t count) {
  reflx::ClassRegistratorInterface* registry = reflx::g_pClassRegistrator.Get();
  if (!registry || registry->IsRegistered(id)) return false;
  registry->RegisterClass(kEnumModule, id, name, size, alignment, create, destroy, nullptr);
  for (size_t i = 0; i < count; ++i) {
    // The descriptors are linked into their class once per program.
    if (!registry->FindMemberById(id, fields[i].m_Hash)) registry->AddMember(id, &fields[i]);
  }
  return true;
}

}  // namespace

// Both results are stored before they are combined: joining the calls directly with || would skip
// the second class whenever the first was newly registered.
bool EnumTypes_Register() {
  const bool member = EnumRegisterClass(Enum::Member::kClassId, "data::Enum::Member", sizeof(Enum::Member),
                                        alignof(Enum::Member), EnumMemberCreate, EnumMemberDestroy, g_EnumMemberFields,
                                        sizeof(g_EnumMemberFields) / sizeof(g_EnumMemberFields[0]));
  const bool value = EnumRegisterClass(Enum::kClassId, "data::Enum", sizeof(Enum), alignof(Enum), EnumCreate,
                                       EnumDestroy, g_EnumFields, sizeof(g_EnumFields) / sizeof(g_EnumFields[0]));
  return member || value;
}

void Enum::Release(Enum* value) {
  if (!value) return;
  // With an interface present, a false answer from its Release leaves the object untouched.
  // Without one, the value is torn down at once.
  if (loa::g_pInterface && !loa::g_pInterface->Release(value)) return;
  // The order matters: the contents go first, then the destructor runs, and the storage is freed
  // last. The value must have come from the same allocator.
  EnumDestroy(value);
  value->~Enum();
  mem::GetAllocator()->Free(value);
}

}  // namespace data
