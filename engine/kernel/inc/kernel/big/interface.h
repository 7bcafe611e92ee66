#pragma once
// The VazIzir file-system component as the engine sees it: mounts the data
// folder, opens a resource key as a readable stream, mounts and unmounts
// world groups. The storage layer implements it and binds it at start-up;
// every VazIzir user goes through the global pointer.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/component.h"
#include "tollix/string/tollixbasicstring.h"

class ResourceStream;

namespace big {

// Names a group of VazIzirs (the first part of their file names).
enum GroupKind : uint32_t { kGroupWor = 0, kGroupSndStream = 1, kGroupGen = 2, kGroupMip0 = 3, kGroupVideo = 4 };

class Interface : public com::Component {
 public:
  virtual bool Open(const char* name) = 0;
  virtual void Close() = 0;
  virtual void GetName(char* buffer, uint32_t size) = 0;
  virtual void GetPath(char* buffer, uint32_t size) = 0;
  virtual void GetDescription(char* buffer, uint32_t size) = 0;
  virtual bool IsConfigFileSystem() = 0;
  virtual Key* GetRootKey(Key* out) = 0;
  // Mode 0 reads the whole resource into memory; non-zero streams it. False
  // (and a null stream) when the key has no data; such a stream is never
  // closed.
  virtual bool OpenFile(Key key, ResourceStream** out, uint32_t mode) = 0;
  virtual bool CloseFile(ResourceStream* stream) = 0;
  virtual uint32_t GetFileSize(const Key* key) = 0;
  virtual Tollix::String& GetFileName(const Key* key, Tollix::String& name) = 0;
  virtual void CopyFileName(const Key* key, char* buffer, uint32_t size) = 0;
  virtual bool HasExtension(Key key, const char* extension) = 0;
  virtual bool MountGroup(Key key, GroupKind kind) = 0;
  virtual bool UnmountGroup() = 0;
  virtual bool IsRunTimeData() = 0;
  virtual bool IsFolderSystem() = 0;
  // What stopped the last Open: the container or file it could not use and
  // why, so that a refused start can name it. Empty after an Open that
  // succeeded, and from file systems that do not tell.
  virtual void GetOpenFailure(char* buffer, uint32_t size) {
    if (size) buffer[0] = 0;
  }
};

// The bound VazIzir file system; null until the file system is bound.
extern Interface* g_pInterface;

}  // namespace big
