/*
 * Gives tests an actor whose footprint is a box centred on its origin; Place replaces the whole
 * transform, so repeated calls do not add up.
 */
#pragma once
// An actor with a box footprint of patch type 1, placed by translation.
#include "sextan/core/actor.h"

namespace Sextan::testing {

class BoxFootprintActor : public Actor {
 public:
  BoxFootprintActor(uint32_t id, float hx, float hy, float hz = 1.0f) : Actor(id, 1), m_Half(MakeVector(hx, hy, hz)) {}
  uint8_t GetPatchType() const override { return 0x01; }
  OrientedBox* GetFootprintBox(OrientedBox& out) const override {
    out.FromAxisBox(-m_Half, m_Half);
    return &out;
  }
  void GetFootprintPolygon(NavArray<NavVector>&) const override {}
  void Place(float x, float y, float z = 0.0f) {
    NavMatrix m = g_IdentityMatrix;
    m.row[3] = MakeVector(x, y, z);
    // MakeVector gets only x, y and z here, so w is set separately.
    m.row[3].w = 1.0f;
    SetTransform(m);
  }

 private:
  NavVector m_Half;
};

}  // namespace Sextan::testing
