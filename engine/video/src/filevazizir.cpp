/*
 * Lets the video player read a stream that the big-file interface opens by key. SetKey drops the
 * old stream and opens the new one, after which seeks and reads go straight to that stream. The
 * block buffer comes from the video player's allocator, and GetIOMode hands the decoder the
 * callback through which it reads this file.
 */
#include "video/filevazizir.h"

#include <new>

#include "kernel/big/interface.h"
#include "kernel/stream/resourcestream.h"
#include "videoplayer/decoderbink.h"

namespace vip {

namespace {
constexpr int32_t kBufferBytes = 0x10000;
constexpr int32_t kBufferAlignment = 64;
}  // namespace

File_VazIzir* File_VazIzir::Create(uint8_t option) {
  void* block = videoplayer::Alloc(sizeof(File_VazIzir), alignof(File_VazIzir), __FILE__, __func__, __LINE__);
  if (!block) return nullptr;
  auto* file = new (block) File_VazIzir(option);
  // The object is built in place in a block from videoplayer::Alloc, so plain delete must not be
  // used on it. DestroyAndFree runs the destructor and then returns the block to the same
  // allocator.
  file->m_Release = &DestroyAndFree;
  return file;
}

void File_VazIzir::DestroyAndFree(videoplayer::File* file) {
  file->~File();
  videoplayer::Free(file);
}

File_VazIzir::~File_VazIzir() {
  CloseStream();
  Close();
}

void File_VazIzir::CloseStream() {
  if (mp_Stream && big::g_pInterface) big::g_pInterface->CloseFile(mp_Stream);
  mp_Stream = nullptr;
  ma_Name[0] = 0;
}

bool File_VazIzir::SetKey(big::Key key) {
  if (key == m_Key) return true;
  Close();
  CloseStream();
  // The key is stored before opening because Imp_Open takes the key from m_Key.
  m_Key = key;
  uint64_t size = 0;
  return Imp_Open(&size);
}

bool File_VazIzir::Imp_Open(uint64_t* size) {
  if (mp_Stream) {
    // An already open stream is kept and only rewound, so opening again starts at byte 0.
    mp_Stream->Seek(0);
  } else {
    big::Interface* files = big::g_pInterface;
    if (!files || m_Key == big::InvalidKey) return false;
    ResourceStream* stream = nullptr;
    if (!files->OpenFile(m_Key, &stream, mu8_Option ? 0u : 1u) || !stream) return false;
    mp_Stream = stream;
    files->CopyFileName(&m_Key, ma_Name, sizeof ma_Name);
    ma_Name[sizeof ma_Name - 1] = 0;
  }
  *size = mp_Stream->GetSize();
  return true;
}

bool File_VazIzir::Imp_Seek(uint64_t offset) {
  // Positions past 4 GB do not exist in a VazIzir stream.
  if (!mp_Stream || offset == ~uint64_t{0} || offset > 0xFFFFFFFFull) return false;
  return mp_Stream->Seek(static_cast<uint32_t>(offset));
}

bool File_VazIzir::Imp_Read(void* memory, int64_t length, int64_t* count) {
  *count = 0;
  // The length must fit the 32-bit cast below. A short read still returns true, so callers have to
  // look at count.
  if (!mp_Stream || length < 0 || length > 0xFFFFFFFFll) return false;
  *count = mp_Stream->Read(memory, static_cast<uint32_t>(length));
  return true;
}

bool File_VazIzir::Imp_CreateBuffer(videoplayer::BufferRecord* buffer) {
  const auto bytes = static_cast<int32_t>(videoplayer::RoundUp(kBufferAlignment, kBufferBytes));
  buffer->memory = videoplayer::Alloc(static_cast<size_t>(bytes), kBufferAlignment, __FILE__, __func__, __LINE__);
  buffer->alignment = kBufferAlignment;
  // Capacity stays 0 when the allocation fails, so the record never claims room it does not have.
  buffer->capacity = buffer->memory ? bytes : 0;
  return buffer->memory != nullptr;
}

void File_VazIzir::Imp_DestroyBuffer(videoplayer::BufferRecord* buffer) {
  videoplayer::Free(buffer->memory);
  buffer->memory = nullptr;
  buffer->capacity = 0;
}

void File_VazIzir::GetIOMode(videoplayer::IOMode& mode) {
  // The video library reads through this file (and its block buffer).
  mode.mode = 2;
  mode.open = &videoplayer::Decoder_Bink_Base::FileIOOpen;
}

}  // namespace vip
