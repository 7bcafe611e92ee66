#include "ui/dialogtextresources.h"

#include <algorithm>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "ui/dialogengine.h"

namespace ui {

com::ClassDescriptor g_DialogTextResourcesDescriptor =
    com::MakeDescriptor<DialogTextResources>("dialog::TextResources");

com::ClassDescriptor* DialogTextResources::GetClassDescriptor() const { return &g_DialogTextResourcesDescriptor; }

namespace {

// Whether the resource of the key is a dialog file: a slot's keys come
// from data, and a resource of another type must not be read as one.
bool IsDialogFile(big::Key key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files == nullptr || !files->OpenFile(key, &stream, 0) || stream == nullptr) return false;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  const bool read = header.Read(reader) != 0;
  files->CloseFile(stream);
  static const uint32_t kDialogType = ResourceTypeTable::Find(MakeTypeKey("TXD_"));
  return read && header.Check(kDialogType) == big::FileHeader::kValid;
}

}  // namespace

void* DialogTextResources::LoadDialogResource(const big::Key* key) {
  if (key == nullptr) return nullptr;
  if (!IsDialogFile(*key)) {
    APP_Log("Text resource %08X is no dialog file", *key);
    return nullptr;
  }
  return DialogFile::LoadCallback(key);
}

loa::LoadCallback DialogTextResources::GetDialogResourceLoader() { return &LoadDialogResource; }

void DialogTextResources::ReleaseLanguageHandle(void* handle) { dialogs::Release(static_cast<DialogFile*>(handle)); }

void DialogTextResources::ResolveBank(KeyedTextResource* bank) {
  if (bank == nullptr) return;
  DialogTextList list;
  for (void* handle : bank->map_Handles) {
    auto* file = static_cast<DialogFile*>(handle);
    // A file named by several languages is one file of the bank.
    if (file != nullptr && std::find(list.m_Files.begin(), list.m_Files.end(), file) == list.m_Files.end())
      list.m_Files.push_back(file);
  }
  dialogs::ResolveTextList(list);
}

}  // namespace ui
