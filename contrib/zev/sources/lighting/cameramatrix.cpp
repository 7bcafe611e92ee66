/*
 * Keeps a camera's matrix and its inverse, the view, in step: new matrices go through
 * CameraSetMatrix, which derives one from the other.
 */
#include "lighting/cameramatrix.h"

#include "kernel/math/transform.h"

// The rigid inverse holds only for rotation plus translation, so m must carry no scale.
void CameraSetMatrix(CameraMatrix& camera, const mth::Matrix44& m) {
  camera.m_Matrix.Copy(m);
  camera.m_View.SetInverseRigid(camera.m_Matrix);
}

void CameraSetFromView(CameraMatrix& camera, const Transform& view) {
  const mth::Matrix44& r = view.m_RotationMatrix;
  mth::Matrix44 m;
  m.SetIdentity();
  // Rows 1 and 2 trade places and one is negated; the sign keeps this a rotation, not a mirror
  // image, as the rigid inverse needs.
  m.SetRow3(0, r.GetRow3(0));
  const mth::Vector3 z = r.GetRow3(2);
  m.SetRow3(1, {-z.x, -z.y, -z.z});
  m.SetRow3(2, r.GetRow3(1));
  m.SetRow3(3, view.m_Translation);
  CameraSetMatrix(camera, m);
}

void CameraAssign(CameraMatrix& camera, const CameraMatrix& other) {
  CameraSetMatrix(camera, other.m_Matrix);
  float fov = other.mf_FieldOfView;
  if (fov < CameraMatrix::kMinFieldOfView) fov = CameraMatrix::kMinFieldOfView;
  if (fov > CameraMatrix::kMaxFieldOfView) fov = CameraMatrix::kMaxFieldOfView;
  camera.mf_FieldOfView = fov;
  camera.mf_OrthoHalfHeight = other.mf_OrthoHalfHeight;
  // Only this bit is taken over; the camera's other flags stay.
  CameraSetFlag0(camera, (other.mu32_Flags & CameraMatrix::kFlagPerspective) != 0);
}

void CameraSetFlag0(CameraMatrix& camera, bool on) {
  const uint32_t flags = on ? (camera.mu32_Flags | CameraMatrix::kFlagPerspective)
                            : (camera.mu32_Flags & ~CameraMatrix::kFlagPerspective);
  if (flags == camera.mu32_Flags) return;
  camera.mu32_Flags = flags;
  // The view does not depend on the bit; it is refreshed on a change all the same.
  camera.m_View.SetInverseRigid(camera.m_Matrix);
}
