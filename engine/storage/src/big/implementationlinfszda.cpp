/*
 * Serves files by key from a folder of packed archives that are mounted in groups. Open scans the
 * folder into m_Records and mounts the groups in order; a record's file system is created by its
 * first mount and dropped with its last reference. A lookup searches the groups' key tables under
 * m_MountMutex, then takes a counted file system from m_Records under m_RefMutex. These two
 * mutexes are taken one after the other, not nested.
 */
#include "storage/big/implementationlinfszda.h"

#include <cstdio>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "storage/big/stagingpreloader.h"
#include "storage/big/vazizirfiles.h"
#include "win32/crtstring.h"
#include "implementationtext.h"

namespace big {

com::ClassDescriptor g_ImplementationLinFSZDADescriptor =
    com::MakeDescriptor<ImplementationLinFSZDA>("big::ImplementationLinFSZDA");

AccessClass AccessClassOf(const std::string& path) {
  struct Row {
    const char* prefix;
    AccessClass access;
  };
  static const Row kRows[] = {
      {"SndStream_", {1, 2, 1, 4}}, {"Mip0_", {2, 2, 2, 3}}, {"Video_", {3, 3, 0, 5}},
      {"Gen_", {0, 3, 5, 3}},       {"Wor_", {0, 3, 5, 3}},  {"Patch", {0, 3, 5, 3}},
  };
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The first row whose prefix matches wins, ignoring case, and only the part after the last
  // separator is compared. "data/mip0_2.lin.bfz" is tested as "mip0_2.lin.bfz" and gets {2, 2, 2,
  // 3}. "Patch" has no underscore, so it covers both the single file and the numbered parts.
  for (const Row& row : kRows) {
    const size_t length = std::char_traits<char>::length(row.prefix);
    if (name.size() >= length && win32::_strnicmp(name.c_str(), row.prefix, length) == 0) return row.access;
  }
  return AccessClass{0, 0, 5, 3};
}

ImplementationLinFSZDA::ImplementationLinFSZDA() { InstallArchiveWarmUp(this); }

ImplementationLinFSZDA::~ImplementationLinFSZDA() {
  // The warm-up is removed before Close starts to release the archives it could pick.
  RemoveArchiveWarmUp(this);
  Close();
}

// The caller must hold m_RefMutex, because the result is a plain pointer into a record that
// Release could empty. Records without a file system, the failed archive and paths that begin with
// W in either case are passed over.
CompressedVazIzirArchive* ImplementationLinFSZDA::FindWarmUpArchive(const CompressedVazIzirArchive* failed) {
  for (const Record& r : m_Records) {
    CompressedVazIzirArchive* archive = r.mp_Sys ? r.mp_Sys->GetArchive() : nullptr;
    if (!archive || archive == failed || r.m_Path.empty() || r.m_Path[0] == 'W' || r.m_Path[0] == 'w') continue;
    return archive;
  }
  return nullptr;
}

CompressedVazIzirArchive* ImplementationLinFSZDA::WarmUpArchiveFor(const CompressedVazIzirArchive* failed) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  return FindWarmUpArchive(failed);
}

void ImplementationLinFSZDA::ReadOtherArchive(const CompressedVazIzirArchive* failed) {
  // 1 << 20 bytes is 1 MiB, so the four reads below cover offsets 0, 1, 2 and 3 MiB.
  constexpr size_t kPiece = size_t{1} << 20;
  // Under the reference mutex, so that the archive cannot be released
  // while it is read. Only when it is free: a thread releasing a VazIzir
  // holds it while it waits for the block loader, whose thread is the
  // caller here, so waiting for it could hold both for ever. The warm-up
  // is then skipped.
  std::unique_lock<std::mutex> lock(m_RefMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  CompressedVazIzirArchive* other = FindWarmUpArchive(failed);
  if (!other) return;
  // One buffer serves the four reads, as their content is not used. Memory from the aligned new
  // has to go back through the delete with the same alignment.
  void* scratch = ::operator new(kPiece, std::align_val_t{64}, std::nothrow);
  if (!scratch) return;
  // Short reads at the end of a small archive are expected: the reads are
  // only there to keep the drive busy.
  for (uint64_t piece = 0; piece < 4; ++piece)
    other->Read(piece * kPiece, scratch, kPiece, CompressedVazIzirArchive::kReadHeader);
  ::operator delete(scratch, std::align_val_t{64});
}

com::ClassDescriptor* ImplementationLinFSZDA::GetClassDescriptor() const { return &g_ImplementationLinFSZDADescriptor; }

// Closes first, so that an open object can be opened again. Once the scan has filled m_Records, a
// failure goes through Close, which drops the records and the groups mounted so far.
bool ImplementationLinFSZDA::Open(const char* name) {
  Close();
  if (!MakeDataFolderPath(m_BasePath, name, &m_Path)) return false;
  for (const std::string& path : ScanDataFolder(m_Path, kPackedFolderExtension)) m_Records.push_back(Record{path, 0, nullptr});
  if (m_Records.empty() || !ReadDataInfoFile(m_Path, &m_Info)) {
    Close();
    return false;
  }
  // The patch: one file, or its parts from 0 until one is missing, as one
  // group, the oldest, so that it wins every lookup.
  Group patch;
  // The numbered parts are tried only when the single file does not mount. With Patch_0, Patch_1
  // and Patch_3 present, the loop stops at the missing Patch_2 and mounts two parts.
  if (!MountInto(patch, std::string("Patch") + kPackedFolderExtension))
    for (uint32_t n = 0; MountInto(patch, "Patch_" + std::to_string(n) + kPackedFolderExtension); ++n) {
    }
  {
    // An empty patch group is pushed too, so position 0 belongs to the patch whether or not there
    // is one.
    std::lock_guard<std::mutex> lock(m_MountMutex);
    m_Groups.push_back(std::move(patch));
  }
  // These two groups are required, while the results of the two mounted at the end are ignored.
  if (!MountGroup(InvalidKey, kGroupGen) || !MountGroup(InvalidKey, kGroupVideo)) {
    Close();
    return false;
  }
  // Record 0 is the first path of the scan, not the first mounted file. It has a file system only
  // if a group mounted so far refers to it; otherwise m_RootKey stays as Close left it.
  if (CompressedVazIzirSys* first = GetSys(0)) {
    Key root = InvalidKey;
    m_RootKey = *first->GetRootKey(&root);
  }
  MountGroup(InvalidKey, kGroupSndStream);
  MountGroup(InvalidKey, kGroupMip0);
  return true;
}

// The groups go first, without the lock: UnmountGroup reaches Release, which locks m_RefMutex
// itself, and a std::mutex cannot be locked twice by one thread.
void ImplementationLinFSZDA::Close() {
  while (UnmountGroup()) {
  }
  std::lock_guard<std::mutex> lock(m_RefMutex);
  for (Record& r : m_Records) ReleaseCompressedSys(r.mp_Sys);
  m_Records.clear();
  m_RootKey = InvalidKey;
}

// Adds no reference, unlike TakeSys, so the caller depends on a mounted group to keep the file
// system alive.
CompressedVazIzirSys* ImplementationLinFSZDA::GetSys(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  return index < m_Records.size() ? m_Records[index].mp_Sys : nullptr;
}

// Success leaves one reference on the record, owned by the new member of the group. Each failure
// after the count was raised gives it back through Release, so a file system that did not open is
// dropped and a later mount creates a new one.
bool ImplementationLinFSZDA::MountInto(Group& group, const std::string& fileName) {
  std::vector<std::string> paths;
  for (const Record& r : m_Records) paths.push_back(r.m_Path);
  const int32_t found = FindScanned(paths, m_Path, fileName);
  if (found < 0) return false;
  const uint32_t index = static_cast<uint32_t>(found);
  CompressedVazIzirSys* sys = nullptr;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(m_RefMutex);
    Record& record = m_Records[index];
    // True only when the count goes from 0 to 1. A second group that mounts the same file raises
    // it to 2 and gets a member without a key table.
    first = record.mu32_References++ == 0;
    if (!record.mp_Sys) {
      const AccessClass a = AccessClassOf(record.m_Path);
      record.mp_Sys = new CompressedVazIzirSys(record.m_Path.c_str(), a.mi32_CacheIndex, a.mu32_Priority,
                                               a.mu32_CacheSizeMb, a.mu32_ReadAhead, 0, /*withNames=*/true);
    }
    sys = record.mp_Sys;
  }
  if (!sys->IsOpen()) {
    Release(index);
    return false;
  }
  Member member{index, nullptr};
  // The keys stay with the group that referenced the VazIzir first.
  if (first) {
    member.mp_Keys = std::make_unique<HashMapU32<uint32_t>>();
    DynArray keys;
    // The table maps a key to the record's index, which is what FindKey passes to TakeSys. The
    // flag carries the first failure out of the loop.
    bool listed = member.mp_Keys->Reset(2, InvalidKey) && sys->GetArchive()->ListKeys(&keys);
    for (uint32_t i = 0; listed && i < keys.GetCount(); ++i)
      listed = member.mp_Keys->Insert(*static_cast<const Key*>(keys.GetAt(i)), index);
    if (!listed) {
      Release(index);
      return false;
    }
  }
  group.push_back(std::move(member));
  return true;
}

// The archives are opened and their keys listed before m_MountMutex is taken, so lookups do not
// wait for that work.
bool ImplementationLinFSZDA::MountGroup(Key key, GroupKind kind) {
  const std::string base = GroupBaseName(key, kind);
  Group group;
  if (!MountInto(group, base + kPackedFolderExtension))
    for (uint32_t n = 0; MountInto(group, base + "_" + std::to_string(n) + kPackedFolderExtension); ++n) {
    }
  const bool mounted = !group.empty();
  std::lock_guard<std::mutex> lock(m_MountMutex);
  m_Groups.push_back(std::move(group));  // pushed even when empty, as one unmount pops it
  return mounted;
}

// The group leaves m_Groups first, so new lookups no longer find its keys, and its records are
// released after m_MountMutex is free.
bool ImplementationLinFSZDA::UnmountGroup() {
  Group group;
  {
    std::lock_guard<std::mutex> lock(m_MountMutex);
    if (m_Groups.empty()) return false;
    group = std::move(m_Groups.back());
    m_Groups.pop_back();
  }
  for (const Member& m : group) Release(m.mu32_Index);
  return true;
}

// The record itself stays with its path when the last reference goes, so the file can be mounted
// again. An index out of range or a count of zero is ignored.
void ImplementationLinFSZDA::Release(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  if (index >= m_Records.size() || m_Records[index].mu32_References == 0) return;
  if (--m_Records[index].mu32_References != 0) return;
  ReleaseCompressedSys(m_Records[index].mp_Sys);
  m_Records[index].mp_Sys = nullptr;
}

uint32_t ImplementationLinFSZDA::GetMountedCount() {
  std::lock_guard<std::mutex> lock(m_MountMutex);
  return static_cast<uint32_t>(m_Groups.size());
}

CompressedVazIzirSys* ImplementationLinFSZDA::TakeSys(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  CompressedVazIzirSys* sys = index < m_Records.size() ? m_Records[index].mp_Sys : nullptr;
  // Counted while the mutex is still held; otherwise another thread could release the last
  // reference between reading the pointer and using it.
  if (sys) sys->AddRef();
  return sys;
}

// On true the caller owns a reference to *sys and must give it back with ReleaseCompressedSys. If
// the group is unmounted between the two locks and the record is emptied, TakeSys returns null and
// the key counts as not found.
bool ImplementationLinFSZDA::FindKey(Key key, CompressedVazIzirSys** sys, uint32_t* file) {
  *sys = nullptr;
  if (key == InvalidKey) return false;
  int32_t index = -1;
  {
    std::lock_guard<std::mutex> lock(m_MountMutex);
    // Oldest group first: the patch wins.
    for (size_t g = 0; g < m_Groups.size() && index < 0; ++g)
      for (const Member& m : m_Groups[g])
        if (const uint32_t* found = m.mp_Keys ? m.mp_Keys->Find(key) : nullptr) {
          // The break leaves only the inner loop; the outer one ends because index is no longer
          // negative.
          index = static_cast<int32_t>(*found);
          break;
        }
  }
  *sys = index < 0 ? nullptr : TakeSys(static_cast<uint32_t>(index));
  if (!*sys) return false;
  *file = (*sys)->FindFile(key);
  return true;
}

bool ImplementationLinFSZDA::GetDiskLocation(Key key, DiskAccess::GenericScheduler** scheduler, uint32_t location[3]) {
  CompressedVazIzirSys* sys = nullptr;
  uint32_t file = kInvalidFileHandle;
  if (!FindKey(key, &sys, &file)) return false;
  *scheduler = m_Schedulers.Get(sys->GetName());
  // The location is the key itself with two zeros, not an offset on the disk. The scheduler is
  // chosen by the archive's name, which is read before the reference is given back.
  location[0] = key;
  location[1] = location[2] = 0;
  ReleaseCompressedSys(sys);
  return true;
}

bool ImplementationLinFSZDA::HasExtension(Key key, const char* extension) {
  CompressedVazIzirSys* sys = nullptr;
  uint32_t file = kInvalidFileHandle;
  if (!FindKey(key, &sys, &file)) return false;
  const bool has = sys->HasExtension(file, extension);
  ReleaseCompressedSys(sys);
  return has;
}

void ImplementationLinFSZDA::GetName(char* buffer, uint32_t size) { CopyText(m_Info.m_Name, buffer, size); }
void ImplementationLinFSZDA::GetPath(char* buffer, uint32_t size) { CopyText(m_Path, buffer, size); }
void ImplementationLinFSZDA::GetDescription(char* buffer, uint32_t size) {
  CopyText("LinFS in directory " + m_Path, buffer, size);
}
Key* ImplementationLinFSZDA::GetRootKey(Key* out) {
  *out = m_RootKey;
  return out;
}

}  // namespace big
