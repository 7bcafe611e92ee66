#pragma once
// The engine world's camera views: the four views, the extra views queued
// for the next hand-over and the list of enabled views, with what the
// scripts and modifiers do with them, declared without the rest of the
// world. Render submission is the engine world's (world/worldmanager.h);
// the engine world (WorldManager) is one of these, and WorldViews::Get()
// reaches its part.
#include <cstdint>
#include <memory>

#include "world/views.h"

struct BoundingBox;
class Modifier;
struct WorldView;

class WorldViews {
 public:
  static constexpr uint32_t kMaxExtraViews = 10;

  // The engine world's views, or null without one.
  static WorldViews* Get();

  EngineView* GetEngineView(uint32_t index) { return index < world::kViewCount ? &ma_Views[index] : nullptr; }
  static void InitView(EngineView* view);
  // Extra views dropped; view 0 enabled with number 1, views 1 to 3
  // disabled (numbers 2 to 4); every view's masks reset.
  void ResetViews();
  void SetWideScreen(bool wide);
  // A view stored by an old world file becomes view index's camera (its
  // field of view kept within 0.05 .. 2.8).
  void ApplyStoredView(uint32_t index, const WorldView& stored);
  int32_t GetNarrowScreen() const { return mi32_NarrowScreen; }
  // Queues an extra view for this frame; false when ten are queued or the
  // renderer is inside a cube-face view.
  // Queues an extra view for the next hand-over (at most ten a frame),
  // drawn for the viewpoint of the frame given, into its target (none: a
  // plain view).
  bool AddExtraView(const ExtraViewBlock& block, const ExtraViewPoint& point,
                    const renderer::ViewpointFrame* viewpoint = nullptr);
  uint32_t GetExtraViewCount() const { return mu32_ExtraViewCount; }
  // Queued extra view n; null beyond the queued ones.
  const ExtraView* GetExtraView(uint32_t n) const { return n < mu32_ExtraViewCount ? &ma_ExtraViews[n] : nullptr; }
  void RebuildActiveViews();
  const int32_t* GetActiveViews() const { return mai32_ActiveViews; }
  // Whether the modifier's box (or the volume given, in the owner's frame)
  // meets view n's camera frustum, and its distance from the camera. View
  // numbers of 10 and above stand for number - 10. False (outputs cleared)
  // without a modifier, a valid view or a box to test.
  bool TestObjectInView(int32_t view, Modifier* modifier, const BoundingBox* volume, int32_t* visible,
                        float* distance);
  // The same box's size on screen in view n (1 to 255, from the renderer)
  // and its distance from the camera; 0 and 3.402822e38 when it cannot be
  // measured (false then).
  bool GetViewMetrics(int32_t view, Modifier* modifier, const BoundingBox* volume, uint8_t* ratio, float* distance);

 protected:
  // Only the engine world holds this part.
  WorldViews() = default;
  ~WorldViews() = default;

  // The views hold 16-byte aligned matrices: they live in a block of their
  // own so that the component keeps its plain alignment.
  struct ViewTable {
    EngineView ma_Views[world::kViewCount];
    ExtraView ma_Extra[kMaxExtraViews] = {};
  };
  std::unique_ptr<ViewTable> mp_ViewTable{new ViewTable};
  EngineView* const ma_Views = mp_ViewTable->ma_Views;
  ExtraView* const ma_ExtraViews = mp_ViewTable->ma_Extra;
  uint32_t mu32_ExtraViewCount = 0;
  int32_t mai32_ActiveViews[world::kViewCount + 1] = {-1, -1, -1, -1, -1};
  int32_t mi32_NarrowScreen = 1;
};
