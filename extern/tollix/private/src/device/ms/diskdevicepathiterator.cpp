/*
 * Walks the entries of a directory with the Win32 find calls and keeps those that match a name
 * pattern. The constructor opens the search and moves to a first match, and Next carries on from
 * there until the search runs out. One cloned Path is rewritten for each entry, so the pointer
 * handed out by GetCurrent changes with the next step and dies with the iterator.
 */
#include "tollix/core/assert.h"
#include "tollix/device/diskdevice.h"
#include "tollix/string/str.h"
#include "win32/file.h"
#include "device/pathtext.h"

namespace Tollix {

using PathText::kPathSize;
using PathText::EndsWith;

DiskDevicePathIterator::DiskDevicePathIterator(Path& directory, const char* pattern)
    : m_pPath(directory.Clone()), m_Search(win32::INVALID_HANDLE_VALUE) {
  m_Prefix = String(directory.CStr());
  if (!EndsWith(directory.CStr(), '\\') && !EndsWith(directory.CStr(), ':')) m_Prefix.Append("\\");
  if (pattern) m_Pattern = String(pattern);
  char search[kPathSize];
  // The search runs on the resolved path, while reported entries start with the directory's own
  // text from m_Prefix. It asks for everything, since m_Pattern is applied by MatchPattern.
  Str::Copy(search, directory.GetResolvedPath(), sizeof(search));
  Str::Concat(search, EndsWith(search, '\\') ? "*.*" : "\\*.*", sizeof(search));
  win32::WIN32_FIND_DATAA data;
  m_Search = win32::FindFirstFileA(search, &data);
  if (m_Search == win32::INVALID_HANDLE_VALUE) return;
  for (;;) {
    const bool matches = m_Pattern.IsEmpty() || DiskDevice::MatchPattern(m_Pattern.CStr(), data.cFileName);
    if (data.cFileName[0] != '.' && matches) {
      SetCurrent(data.cFileName);
      return;
    }
    if (!win32::FindNextFileA(m_Search, &data)) break;
  }
  win32::FindClose(m_Search);
  m_Search = win32::INVALID_HANDLE_VALUE;
}

DiskDevicePathIterator::~DiskDevicePathIterator() {
  if (m_Search != win32::INVALID_HANDLE_VALUE) win32::FindClose(m_Search);
  if (m_pPath) m_pPath->Release();
}

void DiskDevicePathIterator::SetCurrent(const char* name) {
  String entry = m_Prefix;
  entry.Append(name);
  if (m_pPath) m_pPath->Set(entry.CStr());
  m_Valid = true;
}

bool DiskDevicePathIterator::Next() {
  if (!TOLLIX_ASSERT(m_Valid)) return false;
  win32::WIN32_FIND_DATAA data;
  while (m_Search != win32::INVALID_HANDLE_VALUE && win32::FindNextFileA(m_Search, &data)) {
    if (m_Pattern.IsEmpty() || DiskDevice::MatchPattern(m_Pattern.CStr(), data.cFileName)) {
      SetCurrent(data.cFileName);
      return true;
    }
  }
  // Closes the handle as soon as the search ends; the reset value keeps the destructor from
  // closing it again.
  if (m_Search != win32::INVALID_HANDLE_VALUE) win32::FindClose(m_Search);
  m_Search = win32::INVALID_HANDLE_VALUE;
  m_Valid = false;
  return false;
}

bool DiskDevicePathIterator::GetCurrent(Path** path) {
  if (path) *path = m_Valid ? m_pPath : nullptr;
  return m_Valid;
}

}  // namespace Tollix
