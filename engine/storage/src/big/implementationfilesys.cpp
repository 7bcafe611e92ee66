/*
 * Presents the archives named in a configuration file as one file system looked up by key. Open
 * parses the configuration, builds a MultiFileSys from it and lends that to the registry, which
 * the read scheduler shares; key, size, name and file requests then go through the registry.
 * mp_Multi doubles as the open flag: while it is null, before a successful Open or after Close,
 * these requests are answered with an invalid key, zero, false or a not-found text.
 */
#include "storage/big/implementationfilesys.h"

#include <cstdio>

#include "kernel/stream/resourcestream.h"
#include "storage/big/configfiles.h"
#include "storage/big/containedname.h"
#include "storage/big/stagingpreloader.h"
#include "storage/big/vazizirfiles.h"
#include "kernel/mem/allocatorinterface.h"
#include "win32/sync.h"
#include "implementationtext.h"

namespace big {

com::ClassDescriptor g_ImplementationFileSysDescriptor =
    com::MakeDescriptor<ImplementationFileSys>("big::ImplementationFileSys");

ImplementationFileSys::ImplementationFileSys()
    : m_Mutex(win32::CreateMutexA(nullptr, 0, nullptr)),
      m_Registry(&m_Mutex),
      mp_Scheduler(new FileSysReadScheduler(&m_Registry)),
      mp_RequestSource(new FileSysRequestSource(mp_Scheduler)) {}

ImplementationFileSys::~ImplementationFileSys() {
  mp_RequestSource.reset();  // the scheduler thread ends before the registry goes
  Close();
  win32::CloseHandle(m_Mutex);
}

com::ClassDescriptor* ImplementationFileSys::GetClassDescriptor() const { return &g_ImplementationFileSysDescriptor; }

bool ImplementationFileSys::Open(const char* name) {
  Close();
  if (!IsContainedName(name)) return false;
  m_ConfigPath = m_BasePath;
  if (!m_ConfigPath.empty() && m_ConfigPath.back() != '/' && m_ConfigPath.back() != '\\') m_ConfigPath += '/';
  m_ConfigPath += name;
  MultiBFConfigParser parser(m_ConfigPath.c_str());
  mi32_ConfigErrors = parser.Parse();
  if (mi32_ConfigErrors != 0) return false;
  std::string drive;
  parser.GetVariable("DriveName", drive);
  if (!drive.empty()) {
    m_Name = drive;
  } else {
    // Without a drive name, the file name up to its first dot is used: "data/game.big.cfg" gives
    // "game".
    const size_t slash = m_ConfigPath.find_last_of("/\\");
    m_Name = slash == std::string::npos ? m_ConfigPath : m_ConfigPath.substr(slash + 1);
    const size_t dot = m_Name.find('.');
    if (dot != std::string::npos) m_Name.resize(dot);
  }
  // Held in a local until it is known to be open, so a failed set reaches neither mp_Multi nor the
  // registry.
  auto multi = std::make_unique<MultiFileSys>(parser);
  if (!multi->IsOpen()) return false;
  mp_Multi = std::move(multi);
  m_Registry.SetFileSys(mp_Multi.get());
  // Close does not stop the scheduler, so a later Open starts it only if it is in the stopped
  // state.
  if (mp_Scheduler->GetState() == EngineThread::STATE_STOPPED) mp_Scheduler->Start();
  return true;
}

void ImplementationFileSys::Close() {
  // The registry holds a plain pointer to the set, so it must let go before the set is destroyed.
  m_Registry.SetFileSys(nullptr);
  mp_Multi.reset();
}

void ImplementationFileSys::GetName(char* buffer, uint32_t size) { CopyText(m_Name, buffer, size); }

void ImplementationFileSys::GetPath(char* buffer, uint32_t size) {
  const size_t slash = m_ConfigPath.find_last_of("/\\");
  CopyText(slash == std::string::npos ? std::string() : m_ConfigPath.substr(0, slash + 1), buffer, size);
}

void ImplementationFileSys::GetDescription(char* buffer, uint32_t size) { CopyText(m_ConfigPath, buffer, size); }

Key* ImplementationFileSys::GetRootKey(Key* out) {
  *out = InvalidKey;
  return mp_Multi ? m_Registry.GetRootKey(out) : out;
}

bool ImplementationFileSys::OpenFile(Key key, ResourceStream** out, uint32_t mode) {
  *out = nullptr;
  if (key == InvalidKey || !mp_Multi || !m_Registry.HasKey(key)) return false;
  ResourceStream* stream = nullptr;
  uint32_t stagedSize = 0;
  // The staged buffer now belongs to this call: it is either freed below or passed on to the
  // buffered file.
  void* staged = loa::TakeStaged(key, &stagedSize);
  if (mode != 0) {
    // A streamed file reads on its own; data read ahead for it goes.
    mem::GetAllocator()->Free(staged);
    stream = new ConfigStreamFile(&m_Registry, key);
  } else {
    stream = new ConfigBufferedFile(&m_Registry, key, staged, stagedSize);
  }
  return AcceptOpened(stream, out);
}

bool ImplementationFileSys::CloseFile(ResourceStream* stream) { return CloseOpened(stream); }

uint32_t ImplementationFileSys::GetFileSize(const Key* key) {
  if (!key || !mp_Multi) return 0;
  const uint64_t size = m_Registry.GetFileSize(*key);
  // A size of 4 GiB or more does not fit the result and gives 0, as a null key does.
  return size < 0x100000000ull ? static_cast<uint32_t>(size) : 0;
}

Tollix::String& ImplementationFileSys::GetFileName(const Key* key, Tollix::String& name) {
  char buffer[kNameBufferSize];
  CopyFileName(key, buffer, sizeof(buffer));
  name.Assign(buffer);
  return name;
}

void ImplementationFileSys::CopyFileName(const Key* key, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  const Key k = key ? *key : InvalidKey;
  char name[kNameBufferSize] = {};
  // Key 0x1A, when it has no name, gives "0x0000001A not found"; a null key prints as InvalidKey.
  if (!mp_Multi || k == InvalidKey || !m_Registry.GetFileName(k, name) || !*name) {
    std::snprintf(buffer, size, "0x%08X not found", k);
    return;
  }
  CopyText(name, buffer, size);
}

}  // namespace big
