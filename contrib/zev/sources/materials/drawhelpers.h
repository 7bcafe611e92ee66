#pragma once
// The helpers through which visuals and materials fill the device's draw
// records: primitive kinds to primitive codes and counts, material ranges
// and bindings, samplers, texture-coordinate slots and material records.
// What a placed visual instance hands over lies above, in
// visuals/drawhelpers.h.
#include <cstdint>

#include "device/drawrecords.h"
#include "device/frameclock.h"

struct AlphaTestInfo;
class BoundingVolume;
class Material;
class MultiMaterial;
class Texture;
class UVModifierStack;

namespace zev {

class VertexFormat;
struct TransformBlock;
struct ViewConstants;

// Primitive code and count of a primitive kind for an index count.
struct PrimitiveShape {
  uint32_t code;
  uint32_t count;
};
PrimitiveShape ShapeOf(uint32_t kind, uint32_t indexCount);

// The most programs one multi-material hands to a draw.
constexpr uint32_t kMaxMaterialBindings = 100;

// The entry's programs are made ready for the frame given before they are
// handed out.
// Adds one range drawing indexCount indices from first with the entry's
// programs (none without an entry); false when the packet has no room.
bool AddMaterialRange(const FrameClock& frame, DrawPacket* packet, uint32_t first, uint32_t indexCount, uint32_t kind,
                      MultiMaterial* entry);
// The programs the entry hands to a range (0 without an entry).
uint32_t CountMaterialPrograms(const FrameClock& frame, MultiMaterial* entry);
// Sets start and primitive count of an existing range.
bool SetRangeCounts(DrawPacket* packet, uint32_t range, uint32_t start, uint32_t indexCount, uint32_t kind);
// The packet's direct draw: the leading ranges drawn at once from first.
void SetPacketRange(DrawPacket* packet, uint32_t ranges, uint32_t first, uint32_t indexCount, uint32_t kind);
// Rebinds an existing packet binding to program with the given slot; the
// packet stays registered with the old program while another binding still
// holds it. False (nothing changed) for a binding the packet does not have
// or when the registration cannot be made.
bool SetPacketTexture(DrawPacket* packet, uint32_t binding, DrawMaterial* program, uint32_t slot);

// Adds one binding group for the entry (its programs, at most 100, its
// render flags and opacity) to the draw instance, or an empty group of
// opacity 1 without an entry. False when the instance has no room.
bool BindMaterialInstance(const FrameClock& frame, DrawInstance* instance, MultiMaterial* entry);
// Binds the holder's device texture and sampler state to stage; without a
// holder the stage is bound to nothing.
bool AddSampler(DrawInstance* instance, const Texture* holder, uint32_t stage);

// What a placed visual hands to its draw instance.
struct DrawInstanceSource {
  static constexpr uint32_t kDisplayFade = 0x100;

  float matrix[4][4];
  DrawParameter parameter;
  uint32_t userWord = 0xFFFFFFFF;
  uint32_t renderFlags = 0;
  uint32_t displayFlags = 0;  // effective display flags
  uint32_t groupMask = 0xFFFFFFFF;
  uint32_t color0 = 0xFF000000, color1 = 0xFF000000;
  float param0 = 1.0f;
  float fadeDistance = 0.0f;         // 0: the camera's default
  float defaultFadeDistance = 0.0f;  // the camera's
  const BoundingVolume* bounds = nullptr;
};
// Copies transform, parameters, flags, group mask, colours and the bounds'
// local centre into the draw instance; size is the extent the draw-time
// commands scale with. A fading instance (display bit 0x100) draws with its
// depth range shortened by 0.05 per unit of fade distance, never below
// 0.001.
void FillDrawInstance(DrawInstance* instance, const DrawInstanceSource& source, float size);
// Hands the format's full and position-only declarations and its mask to
// the draw instance, and asks for the vertex-colour defines its colour
// streams need in the context's shader system.
void ApplyVertexFormat(const RenderContext* context, DrawInstance* instance, const VertexFormat* format);

// Copies a material's alpha-test texture record into its program: the
// holder's texture and sampler, the reference, the texture-coordinate scale
// and the atlas bits (bit 0 when the scale is not 1, bit 1 the record's
// flag). Without a texture the program keeps no texture and scale 1.
void ApplyAnimationRecord(DrawMaterial* program, const AlphaTestInfo& record);

// The per-view words a view block receives beside the matrices.
struct ViewWords {
  uint32_t frame = 0;
  uint32_t parameters[12] = {};  // the view's projection words, as they lie
  float farPlane = 0.0f;
  uint32_t screen[4] = {};  // screen width, height; main target width, height
  uint32_t target[2] = {};  // the bound colour target's width, height
};

// Copies the renderer's current view into a pass's view block: view,
// projection and camera matrices each with its transpose, the winding
// (mirrored views) as the culling-inversion bit and the forward render path
// (1) as flag bit 12, and the view's words. Other flag bits are kept.
void FillViewConstants(ViewConstants* block, const TransformBlock& view, uint32_t winding, uint32_t renderPath,
                       const ViewWords& words);
// Lets the stack write its state into texture-coordinate slot index of the
// program when the program has that slot.
void ApplyLayerUVModifiers(DrawMaterial* program, const UVModifierStack& stack, uint32_t index);

}  // namespace zev
