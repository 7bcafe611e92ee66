#pragma once
// The per-view constant block every render pass allocates (16-byte aligned)
// and fills: the view's matrices and masks, its depth-stencil states, shadow
// bias values and define masks, and what the material parameter commands
// read. The device layer sets up the base values; the renderer fills the
// rest per pass.
#include <cstdint>

#include "kernel/math/matrix44.h"

namespace zev {

class GfxTexture;
struct DepthStencilState;
struct RenderTargetSet;

// Bits of an instance's pass-flags word.
struct RendererPassMasks {
  uint32_t mu32_CullEnable = 0x4;
  uint32_t mu32_CullDirection = 0x8;
  uint32_t mu32_SecondKind = 0x4000;
  uint32_t mu32_ThirdKind = 0x1000000;
};
inline constexpr RendererPassMasks kRendererPassMasks{};

struct alignas(16) ViewConstants {
  // View flags.
  static constexpr uint32_t kInvertCulling = 1u << 0;
  static constexpr uint32_t kUploadObjectBlock = 1u << 1;
  static constexpr uint32_t kDirectionalShadow = 1u << 2;
  static constexpr uint32_t kDepthBiasShadow = 1u << 5;
  static constexpr uint32_t kVarianceShadow = 1u << 6;
  static constexpr uint32_t kOcclusionPass = 1u << 7;
  static constexpr uint32_t kSkipOccluded = 1u << 8;
  static constexpr uint32_t kTextureTableSize = 16;

  enum DepthStencilKind { kPlain = 0, kSecondKind = 1, kThirdKind = 2, kBothKinds = 3 };

  uint32_t mu32_RenderMask;
  uint32_t mu32_Flags;
  uint32_t mu32_Words[2];
  uint8_t mu8_TransformMode;
  uint8_t mu8_TransformExtra;
  float mf_PlanarScale;
  mth::Matrix44 m_View, m_ViewTransposed;
  mth::Matrix44 m_Projection, m_ProjectionTransposed;
  mth::Matrix44 m_Camera;  // row 3 is the eye position
  mth::Matrix44 m_CameraTransposed;
  mth::Matrix44 m_Auxiliary;
  // Per-view words copied from the renderer's view: the frame counter, the
  // view's twelve projection words (rectangle, centre, focal lengths, target
  // size, attached), the camera's far plane, the screen size and the main
  // viewport's target size (two pairs), and the size of the bound colour
  // target.
  static constexpr uint32_t kViewParameterWords = 12;
  uint32_t mu32_FrameWord;
  uint32_t mu32_ViewParameters[kViewParameterWords];
  float mf_Far;
  uint32_t mu32_Screen[4];
  uint32_t mu32_TargetSize[2];
  float mf_ViewDirection[3];
  float mf_ViewVector[4];
  // Shadow bias: point, directional, slope, and a value passed on x 0.2.
  float mf_ShadowBias[4];
  DepthStencilState* mp_DepthStencil[4];
  uint32_t mu32_Requested[4];  // define masks: vertex low, high, pixel low, high
  uint32_t mu32_Allowed[4];
  void* mp_Extra;  // owned, from the engine allocator

  // Read by the material parameter commands.
  uint32_t mu32_RequiredMask;
  uint32_t mu32_ExcludedMask;
  uint8_t mu8_CurrentSet;
  uint8_t mu8_SetCount;
  const RenderTargetSet* mp_Sets;
  GfxTexture* mp_Textures[kTextureTableSize];
  mth::Matrix44 m_MatrixA, m_MatrixB;
  float mf_Vector[3];
  float mf_Eye[3];
  float mf_Color[4];
  float mf_Scalar;

  // Base initialisation, right after a pass allocates the block. Flag bits
  // 13-31 belong to the pass: it hands in the word they come from.
  explicit ViewConstants(uint32_t passFlags = 0);
  void FreeExtra();

  // The depth-stencil state for an instance's pass-flags word: both kinds,
  // else the second kind, else the third kind, else the plain state; a
  // missing both-kinds state falls back to the second kind, a missing
  // third-kind state to the plain one.
  DepthStencilState* ChooseDepthStencil(uint32_t passFlags) const;
};

}  // namespace zev
