#pragma once
// The compiled-shader file and the key list under the shader cache: one
// record read and written, the key-list file object with its header check
// and repair, and the compaction that drops stale and damaged records and
// turns duplicate byte code into aliases.
#include <cstdint>

#include "device/cachebuffer.h"
#include "device/shaderkey.h"
#include "win32/types.h"

namespace zev {

class EffectDescription;

inline constexpr uint16_t kShaderCacheVersion = 30;
inline constexpr int32_t kNoBytecode = -1;
inline constexpr int32_t kAliasRecord = -2;
inline constexpr uint32_t kShaderRecordHeadSize = 28;
// Byte code larger than this in a record is taken as damage.
inline constexpr uint32_t kMaxBytecodeSize = 1u << 20;

struct ShaderCacheRecord {
  ShaderKey m_Key;
  uint32_t mu32_SourceCrc = 0;
  int32_t ms32_Length = kNoBytecode;
  uint32_t mu32_BytecodeCrc = 0;
  ShaderKey m_AliasKey{};
  uint8_t* mp_Bytecode = nullptr;  // owned (delete[])

  ~ShaderCacheRecord() { FreeBytecode(); }
  void FreeBytecode() {
    delete[] mp_Bytecode;
    mp_Bytecode = nullptr;
  }
  // Reads one record at the buffer's cursor. False for a record cut short,
  // an alias naming its own key, byte code whose CRC-32 differs from the
  // stored one and byte code whose end token lies outside its length; the
  // cursor then stands after the record when its length could be read
  // (*skippable), so that a reader can go on with the next one.
  bool Read(CacheBuffer& in, uint32_t platformKind, bool* skippable);
  // Appends the record (nothing for a record without byte code).
  bool Write(CacheBuffer& out, uint32_t platformKind);
};

class KeyListFile {
 public:
  static constexpr uint32_t kMagic = 0x00004C4B;
  static constexpr uint16_t kVersion = 1;
  static constexpr uint32_t kHeaderSize = 16;
  static constexpr uint8_t kCreate = 0x1;
  static constexpr uint8_t kRelative = 0x2;

  ~KeyListFile() { Close(); }

  void Setup(const char* name, uint8_t flags, uint32_t platformKind);
  // Opens the key list (deleting it first when asked); a file whose header
  // holds another effect count, or that has no header and cannot be
  // repaired, is started again.
  bool Open(const char* cacheFolder, uint32_t effectCount, const EffectDescription* description, bool deleteFirst);
  bool Reopen(const char* cacheFolder, uint32_t effectCount, const EffectDescription* description, bool deleteFirst);
  void Close();
  bool IsOpen() const { return m_File != win32::INVALID_HANDLE_VALUE; }
  win32::HANDLE Handle() const { return m_File; }

  // Normalises a copy of the key and appends its 16 bytes to a buffer.
  static bool AppendKey(CacheBuffer& pending, const ShaderKey& key, uint32_t platformKind);

  char m_Name[260] = {};
  win32::HANDLE m_File = win32::INVALID_HANDLE_VALUE;
  uint32_t mu32_PlatformKind = 0;
  uint8_t mu8_EffectCount = 0;
  uint8_t mu8_HeaderPresent = 0;
  uint8_t mu8_Flags = 0;

 private:
  bool ReadHeader(uint32_t* magic, uint16_t* version, uint8_t* count, uint8_t* kind);
  bool Repair(const char* path, uint32_t effectCount, const EffectDescription* description);
};

// The 16-byte key-list header.
void MakeKeyListHeader(uint8_t* out, uint32_t effectCount, uint32_t platformKind);
// Puts a header in front of a key list's content.
bool PrependKeyListHeader(const char* path, uint32_t effectCount, uint32_t platformKind);

// Counts of what a compaction dropped or changed.
struct CompactionResult {
  uint32_t mu32_Kept = 0;
  uint32_t mu32_Damaged = 0;
  uint32_t mu32_Stale = 0;
  uint32_t mu32_Deduplicated = 0;
  bool mb_Cut = false;  // the length word and the file's size disagreed
  bool mb_Rewritten = false;
  bool mb_WriteFailed = false;  // a rewrite was due and could not be made
};

// Compacts "%s/%s" of cache folder and file name against the description's
// source CRCs; rewrites it through "FxList.tmp" only when something was
// dropped or aliased, or the file was cut. A file of another version is
// deleted.
CompactionResult CompactShaderCache(const char* cacheFolder, const char* fileName, uint32_t platformKind,
                                    const EffectDescription& description);

}  // namespace zev
