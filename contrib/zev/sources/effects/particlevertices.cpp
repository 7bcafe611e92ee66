// Sprite vertices of particle generators: the three vertex layouts, the
// orientation modes, the ring reservation and the per-type draw ranges.
#include <cmath>
#include <cstring>

#include "device/drawrecords.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "effects/particlequad.h"

namespace zev {

namespace spritevertex {

using mth::Vector3;

// Maps -1 to 0, 0 to 128 and 1 to 255; 127.5 goes to the even neighbour under the default rounding
// mode. The clamp comes before the cast, since converting a float outside the byte's range is
// undefined.
uint8_t PackUnit(float d) {
  const float b = std::nearbyint((d * 0.5f + 0.5f) * 255.0f);
  return static_cast<uint8_t>(b < 0.0f ? 0.0f : (b > 255.0f ? 255.0f : b));
}

uint8_t LifeByte(float life) {
  const float b = std::nearbyint(life * 255.0f);
  return static_cast<uint8_t>(b > 255.0f ? 255.0f : b);
}

// The age is taken back by frameTime before it is scaled: an age of 0.5, a frameTime of 0.1 and an
// invLife of 2 give 0.8. A particle younger than frameTime reads 0, which is why LifeByte clamps
// at the top only.
float LifeValue(const Particle& p, float frameTime) {
  const float l = (p.totalAge - frameTime) * p.invLife;
  return l > 0.0f ? l : 0.0f;
}

Vector3 Rotated(const Vector3& v, float angle, const Vector3& axis) {
  Vector3 out;
  Vector3::RotateAroundAxisTable(out, v, angle, axis);
  return out;
}

bool HasPivot(const Vector3& pivot) { return pivot.x != 0.0f || pivot.y != 0.0f || pivot.z != 0.0f; }

// Turns a quad about axis by angle (nothing at 0.001 or less); the centre
// moves by shift along the unturned up axis turned back, with a real angle
// or, when shiftAlways, whatever the angle.
void TurnQuad(Vector3& c, Vector3& R, Vector3& U, const Vector3& axis, float angle, float shift, bool shiftAlways) {
  const bool turns = std::fabs(angle) > 0.001f;
  if ((turns || shiftAlways) && shift > 0.01f) c += Rotated(U, -angle, axis).Normalized() * shift;
  if (!turns) return;
  R = Rotated(R, angle, axis);
  U = Rotated(U, angle, axis);
}

// The centre that puts the particle at the pivot's point of the quad.
Vector3 PivotCentre(const Vector3& c, const Vector3& R, const Vector3& U, const Vector3& N, const Vector3& pivot) {
  // x and y count in lengths of R and U and so follow the particle's size, while z runs along N,
  // which carries no size. R and U must already be turned, or the pivot would not stay fixed under
  // rotation.
  return HasPivot(pivot) ? c - R * pivot.x - U * pivot.y + N * pivot.z : c;
}

// The four corners' texture coordinates (u, v).
void CornerUV(const ParticleLook& look, bool swapU, bool swapV, float uv[4][2]) {
  // Corners run (u0, v1), (u0, v0), (u1, v0), (u1, v1), the order that the shared pattern 0, 1, 2,
  // 2, 3, 0 joins into two triangles. A swap mirrors the texture and leaves the positions alone.
  const float u0 = swapU ? look.uMax : look.uMin, u1 = swapU ? look.uMin : look.uMax;
  const float v0 = swapV ? look.vMax : look.vMin, v1 = swapV ? look.vMin : look.vMax;
  uv[0][0] = u0; uv[0][1] = v1;
  uv[1][0] = u0; uv[1][1] = v0;
  uv[2][0] = u1; uv[2][1] = v0;
  uv[3][0] = u1; uv[3][1] = v1;
}

void WriteSprite(SpriteVertex& out, const Vector3& pos, const float uv[2], uint32_t color, const Vector3& n,
                 uint8_t life, uint32_t axis) {
  out.x = pos.x; out.y = pos.y; out.z = pos.z;
  out.u = uv[0]; out.v = uv[1];
  out.color = color;
  out.normal[0] = PackUnit(n.x);
  out.normal[1] = PackUnit(n.y);
  out.normal[2] = PackUnit(n.z);
  out.life = life;
  out.axis = axis;
}

}  // namespace spritevertex

using namespace spritevertex;

// x sits in the lowest byte and the top byte is fixed at 255: (0, 0, 1) packs to 0xFFFF8080. The
// length of v is lost, so scaled axes such as R may be passed as they are.
uint32_t PackDirection(const Vector3& v) {
  const Vector3 d = v.Normalized();
  return uint32_t{PackUnit(d.x)} | uint32_t{PackUnit(d.y)} << 8 | uint32_t{PackUnit(d.z)} << 16 | 0xFF000000u;
}

uint32_t TintColor(Color32 color, Color32 tint) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    // An integer form of c * t / 255 rounded to the nearest: 200 with a tint of 128 gives 51455 /
    // 510 = 100, and a tint of 255 leaves the byte unchanged.
    const uint32_t b = (uint32_t{color.Byte(i)} * tint.Byte(i) * 2 + 255) / 510;
    out |= (b > 255 ? 255 : b) << (8 * i);
  }
  return out;
}

mth::Vector3 ParticleGenerator::DrawPosition(const Particle& p) const {
  if (!(flags & kLocalPositions)) return p.position;
  return worldTransform.m_ScaledMatrix.TransformVector(p.position) + worldTransform.m_Translation;
}

// The size also names the layout: BuildVertices and BuildReferenceVertices switch on it, so the
// three structs need different sizes. Centred vertices win over frame blending, which also needs
// tile animation switched on.
uint32_t ParticleGenerator::SpriteVertexSize() const {
  if (!model) return sizeof(SpriteVertex);
  if (model->Settings().mu32_PARFlags & ParticleSystem::kCentredVertices) return sizeof(CentredVertex);
  if ((model->Settings().mu32_PARFlags & ParticleSystem::kFrameBlendVertices) && model->Settings().mu32_TileAnimOn)
    return sizeof(FrameBlendVertex);
  return sizeof(SpriteVertex);
}

uint32_t ParticleGenerator::QuadsPerParticle() const {
  if (!model || (model->Settings().mu32_PARFlags & ParticleSystem::kCentredVertices)) return 1;
  const uint32_t q = model->Settings().mu32_QuadsPerParticle;
  // Several quads need their records; without them one quad is drawn.
  if (q >= 2 && model->Settings().mp_Quads && model->Settings().mu32_QuadCount >= q &&
      SpriteVertexSize() == sizeof(SpriteVertex))
    return q;
  return 1;
}

// Readies the chunk, the shared quad indices, the per-type arrays and, for trails and metaballs,
// the private stream and records. Returns 1 when done and 0 on failure; builtCapacity is set last,
// so after a failure it keeps its earlier value.
uint32_t ParticleGenerator::BuildBuffers(ParticleDrawContext& context) {
  if (!model || capacity == 0) return 0;
  if (!vertexChunk) {
    vertexChunk = static_cast<ParticleVertexChunk*>(ParticleAlloc(sizeof(ParticleVertexChunk)));
    if (!vertexChunk) return 0;
    *vertexChunk = ParticleVertexChunk{};
  }
  const uint32_t types = model->GetTypeCount();
  const uint32_t quads = QuadsPerParticle() * capacity;
  // 16-bit indices reach 65536 vertices.
  if (uint64_t{quads} * 4 > 0x10000) return 0;
  ParticleIndexStream*& shared = context.quadIndices;
  // The stream belongs to the context and is shared between generators; it is replaced only when
  // too short, so it grows to the largest need met.
  if (!shared || shared->indexCount < quads * 6) {
    delete shared;
    shared = new (std::nothrow) ParticleIndexStream();
    const uint32_t ranges = types > ParticleDrawContext::kQuadRanges ? types : ParticleDrawContext::kQuadRanges;
    if (!shared || !shared->Create(context.ring.GetDevice(), quads * 6, ranges, false)) {
      delete shared;
      shared = nullptr;
      return 0;
    }
    FillQuadIndices(context);
  }
  // One range per type, however many types a model has.
  if (!shared->ReserveRanges(types)) return 0;
  if (types > drawTypeCapacity) {
    ParticleFree(typeMaterials);
    ParticleFree(typeFirstVertex);
    ParticleFree(typeNextVertex);
    typeMaterials = static_cast<uint16_t*>(ParticleAlloc(sizeof(uint16_t) * types));
    typeFirstVertex = static_cast<uint32_t*>(ParticleAlloc(sizeof(uint32_t) * types));
    typeNextVertex = static_cast<uint32_t*>(ParticleAlloc(sizeof(uint32_t) * types));
    // One failed allocation sets the capacity to 0, and the vertex walks then skip the particles
    // instead of indexing a null array.
    drawTypeCapacity = (typeMaterials && typeFirstVertex && typeNextVertex) ? types : 0;
    if (!drawTypeCapacity) return 0;
  }
  for (uint32_t t = 0; t < drawTypeCapacity; ++t) typeMaterials[t] = 0, typeFirstVertex[t] = typeNextVertex[t] = 0;
  delete privateIndices;
  privateIndices = nullptr;
  const uint32_t N = model->Settings().mu32_TrailNumOlds;
  if ((model->Settings().mu32_RenderKind == ParticleSystem::kTrails && N > 0) ||
      model->Settings().mu32_RenderKind == ParticleSystem::kOther) {
    privateIndices = new (std::nothrow) ParticleIndexStream();
    // The private stream's indices live in the frame's dynamic buffer; it
    // keeps its range and vertex count only.
    if (!privateIndices || !privateIndices->Create(nullptr, 0, 1, true)) return 0;
  }
  // Records are kept while the capacity is unchanged, so trails survive a rebuild. Each record
  // owns its points block, which is why the points go before the array.
  if (model->Settings().mu32_RenderKind == ParticleSystem::kTrails && trailRecordCount != capacity) {
    for (uint32_t i = 0; i < trailRecordCount; ++i) ParticleFree(trailRecords[i].points);
    ParticleFree(trailRecords);
    trailRecords = static_cast<TrailRecord*>(ParticleAlloc(sizeof(TrailRecord) * capacity));
    trailRecordCount = trailRecords ? capacity : 0;
    if (!trailRecords) return 0;
    // A null points pointer is what AdvanceTrail takes as a trail not yet begun.
    std::memset(static_cast<void*>(trailRecords), 0, sizeof(TrailRecord) * capacity);
  }
  builtCapacity = capacity;
  return 1;
}

void ParticleGenerator::FillQuadIndices(ParticleDrawContext& context) {
  ParticleIndexStream* s = context.quadIndices;
  if (!s || !s->indices) return;
  FillQuadPattern(s->indices, s->indexCount / 6, sizeof(uint16_t));
  s->Upload(0, s->indexCount);
}

void ParticleGenerator::ReleaseDrawBuffers() {
  ParticleFree(vertexChunk);
  vertexChunk = nullptr;
  ParticleFree(typeMaterials);
  ParticleFree(typeFirstVertex);
  ParticleFree(typeNextVertex);
  typeMaterials = nullptr;
  typeFirstVertex = typeNextVertex = nullptr;
  drawTypeCapacity = 0;
  delete privateIndices;
  privateIndices = nullptr;
  for (uint32_t i = 0; i < trailRecordCount; ++i) ParticleFree(trailRecords[i].points);
  ParticleFree(trailRecords);
  trailRecords = nullptr;
  trailRecordCount = 0;
  builtCapacity = 0;
  // The ring's frames are never 0, so this stamp matches none and the next build reserves afresh.
  vertexStamp = 0;
  if (drawPacket) drawPacket->Free();
  drawPacket = nullptr;
}

// Returns 2 for a fresh reservation with its write pointer, 1 when this frame's space was already
// reserved, and 0 when there is no chunk or no room. Vertices may be written only on 2, as
// destination is null otherwise.
uint32_t ParticleGenerator::ReserveVertices(ParticleDrawContext& context, uint32_t vertexSize, void** destination) {
  *destination = nullptr;
  if (!vertexChunk) return 0;
  const uint32_t frame = context.ring.GetFrame();
  // vertexStamp is set before the attempt but the chunk's stamp only by a successful Reserve, so a
  // failed attempt does not pass for a finished one.
  if (vertexStamp == frame && vertexChunk->frameStamp == frame) return 1;
  vertexStamp = frame;
  const uint64_t bytes = uint64_t{QuadsPerParticle()} * drawVertexCount * vertexSize;
  if (bytes > 0xFFFFFFFFu) return 0;
  *destination = context.ring.Reserve(*vertexChunk, static_cast<uint32_t>(bytes));
  return *destination ? 2 : 0;
}

// The index ranges live in the shared stream and are rewritten here regardless, while the vertex
// positions of the types are reset only for a fresh reservation. The vertex walks depend on that
// reset, so this must run before them. Types with 3 and 2 particles of one quad get ranges {0, 18}
// and {18, 12} and first vertices 0 and 12.
void ParticleGenerator::PrepareSpriteRanges(ParticleDrawContext& context, uint32_t reserved) {
  ParticleIndexStream* s = context.quadIndices;
  if (!s || !model) return;
  const uint32_t q = QuadsPerParticle();
  const uint32_t types = model->GetTypeCount();
  if (!s->ReserveRanges(types)) return;
  uint32_t start = 0, vertex = 0;
  for (uint32_t t = 0; t < types; ++t) {
    const uint32_t n = (typeCount16 && t < typeCountCapacity) ? typeCount16[t] : 0;
    s->ranges[t] = {start, q * n * 6};
    if (reserved == 2 && t < drawTypeCapacity) {
      typeMaterials[t] = model->GetType(t)->materialIndex;
      typeFirstVertex[t] = vertex;
      typeNextVertex[t] = 0;
    }
    start += q * n * 6;
    vertex += q * n * 4;
  }
  s->vertexCount = q * liveCount * 4;
}

// R and U carry the drawn size, N does not. Modes 1 to 3 lie in the planes of worldTransform, 4 to
// 6 keep one world axis fixed and follow the camera with the other, 7 to 9 stand along an axis of
// worldTransform and turn towards the camera, and 10 to 14 follow the particle's direction. Mode
// 15 lies in the world's xy plane, 16 uses the particle's random axes, and other values face the
// camera.
void ParticleGenerator::GetSpriteAxes(const Particle& p, Vector3& R, Vector3& U, Vector3& N) const {
  const float sx = p.look.sizeX * sizeScale, sy = p.look.sizeY * sizeScale;
  const Vector3 Cr = cameraMatrix.GetRow3(0), Cu = cameraMatrix.GetRow3(1), Cl = cameraMatrix.GetRow3(2);
  const Vector3 X = worldTransform.m_RotationMatrix.GetRow3(0), Y = worldTransform.m_RotationMatrix.GetRow3(1),
                Z = worldTransform.m_RotationMatrix.GetRow3(2);
  const Vector3& D = p.direction;
  const uint32_t mode = model ? model->Settings().mu32_RenderOrientation : 0;
  switch (mode) {
    case 1: R = Y * sx; U = Z * sy; N = X; break;
    case 2: R = X * -sx; U = Z * sy; N = Y; break;
    case 3: R = X * sx; U = Y * sy; N = Z; break;
    case 4: {
      const Vector3 r = Vector3{Cr.x, Cr.y, 0.0f}.Normalized();
      R = r * sx; U = Vector3{0.0f, 0.0f, sy}; N = {r.y, -r.x, 0.0f};
      break;
    }
    case 5: {
      const Vector3 r{1.0f, 0.0f, 0.0f}, u = Vector3{0.0f, Cu.y, Cu.z}.Normalized();
      R = r * sx; U = u * sy; N = r.Cross(u);
      break;
    }
    case 6: {
      const Vector3 r{0.0f, -1.0f, 0.0f}, u = Vector3{Cu.x, 0.0f, Cu.z}.Normalized();
      R = r * sx; U = u * sy; N = r.Cross(u);
      break;
    }
    case 7: case 8: case 9: {
      const Vector3 u = mode == 7 ? X : (mode == 8 ? Z : Y);
      N = -Cl; R = u.Cross(N).Normalized() * sx; U = u * sy;
      break;
    }
    case 10: R = D.Cross(Cl).Normalized() * sx; U = D * sy; N = Cl; break;
    case 11: case 12: case 13:
      N = mode == 11 ? X : (mode == 12 ? Y : Z);
      // The product is not normalised, so the sprite thins as its direction leans towards N; mode
      // 10 normalises and keeps its width.
      R = D.Cross(N) * sx; U = D * sy;
      break;
    case 14: {
      Vector3 r{1.0f, 0.0f, 0.0f}, u{0.0f, 1.0f, 0.0f};
      // With the direction nearly along z, r would be built from two values near zero. Below about
      // 0.014 on both axes, the x and y axes are used instead.
      if (D.x * D.x >= 0.0002f || D.y * D.y >= 0.0002f) {
        r = Vector3{D.y, -D.x, 0.0f}.Normalized();
        u = r.Cross(D);
      }
      R = r * sx; U = u * sy; N = D;
      break;
    }
    case 15: R = {sx, 0.0f, 0.0f}; U = {0.0f, sy, 0.0f}; N = {0.0f, 0.0f, 1.0f}; break;
    case 16: R = p.randomAxisB.Cross(p.randomAxisA) * sx; U = p.randomAxisB * sy; N = p.randomAxisA; break;
    default: R = Cr * sx; U = Cu * sy; N = -Cl; break;
  }
}

namespace spritevertex {

// Walks the live slots of a sprite model and hands each quad to the
// writer at its type's next vertex.
template <class Writer>
void WalkSprites(ParticleGenerator& g, const Particle* source, SpriteVertex* out, Writer& write) {
  // Slots may come in mixed type order, but each type fills its own block: with first vertices 0
  // and 12, the second one-quad particle of type 1 goes to vertex 16. The live slots must agree
  // with the counts PrepareSpriteRanges used, or one block would run into the next.
  const ParticleSystem& model = *g.model;
  const uint32_t q = g.QuadsPerParticle();
  const Vector3 pivot = model.Settings().mt_LocalPivot;
  const bool pivoted = HasPivot(pivot);
  const float shift = model.Settings().mf32_RotateOffset;
  for (uint32_t i = 0; i < g.slotCount; ++i) {
    const Particle& p = source[i];
    const int32_t t = p.typeIndex;
    if (t < 0 || static_cast<uint32_t>(t) >= g.drawTypeCapacity) continue;
    const Vector3 pos = g.DrawPosition(p);
    Vector3 R0, U0, N;
    g.GetSpriteAxes(p, R0, U0, N);
    const uint32_t color = TintColor(p.look.color, g.tint);
    const uint8_t life = LifeByte(LifeValue(p, g.drawFrameTime));
    for (uint32_t k = 0; k < q; ++k) {
      QuadFrame f{pos, R0, U0, {}, {}};
      float angle = p.angle;
      bool swapU = false, swapV = false;
      if (q >= 2) {
        const ParticleQuad& quad = model.Settings().mp_Quads[k];
        f.c += Vector3{quad.offset[0], quad.offset[1], quad.offset[2]};
        angle += quad.angleOffset;
        f.R *= quad.rightScale;
        f.U *= quad.upScale;
        swapU = (quad.flags & ParticleQuad::kSwapU) != 0;
        swapV = (quad.flags & ParticleQuad::kSwapV) != 0;
      }
      TurnQuad(f.c, f.R, f.U, N, angle, shift, false);
      f.c = PivotCentre(f.c, f.R, f.U, N, pivot);
      // A dome facing N (one quad), or the corner directions (several).
      if (q < 2) f.base = N * ((pivoted ? pivot.z : 1.0f) * 0.25f);
      CornerUV(p.look, swapU, swapV, f.uv);
      write(out + g.typeFirstVertex[t] + g.typeNextVertex[t], f, color, life);
      g.typeNextVertex[t] += 4;
    }
  }
}

template <class Writer>
void WalkFrameBlend(ParticleGenerator& g, const Particle* source, FrameBlendVertex* out, Writer& write) {
  const ParticleSystem& model = *g.model;
  const Vector3 pivot = model.Settings().mt_LocalPivot;
  const float shift = model.Settings().mf32_RotateOffset;
  for (uint32_t i = 0; i < g.slotCount; ++i) {
    const Particle& p = source[i];
    const int32_t t = p.typeIndex;
    if (t < 0 || static_cast<uint32_t>(t) >= g.drawTypeCapacity) continue;
    QuadFrame f{g.DrawPosition(p), {}, {}, {}, {}};
    Vector3 N;
    g.GetSpriteAxes(p, f.R, f.U, N);
    TurnQuad(f.c, f.R, f.U, N, p.angle, shift, false);
    f.c = PivotCentre(f.c, f.R, f.U, N, pivot);
    CornerUV(p.look, false, false, f.uv);
    const float x = p.totalAge * model.Settings().mf32_TileSpeed;
    // The fraction of the tile position is the blend weight: age 1.25 at speed 2 gives 2.5, and
    // 0.5 * 255 is cut to 127. Going through int and the mask keeps a negative product from being
    // cast straight to a byte.
    const uint8_t blend = static_cast<uint8_t>(static_cast<int>((x - std::trunc(x)) * 255.0f) & 0xFF);
    write(out + g.typeFirstVertex[t] + g.typeNextVertex[t], f, TintColor(p.look.color, g.tint), blend);
    g.typeNextVertex[t] += 4;
  }
}

template <class Writer>
void WalkCentred(ParticleGenerator& g, const Particle* source, CentredVertex* out, Writer& write) {
  const ParticleSystem& model = *g.model;
  const Vector3 pivot = model.Settings().mt_LocalPivot;
  const float shift = model.Settings().mf32_RotateOffset;
  const Vector3 eye = g.cameraMatrix.GetRow3(3);
  // Camera-facing corners, turned about the look axis; the shader may
  // expand from the centre and radius alone.
  const Vector3 axis = g.cameraMatrix.GetRow3(2);
  for (uint32_t i = 0; i < g.slotCount; ++i) {
    const Particle& p = source[i];
    const int32_t t = p.typeIndex;
    if (t < 0 || static_cast<uint32_t>(t) >= g.drawTypeCapacity) continue;
    const Vector3 pos = g.DrawPosition(p);
    const float sx = p.look.sizeX * g.sizeScale, sy = p.look.sizeY * g.sizeScale;
    QuadFrame f{pos, g.cameraMatrix.GetRow3(0) * sx, g.cameraMatrix.GetRow3(1) * sy, {}, {}};
    TurnQuad(f.c, f.R, f.U, axis, p.angle, shift, true);
    f.c = PivotCentre(f.c, f.R, f.U, axis, pivot);
    CornerUV(p.look, false, false, f.uv);
    CentreFrame e;
    e.radius = 0.4f * (p.look.sizeX < p.look.sizeY ? p.look.sizeX : p.look.sizeY);
    // Starts from pos, before shift and pivot, and moves away from the eye by half the radius:
    // sizes of 2 and 3 give a radius of 0.8 and a push of 0.4.
    e.centre = pos + (pos - eye).Normalized() * (e.radius * 0.5f);
    e.color = TintColor(p.look.color, g.tint);
    e.life = LifeValue(p, g.drawFrameTime);
    write(out + g.typeFirstVertex[t] + g.typeNextVertex[t], f, e);
    g.typeNextVertex[t] += 4;
  }
}

// The reference writers: one corner at a time, plain floats.
struct ScalarWriter {
  void operator()(SpriteVertex* quad, const QuadFrame& f, uint32_t color, uint8_t life) const {
    // With base, R and U at right angles to each other the corner directions are equally long, so
    // one length normalises all four. A quad with neither size nor base has length 0, and the
    // scale of 0 avoids the division.
    const float len = (f.base - f.R - f.U).Length();
    const float scale = len > 0.0f ? 1.0f / len : 0.0f;
    const uint32_t axis = PackDirection(f.R);
    for (int corner = 0; corner < 4; ++corner) {
      const Vector3 d = f.R * kCornerR[corner] + f.U * kCornerU[corner];
      WriteSprite(quad[corner], f.c + d, f.uv[corner], color, (f.base + d) * scale, life, axis);
    }
  }
  void operator()(FrameBlendVertex* quad, const QuadFrame& f, uint32_t color, uint8_t blend) const {
    for (int corner = 0; corner < 4; ++corner) {
      const Vector3 pos = f.c + (f.R * kCornerR[corner] + f.U * kCornerU[corner]);
      FrameBlendVertex& v = quad[corner];
      v = FrameBlendVertex{};
      v.x = pos.x; v.y = pos.y; v.z = pos.z;
      v.u = f.uv[corner][0]; v.v = f.uv[corner][1];
      v.u2 = f.uv[corner][0] + 0.125f; v.v2 = f.uv[corner][1];
      v.color = color;
      v.blend = blend;
    }
  }
  void operator()(CentredVertex* quad, const QuadFrame& f, const CentreFrame& e) const {
    for (int corner = 0; corner < 4; ++corner) {
      const Vector3 v = f.c + (f.R * kCornerR[corner] + f.U * kCornerU[corner]);
      quad[corner] = CentredVertex{v.x, v.y, v.z, f.uv[corner][0], f.uv[corner][1], e.radius, e.life, e.color,
                                   e.centre.x, e.centre.y, e.centre.z};
    }
  }
};

}  // namespace spritevertex

void ParticleGenerator::BuildSpriteVertices(const Particle* source, void* destination) {
  if (!model || !source || !destination) return;
  WideWriter write;
  WalkSprites(*this, source, static_cast<SpriteVertex*>(destination), write);
}

void ParticleGenerator::BuildFrameBlendVertices(const Particle* source, void* destination) {
  if (!model || !source || !destination) return;
  WideWriter write;
  WalkFrameBlend(*this, source, static_cast<FrameBlendVertex*>(destination), write);
}

void ParticleGenerator::BuildCentredVertices(const Particle* source, void* destination) {
  if (!model || !source || !destination) return;
  WideWriter write;
  WalkCentred(*this, source, static_cast<CentredVertex*>(destination), write);
}

// Runs the same walks with ScalarWriter. They advance typeNextVertex here too, so a second build
// of the same particles needs PrepareSpriteRanges to reset it first, or it would write behind the
// first.
void ParticleGenerator::BuildReferenceVertices(const Particle* source, void* destination) {
  if (!model || !source || !destination) return;
  ScalarWriter write;
  switch (SpriteVertexSize()) {
    case sizeof(CentredVertex): WalkCentred(*this, source, static_cast<CentredVertex*>(destination), write); break;
    case sizeof(FrameBlendVertex):
      WalkFrameBlend(*this, source, static_cast<FrameBlendVertex*>(destination), write);
      break;
    default: WalkSprites(*this, source, static_cast<SpriteVertex*>(destination), write); break;
  }
}

// The destination must have been reserved with SpriteVertexSize as the vertex size, since the same
// value picks the layout written here.
void ParticleGenerator::BuildVertices(const Particle* source, void* destination) {
  switch (SpriteVertexSize()) {
    case sizeof(CentredVertex): BuildCentredVertices(source, destination); break;
    case sizeof(FrameBlendVertex): BuildFrameBlendVertices(source, destination); break;
    default: BuildSpriteVertices(source, destination); break;
  }
}

}  // namespace zev
