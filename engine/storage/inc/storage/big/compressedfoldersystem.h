#pragma once
// big::CompressedFolderSystem: what the two folder systems of compressed
// ".lin.bfz" VazIzirs share. Each finds a key's VazIzir its own way (newest
// group first, or oldest first so that the patch wins); opening, sizing and
// naming a key's file then go the same way for both.
#include <cstdint>

#include "kernel/big/interface.h"
#include "storage/big/compressedvazizirsys.h"

namespace big {

class CompressedFolderSystem : public Interface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  bool OpenFile(Key key, ResourceStream** out, uint32_t mode) override;
  bool CloseFile(ResourceStream* stream) override;
  uint32_t GetFileSize(const Key* key) override;
  Tollix::String& GetFileName(const Key* key, Tollix::String& name) override;
  void CopyFileName(const Key* key, char* buffer, uint32_t size) override;

 protected:
  // The file system holding a key, with a reference taken (the caller drops
  // it with ReleaseCompressedSys), and the key's file in it; false when no
  // mounted VazIzir holds the key (key 0 never is).
  virtual bool FindKey(Key key, CompressedVazIzirSys** sys, uint32_t* file) = 0;
};

}  // namespace big
