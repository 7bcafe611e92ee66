#pragma once
// File objects of the VazIzir file system over a mounted-roots
// configuration. Both read through the file system's open-file registry.
//
// ConfigStreamFile (streaming opens): one registry open for its life;
// reads, skips and seeks go to the registry's 64-bit position.
// ConfigBufferedFile (whole-resource opens): keeps a growing copy of the
// file, read in 64 KiB steps as the reader advances.
#include <cstdint>
#include <vector>

#include "kernel/stream/resourcestream.h"
#include "storage/big/openfileregistry.h"

namespace big {

class ConfigStreamFile final : public ResourceStream {
 public:
  ConfigStreamFile(OpenFileRegistry* registry, Key key);
  ~ConfigStreamFile() override;

  bool IsOpen() const override { return mu32_OpenId != 0; }
  uint32_t GetAccessMode() const override { return IsOpen() ? 3u : 0u; }
  using ResourceStream::Read;
  using ResourceStream::Write;
  // A null buffer moves the position on by the count and answers 0.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override;
  bool IsAtEnd() const override;
  uint32_t GetSize() const override { return IsOpen() ? mu32_Size : 0; }
  uint32_t Crc32From(uint32_t) override { return 0; }
  uint64_t Crc64From(uint32_t) override { return 0; }

 private:
  OpenFileRegistry* mp_Registry;
  uint32_t mu32_OpenId = 0;
  uint32_t mu32_Size = 0xFFFFFFFFu;
};

class ConfigBufferedFile final : public ResourceStream {
 public:
  static constexpr uint32_t kStep = 65536;
  static constexpr uint32_t kFailed = 8;

  // With staged data (the preloader's read-ahead), the buffer is that data
  // and is owned here.
  ConfigBufferedFile(OpenFileRegistry* registry, Key key, void* staged = nullptr, uint32_t stagedSize = 0);
  ~ConfigBufferedFile() override;

  bool IsOpen() const override { return mu32_State == 3; }
  uint32_t GetAccessMode() const override { return mu32_State; }
  using ResourceStream::Read;
  using ResourceStream::Write;
  // A null buffer moves the position on by the count and answers it.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override { return mu32_Position; }
  bool IsAtEnd() const override { return mu32_State == kFailed || mu32_Position >= mu32_Size; }
  uint32_t GetSize() const override { return mu32_State == kFailed ? 0 : mu32_Size; }
  uint32_t Crc32From(uint32_t) override { return 0; }
  uint64_t Crc64From(uint32_t) override { return 0; }
  // Bytes held so far (the buffer grows in 64 KiB steps).
  uint32_t GetBufferedSize() const { return static_cast<uint32_t>(m_Buffer.size()); }

 private:
  bool Fill(uint64_t end);

  OpenFileRegistry* mp_Registry;
  Key m_Key;
  uint32_t mu32_OpenId = 0;
  std::vector<uint8_t> m_Buffer;
  uint32_t mu32_Size = 0;
  uint32_t mu32_Position = 0;
  uint32_t mu32_State = kFailed;
};

}  // namespace big
