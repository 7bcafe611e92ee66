#include <cstring>

#include <vector>

#include "kernel/game/datamanager.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "storage/reflx/reflection.h"

namespace reflx {

com::ClassDescriptor g_IdentifiableServicesDescriptor =
    com::MakeDescriptor<IdentifiableServices>("reflx::IdentifiableServices");

namespace {

constexpr uint32_t kMinimalObjectChunk = 16;  // identifier, size, count

ClassRecord* Registered(uint32_t classHash) {
  ClassRegistratorInterface* registrator = g_pClassRegistrator.Get();
  return registrator && registrator->IsRegistered(classHash) ? registrator->FindClass(classHash) : nullptr;
}

// Records a skipped piece (position and size in the source stream).
void Record(data::ChunkWriter* unrecognised, uint32_t hash, uint32_t typeWord, size_t pos, size_t size) {
  if (!unrecognised) return;
  unrecognised->OpenChunk(data::MakeChunkId(hash, (typeWord & kWrittenMask) | kUnrecognisedBit));
  unrecognised->WriteU32(static_cast<uint32_t>(pos));  // stored 32-bit
  unrecognised->WriteU32(static_cast<uint32_t>(size));
  unrecognised->CloseChunk();
}

bool ReadScalars(uint8_t* cells, uint32_t count, uint32_t width, data::ChunkReader& reader) {
  for (uint32_t i = 0; i < count; ++i, cells += width) {
    if (width == 2) {
      uint16_t v;
      if (!reader.ReadU16(&v)) return false;
      std::memcpy(cells, &v, 2);
    } else if (width == 4) {
      uint32_t v;
      if (!reader.ReadU32(&v)) return false;
      std::memcpy(cells, &v, 4);
    } else if (!reader.ReadBytes(cells, width)) {
      return false;
    }
  }
  return true;
}

void WriteScalars(const uint8_t* cells, uint32_t count, uint32_t width, data::ChunkWriter& writer) {
  for (uint32_t i = 0; i < count; ++i, cells += width) {
    if (width == 2) {
      uint16_t v;
      std::memcpy(&v, cells, 2);
      writer.WriteU16(v);
    } else if (width == 4) {
      uint32_t v;
      std::memcpy(&v, cells, 4);
      writer.WriteU32(v);
    } else {
      writer.WriteBytes(cells, width);
    }
  }
}

uint32_t ElementSize(const MemberDescriptor& member) {
  if (TypeCode(member.m_TypeWord) != kTypeObject) return ScalarWidth(TypeCode(member.m_TypeWord));
  const ClassRecord* element = Registered(member.m_ElementClass);
  return element ? element->m_Size : 0;
}

void DestroyCells(uint8_t* cells, uint32_t count, const MemberDescriptor& member) {
  const ClassRecord* element = TypeCode(member.m_TypeWord) == kTypeObject ? Registered(member.m_ElementClass) : nullptr;
  if (!element || !element->m_Destroy) return;
  for (uint32_t i = 0; i < count; ++i) element->m_Destroy(cells + static_cast<size_t>(i) * element->m_Size);
}

}  // namespace

uint32_t ScalarWidth(uint32_t code) {
  if (code <= 2) return 1;
  if (code <= 4) return 2;
  if (code <= 6 || code == 16 || code == 39) return 4;
  return 0;
}

com::ClassDescriptor* IdentifiableServices::GetClassDescriptor() const { return &g_IdentifiableServicesDescriptor; }

bool IdentifiableServices::ReadObject(void* object, data::ChunkReader& reader, const data::ChunkHeader& header,
                                      uint32_t mask, data::ChunkWriter* unrecognised) {
  const size_t start = reader.GetPos();
  const size_t end = start + header.GetPayloadSize();
  const size_t outer = reader.EnterChunk(end);
  ClassRegistratorInterface* registrator = g_pClassRegistrator.Get();
  ClassRecord* record = Registered(header.GetHash());
  if (!record) {
    Record(unrecognised, header.GetHash(), header.GetTypeWord(), start, header.GetPayloadSize());
    return reader.LeaveChunk(end, outer);
  }
  auto* bytes = static_cast<uint8_t*>(object);
  for (uint32_t i = 0; i < header.m_ChildCount; ++i) {
    const size_t childPos = reader.GetPos();
    data::ChunkHeader child;
    if (!reader.ReadHeader(&child)) return false;
    const size_t childEnd = reader.GetPos() + child.GetPayloadSize();
    const uint32_t type = child.GetTypeWord() & kWrittenMask;
    const size_t childOuter = reader.EnterChunk(childEnd);
    bool known = true;
    if (!PassesMask(type, mask)) {
      known = true;  // not selected: skipped, not recorded
    } else if (KindOf(type) == kKindParent) {
      known = false;
      for (const ParentEntry* p = record->m_pParents; p; p = p->m_pNext)
        if (p->m_pParent->m_ClassHash == child.GetHash() && child.IsObject()) {
          if (!ReadObject(object, reader, child, mask, unrecognised)) return false;
          known = true;
          break;
        }
    } else if (const MemberDescriptor* member = registrator->FindMemberTyped(record, child.GetHash(), type)) {
      if (!ReadMember(bytes, *member, reader, mask, unrecognised)) return false;
    } else if (const MemberDescriptor* byHash = registrator->FindMember(record, child.GetHash())) {
      // A scalar stored narrower than the member is widened; nothing is
      // narrowed.
      const uint32_t storedCode = TypeCode(type), memberCode = TypeCode(byHash->m_TypeWord);
      known = KindOf(type) == kKindSingle && KindOf(byHash->m_TypeWord) == kKindSingle && storedCode <= 6 &&
              memberCode <= 6 && memberCode >= storedCode && child.GetPayloadSize() == ScalarWidth(storedCode);
      if (known) {
        uint8_t stored[4] = {};
        if (!ReadScalars(stored, 1, ScalarWidth(storedCode), reader)) return false;
        uint32_t value = 0;
        if (ScalarWidth(storedCode) == 1) value = stored[0];
        if (ScalarWidth(storedCode) == 2) value = static_cast<uint16_t>(stored[0] | stored[1] << 8);
        if (ScalarWidth(storedCode) == 4) std::memcpy(&value, stored, 4);
        uint8_t* cell = bytes + byHash->m_Offset;
        if (memberCode == 0) {
          cell[0] = value != 0 ? 1 : 0;
        } else if (ScalarWidth(memberCode) == 1) {
          cell[0] = static_cast<uint8_t>(value);
        } else if (ScalarWidth(memberCode) == 2) {
          const uint16_t v = static_cast<uint16_t>(value);
          std::memcpy(cell, &v, 2);
        } else {
          std::memcpy(cell, &value, 4);
        }
      }
    } else {
      known = false;
    }
    if (!known) Record(unrecognised, child.GetHash(), type, childPos, childEnd - childPos);
    // Every child ends where its size says, whatever its handler read.
    if (!reader.LeaveChunk(childEnd, childOuter)) return false;
  }
  return reader.LeaveChunk(end, outer);
}

bool IdentifiableServices::ReadElements(uint8_t* cells, uint32_t count, const MemberDescriptor& member,
                                        data::ChunkReader& reader, uint32_t mask, data::ChunkWriter* unrecognised) {
  const uint32_t code = TypeCode(member.m_TypeWord);
  if (code != kTypeObject) return ReadScalars(cells, count, ScalarWidth(code), reader);
  const ClassRecord* element = Registered(member.m_ElementClass);
  if (!element) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t cellPos = reader.GetPos();
    data::ChunkHeader h;
    if (!reader.ReadHeader(&h)) return false;
    if (h.IsObject() && h.GetHash() == member.m_ElementClass) {
      if (unrecognised) unrecognised->BeginObjectChunk(h.m_Id);
      const bool read = ReadObject(cells + static_cast<size_t>(i) * element->m_Size, reader, h, mask, unrecognised);
      if (unrecognised) unrecognised->EndObjectChunk();
      if (!read) return false;
    } else {
      Record(unrecognised, member.m_Hash, member.m_TypeWord, cellPos, reader.GetPos() + h.GetPayloadSize() - cellPos);
      if (!reader.Skip(h.GetPayloadSize())) return false;
    }
  }
  return true;
}

bool IdentifiableServices::ReadMember(uint8_t* object, const MemberDescriptor& member, data::ChunkReader& reader,
                                      uint32_t mask, data::ChunkWriter* unrecognised) {
  const uint32_t kind = KindOf(member.m_TypeWord);
  const uint32_t elementSize = ElementSize(member);
  if (elementSize == 0) return true;  // no handler: the child is skipped
  uint8_t* cell = object + member.m_Offset;
  if (kind == kKindSingle) return ReadElements(cell, 1, member, reader, mask, unrecognised);
  if (kind != kKindFixedArray && kind != kKindDynamicArray) return true;

  uint32_t reserved = 0, count = 0;
  uint8_t dimensions = 0;
  if (!reader.ReadU32(&reserved) || !reader.ReadU32(&count) || !reader.ReadBytes(&dimensions, 1) ||
      !reader.Skip(static_cast<size_t>(dimensions) * 4))
    return false;
  // Every element takes at least its stored width or an empty object chunk:
  // a count the chunk cannot hold is refused before anything is allocated.
  const uint32_t minimal = TypeCode(member.m_TypeWord) == kTypeObject ? kMinimalObjectChunk : elementSize;
  if (count > (reader.GetLimit() - reader.GetPos()) / minimal) return false;

  if (kind == kKindFixedArray) {
    const uint32_t capacity = member.m_ByteSize / elementSize;
    const uint32_t kept = count < capacity ? count : capacity;
    if (!ReadElements(cell, kept, member, reader, mask, unrecognised)) return false;
    if (count == kept) return true;
    if (TypeCode(member.m_TypeWord) == kTypeObject) {
      for (uint32_t i = kept; i < count; ++i) {
        const size_t pos = reader.GetPos();
        data::ChunkHeader h;
        if (!reader.ReadHeader(&h) || !reader.Skip(h.GetPayloadSize())) return false;
        Record(unrecognised, member.m_Hash, member.m_TypeWord, pos, reader.GetPos() - pos);
      }
      return true;
    }
    const size_t surplus = static_cast<size_t>(count - kept) * elementSize;
    Record(unrecognised, member.m_Hash, member.m_TypeWord, reader.GetPos(), surplus);
    return reader.Skip(surplus);
  }

  auto* array = reinterpret_cast<DynamicArray*>(cell);
  if (count != array->m_Count) {
    DestroyCells(static_cast<uint8_t*>(array->m_pData), array->m_Count, member);
    if (count > array->m_Capacity) {
      mem::AllocatorInterface* allocator = mem::GetAllocator();
      void* grown = allocator ? allocator->Alloc(static_cast<size_t>(count) * elementSize) : nullptr;
      if (!grown) return false;
      if (array->m_pData) allocator->Free(array->m_pData);
      array->m_pData = grown;
      array->m_Capacity = count;
    }
    array->m_Count = count;
    if (count) std::memset(array->m_pData, 0, static_cast<size_t>(count) * elementSize);
    const ClassRecord* element = TypeCode(member.m_TypeWord) == kTypeObject ? Registered(member.m_ElementClass) : nullptr;
    if (element && element->m_Create)
      for (uint32_t i = 0; i < count; ++i) element->m_Create(static_cast<uint8_t*>(array->m_pData) + static_cast<size_t>(i) * elementSize);
  }
  return ReadElements(static_cast<uint8_t*>(array->m_pData), count, member, reader, mask, unrecognised);
}

void IdentifiableServices::WriteElements(const uint8_t* cells, uint32_t count, const MemberDescriptor& member,
                                         data::ChunkWriter& writer, uint32_t mask) {
  const uint32_t code = TypeCode(member.m_TypeWord);
  if (code != kTypeObject) return WriteScalars(cells, count, ScalarWidth(code), writer);
  const uint32_t size = ElementSize(member);
  for (uint32_t i = 0; i < count; ++i)
    WriteObject(cells + static_cast<size_t>(i) * size, writer, member.m_ElementClass, KindOf(member.m_TypeWord), mask);
}

void IdentifiableServices::WriteObject(const void* object, data::ChunkWriter& writer, uint32_t classHash, uint32_t kind,
                                       uint32_t mask) {
  const ClassRecord* record = Registered(classHash);
  if (!record) return;
  writer.BeginObjectChunk(data::MakeChunkId(classHash, MakeTypeWord(kTypeObject, kind)));
  for (const ParentEntry* p = record->m_pParents; p; p = p->m_pNext)
    WriteObject(object, writer, p->m_pParent->m_ClassHash, kKindParent, mask);
  const auto* bytes = static_cast<const uint8_t*>(object);
  for (const MemberDescriptor* m = record->m_pMembers; m; m = m->m_pNext) {
    const uint32_t elementSize = ElementSize(*m);
    if (!PassesMask(m->m_TypeWord, mask) || elementSize == 0) continue;
    const uint64_t id = data::MakeChunkId(m->m_Hash, m->m_TypeWord & kWrittenMask);
    if (m->m_ObjectChunk)
      writer.BeginObjectChunk(id);
    else
      writer.OpenChunk(id);
    const uint8_t* cell = bytes + m->m_Offset;
    const uint32_t kind = KindOf(m->m_TypeWord);
    if (kind == kKindSingle) {
      WriteElements(cell, 1, *m, writer, mask);
    } else if (kind == kKindFixedArray || kind == kKindDynamicArray) {
      const auto* array = reinterpret_cast<const DynamicArray*>(cell);
      const uint32_t count = kind == kKindFixedArray ? m->m_ByteSize / elementSize : array->m_Count;
      const uint8_t one = 1;
      writer.WriteU32(0);
      writer.WriteU32(count);
      writer.WriteBytes(&one, 1);
      writer.WriteU32(count);
      WriteElements(kind == kKindFixedArray ? cell : static_cast<const uint8_t*>(array->m_pData), count, *m, writer, mask);
    }
    if (m->m_ObjectChunk)
      writer.EndObjectChunk();
    else
      writer.CloseChunk();
  }
  writer.EndObjectChunk();
}

bool IdentifiableServices::ReadReflection(void* owner, ResourceStream* stream, const expo::ChunkHeader& header,
                                          uint32_t mask, uint32_t) {
  const data::ChunkHeader chunk{header.mu64_Id, static_cast<uint32_t>(header.mi32_Size), header.mu32_Extra};
  if (!stream || !chunk.IsObject()) return false;
  // The payload is read whole, checked against what the stream delivers,
  // then parsed in memory.
  const uint32_t size = chunk.GetPayloadSize();
  if (size > stream->GetSize()) return false;
  std::vector<uint8_t> payload(size);
  if (size && stream->Read(payload.data(), size, "reflection chunk") != size) return false;
  data::ChunkReader reader(payload.data(), payload.size(), false);
  return ReadObject(owner, reader, chunk, mask, nullptr);
}

void ReleaseDynamicArray(DynamicArray& array, const MemberDescriptor& member) {
  DestroyCells(static_cast<uint8_t*>(array.m_pData), array.m_Count, member);
  if (array.m_pData)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(array.m_pData);
  array = DynamicArray{nullptr, 0, 0};
}

}  // namespace reflx
