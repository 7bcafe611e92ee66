// The end-of-frame text overlay: on the render thread, the qualifying text
// lines and line sprites become quads of the 2D renderer, by ascending
// drawing order, with the text mutex held for the whole call.
#include <cmath>

#include "core/base/fonttable.h"
#include "core/frame/renderer2d.h"
#include "core/frame/screentext.h"
#include "kernel/math/transform.h"

namespace zev {

namespace {

// This equals 1/640, so a display 1280 pixels wide gives a glyph scale of 2.0 on both axes.
constexpr float kOverlayGlyphScalePerPixel = 0.0015625f;
constexpr uint32_t kOverlayModeBits = Renderer2D::kModeScreen | Renderer2D::kModeAnchored | Renderer2D::kModeSecondPass;

// Both record types are tested against the flag bits of TextLine, so the sprite records must keep
// the same bit layout. An expired record still qualifies as long as it isn't hidden. Groups wrap
// at 32: group 33 tests bit 1 of the mask.
template <class Record>
bool OverlayQualifies(const Record& r, uint32_t mask, uint32_t viewport) {
  return (r.mu32_Flags & (TextLine::kShown | TextLine::kExpired)) && !(r.mu32_Flags & TextLine::kHidden) &&
         (mask & (1u << (r.mu8_Group % 32))) && r.mu8_Viewport == viewport;
}

// Draws the qualifying records by ascending order, equal orders in table
// order: each sweep draws the current order and narrows the window to the
// records that hold a higher one.
template <class Record, class Qualifies, class DrawOne>
void OverlayDrawInOrder(Record* records, uint32_t count, Qualifies qualifies, DrawOne draw) {
  // Orders 5, 0, 2, 0 show the sweeps. The first draws entries 1 and 3, finds 2 as the next order
  // and narrows the window to entries 0 to 2. The second draws entry 2 and narrows the window to
  // entry 0, which the third draws. The order rises with every sweep, so the loop ends. Records
  // are tested again in each sweep, so a draw must not change the flags or order of records still
  // waiting.
  uint32_t order = 0, first = 0, last = count;
  for (;;) {
    // 256 lies above any 8-bit order, so the first higher record found always replaces it.
    uint32_t next = 256;
    int64_t higherFirst = -1, higherLast = -1;
    for (uint32_t i = first; i < last; ++i) {
      Record& r = records[i];
      if (!qualifies(r)) continue;
      if (r.mu8_Order == order) {
        draw(r);
      } else if (r.mu8_Order > order) {
        if (r.mu8_Order < next) next = r.mu8_Order;
        if (higherFirst < 0) higherFirst = i;
        higherLast = i;
      }
    }
    if (higherFirst < 0) return;
    order = next;
    first = static_cast<uint32_t>(higherFirst);
    last = static_cast<uint32_t>(higherLast) + 1;
  }
}

}  // namespace

// Places one line and builds its quads. A screen line needs just a pixel offset, while an anchored
// line gets a full text transform. The anchor is used without a null test because the filter in
// DrawOverlay lets lines with an anchor through in the anchored passes alone.
void ScreenText::DrawOverlayLine(TextLine& line, Renderer2D& renderer, bool screenPass, const TextOverlayView& view) {
  if (screenPass) {
    // Screen positions are fractions of the display: 0.5 on a width of 1920 gives an offset of
    // 960.
    renderer.mf_OffsetX = line.maf_Position[0] * view.mf_DisplayWidth;
    renderer.mf_OffsetY = line.maf_Position[1] * view.mf_DisplayHeight;
  } else {
    const Transform* anchor = line.mp_Anchor;
    mth::Matrix44 anchorMatrix;
    anchor->GetMatrix(anchorMatrix);
    const mth::Vector3 anchorAt = anchorMatrix.GetTranslation();
    const mth::Vector3 position{line.maf_Position[0], line.maf_Position[1], line.maf_Position[2]};
    mth::Matrix44 transform;
    if (line.mu8_AnchorFlags & TextLine::kFaceCamera) {
      const mth::Vector3 eye = view.m_Camera.GetTranslation();
      const mth::Vector3 axis = view.m_Camera.GetRow3(2);
      if (line.mu8_AnchorFlags & TextLine::kScaleWithDistance) {
        const mth::Vector3 d{anchorAt.x - eye.x, anchorAt.y - eye.y, anchorAt.z - eye.z};
        // The scale follows the depth along the camera's axis, not the straight distance, so a
        // line keeps its scale when it moves sideways. A depth of 20 gives a scale of 2.
        renderer.mf_GlyphScale = 0.1f * (d.x * axis.x + d.y * axis.y + d.z * axis.z);
      }
      const mth::Vector3 up = view.m_Camera.GetRow3(1);
      mth::Matrix44::FromZY(transform, mth::Vector3{-up.x, -up.y, -up.z}, axis);
    } else {
      transform = anchorMatrix;
    }
    // Through the anchor, the offset turns with the anchor's matrix. Otherwise it is added along
    // the world axes: an anchor at (10, 0, 0) and an offset of (0, 0, 2) give (10, 0, 2).
    const mth::Vector3 at = (line.mu8_AnchorFlags & TextLine::kThroughAnchor)
                                ? anchorMatrix.TransformPoint(position)
                                : mth::Vector3{anchorAt.x + position.x, anchorAt.y + position.y, anchorAt.z + position.z};
    transform.SetRow3(3, at);
    transform.m[3][3] = 1.0f;
    // Negating two rows is a half turn about the third, so the handedness stays as it was;
    // negating one row would mirror the text. The camera's up vector is passed in negated above
    // with this step still to come.
    for (int row = 0; row < 2; ++row)
      for (int c = 0; c < 3; ++c) transform.m[row][c] = -transform.m[row][c];
    renderer.SetTextTransform(transform);
  }
  if (LayoutLine(line, renderer) == 1) {
    WrapAndAlign(line, renderer);
    renderer.BuildGlyphQuads(view.mf_DisplayWidth, view.mf_DisplayHeight);
  }
}

// Turns one sprite into a quad along its segment and returns 1, or 0 when nothing is drawn. It
// relies on the reference size that DrawOverlay stores before the sweep.
int32_t ScreenText::DrawSegment(const ScreenSegment& segment, Renderer2D& renderer) {
  if (mp_TextBank == nullptr) return 0;
  const FontTable* font = GetFont(segment.mu8_Font);
  // A font holds 256 glyphs: a larger index names none, and shows nothing.
  if (font == nullptr || segment.mu16_Glyph >= 256) return 0;
  // Heights are flipped: a start of 0.25 on a height of 1080 lands at 810.
  const float sx = segment.maf_Start[0] * mf_ReferenceWidth, sy = (1.0f - segment.maf_Start[1]) * mf_ReferenceHeight;
  const float ex = segment.maf_End[0] * mf_ReferenceWidth, ey = (1.0f - segment.maf_End[1]) * mf_ReferenceHeight;
  const float length = std::sqrt((ex - sx) * (ex - sx) + (ey - sy) * (ey - sy));
  // The length is a divisor below, so a segment whose ends coincide must leave here.
  if (length == 0.0f) return 0;
  const float half = segment.mf_Width / 2.0f;
  // This is the segment's normal scaled to half the width. From (0, 0) to (100, 0) with width 4 it
  // is (0, 2), and the corners run around the quad as (0, 2), (0, -2), (100, -2), (100, 2).
  const float ox = -half * (ey - sy) / length, oy = half * (ex - sx) / length;
  const float corners[4][3] = {
      {sx + ox, sy + oy, 0.0f}, {sx - ox, sy - oy, 0.0f}, {ex - ox, ey - oy, 0.0f}, {ex + ox, ey + oy, 0.0f}};
  const FontLetter& l = font->at_Letters[segment.mu16_Glyph];
  const uint32_t colours[4] = {segment.mu32_Colour, segment.mu32_Colour, segment.mu32_Colour, segment.mu32_Colour};
  renderer.AddQuad(corners, l.u[0], l.v[0], l.u[1], l.v[1], colours, mp_TextBank, segment.mu8_Font);
  return 1;
}

void ScreenText::DrawOverlay(Renderer2D& renderer, uint32_t screenPass, uint32_t secondPass,
                             const TextOverlayView& view) {
  if (!(mu32_Flags & 1)) return;
  // No path between here and Unlock may return early, or the mutex stays held.
  Lock();
  uint32_t mask;
  if (screenPass) {
    renderer.mu32_ModeFlags |= Renderer2D::kModeScreen;
    mask = mu32_VisibleGroups;
  } else {
    renderer.mu32_ModeFlags |= Renderer2D::kModeAnchored;
    if (secondPass) renderer.mu32_ModeFlags |= Renderer2D::kModeSecondPass;
    // The two anchored passes split the visible groups between them. With groups 0b0111 visible
    // and 0b0100 in the second-pass set, the first pass draws 0b0011 and the second 0b0100, so no
    // line is drawn twice.
    mask = secondPass ? (mu32_VisibleGroups & mu32_SecondPassGroups) : (mu32_VisibleGroups & ~mu32_SecondPassGroups);
  }
  if (mp_TextBank != nullptr) {
    mf_ReferenceWidth = view.mf_DisplayWidth;
    mf_ReferenceHeight = view.mf_DisplayHeight;
    mf_GlyphScaleX = mf_GlyphScaleY = view.mf_DisplayWidth * kOverlayGlyphScalePerPixel;
    const bool screen = screenPass != 0;
    OverlayDrawInOrder(
        mp_Lines, mu16_LineCount,
        [&](const TextLine& l) { return (l.mp_Anchor == nullptr) == screen && OverlayQualifies(l, mask, view.mu32_ViewportIndex); },
        [&](TextLine& l) { DrawOverlayLine(l, renderer, screen, view); });
    // Sprites have an ordering of their own and follow all the lines, so a sprite of order 0 is
    // still drawn after a line of order 255.
    if (screen && mu16_SegmentCount > 0) {
      // The last line drawn left its own offset in the renderer, which would shift the sprites.
      renderer.mf_OffsetX = renderer.mf_OffsetY = 0.0f;
      OverlayDrawInOrder(
          mp_Segments, mu16_SegmentCount,
          [&](const ScreenSegment& s) { return OverlayQualifies(s, mask, view.mu32_ViewportIndex); },
          [&](ScreenSegment& s) { DrawSegment(s, renderer); });
    }
  }
  // Clearing the bits keeps the next user of the renderer from inheriting this pass's mode.
  renderer.mu32_ModeFlags &= ~kOverlayModeBits;
  Unlock();
}

}  // namespace zev
