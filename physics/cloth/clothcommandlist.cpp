/*
 * Keeps cloth commands as a linked list, newest at the head, and converts their payloads to and
 * from a packed byte buffer. Push adds each type's buffer size to a running total, which lets the
 * writers walk from the head and fill from the end, leaving the output oldest first. CopyFrom
 * chains these steps: write types and payloads, rebuild the nodes, read the payloads back. The
 * packed record readers at the end do not use the list.
 */
#include "cloth/clothcommandlist.h"

#include <cstring>

#include "runtime/motiondatareader.h"

namespace motion {

// These sizes must match the bytes the payload writer fills, as they place each payload. An
// unknown type takes none, yet its node still counts and has a type byte.
uint32_t ClothCommandBufferSize(uint32_t type) {
  switch (type) {
    case kClothCommandWords:
      return 12;
    case kClothCommandGroups:
    case kClothCommandRotation:
      return 48;
    case kClothCommandFlagged:
      return 4;
    case kClothCommandIndexed:
      return 16;
    default:
      return 0;
  }
}

// Node payloads: types 2 to 4 hold their words from byte 0; type 5 its value
// at bytes 0-1 and its flag at byte 2; type 6 its value at bytes 0-1 and
// its three words from byte 4.
void WriteClothCommandPayload(const ClothCommandNode& node, uint8_t* out) {
  // Copied with memcpy because `out` may be unaligned: CopyFrom starts the payloads right after
  // the type bytes, at byte 3 for three commands.
  const uint8_t* p = node.payload;
  switch (node.type) {
    case kClothCommandWords:
      std::memcpy(out, p, 12);
      break;
    case kClothCommandGroups:
      std::memcpy(out, p, 48);
      break;
    case kClothCommandRotation:
      std::memcpy(out, p, 36);
      std::memset(out + 36, 0, 12);
      break;
    case kClothCommandFlagged: {
      uint16_t value;
      std::memcpy(&value, p, 2);
      // The flag becomes the top bit: value 5 with the flag set is stored as 0x80000005.
      const uint32_t word = value | (p[2] != 0 ? 0x80000000u : 0u);
      std::memcpy(out, &word, 4);
      break;
    }
    case kClothCommandIndexed: {
      uint16_t value;
      std::memcpy(&value, p, 2);
      const uint32_t word = value;
      std::memcpy(out, &word, 4);
      std::memcpy(out + 4, p + 4, 12);
      break;
    }
    default:
      break;
  }
}

void ReadClothCommandPayload(ClothCommandNode& node, const uint8_t* in) {
  uint8_t* p = node.payload;
  switch (node.type) {
    case kClothCommandWords:
      std::memcpy(p, in, 12);
      break;
    case kClothCommandGroups:
      std::memcpy(p, in, 48);
      break;
    case kClothCommandRotation:
      std::memcpy(p, in, 36);
      break;
    case kClothCommandFlagged: {
      uint32_t word;
      std::memcpy(&word, in, 4);
      const uint16_t value = static_cast<uint16_t>(word);
      std::memcpy(p, &value, 2);
      p[2] = (word >> 31) != 0 ? 1 : 0;
      break;
    }
    case kClothCommandIndexed: {
      uint32_t word;
      std::memcpy(&word, in, 4);
      const uint16_t value = static_cast<uint16_t>(word);
      std::memcpy(p, &value, 2);
      std::memcpy(p + 4, in + 4, 12);
      break;
    }
    default:
      break;
  }
}

ClothCommandNode* ClothCommandList::Push(uint8_t type) {
  ClothCommandPool* pool = g_clothCommandPool;
  ClothCommandNode* node = pool != nullptr ? pool->Allocate() : nullptr;
  if (node == nullptr) return nullptr;
  std::memset(static_cast<void*>(node), 0, sizeof *node);
  node->next = m_head;
  node->type = type;
  m_head = node;
  ++m_count;
  m_payloadTotal += ClothCommandBufferSize(type);
  return node;
}

void ClothCommandList::Clear() {
  ClothCommandPool* pool = g_clothCommandPool;
  for (ClothCommandNode* node = m_head; node != nullptr;) {
    // Read before Free, after which the node belongs to the pool.
    ClothCommandNode* next = node->next;
    if (pool != nullptr) pool->Free(node);
    node = next;
  }
  m_head = nullptr;
  m_count = 0;
  m_payloadTotal = 0;
}

bool ClothCommandList::Rebuild(const uint8_t* types, uint32_t n) {
  Clear();
  for (uint32_t i = 0; i < n; ++i) {
    if (Push(types[i]) == nullptr) return false;
  }
  return true;
}

void ClothCommandList::WriteTypes(uint8_t* out) const {
  uint32_t i = m_count;
  for (const ClothCommandNode* node = m_head; node != nullptr; node = node->next) out[--i] = static_cast<uint8_t>(node->type);
}

void ClothCommandList::WritePayloads(uint8_t* out) const {
  // Pushing types 2, 5, 4 gives a total of 12 + 4 + 48 = 64, so the head goes to byte 16, the next
  // to 12 and the oldest to 0.
  uint32_t at = m_payloadTotal;
  for (const ClothCommandNode* node = m_head; node != nullptr; node = node->next) {
    at -= ClothCommandBufferSize(node->type);
    WriteClothCommandPayload(*node, out + at);
  }
}

void ClothCommandList::ReadPayloads(const uint8_t* in) {
  uint32_t at = m_payloadTotal;
  for (ClothCommandNode* node = m_head; node != nullptr; node = node->next) {
    at -= ClothCommandBufferSize(node->type);
    ReadClothCommandPayload(*node, in + at);
  }
}

bool ClothCommandList::CopyFrom(const ClothCommandList& source) {
  if (&source == this) return true;
  const uint32_t n = source.Count();
  // The extra byte keeps the request above zero for an empty source. A refusal here leaves this
  // list as it was, while a failed Rebuild has already cleared it.
  auto* types = static_cast<uint8_t*>(PhysicsAlloc(n + source.PayloadTotal() + 1, 16));
  if (types == nullptr) return false;
  uint8_t* payloads = types + n;
  source.WriteTypes(types);
  source.WritePayloads(payloads);
  const bool ok = Rebuild(types, n);
  if (ok) ReadPayloads(payloads);
  PhysicsFree(types);
  return ok;
}

namespace {

uint32_t Cut12(uint16_t v) { return v & 0xFFFu; }

// Writes the low `bits` bits of value at bit position `at` of a 128-bit
// record held as four words.
void PutBits(uint32_t out[4], uint32_t at, uint32_t bits, uint32_t value) {
  for (uint32_t i = 0; i < bits; ++i) {
    // Only ones are written, so the record must start zeroed. A 12-bit field at 24 puts 8 bits in
    // word 0 and 4 in word 1.
    if ((value >> i & 1u) != 0) out[(at + i) / 32] |= 1u << ((at + i) % 32);
  }
}

}  // namespace

uint32_t ReadPacked2(MotionDataReader& reader) {
  // Separate statements fix the read order, which a single expression would leave open. a =
  // 0x1002, b = 3, c = 4 give 0x04003002.
  const uint16_t a = reader.ReadU16();
  const uint16_t b = reader.ReadU16();
  const uint8_t c = reader.ReadU8();
  return Cut12(a) | Cut12(b) << 12 | uint32_t{c} << 24;
}

uint64_t ReadPacked3(MotionDataReader& reader) {
  const uint16_t a = reader.ReadU16();
  const uint16_t b = reader.ReadU16();
  const uint16_t c = reader.ReadU16();
  const uint8_t d = reader.ReadU8();
  const uint8_t e = reader.ReadU8();
  const uint8_t f = reader.ReadU8();
  const uint32_t g = reader.ReadU32();
  uint32_t w[4] = {};
  PutBits(w, 0, 12, Cut12(a));
  PutBits(w, 12, 12, Cut12(b));
  // Each byte's high nibble goes to the lower bits, so d = 0xAB fills bits 24 to 31 as 0xBA.
  PutBits(w, 24, 4, d >> 4);
  PutBits(w, 28, 4, d & 0xFu);
  PutBits(w, 32, 12, Cut12(c));
  PutBits(w, 44, 4, e >> 4);
  PutBits(w, 48, 4, e & 0xFu);
  PutBits(w, 52, 4, f >> 4);
  PutBits(w, 56, 4, f & 0xFu);
  // Four bits of g are kept, though all 32 were read to move the cursor past it. The fields end at
  // bit 63, so w[2] and w[3] stay zero.
  PutBits(w, 60, 4, g & 0xFu);
  return uint64_t{w[0]} | uint64_t{w[1]} << 32;
}

void ReadPacked10(MotionDataReader& reader, uint32_t out[4]) {
  uint16_t v[10];
  for (uint16_t& x : v) x = reader.ReadU16();
  const uint8_t k = reader.ReadU8();
  out[0] = out[1] = out[2] = out[3] = 0;
  // The gap from 60 to 68 is for k, whose nibbles straddle words 1 and 2; 10 * 12 + 8 fills all
  // 128 bits.
  const uint32_t positions[10] = {0, 12, 24, 36, 48, 68, 80, 92, 104, 116};
  for (int i = 0; i < 10; ++i) PutBits(out, positions[i], 12, Cut12(v[i]));
  PutBits(out, 60, 4, k >> 4);
  PutBits(out, 64, 4, k & 0xFu);
}

}  // namespace motion
