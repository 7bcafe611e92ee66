#pragma once
// The renderer's services in the role of the views the world queues, the
// viewpoints drawn into textures, screen measures and the bare volumes views
// see.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class ViewsInterface {
 public:
  virtual ~ViewsInterface() = default;

  // Which command lists new render commands go to: 0-3 while the views of
  // that engine viewport are built, 4 otherwise.
  virtual void SetCommandList(uint32_t index) = 0;
  // Copies a view for the next hand-over; false when it was dropped (ten
  // views per frame at most).
  virtual bool QueueView(const RenderView& view) = 0;
  // Sets a view's rectangle from fractions of the output (x, y, width,
  // height) and its camera's projection to match; the renderer knows the
  // output's size. Nothing without a renderer that implements it.
  virtual void ApplyViewport(RenderView& view, const float fractions[4]) = 0;
  // The view the world is describing (0 to 3), 4 between submissions.
  virtual void SetCurrentViewIndex(uint32_t index) = 0;
  // True while the calling thread renders a cube-face or mirror view: no
  // further view may be queued from inside it.
  virtual bool IsRenderingCubeFace() = 0;
  // ---- viewpoints: views the renderer draws into a texture for the
  // world (a viewport modifier's). A viewpoint keeps a render target of its
  // own from frame to frame, of the size and kind its frames ask. Made
  // empty; null without a renderer.
  virtual ViewpointHandle* CreateViewpoint() = 0;
  // Gives its target back (detached from the texture it was shown through)
  // and forgets the viewpoint; a view of it already handed over draws
  // nothing. Null is ignored.
  virtual void DestroyViewpoint(ViewpointHandle* viewpoint) = 0;
  // Queues view as the view of frame's viewpoint (which takes the frame's
  // texture, size, mode, flags and list) for the next hand-over: drawn into
  // the viewpoint's target. False when dropped (no renderer or viewpoint,
  // or ten views queued).
  virtual bool QueueViewpointView(const RenderView& view, const ViewpointFrame& frame) = 0;

  // A box (in the transform's space) measured from a camera: its size on
  // screen as 1 to 255; 0 when it cannot be measured.
  virtual uint8_t MeasureScreenRatio(const mth::Vector3& min, const mth::Vector3& max,
                                     const Transform& transform, const CameraMatrix& camera) = 0;

  // ---- a bare bounding volume placed in the world (a graphic bounding
  // volume's): a view owner that draws nothing; every view that sees it
  // stamps it with the frame's game time. Null without a renderer.
  virtual VolumeOwnerHandle* CreateVolumeOwner() = 0;
  // Leaves every cell and is deleted.
  virtual void DestroyVolumeOwner(VolumeOwnerHandle* owner) = 0;
  // Shares the volume (null: none), placed by the matrix in the cells of
  // the listed sectors; without a volume or sectors it is in no cell.
  virtual void PlaceVolumeOwner(VolumeOwnerHandle* owner, BoundingVolume* volume, const mth::Matrix44& matrix,
                                const uint16_t* sectors, uint32_t count) = 0;
  // The game time of the last frame that saw it; of its creation before.
  virtual float GetVolumeOwnerLastSeen(VolumeOwnerHandle* owner) = 0;
};
extern com::InterfacePointer<ViewsInterface> g_pViews;

}  // namespace renderer
