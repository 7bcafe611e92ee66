#pragma once
// Writes VazIzir containers from their stored tables, for tests, benchmarks
// and the demo data: compressed ".lin.bfz" images with blocks stored by
// method 1 (as is), 2 (inverted), 4 to 7 (LZO1X) or 8 (LZMA: 5 properties
// bytes, then the stream), and plain ".lin.bf" images. The block check is
// computed here from zlib's CRC-32, independently of the engine's code.
// Every record's place in the image is reported so that a test can damage
// exactly one field.
#include <cstdint>
#include <string>
#include <vector>

namespace vazizirtest {

struct FileSpec {
  uint32_t m_Key = 0;
  std::string m_Name;
  std::vector<uint8_t> m_Data;
  bool m_Empty = false;  // written with the all-ones position of an empty entry
};

struct BfzOptions {
  uint32_t m_Method = 1;
  uint32_t m_BlockSize = 4096;
  uint32_t m_Version = 5;
  uint32_t m_Magic = 0x00454241u;
  uint32_t m_RootKey = 0x1234;
  uint64_t m_StreamStart = 64;  // no readable byte lies at stream position 0
  uint32_t m_FilesPerPage = 0;  // 0: every file entry in one page
  uint32_t m_BlocksPerPage = 0;
  uint32_t m_ExtraCapacity = 0;  // file-table capacity beyond the entries
};

struct BlockInfo {
  uint64_t m_StreamPosition = 0;
  uint32_t m_Size = 0;
  uint64_t m_StoredOffset = 0;  // where the stored bytes are in the image
  uint32_t m_StoredSize = 0;
  uint64_t m_EntryOffset = 0;   // where the 32-byte block entry is in the image
};

struct BfzImage {
  std::vector<uint8_t> m_Bytes;
  std::vector<BlockInfo> m_Blocks;
  std::vector<uint64_t> m_FilePositions;  // stream position of each file (all ones when empty)
  std::vector<uint64_t> m_FilePageOffsets;
  uint32_t m_RawBufferSize = 0;  // floor(1.5 x block size)

  void PatchU32(uint64_t offset, uint32_t value);
  void PatchU64(uint64_t offset, uint64_t value);
  // Replaces block i's stored bytes by the first storedSize of them and
  // writes the matching check, so that only the decoder can see the damage.
  void TruncateStored(size_t block, uint32_t storedSize);
  // The block check of block i's stored bytes as they are now.
  uint32_t CheckOf(size_t block) const;
};

// The block check of stored bytes, from zlib's CRC-32 of the bytes with each
// leading 4-byte group reversed.
uint32_t ReferenceBlockCheck(const uint8_t* data, size_t size);
// Stores one block by a method (the LZMA form carries its 5 properties bytes).
std::vector<uint8_t> EncodeBlock(uint32_t method, const uint8_t* data, size_t size);

BfzImage WriteBfz(const std::vector<FileSpec>& files, const BfzOptions& options);

struct BfOptions {
  uint32_t m_Version = 1;
  uint32_t m_Magic = 0x00454241u;
  uint32_t m_RootKey = 0x77;
  uint32_t m_FilesPerPage = 0;
  uint32_t m_ExtraCapacity = 0;
};
struct DirSpec {
  std::string m_Name;
  uint32_t m_Index = 0x00FFFFFF;
  uint32_t m_FirstSubDir = 0x00FFFFFF;
  uint32_t m_NextDir = 0x00FFFFFF;
  uint32_t m_FileIndex = 0x00FFFFFF;
};
struct BfImage {
  std::vector<uint8_t> m_Bytes;
  std::vector<uint64_t> m_EntryOffsets;
};
// Free entries are the files with m_Empty set (directory index 0xFFFFFF).
BfImage WriteBf(const std::vector<FileSpec>& files, const std::vector<DirSpec>& dirs, const BfOptions& options);

// Writes bytes to a path; false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A file of a given size whose content depends on a seed: runs of repeats
// and noise, so that every method has something to compress.
std::vector<uint8_t> SampleData(size_t size, uint32_t seed);

}  // namespace vazizirtest
