/*
 * Loads the bytes and images that movies ask for by URL. A URL is narrowed to an 8-bit name, and a
 * name made only of hex digits is taken as a resource key, while other names are looked up through
 * the movie manager. Byte resources are loaded before Load returns; images may still be on their
 * way, so their Start can answer kContinues and PollTexture reports when the texture is ready. The
 * factory methods at the end create and delete both loaders.
 */
#include "ui/plyxresources.h"

#include <cstring>
#include <new>
#include <vector>

#include "kernel/big/preloader.h"
#include "kernel/image/image.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/stream/resourcestream.h"
#include "ui/moviemanager.h"

namespace Plyx {

// Reads the name as hexadecimal in either case: "1A2b" gives 0x1A2B, or 6699. The first other
// character makes it fail and leaves *key untouched, which is how callers tell keys from file
// names.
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
  // A hex name wins over a file name; the manager's lookup is used only if parsing fails.
  if (!ParseKeyName(name, &key)) {
    MovieManager* manager = MovieManager::GetOrCreate();
    key = manager != nullptr ? manager->FindKeyByFileName(name) : big::InvalidKey;
  }
  if (key == big::InvalidKey) return -1;
  loa::Interface* preloader = loa::g_pInterface;
  if (preloader == nullptr) return -1;
  // The old blob goes first because mp_Blob is also the place the preloader writes the new one to.
  PlyxBlob::Release(mp_Blob);
  mp_Blob = nullptr;
  preloader->RequestLoad(key, reinterpret_cast<void**>(&mp_Blob), &PlyxBlob::Load, 0, 0, true, big::InvalidKey);
  // The bytes are there when Load returns.
  preloader->ProcessRequests();
  // Means that the request was processed, not that a blob arrived; Start therefore asks HasFailed
  // as well.
  return 0;
}

int32_t PlyxDataResource::Read(uint8_t* destination, uint32_t capacity, uint32_t* size) {
  if (mp_Blob == nullptr || mp_Blob->mp_Bytes == nullptr || destination == nullptr) return -1;
  // The copy is all or nothing: a buffer that is too small gets no bytes.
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

bool NarrowUrl(const char16_t* url, char* out, uint32_t capacity) {
  if (url == nullptr || capacity == 0) return false;
  uint32_t n = 0;
  for (; url[n] != 0; ++n) {
    // Keeps room for the terminator, so a capacity of 4 takes three characters. Units above 0xFF
    // have no 8-bit form and refuse the whole URL; out then holds an unterminated part and must
    // not be used.
    if (n + 1 >= capacity || url[n] > 0xFF) return false;
    out[n] = static_cast<char>(url[n]);
  }
  out[n] = 0;
  return true;
}

int32_t PlyxDataResource::Start(const char16_t* url) {
  char name[kNameBytes];
  if (!NarrowUrl(url, name, kNameBytes)) return -1;
  // A key whose resource did not load is refused at once.
  return Load(name) == 0 && !HasFailed() ? 0 : -1;
}

// ---- images

PlyxImageResource::~PlyxImageResource() { ReleaseTexture(); }

void PlyxImageResource::ReleaseTexture() {
  if (mp_Texture == nullptr) return;
  // Without a renderer the reference cannot be given back, but the pointer is still cleared.
  if (renderer::TexturesInterface* r = renderer::g_pTextures.Get())
    r->ReleaseTexture(&mp_Texture);
  mp_Texture = nullptr;
}

bool PlyxImageResource::IsLoaded() const {
  renderer::TexturesInterface* r = renderer::g_pTextures.Get();
  return mp_Texture != nullptr && r != nullptr && r->IsTextureReady(mp_Texture);
}

int32_t PlyxImageResource::GetImageSize(uint32_t* width, uint32_t* height) const {
  renderer::TexturesInterface* r = renderer::g_pTextures.Get();
  uint32_t w = 0, h = 0;
  if (mp_Texture == nullptr || r == nullptr || !r->GetTextureSize(mp_Texture, &w, &h)) return -1;
  *width = w;
  *height = h;
  return 0;
}

// Returns 1 once the texture is ready, otherwise 0. The first poll that finds it unready registers
// it, and mb_Registered keeps later polls from doing so again.
int32_t PlyxImageResource::PollTexture() {
  if (mp_Texture == nullptr) return 0;
  if (IsLoaded()) return 1;
  renderer::TexturesInterface* r = renderer::g_pTextures.Get();
  if (!mb_Registered && r != nullptr) {
    r->RegisterTexture(mp_Texture);
    mb_Registered = true;
  }
  return 0;
}

int32_t PlyxImageResource::Load(const char* name) {
  if (name == nullptr) return -1;
  big::Key key = big::InvalidKey;
  if (!ParseKeyName(name, &key)) key = big::InvalidKey;
  m_Key = key;
  // A name that is no key is looked for among the manager's open streams.
  if (key == big::InvalidKey) return LoadFromStream(name);
  renderer::TexturesInterface* r = renderer::g_pTextures.Get();
  if (r == nullptr) {
    // No renderer, no texture will come.
    mb_Settled = true;
    return 0;
  }
  r->RequestTexture(key, &mp_Texture);
  if (IsLoaded()) {
    // From now on the registry looks after it (streaming, display
    // rebuilds).
    r->RegisterTexture(mp_Texture);
    mb_Registered = true;
  } else if (LoadWaiterRegistry* waiters = LoadWaiterRegistry::Get();
             waiters != nullptr && mi32_Slot == -1) {
    // The texture was not ready at once, so the resource joins the waiters. The test on mi32_Slot
    // restricts this to a resource whose slot is still -1.
    waiters->Add(this);
  }
  return 0;
}

int32_t PlyxImageResource::LoadFromStream(const char* name) {
  MovieManager* manager = MovieManager::GetOrCreate();
  ResourceStream* stream = manager != nullptr ? manager->GetStreams().FindByName(name) : nullptr;
  // The stream may have been read before, so it is rewound for the decoder.
  if (stream == nullptr || !stream->IsOpen() || !stream->Seek(0)) return -1;
  // Set before decoding, so a picture that cannot be decoded also counts as settled: Load returns
  // 0 and no texture comes.
  mb_Settled = true;
  ImageData image{};
  if (!Image::LoadJpeg(stream, image, true)) return 0;
  // The decoder's first row becomes the texture's last.
  const uint32_t width = image.m_Width, height = image.m_Height;
  // Rows are width times 4 bytes, as a pixel takes four: a 64 by 32 image has 256-byte rows and
  // 8192 bytes in total.
  Image::FlipRowsInPlace(image.m_pPixels, size_t{width} * 4, height);
  std::vector<uint32_t> pixels(size_t{width} * height);
  std::memcpy(pixels.data(), image.m_pPixels, pixels.size() * 4);
  // The pixels are already copied into the vector, so the decoder's memory can go before the
  // texture is created.
  mem::FreePair(image);
  if (mp_Texture == nullptr) {
    if (renderer::TexturesInterface* r = renderer::g_pTextures.Get())
      mp_Texture = r->CreateTextureFromPixels(pixels.data(), width, height);
  }
  return 0;
}

int32_t PlyxImageResource::Start(const char16_t* url) {
  char name[kNameBytes];
  if (!NarrowUrl(url, name, kNameBytes) || Load(name) < 0) {
    mb_Refused = true;
    return -1;
  }
  // kContinues covers whatever is not ready yet, including a name that settled without a texture.
  return IsLoaded() ? 0 : kContinues;
}

plyx::PlyxLoader* PlyxEngineServices::CreateByteLoader() { return new (std::nothrow) PlyxDataResource; }

// Deletes through the base class, which relies on plyx::PlyxLoader having a virtual destructor.
void PlyxEngineServices::ReleaseByteLoader(plyx::PlyxLoader* loader) { delete loader; }

plyx::PlyxLoader* PlyxEngineServices::CreateResourceLoader() { return new (std::nothrow) PlyxImageResource; }

void PlyxEngineServices::ReleaseResourceLoader(plyx::PlyxLoader* loader) { delete loader; }

}  // namespace Plyx
