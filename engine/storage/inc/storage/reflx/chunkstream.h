#pragma once
// Chunk streams: the self-describing storage of reflected objects. Every
// chunk carries a 64-bit identifier (low word: a class or member hash; high
// word: the type word) and its size; an object chunk (size bit 31) also a
// child count. Words are little-endian, or big-endian in a swapped stream.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace data {

inline constexpr uint32_t kObjectChunkBit = 0x80000000u;

struct ChunkHeader {
  uint64_t m_Id = 0;
  uint32_t m_Size = 0;  // bit 31: object chunk; bits 0-30: bytes that follow
  uint32_t m_ChildCount = 0;

  uint32_t GetHash() const { return static_cast<uint32_t>(m_Id); }
  uint32_t GetTypeWord() const { return static_cast<uint32_t>(m_Id >> 32); }
  bool IsObject() const { return (m_Size & kObjectChunkBit) != 0; }
  uint32_t GetPayloadSize() const { return m_Size & ~kObjectChunkBit; }
};

inline uint64_t MakeChunkId(uint32_t hash, uint32_t typeWord) { return static_cast<uint64_t>(typeWord) << 32 | hash; }

// Chunks open at once in a reader. Objects nest two chunks per level (the
// object and its member); real data stays far below, and a damaged stream
// that nests deeper fails instead of running the reader's thread out of
// stack.
inline constexpr uint32_t kMaxChunkDepth = 64;

// Reads a stream in memory. Every read is checked against the end of the
// chunk being read (and of the data): a read past it fails, reads nothing
// and leaves the reader failed.
class ChunkReader {
 public:
  ChunkReader(const uint8_t* bytes, size_t size, bool swap) : m_pBytes(bytes), m_Limit(size), m_Swap(swap) {}

  bool IsSwapped() const { return m_Swap; }
  bool Failed() const { return m_Failed; }
  size_t GetPos() const { return m_Pos; }
  size_t GetLimit() const { return m_Limit; }

  bool ReadBytes(void* destination, size_t count);
  bool ReadU16(uint16_t* value);
  bool ReadU32(uint32_t* value);
  bool Skip(size_t count);
  // The header of the next chunk; its payload must lie within the limit.
  bool ReadHeader(ChunkHeader* header);

  uint32_t GetDepth() const { return m_Depth; }

  // Narrows the readable range to [pos, end) for a chunk's payload; the old
  // limit is returned for LeaveChunk. Entering more than kMaxChunkDepth
  // chunks fails the reader.
  size_t EnterChunk(size_t end);
  // Moves to the end of the chunk and restores the enclosing limit.
  bool LeaveChunk(size_t end, size_t outerLimit);

 private:
  bool Fail() {
    m_Failed = true;
    return false;
  }

  const uint8_t* m_pBytes;
  size_t m_Pos = 0;
  size_t m_Limit;
  bool m_Swap;
  bool m_Failed = false;
  uint32_t m_Depth = 0;
};

// Writes chunks into a byte buffer of its own.
class ChunkWriter {
 public:
  explicit ChunkWriter(bool swap) : m_Swap(swap) {}

  bool IsSwapped() const { return m_Swap; }
  const std::vector<uint8_t>& GetBytes() const { return m_Bytes; }
  size_t GetPos() const { return m_Bytes.size(); }

  void WriteBytes(const void* bytes, size_t count);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteId(uint64_t id);

  // A plain chunk: identifier and size.
  void OpenChunk(uint64_t id);
  void CloseChunk();
  // An object chunk: identifier, size and child count.
  void BeginObjectChunk(uint64_t id);
  void EndObjectChunk();

 private:
  void PatchU32(size_t at, uint32_t value);
  void CountChild();

  // An open chunk: plain (position after its size field) or object
  // (position after its child-count field, children written so far).
  struct OpenEntry {
    uint32_t m_Pos;
    uint32_t m_Children;
    bool m_Object;
  };

  std::vector<uint8_t> m_Bytes;
  bool m_Swap;
  std::vector<OpenEntry> m_Open;
};

}  // namespace data
