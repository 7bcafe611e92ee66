/*
 * Walks a blob of tagged chunks and links the objects read from it. A successful search sets the
 * cursor to the chunk's payload and the scan position behind the chunk; field reads then advance
 * the cursor up to the chunk's end. Failures collect in one sticky error flag, so a caller can
 * read many fields and check once. References to objects already registered are linked at once,
 * while later ones wait in a fix-up list until ResolveFixUps or Close.
 */
#include "runtime/motiondatareader.h"

#include <cstring>

namespace motion {

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// bytes 01 06 D7 EC give 0xECD70601.
uint32_t LoadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

MotionDataReader::~MotionDataReader() {
  if (m_base != nullptr) Close();
  m_objects.SetCapacity(0);
  m_fixUps.SetCapacity(0);
}

// The blob is not copied and must outlive the reading. Cursor and chunk end start out equal, so a
// field read before the first successful search finds no bytes and sets the error flag.
void MotionDataReader::Open(const void* data, uint32_t size) {
  m_base = static_cast<const unsigned char*>(data);
  m_size = size;
  m_cursor = m_base;
  m_scan = m_base;
  m_chunkEnd = m_base;
  m_error = false;
  m_objects.count = 0;
  m_fixUps.count = 0;
}

void MotionDataReader::Close() {
  m_base = nullptr;
  m_size = 0;
  m_cursor = nullptr;
  m_scan = nullptr;
  m_chunkEnd = nullptr;
  // Needs only the object table, not the blob, but writes through the stored slot addresses, so
  // those slots must still exist. The error flag is left as it was and can be read after closing.
  ResolveFixUps();
  m_objects.count = 0;
  m_fixUps.count = 0;
}

const unsigned char* MotionDataReader::Search(uint16_t key, uint32_t maxChunks, bool required, uint32_t* chunkSize) {
  if (m_base == nullptr) {
    m_error = true;
    return nullptr;
  }
  // Works on a local position: a failed search leaves the scan position alone, so after a missing
  // optional chunk the next key is looked for from the same place.
  const unsigned char* position = m_scan;
  const unsigned char* end = m_base + m_size;
  for (uint32_t examined = 0; examined < maxChunks; ++examined) {
    const size_t remaining = static_cast<size_t>(end - position);
    if (remaining < kChunkHeaderSize) break;
    const uint32_t tag = LoadU32(position);
    const uint32_t size = LoadU32(position + 4);
    // A malformed header inside the window fails the read, even for an
    // optional chunk.
    if ((tag & 0xFFFF0000u) != kChunkTagPrefix || size < kChunkHeaderSize || size > remaining) {
      m_error = true;
      return nullptr;
    }
    if ((tag & 0xFFFFu) == key) {
      *chunkSize = size;
      return position;
    }
    // The checks above make size at least 8 and no more than what remains, so each pass moves
    // forward and never beyond the end.
    position += size;
  }
  if (required) m_error = true;
  return nullptr;
}

bool MotionDataReader::FindChunk(uint16_t key, uint32_t minimumPayload, uint32_t maxChunks, bool required) {
  uint32_t size = 0;
  const unsigned char* chunk = Search(key, maxChunks, required, &size);
  if (chunk == nullptr) return false;
  // Search has ensured a size of at least 8, so this cannot wrap. A chunk that is present but too
  // short is an error even when it is optional.
  if (size - kChunkHeaderSize < minimumPayload) {
    m_error = true;
    return false;
  }
  m_cursor = chunk + kChunkHeaderSize;
  // Chunks passed over on the way to this one can't be found any more, so keys must be searched in
  // the order the data holds them.
  m_scan = chunk + size;
  m_chunkEnd = m_scan;
  return true;
}

bool MotionDataReader::FindChunk(uint16_t key) {
  const MotionChunkRule* rule = FindChunkRule(key);
  if (rule == nullptr) {
    m_error = true;  // a key without a fixed rule needs its sizes spelled out
    return false;
  }
  return FindChunk(key, rule->minimumPayload, rule->window, rule->required);
}

bool MotionDataReader::FindCountedChunk(uint16_t key, uint32_t count, uint32_t elementSize, uint32_t fixedBytes,
                                        uint32_t maxChunks, bool required) {
  // Computed in 64 bits because 0x20000000 records of 8 bytes would wrap to 0 in 32 bits and let a
  // tiny chunk pass.
  const uint64_t payload = uint64_t{count} * elementSize + fixedBytes;
  if (payload > 0xFFFFFFFFull - kChunkHeaderSize) {
    m_error = true;
    return false;
  }
  return FindChunk(key, static_cast<uint32_t>(payload), maxChunks, required);
}

bool MotionDataReader::FindStringChunk(uint16_t key, uint32_t maxChunks, bool required) {
  uint32_t size = 0;
  const unsigned char* chunk = Search(key, maxChunks, required, &size);
  if (chunk == nullptr) return false;
  const unsigned char* payload = chunk + kChunkHeaderSize;
  const uint32_t payloadSize = size - kChunkHeaderSize;
  // The string with its NUL fills the payload exactly.
  const void* nul = payloadSize == 0 ? nullptr : std::memchr(payload, 0, payloadSize);
  // The first NUL must be the last byte: "ab" with its NUL passes in a payload of 3, while an
  // empty payload or a NUL further forward fails.
  if (nul == nullptr || static_cast<const unsigned char*>(nul) != payload + payloadSize - 1) {
    m_error = true;
    return false;
  }
  m_cursor = payload;
  m_scan = chunk + size;
  m_chunkEnd = m_scan;
  return true;
}

void MotionDataReader::AddObject(void* object, MotionObject* shared, uint16_t typeId) {
  if (!m_objects.Append({object, shared, typeId})) m_error = true;
}

uint32_t MotionDataReader::RemainingInChunk() const {
  if (m_cursor == nullptr || m_cursor >= m_chunkEnd) return 0;
  return static_cast<uint32_t>(m_chunkEnd - m_cursor);
}

uint32_t MotionDataReader::RemainingInBlob() const {
  if (m_base == nullptr) return 0;
  return static_cast<uint32_t>(m_base + m_size - m_scan);
}

// All or nothing: with 3 bytes left, a 4-byte read zeroes the target and leaves the cursor where
// it was.
bool MotionDataReader::Take(void* target, uint32_t size) {
  if (RemainingInChunk() < size) {
    m_error = true;
    std::memset(target, 0, size);
    return false;
  }
  std::memcpy(target, m_cursor, size);
  m_cursor += size;
  return true;
}

uint8_t MotionDataReader::ReadU8() {
  uint8_t b[1];
  Take(b, 1);
  return b[0];
}

uint16_t MotionDataReader::ReadU16() {
  unsigned char b[2];
  Take(b, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t MotionDataReader::ReadU32() {
  unsigned char b[4];
  Take(b, 4);
  return LoadU32(b);
}

uint64_t MotionDataReader::ReadU64() {
  unsigned char b[8];
  Take(b, 8);
  return static_cast<uint64_t>(LoadU32(b)) | static_cast<uint64_t>(LoadU32(b + 4)) << 32;
}

float MotionDataReader::ReadF32() {
  const uint32_t bits = ReadU32();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

bool MotionDataReader::ReadBytes(void* target, uint32_t size) { return Take(target, size); }

bool MotionDataReader::ReadObjectRef(void* slotAddress, uint16_t expectedType) {
  return ReadRef(slotAddress, expectedType, false);
}

bool MotionDataReader::ReadObjectRefAddRef(void* slotAddress, uint16_t expectedType) {
  return ReadRef(slotAddress, expectedType, true);
}

// A queued slot is written later through its address, so its memory must not move or be freed
// before the fix-ups are resolved or forgotten. For a body the tag must be 0x73CB9FB6; on a
// mismatch the cursor stays just behind the tag.
bool MotionDataReader::ReadRef(void* slotAddress, uint16_t expectedType, bool addReference) {
  const uint32_t tag = ReadU32();
  if ((tag & 0xFFFF0000u) != kObjectRefTagPrefix || (tag & 0xFFFFu) != expectedType) return false;
  // Checked apart from the read because a truncated index would come back as 0 and link the first
  // object.
  if (RemainingInChunk() < 4) {
    m_error = true;
    return false;
  }
  const uint32_t index = ReadU32();
  void* object = nullptr;
  if (index == kNullObjectIndex && !addReference) {
    std::memcpy(slotAddress, &object, sizeof object);
    return true;
  }
  if (index < m_objects.count) {
    const ObjectEntry& entry = m_objects[index];
    if (entry.typeId != expectedType) return false;
    if (addReference) {
      if (entry.shared == nullptr) return false;  // not a shared object
      entry.shared->AddRef();
    }
    std::memcpy(slotAddress, &entry.object, sizeof entry.object);
    return true;
  }
  // Forward reference: filled in once the object has been read.
  if (!m_fixUps.Append({slotAddress, index, expectedType, static_cast<uint8_t>(addReference ? 1 : 0)})) {
    m_error = true;
    return false;
  }
  return true;
}

void MotionDataReader::ForgetObjects() {
  m_objects.count = 0;
  m_fixUps.count = 0;
}

// Can be called again after more objects are registered. Resolved entries leave the list, so no
// reference is added twice; the others have their slots nulled and are moved to the front. With
// four objects, a fix-up for index 5 stays queued.
bool MotionDataReader::ResolveFixUps() {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_fixUps.count; ++i) {
    const FixUp fix = m_fixUps[i];
    void* object = nullptr;
    bool resolved = false;
    if (fix.index < m_objects.count && m_objects[fix.index].typeId == fix.typeId) {
      const ObjectEntry& entry = m_objects[fix.index];
      if (!fix.addReference) {
        resolved = true;
      } else if (entry.shared != nullptr) {
        entry.shared->AddRef();
        resolved = true;
      }
      if (resolved) object = entry.object;
    }
    std::memcpy(fix.slotAddress, &object, sizeof object);
    if (!resolved) m_fixUps[kept++] = fix;
  }
  m_fixUps.count = kept;
  return kept == 0;
}

}  // namespace motion
