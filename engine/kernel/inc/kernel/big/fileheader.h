#pragma once
// The 32-byte header that begins every resource file, and the table of
// references to other resources that follows the file's payload. Both are
// little-endian and read without byte swapping, whatever the reader's flag.
//
//   big::FileHeader header;
//   if (header.Read(reader) == 0 || header.Check(typeIndex) != big::FileHeader::kValid) fail;
#include <cstdint>

#include "kernel/big/key.h"

class StreamReader;

namespace big {

// The header as stored, little-endian, parsed field by field.
struct StoredFileHeader {
  uint32_t mu32_Word0;        // kept for the loader
  uint32_t mu32_PayloadSize;
  uint32_t mu32_RefTableSize; // 12 bytes per reference
  uint32_t mu32_Word3;        // kept for the loader
  uint32_t mu32_Word4;        // dropped
  uint32_t mu32_TypeKey;
  uint32_t mu32_Version;
  uint16_t mu16_Half14;       // kept for the loader
  uint16_t mu16_Half15;       // dropped
};
static_assert(sizeof(StoredFileHeader) == 32, "stored header size");

class FileHeader {
 public:
  static constexpr uint32_t kSize = sizeof(StoredFileHeader);

  // Results of Check.
  static constexpr uint32_t kValid = 0;
  static constexpr uint32_t kEmpty = 1;
  static constexpr uint32_t kOtherType = 2;
  static constexpr uint32_t kVersionTooNew = 3;

  explicit FileHeader(bool skipReferences = false);
  ~FileHeader();
  FileHeader(const FileHeader&) = delete;
  FileHeader& operator=(const FileHeader&) = delete;

  // Reads the header (and, unless references are skipped, the reference
  // table from behind the payload); the stream is left just after the
  // header. Returns 32, or 0 with every field 0 when the header is short or
  // declares more payload and references than the stream holds.
  uint32_t Read(StreamReader& reader);
  // Reads the reference table from behind the payload and returns the
  // stream to where it was; returns the bytes parsed (0 when the table
  // cannot be read). Sets the references-read flag in every case.
  uint32_t ReadRefTable(StreamReader& reader);
  // kValid, kEmpty, kOtherType or kVersionTooNew against a row of the
  // resource type table.
  uint32_t Check(uint32_t expectedIndex) const;

  uint32_t GetTypeKey() const { return mu32_TypeKey; }
  uint32_t GetVersion() const { return mu32_Version; }
  uint32_t GetPayloadSize() const { return mu32_PayloadSize; }
  uint32_t GetWord3() const { return mu32_Word3; }
  uint32_t GetStartPosition() const { return mu32_StartPosition; }
  uint32_t GetWord0() const { return mu32_Word0; }
  uint16_t GetHalf14() const { return mu16_Half14; }
  uint32_t GetRefCount() const { return mu32_RefCount; }
  bool AreReferencesRead() const { return mb_ReferencesRead; }
  // The parsed reference table (GetRefTableCount entries).
  const Ref* GetRefs() const { return m_RefTable.mp_Entries; }
  uint32_t GetRefTableCount() const { return m_RefTable.mu32_Count; }

 private:
  struct RefTable {
    Ref* mp_Entries = nullptr;
    uint32_t mu32_Count = 0;
    uint32_t mu32_Capacity = 0;
  };

  void Clear();
  // Grows the table to count entries; new entries are empty references.
  bool GrowRefTable(uint32_t count);
  void FreeRefTable();

  uint32_t mu32_TypeKey = 0xFFFFFFFFu;
  uint32_t mu32_Version = 0;
  uint32_t mu32_PayloadSize = 0;
  uint32_t mu32_Word3 = 0;
  uint32_t mu32_StartPosition = 0;
  uint32_t mu32_Word0 = 0;
  RefTable m_RefTable;
  uint32_t mu32_RefCount = 0;
  uint16_t mu16_Half14 = 0;
  bool mb_SkipReferences;
  bool mb_ReferencesRead = false;
};

}  // namespace big
