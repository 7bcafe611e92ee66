#pragma once
// Zev_ShapeSpriteGen: scatters GPU sprites over a stored triangle shape,
// only where the surface lies near a camera (beyond an inner radius around
// it and within an outer radius of a point ahead of it). Each frame a
// number of random surface points proportional to surface weight, frame
// time and density are drawn, those inside a camera zone kept, and the
// sprites handed in batches of at most 100 to the sprite packs of the
// layer's "GPUSprite" material.
#include <cstdint>

#include "effects/spritepack.h"
#include "kernel/color/color32.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

class GpuSprite;

namespace zev {

class RenderContext;

struct SpriteTriangle {
  mth::Vector3 corners[3];  // shape space
  float weight;
  float start;  // of its interval in the sub-shape's cumulative weight
};

struct SpriteSubShape {
  SpriteTriangle* triangles = nullptr;
  uint32_t count = 0;
  float totalWeight = 0.0f;
  mth::Vector3 boxMin{1e7f, 1e7f, 1e7f}, boxMax{-1e7f, -1e7f, -1e7f};
};

struct SpriteShape {
  SpriteSubShape* subShapes = nullptr;
  uint32_t count = 0;
  mth::Vector3 boxMin, boxMax;
  void Clear();
};

struct SpriteEmitterParams {
  static constexpr uint32_t kRandomFirstSign = 0x1;
  static constexpr uint32_t kRandomSecondSign = 0x2;
  static constexpr uint32_t kUnsignedValue = 0x4;
  static constexpr uint32_t kEnabledByDefault = 0x8;
  static constexpr uint32_t kEnabled = 0x10;

  uint32_t flags = 24;
  uint8_t materialIndex = 0;
  float density = 1.0f, currentDensity = 1.0f;
  float outerRadius = 10.0f, innerRadius = 0.0f, distanceAhead = 0.0f, fadeFraction = 0.1f;
  mth::Vector3 m_positionOffsetMin, m_positionOffsetMax;
  mth::Vector3 m_initSpeedMin, m_initSpeedMax;
  float m_scaleMin[2] = {1.0f, 1.0f}, m_scaleMax[2] = {1.0f, 1.0f};
  float valueMin = 1.0f, valueMax = 1.0f;
  uint32_t spawnRate = 0;
  Color32 color{0xFFFFFFFFu};
  uint32_t extraValue = 0;
  // What the layer's sprite packs draw with.
  SpritePackMaterial pack;
};

// A camera zone's centres in shape space: the camera and the point ahead.
struct ShapeSpriteCamera {
  mth::Vector3 position;
  mth::Vector3 forward;
};

// The offsets in an emitted sprite record.
struct ShapeSpriteRecord {
  float position[3];
  uint32_t color;
  float velocity[3];
  float value;
  float scale[2];
  float signedValue, unsignedValue;
  int16_t signs[2];
  uint16_t column, row;
  float axis1[3];
  uint32_t untouched;
  float axis2[3];
};
static_assert(sizeof(ShapeSpriteRecord) == 84 && sizeof(ShapeSpriteRecord) == sizeof(SpriteRecord),
              "84-byte sprite records");

class Zev_ShapeSpriteGen final : public Visual {
 public:
  static constexpr uint32_t kMaxSpritesPerLayer = 1000;
  static constexpr uint32_t kBatch = 100;
  static constexpr uint32_t kMaxViews = 4;
  static constexpr float kMaxStep = 0.05f;
  static constexpr uint32_t kParamEnabled = 26;
  static constexpr uint32_t kRequestSet = 1;
  static constexpr uint32_t kRequestGet = 2;

  Zev_ShapeSpriteGen() { kind = kKindShapeSpriteGen; }
  ~Zev_ShapeSpriteGen() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return 0; }
  void Release() override;
  void Prepare() override;
  uint32_t MarkUsedMaterials(MaterialList* list) override;
  void Load(StreamReader& reader, big::FileHeader& header) override;
  void Update(VisualInstance* instance, float dt, uint32_t rendererState) override;
  // Spawns every frame while it lives.
  uint32_t IsAnimated() override { return 1; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kNoMaterialFlags; }

  // Shows through shown, drawn by the renderer of the context: emits into
  // that renderer's sprite packs and joins its per-frame updates (a
  // render-thread command; at once while the renderer has no command
  // lists).
  bool AttachToRenderer(RenderContext* context, SpritePackManager* packs, VisualInstance* shown);

  // Reads the stored generator; false (loadRefused set) when the data ends
  // early or a count does not fit what is left.
  bool LoadData(StreamReader& reader);
  // Parameter requests: id's low 24 bits the parameter, high 8 the layer;
  // mode 1 sets from value, 2 gets into it. 0 for unknown ids or layers.
  uint32_t Parameter(uint32_t id, uint32_t mode, void* value);
  void Reset();

  uint32_t GetLayerCount() const { return layerCount; }
  SpriteEmitterParams* GetLayer(uint32_t i) { return i < layerCount ? &layers[i] : nullptr; }
  bool SetLayerCount(uint32_t n);
  uint32_t IsLayerEnabled(uint32_t i) const;
  float GetCurrentDensity(uint32_t i) const;
  float GetDensity(uint32_t i) const;
  uint32_t GetExtraValue(uint32_t i) const;
  // Render-thread setters: queue parameter 26 (enabled), 3 (current
  // density) or 5 (current density = value x density) of layer i; false
  // without an owning renderer. Execute applies them between frames.
  bool PostEnabled(uint32_t i, bool enabled);
  bool PostCurrentDensity(uint32_t i, float value);
  bool PostDensityScale(uint32_t i, float value);
  // Any parameter id's set request queued the same way.
  bool PostParameter(uint32_t id, uint32_t value);
  uint32_t Execute(DeferredCall* record) override;
  // Reads a material-list key and asks the preloader for it (an invalid
  // key asks nothing).
  void ReadRef(MaterialList** field, StreamReader& reader) const;

  // The layer's material when its entry exists, is loaded and is of class
  // "GPUSprite"; null otherwise.
  GpuSprite* GetMaterialOf(uint32_t i) const;

  // One frame for the world matrix and the cameras (world space): spawns
  // each enabled layer and emits its sprites into the packs. dt is capped
  // at 0.05.
  void Spawn(const mth::Matrix44& world, const ShapeSpriteCamera* cameras, uint32_t cameraCount, float dt,
             uint32_t stamp);
  // Shape-space points of one layer's frame (at most 1000); how many.
  uint32_t SpawnPoints(float rate, float outerRadius, float innerRadius, float dt, const mth::Vector3* A,
                       const mth::Vector3* B, uint32_t views, mth::Vector3* out) const;

  void* attached = nullptr;
  SpriteShape shape;
  SpriteEmitterParams* layers = nullptr;
  uint32_t layerCount = 0;
  // Where the sprites go.
  SpritePackManager* packs = nullptr;
  // The context of the renderer that updates it each frame, and whether
  // it does now.
  RenderContext* owner = nullptr;
  VisualInstance* attachedTo = nullptr;
  uint8_t ticking = 0;
  uint16_t lanes[4] = {42, 119, 2113, 65535};
  // Records handed to the packs (counted, for the frame budgets).
  uint64_t emitted = 0;
  uint32_t batches = 0;
  // The batch being filled; after a frame, the last one handed out.
  ShapeSpriteRecord batch[kBatch];
  uint32_t batchCount = 0;

 private:
  void NextLanes(float out[4]);
  void DropPackMaterials();
  // Leaves the owner's updates and its packs, under its frame lock.
  void Detach();
  mth::Vector3 points[kMaxSpritesPerLayer];
};

class ShapeSpriteGenClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_ShapeSpriteGen"; }
  const char* GetDisplayName() const override { return "Shape sprite generator visual"; }
  Visual* Create() const override;
  static ShapeSpriteGenClass s_Class;
};

}  // namespace zev
