/*
 * Carries out operations on lights that callers know only as instance handles. A handle is turned
 * back into its Light, and the work is then done by the light's own methods or by direct access to
 * its fields. A single field is read through the light's property handler on the calling thread,
 * while posted changes go to PostRequest together with the renderer. Flag bits and the cascade
 * count skip that path and are written into the light at once.
 */
#include "lighting/lightservice.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/servicehandles.h"
#include "lighting/light.h"

namespace zev {

namespace {

// A get request answered on the calling thread: the light's own handler
// copies the field into the value.
struct alignas(8) LightGetRecord {
  // Has to stay the first member, because the whole record is handed over as a PropertyRequest
  // pointer.
  DeferredCall m_Header;
  uint8_t m_Value[16];
};

// A light handle is the light's view owner, as every instance handle is.
Light* AsLightObject(renderer::InstanceHandle* light) { return static_cast<Light*>(OwnerOf(light)); }
const Light* AsLightObject(const renderer::InstanceHandle* light) { return static_cast<const Light*>(OwnerOf(light)); }

}  // namespace

com::ClassDescriptor g_LightServiceDescriptor{"renderer::Lights", nullptr, static_cast<uint32_t>(sizeof(LightService)),
                                              nullptr, nullptr, nullptr};

com::ClassDescriptor* LightService::GetClassDescriptor() const { return &g_LightServiceDescriptor; }

renderer::InstanceHandle* LightService::CreateLight() {
  // Running out of memory gives a null handle instead of an exception. A light made here lives
  // until DestroyLight deletes it.
  Light* light = new (std::nothrow) Light();
  return light ? InstanceHandleOf(light) : nullptr;
}

void LightService::DestroyLight(renderer::InstanceHandle* light) { delete AsLightObject(light); }

bool LightService::LoadLight(renderer::InstanceHandle* light, StreamReader& reader) {
  return light && AsLightObject(light)->Load(reader, mp_Context->GetBuildTarget()->mp_Textures);
}

bool LightService::CopyLight(renderer::InstanceHandle* to, const renderer::InstanceHandle* from) {
  if (!to || !from) return false;
  return AsLightObject(to)->CopyFrom(*AsLightObject(from));
}

void LightService::ResolveLight(renderer::InstanceHandle* light) {
  if (!light) return;
  Light* l = AsLightObject(light);
  l->ApplyRenderMask();
  l->RegisterTextures();
  l->UpdateSunFlag();
  l->UpdateBoundingVolume();
}

bool LightService::GetLightFields(const renderer::InstanceHandle* light, Fields* out) {
  // On failure out keeps its old contents, so callers must look at the result before using the
  // fields.
  if (!light || !out) return false;
  const Light* l = AsLightObject(light);
  out->mu8_Type = l->mu8_Type;
  out->mu8_Mask = l->mu8_ChannelMask;
  out->mu8_ByteProperty = l->mu8_ShadowBiasScale;
  out->mb_HasTypeData = l->mpt_TypeData != nullptr;
  out->mu32_Flags = l->mu32_Flags;
  out->mu32_Colour = l->mt_Color.mu32_Value;
  out->mf_FloatProperty = l->mf_Intensity;
  return true;
}

bool LightService::GetLightField(const renderer::InstanceHandle* light, uint32_t request, std::span<std::byte> out) {
  // Accepts 1 to 16 bytes, 16 being the room in m_Value.
  if (!light || out.empty() || out.size() > sizeof(LightGetRecord::m_Value)) return false;
  const auto bytes = static_cast<uint32_t>(out.size());
  // The value place is exactly bytes wide: a wider field is refused, a
  // narrower one fills its low bytes and leaves the rest zero.
  Light* l = AsLightObject(const_cast<renderer::InstanceHandle*>(light));
  LightGetRecord record{};
  // The last two numbers mark where the value begins and where it ends, so a 4-byte read ends four
  // bytes after m_Value starts.
  record.m_Header = DeferredCall{l, request, PropertyRequest::kClassGet,
                                 static_cast<uint8_t>(offsetof(LightGetRecord, m_Value)),
                                 static_cast<uint16_t>(offsetof(LightGetRecord, m_Value) + bytes)};
  // Zero from the handler counts as a refusal, and out is left untouched.
  if (l->AccessProperty(reinterpret_cast<PropertyRequest*>(&record)) == 0) return false;
  std::memcpy(out.data(), record.m_Value, bytes);
  return true;
}

bool LightService::PostLightField(renderer::InstanceHandle* light, uint32_t request, std::span<const std::byte> value) {
  // Takes 1 to 12 bytes, less than the 16 a read may ask for.
  if (!light || value.empty() || value.size() > 12) return false;
  return AsLightObject(light)->PostRequest(mp_Renderer, request, value.data(), static_cast<uint32_t>(value.size()));
}

void LightService::SetLightFlagBits(renderer::InstanceHandle* light, uint32_t bits, bool on) {
  if (!light) return;
  // Bits outside the given set keep their state: flags 0x41 with bits 0x40 switched off become
  // 0x1.
  if (on)
    AsLightObject(light)->mu32_Flags |= bits;
  else
    AsLightObject(light)->mu32_Flags &= ~bits;
}

bool LightService::SetSunCascadeCount(renderer::InstanceHandle* light, uint8_t count) {
  Light* l = AsLightObject(light);
  // The count lives in the type record, so a light without one gives false.
  if (!l || !l->mpt_TypeData) return false;
  l->mpt_TypeData->t_Sun.mu8_CascadeCount = count;
  return true;
}

void LightService::DispatchLightMessage(renderer::InstanceHandle* light, uint32_t value, uint32_t mask) {
  if (light) AsLightObject(light)->DispatchMessage(mp_Renderer, value, mask);
}

}  // namespace zev
