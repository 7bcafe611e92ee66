/*
 * Serves files out of uncompressed VazIzir containers, found by scanning a data folder or listed
 * as roots in a configuration file. Each container has a record, and its place in m_Records is the
 * index that reference counts, handles, name lists and key tables all use. Mounting takes a
 * reference, reads the container's key table and pushes a group; a lookup searches the groups and
 * turns the value found into a container index, a position and a size for reading.
 * PlainFolderSystem holds this shared logic, while ImplementationLinFS reads through handles kept
 * per thread and ImplementationLinFSDA through disk access schedulers with one handle per record.
 */
#include "storage/big/implementationlinfs.h"

#include <cstdio>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "storage/big/containedname.h"
#include "storage/big/multibfconfigparser.h"
#include "storage/big/stagingpreloader.h"
#include "storage/big/vazizirfiles.h"
#include "win32/file.h"
#include "win32/thread.h"
#include "implementationtext.h"

namespace big {

com::ClassDescriptor g_ImplementationLinFSDescriptor =
    com::MakeDescriptor<ImplementationLinFS>("big::ImplementationLinFS");
com::ClassDescriptor g_ImplementationLinFSDADescriptor =
    com::MakeDescriptor<ImplementationLinFSDA>("big::ImplementationLinFSDA");
com::ClassDescriptor g_ImplementationFileSysOptDescriptor =
    com::MakeDescriptor<ImplementationFileSysOpt>("big::ImplementationFileSysOpt");
com::ClassDescriptor g_ImplementationFileSysDADescriptor =
    com::MakeDescriptor<ImplementationFileSysDA>("big::ImplementationFileSysDA");

com::ClassDescriptor* ImplementationFileSysOpt::GetClassDescriptor() const { return &g_ImplementationFileSysOptDescriptor; }
com::ClassDescriptor* ImplementationFileSysDA::GetClassDescriptor() const { return &g_ImplementationFileSysDADescriptor; }

namespace {

constexpr const char* kPlainExtension = ".lin.bf";
constexpr double kWholeFileBudget = 0.001;

win32::HANDLE OpenForReading(const std::string& path) {
  return win32::CreateFileA(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr, win32::OPEN_EXISTING,
                            0, nullptr);
}

// A memory file over a buffer of the engine allocator, or null.
ResourceStream* OwningMemoryFile(void* buffer, uint32_t size) {
  return buffer ? new MemoryStream(buffer, size, true) : nullptr;
}

}  // namespace

// Keeps the colon: "C:/data" gives "C:", and a path without a colon gives an empty string.
std::string DriveOf(const std::string& path) {
  const size_t colon = path.find(':');
  return colon == std::string::npos ? std::string() : path.substr(0, colon + 1);
}

// ---- shared folder logic --------------------------------------------------------

PlainFolderSystem::PlainFolderSystem() = default;
PlainFolderSystem::~PlainFolderSystem() = default;

// OpenSource can fail after some groups are already mounted, so the second Close takes those down
// again.
bool PlainFolderSystem::Open(const char* name) {
  Close();
  if (OpenSource(name)) return true;
  Close();
  return false;
}

// Mounts each root of the configuration as one group, in the order listed. With strict set, the
// first root that cannot be read ends the call; otherwise that root gets an empty key table and
// the rest still mount.
bool PlainFolderSystem::OpenConfigRoots(const char* name, bool strict, bool rootFromSlash) {
  if (!IsContainedName(name)) return false;
  m_ConfigPath = m_BasePath;
  if (!m_ConfigPath.empty() && m_ConfigPath.back() != '/' && m_ConfigPath.back() != '\\') m_ConfigPath += '/';
  m_ConfigPath += name;
  MultiBFConfigParser parser(m_ConfigPath.c_str());
  if (parser.Parse() != 0) return false;
  const std::vector<MountRoot>& roots = parser.GetRoots();
  // The number and kind of the roots are checked before a record is added, so a configuration
  // refused here leaves nothing mounted.
  if (roots.size() > kMaxPackedVazIzirs) return false;
  for (const MountRoot& root : roots)
    if (root.m_Kind != kFileSysVazIzir) return false;
  std::string drive;
  parser.GetVariable("DriveName", drive);
  m_Info = DataInfo();
  if (!drive.empty()) {
    m_Info.m_Name = drive;
  } else {
    const size_t slash = m_ConfigPath.find_last_of("/\\");
    m_Info.m_Name = slash == std::string::npos ? m_ConfigPath : m_ConfigPath.substr(slash + 1);
    const size_t dot = m_Info.m_Name.find('.');
    if (dot != std::string::npos) m_Info.m_Name.resize(dot);
  }
  for (const MountRoot& root : roots) m_Records.push_back(Record{root.m_Target, 0, nullptr});
  Key rootKey = InvalidKey;
  for (uint32_t i = 0; i < roots.size(); ++i) {
    // This is the group's reference on its record; PopGroup gives it back.
    Acquire(i);
    auto table = std::make_unique<FileKeyTable>();
    Key key = InvalidKey;
    if (!ReadTableWithNames(i, table.get(), &key)) {
      if (strict) return false;
      table->Reset(2, InvalidKey);  // a root that cannot be read leaves no keys
    }
    // With rootFromSlash, the root mounted at "/" supplies the key; without it, the first root
    // with a valid key does, so keys of invalid, 0x10 and 0x20 give 0x10. An invalid key never
    // replaces one already found.
    if (rootFromSlash ? roots[i].m_MountPath == "/" : rootKey == InvalidKey) rootKey = key != InvalidKey ? key : rootKey;
    std::lock_guard<std::mutex> lock(m_MountMutex);
    m_Groups.push_back(Group{i, std::move(table)});
  }
  m_RootKey = rootKey;
  return true;
}

// A value of 1 for what gives the folder with its closing slash, or an empty text if the path has
// no slash; other values give the whole configuration path.
void PlainFolderSystem::DescribeConfig(char* buffer, uint32_t size, int what) {
  const size_t slash = m_ConfigPath.find_last_of("/\\");
  if (what == 1)
    CopyText(slash == std::string::npos ? std::string() : m_ConfigPath.substr(0, slash + 1), buffer, size);
  else
    CopyText(m_ConfigPath, buffer, size);
}

bool PlainFolderSystem::OpenSource(const char* name) {
  if (!MakeDataFolderPath(m_BasePath, name, &m_Path)) return false;
  const std::vector<std::string> scanned = ScanDataFolder(m_Path, kPlainExtension);
  // A VazIzir's index has 10 bits in the key tables.
  if (scanned.empty() || scanned.size() > kMaxPackedVazIzirs) return false;
  // The key tables store a record's place in this list, so records must not be moved or removed
  // while a group is mounted.
  for (const std::string& path : scanned) m_Records.push_back(Record{path, 0, nullptr});
  DataInfo info;
  if (!ReadDataInfoFile(m_Path, &info)) {
    // No group is mounted yet, so the records can go without any reference being released.
    m_Records.clear();
    return false;
  }
  m_Info = info;
  m_Info.m_RunTimeData = false;  // only the compressed systems read it
  return MountCommonGroups();
}

void PlainFolderSystem::Close() {
  // Groups go before the records, because each Release still looks up its record and may close the
  // handle behind it.
  while (PopGroup()) {
  }
  {
    std::lock_guard<std::mutex> lock(m_MountMutex);
    m_Names.clear();
  }
  m_Records.clear();
  m_RootKey = InvalidKey;
}

void PlainFolderSystem::GetName(char* buffer, uint32_t size) { CopyText(m_Info.m_Name, buffer, size); }
void PlainFolderSystem::GetPath(char* buffer, uint32_t size) { CopyText(m_Path, buffer, size); }
void PlainFolderSystem::GetDescription(char* buffer, uint32_t size) {
  CopyText("LinFS in directory " + m_Path, buffer, size);
}

Key* PlainFolderSystem::GetRootKey(Key* out) {
  *out = m_RootKey;
  return out;
}

void PlainFolderSystem::Acquire(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  if (index < m_Records.size()) ++m_Records[index].mu32_References;
}

// The step from 1 to 0 calls OnReleased with m_RefMutex still held, so an OnReleased must not call
// Acquire, Release or GetReferenceCount, which would lock the same mutex again. A release without
// a matching reference is ignored rather than wrapping the count below zero.
void PlainFolderSystem::Release(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  if (index >= m_Records.size() || m_Records[index].mu32_References == 0) return;
  if (--m_Records[index].mu32_References == 0) OnReleased(index);
}

uint32_t PlainFolderSystem::GetReferenceCount(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  return index < m_Records.size() ? m_Records[index].mu32_References : 0;
}

uint32_t PlainFolderSystem::GetMountedCount() {
  std::lock_guard<std::mutex> lock(m_MountMutex);
  return static_cast<uint32_t>(m_Groups.size());
}

bool PlainFolderSystem::MountFile(const std::string& fileName) {
  const int32_t found = FindScanned([&] {
    std::vector<std::string> paths;
    for (const Record& r : m_Records) paths.push_back(r.m_Path);
    return paths;
  }(), m_Path, fileName);
  if (found < 0) return false;
  const uint32_t index = static_cast<uint32_t>(found);
  // The reference is taken before the table is read. If the read fails on a first mount, Release
  // brings the count from 1 back to 0, and OnReleased closes the handle that the read opened.
  Acquire(index);
  auto table = std::make_unique<FileKeyTable>();
  Key root = InvalidKey;
  if (!ReadTableWithNames(index, table.get(), &root)) {
    Release(index);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_MountMutex);
  m_RootKey = root;  // the most recently mounted VazIzir's
  m_Groups.push_back(Group{index, std::move(table)});
  return true;
}

bool PlainFolderSystem::MountGroup(Key key, GroupKind kind) {
  const std::string base = GroupBaseName(key, kind);
  // A single container under the base name wins over numbered parts. With base "x", "x.lin.bf" is
  // tried first, then "x_0.lin.bf", "x_1.lin.bf" and so on; a part that cannot be read ends the
  // run just as a missing one does.
  if (MountFile(base + kPlainExtension)) return true;
  // Parts from 0 until one is missing.
  uint32_t n = 0;
  while (MountFile(base + "_" + std::to_string(n) + kPlainExtension)) ++n;
  // With parts 0 and 1 mounted and part 2 missing, n is 2 and the group counts as mounted; without
  // part 0 it stays 0 and the call fails.
  return n > 0;
}

bool PlainFolderSystem::UnmountGroup() { return PopGroup(); }

// Takes down the most recently mounted group. The index is copied out and m_MountMutex dropped
// before Release, so lookups in other threads do not wait while handles are closed.
bool PlainFolderSystem::PopGroup() {
  uint32_t index = 0;
  {
    std::lock_guard<std::mutex> lock(m_MountMutex);
    if (m_Groups.empty()) return false;
    index = m_Groups.back().mu32_Index;
    m_Groups.pop_back();
  }
  Release(index);
  return true;
}

bool PlainFolderSystem::FindKey(Key key, FileKeyValue* value) {
  if (key == InvalidKey) return false;
  std::lock_guard<std::mutex> lock(m_MountMutex);
  // The newest group is searched first, so a container mounted later overrides the same key in
  // earlier ones.
  for (size_t g = m_Groups.size(); g-- > 0;) {
    if (const FileKeyValue* v = m_Groups[g].mp_Keys->Find(key)) {
      *value = *v;
      return true;
    }
  }
  return false;
}

bool PlainFolderSystem::OpenFile(Key key, ResourceStream** out, uint32_t mode) {
  *out = nullptr;
  FileKeyValue v;
  if (!FindKey(key, &v)) return false;
  const uint32_t index = FileKeyVazIzirIndex(v);
  // The position has 36 bits: the low four of mu32_Packed sit above the 32 of mu32_PositionLow.
  // Low bits of 1 with a low part of 0x10 give 0x100000010.
  const uint64_t position = uint64_t{v.mu32_Packed & 0xF} << 32 | v.mu32_PositionLow;
  ResourceStream* stream = nullptr;
  // Mode 0 reads the whole file into memory now; other modes read as the stream is used.
  if (mode == 0) {
    stream = WholeFile(index, position, v.mu32_Size);
  } else {
    stream = StreamFile(index, position, v.mu32_Size);
    // Bit 2 asks for buffering on top of the stream and is removed from the mode passed on, so
    // mode 3 becomes 1 for BufferedFile.
    if (stream && (mode & 2u)) stream = new BufferedFile(stream, mode & ~2u);
  }
  return AcceptOpened(stream, out);
}

bool PlainFolderSystem::CloseFile(ResourceStream* stream) { return CloseOpened(stream); }

uint32_t PlainFolderSystem::GetFileSize(const Key* key) {
  FileKeyValue v;
  return key && FindKey(*key, &v) ? v.mu32_Size : 0;
}

// The table is read without m_MountMutex, which is taken only to store the names; callers must not
// hold it already. The list grows even after a failed read, but existing names are replaced only
// after a good one.
bool PlainFolderSystem::ReadTableWithNames(uint32_t index, FileKeyTable* table, Key* rootKey) {
  PlainNameList names;
  const bool read = ReadTable(index, table, rootKey, &names);
  std::lock_guard<std::mutex> lock(m_MountMutex);
  if (m_Names.size() <= index) m_Names.resize(index + 1);
  // A VazIzir mounted again reads the same names in the same order, so the
  // tables of its earlier mounts keep pointing at the right ones.
  if (read) m_Names[index] = std::move(names);
  return read;
}

bool PlainFolderSystem::FindName(Key key, std::string* name) {
  FileKeyValue v;
  if (!FindKey(key, &v)) return false;
  const uint32_t index = FileKeyVazIzirIndex(v);
  const uint32_t nameIndex = FileKeyNameIndex(v);
  // FindKey takes and drops this mutex itself, so it can only be locked here, after that call. The
  // names may have changed in between, which is why the indexes are checked against the current
  // lists.
  std::lock_guard<std::mutex> lock(m_MountMutex);
  if (nameIndex == kNoNameIndex || index >= m_Names.size() || nameIndex >= m_Names[index].size()) return false;
  *name = m_Names[index][nameIndex];
  return true;
}

Tollix::String& PlainFolderSystem::GetFileName(const Key* key, Tollix::String& name) {
  char buffer[kNameBufferSize];
  const Key k = key ? *key : InvalidKey;
  FileKeyValue v;
  // A valid key that no group holds gives "FileNotFound 0x...". The invalid key, and a file found
  // but without a name, go through CopyFileName and give "0x... not found" instead.
  if (k != InvalidKey && !FindKey(k, &v))
    std::snprintf(buffer, sizeof(buffer), "FileNotFound 0x%08X", k);
  else
    CopyFileName(&k, buffer, sizeof(buffer));
  name.Assign(buffer);
  return name;
}

void PlainFolderSystem::CopyFileName(const Key* key, char* buffer, uint32_t size) {
  if (!buffer || !size) return;
  const Key k = key ? *key : InvalidKey;
  std::string stored;
  // A found file answers its stored name; one without a name, and an
  // absent key, the key itself.
  if (k != InvalidKey && FindName(k, &stored))
    std::snprintf(buffer, size, "%s", stored.c_str());
  else
    std::snprintf(buffer, size, "0x%08X not found", k);
}

// ---- per-thread handles -----------------------------------------------------------

ImplementationLinFS::ImplementationLinFS() : mu32_Slot(win32::TlsAlloc()) {}

// Close already frees the slot and allocates a new one, so the slot freed here is that
// replacement.
ImplementationLinFS::~ImplementationLinFS() {
  Close();
  win32::TlsFree(mu32_Slot);
}

com::ClassDescriptor* ImplementationLinFS::GetClassDescriptor() const { return &g_ImplementationLinFSDescriptor; }

bool ImplementationLinFS::MountCommonGroups() {
  // These three groups are required and the first one missing fails the open; the mip group after
  // them is optional, so its result is dropped.
  for (GroupKind kind : {kGroupGen, kGroupVideo, kGroupSndStream})
    if (!MountGroup(InvalidKey, kind)) return false;
  MountGroup(InvalidKey, kGroupMip0);
  return true;
}

// Gives the calling thread its own handle to the container. WholeFile sets the file pointer and
// then reads in two steps, and threads sharing one handle would move each other's position between
// them. The thread's table is built on its first call and the handle opened on first use.
win32::HANDLE ImplementationLinFS::GetHandle(uint32_t index) {
  auto* table = static_cast<HandleTable*>(win32::TlsGetValue(mu32_Slot));
  std::lock_guard<std::mutex> lock(m_HandleMutex);
  if (!table) {
    auto made = std::make_unique<HandleTable>();
    // The size is fixed here, so all records must be listed before a thread first asks for a
    // handle; an index beyond it gives INVALID_HANDLE_VALUE.
    made->m_Handles.assign(m_Records.size(), win32::INVALID_HANDLE_VALUE);
    table = made.get();
    m_Tables.push_back(std::move(made));
    win32::TlsSetValue(mu32_Slot, table);
  }
  if (index >= table->m_Handles.size()) return win32::INVALID_HANDLE_VALUE;
  // A failed open leaves the entry invalid, so the next call tries again.
  if (table->m_Handles[index] == win32::INVALID_HANDLE_VALUE) table->m_Handles[index] = OpenForReading(m_Records[index].m_Path);
  return table->m_Handles[index];
}

// Closes the container's handle in the tables of all threads, not just the caller's, and marks the
// entries so that GetHandle opens the file again after a later mount.
void ImplementationLinFS::OnReleased(uint32_t index) {
  std::lock_guard<std::mutex> lock(m_HandleMutex);
  for (auto& table : m_Tables) {
    if (index < table->m_Handles.size() && table->m_Handles[index] != win32::INVALID_HANDLE_VALUE) {
      win32::CloseHandle(table->m_Handles[index]);
      table->m_Handles[index] = win32::INVALID_HANDLE_VALUE;
    }
  }
}

void ImplementationLinFS::CloseAllHandles() {
  std::lock_guard<std::mutex> lock(m_HandleMutex);
  for (auto& table : m_Tables)
    for (win32::HANDLE h : table->m_Handles)
      if (h != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(h);
  m_Tables.clear();
  // Tables of other threads are gone: their slots must not point at them.
  win32::TlsFree(mu32_Slot);
  // A newly allocated slot reads as null in every thread, which makes GetHandle build a fresh
  // table sized for the records of the next Open.
  mu32_Slot = win32::TlsAlloc();
}

void ImplementationLinFS::Close() {
  // Unmounting comes first because it still reaches the handle tables through OnReleased;
  // CloseAllHandles then destroys them.
  PlainFolderSystem::Close();
  CloseAllHandles();
}

bool ImplementationLinFS::ReadTable(uint32_t index, FileKeyTable* table, Key* rootKey, PlainNameList* names) {
  return ReadPlainFileTable(index, GetHandle(index), table, rootKey, true, names);
}

ResourceStream* ImplementationLinFS::WholeFile(uint32_t index, uint64_t position, uint32_t size) {
  win32::HANDLE handle = GetHandle(index);
  if (handle == win32::INVALID_HANDLE_VALUE) return nullptr;
  // An empty file still gets one byte, so its buffer is not null and it opens as a stream of size
  // 0 instead of failing.
  void* buffer = mem::GetAllocator()->Alloc(size ? size : 1, __FILE__, __LINE__, 0);
  win32::LARGE_INTEGER distance;
  distance.QuadPart = static_cast<int64_t>(position);
  win32::DWORD got = 0;
  // A short read counts as a failure too: the caller gets the whole file or null.
  if (!buffer || !win32::SetFilePointerEx(handle, distance, nullptr, win32::FILE_BEGIN) ||
      !win32::ReadFile(handle, buffer, size, &got, nullptr) || got != size) {
    mem::GetAllocator()->Free(buffer);
    return nullptr;
  }
  return OwningMemoryFile(buffer, size);
}

ResourceStream* ImplementationLinFS::StreamFile(uint32_t index, uint64_t position, uint32_t size) {
  // The stream is given the system and an index rather than a handle, since a handle from
  // GetHandle belongs to the thread that asked for it.
  return new HandleFile(this, index, position, size);
}

// ---- disk access ------------------------------------------------------------------

ImplementationLinFSDA::~ImplementationLinFSDA() {
  Close();
  m_Schedulers.Clear();
}

com::ClassDescriptor* ImplementationLinFSDA::GetClassDescriptor() const { return &g_ImplementationLinFSDADescriptor; }

// Unmounts and closes the handles but keeps m_Schedulers for a later Open; the destructor clears
// them.
void ImplementationLinFSDA::Close() { PlainFolderSystem::Close(); }

bool ImplementationLinFSDA::MountCommonGroups() {
  // Only this group is required here, while ImplementationLinFS also insists on the video and
  // sound stream groups.
  if (!MountGroup(InvalidKey, kGroupGen)) return false;
  MountGroup(InvalidKey, kGroupMip0);
  return true;
}

DiskAccess::GenericScheduler* ImplementationLinFSDA::GetScheduler(const std::string& path) {
  return m_Schedulers.Get(path);
}

bool ImplementationLinFSDA::ReadTable(uint32_t index, FileKeyTable* table, Key* rootKey, PlainNameList* names) {
  Record& record = m_Records[index];
  {
    // The record's single handle is opened on the first read, under the same mutex that Release
    // holds while OnReleased closes it. A failed open is stored as null, so null alone means not
    // open.
    std::lock_guard<std::mutex> lock(m_RefMutex);
    if (!record.m_Handle) {
      win32::HANDLE handle = OpenForReading(record.m_Path);
      record.m_Handle = handle == win32::INVALID_HANDLE_VALUE ? nullptr : handle;
    }
  }
  return record.m_Handle && ReadPlainFileTable(index, record.m_Handle, table, rootKey, true, names);
}

void ImplementationLinFSDA::OnReleased(uint32_t index) {
  if (m_Records[index].m_Handle) win32::CloseHandle(m_Records[index].m_Handle);
  m_Records[index].m_Handle = nullptr;
}

// Gives a caller what it needs to issue its own read of the file. No reference is taken, so the
// handle is good only while the container stays mounted; the outputs are left untouched when the
// key is not found.
bool ImplementationLinFSDA::Locate(Key key, DiskAccess::GenericScheduler** scheduler, uintptr_t* file,
                                   uint64_t* position) {
  FileKeyValue v;
  if (!FindKey(key, &v)) return false;
  const uint32_t index = FileKeyVazIzirIndex(v);
  *scheduler = GetScheduler(m_Records[index].m_Path);
  *file = reinterpret_cast<uintptr_t>(m_Records[index].m_Handle);
  *position = uint64_t{v.mu32_Packed & 0xF} << 32 | v.mu32_PositionLow;
  return true;
}

bool ImplementationLinFSDA::OpenFile(Key key, ResourceStream** out, uint32_t mode) {
  uint32_t size = 0;
  // This comes before the key lookup, so a staged file opens without a search of the mounted
  // groups. The buffer passes to the stream; other modes leave staged data where it is.
  if (mode == 0 && key != InvalidKey) {
    // Read ahead by the preloader: the staged buffer is the file.
    if (void* staged = loa::TakeStaged(key, &size)) {
      *out = new MemoryStream(staged, size, true);
      return true;
    }
  }
  return PlainFolderSystem::OpenFile(key, out, mode);
}

ResourceStream* ImplementationLinFSDA::WholeFile(uint32_t index, uint64_t position, uint32_t size) {
  void* buffer = mem::GetAllocator()->Alloc(size ? size : 1, __FILE__, __LINE__, 0);
  if (!buffer) return nullptr;
  // The position goes along with the request instead of being set on the handle first, as
  // ImplementationLinFS does with its per-thread handles.
  if (!ReadThroughScheduler(GetScheduler(m_Records[index].m_Path), buffer,
                            reinterpret_cast<uintptr_t>(m_Records[index].m_Handle), position, size, kWholeFileBudget, -1)) {
    mem::GetAllocator()->Free(buffer);
    return nullptr;
  }
  return OwningMemoryFile(buffer, size);
}

ResourceStream* ImplementationLinFSDA::StreamFile(uint32_t index, uint64_t position, uint32_t size) {
  return new DiskAccessFile(GetScheduler(m_Records[index].m_Path), reinterpret_cast<uintptr_t>(m_Records[index].m_Handle),
                            position, size);
}

}  // namespace big
