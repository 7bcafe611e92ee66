/*
 * Reads a table shape and its links from a versioned stream into an array that the shape owns.
 * TableShape::Read checks the stored link count against the bytes left, allocates the array and
 * lets TableLink::Read fill each element. The size checks rest on TableLink::StoredSize, so a
 * change to the layout must be made there and in TableLink::Read together. Free gives the array
 * back to the allocator.
 */
#include "world/tableshape.h"

#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/streamreader.h"

namespace {

constexpr uint32_t kTableShapeUnusedBytes = 64;

uint32_t TableShapeRemaining(const StreamReader& reader) {
  const ResourceStream* stream = reader.GetStream();
  return stream ? stream->GetRemaining() : 0;
}
bool TableShapeWord(StreamReader& reader, void* destination, const char* field) {
  return reader.Read32(destination, field) == 4;
}
bool TableShapeHalf(StreamReader& reader, uint16_t* destination, const char* field) {
  return reader.ReadU16(destination, field) == 2;
}
// A missing stream counts as zero bytes left, so a skip of one or more bytes fails before the
// stream is touched.
bool TableShapeSkip(StreamReader& reader, uint32_t bytes) {
  return bytes <= TableShapeRemaining(reader) && reader.GetStream()->Skip(static_cast<int32_t>(bytes));
}

}  // namespace

void TableLink::SetDefault() {
  m_channel = 255;
  m_linkId = 0;
  m_memberId = 0xFFFFFFFFu;
  m_offset.SetIdentity();
}

// Bytes one link takes in the stream: version 3 gives 8 + 4 = 12, version 5 gives 8 + 4 + 2 + 28 =
// 42, version 9 gives 8 + 4 + 64 = 76.
uint32_t TableLink::StoredSize(uint32_t version) {
  uint32_t bytes = 8;                               // channel, member id
  if (version <= 5) bytes += 4;                     // unused word
  if (version == 7) bytes += 2;                     // 16-bit link id
  if (version >= 8) bytes += 4;                     // 32-bit link id
  if (version >= 4 && version <= 6) bytes += 2;     // unused half word
  if (version >= 9) bytes += 64;                    // matrix
  if (version >= 5 && version <= 8) bytes += 28;    // rotation and translation
  return bytes;
}

// The fields are read in stored order, and skipped words must still be stepped over or the later
// fields shift. On failure the link may be partly filled.
bool TableLink::Read(TableLink* link, StreamReader& reader, uint32_t version) {
  if (TableShapeRemaining(reader) < StoredSize(version)) return false;
  if (!TableShapeWord(reader, &link->m_channel, "m_channel")) return false;
  if (version <= 5 && !TableShapeSkip(reader, 4)) return false;
  link->m_linkId = 0;
  if (version == 7) {
    uint16_t id = 0;
    if (!TableShapeHalf(reader, &id, "m_linkId")) return false;
    link->m_linkId = id;
  } else if (version >= 8 && !TableShapeWord(reader, &link->m_linkId, "m_linkId")) {
    return false;
  }
  if (!TableShapeWord(reader, &link->m_memberId, "m_memberId")) return false;
  if (version >= 4 && version <= 6 && !TableShapeSkip(reader, 2)) return false;
  if (version >= 9) return reader.ReadMatrix44(&link->m_offset, "m_offset") == 64;
  if (version >= 5) {
    mth::Vector4 rotation;
    mth::Vector3 translation;
    if (reader.ReadArray32(&rotation, 4, "rot") != 16 || reader.ReadVector3(&translation, "tra") != 12) return false;
    mth::Matrix44::FromQuaternion(link->m_offset, rotation);
    link->m_offset.SetRow3(3, translation);
    // Completes the matrix built from rotation and translation as an affine one.
    link->m_offset.m[3][3] = 1.0f;
    return true;
  }
  // Versions below 5 store no offset.
  link->m_offset.SetIdentity();
  return true;
}

// Overwrites links without freeing them, so a shape that already holds an array needs Free first.
// On failure it is left empty.
bool TableShape::Read(TableShape* shape, StreamReader& reader, uint32_t version) {
  shape->links = nullptr;
  shape->linkCount = 0;
  if (!TableShapeSkip(reader, kTableShapeUnusedBytes)) return false;
  uint16_t unused = 0;
  if (version >= 1 && version <= 5 && !TableShapeHalf(reader, &unused, "unused")) return false;
  uint32_t count = 0;
  if (!TableShapeWord(reader, &count, "linkCount")) return false;
  if (count == 0) return true;
  // The product is taken in 64 bits so that it cannot wrap. A damaged count such as 0xFFFFFFFF is
  // refused here, before any memory is asked for.
  if (uint64_t{count} * TableLink::StoredSize(version) > TableShapeRemaining(reader)) return false;
  auto* links = static_cast<TableLink*>(mem::GetAllocator()->AllocAligned(sizeof(TableLink) * count, alignof(TableLink)));
  if (!links) return false;
  for (uint32_t i = 0; i < count; ++i) {
    links[i].SetDefault();
    if (!TableLink::Read(&links[i], reader, version)) {
      mem::GetAllocator()->FreeAligned(links);
      return false;
    }
  }
  // The array is attached only once every link has been read.
  shape->links = links;
  shape->linkCount = count;
  return true;
}

// May be called again or on an empty shape, since the pointer is cleared.
void TableShape::Free() {
  if (links) mem::GetAllocator()->FreeAligned(links);
  links = nullptr;
  linkCount = 0;
}
