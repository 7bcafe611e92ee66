// The built-in element handlers of chunk streams: scalars of 8, 16 and 32
// bits, embedded objects, and fixed and dynamic arrays of any element type
// that has a scalar handler.
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "storage/reflx/reflection.h"

namespace reflx {

namespace {

// The identifier is 64 bits and the two words after it 32 each, so 8 + 4 + 4 = 16 bytes are taken
// even by an object without children.
constexpr uint32_t kMinimalObjectChunk = 16;  // identifier, size, count

bool ReadBytes(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  return context.m_pReader->ReadBytes(cells, count);
}

bool ReadOne(data::ChunkReader& reader, uint16_t* value) { return reader.ReadU16(value); }
bool ReadOne(data::ChunkReader& reader, uint32_t* value) { return reader.ReadU32(value); }
void WriteOne(data::ChunkWriter& writer, uint16_t value) { writer.WriteU16(value); }
void WriteOne(data::ChunkWriter& writer, uint32_t value) { writer.WriteU32(value); }

// 16- and 32-bit values, each in the stream's byte order. The caller's
// cells are converted while written, never swapped in place.
template <class T>
bool ReadValues(const ReadContext& context, const MemberDescriptor&, void* cells, uint32_t count) {
  // Walked as raw bytes: copying through a local puts no demand on the alignment or declared type
  // of the member's cells.
  auto* out = static_cast<uint8_t*>(cells);
  for (uint32_t i = 0; i < count; ++i, out += sizeof(T)) {
    T v;
    if (!ReadOne(*context.m_pReader, &v)) return false;
    std::memcpy(out, &v, sizeof(T));
  }
  return true;
}

template <class T>
void WriteValues(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(cells);
  for (uint32_t i = 0; i < count; ++i, in += sizeof(T)) {
    T v;
    std::memcpy(&v, in, sizeof(T));
    WriteOne(*context.m_pWriter, v);
  }
}

void WriteBytes(const WriteContext& context, const MemberDescriptor&, const void* cells, uint32_t count) {
  context.m_pWriter->WriteBytes(cells, count);
}

// Object elements: one object chunk each, of the member's element class.
// A chunk of another class is recorded and skipped.
bool ReadObjects(const ReadContext& context, const MemberDescriptor& member, void* cells, uint32_t count) {
  data::ChunkReader& reader = *context.m_pReader;
  // Zero if the element class is not registered. The array readers return before they get here in
  // that case, and ReadMember passes a count of 1, where the stride is multiplied by 0 anyway.
  const uint32_t stride = ElementSize(member);
  for (uint32_t i = 0; i < count; ++i) {
    // Taken before the header, so that the record of a skipped cell spans header and payload: a
    // 16-byte header with a 20-byte payload is recorded as 36 bytes.
    const size_t cellPos = reader.GetPos();
    data::ChunkHeader h;
    if (!reader.ReadHeader(&h)) return false;
    if (h.IsObject() && h.GetHash() == member.m_ElementClass) {
      data::ChunkWriter* unrecognised = context.m_pUnrecognised;
      // Gives the records made inside this element an object chunk of their own. The matching end
      // comes before the result is tested, so the chunk is closed after a failed read as well.
      if (unrecognised) unrecognised->BeginObjectChunk(h.m_Id);
      const bool read = context.m_pServices->ReadObject(static_cast<uint8_t*>(cells) + static_cast<size_t>(i) * stride,
                                                        reader, h, context.m_Mask, unrecognised);
      if (unrecognised) unrecognised->EndObjectChunk();
      if (!read) return false;
    } else {
      RecordUnrecognised(context.m_pUnrecognised, member.m_Hash, member.m_TypeWord, cellPos,
                         reader.GetPos() + h.GetPayloadSize() - cellPos);
      // A cell of the wrong class still uses up its index: the object at i keeps its present value
      // and the next chunk goes to i + 1.
      if (!reader.Skip(h.GetPayloadSize())) return false;
    }
  }
  return true;
}

void WriteObjects(const WriteContext& context, const MemberDescriptor& member, const void* cells, uint32_t count) {
  const uint32_t stride = ElementSize(member);
  for (uint32_t i = 0; i < count; ++i)
    context.m_pServices->WriteObject(static_cast<const uint8_t*>(cells) + static_cast<size_t>(i) * stride,
                                     *context.m_pWriter, member.m_ElementClass, KindOf(member.m_TypeWord),
                                     context.m_Mask);
}

// {reserved word, count, dimension count n, n dimension sizes}. A count
// its chunk cannot hold is refused before anything is allocated: every
// element takes at least its stored width (an empty chunk for objects,
// a byte for the codes of other subsystems).
bool ReadArrayHeader(data::ChunkReader& reader, const MemberDescriptor& member, uint32_t* count) {
  uint32_t reserved = 0;
  uint8_t dimensions = 0;
  // The dimension sizes are passed over, at most 255 * 4 = 1020 bytes; the flat count alone
  // decides how many elements are read.
  if (!reader.ReadU32(&reserved) || !reader.ReadU32(count) || !reader.ReadBytes(&dimensions, 1) ||
      !reader.Skip(static_cast<size_t>(dimensions) * 4))
    return false;
  const uint32_t code = TypeCode(member.m_TypeWord);
  uint32_t minimal = code == kTypeObject ? kMinimalObjectChunk : ScalarWidth(code);
  if (minimal == 0) minimal = 1;
  // Dividing the bytes left avoids the overflow that count * minimal could have. With 100 bytes
  // left, up to 50 elements of 16 bits or 6 objects are accepted; a larger count fails the read.
  return *count <= (reader.GetLimit() - reader.GetPos()) / minimal;
}

// Writes one dimension, equal to the count: 4 + 4 + 1 + 4 = 13 bytes ahead of the first element,
// in the order ReadArrayHeader takes them.
void WriteArrayHeader(data::ChunkWriter& writer, uint32_t count) {
  const uint8_t one = 1;
  writer.WriteU32(0);
  writer.WriteU32(count);
  writer.WriteBytes(&one, 1);
  writer.WriteU32(count);
}

bool ReadFixedArray(const ReadContext& context, const MemberDescriptor& member, void* value) {
  data::ChunkReader& reader = *context.m_pReader;
  uint32_t count = 0;
  if (!ReadArrayHeader(reader, member, &count)) return false;
  const uint32_t elementSize = ElementSize(member);
  const uint32_t code = TypeCode(member.m_TypeWord);
  ScalarReader read = context.m_pServices->GetScalarReader(code);
  if (elementSize == 0 || !read) return true;  // no handler: the chunk is skipped
  // m_ByteSize covers the whole member: 12 bytes of 4-byte elements hold 3. Of 5 stored elements 3
  // are kept and 2 dropped; of 2 stored, both are kept and the third cell stays as it was.
  const uint32_t capacity = member.m_ByteSize / elementSize;
  const uint32_t kept = count < capacity ? count : capacity;
  const size_t first = reader.GetPos();
  if (!read(context, member, value, kept)) return false;
  if (count == kept) return true;
  // The cells the member cannot hold are dropped, each object cell and the
  // run of other cells recorded as unrecognised.
  const uint32_t recordType = member.m_TypeWord & kWrittenMask;
  if (code == kTypeObject) {
    for (uint32_t i = kept; i < count; ++i) {
      const size_t pos = reader.GetPos();
      data::ChunkHeader h;
      if (!reader.ReadHeader(&h) || !reader.Skip(h.GetPayloadSize())) return false;
      RecordUnrecognised(context.m_pUnrecognised, member.m_Hash, recordType, pos, reader.GetPos() - pos);
    }
    return true;
  }
  // Stored cells may differ in width from cells in memory: the surplus is
  // measured by what the kept cells took, or is the rest of the chunk.
  const size_t left = reader.GetLimit() - reader.GetPos();
  // If 3 kept cells took 6 bytes, each is 2 bytes wide and 2 surplus cells make 4 bytes, which
  // relies on stored cells of equal width. With nothing kept there is no cell to measure.
  const size_t surplus = kept ? (reader.GetPos() - first) / kept * (count - kept) : left;
  RecordUnrecognised(context.m_pUnrecognised, member.m_Hash, recordType, reader.GetPos(), surplus);
  return reader.Skip(surplus);
}

bool ReadDynamicArray(const ReadContext& context, const MemberDescriptor& member, void* value) {
  data::ChunkReader& reader = *context.m_pReader;
  uint32_t count = 0;
  if (!ReadArrayHeader(reader, member, &count)) return false;
  const uint32_t elementSize = ElementSize(member);
  ScalarReader read = context.m_pServices->GetScalarReader(TypeCode(member.m_TypeWord));
  if (elementSize == 0 || !read) return true;
  auto* array = static_cast<DynamicArray*>(value);
  // With an equal count the present elements are reused and read over, so object members the
  // stream does not mention keep their values. A different count discards the old elements and
  // starts from fresh ones.
  if (count != array->m_Count) {
    ReleaseElements(static_cast<uint8_t*>(array->m_pData), array->m_Count, member);
    // Set before the allocation can fail: released objects must not be destroyed a second time,
    // and an early return then leaves an empty array that still owns its old storage.
    array->m_Count = 0;
    if (count > array->m_Capacity) {
      // Storage only grows; the old cells were released above.
      mem::AllocatorInterface* allocator = mem::GetAllocator();
      void* grown = allocator ? allocator->Alloc(static_cast<size_t>(count) * elementSize) : nullptr;
      if (!grown) return false;
      if (array->m_pData) allocator->Free(array->m_pData);
      array->m_pData = grown;
      array->m_Capacity = count;
    }
    array->m_Count = count;
    // ConstructElements relies on these zeros. After a shrink the storage still holds the old
    // cells, so clearing is needed without a new allocation too.
    if (count) std::memset(array->m_pData, 0, static_cast<size_t>(count) * elementSize);
    ConstructElements(static_cast<uint8_t*>(array->m_pData), count, member);
  }
  return read(context, member, array->m_pData, count);
}

void WriteFixedArray(const WriteContext& context, const MemberDescriptor& member, const void* value) {
  // Needs a nonzero element size and a registered scalar writer; WriteObject tests both before it
  // calls a container writer.
  const uint32_t count = member.m_ByteSize / ElementSize(member);
  WriteArrayHeader(*context.m_pWriter, count);
  context.m_pServices->GetScalarWriter(TypeCode(member.m_TypeWord))(context, member, value, count);
}

void WriteDynamicArray(const WriteContext& context, const MemberDescriptor& member, const void* value) {
  const auto* array = static_cast<const DynamicArray*>(value);
  // An empty array still gets its header, with a count of 0, so reading it back empties the member
  // instead of leaving it alone.
  WriteArrayHeader(*context.m_pWriter, array->m_Count);
  context.m_pServices->GetScalarWriter(TypeCode(member.m_TypeWord))(context, member, array->m_pData, array->m_Count);
}

void VisitCells(const VisitContext& context, const MemberDescriptor& member, uint8_t* cells, uint32_t count) {
  // The visitor gets the address of a local count, good for the length of the call. Elements that
  // are not objects are announced by this header alone.
  context.m_pVisitor->ArrayHeader(1, &count);
  if (TypeCode(member.m_TypeWord) != kTypeObject) return;
  const uint32_t stride = ElementSize(member);
  for (uint32_t i = 0; i < count; ++i)
    context.m_pServices->VisitObject(cells + static_cast<size_t>(i) * stride, member.m_ElementClass,
                                     KindOf(member.m_TypeWord), context.m_pVisitor, context.m_Mask);
}

void VisitFixedArray(const VisitContext& context, const MemberDescriptor& member, void* value) {
  const uint32_t elementSize = ElementSize(member);
  // VisitObject does not test the element size first as WriteObject does, hence the guard on the
  // division.
  VisitCells(context, member, static_cast<uint8_t*>(value), elementSize ? member.m_ByteSize / elementSize : 0);
}

void VisitDynamicArray(const VisitContext& context, const MemberDescriptor& member, void* value) {
  auto* array = static_cast<DynamicArray*>(value);
  VisitCells(context, member, static_cast<uint8_t*>(array->m_pData), array->m_Count);
}

}  // namespace

ClassRecord* FindRegisteredClass(uint32_t classHash) {
  ClassRegistratorInterface* registrator = g_pClassRegistrator.Get();
  return registrator && registrator->IsRegistered(classHash) ? registrator->FindClass(classHash) : nullptr;
}

void RecordUnrecognised(data::ChunkWriter* unrecognised, uint32_t hash, uint32_t typeWord, size_t pos, size_t size) {
  if (!unrecognised) return;
  // Place and length are kept, not the bytes, so a record has to be used together with the stream
  // it was read from.
  unrecognised->OpenChunk(data::MakeChunkId(hash, (typeWord & kWrittenMask) | kUnrecognisedBit));
  unrecognised->WriteU32(static_cast<uint32_t>(pos));  // stored 32-bit
  unrecognised->WriteU32(static_cast<uint32_t>(size));
  unrecognised->CloseChunk();
}

// Width of one stored value; 0 means none is known, and ReadArrayHeader then assumes 1 while
// ElementSize falls back on m_ElementSize. The widths must agree with the handlers
// InstallBuiltInHandlers registers for the same codes.
uint32_t ScalarWidth(uint32_t code) {
  if (code <= 2) return 1;
  if (code <= 4) return 2;
  if (code <= 6 || code == 16 || code == kTypeWords) return 4;
  return 0;
}

// Size of one element in memory, the step between cells. 0 marks an element that cannot be
// handled, such as one of an unregistered class, and the array readers, WriteObject and
// VisitFixedArray test for it.
uint32_t ElementSize(const MemberDescriptor& member) {
  const uint32_t code = TypeCode(member.m_TypeWord);
  if (code == kTypeObject) {
    const ClassRecord* element = FindRegisteredClass(member.m_ElementClass);
    return element ? element->m_Size : 0;
  }
  if (code == kTypeSharedObject) return sizeof(SharedRef);
  if (code == kTypeString) return sizeof(char*);
  if (code == kTypeWideString) return sizeof(char16_t*);
  const uint32_t width = ScalarWidth(code);
  return width ? width : member.m_ElementSize;
}

// Gives up what the elements own but not the storage they lie in, which stays with the caller.
// References and strings are nulled, so releasing them again does nothing; destroyed objects are
// not cleared, so the caller must drop its count or rebuild them.
void ReleaseElements(uint8_t* cells, uint32_t count, const MemberDescriptor& member) {
  if (!cells) return;
  const uint32_t code = TypeCode(member.m_TypeWord);
  if (code == kTypeObject) {
    const ClassRecord* element = FindRegisteredClass(member.m_ElementClass);
    if (!element || !element->m_Destroy) return;
    for (uint32_t i = 0; i < count; ++i) element->m_Destroy(cells + static_cast<size_t>(i) * element->m_Size);
  } else if (code == kTypeSharedObject) {
    auto* refs = reinterpret_cast<SharedRef*>(cells);
    for (uint32_t i = 0; i < count; ++i) {
      SharedObject* object = refs[i].m_pObject;
      // A count already at 0 is not the array's to release again.
      if (object && object->m_RefCount > 0 && --object->m_RefCount == 0) delete object;
      refs[i] = SharedRef{nullptr, 0};
    }
  } else if (code == kTypeString || code == kTypeWideString) {
    auto* strings = reinterpret_cast<void**>(cells);
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    for (uint32_t i = 0; i < count; ++i) {
      if (strings[i] && allocator) allocator->Free(strings[i]);
      strings[i] = nullptr;
    }
  }
}

void ConstructElements(uint8_t* cells, uint32_t count, const MemberDescriptor& member) {
  // Shared references and strings start as the zeros they are given.
  if (!cells || TypeCode(member.m_TypeWord) != kTypeObject) return;
  const ClassRecord* element = FindRegisteredClass(member.m_ElementClass);
  if (!element || !element->m_Create) return;
  for (uint32_t i = 0; i < count; ++i) element->m_Create(cells + static_cast<size_t>(i) * element->m_Size);
}

void ReleaseDynamicArray(DynamicArray& array, const MemberDescriptor& member) {
  // Elements go first, while m_pData and m_Count still describe them; the reset at the end makes a
  // second call harmless.
  ReleaseElements(static_cast<uint8_t*>(array.m_pData), array.m_Count, member);
  if (array.m_pData)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(array.m_pData);
  array = DynamicArray{nullptr, 0, 0};
}

// kKindSingle is given no container handler here, so ReadMember and WriteObject pass it as one
// cell to the scalar table. A code without handlers is skipped when read and left out when
// written.
void InstallBuiltInHandlers(IdentifiableServicesInterface& services) {
  for (uint32_t code : {0u, 1u, 2u}) services.RegisterScalarType(code, WriteBytes, ReadBytes);
  for (uint32_t code : {3u, 4u}) services.RegisterScalarType(code, WriteValues<uint16_t>, ReadValues<uint16_t>);
  for (uint32_t code : {5u, 6u, 16u, kTypeWords})
    services.RegisterScalarType(code, WriteValues<uint32_t>, ReadValues<uint32_t>);
  services.RegisterScalarType(kTypeObject, WriteObjects, ReadObjects);
  services.RegisterContainerKind(kKindFixedArray, WriteFixedArray, ReadFixedArray, VisitFixedArray);
  services.RegisterContainerKind(kKindDynamicArray, WriteDynamicArray, ReadDynamicArray, VisitDynamicArray);
}

}  // namespace reflx
