#pragma once
// big::ImplementationFileSys: the VazIzir file system over a mounted-roots
// configuration. Open parses the configuration file, joins its roots into
// a MultiFileSys and serves every key through an OpenFileRegistry: a
// streaming open gives a ConfigStreamFile, a whole-resource open a
// ConfigBufferedFile. The configuration's "DriveName" variable, when set,
// is the file system's name. The configuration mounts everything at open,
// so there are no groups to mount. Asynchronous reads go through a
// FileSysReadScheduler over the registry.
//
// The configuration name is taken under the base folder and must stay
// below it (no absolute path, no drive, no ".." part).
#include <cstdint>
#include <memory>
#include <string>

#include "kernel/big/interface.h"
#include "kernel/com/registry.h"
#include "storage/big/multifilesys.h"
#include "storage/big/openfileregistry.h"
#include "storage/diskaccess/filesysreadscheduler.h"
#include "win32/types.h"

namespace big {

class ImplementationFileSys final : public Interface {
 public:
  ImplementationFileSys();
  ~ImplementationFileSys() override;

  uint32_t GetKind() const override { return 3; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  bool Open(const char* name) override;
  void Close() override;
  void GetName(char* buffer, uint32_t size) override;
  void GetPath(char* buffer, uint32_t size) override;
  void GetDescription(char* buffer, uint32_t size) override;
  bool IsConfigFileSystem() override { return true; }
  Key* GetRootKey(Key* out) override;
  bool OpenFile(Key key, ResourceStream** out, uint32_t mode) override;
  bool CloseFile(ResourceStream* stream) override;
  uint32_t GetFileSize(const Key* key) override;
  Tollix::String& GetFileName(const Key* key, Tollix::String& name) override;
  void CopyFileName(const Key* key, char* buffer, uint32_t size) override;
  bool HasExtension(Key, const char*) override { return false; }
  bool MountGroup(Key, GroupKind) override { return mp_Multi != nullptr; }
  bool UnmountGroup() override { return false; }
  bool IsRunTimeData() override { return false; }
  bool IsFolderSystem() override { return false; }

  void SetBasePath(const char* base) { m_BasePath = base ? base : ""; }
  OpenFileRegistry* GetRegistry() { return &m_Registry; }
  // The asynchronous reads of this file system's files (its thread runs
  // from the first successful Open).
  FileSysRequestSource* GetRequestSource() { return mp_RequestSource.get(); }
  MultiFileSys* GetMultiFileSys() { return mp_Multi.get(); }
  // The error count of the last configuration read.
  int32_t GetConfigErrors() const { return mi32_ConfigErrors; }

 private:
  std::string m_BasePath;
  std::string m_ConfigPath;
  std::string m_Name;
  win32::HANDLE m_Mutex;
  OpenFileRegistry m_Registry;
  std::unique_ptr<MultiFileSys> mp_Multi;
  FileSysReadScheduler* mp_Scheduler;  // owned by the request source
  std::unique_ptr<FileSysRequestSource> mp_RequestSource;
  int32_t mi32_ConfigErrors = 0;
};

extern com::ClassDescriptor g_ImplementationFileSysDescriptor;

}  // namespace big
