#pragma once
// Closest point and normal of an axis-aligned ellipse centred at the
// origin, for the elliptic swing limits of the joints.
namespace motion {

// The point of the ellipse with semi-axes ax (along x) and ay (along y)
// nearest to (x, y).
void ClosestPointOnEllipse(float x, float y, float ax, float ay, float& px, float& py);
// The outward unit normal of that ellipse at its point (x, y).
void EllipseNormal(float ax, float ay, float x, float y, float& nx, float& ny);

}  // namespace motion
