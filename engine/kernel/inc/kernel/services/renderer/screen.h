#pragma once
// The renderer's services in the role of the 2D layer: screen images over every
// view and the scripts' on-screen text.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class ScreenInterface {
 public:
  virtual ~ScreenInterface() = default;

  // The screen images the 2D renderer draws over every view (taken under
  // the frame mutex): an image of a texture from (x, y) to (x + width,
  // y + height) in pixels, tinted with an ARGB colour (placing a texture
  // again changes its colour only); every image of a texture taken out;
  // every image taken out.
  virtual void SetScreenImage(Texture* texture, float x, float y, float width, float height, uint32_t colour) = 0;
  virtual void RemoveScreenImages(const Texture* texture) = 0;
  virtual void ClearScreenImages() = 0;

  // ---- the on-screen text slots of the scripts (lines and segments).
  // Without a renderer there is no slot: creation answers -1, text null,
  // the queries 0, and the edits do nothing.
  virtual void TextInit() = 0;
  virtual void TextShutdown() = 0;
  virtual void TextReset() = 0;
  // A line from a 0-terminated 16-bit text; index -1 takes a free slot.
  virtual int32_t TextSetLine(int32_t index, const uint16_t* text, const float position[3],
                              float lifetime, uint32_t group, uint32_t viewport) = 0;
  virtual void TextFreeLine(int32_t index) = 0;
  virtual const uint16_t* TextGetLine(int32_t index) = 0;
  virtual int32_t TextSetLineVisible(int32_t index, int32_t mode) = 0;
  virtual void TextInsert(int32_t index, int32_t position, const uint16_t* text) = 0;
  virtual void TextInsertLine(int32_t target, int32_t position, int32_t source) = 0;
  virtual void TextSetOrder(int32_t index, uint32_t order) = 0;
  virtual void TextSetViewport(int32_t index, uint32_t viewport) = 0;
  // anchor: an object's world transform, null for a screen line.
  virtual void TextSetAnchor(int32_t index, const Transform* anchor, uint32_t flags) = 0;
  virtual uint32_t TextSetVisibleGroups(uint32_t set, uint32_t clear) = 0;
  virtual uint32_t TextSetSecondPassGroups(uint32_t set, uint32_t clear) = 0;
  // bank: the material list whose entries are the fonts; drops every line
  // and segment when it changes. The number of fonts found, 0 for the
  // current bank.
  virtual int32_t TextSetBank(const MaterialListHandle* bank) = 0;
  virtual int32_t TextAddSegment(const float start[3], const float end[3], float width,
                                 uint32_t colour, uint32_t font, uint32_t glyph, float lifetime,
                                 uint32_t group, uint32_t viewport) = 0;
};
extern com::InterfacePointer<ScreenInterface> g_pScreen;

}  // namespace renderer
