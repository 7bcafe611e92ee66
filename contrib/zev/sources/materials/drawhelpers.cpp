/*
 * Translates the renderer's materials, vertex formats and view data into the records the device
 * layer draws from. An index count and a primitive kind become a shape code and a primitive count,
 * and a multi-material entry is flattened into a list of programs with their slots. That list is
 * then attached either to a range of a packet or to a binding group of an instance. The remaining
 * helpers fill instances, programs and view constants, changing just their own bits where a flag
 * word is shared with other code.
 */
#include "materials/drawhelpers.h"

#include <cstring>

#include "core/base/passstate.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "core/base/texture.h"
#include "core/base/vertexformat.h"
#include "device/drawlists.h"
#include "device/drawrecords.h"
#include "device/viewconstants.h"
#include "kernel/bounds/boundingvolume.h"
#include "materials/material.h"
#include "materials/multimaterial.h"
#include "materials/uvmodifierstack.h"

namespace zev {

// Returns the shape code and the primitive count for n indices. Kinds 1 and 2 yield n - 2
// primitives, so 10 indices give 8; the test for n below 3 keeps the unsigned subtraction from
// wrapping. Kind 3 takes four indices per primitive and the default three, and leftover indices
// are dropped: 11 give 3 in the default case.
PrimitiveShape ShapeOf(uint32_t kind, uint32_t n) {
  switch (kind) {
    case 1: return {4, n < 3 ? 0 : n - 2};
    case 2: return {7, n < 3 ? 0 : n - 2};
    case 3: return {2, n / 4};
    default: return {0, n / 3};  // kind 0 and anything unknown: triangle lists
  }
}

namespace {

// The entry's programs, layer by layer, as long as a whole layer's worth
// fits the binding room.
uint32_t CollectPrograms(const FrameClock& frame, MultiMaterial* entry, DrawMaterial** programs, uint32_t* flags) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < entry->layerCount; ++i) {
    Material* layer = entry->layers[i];
    if (!layer) continue;
    // A layer may write up to kProgramCount entries, so that much room is required before it is
    // asked, even if it would return fewer. When the room runs out, this layer and those after it
    // are left out.
    if (total + Material::kProgramCount > kMaxMaterialBindings) break;
    total += layer->GetPrograms(frame, programs + total, flags + total);
  }
  return total;
}

}  // namespace

// The entry's programs with their slots and how many there are.
struct CollectedPrograms {
  // Just the first count entries of both arrays are filled; the rest are uninitialised.
  DrawMaterial* programs[kMaxMaterialBindings];
  uint32_t slots[kMaxMaterialBindings];
  uint32_t count;
  CollectedPrograms(const FrameClock& frame, MultiMaterial* entry)
      : count(CollectPrograms(frame, entry, programs, slots)) {}
};

// Runs the same collection as the binding functions, so the layer limit applies here too and the
// result can be used to size a packet or an instance.
uint32_t CountMaterialPrograms(const FrameClock& frame, MultiMaterial* entry) {
  return entry ? CollectedPrograms(frame, entry).count : 0;
}

bool AddMaterialRange(const FrameClock& frame, DrawPacket* packet, uint32_t first, uint32_t indexCount, uint32_t kind,
                      MultiMaterial* entry) {
  const PrimitiveShape shape = ShapeOf(kind, indexCount);
  // Kind 4 is the one drawn without indices; its count goes through the default case of ShapeOf,
  // three vertices to a primitive.
  const uint32_t indexed = kind != 4 ? 1 : 0;
  if (!entry) return packet->AddRange(first, shape.count, shape.code, 0, 0, indexed, 0, 1.0f);
  const CollectedPrograms collected(frame, entry);
  const uint32_t noCulling = (entry->flags & MultiMaterial::kFlagNotOpaque) ? 1 : 0;
  // The range is added first and carries the number of bindings that follow it, in the order they
  // were collected.
  if (!packet->AddRange(first, shape.count, shape.code, collected.count, entry->combinedFlags, indexed, noCulling,
                        entry->opacity))
    return false;
  for (uint32_t i = 0; i < collected.count; ++i)
    if (!packet->AddBinding(collected.slots[i], collected.programs[i])) return false;
  return true;
}

bool BindMaterialInstance(const FrameClock& frame, DrawInstance* instance, MultiMaterial* entry) {
  // Without an entry the instance still gets a group, with no bindings, no flags and full opacity.
  if (!entry) return instance->AddBindingGroup(0, 0, 1.0f);
  const CollectedPrograms collected(frame, entry);
  // Check the room first so that a group never announces more bindings than
  // it got.
  if (uint32_t{instance->mu8_BindingCount} + collected.count > instance->mu8_BindingCapacity) return false;
  if (!instance->AddBindingGroup(collected.count, entry->combinedFlags, entry->opacity)) return false;
  for (uint32_t i = 0; i < collected.count; ++i)
    if (!instance->AddMaterial(collected.slots[i], collected.programs[i])) return false;
  return true;
}

// A null holder is passed on as a null texture and a null sampler for the stage; the call is not
// skipped.
bool AddSampler(DrawInstance* instance, const Texture* holder, uint32_t stage) {
  return instance->AddTexture(stage, holder ? holder->m_gfxTexture : nullptr,
                              holder ? holder->m_samplerState : nullptr);
}

void SetPacketRange(DrawPacket* packet, uint32_t ranges, uint32_t first, uint32_t indexCount, uint32_t kind) {
  const PrimitiveShape shape = ShapeOf(kind, indexCount);
  packet->SetDirectDraw(ranges, first, shape.count, shape.code);
}

// Replaces one binding and keeps the packet registered with the programs it uses. A null program
// empties the binding, with size 0. Passing the program already bound there updates the slot and
// size and leaves the registrations alone.
bool SetPacketTexture(DrawPacket* packet, uint32_t index, DrawMaterial* program, uint32_t slot) {
  if (index >= packet->mu8_BindingCount) return false;
  DrawMaterialBinding* bindings = packet->Bindings();
  DrawMaterial* old = bindings[index].mp_Material;
  // Registering the new program comes before any change, so when it fails the old binding and its
  // registration are still intact.
  if (program && program != old && !program->mp_Pools->PacketLists().Add(&program->mu16_Packets, packet)) return false;
  bindings[index] = DrawMaterialBinding{slot, program, program ? program->mu32_Size : 0};
  if (old && old != program) {
    // The registration is one per packet and program, whatever the number
    // of bindings: it goes only with the last of them.
    bool stillBound = false;
    // The scan runs after the new binding is written, so the replaced entry no longer counts. With
    // A, A, B bound, replacing the first A keeps the registration of A, and replacing the second
    // removes it.
    for (uint32_t i = 0; i < packet->mu8_BindingCount; ++i) stillBound |= bindings[i].mp_Material == old;
    if (!stillBound) old->mp_Pools->PacketLists().Remove(&old->mu16_Packets, packet);
  }
  return true;
}

void FillDrawInstance(DrawInstance* instance, const DrawInstanceSource& source, float size) {
  // The fade distance becomes a depth limit: 10 gives 1 - 0.5 = 0.5, and from about 20 upwards the
  // cap of 0.999 holds it at 0.001. A distance of zero means the default one. Without the display
  // flag mf_MaxDepth keeps its earlier value.
  if (source.displayFlags & DrawInstanceSource::kDisplayFade) {
    const float distance = source.fadeDistance != 0.0f ? source.fadeDistance : source.defaultFadeDistance;
    const float x = distance * 0.05f;
    instance->mf_MaxDepth = 1.0f - (x < 0.999f ? x : 0.999f);
  }
  instance->SetMatrix(source.matrix, source.userWord, source.parameter);
  instance->mf_Scale = source.param0;
  instance->mu32_Flags = source.renderFlags;
  instance->mu32_PassFlags = source.displayFlags;
  instance->mu32_EnabledRanges = source.groupMask;
  // Stays at the origin when the source has no bounds. The radius found below is not used; the
  // size comes from the caller.
  mth::Vector3 centre(0.0f, 0.0f, 0.0f);
  if (source.bounds) {
    float radius = 0.0f;
    source.bounds->GetCenterRadius(centre, radius);
  }
  instance->mf_Point[0] = centre.x;
  instance->mf_Point[1] = centre.y;
  instance->mf_Point[2] = centre.z;
  instance->mf_Size = size;
  instance->mu32_Colors[0] = source.color0;
  instance->mu32_Colors[1] = source.color1;
}

void ApplyVertexFormat(const RenderContext* context, DrawInstance* instance, const VertexFormat* format) {
  constexpr uint32_t kFirstColourBits = vertexbits::kColor0 | vertexbits::kColor0Stream | vertexbits::kInstanceColours;
  constexpr uint32_t kSecondColourBits = vertexbits::kColor1Stream | vertexbits::kColor1;
  instance->mp_Declaration = format->mp_Declarations[0];
  instance->mp_PositionDeclaration = format->mp_Declarations[1];
  instance->mu32_DeclarationWord = format->flags;
  uint64_t defines = 0;
  if (format->flags & kFirstColourBits) defines |= GlobalDefine(context, kDefineRli1);
  if (format->flags & kSecondColourBits) defines |= GlobalDefine(context, kDefineRli2);
  // The 64-bit define set is split into low and high words, and added with OR so that defines
  // requested earlier survive.
  instance->mu32_Requested[0] |= static_cast<uint32_t>(defines);
  instance->mu32_Requested[1] |= static_cast<uint32_t>(defines >> 32);
}

void ApplyAnimationRecord(DrawMaterial* program, const AlphaTestInfo& record) {
  constexpr uint8_t kRecordFlag = 0x2;  // beside DrawMaterial::kUsesAtlas
  const Texture* source = static_cast<const Texture*>(record.texture);
  // Set before the texture test, because the reference value applies with or without a texture.
  program->mf_PixelScalar = record.reference;
  if (!source) {
    // Clears what an earlier record may have left, so that a program reused without a texture does
    // not keep the old one or its scale.
    program->mu8_AtlasFlags &= static_cast<uint8_t>(~(DrawMaterial::kUsesAtlas | kRecordFlag));
    program->mp_ExtraTexture = nullptr;
    program->mp_ExtraSampler = nullptr;
    program->mf_VertexScalar = 1.0f;
    return;
  }
  program->mp_ExtraTexture = source->m_gfxTexture;
  program->mp_ExtraSampler = source->m_samplerState;
  program->mf_VertexScalar = record.uvScale;
  uint8_t bits = program->mu8_AtlasFlags & static_cast<uint8_t>(~(DrawMaterial::kUsesAtlas | kRecordFlag));
  // A scale of exactly 1 counts as no atlas. The other bits of mu8_AtlasFlags were kept above.
  if (record.uvScale != 1.0f) bits |= DrawMaterial::kUsesAtlas;
  if (record.flag) bits |= kRecordFlag;
  program->mu8_AtlasFlags = bits;
}

bool SetRangeCounts(DrawPacket* packet, uint32_t range, uint32_t start, uint32_t indexCount, uint32_t kind) {
  // Passes on just the primitive count; the shape code for this kind is not handed to the packet.
  return packet->SetRange(range, start, ShapeOf(kind, indexCount).count);
}

void ApplyLayerUVModifiers(DrawMaterial* program, const UVModifierStack& stack, uint32_t index) {
  UVTransformBlock* block = program ? program->UVBlock() : nullptr;
  if (!block || index >= block->mu8_LayerCount) return;
  // The number of active layers is raised to cover this index and not lowered: filling layer 2
  // makes it at least 3, and filling layer 0 afterwards leaves it there.
  if (block->mu8_ActiveLayers < index + 1) block->mu8_ActiveLayers = static_cast<uint8_t>(index + 1);
  if (UVTransformLayer* layer = block->Layer(index)) stack.FillSlot(layer);
}

namespace {

// The two matrices must be different objects; in place, the first rows written would overwrite
// elements still to be read.
void Transpose(const mth::Matrix44& source, mth::Matrix44& destination) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) destination.m[r][c] = source.m[c][r];
}

}  // namespace

void FillViewConstants(ViewConstants* block, const TransformBlock& view, uint32_t winding, uint32_t renderPath,
                       const ViewWords& words) {
  constexpr uint32_t kForwardPath = 1u << 12;
  block->mu32_FrameWord = words.frame;
  static_assert(sizeof(words.parameters) == sizeof(block->mu32_ViewParameters), "twelve projection words");
  std::memcpy(block->mu32_ViewParameters, words.parameters, sizeof(block->mu32_ViewParameters));
  block->m_View = view.m_View;
  Transpose(view.m_View, block->m_ViewTransposed);
  block->m_Projection = view.m_Projection;
  Transpose(view.m_Projection, block->m_ProjectionTransposed);
  block->m_Camera = view.m_Camera;
  Transpose(view.m_Camera, block->m_CameraTransposed);
  block->mf_Far = words.farPlane;
  for (int i = 0; i < 4; ++i) block->mu32_Screen[i] = words.screen[i];
  block->mu32_TargetSize[0] = words.target[0];
  block->mu32_TargetSize[1] = words.target[1];
  // Both bits are cleared first because the block may be refilled for another view, and a bit from
  // the previous fill would otherwise remain. The other flags pass through.
  uint32_t flags = block->mu32_Flags & ~(ViewConstants::kInvertCulling | kForwardPath);
  // Only the lowest bit of winding counts, so 3 inverts culling and 2 does not.
  if (winding & 1) flags |= ViewConstants::kInvertCulling;
  if (renderPath == 1) flags |= kForwardPath;
  block->mu32_Flags = flags;
}

}  // namespace zev
