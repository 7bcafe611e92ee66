// Cell volumes (boxes, oriented boxes, point hulls) and the cell tree.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/base/cellvolume.h"
#include "core/frame/visibilityscene.h"

namespace {

using mth::Vector3;
using mth::Vector4;

TEST(CellVolumes, DistancesRangesAndBoxesOfTheThreeKinds) {
  std::unique_ptr<zev::CellVolume> box(zev::CellVolume::MakeBox(Vector3(0, 0, 0), Vector3(2, 4, 6)));
  EXPECT_EQ(box->PointDistance(Vector3(2, 2, 3)), 0.0f) << "on a face: 0, not inside";
  EXPECT_LT(box->PointDistance(Vector3(1, 2, 3)), 0.0f);
  float max, min;
  box->DistanceRange(Vector4(1, 0, 0, -1), max, min);
  EXPECT_EQ(max, 1.0f);
  EXPECT_EQ(min, -1.0f);

  // A matrix scaled by 2 along x and a local half width of 1: world half
  // width 2 along x.
  mth::Matrix44 scaled = mth::Matrix44::Identity();
  scaled.m[0][0] = 2.0f;
  scaled.SetRow3(3, Vector3(10, 0, 0));
  std::unique_ptr<zev::CellVolume> oriented(
      zev::CellVolume::MakeOrientedBox(scaled, Vector3(-1, -1, -1), Vector3(1, 1, 1)));
  Vector3 centre, half;
  oriented->GetBox(centre, half);
  EXPECT_EQ(centre, Vector3(10, 0, 0));
  EXPECT_EQ(half, Vector3(2, 1, 1));
  EXPECT_FLOAT_EQ(oriented->PointDistance(Vector3(12, 0, 0)), 0.0f);
  EXPECT_LT(oriented->PointDistance(Vector3(11.5f, 0, 0)), 0.0f);
  // Rotated 45 degrees about z: the world box grows.
  mth::Matrix44 turned = mth::Matrix44::Identity();
  const float c = std::sqrt(0.5f);
  turned.SetRow3(0, Vector3(c, c, 0));
  turned.SetRow3(1, Vector3(-c, c, 0));
  std::unique_ptr<zev::CellVolume> diamond(
      zev::CellVolume::MakeOrientedBox(turned, Vector3(-1, -1, -1), Vector3(1, 1, 1)));
  diamond->GetBox(centre, half);
  EXPECT_NEAR(half.x, 2.0f * c, 1e-5f);
  EXPECT_GT(diamond->PointDistance(Vector3(0.9f, 0.9f, 0)), 0.0f) << "a box corner region outside the diamond";

  // The hull of a cube's corners with a point inside.
  std::vector<Vector3> points;
  for (int i = 0; i < 8; ++i) points.emplace_back((i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f);
  points.emplace_back(0.2f, 0.1f, 0.0f);
  std::unique_ptr<zev::CellVolume> hull(
      zev::CellVolume::MakePointHull(static_cast<uint32_t>(points.size()), points.data()));
  auto* h = static_cast<zev::CellPointHull*>(hull.get());
  EXPECT_GE(h->mu16_PlaneCount, 6u);
  EXPECT_LE(h->mu16_PlaneCount, zev::CellVolume::kHullFaceLimit);
  EXPECT_EQ(h->mu16_PointCount, 8u);
  EXPECT_LT(hull->PointDistance(Vector3(0.5f, 0.5f, 0.5f)), 0.0f);
  EXPECT_GT(hull->PointDistance(Vector3(1.5f, 0, 0)), 0.0f);
  hull->DistanceRange(Vector4(0, 0, 1, 0), max, min);
  EXPECT_EQ(max, 1.0f);
  EXPECT_EQ(min, -1.0f);
  // A bounding volume inside and outside the hull.
  Sphere inside(Vector3(0, 0, 0), 0.5f), outside(Vector3(5, 0, 0), 0.5f);
  hull->QueryRange(inside, mth::Matrix44::Identity(), max, min);
  EXPECT_LE(max, 0.0f);
  hull->QueryRange(outside, mth::Matrix44::Identity(), max, min);
  EXPECT_GT(min, 0.0f);
}

class CellTreeCells : public ::testing::Test {
 protected:
  void AddBox(const Vector3& min, const Vector3& max) {
    auto* cell = new zev::FlatCell(nullptr, static_cast<uint16_t>(m_Cells.size() + 1));
    cell->SetVolume(zev::CellVolume::MakeBox(min, max));
    m_Cells.push_back(cell);
  }
  void TearDown() override {
    zev::CellTree::Free(m_Root);
    for (zev::VisibilityCell* cell : m_Cells) delete cell;
  }
  static uint32_t Leaves(const zev::CellTreeNode* node) {
    return node->mu32_Leaf ? 1u : Leaves(node->mp_Front) + Leaves(node->mp_Back);
  }
  static uint32_t CellsUnder(const zev::CellTreeNode* node) {
    return node->mu32_Leaf ? node->mu32_CellCount : CellsUnder(node->mp_Front) + CellsUnder(node->mp_Back);
  }
  std::vector<zev::VisibilityCell*> m_Cells;
  zev::CellTreeNode* m_Root = nullptr;
};

TEST_F(CellTreeCells, FewerThanEightCellsMakeOneLeaf) {
  for (int i = 0; i < 7; ++i) AddBox(Vector3(100.0f * i, 0, 0), Vector3(100.0f * i + 10, 10, 10));
  m_Root = zev::CellTree::Build(m_Cells.data(), 7);
  ASSERT_NE(m_Root, nullptr);
  EXPECT_EQ(m_Root->mu32_Leaf, 1u);
  EXPECT_EQ(m_Root->mu32_CellCount, 7u);
}

TEST_F(CellTreeCells, TwoRowsSplitAlongXEvenWhenALaterDirectionTies) {
  // Two rows of eight along y, one at x in [0, 10], one at x in [50, 60].
  for (int row = 0; row < 2; ++row)
    for (int i = 0; i < 8; ++i)
      AddBox(Vector3(50.0f * row, 20.0f * i, 0), Vector3(50.0f * row + 10, 20.0f * i + 10, 10));
  m_Root = zev::CellTree::Build(m_Cells.data(), 16);
  ASSERT_NE(m_Root, nullptr);
  ASSERT_EQ(m_Root->mu32_Leaf, 0u);
  EXPECT_EQ(m_Root->m_Plane.x, 1.0f);
  EXPECT_EQ(m_Root->m_Plane.y, 0.0f);
  EXPECT_FLOAT_EQ(m_Root->m_Plane.w, -30.0f) << "between the medians of the minima (25) and maxima (35)";
  EXPECT_EQ(CellsUnder(m_Root->mp_Front), 8u);
  EXPECT_EQ(CellsUnder(m_Root->mp_Back), 8u);
}

TEST_F(CellTreeCells, ASplitThatKeepsEveryCellOnOneSideEnds) {
  // Eight small cells and eight cells spanning all of them: the small ones
  // fall below the plane, the big ones straddle it, so one side keeps all
  // sixteen (it must become a leaf rather than split again for ever).
  for (int i = 0; i < 8; ++i) AddBox(Vector3(0, 20.0f * i, 0), Vector3(1, 20.0f * i + 1, 1));
  for (int i = 0; i < 8; ++i) AddBox(Vector3(0, 0, 0), Vector3(100, 200, 100));
  m_Root = zev::CellTree::Build(m_Cells.data(), 16);
  ASSERT_NE(m_Root, nullptr);
  EXPECT_LE(Leaves(m_Root), 16u);
}

}  // namespace
