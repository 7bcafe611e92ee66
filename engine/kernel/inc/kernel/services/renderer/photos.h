#pragma once
// The renderer's services in the role of photo captures and the photo displayer
// textures scripts reach.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class PhotosInterface {
 public:
  virtual ~PhotosInterface() = default;

  // ---- photos (the album lives with the scripts). Asks for a capture of a
  // rectangle of the main frame at the next present (x or y -1 centres it;
  // clamped to the main viewport), handed to sink at the start of the next
  // engine frame (NewFrame), on the thread that runs the frame. False
  // (nothing asked) without a renderer or while another capture waits.
  virtual bool RequestPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                   PhotoCaptureSink* sink) = 0;
  // The same from the target a viewpoint draws into, clamped to that
  // target. False too when the renderer knows no target for the viewpoint
  // (none drawn yet, or null): nothing is captured.
  virtual bool RequestViewpointPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                            const ViewpointHandle* viewpoint, PhotoCaptureSink* sink) = 0;
  // The viewpoint drawing names the texture a viewpoint draws into; a null
  // texture forgets the viewpoint (before the texture or the viewpoint go).
  virtual void SetViewpointTarget(const ViewpointHandle* viewpoint, Texture* texture) = 0;
  // The "Photo Displayer" textures scripts reach: the handle of the
  // displayer in texture slot texture of layer material of entry element of
  // a material list (0 for none). A displayer without album data takes
  // album (the scripts' album holder) when first handed out. Handles of
  // displayers that are gone, and 0, are ignored by the calls below.
  virtual uint32_t GetPhotoDisplayer(const MaterialListHandle* list, uint32_t element, uint32_t material,
                                     uint32_t texture, PhotoAlbumHandle* album) = 0;
  // The album data the displayer reads (redraws).
  virtual void PhotoDisplayerSetAlbum(uint32_t handle, PhotoAlbumHandle* album) = 0;
  // Redraws, and at the next update only arms the redraw (a frame later).
  virtual void PhotoDisplayerRefresh(uint32_t handle) = 0;
  // The photo to show (16 bits), shown from the update after next.
  virtual void PhotoDisplayerSetPhotoId(uint32_t handle, int32_t id) = 0;
  // The photo shown (-1 for none or without a displayer).
  virtual int32_t PhotoDisplayerGetPhotoId(uint32_t handle) = 0;
  // size > 0: a border of size pixels in colour (ARGB); else none. Redraws.
  virtual void PhotoDisplayerSetBorder(uint32_t handle, int32_t size, uint32_t colour) = 0;
  // on with rows and columns above 0: a mosaic of at most 8 x 8; else one
  // photo. Does not redraw.
  virtual void PhotoDisplayerSetMosaic(uint32_t handle, int32_t on, int32_t rows, int32_t columns) = 0;
  // The photo of one mosaic cell inside the current rows and columns
  // (others ignored). Redraws.
  virtual void PhotoDisplayerSetMosaicCell(uint32_t handle, int32_t row, int32_t column, int32_t id) = 0;
};
extern com::InterfacePointer<PhotosInterface> g_pPhotos;

}  // namespace renderer
