#pragma once
// Zev_lod: up to six levels of one shape (normally geometric visuals), one
// chosen per instance by its distance to the camera.
#include <cstdint>

#include "visuals/visual.h"
#include "visuals/visualclass.h"

class Zev_lod final : public Visual {
 public:
  static constexpr uint32_t kLevels = 6;
  // Effective display flag that keeps the finest level.
  static constexpr uint32_t kNoLevelChoice = 0x100000;

  Zev_lod() { kind = kKindLod; }
  // Gives back the bounds reference when destroyed without Release.
  ~Zev_lod() override;

  // The stored form: one byte (0: no levels), then six entries of
  // {switch distance, visual key}.
  void Load(StreamReader& reader, big::FileHeader& header) override;
  // Prepares every level, counts them, takes level 0's bounds and
  // material list.
  void Prepare() override;
  uint32_t MarkUsedMaterials(MaterialList* list) override;
  void Invalidate(void* instance, const zev::FrameClock& frame) override;
  VisualClass* GetClass() override;
  Visual* GetGeometry(uint32_t index) override { return index < kLevels ? m_Levels[index] : nullptr; }
  Visual* GetGeometryOfLevel(uint32_t index) override { return GetGeometry(index); }
  Visual* GetGeometryFor(VisualInstance* instance) override;
  Visual* GetGeometryForInstance(VisualInstance* instance) override { return GetGeometryFor(instance); }
  uint32_t UpdateVertexFormat() override;
  void Release() override;
  void ReleaseSourceData() override;
  void PrepareRender(VisualInstance* instance, uintptr_t arg, zev::RenderContext* context) override;
  uint32_t IsAnimated() override;
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  uint32_t GetElementCount() override;
  void* GetElement(uint32_t i) override;

  // The level an instance at that camera distance draws: level i + 1 is
  // taken while it exists and its switch distance is below the distance;
  // the offset then steps up to that many levels further, never to the
  // last one and never to an absent one.
  // While a coarse viewpoint is drawn (coarser) the distance's level steps
  // one further when that level exists.
  uint32_t ChooseLevel(float distance, uint32_t offset = 0, bool coarser = false) const;

  uint8_t m_CurrentLevel = 0;
  uint8_t m_LevelCount = 0;
  uint8_t m_UpdateMode = 1;
  float m_LevelDistances[kLevels] = {};
  Visual* m_Levels[kLevels] = {};

 private:
  Visual* Current() const { return m_CurrentLevel < kLevels ? m_Levels[m_CurrentLevel] : nullptr; }
};

class LodVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_lod"; }
  const char* GetDisplayName() const override { return "Lod visual"; }
  Visual* Create() const override;
  static LodVisualClass s_Class;
};
