// Probe blocks of every layout, in both byte orders: parameters, probes,
// tetrahedra and grids; lookups through the grid find the tetrahedron that
// holds a point and the blend weights of its probes; blocks whose grid does
// not fit their probes keep an empty grid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/lightprobeset.h"
#include "lighting/settingsreader.h"
#include "lightsupport.h"
#include "settingsfakes.h"
#include "testsupport/zev/probeblockwriter.h"

namespace {

using testsupport::ProbeBlockValues;
using zev::LightProbeHit;
using zev::LightProbeSet;

// The outcome of one load, with the byte counts that show whether the block was read to its end.
// The result starts as kDamaged, so a set that was never loaded cannot pass for a loaded one.
struct LoadedSet {
  LightProbeSet set;
  LightProbeSet::LoadResult result = LightProbeSet::kDamaged;
  uint32_t consumed = 0, size = 0;
};

// Writes the values as a block and loads it back in the same byte order. consumed is the stream's
// position after the load, so consumed == size means that Load and the writer agree on the length
// of the layout.
void LoadSet(LoadedSet& out, const ProbeBlockValues& v, bool big) {
  std::vector<uint8_t> bytes = testsupport::WriteProbeBlock(v, big);
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, big);
  SettingsReader in(reader);
  out.result = out.set.Load(in, v.version, v.lightKind);
  out.consumed = stream.Tell();
  out.size = static_cast<uint32_t>(bytes.size());
}

constexpr bool kProbeOrders[] = {false, true};

// Walks all versions with an omni light, so only the parameters around the probes are at stake.
// The thresholds below (1, 3 and 8) are met from both sides, and fields that a version lacks must
// come out with their defaults.
TEST(LightProbes, ParametersAndDirectionsOfEveryVersion) {
  for (bool big : kProbeOrders) {
    for (uint32_t pv = 0; pv <= 10; ++pv) {
      ProbeBlockValues v = testsupport::CubeProbeVolume();
      v.version = pv;
      v.lightKind = zev::LightType_Omni;
      v.textureKey = 0x5151;
      LoadedSet s;
      LoadSet(s, v, big);
      SCOPED_TRACE(pv);
      ASSERT_EQ(s.result, LightProbeSet::kLoaded);
      EXPECT_EQ(s.consumed, s.size);
      EXPECT_EQ(s.set.m_flags, pv >= 3 ? v.flags & ~1u : 0u) << "bit 0 is cleared";
      EXPECT_EQ(s.set.m_param2, v.param2);
      EXPECT_EQ(s.set.m_gridResolution, v.gridResolution);
      EXPECT_EQ(s.set.m_param4, pv >= 8 ? v.param4 : 2.0f);
      ASSERT_EQ(s.set.m_directions.Count(), 2u);
      EXPECT_EQ(s.set.m_directions[1].mf_Weight, 0.25f);
      EXPECT_EQ(s.set.m_directions[1].m_direction[0], 1.0f);
      // An omni light's set still reads the trailing fields, but no probes.
      EXPECT_EQ(s.set.m_param5, pv >= 1 ? v.param5 : 0.0f);
      EXPECT_EQ(s.set.m_volumeKind, pv >= 1 ? v.volumeKind : 0u);
      EXPECT_EQ(s.set.mu32_TextureKey, pv >= 1 ? 0x5151u : 0u);
      EXPECT_EQ(s.set.m_boxHalfSize[2], pv >= 1 ? 4.0f : 1.0f);
      EXPECT_EQ(s.set.m_probes.Count(), 0u);
      EXPECT_EQ(s.set.m_grid, nullptr);
    }
  }
}

// Versions 5 and 6 lie on the two sides of a change in the coefficients: only version 6 takes the
// fourth value of each row from the block, while version 5 fills in 1.0.
TEST(LightProbes, CoefficientsOfOldAndNewProbes) {
  for (bool big : kProbeOrders) {
    for (uint32_t pv : {5u, 6u}) {
      ProbeBlockValues v = testsupport::CubeProbeVolume();
      v.version = pv;
      LoadedSet s;
      LoadSet(s, v, big);
      ASSERT_EQ(s.result, LightProbeSet::kLoaded);
      EXPECT_EQ(s.consumed, s.size);
      ASSERT_EQ(s.set.m_probes.Count(), 8u);
      for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(s.set.m_probes[i].mu32_Word, 100 + i);
        EXPECT_EQ(s.set.m_probes[i].m_pos[2], v.probes[i].pos[2]);
        for (int c = 0; c < 4; ++c) {
          EXPECT_EQ(s.set.m_probes[i].m_coefficients[c][3], pv == 5 ? 1.0f : v.probes[i].coefficients[c][3]);
          EXPECT_EQ(s.set.m_probes[i].m_coefficients[c][2], v.probes[i].coefficients[c][2]);
        }
      }
      EXPECT_EQ(s.set.m_tetrahedra.Count(), 5u);
      LightProbeHit hit;
      EXPECT_FALSE(s.set.Lookup({0.5f, 0.5f, 0.5f}, hit)) << "no grid before version 7";
    }
  }
}

TEST(LightProbes, AFarProbeIsDroppedAndTheNextTakesItsPlace) {
  // Probe 2 leaves a gap in the middle that the later probes must close; probe 7 is the last, so
  // nothing moves.
  for (uint32_t dropped : {2u, 7u}) {
    ProbeBlockValues v = testsupport::CubeProbeVolume();
    v.probes[dropped].pos[0] = 2000000.0f;
    LoadedSet s;
    LoadSet(s, v, false);
    ASSERT_EQ(s.result, LightProbeSet::kLoaded);
    ASSERT_EQ(s.set.m_probes.Count(), 8u) << "the array keeps its length";
    for (uint32_t i = 0; i < 7; ++i) {
      // With probe 2 dropped, place 1 still holds word 101, place 2 holds probe 3's word 103 and
      // place 6 holds 107.
      const uint32_t source = i < dropped ? i : i + 1;
      EXPECT_EQ(s.set.m_probes[i].mu32_Word, 100 + source) << i;
    }
    // The last place keeps what was last read into it, or zeros.
    EXPECT_EQ(s.set.m_probes[7].mu32_Word, dropped == 7 ? 107u : 0u);
  }
}

// A box of 3 x 3 x 2 unit cubes, each cut into five tetrahedra.
ProbeBlockValues BlockOfCubes() {
  ProbeBlockValues v;
  const float cellSize = 1.0f;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        const float lo[3] = {x * cellSize, y * cellSize, z * cellSize};
        const float hi[3] = {lo[0] + cellSize, lo[1] + cellSize, lo[2] + cellSize};
        ProbeBlockValues cube = testsupport::CubeProbeVolume(lo, hi);
        // Each cube numbers its own eight probes from 0, so its tetrahedra are shifted by the
        // probes already in the block: the third cube starts at 16. The base must be taken before
        // the cube's probes are appended. Shared corners are stored once per cube, which gives 18
        // x 8 = 144 probes.
        const uint16_t base = static_cast<uint16_t>(v.probes.size());
        for (auto p : cube.probes) v.probes.push_back(p);
        for (auto t : cube.tetrahedra) {
          for (uint16_t& i : t.probes) i = static_cast<uint16_t>(i + base);
          v.tetrahedra.push_back(t);
        }
      }
  v.gridMin[0] = v.gridMin[1] = 0.0f;
  v.gridMax[0] = v.gridMax[1] = 3.0f;
  testsupport::AssignProbeCells(v);
  return v;
}

// Checks lookups by their geometry rather than against stored answers: the four weights must sum
// to 1 and, applied to the positions of their probes, give back the point. A tetrahedron that does
// not hold the point would show as a negative weight.
TEST(LightProbes, LookupsFindTheTetrahedronAndWeightsThatRebuildThePoint) {
  for (bool big : kProbeOrders) {
    LoadedSet s;
    LoadSet(s, BlockOfCubes(), big);
    ASSERT_EQ(s.result, LightProbeSet::kLoaded);
    EXPECT_EQ(s.consumed, s.size);
    EXPECT_EQ(s.set.m_lookupTag, 9);
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so every run tries the same points. The top 24 bits
    // over 2^24 give a value from 0 up to but not including 1, and 24 bits fit a float exactly.
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int n = 0; n < 300; ++n) {
      // Stays 0.01 away from the outer faces of the 3 x 3 x 2 block, so every point lies inside
      // some cube and a miss is an error.
      const mth::Vector3 p(0.01f + 2.98f * next(), 0.01f + 2.98f * next(), 0.01f + 1.98f * next());
      zev::LightProbeHit hit;
      ASSERT_TRUE(s.set.Lookup(p, hit)) << p.x << " " << p.y << " " << p.z;
      EXPECT_EQ(hit.mu8_Tag, 9);
      float rebuilt[3] = {0, 0, 0}, sum = 0.0f;
      for (int i = 0; i < 4; ++i) {
        EXPECT_GE(hit.mf_Weights[i], -1e-6f);
        sum += hit.mf_Weights[i];
        for (int a = 0; a < 3; ++a) rebuilt[a] += hit.mf_Weights[i] * s.set.m_probes[hit.mu16_Probes[i]].m_pos[a];
      }
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
      EXPECT_NEAR(rebuilt[0], p.x, 1e-4f);
      EXPECT_NEAR(rebuilt[1], p.y, 1e-4f);
      EXPECT_NEAR(rebuilt[2], p.z, 1e-4f);
    }
    zev::LightProbeHit miss;
    EXPECT_FALSE(s.set.Lookup({-1.5f, 1.0f, 0.5f}, miss)) << "left of the grid";
    EXPECT_FALSE(s.set.Lookup({1.0f, 3.5f, 0.5f}, miss)) << "past the grid";
    // This point lies within the grid's x and y bounds, so the miss comes from the tetrahedra,
    // which end at z = 2.
    EXPECT_FALSE(s.set.Lookup({1.0f, 1.0f, 5.0f}, miss)) << "above every tetrahedron";
  }
}

TEST(LightProbes, EmptyCellsStartAtZeroAndRunsFollowEachOther) {
  ProbeBlockValues v = BlockOfCubes();
  // A grid wider than the probes: the cells past them stay empty.
  v.gridMax[0] = v.gridMax[1] = 4.5f;
  // BlockOfCubes assigned its cells for bounds of 3.0, so they have to be assigned again. With
  // 4.5, a third of the grid on each axis lies past the probes.
  testsupport::AssignProbeCells(v);
  LoadedSet s;
  LoadSet(s, v, false);
  ASSERT_EQ(s.result, LightProbeSet::kLoaded);
  const zev::LightProbeGrid& grid = *s.set.m_grid;
  uint32_t running = 0, emptyAfterFull = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const zev::LightProbeCell& cell = grid.m_cells[x + 64 * y];
      EXPECT_EQ(cell.mu16_Count, v.cells[x + 64 * y].size());
      if (cell.mu16_Count == 0) {
        EXPECT_EQ(cell.mu32_First, 0u);
        // An empty cell before the first filled one would read 0 even if it were given the running
        // position, so only the empty cells after it put the rule to the test.
        if (running) ++emptyAfterFull;
      } else {
        EXPECT_EQ(cell.mu32_First, running);
      }
      running += cell.mu16_Count;
    }
  EXPECT_EQ(running, grid.m_indices.Count());
  EXPECT_GT(emptyAfterFull, 0u) << "the fixture has empty cells after full ones";
}

TEST(LightProbes, TheOlderLayoutGivesTheSameLookups) {
  ProbeBlockValues v = BlockOfCubes();
  // A cell entry naming no tetrahedron is skipped in the older layout.
  for (bool big : kProbeOrders) {
    LoadedSet current, older;
    v.version = 9;
    LoadSet(current, v, big);
    v.version = 8;
    LoadSet(older, v, big);
    ASSERT_EQ(current.result, LightProbeSet::kLoaded);
    ASSERT_EQ(older.result, LightProbeSet::kLoaded);
    EXPECT_EQ(older.consumed, older.size);
    ASSERT_EQ(older.set.m_grid->m_indices.Count(), current.set.m_grid->m_indices.Count());
    for (uint32_t i = 0; i < 64 * 64; ++i) {
      EXPECT_EQ(older.set.m_grid->m_cells[i].mu16_Count, current.set.m_grid->m_cells[i].mu16_Count);
      EXPECT_EQ(older.set.m_grid->m_cells[i].mu32_First, current.set.m_grid->m_cells[i].mu32_First);
    }
    // Samples 8 x 8 x 7 points by steps that do not divide the cube size, so they fall at varied
    // places within the cubes. The weights are compared exactly, since both sets were written from
    // the same values.
    for (float x = 0.05f; x < 3.0f; x += 0.37f)
      for (float y = 0.05f; y < 3.0f; y += 0.41f)
        for (float z = 0.05f; z < 2.0f; z += 0.29f) {
          zev::LightProbeHit a, b;
          const bool hitA = current.set.Lookup({x, y, z}, a);
          ASSERT_EQ(hitA, older.set.Lookup({x, y, z}, b));
          EXPECT_EQ(a.mi32_Tetrahedron, b.mi32_Tetrahedron);
          for (int k = 0; k < 4; ++k) EXPECT_EQ(a.mf_Weights[k], b.mf_Weights[k]);
        }
  }
}

TEST(LightProbes, AnOlderEntryThatNamesNoTetrahedronIsSkipped) {
  for (bool big : kProbeOrders) {
    ProbeBlockValues v = testsupport::CubeProbeVolume();
    v.version = 7;
    // The first cell gets tetrahedron 2, then the two extra entries: one that matches nothing and
    // tetrahedron 4. The expected indices are therefore 2 and 4.
    v.cells[0] = {2};
    // The same indices with another determinant: not among the tetrahedra.
    testsupport::TetraValues stranger = v.tetrahedra[0];
    // An entry of the older layout is matched by its contents, so the changed determinant alone
    // makes it a stranger.
    stranger.det += 1.0f;
    v.firstCellExtraEntries = {stranger, v.tetrahedra[4]};
    LoadedSet s;
    LoadSet(s, v, big);
    ASSERT_EQ(s.result, LightProbeSet::kLoaded);
    EXPECT_EQ(s.consumed, s.size);
    EXPECT_EQ(s.set.m_grid->m_cells[0].mu16_Count, 2u) << "the stranger is neither listed nor counted";
    EXPECT_EQ(s.set.m_grid->m_indices[0], 2u);
    EXPECT_EQ(s.set.m_grid->m_indices[1], 4u);
    // A skipped entry must not take up room in the list either: the next cell, if filled, starts
    // at 2, not 3.
    EXPECT_EQ(s.set.m_grid->m_cells[1].mu32_First, s.set.m_grid->m_cells[1].mu16_Count ? 2u : 0u);
  }
}

// Each case damages a good block in one way before it is written. A refused grid does not undo the
// rest of the load: the probes stay, and the grid object exists with no indices and zero counts,
// so a lookup simply misses.
TEST(LightProbes, GridsThatDoNotFitTheirProbesAreRefused) {
  struct Case {
    const char* name;
    uint32_t version;
    void (*damage)(ProbeBlockValues&);
  };
  // The block has eight probes, so 8 is the first index out of range.
  const Case cases[] = {
      {"65 cells wide", 10, [](ProbeBlockValues& v) { v.nx = 65; }},
      {"65 cells wide, older layout", 8, [](ProbeBlockValues& v) { v.nx = 65; }},
      {"a probe index past the probes", 10, [](ProbeBlockValues& v) { v.tetrahedra[3].probes[2] = 8; }},
      {"a probe index past the probes, older layout", 8,
       [](ProbeBlockValues& v) { v.tetrahedra[3].probes[2] = 60000; }},
      {"cell counts past the list", 9, [](ProbeBlockValues& v) { v.firstCellCountExtra = 3; }},
  };
  for (bool big : kProbeOrders) {
    for (const Case& c : cases) {
      ProbeBlockValues v = testsupport::CubeProbeVolume();
      v.version = c.version;
      c.damage(v);
      if (v.nx != 64) testsupport::AssignProbeCells(v);
      LoadedSet s;
      LoadSet(s, v, big);
      SCOPED_TRACE(c.name);
      EXPECT_EQ(s.result, LightProbeSet::kGridRefused);
      EXPECT_EQ(s.consumed, s.size) << "the block is still read whole";
      EXPECT_EQ(s.set.m_probes.Count(), 8u);
      ASSERT_NE(s.set.m_grid, nullptr);
      EXPECT_EQ(s.set.m_grid->m_indices.Count(), 0u);
      for (const zev::LightProbeCell& cell : s.set.m_grid->m_cells) EXPECT_EQ(cell.mu16_Count, 0u);
      zev::LightProbeHit hit;
      EXPECT_FALSE(s.set.Lookup({0.5f, 0.5f, 0.5f}, hit));
      EXPECT_EQ(s.set.m_param5, v.param5) << "the fields after the probe data are read";
    }
  }
}

TEST(LightProbes, CopiesCarryProbesGridTransformAndTexture) {
  settingstest::FakeTextureSource textures;
  LoadedSet s;
  LoadSet(s, BlockOfCubes(), false);
  ASSERT_EQ(s.result, LightProbeSet::kLoaded);
  s.set.m_texture = textures.Make();
  s.set.mp_TextureSource = &textures;
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.SetRow3(3, mth::Vector3(1, 2, 3));
  s.set.SetTransform(m);
  {
    LightProbeSet copy;
    ASSERT_TRUE(copy.CopyFrom(s.set));
    EXPECT_EQ(copy.m_texture, s.set.m_texture);
    EXPECT_EQ(textures.Count(s.set.m_texture), 2) << "the copy holds a reference";
    ASSERT_NE(copy.m_transform, nullptr);
    EXPECT_EQ(copy.m_transform->GetTranslation(), mth::Vector3(1, 2, 3));
    EXPECT_EQ(copy.m_param4, s.set.m_param4);
    zev::LightProbeHit a, b;
    ASSERT_TRUE(s.set.Lookup({1.2f, 2.3f, 0.4f}, a));
    ASSERT_TRUE(copy.Lookup({1.2f, 2.3f, 0.4f}, b));
    EXPECT_EQ(a.mi32_Tetrahedron, b.mi32_Tetrahedron);
    LightProbeSet empty;
    // Copying from an empty set must also let go of what the copy held: its grid goes and the
    // texture's count falls from 2 back to 1.
    ASSERT_TRUE(copy.CopyFrom(empty));
    EXPECT_EQ(copy.m_grid, nullptr) << "a source without a grid drops the copy's";
    EXPECT_EQ(textures.Count(s.set.m_texture), 1);
  }
  zev::ReleaseTexture(&textures, &s.set.m_texture);
}

}  // namespace
