// Framebuffer objects: target binding, clears, blits.
#include "glframebuffers.h"

#include "glapi.h"
#include "glcontext.h"
#include "internal.h"

namespace d3d9::detail {

namespace {

// Puts images on the context's draw and read framebuffers, then clears or blits through them.
// GlBindTargets compares the wanted targets with s_BoundDrawTargets and attaches only when they
// differ; GlClearTargets binds through it too. GlBlit attaches its own images to the draw
// framebuffer, so it drops that record, while GlBlitToWindow changes attachments of the read
// framebuffer only. GlResolve is a GlBlit into a new texture.
void Attach(GLenum framebuffer, GLenum attachment, const GlImage* image) {
  if (!image || !image->texture) {
    glFramebufferTexture(framebuffer, attachment, 0, 0);
    return;
  }
  if (image->target == GL_TEXTURE_3D) {
    // glFramebufferTexture2D does not take a 3D texture, so its first slice is attached as a
    // layer.
    glFramebufferTextureLayer(framebuffer, attachment, image->texture, image->level, 0);
  } else {
    glFramebufferTexture2D(framebuffer, attachment, image->target, image->texture, image->level);
  }
}

// With a null depth image this only detaches. The combined attachment point needs a format that
// has stencil; a depth-only texture there would make the framebuffer incomplete.
void AttachDepth(GLenum framebuffer, const GlImage* depth, bool stencil) {
  // Detach both first: a depth-only image must not leave an older stencil.
  glFramebufferTexture(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
  if (depth && depth->texture) Attach(framebuffer, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, depth);
}

// What the draw framebuffer has attached since GlBindTargets last set it
// (under the context's lock): attaching again at every draw would make the
// driver end its batch of work each time.
struct BoundDrawTargets {
  // False until a set of targets has proved complete; while it is false the other fields mean
  // nothing.
  bool valid = false;
  // Copies rather than the caller's pointers, which need not outlive the call.
  GlImage colour[4];
  GlImage depth;
  bool stencil = false;
};
BoundDrawTargets s_BoundDrawTargets;

bool AlreadyBound(const GlTargets& targets) {
  const BoundDrawTargets& b = s_BoundDrawTargets;
  // The stencil flag is compared too, because the same texture may be attached with or without its
  // stencil.
  if (!b.valid || b.stencil != targets.depthHasStencil || !GlSameImage(b.depth, targets.depth)) return false;
  for (int i = 0; i < 4; ++i) {
    if (!GlSameImage(b.colour[i], targets.colour[i])) return false;
  }
  return true;
}

void KeepBound(const GlTargets& targets) {
  BoundDrawTargets& b = s_BoundDrawTargets;
  // An image without a texture is kept as an empty one, the form GlSameImage gives it when
  // comparing.
  for (int i = 0; i < 4; ++i) b.colour[i] = targets.colour[i] && targets.colour[i]->texture ? *targets.colour[i] : GlImage{};
  b.depth = targets.depth && targets.depth->texture ? *targets.depth : GlImage{};
  b.stencil = targets.depthHasStencil;
  b.valid = true;
}

}  // namespace

// Needed after a texture is deleted because GL may reuse its name: a new texture with the same
// name, target and level would pass for the one attached.
void GlForgetBoundTargets() { s_BoundDrawTargets.valid = false; }

// The level counts as well as the texture, so moving to another mip level of the same texture
// attaches again.
bool GlSameImage(const GlImage& kept, const GlImage* image) {
  const GlImage none;
  const GlImage& i = image && image->texture ? *image : none;
  return kept.texture == i.texture && kept.target == i.target && kept.level == i.level;
}

// The framebuffer is bound even when the targets match, since the record covers its attachments
// and not which framebuffer is current.
bool GlBindTargets(const GlTargets& targets) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GlDrawFramebuffer());
  if (AlreadyBound(targets)) return true;
  // Stays false if the check below fails, so asking for the same targets again repeats the attempt
  // instead of returning true early.
  s_BoundDrawTargets.valid = false;
  GLenum buffers[4];
  for (GLenum i = 0; i < 4; ++i) {
    const GlImage* image = targets.colour[i];
    Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, image);
    // Empty slots get GL_NONE so that shader output i still goes to slot i: targets in 0 and 2
    // give attachment 0, none, attachment 2, none.
    buffers[i] = image && image->texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  glDrawBuffers(4, buffers);
  AttachDepth(GL_DRAW_FRAMEBUFFER, targets.depth, targets.depthHasStencil);
  const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    DeviceLog("d3d9: the driver cannot draw into these targets (status 0x%x)", status);
    return false;
  }
  KeepBound(targets);
  return true;
}

void GlClearTargets(const GlTargets& targets, const RECT* rects, UINT rectCount, bool colour, D3DCOLOR color,
                    bool depth, float z, bool stencil, DWORD stencilValue) {
  // The next draw sets its masks, scissor and targets again, even when
  // these targets cannot be bound.
  GlForgetClearedState();
  if (!GlBindTargets(targets)) return;
  // A clear writes every channel and bit, whatever the write masks say.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  glDisable(GL_FRAMEBUFFER_SRGB);  // the colour is stored as given
  glEnable(GL_SCISSOR_TEST);
  // D3DCOLOR is 0xAARRGGBB and GL wants r, g, b, a: 0x80FF0000 becomes 1, 0, 0 and about 0.5.
  const GLfloat rgba[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                           static_cast<float>((color >> 8) & 0xFF) / 255.0f, static_cast<float>(color & 0xFF) / 255.0f,
                           static_cast<float>(color >> 24) / 255.0f};
  const bool hasStencil = stencil && targets.depthHasStencil;
  const bool hasDepth = depth && targets.depth && targets.depth->texture;
  // Clearing happens only inside the rectangles, so a count of zero clears nothing.
  for (UINT r = 0; r < rectCount; ++r) {
    const RECT& rect = rects[r];
    // glScissor rejects a negative size and keeps the old box, so the clears below would hit the
    // previous rectangle again.
    if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (colour) {
      for (GLint i = 0; i < 4; ++i) {
        // The index is a draw buffer number, which equals the slot because of how GlBindTargets
        // fills the list.
        if (targets.colour[i] && targets.colour[i]->texture) glClearBufferfv(GL_COLOR, i, rgba);
      }
    }
    // Both are cleared in one call when both are asked for; otherwise the part that was not asked
    // for must keep its contents.
    if (hasDepth && hasStencil) {
      glClearBufferfi(GL_DEPTH_STENCIL, 0, z, static_cast<GLint>(stencilValue & 0xFF));
    } else if (hasDepth) {
      glClearBufferfv(GL_DEPTH, 0, &z);
    } else if (hasStencil) {
      const GLint value = static_cast<GLint>(stencilValue & 0xFF);
      glClearBufferiv(GL_STENCIL, 0, &value);
    }
  }
  glDisable(GL_SCISSOR_TEST);
}

bool GlBlit(const GlImage& source, bool sourceDepth, const RECT& from, const GlImage& dest, const RECT& to,
            bool depthStencil, bool linear) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GlReadFramebuffer());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GlDrawFramebuffer());
  // The images attached below replace the draw targets, and the colour path also cuts the draw
  // buffer list to one. Forgetting makes the next GlBindTargets set up both again.
  GlForgetBoundTargets();
  GLbitfield mask = GL_COLOR_BUFFER_BIT;
  if (sourceDepth) {
    Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
    Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
    AttachDepth(GL_READ_FRAMEBUFFER, &source, depthStencil);
    AttachDepth(GL_DRAW_FRAMEBUFFER, &dest, depthStencil);
    mask = GL_DEPTH_BUFFER_BIT | (depthStencil ? GL_STENCIL_BUFFER_BIT : 0u);
    // GL accepts only nearest filtering when depth or stencil is blitted.
    linear = false;
  } else {
    // Depth left from earlier work could have another sample count than the colour image and make
    // the framebuffer incomplete.
    AttachDepth(GL_READ_FRAMEBUFFER, nullptr, false);
    AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr, false);
    Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, &source);
    Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, &dest);
    for (GLenum i = 1; i < 4; ++i) Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, nullptr);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &buffer);
  }
  if (glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE ||
      glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    DeviceLog("d3d9: the driver cannot copy between these surfaces");
    return false;
  }
  // The scissor test also cuts blits, so a box left on would drop part of the copy.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_FRAMEBUFFER_SRGB);  // texels are copied as they are stored
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom, mask,
                    linear ? GL_LINEAR : GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return true;
}

// Swapping the destination rows turns the image upright: in a window of 600 rows, top 0 and bottom
// 600 become y 600 and 0. The draw framebuffer is bound again at the end, on failure too, with its
// attachments unchanged, so the record of bound targets still holds.
bool GlBlitToWindow(const GlImage& image, const RECT& from, const RECT& to, int windowHeight) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, GlReadFramebuffer());
  AttachDepth(GL_READ_FRAMEBUFFER, nullptr, false);
  Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, &image);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const bool complete = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    glDrawBuffer(GL_BACK);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Equal sizes copy texel for texel; linear filtering is used only when the image is stretched.
    const bool sameSize = from.right - from.left == to.right - to.left && from.bottom - from.top == to.bottom - to.top;
    // The window's rows count from the bottom.
    glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, windowHeight - to.top, to.right,
                      windowHeight - to.bottom, GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GlDrawFramebuffer());
  return complete;
}

// Blitting from a multisampled to a single-sampled framebuffer makes GL combine the samples. Both
// rectangles are the whole image because such a blit cannot scale.
bool GlResolve(const GlImage& multisampled, D3DFORMAT format, UINT width, UINT height, GlImage* resolved) {
  *resolved = GlImage{};
  uint32_t name = 0;
  if (FAILED(GlMakeTexture(D3DRTYPE_SURFACE, format, width, height, 1, 1, &name))) return false;
  const GlImage into{name, GL_TEXTURE_2D, 0};
  const RECT whole{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  const bool depth = IsDepthFormat(format);
  // Must list the same formats that GlFormatOf marks as having stencil, or the blit attaches the
  // texture at the wrong point.
  const bool stencil = format == D3DFMT_D24S8 || format == FOURCC_INTZ || format == FOURCC_RAWZ;
  if (!GlBlit(multisampled, depth, whole, into, whole, stencil, false)) {
    // The caller owns the texture only after a true return, so a failed blit has to delete it
    // here.
    GlDeleteTexture(name);
    return false;
  }
  *resolved = into;
  return true;
}

}  // namespace d3d9::detail
