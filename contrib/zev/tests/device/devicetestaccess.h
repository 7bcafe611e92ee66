/*
 * Hands tests writable references to chosen fields of a graphics device. The functions are static
 * and the class keeps nothing of its own, so a write through a result lands in the device passed
 * in and stays there until something changes it again. No call checks or adjusts a value, so a
 * test that sets one field must itself keep the related ones consistent. A returned reference is
 * good only as long as that device lives.
 */
#pragma once
// What tests set on a graphics device that no operation sets: the Direct3D
// objects of a device opened by hand, capability and vendor values, shadow
// entries and stand-ins, each reached by its field's name.
#include "device/graphicsdevice.h"

namespace zev {

// The function bodies name the fields directly, so removing or renaming one in GraphicsDevice
// stops every test that includes this header from compiling, even one that never uses that field.
class GraphicsDeviceTestAccess {
 public:
  // The auto& return type follows the field's declared type, so a type change there needs no edit
  // here, and an array field comes back as the array itself. Callers that keep the result must
  // also bind it with auto&, since plain auto would copy the value and later writes would miss the
  // device.
  static auto& m_DefineTables(GraphicsDevice& device) { return device.m_DefineTables; }
  static auto& m_DepthTextureFormat(GraphicsDevice& device) { return device.m_DepthTextureFormat; }
  static auto& m_GlobalDefines(GraphicsDevice& device) { return device.m_GlobalDefines; }
  static auto& m_Params(GraphicsDevice& device) { return device.m_Params; }
  static auto& m_RenderTargetCache(GraphicsDevice& device) { return device.m_RenderTargetCache; }
  static auto& m_TechniqueKey(GraphicsDevice& device) { return device.m_TechniqueKey; }
  static auto& m_TwoChannelFormat(GraphicsDevice& device) { return device.m_TwoChannelFormat; }
  static auto& m_VertexFloatShadow(GraphicsDevice& device) { return device.m_VertexFloatShadow; }
  static auto& m_pDefaultPixelShaders(GraphicsDevice& device) { return device.m_pDefaultPixelShaders; }
  static auto& m_pDefaultVertexShaders(GraphicsDevice& device) { return device.m_pDefaultVertexShaders; }
  static auto& m_pIndexBuffer(GraphicsDevice& device) { return device.m_pIndexBuffer; }
  static auto& m_pPixelSamplerObject(GraphicsDevice& device) { return device.m_pPixelSamplerObject; }
  static auto& m_pVertexDeclaration(GraphicsDevice& device) { return device.m_pVertexDeclaration; }
  static auto& mf_PointSize(GraphicsDevice& device) { return device.mf_PointSize; }
  static auto& mp_Timer(GraphicsDevice& device) { return device.mp_Timer; }
  static auto& mu32_BlendFactor(GraphicsDevice& device) { return device.mu32_BlendFactor; }
  static auto& mu32_CapsFlags(GraphicsDevice& device) { return device.mu32_CapsFlags; }
  static auto& mu32_DeviceFlags(GraphicsDevice& device) { return device.mu32_DeviceFlags; }
  static auto& mu32_DeviceId(GraphicsDevice& device) { return device.mu32_DeviceId; }
  static auto& mu32_RequestedHeight(GraphicsDevice& device) { return device.mu32_RequestedHeight; }
  static auto& mu32_RequestedWidth(GraphicsDevice& device) { return device.mu32_RequestedWidth; }
  static auto& mu32_StagesSinceFlush(GraphicsDevice& device) { return device.mu32_StagesSinceFlush; }
  static auto& mu32_VendorId(GraphicsDevice& device) { return device.mu32_VendorId; }
  static auto& mu8_CullMode(GraphicsDevice& device) { return device.mu8_CullMode; }
  static auto& mu8_DeviceReady(GraphicsDevice& device) { return device.mu8_DeviceReady; }
  static auto& mu8_Options(GraphicsDevice& device) { return device.mu8_Options; }
  static auto& mu8_ShadowMapStage(GraphicsDevice& device) { return device.mu8_ShadowMapStage; }
};

}  // namespace zev
