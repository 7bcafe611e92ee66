// Root motion applied to an object's global transform.
#include "kernel/math/transform.h"
#include "world/gao.h"

// Moves and turns the object by a delta given in its own space. Matrix rows are the axes, so the
// offset is dx, dy and dz times rows 0, 1 and 2 of the scaled matrix: at uniform scale 2 without
// rotation, a delta of 1 in x moves it by 2.
void Gao::BlendToMatrix(const mth::Matrix44& delta, bool translate, bool rotate) {
  Transform t = GetGlobalMatrix();
  if (translate) {
    const mth::Matrix44& s = t.m_ScaledMatrix;
    const float dx = delta.m[3][0], dy = delta.m[3][1], dz = delta.m[3][2];
    t.m_Translation.x += dx * s.m[0][0] + dy * s.m[1][0] + dz * s.m[2][0];
    t.m_Translation.y += dx * s.m[0][1] + dy * s.m[1][1] + dz * s.m[2][1];
    t.m_Translation.z += dx * s.m[0][2] + dy * s.m[1][2] + dz * s.m[2][2];
  }
  // Runs after the translation, which therefore follows the orientation from before the turn. The
  // delta is the left factor, so it turns about the object's own axes.
  if (rotate) {
    mth::Matrix44 turned = mth::Matrix44::Identity();
    const mth::Matrix44& r = t.m_RotationMatrix;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        turned.m[i][j] = delta.m[i][0] * r.m[0][j] + delta.m[i][1] * r.m[1][j] + delta.m[i][2] * r.m[2][j];
    // The scale is multiplied back onto the new rotation; without scale both matrices are the
    // same.
    if (t.HasScale()) {
      mth::Matrix44 scale;
      t.GetScaleMatrix(scale);
      mth::Matrix44 scaled = mth::Matrix44::Identity();
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          scaled.m[i][j] =
              scale.m[i][0] * turned.m[0][j] + scale.m[i][1] * turned.m[1][j] + scale.m[i][2] * turned.m[2][j];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          t.m_RotationMatrix.m[i][j] = turned.m[i][j];
          t.m_ScaledMatrix.m[i][j] = scaled.m[i][j];
        }
    } else {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.m_RotationMatrix.m[i][j] = t.m_ScaledMatrix.m[i][j] = turned.m[i][j];
    }
  }
  SetGlobalMatrix(t, true, true);
}
