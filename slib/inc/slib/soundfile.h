#pragma once
// Sound data access over the VazIzir service: a sound file record that the
// bank readers and the prefetch cache read at offsets of the resource's
// payload, and the resource file record of the descriptor readers.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/stream/streamreader.h"

class ResourceStream;

namespace slib {

class SoundFile {
 public:
  // Every resource begins with a 32-byte file header; offsets count from
  // the payload after it.
  static constexpr uint32_t kHeaderSize = 32;

  SoundFile() { Init(); }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile() { Close(); }

  // Fresh record: no stream, invalid key, size 0, closed.
  void Init();
  // Opens the record's key as a stream (once); the open flag.
  bool Open();
  void Close();
  // Close, then forget the key and the size.
  void Reset();
  // Reads count bytes at a payload offset; the bytes read (0 when closed or
  // when the offset lies past what 32-bit positions can reach).
  uint32_t ReadAt(void* buffer, uint32_t offset, uint32_t count);
  void SetInvalid() { m_Key = big::InvalidKey; }

  void SetKey(big::Key key) { m_Key = key; }
  big::Key GetKey() const { return m_Key; }
  uint32_t GetPayloadSize() const { return m_PayloadSize; }
  bool IsOpen() const { return m_Open != 0; }

 private:
  StreamReader m_Reader;
  big::Key m_Key = big::InvalidKey;
  uint32_t m_PayloadSize = 0;
  uint8_t m_Open = 0;
};

class ResourceFile {
 public:
  ResourceFile() = default;
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;
  ~ResourceFile() { Close(); }

  // Uses the given stream, or opens the key (mode -1: read whole into
  // memory, else streamed). True when a stream is available.
  bool Open(const big::Key* key, int32_t mode, ResourceStream* stream);
  // Closes the stream only when Open opened it.
  void Close();

  ResourceStream* GetStream() const { return m_pStream; }
  big::Key GetKey() const { return m_Key; }

 private:
  big::Key m_Key = big::InvalidKey;
  bool m_Opened = false;  // opened here: closed here
  ResourceStream* m_pStream = nullptr;
};

}  // namespace slib
