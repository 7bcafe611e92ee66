/*
 * Finds the nearest ellipse point in closed form when the query lies close to an axis, and by
 * Newton's method elsewhere. Both semi-axes must be positive, as they are divided by. The normal
 * routine is separate and expects a point already on the ellipse.
 */
#include "collision/ellipse.h"

#include <cmath>

namespace motion {

namespace {

float WithSign(float magnitude, float sign) { return sign < 0.0f ? -std::fabs(magnitude) : std::fabs(magnitude); }

}  // namespace

void ClosestPointOnEllipse(float x, float y, float ax, float ay, float& px, float& py) {
  if (std::fabs(x) <= 1e-4f) {
    // On the y axis: the near vertex, unless the ellipse is flat enough
    // along x for a nearer point off the axis.
    if (ax >= ay || std::fabs(y) >= ay - ax * ax / ay) {
      px = 0.0f;
      py = WithSign(ay, y);
      return;
    }
    // With ax = 1, ay = 2 and y = 0.75, below the limit 2 - 1/2 = 1.5, this gives py = 3 / 3 = 1
    // and px = sqrt(1 - 0.25), about 0.866.
    py = ay * ay * y / (ay * ay - ax * ax);
    px = WithSign(ax * std::sqrt(std::fabs(1.0f - (py / ay) * (py / ay))), x);
    return;
  }
  if (std::fabs(y) <= 1e-4f) {
    if (ax <= ay || std::fabs(x) >= ax - ay * ay / ax) {
      px = WithSign(ax, x);
      py = 0.0f;
      return;
    }
    px = ax * ax * x / (ax * ax - ay * ay);
    py = WithSign(ay * std::sqrt(std::fabs(1.0f - (px / ax) * (px / ax))), y);
    return;
  }
  // Newton's method on the Lagrange parameter t of the nearest point.
  const float u = ax * x;
  const float v = ay * y;
  const bool inside = (x / ax) * (x / ax) + (y / ay) * (y / ay) < 1.0f;
  // The root is negative for a point inside and positive outside. Both starts lie above it, where
  // f is positive.
  float t = inside ? 0.0f : std::sqrt(x * x + y * y) * std::fmax(ax, ay);
  float p = t + ax * ax;
  float q = t + ay * ay;
  for (int step = 0; step < 19; ++step) {
    p = t + ax * ax;
    q = t + ay * ay;
    // The ellipse equation for the point (ax * u / p, ay * v / q), multiplied by p * p * q * q to
    // clear the divisions.
    const float f = p * p * q * q - q * q * u * u - p * p * v * v;
    if (std::fabs(f) < 1e-4f) break;
    const float derivative = 2.0f * ((p + q) * p * q - q * u * u - p * v * v);
    if (derivative == 0.0f) break;
    t -= f / derivative;
  }
  p = t + ax * ax;
  q = t + ay * ay;
  // Dividing by the larger of p and q avoids the one that may be near zero; the other coordinate
  // then follows from the ellipse equation.
  if (std::fabs(p) > std::fabs(q)) {
    px = ax * ax * x / p;
    py = WithSign(ay * std::sqrt(std::fmax(0.0f, 1.0f - (px / ax) * (px / ax))), q * y);
  } else {
    py = ay * ay * y / q;
    px = WithSign(ax * std::sqrt(std::fmax(0.0f, 1.0f - (py / ay) * (py / ay))), p * x);
  }
}

void EllipseNormal(float ax, float ay, float x, float y, float& nx, float& ny) {
  const float gx = x;
  // The gradient (x / ax^2, y / ay^2) scaled by ax^2, which keeps its direction. A zero gradient
  // yields (1, 0).
  const float gy = ax * ax * y / (ay * ay);
  const float length = std::sqrt(gx * gx + gy * gy);
  nx = length > 0.0f ? gx / length : 1.0f;
  ny = length > 0.0f ? gy / length : 0.0f;
}

}  // namespace motion
