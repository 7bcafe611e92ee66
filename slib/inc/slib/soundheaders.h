#pragma once
// "SoundHeaders.bin", beside the VazIzir: the beginning of each sound file
// (up to its sample data) by sound file key, so that the wave data reader
// can parse a file without touching the VazIzir. Loaded on first use.
//
// File (little-endian, no alignment): u32 record count, then the records
// {u32 key, u32 byte count S, S bytes}. The file is outside input: a count
// or a record that runs past the end stops the walk at the end of the
// image, and a file of 4 GiB or more is refused.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/dynarray.h"

namespace slib {

class SoundHeaders {
 public:
  SoundHeaders() = default;
  SoundHeaders(const SoundHeaders&) = delete;
  SoundHeaders& operator=(const SoundHeaders&) = delete;
  ~SoundHeaders() { Unload(); }

  // Reads folder\SoundHeaders.bin (the VazIzir folder of the options when
  // null). A missing or unreadable file leaves nothing loaded.
  void Load(const char* folder);
  // The header bytes of a key. The first lookup loads the file from the
  // default folder once; a record of zero bytes is never found.
  bool Find(big::Key key, const uint8_t** bytes, uint32_t* size);

  bool IsLoaded() const { return m_pImage != nullptr; }
  uint32_t GetEntryCount() const { return m_EntryCount; }
  const uint8_t* GetImage() const { return m_pImage; }
  uint32_t GetImageSize() const { return m_ImageSize; }

 private:
  struct Entry {
    const uint8_t* bytes;
    uint32_t size;
  };

  void Unload();
  // Walks the records of the image; false when the entry table cannot be
  // allocated.
  bool Index(uint32_t imageSize);

  bool m_LoadOnFirstUse = true;
  SortedDynArray m_KeyMap;  // key -> entry index
  Entry* m_pEntries = nullptr;
  uint32_t m_EntryCount = 0;
  uint8_t* m_pImage = nullptr;
  uint32_t m_ImageSize = 0;
};

}  // namespace slib
