#pragma once
// Sprite packs: rings of short-lived camera-facing sprites that game code
// emits in batches. Each sprite is written once, with its birth time, into
// the pack's vertex buffer, and the shader animates it from there; sprites
// age out by time. Packs group by material; the renderer's manager finds
// or makes the pack for each batch and reuses packs whose sprites have all
// expired.
//
// Each frame a pack retires its expired sprites and draws its live ring
// through one packet of two ranges (the second when the ring wraps), over
// the manager's shared quad indices and corner stream.
#include <cstdint>

#include "effects/particlevertexring.h"
#include "kernel/container/deferredcall.h"
#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"
#include "visuals/visualinstance.h"

class MultiMaterial;

namespace zev {

class GfxVertexBuffer;
class GraphicsDevice;
class RenderContext;
class Renderer;
class SpritePackManager;
struct DrawInstance;

// An emitted sprite, as the sprite generators write it: the position in
// the first three words; word 7 its lifetime (the vertex keeps its
// reciprocal), word 17 is replaced by the birth time.
struct SpriteRecord {
  float words[12];
  uint16_t values[4];
  uint32_t tail[7];
};
static_assert(sizeof(SpriteRecord) == 84, "84-byte sprite records, pointer-free");

// What a pack takes from its sprite material.
struct SpritePackMaterial {
  float lifetime = 1.0f;      // seconds a sprite lives
  float spriteRadius = 1.0f;  // the box grows by it around each sprite
  uint32_t flags = 0;         // the material flags the pack reports
  MultiMaterial* entry = nullptr;  // the "GPUSprite" material that draws the packs
};

// The draw ranges of a ring: range 0 from slot start to the ring's end or
// its last sprite, range 1 the part wrapped to slot 0 (no triangle when
// the ring does not wrap).
struct SpriteRingRanges {
  uint32_t firstIndex;
  uint32_t firstTriangles;
  uint32_t wrapTriangles;
};
SpriteRingRanges RingRanges(uint32_t start, uint32_t count, uint32_t capacity);

class Zev_SpritePack final : public Visual {
 public:
  static constexpr uint32_t kVertexFormat = 0x20489;
  static constexpr uint32_t kVertexBytes = 84;
  static constexpr float kMaxAge = 256.0f;

  Zev_SpritePack();
  ~Zev_SpritePack() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override;
  // Frees the buffer and the ring, then the visual.
  void Release() override;
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  void PrepareRender(VisualInstance* instance, uintptr_t, zev::RenderContext*) override { PrepareDraw(instance); }

  // The frame's step: retires expired sprites, keeps the packet in step
  // with the ring and hands the pack's age to the shader.
  void PrepareDraw(VisualInstance* instance);
  // False when the packet cannot be made. The frame is the one the
  // material's programs are made ready for.
  bool BuildDrawPacket(const FrameClock& frame);
  DrawInstance* AttachDrawInstance(VisualInstance* instance, const FrameClock& frame, const RenderContext* context);

  // The ring and its vertex buffer for capacity sprites; false when the
  // memory cannot be had (a missing device leaves the ring without a
  // buffer: sprites are then only counted).
  bool Create(SpritePackManager* manager, uint32_t capacity);
  // Drops the sprites older than the lifetime at that age; the live count.
  uint32_t ExpireOld(float age);
  bool IsFree();
  bool IsFull();
  // Seconds since the pack's time base.
  float Age() const;
  // Writes n sprites at ring slot first (no wrap) with that birth time.
  void WriteSprites(const SpriteRecord* sprites, uint32_t n, uint32_t first, float time);

  const SpritePackMaterial* material = nullptr;
  SpritePackManager* clock = nullptr;
  uint32_t capacity = 0;
  GfxVertexBuffer* vertexBuffer = nullptr;
  float lifetime = 1.0f;
  double timeBase = 0.0;
  float* birthTimes = nullptr;
  uint32_t head = 0;
  uint32_t count = 0;
  uint32_t verticesPerSprite = 4;
};

class SpritePackClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_SpritePack"; }
  const char* GetDisplayName() const override { return "Sprite pack visual"; }
  Visual* Create() const override;
  static SpritePackClass s_Class;
};

class SpritePackInstance final : public VisualInstance {
 public:
  static constexpr float kPackRadius = 25.0f;

  SpritePackInstance() = default;
  ~SpritePackInstance() override;
  // Its visual with a ring of capacity sprites; false when it cannot be
  // made.
  bool Create(SpritePackManager* manager, uint32_t capacity);
  // Empties the ring and takes the material's lifetime and radius.
  void SetMaterial(const SpritePackMaterial* material);
  // Writes at most the room left; the number written.
  uint32_t AddSprites(const SpriteRecord* sprites, uint32_t n);
  // Registers the instance in the cells its box overlaps (removes it while
  // empty).
  void UpdateVisibility();

  Zev_SpritePack* pack = nullptr;  // owned
  uint32_t frameStamp[2] = {0, 0};
  mth::Vector3 centre;
  float packRadius = kPackRadius;
  mth::Vector3 boxMin, boxMax;
  float spriteRadius = 1.0f;
};

class SpritePackManager final : public DeferredCallTarget {
 public:
  static constexpr uint32_t kPackCapacity = 1000;

  struct Group {
    SpritePackInstance** packs = nullptr;
    uint32_t count = 0, capacity = 0;
    const SpritePackMaterial* material = nullptr;
  };

  // owner: the context of the renderer whose frame lock guards Clear and
  // whose frame the packs advance with (none for a manager of its own).
  explicit SpritePackManager(RenderContext* owner = nullptr) : mp_Owner(owner) {}
  // A manager of its own whose geometry and packs are made on device.
  explicit SpritePackManager(GraphicsDevice* device) : mp_Device(device) {}
  ~SpritePackManager() override;

  // The quad indices and the 4-byte corner stream every pack draws with,
  // made on first use for the largest pack; false when they cannot be.
  bool EnsureSharedGeometry();
  // Gives the shared geometry's device buffers back (the device is going);
  // the next draw makes them again.
  void ReleaseSharedGeometry();
  ParticleIndexStream spriteIndices;
  GfxVertexBuffer* cornerStream = nullptr;
  SpritePackManager(const SpritePackManager&) = delete;
  SpritePackManager& operator=(const SpritePackManager&) = delete;

  // Places n sprites in the material's packs of this frame stamp; the last
  // fill's count (0 for n 0). Sprites that find no pack (out of memory)
  // are dropped and logged.
  uint32_t Emit(const SpriteRecord* sprites, uint32_t n, const SpritePackMaterial* material, uint32_t stamp);
  // A pack whose sprites all expired, taken out of its group, else a new
  // one; null when none can be made.
  SpritePackInstance* TakeFreePack(uint32_t stamp);
  void Advance(float dt) { time += dt; }
  RenderContext* GetOwner() const { return mp_Owner; }
  // The owner's device, else the manager's own.
  GraphicsDevice* GetDevice() const;
  // Every pack and group (under the owning renderer's frame lock).
  void Clear();
  void ClearGroup(Group& group);
  // The material goes away: its group is dropped, the last group moves in.
  void DropMaterial(const SpritePackMaterial* material);

  uint32_t GetGroupCount() const { return groupCount; }
  Group* GetGroup(uint32_t i) const { return i < groupCount ? groups[i] : nullptr; }

  double time = 0.0;
  // Sprites dropped because no pack could be made.
  uint64_t dropped = 0;

 private:
  void ClearGroups();
  Group* FindGroup(const SpritePackMaterial* material, bool create);

  RenderContext* mp_Owner = nullptr;
  GraphicsDevice* mp_Device = nullptr;
  Group** groups = nullptr;
  uint32_t groupCount = 0, groupCapacity = 0;
};

}  // namespace zev
