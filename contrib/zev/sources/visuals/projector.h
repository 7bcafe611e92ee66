#pragma once
// Projector: the view owner that shows a picture on a surface, a loaded
// visual or a panel of its own size (PanelSurface), through a visual
// instance of its own. It keeps its update flag in step with the
// instance's and hands its viewport mask on to it.
#include <cstdint>

#include "core/base/viewowner.h"
#include "visuals/panelvisual.h"

class SettingsReader;
class Visual;

namespace zev {

class Projector final : public ViewOwner {
 public:
  static constexpr uint32_t kViewFlags = 0x1000000;
  // Owner flag of the panel instance.
  static constexpr uint32_t kPanelFlags = ViewOwner::kFlagOverlay;

  // Starts with a 2 x 2 panel, built on the target given (null: none).
  explicit Projector(const GeometryBuildTarget* target = nullptr);
  // Releases the visual the panel shows, then the instance.
  ~Projector() override;

  // The instance is updated; the projector needs an update exactly when
  // its instance does.
  void UpdateNeedsUpdate() override;
  // The panel's size, true while a panel is used and shows a visual;
  // otherwise both 0 and false.
  bool GetPanelSize(float* width, float* height) const;
  void SetViewportMask(uint32_t mask);

  bool SetPanelSize(float width, float height) { return m_Surface.SetPanelSize(width, height); }
  bool LoadSurface(SettingsReader& in) { return m_Surface.LoadSurface(in); }
  Visual* GetPanel() const { return m_Surface.GetPanel(); }
  VisualInstance* GetPanelInstance() const { return m_Surface.panelInstance; }

  PanelSurface m_Surface;
  uint32_t mu32_Word = 0;
  uint32_t mu32_FlagWord = 0;
};

}  // namespace zev
