#include "ui/plyxresources.h"

#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "ui/moviemanager.h"

namespace Plyx {

bool ParseKeyName(const char* name, uint32_t* key) {
  uint32_t value = 0;
  for (const char* c = name; *c != 0; ++c) {
    uint32_t digit = 0;
    if (*c >= '0' && *c <= '9')
      digit = static_cast<uint32_t>(*c - '0');
    else if (*c >= 'a' && *c <= 'f')
      digit = static_cast<uint32_t>(*c - 'a' + 10);
    else if (*c >= 'A' && *c <= 'F')
      digit = static_cast<uint32_t>(*c - 'A' + 10);
    else
      return false;
    value = value << 4 | digit;
  }
  *key = value;
  return true;
}

PlyxDataResource::~PlyxDataResource() {
  PlyxBlob::Release(mp_Blob);
  mp_Blob = nullptr;
}

int32_t PlyxDataResource::Load(const char* name) {
  if (name == nullptr) return -1;
  // Longer names do not fit the name buffer; cutting them would name
  // another resource.
  if (std::strlen(name) >= kNameBytes) return -1;
  big::Key key = big::InvalidKey;
  if (!ParseKeyName(name, &key)) {
    MovieManager* manager = MovieManager::GetOrCreate();
    key = manager != nullptr ? manager->FindKeyByFileName(name) : big::InvalidKey;
  }
  if (key == big::InvalidKey) return -1;
  loa::Interface* preloader = loa::g_pInterface;
  if (preloader == nullptr) return -1;
  PlyxBlob::Release(mp_Blob);
  mp_Blob = nullptr;
  preloader->RequestLoad(key, reinterpret_cast<void**>(&mp_Blob), &PlyxBlob::Load, 0, 0, true, big::InvalidKey);
  // The bytes are there when Load returns.
  preloader->ProcessRequests();
  return 0;
}

int32_t PlyxDataResource::Read(uint8_t* destination, uint32_t capacity, uint32_t* size) {
  if (mp_Blob == nullptr || mp_Blob->mp_Bytes == nullptr || destination == nullptr) return -1;
  if (capacity < mp_Blob->mu32_Size) return -1;
  std::memcpy(destination, mp_Blob->mp_Bytes, mp_Blob->mu32_Size);
  if (size != nullptr) *size = mp_Blob->mu32_Size;
  return 0;
}

int32_t PlyxDataResource::GetBlobSize(uint32_t* size) const {
  if (mp_Blob == nullptr) return -1;
  *size = mp_Blob->mu32_Size;
  return 0;
}

int32_t PlyxDataResource::Start(const char16_t* url) {
  if (url == nullptr) return -1;
  char name[kNameBytes];
  uint32_t n = 0;
  for (; url[n] != 0; ++n) {
    if (n + 1 >= kNameBytes || url[n] > 0xFF) return -1;
    name[n] = static_cast<char>(url[n]);
  }
  name[n] = 0;
  // A key whose resource did not load is refused at once.
  return Load(name) == 0 && !HasFailed() ? 0 : -1;
}

plyx::PlyxLoader* PlyxEngineServices::CreateByteLoader() { return new (std::nothrow) PlyxDataResource; }

void PlyxEngineServices::ReleaseByteLoader(plyx::PlyxLoader* loader) { delete loader; }

}  // namespace Plyx
