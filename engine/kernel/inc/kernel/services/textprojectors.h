#pragma once
// Text projectors as game code reaches them: a line-broken text turned into
// a texture from a loaded font and projected into the world as a texture
// projector. Bound under "textProjector::Interface" while the renderer's
// text projector manager exists; null while absent.
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/com/registry.h"
#include "kernel/services/textureprojectors.h"

namespace textProjector {

// The projector's record (its textureKey names the loaded font; its
// texture receives the text's), then the text and its colour.
struct Request {
  textureprojector::Params params;
  // Zero-terminated 8-bit text; a line feed breaks lines, a tab jumps to
  // the next multiple of 20 pixels.
  const char* text = nullptr;
  Color32 color{0xFFFFFFFFu};
};

class Interface : public com::Component {
 public:
  // Builds the text's texture into the request, scales its height by the
  // texture's height / width and creates the projector: its id, or -1
  // (nothing created) when the font is not loaded, the text does not fit
  // 8192 x 8192 pixels or the projector is refused.
  virtual int32_t CreateTextProjector(Request& request) = 0;
  virtual void RemoveProjector(int32_t id, bool immediate) = 0;
  virtual void UpdateProjector(int32_t id, const textureprojector::Params& params) = 0;
  virtual void SetProjectorValue(int32_t id, float value) = 0;
};

extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace textProjector
