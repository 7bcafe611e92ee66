#pragma once
// The panel a texture projector shows its picture on when it loads no
// visual: a thin box of the projector's width and height, built as a
// geometric visual of its own kind that also draws through a callback
// (RenderDirect). PanelSurface holds the projector's panel size and
// surface, and rebuilds the panel when the size changes.
#include <cstdint>

#include "kernel/big/key.h"
#include "visuals/geometricvisual.h"

class SettingsReader;
class VisualInstance;

// What a panel draws with when asked directly.
class PanelDrawCallback {
 public:
  virtual ~PanelDrawCallback() = default;
  virtual void Draw(VisualInstance* instance) = 0;
};

class PanelVisual final : public Zev_geometric {
 public:
  static constexpr float kThickness = 0.01f;

  PanelVisual() { kind = kKindProjectorPanel; }

  // Render flag of the visuals the movie pass draws.
  static constexpr uint32_t kMovieRenderFlag = 0x40000000;

  void RenderDirect(VisualInstance* instance, zev::RenderContext* context) override;
  // A panel that draws through a callback belongs to the movie pass, which
  // asks it to draw itself; without one it is a plain geometric visual.
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  // 0x803 with every modifier's bits, then the declaration refresh.
  uint32_t UpdateVertexFormat() override;

  PanelDrawCallback* GetCallback() const { return mp_Callback; }
  void SetCallback(PanelDrawCallback* callback) { mp_Callback = callback; }

  // Fills the panel geometry for width w, height h and thickness t (8
  // points, 12 UV entries, one element of 12 triangles, material 0), fits
  // the bounds unless held; false when memory runs out.
  bool Build(float w, float h, float t);

 private:
  PanelDrawCallback* mp_Callback = nullptr;
};

// A projector's surface: a loaded visual or a panel of its own size.
struct PanelSurface {
  float panelWidth = 2.0f;
  float panelHeight = 2.0f;
  float panelAspect = 1.0f;
  uint32_t projectorWord = 0;
  uint32_t projectorWord2 = 0;
  VisualInstance* panelInstance = nullptr;
  bool usesPanel = true;
  // The build target of the renderer the surface shows on: the panels it
  // makes and the visuals it loads build there.
  const zev::GeometryBuildTarget* mp_BuildTarget = nullptr;

  // Ignored unless both are positive, or when the size is unchanged and
  // the instance shows a visual. A panel in place hands its callback on
  // to its replacement. False when the new panel could not be made.
  bool SetPanelSize(float w, float h);
  // The stored surface: the projector word, a visual key, and for the
  // invalid key the panel's width and height. False when damaged.
  bool LoadSurface(SettingsReader& in);
  // The same surface from values read elsewhere (width and height count
  // only with the invalid key).
  bool ApplySurface(uint32_t word, big::Key key, float w, float h);
  // The visual the instance shows, or null.
  Visual* GetPanel() const;
};
