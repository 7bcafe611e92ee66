#pragma once
// Stored records of the VazIzir containers. Plain VazIzirs (".lin.bf") keep
// their files uncompressed behind a 5184-byte header and paged file and
// directory tables; compressed VazIzirs (".lin.bfz") keep one stream cut
// into compressed blocks behind a 624-byte header and paged file and block
// tables. Every integer is little-endian; records are parsed field by field
// from the stored bytes, never copied as a whole.
#include <cstdint>
#include <cstring>

namespace big {

inline constexpr uint32_t kVazIzirMagic = 0x00454241u;  // "ABE\0"
inline constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;
inline constexpr uint32_t kInvalidDirId = 0x00FFFFFFu;  // the low 24 bits of a "none" directory index
inline constexpr uint64_t kEmptyPosition = ~uint64_t{0};

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LoadU64(const uint8_t* p) { return uint64_t{LoadU32(p)} | uint64_t{LoadU32(p + 4)} << 32; }

// True when count records of size bytes from offset lie inside a file of
// the given length, without overflow: the readers' test of every table and
// block before they allocate or read.
inline bool InsideFile(uint64_t offset, uint64_t count, uint64_t size, uint64_t length) {
  return offset <= length && count <= (length - offset) / size;
}

// ---- compressed VazIzir ----------------------------------------------------

// Block methods of a compressed container (the header's word at 8).
enum BlockMethodKind : uint32_t {
  kMethodStored = 1,
  kMethodInverted = 2,
  kMethodLzoFirst = 4,
  kMethodLzoLast = 7,
  kMethodLzma = 8,
};
inline bool IsKnownBlockMethod(uint32_t method) {
  return method == kMethodStored || method == kMethodInverted ||
         (method >= kMethodLzoFirst && method <= kMethodLzoLast) || method == kMethodLzma;
}

// The paged tables of a compressed container.
enum CompressedTable : uint32_t { kTableFiles = 0, kTableSecond = 1, kTableBlocks = 2 };

// The 624-byte header, in stored order.
struct CompressedVazIzirHeader {
  static constexpr uint32_t kStoredSize = 624;
  static constexpr uint32_t kDefaultBlockSize = 0x80000;

  uint32_t mu32_Magic;
  uint32_t mu32_Version;
  uint32_t mu32_BlockMethod;
  uint32_t mu32_Reserved12;
  uint32_t mu32_BlockSize;
  uint32_t mu32_Word20;
  uint32_t mau32_PageCount[3];
  uint32_t mu32_Padding36;
  uint64_t mau64_FirstPage[3];
  uint32_t mau32_Capacity[3];
  uint32_t mau32_EntryCount[3];
  uint32_t mau32_Reserved88[4];
  uint32_t mu32_RootKey;
  char mac_Text108[256];
  char mac_Text364[256];
  uint32_t mu32_Reserved620;

  // A blank header: zeros, the block size (0 gives the default) and 4096
  // in the word at 20.
  void Init(uint32_t blockSize);
  // Fills every field from the 624 stored bytes.
  void Parse(const uint8_t* bytes);
  // Copies every field of other but the padding word at 36.
  void CopyFrom(const CompressedVazIzirHeader& other);
};
static_assert(sizeof(CompressedVazIzirHeader) == CompressedVazIzirHeader::kStoredSize);

// The 16-byte header of a page of any of the three tables.
struct TablePageHeader {
  static constexpr uint32_t kStoredSize = 16;
  uint32_t mu32_Count;
  uint32_t mu32_Reserved;
  uint64_t mu64_Next;
  void Parse(const uint8_t* bytes);
};
static_assert(sizeof(TablePageHeader) == TablePageHeader::kStoredSize);

// A file entry (24 bytes): where the file lies in the stream.
struct CompressedFileEntry {
  static constexpr uint32_t kStoredSize = 24;
  uint64_t mu64_Position;  // all ones: an empty entry
  uint64_t mu64_Size;
  uint32_t mu32_Key;
  uint32_t mu32_Reserved;
  void Parse(const uint8_t* bytes);
};
static_assert(sizeof(CompressedFileEntry) == CompressedFileEntry::kStoredSize);

// A name record (96 bytes) beside each file entry.
struct FileNameRecord {
  static constexpr uint32_t kStoredSize = 96;
  char mac_Name[96];
  // Takes the text, always terminated within the record.
  void Parse(const uint8_t* bytes);
};
static_assert(sizeof(FileNameRecord) == FileNameRecord::kStoredSize);

// A block entry (32 stored bytes) with the page that held it: the record
// that block requests and cache slots carry.
struct BlockRecord {
  static constexpr uint32_t kStoredSize = 32;
  uint64_t mu64_Position;  // stream position of the block's first byte
  uint64_t mu64_Offset;    // container offset of the stored bytes
  uint64_t mu64_Check;     // block check in the low half; the high half is 0
  uint32_t mu32_Size;      // uncompressed size
  uint32_t mu32_StoredSize;
  uint64_t mu64_Page;
  uint32_t mu32_IndexInPage;
  uint32_t mu32_Zero;

  void Parse(const uint8_t* bytes, uint64_t page, uint32_t indexInPage);
  uint64_t End() const { return mu64_Position + mu32_Size; }
  bool SameRange(const BlockRecord& other) const {
    return mu64_Position == other.mu64_Position && End() == other.End();
  }
};
static_assert(sizeof(BlockRecord) == 48);

// ---- plain VazIzir ---------------------------------------------------------

struct PlainVazIzirHeader {
  static constexpr uint32_t kStoredSize = 5184;
  uint32_t mu32_Magic;
  uint32_t mu32_Version;
  uint32_t mu32_FilePages;
  uint32_t mu32_DirPages;
  uint64_t mu64_FirstFilePage;
  uint64_t mu64_FirstDirPage;
  uint32_t mu32_FileCapacity;
  uint32_t mu32_DirCapacity;
  uint32_t mu32_FileCount;
  uint32_t mu32_RootKey;
  void Parse(const uint8_t* bytes);
};

// The 12-byte page header of the plain tables.
struct PlainPageHeader {
  static constexpr uint32_t kStoredSize = 12;
  uint32_t mu32_Count;
  uint64_t mu64_Next;
  void Parse(const uint8_t* bytes);
};

// A plain file entry (200 stored bytes).
struct PlainFileEntry {
  static constexpr uint32_t kStoredSize = 200;
  char mac_Name[64];  // at most 63 characters and a terminating zero
  uint32_t mu32_DirIndex;
  uint32_t mu32_Word84;
  uint32_t mu32_Key;
  uint32_t mu32_PositionHigh;
  uint32_t mu32_PositionLow;
  uint32_t mu32_Size;
  void Parse(const uint8_t* bytes);
  bool IsFree() const { return (mu32_DirIndex & kInvalidDirId) == kInvalidDirId; }
  uint64_t Position() const { return uint64_t{mu32_PositionHigh} << 32 | mu32_PositionLow; }
};

// A plain directory record (100 stored bytes).
struct DirectoryRecord {
  static constexpr uint32_t kStoredSize = 100;
  char mac_Name[64];
  uint32_t mu32_Index;
  uint32_t mu32_FirstSubDir;
  uint32_t mu32_NextDir;
  uint32_t mu32_FileIndex;
  void Parse(const uint8_t* bytes);
};

}  // namespace big
