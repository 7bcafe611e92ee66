// Instance drawing for the geometry, depth and shadow passes.
#include "device/instancedrawer.h"

#include <cstring>
#include <new>

#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "device/viewconstants.h"
#include "kernel/math/matrix44.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

using namespace d3d9;


namespace {

constexpr uint32_t kPacketRegister = 54;
// The packet's register 54 is followed by the object block's arrays, which reach from 55 to 97 at
// most, so constants starting at 102 overlap neither.
constexpr uint32_t kInstanceConstantRegister = 102;
constexpr uint32_t kBlockTextureStage = 13;
// The enable word has 32 bits. Ranges from index 32 on have no bit and count as enabled, and the
// test for this also keeps the shifts below 32, beyond which they are undefined.
constexpr uint32_t kMaxRangeBits = 32;

// The low half goes to the first word. A mask with bit 33 set therefore sets bit 1 of words[1]. Of
// the four define words the first two are the vertex pair and the last two the pixel pair, so a
// caller passes words + 2 to reach the pixel side.
void OrMask(uint32_t words[2], uint64_t mask) {
  words[0] |= static_cast<uint32_t>(mask);
  words[1] |= static_cast<uint32_t>(mask >> 32);
}

// N: the instance's three rows and (0, 0, 0, 1).
mth::Matrix44 RowsMatrix(const DrawInstance& instance) {
  // The translation sits in the fourth column here, the transpose of the layout of the view's
  // m_View and m_Camera, which keep it in the fourth row. Mixing the two without a transpose gives
  // wrong positions.
  mth::Matrix44 n;
  std::memcpy(n.m, instance.m_Rows, sizeof(instance.m_Rows));
  n.m[3][0] = n.m[3][1] = n.m[3][2] = 0.0f;
  n.m[3][3] = 1.0f;
  return n;
}

// Transposed projection x transposed view x N.
mth::Matrix44 WorldViewProjection(const ViewConstants& view, const DrawInstance& instance) {
  // Because the factors are transposed, they multiply in reverse order, and each row of the result
  // can go straight into one register for a dot product with the position.
  mth::Matrix44 viewProjection, out;
  viewProjection.Multiply(view.m_ProjectionTransposed, view.m_ViewTransposed);
  out.Multiply(viewProjection, RowsMatrix(instance));
  return out;
}

// Multiplies a row vector by a matrix. The row is read again for each component of out, so the two
// must not overlap.
void RowTimes(const float row[4], const mth::Matrix44& m, float out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = row[0] * m.m[0][k] + row[1] * m.m[1][k] + row[2] * m.m[2][k] + row[3] * m.m[3][k];
}

// Register 4: the 64-bit parameter and its flags word, bit for bit.
void ParameterRegister(const DrawInstance& instance, float out[4]) {
  // The words are low half, high half, flags and flags again. They are copied as bytes because a
  // conversion to float would round large integers and lose bits.
  const uint32_t words[4] = {static_cast<uint32_t>(instance.mu64_Parameter),
                             static_cast<uint32_t>(instance.mu64_Parameter >> 32), instance.mu32_ParameterFlags,
                             instance.mu32_ParameterFlags};
  std::memcpy(out, words, sizeof(words));
}

bool MaterialFlag(const DrawMaterial& material, uint8_t flag) { return (material.mu8_Flags & flag) != 0; }

// Whether a material is alpha-tested in the depth and shadow passes: one
// with an extra texture always is, and binds it (its scalar going to the
// pass's vertex register) with the transform defines it needs.
bool PrepareAlphaTest(GraphicsDevice& device, DrawMaterial& material, uint32_t vertexRegister,
                      const DrawInstance& instance, const ViewConstants& view, uint32_t words[4]) {
  // Without an extra texture nothing is bound and the words stay as they are. With one, its
  // defines go into the vertex pair alone, and the caller must select its technique after this
  // call so that they count.
  if (!material.mp_ExtraTexture) return MaterialFlag(material, DrawMaterial::kAlphaTested);
  uint64_t defines = 0;
  BindExtraTexture(device, material, 0, 0, vertexRegister, instance, view, &defines);
  OrMask(words, defines);
  return true;
}

// Bind, rebind and set the pair with the define words.
void BindWithArgs(GraphicsDevice& device, ShaderManager* shaders, ShaderBinding& binding, uint32_t effect,
                  uint32_t technique, const uint32_t words[4]) {
  // The shader pointers are read from the binding after Bind and Rebind have run for these words;
  // reading them earlier could set the pair of a previous permutation.
  binding.Bind(shaders, effect, technique, words[0], words[1], words[2], words[3]);
  ShaderBinding::Rebind(&binding, device);
  device.SetShadersArgs(binding.m_pVertexShader, binding.m_pPixelShader, words[0], words[1], words[2], words[3], 0, 0,
                        0);
}

// Sends the transform block's rows for the instance and view; the planar
// defines they ask for.
uint64_t UploadUVRows(GraphicsDevice& device, UVTransformBlock& block, const ViewConstants& view,
                      const DrawInstance& instance) {
  float reference[4][4];
  std::memcpy(reference, view.m_View.m, sizeof(reference));
  return block.Upload(&device, instance.m_Rows, reference, view.mf_PlanarScale);
}

}  // namespace

// Lists use fixed groups per primitive, while strips share elements and need one or two extra.
// Four primitives take 12 elements for kind 0, 8 for kind 1, 6 for kinds 4 and 7, and 5 for kind
// 5.
uint32_t ElementsFromPrimitives(uint32_t kind, uint32_t n) {
  switch (kind) {
    case 0: return 3 * n;
    case 1: return 2 * n;
    case 4: case 7: return n + 2;
    case 5: return n + 1;
    default: return n;  // point lists, and the kinds no draw accepts
  }
}

// The inverse of ElementsFromPrimitives; the divisions drop an incomplete last primitive, so 14
// elements of kind 0 give 4. The subtraction is unsigned, so n must be at least 2 for kinds 4 and
// 7 and at least 1 for kind 5.
uint32_t PrimitivesFromElements(uint32_t kind, uint32_t n) {
  switch (kind) {
    case 0: return n / 3;
    case 1: return n / 2;
    case 4: case 7: return n - 2;
    case 5: return n - 1;
    default: return n;
  }
}

// The memory comes from the kernel's allocator and the object is built in place, so it has to go
// back through InstanceDrawer_Destroy and not through delete. The result is null when there is no
// allocator or no memory.
InstanceDrawer* InstanceDrawer_Create() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  void* block = allocator ? allocator->AllocAligned(sizeof(InstanceDrawer), alignof(InstanceDrawer)) : nullptr;
  return block ? new (block) InstanceDrawer() : nullptr;
}

void InstanceDrawer_Destroy(InstanceDrawer* drawer) {
  if (!drawer) return;
  // Placement new needs this explicit destructor call, and it must come before the memory is
  // returned, since it still reads the slots and the sampler.
  drawer->~InstanceDrawer();
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeAligned(drawer);
}

InstanceDrawer::~InstanceDrawer() {
  DropState(mp_BlockSampler);
  // The bindings are members of the drawer, so each is unregistered before its storage goes away.
  for (TechniqueSlot& slot : m_Slots) slot.m_Binding.Unregister();
}

void InstanceDrawer::CreateSamplerStates() {
  // Needs the shader device to be set first. Calling it again is harmless, as the sampler already
  // held is kept.
  if (mp_BlockSampler || !mp_ShaderDevice) return;
  SamplerStateDesc desc;
  desc.mu8_Filter = 6;
  mp_BlockSampler = mp_ShaderDevice->SamplerStateFor(desc);
}

ShaderManager* InstanceDrawer::Shaders() const { return mp_ShaderDevice ? mp_ShaderDevice->Shaders() : nullptr; }

void InstanceDrawer::FindTechniques() {
  ShaderManager* manager = Shaders();
  if (!manager) return;
  // 255 marks an effect not found yet, so calling this again retries the missing ones and leaves
  // resolved ones alone. The slots are filled when their effect is found.
  if (mu8_DepthEffect == 255) {
    mu8_DepthEffect = manager->FindEffect("core/zPrepass.fx");
    if (mu8_DepthEffect != 255) {
      // The slot index is kFast plus the position in this list, so the order of the names must
      // match the order of the slot enumerators.
      const char* names[] = {"tech_Fast", "tech_Mask"};
      for (uint32_t i = 0; i < 2; ++i) {
        m_Slots[kFast + i].mu8_Effect = mu8_DepthEffect;
        m_Slots[kFast + i].mu8_Technique = manager->FindTechnique(mu8_DepthEffect, names[i]);
      }
      mu64_DepthAtlas = manager->FindDefine(mu8_DepthEffect, "USE_ATLAS");
      mu64_DepthUVTransform = manager->FindDefine(mu8_DepthEffect, "USE_UV_TRANSFORM");
    }
  }
  if (mu8_ShadowEffect == 255) {
    mu8_ShadowEffect = manager->FindEffect("lighting/shadowMap.fx");
    if (mu8_ShadowEffect != 255) {
      // As above, these names follow the order of the slots from kShadowMap on; BindShadowSlot
      // relies on it when it picks a variant from the view's flags.
      const char* names[] = {"tech_ShadowMap", "tech_ShadowMapDB", "tech_ShadowMapVSM"};
      for (uint32_t i = 0; i < 3; ++i) {
        m_Slots[kShadowMap + i].mu8_Effect = mu8_ShadowEffect;
        m_Slots[kShadowMap + i].mu8_Technique = manager->FindTechnique(mu8_ShadowEffect, names[i]);
      }
      mu64_ShadowUseMask = manager->FindDefine(mu8_ShadowEffect, "USE_MASK");
      mu64_ShadowAtlas = manager->FindDefine(mu8_ShadowEffect, "USE_ATLAS");
      mu64_ShadowUVTransform = manager->FindDefine(mu8_ShadowEffect, "USE_UV_TRANSFORM");
    }
  }
  // Shaders() returned a manager, which it does only with a device, so the dereference holds here.
  UVTransform_FindPlanarDefines(*mp_ShaderDevice, manager);
}

// ---- instance setup

bool InstanceDrawer::Setup(Pass pass, ViewConstants& view, DrawInstance& instance, uint32_t fullDeclaration) {
  GraphicsDevice* device = mp_ShaderDevice;
  DrawPacket* packet = instance.mp_Packet;
  // A detached instance has nothing to draw until its owner attaches it.
  if (!device || !packet) return false;
  // Occlusion is tested in the geometry pass alone; the depth and shadow passes still draw a
  // hidden instance. Just a result of exactly zero skips it.
  if (pass == Pass::kGeometry && (view.mu32_Flags & ViewConstants::kSkipOccluded) &&
      instance.mu16_Query != DrawInstance::kNoQuery && device->GetOcclusionResult(instance.mu16_Query, 0) == 0) {
    return false;
  }
  // Every stream the instance needs must have a device slot: the packet's,
  // the instance's records and the instancing stream.
  const uint32_t instanced = instance.mu16_RecordCount ? 1 : 0;
  // A packet with 3 streams, 2 instance records and instancing needs 6 slots. The test comes
  // before any stream is set, so a refused instance leaves the device's streams as they were.
  if (uint32_t{packet->mu8_StreamCount} + instance.mu8_StreamCount + instanced > GraphicsDevice::kStreams) return false;

  // Only the far depth changes and the rest of the viewport is kept. It is not restored after the
  // draw: each later instance compares its own value here and sets it when it differs.
  if (instance.mf_MaxDepth != device->GetViewport().mf_MaxZ) {
    Viewport viewport = device->GetViewport();
    viewport.mf_MaxZ = instance.mf_MaxDepth;
    device->SetViewport(viewport);
  }
  // The callback runs before the declaration, streams and constants are set, so whatever it
  // changes among those is replaced by the instance's own.
  if (pass == Pass::kGeometry && instance.mp_Callback) instance.mp_Callback->OnDraw();

  // The full vertex layout is needed where a material's own shaders may run. Other depth and
  // shadow draws use the position declaration, unless the caller asks for the full one with
  // exactly 1.
  const bool full = pass == Pass::kGeometry || (instance.mu32_Flags & DrawInstance::kOwnShaders) || fullDeclaration == 1;
  if (full) {
    device->SetVertexDeclaration(instance.mp_Declaration, instance.mu32_DeclarationWord);
    if (packet->mp_Indices) device->SetIndices(packet->mp_Indices);
  } else {
    device->SetVertexDeclaration(instance.mp_PositionDeclaration, instance.mu32_DeclarationWord);
    // DrawRanges tests the same reset flag before drawing the leading ranges as one block, so the
    // index buffer chosen here and the ranges drawn there must go on agreeing.
    if (packet->mp_SecondIndices && (instance.mu8_BlockFlags & DrawInstance::kWasReset)) {
      device->SetIndices(packet->mp_SecondIndices);
    } else if (packet->mp_Indices) {
      device->SetIndices(packet->mp_Indices);
    }
  }

  // The slot number runs on through both loops. With 2 packet streams and 3 instance records, the
  // records take slots 2 to 4 and the instancing stream takes slot 5.
  uint32_t stream = 0;
  for (; stream < packet->mu8_StreamCount; ++stream) {
    const DrawStream& s = packet->Streams()[stream];
    device->SetStreamSource(stream, s.mp_Buffer, s.mu32_Stride, s.mu32_Offset);
  }
  for (uint32_t i = 0; i < instance.mu8_StreamCount; ++i, ++stream) {
    const DrawStreamRecord& record = instance.StreamRecords()[i];
    // A record disabled for the depth and shadow passes still uses up its slot number, so the
    // streams after it keep the positions that the vertex declaration expects.
    if (pass == Pass::kGeometry || record.mu8_Enable) {
      device->SetStreamSource(stream, record.mp_Buffer, record.mu32_Stride, record.mu32_Offset);
    }
  }
  if (instance.mu16_RecordCount) {
    // Here stream is the first slot after the vertex data, which is where the per-instance records
    // go. The other branch turns instancing off, since a repeat count left by an earlier instance
    // would affect this draw.
    device->ResetStreamFrequenciesAbove(stream);
    device->SetInstanceStream(instance.mu16_RecordCount, stream, instance.mp_InstanceBuffer, sizeof(DrawInstanceRecord),
                              instance.mu32_InstanceOffset);
    device->BeginInstancing();
  } else {
    device->ResetInstancing();
  }

  const float register54[1][4] = {{packet->mf_Register54[0], packet->mf_Register54[1], packet->mf_Register54[2],
                                   packet->mf_Register54[3]}};
  StageVertexConstants(device, kPacketRegister, register54, 1);
  // The view decides from the instance's pass flags; a null answer leaves the current
  // depth-stencil state in place.
  if (DepthStencilState* state = view.ChooseDepthStencil(instance.mu32_PassFlags)) device->SetDepthStencilState(state);

  // The passes share registers from 0 up but lay out the later ones differently, so the upload has
  // to match the pass whose shaders will be bound.
  switch (pass) {
    case Pass::kGeometry: UploadTransforms(view, instance); break;
    case Pass::kDepth: UploadDepthTransforms(view, instance); break;
    case Pass::kShadow: UploadShadowTransforms(view, instance); break;
  }
  if (pass == Pass::kGeometry && (view.mu32_Flags & ViewConstants::kUploadObjectBlock) && instance.ObjectBlock()) {
    UploadObjectBlock(instance);
  }
  // The first constant is addressed directly, so the count is tested first; an instance without
  // constants may have no such element.
  if (instance.mu8_ConstantCount) {
    device->SetVertexShaderConstants(kInstanceConstantRegister, &instance.Constants()[0][0], instance.mu8_ConstantCount);
  }
  if (instance.mu8_VertexTextureMode == 1) {
    device->SetVertexTexture(0, instance.mp_VertexTexture);
    if (instance.mp_VertexSampler) {
      device->SetVertexSamplerObject(0, instance.mp_VertexSampler);
    }
  } else if (instance.mu8_VertexTextureMode == 2) {
    // Mode 2 uses the fixed stream slot 3 and runs after the loops above, so it replaces anything
    // they bound there.
    device->SetStreamSource(3, instance.mp_Stream3, instance.mu8_Stream3Stride, instance.mu32_Stream3Offset);
  }
  if (pass == Pass::kGeometry) {
    for (uint32_t i = 0; i < instance.mu8_TextureCount; ++i) {
      const DrawTextureBinding& binding = instance.Textures()[i];
      // Stages the device does not have are skipped rather than passed on; the remaining textures
      // are still bound.
      if (binding.mu32_Stage >= GraphicsDevice::kPixelStages) continue;
      device->SetTexture(binding.mu32_Stage, binding.mp_Texture);
      ApplyStageSampler(device, binding.mu32_Stage, binding.mp_Sampler);
    }
  }
  return true;
}

void InstanceDrawer::UploadTransforms(const ViewConstants& view, const DrawInstance& instance) {
  GraphicsDevice* device = mp_ShaderDevice;
  float r[10][4];
  mth::Matrix44 wvp;
  if (view.mu8_TransformMode == 7) {
    mth::Matrix44 viewOnly = view.m_View, product;
    // Mode 7 drops the view's translation and leaves out the instance's matrix, so the geometry
    // turns with the view but stays centred on the camera.
    viewOnly.m[3][0] = viewOnly.m[3][1] = viewOnly.m[3][2] = 0.0f;
    viewOnly.m[3][3] = 1.0f;
    product.Multiply(viewOnly, view.m_Projection);
    for (int i = 0; i < 4; ++i) {
      // The product was built in the row-vector layout, so it is transposed to match the registers
      // that WorldViewProjection fills in the other modes.
      for (int k = 0; k < 4; ++k) wvp.m[i][k] = product.m[k][i];
    }
  } else {
    wvp = WorldViewProjection(view, instance);
  }
  std::memcpy(r, wvp.m, sizeof(wvp.m));
  ParameterRegister(instance, r[4]);
  // Unpacks four bytes, lowest first, to the range 0 to 1. For 0xFF800000 register 5 becomes 0, 0,
  // about 0.502 and 1.
  for (int k = 0; k < 4; ++k) r[5][k] = static_cast<float>((instance.mu32_User >> (8 * k)) & 0xFF) / 255.0f;
  device->SetVertexShaderConstants(0, &r[0][0], 6);
  // Registers 0 to 5 are common to all modes; what follows from 6 depends on the mode. Modes not
  // listed, 7 among them, send nothing more, and the registers keep earlier values.
  switch (view.mu8_TransformMode) {
    case 3:
    case 4: {
      mth::Matrix44 viewRows;
      // Gives instance-to-view rows. Three are sent, so a shader gets a view-space position from
      // three dot products.
      viewRows.Multiply(view.m_ViewTransposed, RowsMatrix(instance));
      device->SetVertexShaderConstants(6, &viewRows.m[0][0], 3);
      break;
    }
    case 5:
      // The three instance rows fill r[6] to r[8], and the camera's position follows in r[9], so
      // one call sends all four.
      std::memcpy(r[6], instance.m_Rows, sizeof(instance.m_Rows));
      r[9][0] = view.m_Camera.m[3][0], r[9][1] = view.m_Camera.m[3][1], r[9][2] = view.m_Camera.m[3][2];
      r[9][3] = 0.0f;
      device->SetVertexShaderConstants(6, &r[6][0], 4);
      break;
    case 6:
      device->SetVertexShaderConstants(6, &instance.m_Rows[0][0], 3);
      break;
    default:
      break;
  }
}

void InstanceDrawer::UploadDepthTransforms(const ViewConstants& view, const DrawInstance& instance) {
  float r[6][4] = {};
  const mth::Matrix44 wvp = WorldViewProjection(view, instance);
  std::memcpy(r, wvp.m, sizeof(wvp.m));
  ParameterRegister(instance, r[4]);
  // Register 5 is part of the upload but carries nothing in this pass: zero.
  mp_ShaderDevice->SetVertexShaderConstants(0, &r[0][0], 6);
}

void InstanceDrawer::UploadShadowTransforms(const ViewConstants& view, const DrawInstance& instance) {
  float r[7][4];
  const mth::Matrix44 n = RowsMatrix(instance);
  mth::Matrix44 wvp = WorldViewProjection(view, instance);
  std::memcpy(r, wvp.m, sizeof(wvp.m));
  ParameterRegister(instance, r[4]);
  // The variance form ends at register 5, with the view vector in it. r[6] is not filled on this
  // path, which is why six registers are sent and not seven.
  if (view.mu32_Flags & ViewConstants::kVarianceShadow) {
    std::memcpy(r[5], view.mf_ViewVector, 16);
    mp_ShaderDevice->SetVertexShaderConstants(0, &r[0][0], 6);
    return;
  }
  // Folding the instance matrix into the auxiliary row lets the shader take one dot product with
  // the untransformed position and get the value the row would give for the world position.
  RowTimes(view.m_Auxiliary.m[2], n, r[5]);
  if (!(view.mu32_Flags & ViewConstants::kDepthBiasShadow)) {
    std::memcpy(r[6], view.mf_ViewVector, 16);
  } else {
    mth::Matrix44 world, inverse;
    for (int i = 0; i < 4; ++i) {
      // Transposing N moves the translation into the fourth row, the layout that a row vector
      // times the inverse needs below.
      for (int k = 0; k < 4; ++k) world.m[i][k] = n.m[k][i];
    }
    inverse.InvertAffine(world);
    float source[4];
    // The last component decides whether translation counts: 0 for a direction, 1 for a position.
    // For an instance moved by (10, 0, 0) without rotation, a camera at (12, 0, 0) becomes (2, 0,
    // 0), while a direction is unchanged.
    if (view.mu32_Flags & ViewConstants::kDirectionalShadow) {
      source[0] = view.mf_ViewDirection[0], source[1] = view.mf_ViewDirection[1];
      source[2] = view.mf_ViewDirection[2], source[3] = 0.0f;
    } else {
      source[0] = view.m_Camera.m[3][0], source[1] = view.m_Camera.m[3][1], source[2] = view.m_Camera.m[3][2];
      source[3] = 1.0f;
    }
    RowTimes(source, inverse, r[6]);
  }
  mp_ShaderDevice->SetVertexShaderConstants(0, &r[0][0], 7);
}

void InstanceDrawer::UploadObjectBlock(DrawInstance& instance) {
  GraphicsDevice* device = mp_ShaderDevice;
  DrawObjectBlock* block = instance.ObjectBlock();
  // The counts are clamped to the arrays the block holds.
  const uint32_t a = block->mu8_CountA < 3 ? block->mu8_CountA : 3;
  const uint32_t b = block->mu8_CountB < 6 ? block->mu8_CountB : 6;
  const uint32_t d = block->mu8_CountD < 2 ? block->mu8_CountD : 2;
  const int32_t ints[3][4] = {{block->mu8_CountA, 0, 1, 0}, {block->mu8_CountB, 0, 1, 0}, {block->mu8_CountC, 0, 1, 0}};
  device->SetVertexShaderConstantsInt(0, &ints[0][0], 3);
  if (a) {
    // Each A array has a fixed place of three registers whatever the count is. With a at 2, the
    // second array fills 58 and 59 and leaves 60 as it was.
    for (uint32_t i = 0; i < 3; ++i) device->SetVertexShaderConstants(55 + 3 * i, &block->m_ArraysA[i][0][0], a);
  }
  if (b) {
    // The four B arrays are spaced six registers apart in the same way, from 64 to 87, so a
    // smaller count does not shift the arrays behind it.
    for (uint32_t i = 0; i < 4; ++i) device->SetVertexShaderConstants(64 + 6 * i, &block->m_ArraysB[i][0][0], b);
  }
  if (d) {
    // An item takes five registers, so two items end at 97. Their textures go to stages 13 and 14
    // and share the one sampler that CreateSamplerStates makes.
    device->SetVertexShaderConstants(88, &block->m_Items[0][0], 5 * d);
    for (uint32_t j = 0; j < d; ++j) {
      device->SetTexture(kBlockTextureStage + j, block->mp_Textures[j]);
      ApplyStageSampler(device, kBlockTextureStage + j, mp_BlockSampler);
    }
  }
}

// ---- cull mode and binds

void InstanceDrawer::SetCullMode(uint32_t passFlags, uint32_t noCulling, uint32_t invert) {
  uint8_t state = 0;
  // State 0 is no culling, and 1 and 2 are the two directions. With the direction bit set, invert
  // 0 gives 1 and invert 1 gives 2; with it clear, the results swap.
  if ((passFlags & kRendererPassMasks.mu32_CullEnable) && !noCulling) {
    const uint32_t f = (passFlags & kRendererPassMasks.mu32_CullDirection) ? 1 : 0;
    state = f == invert ? 2 : 1;
  }
  GraphicsDevice* device = mp_ShaderDevice;
  // The state is compared first because DrawRanges calls this for each binding it draws, mostly
  // with nothing to change.
  if (state == device->GetCullMode()) return;
  device->SetCullState(state);
}

bool InstanceDrawer::BindMaterial(DrawMaterial& material, const uint32_t combined[4], ViewConstants& view,
                                  DrawInstance& instance, uint32_t argsForm) {
  GraphicsDevice* device = mp_ShaderDevice;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&material);
  // Asks for the rest of the record in steps of 64 bytes before its trailing arrays are read. A
  // size of 200 fetches offsets 64, 128 and 192; the first block is being read already.
  for (uint32_t offset = 64; offset < material.mu32_Size; offset += 64) __builtin_prefetch(bytes + offset);
  if (material.mp_BlendState) {
    device->SetBlendState(material.mp_BlendState);
    // The neutral colour depends on the blend state, so it is uploaded together with it. A
    // material without a blend state keeps both from before.
    UploadNeutralColor(*device, material.mp_BlendState, view);
  }
  for (uint32_t i = 0; i < material.mu8_TextureCount; ++i) {
    const DrawTextureBinding& binding = material.Textures()[i];
    if (binding.mu32_Stage >= GraphicsDevice::kPixelStages) continue;
    device->SetTexture(binding.mu32_Stage, binding.mp_Texture);
    ApplyStageSampler(device, binding.mu32_Stage, binding.mp_Sampler);
  }
  if (material.mu8_VertexCount) {
    device->SetVertexShaderConstants(material.mu8_FirstVertexRegister, &material.VertexConstants()[0][0],
                                     material.mu8_VertexCount);
  }
  if (material.mu8_PixelCount) {
    device->SetPixelShaderConstants(material.mu8_FirstPixelRegister, &material.PixelConstants()[0][0],
                                    material.mu8_PixelCount);
  }
  // The entries are booleans for the vertex shader and the bools below are for the pixel shader;
  // each kind has its own first register and count.
  if (material.mu8_EntryCount) {
    device->SetVertexShaderConstantsBool(material.mu8_FirstEntryRegister, material.Entries(), material.mu8_EntryCount);
  }
  if (material.mu8_BoolCount) {
    device->SetPixelShaderConstantsBool(material.mu8_FirstBoolRegister, material.Bools(), material.mu8_BoolCount);
  }
  uint32_t words[4] = {combined[0], combined[1], combined[2], combined[3]};
  // The upload has to come before the shaders are chosen, because it returns planar defines that
  // take part in picking the permutation.
  if (UVTransformBlock* block = material.UVBlock()) OrMask(words, UploadUVRows(*mp_ShaderDevice, *block, view, instance));
  const uint32_t requested[4] = {static_cast<uint32_t>(material.mu64_VertexDefines),
                                 static_cast<uint32_t>(material.mu64_VertexDefines >> 32),
                                 static_cast<uint32_t>(material.mu64_PixelDefines),
                                 static_cast<uint32_t>(material.mu64_PixelDefines >> 32)};
  // A define survives if the material or the inherited words ask for it and both the material and
  // the instance allow it. Requested 0101 with inherited 0010 gives 0111; masks 0111 and 0011 then
  // leave 0011.
  for (int i = 0; i < 4; ++i) words[i] = (requested[i] | words[i]) & material.mu32_Allowed[i] & instance.mu32_Allowed[i];
  ShaderBinding& binding = material.m_Binding;
  binding.Bind(Shaders(), material.mu8_Effect, material.mu8_Technique, words[0], words[1], words[2], words[3]);
  ShaderBinding::Rebind(&binding, *device);
  // Form 0 takes the position format from the binding and sets the plain pair. The other form
  // passes the define words along with the shaders and is used for own-shader materials without
  // alpha test.
  if (argsForm == 0) {
    device->SetCompressedPositions((binding.mu32_Flags & ShaderBinding::kCompressedPositions) != 0);
    device->SetShaders(binding.m_pVertexShader, binding.m_pPixelShader);
  } else {
    device->SetShadersArgs(binding.m_pVertexShader, binding.m_pPixelShader, words[0], words[1], words[2], words[3], 0,
                           0, 0);
  }
  // The commands run last, on top of the state set above. If they fail, the result is false and
  // DrawRanges leaves out the draw.
  return material.m_Commands.mu16_NormalSize == 0 || RunMaterialCommands(*device, material, view, instance);
}

void InstanceDrawer::BindDepthTechnique(const uint32_t words[4]) {
  // One slot serves both the leading ranges and the materials without alpha test, since the fast
  // technique needs nothing from a material.
  TechniqueSlot& slot = m_Slots[kFast];
  BindWithArgs(*mp_ShaderDevice, Shaders(), slot.m_Binding, slot.mu8_Effect, slot.mu8_Technique, words);
}

bool InstanceDrawer::BindDepthMaterial(ViewConstants& view, const DrawMaterialBinding& binding, DrawInstance& instance,
                                       const uint32_t combined[4]) {
  DrawMaterial& material = *binding.mp_Material;
  // Works on a copy, so defines added for this material do not carry over to the next one in
  // DrawRanges.
  uint32_t words[4] = {combined[0], combined[1], combined[2], combined[3]};
  // Setup has filled registers 0 to 5 with the depth transforms, so 6 is the first free one for
  // the extra texture's scalar.
  const bool alphaTested = PrepareAlphaTest(*mp_ShaderDevice, material, 6, instance, view, words);
  // The bit must be set in both the binding's slot mask and the instance's flags. The material
  // then draws with its own shaders instead of the shared depth techniques.
  if (binding.mu32_Slot & instance.mu32_Flags & DrawInstance::kOwnShaders) {
    return BindMaterial(material, words, view, instance, alphaTested ? 0 : 1);
  }
  if (!alphaTested) {
    BindDepthTechnique(words);
    return true;
  }
  if (material.mu8_AtlasFlags & DrawMaterial::kUsesAtlas) OrMask(words, mu64_DepthAtlas);
  // The mask technique moves its coordinates by the block's rows: they go
  // up with the define, or it reads whatever was sent last.
  if (UVTransformBlock* block = material.UVBlock(); block && block->IsActive()) {
    OrMask(words, mu64_DepthUVTransform);
    OrMask(words, UploadUVRows(*mp_ShaderDevice, *block, view, instance));
  }
  TechniqueSlot& slot = m_Slots[kMask];
  slot.m_Binding.Bind(Shaders(), slot.mu8_Effect, slot.mu8_Technique, words[0], words[1], words[2], words[3]);
  mp_ShaderDevice->BindShaderPair(&slot.m_Binding);
  return true;
}

void InstanceDrawer::ApplyShadowBias(const ViewConstants& view, float scale) {
  GraphicsDevice* device = mp_ShaderDevice;
  // Shadow views with depth bias use the rasteriser's slope-scaled bias, scaled for this draw,
  // with the constant bias reset. The register below is staged in either case.
  if (view.mu32_Flags & ViewConstants::kDepthBiasShadow) {
    device->ResetDepthBias();
    device->SetSlopeScaleDepthBias(view.mf_ShadowBias[2] * scale);
  }
  const float fourth = view.mf_ShadowBias[3] * 0.2f;
  float bias[1][4];
  // The second and third components tell the shader which kind of light it is. With biases 0.1,
  // 0.2 and a fourth of 0.5, a scale of 2 gives (0.4, 1, 0, 0.1) for a directional light and (0.6,
  // 0, 1, 0.1) otherwise; the last component ignores the scale.
  if (view.mu32_Flags & ViewConstants::kDirectionalShadow) {
    bias[0][0] = view.mf_ShadowBias[1] * scale, bias[0][1] = 1.0f, bias[0][2] = 0.0f;
  } else {
    bias[0][0] = view.mf_ShadowBias[0] * scale * 3.0f, bias[0][1] = 0.0f, bias[0][2] = 1.0f;
  }
  bias[0][3] = fourth;
  StageVertexConstants(device, 9, bias, 1);
}

void InstanceDrawer::BindShadowSlot(const ViewConstants& view, const uint32_t words[4], bool alphaTested) {
  Slot which = kShadowMap;
  // Variance is tested first and wins if both flags are set, the same order as in
  // UploadShadowTransforms. The technique and the register layout would disagree if one of them
  // changed alone.
  if (view.mu32_Flags & ViewConstants::kVarianceShadow) {
    which = kShadowMapVSM;
  } else if (view.mu32_Flags & ViewConstants::kDepthBiasShadow) {
    which = kShadowMapDB;
  }
  TechniqueSlot& slot = m_Slots[which];
  if (which == kShadowMapDB && !alphaTested) {
    BindWithArgs(*mp_ShaderDevice, Shaders(), slot.m_Binding, slot.mu8_Effect, slot.mu8_Technique, words);
  } else {
    slot.m_Binding.Bind(Shaders(), slot.mu8_Effect, slot.mu8_Technique, words[0], words[1], words[2], words[3]);
    mp_ShaderDevice->BindShaderPair(&slot.m_Binding);
  }
}

bool InstanceDrawer::BindShadowMaterial(ViewConstants& view, const DrawMaterialBinding& binding,
                                        DrawInstance& instance, float scale, const uint32_t combined[4]) {
  // Runs before the choice of shaders, so a material with its own shaders finds the bias in
  // register 9 as well.
  ApplyShadowBias(view, scale);
  DrawMaterial& material = *binding.mp_Material;
  uint32_t words[4] = {combined[0], combined[1], combined[2], combined[3]};
  // Registers 0 to 6 can hold shadow transforms and 9 holds the bias, so the scalar goes to 10
  // here and not to 6 as in the depth pass.
  const bool alphaTested = PrepareAlphaTest(*mp_ShaderDevice, material, 10, instance, view, words);
  if (binding.mu32_Slot & instance.mu32_Flags & DrawInstance::kOwnShaders) {
    return BindMaterial(material, words, view, instance, alphaTested ? 0 : 1);
  }
  if (alphaTested) {
    if (material.mu8_AtlasFlags & DrawMaterial::kUsesAtlas) OrMask(words, mu64_ShadowAtlas);
    // The mask define is needed on both sides, hence the second call on the pixel pair; the atlas
    // and transform defines go to the vertex pair alone.
    OrMask(words, mu64_ShadowUseMask);
    OrMask(words + 2, mu64_ShadowUseMask);
    if (UVTransformBlock* block = material.UVBlock(); block && block->IsActive()) {
      OrMask(words, mu64_ShadowUVTransform);
      OrMask(words, UploadUVRows(*mp_ShaderDevice, *block, view, instance));
    }
  }
  BindShadowSlot(view, words, alphaTested);
  return true;
}

void InstanceDrawer::BindShadowTechnique(const ViewConstants& view, float scale, const uint32_t words[4]) {
  ApplyShadowBias(view, scale);
  // The leading ranges are drawn without looking at their materials, so they take the form without
  // alpha test.
  BindShadowSlot(view, words, false);
}

// ---- range walks

void InstanceDrawer::DrawMergedRanges(const DrawPacket& packet, const DrawInstance& instance, uint32_t count) {
  const uint32_t p = packet.mu8_DirectPrimitive;
  // The cast is there because Ranges() is not const; the ranges are only read.
  const DrawRange* ranges = const_cast<DrawPacket&>(packet).Ranges();
  bool open = false;
  uint32_t s = 0, e = 0;
  auto close = [&]() {
    // One draw covers everything from the first start to the last end, so the ranges of a run have
    // to follow one another in the index buffer. For kind 0, ranges (0, 10) and (30, 5) span
    // elements 0 to 45 and become 15 primitives.
    const uint32_t m = PrimitivesFromElements(p, e - s);
    if (m) mp_ShaderDevice->DrawIndexedPrimitive(p, 0, 0, packet.mu32_VertexCount, s, m);
    open = false;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const bool enabled = i >= kMaxRangeBits || ((instance.mu32_EnabledRanges >> i) & 1);
    // An empty range ends the run just as a disabled one does, so neither is ever bridged by a
    // merged draw.
    if (enabled && ranges[i].mu32_Count) {
      if (!open) s = ranges[i].mu32_First;
      open = true;
      e = ranges[i].mu32_First + ElementsFromPrimitives(p, ranges[i].mu32_Count);
    } else if (open) {
      close();
    }
  }
  // The loop closes a run when it meets a gap, so one that reaches the last range is still open
  // here.
  if (open) close();
}

void InstanceDrawer::DrawRanges(Pass pass, ViewConstants& view, DrawInstance& instance) {
  GraphicsDevice* device = mp_ShaderDevice;
  DrawPacket& packet = *instance.mp_Packet;
  const uint32_t renderMask = view.mu32_RenderMask;
  const uint32_t invert = view.mu32_Flags & ViewConstants::kInvertCulling ? 1 : 0;
  const uint32_t enabledMask = instance.mu32_EnabledRanges;
  uint32_t words[4];
  for (int i = 0; i < 4; ++i) {
    // Packet, view and instance may each request a define, but instance and view must both allow
    // it. Materials add their own requests on top in BindMaterial.
    words[i] = (packet.mu32_Requested[i] | view.mu32_Requested[i] | instance.mu32_Requested[i]) &
               instance.mu32_Allowed[i] & view.mu32_Allowed[i];
  }
  uint32_t start = 0;
  const uint32_t leading = packet.mu8_DirectRanges < packet.mu8_RangeCount ? packet.mu8_DirectRanges : packet.mu8_RangeCount;
  // In the depth and shadow passes the leading ranges can share one technique, so they are drawn
  // without a bind per material. The reset flag must be set, as it is for the second index buffer
  // in Setup.
  if (pass != Pass::kGeometry && leading && (instance.mu8_BlockFlags & DrawInstance::kWasReset)) {
    SetCullMode(instance.mu32_PassFlags, 0, invert);
    if (pass == Pass::kShadow) {
      BindShadowTechnique(view, instance.mf_Scale, words);
    } else {
      BindDepthTechnique(words);
    }
    // Shifting a 32-bit one by 32 is undefined, so 32 or more ranges take the full mask directly.
    // Five leading ranges give 0x1F.
    const uint32_t leadingBits = leading >= kMaxRangeBits ? 0xFFFFFFFFu : (1u << leading) - 1;
    // With every leading range enabled, the packet's prepared span draws them in one call;
    // otherwise the enabled ones are merged into as few runs as the gaps allow.
    if ((enabledMask & leadingBits) == leadingBits) {
      if (packet.mu32_DirectCount) {
        device->DrawIndexedPrimitive(packet.mu8_DirectPrimitive, 0, 0, packet.mu32_VertexCount, packet.mu32_DirectFirst,
                                     packet.mu32_DirectCount);
      }
    } else {
      DrawMergedRanges(packet, instance, leading);
    }
    start = leading;
  }

  // Remembers the material bound last, so neighbouring ranges that share it skip the bind. It
  // starts as null, which forces a bind after the shared technique of the leading ranges.
  const DrawMaterial* last = nullptr;
  DrawRange* ranges = packet.Ranges();
  for (uint32_t i = start; i < packet.mu8_RangeCount; ++i) {
    const DrawRange& range = ranges[i];
    const bool enabled = i >= kMaxRangeBits || ((enabledMask >> i) & 1);
    // The instance's groups replace the mask and bindings of the first ranges, matched by index;
    // ranges beyond the group count use the packet's own.
    const bool fromGroup = i < instance.mu8_GroupCount;
    const DrawBindingGroup* group = fromGroup ? &instance.Groups()[i] : nullptr;
    const uint32_t mask = group ? group->mu32_Mask : range.mu32_Mask;
    if (!enabled || range.mu32_Count == 0 || !(renderMask & mask)) continue;
    const uint32_t first = group ? group->mu8_FirstBinding : range.mu8_FirstBinding;
    const uint32_t count = group ? group->mu8_BindingCount : range.mu8_BindingCount;
    // Bindings past the record's own are not read.
    const uint32_t available = group ? instance.mu8_BindingCount : packet.mu8_BindingCount;
    if (first + count > available) continue;
    const DrawMaterialBinding* bindings = (group ? instance.Bindings() : packet.Bindings()) + first;
    // A range is drawn once for each binding that passes the tests, so several materials can be
    // layered over the same primitives.
    for (uint32_t b = 0; b < count; ++b) {
      const DrawMaterialBinding& binding = bindings[b];
      DrawMaterial* material = binding.mp_Material;
      if (!material || !(renderMask & binding.mu32_Slot) || !MaterialFlag(*material, DrawMaterial::kDrawable)) continue;
      // Culling is set for each binding because it depends on the range as well as the material.
      // The exclusive or makes a flipping material in an inverted view cancel out to the normal
      // direction.
      SetCullMode(instance.mu32_PassFlags, range.mu8_Flags & DrawRange::kNoCulling,
                  invert ^ (MaterialFlag(*material, DrawMaterial::kFlipsCulling) ? 1 : 0));
      bool bound = true;
      // A packet material with late commands is bound again even if it was the last one, because
      // those commands have run since its bind.
      if (material != last || (!group && material->m_Commands.mu16_LateSize != 0)) {
        switch (pass) {
          case Pass::kGeometry: bound = BindMaterial(*material, words, view, instance, 0); break;
          case Pass::kDepth: bound = BindDepthMaterial(view, binding, instance, words); break;
          case Pass::kShadow:
            // The bias scale combines the range's factor with the instance's; the leading ranges
            // above use the instance's alone.
            bound = BindShadowMaterial(view, binding, instance, range.mf_Sort * instance.mf_Scale, words);
            break;
        }
        last = material;
      }
      if (bound) {
        if (range.mu8_Flags & DrawRange::kIndexed) {
          device->DrawIndexedPrimitive(range.mu8_Primitive, 0, 0, packet.mu32_VertexCount, range.mu32_First,
                                       range.mu32_Count);
        } else {
          device->DrawPrimitive(range.mu8_Primitive, range.mu32_First, range.mu32_Count);
        }
      }
      // Late commands come after the draw and run for each binding, whether or not the material
      // was bound anew for it.
      if (material->m_Commands.mu16_LateSize) RunLateMaterialCommands(*device, *material, view, instance);
    }
  }
}

void InstanceDrawer::Draw(ViewConstants& view, DrawInstance& instance) {
  // Setup must come first and succeed: it sets the streams, indices and transforms that DrawRanges
  // draws with. The other two entry points keep the same order.
  if (Setup(Pass::kGeometry, view, instance, 1)) DrawRanges(Pass::kGeometry, view, instance);
}

void InstanceDrawer::DrawDepth(ViewConstants& view, DrawInstance& instance, uint32_t fullDeclaration) {
  if (Setup(Pass::kDepth, view, instance, fullDeclaration)) DrawRanges(Pass::kDepth, view, instance);
}

void InstanceDrawer::DrawShadow(ViewConstants& view, DrawInstance& instance, uint32_t fullDeclaration) {
  if (Setup(Pass::kShadow, view, instance, fullDeclaration)) DrawRanges(Pass::kShadow, view, instance);
}

}  // namespace zev
