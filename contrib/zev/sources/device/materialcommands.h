#pragma once
// The parameter commands a draw material runs just before each draw of an
// instance: constants that depend on the object, the view or both, textures
// and states taken from the view, and a render-mask test that can veto the
// draw. Each kind has a fixed record; in the stream a record opens with the
// command header word (kind, late bit, size). Records that hold a pointer
// keep it 8-byte aligned, so those kinds are 16 bytes long.
#include <cstdint>

#include "device/drawcommands.h"

namespace zev {

class GfxTexture;
class GraphicsDevice;
struct BlendState;
struct DepthStencilState;
struct SamplerState;
struct DrawInstance;
struct DrawMaterial;
struct ViewConstants;

enum MaterialCommandKind : uint32_t {
  kCmdViewBlock = 0,
  kCmdObjectEye = 1,
  kCmdViewTexture = 2,
  kCmdViewMatrix = 3,
  kCmdInstanceColors = 4,
  kCmdProjections = 5,
  kCmdWorldView = 6,
  kCmdInstanceBlock = 7,
  kCmdRenderTargetSet = 8,
  kCmdDepthStencil = 9,
  kCmdRenderMask = 10,
};

struct ViewBlockCommand {
  static constexpr uint8_t kModeScalar = 0x1;
  static constexpr uint8_t kModePoint = 0x2;
  static constexpr uint8_t kModeVector = 0x4;
  uint32_t mu32_Header;
  float mf_A, mf_B, mf_C;
  uint8_t mu8_Mode;
  uint8_t mu8_Pad[3];
};
struct ObjectEyeCommand {
  uint32_t mu32_Header;
  uint8_t mu8_Register, mu8_Pixel, mu8_Pad[2];
};
struct ViewTextureCommand {
  uint32_t mu32_Header;
  uint8_t mu8_Stage, mu8_Index, mu8_Pad[2];
  SamplerState* mp_Sampler;
};
struct RegisterCommand {  // kinds 3, 6, 7 and 8 (the set index)
  uint32_t mu32_Header;
  uint8_t mu8_Register, mu8_Pad[3];
};
struct InstanceColorsCommand {
  uint32_t mu32_Header;
  uint16_t mu16_First, mu16_Count;
};
struct ProjectionCommand {
  static constexpr uint32_t kMaxItems = 8;
  uint32_t mu32_Header;
  uint8_t mu8_Registers[kMaxItems];
  uint8_t mu8_Count, mu8_Pad[3];
  float m_Items[kMaxItems][2][4];

  // An empty command (kind 5, late bit clear).
  ProjectionCommand();
  // Stores the next item; false when the command already holds eight.
  bool AddItem(const float a[4], const float b[4], uint32_t reg);
};
struct DepthStencilCommand {
  uint32_t mu32_Header;
  uint32_t mu32_Pad;
  DepthStencilState* mp_State;
};
struct RenderMaskCommand {
  uint32_t mu32_Header;
  uint32_t mu32_Mask;
};
static_assert(sizeof(ViewBlockCommand) == 20 && sizeof(ObjectEyeCommand) == 8 && sizeof(ViewTextureCommand) == 16 &&
                  sizeof(RegisterCommand) == 8 && sizeof(InstanceColorsCommand) == 8 &&
                  sizeof(ProjectionCommand) == 272 && sizeof(DepthStencilCommand) == 16 &&
                  sizeof(RenderMaskCommand) == 8,
              "command records have fixed sizes");

// Runs one command on the device; false when a render-mask test vetoes the
// draw. Unknown kinds and records shorter than their kind do nothing.
bool RunMaterialCommand(GraphicsDevice& device, const uint8_t* command, uint32_t size, ViewConstants& view,
                        const DrawInstance& instance);
// Runs the normal or the late part of a material's stream; false on a veto.
bool RunMaterialCommands(GraphicsDevice& device, DrawMaterial& material, ViewConstants& view, DrawInstance& instance);
bool RunLateMaterialCommands(GraphicsDevice& device, DrawMaterial& material, ViewConstants& view,
                             DrawInstance& instance);

// The float4 of the blend state's class to pixel register 211.
void UploadNeutralColor(GraphicsDevice& device, const BlendState* blend, const ViewConstants& view);
// The alpha-test texture of depth and shadow passes with its two scalars;
// when the material's transform block is live it is evaluated and its
// define mask written to defines.
void BindExtraTexture(GraphicsDevice& device, DrawMaterial& material, uint32_t stage, uint32_t pixelRegister,
                      uint32_t vertexRegister, const DrawInstance& instance, const ViewConstants& view,
                      uint64_t* defines);

// Helpers shared with the instance drawing: uploads through the device's
// staging blocks (first register and count recorded), and a sampler state
// applied only when the stage records another.
void StageVertexConstants(GraphicsDevice* device, uint32_t first, const float (*values)[4], uint32_t count);
void StagePixelConstants(GraphicsDevice* device, uint32_t first, const float (*values)[4], uint32_t count);
void ApplyStageSampler(GraphicsDevice* device, uint32_t stage, SamplerState* state);
// An instance's world matrix (its rows transposed back, fourth column
// (0, 0, 0, 1)).
void InstanceWorldMatrix(const DrawInstance& instance, float out[4][4]);

}  // namespace zev
