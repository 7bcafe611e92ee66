// The stored form of geometric visuals: the visual resource loader, the
// payload of every stored version in both byte orders, the GPU blocks kept
// as stored, and damaged files refused without reading past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/indexstreams.h"
#include "core/base/vertexformat.h"
#include "kernel/app/services.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/com/registry.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/geometrywriter.h"
#include "materials/materiallist.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"
#include "visuals/trianglecelltree.h"
#include "visuals/vertexmodifierkinds.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"
#include "visuals/visualresource.h"

namespace {

namespace gt = geotest;

// The writer is made with a type key and version of 0 because only the bytes behind the header are
// returned. They can go straight to LoadPayload, with no resource loader in between.
std::vector<uint8_t> GeoPayload(const gt::Geometry& g, bool bigEndian) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  gt::WriteGeometryPayload(w, g);
  return w.Payload();
}

// A big-endian producer stores its vertex floats and raw indices
// byte-reversed.
void GeoReverseRawData(gt::Geometry& g) {
  // Each four-byte word is turned end for end: byte 0 trades with 3 and byte 1 with 2. The bound i
  // + 4 <= size keeps the swaps inside the block, so one to three bytes left over at its end stay
  // as they are.
  if (g.vertexBlock)
    for (size_t i = 0; i + 4 <= g.vertexBlock->data.size(); i += 4)
      std::swap(g.vertexBlock->data[i], g.vertexBlock->data[i + 3]), std::swap(g.vertexBlock->data[i + 1], g.vertexBlock->data[i + 2]);
  // Index chunks are only marked here, unlike the vertex bytes, which are changed in place.
  if (g.partTable)
    for (gt::Chunk& c : g.partTable->chunks) c.swapped = true;
}

// A small geometry that uses every row the version has: distinct indices
// per kind, face normals, per-triangle bytes and index triples, a colour
// layer, normal blending, element links, a remap, the legacy blocks, a cell
// tree, the bit set and a physics blob.
gt::Geometry GeoEveryRow(uint32_t version) {
  gt::Geometry g;
  g.version = version;
  // The 0x18 bits are the ones that make the load keep points, triangles and face data.
  // WithoutSourceFlagsNothingIsKeptYetEveryArrayIsConsumed leaves 0x4000 alone and finds those
  // arrays null.
  g.flags = 0x18 | 0x4000;
  g.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Three of each, because the index rows below run from 0 to 2 and the loader refuses an index
  // past the end of its array.
  g.normalCount = g.tangentCount = g.binormalCount = 3;
  g.extraCount = 1;
  g.uvCount0 = 3;
  g.uvCount1 = 1;
  gt::Element e;
  e.material = 4;
  e.secondMaterial = 5;
  e.flags = 0x08 | 0x80 | 0x20;
  e.name = "element";
  gt::Triangle t;
  // The five index kinds each get a different ordering of 0, 1 and 2, so a loader that reads one
  // kind into the place of another, or skips one, gives wrong corners.
  const uint16_t rows[5][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}};
  for (int j = 0; j < 3; ++j) {
    t.points[j] = rows[0][j];
    t.uvs[j] = rows[1][j];
    t.normals[j] = rows[2][j];
    t.tangents[j] = rows[3][j];
    t.binormals[j] = rows[4][j];
  }
  // The second triangle winds the other way round, which is why its face normal below is (0, 0,
  // -1) where the first has (0, 0, 1).
  e.triangles = {t, gt::Tri(0, 2, 1)};
  e.faceNormals = {0, 0, 1, 0, 0, -1};
  g.elements = {e};
  gt::ColorLayer layer;
  // The stored index 1 differs from the layer's position 0, so a test can tell whether the index
  // came from the payload or from the position.
  layer.hasIndex = true;
  layer.index = 1;
  layer.colors = {0xFF112233u, 0xFF445566u, 0xFF778899u};
  // One half differs from the weight of 1.0 that versions before 40 are expected to give.
  layer.weight = 0.5f;
  g.layers = {layer};
  g.normalBlend = true;
  g.gpuDataState = 0x77;
  g.hasLinks = true;
  // Two pairs, read back as one flat run, so the 4 is found at mp_Pairs[3].
  g.links = {{{1, 2}, {3, 4}}};
  g.remap = {0, 1, 2};
  g.vertexFormat = 0x1;
  g.legacyACount = 2;
  g.legacyADepth = 3;
  gt::CellTree tree;
  gt::Cell root;
  // One list for element 0 naming both of its triangles. Any other element or triangle number
  // would make the loader drop the tree.
  root.lists = {gt::CellList{0, {0, 1}}};
  tree.cells = {root};
  g.cellTree = tree;
  g.legacySpecialWords = 2;
  g.specialFlag = 1;
  g.specialOffset = 7;
  g.specialCount = 8;
  g.specialIndex = 9;
  g.extraWord0 = 0x5;
  g.extraWord1 = 0.25f;
  g.legacyBCount = 2;
  g.drawConstants[2] = 0xD2;
  g.bitfieldTag = 0;
  // Only two words are stored, so the tests can see that with tag 0 the later words of the set
  // read as 0.
  g.bitfieldWords = {0xF0F0, 0x0F0F};
  g.physics = {1, 2, 3, 4, 5};
  return g;
}

// Gives the tests a device, a geometry pool and the modifier kind table, and a Load helper that
// takes a description through bytes, stream and reader into a new visual.
class GeometricLoad : public zevcoretest::GeometryPoolOnDevice {
 protected:
  void SetUp() override {
    GeometryPoolOnDevice::SetUp();
    ASSERT_TRUE(zev::VertexModifierKindTable::Init());
  }
  void TearDown() override {
    // The fixture's own parts go first and the base class goes last, the reverse of SetUp, because
    // the table was set up on top of what the base provides.
    zev::VertexModifierKindTable::Shutdown();
    m_Formats.reset();
    GeometryPoolOnDevice::TearDown();
  }

  // The visual is returned even when the load is refused, so ok has to be checked before its
  // contents are relied on.
  struct Loaded {
    std::unique_ptr<Zev_geometric> visual;
    bool ok = false;
    uint32_t left = 0;  // bytes the load did not consume
  };
  // Writes the geometry, loads it in the same byte order and notes how much is left. A remainder
  // of 0 shows that the loader and the writer agree on the size of every row of that version.
  Loaded Load(const gt::Geometry& g, bool bigEndian, uint16_t visFlags = 0, bool withPool = true) {
    // The bytes live in the fixture and so outlast this call, while the stream and reader do not.
    // The next Load replaces them.
    m_Bytes = GeoPayload(g, bigEndian);
    MemoryStream stream(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    StreamReader reader(&stream, bigEndian);
    Loaded out;
    out.visual = std::make_unique<Zev_geometric>();
    // Must be set before LoadPayload, since VIS flag 0x1 decides during the load whether empty
    // bounds are fitted to the points.
    out.visual->mu16_VISFlags = visFlags;
    // An empty build target stands for running without a renderer: the GPU blocks are then read
    // but not kept.
    out.ok = out.visual->LoadPayload(reader, withPool ? Target() : GeometryBuildTarget{});
    out.left = stream.GetRemaining();
    return out;
  }

  std::vector<uint8_t> m_Bytes;
};

TEST_F(GeometricLoad, TheDemoBoxKeepsItsElementsPartsDeclarationAndPrebuiltBufferInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    gt::Geometry spec = gt::DemoBox();
    // Only the raw blocks need this. The other fields are put in the right order by the writer.
    if (bigEndian) GeoReverseRawData(spec);
    Loaded box = Load(spec, bigEndian);
    ASSERT_TRUE(box.ok);
    EXPECT_EQ(box.left, 0u);
    Zev_geometric& g = *box.visual;
    ASSERT_EQ(g.m_ElementCount, 2u);
    ASSERT_EQ(g.m_PointCount, 8u);
    EXPECT_EQ(g.m_Points[7], mth::Vector3(2, 4, 2));
    EXPECT_STREQ(g.m_Elements[0].mp_Name, "top");
    EXPECT_EQ(g.m_Elements[1].mu32_TriangleCount, 10u);
    // The last side triangle's last corner, as written.
    const uint16_t lastCorner = gt::DemoBox().elements[1].triangles[9].points[2];
    // Checks the expected value itself first, so that a change to the demo box shows up here and
    // not as a loader error below.
    EXPECT_EQ(lastCorner, 3);
    EXPECT_EQ(g.m_Elements[1].mp_Triangles[9].mu16_Points[2], lastCorner);
    EXPECT_EQ(g.m_Elements[1].mu16_Material, 2);
    // The part table as stored; the part without a material beyond the
    // last element takes the last element's.
    ASSERT_NE(g.m_IndexStreams, nullptr);
    ASSERT_EQ(g.m_IndexStreams->GetRangeCount(), 3u);
    EXPECT_EQ(g.m_IndexStreams->GetRanges()[0].mu32_Material, 1u);
    // Ten side triangles of three corners give 30 indices. With the six of the two top triangles
    // before them the last index is number 35, the one compared below.
    EXPECT_EQ(g.m_IndexStreams->GetRanges()[1].mu32_IndexCount, 30u);
    EXPECT_EQ(g.m_IndexStreams->GetRanges()[2].mu32_Material, 2u);
    const zev::IndexChunk* chunk = g.m_IndexStreams->GetChunk(0);
    ASSERT_NE(chunk, nullptr);
    const auto* indices =
        reinterpret_cast<const uint16_t*>(d3d9::testing::BufferMemory(chunk->mp_Buffer->Buffer()).bytes);
    EXPECT_EQ(indices[3], 4);
    EXPECT_EQ(indices[35], lastCorner);
    // The declaration and the prebuilt vertices, in place: nothing was
    // rebuilt from the source data.
    ASSERT_NE(g.m_VertexFormat, nullptr);
    EXPECT_EQ(g.m_VertexFormat->flags & 0x1, 0x1u);
    ASSERT_NE(g.m_VertexBuffer, nullptr);
    // Eight vertices of three floats, 8 * 12 = 96 bytes, with nothing but the position in each.
    ASSERT_EQ(g.m_VertexBuffer->mu32_Size, 96u);
    const uint8_t* vertices = d3d9::testing::BufferMemory(g.m_VertexBuffer->mp_Buffer->Buffer()).bytes;
    // The buffer is addressed through its offset, as the block need not start at byte 0 of the
    // underlying buffer. Equality with m_Points in the big-endian pass also shows that the vertex
    // floats were turned to native order.
    EXPECT_EQ(std::memcmp(vertices + g.m_VertexBuffer->mu32_Offset, g.m_Points, 96), 0);
    EXPECT_EQ(g.m_VertexCount, 8u) << "the point remap";
    // The colour layer, its index and colours; the stored cell tree.
    ASSERT_EQ(g.GetColorLayerCount(), 1u);
    ASSERT_NE(g.FindColorLayer(1), nullptr);
    EXPECT_EQ(g.GetColorLayerColors(1)[3], 0xFF000060u);
    ASSERT_NE(g.GetBoundsHelper(), nullptr);
    EXPECT_FALSE(g.GetBoundsHelper()->ListsSeparate());
    // Counted from cell 0, the root: 2 top triangles and 10 side triangles.
    EXPECT_EQ(g.GetBoundsHelper()->CountTriangles(0), 12u);
    EXPECT_EQ(g.instanceable, 1);
  }
}

TEST_F(GeometricLoad, InstanceableOnlyWithoutTheExcludedFormatBits) {
  // The single-bit rows separate the excluding bits 0x40, 0x100000, 0x10000000 and 0x40000000 from
  // their neighbours 0x20000000 and 0x80000000, which do not exclude. 0x4013 shows that several
  // harmless bits together are accepted too.
  const struct {
    uint32_t format;
    int32_t instanceable;
  } cases[] = {{0x1, 1}, {0x40, 0}, {0x4013, 1}, {0x100000, 0}, {0x10000000, 0}, {0x40000000, 0}, {0x20000000, 1}, {0x80000000u, 1}};
  for (const auto& c : cases) {
    gt::Geometry spec = gt::DemoGroundPlane();
    spec.vertexFormat = c.format;
    Loaded plane = Load(spec, false);
    ASSERT_TRUE(plane.ok);
    // The stored format has to come through unchanged, whatever it means for instancing.
    EXPECT_EQ(plane.visual->vertexFormat, c.format);
    EXPECT_EQ(plane.visual->instanceable, c.instanceable) << std::hex << c.format;
  }
}

TEST_F(GeometricLoad, EveryVersionReadsEachOfItsRowsToTheEndOfThePayload) {
  // 27 is the oldest version that is read at all, as a payload of version 26 leaves an empty
  // visual. A new row in the format needs its first version reflected in the comparisons below.
  for (uint32_t V = 27; V <= 47; ++V) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(V) + (bigEndian ? " big-endian" : ""));
      // GeoEveryRow sets neither a vertex block nor a part table, so the big-endian pass needs no
      // GeoReverseRawData.
      Loaded loaded = Load(GeoEveryRow(V), bigEndian);
      EXPECT_TRUE(loaded.ok);
      // Goes on with the next version instead of ending the test, so one run shows every version
      // that fails.
      if (!loaded.ok) continue;
      EXPECT_EQ(loaded.left, 0u) << "every array and block consumed";
      const Zev_geometric& g = *loaded.visual;
      ASSERT_EQ(g.m_ElementCount, 1u);
      const GeomElement& e = g.m_Elements[0];
      ASSERT_NE(e.mp_Triangles, nullptr);
      const GeomTriangle& t = e.mp_Triangles[0];
      EXPECT_EQ(t.mu16_Points[1], 1);
      // The expected numbers come from the rows in GeoEveryRow: UVs are {2, 1, 0} and normals {1,
      // 2, 0}, so corner 0 gives 2 and 1.
      EXPECT_EQ(t.mu16_UV0[0], 2);
      EXPECT_EQ(t.mu16_Normals[0], 1);
      // Before version 36 the tangent and binormal indices are the normal ones.
      EXPECT_EQ(t.mu16_Tangents[0], V >= 36 ? 2 : 1);
      // The stored binormals {0, 2, 1} and the normals {1, 2, 0} both have a 2 at corner 1. Corner
      // 2 is the one that tells them apart, with 1 against 0.
      EXPECT_EQ(t.mu16_Binormals[1], V >= 36 ? 2 : 2);
      EXPECT_EQ(t.mu16_Binormals[2], V >= 36 ? 1 : 0);
      EXPECT_EQ(e.mp_Triangles[1].mu16_Points[1], 2);
      EXPECT_EQ(e.mu16_SecondMaterial, 5);
      EXPECT_EQ(e.mu16_Flags & GeomElement::kHasFaceData, 0) << "cleared once the normals are read";
      ASSERT_NE(e.mp_FaceData, nullptr);
      float faceZ = 0;
      // The face data is addressed in bytes: 12 skip the first normal and 8 more skip x and y of
      // the second, which leaves its z of -1. Copying avoids reading a float through a byte
      // pointer.
      std::memcpy(&faceZ, e.mp_FaceData + 12 + 8, 4);
      EXPECT_EQ(faceZ, -1.0f);
      // Names are kept from version 43 on. Code that prints an element's name must expect null for
      // older files.
      if (V >= 43) {
        EXPECT_STREQ(e.mp_Name, "element");
      } else {
        EXPECT_EQ(e.mp_Name, nullptr);
      }
      // Colour layer: a stored index from version 40, 0 and 1 by position
      // before 42; colours as stored.
      ASSERT_EQ(g.GetColorLayerCount(), 1u);
      const ColorSet* layer = g.GetColorLayer(0);
      EXPECT_EQ(layer->layerIndex, V >= 42 ? 1u : 0u);
      EXPECT_EQ(layer->mp_Colors[2], 0xFF778899u);
      EXPECT_EQ(layer->weight, V >= 40 ? 0.5f : 1.0f);
      ASSERT_NE(g.mpt_NormalBlendParams, nullptr);
      EXPECT_EQ(g.mpt_NormalBlendParams->weight, 0.5f);
      // The value fits floats that count up from 0 across the vectors: vector 31 starts at 31 * 3
      // = 93, so its z is 95. A single missed or extra float would shift it.
      EXPECT_EQ(g.mpt_NormalBlendParams->vectors[31].z, 95.0f);
      ASSERT_NE(g.GetSurfaceWords(0), nullptr);
      EXPECT_EQ(g.GetSurfaceWords(0)->mp_Pairs[3], 4);
      if (V >= 38) {
        EXPECT_EQ(g.m_VertexCount, 3u) << "the stored remap";
      }
      EXPECT_EQ(g.GetBoundsHelper() != nullptr, V >= 32);
      EXPECT_EQ(g.specialPartIndex, 9);
      EXPECT_EQ(g.m_HasTrailingRange, V >= 29 ? 1 : 0);
      EXPECT_EQ(g.extraWord0, V >= 44 ? 5u : 0u);
      EXPECT_EQ(g.drawConstants[2], V >= 38 ? 0xD2u : 0u);
      // Without a stored bit set every bit is on; tag 0 clears the rest. The
      // oldest versions rebuild their GPU data at load, before any material
      // list: the build leaves no bit set.
      const uint32_t noSet = V < 38 ? 0u : 0xFFFFFFFFu;
      EXPECT_EQ(g.bitfield[0], V >= 41 ? 0xF0F0u : noSet);
      EXPECT_EQ(g.bitfield[3], V >= 41 ? 0u : noSet);
      // The oldest versions end with their GPU data rebuilt from the source.
      EXPECT_EQ(g.m_VertexBuffer != nullptr, V < 38);
      // Earlier versions build their GPU data during the load, so the stored state is compared
      // only from 38 on.
      if (V >= 38) {
        EXPECT_EQ(g.gpuDataState, 0x77u);
      }
    }
  }
}

TEST_F(GeometricLoad, MissingMarkerOrVersionBelow27LeavesAnEmptyVisual) {
  // The first pass leaves out the marker and the second uses the version just below the oldest one
  // read.
  for (int which = 0; which < 2; ++which) {
    gt::Geometry spec = gt::DemoBox();
    if (which == 0) spec.marker = false;
    else spec.version = 26;
    Loaded loaded = Load(spec, false);
    // Such a payload counts as loaded, not as refused. A caller that needs geometry must look at
    // the counts, not only at the result.
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.visual->m_ElementCount, 0u);
    EXPECT_EQ(loaded.visual->m_PointCount, 0u);
    EXPECT_EQ(loaded.visual->m_VertexBuffer, nullptr);
    CenterHalf box;
    loaded.visual->bounds->GetCenterHalf(box);
    // The points of this box would give half extents of (2, 2, 2), so zero shows that no fitting
    // took place.
    EXPECT_EQ(box.t_Half, mth::Vector3(0, 0, 0)) << "the bounds are not touched";
  }
}

TEST_F(GeometricLoad, WithoutSourceFlagsNothingIsKeptYetEveryArrayIsConsumed) {
  // 35 and 44 lie on either side of the change at version 36, where tangent and binormal indices
  // get rows of their own. 44 is also the one loaded big-endian.
  for (uint32_t V : {35u, 44u, 47u}) {
    gt::Geometry spec = GeoEveryRow(V);
    spec.flags = 0x4000;
    Loaded loaded = Load(spec, V == 44);
    ASSERT_TRUE(loaded.ok) << V;
    // Unwanted arrays must still be read past, or the rows behind them would be taken from the
    // wrong place.
    EXPECT_EQ(loaded.left, 0u) << V;
    const Zev_geometric& g = *loaded.visual;
    EXPECT_EQ(g.m_PointCount, 0u);
    EXPECT_EQ(g.m_Points, nullptr);
    ASSERT_EQ(g.m_ElementCount, 1u);
    // The element keeps its triangle count although the triangles are gone. A loop over
    // mu32_TriangleCount must therefore check mp_Triangles first.
    EXPECT_EQ(g.m_Elements[0].mu32_TriangleCount, 2u);
    EXPECT_EQ(g.m_Elements[0].mp_Triangles, nullptr);
    EXPECT_EQ(g.m_Elements[0].mp_FaceData, nullptr);
    EXPECT_EQ(g.m_VertexToPoint, nullptr);
  }
}

TEST_F(GeometricLoad, StoredBoundsAreFittedToThePointsOnlyWhenEmptyAndNotHeld) {
  const struct {
    uint32_t type;
    float half;
    uint16_t visFlags;
    mth::Vector3 expectedHalf;
  } cases[] = {
      {1, 0.0f, 0, {2, 2, 2}},  // empty box: refitted to the points
      {1, 0.0f, 1, {0, 0, 0}},  // held by VIS flag 0x1
      {1, 3.0f, 0, {3, 3, 3}},  // a stored box is kept
      {2, 0.0f, 1, {2, 2, 2}},  // no stored volume: always fitted
  };
  for (const auto& c : cases) {
    gt::Geometry spec = gt::DemoBox();
    spec.boundsType = c.type;
    // One value fills all three axes, so 0 makes the box fully empty.
    for (float& h : spec.boundsHalf) h = c.half;
    Loaded loaded = Load(spec, false, c.visFlags);
    ASSERT_TRUE(loaded.ok);
    CenterHalf box;
    loaded.visual->bounds->GetCenterHalf(box);
    EXPECT_EQ(box.t_Half, c.expectedHalf) << c.type << " " << c.half << " " << c.visFlags;
  }
  // A sphere is tried on its own because its radius and kind have to survive, which the half
  // extents compared above would not show.
  gt::Geometry sphere = gt::DemoBox();
  sphere.boundsType = 0;
  sphere.sphereRadius = 7.5f;
  Loaded loaded = Load(sphere, true);
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.visual->bounds->GetKind(), Sphere::kKind);
  mth::Vector3 centre;
  float radius = 0;
  loaded.visual->bounds->GetCenterRadius(centre, radius);
  EXPECT_EQ(radius, 7.5f);
}

TEST_F(GeometricLoad, DamagedPayloadsAreRefusedAndDamagedTreesDropped) {
  // Damage to the cell tree costs only the tree, while damage to the geometry or to a size refuses
  // the whole payload.
  enum Result { kRefused, kLoadedWithoutTree, kLoaded };
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*damage)(gt::Geometry&);
    Result result;
  };
  const Case cases[] = {
      {"point count beyond the data", [](gt::Geometry& g) { g.declaredPointCount = 0x10000000u; }, kRefused},
      {"triangle point past the points", [](gt::Geometry& g) { g.elements[1].triangles[4].points[1] = 8; }, kRefused},
      {"UV index past UV set 0",
       [](gt::Geometry& g) {
         // Eight UVs make 0 to 7 valid, so the 8 below is the first index that must be refused.
         g.uvCount0 = 8;
         g.elements[0].triangles[0].uvs[0] = 8;
       },
       kRefused},
      {"unknown modifier kind 7", [](gt::Geometry& g) { g.modifierKinds = {0, 7}; }, kRefused},
      {"unknown modifier kind 11", [](gt::Geometry& g) { g.modifierKinds = {11}; }, kRefused},
      {"known kinds without readers", [](gt::Geometry& g) { g.modifierKinds = {0, 6, 10}; }, kLoaded},
      {"nine words of bit set", [](gt::Geometry& g) {
         g.bitfieldTag = 0;
         g.bitfieldWords = {1, 2, 3, 4, 5, 6, 7, 8, 9};
       }, kLoaded},
      {"physics data longer than the file", [](gt::Geometry& g) { g.physicsSizeOverride = 0x7FFFFFF0; }, kRefused},
      {"cell child index past the cells",
       [](gt::Geometry& g) {
         // The child index sits above the two low bits of the word: (1 << 2) | 1 = 5 names cell 1.
         g.cellTree->cells[0].word = (1 << 2) | 1;
         g.cellTree->cells.push_back({});
       },
       kLoadedWithoutTree},
      {"cell child pointing back",
       [](gt::Geometry& g) {
         gt::Cell leaf;
         leaf.lists = {gt::CellList{0, {0}}};
         g.cellTree->cells = {gt::Cell{}, gt::Cell{}, leaf};
         // Cell 0 names cell 1, and the next line makes cell 1 name cell 0. Following child
         // indices would then go round for ever, so a child must lie behind its parent.
         g.cellTree->cells[0].word = (1 << 2) | 1;
         g.cellTree->cells[1].word = (0 << 2) | 1;
       },
       kLoadedWithoutTree},
      {"list of an element the visual lacks",
       [](gt::Geometry& g) { g.cellTree->cells[0].lists[1].element = 2; }, kLoadedWithoutTree},
      {"list triangle past the element's",
       [](gt::Geometry& g) { g.cellTree->cells[0].lists[0].triangles[1] = 2; }, kLoadedWithoutTree},
      {"lists over a megabyte",
       [](gt::Geometry& g) {
         // Nine lists of 65535 two-byte entries take 1,179,630 bytes, just over the 1,048,576 of a
         // megabyte, where eight would take 1,048,560. Triangle 3 exists in element 1, so only the
         // size is at fault.
         g.cellTree->cells[0].lists.assign(9, gt::CellList{1, std::vector<uint16_t>(65535, 3)});
       },
       kLoadedWithoutTree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a new box, so no damage carries over into the next.
    gt::Geometry spec = gt::DemoBox();
    c.damage(spec);
    Loaded loaded = Load(spec, false);
    if (c.result == kRefused) {
      EXPECT_FALSE(loaded.ok);
      continue;
    }
    ASSERT_TRUE(loaded.ok);
    // A dropped tree is still read to its end, and the rows after it load normally.
    EXPECT_EQ(loaded.left, 0u);
    EXPECT_EQ(loaded.visual->GetBoundsHelper() != nullptr, c.result == kLoaded);
  }
  // The nine-word bit set keeps its first four words.
  gt::Geometry nine = gt::DemoBox();
  nine.bitfieldTag = 0;
  nine.bitfieldWords = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The raw blocks are not reversed for this big-endian load, as only the result and the bit set
  // are looked at.
  Loaded loaded = Load(nine, true);
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.visual->bitfield[3], 4u);
}

TEST_F(GeometricLoad, ACutPayloadIsRefusedWhereverItEndsEvenWithTheGpuBlocksKept) {
  for (bool bigEndian : {false, true}) {
    gt::Geometry spec = gt::DemoBox();
    if (bigEndian) GeoReverseRawData(spec);
    const std::vector<uint8_t> whole = GeoPayload(spec, bigEndian);
    // The cuts begin behind the first four bytes because a payload without its marker counts as
    // loaded. The full length is left out because it loads.
    for (size_t cut = 4; cut < whole.size(); ++cut) {
      // A copy of exactly the cut length means that a read past the cut also leaves the
      // allocation, where a memory checker can notice it. A shorter view of the whole payload
      // would hide it.
      std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      StreamReader reader(&stream, bigEndian);
      Zev_geometric g;
      EXPECT_FALSE(g.LoadPayload(reader, Target())) << "cut at " << cut;
    }
  }
}

TEST_F(GeometricLoad, TheLegacyNodeTreeIsBoundedInDepth) {
  // Depth 60 is accepted and 200 refused, so the limit lies somewhere between them. Version 31 is
  // below 32, from which the cell tree is read.
  for (uint32_t depth : {1u, 60u, 200u}) {
    gt::Geometry spec = GeoEveryRow(31);
    spec.legacyADepth = depth;
    Loaded loaded = Load(spec, false);
    EXPECT_EQ(loaded.ok, depth <= 60) << depth;
  }
}

TEST_F(GeometricLoad, ElementNamesAreCutAtTheirCapacityAndAlwaysTerminated) {
  for (size_t length : {size_t{259}, size_t{260}, size_t{300}}) {
    gt::Geometry spec = gt::DemoGroundPlane();
    spec.elements[0].name.assign(length, 'n');
    Loaded loaded = Load(spec, false);
    ASSERT_TRUE(loaded.ok) << length;
    // The characters beyond the capacity have to be read off as well, otherwise the rest of the
    // element would start in the middle of its name.
    EXPECT_EQ(loaded.left, 0u);
    // Longer names lose their last kept byte to the terminator.
    EXPECT_EQ(std::strlen(loaded.visual->m_Elements[0].mp_Name), length > 260 ? 259u : length);
  }
}

TEST_F(GeometricLoad, WithoutARendererTheGpuBlocksAreReadAndDropped) {
  Loaded loaded = Load(gt::DemoBox(), false, 0, false);
  ASSERT_TRUE(loaded.ok);
  // The blocks take up room in the payload whether or not there is a target for them, so they are
  // consumed all the same.
  EXPECT_EQ(loaded.left, 0u);
  EXPECT_EQ(loaded.visual->m_VertexBuffer, nullptr);
  EXPECT_EQ(loaded.visual->m_IndexStreams, nullptr);
  EXPECT_EQ(loaded.visual->m_ElementCount, 2u);
}

TEST_F(GeometricLoad, ADroppedObjectIsRebuiltOnlyFromItsSourceData) {
  gt::Geometry spec = gt::DemoBox();
  // Any value but 0 would do. It makes the reset by DropGpuBuffers visible.
  spec.gpuDataState = 3;
  Loaded loaded = Load(spec, false);
  ASSERT_TRUE(loaded.ok);
  Zev_geometric& g = *loaded.visual;
  EXPECT_EQ(g.gpuDataState, 3u);
  g.DropGpuBuffers();
  EXPECT_EQ(g.gpuDataState, 0u);
  EXPECT_EQ(g.m_VertexBuffer, nullptr);
  EXPECT_EQ(g.m_IndexStreams, nullptr);
  EXPECT_TRUE(g.BuildGpuData(nullptr, Target())) << "rebuilt from the kept points and triangles";
  // Without source data (the flags keep none) nothing can be rebuilt.
  gt::Geometry bare = gt::DemoBox();
  bare.flags = 0;
  Loaded without = Load(bare, false);
  ASSERT_TRUE(without.ok);
  // The stored blocks give a usable vertex buffer even without source data. Dropping it is final
  // for such a visual.
  ASSERT_NE(without.visual->m_VertexBuffer, nullptr);
  without.visual->DropGpuBuffers();
  EXPECT_FALSE(without.visual->BuildGpuData(nullptr, Target()));
}

// A preloader that records the requests and delivers a new material list
// at once.
class GeoRequestingPreloader final : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t, bool, big::Key) override {
    keys.push_back(key);
    callbacks.push_back(callback);
    // The list is in place before RequestLoad returns, so the loader sees a finished result in the
    // middle of its own load. Whoever holds the out pointer takes over the new object.
    if (out) *out = new MaterialList;
  }
  std::vector<big::Key> keys;
  std::vector<loa::LoadCallback> callbacks;
};

// Records what the loader hands over and uses its own address as the mesh handle, so a release can
// be matched to the mesh it gave out.
class GeoPhysicsMeshes final : public zev::PhysicsMeshInterface {
 public:
  // Nothing is made from triangles here, so a collision mesh in the test can only come from the
  // stored physics data.
  void* CreateMesh(const mth::Vector3*, uint32_t, const uint16_t*, uint32_t) override { return nullptr; }
  // The comparison adds 1 for the handle given out and 0 for any other pointer.
  void ReleaseMesh(void* mesh) override { released += mesh == this; }
  void* CreateFromBuffer(const char* name, const void* data, uint32_t size) override {
    names.push_back(name);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copied so that the bytes can be compared after the load has returned.
    blob.assign(bytes, bytes + size);
    return this;
  }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::PhysicsMeshInterface>(this, id); }
  std::vector<std::string> names;
  std::vector<uint8_t> blob;
  int released = 0;
};

TEST_F(GeometricLoad, TheMaterialListAndPhysicsMeshAreAskedForOnlyOnceThePayloadIsWhole) {
  GeoRequestingPreloader preloader;
  GeoPhysicsMeshes physics;
  zev::g_pPhysicsMeshes.Set(&physics);
  for (uint32_t V : {34u, 35u, 47u}) {
    SCOPED_TRACE(V);
    gt::Geometry spec = GeoEveryRow(V);
    spec.materialKey = 0x4D41;
    // Emptied for each version so that exactly one request per load can be checked.
    preloader.keys.clear();
    Loaded loaded = Load(spec, false);
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(preloader.keys.size(), 1u);
    EXPECT_EQ(preloader.keys[0], 0x4D41u);
    EXPECT_EQ(preloader.callbacks[0], &MaterialList_Load);
    // The oldest files drop a list delivered at once.
    EXPECT_EQ(loaded.visual->materials != nullptr, V >= 35);
    loaded.visual->SetMaterialList(nullptr);
    // The stored physics data makes a mesh from version 46 on. 34 and 35 leave the visual without
    // one.
    EXPECT_EQ(loaded.visual->GetCollisionMesh(false) != nullptr, V >= 46);
    if (V >= 46) {
      EXPECT_EQ(physics.names.back(), "");
      EXPECT_EQ(physics.blob, spec.physics);
    }
  }
  // A payload refused after the key asks for nothing.
  gt::Geometry damaged = GeoEveryRow(47);
  damaged.materialKey = 0x4D42;
  // The payload holds five physics bytes but claims 1000, so the fault comes long after the
  // material key was read.
  damaged.physicsSizeOverride = 1000;
  preloader.keys.clear();
  EXPECT_FALSE(Load(damaged, false).ok);
  EXPECT_TRUE(preloader.keys.empty());
  // Cleared only after the visuals of the loop are gone, since each gives its mesh back through
  // this interface.
  zev::g_pPhysicsMeshes.Set(nullptr);
  // Of the three versions only 47 makes a mesh, so one release is right. A mesh made for the
  // refused payload and then released would bring the count to 2.
  EXPECT_EQ(physics.released, 1) << "the mesh went with its visual";
}

// ---- the resource loader

class VisualResourceLoad : public ::testing::Test {
 protected:
  // Returns what the loader returns, null when it refuses. The caller owns a visual that comes
  // back and has to Release it.
  Visual* LoadKey(big::Key key) {
    loa::Request request{key, 0, nullptr, nullptr};
    return static_cast<Visual*>(zev::VisualResource_Load(&request.m_Key));
  }
  restest::FakeFileSystem m_Files;
};

TEST_F(VisualResourceLoad, TypesHeadersAndTheFortyBytesOfBoundsBeforeThePayload) {
  testsupport::ResourceFileWriter payload(0, 0, false);
  gt::WriteGeometryPayload(payload, gt::DemoGroundPlane());
  m_Files.Add(1, gt::WriteVisualResource(1, 0x0101, payload.Payload()));
  m_Files.Add(3, gt::WriteVisualResource(3, 0, payload.Payload()));
  // A header whose payload word is 0: nothing after it is read.
  testsupport::ResourceFileWriter empty(testsupport::TypeKey("VISU"), 1);
  // The real payload follows, but its size is declared as 0. The refusal therefore comes from the
  // header and not from missing data.
  empty.U32(1).U16(0).Bytes(payload.Payload().data(), payload.Payload().size()).DeclarePayloadSize(0);
  m_Files.Add(4, empty.Build());
  // Type 2 gives a level-of-detail visual, for which a payload of one zero byte is enough.
  m_Files.Add(5, gt::WriteVisualResource(2, 0, {0}));

  Visual* plane = LoadKey(1);
  ASSERT_NE(plane, nullptr);
  // Has to hold before the casts below, which do not check the type themselves.
  ASSERT_EQ(plane->kind, Visual::kKindGeometric);
  EXPECT_EQ(plane->mu16_VISFlags, 0x0101);
  EXPECT_EQ(static_cast<Zev_geometric*>(plane)->m_PointCount, 4u) << "the payload starts after the bounds";
  EXPECT_EQ(static_cast<Zev_geometric*>(plane)->m_Points[2], mth::Vector3(10, 0, 10));
  plane->Release();
  EXPECT_EQ(LoadKey(3), nullptr) << "type 3";
  EXPECT_EQ(LoadKey(4), nullptr) << "empty header";
  EXPECT_EQ(LoadKey(99), nullptr) << "no such key";
  Visual* lod = LoadKey(5);
  ASSERT_NE(lod, nullptr);
  EXPECT_EQ(lod->kind, Visual::kKindLod);
  lod->Release();
  EXPECT_EQ(m_Files.OpenCount(), 0) << "every resource released";
}

TEST_F(VisualResourceLoad, ACutAtEveryByteOrDamagedBytesNeverReadPastTheEnd) {
  const std::vector<uint8_t> file = gt::WriteGeometryResource(gt::DemoBox(), 0, false);
  // Starts at 0 and so also cuts inside the header, which the payload test above does not have.
  // Here every cut must be refused.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    m_Files.Add(7, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    Visual* visual = LoadKey(7);
    EXPECT_EQ(visual, nullptr) << "cut at " << cut;
    // Releases a visual that should not exist, so one failed cut does not leave an object behind.
    if (visual) visual->Release();
  }
  // Random damage: either a visual or a refusal, never a read past the end
  // or an allocation from an unchecked count (the sanitizers watch).
  std::mt19937 random(1234);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> damaged = file;
    // Picks up to four places, since the same one can come up twice, from byte 32 to the last. The
    // first 32 bytes stay whole. The fixed seed repeats the same damage in every run.
    for (int k = 0; k < 4; ++k) damaged[32 + random() % (damaged.size() - 32)] = static_cast<uint8_t>(random());
    m_Files.Add(8, damaged);
    if (Visual* visual = LoadKey(8)) visual->Release();
  }
  // The undamaged file must still load after all this, which shows that the refusals came from the
  // cuts and not from the file.
  m_Files.Add(9, file);
  Visual* whole = LoadKey(9);
  ASSERT_NE(whole, nullptr);
  whole->Release();
  EXPECT_EQ(m_Files.OpenCount(), 0);
}

}  // namespace

namespace {

class InstancePasses : public zevcoretest::RendererOnDevice {};

TEST_F(InstancePasses, ForwardDrawingFollowsTheRenderPath) {
  VisualInstance instance;
  // With flag 0x40 the answer follows the render path, 1 for path 1 and 0 for path 0. Flag
  // 0x20000000 gives 1 even on path 0, and with neither flag path 1 alone gives 0.
  const struct {
    uint32_t displayFlags;
    uint32_t renderPath;
    uint32_t expected;
  } cases[] = {{0x40, 1, 1}, {0x40, 0, 0}, {0x20000040, 0, 1}, {0x20000000, 1, 1}, {0, 1, 0}};
  // Kept so that the renderer gets its own path back after the loop.
  const uint32_t path = m_Renderer->GetSettings().mu32_RenderPath;
  for (const auto& c : cases) {
    instance.mu32_DisplayFlags = c.displayFlags;
    // The settings are set as a whole, so they are copied first and only the path is changed.
    zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
    rendererSettings.mu32_RenderPath = c.renderPath;
    m_Renderer->SetSettings(rendererSettings);
    // The render path is the one of the renderer asked.
    zevcoretest::WithoutProcessRenderer none;
    EXPECT_EQ(instance.IsForwardDrawn(&m_Renderer->GetContext()), c.expected) << std::hex << c.displayFlags << " " << c.renderPath;
  }
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_RenderPath = path;
  m_Renderer->SetSettings(rendererSettings);
  instance.SetRenderPass(2);
  EXPECT_EQ(instance.mu8_RenderPass, 2);
}

}  // namespace

namespace {

TEST(VisualResourceBinding, TheShellBindsTheRenderersReaderByName) {
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  bool listed = false;
  // Both names must match in the same entry. The scan does not depend on the entry's place in the
  // table.
  for (uint32_t i = 0; i < count; ++i)
    listed = listed || (std::string(bindings[i].m_ImplementationName) == "renderer::VisualResources" &&
                        std::string(bindings[i].m_InterfaceName) == "zev::VisualResourceInterface");
  EXPECT_TRUE(listed);
  // The pointer must start out null, or the check after the binding would prove nothing.
  ASSERT_EQ(zev::g_pVisualResources.Get(), nullptr);
  ASSERT_NE(com::BindByName("renderer::VisualResources", "zev::VisualResourceInterface"), nullptr);
  EXPECT_NE(zev::g_pVisualResources.Get(), nullptr);
  // Takes the binding back, so the global pointer does not stay set for tests that run later in
  // the same process.
  com::Unbind(zev::g_VisualResourcesDescriptor);
  EXPECT_EQ(zev::g_pVisualResources.Get(), nullptr);
}

}  // namespace
