/*
 * Runs ValidateQuery on hand-built queries: a refusal returns false and logs one message with a
 * set code and text, while an accepted query logs nothing. The first test loads no mesh and
 * compares the two ends; the second loads a grid, so that the avoid lists are checked against it.
 * One recorder serves a whole test, so its messages are cleared between checks.
 */
#include <gtest/gtest.h>

#include "pathfixtures.h"
#include "sextan/pathfinding/queryvalidation.h"

namespace Sextan::testing {
namespace {

TEST_F(ManagerTest, QueryEndsMustAskForTheSameGround) {
  LogRecorder log;
  const struct {
    void (*change)(EndpointParams&);
    const char* text;
  } cases[] = {
      {[](EndpointParams& p) { p.m_Surface = 2; }, "Start and End don't have the same surface type"},
      {[](EndpointParams& p) { p.m_Layer = 2; }, "Start and End don't have the same layer type"},
      {[](EndpointParams& p) { p.m_PatchType = 1; }, "Start and End don't have the same patchNavType type"},
      {[](EndpointParams& p) { p.m_AreaType = 1; }, "Start and End don't have the same areaType type"},
      {[](EndpointParams& p) { p.m_NavlinkType = 0x1FFFFFFFF; }, "Start and End don't have the same navLinkType type"},
      {[](EndpointParams& p) { p.m_NavlinkType = int64_t{-1} << 32; },
       "Start and End don't have the same navLinkType type"},
      {[](EndpointParams& p) { p.m_NavlinkState = 1; }, "Start and End don't have the same navLinkState type"},
      // Surface and layer both differ: the surface is reported.
      {[](EndpointParams& p) {
         p.m_Surface = 2;
         p.m_Layer = 1;
       },
       "Start and End don't have the same surface type"},
  };
  for (const auto& c : cases) {
    PathQuery query;
    query.m_Start.m_Layer = 1;
    query.m_Destination.m_Layer = 1;
    // Only the destination is changed; the start keeps its values, so the two ends disagree.
    c.change(query.m_Destination);
    log.Messages().clear();
    EXPECT_FALSE(ValidateQuery(query)) << c.text;
    ASSERT_EQ(log.Codes(), std::vector<uint32_t>{0x4A000007});
    EXPECT_EQ(log.Messages()[0].text, c.text);
  }
  // Positions, radii, hints and flags may differ.
  PathQuery query;
  query.m_Start.m_Radius = 3.0f;
  query.m_Start.m_Position = MakeVector(1, 2, 3);
  query.m_Destination.m_HintTriangle = 5;
  query.m_Destination.m_Flags = 0;
  log.Messages().clear();
  EXPECT_TRUE(ValidateQuery(query));
  // With no mesh the avoid lists are not looked at.
  query.m_TrianglesToAvoid.Append(MakeRef(3, 7));
  query.m_NavLinksToAvoid.Append(0x12345678);
  EXPECT_TRUE(ValidateQuery(query));
  // Covers both accepted calls above, as the log was last cleared before the first of them.
  EXPECT_TRUE(log.Codes().empty());
}

TEST_F(ManagerTest, AvoidListsMustNameWhatExists) {
  ASSERT_EQ(Load(GridMesh(2, 2, 1.0f, 0xA)), 0xAu);
  LogRecorder log;
  PathQuery query;
  query.m_TrianglesToAvoid.Append(MakeRef(Index(0xA), 1));
  EXPECT_TRUE(ValidateQuery(query));
  // The existing triangle stays first in the list, so the refusal shows that entries after a good
  // one are checked too.
  query.m_TrianglesToAvoid.Append(MakeRef(3, 7));
  EXPECT_FALSE(ValidateQuery(query));
  ASSERT_EQ(log.Codes(), std::vector<uint32_t>{0x4A000004});
  EXPECT_EQ(log.Messages()[0].text, "Triangle to Avoid Not Found : MeshIdx: 0x0003  TriIdx: 0x0007");

  // A fresh query has no bad triangle in it, so the link is the one thing to refuse.
  PathQuery links;
  // The id has 64 bits but the message prints only its low half, 0x12345678.
  links.m_NavLinksToAvoid.Append(0xABCD000012345678);
  log.Messages().clear();
  EXPECT_FALSE(ValidateQuery(links));
  ASSERT_EQ(log.Codes(), std::vector<uint32_t>{0x4A000005});
  EXPECT_EQ(log.Messages()[0].text, "Links to Avoid Not Found : LinkCRC: 0x12345678");

  // A copy owns copies of the lists.
  PathQuery copy(query);
  // Emptying the source after the copy would show up in the copy if both shared storage.
  query.m_TrianglesToAvoid.Release();
  ASSERT_EQ(copy.m_TrianglesToAvoid.GetCount(), 2u);
  EXPECT_EQ(copy.m_TrianglesToAvoid[1], MakeRef(3, 7));
  EXPECT_EQ(copy.m_PartialPath, 1);
  EXPECT_EQ(copy.m_LocateStartInAnyPatch, 1);
}

}  // namespace
}  // namespace Sextan::testing
