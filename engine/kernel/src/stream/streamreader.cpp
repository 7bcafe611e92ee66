/*
 * Decodes typed values from a ResourceStream, reversing byte order after each read when Init was
 * given swap. Larger types are built from the 32-bit, vector and matrix reads, and their byte
 * counts are added up. The methods mostly return bytes consumed, so callers detect a short read by
 * comparing with the expected size. The stream is borrowed and must outlive its use here.
 */
#include "kernel/stream/streamreader.h"

#include <cstring>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"

namespace {

inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Goes through memcpy because the destination may not be aligned for 32-bit access.
void SwapWords(void* destination, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i, p += 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    word = Swap32(word);
    std::memcpy(p, &word, 4);
  }
}

}  // namespace

void StreamReader::Init(ResourceStream* stream, bool swap) {
  m_pStream = stream;
  m_Swap = swap ? 1 : 0;
  m_Spare = 0;
}

uint32_t StreamReader::Read32(void* destination, const char* field) {
  const uint32_t n = m_pStream->Read(destination, 4, field);
  if (m_Swap && destination) SwapWords(destination, 1);
  return n;
}

uint32_t StreamReader::ReadU16(uint16_t* destination, const char* field) {
  const uint32_t n = m_pStream->Read(destination, 2, field);
  if (m_Swap && destination) *destination = __builtin_bswap16(*destination);
  return n;
}

// The prefix counts bytes, not characters. With capacity 4 and length 12, 8 bytes are kept, 4
// skipped, buffer[3] becomes 0 and the result is 16. A string that fills the buffer exactly gets
// no added terminator.
uint32_t StreamReader::ReadWideString(char16_t* buffer, uint32_t capacity, const char* field) {
  uint32_t length = 0;
  if (Read32(&length, field) != 4 || !buffer || capacity == 0) return 0;
  const uint64_t room = static_cast<uint64_t>(capacity) * 2;
  const uint32_t kept = length <= room ? length : static_cast<uint32_t>(room);
  // Checking the length against the remaining bytes first keeps a corrupt prefix from consuming
  // any of the body.
  if (length > m_pStream->GetRemaining() || m_pStream->Read(buffer, kept, field) != kept) return 0;
  if (length > kept && !m_pStream->Skip(static_cast<int32_t>(length - kept))) return 0;
  const uint32_t units = kept / 2;
  if (m_Swap)
    for (uint32_t i = 0; i < units; ++i) buffer[i] = static_cast<char16_t>(__builtin_bswap16(buffer[i]));
  if (length > kept)
    buffer[capacity - 1] = 0;
  else if (units < capacity)
    buffer[units] = 0;
  return 4 + length;
}

uint32_t StreamReader::ReadVector3(mth::Vector3* destination, const char* field) {
  const uint32_t n = m_pStream->Read(destination, 12, field);
  if (m_Swap && destination) SwapWords(destination, 3);
  return n;
}

uint32_t StreamReader::ReadMatrix44(mth::Matrix44* destination, const char* field) {
  const uint32_t n = m_pStream->Read(destination, 64, field);
  if (m_Swap && destination) SwapWords(destination, 16);
  return n;
}

// A complete read returns 64 + 64 + 12 + 4 = 144.
uint32_t StreamReader::ReadTransform(Transform* destination, const char* /*field*/) {
  uint32_t n = ReadMatrix44(&destination->m_ScaledMatrix, "_data.getTransform()");
  n += ReadMatrix44(&destination->m_RotationMatrix, "_data.getRotation()");
  n += ReadVector3(&destination->m_Translation, "_data.getTranslation()");
  n += Read32(&destination->mu32_Flags, "_data.getFlags()");
  return n;
}

uint32_t StreamReader::ReadArray32(void* destination, uint32_t count, const char* field) {
  // Counts come from files: the byte count must fit the stream's 32 bits.
  if (count > 0x3FFFFFFFu) return 0;
  const uint32_t n = m_pStream->Read(destination, count * 4, field);
  if (m_Swap && destination) SwapWords(destination, count);
  return n;
}

// Only the key is in the stream. State and object are set even if the read falls short, so check
// for a result of 4.
uint32_t StreamReader::ReadRefHeader(big::Ref* ref, const char* field) {
  ref->mu32_State = big::Ref::kStateKeyRead;
  ref->mp_Object = nullptr;
  return Read32(&ref->m_Key, field);
}

uint32_t StreamReader::ReadU16Array(uint16_t* destination, uint32_t count, const char* field) {
  if (count == 0) return 0;
  // Counts come from files: the byte count must fit the stream's 32 bits.
  if (count > 0x7FFFFFFFu) return 0;
  const uint32_t n = m_pStream->Read(destination, count * 2, field);
  if (m_Swap && destination)
    for (uint32_t i = 0; i < count; ++i) destination[i] = __builtin_bswap16(destination[i]);
  return n;
}

// Two reads, 16 bytes and then 4, fill the block; a complete result is 20.
uint32_t StreamReader::ReadFiveWords(uint32_t block[5], const char* field) {
  uint32_t n = m_pStream->Read(block, 16, field);
  n += m_pStream->Read(block + 4, 4, field);
  if (m_Swap) SwapWords(block, 5);
  return n;
}

// A length beyond the stream's end, or a null buffer, returns 4 with the body left unread. With
// capacity 8 and length 10, 8 bytes are read, 2 skipped, buffer[7] is overwritten with 0 and the
// result is 14. A string that fits is stored as it is, with no terminator added.
uint32_t StreamReader::ReadString(char* buffer, uint32_t capacity, const char* field) {
  uint32_t length = 0;
  if (Read32(&length, field) != 4) return 0;
  if (length > m_pStream->GetRemaining() || !buffer) return 4;
  if (length <= capacity) return 4 + m_pStream->Read(buffer, length, field);
  uint32_t n = m_pStream->Read(buffer, capacity, field);
  if (m_pStream->Skip(static_cast<int32_t>(length - capacity))) n += length - capacity;
  if (capacity) buffer[capacity - 1] = 0;
  return 4 + n;
}

uint32_t StreamReader::ReadBoxBounds(BoxBounds* destination, const char* /*field*/) {
  uint32_t n = ReadVector3(&destination->t_Min, "_data.t_Min");
  n += ReadVector3(&destination->t_Max, "_data.t_Max");
  n += ReadVector3(&destination->t_Center, "_data.t_Center");
  // The record has four more bytes that are not stored; skipping them keeps the next read aligned
  // with the data. A full box is 40 bytes, a sphere 20 and a cylinder 24.
  if (m_pStream->Skip(4)) n += 4;
  return n;
}

uint32_t StreamReader::ReadSphereBounds(SphereBounds* destination, const char* /*field*/) {
  uint32_t n = Read32(&destination->mf32_Radius, "_data.f_Radius");
  n += ReadVector3(&destination->t_Center, "_data.t_Center");
  if (m_pStream->Skip(4)) n += 4;
  return n;
}

uint32_t StreamReader::ReadCylinderBounds(CylinderBounds* destination, const char* /*field*/) {
  uint32_t n = Read32(&destination->mf32_Radius, "_data.f_Radius");
  n += Read32(&destination->mf32_Height, "_data.f_Height");
  n += ReadVector3(&destination->t_Center, "_data.t_Center");
  if (m_pStream->Skip(4)) n += 4;
  return n;
}
