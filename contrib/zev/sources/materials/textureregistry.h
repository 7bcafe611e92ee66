#pragma once
// The texture registry: the textures the renderer may draw with, each in a
// slot of its own. A registered texture that has no device texture gets
// its pixel data through the preloader when the registry updates, is
// uploaded and drops the data again. The registry is the texture source
// through which settings records and materials request, share and release
// textures.
#include <cstdint>

#include "device/growarray.h"
#include "lighting/texturesource.h"

class Texture;

namespace zev {

class TextureRegistry final : public TextureSourceInterface {
 public:
  // m_streaming[0] of a texture whose pixel data could not be had: it is
  // not asked for again.
  static constexpr uint8_t kDataAbsent = 1;

  TextureRegistry() = default;
  // Withdraws the registry as texture source when it is the installed one.
  // Textures still registered stay with their holders.
  ~TextureRegistry() override;
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  // Makes the registry the texture source (the previous one is put back by
  // the destructor).
  void Install();

  // TextureSourceInterface: requests go to the preloader with the texture
  // description reader; a texture's last release unregisters and destroys
  // it.
  void RequestLoad(big::Key key, Texture** holder) override;
  void Register(Texture* texture) override;
  void Release(Texture* texture) override;
  void AddRef(Texture* texture) override;

  // Asks for the pixel data of every registered texture without a device
  // texture, then uploads what arrived and frees the CPU-side levels.
  void Update();
  // The "skipmips" option: every registered texture (and every later one)
  // leaves that many top levels out, at most all but its last.
  void SetMipSkipOption(uint32_t skip);

  // The texture memory budget: 64 MB until set. A budget in megabytes too
  // large for 64-bit bytes becomes the largest one.
  static constexpr uint64_t kDefaultBudget = 0x4000000;
  void SetBudget(uint64_t megabytes);
  uint64_t GetBudget() const { return mu64_Budget; }

  // At program shutdown: every registered texture still waiting for its
  // upload drops the pixel data it holds, so that nothing is uploaded while
  // the engine goes down. Returns how many dropped theirs.
  uint32_t FlushPending();

  // Room for that many slots at once (at window attachment); the textures
  // registered already keep theirs. False when the room cannot be had.
  bool ReserveSlots(uint32_t count) { return m_Slots.Reserve(count); }
  uint32_t GetSlotCapacity() const { return m_Slots.mu32_Capacity; }

  uint32_t GetSlotCount() const { return m_Slots.Count(); }
  Texture* GetSlot(uint32_t index) const { return index < m_Slots.Count() ? m_Slots[index] : nullptr; }

 private:
  void ApplyMipSkip(Texture* texture) const;

  GrowArray<Texture*> m_Slots;
  uint32_t mu32_MipSkip = 0;
  uint64_t mu64_Budget = kDefaultBudget;
  bool mb_Installed = false;
  TextureSourceInterface* mp_PreviousSource = nullptr;
};

}  // namespace zev
