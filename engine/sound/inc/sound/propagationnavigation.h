#pragma once
// "sound::PropagationNavigation": the ways around an obstacle for sound
// propagation, found on the navigation meshes of the navigation-mesh
// library. A request runs its whole search when it is started (the
// library's synchronous path request), so it never stays pending; its
// string-pulled points and length are copied into the request, so nothing
// of the library's storage outlives the call. The filter byte is the area
// mask of both ends; the floor material of a triangle is its area type (one
// bit per material; the unmarked value 0xFF counts as none). While the
// library is not started every request fails and no point projects.
#include <cstdint>

#include "slib/propagationservices.h"

namespace sound {

extern com::ClassDescriptor g_PropagationNavigationDescriptor;

class PropagationNavigation final : public slib::PropagationNavigationInterface {
 public:
  uint32_t GetKind() const override { return 16; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_PropagationNavigationDescriptor; }
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<slib::PropagationNavigationInterface>(this, id);
  }

  slib::PropagationPath* CreatePathRequest() override;
  void ReleasePathRequest(slib::PropagationPath* request) override;
  uint32_t StartPathRequest(slib::PropagationPath* request, const mth::Vector3& from, const mth::Vector3& to,
                            uint8_t filter) override;
  void CancelPathRequest(slib::PropagationPath* request) override;
  uint32_t GetStatus(slib::PropagationPath* request) override;
  float GetPathLength(slib::PropagationPath* request) override;
  uint32_t GetPointCount(slib::PropagationPath* request) override;
  mth::Vector3 GetPoint(slib::PropagationPath* request, uint32_t index) override;
  bool ProjectPoint(const mth::Vector3& point, uint8_t filter, float radius, mth::Vector3* out) override;
  uint32_t GetMaterialFlags(const mth::Vector3& point) override;
};

}  // namespace sound
