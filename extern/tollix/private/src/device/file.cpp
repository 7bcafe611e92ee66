/*
 * Puts a common front on open files: the public calls check the mode bits and arguments, then pass
 * the work to a Raw method that a device's own file type, such as DiskFile, overrides. The base
 * Raw methods fail with Unsupported, so a derived type overrides just what it can do. Results come
 * back through the return value, the out parameters and the shared Error object, with success
 * reported through the owning device if there is one.
 */
#include "tollix/device/file.h"

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/device/deviceinterface.h"

namespace Tollix {
namespace {

bool SetUnsupported() {
  TOLLIX_GOBJ(Error).Set(Error::Unsupported);
  return false;
}

}  // namespace

File::File(DeviceInterface* device, uint32_t mode) : m_pDevice(device), m_Mode(mode) { ReportSuccess(); }

// The file must have left its device's list of open files by now, which is why
// DiskDevice::CloseFile calls RemoveOpenFile before deleting it.
File::~File() { TOLLIX_ASSERT_TEXT(!IsLinked(), "!IsLinked()", ""); }

void File::ReportSuccess() {
  if (m_pDevice)
    m_pDevice->ReportSuccess(this);
  else
    TOLLIX_GOBJ(Error).Set(Error::Ok);
}

bool File::Read(void* buffer, uint32_t size, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  Error& error = TOLLIX_GOBJ(Error);
  if (!(m_Mode & READ)) return SetUnsupported();
  if (size == 0) return true;
  if (!buffer) {
    error.Set(Error::BadParameter);
    return false;
  }
  uint32_t read = 0;
  const bool ok = ReadRaw(buffer, size, &read);
  if (bytesRead) *bytesRead = read;
  // DiskFile::ReadRaw returns false for zero bytes without setting an error, so the end of the
  // file is recognised here. An error already present is kept.
  if (read == 0 && error.Get() == Error::Ok) {
    error.Set(Error::EndOfFile);
    return false;
  }
  if (ok) ReportSuccess();
  return ok;
}

bool File::Write(const void* buffer, uint32_t size, uint32_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  if (!(m_Mode & WRITE)) return SetUnsupported();
  if (!buffer) {
    TOLLIX_GOBJ(Error).Set(Error::BadParameter);
    return false;
  }
  if (size == 0) return true;
  uint32_t written = 0;
  const bool ok = WriteRaw(buffer, size, &written);
  if (bytesWritten) *bytesWritten = written;
  if (ok) ReportSuccess();
  return ok;
}

bool File::GetRemaining(uint64_t* remaining) {
  if (remaining) *remaining = 0;
  if (!(m_Mode & READ)) return SetUnsupported();
  const bool ok = GetRemainingRaw(remaining);
  if (ok) ReportSuccess();
  return ok;
}

bool File::Seek(uint64_t position) {
  if (!(m_Mode & RANDOM)) return SetUnsupported();
  return SeekRaw(position);
}

bool File::Tell(uint64_t* position) {
  if (!(m_Mode & RANDOM)) return SetUnsupported();
  return TellRaw(position);
}

void File::Flush() {
  if (m_Mode & WRITE) FlushRaw();
}

bool File::ReadRaw(void*, uint32_t, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  return SetUnsupported();
}

bool File::WriteRaw(const void*, uint32_t, uint32_t* bytesWritten) {
  if (bytesWritten) *bytesWritten = 0;
  return SetUnsupported();
}

bool File::GetRemainingRaw(uint64_t* remaining) {
  if (remaining) *remaining = 0;
  return SetUnsupported();
}

bool File::SeekRaw(uint64_t) { return SetUnsupported(); }
bool File::TellRaw(uint64_t*) { return SetUnsupported(); }

uint64_t File::GetSize() {
  SetUnsupported();
  return 0;
}

bool File::SetSize(uint64_t) { return SetUnsupported(); }
// The false also reads as "not at the end", so a readable type needs its own version.
bool File::IsEndOfFile() { return SetUnsupported(); }
void File::FlushRaw() { SetUnsupported(); }

// Letters follow the table's order, not the caller's: READ, CREATE, RANDOM and SHARED give "RCOS".
// The buffer needs 8 bytes for seven letters and the terminator.
uint32_t File::ModeToText(uint32_t mode, char* pOutString) {
  if (!TOLLIX_ASSERT(pOutString)) return 0;
  static const struct {
    uint32_t bit;
    char letter;
  } kLetters[] = {{READ, 'R'}, {WRITE, 'W'}, {CREATE, 'C'}, {APPEND, 'A'},
                  {RANDOM, 'O'}, {SHARED, 'S'}, {DELETABLE, 'D'}};
  uint32_t count = 0;
  for (const auto& l : kLetters)
    if (mode & l.bit) pOutString[count++] = l.letter;
  pOutString[count] = 0;
  return count;
}

}  // namespace Tollix
