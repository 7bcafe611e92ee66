/*
 * Draws one shape at a level of detail picked per instance from its distance to the camera. Load
 * reads the switch distances and keys and requests the levels into m_Levels; Prepare must follow,
 * as it counts the levels that arrived and takes bounds and materials from level 0. PrepareRender
 * then chooses a level, stores it in the instance and in m_CurrentLevel, and passes the work on to
 * that level. The element and vertex format queries answer for m_CurrentLevel, which all instances
 * share, so the last one prepared decides them.
 */
#include "visuals/lodvisual.h"

#include <cmath>
#include <new>

#include "core/base/rendercontext.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "materials/materiallist.h"
#include "visuals/geometricvisual.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"

LodVisualClass LodVisualClass::s_Class;

Visual* LodVisualClass::Create() const { return new (std::nothrow) Zev_lod(); }

Zev_lod::~Zev_lod() {
  if (bounds) bounds->Release();
  bounds = nullptr;
}

VisualClass* Zev_lod::GetClass() { return &LodVisualClass::s_Class; }

Visual* Zev_lod::GetGeometryFor(VisualInstance* instance) {
  return instance ? GetGeometry(instance->m_LodLevel) : nullptr;
}

void Zev_lod::Invalidate(void* instance, const zev::FrameClock& frame) {
  Visual::Invalidate(instance, frame);
  m_CurrentLevel = 0;
  for (Visual* level : m_Levels)
    if (level) level->Invalidate(instance, frame);
  // The bounds come from the first level present, which need not be level 0; the break ends the
  // search there even when that level has no bounds.
  for (Visual* level : m_Levels) {
    if (!level) continue;
    if (level->bounds != bounds) {
      if (bounds) bounds->Release();
      bounds = level->bounds;
      if (bounds) bounds->AddRef();
    }
    break;
  }
}

uint32_t Zev_lod::UpdateVertexFormat() {
  Visual* level = Current();
  // A mask the level already has is reused, and only a zero one is worked out. The result is never
  // 0: no level, or an empty mask, gives 1.
  uint32_t mask = level ? (level->vertexFormat ? level->vertexFormat : level->UpdateVertexFormat()) : 0;
  vertexFormat = mask ? mask : 1;
  return vertexFormat;
}

void Zev_lod::Release() {
  // When the loader interface answers false, the levels stay held and nothing is torn down.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  for (Visual*& level : m_Levels) {
    if (level) level->Release();
    level = nullptr;
  }
  Visual::Release();
}

void Zev_lod::ReleaseSourceData() {
  for (Visual* level : m_Levels)
    if (level) level->ReleaseSourceData();
}

uint32_t Zev_lod::IsAnimated() {
  if (m_UpdateMode != 1) return m_UpdateMode;
  // Two levels or more: the level choice runs every frame.
  if (m_LevelCount >= 2) return 1;
  // With a single level only slot 0 is asked, so a lone level in a later slot counts as not
  // animated.
  if (m_LevelCount == 0) return 0;
  return m_Levels[0] ? m_Levels[0]->IsAnimated() : 0;
}

uint32_t Zev_lod::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  uint32_t flags = 0;
  for (Visual* level : m_Levels)
    if (level) flags |= level->GetMaterialFlags(list, instance);
  return flags;
}

uint32_t Zev_lod::GetElementCount() {
  Visual* level = Current();
  return level ? level->GetElementCount() : 0;
}

void* Zev_lod::GetElement(uint32_t i) {
  Visual* level = Current();
  return level ? level->GetElement(i) : nullptr;
}

// With switch distances 0, 10, 30, 60 for four levels and a distance of 35, the walk stops at
// level 2, since 60 is not below 35. An offset of 2 then tries level 4, which is absent, and
// returns level 3. The walk ends at the first gap, while the offset can step across one.
uint32_t Zev_lod::ChooseLevel(float distance, uint32_t offset, bool coarser) const {
  uint32_t i = 0;
  while (i < kLevels - 1 && m_Levels[i + 1] && m_LevelDistances[i + 1] < distance) ++i;
  // This step may reach the last level, which the offset below cannot.
  if (coarser && i < kLevels - 1 && m_Levels[i + 1]) ++i;
  for (uint32_t step = offset; step > 0; --step) {
    const uint32_t candidate = i + step;
    if (candidate < kLevels - 1 && m_Levels[candidate]) return candidate;
  }
  return i;
}

void Zev_lod::Load(StreamReader& reader, big::FileHeader&) {
  SettingsReader in(reader);
  const uint8_t present = in.U8("hasLevels");
  if (!in.Ok()) {
    loadRefused = 1;
    return;
  }
  if (!present) return;
  float distances[kLevels];
  big::Key keys[kLevels];
  for (uint32_t i = 0; i < kLevels; ++i) {
    distances[i] = in.F32("switchDistance");
    keys[i] = in.U32("level");
  }
  if (!in.Ok()) {
    loadRefused = 1;
    return;
  }
  // The levels are asked for only once the whole payload was read.
  for (uint32_t i = 0; i < kLevels; ++i) {
    m_LevelDistances[i] = distances[i];
    // An invalid key leaves its slot as it is, so there may be gaps between levels; that is why
    // the loops over m_Levels test each one for null.
    if (keys[i] != big::InvalidKey && loa::g_pInterface)
      loa::g_pInterface->RequestLoad(keys[i], reinterpret_cast<void**>(&m_Levels[i]), zev::VisualResource_Load, 0, 0,
                                     false, big::InvalidKey);
  }
}

void Zev_lod::Prepare() {
  m_LevelCount = 0;
  for (Visual* level : m_Levels) {
    if (!level) continue;
    level->Prepare();
    ++m_LevelCount;
  }
  BoundingVolume* first = m_Levels[0] ? m_Levels[0]->bounds : nullptr;
  if (first != bounds) {
    if (bounds) bounds->Release();
    bounds = first;
    if (bounds) bounds->AddRef();
  }
  SetMaterialList(m_Levels[0] ? m_Levels[0]->materials : nullptr);
}

uint32_t Zev_lod::MarkUsedMaterials(MaterialList* list) {
  for (Visual* level : m_Levels)
    if (level) level->MarkUsedMaterials(list);
  return 1;
}

void Zev_lod::PrepareRender(VisualInstance* instance, uintptr_t arg, zev::RenderContext* context) {
  if (!instance) return;
  uint32_t level = 0;
  if (!(instance->m_EffectiveFlags & kNoLevelChoice)) {
    mth::Vector3 eye;
    uint32_t offset = 0;
    bool coarser = false;
    if (context) {
      eye = context->GetTransformsConst().m_Camera.GetRow3(3);
      offset = context->GetSettings().mu8_LodOffset;
      coarser = (context->GetViewFlags() & zev::ViewServices::kViewCoarseViewpoint) != 0;
    }
    float distance = (instance->m_Matrix.GetTranslation() - eye).Length();
    if (instance->mp_Volume) {
      SphereBounds sphere;
      instance->mp_Volume->GetTransformedSphere(instance->m_Matrix, sphere);
      // Measured to the surface of the sphere, so large shapes keep fine levels longer: a centre
      // 50 away with radius 15 gives 35. An eye inside the sphere would give a negative value,
      // which becomes 0.
      distance = std::fmax(0.0f, (sphere.t_Center - eye).Length() - sphere.mf32_Radius);
    }
    level = ChooseLevel(distance, offset, coarser);
  }
  // A null level 0 draws nothing.
  Visual* chosen = m_Levels[level];
  m_CurrentLevel = static_cast<uint8_t>(level);
  instance->m_LodLevel = static_cast<uint8_t>(level);
  instance->m_FrameVisual = chosen;
  if (!chosen) return;
  if (instance->GetPassInstanceCount() != kLevels) instance->AllocPassInstances(kLevels);
  // The kind check guards the cast; a level of another kind leaves the instance's format
  // unchanged.
  if (chosen->kind == kKindGeometric) instance->m_VertexFormat = static_cast<Zev_geometric*>(chosen)->m_VertexFormat;
  zev::DrawInstance** pass = instance->GetPassInstances();
  if (!pass) return;
  // The level's own draw instance is kept between frames in its pass slot.
  instance->SetExtraInstance(pass[level], 0);
  chosen->PrepareRender(instance, arg, context);
  // Read back because the level may have built a new draw instance in slot 0. The slot is then
  // emptied, so that only the pass slot refers to it.
  pass[level] = instance->GetDrawInstance(0);
  instance->SetExtraInstance(nullptr, 0);
}
