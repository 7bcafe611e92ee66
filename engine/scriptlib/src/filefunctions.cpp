// IO_File: plain files for scripts; IO_VazIzir: 32-bit reads from a
// VazIzir resource; BIG_: the VazIzir browsing names, which browse nothing.
//
// Scripts hold files as handles into a table of at most 64 open files:
// {generation << 7 | slot + 1}, so a stale, closed or made-up handle names
// no file (reads give 0 or -1, writes write nothing). Paths come from
// script text: a relative path resolves under the data folder, an absolute
// one must lie under the data folder or the executable's folder, and ".."
// components are refused, so no script reaches outside those two folders.
#include "scriptlib/filefunctions.h"

#include <cstring>
#include <string>

#include "scriptlib/autowrap.h"
#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/platform/folders.h"
#include "kernel/platform/sysfile.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/text/textroutines.h"
#include "script/scriptword.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace scriptfiles {

using script::Word;

constexpr uint32_t kMaxOpenFiles = 64;
constexpr uint32_t kSlotBits = 7;            // slot + 1 in 1 .. 64
constexpr uint32_t kGenerationMask = 0xFFFFFF;  // keeps handles positive
constexpr uint32_t kPathMax = 260;
constexpr uint32_t kInvalidDir = 0xFFFFFFFF;

struct OpenFile {
  win32::HANDLE m_File = win32::INVALID_HANDLE_VALUE;
  uint32_t mu32_Generation = 1;
  bool mb_Open = false;
  std::string m_Path;  // for the log, when a write fails
};

// Everything the library keeps: the file table, the one VazIzir read
// stream and the executable path text (in the engine's window, since
// scripts get its word).
struct State {
  OpenFile ma_Files[kMaxOpenFiles];
  ResourceStream* mp_VazIzirReadStream = nullptr;
  char* mpsz_ExePath = nullptr;
  // A read-only data folder fails every report a script writes: the first
  // failure of a run is logged, the rest would only repeat it.
  bool mb_WriteFailureLogged = false;
};

State& GetState() {
  static State s_State;
  return s_State;
}

OpenFile* Lookup(int32_t handle) {
  if (handle <= 0) return nullptr;
  const uint32_t h = static_cast<uint32_t>(handle);
  const uint32_t slot = (h & ((1u << kSlotBits) - 1)) - 1;
  if (slot >= kMaxOpenFiles) return nullptr;
  OpenFile& file = GetState().ma_Files[slot];
  return file.mb_Open && file.mu32_Generation == (h >> kSlotBits) ? &file : nullptr;
}

void NoteWriteFailure(const std::string& path) {
  State& s = GetState();
  if (s.mb_WriteFailureLogged) return;
  s.mb_WriteFailureLogged = true;
  char shown[kPathMax];
  APP_Log("Script file %s cannot be written", SYS_PathForLog(path.c_str(), shown, sizeof(shown)));
}

// A handle for a newly opened file; 0 (and the file closed) when 64 files
// are open already.
int32_t Adopt(win32::HANDLE handle, const std::string& path) {
  if (handle == win32::INVALID_HANDLE_VALUE) return 0;
  State& s = GetState();
  for (uint32_t i = 0; i < kMaxOpenFiles; ++i) {
    OpenFile& file = s.ma_Files[i];
    if (file.mb_Open) continue;
    file.m_File = handle;
    file.mb_Open = true;
    file.m_Path = path;
    return static_cast<int32_t>(file.mu32_Generation << kSlotBits | (i + 1));
  }
  win32::CloseHandle(handle);
  return 0;
}

void Release(OpenFile* file) {
  win32::CloseHandle(file->m_File);
  file->m_File = win32::INVALID_HANDLE_VALUE;
  file->mb_Open = false;
  file->m_Path.clear();
  file->mu32_Generation = (file->mu32_Generation & kGenerationMask) + 1;
  if (file->mu32_Generation > kGenerationMask) file->mu32_Generation = 1;
}

// ---- paths ----

std::string ForwardSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string DataFolder() {
  big::Interface* bigs = big::g_pInterface;
  if (bigs == nullptr) return {};
  char buffer[kPathMax] = {};
  bigs->GetPath(buffer, sizeof(buffer));
  buffer[kPathMax - 1] = 0;
  return buffer[0] != 0 ? WithTrailingSlash(ForwardSlashes(buffer)) : std::string();
}

std::string ExeFolder() {
  char buffer[kPathMax] = {};
  return APP_MakeExePath("", buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':');
}

bool HasParentComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

bool IsUnder(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// The file path a script's text names, or false when the text is not
// readable, too long, climbs with "..", or lies outside both folders.
bool ResolvePath(Word text, std::string* out) {
  const char* p = static_cast<const char*>(script::FromWord(text));
  if (p == nullptr) return false;
  size_t n = 0;
  while (n < kPathMax && p[n] != 0) ++n;
  if (n == 0 || n == kPathMax) return false;
  const std::string path = ForwardSlashes(std::string(p, n));
  if (HasParentComponent(path)) return false;
  if (!IsAbsolute(path)) {
    const std::string data = DataFolder();
    if (data.empty()) return false;
    *out = data + path;
    return true;
  }
  if (!IsUnder(path, DataFolder()) && !IsUnder(path, ExeFolder())) return false;
  *out = path;
  return true;
}

// ---- IO_File ----

int32_t FileOpenRead(Word path) {
  std::string resolved;
  return ResolvePath(path, &resolved) ? Adopt(SYS_OpenFileRead(resolved.c_str()), resolved) : 0;
}

// A file for writing, or the failure logged (the first of the run).
int32_t AdoptForWriting(win32::HANDLE handle, const std::string& path) {
  if (handle == win32::INVALID_HANDLE_VALUE) NoteWriteFailure(path);
  return Adopt(handle, path);
}

int32_t FileOpenWrite(Word path) {
  std::string resolved;
  return ResolvePath(path, &resolved) ? AdoptForWriting(SYS_CreateFile(resolved.c_str(), false), resolved) : 0;
}

int32_t FileOpenWriteAppend(Word path) {
  std::string resolved;
  if (!ResolvePath(path, &resolved)) return 0;
  win32::HANDLE file = SYS_OpenFileReadWrite(resolved.c_str(), false);
  if (file == win32::INVALID_HANDLE_VALUE) return AdoptForWriting(SYS_CreateFile(resolved.c_str(), false), resolved);
  if (SYS_SeekFile(file, 0, 0, 2) < 0) {
    win32::CloseHandle(file);
    NoteWriteFailure(resolved);
    return 0;
  }
  return Adopt(file, resolved);
}

void FileClose(int32_t handle) {
  if (OpenFile* file = Lookup(handle)) Release(file);
}

void Write(int32_t handle, const void* bytes, uint32_t count) {
  OpenFile* file = Lookup(handle);
  if (file == nullptr || count == 0) return;
  uint32_t written = 0;
  if (!SYS_WriteFile(file->m_File, bytes, count, &written) || written != count) NoteWriteFailure(file->m_Path);
}

// All count bytes, or false (the file's end or a read error).
bool Read(int32_t handle, void* bytes, uint32_t count) {
  OpenFile* file = Lookup(handle);
  return file != nullptr && SYS_ReadFile(file->m_File, bytes, count);
}

int64_t FileGetC(int32_t handle) {
  uint8_t byte = 0;
  return Read(handle, &byte, 1) ? byte : -1;
}

void FilePutC(int32_t handle, int32_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  Write(handle, &byte, 1);
}

// Eight bytes: the value sign-extended, low byte first.
void FilePutI(int32_t handle, int32_t value) {
  uint8_t bytes[8];
  const uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(value));
  for (uint32_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(wide >> (8 * i));
  Write(handle, bytes, 8);
}

uint32_t LittleEndianWord(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Fewer than 4 bytes left read as 0.
int64_t FileGetI(int32_t handle) {
  uint8_t bytes[4];
  return Read(handle, bytes, 4) ? static_cast<int32_t>(LittleEndianWord(bytes)) : 0;
}

void FilePutF(int32_t handle, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, 4);
  const uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
  Write(handle, bytes, 4);
}

float FloatOf(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, 4);
  return value;
}

float FileGetF(int32_t handle) {
  uint8_t bytes[4];
  return Read(handle, bytes, 4) ? FloatOf(LittleEndianWord(bytes)) : 0.0f;
}

// The text's bytes without its terminator, at most 4095 of them.
void FilePutS(int32_t handle, Word text) {
  const char* p = static_cast<const char*>(script::FromWord(text));
  if (p == nullptr) return;
  uint32_t n = 0;
  while (n < 4095 && p[n] != 0) ++n;
  Write(handle, p, n);
}

void FilePutObj(int32_t, Word) {}

void FileCreateDir(Word path) {
  std::string resolved;
  if (ResolvePath(path, &resolved)) SYS_CreateDirectory(resolved.c_str());
}

// One buffer, kept: every call answers the same word.
Word FileGetExePath() {
  State& s = GetState();
  if (s.mpsz_ExePath == nullptr) {
    s.mpsz_ExePath = static_cast<char*>(mem::GetAllocator()->Alloc(kPathMax));
    if (s.mpsz_ExePath == nullptr) return 0;
    s.mpsz_ExePath[0] = 0;
  }
  APP_MakeExePath("", s.mpsz_ExePath, kPathMax);
  return script::ToWord(s.mpsz_ExePath);
}

// ---- IO_VazIzir ----

void CloseVazIzirStream() {
  State& s = GetState();
  if (s.mp_VazIzirReadStream != nullptr && big::g_pInterface != nullptr)
    big::g_pInterface->CloseFile(s.mp_VazIzirReadStream);
  s.mp_VazIzirReadStream = nullptr;
}

uint32_t VazIzirOpenWrite(int32_t, int32_t) { return big::InvalidKey; }
void VazIzirClose() {}
void VazIzirPutI(int32_t) {}
void VazIzirPutF(float) {}

// The stream it replaces is closed; a key without data leaves no stream
// (false).
int64_t VazIzirOpenRead(uint32_t key) {
  big::Interface* bigs = big::g_pInterface;
  if (bigs == nullptr) return 0;
  CloseVazIzirStream();
  ResourceStream* stream = nullptr;
  if (!bigs->OpenFile(key, &stream, 1) || stream == nullptr) return 0;
  GetState().mp_VazIzirReadStream = stream;
  return 1;
}

// Before an open, or with fewer than 4 bytes left: 0.
bool VazIzirRead(uint8_t* bytes) {
  ResourceStream* stream = GetState().mp_VazIzirReadStream;
  return stream != nullptr && stream->GetRemaining() >= 4 && stream->Read(bytes, 4) == 4;
}

int64_t VazIzirGetI() {
  uint8_t bytes[4];
  return VazIzirRead(bytes) ? static_cast<int32_t>(LittleEndianWord(bytes)) : 0;
}

float VazIzirGetF() {
  uint8_t bytes[4];
  return VazIzirRead(bytes) ? FloatOf(LittleEndianWord(bytes)) : 0.0f;
}

// ---- BIG_ ----

uint32_t InvalidDir(int32_t) { return kInvalidDir; }
uint32_t InvalidKey(int32_t) { return big::InvalidKey; }
Word NoText(int32_t) { return 0; }

using scriptlib::Row;

const AILibraryEntry kFileEntries[] = {
    Row<FileOpenRead>(180, "IO_FileOpenRead"),
    Row<FileClose>(181, "IO_FileClose"),
    Row<FileGetC>(182, "IO_FileGetC"),
    Row<FileOpenWrite>(183, "IO_FileOpenWrite"),
    Row<FilePutC>(184, "IO_FilePutC"),
    Row<FilePutI>(185, "IO_FilePutI"),
    Row<FileGetI>(186, "IO_FileGetI"),
    Row<FilePutF>(187, "IO_FilePutF"),
    Row<FileGetF>(188, "IO_FileGetF"),
    Row<FilePutS>(189, "IO_FilePutS"),
    Row<FilePutObj>(190, "IO_FilePutObj"),
    Row<FileOpenWriteAppend>(191, "IO_FileOpenWriteAppend"),
    Row<FileCreateDir>(192, "IO_FileCreateDir"),
    Row<FileGetExePath>(193, "IO_FileGetExePath"),
    Row<VazIzirOpenWrite>(200, "IO_VazIzirOpenWrite"),
    Row<VazIzirClose>(201, "IO_VazIzirClose"),
    Row<VazIzirOpenRead>(202, "IO_VazIzirOpenRead"),
    Row<VazIzirPutI>(203, "IO_VazIzirPutI"),
    Row<VazIzirPutF>(204, "IO_VazIzirPutF"),
    Row<VazIzirGetI>(205, "IO_VazIzirGetI"),
    Row<VazIzirGetF>(206, "IO_VazIzirGetF"),
};

const AILibraryEntry kBigEntries[] = {
    Row<InvalidDir>(2100, "BIG_GetNextDir"),
    Row<InvalidDir>(2101, "BIG_GetFirstSubDir"),
    Row<NoText>(2102, "BIG_GetDirName"),
    Row<InvalidDir>(2103, "BIG_GetDir"),
    Row<InvalidKey>(2104, "BIG_GetFirstFile"),
    Row<InvalidKey>(2105, "BIG_GetNextFile"),
    Row<NoText>(2106, "BIG_GetFileName"),
    Row<NoText>(2107, "BIG_GetFileExtension"),
    Row<InvalidDir>(2108, "BIG_GetParentDir"),
    Row<InvalidKey>(2109, "BIG_GetParentDirFile"),
    Row<NoText>(2110, "BIG_GetFilePath"),
};

}  // namespace scriptfiles

namespace scriptlib {

void CloseScriptFiles() {
  scriptfiles::State& s = scriptfiles::GetState();
  for (scriptfiles::OpenFile& file : s.ma_Files)
    if (file.mb_Open) scriptfiles::Release(&file);
  scriptfiles::CloseVazIzirStream();
  if (s.mpsz_ExePath != nullptr) mem::GetAllocator()->Free(s.mpsz_ExePath);
  s.mpsz_ExePath = nullptr;
  s.mb_WriteFailureLogged = false;  // the next run logs its own first failure
}

}  // namespace scriptlib

const AILibraryEntry* SCR_FileFunctions_GetTable(uint32_t* count) {
  *count = sizeof(scriptfiles::kFileEntries) / sizeof(scriptfiles::kFileEntries[0]);
  return scriptfiles::kFileEntries;
}

const AILibraryEntry* SCR_BigFunctions_GetTable(uint32_t* count) {
  *count = sizeof(scriptfiles::kBigEntries) / sizeof(scriptfiles::kBigEntries[0]);
  return scriptfiles::kBigEntries;
}
