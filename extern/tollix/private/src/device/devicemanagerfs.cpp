// The DeviceManager's file-system operations on paths.
#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/path.h"
#include "tollix/string/str.h"
#include "device/pathtext.h"

namespace Tollix {

using PathText::kPathSize;

namespace {

void SetError(uint32_t code) { TOLLIX_GOBJ(Error).Set(code); }

// A temporary path, released after the call.
template <class Op>
auto WithPath(const char* string, Op op) {
  // The path lives until op has returned and the result goes back by value, so op must not return
  // anything that still refers to the path.
  Path path(string);
  return op(path);
}

}  // namespace

// Bind has to succeed before the device is used, because the result of GetDevice() is dereferenced
// without a null check. When it fails, *mode is left unwritten here.
bool DeviceManager::GetPathMode(Path& path, uint32_t* mode) {
  if (!Bind(path)) return false;
  return path.GetDevice()->GetPathMode(path, mode);
}
bool DeviceManager::GetPathMode(const char* path, uint32_t* mode) {
  return WithPath(path, [&](Path& p) { return GetPathMode(p, mode); });
}
bool DeviceManager::SetPathMode(Path& path, uint32_t mode) {
  if (!Bind(path)) return false;
  return path.GetDevice()->SetPathMode(path, mode);
}
bool DeviceManager::SetPathMode(const char* path, uint32_t mode) {
  return WithPath(path, [&](Path& p) { return SetPathMode(p, mode); });
}
bool DeviceManager::Exists(Path& path) { return Bind(path) && path.GetDevice()->Exists(path); }
bool DeviceManager::Exists(const char* path) {
  return WithPath(path, [&](Path& p) { return Exists(p); });
}
bool DeviceManager::IsDirectory(Path& path) { return Bind(path) && path.GetDevice()->IsDirectory(path); }
bool DeviceManager::IsDirectory(const char* path) {
  return WithPath(path, [&](Path& p) { return IsDirectory(p); });
}
bool DeviceManager::IsFile(Path& path) { return Bind(path) && path.GetDevice()->IsFile(path); }
bool DeviceManager::IsFile(const char* path) {
  return WithPath(path, [&](Path& p) { return IsFile(p); });
}
bool DeviceManager::Delete(Path& path) { return Bind(path) && path.GetDevice()->Delete(path); }
bool DeviceManager::Delete(const char* path) {
  return WithPath(path, [&](Path& p) { return Delete(p); });
}
// A failed Bind gives -1, the same value DiskDevice returns when it cannot read the times, so
// callers have one failure value to test for.
int64_t DeviceManager::GetLastAccessTime(Path& path) {
  return Bind(path) ? path.GetDevice()->GetLastAccessTime(path) : -1;
}
int64_t DeviceManager::GetLastAccessTime(const char* path) {
  return WithPath(path, [&](Path& p) { return GetLastAccessTime(p); });
}
int64_t DeviceManager::GetCreationTime(Path& path) {
  return Bind(path) ? path.GetDevice()->GetCreationTime(path) : -1;
}
int64_t DeviceManager::GetCreationTime(const char* path) {
  return WithPath(path, [&](Path& p) { return GetCreationTime(p); });
}
int64_t DeviceManager::GetLastWriteTime(Path& path) {
  return Bind(path) ? path.GetDevice()->GetLastWriteTime(path) : -1;
}
int64_t DeviceManager::GetLastWriteTime(const char* path) {
  return WithPath(path, [&](Path& p) { return GetLastWriteTime(p); });
}

// Refuses a path that already exists. The check matters because DiskDevice creates the file with
// CREATE_ALWAYS, which would empty a file that is already there.
bool DeviceManager::CreateEmptyFile(Path& path) {
  if (!Bind(path)) return false;
  if (path.GetDevice()->Exists(path)) {
    SetError(Error::AlreadyExist);
    return false;
  }
  return path.GetDevice()->CreateEmptyFile(path);
}
bool DeviceManager::CreateEmptyFile(const char* path) {
  return WithPath(path, [&](Path& p) { return CreateEmptyFile(p); });
}

// Exists does not tell a file from a directory, so a file that already has this name also ends in
// AlreadyExist.
bool DeviceManager::CreateDirectories(Path& path) {
  if (!Bind(path)) return false;
  if (path.GetDevice()->Exists(path)) {
    SetError(Error::AlreadyExist);
    return false;
  }
  return path.GetDevice()->CreateDirectories(path);
}
bool DeviceManager::CreateDirectories(const char* path) {
  return WithPath(path, [&](Path& p) { return CreateDirectories(p); });
}

// A missing path is created as an empty file and needs no further touch, since its times are new.
// A directory is refused with false, and no error is set here.
bool DeviceManager::Touch(Path& path) {
  if (!Bind(path)) return false;
  DeviceInterface* device = path.GetDevice();
  if (!device->Exists(path)) return device->CreateEmptyFile(path);
  if (device->IsDirectory(path)) return false;
  return device->Touch(path);
}
bool DeviceManager::Touch(const char* path) {
  return WithPath(path, [&](Path& p) { return Touch(p); });
}

// Whatever made IsDirectory answer false, the error ends up as BadParameter: it is set after the
// device's own report and replaces it.
PathIterator* DeviceManager::OpenDirectory(Path& path, const char* pattern) {
  if (!Bind(path)) return nullptr;
  if (!path.GetDevice()->IsDirectory(path)) {
    SetError(Error::BadParameter);
    return nullptr;
  }
  return path.GetDevice()->OpenDirectory(path, pattern);
}
PathIterator* DeviceManager::OpenDirectory(const char* path, const char* pattern) {
  return WithPath(path, [&](Path& p) { return OpenDirectory(p, pattern); });
}

// The iterator has to go back to a device for release, as DiskDevice frees it from its own
// allocator. That device is found through the iterator's current path. Null is ignored.
void DeviceManager::CloseDirectory(PathIterator* iterator) {
  if (!iterator) return;
  Path* current = iterator->GetPath();
  if (current && current->GetDevice()) current->GetDevice()->CloseDirectory(iterator);
}

// --- Copy and move ---------------------------------------------------------------------

bool DeviceManager::LastPart(Path& source, char* part, uint32_t size) {
  TOLLIX_ASSERT(TOLLIX_GOBJ(Error).Get() != Error::Unsupported);
  const char* resolved = source.GetResolvedPath();
  // Finds the name after the last separator. For "C:\data\maps\" the length is 13; the closing
  // separator is dropped, so end is 12, the backward scan stops at index 7, and the 12 - 7 - 1 = 4
  // characters from index 8 give "maps".
  uint32_t end = Str::StringLength(resolved);
  const char separator = source.GetDevice() ? source.GetDevice()->GetSeparator() : 0;
  // A device that names no separator (0) accepts both kinds of slash.
  auto isSeparator = [&](char c) { return separator ? c == separator : (c == '/' || c == '\\'); };
  if (end > 0 && isSeparator(resolved[end - 1])) --end;  // a directory written with its separator
  int32_t partPos = -1;
  for (int32_t i = static_cast<int32_t>(end) - 1; i >= 0 && partPos < 0; --i)
    if (isSeparator(resolved[i])) partPos = i;
  // A path with no separator, or with its last one at index 0, has no usable parent part and
  // fails, so part is not written.
  if (!TOLLIX_ASSERT(partPos > 0)) return false;
  Str::CopyN(part, resolved + partPos + 1, end - static_cast<uint32_t>(partPos) - 1, size);
  return true;
}

// Copies from the source's current position to the target's and leaves both files open. The end is
// tested before each read, so a source already at its end succeeds without a read. The source type
// has to override IsEndOfFile: the base version answers false even at the end, and the next Read
// would then turn the copy into a failure.
bool DeviceManager::CopyStream(File* source, File* target) {
  if (!source || !target) return false;
  uint8_t buffer[4096] = {};
  while (!source->IsEndOfFile()) {
    uint32_t read = 0;
    if (!source->Read(buffer, sizeof(buffer), &read)) return false;
    if (!target->Write(buffer, read)) return false;
  }
  return true;
}

bool DeviceManager::CopyOneFile(Path& source, Path& target) {
  // Straight on the two devices: these opens are not announced.
  DeviceInterface* from = source.GetDevice();
  DeviceInterface* to = target.GetDevice();
  char resolved[kPathSize];
  Str::Copy(resolved, source.GetResolvedPath(), sizeof(resolved));
  File* in = from->OpenFile(resolved, source.GetNameLength(), File::READ);
  if (!in) return false;
  Str::Copy(resolved, target.GetResolvedPath(), sizeof(resolved));
  // CREATE without APPEND makes DiskDevice start from an empty file, so no old bytes remain behind
  // a shorter copy. It also lets OpenFile create missing parent directories.
  File* out = to->OpenFile(resolved, target.GetNameLength(), File::WRITE | File::CREATE);
  if (!out) {
    from->CloseFile(in);
    return false;
  }
  const bool ok = CopyStream(in, out);
  // Files go back to the device that opened them, which holds them in its list of open files and
  // frees them from its allocator.
  from->CloseFile(in);
  to->CloseFile(out);
  return ok;
}

bool DeviceManager::CopyTree(Path& source, Path& target) {
  if (!Bind(source) || !Bind(target)) return false;
  DeviceInterface* from = source.GetDevice();
  if (!from->IsDirectory(source)) return CopyOneFile(source, target);
  DeviceInterface* to = target.GetDevice();
  if (!to->Exists(target) && !to->CreateDirectories(target)) return false;
  PathIterator* it = from->OpenDirectory(source, nullptr);
  if (!it) return false;
  // Every entry is tried; any failure makes the whole copy fail, so that a
  // move does not delete a source that was not copied in full.
  bool ok = true;
  for (bool valid = it->IsValid(); valid; valid = it->Next()) {
    Path* entry = it->GetPath();
    char part[kPathSize];
    if (!entry || !Bind(*entry) || !LastPart(*entry, part, sizeof(part))) {
      ok = false;
      continue;
    }
    // A fresh copy for each entry: appending to target itself would pile up the names of earlier
    // entries.
    Path child = target;
    child.Append(part);
    if (!CopyTree(*entry, child)) ok = false;
  }
  from->CloseDirectory(it);
  return ok;
}

bool DeviceManager::CrossDeviceCopy(Path& source, Path& target) {
  // A name may be appended below, so the work is done on a clone and the caller's target stays
  // unchanged. From here on the clone has to be released before returning.
  Path* clone = target.Clone();
  if (!clone) return false;
  if (!source.GetDevice()->IsDirectory(source) && Bind(*clone) && clone->GetDevice()->Exists(*clone) &&
      clone->GetDevice()->IsDirectory(*clone)) {
    char part[kPathSize];
    if (LastPart(source, part, sizeof(part))) clone->Append(part);
  }
  const bool ok = CopyTree(source, *clone);
  clone->Release();
  return ok;
}

// Settles what the target means before choosing how to copy. A file aimed at an existing directory
// goes inside it under its own name; a directory is merged into an existing directory, but refused
// with BadParameter if the target is a file. One device then does the work itself, while two
// devices need a copy by streams.
bool DeviceManager::CopyOrMove(Path& source, Path& target, bool move) {
  if (!Bind(source) || !Bind(target)) return false;
  DeviceInterface* from = source.GetDevice();
  DeviceInterface* to = target.GetDevice();
  if (!from->Exists(source)) {
    SetError(Error::NotFound);
    return false;
  }
  const bool targetExists = to->Exists(target);
  // Declared at this level because finalTarget may point to it until the end of the method.
  Path extended;
  Path* finalTarget = &target;
  if (from->IsDirectory(source)) {
    if (!targetExists) {
      if (!to->CreateDirectories(target)) return false;
    } else if (!to->IsDirectory(target)) {
      SetError(Error::BadParameter);
      return false;
    }
  } else if (targetExists) {
    if (to->IsDirectory(target)) {
      char part[kPathSize];
      if (!LastPart(source, part, sizeof(part))) return false;
      extended = target;
      extended.Append(part);
      if (!Bind(extended)) return false;
      finalTarget = &extended;
      if (to->Exists(extended) && !to->Delete(extended)) return false;
    } else if (!to->Delete(target)) {
      return false;
    }
  }
  if (from == finalTarget->GetDevice()) return move ? from->Move(source, *finalTarget) : from->Copy(source, *finalTarget);
  if (!CrossDeviceCopy(source, *finalTarget)) return false;
  // The source is deleted after the copy has reported full success, so a failed move across
  // devices leaves it in place.
  return move ? from->Delete(source) : true;
}

bool DeviceManager::Copy(Path& source, Path& target) { return CopyOrMove(source, target, false); }
bool DeviceManager::Move(Path& source, Path& target) { return CopyOrMove(source, target, true); }
bool DeviceManager::Copy(const char* source, const char* target) {
  Path s(source);
  Path t(target);
  return Copy(s, t);
}
bool DeviceManager::Move(const char* source, const char* target) {
  Path s(source);
  Path t(target);
  return Move(s, t);
}

// Writes at the target's current position and leaves the target open for the caller. The source is
// opened and closed through the manager, unlike in CopyOneFile.
bool DeviceManager::CopyPathToFile(Path& path, File* target) {
  if (!target || !Exists(path) || IsDirectory(path)) return false;
  File* source = OpenFile(path, File::READ);
  if (!source) return false;
  const bool ok = CopyStream(source, target);
  CloseFile(source);
  return ok;
}

// Takes the bytes from the source's current position on, not from its start, and leaves the source
// open. A missing path is fine because of CREATE, but a directory is refused.
bool DeviceManager::CopyFileToPath(File* source, Path& path) {
  if (!source || !Bind(path)) return false;
  if (path.GetDevice()->Exists(path) && path.GetDevice()->IsDirectory(path)) return false;
  File* target = OpenFile(path, File::WRITE | File::CREATE);
  if (!target) return false;
  const bool ok = CopyStream(source, target);
  CloseFile(target);
  return ok;
}

bool DeviceManager::CopyPathToPath(const char* source, const char* target) {
  File* in = OpenFile(source, File::READ);
  File* out = OpenFile(target, File::WRITE | File::CREATE);
  bool ok = false;
  // Both opens must have succeeded before a byte is copied; otherwise ok stays false.
  if (in && out) ok = CopyStream(in, out);
  CloseFile(in);
  CloseFile(out);
  return ok;
}

}  // namespace Tollix
