/*
 * Builds both container kinds as byte vectors in memory. WriteBfz joins the files into one stream,
 * cuts it into blocks that EncodeBlock stores, then appends the file and block tables; WriteBf
 * copies the files whole and appends a file table and a directory page. Both reserve a zeroed
 * header at the start, grow the image through Append, link table pages by patching the previous
 * page's next field, and fill the header last, when counts and offsets are known. The offsets they
 * report let a caller patch a field afterwards.
 */
#include "testsupport/vazizir/vazizirwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "lzo/lzo1x.h"

extern "C" {
#include "LzmaEnc.h"
}

namespace vazizirtest {

namespace {

// Low byte first whatever the host's byte order, so 0x00454241 is stored as 41 42 45 00. The four
// bytes must already exist, as nothing here grows the vector.
void PutU32(std::vector<uint8_t>& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(std::vector<uint8_t>& b, uint64_t at, uint64_t v) {
  PutU32(b, at, static_cast<uint32_t>(v));
  PutU32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
// Gives an offset and not a pointer, because a later call can move the vector's storage. The new
// bytes are zero, so fields left unset and the ends of short names read as zero.
uint64_t Append(std::vector<uint8_t>& b, size_t n) {
  const uint64_t at = b.size();
  b.resize(b.size() + n, 0);
  return at;
}
// Writes no terminator. A caller that passes one less than the field's size keeps the last zero
// from Append, so a longer name is cut but still ends.
void PutName(std::vector<uint8_t>& b, uint64_t at, const std::string& name, size_t room) {
  std::memcpy(&b[at], name.data(), name.size() < room ? name.size() : room);
}

void* LzmaAlloc(void*, size_t size) { return size ? ::operator new(size) : nullptr; }
void LzmaFree(void*, void* address) { ::operator delete(address); }
ISzAlloc g_LzmaAlloc = {LzmaAlloc, LzmaFree};

}  // namespace

uint32_t ReferenceBlockCheck(const uint8_t* data, size_t size) {
  std::vector<uint8_t> reordered(data, data + size);
  const size_t grouped = size / 8 * 8;
  for (size_t i = 0; i < grouped; i += 4) {
    std::swap(reordered[i], reordered[i + 3]);
    std::swap(reordered[i + 1], reordered[i + 2]);
  }
  return static_cast<uint32_t>(crc32(0, reordered.data(), static_cast<uInt>(reordered.size())));
}

std::vector<uint8_t> EncodeBlock(uint32_t method, const uint8_t* data, size_t size) {
  if (method == 1) return std::vector<uint8_t>(data, data + size);
  if (method == 2) {
    std::vector<uint8_t> out(data, data + size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(~b);
    return out;
  }
  if (method >= 4 && method <= 7) {
    if (lzo_init() != LZO_E_OK) throw std::runtime_error("lzo_init");
    // Room for input that doesn't compress: 4096 bytes get 4096 + 256 + 67 = 4419. The vector is
    // cut to the length the compressor reports.
    std::vector<uint8_t> out(size + size / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint length = out.size();
    if (lzo1x_1_compress(data, size, out.data(), &length, work.data()) != LZO_E_OK)
      throw std::runtime_error("lzo1x_1_compress");
    out.resize(length);
    return out;
  }
  if (method == 8) {
    // Many tests write the same demo blocks: each input is encoded once per
    // process (the encoder is deterministic), up to a bound on what is kept.
    static std::mutex cacheLock;
    static std::map<std::vector<uint8_t>, std::vector<uint8_t>> cache;
    static size_t cachedBytes = 0;
    std::vector<uint8_t> input(data, data + size);
    {
      // The lock is held for the lookup and again for the insertion, but not while encoding, so
      // threads can compress at the same time. If two of them encode the same input, emplace keeps
      // the first of two equal results.
      std::lock_guard<std::mutex> guard(cacheLock);
      const auto found = cache.find(input);
      if (found != cache.end()) return found->second;
    }
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = 1u << 16;
    std::vector<uint8_t> out(5 + size + size / 3 + 256);
    SizeT propsSize = 5;
    SizeT length = out.size() - 5;
    // The properties go into the first five bytes and the stream behind them. No end mark is
    // requested, so a decoder needs the block's raw size, which WriteBfz puts in the block entry.
    if (LzmaEncode(out.data() + 5, &length, data, size, &props, out.data(), &propsSize, 0, nullptr, &g_LzmaAlloc,
                   &g_LzmaAlloc) != SZ_OK ||
        propsSize != 5)
      throw std::runtime_error("LzmaEncode");
    out.resize(5 + length);
    constexpr size_t kMaxCachedBytes = size_t{64} << 20;
    std::lock_guard<std::mutex> guard(cacheLock);
    // Nothing is evicted. Once inputs and outputs together would pass 64 MiB, a new result is
    // returned without being kept.
    if (cachedBytes + size + out.size() <= kMaxCachedBytes) {
      cachedBytes += size + out.size();
      cache.emplace(std::move(input), out);
    }
    return out;
  }
  // Any other method: the bytes as they are (a test names the method).
  return std::vector<uint8_t>(data, data + size);
}

void BfzImage::PatchU32(uint64_t offset, uint32_t value) { PutU32(m_Bytes, offset, value); }
void BfzImage::PatchU64(uint64_t offset, uint64_t value) { PutU64(m_Bytes, offset, value); }

uint32_t BfzImage::CheckOf(size_t block) const {
  const BlockInfo& b = m_Blocks[block];
  return ReferenceBlockCheck(&m_Bytes[b.m_StoredOffset], b.m_StoredSize);
}

void BfzImage::TruncateStored(size_t block, uint32_t storedSize) {
  BlockInfo& b = m_Blocks[block];
  // The record is changed first because CheckOf reads the size from it. The image keeps its
  // length, so the other offsets stay valid; storedSize must not exceed the present size, or the
  // check would take in bytes behind the block.
  b.m_StoredSize = storedSize;
  PatchU32(b.m_EntryOffset + 28, storedSize);
  PatchU64(b.m_EntryOffset + 16, CheckOf(block));
}

// One 100-byte file stored by method 1 shows the layout: block at 624, file page at 724 with its
// entry at 740 and name at 764, block page at 860 with its entry at 876, end at 908.
BfzImage WriteBfz(const std::vector<FileSpec>& files, const BfzOptions& o) {
  BfzImage image;
  std::vector<uint8_t>& b = image.m_Bytes;
  Append(b, 624);

  // The stream: the files one after another from the stream start.
  std::vector<uint8_t> stream;
  for (const FileSpec& f : files) {
    if (f.m_Empty) {
      // An empty entry adds nothing to the stream but still takes a place here, so that positions
      // and files share their index.
      image.m_FilePositions.push_back(~uint64_t{0});
      continue;
    }
    image.m_FilePositions.push_back(o.m_StreamStart + stream.size());
    stream.insert(stream.end(), f.m_Data.begin(), f.m_Data.end());
  }

  // Stored blocks behind the header.
  for (size_t at = 0; at < stream.size(); at += o.m_BlockSize) {
    // Blocks ignore file borders, and the last one takes the rest: 10000 stream bytes in blocks of
    // 4096 give 4096, 4096 and 1808, at stream positions 64, 4160 and 8256 with the default start.
    const size_t n = std::min<size_t>(o.m_BlockSize, stream.size() - at);
    const std::vector<uint8_t> stored = EncodeBlock(o.m_Method, &stream[at], n);
    BlockInfo info;
    info.m_StreamPosition = o.m_StreamStart + at;
    info.m_Size = static_cast<uint32_t>(n);
    info.m_StoredOffset = Append(b, stored.size());
    info.m_StoredSize = static_cast<uint32_t>(stored.size());
    std::memcpy(&b[info.m_StoredOffset], stored.data(), stored.size());
    image.m_Blocks.push_back(info);
  }

  // File table: pages of entries followed by their name records.
  const uint32_t fileCount = static_cast<uint32_t>(files.size());
  const uint32_t perFilePage = o.m_FilesPerPage ? o.m_FilesPerPage : (fileCount ? fileCount : 1);
  uint32_t filePages = 0;
  uint64_t firstFilePage = 0, previous = 0;
  // Without files the body still runs once and writes a page with a count of zero, so the header
  // has a page to point at. The block table does the same.
  for (uint32_t first = 0; first < fileCount || (fileCount == 0 && filePages == 0); first += perFilePage) {
    const uint32_t n = std::min(perFilePage, fileCount - first);
    const uint64_t page = Append(b, 16 + size_t{n} * (24 + 96));
    image.m_FilePageOffsets.push_back(page);
    PutU32(b, page, n);
    if (filePages++ == 0)
      firstFilePage = page;
    else
      PutU64(b, previous + 8, page);
    previous = page;
    for (uint32_t i = 0; i < n; ++i) {
      const FileSpec& f = files[first + i];
      const uint64_t entry = page + 16 + 24 * uint64_t{i};
      PutU64(b, entry, image.m_FilePositions[first + i]);
      PutU64(b, entry + 8, f.m_Data.size());
      PutU32(b, entry + 16, f.m_Key);
      PutName(b, page + 16 + 24 * uint64_t{n} + 96 * uint64_t{i}, f.m_Name, 95);
    }
    if (fileCount == 0) break;
  }

  // Block table.
  const uint32_t blockCount = static_cast<uint32_t>(image.m_Blocks.size());
  const uint32_t perBlockPage = o.m_BlocksPerPage ? o.m_BlocksPerPage : (blockCount ? blockCount : 1);
  uint32_t blockPages = 0;
  uint64_t firstBlockPage = 0;
  for (uint32_t first = 0; first < blockCount || (blockCount == 0 && blockPages == 0); first += perBlockPage) {
    const uint32_t n = std::min(perBlockPage, blockCount - first);
    const uint64_t page = Append(b, 16 + size_t{n} * 32);
    PutU32(b, page, n);
    // At this point previous still names the last file page. The first block page leaves it alone,
    // which keeps the two chains apart.
    if (blockPages++ == 0)
      firstBlockPage = page;
    else
      PutU64(b, previous + 8, page);
    previous = page;
    for (uint32_t i = 0; i < n; ++i) {
      BlockInfo& info = image.m_Blocks[first + i];
      info.m_EntryOffset = page + 16 + 32 * uint64_t{i};
      PutU64(b, info.m_EntryOffset, info.m_StreamPosition);
      PutU64(b, info.m_EntryOffset + 8, info.m_StoredOffset);
      // The check covers the stored bytes, not the raw ones, and fills a 64-bit field whose upper
      // half is zero.
      PutU64(b, info.m_EntryOffset + 16, ReferenceBlockCheck(&b[info.m_StoredOffset], info.m_StoredSize));
      PutU32(b, info.m_EntryOffset + 24, info.m_Size);
      PutU32(b, info.m_EntryOffset + 28, info.m_StoredSize);
    }
    if (blockCount == 0) break;
  }

  PutU32(b, 0, o.m_Magic);
  PutU32(b, 4, o.m_Version);
  PutU32(b, 8, o.m_Method);
  PutU32(b, 16, o.m_BlockSize);
  PutU32(b, 24, filePages);
  PutU32(b, 32, blockPages);
  PutU64(b, 40, firstFilePage);
  PutU64(b, 56, firstBlockPage);
  PutU32(b, 64, fileCount + o.m_ExtraCapacity);
  PutU32(b, 72, blockCount);
  PutU32(b, 76, fileCount);
  PutU32(b, 84, blockCount);
  PutU32(b, 104, o.m_RootKey);
  image.m_RawBufferSize = static_cast<uint32_t>(uint64_t{o.m_BlockSize} * 3 / 2);
  return image;
}

// Two files of 10 and 20 bytes land at 5184 and 5194, the file page at 5214, and its 200-byte
// entries at 5226 and 5426.
BfImage WriteBf(const std::vector<FileSpec>& files, const std::vector<DirSpec>& dirs, const BfOptions& o) {
  BfImage image;
  std::vector<uint8_t>& b = image.m_Bytes;
  Append(b, 5184);
  std::vector<uint64_t> positions;
  for (const FileSpec& f : files) {
    const uint64_t at = Append(b, f.m_Data.size());
    // An empty file adds no bytes, so its offset may equal the image's size and must not be
    // indexed.
    if (!f.m_Data.empty()) std::memcpy(&b[at], f.m_Data.data(), f.m_Data.size());
    positions.push_back(at);
  }
  const uint32_t fileCount = static_cast<uint32_t>(files.size());
  const uint32_t per = o.m_FilesPerPage ? o.m_FilesPerPage : (fileCount ? fileCount : 1);
  uint32_t pages = 0;
  uint64_t first = 0, previous = 0;
  for (uint32_t at = 0; at < fileCount || (fileCount == 0 && pages == 0); at += per) {
    const uint32_t n = std::min(per, fileCount - at);
    const uint64_t page = Append(b, 12 + size_t{n} * 200);
    PutU32(b, page, n);
    if (pages++ == 0)
      first = page;
    else
      PutU64(b, previous + 4, page);
    previous = page;
    for (uint32_t i = 0; i < n; ++i) {
      const FileSpec& f = files[at + i];
      const uint64_t e = page + 12 + 200 * uint64_t{i};
      image.m_EntryOffsets.push_back(e);
      PutName(b, e, f.m_Name, 64);
      PutU32(b, e + 80, f.m_Empty ? 0x00FFFFFFu : 0);
      PutU32(b, e + 84, 0xA5A5A5A5u);
      PutU32(b, e + 100, f.m_Key);
      // The high half of the position comes first here, the reverse of what PutU64 would write.
      PutU32(b, e + 104, static_cast<uint32_t>(positions[at + i] >> 32));
      PutU32(b, e + 108, static_cast<uint32_t>(positions[at + i]));
      PutU32(b, e + 116, static_cast<uint32_t>(f.m_Data.size()));
    }
    if (fileCount == 0) break;
  }
  uint64_t dirPage = 0;
  if (!dirs.empty()) {
    dirPage = Append(b, 12 + dirs.size() * 100);
    PutU32(b, dirPage, static_cast<uint32_t>(dirs.size()));
    for (size_t i = 0; i < dirs.size(); ++i) {
      const uint64_t r = dirPage + 12 + 100 * i;
      PutName(b, r, dirs[i].m_Name, 63);
      PutU32(b, r + 64, dirs[i].m_Index);
      PutU32(b, r + 68, dirs[i].m_FirstSubDir);
      PutU32(b, r + 72, dirs[i].m_NextDir);
      PutU32(b, r + 76, dirs[i].m_FileIndex);
    }
  }
  PutU32(b, 0, o.m_Magic);
  PutU32(b, 4, o.m_Version);
  PutU32(b, 12, pages);
  PutU32(b, 16, dirs.empty() ? 0 : 1);
  PutU64(b, 20, first);
  PutU64(b, 28, dirPage);
  PutU32(b, 36, fileCount + o.m_ExtraCapacity);
  PutU32(b, 40, static_cast<uint32_t>(dirs.size()));
  PutU32(b, 44, fileCount);
  PutU32(b, 68, o.m_RootKey);
  return image;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and a failed close counts as failure because
  // buffered bytes may be lost there.
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> SampleData(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // Of every three 64-byte stretches the first is noise and the other two are runs of nine or
    // ten equal bytes; with seed 0, bytes 64..73 are all 7. A byte depends on its index and the
    // seed alone, so a shorter sample is a prefix of a longer one.
    out[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i * 7 / 64 + seed);
  }
  return out;
}

}  // namespace vazizirtest
