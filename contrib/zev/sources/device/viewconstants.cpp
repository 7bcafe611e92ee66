// Base initialisation of a view's constant block.
#include "device/viewconstants.h"

#include "kernel/mem/allocatorinterface.h"

namespace zev {

ViewConstants::ViewConstants(uint32_t passFlags) {
  mu32_RenderMask = 0;
  // Keeps bits 13 to 31 of the pass word and drops the low 13, where the view flags live: 0x2005
  // becomes 0x2000, and with kDepthBiasShadow (0x20) the result is 0x2020.
  mu32_Flags = (passFlags & ~0x1FFFu) | kDepthBiasShadow;
  mu8_TransformMode = 2;
  mu8_TransformExtra = 0;
  mu32_Words[0] = mu32_Words[1] = 0;
  mf_PlanarScale = 0.0f;
  m_View.SetIdentity();
  m_ViewTransposed.SetIdentity();
  m_Projection.SetIdentity();
  m_ProjectionTransposed.SetIdentity();
  m_Camera.SetIdentity();
  m_CameraTransposed.SetIdentity();
  m_Auxiliary.SetIdentity();
  mu32_FrameWord = 0;
  for (uint32_t& word : mu32_ViewParameters) word = 0;
  mf_Far = 0.0f;
  for (uint32_t& word : mu32_Screen) word = 0;
  mu32_TargetSize[0] = mu32_TargetSize[1] = 0;
  for (float& value : mf_ViewDirection) value = 0.0f;
  for (float& value : mf_ViewVector) value = 0.0f;
  for (float& value : mf_ShadowBias) value = 0.0f;
  for (DepthStencilState*& state : mp_DepthStencil) state = nullptr;
  for (uint32_t& word : mu32_Requested) word = 0;
  // Unlike the requested masks, which start at zero, the allowed masks start with all bits set.
  for (uint32_t& word : mu32_Allowed) word = 0xFFFFFFFFu;
  mp_Extra = nullptr;
  mu32_RequiredMask = mu32_ExcludedMask = 0;
  mu8_CurrentSet = 0;
  mu8_SetCount = 0;
  mp_Sets = nullptr;
  for (GfxTexture*& texture : mp_Textures) texture = nullptr;
  m_MatrixA.SetIdentity();
  m_MatrixB.SetIdentity();
  for (float& value : mf_Vector) value = 0.0f;
  for (float& value : mf_Eye) value = 0.0f;
  for (float& value : mf_Color) value = 0.0f;
  mf_Scalar = 0.0f;
}

// The pointer is cleared in either case, so a second call does nothing.
void ViewConstants::FreeExtra() {
  if (mp_Extra) {
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(mp_Extra);
  }
  mp_Extra = nullptr;
}

// The result can be null: the four states start out null, and the second kind has no fallback to
// the plain state. For a word with 0x4000 and 0x1000000 set, the both-kinds state is tried first,
// then the second kind; the third kind is not looked at.
DepthStencilState* ViewConstants::ChooseDepthStencil(uint32_t passFlags) const {
  const bool second = (passFlags & kRendererPassMasks.mu32_SecondKind) != 0;
  const bool third = (passFlags & kRendererPassMasks.mu32_ThirdKind) != 0;
  if (second && third) return mp_DepthStencil[kBothKinds] ? mp_DepthStencil[kBothKinds] : mp_DepthStencil[kSecondKind];
  if (second) return mp_DepthStencil[kSecondKind];
  if (third) return mp_DepthStencil[kThirdKind] ? mp_DepthStencil[kThirdKind] : mp_DepthStencil[kPlain];
  return mp_DepthStencil[kPlain];
}

}  // namespace zev
