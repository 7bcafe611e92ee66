/*
 * Manages what one placement of a shared visual has for itself: property values, draw instances,
 * material copies, extensions, bone poses, bounds and texture bindings. Changes arrive as property
 * requests, made directly or queued as commands, and both end in AccessProperty. Changes that
 * affect drawing zero the stamps of the draw instances through ClearMaterialLinks, while
 * UpdateRenderFlags recomputes the render flags from their sources. SetVisual marks the instance
 * uninitialised and frees its draw instances; Refresh brings flags and materials up to date and
 * marks it initialised again.
 */
#include "visuals/visualinstance.h"

#include "core/base/geometrypool.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "kernel/config/configtext.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/rendercommandexecutor.h"
#include "materials/textureregistry.h"
#include "visuals/geometricvisual.h"
#include "visuals/vertexmodifier.h"
#include "visuals/visual.h"

namespace {

// The same value as Visual::kNoMaterialFlags (96), so an instance without a visual answers like a
// visual without materials.
constexpr uint32_t kInstanceRenderFlagsNoVisual = 0x60;
constexpr uint32_t kInstanceShadowBit = 0x2;
constexpr uint32_t kInstanceShadowDisplayBit = 0x400000;
constexpr uint32_t kInstanceNeedsPreparation = 0x1000;

}  // namespace

VisualInstance::VisualInstance() : ViewOwner(kInstanceRenderFlagsNoVisual) {
  mu32_DisplayFlags = kInitialDisplayFlags;
  mu8_Kind = kKindVisualInstance;
}

// Does not release the visual or the material list: Detach is where those references are dropped.
VisualInstance::~VisualInstance() {
  // A posted attach command carries a raw pointer to this instance, so the commands are cancelled
  // before anything it holds is freed.
  RenderCommandExecutor::CancelAttachCommands(this);
  // The deferred-call base strikes the instance's own queued requests out.
  FreeDrawInstances();
  delete m_Deformer;
  FreeBoneMap();
  ReleaseTextureBindings(0);
  delete m_SortingPlane;
  delete m_Owned0;
  delete m_Owned1;
  delete m_InstanceMaterials;
  FreeExtensions();
  // ReleaseTextureBindings lets go of the textures and resets the count but keeps the array, which
  // is freed here.
  std::free(m_TextureBindings);
}

// ---------------------------------------------------------------- properties

template <class Value>
bool VisualInstance::StoreChanged(Value& field, const void* payload) {
  // The value is copied and compared as bytes. For a float this means that 0.0 and -0.0 count as
  // different, while storing the same NaN again counts as no change and leaves the stamps alone.
  Value value;
  std::memcpy(&value, payload, sizeof(Value));
  if (std::memcmp(&value, &field, sizeof(Value)) == 0) return false;
  ClearMaterialLinks();
  field = value;
  return true;
}

// Only the first extension of either kind gets the request, even when several match. With no match
// the request still answers 1, and the payload of a get stays as the caller left it.
uint32_t VisualInstance::ForwardToExtensions(PropertyRequest* request, uint32_t kindA, uint32_t kindB, bool set) {
  for (uint32_t i = 0; i < m_ExtensionCount; ++i) {
    InstanceExtension* extension = m_Extensions[i];
    if (extension->mu32_Kind != kindA && extension->mu32_Kind != kindB) continue;
    return set ? extension->SetProperty(request) : extension->GetProperty(request);
  }
  return 1;
}

// Handles set and get requests and answers 0 for any other class. The payload is the input of a
// set and the output of a get, so a get overwrites what the caller put there.
uint32_t VisualInstance::AccessProperty(PropertyRequest* request) {
  const uint32_t id = request->m_Header.m_Operation;
  const uint8_t requestClass = request->m_Header.m_Kind;
  uint32_t* payload = request->Payload();
  if (requestClass != PropertyRequest::kClassSet && requestClass != PropertyRequest::kClassGet) return 0;
  const bool set = requestClass == PropertyRequest::kClassSet;
  if (id >= 1 && id <= 32) {
    if (!set) return ViewOwner::AccessProperty(request);
    // Id 1 stands for bit 0 and id 32 for bit 31; id 23, for example, reaches 0x400000, the
    // display bit that UpdateRenderFlags tests for shadows.
    ApplyFlagRequest(mu32_DisplayFlags, request, 1u << (id - 1));
    ClearMaterialLinks();
    return 1;
  }
  if (id >= kPropFirstGroup && id <= kPropLastGroup) {
    if (set)
      SetGroupVisible(id - kPropFirstGroup, payload[0] != 0);
    else
      payload[0] = IsGroupVisible(id - kPropFirstGroup) ? 1u : 0u;
    return 1;
  }
  if (id >= 91 && id <= 95) return ForwardToExtensions(request, 0, 1, set);
  if (id == 96 || id == 97) return ForwardToExtensions(request, 2, 2, set);
  switch (id) {
    case kPropParam0:
      if (set) StoreChanged(m_Param0, payload); else std::memcpy(payload, &m_Param0, 4);
      return 1;
    case kPropFadeDistance:
      if (set) StoreChanged(m_FadeDistance, payload); else std::memcpy(payload, &m_FadeDistance, 4);
      return 1;
    case kPropSortLayer:
      if (set) {
        // The payload word is narrowed to a byte before the comparison, so 0x105 is stored as 5.
        const uint8_t layer = static_cast<uint8_t>(payload[0]);
        StoreChanged(m_SortLayer, &layer);
      } else {
        payload[0] = m_SortLayer;
      }
      return 1;
    case kPropLodLevel:  // read only: a set answers as a get
      payload[0] = m_LodLevel;
      return 1;
    case kPropFrameVisual:
      std::memcpy(payload, &m_FrameVisual, sizeof(m_FrameVisual));
      return 1;
    case kPropPlanePosition:
    case kPropPlaneNormal:
    case kPropPlaneWord: {
      // A get also creates the plane when there is none and then answers with its defaults: the
      // origin, the normal (0, 0, 1) and a disabled state. The request fails only when the plane
      // cannot be allocated.
      SortingPlane* plane = GetSortingPlane();
      if (!plane) return 0;
      if (id == kPropPlaneWord) {
        if (set) plane->mu8_Enabled = static_cast<uint8_t>(payload[0]); else payload[0] = plane->mu8_Enabled;
        return 1;
      }
      mth::Vector3& v = id == kPropPlanePosition ? plane->m_Position : plane->m_Normal;
      if (set) std::memcpy(static_cast<void*>(&v), payload, sizeof(v)); else std::memcpy(payload, &v, sizeof(v));
      return 1;
    }
    case kPropViewDistanceScale:
      if (set) std::memcpy(&m_ViewDistanceScale, payload, 4); else std::memcpy(payload, &m_ViewDistanceScale, 4);
      return 1;
    case kPropExtra:
      if (set) std::memcpy(static_cast<void*>(&extra), payload, sizeof(extra)); else std::memcpy(payload, &extra, sizeof(extra));
      return 1;
    case kPropUserWord:
    case kPropColor0:
    case kPropColor1:
    case kPropGroupMask: {
      uint32_t& word = id == kPropUserWord ? m_UserWord
                       : id == kPropColor0 ? m_Color0
                       : id == kPropColor1 ? m_Color1
                                           : m_GroupMask;
      if (set) {
        word = payload[0];
        ClearMaterialLinks();
      } else {
        payload[0] = word;
      }
      return 1;
    }
    case kPropUserByte:
      if (set) m_UserByte = static_cast<uint8_t>(payload[0]); else payload[0] = m_UserByte;
      return 1;
    case kPropVisual:
      if (set) {
        Visual* visual;
        std::memcpy(&visual, payload, sizeof(visual));
        SetVisual(visual);
      } else {
        std::memcpy(payload, &m_Visual, sizeof(m_Visual));
      }
      return 1;
    case kPropMaterialList:
      if (set) {
        MaterialList* list;
        std::memcpy(&list, payload, sizeof(list));
        // SetMaterialList only swaps the pointer, so the references are counted here. The old list
        // is released last, once the instance no longer points at it, and setting the held list
        // again changes no count.
        if (list != m_MaterialList) {
          MaterialList* old = m_MaterialList;
          SetMaterialList(list);
          MaterialList::AddRef(list);
          if (old) old->Release();
        }
      } else {
        std::memcpy(payload, &m_MaterialList, sizeof(m_MaterialList));
      }
      return 1;
    case kPropBindBounds:
      if (!set) return 0;
      BindVisualBounds();
      return 1;
    case kPropAccepted:
      return 1;
    case kPropGroupWord:
      if (set) {
        // Each payload bit names an element, not a bit of m_GroupMask: 0x5 shows elements 0 and 2
        // and hides the other thirty, each through its own range mask.
        for (uint32_t i = 0; i < 32; ++i) SetGroupVisible(i, (payload[0] >> i) & 1u);
      } else {
        uint32_t word = 0;
        // For a visual without geometric geometry IsGroupVisible answers true throughout, so the
        // word reads 0xFFFFFFFF.
        for (uint32_t i = 0; i < 32; ++i) word |= (IsGroupVisible(i) ? 1u : 0u) << i;
        payload[0] = word;
      }
      return 1;
    case kPropRefresh:
      if (!set) return 0;
      Refresh(RequestFrame(request));
      return 1;
    case kPropRenderPass:
      if (!set) return 0;
      if (ApplyRenderPass(payload[0], payload[1] != 0)) ClearMaterialLinks();
      return 1;
    case kPropOwnBounds: {
      if (!set) return 0;
      float corners[6];
      std::memcpy(corners, payload, sizeof(corners));
      SetOwnBounds(mth::Vector3(corners[0], corners[1], corners[2]), mth::Vector3(corners[3], corners[4], corners[5]));
      return 1;
    }
    case kPropSkeletonPose: {
      if (!set) return 0;
      uint32_t slot = 0;
      // The payload carries only the slot number. The matrices must already be in that slot
      // through StagePose; this request moves them to the drawn block.
      std::memcpy(&slot, payload, sizeof(slot));
      PoseBones(slot);
      return 1;
    }
    case kPropInvalidate:
      if (!set) return 0;
      if (m_Visual) m_Visual->Invalidate(this, RequestFrame(request));
      // A nonzero first word also zeroes the stamps of the draw instances; with zero only the
      // visual is invalidated.
      if (payload[0]) ClearMaterialLinks();
      return 1;
    case kPropMatrix:
    case kPropTransform: {
      // The view distance follows the scale of the new placement; done
      // here, where posted placements land, so the cells are re-sorted on
      // the thread that culls.
      const uint32_t handled = ViewOwner::AccessProperty(request);
      if (set) UpdateViewDistance();
      return handled;
    }
    default:
      return ViewOwner::AccessProperty(request);
  }
}

// Builds the request on the stack, with the header in front and the payload at kPayloadOffset. The
// payload must fit between that offset and kSetterRecordSize; the callers below pass a word or a
// pointer. The result is true when the command was queued, otherwise whatever the immediate
// AccessProperty answered.
bool VisualInstance::QueueSetter(zev::RenderContext* context, uint32_t property, const void* payload, uint32_t bytes) {
  alignas(16) uint8_t record[kSetterRecordSize] = {};
  auto* request = reinterpret_cast<PropertyRequest*>(record);
  request->m_Header = DeferredCall{this, property, PropertyRequest::kClassSet, PropertyRequest::kPayloadOffset,
                                   kSetterRecordSize};
  std::memcpy(record + PropertyRequest::kPayloadOffset, payload, bytes);
  zev::CommandSink* commands = context ? context->GetCommands() : nullptr;
  if (commands && commands->PushCommand(&request->m_Header)) return true;
  // Nothing renders without command lists: apply now rather than lose it.
  return AccessProperty(request) != 0;
}

bool VisualInstance::QueueSetUserWord(zev::RenderContext* context, uint32_t value) {
  return QueueSetter(context, kPropUserWord, &value, 4);
}
bool VisualInstance::QueueSetSortLayer(zev::RenderContext* context, uint32_t value) {
  return QueueSetter(context, kPropSortLayer, &value, 4);
}
// The record holds just the address and no reference is taken, so the visual has to exist until
// the command has run. The same goes for the list in QueueSetMaterialList.
bool VisualInstance::QueueSetVisual(zev::RenderContext* context, Visual* visual) {
  return QueueSetter(context, kPropVisual, &visual, sizeof(visual));
}
bool VisualInstance::QueueSetMaterialList(zev::RenderContext* context, MaterialList* list) {
  return QueueSetter(context, kPropMaterialList, &list, sizeof(list));
}

// Made on first use and owned by the instance until its destructor. Null means the allocation
// failed, so callers test the result.
SortingPlane* VisualInstance::GetSortingPlane() {
  if (!m_SortingPlane)
    m_SortingPlane = new (std::nothrow) SortingPlane{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 0};
  return m_SortingPlane;
}

// ---------------------------------------------------------------- view-owner operations

void VisualInstance::Refresh(const zev::FrameClock& frame) {
  // The visual and the material layers are brought up to date before UpdateRenderFlags, since the
  // flags are read from them.
  UpdateNeedsUpdate();
  if (m_InstanceMaterials) m_InstanceMaterials->Destroy();
  if (m_Visual) m_Visual->Invalidate(this, frame);
  if (MaterialList* list = EffectiveMaterialList()) list->UpdateLayers(frame);
  // UpdateRenderFlags carries these bits over from the old word, so they have to be cleared here
  // for the flags to start afresh.
  mu32_RenderFlags &= ~kRenderFlagsKeep;
  mu32_VisibilityMask = mu32_DefaultVisibilityMask;
  for (uint32_t i = 0; i < m_ExtensionCount; ++i) m_Extensions[i]->Refresh();
  UpdateRenderFlags();
  // Stored last and with release order: a thread that reads true with an acquire load also sees
  // the flags and masks written above.
  mb_Initialised.store(true, std::memory_order_release);
}

// Starts from the kept bits and ORs in what the visual's materials, the extensions and the texture
// bindings ask for. Call it after a change to one of these sources, because nothing recomputes the
// word on reading.
void VisualInstance::UpdateRenderFlags() {
  uint32_t flags = mu32_RenderFlags & kRenderFlagsKeep;
  flags |= m_Visual ? m_Visual->GetMaterialFlags(EffectiveMaterialList(), this) : kInstanceRenderFlagsNoVisual;
  for (uint32_t i = 0; i < m_ExtensionCount; ++i) flags |= m_Extensions[i]->RenderFlags();
  if (mu32_BindingCount) flags |= kTextureBindingFlag;
  // Done last so that no source can bring the bit back. Material flags of 0x62 become 0x60 while
  // the display bit 0x400000 is clear.
  if (!(mu32_DisplayFlags & kInstanceShadowDisplayBit)) flags &= ~kInstanceShadowBit;
  mu32_RenderFlags = flags;
}

// Lighter than Refresh: it updates the layers and flags but keeps the material copies and the kept
// render flags.
void VisualInstance::TouchMaterials(const zev::FrameClock& frame) {
  if (MaterialList* list = EffectiveMaterialList()) {
    list->refreshRequest = 1;
    list->UpdateLayers(frame);
  }
  // The flags of the material copies are recomputed only under project 1. Pairs without a copy are
  // skipped.
  if (CFG_GetInt("ProjectID") == 1 && m_InstanceMaterials)
    for (uint32_t i = 0; i < m_InstanceMaterials->pairCount; ++i)
      if (m_InstanceMaterials->pairs[i].copy) m_InstanceMaterials->pairs[i].copy->ComputeFlags();
  UpdateRenderFlags();
}

// The pass bit in the given word is ignored. It follows the render pass instead: set for pass 0
// and cleared for the others.
void VisualInstance::SetDisplayFlags(uint32_t word) {
  // Unlike other view owners, pass 4 does not keep the pass bit.
  mu32_DisplayFlags = mu8_RenderPass == 0 ? (word | kDisplayPassBit) : (word & ~kDisplayPassBit);
  ClearMaterialLinks();
}

// An update is needed when the owner flags ask for one, an extension does, or the visual is
// animated. The search stops at the first that does, so later extensions and the visual may not be
// asked.
void VisualInstance::UpdateNeedsUpdate() {
  bool needs = (mu32_OwnerFlags & kUpdateFlags) != 0;
  for (uint32_t i = 0; i < m_ExtensionCount && !needs; ++i) needs = m_Extensions[i]->NeedsUpdate() != 0;
  if (!needs && m_Visual) needs = m_Visual->IsAnimated() != 0;
  if (needs)
    mu32_OwnerFlags |= kFlagNeedsUpdate;
  else
    mu32_OwnerFlags &= ~kFlagNeedsUpdate;
}

// The instance shares the visual's volume instead of copying it, which is why SetOwnBounds tests
// the reference count before reshaping one.
void VisualInstance::BindVisualBounds() {
  // A visual without bounds of its own (a lens flare, a trail) leaves the
  // instance the box it has: the cull skips an owner without a volume.
  if (m_Visual && m_Visual->bounds) SetSharedRef(m_Visual->bounds);
}

// ---------------------------------------------------------------- visual, list, draw instances

void VisualInstance::SetVisual(Visual* visual) {
  // Only the pointer is stored; no reference is taken or dropped. The draw instances made for the
  // previous visual are freed, and the instance counts as uninitialised until the next Refresh.
  if (visual == m_Visual) return;
  m_Visual = visual;
  mb_Initialised.store(false, std::memory_order_release);
  if (visual && visual->kind != Visual::kKindLod) mu32_OwnerFlags &= ~kHasPassInstances;
  FreeDrawInstances();
}

// Changes no reference counts: a caller that wants the instance to hold the list does so itself,
// as the kPropMaterialList request does.
void VisualInstance::SetMaterialList(MaterialList* list) {
  if (list == m_MaterialList) return;
  m_MaterialList = list;
  ClearMaterialLinks();
}

// The instance's own list wins over the visual's. The result is null when neither exists, and it
// is borrowed in both cases.
MaterialList* VisualInstance::EffectiveMaterialList() const {
  if (m_MaterialList) return m_MaterialList;
  return m_Visual ? m_Visual->materials : nullptr;
}

// The count tells which member of m_DrawInstances is valid: below 2 it is the single pointer, from
// 2 on the array. With a count of 0, index 0 gives the single pointer, which is null after
// AllocDrawInstances.
zev::DrawInstance* VisualInstance::GetDrawInstance(uint32_t index) const {
  if (m_DrawInstanceCount < 2) return index == 0 ? m_DrawInstances.mp_Single : nullptr;
  return index < m_DrawInstanceCount ? m_DrawInstances.mpp_Array[index] : nullptr;
}

// Zeroes the stamps of the inline and the pass draw instances and frees nothing, so it can be
// called after any change of a property or material.
void VisualInstance::ClearMaterialLinks() {
  // Counts 0 and 1 both use the single slot, so the loop runs at least once and skips a null
  // pointer.
  for (uint32_t i = 0; i < (m_DrawInstanceCount < 2 ? 1u : m_DrawInstanceCount); ++i)
    if (zev::DrawInstance* instance = GetDrawInstance(i)) instance->mu32_Stamp = 0;
  for (uint32_t i = 0; i < m_PassInstanceCount; ++i)
    if (m_PassInstances[i]) m_PassInstances[i]->mu32_Stamp = 0;
}

void VisualInstance::DrawSelf(zev::RenderPass&, zev::RenderContext* context) {
  if (m_Visual) m_Visual->RenderDirect(this, context);
}

// Hands out a pointer to the instance's own slots, not a copy, so it goes stale when the draw
// instances are allocated anew or freed. When the chosen level has no draw instance, the inline
// set is used instead.
uint32_t VisualInstance::GetDrawRecords(uint32_t /*passBit*/, zev::DrawInstance* const** records) {
  // A level-of-detail instance keeps each level's draw instance in its pass
  // slot: the level chosen this frame is drawn.
  if ((mu32_OwnerFlags & kHasPassInstances) && m_PassInstances && m_LodLevel < m_PassInstanceCount &&
      m_PassInstances[m_LodLevel]) {
    *records = &m_PassInstances[m_LodLevel];
    // One record, whatever the number of levels: with four slots and m_LodLevel 2, the pointer
    // given is that of slot 2.
    return 1;
  }
  if (m_DrawInstanceCount < 2) {
    *records = m_DrawInstances.mp_Single ? &m_DrawInstances.mp_Single : nullptr;
    return m_DrawInstances.mp_Single ? 1u : 0u;
  }
  *records = m_DrawInstances.mpp_Array;
  return m_DrawInstanceCount;
}

// Call AllocDrawInstances first, since it empties the slots and chooses the storage. With the
// single slot the index is ignored and the count becomes 1; with an array an index past the count
// stores nothing. A stored instance is freed with the set.
void VisualInstance::SetExtraInstance(zev::DrawInstance* instance, uint32_t index) {
  if (m_DrawInstanceCount < 2) {
    m_DrawInstances.mp_Single = instance;
    m_DrawInstanceCount = 1;
    return;
  }
  if (index < m_DrawInstanceCount) m_DrawInstances.mpp_Array[index] = instance;
}

// Frees the inline set and makes room for n instances. For 0 and 1 the count stays 0 until
// SetExtraInstance fills the single slot; 2 to 255 get a zeroed array, and more are refused
// because the count is stored in a byte. The old set is gone even when the answer is false.
bool VisualInstance::AllocDrawInstances(uint32_t n) {
  // Only the inline set is freed here: pass instances stay.
  for (uint32_t i = 0; i < (m_DrawInstanceCount < 2 ? 1u : m_DrawInstanceCount); ++i)
    if (zev::DrawInstance* instance = GetDrawInstance(i)) instance->Free();
  // The count still tells here whether an array is in use, so it is reset only after this.
  if (m_DrawInstanceCount >= 2) std::free(m_DrawInstances.mpp_Array);
  m_DrawInstances.mp_Single = nullptr;
  m_DrawInstanceCount = 0;
  if (n < 2) return true;
  if (n > 0xff) return false;
  auto** array = static_cast<zev::DrawInstance**>(std::calloc(n, sizeof(zev::DrawInstance*)));
  if (!array) return false;
  m_DrawInstances.mpp_Array = array;
  m_DrawInstanceCount = static_cast<uint8_t>(n);
  return true;
}

// Frees the old pass slots and makes n empty ones, at most 65535. An n of 0 succeeds and still
// raises kHasPassInstances, so the flag alone does not prove that slots exist; GetDrawRecords
// tests the array and the count as well.
bool VisualInstance::AllocPassInstances(uint32_t n) {
  for (uint32_t i = 0; i < m_PassInstanceCount; ++i)
    if (m_PassInstances[i]) m_PassInstances[i]->Free();
  std::free(m_PassInstances);
  m_PassInstances = nullptr;
  m_PassInstanceCount = 0;
  if (n > 0xffff) return false;
  if (n) {
    m_PassInstances = static_cast<zev::DrawInstance**>(std::calloc(n, sizeof(zev::DrawInstance*)));
    if (!m_PassInstances) return false;
  }
  // Stored only once the array exists, so that loops over the count never index a null array.
  m_PassInstanceCount = static_cast<uint16_t>(n);
  mu32_OwnerFlags |= kHasPassInstances;
  return true;
}

// Frees both sets and the stream chunk, and unlike AllocPassInstances(0) it also clears
// kHasPassInstances. Everything is reset to empty, so the method can run again, as it does when
// the destructor follows Detach.
void VisualInstance::FreeDrawInstances() {
  AllocDrawInstances(0);
  zev::GeometryPool::FreeVertexChunk(mp_StreamChunk);
  mp_StreamChunk = nullptr;
  for (uint32_t i = 0; i < m_PassInstanceCount; ++i)
    if (m_PassInstances[i]) m_PassInstances[i]->Free();
  std::free(m_PassInstances);
  m_PassInstances = nullptr;
  m_PassInstanceCount = 0;
  mu32_OwnerFlags &= ~kHasPassInstances;
}

// Drops the references the destructor leaves alone: the visual, the material list and the bounds.
// The draw instances go first, while the visual and list they were made for still exist.
void VisualInstance::Detach() {
  FreeDrawInstances();
  if (m_Visual) m_Visual->Release();
  m_Visual = nullptr;
  if (m_MaterialList) {
    // The member is cleared before the release, so nothing the release sets off can reach the list
    // through this instance.
    MaterialList* list = m_MaterialList;
    m_MaterialList = nullptr;
    list->Release();
    ClearMaterialLinks();
  }
  if (m_InstanceMaterials) m_InstanceMaterials->Destroy();
  SetSharedRef(nullptr);
}

// Takes over the visual and list pointers without taking references, so the caller accounts for
// them. The draw instances, deformer and bone map are not copied, and the extensions are replaced
// by clones.
void VisualInstance::CopyFrom(const VisualInstance& other) {
  ViewOwner::CopyFrom(other);
  m_Owned0 = m_Owned1 = nullptr;
  m_Visual = other.m_Visual;
  m_FrameVisual = other.m_FrameVisual;
  if (other.m_MaterialList != m_MaterialList) {
    m_MaterialList = other.m_MaterialList;
    ClearMaterialLinks();
  }
  m_LightChannels = other.m_LightChannels;
  m_LodLevel = other.m_LodLevel;
  m_SortLayer = other.m_SortLayer;
  m_Param0 = other.m_Param0;
  m_FadeDistance = other.m_FadeDistance;
  m_UserByte = other.m_UserByte;
  m_ViewDistanceScale = other.m_ViewDistanceScale;
  // Each instance deletes its own plane, so the values are copied and not the pointer. Without a
  // plane in the other instance, this one's stays as it is.
  if (other.m_SortingPlane)
    if (SortingPlane* plane = GetSortingPlane()) *plane = *other.m_SortingPlane;
  m_VertexFormat = other.m_VertexFormat;
  if (m_InstanceMaterials) m_InstanceMaterials->Destroy();
  mu32_RenderFlags &= ~kRenderFlagsKeep;
  UpdateRenderFlags();
  extra = other.extra;
  m_UserWord = other.m_UserWord;
  FreeExtensions();
  for (uint32_t i = 0; i < other.m_ExtensionCount; ++i) {
    InstanceExtension* clone = other.m_Extensions[i]->Clone();
    // A clone that AddExtension refuses still belongs to this loop. An extension whose Clone gives
    // null is left out.
    if (clone && !AddExtension(clone)) delete clone;
  }
}

// ---------------------------------------------------------------- extensions

bool VisualInstance::AddExtension(InstanceExtension* extension) {
  // On true the instance owns the extension and deletes it later; on false it stays with the
  // caller. The count has 16 bits, hence the limit.
  if (!extension || m_ExtensionCount == 0xffff) return false;
  auto** grown = static_cast<InstanceExtension**>(
      std::realloc(m_Extensions, sizeof(InstanceExtension*) * (m_ExtensionCount + 1u)));
  // The result of realloc is kept apart until here, so that on failure the old array is still
  // valid and still held.
  if (!grown) return false;
  m_Extensions = grown;
  m_Extensions[m_ExtensionCount++] = extension;
  // A kind 2 extension takes effect at once: it is remembered, and the flags and stamps are
  // brought up to date. The last one added is remembered, whereas FindExtension gives the first.
  if (extension->mu32_Kind == 2) {
    m_Kind2Extension = extension;
    UpdateRenderFlags();
    ClearMaterialLinks();
  }
  return true;
}

InstanceExtension* VisualInstance::FindExtension(uint32_t kind) const {
  for (uint32_t i = 0; i < m_ExtensionCount; ++i)
    if (m_Extensions[i]->mu32_Kind == kind) return m_Extensions[i];
  return nullptr;
}

void VisualInstance::NotifyExtensions() {
  for (uint32_t i = 0; i < m_ExtensionCount; ++i) m_Extensions[i]->Notify(this);
}

void VisualInstance::FreeExtensions() {
  for (uint32_t i = 0; i < m_ExtensionCount; ++i) delete m_Extensions[i];
  std::free(m_Extensions);
  m_Extensions = nullptr;
  m_ExtensionCount = 0;
  // This pointer is borrowed from the array, so it must not outlast the extensions deleted above.
  m_Kind2Extension = nullptr;
}

// ---------------------------------------------------------------- material copies

void VisualInstance::EnsureInstanceMaterials() {
  // Creates the set on first use. It may still be null afterwards when memory runs out, so callers
  // test it again.
  if (m_InstanceMaterials) return;
  m_InstanceMaterials = new (std::nothrow) MaterialInstanceSet;
  // The set gets the instance's own list, which is null while the visual's list is in use.
  if (m_InstanceMaterials) m_InstanceMaterials->Init(m_MaterialList);
}

MultiMaterial* VisualInstance::FindMaterialInstance(uint32_t index) {
  return m_InstanceMaterials ? m_InstanceMaterials->Find(index) : nullptr;
}

// Takes the copy over in every case: it ends up in the set or is released. This is reached from a
// posted command or, without command lists, directly from the request.
void VisualInstance::AttachMaterialInstance(MultiMaterial* copy, uint32_t index) {
  EnsureInstanceMaterials();
  if (!m_InstanceMaterials || !m_InstanceMaterials->Add(copy, index)) {
    MultiMaterial::Release(copy);  // nowhere to keep it
    return;
  }
  mu32_RenderFlags = kHasMaterialCopies;
  UpdateRenderFlags();
  ClearMaterialLinks();
}

// The material index (clamped to the effective list) of the visual's
// element, or 0xffffffff for no such element.
uint32_t VisualInstance::VisualElementMaterial(uint32_t element) const {
  Visual* geometry = m_Visual ? m_Visual->GetGeometry(0xFFFFFFFFu) : nullptr;
  if (!geometry || element >= geometry->GetElementCount()) return 0xFFFFFFFFu;
  const auto* e = static_cast<const GeomElement*>(geometry->GetElement(element));
  const MaterialList* list = EffectiveMaterialList();
  uint32_t index = e->mu16_Material;
  // Clamps to the last entry: a stored 7 with a list of four becomes 3. An empty list is excluded,
  // since its count less one would wrap around.
  if (list && list->entryCount && index >= list->entryCount) index = list->entryCount - 1u;
  return index;
}

// Compares clamped indices, not stored ones. If the elements store 1 and 5 and the list has three
// entries, then 1 and 2 are found and 5 is not.
bool VisualInstance::HasMaterialIndex(uint32_t index) {
  Visual* geometry = m_Visual ? m_Visual->GetGeometry(0xFFFFFFFFu) : nullptr;
  const uint32_t count = geometry ? geometry->GetElementCount() : 0;
  for (uint32_t e = 0; e < count; ++e)
    if (VisualElementMaterial(e) == index) return true;
  return false;
}

MultiMaterial* VisualInstance::RequestMaterialInstance(uint32_t materialIndex, zev::RenderContext* context) {
  return RequestMaterialInstanceWith(materialIndex, nullptr, context);
}

// Gives the caller the copy at once, while the attaching is posted as a command.
// FindMaterialInstance therefore finds the copy only after the command has run. Null means that no
// element uses the index, the list has no such material or the copy could not be made.
MultiMaterial* VisualInstance::RequestMaterialInstanceWith(uint32_t materialIndex, MultiMaterial* source,
                                                           zev::RenderContext* context) {
  if (!HasMaterialIndex(materialIndex)) return nullptr;
  // An existing copy wins, and the given source is then not used.
  if (MultiMaterial* existing = FindMaterialInstance(materialIndex)) return existing;
  MaterialList* list = EffectiveMaterialList();
  if (!list || !list->HasMaterial(materialIndex)) return nullptr;
  EnsureInstanceMaterials();
  MultiMaterial* copy =
      source ? MaterialList::CreateInstanceCopyFrom(source) : MaterialList::CreateInstanceCopy(list, materialIndex);
  if (!copy) return nullptr;
  copy->owner = this;
  const RenderCommandExecutor::AttachPayload payload{copy, materialIndex, this};
  // Without command lists nothing draws yet: attach at once.
  if (!RenderCommandExecutor::Post(context, RenderCommandExecutor::kAttachInstance, payload))
    AttachMaterialInstance(copy, materialIndex);
  return copy;
}

// Replaces the whole set in one step. With null entries the count is ignored, the copies are
// destroyed and the flag is cleared.
void VisualInstance::SetMaterialCopies(MaterialInstanceSet::Pair* entries, uint32_t count) {
  EnsureInstanceMaterials();
  if (!m_InstanceMaterials) return;
  if (entries) {
    mu32_RenderFlags |= kHasMaterialCopies;
    m_InstanceMaterials->Adopt(entries, count);
  } else {
    mu32_RenderFlags &= ~kHasMaterialCopies;
    m_InstanceMaterials->Destroy();
  }
}

// Tells whether the materials in use cover the opaque mask of the visual's own list. The copies
// are tested first, then the instance's list; with neither, or with no base list, there is nothing
// to compare and the answer is true.
bool VisualInstance::MaterialsCompatible() {
  const MaterialList* base = m_Visual ? m_Visual->materials : nullptr;
  auto contains = [](const MaterialMask& outer, const MaterialMask& inner) {
    // Each inner bit must also be set in outer: 0x7 contains 0x5, while 0x4 does not, because 0x4
    // & 0x5 gives only 0x4.
    return (outer.words[0] & inner.words[0]) == inner.words[0] && (outer.words[1] & inner.words[1]) == inner.words[1];
  };
  if (m_InstanceMaterials && base) return contains(m_InstanceMaterials->opaqueMask, base->opaqueMask);
  if (m_MaterialList && base) return contains(m_MaterialList->opaqueMask, base->opaqueMask);
  return true;
}

// A filter of 0 updates every entry present; any other value limits the update to entries whose
// preparation bit is set.
void VisualInstance::RefreshMaterials(uint32_t filter, const zev::FrameClock& frame) {
  MaterialList* list = EffectiveMaterialList();
  if (!list) return;
  for (uint32_t i = 0; i < list->entryCount; ++i) {
    MultiMaterial* entry = list->entries[i];
    if (!entry || (filter && !(entry->flags & kInstanceNeedsPreparation))) continue;
    // Cleared before Update, so that a request raised during the update is not lost.
    entry->flags &= ~kInstanceNeedsPreparation;
    entry->Update(frame);
  }
}

// Collects the resources anew on each call, as GetMaterialTexture does. The count is thus the
// bound for n there, as long as the material does not change in between.
uint32_t VisualInstance::CountMaterialTextures(uint32_t index) const {
  const MaterialList* list = EffectiveMaterialList();
  if (!list || index >= list->entryCount || !list->entries[index]) return 0;
  MaterialResourceList resources;
  list->entries[index]->CollectResources(&resources);
  return resources.count;
}

void* VisualInstance::GetMaterialTexture(uint32_t index, uint32_t n) const {
  const MaterialList* list = EffectiveMaterialList();
  if (!list || index >= list->entryCount || !list->entries[index]) return nullptr;
  MaterialResourceList resources;
  list->entries[index]->CollectResources(&resources);
  return n < resources.count ? resources.items[n] : nullptr;
}

// ---------------------------------------------------------------- deformation

const VertexModifier* VisualInstance::FindSkin() {
  // Only a geometric visual has modifiers, and the kind test is what makes the cast below valid.
  // The modifier returned belongs to the geometry and not to the instance.
  Visual* geometry = m_Visual ? m_Visual->GetGeometryFor(this) : nullptr;
  if (!geometry || geometry->kind != Visual::kKindGeometric) return nullptr;
  return static_cast<Zev_geometric*>(geometry)->FindModifier(VertexModifier::kKindSkin, 0);
}

// Only the first successful call has an effect: once a record exists, later calls return at once
// and changes go through UpdateDeformer.
void VisualInstance::SetDeformer(float a, uint32_t word, uint32_t word2, const void* source) {
  if (m_Deformer) return;
  // Only a visual that skins (a kind-2 vertex modifier) has anything to bind.
  const VertexModifier* skin = FindSkin();
  if (!skin) return;
  m_Deformer = new (std::nothrow) DeformationRecord{};
  if (!m_Deformer) return;
  m_Deformer->m_Matrix.SetIdentity();
  m_Deformer->mf_Value = a;
  m_Deformer->mp_Modifier = skin;
  m_Deformer->mp_Source = source;
  // A zero word keeps the record's default, as it keeps the earlier value in UpdateDeformer.
  if (word) m_Deformer->mu32_Word = word;
  m_Deformer->mu32_Word2 = word2;
  m_Deformer->mu8_Active = 1;
}

void VisualInstance::UpdateDeformer(const mth::Matrix44& matrix, const mth::Vector3& position, uint32_t word) {
  if (!m_Deformer) return;
  m_Deformer->m_Matrix = matrix;
  m_Deformer->m_Position = position;
  if (word) m_Deformer->mu32_Word = word;
}

// ---------------------------------------------------------------- bone map

bool VisualInstance::BuildBoneMap(const uint32_t* objectIds, uint32_t n, const mth::Matrix44* matrices,
                                  const mth::Matrix44* matricesB) {
  // An instance has one map at a time; FreeBoneMap must run before another can be built.
  if (m_BoneMap) return false;
  const VertexModifier* skin = FindSkin();
  if (!skin) return false;
  auto* map = new (std::nothrow) InstanceBoneMap();
  if (!map) return false;
  if (!map->Build(*skin, objectIds, n)) {
    delete map;
    return false;
  }
  map->SetMatrices(matrices, matricesB);
  map->mu32_Active = 1;
  // Stored only when the map is complete, so a failed build leaves the instance without one.
  m_BoneMap = map;
  return true;
}

void VisualInstance::SetBoneMatrices(const mth::Matrix44* matrices, const mth::Matrix44* matricesB) {
  if (!m_BoneMap) return;
  m_BoneMap->SetMatrices(matrices, matricesB);
}

// Sets up skeleton drawing in one allocation of three equal blocks: slots 0 and 1 for staged
// poses, then the drawn pose. With 50 bones they start at matrices 0, 50 and 100. On failure the
// instance is left as it was.
bool VisualInstance::BindSkeleton(uint32_t boneCount, const mth::Matrix44* bones,
                                  const mth::Matrix44* inverseBindPoses, const uint32_t* channelIds) {
  const VertexModifier* skin = FindSkin();
  if (!skin || (skin->mu32_Flags & VertexModifier::kOldSkin) || !channelIds || !boneCount || !bones ||
      m_BoneMap || mp_Poses)
    return false;
  auto* poses = new (std::nothrow) mth::Matrix44[3 * static_cast<size_t>(boneCount)];
  if (!poses) return false;
  // All three blocks start with the given pose, so posing from a slot that was never staged still
  // draws valid matrices.
  for (uint32_t i = 0; i < 3; ++i) std::memcpy(static_cast<void*>(poses + i * boneCount), bones, boneCount * sizeof(mth::Matrix44));
  if (!BuildBoneMap(channelIds, boneCount, poses + 2 * boneCount, inverseBindPoses)) {
    delete[] poses;
    return false;
  }
  // The instance takes the memory over only after the map has been built; until then the failure
  // path above frees it.
  mp_Poses = poses;
  mu32_PoseCount = boneCount;
  return true;
}

// Writes a pose without touching the one being drawn; PoseBones brings it in later. The source
// must hold mu32_PoseCount matrices, and slot 2 is refused because it is the drawn block.
bool VisualInstance::StagePose(uint32_t slot, const mth::Matrix44* bones) {
  if (!mp_Poses || !bones || slot > 1) return false;
  std::memcpy(static_cast<void*>(mp_Poses + slot * mu32_PoseCount), bones, mu32_PoseCount * sizeof(mth::Matrix44));
  return true;
}

// With 50 bones and slot 1, matrices 50 to 99 are copied over 100 to 149. The slot itself is
// unchanged and can be posed again.
void VisualInstance::PoseBones(uint32_t slot) {
  if (!mp_Poses || !m_BoneMap || slot > 1) return;
  mth::Matrix44* drawn = mp_Poses + 2 * mu32_PoseCount;
  std::memcpy(static_cast<void*>(drawn), mp_Poses + slot * mu32_PoseCount, mu32_PoseCount * sizeof(mth::Matrix44));
  // Passes the map its own second set back, so that only the pose changes.
  m_BoneMap->SetMatrices(drawn, m_BoneMap->mp_MatricesB);
}

// Reuses a map already present. A failed copy frees it together with the pose blocks, so no
// half-copied map remains. No pose blocks are made here, so StagePose refuses on an instance that
// has none.
bool VisualInstance::CopyBoneMap(const InstanceBoneMap& map) {
  if (!m_BoneMap) m_BoneMap = new (std::nothrow) InstanceBoneMap();
  if (!m_BoneMap) return false;
  if (m_BoneMap->CopyFrom(map)) return true;
  FreeBoneMap();
  return false;
}

// The map goes first, since it was given pointers into the pose memory freed after it.
void VisualInstance::FreeBoneMap() {
  delete m_BoneMap;
  m_BoneMap = nullptr;
  delete[] mp_Poses;
  mp_Poses = nullptr;
  mu32_PoseCount = 0;
}

// ---------------------------------------------------------------- own bounds

bool VisualInstance::SetOwnBounds(const mth::Vector3& min, const mth::Vector3& max) {
  // The first value is the midpoint: corners (0, 0, 0) and (4, 2, 2) give (2, 1, 1).
  const BoxBounds box{(min + max) * 0.5f, min, max};
  // A box only this instance holds is reshaped in place; a shared volume
  // (its visual's) is left alone and replaced by a box of the instance's.
  if (mp_Volume && mp_Volume->GetKind() == BoundingVolume::kOOBox && mp_Volume->GetRefCount() == 1) {
    mp_Volume->SetFrom(box);
  } else {
    OOBox* own = BoundingVolume::New<OOBox>(min, max);
    if (!own) return false;
    SetSharedRef(own);
    // Drops the creator's reference and leaves the instance as the only holder, so the next call
    // can reshape this box in place.
    own->Release();
  }
  return true;
}

// ---------------------------------------------------------------- texture bindings

void VisualInstance::ReleaseTextureBindings(uint32_t from) {
  // Each texture goes back through its own registry; one without a registry is passed over. The
  // count only ever shrinks here, so a start at or past it changes nothing.
  for (uint32_t i = from; i < mu32_BindingCount; ++i)
    if (Texture* texture = m_TextureBindings[i].mp_Texture; texture && texture->m_registry)
      texture->m_registry->Release(texture);
  if (from < mu32_BindingCount) mu32_BindingCount = from;
}

// Sets the number of bindings and keeps those below both the old and the new count. When memory
// runs out, the array and count stay as they were.
bool VisualInstance::ResizeTextureBindings(uint32_t n) {
  if (n > mu32_BindingCapacity) {
    // Half as much again is reserved so that repeated growth copies less often: 10 bindings get
    // room for 15. Past the limits exactly n are allocated.
    size_t capacity = size_t{n} + n / 2;
    if (capacity > kMaxTextureBindings || capacity > 0xFFFFFFFFu) capacity = n;
    auto* grown = static_cast<TextureBinding*>(std::malloc(sizeof(TextureBinding) * capacity));
    if (!grown) return false;
    if (mu32_BindingCount) std::memcpy(grown, m_TextureBindings, sizeof(TextureBinding) * mu32_BindingCount);
    std::free(m_TextureBindings);
    m_TextureBindings = grown;
    mu32_BindingCapacity = static_cast<uint32_t>(capacity);
  }
  const uint32_t old = mu32_BindingCount;
  // Releases the tail when shrinking; when growing, n is not below the count and this does
  // nothing.
  ReleaseTextureBindings(n);
  for (uint32_t i = old; i < n; ++i) m_TextureBindings[i] = TextureBinding{nullptr, nullptr, 128, 128};
  mu32_BindingCount = n;
  // The texture binding flag depends on whether the count is zero.
  if (old != n) UpdateRenderFlags();
  return true;
}

// The pointer goes stale when ResizeTextureBindings moves the array to a larger block.
TextureBinding* VisualInstance::GetTextureBinding(uint32_t index) {
  return index < mu32_BindingCount ? &m_TextureBindings[index] : nullptr;
}

// Compares the key with the first word of each binding's source, skips bindings without a source
// and returns the first match.
TextureBinding* VisualInstance::FindTextureBinding(uint32_t key) {
  for (uint32_t i = 0; i < mu32_BindingCount; ++i)
    if (m_TextureBindings[i].mp_Source && m_TextureBindings[i].mp_Source[0] == key) return &m_TextureBindings[i];
  return nullptr;
}

// ---------------------------------------------------------------- groups

void VisualInstance::SetGroupVisible(uint32_t element, bool on) {
  // The element is translated to bits of m_GroupMask by the geometry, so nothing happens without a
  // geometric one.
  Visual* geometry = m_Visual ? m_Visual->GetGeometry(0xFFFFFFFFu) : nullptr;
  if (!geometry || geometry->kind != Visual::kKindGeometric) return;
  const uint32_t bits = static_cast<Zev_geometric*>(geometry)->ElementRangeMask(element);
  m_GroupMask = on ? (m_GroupMask | bits) : (m_GroupMask & ~bits);
  ClearMaterialLinks();
}

bool VisualInstance::IsGroupVisible(uint32_t element) {
  Visual* geometry = m_Visual ? m_Visual->GetGeometry(0xFFFFFFFFu) : nullptr;
  if (!geometry || geometry->kind != Visual::kKindGeometric) return true;
  // One set bit of the element's range is enough to count as visible.
  return (m_GroupMask & static_cast<Zev_geometric*>(geometry)->ElementRangeMask(element)) != 0;
}

void VisualInstance::SetRenderPass(uint8_t pass) {
  if (pass == mu8_RenderPass) return;
  ClearMaterialLinks();
  mu8_RenderPass = pass;
}

// The pass bit counts only together with a context whose render path is the forward one.
// Otherwise, or with a null context, bit 29 of the display flags decides, which is the bit of
// property id 30.
uint32_t VisualInstance::IsForwardDrawn(const zev::RenderContext* context) const {
  constexpr uint32_t kForwardPath = 1;
  if ((mu32_DisplayFlags & kDisplayPassBit) && context && context->GetSettings().mu32_RenderPath == kForwardPath) return 1;
  return (mu32_DisplayFlags >> 29) & 1;
}

// Gives the matrix for something attached to a bone. A negative bone or an instance without a bone
// map falls back to the instance's own matrix, so the output is written on every path.
bool VisualInstance::GetAttachFrame(int32_t bone, mth::Matrix44* out) const {
  if (bone < 0 || !m_BoneMap) {
    *out = m_Matrix;
    return true;
  }
  mth::Matrix44 boneMatrix;
  // For a bone the map does not have, identity stands in and the result is the map's own matrix.
  if (!m_BoneMap->GetMatrix(static_cast<uint32_t>(bone), &boneMatrix)) boneMatrix = mth::Matrix44::Identity();
  out->MultiplyAffine(boneMatrix, m_BoneMap->m_Matrix);
  return true;
}
