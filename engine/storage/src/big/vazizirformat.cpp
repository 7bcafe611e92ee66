/*
 * Decodes the raw bytes of two archive layouts, the compressed and the plain one, into structs.
 * Each Parse reads its fields at fixed offsets from the start of one record and gets no length, so
 * the caller must supply a complete record. Loading field by field keeps the stored layout
 * independent of the padding in the structs.
 */
#include "storage/big/vazizirformat.h"

namespace big {

namespace {
// Copies a stored name field and terminates it inside the destination.
void CopyName(char* destination, size_t size, const uint8_t* source, size_t storedSize) {
  // A 63-byte field copied into 32 bytes gives n = 32, and the last byte copied is then
  // overwritten by the terminator. In a 64-byte destination all 63 bytes survive and the zero
  // lands at index 63.
  const size_t n = storedSize < size ? storedSize : size;
  std::memcpy(destination, source, n);
  destination[size - 1] = 0;
  if (n < size) destination[n] = 0;
}
}  // namespace

void CompressedVazIzirHeader::Init(uint32_t blockSize) {
  std::memset(this, 0, sizeof(*this));
  mu32_BlockSize = blockSize ? blockSize : kDefaultBlockSize;
  mu32_Word20 = 4096;
}

void CompressedVazIzirHeader::Parse(const uint8_t* b) {
  mu32_Magic = LoadU32(b + 0);
  mu32_Version = LoadU32(b + 4);
  mu32_BlockMethod = LoadU32(b + 8);
  mu32_Reserved12 = LoadU32(b + 12);
  mu32_BlockSize = LoadU32(b + 16);
  mu32_Word20 = LoadU32(b + 20);
  // The three tables are stored as parallel arrays, not as records: for i = 1 the values come from
  // offsets 28, 48, 68 and 80.
  for (int i = 0; i < 3; ++i) {
    mau32_PageCount[i] = LoadU32(b + 24 + 4 * i);
    mau64_FirstPage[i] = LoadU64(b + 40 + 8 * i);
    mau32_Capacity[i] = LoadU32(b + 64 + 4 * i);
    mau32_EntryCount[i] = LoadU32(b + 76 + 4 * i);
  }
  mu32_Padding36 = LoadU32(b + 36);
  for (int i = 0; i < 4; ++i) mau32_Reserved88[i] = LoadU32(b + 88 + 4 * i);
  mu32_RootKey = LoadU32(b + 104);
  std::memcpy(mac_Text108, b + 108, sizeof(mac_Text108));
  std::memcpy(mac_Text364, b + 364, sizeof(mac_Text364));
  mu32_Reserved620 = LoadU32(b + 620);
}

void CompressedVazIzirHeader::CopyFrom(const CompressedVazIzirHeader& other) {
  // The copy covers the whole struct, so this header's own padding word is saved first and put
  // back afterwards.
  const uint32_t padding = mu32_Padding36;
  std::memcpy(this, &other, sizeof(*this));
  mu32_Padding36 = padding;
}

void TablePageHeader::Parse(const uint8_t* b) {
  mu32_Count = LoadU32(b);
  mu32_Reserved = LoadU32(b + 4);
  mu64_Next = LoadU64(b + 8);
}

void CompressedFileEntry::Parse(const uint8_t* b) {
  mu64_Position = LoadU64(b);
  mu64_Size = LoadU64(b + 8);
  mu32_Key = LoadU32(b + 16);
  mu32_Reserved = LoadU32(b + 20);
}

void FileNameRecord::Parse(const uint8_t* b) { CopyName(mac_Name, sizeof(mac_Name), b, kStoredSize); }

void BlockRecord::Parse(const uint8_t* b, uint64_t page, uint32_t indexInPage) {
  mu64_Position = LoadU64(b);
  mu64_Offset = LoadU64(b + 8);
  mu64_Check = LoadU64(b + 16);
  mu32_Size = LoadU32(b + 24);
  mu32_StoredSize = LoadU32(b + 28);
  // The page and the index come from the caller, not from the stored bytes, and record where the
  // block's entry was found.
  mu64_Page = page;
  mu32_IndexInPage = indexInPage;
  mu32_Zero = 0;
}

void PlainVazIzirHeader::Parse(const uint8_t* b) {
  mu32_Magic = LoadU32(b + 0);
  mu32_Version = LoadU32(b + 4);
  mu32_FilePages = LoadU32(b + 12);
  mu32_DirPages = LoadU32(b + 16);
  mu64_FirstFilePage = LoadU64(b + 20);
  mu64_FirstDirPage = LoadU64(b + 28);
  mu32_FileCapacity = LoadU32(b + 36);
  mu32_DirCapacity = LoadU32(b + 40);
  mu32_FileCount = LoadU32(b + 44);
  mu32_RootKey = LoadU32(b + 68);
}

void PlainPageHeader::Parse(const uint8_t* b) {
  mu32_Count = LoadU32(b);
  // The link follows the count directly at offset 4, whereas TablePageHeader has a reserved word
  // between them.
  mu64_Next = LoadU64(b + 4);
}

void PlainFileEntry::Parse(const uint8_t* b) {
  CopyName(mac_Name, sizeof(mac_Name), b, 63);
  mu32_DirIndex = LoadU32(b + 80);
  mu32_Word84 = LoadU32(b + 84);
  mu32_Key = LoadU32(b + 100);
  // The position is stored as two halves with the high one first; both are kept apart here.
  mu32_PositionHigh = LoadU32(b + 104);
  mu32_PositionLow = LoadU32(b + 108);
  mu32_Size = LoadU32(b + 116);
}

void DirectoryRecord::Parse(const uint8_t* b) {
  CopyName(mac_Name, sizeof(mac_Name), b, 63);
  mu32_Index = LoadU32(b + 64);
  mu32_FirstSubDir = LoadU32(b + 68);
  mu32_NextDir = LoadU32(b + 72);
  mu32_FileIndex = LoadU32(b + 76);
}

}  // namespace big
