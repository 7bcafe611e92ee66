#pragma once
// The render-target pool: passes ask for an intermediate target by its
// description (size, format, usage, shape, levels) and give it back when
// done; an idle target of the same description is handed out again instead
// of a new device texture, whatever name the caller gives it. One list per
// format code keeps the search short. The manager also keeps which texture
// formats the device supports for which use. Render thread only: no lock.
#include <cstdint>

#include "device/texturedesc.h"

class Texture;

namespace zev {

class GraphicsDevice;
class RenderContext;

struct RenderTargetEntry {
  Texture* mp_Texture = nullptr;
  uint8_t mu8_InUse = 0;
  const char* mp_Name = nullptr;  // the holder's, not copied
  uint32_t mu32_Value = 0;
  Texture** mpp_Owner = nullptr;  // the holder's variable, cleared when the manager destroys the target
  // The level count asked for when the target was made (0: full chain),
  // matched on requests.
  uint8_t mu8_Mips = 0;
};

struct RenderTargetList {
  uint16_t mu16_Count = 0;
  uint16_t mu16_Capacity = 0;
  uint8_t mu8_Format = 0;
  RenderTargetEntry* mp_Entries = nullptr;
  RenderTargetList* mp_Next = nullptr;
};

class RenderTargetManager {
 public:
  static constexpr uint32_t kFormats = 37;
  static constexpr uint32_t kEntryLimit = 200;
  static constexpr uint32_t kGrowStep = 8;
  // Usage bits that must match for a pooled target to be handed out again.
  static constexpr uint32_t kMatchedUsage = 0x108002;
  // Texture types.
  static constexpr uint32_t kTypeVolume = 2;
  static constexpr uint32_t kTypeCube = 3;
  static constexpr uint32_t kTypeLayered = 4;
  // Usage bits with a meaning here.
  static constexpr uint32_t kUsageTarget = 0x10000;
  static constexpr uint32_t kUsageDepthCompanion = 0x2000;
  static constexpr uint32_t kUsageSRGBLinear = 0x100000;
  static constexpr uint32_t kUsage2Samples = 0x100;
  static constexpr uint32_t kUsage4Samples = 0x200;
  // Capability tables.
  enum Caps : uint32_t { kCapsTexture = 0, kCapsRenderTarget = 1, kCapsFilter = 2, kCapsBlend = 3 };

  // Targets are described for the state word of the renderer whose context
  // is given (a mirrored view or an environment capture changes them);
  // null: for a plain view.
  explicit RenderTargetManager(const RenderContext* context) : mp_Context(context) {}
  virtual ~RenderTargetManager();
  RenderTargetManager(const RenderTargetManager&) = delete;
  RenderTargetManager& operator=(const RenderTargetManager&) = delete;

  // Asks the device, for every format code, whether it takes the format as
  // a texture, a render target, with filtering and with blending; the pool
  // makes its targets on that device from then on (none without one).
  virtual void InitCaps(GraphicsDevice* device);
  // Destroys every target (clearing the holders of those in use) and
  // advances the shader generation: draw data may name them.
  virtual void Clear();
  // Hands out a target: an idle one of the same description, else a new
  // one. Beyond the entry limit an idle entry of the format is recycled;
  // with none the pool goes over the limit (counted) rather than fail a
  // caller that does not check. The target has no device texture when the
  // device cannot make it.
  virtual Texture* Create(const char* name, uint32_t value, uint32_t width, uint32_t height, uint32_t format,
                          uint32_t usage, Texture** owner, uint32_t type, uint32_t layers, uint32_t mips,
                          uint32_t samplerBits);
  // Returns the target to the pool and nulls the caller's pointer (also
  // when the manager does not hold it). A null pointer is ignored.
  virtual void Release(Texture** target);

  // The common case: a plain 2D target of one level.
  Texture* Create(const char* name, uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
                  Texture** owner) {
    return Create(name, 0, width, height, format, usage, owner, 0, 1, 1, 0);
  }

  bool Supports(Caps table, uint32_t format) const { return format < kFormats && mu8_Caps[table][format] != 0; }
  uint32_t GetEntryCount() const { return mu32_EntryCount; }
  // Targets made beyond the entry limit because no idle one could be reused.
  uint32_t GetOverLimitCount() const { return mu32_OverLimit; }
  const RenderTargetList* GetLists() const { return mp_Lists; }
  // The in-use entry of a texture, or null.
  const RenderTargetEntry* FindEntry(const Texture* texture) const;

  // The device description of a target.
  static TextureDesc BuildTextureDescription(uint32_t width, uint32_t height, uint32_t format, uint32_t mips,
                                             uint32_t usage, uint32_t type, uint32_t layers, uint32_t rendererState);
  static uint32_t FullMipCount(uint32_t width, uint32_t height);

  uint8_t mu8_Caps[4][kFormats] = {};

 private:
  RenderTargetList* FindList(uint32_t format) const;
  RenderTargetEntry* AppendEntry(RenderTargetList* list);
  Texture* CreateTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t usage, uint32_t type,
                         uint32_t layers, uint32_t mips, uint32_t samplerBits) const;
  static uint32_t LayerCount(const Texture* texture);
  void DestroyLists();

  const RenderContext* mp_Context;
  GraphicsDevice* mp_Device = nullptr;
  RenderTargetList* mp_Lists = nullptr;
  uint32_t mu32_EntryCount = 0;
  uint32_t mu32_OverLimit = 0;
};

}  // namespace zev
