// The demo data's stored visuals: loaded by key through the game's own
// preloader and data-folder file system, with the renderer up, and drawn
// from their prebuilt GPU data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "../core/coresupport.h"
#include "demodrawsupport.h"
#include "../materials/materialprobe.h"
#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/frame/renderpass.h"
#include "core/base/shaderkeys.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "device/gfxbuffers.h"
#include "kernel/math/transform.h"
#include "device/instancedrawer.h"
#include "device/viewconstants.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/worldresources.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"
#include "visuals/meshlistvisual.h"
#include "visuals/trianglecelltree.h"
#include "zev/visualhooks.h"
#include "lighting/forwardlighting.h"
#include "visuals/visualinstance.h"
#include "core/base/palettestore.h"
#include "visuals/vertexmodifier.h"
#include "visuals/vertexmodifierkinds.h"
#include "visuals/morphmodifier.h"
#include "visuals/instancebonemap.h"
#include "visuals/skinmodifier.h"
#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "modifiers/modifier_vis.h"
#include "visualsupport.h"
#include "world/gao.h"

namespace {

namespace dt = d3d9::testing;

// The demo data without the shader tree.
class DemoVisuals : public zevtest::DemoDataOnDevice {
 protected:
  DemoVisuals() : DemoDataOnDevice(false) {}

  // The vertex modifier kinds, registered for the test's lifetime.
  struct KindTable {
    KindTable() : ok(zev::VertexModifierKindTable::Init()) {}
    ~KindTable() { zev::VertexModifierKindTable::Shutdown(); }
    KindTable(const KindTable&) = delete;
    KindTable& operator=(const KindTable&) = delete;
    bool ok;
  };
};

TEST_F(DemoVisuals, TheBoxAndTheGroundLoadByKeyAndDrawFromTheirStoredBuffers) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  Zev_geometric* ground = Request(m_Demo.m_GroundKey);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(m_Loader.GetObject(m_Demo.m_BoxKey), box) << "registered with the preloader";
  EXPECT_EQ(m_Loader.GetRefCount(box), 1);

  ASSERT_EQ(box->m_ElementCount, 2u);
  EXPECT_EQ(box->m_PointCount, 8u);
  ASSERT_NE(box->m_IndexStreams, nullptr);
  ASSERT_EQ(box->m_IndexStreams->GetRangeCount(), 3u);
  EXPECT_EQ(box->m_IndexStreams->GetRanges()[2].mu32_Material, 2u) << "the last element's material";
  ASSERT_NE(box->m_VertexFormat, nullptr);
  ASSERT_NE(box->m_VertexBuffer, nullptr);
  EXPECT_EQ(box->mp_BufferPool, &m_Renderer->GetGeometryPool());
  ASSERT_NE(box->FindColorLayer(1), nullptr);
  ASSERT_NE(box->GetBoundsHelper(), nullptr);
  EXPECT_EQ(box->instanceable, 1);

  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  dt::ClearDraws(m_D3D);
  device->BeginFrame();
  m_Renderer->DrawVisualMesh(ground);
  m_Renderer->DrawVisualMesh(box);
  m_Renderer->DrawVisualMeshStreams(box, box->m_VertexFormat, 1);
  device->EndFrame();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(draws[0].primitiveCount, 2u);
  EXPECT_EQ(draws[0].vertexCount, 4u);
  EXPECT_EQ(draws[0].state.streams[0].buffer, ground->m_VertexBuffer->mp_Buffer->Buffer());
  EXPECT_EQ(draws[1].primitiveCount, 2u) << "the box's first part: its top";
  EXPECT_EQ(draws[1].vertexCount, 8u);
  EXPECT_EQ(draws[1].state.indices, box->m_IndexStreams->GetChunk(0)->mp_Buffer->Buffer());
  // The colour layer as a second stream, built on demand from the remap.
  ASSERT_NE(box->FindColorLayer(1)->mp_Buffer, nullptr);
  EXPECT_EQ(draws[2].state.streams[1].buffer, box->FindColorLayer(1)->mp_Buffer->mp_Buffer->Buffer());

  box->Release();
  ground->Release();
  EXPECT_EQ(m_Loader.GetObject(m_Demo.m_BoxKey), nullptr);
}

// A placed instance of a visual at the origin that receives sun shadows.
void PlaceInstance(VisualInstance& instance) {
  instance.m_Matrix.SetIdentity();
  instance.mu32_RenderFlags = 0x40000;
}

// Without a material list, a part takes the default entry of the renderer
// whose context it is prepared with; without a context, none.
TEST_F(DemoVisuals, APartWithoutAListTakesTheDefaultEntryOfTheRendererPreparingIt) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  MaterialList* own = box->materials;
  box->materials = nullptr;
  VisualInstance instance;
  PlaceInstance(instance);
  zev::RenderContext& context = m_Renderer->GetContext();
  MultiMaterial* fallback = m_Renderer->GetDefaultMaterial(nullptr);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(box->PacketMaterial(0, &context), fallback);
  EXPECT_EQ(box->InstanceMaterial(&instance, 0, &context), fallback);
  EXPECT_EQ(box->PacketMaterial(0, nullptr), nullptr);
  EXPECT_EQ(box->InstanceMaterial(&instance, 0, nullptr), nullptr);
  box->materials = own;
  box->Release();
}

TEST_F(DemoVisuals, TheBoxDrawsThroughOneSharedPacketRebuiltOnlyAfterADeviceReset) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  VisualInstance instance;
  PlaceInstance(instance);
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  zev::DrawPacket* packet = box->drawPacket;
  zev::DrawInstance* draw = instance.GetDrawInstance(0);
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->mp_Packet, packet);
  EXPECT_EQ(packet->mu32_Stamp, zev::GetDrawStamp());
  EXPECT_EQ(draw->mu32_Stamp, zev::GetDrawStamp());
  // One stream from the stored vertex block, the stored index buffer, one
  // range per part: top (2 triangles), sides (10), the empty third part.
  ASSERT_EQ(packet->mu8_StreamCount, 1u);
  EXPECT_EQ(packet->Streams()[0].mp_Buffer, box->m_VertexBuffer->mp_Buffer);
  EXPECT_EQ(packet->Streams()[0].mu32_Stride, box->m_VertexFormat->mu32_Strides[0]);
  EXPECT_EQ(packet->mp_Indices, box->m_IndexStreams->GetChunk(0)->mp_Buffer);
  EXPECT_EQ(packet->mu32_VertexCount, 8u);
  ASSERT_EQ(packet->mu8_RangeCount, 3u);
  const struct {
    uint32_t first, primitives;
  } ranges[] = {{0, 2}, {6, 10}, {36, 0}};
  for (uint32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(packet->Ranges()[r].mu32_First, ranges[r].first) << r;
    EXPECT_EQ(packet->Ranges()[r].mu32_Count, ranges[r].primitives) << r;
    EXPECT_TRUE(packet->Ranges()[r].mu8_Flags & zev::DrawRange::kIndexed) << r;
  }
  EXPECT_EQ(draw->mu8_GroupCount, 0u) << "no overrides: the packet's bindings draw";

  // A steady frame allocates nothing and moves the transform.
  const uint32_t packets = m_Renderer->GetContext().GetDrawRecords()->Packets().mu32_Count;
  const uint32_t instances = m_Renderer->GetContext().GetDrawRecords()->Instances().mu32_Count;
  instance.m_Matrix.m[3][0] = 5.0f;
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(box->drawPacket, packet);
  EXPECT_EQ(instance.GetDrawInstance(0), draw);
  EXPECT_EQ(m_Renderer->GetContext().GetDrawRecords()->Packets().mu32_Count, packets);
  EXPECT_EQ(m_Renderer->GetContext().GetDrawRecords()->Instances().mu32_Count, instances);
  EXPECT_EQ(draw->m_Rows[0][3], 5.0f) << "rows hold the transposed transform";

  // A device reset moves the stamp on: both records are rebuilt (in place).
  const uint32_t stamp = zev::GetDrawStamp();
  EXPECT_EQ(m_Renderer->GetDevice()->CheckDevice(1), 1u);
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_NE(box->drawPacket->mu32_Stamp, stamp) << "the packet was rebuilt after the reset";
  EXPECT_EQ(box->drawPacket->mu32_Stamp, zev::GetDrawStamp());
  EXPECT_EQ(instance.GetDrawInstance(0)->mu32_Stamp, zev::GetDrawStamp());
  EXPECT_EQ(instance.GetDrawInstance(0)->mp_Packet, box->drawPacket);
  EXPECT_EQ(box->drawPacket->mu8_RangeCount, 3u);
  zev::SetDrawStamp(stamp);

  // A forward-drawn instance gets room for its lights' block; the others
  // none.
  EXPECT_EQ(zev::ForwardLighting::BlockOf(instance.GetDrawInstance(0)), nullptr);
  instance.mu32_DisplayFlags |= 1u << 29;
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());
  EXPECT_NE(zev::ForwardLighting::BlockOf(instance.GetDrawInstance(0)), nullptr);
  EXPECT_EQ(instance.GetDrawInstance(0)->mp_Packet, box->drawPacket);

  // What a render pass draws of the instance: its draw instance.
  zev::DrawInstance* const* records = nullptr;
  ASSERT_EQ(instance.GetDrawRecords(1, &records), 1u);
  EXPECT_EQ(records[0], instance.GetDrawInstance(0));
  instance.FreeDrawInstances();
  box->Release();
}

TEST_F(DemoVisuals, SpecialPartsOverridesAndTheSunShadowDefineShapeTheDrawRecords) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  const uint64_t previousSun = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineSunShadow];
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSunShadow, uint64_t{1} << 40);
  const struct {
    uint8_t hasSpecial, count, index;
    uint32_t ranges;  // regular parts, then the special one
    uint32_t specialFirst;
  } specials[] = {
      {0, 1, 1, 3, 0},   // no special part: every part is regular
      {1, 1, 1, 3, 6},   // the last part is special; part 1 drawn again through it
      {1, 0, 1, 2, 0},   // a special count of 0: no special range
      {1, 1, 2, 2, 0},   // the named part is empty: no special range
      {1, 1, 9, 2, 0},   // an index past the table names no part
  };
  for (const auto& c : specials) {
    box->m_HasTrailingRange = c.hasSpecial;
    box->specialPartCount = c.count;
    box->specialPartIndex = c.index;
    ASSERT_TRUE(box->BuildDrawPacket(m_Renderer->GetFrameClock()));
    ASSERT_EQ(box->drawPacket->mu8_RangeCount, c.ranges) << int{c.index};
    if (c.hasSpecial && c.ranges == 3) {
      EXPECT_EQ(box->drawPacket->Ranges()[2].mu32_First, c.specialFirst);
      EXPECT_EQ(box->drawPacket->Ranges()[2].mu32_Count, 10u);
    }
  }
  box->m_HasTrailingRange = 0;
  ASSERT_TRUE(box->BuildDrawPacket(m_Renderer->GetFrameClock()));

  // An instance with a list of its own binds one group per regular part;
  // bit 31 of its display flags asks for the same with the object's list.
  MaterialList own;
  ASSERT_TRUE(own.Resize(3));
  const struct {
    MaterialList* list;
    uint32_t display;
    uint32_t renderFlags;
    uint32_t groups;
    bool sunShadow;
  } cases[] = {
      {nullptr, 0, 0x40000, 0, true},
      {&own, 0, 0x40000, 3, true},
      {nullptr, 0x80000000u, 0, 3, false},
      {nullptr, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    VisualInstance instance;
    PlaceInstance(instance);
    instance.m_MaterialList = c.list;
    instance.mu32_DisplayFlags = c.display;
    instance.mu32_RenderFlags = c.renderFlags;
    box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->mu8_GroupCount, c.groups) << c.display;
    // Requested by the view or not, the define never reaches the draw of an
    // instance that does not receive sun shadows.
    const bool allowed = (draw->mu32_Allowed[1] & (1u << 8)) && (draw->mu32_Allowed[3] & (1u << 8));
    EXPECT_EQ(allowed, c.sunShadow) << c.renderFlags;
    EXPECT_EQ(draw->mu32_Requested[1] & (1u << 8), 0u);
    instance.m_MaterialList = nullptr;
    instance.FreeDrawInstances();
  }
  own.Clear();
  m_Renderer->GetDevice()->SetGlobalDefine(zev::kDefineSunShadow, previousSun);

  // The GPU build keeps one bit per material index the elements use that
  // the list's mask lets through; without a list, none.
  MaterialList masked;
  masked.opaqueMask.Set(2, true);
  masked.opaqueMask.Set(5, true);
  box->bitfield[3] = 0xFFu;
  ASSERT_TRUE(box->BuildGpuData(&masked));
  EXPECT_EQ(box->bitfield[0], 0x4u) << "material 2 (sides) only; 1 is masked, 5 unused";
  EXPECT_EQ(box->bitfield[3], 0u);
  ASSERT_TRUE(box->BuildGpuData(nullptr));
  EXPECT_EQ(box->bitfield[0], 0u);

  // Preparing the object prepares its material list with it.
  auto* prepared = new MaterialList;
  ASSERT_TRUE(prepared->Resize(3));
  box->SetMaterialList(prepared);
  prepared->flags = 0;
  box->Prepare();
  EXPECT_NE(prepared->flags & MaterialList::kFlagPrepared, 0u);
  box->SetMaterialList(nullptr);

  // An element naming a material past the list marks the list's last group.
  MaterialList used;
  ASSERT_TRUE(used.Resize(2));
  for (uint32_t i = 0; i < 2; ++i) used.entries[i]->flags &= static_cast<uint16_t>(~0x1000u);
  EXPECT_EQ(box->MarkUsedMaterials(&used), 1u);
  EXPECT_EQ(used.entries[0]->flags & 0x1000u, 0u) << "no element names material 0";
  EXPECT_NE(used.entries[1]->flags & 0x1000u, 0u) << "materials 1 and 2 both land on the last";
  used.Clear();
  box->Release();
}

TEST_F(DemoVisuals, TheBoxWithItsMaterialGroupsIssuesOneIndexedDrawPerPart) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  // The box's parts name materials 1 and 2: a list of three probe groups.
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(3));
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(list->entries[i]->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
  box->SetMaterialList(list);
  VisualInstance instance;
  PlaceInstance(instance);
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  zev::DrawInstance* draw = instance.GetDrawInstance(0);
  ASSERT_NE(draw, nullptr);
  zev::DrawPacket& packet = *box->drawPacket;
  ASSERT_EQ(packet.mu8_RangeCount, 3u);
  for (uint32_t r = 0; r < 2; ++r) {
    const zev::DrawRange& range = packet.Ranges()[r];
    ASSERT_EQ(range.mu8_BindingCount, 1u) << r;
    EXPECT_EQ(packet.Bindings()[range.mu8_FirstBinding].mp_Material, list->entries[r + 1]->layers[0]->programs[0])
        << "part " << r << " draws with its own group";
  }

  zev::InstanceDrawer drawer;
  drawer.SetShaderDevice(m_Renderer->GetDevice());
  zev::ViewConstants view;
  view.mu32_RenderMask = 0xFFFFFFFFu;
  view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  dt::ClearDraws(m_D3D);
  device->BeginFrame();
  drawer.Draw(view, *draw);
  device->EndFrame();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 2u) << "the empty third part draws nothing";
  const struct {
    uint32_t start, primitives;
  } expected[] = {{0, 2}, {6, 10}};
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(draws[i].call, dt::Call::DrawIndexedPrimitive) << i;
    EXPECT_EQ(draws[i].startVertex, expected[i].start) << i;
    EXPECT_EQ(draws[i].primitiveCount, expected[i].primitives) << i;
    EXPECT_EQ(draws[i].state.indices, box->m_IndexStreams->GetChunk(0)->mp_Buffer->Buffer()) << i;
    EXPECT_EQ(draws[i].state.streams[0].buffer, box->m_VertexBuffer->mp_Buffer->Buffer()) << i;
  }
  instance.FreeDrawInstances();
  box->Release();
}

// A modifier double that lifts every working point by its offset, as a
// morph would move them.
class LiftModifier final : public VertexModifier {
 public:
  void* Update(VisualInstance*, void* value, zev::RenderContext*) override {
    auto* positions = static_cast<MorphPositions*>(value);
    if (!positions->mb_Copied)
      for (uint32_t i = 0; i < positions->mu32_Count; ++i) positions->mp_Points[i] = mp_Owner->m_Points[i];
    positions->mb_Copied = true;
    for (uint32_t i = 0; i < positions->mu32_Count; ++i) positions->mp_Points[i].y += mf_Lift;
    ++mu32_Updates;
    return value;
  }
  float mf_Lift = 0.0f;
  uint32_t mu32_Updates = 0;
};

// An object whose instances fill their own positions: an instance with the
// CPU stream gets this frame's positions, the source points moved by its
// modifiers, one per GPU vertex through the vertex-to-point map, bound in
// its stream slot, and the packet decodes them whole; within a frame (and
// level) the stream is only bound again; the next frame fills it anew.
// Without the stream flag nothing is filled.
TEST_F(DemoVisuals, InstancesWithTheirOwnStreamFillItOncePerFrameFromTheirModifiers) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->m_Points, nullptr) << "the box keeps its points";
  ASSERT_NE(box->m_VertexToPoint, nullptr);
  auto* lift = new LiftModifier;
  ASSERT_TRUE(box->AddModifier(lift));
  lift->mp_Owner = box;
  box->m_GeomFlags |= Zev_geometric::kInstanceStream;
  const uint32_t previousFrame = m_Renderer->GetFrameCounter();

  VisualInstance plain;
  PlaceInstance(plain);
  box->PrepareRender(&plain, 0, &m_Renderer->GetContext());
  EXPECT_EQ(plain.mp_StreamChunk, nullptr);
  EXPECT_EQ(lift->mu32_Updates, 0u);
  plain.FreeDrawInstances();

  VisualInstance instance;
  PlaceInstance(instance);
  instance.mu32_RenderFlags |= 0x100000;
  auto readStream = [&](float lifted) {
    const zev::VertexChunk* chunk = instance.mp_StreamChunk;
    ASSERT_NE(chunk, nullptr);
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    const zev::DrawStreamRecord& slot = draw->StreamRecords()[draw->mu8_StreamCount - 1];
    EXPECT_EQ(slot.mu32_Stride, 12u);
    EXPECT_EQ(slot.mp_Buffer, chunk->mp_Buffer);
    EXPECT_EQ(slot.mu32_Offset, chunk->mu32_Offset);
    void* bytes = nullptr;
    ASSERT_TRUE(
        chunk->mp_Buffer->Lock(&bytes, chunk->mu32_Offset, box->m_VertexCount * 12, zev::BufferFlags::kLockRead));
    const auto* p = static_cast<const float*>(bytes);
    for (uint32_t v = 0; v < box->m_VertexCount; ++v) {
      const mth::Vector3& source = box->m_Points[box->m_VertexToPoint[v]];
      EXPECT_EQ(p[3 * v + 0], source.x) << v;
      EXPECT_EQ(p[3 * v + 1], source.y + lifted) << v;
      EXPECT_EQ(p[3 * v + 2], source.z) << v;
    }
    chunk->mp_Buffer->Unlock();
    const float whole[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(box->drawPacket->mf_Register54[i], whole[i]);
  };
  m_Renderer->SetFrameCounter(40);
  lift->mf_Lift = 2.0f;
  ASSERT_EQ(instance.GetDeformer(), nullptr);
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(lift->mu32_Updates, 1u);
  readStream(2.0f);
  const uint32_t offset = instance.mp_StreamChunk->mu32_Offset;
  lift->mf_Lift = 3.0f;
  box->PrepareRender(&instance, 1, &m_Renderer->GetContext());  // the same frame: bound again only
  EXPECT_EQ(lift->mu32_Updates, 1u);
  EXPECT_EQ(instance.mp_StreamChunk->mu32_Offset, offset);
  readStream(2.0f);
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Renderer->GetGeometryPool().NextFrame();
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(lift->mu32_Updates, 2u);
  readStream(3.0f);
  // A stream made for a smaller object is made again at the size needed.
  instance.mp_StreamChunk->mu32_Size = 12;
  m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
  m_Renderer->GetGeometryPool().NextFrame();
  box->PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(instance.mp_StreamChunk->mu32_Size, box->m_VertexCount * 12);
  readStream(3.0f);

  instance.FreeDrawInstances();
  EXPECT_EQ(instance.mp_StreamChunk, nullptr) << "the stream goes with the draw instances";
  m_Renderer->SetFrameCounter(previousFrame);
  box->Release();
}

TEST_F(DemoVisuals, TheSpheresLevelOfDetailLoadsItsThreeLevelsAndChoosesByDistance) {
  void* slot = nullptr;
  m_Loader.RequestLoad(m_Demo.m_LodKey, &slot, zev::VisualResource_Load, 0,
                       reinterpret_cast<uintptr_t>(m_Renderer->GetContext().GetBuildTarget()), true, big::InvalidKey);
  for (int pass = 0; pass < 4; ++pass) m_Loader.ProcessRequests();
  auto* lod = static_cast<Visual*>(slot);
  ASSERT_NE(lod, nullptr);
  ASSERT_EQ(lod->kind, Visual::kKindLod);
  auto& levels = *static_cast<Zev_lod*>(lod);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_NE(levels.m_Levels[i], nullptr) << i;
    EXPECT_EQ(levels.m_Levels[i], m_Loader.GetObject(m_Demo.m_SphereKeys[i])) << "shared through the preloader";
    EXPECT_EQ(levels.m_Levels[i]->kind, Visual::kKindGeometric);
  }
  EXPECT_EQ(levels.m_Levels[3], nullptr);
  levels.Prepare();
  EXPECT_EQ(levels.m_LevelCount, 3);
  EXPECT_EQ(levels.IsAnimated(), 1u) << "the level choice runs every frame";
  EXPECT_EQ(levels.bounds, levels.m_Levels[0]->bounds);
  const struct {
    float distance;
    uint32_t level;
  } choices[] = {{5.0f, 0}, {10.5f, 1}, {29.0f, 1}, {31.0f, 2}, {1000.0f, 2}};
  for (const auto& c : choices) EXPECT_EQ(levels.ChooseLevel(c.distance), c.level) << c.distance;

  // Each level builds its GPU data from its own source data.
  const uint32_t triangles[3] = {24 * 2 * 11, 12 * 2 * 5, 6 * 2 * 2};
  for (uint32_t i = 0; i < 3; ++i) {
    auto* sphere = static_cast<Zev_geometric*>(levels.m_Levels[i]);
    sphere->Unload(GeometryBuildTarget::Of(&m_Renderer->GetContext()));
    ASSERT_NE(sphere->m_VertexBuffer, nullptr) << i;
    ASSERT_NE(sphere->m_IndexStreams, nullptr) << i;
    ASSERT_GE(sphere->m_IndexStreams->GetRangeCount(), 1u) << i;
    EXPECT_EQ(sphere->m_IndexStreams->GetRanges()[0].mu32_IndexCount, 3 * triangles[i]) << i;
  }
  lod->Release();
  for (uint32_t key : m_Demo.m_SphereKeys) EXPECT_EQ(m_Loader.GetObject(key), nullptr) << "levels released with it";
}

TEST_F(DemoVisuals, VisualsAndTheLevelsTheyAskForBuildOnTheTargetTheirRequestCarries) {
  // The pool and format records of a second renderer beside the fixture's
  // (on the same device).
  zev::GraphicsDevice* device = m_Renderer->GetContext().GetDevice();
  zev::GeometryPool pool;
  ASSERT_TRUE(pool.CreateDynamicBuffers(device));
  zev::VertexFormatCache formats(device);
  const GeometryBuildTarget second{&pool, &formats};
  void* boxSlot = nullptr;
  void* lodSlot = nullptr;
  const auto argument = reinterpret_cast<uintptr_t>(&second);
  m_Loader.RequestLoad(m_Demo.m_BoxKey, &boxSlot, zev::VisualResource_Load, 0, argument, true, big::InvalidKey);
  m_Loader.RequestLoad(m_Demo.m_LodKey, &lodSlot, zev::VisualResource_Load, 0, argument, true, big::InvalidKey);
  for (int pass = 0; pass < 4; ++pass) m_Loader.ProcessRequests();
  auto* box = static_cast<Zev_geometric*>(static_cast<Visual*>(boxSlot));
  auto* lod = static_cast<Visual*>(lodSlot);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(lod, nullptr);
  ASSERT_EQ(lod->kind, Visual::kKindLod);

  // The box's stored buffer went to the second pool, its record came from
  // the second cache; the fixture's renderer holds nothing of it.
  ASSERT_NE(box->m_VertexBuffer, nullptr);
  EXPECT_EQ(box->mp_BufferPool, &pool);
  ASSERT_NE(box->m_VertexFormat, nullptr);
  EXPECT_EQ(formats.Get(box->m_VertexFormat->flags), box->m_VertexFormat);
  EXPECT_NE(m_Renderer->GetContext().GetVertexFormats()->Get(box->m_VertexFormat->flags), box->m_VertexFormat);
  // The levels the level of detail asked for build there too.
  for (uint32_t i = 0; i < 3; ++i) {
    auto* sphere = static_cast<Zev_geometric*>(static_cast<Zev_lod*>(lod)->m_Levels[i]);
    ASSERT_NE(sphere, nullptr) << i;
    ASSERT_TRUE(sphere->BuildGpuData(nullptr)) << i;
    EXPECT_EQ(sphere->mp_BufferPool, &pool) << i;
  }
  box->Release();
  lod->Release();
}

TEST_F(DemoVisuals, ALevelOfDetailInstanceHandsThePassTheChosenLevelsDrawInstance) {
  void* slot = nullptr;
  m_Loader.RequestLoad(m_Demo.m_LodKey, &slot, zev::VisualResource_Load, 0,
                       reinterpret_cast<uintptr_t>(m_Renderer->GetContext().GetBuildTarget()), true, big::InvalidKey);
  for (int pass = 0; pass < 4; ++pass) m_Loader.ProcessRequests();
  auto* lod = static_cast<Visual*>(slot);
  ASSERT_NE(lod, nullptr);
  ASSERT_EQ(lod->kind, Visual::kKindLod);
  lod->Prepare();
  auto& levels = *static_cast<Zev_lod*>(lod);
  VisualInstance instance;
  PlaceInstance(instance);
  zev::DrawInstance* const* records = nullptr;
  EXPECT_EQ(instance.GetDrawRecords(1, &records), 0u) << "nothing prepared yet";
  // Near the camera, then far: each level keeps its own draw instance, and
  // the pass is handed the one of the level chosen this frame.
  const struct {
    float distance;
    uint32_t level;
  } frames[] = {{0.0f, 0}, {500.0f, 2}, {0.0f, 0}};
  for (const auto& f : frames) {
    instance.m_Matrix.m[3][2] = f.distance;
    lod->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    ASSERT_EQ(instance.m_LodLevel, f.level) << f.distance;
    auto* chosen = static_cast<Zev_geometric*>(levels.m_Levels[f.level]);
    ASSERT_EQ(instance.GetDrawRecords(1, &records), 1u) << f.distance;
    ASSERT_NE(records[0], nullptr);
    EXPECT_EQ(records[0]->mp_Packet, chosen->drawPacket) << f.distance;
    ASSERT_NE(chosen->drawPacket, nullptr);
    EXPECT_EQ(chosen->drawPacket->Ranges()[0].mu32_Count, chosen->m_IndexStreams->GetRanges()[0].mu32_IndexCount / 3);
  }
  instance.FreeDrawInstances();
  lod->Release();
}

// The demo's skinned column: three layers bound to the three demo bones.
// Its GPU data packs the skin, its packet selects the packed-skin defines,
// and each frame's draw samples a palette (vertex texture and the offsets in
// the instance's last constant register) holding the bones' skinning
// matrices of that frame's pose.
TEST_F(DemoVisuals, TheSkinnedColumnDrawsWithThePaletteOfEachFramesPose) {
  const KindTable kinds;
  ASSERT_TRUE(kinds.ok);
  ASSERT_NE(zev::VertexModifierKindTable::GetObject(2), nullptr) << "the renderer bound the skinning service";
  Zev_geometric* column = Request(m_Demo.m_SkinnedBoxKey);
  ASSERT_NE(column, nullptr);
  ASSERT_NE(column->GetActiveModifier(), nullptr);
  EXPECT_EQ(column->GetActiveModifier()->GetKind(), 2u);
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(1));
  ASSERT_TRUE(list->entries[0]->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
  column->SetMaterialList(list);
  VisualInstance instance;
  PlaceInstance(instance);
  instance.SetVisual(column);
  // Bones one unit apart; bone 1 turns about z by the frame's angle.
  const uint32_t ids[3] = {0x10, 0x20, 0x30};
  mth::Matrix44 pose[3], inverse[3];
  auto setPose = [&](float angle) {
    for (int b = 0; b < 3; ++b) {
      pose[b].SetIdentity();
      inverse[b].SetIdentity();
      pose[b].m[3][1] = static_cast<float>(b);
      inverse[b].m[3][1] = -static_cast<float>(b);
    }
    pose[1].m[0][0] = pose[1].m[1][1] = std::cos(angle);
    pose[1].m[0][1] = std::sin(angle);
    pose[1].m[1][0] = -std::sin(angle);
  };
  setPose(0.0f);
  ASSERT_TRUE(instance.BuildBoneMap(ids, 3, pose, inverse));
  EXPECT_FALSE(instance.BuildBoneMap(ids, 3, pose, inverse)) << "built once";

  zev::InstanceDrawer drawer;
  drawer.SetShaderDevice(m_Renderer->GetDevice());
  zev::ViewConstants view;
  view.mu32_RenderMask = 0xFFFFFFFFu;
  view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  for (float angle : {0.25f, -0.5f}) {
    setPose(angle);
    m_Renderer->SetFrameCounter(m_Renderer->GetFrameCounter() + 1);
    column->PrepareRender(&instance, 0, &m_Renderer->GetContext());
    zev::DrawInstance* draw = instance.GetDrawInstance(0);
    ASSERT_NE(draw, nullptr);
    ASSERT_NE(column->drawPacket, nullptr);
    const uint64_t geom1 = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineGeom0 + 1], geom2 = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineGeom0 + 2];
    const uint64_t requested = column->drawPacket->mu32_Requested[0] | uint64_t{column->drawPacket->mu32_Requested[1]} << 32;
    EXPECT_EQ(requested & (geom1 | geom2), geom1 | geom2) << "packed skin: USE_GEOM1 and USE_GEOM2";
    EXPECT_NE(column->vertexFormat & 0x40000000u, 0u) << "the GPU data carries the skin";

    dt::ClearDraws(m_D3D);
    device->BeginFrame();
    drawer.Draw(view, *draw);
    device->EndFrame();
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
    ASSERT_EQ(count, 1u);
    zev::GfxTexture* palette = m_Renderer->GetContext().GetPaletteStore()->GetTexture();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(dt::Sampler(m_D3D, d3d9::D3DVERTEXTEXTURESAMPLER0).texture, palette->Texture())
        << "the palette on the first vertex sampler";
    const float* offsets = draws[0].state.vertexF[102 + draw->mu8_ConstantCapacity - 1];
    EXPECT_EQ(offsets[3], 3.0f) << "three entries";
    const auto firstTexel = static_cast<uint32_t>(offsets[0] * zev::PaletteStore::kWidth);
    const auto row = static_cast<uint32_t>(offsets[1] * zev::PaletteStore::kRows);
    EXPECT_FLOAT_EQ(offsets[2], 1.0f / zev::PaletteStore::kWidth);
    // What the texture holds at those offsets.
    zev::TextureLock lock;
    lock.mu32_Access = 1;
    ASSERT_TRUE(palette->Lock(&lock));
    auto texel = [&](uint32_t entry, uint32_t r) {
      return reinterpret_cast<const float*>(static_cast<const uint8_t*>(lock.mp_Bits) +
                                            static_cast<size_t>(lock.ms32_Pitch) * row) +
             4 * (firstTexel + 3 * entry + r);
    };
    // Entry 0 (bone 0x10, the first id) has no matrix: identity. Entry 1
    // turns about (0, 1, 0) by the angle; entry 2 is bone 2's bind pose
    // undone: the identity.
    const float c = std::cos(angle), s = std::sin(angle);
    const float expected[3][3][4] = {
        {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
        {{c, -s, 0, s}, {s, c, 0, 1 - c}, {0, 0, 1, 0}},
        {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
    };
    for (uint32_t e = 0; e < 3; ++e)
      for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t k = 0; k < 4; ++k)
          EXPECT_NEAR(texel(e, r)[k], expected[e][r][k], 1e-5f) << "angle " << angle << " entry " << e << " row " << r;
    palette->Unlock(0, 0);
  }
  instance.FreeDrawInstances();
  instance.SetVisual(nullptr);
  column->Release();
}

// A skeleton on the owner of a visual modifier that shows the skinned
// column hands the modifier its binding when it activates and its pose
// each frame; both reach the instance the renderer drew: the binding
// builds the bone map once (the column's bones looked up among the
// skeleton's channels, the inverse bind poses kept), and a pose replaces
// the map's bone matrices at the render thread's hand-over, so the palette
// the next frame computes is that pose's. A skin read from an old file is
// not bound.
TEST_F(DemoVisuals, ASkeletonsBindingAndPosesReachTheSkinnedInstanceOfAVisualModifier) {
  const KindTable kinds;
  ASSERT_TRUE(kinds.ok);
  Zev_geometric* column = Request(m_Demo.m_SkinnedBoxKey);
  ASSERT_NE(column, nullptr);
  auto* skin = static_cast<zev::SkinModifier*>(column->FindModifier(VertexModifier::kKindSkin, 0));
  ASSERT_NE(skin, nullptr);
  zev::RendererServices services;
  services.SetRenderer(m_Renderer);
  zevvisualtest::ServicesBinding binding{&services};
  Gao owner;
  auto makeShown = [&](Modifier_VIS** vis) {
    *vis = static_cast<Modifier_VIS*>(Modifier_VIS().Create(&owner, nullptr));
    auto* shown = *vis && (*vis)->mp_Instance ? static_cast<VisualInstance*>(zev::OwnerOf((*vis)->mp_Instance)) : nullptr;
    if (shown) shown->SetVisual(column);
    return shown;
  };
  auto dropShown = [](Modifier_VIS* vis, VisualInstance* shown) {
    if (shown) shown->SetVisual(nullptr);
    delete vis;
  };

  // The skeleton's channels in bone order, its inverse bind poses (bone b
  // b units up) and two poses: bone 1 turned about z by each angle.
  const uint32_t channels[3] = {0x10, 0x20, 0x30};
  mth::Matrix44 inverse[3], first[3], second[3];
  auto pose = [](mth::Matrix44* bones, float angle) {
    for (int b = 0; b < 3; ++b) {
      bones[b].SetIdentity();
      bones[b].m[3][1] = static_cast<float>(b);
    }
    bones[1].m[0][0] = bones[1].m[1][1] = std::cos(angle);
    bones[1].m[0][1] = std::sin(angle);
    bones[1].m[1][0] = -std::sin(angle);
  };
  for (int b = 0; b < 3; ++b) {
    inverse[b].SetIdentity();
    inverse[b].m[3][1] = -static_cast<float>(b);
  }
  pose(first, 0.25f);
  pose(second, -0.5f);

  Modifier_VIS* vis = nullptr;
  VisualInstance* shown = makeShown(&vis);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->GetBoneMap(), nullptr);
  vis->OnSkinMatrices(3, first, inverse, channels);
  InstanceBoneMap* map = shown->GetBoneMap();
  ASSERT_NE(map, nullptr) << "the binding built the bone map";
  EXPECT_EQ(map->mu32_Active, 1u);
  // The map reads a copy of the pose the instance keeps, never the
  // skeleton's buffer, which the game thread writes while a frame renders.
  auto drawsPose = [&](const mth::Matrix44* bones) {
    return map->mp_Matrices != nullptr && std::memcmp(map->mp_Matrices, bones, 3 * sizeof(mth::Matrix44)) == 0;
  };
  EXPECT_NE(map->mp_Matrices, first);
  EXPECT_TRUE(drawsPose(first));
  EXPECT_EQ(map->mp_MatricesB, inverse);
  // Each of the column's bones (its table) found among the channels at j
  // maps to j - 1; the first channel, like a missing one, to 255.
  const uint32_t* ids = nullptr;
  const uint32_t skinBones = skin->GetBoneTable(&ids);
  ASSERT_EQ(skinBones, 3u);
  for (uint32_t i = 0; i < skinBones; ++i) {
    const uint32_t j = ids[i] == 0x20 ? 1u : ids[i] == 0x30 ? 2u : 0u;
    EXPECT_EQ(map->mp_BoneLookup[i], j == 0 ? 255u : j - 1) << "skin bone " << i << " id " << ids[i];
  }
  const uint32_t reversed[3] = {0x30, 0x20, 0x10};
  vis->OnSkinMatrices(3, second, inverse, reversed);
  EXPECT_EQ(shown->GetBoneMap(), map) << "built once";
  EXPECT_TRUE(drawsPose(first));

  // The next frame's pose waits for the hand-over, and what the skeleton
  // writes into its buffer after handing it over does not reach the frame.
  const mth::Vector3 reference(0, 0, 0);
  mth::Matrix44 handed[3];
  for (int b = 0; b < 3; ++b) handed[b] = second[b];
  vis->OnSkeletonPose(handed, &reference, 3);
  EXPECT_TRUE(drawsPose(first)) << "the frame being drawn keeps its pose";
  for (mth::Matrix44& bone : handed) bone.SetIdentity();
  m_Renderer->Render(0, 0);
  EXPECT_TRUE(drawsPose(second));
  EXPECT_EQ(map->mp_MatricesB, inverse) << "the bind poses stay";
  zev::PaletteStore* palettes = m_Renderer->GetContext().GetPaletteStore();
  ASSERT_NE(palettes, nullptr);
  int fallback = 0;
  EXPECT_EQ(skin->Prepare(palettes, shown, &fallback, nullptr, 4242u), map);
  const zev::PaletteRecord& record = skin->GetPaletteRecord();
  const auto firstTexel = static_cast<uint32_t>(record.mf_U * zev::PaletteStore::kWidth);
  const auto row = static_cast<uint32_t>(record.mf_V * zev::PaletteStore::kRows);
  // The entry of bone 1 (channel 0x20) holds its inverse bind pose times
  // the second pose, as rows of three columns.
  uint32_t entry = 0;
  while (entry < skinBones && ids[entry] != 0x20) ++entry;
  ASSERT_LT(entry, skinBones);
  mth::Matrix44 expected;
  expected.Multiply(inverse[1], second[1]);
  for (uint32_t r = 0; r < 3; ++r) {
    const float* texel = palettes->GetTexel(firstTexel + 3 * entry + r, row);
    ASSERT_NE(texel, nullptr);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(texel[k], expected.m[k][r], 1e-5f) << r << " " << k;
  }
  dropShown(vis, shown);

  // A skin of an old file: skeletons do not bind to it.
  const uint32_t flags = skin->mu32_Flags;
  skin->mu32_Flags |= VertexModifier::kOldSkin;
  shown = makeShown(&vis);
  ASSERT_NE(shown, nullptr);
  vis->OnSkinMatrices(3, first, inverse, channels);
  EXPECT_EQ(shown->GetBoneMap(), nullptr);
  skin->mu32_Flags = flags;
  dropShown(vis, shown);
  column->Release();
}

// A mesh list over the demo box: no instances, no draw instance; with
// instances one draw instance over the box's packet whose instance stream
// holds the list's records, drawn with instancing once per part; records
// changed without the list's changed flag stay as the GPU has them.
TEST_F(DemoVisuals, AMeshListDrawsTheBoxOncePerInstanceFromItsInstanceStream) {
  Zev_geometric* box = Request(m_Demo.m_BoxKey);
  ASSERT_NE(box, nullptr);
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(3));
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(list->entries[i]->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
  box->SetMaterialList(list);
  Zev_MeshList meshes;
  meshes.SetMesh(box);
  VisualInstance instance;
  PlaceInstance(instance);
  meshes.PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(instance.GetDrawInstance(0), nullptr) << "no instances: no draw instance";

  ASSERT_TRUE(meshes.SetInstanceCount(4, false, 0));
  meshes.SetMesh(box);  // a new table starts without its mesh
  meshes.SetUsedCount(3);
  for (uint32_t i = 0; i < 3; ++i) {
    mth::Matrix44 m = mth::Matrix44::Identity();
    m.m[3][0] = static_cast<float>(i) * 10.0f;
    Transform t;
    t.SetFromRigidMatrix(m);
    meshes.SetInstanceTransform(i, t);
  }
  meshes.PrepareRender(&instance, 0, &m_Renderer->GetContext());
  zev::DrawInstance* draw = instance.GetDrawInstance(0);
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->mp_Packet, box->drawPacket) << "the mesh's own packet";
  EXPECT_EQ(draw->mu16_RecordCount, 3u);
  EXPECT_EQ(draw->mu16_RecordCapacity, 4u);
  EXPECT_EQ(meshes.m_ListFlags & Zev_MeshList::kChanged, 0u);
  const uint64_t instancing = m_Renderer->GetDevice()->GetGlobalDefines()[zev::kDefineInstancing];
  EXPECT_EQ((draw->mu32_Requested[0] | uint64_t{draw->mu32_Requested[1]} << 32) & instancing, instancing);
  auto streamTranslation = [&](uint32_t i) {
    void* data = nullptr;
    EXPECT_TRUE(draw->mp_InstanceBuffer->Lock(&data, 0, 4 * 64, zev::BufferFlags::kLockRead));
    float x = -1;
    std::memcpy(&x, static_cast<const uint8_t*>(data) + 64 * i + 12, 4);
    draw->mp_InstanceBuffer->Unlock();
    return x;
  };
  ASSERT_NE(draw->mp_InstanceBuffer, nullptr);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(streamTranslation(i), 10.0f * static_cast<float>(i)) << i;

  zev::InstanceDrawer drawer;
  drawer.SetShaderDevice(m_Renderer->GetDevice());
  zev::ViewConstants view;
  view.mu32_RenderMask = 0xFFFFFFFFu;
  view.mp_DepthStencil[zev::ViewConstants::kPlain] = m_Renderer->GetDevice()->GetDefaultDepthStencilState();
  zev::GraphicsDevice* device = m_Renderer->GetDevice();
  dt::ClearDraws(m_D3D);
  device->BeginFrame();
  drawer.Draw(view, *draw);
  device->EndFrame();
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 2u) << "one draw per non-empty part";
  EXPECT_EQ(draws[0].state.streams[0].frequency, d3d9::D3DSTREAMSOURCE_INDEXEDDATA | 3u) << "three instances";
  EXPECT_EQ(draws[0].state.streams[1].buffer, draw->mp_InstanceBuffer->Buffer()) << "the instance stream";

  // A record changed behind the list's back does not reach the stream; the
  // changed flag sends them all.
  meshes.GetInstances()[1].t_Matrix[0][3] = 99.0f;
  meshes.PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(streamTranslation(1), 10.0f);
  meshes.m_ListFlags |= Zev_MeshList::kChanged;
  meshes.PrepareRender(&instance, 0, &m_Renderer->GetContext());
  EXPECT_EQ(streamTranslation(1), 99.0f);

  instance.FreeDrawInstances();
  meshes.SetMesh(nullptr);
  box->Release();
}

}  // namespace
