/*
 * Reads, writes and visits objects as trees of chunks, driven by class records that list parents
 * and members. ReadObject follows the stored children and offers each to the class's own reader, a
 * parent class, a typed member or a widening conversion; WriteObject and VisitObject follow the
 * record, parents before members. Values go through handler tables, scalars by type code and
 * containers by kind, which the constructor fills and later registrations can change. Handlers for
 * object elements call back into these methods, so nesting is handled by recursion. Classes must
 * be registered beforehand, as unregistered ones are skipped or left out.
 */
#include <cstring>

#include <vector>

#include "kernel/game/datamanager.h"
#include "kernel/stream/resourcestream.h"
#include "storage/reflx/reflection.h"

namespace reflx {

com::ClassDescriptor g_IdentifiableServicesDescriptor =
    com::MakeDescriptor<IdentifiableServices>("reflx::IdentifiableServices");

IdentifiableServices::IdentifiableServices() { InstallBuiltInHandlers(*this); }

com::ClassDescriptor* IdentifiableServices::GetClassDescriptor() const { return &g_IdentifiableServicesDescriptor; }

void IdentifiableServices::RegisterScalarType(uint32_t typeCode, ScalarWriter writer, ScalarReader reader) {
  // A code outside the table is ignored without a sign to the caller; registering a code again
  // replaces both of its handlers.
  if (typeCode >= kScalarTypeCount) return;
  m_ScalarWriters[typeCode] = writer;
  m_ScalarReaders[typeCode] = reader;
}

void IdentifiableServices::RegisterContainerKind(uint32_t kind, ContainerWriter writer, ContainerReader reader,
                                                 ContainerVisitor visitor) {
  if (kind >= kContainerKindCount) return;
  m_ContainerWriters[kind] = writer;
  m_ContainerReaders[kind] = reader;
  m_ContainerVisitors[kind] = visitor;
}

// Codes and kinds come from streams too: outside the tables there is no
// handler.
ScalarReader IdentifiableServices::GetScalarReader(uint32_t typeCode) {
  return typeCode < kScalarTypeCount ? m_ScalarReaders[typeCode] : nullptr;
}
ScalarWriter IdentifiableServices::GetScalarWriter(uint32_t typeCode) {
  return typeCode < kScalarTypeCount ? m_ScalarWriters[typeCode] : nullptr;
}
ContainerReader IdentifiableServices::GetContainerReader(uint32_t kind) {
  return kind < kContainerKindCount ? m_ContainerReaders[kind] : nullptr;
}
ContainerWriter IdentifiableServices::GetContainerWriter(uint32_t kind) {
  return kind < kContainerKindCount ? m_ContainerWriters[kind] : nullptr;
}
ContainerVisitor IdentifiableServices::GetContainerVisitor(uint32_t kind) {
  return kind < kContainerKindCount ? m_ContainerVisitors[kind] : nullptr;
}

bool IdentifiableServices::ReadMember(uint8_t* object, const MemberDescriptor& member, const ReadContext& context) {
  void* value = object + member.m_Offset;
  // A kind without a container reader falls through to the scalar reader with a count of 1.
  if (ContainerReader container = GetContainerReader(KindOf(member.m_TypeWord)))
    return container(context, member, value);
  if (ScalarReader scalar = GetScalarReader(TypeCode(member.m_TypeWord))) return scalar(context, member, value, 1);
  return true;  // no handler: the child is skipped
}

// A single scalar stored narrower than its member is widened (zero
// extended); nothing is narrowed. True when the value was taken.
bool IdentifiableServices::ConvertScalar(uint8_t* object, const MemberDescriptor& member, uint32_t storedType,
                                         uint32_t payloadSize, data::ChunkReader& reader) {
  const uint32_t storedCode = TypeCode(storedType), memberCode = TypeCode(member.m_TypeWord);
  // Codes are compared, not just widths, and the payload must be exactly one stored value. Code 1
  // into code 5 passes: a byte of 200 becomes the 32-bit value 200. Code 5 into code 3 is refused,
  // and ReadObject then records the child as unrecognised.
  if (KindOf(storedType) != kKindSingle || KindOf(member.m_TypeWord) != kKindSingle || storedCode > 6 ||
      memberCode > 6 || memberCode < storedCode || payloadSize != ScalarWidth(storedCode))
    return false;
  uint32_t value = 0;
  if (ScalarWidth(storedCode) == 1) {
    uint8_t v = 0;
    if (!reader.ReadBytes(&v, 1)) return false;
    value = v;
  } else if (ScalarWidth(storedCode) == 2) {
    uint16_t v = 0;
    if (!reader.ReadU16(&v)) return false;
    value = v;
  } else if (!reader.ReadU32(&value)) {
    return false;
  }
  uint8_t* cell = object + member.m_Offset;
  if (memberCode == 0) {
    // Reached just for a stored code of 0, since the member's code may not be the lower one; a
    // nonzero byte becomes exactly 1.
    cell[0] = value != 0 ? 1 : 0;
  } else if (ScalarWidth(memberCode) == 1) {
    cell[0] = static_cast<uint8_t>(value);
  } else if (ScalarWidth(memberCode) == 2) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(cell, &v, 2);
  } else {
    std::memcpy(cell, &value, 4);
  }
  return true;
}

bool IdentifiableServices::ReadObject(void* object, data::ChunkReader& reader, const data::ChunkHeader& header,
                                      uint32_t mask, data::ChunkWriter* unrecognised) {
  // The reader stands just past the object's header, so the payload is counted from here. What
  // EnterChunk returns must go back to the matching LeaveChunk; the early returns of false skip
  // that because the whole read is then given up.
  const size_t start = reader.GetPos();
  const size_t end = start + header.GetPayloadSize();
  const size_t outer = reader.EnterChunk(end);
  ClassRegistratorInterface* registrator = g_pClassRegistrator.Get();
  ClassRecord* record = FindRegisteredClass(header.GetHash());
  if (!record) {
    // The header has already been read, so this record covers the payload alone, unlike the child
    // records below. The object stays untouched and the caller's read goes on.
    RecordUnrecognised(unrecognised, header.GetHash(), header.GetTypeWord(), start, header.GetPayloadSize());
    return reader.LeaveChunk(end, outer);
  }
  auto* bytes = static_cast<uint8_t*>(object);
  const ReadContext context{this, &reader, mask, unrecognised};
  for (uint32_t i = 0; i < header.m_ChildCount && !reader.Failed(); ++i) {
    const size_t childPos = reader.GetPos();
    data::ChunkHeader child;
    if (!reader.ReadHeader(&child)) return false;
    const size_t childEnd = reader.GetPos() + child.GetPayloadSize();
    const uint32_t type = child.GetTypeWord() & kWrittenMask;
    const size_t childOuter = reader.EnterChunk(childEnd);
    bool known = true;
    // The class's own reader comes before parents and members, and a nonzero result ends the
    // search for this child. After 0 the search goes on from where the reader then stands, so a
    // custom reader must not consume bytes it declines.
    CustomReadData custom{child.GetHash(), &reader};
    if (!PassesMask(type, mask) || reader.Failed()) {
      // Not selected: skipped, not recorded.
    } else if (record->m_pCustom &&
               record->m_pCustom->Read(object, CustomContext{&custom, sizeof custom, kCustomReadTag, 0}) != 0) {
      // Consumed by the class's own reader.
    } else if (KindOf(type) == kKindParent) {
      known = false;
      // Direct parents alone are searched: a grandparent's chunk lies inside its child's, as
      // WriteObject nests them. The parent reads into the same object pointer, so its member
      // offsets count from the start of the whole object.
      for (const ParentEntry* p = record->m_pParents; p && !known; p = p->m_pNext)
        if (p->m_pParent->m_ClassHash == child.GetHash() && child.IsObject()) {
          if (!ReadObject(object, reader, child, mask, unrecognised)) return false;
          known = true;
        }
    } else if (const MemberDescriptor* member = registrator->FindMemberTyped(record, child.GetHash(), type)) {
      if (!ReadMember(bytes, *member, context)) return false;
    } else if (const MemberDescriptor* byHash = registrator->FindMember(record, child.GetHash())) {
      // Second try, by hash without the type, for a member stored with another type than it has
      // now. A refusal is recorded and does not fail the object.
      known = ConvertScalar(bytes, *byHash, type, child.GetPayloadSize(), reader);
    } else {
      known = false;
    }
    if (!known) RecordUnrecognised(unrecognised, child.GetHash(), type, childPos, childEnd - childPos);
    // Every child ends where its size says, whatever its handler read.
    if (!reader.LeaveChunk(childEnd, childOuter)) return false;
  }
  return reader.LeaveChunk(end, outer);
}

void IdentifiableServices::WriteObject(const void* object, data::ChunkWriter& writer, uint32_t classHash, uint32_t kind,
                                       uint32_t mask) {
  const ClassRecord* record = FindRegisteredClass(classHash);
  if (!record) return;
  writer.BeginObjectChunk(data::MakeChunkId(classHash, MakeTypeWord(kTypeObject, kind)));
  for (const ParentEntry* p = record->m_pParents; p; p = p->m_pNext)
    WriteObject(object, writer, p->m_pParent->m_ClassHash, kKindParent, mask);
  if (record->m_pCustom) {
    data::ChunkWriter* target = &writer;
    // The custom writer gets the address of the writer pointer, not the pointer itself, so the
    // size passed is that of a pointer.
    record->m_pCustom->Write(object, CustomContext{&target, sizeof target, kCustomWriteTag, 0});
  }
  const WriteContext context{this, &writer, mask};
  const auto* bytes = static_cast<const uint8_t*>(object);
  for (const MemberDescriptor* m = record->m_pMembers; m; m = m->m_pNext) {
    // A member whose elements nothing can write is left out.
    ScalarWriter scalar = GetScalarWriter(TypeCode(m->m_TypeWord));
    if (!PassesMask(m->m_TypeWord, mask) || !scalar || ElementSize(*m) == 0) continue;
    const uint64_t id = data::MakeChunkId(m->m_Hash, m->m_TypeWord & kWrittenMask);
    if (m->m_ObjectChunk)
      writer.BeginObjectChunk(id);
    else
      writer.OpenChunk(id);
    const uint8_t* value = bytes + m->m_Offset;
    if (ContainerWriter container = GetContainerWriter(KindOf(m->m_TypeWord)))
      container(context, *m, value);
    else
      scalar(context, *m, value, 1);
    // Must test the same flag as the opening above, since the two chunk forms are closed by
    // different calls.
    if (m->m_ObjectChunk)
      writer.EndObjectChunk();
    else
      writer.CloseChunk();
  }
  writer.EndObjectChunk();
}

void IdentifiableServices::VisitObject(void* object, uint32_t classHash, uint32_t kind, ObjectVisitor* visitor,
                                       uint32_t mask) {
  const ClassRecord* record = FindRegisteredClass(classHash);
  if (!record || !visitor) return;
  // Sent after the registration test, so BeginObject and EndObject stay paired; for an
  // unregistered class the visitor hears nothing.
  visitor->BeginObject(object, classHash, kind, kTypeObject, record->m_pName);
  for (const ParentEntry* p = record->m_pParents; p; p = p->m_pNext)
    VisitObject(object, p->m_pParent->m_ClassHash, kKindParent, visitor, mask);
  const VisitContext context{this, visitor, mask};
  for (const MemberDescriptor* m = record->m_pMembers; m; m = m->m_pNext) {
    if (!PassesMask(m->m_TypeWord, mask)) continue;
    void* value = static_cast<uint8_t*>(object) + m->m_Offset;
    // For a plain scalar nothing follows before EndMember, so a visitor has to take the value
    // through the address given here.
    visitor->BeginMember(m->m_pName, m->m_TypeWord, value);
    if (ContainerVisitor container = GetContainerVisitor(KindOf(m->m_TypeWord)))
      container(context, *m, value);
    else if (TypeCode(m->m_TypeWord) == kTypeObject)
      VisitObject(value, m->m_ElementClass, KindOf(m->m_TypeWord), visitor, mask);
    visitor->EndMember();
  }
  if (record->m_Extra) visitor->ExtraDescriptor(record->m_Extra);
  visitor->EndObject();
}

bool IdentifiableServices::ReadReflection(void* owner, ResourceStream* stream, const expo::ChunkHeader& header,
                                          uint32_t mask, uint32_t) {
  const data::ChunkHeader chunk{header.mu64_Id, static_cast<uint32_t>(header.mi32_Size), header.mu32_Extra};
  if (!stream || !chunk.IsObject()) return false;
  // The payload is read whole, checked against what the stream delivers,
  // then parsed in memory.
  const uint32_t size = chunk.GetPayloadSize();
  // Tested before the vector is sized, so a payload larger than the stream allocates nothing.
  if (size > stream->GetSize()) return false;
  std::vector<uint8_t> payload(size);
  if (size && stream->Read(payload.data(), size, "reflection chunk") != size) return false;
  data::ChunkReader reader(payload.data(), payload.size(), false);
  // With no writer for unrecognised chunks, what the owner's class does not know is skipped
  // without a record.
  return ReadObject(owner, reader, chunk, mask, nullptr);
}

}  // namespace reflx
