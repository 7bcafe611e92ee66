#pragma once
// View owners for the visibility and render-list tests (with a world box,
// an optional light and an optional sort plane), and a renderer with a
// camera placed in a z-up world.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/base/renderlists.h"
#include "core/base/viewowner.h"
#include "core/frame/visibilitymanager.h"
#include "coresupport.h"
#include "kernel/bounds/boundingvolume.h"

namespace zevvistest {

// The indices of the cells an owner is linked into, in link order.
inline std::vector<uint16_t> CellIdsOf(const ViewOwner& owner) {
  std::vector<uint16_t> ids;
  for (const zev::CellLink* link = owner.mp_CellLinks; link; link = link->mp_Next)
    ids.push_back(link->mp_Cell->mu16_Index);
  return ids;
}

// Owners built here count the requests they handled.
class TestOwner : public ViewOwner {
 public:
  explicit TestOwner(uint32_t renderFlags = 0x20) : ViewOwner(renderFlags) { m_Matrix.SetIdentity(); }
  ~TestOwner() override = default;

  uint32_t AccessProperty(PropertyRequest* request) override {
    ++s_Handled;
    return ViewOwner::AccessProperty(request);
  }
  uint32_t ComputeSortKey(mth::Vector3& centre, float sign, float reference, SortingPlane& plane,
                          const zev::RenderContext* context) override {
    const uint32_t key = ViewOwner::ComputeSortKey(centre, sign, reference, plane, context);
    plane = m_Plane;
    return key;
  }
  const zev::LightView* AsLight() const override { return mp_Light; }

  // A world box: an axis box volume placed by the identity matrix.
  void SetBox(const mth::Vector3& min, const mth::Vector3& max) {
    AABox* box = BoundingVolume::New<AABox>();
    ASSERT_NE(box, nullptr);
    box->SetFrom(BoxBounds{(min + max) * 0.5f, min, max});
    SetSharedRef(box);
    box->Release();
  }
  void PlaceAt(const mth::Vector3& position) {
    m_Matrix.SetIdentity();
    m_Matrix.SetRow3(3, position);
  }

  SortingPlane m_Plane{};
  const zev::LightView* mp_Light = nullptr;
  static inline uint32_t s_Handled = 0;
};

class TestLight final : public zev::LightView {
 public:
  uint8_t GetLightType() const override { return mu8_Type; }
  uint8_t GetChannel() const override { return 0; }
  uint32_t GetColour() const override { return mu32_Colour; }
  float GetIntensity() const override { return mf_Intensity; }
  uint32_t GetLightFlags() const override { return mu32_Flags; }
  mth::Vector3 GetBoxHalfSize() const override { return m_Half; }
  const Parameters& GetParameters() const override { return m_Parameters; }

  uint8_t mu8_Type = 0;
  uint32_t mu32_Colour = 0x00ffffff;
  float mf_Intensity = 1.0f;
  uint32_t mu32_Flags = LightView::kFlagEnabled;
  mth::Vector3 m_Half{1, 1, 1};
  Parameters m_Parameters{};
};

// Every owner reported, in order.
class Recorder final : public zev::Collector {
 public:
  explicit Recorder(uint32_t mask = 0xffffffffu) : Collector(mask) {}
  void Begin() override { m_Reported.clear(); }
  void Report(ViewOwner* owner) override { m_Reported.push_back(owner); }
  void End(zev::RenderContext*) override {}
  bool Has(const ViewOwner* owner) const {
    for (const ViewOwner* o : m_Reported)
      if (o == owner) return true;
    return false;
  }
  std::vector<ViewOwner*> m_Reported;
};

// A renderer (threaded by default, not attached) with its visibility
// manager; the camera looks along +y from the given eye, z up. The test
// body runs with the process-wide renderer pointer cleared: the manager,
// the collectors and the lists reach the renderer they are given.
class VisibilityFixture : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    m_Manager = m_Renderer->GetVisibilityManager();
    ASSERT_NE(m_Manager, nullptr);
    m_Cleared.emplace();
  }
  void TearDown() override {
    m_Cleared.reset();
    RendererOnDevice::TearDown();
  }

  void PlaceCamera(const mth::Vector3& eye, float pitch = 0.0f, float fieldOfView = 1.2f) {
    const float c = std::cos(pitch), s = std::sin(pitch);
    PlaceCameraAxes(eye, mth::Vector3(1, 0, 0), mth::Vector3(0, -s, c), mth::Vector3(0, c, s), fieldOfView);
  }
  // The camera with its right, up and ahead axes.
  void PlaceCameraAxes(const mth::Vector3& eye, const mth::Vector3& right, const mth::Vector3& up,
                       const mth::Vector3& ahead, float fieldOfView = 1.2f) {
    mth::Matrix44 camera;
    camera.SetIdentity();
    camera.SetRow3(0, right);
    camera.SetRow3(1, up);
    camera.SetRow3(2, ahead);
    camera.SetRow3(3, eye);
    mth::Matrix44 view;
    view.SetInverseRigid(camera);
    mth::Matrix44 projection;
    mth::Matrix44::PerspectiveFov(projection, fieldOfView, 1.0f, 0.5f, 1000.0f);
    m_Renderer->SetProjection(projection, projection);
    m_Renderer->SetView(view);
    m_Renderer->GetTransforms().UpdateViewProjection();
  }

  // Takes the owners out of their cells and deletes them.
  void DeleteOwners(std::vector<TestOwner*>& owners) {
    for (TestOwner* owner : owners) {
      m_Renderer->Lock();
      m_Manager->UpdateObject(owner, nullptr, 0);
      m_Renderer->Unlock();
      delete owner;
    }
    owners.clear();
  }

  // A test-made owner with a world box, placed in one cell at once.
  TestOwner* MakeOwner(const mth::Vector3& min, const mth::Vector3& max, uint16_t cell, uint32_t renderFlags) {
    auto* owner = new TestOwner(renderFlags);
    owner->SetBox(min, max);
    m_Renderer->Lock();
    m_Manager->UpdateObject(owner, &cell, 1);
    m_Renderer->Unlock();
    return owner;
  }

  zev::Zev_VisibilityManager* m_Manager = nullptr;
  // The process-wide renderer pointer, cleared while the test body runs.
  std::optional<zevcoretest::WithoutProcessRenderer> m_Cleared;
};

}  // namespace zevvistest
