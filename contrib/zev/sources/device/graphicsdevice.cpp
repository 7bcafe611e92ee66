// The device object: construction, the defaults it makes at start-up,
// resource registration, shader and declaration creation, format checks.
#include "device/graphicsdevice.h"

#include <cstring>
#include <new>

#include "device/gfxresource.h"
#include "device/debugtext.h"
#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/vertexdeclaration.h"
#include "device/shadermanager.h"

namespace zev {

using namespace d3d9;

// Builds and tears down the object around the Direct3D device, and supplies the defaults, shader
// objects and format checks that other code starts from. The constructor attaches no Direct3D
// object, so the creation calls here return null, and the checks false, until m_pD3D and m_pDevice
// are set. Default states come from the device's state cache and default textures from
// CreateTexture; the device keeps both until its destructor drops them. The destructor ends by
// clearing the device pointer in the shared link, which may live on in other objects.
GraphicsDevice* g_pGfxDevice = nullptr;

// The query pool is raw memory: no entry is constructed, and mu32_QueryCount stays 0, so an entry
// must be filled before it is read.
GraphicsDevice::GraphicsDevice() {
  m_StateCache.Init();
  InitStateShadow();
  // Room for every query the pool may make, and a first free list.
  mp_Queries = static_cast<OcclusionQuery*>(
      ::operator new(sizeof(OcclusionQuery) * kMaxOcclusionQueries, std::nothrow));
  m_FreeQueries.Reserve(32);
  m_ResetCallbacks.Reserve(8);
}

namespace {

// Gives up one reference and deletes the declaration only when the count reaches 0, so other
// holders keep theirs. The caller's pointer is cleared either way, which makes a second call
// harmless.
void ReleaseDeclaration(VertexDeclaration*& declaration) {
  if (declaration && --declaration->ms16_RefCount <= 0) delete declaration;
  declaration = nullptr;
}

template <class T>
void ReleaseObject(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// Everything the device made goes, in an order in which nothing released
// later is still needed by what goes first.
GraphicsDevice::~GraphicsDevice() {
  if (mp_IdlePresenter) {
    mp_IdlePresenter->mu8_Stop = 1;
    mp_IdlePresenter->m_WakeUp.Set();
    mp_IdlePresenter->m_WakeUp.Destroy();
    delete mp_IdlePresenter;
    mp_IdlePresenter = nullptr;
  }
  DestroyDebugText();
  // The bound-declaration record is a plain pointer. It is cleared first when it names a quad
  // declaration, since the releases below may delete that object.
  if (m_pQuadDeclaration == m_pVertexDeclaration || m_pQuadVertexDeclaration == m_pVertexDeclaration) {
    m_pVertexDeclaration = nullptr;
  }
  ReleaseDeclaration(m_pQuadDeclaration);
  ReleaseDeclaration(m_pQuadVertexDeclaration);
  ReleaseObject(m_pQuadBuffer);
  DropState(m_pClearBlendState);
  DropState(m_pClearDepthStencilState);
  DropState(m_pDefaultDepthStencilState);
  DropState(m_pDefaultBlendState);
  DropState(m_pDefaultSamplerState);
  DropState(m_pShadowMapSamplerState);
  for (uint32_t i = 0; i < 8; ++i) {
    ReleaseObject(m_pDefaultVertexShaders[i]);
    ReleaseObject(m_pDefaultPixelShaders[i]);
  }
  // Textures: their unbinding puts the default sampler state back.
  ReleaseObject(m_pSubstituteTexture);
  ReleaseObject(m_pDefaultTexture);
  SafeRelease(m_pEventQuery);
  // The set holds plain pointers without references, so it is emptied before the default targets
  // it may name are dropped.
  m_CurrentSet = RenderTargetSet();
  DropDefaultRenderTargets();
  ReleaseObject(m_pReadbackTarget);
  // Frees only the list; the registered resources themselves are not released here.
  delete[] m_ppResources;
  m_ppResources = nullptr;
  mu32_ResourceCount = mu32_ResourceCapacity = 0;
  m_ResetCallbacks.Free();
  m_ZCopyBinding.Unregister();
  m_ZCopyLinearBinding.Unregister();
  delete m_pDeclarationCache;
  m_pDeclarationCache = nullptr;
  // The queries are released while the pool that stores their pointers still exists. The pool came
  // from ::operator new, so it goes back through ::operator delete and no destructors run.
  ReleaseOcclusionQueries();
  ::operator delete(mp_Queries);
  mp_Queries = nullptr;
  mu32_QueryCount = 0;
  m_FreeQueries.Free();
  SafeRelease(m_pDevice);
  SafeRelease(m_pD3D);
  // The shader system and the global define tables go with the device.
  ShaderManager::Destroy(*this);
  m_DefineTables.Free();
  for (ShaderBinding& binding : m_ClearBindings) binding.Unregister();
  for (ShaderBinding& binding : m_DefaultShaderBindings) binding.Unregister();
  m_StateCache.Free();
  // What outlives the device no longer reaches it.
  m_Link->device = nullptr;
}

// The returned pointer shares ownership of the link, not of the device, so a holder must test
// link->device before each use. A null device gives an empty pointer.
std::shared_ptr<DeviceLink> LinkOf(GraphicsDevice* device) { return device ? device->GetLink() : nullptr; }

bool GraphicsDevice::CreateDefaultStates() {
  DepthStencilStateDesc depth(1, 1);
  depth.SetDepthFunc(3);  // less or equal
  m_pDefaultDepthStencilState = m_StateCache.GetDepthStencilState(depth);
  m_pDefaultBlendState = m_StateCache.GetBlendState(BlendStateDesc());
  m_pDefaultSamplerState = m_StateCache.GetSamplerState(SamplerStateDesc());
  return m_pDefaultDepthStencilState && m_pDefaultBlendState && m_pDefaultSamplerState;
}

namespace {

// Writes four bytes at the start of the locked bits, so the texture must have a 32-bit format.
// Returns false for a null texture or a failed lock.
bool FillOneTexel(GfxTexture* texture, uint32_t colour) {
  if (!texture) return false;
  TextureLock lock;
  if (!texture->Lock(&lock)) return false;
  std::memcpy(lock.mp_Bits, &colour, sizeof(colour));
  texture->Unlock(0, 0);
  return true;
}

}  // namespace

bool GraphicsDevice::CreateDefaultTextures() {
  const TextureDesc desc = TextureDesc::Make(0, 1, 1, TextureFormat::kA8R8G8B8, 1);
  // Only a missing texture is created, so a repeated call keeps the existing ones and just refills
  // them. In A8R8G8B8, 0xFFFF0000 reads as alpha FF, red FF, green 00, blue 00.
  if (!m_pSubstituteTexture) m_pSubstituteTexture = CreateTexture(desc);
  if (!m_pDefaultTexture) m_pDefaultTexture = CreateTexture(desc);
  const bool white = FillOneTexel(m_pSubstituteTexture, 0xFFFFFFFFu);
  const bool red = FillOneTexel(m_pDefaultTexture, 0xFFFF0000u);
  return white && red;
}

// Adding does not look for duplicates: a resource added twice has two entries, and each removal
// takes out one. Removing an unlisted resource does nothing. From empty, the capacity runs 8, 10,
// 12, 15, 18.
void GraphicsDevice::RegisterResource(GfxResource* resource, uint32_t add) {
  if (add) {
    if (mu32_ResourceCount == mu32_ResourceCapacity) {
      // Grows by a quarter, to 8 when empty; a list that cannot grow drops
      // the entry.
      uint32_t capacity = mu32_ResourceCapacity ? mu32_ResourceCapacity + mu32_ResourceCapacity / 4 : 8;
      GfxResource** grown = new (std::nothrow) GfxResource*[capacity];
      // The old list is still intact here, so a failed allocation loses only the new entry.
      if (!grown) return;
      if (m_ppResources) std::memcpy(grown, m_ppResources, sizeof(GfxResource*) * mu32_ResourceCount);
      delete[] m_ppResources;
      m_ppResources = grown;
      mu32_ResourceCapacity = capacity;
    }
    m_ppResources[mu32_ResourceCount++] = resource;
    return;
  }
  for (uint32_t i = 0; i < mu32_ResourceCount; ++i) {
    if (m_ppResources[i] == resource) {
      // The last entry fills the gap, so order is not kept: removing B from A, B, C, D leaves A,
      // D, C.
      m_ppResources[i] = m_ppResources[--mu32_ResourceCount];
      return;
    }
  }
}

// The byte code carries its own end token, so no length is passed. The caller owns the returned
// reference. On failure the size is left untouched.
IDirect3DPixelShader9* GraphicsDevice::CreatePixelShader(const void* byteCode, uint32_t* size) {
  IDirect3DPixelShader9* shader = nullptr;
  if (!m_pDevice || FAILED(m_pDevice->CreatePixelShader(static_cast<const DWORD*>(byteCode), &shader))) return nullptr;
  if (size) {
    UINT bytes = 0;
    // With a null buffer, GetFunction only reports the byte count.
    shader->GetFunction(nullptr, &bytes);
    *size = bytes;
  }
  return shader;
}

IDirect3DVertexShader9* GraphicsDevice::CreateVertexShader(const void* byteCode, uint32_t* size) {
  IDirect3DVertexShader9* shader = nullptr;
  if (!m_pDevice || FAILED(m_pDevice->CreateVertexShader(static_cast<const DWORD*>(byteCode), &shader))) {
    return nullptr;
  }
  if (size) {
    UINT bytes = 0;
    shader->GetFunction(nullptr, &bytes);
    *size = bytes;
  }
  return shader;
}

// The element array must end with D3DDECL_END, as Direct3D reads it up to that marker.
IDirect3DVertexDeclaration9* GraphicsDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements) {
  IDirect3DVertexDeclaration9* declaration = nullptr;
  if (!m_pDevice || FAILED(m_pDevice->CreateVertexDeclaration(elements, &declaration))) return nullptr;
  return declaration;
}

bool GraphicsDevice::CheckFormatSupport(uint32_t formatKind, D3DRESOURCETYPE type, uint32_t usageBits) {
  // The position in this table is the bit number callers pass, so reordering it changes their
  // requests. For example, usageBits 0x9 sets bits 0 and 3 and asks for D3DUSAGE_RENDERTARGET and
  // D3DUSAGE_DEPTHSTENCIL together; bits above 5 are ignored.
  static constexpr DWORD kUsages[6] = {D3DUSAGE_RENDERTARGET,   D3DUSAGE_QUERY_FILTER,
                                       D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DUSAGE_DEPTHSTENCIL,
                                       D3DUSAGE_DYNAMIC,        D3DUSAGE_AUTOGENMIPMAP};
  // Only the Direct3D object is needed, so formats can be checked before m_pDevice exists.
  if (!m_pD3D) return false;
  DWORD usage = 0;
  for (uint32_t bit = 0; bit < 6; ++bit) {
    if (usageBits & (1u << bit)) usage |= kUsages[bit];
  }
  return SUCCEEDED(
      m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, m_BackBufferFormat, usage, type, FormatOfKind(formatKind)));
}

bool GraphicsDevice::CheckTextureFormat(uint32_t formatKind, uint32_t usageBits) {
  return CheckFormatSupport(formatKind, D3DRTYPE_TEXTURE, usageBits);
}

bool GraphicsDevice::CheckCubeTextureFormat(uint32_t formatKind, uint32_t usageBits) {
  return CheckFormatSupport(formatKind, D3DRTYPE_CUBETEXTURE, usageBits);
}

// Asks the device directly instead of reading m_Caps, so the answer does not depend on those
// stored capabilities having been filled.
bool GraphicsDevice::SupportsVolumeTextures() {
  D3DCAPS9 caps{};
  return m_pDevice && SUCCEEDED(m_pDevice->GetDeviceCaps(&caps)) && (caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP);
}

}  // namespace zev
