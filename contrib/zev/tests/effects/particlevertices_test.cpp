/*
 * Checks the sprite quads a generator writes, byte for byte or corner by corner, along with the
 * index ranges that draw them and the ring their memory comes from. Most tests go through
 * SpriteSetup: change the model's settings, Build, Place particles by hand, then BuildInto a plain
 * array, so no device is needed. Results are compared with hand-worked corners, with a reference
 * builder or with the job's output. Buffers are often prefilled with 0xCD so that a byte nobody
 * wrote can be told apart. The last two tests use a real device to check how ring memory is shared
 * between generators and frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../device/support.h"
#include "core/base/vertexformat.h"
#include "device/gfxbuffers.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "kernel/math/tables.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "contrib/zev/tests/vectornear.h"

namespace {

using mth::Vector3;
using zev::Particle;
using zev::ParticleDrawContext;
using zev::ParticleGenerator;
using zev::SpriteVertex;

// The size is 1, so an unturned quad reaches 1 to each side of its position. Type -1 makes a free
// slot.
Particle Live(const Vector3& position, float angle = 0.0f, int32_t type = 0) {
  return testsupport::PlacedParticle(position, 1.0f, angle, type);
}

// A generator of a fixed capacity whose slots a test fills by hand, with
// its draw tables built.
struct SpriteSetup {
  explicit SpriteSetup(uint32_t capacity, uint32_t types = 1) {
    b.Types(types).Continuous(1.0f);
    b.model.Settings().mu32_PARFlags |= zev::ParticleSystem::kFixedCapacity;
    b.model.Settings().mu32_FixedCapacitySwitch = 1;
    b.model.Settings().mu32_FixedCapacity = capacity;
  }
  // BuildBuffers runs only after the model was accepted, and just a result of 1 counts as built.
  bool Build() { return g.SetModel(&b.model) && g.BuildBuffers(context) == 1; }
  // Needs Build first, as it writes into the generator's own arrays. A free slot takes up a place
  // but counts neither as live nor towards a type: types 1, -1, 0 give three slots, two live
  // particles and one particle in each type.
  void Place(std::initializer_list<Particle> list) {
    g.slotCount = g.liveCount = 0;
    for (uint32_t t = 0; t < g.typeCountCapacity; ++t) g.typeCount16[t] = 0;
    for (const Particle& p : list) {
      g.particles[g.slotCount++] = p;
      if (p.typeIndex >= 0) {
        ++g.liveCount;
        ++g.typeCount16[p.typeIndex];
      }
    }
    g.UpdateDrawState();
  }
  // Ranges for fresh vertices, then the format's builder into out.
  void BuildInto(void* out) {
    // Runs before every build because the builder moves each type's next vertex on as it writes.
    // The 2 is the result ReserveVertices gives for a new reservation, against 1 for one already
    // made this frame.
    g.PrepareSpriteRanges(context, 2);
    g.BuildVertices(g.particles, out);
  }
  testsupport::ParticleModelBuilder b;
  ParticleGenerator g{nullptr};
  ParticleDrawContext context;
};

Vector3 Pos(const SpriteVertex& v) { return {v.x, v.y, v.z}; }

using zevtest::ExpectNear;

// The stride the generator reports must equal the size worked out from the vertex declaration, or
// the device would step through the vertices wrongly. With both flags set, 0x400000 wins and the
// vertex is 44 bytes, not 36.
TEST(ParticleVertices, FormatFollowsTheModelFlagsAndMatchesItsDeclaration) {
  struct Case {
    uint32_t flags, tileAnimation, size, declaration;
  } cases[] = {{0, 1, 32, 0x3B},
               {0x200000, 1, 36, 0x800F},
               {0x200000, 0, 32, 0x3B},  // blending needs the tile animation
               {0x400000, 1, 44, 0x20F},
               {0x600000, 1, 44, 0x20F}};
  for (const Case& c : cases) {
    SpriteSetup s(4);
    s.b.model.Settings().mu32_PARFlags |= c.flags;
    s.b.model.Settings().mu32_TileAnimOn = c.tileAnimation;
    ASSERT_TRUE(s.Build());
    EXPECT_EQ(s.g.SpriteVertexSize(), c.size) << std::hex << c.flags;
    zev::VertexFormat format(c.declaration, nullptr);
    EXPECT_EQ(format.mu8_VertexSize, c.size) << std::hex << c.declaration;
  }
}

// The emitter-update job run on a generator writes exactly what the frame's
// own builder writes, in each of the three formats.
TEST(ParticleVertices, EmitterUpdateJobBuildsTheModelsFormat) {
  struct Case {
    uint32_t flags, tileAnimation;
  } cases[] = {{0, 1}, {0x200000, 1}, {0x200000, 0}, {0x400000, 0}};
  for (const Case& c : cases) {
    SpriteSetup s(4, 2);
    s.b.model.Settings().mu32_PARFlags |= c.flags;
    s.b.model.Settings().mu32_TileAnimOn = c.tileAnimation;
    ASSERT_TRUE(s.Build());
    s.Place({Live({1, 2, 3}, 0.5f, 1), Live({5, 0, 0}, 0, -1), Live({-4, 0, 2}, 0, 0)});
    // Two live particles at four vertices each. The free slot between them must take no space, so
    // the output is eight vertices, not twelve.
    const size_t bytes = 8 * s.g.SpriteVertexSize();
    std::vector<uint8_t> expected(bytes, 0xCD), viaJob(bytes, 0xCD);
    s.BuildInto(expected.data());
    ASSERT_NE(expected, std::vector<uint8_t>(bytes, 0xCD)) << "the builder wrote nothing";

    // The build for the expected bytes has used up the ranges, so they are prepared again to let
    // the job start from the same state.
    s.g.PrepareSpriteRanges(s.context, 2);
    JobRecord job;
    // The record is zeroed before Init so that fields nobody sets hold no stack garbage. The cast
    // to void* tells the compiler that clearing a class object this way is intended.
    std::memset(static_cast<void*>(&job), 0, sizeof(job));
    job.Init(&zev::ParticleEmitterUpdateJob, 1, 1, 1, 0, 0, 0, 0);
    job.SetInput(0, s.g.particles, 0);
    // The pointer travels as an integer, which loses its type. The cast to the base class comes
    // first so that the number is the address of that base part, which can differ from the address
    // of the whole generator.
    job.SetValue(0, reinterpret_cast<uintptr_t>(static_cast<zev::JobParticleEmitter*>(&s.g)), 0);
    job.SetOutput(0, viaJob.data(), bytes);
    JobFrame frame{};
    frame.m_pJob = &job;
    // Called directly with a hand-made frame, so the test needs neither a scheduler nor a worker
    // thread.
    zev::ParticleEmitterUpdateJob(&frame);
    EXPECT_EQ(frame.m_Result, 1u);
    EXPECT_EQ(viaJob, expected) << std::hex << c.flags << " tiles " << c.tileAnimation;
  }
}

// The four-wide builders against the one-corner-at-a-time reference over
// the model switches that change what a quad is made of. Everything is
// byte-equal but the sprite normals, which the four-wide builder scales by
// the refined reciprocal square root estimate: those may differ by one.
TEST(ParticleVertices, FourWideBuildersMatchTheReference) {
  mth::InitTables();  // turns read the sine table the boot fills
  const zev::ParticleQuad quads[3] = {{{0, 0, 0}, 0, 1, 1, 0},
                                      {{0.5f, -1, 2}, 0.7f, 0.5f, 2, zev::ParticleQuad::kSwapU},
                                      {{-2, 0, 0.25f}, -1.1f, 1.5f, 0.25f, zev::ParticleQuad::kSwapV}};
  struct Case {
    const char* name;
    uint32_t flags, tiles, orientation, quadCount;
    float rotateOffset;
    Vector3 pivot;
    bool local;
  } cases[] = {
      {"camera-facing", 0, 0, 0, 1, 0.0f, {}, false},
      {"rotate offset and pivot", 0, 0, 0, 1, 0.4f, {0.5f, -0.25f, 2.0f}, false},
      {"local positions, emitter axes", 0, 0, 3, 1, 0.0f, {}, true},
      {"along the direction", 0, 0, 10, 1, 0.2f, {}, false},
      {"direction frame", 0, 0, 14, 1, 0.0f, {0.0f, 1.0f, 0.0f}, false},
      {"random axes", 0, 0, 16, 1, 0.0f, {}, false},
      {"three quads per particle", 0, 0, 0, 3, 0.3f, {0.25f, 0.0f, 1.0f}, false},
      {"frame blend", 0x200000, 1, 0, 1, 0.0f, {}, false},
      {"frame blend, offset, pivot, local", 0x200000, 1, 2, 1, 0.6f, {1.0f, 0.0f, 0.5f}, true},
      {"centred", 0x400000, 0, 0, 1, 0.0f, {}, false},
      {"centred, offset always, pivot", 0x400000, 0, 0, 1, 0.5f, {-0.5f, 0.5f, 0.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seven of the eight slots get filled and one of those is free, so the buffers have room
    // beyond the last quad. The comparison covers that room too and shows a builder that writes
    // too far.
    SpriteSetup s(8, 3);
    s.b.model.Settings().mu32_PARFlags |= c.flags;
    s.b.model.Settings().mu32_TileAnimOn = c.tiles;
    s.b.model.Settings().mu32_RenderOrientation = c.orientation;
    s.b.model.Settings().mf32_RotateOffset = c.rotateOffset;
    s.b.model.Settings().mt_LocalPivot = c.pivot;
    s.b.model.Settings().mf32_TileSpeed = 7.3f;
    if (c.quadCount > 1) {
      s.b.model.Settings().mu32_QuadsPerParticle = c.quadCount;
      // The model holds only a pointer to the quads, so the array has to outlive every build that
      // reads it.
      s.b.model.Settings().mp_Quads = quads;
      s.b.model.Settings().mu32_QuadCount = c.quadCount;
    }
    ASSERT_TRUE(s.Build());
    ASSERT_EQ(s.g.QuadsPerParticle(), c.quadCount);
    // A tilted camera and emitter, a tint and a scale, so no axis is trivial.
    mth::Matrix44::FromEuler(s.g.cameraMatrix, {0.3f, -0.7f, 1.1f});
    s.g.cameraMatrix.m[3][0] = 4.0f, s.g.cameraMatrix.m[3][1] = -3.0f, s.g.cameraMatrix.m[3][2] = 9.0f;
    mth::Matrix44 emitter;
    mth::Matrix44::FromEuler(emitter, {-0.4f, 0.9f, 0.2f});
    emitter.m[3][0] = 1.0f, emitter.m[3][1] = 2.0f, emitter.m[3][2] = -5.0f;
    s.g.worldTransform.SetFromRigidMatrix(emitter);
    if (c.local) s.g.flags |= ParticleGenerator::kLocalPositions;
    s.g.sizeScale = 1.25f;
    s.g.tint = Color32(0x80C0FF40u);
    s.g.drawFrameTime = 0.01f;
    std::vector<Particle> list;
    for (uint32_t i = 0; i < 7; ++i) list.push_back(testsupport::VariedParticle(i));
    list[4].typeIndex = -1;  // a free slot among the live ones
    // Place takes an initializer list, which cannot be made from a vector, so the elements are
    // written out.
    s.Place({list[0], list[1], list[2], list[3], list[4], list[5], list[6]});
    const size_t bytes = size_t{s.g.SpriteVertexSize()} * 4 * c.quadCount * 8;
    std::vector<uint8_t> wide(bytes, 0xCD), reference(bytes, 0xCD);
    s.BuildInto(wide.data());
    // Both builders must start from the same per-type positions, so the ranges are prepared again
    // before the reference runs.
    s.g.PrepareSpriteRanges(s.context, 2);
    s.g.BuildReferenceVertices(s.g.particles, reference.data());
    ASSERT_NE(reference, std::vector<uint8_t>(bytes, 0xCD)) << "the reference wrote nothing";
    // A result equal to bytes means no mismatch. Otherwise it is a byte offset, which the message
    // splits by the vertex size: offset 70 at 32 bytes per vertex is byte 6 of vertex 2.
    const size_t at = testsupport::FirstVertexMismatch(wide.data(), reference.data(), bytes, s.g.SpriteVertexSize());
    EXPECT_EQ(at, bytes) << "byte " << at % s.g.SpriteVertexSize() << " of vertex " << at / s.g.SpriteVertexSize();
  }
}

TEST(ParticleVertices, FreeSlotsWriteNothingAndQuadsFollowTheirType) {
  SpriteSetup s(4, 2);
  ASSERT_TRUE(s.Build());
  s.Place({Live({0, 0, 0}, 0, 1), Live({5, 0, 0}, 0, -1), Live({10, 0, 0}, 0, 0)});
  std::vector<SpriteVertex> out(12);
  std::memset(out.data(), 0xCD, sizeof(SpriteVertex) * out.size());
  s.BuildInto(out.data());
  // Type 0 (the particle at x 10) comes first, type 1 after it.
  EXPECT_EQ(s.g.typeFirstVertex[0], 0u);
  EXPECT_EQ(s.g.typeFirstVertex[1], 4u);
  EXPECT_EQ(s.g.typeNextVertex[0], 4u);
  // The next vertex is counted within its type: type 1 begins at vertex 4 and has written four, so
  // this is 4 and not 8.
  EXPECT_EQ(s.g.typeNextVertex[1], 4u);
  // Corner 0 is left and up, so the particle at x 10 gives (10 - 1, 0 + 1). Corner 1 is left and
  // down, which takes the particle at the origin to (-1, -1).
  ExpectNear(Pos(out[0]), {9, 1, 0}, "type 0, corner 0");
  ExpectNear(Pos(out[5]), {-1, -1, 0}, "type 1, corner 1");
  // There is room for three quads but only two particles are live, so the last four vertices must
  // keep their fill.
  const uint8_t* rest = reinterpret_cast<const uint8_t*>(&out[8]);
  for (size_t i = 0; i < 4 * sizeof(SpriteVertex); ++i) ASSERT_EQ(rest[i], 0xCD) << "byte " << i;
  // Ranges: six indices per quad, one range per type.
  EXPECT_EQ(s.context.quadIndices->ranges[0].start, 0u);
  EXPECT_EQ(s.context.quadIndices->ranges[0].count, 6u);
  EXPECT_EQ(s.context.quadIndices->ranges[1].start, 6u);
  EXPECT_EQ(s.context.quadIndices->vertexCount, 8u);
}

TEST(ParticleVertices, CornersRotationOffsetAndPivot) {
  mth::InitTables();  // the turn reads the sine table the boot fills
  SpriteSetup s(4);
  s.b.model.Settings().mf32_RotateOffset = 5.0f;
  ASSERT_TRUE(s.Build());
  SpriteVertex out[4];
  // A tiny angle: no turn and no offset, corners at +-R +-U in the
  // documented order with their texture corners.
  s.Place({Live({2, 3, 4}, 0.0009f)});
  s.BuildInto(out);
  // The order is upper left, lower left, lower right, upper right. Corner 0 is (2 - 1, 3 + 1, 4).
  const Vector3 expected[4] = {{1, 4, 4}, {1, 2, 4}, {3, 2, 4}, {3, 4, 4}};
  const float uv[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  for (int k = 0; k < 4; ++k) {
    ExpectNear(Pos(out[k]), expected[k], "plain corner");
    EXPECT_EQ(out[k].u, uv[k][0]);
    EXPECT_EQ(out[k].v, uv[k][1]);
    EXPECT_EQ(out[k].axis, 0xFF8080FFu) << "right axis +x";
  }
  // A real angle turns the quad and shifts its centre by the offset.
  s.Place({Live({2, 3, 4}, 0.5f)});
  s.BuildInto(out);
  // Corners 0 and 2 lie on a diagonal, so their midpoint is the quad's centre whatever the turn.
  // The check is on the distance alone and does not depend on the direction of the shift.
  const Vector3 centre = (Pos(out[0]) + Pos(out[2])) * 0.5f;
  EXPECT_NEAR((centre - Vector3{2, 3, 4}).Length(), 5.0f, 1e-3f);
  EXPECT_GT(std::fabs(out[0].x - out[1].x), 0.1f) << "the left edge is no longer vertical";
  // Pivot (1, 0, 0): the particle sits on the middle of the right edge.
  s.b.model.Settings().mf32_RotateOffset = 0.0f;
  // Changed without another Build: the builder reads the offset and the pivot from the model each
  // time it runs.
  s.b.model.Settings().mt_LocalPivot = {1, 0, 0};
  s.Place({Live({2, 3, 4})});
  s.BuildInto(out);
  ExpectNear((Pos(out[2]) + Pos(out[3])) * 0.5f, {2, 3, 4}, "right edge midpoint");
  // The right edge now lies on the particle at x 2 and the quad is 2 wide, which puts the left
  // edge at x 0.
  ExpectNear((Pos(out[0]) + Pos(out[1])) * 0.5f, {0, 3, 4}, "left edge midpoint");
}

TEST(ParticleVertices, OrientationModesAndPackedDirections) {
  SpriteSetup s(4);
  ASSERT_TRUE(s.Build());
  s.b.model.Settings().mu32_RenderOrientation = 14;
  Vector3 R, U, N;
  Particle p = Live({0, 0, 0});
  p.look.sizeX = 2.0f;
  p.direction = {0.0f, 0.01f, 1.0f};  // y^2 below 0.0002: counts as vertical
  s.g.GetSpriteAxes(p, R, U, N);
  ExpectNear(R, {2, 0, 0}, "vertical: fixed right");
  ExpectNear(U, {0, 1, 0}, "vertical: fixed up");
  p.direction = {1.0f, 0.0f, 0.0f};
  // The unit right axis is (0, -1, 0), and crossed with the direction (1, 0, 0) it gives (0, 0,
  // 1). Each axis is then scaled by its own size, 2 for right and 1 for up.
  s.g.GetSpriteAxes(p, R, U, N);
  ExpectNear(R, {0, -2, 0}, "tilted: right from the direction");
  ExpectNear(U, {0, 0, 1}, "tilted: up = right x direction");
  // Zero vectors pack to the middle value.
  EXPECT_EQ(zev::PackDirection({0, 0, 0}), 0xFF808080u);
  // The x component sits in the lowest byte and z in the third, where -1 packs to 0. A length of 3
  // gives the same end value and does not spill into the neighbouring bytes.
  EXPECT_EQ(zev::PackDirection({0, 0, -3}), 0xFF008080u);
  s.b.model.Settings().mu32_RenderOrientation = 0;
  // With both sizes 0 the quad's axes vanish, so the builder has to pack vectors that cannot be
  // normalised. They must come out as the middle value here as well.
  p.look.sizeX = p.look.sizeY = 0.0f;
  s.Place({p});
  SpriteVertex out[4];
  s.BuildInto(out);
  EXPECT_EQ(out[0].axis, 0xFF808080u);
  EXPECT_EQ(out[0].normal[0], 128);
  EXPECT_EQ(out[0].normal[1], 128);
}

TEST(ParticleVertices, SharedQuadIndicesCoverEveryQuadAndType) {
  // Two quads per particle and 25 types: the shared stream is sized for
  // both (capacity x quads indices, one range per type).
  SpriteSetup s(10, 25);
  const zev::ParticleQuad quads[2] = {{{0, 0, 0}, 0, 1, 1, 0}, {{0, 0, 1}, 0, 1, 1, zev::ParticleQuad::kSwapU}};
  s.b.model.Settings().mu32_QuadsPerParticle = 2;
  s.b.model.Settings().mp_Quads = quads;
  s.b.model.Settings().mu32_QuadCount = 2;
  ASSERT_TRUE(s.Build());
  const zev::ParticleIndexStream& shared = *s.context.quadIndices;
  // 10 slots with two quads each make 20 quads at six indices.
  ASSERT_EQ(shared.indexCount, 20u * 6u);
  EXPECT_GE(shared.rangeCount, 25u);
  // Quad 19 starts at vertex 19 * 4 = 76, and each quad follows the pattern 0, 1, 2, 2, 3, 0.
  const uint16_t last[6] = {76, 77, 78, 78, 79, 76};
  EXPECT_EQ(std::memcmp(shared.indices + 19 * 6, last, sizeof(last)), 0);
  // Type 24 is the last of the 25, so its range exists only if the stream has one for each type.
  s.Place({Live({0, 0, 0}, 0, 24)});
  SpriteVertex out[8];
  s.BuildInto(out);
  EXPECT_EQ(s.g.typeNextVertex[24], 8u);
  EXPECT_EQ(shared.ranges[24].count, 12u);
  // Vertex 4 is corner 0 of the second quad, where u would be 0 without the swap.
  EXPECT_EQ(out[4].u, 1.0f) << "the second quad swaps u";
  EXPECT_EQ(out[4].z, 1.0f) << "the second quad's offset";
}

class ParticleRing : public zevtest::DeviceFixture {};

TEST_F(ParticleRing, ReservationsFailAloneAndTheRingFlips) {
  zev::ParticleVertexRing ring;
  ring.Init(1000);
  ASSERT_TRUE(ring.CreateBuffers(m_device));
  zev::ParticleVertexChunk a, b, c;
  EXPECT_EQ(ring.Reserve(a, 10), nullptr) << "nothing before the lock";
  ASSERT_TRUE(ring.Lock());
  uint8_t* first = static_cast<uint8_t*>(ring.Reserve(a, 600));
  ASSERT_NE(first, nullptr);
  // 400 of the 1000 bytes are left. The failed request must not move the offset, so that the next
  // one, of exactly 400, still fits.
  EXPECT_EQ(ring.Reserve(b, 500), nullptr) << "more than is left";
  EXPECT_EQ(ring.GetOffset(), 600u);
  uint8_t* second = static_cast<uint8_t*>(ring.Reserve(c, 400));
  ASSERT_EQ(second, first + 600);
  EXPECT_EQ(c.offset, 600u);
  EXPECT_EQ(c.buffer, ring.GetBuffer(0));
  std::memset(second, 0x5A, 400);
  ring.Unlock();
  // What was written is in the device buffer.
  void* data = nullptr;
  ASSERT_TRUE(ring.GetBuffer(0)->Lock(&data, 600, 400, 0));
  // Byte 399 of the chunk is byte 999 of the buffer, the very last one, so the write reached the
  // device in full.
  EXPECT_EQ(static_cast<uint8_t*>(data)[399], 0x5A);
  ring.GetBuffer(0)->Unlock();
  const uint32_t frame = ring.GetFrame();
  ring.Flip();
  EXPECT_EQ(ring.GetCurrentIndex(), 1u);
  EXPECT_EQ(ring.GetFrame(), frame + 1);
  ASSERT_TRUE(ring.Lock());
  // The whole 1000 bytes are free again, since the flip moved on to another buffer that starts at
  // offset 0.
  ASSERT_NE(ring.Reserve(b, 1000), nullptr);
  EXPECT_EQ(b.buffer, ring.GetBuffer(1));
  EXPECT_EQ(b.offset, 0u);
  ring.ReleaseBuffers();
}

TEST_F(ParticleRing, GeneratorsReserveOncePerFrameAndAFullRingStopsOnlyTheLargeOne) {
  SpriteSetup big(100), small(4);
  ASSERT_TRUE(big.Build());
  ASSERT_TRUE(small.Build());
  // All three generators reserve from this one context, although each was built with its own, so
  // they compete for the same ring.
  ParticleDrawContext& context = big.context;
  // Exactly the room the large generator needs, 12800 bytes. The small one takes 4 * 32 = 128
  // first, which leaves 12672 and makes the large request fail.
  context.ring.Init(100 * 4 * 32);
  ASSERT_TRUE(context.ring.CreateBuffers(m_device));
  ASSERT_TRUE(context.ring.Lock());
  small.Place({Live({0, 0, 0})});
  big.g.slotCount = big.g.liveCount = 100;
  for (uint32_t i = 0; i < 100; ++i) big.g.particles[i] = Live({0, 0, 0});
  big.g.typeCount16[0] = 100;
  big.g.UpdateDrawState();
  void* p = nullptr;
  ASSERT_EQ(small.g.ReserveVertices(context, 32, &p), 2u);
  EXPECT_EQ(big.g.ReserveVertices(context, 32, &p), 0u) << "no room for 400 vertices";
  EXPECT_EQ(p, nullptr);
  SpriteSetup second(4);
  ASSERT_TRUE(second.Build());
  second.Place({Live({0, 0, 0})});
  ASSERT_EQ(second.g.ReserveVertices(context, 32, &p), 2u) << "a later small one still fits";
  EXPECT_EQ(small.g.ReserveVertices(context, 32, &p), 1u) << "already reserved this frame";
  context.ring.Flip();
  ASSERT_TRUE(context.ring.Lock());
  EXPECT_EQ(small.g.ReserveVertices(context, 32, &p), 2u) << "a new frame reserves again";
  context.ring.ReleaseBuffers();
}

}  // namespace
