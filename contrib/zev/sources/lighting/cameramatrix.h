#pragma once
// A camera's placement: its world matrix with the cached view matrix (the
// rigid inverse), a flags word whose bit 0 selects perspective projection,
// the field of view and the orthographic half-height.
#include <cstdint>

#include "kernel/math/matrix44.h"

class Transform;

class CameraMatrix {
 public:
  static constexpr uint32_t kFlagPerspective = 0x1;
  static constexpr float kMinFieldOfView = 0.05f;
  static constexpr float kMaxFieldOfView = 2.8f;
  static constexpr float kInitialDefaultFieldOfView = 0.735f;

  CameraMatrix() { Reset(); }

  // Local Y maps to world -Z and local Z to +Y; perspective; the default
  // field of view; half-height 1.
  void Reset();
  void SetMatrix(const mth::Matrix44& m);
  // Rows: the transform's X axis, its Z axis negated, its Y axis (of the
  // unscaled rotation), then its translation.
  void SetFromView(const Transform& view);
  // Copies another camera; the field of view is kept within 0.05 to 2.8.
  void Assign(const CameraMatrix& other);
  void SetFlag0(bool on);

  // The field of view new cameras get (the engine configuration sets it).
  static void SetDefaultFieldOfView(float radians) { s_DefaultFieldOfView = radians; }
  static float GetDefaultFieldOfView() { return s_DefaultFieldOfView; }

  mth::Matrix44 m_Matrix;
  mth::Matrix44 m_View;
  uint32_t mu32_Flags = 0;
  float mf_FieldOfView = 0.0f;
  float mf_OrthoHalfHeight = 1.0f;

 private:
  static float s_DefaultFieldOfView;
};

// Halves round away from zero.
inline int RoundToNearestInt(float x) { return x > 0.0f ? static_cast<int>(x + 0.5f) : static_cast<int>(x - 0.5f); }
