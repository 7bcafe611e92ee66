/*
 * Keeps compiled shader byte code and the list of shader keys on disk. ShaderCacheRecord turns one
 * record into fields and back, CompactShaderCache walks a whole cache file through it, and
 * KeyListFile holds an open handle on the separate key list. Setup has to come before Open, which
 * relies on the stored name, flags and platform kind. The platform kind also decides the byte
 * order of the multi-byte values in both files.
 */
#include "device/shadercache.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "d3d9/d3dx9.h"
#include "device/effectdescription.h"
#include "device/growarray.h"
#include "device/shaderfiles.h"
#include "kernel/platform/sysfile.h"
#include "tollix/math/hash.h"

namespace zev {

namespace {

constexpr char kTemporaryName[] = "FxList.tmp";

}  // namespace

// ---- records

bool ShaderCacheRecord::Read(CacheBuffer& in, uint32_t platformKind, bool* skippable) {
  const bool big = IsBigEndianPlatform(platformKind);
  // Code from an earlier Read into the same record goes first, so a failing return never leaves
  // old byte code behind.
  FreeBytecode();
  *skippable = false;
  // The head is a 16-byte key and three 4-byte words, 28 bytes in all; nothing is loaded before
  // they are known to be there.
  if (!in.Has(kShaderRecordHeadSize)) return false;
  const uint8_t* head = in.CursorPointer();
  m_Key = ShaderKey::Load(head, big);
  m_Key.Normalise();
  mu32_SourceCrc = LoadU32(head + 16, big);
  ms32_Length = static_cast<int32_t>(LoadU32(head + 20, big));
  mu32_BytecodeCrc = LoadU32(head + 24, big);
  // An alias carries a second 16-byte key in place of code, so it takes 28 + 16 = 44 bytes.
  if (ms32_Length == kAliasRecord) {
    if (!in.Has(kShaderRecordHeadSize + 16)) return false;
    m_AliasKey = ShaderKey::Load(head + kShaderRecordHeadSize, big);
    m_AliasKey.Normalise();
    in.mu32_Cursor += kShaderRecordHeadSize + 16;
    *skippable = true;
    // The cursor has already moved on, so an alias refused here costs the reader this one record
    // and not the rest of the file.
    return !(m_AliasKey == m_Key);
  }
  if (ms32_Length == kNoBytecode) {
    in.mu32_Cursor += kShaderRecordHeadSize;
    *skippable = true;
    return true;
  }
  // Tested before the length is used as unsigned or moves the cursor. With a length such as -3, or
  // one past the end of the buffer, the start of the next record is unknown, so *skippable stays
  // false and the walk has to end.
  if (ms32_Length < 0 || static_cast<uint32_t>(ms32_Length) > kMaxBytecodeSize ||
      !in.Has(kShaderRecordHeadSize + static_cast<uint32_t>(ms32_Length)))
    return false;
  const uint32_t length = static_cast<uint32_t>(ms32_Length);
  const uint8_t* code = head + kShaderRecordHeadSize;
  // Moved before the checks on the code itself, so that a bad CRC still leaves the cursor at the
  // next record.
  in.mu32_Cursor += kShaderRecordHeadSize + length;
  *skippable = true;
  if (Tollix::Hash::Crc32(code, length) != mu32_BytecodeCrc) return false;
  // Code of this platform that does not end with its end token within its
  // length would make the device read past it. (The big-endian kinds hold
  // other platforms' code, which this device never creates.)
  if (!big && d3d9::D3DXGetShaderSizeBounded(code, length) != length) return false;
  mp_Bytecode = new (std::nothrow) uint8_t[length ? length : 1];
  if (!mp_Bytecode) return false;
  std::memcpy(mp_Bytecode, code, length);
  return true;
}

bool ShaderCacheRecord::Write(CacheBuffer& out, uint32_t platformKind) {
  if (ms32_Length == kNoBytecode) return true;
  const bool big = IsBigEndianPlatform(platformKind);
  const bool alias = ms32_Length == kAliasRecord;
  // Computed from the bytes at hand, not taken from the field; an alias stores 0. The field and
  // the normalised keys change in the record itself, which is why Write is not const.
  mu32_BytecodeCrc = !alias && mp_Bytecode ? Tollix::Hash::Crc32(mp_Bytecode, static_cast<uint32_t>(ms32_Length)) : 0;
  m_Key.Normalise();
  // Sized for the longer form, the alias. A code record appends only the first 28 bytes and then
  // its byte code.
  uint8_t head[kShaderRecordHeadSize + 16];
  m_Key.Store(head, big);
  StoreU32(head + 16, mu32_SourceCrc, big);
  StoreU32(head + 20, static_cast<uint32_t>(ms32_Length), big);
  StoreU32(head + 24, mu32_BytecodeCrc, big);
  if (alias) {
    m_AliasKey.Normalise();
    m_AliasKey.Store(head + kShaderRecordHeadSize, big);
    return out.Append(head, sizeof(head));
  }
  return out.Append(head, kShaderRecordHeadSize) && out.Append(mp_Bytecode, static_cast<uint32_t>(ms32_Length));
}

// ---- the key list

void MakeKeyListHeader(uint8_t* out, uint32_t effectCount, uint32_t platformKind) {
  const bool big = IsBigEndianPlatform(platformKind);
  // Bytes 8 to 15 carry no field and stay zero.
  std::memset(out, 0, KeyListFile::kHeaderSize);
  StoreU32(out, KeyListFile::kMagic, big);
  StoreU16(out + 4, KeyListFile::kVersion, big);
  // Only the low byte of the count is stored, so Open compares it with a count cut the same way.
  out[6] = static_cast<uint8_t>(effectCount);
  out[7] = static_cast<uint8_t>(platformKind);
}

bool PrependKeyListHeader(const char* path, uint32_t effectCount, uint32_t platformKind) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!ReadWholeFile(path, &data, &size)) return false;
  // ReadWholeFile limits size to kMaxShaderFileSize, so adding the 16 header bytes cannot overflow
  // 32 bits.
  uint8_t* joined = new (std::nothrow) uint8_t[size + KeyListFile::kHeaderSize];
  bool ok = joined != nullptr;
  if (ok) {
    MakeKeyListHeader(joined, effectCount, platformKind);
    std::memcpy(joined + KeyListFile::kHeaderSize, data, size);
    ok = WriteWholeFile(path, joined, size + KeyListFile::kHeaderSize);
  }
  delete[] joined;
  delete[] data;
  return ok;
}

// Closes a list that is still open, then stores what the next Open needs. A name longer than 259
// characters is cut to fit m_Name.
void KeyListFile::Setup(const char* name, uint8_t flags, uint32_t platformKind) {
  Close();
  std::snprintf(m_Name, sizeof(m_Name), "%s", name);
  mu8_Flags = flags;
  mu32_PlatformKind = platformKind;
  mu8_EffectCount = 0;
}

void KeyListFile::Close() {
  if (m_File != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(m_File);
  // Resetting the handle makes a second Close do nothing; Open, Setup and the destructor all
  // depend on that.
  m_File = win32::INVALID_HANDLE_VALUE;
}

// Reads the header from the start of the file. The outputs are left alone when the read fails.
bool KeyListFile::ReadHeader(uint32_t* magic, uint16_t* version, uint8_t* count, uint8_t* kind) {
  uint8_t header[kHeaderSize];
  if (SYS_SeekFile(m_File, 0, 0, 1) != 0 || !SYS_ReadFile(m_File, header, kHeaderSize)) return false;
  *kind = header[7];
  *count = header[6];
  // The kind is a single byte and needs no byte order, so it is read first and tells how to load
  // the magic and the version.
  const bool big = IsBigEndianPlatform(*kind);
  *magic = LoadU32(header, big);
  *version = LoadU16(header + 4, big);
  return true;
}

// Takes a file without the magic for a bare run of 16-byte keys and puts a header in front of it.
// On success m_File is a newly opened handle; on failure the file may already be closed.
bool KeyListFile::Repair(const char* path, uint32_t effectCount, const EffectDescription* description) {
  const int64_t size = SYS_SeekFile(m_File, 0, 0, 2);
  // Mode 2 gives the file's length and mode 1 returns to its start. Only whole keys are accepted:
  // 48 bytes are three keys, 40 bytes are refused.
  if (size <= 0 || size % 16 != 0 || size > kMaxShaderFileSize || SYS_SeekFile(m_File, 0, 0, 1) != 0) return false;
  const bool big = IsBigEndianPlatform(mu32_PlatformKind);
  uint8_t bytes[16];
  if (!SYS_ReadFile(m_File, bytes, 16)) return false;
  ShaderKey key = ShaderKey::Load(bytes, big);
  key.Normalise();
  // The first key decides whether the content is a key list at all: its effect and technique must
  // exist in the description. The later keys only raise the highest effect number.
  if (key.Effect() >= effectCount || !description || key.Effect() >= description->Count() ||
      key.Technique() >= (*description)[key.Effect()].m_Techniques.Count())
    return false;
  uint32_t highest = key.Effect();
  for (int64_t at = 16; at < size; at += 16) {
    if (!SYS_ReadFile(m_File, bytes, 16)) return false;
    key = ShaderKey::Load(bytes, big);
    if (key.Effect() > highest) highest = key.Effect();
  }
  // PrependKeyListHeader replaces the file by its path, so this handle is given up first. Keys of
  // effects 0, 3 and 1 give a header count of 4.
  Close();
  if (!PrependKeyListHeader(path, highest + 1, mu32_PlatformKind)) return false;
  m_File = SYS_OpenFileReadWrite(path, false);
  return IsOpen();
}

bool KeyListFile::Open(const char* cacheFolder, uint32_t effectCount, const EffectDescription* description,
                       bool deleteFirst) {
  Close();
  char path[kShaderPathSize];
  const char* folder = (mu8_Flags & kRelative) ? cacheFolder : nullptr;
  if (!JoinPath(path, sizeof(path), folder, '\\', m_Name)) return false;
  // A count of 0 asks for the description's own count.
  if (effectCount == 0 && description) effectCount = description->Count();
  if (deleteFirst) SYS_DeleteFile(path);
  // The second pass exists for a file deleted at the end of the first. With kCreate it makes a new
  // list; without it the open fails and Open returns false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = false;
    // An existing file is tried before creating one, so that its keys are kept.
    m_File = SYS_OpenFileReadWrite(path, false);
    if (m_File == win32::INVALID_HANDLE_VALUE && (mu8_Flags & kCreate)) {
      if (folder) SYS_CreateDirectory(folder);
      m_File = SYS_CreateFile(path, false);
      if (m_File != win32::INVALID_HANDLE_VALUE) {
        uint8_t header[kHeaderSize];
        MakeKeyListHeader(header, effectCount, mu32_PlatformKind);
        fresh = SYS_WriteFile(m_File, header, kHeaderSize);
        // Without its header the new file is no use; closing it leads into the failure branch
        // below.
        if (!fresh) Close();
      }
    }
    if (m_File == win32::INVALID_HANDLE_VALUE) {
      // A failed open overwrites the kind given to Setup as well as the count.
      mu32_PlatformKind = 7;
      mu8_EffectCount = 0;
      return false;
    }
    mu8_EffectCount = static_cast<uint8_t>(effectCount);
    if (fresh) {
      mu8_HeaderPresent = 1;
      return true;
    }
    uint32_t magic = 0;
    uint16_t version = 0;
    uint8_t count = 0, kind = 0;
    bool usable = ReadHeader(&magic, &version, &count, &kind);
    mu8_HeaderPresent = 1;
    if (usable && magic != kMagic) {
      mu8_HeaderPresent = 0;
      // Repair may have replaced the content, so the header is read once more before its count is
      // compared.
      usable = Repair(path, effectCount, description) && ReadHeader(&magic, &version, &count, &kind) &&
               magic == kMagic;
      if (usable) mu8_HeaderPresent = 1;
    }
    if (usable && count == static_cast<uint8_t>(effectCount)) {
      mu8_EffectCount = count;
      // The kind found in the file replaces the one from Setup.
      mu32_PlatformKind = kind;
      return true;
    }
    // Another effect count, or beyond repair: a fresh, empty key list.
    Close();
    SYS_DeleteFile(path);
  }
  return false;
}

bool KeyListFile::Reopen(const char* cacheFolder, uint32_t effectCount, const EffectDescription* description,
                         bool deleteFirst) {
  // A list that is already open is kept as it is; its count is not compared again.
  if (IsOpen() && !deleteFirst) return true;
  return Open(cacheFolder, effectCount, description, deleteFirst);
}

bool KeyListFile::AppendKey(CacheBuffer& pending, const ShaderKey& key, uint32_t platformKind) {
  // The caller's key stays as it was. The bytes go only into the pending buffer, not into the
  // file.
  ShaderKey copy = key;
  copy.Normalise();
  uint8_t bytes[16];
  copy.Store(bytes, IsBigEndianPlatform(platformKind));
  return pending.Append(bytes, 16);
}

// ---- compaction

CompactionResult CompactShaderCache(const char* cacheFolder, const char* fileName, uint32_t platformKind,
                                    const EffectDescription& description) {
  CompactionResult result;
  char path[kShaderPathSize];
  if (!JoinPath(path, sizeof(path), cacheFolder, '/', fileName)) return result;
  win32::HANDLE file = SYS_OpenFileRead(path);
  // A missing file gives a result with all counts zero and no flag set.
  if (file == win32::INVALID_HANDLE_VALUE) return result;
  CacheBuffer in;
  const bool read = in.ReadFile(file, platformKind);
  // Closed before the path may be deleted or overwritten further down.
  win32::CloseHandle(file);
  const bool big = IsBigEndianPlatform(platformKind);
  uint16_t version = 0;
  if (!read || !in.ReadU16(&version, big) || version != kShaderCacheVersion) {
    // A file that was read but has another version, or no room for one, is deleted; one that could
    // not be read is left in place.
    if (read) SYS_DeleteFile(path);
    return result;
  }

  // An append that was cut off: the records it wrote before the length
  // word are read to the end of the file (each is checked), the one cut
  // short at the end stops the walk, and the file is written again whole,
  // so that later appends follow the last whole record.
  if (in.mb_LengthMismatch) {
    result.mb_Cut = true;
    in.mu32_Length = in.mu32_FileLength;
  }

  CacheBuffer out;
  // The output never outgrows the input: aliases are shorter than code.
  if (!out.Create(in.mu32_Length + 2, true) || !out.AppendU16(kShaderCacheVersion, big)) return result;
  // Holds only records that were written with their own code. Aliases never enter it, so an alias
  // always names a record with code and never another alias.
  GrowArray<ShaderCacheRecord*> kept;
  kept.Reserve(128);
  bool stop = false;
  while (!stop && in.Remaining() > 0) {
    auto* record = new ShaderCacheRecord();
    bool skippable = false;
    if (!record->Read(in, platformKind, &skippable)) {
      ++result.mu32_Damaged;
      // Damage inside a record of known length skips that record; an unknown length ends the walk.
      stop = !skippable;
      delete record;
      continue;
    }
    const uint32_t effect = record->m_Key.Effect();
    // An effect number beyond the description is compared against 0, so a record with a nonzero
    // source CRC is stale.
    const uint32_t current = effect < description.Count() ? description[effect].mu32_SourceCrc : 0;
    if (current != record->mu32_SourceCrc) {
      ++result.mu32_Stale;
      delete record;
      continue;
    }
    if (record->ms32_Length >= 0) {
      for (uint32_t k = 0; k < kept.Count(); ++k) {
        const ShaderCacheRecord* other = kept[k];
        // Sharing stays within one effect, so both records depend on the same source CRC. Equal
        // keys are passed over because Read refuses an alias to itself. Length and CRC sort out
        // most pairs cheaply, and memcmp settles the rest, since different code can share a CRC.
        if (other->m_Key.Effect() == effect && !(other->m_Key == record->m_Key) &&
            other->mu32_BytecodeCrc == record->mu32_BytecodeCrc && other->ms32_Length == record->ms32_Length &&
            other->mp_Bytecode && record->mp_Bytecode &&
            std::memcmp(other->mp_Bytecode, record->mp_Bytecode, static_cast<uint32_t>(record->ms32_Length)) == 0) {
          record->m_AliasKey = other->m_Key;
          record->FreeBytecode();
          // Write now takes its alias branch: a second key with the same 400 bytes of code costs
          // 44 bytes instead of 428.
          record->ms32_Length = kAliasRecord;
          ++result.mu32_Deduplicated;
          break;
        }
      }
    }
    // Records go out in input order, so the one an alias names stands before it.
    record->Write(out, platformKind);
    ++result.mu32_Kept;
    // The array takes ownership of a record with code; the others are deleted at once.
    if (record->ms32_Length >= 0 && kept.Append()) {
      kept[kept.Count() - 1] = record;
    } else {
      delete record;
    }
  }
  // The array holds plain pointers, so the records are deleted before its storage is released.
  for (uint32_t k = 0; k < kept.Count(); ++k) delete kept[k];
  kept.Free();

  if (result.mu32_Damaged + result.mu32_Stale + result.mu32_Deduplicated == 0 && !result.mb_Cut) return result;
  char temporary[kShaderPathSize];
  char target[kShaderPathSize];
  if (!JoinPath(temporary, sizeof(temporary), cacheFolder, '\\', kTemporaryName) ||
      !JoinPath(target, sizeof(target), cacheFolder, '\\', fileName))
    return result;
  // A temporary file left by an earlier run must not lend its tail.
  SYS_DeleteFile(temporary);
  // The cache file is touched only after the temporary one has been written in full; if that
  // fails, the old content stays.
  if (out.WriteFile(nullptr, temporary, platformKind)) {
    result.mb_Rewritten = SYS_CopyFile(temporary, target, false);
    SYS_DeleteFile(temporary);
  }
  result.mb_WriteFailed = !result.mb_Rewritten;
  return result;
}

}  // namespace zev
