/*
 * Prepares and frees the three state tables, giving each an empty key that marks its free slots,
 * so no descriptor looked up may equal that key.
 */
#include "device/renderstatecache.h"

namespace zev {

namespace {

template <class Desc>
Desc AllOnes(Desc desc) {
  std::memset(static_cast<void*>(&desc), 0xFF, sizeof(Desc));
  return desc;
}

}  // namespace

bool RenderStateCache::Init() {
  BlendStateDesc blendEmpty;
  blendEmpty.mu32_Word0 = 0;
  blendEmpty.mu32_Word1 = 0;
  const bool blend = m_BlendStates.Init(blendEmpty);
  const bool depth = m_DepthStencilStates.Init(AllOnes(DepthStencilStateDesc(0, 0)));
  const bool sampler = m_SamplerStates.Init(AllOnes(SamplerStateDesc()));
  // All three tables have been tried by here, even after a failure.
  return blend && depth && sampler;
}

void RenderStateCache::Free() {
  m_BlendStates.Free();
  m_DepthStencilStates.Free();
  m_SamplerStates.Free();
}

}  // namespace zev
