#pragma once
// The typed command list of a cloth's GPU instance: changes made while the
// instance records (a turn of the body, for one) wait here as nodes of the
// cloth module's command pool. A list copies by serialising its types and
// payloads, oldest first, and rebuilding them on the copy. Also the readers
// of the packed index records of the GPU instance's data.
#include <cstdint>

#include "cloth/clothcommandpool.h"

namespace motion {

class MotionDataReader;

enum ClothCommandType : uint8_t {
  kClothCommandWords = 2,     // three 32-bit words
  kClothCommandGroups = 3,    // two groups of six 32-bit words
  kClothCommandRotation = 4,  // a 3x3 matrix, row by row
  kClothCommandFlagged = 5,   // a 16-bit value and a flag
  kClothCommandIndexed = 6,   // a 16-bit value and three 32-bit words
};

// Bytes a command of the type takes in a payload buffer (0 for unknown types).
uint32_t ClothCommandBufferSize(uint32_t type);

// Writes the node's payload in its buffer form at out; reads it back.
void WriteClothCommandPayload(const ClothCommandNode& node, uint8_t* out);
void ReadClothCommandPayload(ClothCommandNode& node, const uint8_t* in);

class ClothCommandList {
 public:
  ClothCommandList() = default;
  ~ClothCommandList() { Clear(); }
  ClothCommandList(const ClothCommandList&) = delete;
  ClothCommandList& operator=(const ClothCommandList&) = delete;

  // A zeroed node of the type at the head; null when the pool is absent or
  // has no memory.
  ClothCommandNode* Push(uint8_t type);
  // Gives every node back to the pool.
  void Clear();
  // Clears, then pushes types[0] .. types[n - 1] (the last is the head).
  // False when a node could not be had (the list then holds fewer).
  bool Rebuild(const uint8_t* types, uint32_t n);
  // Types oldest first (Count() bytes).
  void WriteTypes(uint8_t* out) const;
  // Payloads oldest first (PayloadTotal() bytes).
  void WritePayloads(uint8_t* out) const;
  // Reads payloads written by a list of the same types.
  void ReadPayloads(const uint8_t* in);
  // Makes this list a copy of source; false when nodes ran out.
  bool CopyFrom(const ClothCommandList& source);

  ClothCommandNode* Head() const { return m_head; }
  uint32_t Count() const { return m_count; }
  uint32_t PayloadTotal() const { return m_payloadTotal; }

 private:
  ClothCommandNode* m_head = nullptr;
  uint32_t m_count = 0;
  uint32_t m_payloadTotal = 0;
};

// Packed index records read from the stream at the reader's cursor, which
// they advance by 5, 13 and 21 bytes. 16-bit values are cut to 12 bits.
// Packed2: a (16), b (16), c (8) -> a | b << 12 | c << 24.
uint32_t ReadPacked2(MotionDataReader& reader);
// Packed3: a, b, c (16 each), d, e, f (8 each), g (32) -> 64 bits.
uint64_t ReadPacked3(MotionDataReader& reader);
// Packed10: ten 16-bit values and one byte -> 128 bits as four words, the
// least significant first.
void ReadPacked10(MotionDataReader& reader, uint32_t out[4]);

}  // namespace motion
