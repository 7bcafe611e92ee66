#include "lighting/cameramatrix.h"

#include "kernel/math/transform.h"

float CameraMatrix::s_DefaultFieldOfView = CameraMatrix::kInitialDefaultFieldOfView;

void CameraMatrix::Reset() {
  m_Matrix.SetIdentity();
  m_Matrix.m[1][1] = 0.0f;
  m_Matrix.m[1][2] = -1.0f;
  m_Matrix.m[2][1] = 1.0f;
  m_Matrix.m[2][2] = 0.0f;
  m_View.SetInverseRigid(m_Matrix);
  mu32_Flags = kFlagPerspective;
  mf_FieldOfView = s_DefaultFieldOfView;
  mf_OrthoHalfHeight = 1.0f;
}

void CameraMatrix::SetMatrix(const mth::Matrix44& m) {
  m_Matrix.Copy(m);
  m_View.SetInverseRigid(m_Matrix);
}

void CameraMatrix::SetFromView(const Transform& view) {
  const mth::Matrix44& r = view.m_RotationMatrix;
  mth::Matrix44 m;
  m.SetIdentity();
  m.SetRow3(0, r.GetRow3(0));
  const mth::Vector3 z = r.GetRow3(2);
  m.SetRow3(1, {-z.x, -z.y, -z.z});
  m.SetRow3(2, r.GetRow3(1));
  m.SetRow3(3, view.m_Translation);
  SetMatrix(m);
}

void CameraMatrix::Assign(const CameraMatrix& other) {
  SetMatrix(other.m_Matrix);
  float fov = other.mf_FieldOfView;
  if (fov < kMinFieldOfView) fov = kMinFieldOfView;
  if (fov > kMaxFieldOfView) fov = kMaxFieldOfView;
  mf_FieldOfView = fov;
  mf_OrthoHalfHeight = other.mf_OrthoHalfHeight;
  SetFlag0((other.mu32_Flags & kFlagPerspective) != 0);
}

void CameraMatrix::SetFlag0(bool on) {
  const uint32_t flags = on ? (mu32_Flags | kFlagPerspective) : (mu32_Flags & ~kFlagPerspective);
  if (flags == mu32_Flags) return;
  mu32_Flags = flags;
  // The view does not depend on the bit; it is refreshed on a change all the same.
  m_View.SetInverseRigid(m_Matrix);
}
