// A sprite pack's frame: retiring, the two-range packet over the shared
// quad indices, and the draw instance that carries the pack's age.
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/vertexformat.h"
#include "device/drawrecords.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "effects/spritepack.h"
#include "materials/multimaterial.h"
#include "visuals/drawhelpers.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

constexpr uint32_t kPackTriangleList = 0;
constexpr uint32_t kIndicesPerSprite = 6;
constexpr uint32_t kCornerStride = 4;

// A packet whose stamp differs from the present draw stamp counts as stale, and PrepareDraw builds
// it again instead of patching its counts.
bool PacketIsCurrent(const DrawPacket* packet) { return packet && packet->mu32_Stamp == GetDrawStamp(); }

// Range 1 draws with range 0's bindings while the ring wraps, with none
// otherwise.
void ShareWrapBindings(DrawPacket* packet, bool wraps) {
  if (packet->mu8_RangeCount < 2) return;
  DrawRange* ranges = packet->Ranges();
  // Range 1 is added without a material and has no bindings of its own, so it points at range 0's
  // entries by first index and count. Dropping the count to 0 switches it off when the wrap ends.
  ranges[1].mu8_BindingCount = wraps ? ranges[0].mu8_BindingCount : 0;
  ranges[1].mu8_FirstBinding = wraps ? ranges[0].mu8_FirstBinding : 0;
}

}  // namespace

// With start 900, count 150 and capacity 1000 the wrap is 50 sprites: first index 5400, then 200
// triangles to the ring's end and 100 from slot 0. A ring that ends exactly at capacity does not
// wrap. Callers multiply the triangles by 3 to get index counts.
SpriteRingRanges RingRanges(uint32_t start, uint32_t count, uint32_t capacity) {
  const uint32_t wrap = start + count > capacity ? start + count - capacity : 0;
  return {start * kIndicesPerSprite, 2 * (wrap > 0 ? capacity - start : count), 2 * wrap};
}

GraphicsDevice* SpritePackManager::GetDevice() const { return mp_Owner ? mp_Owner->GetDevice() : mp_Device; }

bool SpritePackManager::EnsureSharedGeometry() {
  // The indices cover 1000 sprites, 6000 in all, which is enough for the packs TakeFreePack makes.
  // Later calls end here.
  if (spriteIndices.indexCount >= kPackCapacity * kIndicesPerSprite) return true;
  GraphicsDevice* device = GetDevice();
  if (!spriteIndices.Create(device, kPackCapacity * kIndicesPerSprite, 0, false)) return false;
  FillQuadPattern(spriteIndices.indices, kPackCapacity, 2);
  spriteIndices.vertexCount = kPackCapacity * 4;
  spriteIndices.Upload(0, spriteIndices.indexCount);
  delete cornerStream;
  // Four corners of 4 bytes for each of 1000 sprites make 16000 bytes. The numbers restart at 0 on
  // every fourth vertex, in step with the four copies WriteSprites makes of each sprite.
  cornerStream = new (std::nothrow) GfxVertexBuffer(device, kPackCapacity * 4 * kCornerStride, 0);
  void* locked = nullptr;
  if (cornerStream && cornerStream->Lock(&locked, 0, kPackCapacity * 4 * kCornerStride, 0)) {
    // Each sprite's four vertices are told apart by their corner number.
    uint32_t* corners = static_cast<uint32_t*>(locked);
    for (uint32_t v = 0; v < kPackCapacity * 4; ++v) corners[v] = v & 3;
    cornerStream->Unlock();
  }
  return true;
}

void SpritePackManager::ReleaseSharedGeometry() {
  spriteIndices.Create(nullptr, 0, 0, false);
  delete cornerStream;
  // Must be null, because EnsureSharedGeometry deletes the old stream before it makes a new one.
  cornerStream = nullptr;
}

void Zev_SpritePack::PrepareDraw(VisualInstance* instance) {
  // Read once, so the age that retires sprites is also the one the shader gets.
  const float age = Age();
  ExpireOld(age);
  // The packs advance with the frame of the renderer that owns them.
  const RenderContext* context = clock ? clock->GetOwner() : nullptr;
  const FrameClock frame = FrameOf(context);
  MultiMaterial* entry = material ? material->entry : nullptr;
  if (entry) entry->Update(frame);
  // A current packet keeps its streams and bindings, and only the two ranges' counts change as the
  // ring moves. This must follow ExpireOld, which may have moved head.
  if (PacketIsCurrent(drawPacket) && drawPacket->mu8_RangeCount >= 2) {
    const SpriteRingRanges r = RingRanges(head, count, capacity);
    SetRangeCounts(drawPacket, 0, r.firstIndex, r.firstTriangles * 3, kPackTriangleList);
    SetRangeCounts(drawPacket, 1, 0, r.wrapTriangles * 3, kPackTriangleList);
    ShareWrapBindings(drawPacket, r.wrapTriangles > 0);
  } else if (!BuildDrawPacket(frame)) {
    return;
  }
  // Without an instance the packet is still brought up to date; only the per-instance part is left
  // out.
  if (!instance) return;
  DrawInstance* draw = instance->GetDrawInstance(0);
  if (!draw || draw->mu32_Stamp != GetDrawStamp()) draw = AttachDrawInstance(instance, frame, context);
  if (!draw) return;
  // Same time scale as the birth time in each vertex, so the difference of the two is a sprite's
  // age.
  draw->mf_Point[0] = age;
  draw->mf_Point[1] = 0.0f;
  draw->mf_Point[2] = 0.0f;
}

bool Zev_SpritePack::BuildDrawPacket(const FrameClock& frame) {
  MultiMaterial* entry = material ? material->entry : nullptr;
  const uint32_t bindings = entry ? CountMaterialPrograms(frame, entry) : 0;
  // Room for two ranges and two streams, and for at least one binding even without a material. The
  // result is stored before the null test, so a failure leaves drawPacket null rather than
  // pointing at the old packet.
  DrawPacket* packet = DrawPacket::Acquire(DrawRecordsOf(frame.context), drawPacket, 2, 2, bindings ? bindings : 1);
  drawPacket = packet;
  if (!packet) return false;
  if (clock && clock->EnsureSharedGeometry()) packet->mp_Indices = clock->spriteIndices.buffer;
  // Counts the vertices of the whole ring, not just the live ones, because the live part can lie
  // anywhere in it.
  packet->mu32_VertexCount = 4 * capacity;
  const SpriteRingRanges r = RingRanges(head, count, capacity);
  if (!AddMaterialRange(frame, packet, r.firstIndex, r.firstTriangles * 3, kPackTriangleList, entry)) return false;
  packet->Ranges()[0].mf_Sort = 1.0f;
  // Range 1 always exists so that a later wrap only sets its counts.
  if (!AddMaterialRange(frame, packet, 0, r.wrapTriangles * 3, kPackTriangleList, nullptr)) return false;
  ShareWrapBindings(packet, r.wrapTriangles > 0);
  if (!packet->AddStream(vertexBuffer, kVertexBytes, 0, 0)) return false;
  if (!packet->AddStream(clock ? clock->cornerStream : nullptr, kCornerStride, 0, 0)) return false;
  // Stamped only once both ranges and both streams are in place, as PacketIsCurrent later goes by
  // the stamp alone.
  packet->Stamp();
  return true;
}

DrawInstance* Zev_SpritePack::AttachDrawInstance(VisualInstance* instance, const FrameClock& frame,
                                                 const RenderContext* context) {
  DrawInstance* draw = DrawInstance::Acquire(DrawRecordsOf(context), instance->GetDrawInstance(0), 0, 1, 0, 0, 0, 0, false, false, false);
  // Slot 0 is set before the null test, so after a failure the instance does not keep the earlier
  // draw instance there.
  instance->SetExtraInstance(draw, 0);
  if (!draw) return nullptr;
  FillDrawInstance(draw, SourceOfInstance(*instance, nullptr), 1.0f);
  // The pack's declaration: without one the device draws nothing.
  VertexFormatCache* formats = context ? context->GetVertexFormats() : nullptr;
  if (const VertexFormat* format = formats ? formats->Get(kVertexFormat) : nullptr) ApplyVertexFormat(context, draw, format);
  MultiMaterial* entry = material ? material->entry : nullptr;
  if (entry) BindMaterialInstance(frame, draw, entry);
  // The packet has to exist by now; PrepareDraw returns early when it cannot be built.
  draw->SetPacket(drawPacket);
  draw->Touch();
  return draw;
}

}  // namespace zev
