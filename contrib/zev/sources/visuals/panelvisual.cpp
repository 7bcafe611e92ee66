/*
 * Builds a thin textured box and keeps it fitted to a surface whose size can change. Settings go
 * from LoadSurface to ApplySurface, which either requests a stored visual by key or has
 * SetPanelSize build a box. A new size means a new PanelVisual put into panelInstance, with the
 * draw callback carried over from the old one.
 */
#include "visuals/panelvisual.h"

#include <new>

#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "lighting/settingsreader.h"
#include "zev/visualhooks.h"
#include "visuals/vertexmodifier.h"
#include "visuals/visualinstance.h"

namespace {

// One triangle of the box: indices into its 8 points and, separately, into its 12 UVs.
struct PanelTriangle {
  uint16_t points[3];
  uint16_t uvs[3];
};

// Front (y = -t/2) upright, back mirrored, the four sides from the other
// two UV blocks.
constexpr PanelTriangle kPanelTriangles[12] = {
    {{0, 2, 3}, {9, 11, 10}}, {{3, 1, 0}, {10, 8, 9}}, {{4, 5, 7}, {8, 9, 11}}, {{7, 6, 4}, {11, 10, 8}},
    {{0, 1, 5}, {4, 5, 7}},   {{5, 4, 0}, {7, 6, 4}},  {{1, 3, 7}, {0, 1, 3}},  {{7, 5, 1}, {3, 2, 0}},
    {{3, 2, 6}, {4, 5, 7}},   {{6, 7, 3}, {7, 6, 4}},  {{2, 0, 4}, {0, 1, 3}},  {{4, 6, 2}, {3, 2, 0}},
};

}  // namespace

void PanelVisual::RenderDirect(VisualInstance* instance, zev::RenderContext*) {
  if (mp_Callback) mp_Callback->Draw(instance);
}

// With a callback set, the material list is not consulted.
uint32_t PanelVisual::GetMaterialFlags(MaterialList* list, VisualInstance* instance) {
  return mp_Callback ? kMovieRenderFlag : Zev_geometric::GetMaterialFlags(list, instance);
}

uint32_t PanelVisual::UpdateVertexFormat() {
  // Owners are set before the modifiers' format bits are gathered into the mask.
  for (VertexModifier* m = GetFirstModifier(); m; m = m->mp_Next) m->mp_Owner = this;
  const uint32_t mask = 0x803u | ModifierFormatBits();
  ApplyFormatToRecord(mask, BuildTarget().mp_Formats);
  vertexFormat = mask;
  return mask;
}

bool PanelVisual::Build(float w, float h, float t) {
  if (!Create(8, 0, 12, 1, 0, 0, 0, 0, kKeepSource, false, true)) return false;
  // The box is centred in x and y and stands on z = 0. Point 5 is 4 + 0 + 1, so it lies at (w/2,
  // -t/2, h).
  for (uint32_t zi = 0; zi < 2; ++zi)
    for (uint32_t yi = 0; yi < 2; ++yi)
      for (uint32_t xi = 0; xi < 2; ++xi)
        SetPoint(4 * zi + 2 * yi + xi, xi ? w / 2 : -w / 2, yi ? t / 2 : -t / 2, zi ? h : 0.0f);
  // Three blocks repeat the same four corners; UV 7 is 4 + 2 + 1, the corner (1, 1) of block 1.
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t v = 0; v < 2; ++v)
      for (uint32_t u = 0; u < 2; ++u) SetUV(4 * k + 2 * v + u, static_cast<float>(u), static_cast<float>(v), 0);
  if (!SetElement(0, 12, 0, GeomElement::kNoMaterial, false)) return false;
  for (uint32_t i = 0; i < 12; ++i) {
    GeomTriangle tri{};
    for (int j = 0; j < 3; ++j) {
      tri.mu16_Points[j] = kPanelTriangles[i].points[j];
      tri.mu16_UV0[j] = kPanelTriangles[i].uvs[j];
    }
    SetTriangle(0, i, tri);
  }
  FitBounds();
  return true;
}

bool PanelSurface::SetPanelSize(float w, float h) {
  // Zero, negative and NaN sizes are ignored and still count as success.
  if (!(w > 0.0f) || !(h > 0.0f)) return true;
  if (w == panelWidth && h == panelHeight && panelInstance && panelInstance->m_Visual) return true;
  panelWidth = w;
  panelHeight = h;
  panelAspect = w / h;
  // The size is already stored here, even when no box is built.
  if (!usesPanel || !panelInstance) return true;
  PanelDrawCallback* callback = nullptr;
  if (Visual* current = panelInstance->m_Visual) {
    // The callback must be read before the old panel is released. Other kinds of visual have none
    // to carry over.
    if (current->kind == Visual::kKindProjectorPanel) callback = static_cast<PanelVisual*>(current)->GetCallback();
    panelInstance->SetVisual(nullptr);
    current->Release();
  }
  auto* panel = new (std::nothrow) PanelVisual();
  if (!panel) return false;
  panel->mp_BuildTarget = mp_BuildTarget;
  panel->SetCallback(callback);
  if (!panel->Build(w, h, PanelVisual::kThickness)) {
    panel->Release();
    return false;
  }
  // The reference from new is not released here; the next change of size gives it back through
  // current->Release().
  panelInstance->SetVisual(panel);
  panelInstance->SetSharedRef(panel->bounds);
  panel->Unload(panel->BuildTarget());
  return true;
}

bool PanelSurface::LoadSurface(SettingsReader& in) {
  const uint32_t word = in.U32("projectorWord");
  const big::Key key = in.U32("visual");
  if (!in.Ok()) return false;
  float w = 0.0f, h = 0.0f;
  // A size is stored only when there is no visual key, so reading it otherwise would consume the
  // data that follows.
  if (key == big::InvalidKey) {
    w = in.F32("width");
    h = in.F32("height");
    if (!in.Ok()) return false;
  }
  return ApplySurface(word, key, w, h);
}

bool PanelSurface::ApplySurface(uint32_t word, big::Key key, float w, float h) {
  projectorWord = projectorWord2 = word;
  if (key != big::InvalidKey) {
    // From now on SetPanelSize only records sizes and leaves the requested visual in place.
    usesPanel = false;
    if (loa::g_pInterface && panelInstance)
      loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(&panelInstance->m_Visual), zev::VisualResource_Load,
                                     0, reinterpret_cast<uintptr_t>(mp_BuildTarget), false, big::InvalidKey);
    return true;
  }
  usesPanel = true;
  // Without a usable size the box waits for a later SetPanelSize.
  if (w > 0.0f && h > 0.0f) return SetPanelSize(w, h);
  return true;
}

// The pointer is lent: no reference is added, and a change of size can release the visual behind
// it.
Visual* PanelSurface::GetPanel() const { return panelInstance ? panelInstance->m_Visual : nullptr; }
