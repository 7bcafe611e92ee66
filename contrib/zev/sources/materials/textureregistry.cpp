#include "materials/textureregistry.h"

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "materials/texture.h"
#include "materials/textureresource.h"

namespace zev {

namespace {

// Slot numbers are 16-bit, 0xFFFF meaning unregistered.
constexpr uint32_t kMaxSlots = 0xFFFF;

}  // namespace

TextureRegistry::~TextureRegistry() {
  if (mb_Installed && GetTextureSource() == this) SetTextureSource(mp_PreviousSource);
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    if (m_Slots[i]) m_Slots[i]->m_registrySlot = 0xFFFF;
  }
  m_Slots.Free();
}

void TextureRegistry::Install() {
  if (mb_Installed) return;
  mp_PreviousSource = SetTextureSource(this);
  mb_Installed = true;
}

void TextureRegistry::RequestLoad(big::Key key, Texture** holder) {
  if (!loa::g_pInterface) return;
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(holder), TextureResource_Load, 0, 0, false,
                                 big::InvalidKey);
}

void TextureRegistry::AddRef(Texture* texture) {
  if (texture && loa::g_pInterface) loa::g_pInterface->AddRef(texture);
}

void TextureRegistry::Register(Texture* texture) {
  if (!texture || texture->m_registrySlot != 0xFFFF) return;
  uint32_t slot = 0;
  while (slot < m_Slots.Count() && m_Slots[slot]) ++slot;
  if (slot == m_Slots.Count()) {
    if (slot >= kMaxSlots || !m_Slots.Append()) {
      APP_Log("Texture registry full: texture left unregistered");
      return;
    }
  }
  m_Slots[slot] = texture;
  texture->m_registrySlot = static_cast<uint16_t>(slot);
  texture->m_streaming[0] = 0;
  ApplyMipSkip(texture);
}

void TextureRegistry::Release(Texture* texture) {
  if (!texture) return;
  if (loa::g_pInterface && !loa::g_pInterface->Release(texture)) return;
  const uint32_t slot = texture->m_registrySlot;
  if (slot < m_Slots.Count() && m_Slots[slot] == texture) m_Slots[slot] = nullptr;
  texture->m_registrySlot = 0xFFFF;
  texture->Destroy();
}

void TextureRegistry::Update() {
  // First every request, then one pass of the preloader, then the uploads:
  // textures that share pixel data get it from one read.
  bool requested = false;
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    Texture* t = m_Slots[i];
    if (!t || t->m_gfxTexture || (t->m_flags & Texture::kBorrowed) || t->m_streaming[0] == kDataAbsent) continue;
    if (!(t->m_flags & Texture::kPixelData) || t->m_mips) continue;
    if (!loa::g_pInterface || t->m_dataKey == big::InvalidKey) {
      t->m_streaming[0] = kDataAbsent;
      continue;
    }
    loa::g_pInterface->RequestLoad(t->m_dataKey, reinterpret_cast<void**>(&t->m_mips), TextureDataResource_Load, 0,
                                   reinterpret_cast<uintptr_t>(t), false, big::InvalidKey);
    requested = true;
  }
  if (requested) loa::g_pInterface->ProcessRequests();
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    Texture* t = m_Slots[i];
    if (!t || t->m_gfxTexture || (t->m_flags & Texture::kBorrowed) || t->m_streaming[0] == kDataAbsent) continue;
    if ((t->m_flags & Texture::kPixelData) && !t->m_mips) {
      t->m_streaming[0] = kDataAbsent;
      continue;
    }
    if (!t->Upload()) t->m_streaming[0] = kDataAbsent;
    t->ReleaseMips();
  }
}

void TextureRegistry::SetBudget(uint64_t megabytes) {
  constexpr uint32_t kMegabyteShift = 20;
  mu64_Budget = megabytes > (UINT64_MAX >> kMegabyteShift) ? UINT64_MAX : megabytes << kMegabyteShift;
}

uint32_t TextureRegistry::FlushPending() {
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    Texture* t = m_Slots[i];
    if (!t || t->m_gfxTexture || !t->m_mips) continue;
    t->ReleaseMips();
    ++dropped;
  }
  return dropped;
}

void TextureRegistry::SetMipSkipOption(uint32_t skip) {
  mu32_MipSkip = skip;
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    if (m_Slots[i]) ApplyMipSkip(m_Slots[i]);
  }
}

void TextureRegistry::ApplyMipSkip(Texture* texture) const {
  const uint32_t levels = texture->CalcMipCount();
  const uint32_t most = levels > 0 ? levels - 1 : 0;
  texture->m_mipSkip = static_cast<uint16_t>(mu32_MipSkip < most ? mu32_MipSkip : most);
}

}  // namespace zev
