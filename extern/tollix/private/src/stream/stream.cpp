/*
 * Buffers input and output between a block of memory and a file from the DeviceManager. m_pData is
 * the place in the block, and m_WindowCount counts the bytes ahead of it: unread ones for input,
 * free ones for output. ResetBuffer therefore sets it to 0 for input and to the full size for
 * output, and OnBufferEnd refills or writes out the block. Files are closed here only when owned.
 * The page streams bring their own block, which must outlive the last flush.
 */
#include "tollix/stream/stream.h"

#include "tollix/core/assert.h"
#include "tollix/core/singleton.h"
#include "tollix/device/devicemanager.h"
#include "tollix/memory/memalloc.h"
#include "tollix/stream/stdstream.h"

namespace Tollix {

// --- Stream ----------------------------------------------------------------------

Stream::Stream(void* pBuffer, uint32_t BufferSize, uint32_t defaultMode)
    : m_pBuffer(static_cast<uint8_t*>(pBuffer)), m_BufferSize(BufferSize) {
  TOLLIX_ASSERT((pBuffer) || (!BufferSize));
  if (!pBuffer) m_BufferSize = 0;
  m_File.defaultMode = defaultMode;
}

Stream::~Stream() {
  // The kinds flush in their own destructors; what is left is closed here.
  Close();
}

// Leaves m_pData and m_WindowCount alone, so ResetBuffer has to follow before they are used again.
void Stream::SetBuffer(void* pBuffer, uint32_t BufferSize) {
  TOLLIX_ASSERT((pBuffer) || (!BufferSize));
  m_pBuffer = static_cast<uint8_t*>(pBuffer);
  m_BufferSize = pBuffer ? BufferSize : 0;
}

// Called from the destructors of the derived streams, while the part that knows how to empty the
// buffer still exists.
void Stream::Finish() {
  if (m_File.file) Flush();
  Close();
}

bool Stream::OpenFile(const char* path, uint32_t mode) {
  if (m_File.owned && m_File.file) TOLLIX_GOBJ(DeviceManager).CloseFile(m_File.file);
  m_File.file = TOLLIX_GOBJ(DeviceManager).OpenFile(path, mode ? mode : m_File.defaultMode);
  m_File.owned = m_File.file != nullptr;
  return m_File.file != nullptr;
}

// Refuses a file lacking any of the wanted mode bits before touching the present one, so a false
// return changes nothing. Attaching the same file again does not close it, and null detaches.
bool Stream::Attach(File* file, bool owned, uint32_t mode) {
  const uint32_t wanted = mode ? mode : m_File.defaultMode;
  if (file && (wanted & ~file->GetFileMode()) != 0) return false;
  if (m_File.owned && m_File.file && m_File.file != file) TOLLIX_GOBJ(DeviceManager).CloseFile(m_File.file);
  m_File.file = file;
  m_File.owned = file != nullptr && owned;
  return true;
}

void Stream::Close() {
  if (m_File.owned && m_File.file) TOLLIX_GOBJ(DeviceManager).CloseFile(m_File.file);
  m_File.file = nullptr;
  m_File.owned = false;
}

bool Stream::Open(const char* path, uint32_t mode) {
  if (m_File.file) {
    Flush();
    Close();
  }
  // A null path just closes the current file and counts as success.
  if (!path) return true;
  uint32_t access = 0;
  if (!TOLLIX_GOBJ(DeviceManager).GetAccessMode(path, &access) && (mode & File::WRITE)) mode |= File::CREATE;
  if (!OpenFile(path, mode)) return false;
  // Fills the first block for input. For output it writes whatever the buffer already held into
  // the new file.
  OnBufferEnd();
  return true;
}

// --- InStream ----------------------------------------------------------------------

InStream::InStream(const char* path) : InStream(path, nullptr, 0) {}

InStream::InStream(const char* path, void* pBuffer, uint32_t BufferSize) : Stream(pBuffer, BufferSize, 0) {
  InStream::ResetBuffer();
  const bool res = Open(path);
  TOLLIX_ASSERT(res);
}

InStream::~InStream() { Finish(); }

void InStream::ResetBuffer() {
  m_pData = m_pBuffer;
  m_WindowCount = 0;
}

void InStream::OnBufferEnd() {
  ResetBuffer();
  if (!m_File.file || !m_pBuffer) return;
  uint32_t read = 0;
  m_File.file->Read(m_pBuffer, m_BufferSize, &read);
  m_WindowCount = read;
}

bool InStream::Open(const char* path) {
  if (m_File.file) {
    Flush();
    Close();
  }
  if (!path) return true;
  if (!OpenFile(path, File::READ)) return false;
  OnBufferEnd();
  return true;
}

bool InStream::IsEndOfStream() {
  // The file can be at its end while bytes read earlier still wait in the buffer, so those are
  // checked first.
  if (m_WindowCount > 0) return false;
  return m_File.file ? m_File.file->IsEndOfFile() : true;
}

uint64_t InStream::GetPosition() {
  if (!m_File.file) return 0;
  uint64_t position = 0;
  if (!m_File.file->Tell(&position)) return 0;
  // The file is ahead by what is still unread: at 4096 with 96 bytes left the stream stands at
  // 4000.
  return position - m_WindowCount;
}

// --- OutStream ---------------------------------------------------------------------

OutStream::OutStream(const char* path, void* pBuffer, uint32_t BufferSize)
    : Stream(pBuffer, BufferSize, File::WRITE | File::CREATE) {
  // Opening runs OnBufferEnd, which takes size minus window as bytes to write, so the window must
  // be full first.
  OutStream::ResetBuffer();
  if (path) {
    const bool res = Open(path);
    TOLLIX_ASSERT(res);
  }
}

OutStream::~OutStream() { Finish(); }

void OutStream::ResetBuffer() {
  m_pData = m_pBuffer;
  m_WindowCount = m_BufferSize;
}

void OutStream::OnBufferEnd() {
  if (!m_File.file || !m_pBuffer) return;
  const uint32_t used = m_BufferSize - m_WindowCount;
  if (used > 0) m_File.file->Write(m_pBuffer, used);
  ResetBuffer();
}

bool OutStream::Open(const char* path, uint32_t extraMode) {
  return Stream::Open(path, path ? (extraMode | File::WRITE | File::CREATE) : extraMode);
}

// --- Page streams --------------------------------------------------------------------

namespace {
// A free function, because it runs for the base class's constructor argument, before members such
// as m_Allocator are set. That is also why the allocator is chosen twice below.
void* AllocPage(MemInterface* allocator) {
  void* page = MemAlloc(MEM_RAW_ALLOC, STD_STREAM_PAGE_SIZE, 16, allocator);
  TOLLIX_ASSERT_TEXT(page, "m_pPageBuffer", "");
  return page;
}
}  // namespace

InStdStream::InStdStream(const char* path, MemInterface* allocator)
    : InStream(nullptr, AllocPage(allocator ? allocator : GetDefaultAllocator()), STD_STREAM_PAGE_SIZE),
      m_Allocator(allocator ? allocator : GetDefaultAllocator()),
      m_pPageBuffer(GetBuffer()) {
  if (!m_pPageBuffer) SetBuffer(nullptr, 0);
  const bool res = InStream::Open(path);
  TOLLIX_ASSERT(res);
}

InStdStream::~InStdStream() {
  // The order matters: finish while the page is valid, detach it so that the base destructors find
  // neither file nor buffer, then free it.
  Finish();
  SetBuffer(nullptr, 0);
  ResetBuffer();
  MemFree(MEM_RAW_FREE, m_pPageBuffer, m_Allocator);
}

OutStdStream::OutStdStream(const char* path, MemInterface* allocator)
    : OutStream(nullptr, AllocPage(allocator ? allocator : GetDefaultAllocator()), STD_STREAM_PAGE_SIZE),
      m_Allocator(allocator ? allocator : GetDefaultAllocator()),
      m_pPageBuffer(GetBuffer()) {
  if (!m_pPageBuffer) SetBuffer(nullptr, 0);
  ResetBuffer();
  if (path) {
    const bool res = OutStream::Open(path);
    TOLLIX_ASSERT(res);
  }
}

OutStdStream::~OutStdStream() {
  // Finish writes the remaining bytes out of the page, so it has to come before the page is
  // detached and freed.
  Finish();
  SetBuffer(nullptr, 0);
  ResetBuffer();
  MemFree(MEM_RAW_FREE, m_pPageBuffer, m_Allocator);
}

}  // namespace Tollix
