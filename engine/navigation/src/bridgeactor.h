#pragma once
// The library actor the editor makes for an actor source: its number, the
// source's state value and footprint box; the source's address is kept.
#include "kernel/services/navigation.h"
#include "sextan/core/actor.h"

namespace navigation {

class BridgeActor final : public Sextan::Actor {
 public:
  BridgeActor(ActorSource* source, uint32_t id, uint32_t layerMask) : Actor(id, layerMask), mp_Source(source) {}

  Sextan::OrientedBox* GetFootprintBox(Sextan::OrientedBox& out) const override {
    out.FromAxisBox(Sextan::MakeVector(m_Footprint.m_Min.x, m_Footprint.m_Min.y, m_Footprint.m_Min.z),
                    Sextan::MakeVector(m_Footprint.m_Max.x, m_Footprint.m_Max.y, m_Footprint.m_Max.z));
    return &out;
  }
  void GetFootprintPolygon(Sextan::NavArray<Sextan::NavVector>&) const override {}
  uint8_t GetPatchType() const override { return m_Footprint.mu8_PatchType; }

  // Takes the footprint and places the actor with its matrix.
  void Place(const ActorFootprint& footprint) {
    m_Footprint = footprint;
    SetLayerMask(footprint.mu32_LayerMask);
    SetMatrix(footprint.maf_Matrix);
  }
  void SetMatrix(const float m[4][4]) {
    Sextan::NavMatrix matrix;
    for (int i = 0; i < 4; ++i) {
      matrix.row[i] = Sextan::MakeVector(m[i][0], m[i][1], m[i][2]);
      matrix.row[i].w = i == 3 ? 1.0f : 0.0f;
    }
    SetTransform(matrix);
  }

  ActorSource* mp_Source;
  uint32_t mu32_State = 0;
  ActorFootprint m_Footprint;
};

}  // namespace navigation
