/*
 * Reads resources through the big file interface in two ways. SoundFile reads at offsets counted
 * from the end of a fixed header; its key must be set before Open, and ReadAt returns 0 while it
 * is closed. ResourceFile borrows a stream from the caller or opens its own, and closes only its
 * own.
 */
#include "slib/soundfile.h"

#include "kernel/big/interface.h"
#include "kernel/stream/resourcestream.h"

namespace slib {

namespace {
constexpr uint32_t kModeStreamed = 1;
}

void SoundFile::Init() {
  m_Reader.Init(nullptr, false);
  m_Key = big::InvalidKey;
  m_PayloadSize = 0;
  m_Open = 0;
}

bool SoundFile::Open() {
  if (m_Open) return true;
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(m_Key, &stream, kModeStreamed) || !stream) return false;
  m_Reader.Init(stream, false);
  const uint32_t size = stream->GetSize();
  // A stream no longer than the header has a payload of 0 instead of a wrapped difference.
  m_PayloadSize = size > kHeaderSize ? size - kHeaderSize : 0;
  m_Open = 1;
  return true;
}

// Key and payload size survive, so the same file can be opened again; Reset drops them too.
void SoundFile::Close() {
  if (!m_Open) return;
  if (big::Interface* files = big::g_pInterface) files->CloseFile(m_Reader.GetStream());
  m_Reader.Init(nullptr, false);
  m_Open = 0;
}

void SoundFile::Reset() {
  Close();
  m_Key = big::InvalidKey;
  m_PayloadSize = 0;
}

uint32_t SoundFile::ReadAt(void* buffer, uint32_t offset, uint32_t count) {
  ResourceStream* stream = m_Reader.GetStream();
  // The offset limit keeps the addition of the header size below from wrapping.
  if (!m_Open || !stream || !buffer || offset > UINT32_MAX - kHeaderSize) return 0;
  if (!stream->Seek(offset + kHeaderSize)) return 0;
  return stream->Read(buffer, count);
}

bool ResourceFile::Open(const big::Key* key, int32_t mode, ResourceStream* stream) {
  Close();
  m_Key = key ? *key : big::InvalidKey;
  if (stream) {
    m_pStream = stream;
    return true;
  }
  big::Interface* files = big::g_pInterface;
  ResourceStream* opened = nullptr;
  if (files && files->OpenFile(m_Key, &opened, mode == -1 ? 0u : 2u) && opened) {
    m_pStream = opened;
    m_Opened = true;
  }
  return m_pStream != nullptr;
}

void ResourceFile::Close() {
  if (m_Opened && m_pStream)
    if (big::Interface* files = big::g_pInterface) files->CloseFile(m_pStream);
  m_Opened = false;
  m_pStream = nullptr;
}

}  // namespace slib
