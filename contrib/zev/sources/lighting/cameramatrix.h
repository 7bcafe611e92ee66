#pragma once
// Operations on a camera's placement (its world matrix with the cached
// view matrix, the perspective bit, field of view and half-height).
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "kernel/services/renderer/types.h"

class Transform;

// The camera record itself lives with the kernel's renderer services (the
// world fills views without linking the renderer); its operations are here.
using CameraMatrix = renderer::CameraMatrix;

void CameraSetMatrix(CameraMatrix& camera, const mth::Matrix44& m);
// Rows: the transform's X axis, its Z axis negated, its Y axis (of the
// unscaled rotation), then its translation.
void CameraSetFromView(CameraMatrix& camera, const Transform& view);
// Copies another camera; the field of view is kept within 0.05 to 2.8.
void CameraAssign(CameraMatrix& camera, const CameraMatrix& other);
void CameraSetFlag0(CameraMatrix& camera, bool on);

// Halves round away from zero.
inline int RoundToNearestInt(float x) { return x > 0.0f ? static_cast<int>(x + 0.5f) : static_cast<int>(x - 0.5f); }
