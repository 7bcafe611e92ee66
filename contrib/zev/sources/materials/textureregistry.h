#pragma once
// The texture registry: the textures the renderer may draw with, each in a
// 16-bit slot of its own. A registered texture that has no device texture
// gets its pixel data through the preloader when the registry updates, is
// uploaded and drops the data again. The registry is the texture source
// through which settings records and materials request, share and release
// textures; it forwards frame and view boundaries to the textures that have
// a render source, and keeps the bookkeeping of textures that stream by
// visibility (pending, visible and resident slots).
#include <cstdint>
#include <memory>

#include "device/growarray.h"
#include "lighting/texturesource.h"

class Texture;

namespace zev {

class RenderContext;
class GraphicsDevice;
class RenderSourcePrototypes;
struct DeviceLink;

class TextureRegistry final : public TextureSourceInterface {
 public:
  // Slot numbers are 16-bit, 0xFFFF meaning unregistered.
  static constexpr uint32_t kNoSlot = 0xFFFF;
  static constexpr uint32_t kFirstGrowth = 200;
  // Streaming bytes of a texture (m_streaming): A streams by visibility,
  // C streams through its render source; all three set: the source runs.
  enum StreamingByte : uint32_t { kStreamA = 0, kStreamB = 1, kStreamC = 2 };
  // Timing totals, seconds.
  enum Timing : uint32_t { kTimeUpdate = 0, kTimeSkipMips, kTimeLoad, kTimeUpload, kTimeRelease, kTimings };

  TextureRegistry() = default;
  // Uploads go to the device handed here (none without one, or once it went).
  void UseDevice(GraphicsDevice* device);
  GraphicsDevice* GetDevice() const;
  // The textures it requests make their render sources from this table
  // (its renderer's; none without one).
  void UseRenderSources(const RenderSourcePrototypes* prototypes) { mp_RenderSources = prototypes; }
  // Textures still registered stay with their holders.
  ~TextureRegistry() override;
  TextureRegistry(const TextureRegistry&) = delete;
  TextureRegistry& operator=(const TextureRegistry&) = delete;

  // TextureSourceInterface: requests go to the preloader with the texture
  // description reader; a texture's last release unregisters and destroys
  // it.
  void RequestLoad(big::Key key, Texture** holder) override;
  void Register(Texture* texture) override { Add(texture); }
  void Release(Texture* texture) override;
  void AddRef(Texture* texture) override;

  // Registers the texture: its own slot when it holds one, else the first
  // free slot, else a new one. A slot that another texture holds is never
  // taken over. False (logged) when no slot can be had.
  bool Add(Texture* texture);
  // Takes the texture out of its slot and of every list.
  void Unregister(Texture* texture);

  // Asks for the pixel data of registered textures without a device
  // texture from slot first on, uploads what arrived and frees the
  // CPU-side levels. budget 0: every slot; otherwise at most that many
  // uploads, and the slot of the last one is returned (0 when the slots
  // ran out first). A pass from slot 0 applies the mip-skip option first.
  uint32_t Update(uint32_t first, uint32_t budget);
  void Update() { Update(0, 0); }
  // The "skipmips" option: every registered texture (and every later one)
  // leaves that many top levels out, at most all but its last.
  void SetMipSkipOption(uint32_t skip);
  void ApplySkipMips();

  // The texture memory budget: 64 MB until set. A budget in megabytes too
  // large for 64-bit bytes becomes the largest one.
  static constexpr uint64_t kDefaultBudget = 0x4000000;
  void SetBudget(uint64_t megabytes);
  uint64_t GetBudget() const { return mu64_Budget; }
  void SetStreamingMode(uint32_t mode) { mu8_StreamingMode = mode == 1 ? 1 : 0; }
  bool IsStreamingMode() const { return mu8_StreamingMode != 0; }

  // Device textures of textures flagged as borrowing one are forgotten
  // (at shutdown and when display targets are rebuilt).
  void DropUnloadedDeviceTextures();

  // At program shutdown: every registered texture still waiting for its
  // upload drops the pixel data it holds, so that nothing is uploaded while
  // the engine goes down; the pending slots drop their streamed data and
  // the resident count goes to 0. Returns how many dropped pixel data.
  uint32_t FlushPending();

  // Visibility streaming.
  void RequestResident(Texture* texture);
  void CancelResident(Texture* texture);
  void MarkVisible(Texture* texture);

  // Render-source events, forwarded in source-list order.
  void OnBeginFrame();
  // step: the frame step of the view the renderer begins, handed to the
  // sources with the renderer's context.
  void OnBeginView(float step, RenderContext* context);
  void OnEndView();
  void OnViewDone();
  void OnReset(uint32_t value, RenderContext* context);

  // Room for that many slots at once (at window attachment); the textures
  // registered already keep theirs. False when the room cannot be had.
  bool ReserveSlots(uint32_t count) { return m_Slots.Reserve(count); }
  uint32_t GetSlotCapacity() const { return m_Slots.mu32_Capacity; }

  uint32_t GetSlotCount() const { return m_Slots.Count(); }
  Texture* GetSlot(uint32_t index) const { return index < m_Slots.Count() ? m_Slots[index] : nullptr; }
  uint32_t GetRegisteredCount() const { return mu16_Registered; }
  bool IsDirty() const { return mu8_Dirty != 0; }
  uint32_t GetSourceCount() const { return m_Sources.Count(); }
  uint32_t GetPendingCount() const { return m_Pending.Count(); }
  uint32_t GetVisibleCount() const { return m_Visible.Count(); }
  uint32_t GetResidentSetCount() const { return m_Resident.Count(); }
  bool IsResident(uint32_t slot) const;
  int32_t GetResidentCount() const { return ms32_ResidentCount; }
  float GetTiming(Timing which) const { return which < kTimings ? mf_Timings[which] : 0.0f; }

 private:
  void ApplyMipSkip(Texture* texture) const;
  // A new slot at the end: 200 at first, then half as many again.
  bool GrowSlots();
  bool IsCandidate(const Texture* texture) const;
  // The texture gets no device texture until it is registered again; the
  // log says why, once for that registration.
  static void MarkDataAbsent(Texture* texture, const char* why);
  void DropStreamedData(Texture* texture);

  GrowArray<Texture*> m_Slots;
  GrowArray<Texture*> m_Sources;
  GrowArray<uint16_t> m_Pending;
  GrowArray<uint16_t> m_Visible;
  GrowArray<uint16_t> m_Resident;  // sorted
  int32_t ms32_ResidentCount = 0;
  uint16_t mu16_Registered = 0;
  uint8_t mu8_Dirty = 0;
  uint8_t mu8_StreamingMode = 0;
  uint32_t mu32_MipSkip = 0;
  uint64_t mu64_Budget = kDefaultBudget;
  float mf_Timings[kTimings] = {};
  std::shared_ptr<DeviceLink> mp_DeviceLink;
  const RenderSourcePrototypes* mp_RenderSources = nullptr;
};

// The texture registry of the library (the main viewport state is declared
// with it, in core/base/viewport.h).
extern TextureRegistry* g_pTextureRegistry;

}  // namespace zev
