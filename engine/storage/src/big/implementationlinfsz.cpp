/*
 * Serves files out of compressed containers in a data folder. Open scans the folder, reads its
 * data file and mounts the common groups, leaving a readable reason behind when it fails. Each
 * container has one CompressedVazIzirSys, created by its first mount, shared by later ones and
 * dropped with the last reference; each mounted group maps its keys to the container's index in
 * m_Records. FindKey joins the two: it searches the groups for the index, then takes a reference
 * on the system behind it. Groups, reference counts and systems each have their own mutex.
 */
#include "storage/big/implementationlinfsz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/com/registry.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/platform/folders.h"
#include "kernel/stream/memorystream.h"
#include "storage/big/datafolder.h"
#include "storage/big/implementationlinfszda.h"
#include "storage/big/stagingpreloader.h"
#include "storage/big/vazizirfiles.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "implementationtext.h"

namespace big {

com::ClassDescriptor g_ImplementationLinFSZDescriptor =
    com::MakeDescriptor<ImplementationLinFSZ>("big::ImplementationLinFSZ");

ImplementationLinFSZ::~ImplementationLinFSZ() { Close(); }

com::ClassDescriptor* ImplementationLinFSZ::GetClassDescriptor() const { return &g_ImplementationLinFSZDescriptor; }

namespace {

// A folder or container as the start-up log shows it: the absolute path
// the user can look up.
std::string ShownPath(const std::string& path) {
  char shown[512];
  return SYS_PathForLog(path.c_str(), shown, sizeof(shown));
}

}  // namespace

bool ImplementationLinFSZ::Open(const char* name) {
  Close();
  m_OpenFailure.clear();
  if (!MakeDataFolderPath(m_BasePath, name, &m_Path)) {
    m_OpenFailure = std::string("folder name \"") + name + "\" refused";
    return false;
  }
  m_RootKey = InvalidKey;
  m_Info = DataInfo();
  if (!Scan() || !ReadDataInfo()) {
    // An empty record list means the scan found nothing; otherwise it was the data file that could
    // not be read.
    m_OpenFailure = m_Records.empty() ? "no " + std::string(kPackedFolderExtension) + " container in " + ShownPath(m_Path)
                                      : ShownPath(m_Path + "data.inf") + " is missing or unreadable";
    m_Records.clear();
    return false;
  }
  for (GroupKind kind : {kGroupGen, kGroupVideo, kGroupSndStream}) {
    // Cleared for each kind, so that after a failure an empty m_Damaged means the container is
    // missing, and a filled one names the damaged file of this kind.
    m_Damaged.clear();
    if (!MountGroup(InvalidKey, kind)) {
      m_OpenFailure = m_Damaged.empty() ? "container " +
                                              ShownPath(m_Path + GroupBaseName(InvalidKey, kind) +
                                                        kPackedFolderExtension) +
                                              " is missing"
                                        : "container " + ShownPath(m_Damaged) + " is damaged";
      // Close does not touch m_OpenFailure, so the reason can still be fetched with GetOpenFailure
      // afterwards.
      Close();
      return false;
    }
  }
  MountGroup(InvalidKey, kGroupMip0);
  return true;
}

void ImplementationLinFSZ::GetOpenFailure(char* buffer, uint32_t size) { CopyText(m_OpenFailure.c_str(), buffer, size); }

bool ImplementationLinFSZ::Scan() {
  for (const std::string& path : ScanDataFolder(m_Path, kPackedFolderExtension)) m_Records.push_back(Record{path, 0, nullptr});
  return !m_Records.empty();
}

bool ImplementationLinFSZ::ReadDataInfo() { return ReadDataInfoFile(m_Path, &m_Info); }

void ImplementationLinFSZ::Close() {
  // Unmounting needs the records for its releases, so they are cleared only after it. The part
  // counters go back to 0 so that the next Open looks for parts from the start.
  while (UnmountGroup()) {
  }
  std::lock_guard<std::mutex> lock(m_ReleaseMutex);
  for (Record& r : m_Records) {
    ReleaseCompressedSys(r.mp_Sys);
    r.mp_Sys = nullptr;
  }
  m_Records.clear();
  for (uint32_t& counter : mau32_PartCounters) counter = 0;
}

void ImplementationLinFSZ::GetName(char* buffer, uint32_t size) { CopyText(m_Info.m_Name.c_str(), buffer, size); }

void ImplementationLinFSZ::GetPath(char* buffer, uint32_t size) { CopyText(m_Path.c_str(), buffer, size); }

void ImplementationLinFSZ::GetDescription(char* buffer, uint32_t size) {
  CopyText(("LinFS in directory " + m_Path).c_str(), buffer, size);
}

Key* ImplementationLinFSZ::GetRootKey(Key* out) {
  *out = m_RootKey;
  return out;
}

void ImplementationLinFSZ::Acquire(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  if (index < m_Records.size()) ++m_Records[index].mu32_References;
}

// The last reference drops the compressed system. m_ReleaseMutex is taken while m_RefMutex is
// held, so code that needs both must lock them in this order or risk a deadlock.
void ImplementationLinFSZ::Release(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  if (index >= m_Records.size() || m_Records[index].mu32_References == 0) return;
  if (--m_Records[index].mu32_References != 0) return;
  std::lock_guard<std::mutex> release(m_ReleaseMutex);
  ReleaseCompressedSys(m_Records[index].mp_Sys);
  m_Records[index].mp_Sys = nullptr;
}

uint32_t ImplementationLinFSZ::GetReferenceCount(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  return index < m_Records.size() ? m_Records[index].mu32_References : 0;
}

uint32_t ImplementationLinFSZ::GetMountedCount() {
  std::lock_guard<std::mutex> lock(m_MountMutex);
  return static_cast<uint32_t>(m_Groups.size());
}

bool ImplementationLinFSZ::MountFile(const std::string& fileName) {
  uint32_t index = 0;
  while (index < m_Records.size() && !EqualNoCase(m_Records[index].m_Path, m_Path + fileName)) ++index;
  if (index == m_Records.size()) return false;
  Acquire(index);
  CompressedVazIzirSys* sys = nullptr;
  {
    // The lock must end with this block, because the failure paths below call Release, which takes
    // it again. The reference from Acquire keeps the system in its record after that.
    std::lock_guard<std::mutex> release(m_ReleaseMutex);
    Record& record = m_Records[index];
    if (!record.mp_Sys) record.mp_Sys = new CompressedVazIzirSys(record.m_Path.c_str(), kLinFSZAccessClass.mi32_CacheIndex,
                                                              kLinFSZAccessClass.mu32_Priority,
                                                              kLinFSZAccessClass.mu32_CacheSizeMb,
                                                              kLinFSZAccessClass.mu32_ReadAhead, 0);
    sys = record.mp_Sys;
  }
  // A damaged container is no VazIzir: it mounts nothing.
  if (!sys->IsOpen()) {
    m_Damaged = m_Records[index].m_Path;
    Release(index);
    return false;
  }
  auto group = std::make_unique<Group>();
  group->mu32_Index = index;
  DynArray keys;
  bool listed = group->m_Keys.Reset(2, InvalidKey) && sys->GetArchive()->ListKeys(&keys);
  // The loop stops at the first key that cannot be inserted; the partly filled table is then
  // thrown away and the container is treated as damaged.
  for (uint32_t i = 0; listed && i < keys.GetCount(); ++i)
    listed = group->m_Keys.Insert(*static_cast<const Key*>(keys.GetAt(i)), index);
  if (!listed) {
    m_Damaged = m_Records[index].m_Path;
    Release(index);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_MountMutex);
  // The first container with a valid root key decides and later mounts leave it alone, unlike
  // PlainFolderSystem::MountFile, where the latest one does.
  if (m_RootKey == InvalidKey) {
    Key root = InvalidKey;
    m_RootKey = *sys->GetRootKey(&root);
  }
  m_Groups.push_back(std::move(group));
  return true;
}

bool ImplementationLinFSZ::MountGroup(Key key, GroupKind kind) {
  const std::string base = GroupBaseName(key, kind);
  if (MountFile(base + kPackedFolderExtension)) return true;
  // Kinds from 5 up share the counter of kGroupGen. The counter holds the last part mounted, not
  // the next: after parts 0 to 2 it is 2, and the next call for that slot begins at part 2.
  // kGroupWor begins at 0 each time.
  const uint32_t slot = kind < 5 ? kind : static_cast<uint32_t>(kGroupGen);
  const uint32_t first = kind == kGroupWor ? 0 : mau32_PartCounters[slot];
  uint32_t n = first;
  bool mounted = false;
  while (MountFile(base + "_" + std::to_string(n) + kPackedFolderExtension)) {
    mau32_PartCounters[slot] = n;
    mounted = true;
    ++n;
  }
  // A counter above 0 shows that an earlier call mounted parts, so the group counts as mounted
  // even if this call added none.
  return mounted || first != 0;
}

bool ImplementationLinFSZ::UnmountGroup() {
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(m_MountMutex);
    if (m_Groups.empty()) return false;
    index = m_Groups.back()->mu32_Index;
    // The group is gone from lookups before its reference is released, so no new search can find a
    // key through it.
    m_Groups.pop_back();
  }
  Release(index);
  return true;
}

// Searches from the newest group back, so a later mount overrides earlier ones, and gives the
// record index or -1.
int32_t ImplementationLinFSZ::Lookup(Key key) {
  if (key == InvalidKey) return -1;
  std::lock_guard<std::mutex> lock(m_MountMutex);
  for (size_t g = m_Groups.size(); g-- > 0;) {
    if (const uint32_t* index = m_Groups[g]->m_Keys.Find(key)) return static_cast<int32_t>(*index);
  }
  return -1;
}

// The reference is added under the mutex that Release needs to drop the system, so the system
// cannot go away between reading the pointer and AddRef. The caller has to give the reference
// back.
CompressedVazIzirSys* ImplementationLinFSZ::TakeSys(uint32_t index) {
  std::lock_guard<std::mutex> release(m_ReleaseMutex);
  CompressedVazIzirSys* sys = index < m_Records.size() ? m_Records[index].mp_Sys : nullptr;
  if (sys) sys->AddRef();
  return sys;
}

// On success the caller owns a reference on *sys; on failure *sys is null and *file is not
// written. If the container is unmounted between the two steps, TakeSys finds no system and the
// key counts as not found.
bool ImplementationLinFSZ::FindKey(Key key, CompressedVazIzirSys** sys, uint32_t* file) {
  const int32_t index = Lookup(key);
  *sys = index < 0 ? nullptr : TakeSys(static_cast<uint32_t>(index));
  if (!*sys) return false;
  *file = (*sys)->FindFile(key);
  return true;
}

}  // namespace big
