// Render lists: the radix and exchange sorts, depth sorting around
// splitting planes, the main collector's filing by render flags and light
// luminance, and the light and layer orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/frame/renderer.h"
#include "visibilitysupport.h"

namespace {

using zevvistest::TestLight;
using zevvistest::TestOwner;

// Record i carries keys[i] and points at owners[i], so the owner's address later tells where the
// record stood before the sort. The owners vector must have at least as many elements as keys and
// must not be resized while the records are in use.
std::vector<zev::SortRecord> SortRecordsWithKeys(const std::vector<uint32_t>& keys, std::vector<TestOwner>& owners) {
  std::vector<zev::SortRecord> records;
  for (size_t i = 0; i < keys.size(); ++i) records.push_back(zev::SortRecord{{0, 0, 0}, keys[i], &owners[i]});
  return records;
}

TEST(RenderListSort, RadixAboveFiftyNineIsStableAndAgreesWithAStableSort) {
  std::vector<TestOwner> owners(1000);
  // 60 equal keys keep their order (radix); 59 equal keys are all kept.
  for (uint32_t n : {60u, 59u}) {
    std::vector<zev::SortRecord> records = SortRecordsWithKeys(std::vector<uint32_t>(n, 7), owners);
    ASSERT_TRUE(zev::RadixSortRecords(records.data(), n));
    std::vector<ViewOwner*> seen;
    for (const zev::SortRecord& r : records) seen.push_back(r.mp_Owner);
    if (n == 60) {
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(records[i].mp_Owner, &owners[i]) << i;
    }
    // std::unique only drops equal neighbours, so the pointers are sorted first. If it returns
    // end(), the n records hold n different owners and no record was overwritten by a copy of
    // another.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << n << " records, none lost or doubled";
  }
  // Random keys (with repeats, all four bytes used) against a stable sort.
  std::mt19937 random(77);
  for (uint32_t n : {2u, 17u, 59u, 60u, 1000u}) {
    std::vector<uint32_t> keys(n);
    // The multiplication repeats one value in all four bytes and the addition varies the low bits:
    // 49 and 3 give 0x31313131 + 3 = 0x31313134. That makes at most 50 * 4 = 200 different keys,
    // so 1000 records must contain repeats.
    for (uint32_t& k : keys) k = (random() % 50) * 0x01010101u + (random() & 0x3);
    std::vector<zev::SortRecord> records = SortRecordsWithKeys(keys, owners);
    // The copy is taken before the radix sort, which works in place. Both sorts therefore start
    // from the same order, which is what makes equal keys comparable.
    std::vector<zev::SortRecord> expected = records;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const zev::SortRecord& a, const zev::SortRecord& b) { return a.mu32_Key < b.mu32_Key; });
    ASSERT_TRUE(zev::RadixSortRecords(records.data(), n));
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(records[i].mu32_Key, expected[i].mu32_Key) << n << " at " << i;
      // Up to 59 records only the key order is compared, because the order among equal keys is not
      // promised there. From 60 on the owners must match the stable sort as well.
      if (n > 59) {
        EXPECT_EQ(records[i].mp_Owner, expected[i].mp_Owner) << n << " at " << i;
      }
    }
  }
}

TEST(RenderListSort, ASplittingPlaneOrdersBothSidesAndAddKeepsThem) {
  // Far to near (-1): behind the plane (seen from the eye at the origin)
  // before the plane's owner, in front after it.
  zev::DepthSortedList list(-1.0f);
  TestOwner wall, behind, front, behindFar;
  wall.PlaceAt(mth::Vector3(0, 0, 10));
  wall.m_Plane = SortingPlane{mth::Vector3(0, 0, 0), mth::Vector3(0, 0, 1), 1};
  behind.PlaceAt(mth::Vector3(0, 0, 20));
  behindFar.PlaceAt(mth::Vector3(0, 0, 40));
  front.PlaceAt(mth::Vector3(0, 0, 5));
  // The owners go in nearest first, at z = 5, 10, 20 and 40, the exact reverse of the order
  // expected after the sort.
  for (TestOwner* o : {&front, &wall, &behind, &behindFar}) ASSERT_TRUE(list.Add(o, nullptr));
  list.Sort(nullptr);
  ASSERT_EQ(list.Count(), 4u);
  // Only the wall carries a plane, so one node is built and the other three owners are sorted on
  // either side of it.
  EXPECT_EQ(list.mu16_NodeCount, 1u);
  EXPECT_EQ(list[0], &behindFar);
  EXPECT_EQ(list[1], &behind);
  EXPECT_EQ(list[2], &wall);
  EXPECT_EQ(list[3], &front);

  // Add after the sort lands on the same side as Sort would put it.
  TestOwner middleBehind, veryNear;
  middleBehind.PlaceAt(mth::Vector3(0, 0, 30));
  veryNear.PlaceAt(mth::Vector3(0, 0, 1));
  ASSERT_TRUE(list.Add(&middleBehind, nullptr));
  ASSERT_TRUE(list.Add(&veryNear, nullptr));
  // By z this is 40, 30, 20, 10, 5, 1. The owner at 30 goes between the two already behind the
  // wall, and the one at 1 goes behind the last entry in front of it.
  const std::vector<ViewOwner*> expected = {&behindFar, &middleBehind, &behind, &wall, &front, &veryNear};
  ASSERT_EQ(list.Count(), expected.size());
  for (uint32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], expected[i]) << i;

  // Near to far without a plane: plain key order.
  zev::DepthSortedList ahead(1.0f);
  // The wall still has its plane from above, so the switch must be off for the depth key alone to
  // decide: 1, 10, 20.
  ahead.mu32_UseSplittingPlanes = 0;
  for (TestOwner* o : {&behind, &veryNear, &wall}) ahead.Add(o, nullptr);
  ahead.Sort(nullptr);
  EXPECT_EQ(ahead[0], &veryNear);
  EXPECT_EQ(ahead[2], &behind);
}

// Depth is measured in the view of the renderer the list is sorted for
// (none in the process): seen from z = 50 looking back along -z, the
// owner farthest from the origin is the nearest.
TEST(RenderListSort, ADepthListSortsInTheViewOfTheRendererItIsSortedFor) {
  // With no global renderer at this point, the view has to come from the context passed to Sort
  // and Add.
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  zev::Renderer renderer;
  mth::Matrix44 camera = mth::Matrix44::Identity();
  // Negating both the x and the z row is a half turn about y, not a mirroring, so the camera
  // matrix stays rigid as SetInverseRigid needs. Row 3 holds the camera's position.
  camera.SetRow3(0, mth::Vector3(-1, 0, 0));
  camera.SetRow3(2, mth::Vector3(0, 0, -1));
  camera.SetRow3(3, mth::Vector3(0, 0, 50));
  mth::Matrix44 view;
  view.SetInverseRigid(camera);
  renderer.SetView(view);
  TestOwner z10, z20, z30, z40;
  z10.PlaceAt(mth::Vector3(0, 0, 10));
  z20.PlaceAt(mth::Vector3(0, 0, 20));
  z30.PlaceAt(mth::Vector3(0, 0, 30));
  z40.PlaceAt(mth::Vector3(0, 0, 40));
  zev::DepthSortedList list(1.0f);  // near to far
  // From z = 50 the depths are 50 - z: 40 for z10, 30 for z20 and 10 for z40. Near to far is thus
  // the reverse of the order by z.
  for (TestOwner* o : {&z10, &z40, &z20}) ASSERT_TRUE(list.Append(o));
  list.Sort(&renderer.GetContext());
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[0], &z40);
  EXPECT_EQ(list[1], &z20);
  EXPECT_EQ(list[2], &z10);
  // Add needs the same context as the sort to find the place: z30 has depth 20, between z40 at 10
  // and z20 at 30.
  ASSERT_TRUE(list.Add(&z30, &renderer.GetContext()));
  const std::vector<ViewOwner*> expected = {&z40, &z30, &z20, &z10};
  ASSERT_EQ(list.Count(), expected.size());
  for (uint32_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
}

TEST(RenderListSort, TheTwentyFirstPlaneOwnerIsSortedAsARecord) {
  zev::DepthSortedList list(1.0f);
  std::vector<std::unique_ptr<TestOwner>> owners;
  for (int i = 0; i < 21; ++i) {
    owners.push_back(std::make_unique<TestOwner>());
    owners.back()->PlaceAt(mth::Vector3(0, 0, 100.0f + i));
    owners.back()->m_Plane = SortingPlane{mth::Vector3(), mth::Vector3(0, 0, 1), 1};
    list.Append(owners.back().get());
  }
  list.Sort(nullptr);
  // Every one of the 21 owners has a plane, but the nodes stop at 20. The count of distinct
  // pointers below shows that the owner left without a node is still in the list, once.
  EXPECT_EQ(list.mu16_NodeCount, 20u);
  std::vector<ViewOwner*> seen(list.Data(), list.Data() + list.Count());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 21);
}

TEST(RenderListSort, ReserveCutsAndLightsAndLayersOrder) {
  zev::RenderList list;
  TestOwner a, b, c;
  ASSERT_EQ(list.Reserve(4), 1u);
  for (TestOwner* o : {&a, &b, &c}) list.Append(o);
  EXPECT_EQ(list.Reserve(4), 1u);
  EXPECT_EQ(list.Count(), 3u);
  // Reserving less than the count cuts the tail: a and b stay, c is dropped. The list is then full
  // at two entries, so the next Append has to grow it; a quarter of 2 rounds down to 0 and the
  // minimum of one gives 3.
  list.Reserve(2);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[1], &b);
  ASSERT_TRUE(list.Append(&c));
  EXPECT_EQ(list.Capacity(), 3u) << "a full list grows by a quarter, at least one";

  TestLight point, shadowPoint, spot, negative;
  point.mu8_Type = 0;
  shadowPoint.mu8_Type = 0;
  shadowPoint.mu32_Flags |= zev::LightView::kFlagCastShadows;  // key 100
  spot.mu8_Type = 4;
  negative.mu8_Type = 0;
  negative.mf_Intensity = -1.0f;
  TestOwner lp, ls, lsp, ln;
  lp.mp_Light = &point;
  ls.mp_Light = &shadowPoint;
  lsp.mp_Light = &spot;
  ln.mp_Light = &negative;
  zev::LightTypeList lights;
  // No light is appended at its final index, so each of the four checks depends on the sort.
  // Negative intensity comes first, then the point light that casts shadows, then type 4, then the
  // plain point light.
  for (TestOwner* o : {&lp, &lsp, &ln, &ls}) lights.Append(o);
  lights.Sort(nullptr);
  EXPECT_EQ(lights[0], &ln);
  EXPECT_EQ(lights[1], &ls);
  EXPECT_EQ(lights[2], &lsp);
  EXPECT_EQ(lights[3], &lp);
}

using RenderListsOnRenderer = zevvistest::VisibilityFixture;

TEST_F(RenderListsOnRenderer, TheMainCollectorFilesByFlagsAndLuminance) {
  zev::ViewContext context(&m_Renderer->GetContext());
  context.Begin();
  TestLight dim, bright, boxLight;
  dim.mf_Intensity = 0.0039f;   // white: luminance 0.0039, under 1/255
  bright.mf_Intensity = 0.004f;
  boxLight.mu8_Type = zev::LightView::kTypeProbeVolume;
  boxLight.m_Half = mth::Vector3(2, 2, 2);
  TestLight smallBox = boxLight;
  smallBox.m_Half = mth::Vector3(1, 1, 1);
  TestOwner ldim(0x4000 | 0x8000), lbright(0x4000 | 0x8000), lbox(0x4000), lsmall(0x4000);
  ldim.mp_Light = &dim;
  lbright.mp_Light = &bright;
  lbox.mp_Light = &boxLight;
  lsmall.mp_Light = &smallBox;
  TestOwner both(0x600), opaque(0x20 | 0x40), overlay(0x8), chained(0x10), stamped(0x1000000);
  overlay.mu32_OwnerFlags |= ViewOwner::kFlagOverlay;
  // The link is made before the report because only the head is passed to Report; the chained
  // owner is reached through it.
  opaque.Link(&chained);
  // The snapshot must be set before the reports, since the owner with flag 0x1000000 receives this
  // time while it is filed.
  m_Renderer->SetGameTimeSnapshot(12.5f);
  // The small box is reported before the large one, so finding the large one first after End
  // proves that End sorts the list.
  for (TestOwner* o : {&ldim, &lbright, &lsmall, &lbox, &both, &opaque, &overlay, &stamped}) context.Report(o);
  using V = zev::ViewContext;
  // The dim light is missing here and from the 0x8000 list although its owner has both flags. The
  // two box lights share flag 0x4000 but go to a list of their own.
  EXPECT_EQ(context.List(V::kLights).Count(), 1u);
  EXPECT_EQ(context.List(V::kLights)[0], &lbright);
  EXPECT_EQ(context.List(V::kList8000).Count(), 1u);
  EXPECT_EQ(context.List(V::kLightsType12).Count(), 2u);
  EXPECT_EQ(context.List(V::kList200).Count(), 1u);
  EXPECT_EQ(context.List(V::kList400).Count(), 1u);
  EXPECT_EQ(context.List(V::kOverlay).Count(), 1u);
  EXPECT_EQ(context.List(V::kList8).Count(), 1u);
  EXPECT_EQ(context.List(V::kList10).Count(), 1u) << "the chained owner is reported with its head";
  EXPECT_EQ(stamped.mf_TimeStamp, 12.5f);
  EXPECT_EQ(context.mu32_Accumulated & 0x600u, 0x600u);

  context.End(&m_Renderer->GetContext());
  EXPECT_EQ(context.List(V::kLightsType12)[0], &lbox) << "the bigger box first";
  EXPECT_EQ(context.List(V::kList40).Count(), 1u) << "0x20 entries with 0x40 copied";
  EXPECT_EQ(context.List(V::kList100).Count(), 0u);
  EXPECT_EQ(lbright.mi32_PrepareStamp, static_cast<int32_t>(m_Renderer->GetFrameCounter())) << "prepared";

  // Lighting mode 1: both bits of an owner go to the 0x1000 list, twice.
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  // The settings are read back whole and one field is changed, so the others keep their values.
  rendererSettings.mu32_LightingMode = 1;
  m_Renderer->SetSettings(rendererSettings);
  context.Begin();
  // A new Begin empties the lists filled in the first round.
  EXPECT_EQ(context.List(V::kLights).Count(), 0u);
  context.Report(&both);
  // Flags 0x200 and 0x400 each add an entry for the same owner, which makes two, and the list for
  // 0x200 stays empty.
  EXPECT_EQ(context.List(V::kList1000).Count(), 2u);
  EXPECT_EQ(context.List(V::kList200).Count(), 0u);
  rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_LightingMode = 0;
  m_Renderer->SetSettings(rendererSettings);
}

}  // namespace
