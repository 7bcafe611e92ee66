#pragma once
// Render targets and depth surfaces bound to the context's framebuffer
// objects: clears, copies between surfaces. Callers hold a GlScope.
#include "d3d9/types.h"
#include "gltextures.h"

namespace d3d9::detail {

// Forgets what the draw framebuffer was last given (a texture it held was
// deleted, or another operation attached its own images).
void GlForgetBoundTargets();

struct GlTargets {
  const GlImage* colour[4] = {nullptr, nullptr, nullptr, nullptr};  // null: slot unbound
  const GlImage* depth = nullptr;
  bool depthHasStencil = false;
};

// Binds the targets to the draw framebuffer; false (logged) when the driver
// cannot draw into the combination.
bool GlBindTargets(const GlTargets& targets);

// Clears the bound targets inside each rectangle (window coordinates, row 0
// at the top, as Direct3D counts them).
void GlClearTargets(const GlTargets& targets, const RECT* rects, UINT rectCount, bool colour, D3DCOLOR color,
                    bool depth, float z, bool stencil, DWORD stencilValue);

// Copies a rectangle of an image into the bound window surface (the
// context's default framebuffer, `windowHeight` rows, row 0 at the bottom).
// Whether a kept image is the one given (null or an image without a GL
// texture: none).
bool GlSameImage(const GlImage& kept, const GlImage* image);
bool GlBlitToWindow(const GlImage& image, const RECT& from, const RECT& to, int windowHeight);

// Resolves a multisampled image into a new single-sampled texture of the
// same size (the caller deletes it); false (logged) when the driver cannot.
bool GlResolve(const GlImage& multisampled, D3DFORMAT format, UINT width, UINT height, GlImage* resolved);

// Copies a rectangle of one image to a rectangle of another, stretching by
// nearest or linear texels; depth images are copied whole and by nearest.
bool GlBlit(const GlImage& source, bool sourceDepth, const RECT& from, const GlImage& dest, const RECT& to,
            bool depthStencil, bool linear);

}  // namespace d3d9::detail
