// Grid and tree cells: the grid's sizing and snapping, placement at and
// beyond the edges, the tree's splitting rules, its block layout under many
// splits, the overflow content, the deferred rebuild, the bucket limit of a
// traversal, and culls through both kinds against a brute-force test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/frame/bucketcells.h"
#include "visibilitysupport.h"

namespace {

using mth::Vector3;
using zevvistest::Recorder;
using zevvistest::TestOwner;

// Builds scenes whose cell 1 is the grid or tree under test. Owners made through Owner are
// remembered in m_Owners, so teardown can delete them and then check for leaked rectangles after
// each test.
class BucketCells : public zevvistest::VisibilityFixture {
 protected:
  void TearDown() override {
    // The owners must go first: their rectangles count as in use until then, and the manager is
    // still needed for the check.
    DeleteOwners(m_Owners);
    EXPECT_EQ(m_Manager->GetRectsInUse(), 0u) << "every rectangle went back to the pool";
    VisibilityFixture::TearDown();
  }
  // The 0x20 matches the value the recorders and the finder are made with; keep them in step.
  TestOwner* Owner(const Vector3& min, const Vector3& max, uint16_t cell = 1) {
    TestOwner* owner = MakeOwner(min, max, cell, 0x20);
    m_Owners.push_back(owner);
    return owner;
  }
  // Owners' boxes are world boxes: a move gives a new unit box.
  void Move(TestOwner* owner, const Vector3& min) {
    owner->SetBox(min, min + Vector3(1, 1, 1));
    m_Renderer->Lock();
    m_Manager->ObjectMoved(owner);
    m_Renderer->Unlock();
  }
  // Starts the scene over with two cells and makes cell 1 a grid. The box has to be set before
  // FinishScene, since a grid finished without one has no layout and takes no owners. Owners are
  // added after this returns.
  zev::GridCell* Grid(const Vector3& min, const Vector3& max, float size, uint32_t snap) {
    m_Manager->ResetScene(0, 2);
    const visibility::GridCellParams params{size, size, snap};
    m_Manager->CreateGridCell(0, 1, &params);
    m_Manager->SetCellBox(0, 1, min, max);
    m_Manager->FinishScene(0);
    return static_cast<zev::GridCell*>(m_Manager->GetScene(0)->GetCell(1));
  }
  // Same sequence as Grid. The tree has no split leaves for its owners until a rebuild, which a
  // test either calls itself or leaves to the first cull.
  zev::TreeCell* Tree(const Vector3& min, const Vector3& max, float minimumExtent = 0.0f) {
    m_Manager->ResetScene(0, 2);
    const visibility::TreeCellParams params{minimumExtent};
    m_Manager->CreateTreeCell(0, 1, &params);
    m_Manager->SetCellBox(0, 1, min, max);
    m_Manager->FinishScene(0);
    return static_cast<zev::TreeCell*>(m_Manager->GetScene(0)->GetCell(1));
  }
  // Null content counts as holding nothing, because the loop condition tests the pointer first.
  static bool Holds(const zev::CellContent* content, const ViewOwner* owner) {
    for (uint32_t i = 0; content && i < content->m_Objects.Count(); ++i)
      if (content->m_Objects.mp_Items[i] == owner) return true;
    return false;
  }
  std::vector<TestOwner*> m_Owners;
};

// Each case builds a fresh grid and compares the layout the manager reports; a last grid without a
// box checks the refusal.
TEST_F(BucketCells, GridSizesSnapsAndAnswersItsLayout) {
  struct Case {
    Vector3 min, max;
    float size;
    uint32_t snap;
    float minX, maxX;
    uint32_t columns, rows;
  };
  // The counts follow from extent over bucket size: snapped, 12 / 4 = 3 and 16 / 4 = 4 columns;
  // unsnapped, 11 / 4 = 2.75 becomes 3 columns, each about 3.67 wide.
  const Case cases[] = {
      // A bucket size below 1 is used as 1.
      {Vector3(0, 0, -2), Vector3(10, 4, 3), 0.5f, 0, 0.0f, 10.0f, 10, 4},
      // Snapped outwards to multiples of the bucket size.
      {Vector3(3.2f, 0, -2), Vector3(11.9f, 8, 3), 4.0f, 1, 0.0f, 12.0f, 3, 2},
      // Below zero the snap rounds down too; without it the buckets share
      // the extent evenly.
      {Vector3(-5.5f, 0, -2), Vector3(5.5f, 8, 3), 4.0f, 1, -8.0f, 8.0f, 4, 2},
      {Vector3(-5.5f, 0, -2), Vector3(5.5f, 8, 3), 4.0f, 0, -5.5f, 5.5f, 3, 2},
  };
  for (const Case& c : cases) {
    Grid(c.min, c.max, c.size, c.snap);
    visibility::GridCellLayout layout{};
    ASSERT_TRUE(m_Manager->GetGridCellLayout(0, 1, &layout));
    EXPECT_FLOAT_EQ(layout.m_Min.x, c.minX);
    EXPECT_FLOAT_EQ(layout.m_Max.x, c.maxX);
    // Sizing and snapping concern x and y only; z keeps the box's own range.
    EXPECT_FLOAT_EQ(layout.m_Min.z, -2.0f);
    EXPECT_FLOAT_EQ(layout.m_Max.z, 3.0f);
    EXPECT_EQ(layout.mu32_Columns, c.columns) << c.minX;
    EXPECT_EQ(layout.mu32_Rows, c.rows);
    // Asking a grid cell for a tree layout must fail instead of filling the structure.
    visibility::TreeCellLayout wrongKind{};
    EXPECT_FALSE(m_Manager->GetTreeCellLayout(0, 1, &wrongKind));
  }
  // A grid cell without a volume has no layout and refuses owners.
  m_Manager->ResetScene(0, 2);
  const visibility::GridCellParams params{2, 2, 0};
  m_Manager->CreateGridCell(0, 1, &params);
  m_Manager->FinishScene(0);
  visibility::GridCellLayout layout{};
  EXPECT_FALSE(m_Manager->GetGridCellLayout(0, 1, &layout));
  TestOwner* refused = Owner(Vector3(0, 0, 0), Vector3(1, 1, 1));
  // A zero link value shows that the owner was not entered in the cell.
  EXPECT_EQ(refused->mp_CellLinks->mu_Value, 0u);
}

TEST_F(BucketCells, GridPlacesOwnersByRectangleClampedToTheEdges) {
  zev::GridCell* grid = Grid(Vector3(0, 0, 0), Vector3(10, 10, 5), 2.0f, 0);  // 5 x 5
  // Buckets are 2 wide, so 2.5 to 3.5 lies wholly in bucket 1, which spans 2 to 4 on each axis.
  TestOwner* inside = Owner(Vector3(2.5f, 2.5f, 1), Vector3(3.5f, 3.5f, 2));
  TestOwner* across = Owner(Vector3(3, 3, 1), Vector3(5, 5, 2));  // touches 1..2 on both axes
  // x = 40 clamps to the last column, 4, and y = -30 to the first row, 0.
  TestOwner* beyond = Owner(Vector3(40, -30, 1), Vector3(41, -29, 2));
  EXPECT_TRUE(Holds(grid->GetBucket(1, 1), inside));
  EXPECT_FALSE(Holds(grid->GetBucket(2, 1), inside));
  uint32_t acrossCount = 0;
  for (uint32_t row = 0; row < 5; ++row)
    for (uint32_t column = 0; column < 5; ++column) acrossCount += Holds(grid->GetBucket(column, row), across);
  EXPECT_EQ(acrossCount, 4u) << "the rectangle is shrunk a little: edges do not reach the next bucket";
  EXPECT_TRUE(Holds(grid->GetBucket(4, 0), beyond)) << "beyond the edge: the edge bucket";

  // 8.5 / 2 = 4.25 puts the owner in column 4, while its row stays 1.
  Move(inside, Vector3(8.5f, 2.5f, 1));
  EXPECT_FALSE(Holds(grid->GetBucket(1, 1), inside));
  EXPECT_TRUE(Holds(grid->GetBucket(4, 1), inside));
  // One rectangle for each of the three owners: the move must not leave its old one behind.
  EXPECT_EQ(m_Manager->GetRectsInUse(), 3u);
}

// A leaf splits only with at least six owners on each side of a gap: eleven are too few, and
// twelve in one spot leave no gap.
TEST_F(BucketCells, TreeLeavesSplitOnlyAcrossAGapWithEnoughOnEachSide) {
  struct Case {
    const char* name;
    uint32_t count;
    bool stacked;
    uint32_t leaves;
  };
  const Case cases[] = {
      {"eleven spread", 11, false, 1},
      {"twelve stacked", 12, true, 1},
      {"twelve spread", 12, false, 2},
  };
  for (const Case& c : cases) {
    zev::TreeCell* tree = Tree(Vector3(0, 0, 0), Vector3(100, 100, 10));
    for (uint32_t i = 0; i < c.count; ++i) {
      // Along the diagonal: the same separation on x and on y.
      const float at = c.stacked ? 50.0f : 5.0f + 7.0f * static_cast<float>(i);
      Owner(Vector3(at, at, 1), Vector3(at + 1, at + 1, 2));
    }
    // Rebuilding directly gives the final leaves without needing a camera or a cull.
    tree->Rebuild();
    visibility::TreeCellLayout layout{};
    ASSERT_TRUE(m_Manager->GetTreeCellLayout(0, 1, &layout));
    EXPECT_EQ(layout.mu32_LeafCount, c.leaves) << c.name;
    if (c.leaves == 2) {
      // Equal on both axes: the later axis, y, wins.
      EXPECT_FLOAT_EQ(layout.mp_LeafMin[0].x, 0.0f);
      EXPECT_FLOAT_EQ(layout.mp_LeafMax[0].x, 100.0f);
      // Owner 5 ends at 5 + 35 + 1 = 41 and owner 6 starts at 47, so the split must fall between
      // them to leave six on each side.
      EXPECT_GT(layout.mp_LeafMax[0].y, 5.0f + 7.0f * 5 + 1);
      EXPECT_LT(layout.mp_LeafMax[0].y, 5.0f + 7.0f * 6);
      EXPECT_FLOAT_EQ(layout.mp_LeafMin[1].y, layout.mp_LeafMax[0].y);
      EXPECT_EQ(tree->GetLeafContent(0).m_Objects.Count(), 6u);
      EXPECT_EQ(tree->GetLeafContent(1).m_Objects.Count(), 6u);
    }
    EXPECT_FLOAT_EQ(layout.m_BoundsMax.z, 10.0f);
    // The next case resets the scene and counts leaves for its own owners only.
    DeleteOwners(m_Owners);
  }
}

// Many scattered owners make a deep tree whose nodes spill into child
// blocks (inserted between others): the leaves must still tile the bounds
// and every owner must be in exactly the leaves its rectangle overlaps.
TEST_F(BucketCells, ADeepTreeTilesItsBoundsAndFindsEveryOwner) {
  zev::TreeCell* tree = Tree(Vector3(0, 0, 0), Vector3(400, 400, 10), 2.0f);
  // A fixed seed repeats the same scatter on each run of a build.
  std::mt19937 random(98);
  // The largest box ends at 396 + 3 = 399, inside the 400 bounds, which is why the overflow must
  // be empty at the end.
  std::uniform_real_distribution<float> position(0.0f, 396.0f), size(0.2f, 3.0f);
  for (int i = 0; i < 3000; ++i) {
    const Vector3 min(position(random), position(random), 1);
    Owner(min, min + Vector3(size(random), size(random), 1));
  }
  tree->Rebuild();
  visibility::TreeCellLayout layout{};
  ASSERT_TRUE(m_Manager->GetTreeCellLayout(0, 1, &layout));
  ASSERT_GT(layout.mu32_LeafCount, 200u);
  // A gap would lower the sum below 160000 and an overlap would raise it. It is kept in double
  // because hundreds of leaf areas are added.
  double area = 0.0;
  for (uint32_t i = 0; i < layout.mu32_LeafCount; ++i)
    area += double(layout.mp_LeafMax[i].x - layout.mp_LeafMin[i].x) * (layout.mp_LeafMax[i].y - layout.mp_LeafMin[i].y);
  EXPECT_NEAR(area, 400.0 * 400.0, 1.0);
  for (TestOwner* owner : m_Owners) {
    zev::ObjectRect rect{};
    // The rectangle comes from ComputeObjectRect instead of the box the owner was made with, so
    // the expectation includes any adjustment made there.
    zev::ComputeObjectRect(*owner, rect);
    for (uint32_t i = 0; i < layout.mu32_LeafCount; ++i) {
      // Touching counts as overlapping, so an owner whose rectangle ends exactly on a split line
      // is expected in the leaves on both sides.
      const bool overlaps = rect.mf_MinX <= layout.mp_LeafMax[i].x && rect.mf_MaxX >= layout.mp_LeafMin[i].x &&
                            rect.mf_MinY <= layout.mp_LeafMax[i].y && rect.mf_MaxY >= layout.mp_LeafMin[i].y;
      // Compared both ways: a missing owner and one listed in a leaf it does not touch both fail.
      // The assertion stops at the first mismatch among more than 600000 checks.
      ASSERT_EQ(Holds(&tree->GetLeafContent(i), owner), overlaps) << "leaf " << i;
    }
  }
  EXPECT_EQ(tree->GetOverflow().m_Objects.Count(), 0u);
}

// Follows one owner out of the tree's bounds and back, while counting the edits that put off the
// next rebuild.
TEST_F(BucketCells, TreeOverflowAndTheDeferredRebuild) {
  zev::TreeCell* tree = Tree(Vector3(0, 0, 0), Vector3(100, 100, 10));
  EXPECT_EQ(tree->GetEditCount(), zev::TreeCell::kFinishedEdits);
  TestOwner* mover = Owner(Vector3(10, 10, 1), Vector3(11, 11, 2));
  // Twenty owners in a row along x give the rebuild enough to split, so that there is more than
  // one leaf.
  for (int i = 0; i < 20; ++i) Owner(Vector3(5.0f * i, 50, 1), Vector3(5.0f * i + 1, 51, 2));

  // The first listing of a freshly finished cell rebuilds it.
  m_Manager->SetCulling(0);
  PlaceCamera(Vector3(50, -80, 5));
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(tree->GetEditCount(), 0u);
  EXPECT_GT(tree->GetLeafCount(), 1u);
  EXPECT_TRUE(recorder.Has(mover));

  // Out of every leaf: only in the overflow content, searched but not
  // listed.
  Move(mover, Vector3(310, 20, 1));
  EXPECT_TRUE(Holds(&tree->GetOverflow(), mover));
  for (uint32_t i = 0; i < tree->GetLeafCount(); ++i) EXPECT_FALSE(Holds(&tree->GetLeafContent(i), mover));
  m_Manager->Cull(0, &recorder);
  // The same recorder held the mover after the first cull, so this also relies on each cull
  // starting its record afresh.
  EXPECT_FALSE(recorder.Has(mover));
  struct Finder final : visibility::ObjectQuery {
    Finder() : ObjectQuery(0x20) {}
    void Report(ViewOwner* owner) override { m_Found.push_back(owner); }
    std::vector<ViewOwner*> m_Found;
  } finder;
  // An object query does search the overflow, unlike the cull above.
  m_Manager->VisitObjects(0, &finder);
  EXPECT_NE(std::find(finder.m_Found.begin(), finder.m_Found.end(), mover), finder.m_Found.end());

  // 10000 edits wait; the next one makes the following listing rebuild.
  for (int i = 0; i < 9999; ++i) Move(mover, Vector3(310.0f + static_cast<float>(i % 7), 20, 1));
  // The move to x = 310 was the first edit and the loop added 9999. It varies x between 310 and
  // 316, so the box changes each time but stays outside the bounds.
  EXPECT_EQ(tree->GetEditCount(), 10000u);
  m_Manager->Cull(0, &recorder);
  // Exactly 10000 does not trigger a rebuild; the limit has to be exceeded.
  EXPECT_EQ(tree->GetEditCount(), 10000u);
  // Edit 10001 also brings the mover back inside, so the rebuild can place it in a leaf and the
  // cull reports it again.
  Move(mover, Vector3(30, 30, 1));
  m_Manager->Cull(0, &recorder);
  EXPECT_EQ(tree->GetEditCount(), 0u);
  EXPECT_TRUE(recorder.Has(mover));
  m_Manager->SetCulling(1);
}

// The brute-force frustum test of a world box (all corners outside one of
// the clip-space half-spaces means hidden).
bool FrustumSees(const mth::Matrix44& vp, const BoxBounds& box) {
  // Left, right, bottom, top and near; the far side is not tested. Each entry stays true only
  // while all corners tested so far lie outside that one plane, so a box outside the view but
  // across two planes still counts as seen.
  bool outside[5] = {true, true, true, true, true};
  for (int c = 0; c < 8; ++c) {
    // The bits of c pick the corner: c = 5 takes the maximum x, minimum y and maximum z.
    const Vector3 p((c & 1) ? box.t_Max.x : box.t_Min.x, (c & 2) ? box.t_Max.y : box.t_Min.y,
                    (c & 4) ? box.t_Max.z : box.t_Min.z);
    float h[4];
    // The corner is a row vector times the matrix, with the translation in row 3; h[3] is the
    // clip-space w.
    for (int j = 0; j < 4; ++j) h[j] = p.x * vp.m[0][j] + p.y * vp.m[1][j] + p.z * vp.m[2][j] + vp.m[3][j];
    outside[0] &= h[0] < -h[3];
    outside[1] &= h[0] > h[3];
    outside[2] &= h[1] < -h[3];
    outside[3] &= h[1] > h[3];
    outside[4] &= h[2] < 0.0f;
  }
  return !(outside[0] || outside[1] || outside[2] || outside[3] || outside[4]);
}

TEST_F(BucketCells, CullsThroughBucketsMatchABruteForceTest) {
  for (const char* kind : {"grid", "tree"}) {
    // Snapped to 32 the grid spans -320 to 320 by -32 to 512, which is 20 x 17 = 340 buckets, well
    // under the traversal limit of a thousand.
    const Vector3 min(-300, -20, -30), max(300, 500, 30);
    const bool isGrid = std::string(kind) == "grid";
    zev::GridCell* grid = isGrid ? Grid(min, max, 32.0f, 1) : nullptr;
    zev::TreeCell* tree = isGrid ? nullptr : Tree(min, max, 4.0f);
    // Seeded anew for each kind, so the grid and the tree are tested with the same boxes.
    std::mt19937 random(2027);
    std::uniform_real_distribution<float> x(-295.0f, 290.0f), y(-15.0f, 490.0f), z(-25.0f, 20.0f), size(0.2f, 5.0f);
    for (int i = 0; i < 2000; ++i) {
      const Vector3 at(x(random), y(random), z(random));
      Owner(at, at + Vector3(size(random), size(random), size(random)));
    }
    for (float pitch : {0.0f, 0.2f, -0.4f}) {
      PlaceCamera(Vector3(4, 0, 3), pitch, 0.6f);
      Recorder recorder(0x20);
      m_Manager->Cull(0, &recorder);
      EXPECT_FALSE(m_Manager->WasCullCut()) << kind << " pitch " << pitch;
      // Only the regions under the view are listed.
      uint32_t filled = 0;
      if (grid) {
        visibility::GridCellLayout layout{};
        ASSERT_TRUE(m_Manager->GetGridCellLayout(0, 1, &layout));
        for (uint32_t r = 0; r < layout.mu32_Rows; ++r)
          for (uint32_t c = 0; c < layout.mu32_Columns; ++c) filled += grid->GetBucket(c, r)->m_Objects.Count() != 0;
      } else {
        for (uint32_t i = 0; i < tree->GetLeafCount(); ++i) filled += tree->GetLeafContent(i).m_Objects.Count() != 0;
      }
      // Fewer than half of the occupied regions may be visited; a cull that listed them all would
      // still report the right owners but fail here.
      EXPECT_LT(m_Manager->GetCullCount(), filled / 2) << kind << " pitch " << pitch;
      const mth::Matrix44& vp = m_Renderer->GetTransforms().m_ViewProjection;
      uint32_t expected = 0;
      for (TestOwner* owner : m_Owners) {
        BoxBounds box;
        owner->mp_Volume->GetTransformedBounds(owner->m_Matrix, box);
        const bool seen = FrustumSees(vp, box);
        expected += seen;
        // Both directions matter: an owner culled wrongly and one reported though hidden each
        // fail, with the position in the message.
        EXPECT_EQ(recorder.Has(owner), seen) << kind << " pitch " << pitch << " at " << box.t_Min.x << ","
                                             << box.t_Min.y << "," << box.t_Min.z;
      }
      // Has cannot show repeats. An owner lying in several buckets must be reported once, and a
      // second report would make the size exceed the expected count.
      EXPECT_EQ(recorder.m_Reported.size(), expected) << kind;
      // These bounds keep the comparison meaningful: a view that saw none or nearly all of the
      // 2000 owners would prove little.
      EXPECT_GT(expected, 30u) << kind << " pitch " << pitch;
      EXPECT_LT(expected, 1500u) << kind;
    }
    // Clears the grid's owners before the tree scene is built.
    DeleteOwners(m_Owners);
  }
}

// Gives the view more occupied buckets than one traversal may take and checks that the cut is
// reported, logged and still leaves a usable result.
TEST_F(BucketCells, AGridTraversalStopsAtAThousandBucketsAndSaysSo) {
  Grid(Vector3(-200, -10, -10), Vector3(200, 400, 10), 2.0f, 1);
  // One owner in every bucket of a wide block in front of the eye.
  for (int row = 0; row < 40; ++row)
    for (int column = 0; column < 60; ++column) {
      // Each unit box sits in the middle of its own 2 x 2 bucket, such as -59.5 to -58.5 within
      // -60 to -58. That fills 60 x 40 = 2400 buckets.
      const Vector3 at(-60.0f + 2.0f * column + 0.5f, 20.0f + 2.0f * row + 0.5f, 0);
      Owner(at, at + Vector3(1, 1, 1));
    }
  PlaceCamera(Vector3(0, 0, 1), 0.0f, 2.0f);
  // The capture has to exist before the cull that writes the message.
  zevcoretest::CoreLogCapture log;
  Recorder recorder(0x20);
  m_Manager->Cull(0, &recorder);
  EXPECT_TRUE(m_Manager->WasCullCut());
  EXPECT_TRUE(log.Contains("the walk was cut short"));
  EXPECT_LE(m_Manager->GetCullCount(), 1000u);
  // With one owner per bucket, more than 500 reports mean that more than 500 buckets were handled
  // before the cut.
  EXPECT_GT(recorder.m_Reported.size(), 500u) << "what fitted is still drawn";
}

}  // namespace
