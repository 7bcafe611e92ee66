/*
 * Keeps the renderer's textures in numbered slots and brings their pixel data onto the device.
 * Each registered texture stores its slot number, and the pending, visible and resident lists hold
 * those numbers, so list entries must be removed before a slot is freed. Update requests missing
 * pixel data, lets the preloader run once and uploads the results, within a budget if one is
 * given. A second list of textures with render sources receives the frame and view calls:
 * OnBeginFrame clears the updated marks that OnBeginView and OnViewDone set.
 */
#include "materials/textureregistry.h"

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/time/timer.h"
#include "device/gfxresource.h"
#include "core/base/texture.h"
#include "core/base/texturerendersource.h"
#include "materials/textureresource.h"

namespace zev {

namespace {

// Position of a slot number in a list, or the count when absent.
uint32_t Find(const GrowArray<uint16_t>& list, uint32_t slot) {
  // m_Pending and m_Visible are appended to without sorting, so only a linear scan can find a slot
  // in them.
  uint32_t i = 0;
  while (i < list.Count() && list[i] != slot) ++i;
  return i;
}

bool AppendSlot(GrowArray<uint16_t>& list, uint32_t slot) {
  uint16_t* added = list.Append();
  // The cast loses nothing for a registered slot, because slot numbers stay below 0xFFFF. When the
  // list cannot grow, the slot is simply not listed and the result is false.
  if (added) *added = static_cast<uint16_t>(slot);
  return added != nullptr;
}

void RemoveSlot(GrowArray<uint16_t>& list, uint32_t slot) {
  const uint32_t at = Find(list, slot);
  if (at < list.Count()) list.Remove(at);
}

// The first position whose slot is not below slot.
uint32_t LowerBound(const GrowArray<uint16_t>& sorted, uint32_t slot) {
  // Halves the range until low meets high. For {3, 7, 9}, slot 8 gives position 2 and slot 10
  // gives 3, the count. Callers therefore test both the bound and equality before they treat the
  // position as a hit.
  uint32_t low = 0, high = sorted.Count();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (sorted[mid] < slot)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

}  // namespace

TextureRegistry::~TextureRegistry() {
  // A texture that outlives the registry (its owner lets it go after the
  // renderer shut down) gives back its device texture now: held on, it
  // would keep the device alive after the graphics services are gone. A
  // later registry uploads its data again.
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    if (!m_Slots[i]) continue;
    // A number left behind would be taken by a later registry's Add as the slot this texture wants
    // back.
    m_Slots[i]->m_registrySlot = kNoSlot;
    if (m_Slots[i]->m_registry == this) m_Slots[i]->m_registry = nullptr;
    m_Slots[i]->DropDeviceTexture();
  }
  m_Slots.Free();
  m_Sources.Free();
  m_Pending.Free();
  m_Visible.Free();
  m_Resident.Free();
}

void TextureRegistry::RequestLoad(big::Key key, Texture** holder) {
  // Without a preloader nothing is requested and the holder keeps its value. The render source
  // prototypes travel along as the loader's user value.
  if (!loa::g_pInterface) return;
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(holder), TextureResource_Load, 0,
                                 reinterpret_cast<uintptr_t>(mp_RenderSources), false, big::InvalidKey);
}

void TextureRegistry::AddRef(Texture* texture) {
  if (texture && loa::g_pInterface) loa::g_pInterface->AddRef(texture);
}

// ---- slots

bool TextureRegistry::GrowSlots() {
  const uint32_t capacity = m_Slots.mu32_Capacity;
  if (m_Slots.Count() >= kNoSlot) return false;  // slot 0xFFFF means none
  if (m_Slots.Count() == capacity) {
    // Grows by half, 64 to 96, and by at least one so that a capacity of 1 still moves on to 2.
    // The cap of 0xFFFF entries makes 0xFFFE the highest slot number.
    uint32_t grown = capacity == 0 ? kFirstGrowth : capacity + (capacity / 2 ? capacity / 2 : 1);
    if (grown > kNoSlot) grown = kNoSlot;
    if (!m_Slots.Reserve(grown)) return false;
  }
  return m_Slots.Append() != nullptr;
}

bool TextureRegistry::Add(Texture* texture) {
  if (!texture) return false;
  // The stored number is treated as a wish: the texture gets it back if the slot is empty, and
  // adding a registered texture again changes nothing. A texture with no slot holds 0xFFFF, which
  // is never below the count.
  const uint32_t stored = texture->m_registrySlot;
  uint32_t slot = kNoSlot;
  if (stored < m_Slots.Count()) {
    if (m_Slots[stored] == texture) return true;
    if (!m_Slots[stored]) {
      slot = stored;
    } else {
      // Another texture holds that slot: it keeps it.
      APP_Log("Texture registry: slot %u belongs to another texture; a free slot is taken", stored);
    }
  }
  if (slot == kNoSlot) {
    // Every slot counted as registered is taken: no scan for a free one.
    slot = mu16_Registered >= m_Slots.Count() ? m_Slots.Count() : 0;
    while (slot < m_Slots.Count() && m_Slots[slot]) ++slot;
    if (slot == m_Slots.Count() && !GrowSlots()) {
      APP_Log("Texture registry: no slot can be had (%u in use); texture left unregistered", m_Slots.Count());
      return false;
    }
  }
  m_Slots[slot] = texture;
  texture->m_registrySlot = static_cast<uint16_t>(slot);
  texture->m_registry = this;
  ++mu16_Registered;  // the slot was free
  // A device texture made elsewhere stays: the registry could not make it
  // again for a texture without pixel data to reload.
  texture->m_dataAbsent = 0;
  // The extra list spares the frame and view calls a walk over all slots.
  if (texture->GetRenderSource()) {
    if (Texture** added = m_Sources.Append()) *added = texture;
  }
  // Done at registration so the skip is set before Update asks for the pixel data.
  ApplyMipSkip(texture);
  mu8_Dirty = 1;
  return true;
}

void TextureRegistry::Unregister(Texture* texture) {
  if (!texture) return;
  if (texture->m_registry == this) texture->m_registry = nullptr;
  // Done before the slot test, so a texture that holds no slot still leaves the source list. The
  // last entry fills the gap, which means the order of sources is not kept.
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    if (m_Sources[i] != texture) continue;
    m_Sources[i] = m_Sources[m_Sources.Count() - 1];
    m_Sources.Remove(m_Sources.Count() - 1);
    break;
  }
  const uint32_t slot = texture->m_registrySlot;
  if (slot >= m_Slots.Count() || m_Slots[slot] != texture) {
    // Not (or no longer) the holder of a slot: nothing of another texture
    // is touched.
    texture->m_registrySlot = kNoSlot;
    return;
  }
  // The lists know the texture only by number. An entry left here would pass to the next texture
  // that takes this slot.
  if (texture->m_streaming[kStreamA]) {
    RemoveSlot(m_Pending, slot);
    RemoveSlot(m_Visible, slot);
    const uint32_t at = LowerBound(m_Resident, slot);
    if (at < m_Resident.Count() && m_Resident[at] == slot) m_Resident.Remove(at);
    if (texture->m_streaming[kStreamB] && texture->m_streaming[kStreamC]) {
      if (TextureRenderSource* source = texture->GetRenderSource()) source->SetActive(0);
      texture->m_streaming[kStreamC] = 0;
    }
  }
  // The slot stays as a hole for Add to fill; closing it would change the numbers other textures
  // have stored.
  m_Slots[slot] = nullptr;
  texture->m_registrySlot = kNoSlot;
  if (mu16_Registered) --mu16_Registered;
  mu8_Dirty = 1;
}

void TextureRegistry::Release(Texture* texture) {
  if (!texture) return;
  // While the preloader's Release answers false the texture stays registered and alive. Without a
  // preloader this call unregisters and destroys it at once.
  if (loa::g_pInterface && !loa::g_pInterface->Release(texture)) return;
  Unregister(texture);
  texture->Destroy();
}

// ---- loading and upload

bool TextureRegistry::IsCandidate(const Texture* t) const {
  // Both passes of Update use this test, so a texture marked in the first pass drops out of the
  // second.
  return t && !t->m_gfxTexture && !(t->m_flags & Texture::kBorrowed) && !t->m_dataAbsent;
}

void TextureRegistry::MarkDataAbsent(Texture* texture, const char* why) {
  // The mark takes the texture out of later Update passes until Add gives it a slot again.
  texture->m_dataAbsent = 1;
  APP_Log("Texture registry: the texture in slot %u (pixel data 0x%08X) %s; it draws without a device texture",
          texture->m_registrySlot, texture->m_dataKey, why);
}

// The link is kept rather than the device, and GetDevice reads the pointer through it on each
// call.
void TextureRegistry::UseDevice(GraphicsDevice* device) { mp_DeviceLink = LinkOf(device); }

GraphicsDevice* TextureRegistry::GetDevice() const { return mp_DeviceLink ? mp_DeviceLink->device : nullptr; }

// A budget of 0 means no limit. With a budget of 2 and five waiting textures in slots 0 to 4,
// slots 0 and 1 are requested and uploaded and 1 is returned as the next start. mu8_Dirty is
// cleared only when the walk gets through to the last slot.
uint32_t TextureRegistry::Update(uint32_t first, uint32_t budget) {
  const float start = TIM_GetTime();
  if (first == 0) {
    ApplySkipMips();
    mf_Timings[kTimeSkipMips] += TIM_GetTime() - start;
  }
  // First every request of the slots this pass covers, then one pass of
  // the preloader, then the uploads: textures that share pixel data get it
  // from one read.
  const uint32_t count = m_Slots.Count();
  // Narrowed to just past the last covered texture, so the upload loop does not reach textures
  // whose data was not requested in this pass.
  uint32_t end = count;
  uint32_t covered = 0;
  bool requested = false;
  for (uint32_t i = first; i < count; ++i) {
    Texture* t = m_Slots[i];
    if (!IsCandidate(t)) continue;
    if ((t->m_flags & Texture::kPixelData) && !t->m_mips) {
      if (!loa::g_pInterface || t->m_dataKey == big::InvalidKey) {
        MarkDataAbsent(t, loa::g_pInterface ? "names no pixel data" : "has no loader to read its pixel data");
        continue;
      }
      // The address of m_mips goes along as the place for the result, and the upload loop tests
      // that member after ProcessRequests.
      loa::g_pInterface->RequestLoad(t->m_dataKey, reinterpret_cast<void**>(&t->m_mips), TextureDataResource_Load, 0,
                                     reinterpret_cast<uintptr_t>(t), false, big::InvalidKey);
      requested = true;
    }
    if (budget && ++covered == budget) {
      end = i + 1;
      break;
    }
  }
  // A request is made only when the preloader exists, so the flag also vouches for the pointer
  // used here.
  if (requested) {
    const float loadStart = TIM_GetTime();
    loa::g_pInterface->ProcessRequests();
    mf_Timings[kTimeLoad] += TIM_GetTime() - loadStart;
  }
  GraphicsDevice* device = GetDevice();
  uint32_t remaining = budget;
  uint32_t last = 0;
  for (uint32_t i = first; i < end; ++i) {
    Texture* t = m_Slots[i];
    if (!IsCandidate(t)) continue;
    last = i;
    if ((t->m_flags & Texture::kPixelData) && !t->m_mips) {
      // Tried again only when the registration is renewed.
      MarkDataAbsent(t, "could not read its pixel data");
      continue;
    }
    const float uploadStart = TIM_GetTime();
    if (!t->Upload(device)) MarkDataAbsent(t, "could not be uploaded");
    const float releaseStart = TIM_GetTime();
    mf_Timings[kTimeUpload] += releaseStart - uploadStart;
    // Released whether or not the upload succeeded, as a failed texture is marked and will not be
    // tried again from these levels.
    t->ReleaseMips();
    mf_Timings[kTimeRelease] += TIM_GetTime() - releaseStart;
    if (remaining) {
      // The walk ends at 1 instead of counting down to 0, because 0 stands for no limit and would
      // let the loop run on.
      if (remaining == 1) {
        mf_Timings[kTimeUpdate] += TIM_GetTime() - start;
        return i;
      }
      --remaining;
    }
  }
  mf_Timings[kTimeUpdate] += TIM_GetTime() - start;
  // Stopped early (pixel data that could not be had used no budget): the
  // caller goes on from the last slot covered.
  if (end < count) return last;
  mu8_Dirty = 0;
  return 0;
}

void TextureRegistry::SetBudget(uint64_t megabytes) {
  constexpr uint32_t kMegabyteShift = 20;
  // Amounts whose shift would lose high bits become the largest value; 512 becomes 536870912
  // bytes.
  mu64_Budget = megabytes > (UINT64_MAX >> kMegabyteShift) ? UINT64_MAX : megabytes << kMegabyteShift;
}

void TextureRegistry::DropUnloadedDeviceTextures() {
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    Texture* t = m_Slots[i];
    // Update passes over borrowed textures, so it will not upload these again.
    if (t && (t->m_flags & Texture::kBorrowed)) t->DropDeviceTexture();
  }
}

uint32_t TextureRegistry::FlushPending() {
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    Texture* t = m_Slots[i];
    // Picks textures whose pixel data has arrived but has not been uploaded. Only these count in
    // the result; the streamed data dropped below does not.
    if (!t || t->m_gfxTexture || !t->m_mips) continue;
    t->ReleaseMips();
    ++dropped;
  }
  for (uint32_t i = 0; i < m_Pending.Count();) {
    Texture* t = GetSlot(m_Pending[i]);
    if (!t) {
      // The index stays put here, since after the removal another entry may stand at this
      // position.
      m_Pending.Remove(i);
      continue;
    }
    DropStreamedData(t);
    ++i;
  }
  ms32_ResidentCount = 0;
  return dropped;
}

void TextureRegistry::SetMipSkipOption(uint32_t skip) {
  mu32_MipSkip = skip;
  ApplySkipMips();
}

void TextureRegistry::ApplySkipMips() {
  if (mu32_MipSkip == 0) return;
  for (uint32_t i = 0; i < m_Slots.Count(); ++i) {
    if (m_Slots[i]) ApplyMipSkip(m_Slots[i]);
  }
}

void TextureRegistry::ApplyMipSkip(Texture* texture) const {
  const uint32_t levels = texture->CalcMipCount();
  // At least one level must remain: with 5 levels a skip of 8 becomes 4. A count of 0 or 1 gives
  // no skip at all.
  const uint32_t most = levels > 0 ? levels - 1 : 0;
  texture->m_mipSkip = static_cast<uint16_t>(mu32_MipSkip < most ? mu32_MipSkip : most);
}

// ---- visibility streaming

void TextureRegistry::DropStreamedData(Texture* texture) {
  // Only what streaming brought in goes; a texture without streamed data
  // keeps its device texture.
  if (!texture->m_streamingWord) return;
  texture->ReleaseMips();
  texture->DropDeviceTexture();
  // Clearing the word makes a second call do nothing and lets RequestResident accept the texture
  // again.
  texture->m_streamingWord = 0;
}

bool TextureRegistry::IsResident(uint32_t slot) const {
  // Only textures with the kStreamC mark are entered in this list; those waiting in m_Pending do
  // not count as resident.
  const uint32_t at = LowerBound(m_Resident, slot);
  return at < m_Resident.Count() && m_Resident[at] == slot;
}

void TextureRegistry::RequestResident(Texture* texture) {
  // Data already streamed in needs no second request, and the test below turns away a texture
  // whose number is not really its own slot.
  if (!texture || !texture->m_streaming[kStreamA] || texture->m_streamingWord) return;
  const uint32_t slot = texture->m_registrySlot;
  if (slot >= m_Slots.Count() || m_Slots[slot] != texture) return;
  // Textures with this mark go into the resident list and have their source switched on if it is
  // not ready. The others wait in m_Pending, at most once each.
  if (texture->m_streaming[kStreamC]) {
    const uint32_t at = LowerBound(m_Resident, slot);
    if (at == m_Resident.Count() || m_Resident[at] != slot) {
      // Inserting at the lower bound keeps the list sorted, which the halving search depends on.
      if (uint16_t* added = m_Resident.Insert(at)) *added = static_cast<uint16_t>(slot);
    }
    TextureRenderSource* source = texture->GetRenderSource();
    if (source && !source->IsReady()) source->SetActive(1);
  } else if (Find(m_Pending, slot) == m_Pending.Count()) {
    AppendSlot(m_Pending, slot);
  }
}

void TextureRegistry::CancelResident(Texture* texture) {
  if (!texture) return;
  const uint32_t slot = texture->m_registrySlot;
  // For these only the list entry goes; the source is not switched off here.
  if (texture->m_streaming[kStreamC]) {
    const uint32_t at = LowerBound(m_Resident, slot);
    if (at < m_Resident.Count() && m_Resident[at] == slot) m_Resident.Remove(at);
    return;
  }
  RemoveSlot(m_Pending, slot);
  if (texture->m_streamingWord) {
    DropStreamedData(texture);
    // FlushPending sets the count to 0, so it may already be there and must not go negative.
    if (ms32_ResidentCount > 0) --ms32_ResidentCount;
  }
}

void TextureRegistry::MarkVisible(Texture* texture) {
  if (!texture) return;
  const uint32_t slot = texture->m_registrySlot;
  if (Find(m_Pending, slot) < m_Pending.Count()) {
    AppendSlot(m_Visible, slot);
  } else {
    DropStreamedData(texture);
  }
}

// ---- render sources

void TextureRegistry::OnBeginFrame() {
  // Clearing the mark lets single-shot sources update again in the new frame.
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    if (TextureRenderSource* source = m_Sources[i]->GetRenderSource()) source->mu32_Flags &= ~TextureRenderSource::kUpdated;
  }
}

void TextureRegistry::OnBeginView(float step, RenderContext* context) {
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    Texture* t = m_Sources[i];
    TextureRenderSource* source = t->GetRenderSource();
    if (!source) continue;
    // A source that works without a device may update even though its texture has nothing to draw
    // into.
    const bool drawable = t->m_gfxTexture || (source->mu32_Flags & TextureRenderSource::kWithoutDevice);
    // A single-shot source is left alone once marked, so with three views in a frame it updates
    // once while the others update three times.
    const bool done = (source->mu32_Flags & TextureRenderSource::kSingleShot) &&
                      (source->mu32_Flags & TextureRenderSource::kUpdated);
    if (!drawable || done) continue;
    source->Update(step, context);
    source->mu32_Flags |= TextureRenderSource::kUpdated;
  }
}

void TextureRegistry::OnEndView() {
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    if (TextureRenderSource* source = m_Sources[i]->GetRenderSource()) source->OnEndView();
  }
}

void TextureRegistry::OnViewDone() {
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    Texture* t = m_Sources[i];
    TextureRenderSource* source = t->GetRenderSource();
    // Here a device texture is required even of sources that can update without one.
    if (!source || !t->m_gfxTexture) continue;
    source->OnViewDone();
    source->mu32_Flags |= TextureRenderSource::kUpdated;
  }
}

void TextureRegistry::OnReset(uint32_t value, RenderContext* context) {
  // Unlike the view calls, this reaches sources whose textures have no device texture as well.
  for (uint32_t i = 0; i < m_Sources.Count(); ++i) {
    if (TextureRenderSource* source = m_Sources[i]->GetRenderSource()) source->Reset(value, context);
  }
}

}  // namespace zev
