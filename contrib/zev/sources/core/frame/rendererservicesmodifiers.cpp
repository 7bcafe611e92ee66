// The instances the visual modifiers own: made and filled on the loading
// side (the render thread does not know them yet), changed later only
// through posted property requests. The visual and the own material list
// arrive from the preloader into the instance's slots; the instance holds
// one reference of each and lets go when it is destroyed.
#include <cstring>
#include <new>

#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/big/preloader.h"
#include "lighting/settingsreader.h"
#include "materials/materiallist.h"
#include "visuals/instanceextras.h"
#include "visuals/meshlistvisual.h"
#include "visuals/visual.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

VisualInstance* InstanceOf(renderer::InstanceHandle* instance) {
  ViewOwner* owner = OwnerOf(instance);
  return owner && owner->mu8_Kind == ViewOwner::kKindVisualInstance ? static_cast<VisualInstance*>(owner) : nullptr;
}

constexpr uint32_t kInstanceLevels = 6;

// Visuals are shared by key: freed at the preloader's last reference (or
// at once when no preloader counts them).
void ReleaseVisual(Visual* visual) {
  if (visual && (!loa::g_pInterface || loa::g_pInterface->Release(visual))) visual->Release();
}

Zev_MeshList* BatchListOf(renderer::InstanceHandle* batch) {
  VisualInstance* shown = InstanceOf(batch);
  Visual* visual = shown ? shown->m_Visual : nullptr;
  return visual && visual->kind == Visual::kKindMeshList ? static_cast<Zev_MeshList*>(visual) : nullptr;
}

}  // namespace

// The owner's destructor drops its queued changes but does not leave the
// scene's unculled list, and it leaves the cells only once the instance
// part is gone (the cells' listeners would meet a half-destroyed
// instance): both are left here, at once, under the frame mutex, and so
// are the renderer's per-frame updates of the visual it shows.
void RendererServices::LeaveScene(Renderer* renderer, VisualInstance* shown) {
  if (renderer) renderer->Lock();
  if (Zev_VisibilityManager* manager = VisibilityOf(renderer)) {
    manager->RemoveUnculled(shown);
    if (shown->mp_CellLinks) manager->UpdateObjectNow(shown, nullptr, 0);
  }
  if (VisualTickList* ticks = renderer ? renderer->GetTickList() : nullptr) ticks->Remove(shown);
  if (renderer) renderer->Unlock();
}

renderer::InstanceHandle* RendererServices::CreateModifierInstance() {
  auto* instance = new (std::nothrow) VisualInstance;
  if (instance) {
    instance->mu32_DefaultVisibilityMask = 0;
    instance->mp_DrawingRenderer = mp_Renderer;
  }
  return InstanceHandleOf(instance);
}

void RendererServices::DestroyModifierInstance(renderer::InstanceHandle* instance) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown) return;
  LeaveScene(mp_Renderer, shown);
  Visual* visual = shown->m_Visual;
  MaterialList* list = shown->m_MaterialList;
  shown->SetVisual(nullptr);
  shown->SetMaterialList(nullptr);
  ReleaseVisual(visual);
  if (list) list->Release();
  delete shown;
}

void RendererServices::CopyModifierInstance(renderer::InstanceHandle* to, const renderer::InstanceHandle* from) {
  VisualInstance* copy = InstanceOf(to);
  const VisualInstance* source = InstanceOf(const_cast<renderer::InstanceHandle*>(from));
  if (!copy || !source || copy == source) return;
  Visual* oldVisual = copy->m_Visual;
  MaterialList* oldList = copy->m_MaterialList;
  loa::Interface* loader = loa::g_pInterface;
  if (loader && source->m_Visual) loader->AddRef(source->m_Visual);
  MaterialList::AddRef(source->m_MaterialList);
  copy->CopyFrom(*source);
  // The copy shows the same visual: it is culled by the same box.
  copy->SetSharedRef(source->mp_Volume);
  copy->extra = source->extra;
  copy->m_UserWord = source->m_UserWord;
  copy->m_Color0 = source->m_Color0;
  copy->m_Color1 = source->m_Color1;
  copy->mu32_DefaultVisibilityMask = source->mu32_DefaultVisibilityMask;
  ReleaseVisual(oldVisual);
  if (oldList) oldList->Release();
}

bool RendererServices::GetModifierInstanceFields(const renderer::InstanceHandle* instance, ModifierInstanceFields* out) {
  const VisualInstance* shown = InstanceOf(const_cast<renderer::InstanceHandle*>(instance));
  if (!shown || !out) return false;
  ModifierInstanceFields f;
  f.mu32_DrawMask = shown->mu32_DisplayFlags;
  f.mu32_ViewFlags = shown->mu32_OwnerFlags;
  f.mu8_ZListOrder = shown->m_SortLayer;
  f.mu8_ByteC = shown->m_UserByte;
  f.mf_FloatA = shown->m_Param0;
  f.mf_SizeFactor = shown->m_ViewDistanceScale;
  f.mf_FloatB = shown->m_FadeDistance;
  f.mu32_InitialViewportMask = shown->mu32_DefaultVisibilityMask;
  f.mu32_ViewportMask = shown->mu32_VisibilityMask;
  f.m_Extra = shown->extra;
  f.mu32_Colour = shown->m_UserWord;
  f.mu32_Colour2 = shown->m_Color0;
  f.mu32_Colour3 = shown->m_Color1;
  if (SortingPlane* plane = const_cast<VisualInstance*>(shown)->GetSortingPlane()) {
    f.mb_SortingPlane = plane->mu8_Enabled != 0;
    f.m_PlanePosition = plane->m_Position;
    f.m_PlaneNormal = plane->m_Normal;
    f.mu8_PlaneFlag = plane->mu8_Enabled;
  }
  f.mf_LastRendered = shown->mf_TimeStamp;
  *out = f;
  return true;
}

void RendererServices::SetModifierInstanceFields(renderer::InstanceHandle* instance, const ModifierInstanceFields& f) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown) return;
  const bool look = shown->m_SortLayer != f.mu8_ZListOrder || shown->m_Param0 != f.mf_FloatA ||
                    shown->m_FadeDistance != f.mf_FloatB || std::memcmp(&shown->extra, &f.m_Extra, sizeof(f.m_Extra)) ||
                    shown->m_UserWord != f.mu32_Colour || shown->m_Color0 != f.mu32_Colour2 ||
                    shown->m_Color1 != f.mu32_Colour3;
  shown->SetDisplayFlags(f.mu32_DrawMask);
  shown->mu32_OwnerFlags = f.mu32_ViewFlags;
  shown->m_SortLayer = f.mu8_ZListOrder;
  shown->m_UserByte = f.mu8_ByteC;
  shown->m_Param0 = f.mf_FloatA;
  shown->m_ViewDistanceScale = f.mf_SizeFactor;
  shown->m_FadeDistance = f.mf_FloatB;
  shown->mu32_DefaultVisibilityMask = f.mu32_InitialViewportMask;
  shown->mu32_VisibilityMask = f.mu32_ViewportMask;
  shown->extra = f.m_Extra;
  shown->m_UserWord = f.mu32_Colour;
  shown->m_Color0 = f.mu32_Colour2;
  shown->m_Color1 = f.mu32_Colour3;
  if (f.mb_SortingPlane)
    if (SortingPlane* plane = shown->GetSortingPlane()) *plane = {f.m_PlanePosition, f.m_PlaneNormal, f.mu8_PlaneFlag};
  if (look) shown->ClearMaterialLinks();
}

void RendererServices::RequestInstanceVisual(renderer::InstanceHandle* instance, uint32_t key, uint32_t requester) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown || !loa::g_pInterface) return;
  RenderContext* context = Context();
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(&shown->m_Visual), VisualResource_Load, 0,
                                 reinterpret_cast<uintptr_t>(context ? context->GetBuildTarget() : nullptr), true,
                                 requester);
}

void RendererServices::RequestInstanceMaterialList(renderer::InstanceHandle* instance, uint32_t key, uint32_t requester) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown || !loa::g_pInterface) return;
  RenderContext* context = Context();
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(&shown->m_MaterialList), MaterialList_Load, 0,
                                 reinterpret_cast<uintptr_t>(context ? context->GetBuildTarget() : nullptr), true,
                                 requester);
}

bool RendererServices::ReadInstanceElement(renderer::InstanceHandle* instance, uint32_t kind, StreamReader& reader) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown) return false;
  SettingsReader in(reader);
  InstanceExtra* extra = InstanceExtra_Read(kind, in);
  if (extra && shown->AddExtension(extra)) return true;
  delete extra;
  return false;
}

void RendererServices::ResolveModifierInstance(renderer::InstanceHandle* instance, bool oldMaterials) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown) return;
  Visual* visual = shown->m_Visual;
  // Old files kept the visual's list with the modifier: it goes to the
  // visual (every level of a level-of-detail set that has none).
  if (oldMaterials && visual && shown->m_MaterialList) {
    MaterialList* own = shown->m_MaterialList;
    if (visual->kind == Visual::kKindGeometric && !visual->materials) {
      visual->SetMaterialList(own);
    } else if (visual->kind == Visual::kKindLod) {
      for (uint32_t level = 0; level < kInstanceLevels; ++level) {
        Visual* geometry = visual->GetGeometryOfLevel(level);
        if (geometry && !geometry->materials) geometry->SetMaterialList(own);
      }
    }
    shown->SetMaterialList(nullptr);
    own->Release();
  }
  if (shown->m_MaterialList) shown->m_MaterialList->Prepare(visual);
  if (visual) visual->UpdateVertexFormat();
  PrepareEffectInstance(instance);
  shown->Refresh(zev::FrameOf(mp_Renderer));
  shown->BindVisualBounds();
  // The stored elements learn their instance now that its visual is known
  // (a colour-layer selection keeps to the layers the geometry has).
  shown->NotifyExtensions();
}

renderer::VisualHandle* RendererServices::GetInstanceVisual(renderer::InstanceHandle* instance) {
  VisualInstance* shown = InstanceOf(instance);
  return shown ? VisualHandleOf(shown->m_Visual) : nullptr;
}

renderer::MaterialListHandle* RendererServices::GetInstanceOwnMaterialList(renderer::InstanceHandle* instance) {
  VisualInstance* shown = InstanceOf(instance);
  return shown ? ListHandleOf(shown->m_MaterialList) : nullptr;
}

void RendererServices::SetInstanceVisual(renderer::InstanceHandle* instance, renderer::VisualHandle* visual) {
  VisualInstance* shown = InstanceOf(instance);
  Visual* next = VisualOf(visual);
  if (!shown || shown->m_Visual == next) return;
  // The reference is taken before the old one goes, as a copy does.
  if (next && loa::g_pInterface) loa::g_pInterface->AddRef(next);
  Visual* old = shown->m_Visual;
  shown->SetVisual(next);
  ReleaseVisual(old);
}

bool RendererServices::IsModifierInstanceDrawable(renderer::InstanceHandle* instance) {
  VisualInstance* shown = InstanceOf(instance);
  return shown && shown->m_Visual && shown->EffectiveMaterialList() && shown->m_Visual->bounds;
}

bool RendererServices::PostInstanceProperty(renderer::InstanceHandle* instance, uint32_t property,
                                            std::span<const std::byte> payload) {
  VisualInstance* shown = InstanceOf(instance);
  // The own-list property takes its reference on the render thread and
  // lets the old list go there.
  if (!shown || payload.size() > UINT32_MAX) return false;
  return shown->PostRequest(mp_Renderer, property, payload.data(), static_cast<uint32_t>(payload.size()));
}

void RendererServices::SetInstanceExtra(renderer::InstanceHandle* instance, const mth::Vector3& extra) {
  if (VisualInstance* shown = InstanceOf(instance)) {
    shown->extra = extra;
    shown->ClearMaterialLinks();
  }
}

void RendererServices::BindInstanceSkeleton(renderer::InstanceHandle* instance, uint32_t boneCount,
                                            const mth::Matrix44* bones, const mth::Matrix44* inverseBindPoses,
                                            const uint32_t* channelIds) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown) return;
  Renderer* renderer = mp_Renderer;
  if (renderer) renderer->Lock();
  shown->BindSkeleton(boneCount, bones, inverseBindPoses, channelIds);
  if (renderer) renderer->Unlock();
}

void RendererServices::PoseInstanceSkeleton(renderer::InstanceHandle* instance, const mth::Matrix44* bones) {
  VisualInstance* shown = InstanceOf(instance);
  if (!shown || !bones) return;
  // The slot of the command lists the game thread is filling: the render
  // thread copies the other one while this one is written.
  const int32_t parity = mp_Renderer ? mp_Renderer->GetParity() : 0;
  const uint32_t slot = parity > 0 ? 1u : 0u;
  if (!shown->StagePose(slot, bones)) return;
  shown->PostRequest(mp_Renderer, VisualInstance::kPropSkeletonPose, &slot, sizeof(slot));
}

renderer::MaterialListHandle* RendererServices::GetInstanceMaterialList(renderer::InstanceHandle* instance) {
  VisualInstance* shown = InstanceOf(instance);
  return shown ? ListHandleOf(shown->EffectiveMaterialList()) : nullptr;
}

uint32_t RendererServices::GetMaterialListCount(renderer::MaterialListHandle* list) {
  return list ? ListOf(list)->entryCount : 0;
}

uint32_t RendererServices::GetMaterialSoundTypeId(renderer::MaterialListHandle* list, uint32_t index) {
  const MaterialList* materials = ListOf(list);
  if (!materials || !materials->entries || index >= materials->entryCount) return 0;
  const MultiMaterial* entry = materials->entries[index];
  return entry ? entry->SoundTypeId() : 0;
}

float RendererServices::GetRenderTimeStamp() {
  const Renderer* renderer = mp_Renderer;
  return renderer ? renderer->GetGameTimeSnapshot() : 0.0f;
}

renderer::InstanceHandle* RendererServices::CreateBatchInstance(renderer::InstanceHandle* templateInstance, uint32_t capacity) {
  VisualInstance* source = InstanceOf(templateInstance);
  Visual* mesh = source && source->m_Visual ? source->m_Visual->GetGeometryOfLevel(0) : nullptr;
  if (!mesh) return nullptr;
  auto* list = new (std::nothrow) Zev_MeshList;
  auto* batch = new (std::nothrow) VisualInstance;
  if (!list || !batch || !list->SetInstanceCount(capacity, false, 0)) {
    delete batch;
    delete list;
    return nullptr;
  }
  list->SetMesh(mesh);
  batch->mp_DrawingRenderer = mp_Renderer;
  // The template's look and list; the template's visual only lends the
  // mesh (the template keeps its reference while the row lives).
  MaterialList::AddRef(source->m_MaterialList);
  batch->CopyFrom(*source);
  batch->extra = source->extra;
  batch->m_UserWord = source->m_UserWord;
  batch->m_Color0 = source->m_Color0;
  batch->m_Color1 = source->m_Color1;
  batch->mu32_DefaultVisibilityMask = source->mu32_DefaultVisibilityMask;
  batch->SetVisual(list);
  batch->SetSharedRef(list->bounds);
  batch->Refresh(zev::FrameOf(mp_Renderer));
  return InstanceHandleOf(batch);
}

void RendererServices::DestroyBatchInstance(renderer::InstanceHandle* batch) {
  Zev_MeshList* list = BatchListOf(batch);
  VisualInstance* shown = InstanceOf(batch);
  if (!shown) return;
  LeaveScene(mp_Renderer, shown);
  MaterialList* materials = shown->m_MaterialList;
  shown->SetSharedRef(nullptr);
  shown->SetVisual(nullptr);
  shown->SetMaterialList(nullptr);
  if (materials) materials->Release();
  delete shown;
  // Made here, never handed to the preloader.
  delete list;
}

void RendererServices::PostBatchEntry(renderer::InstanceHandle* batch, uint32_t index, const Transform& transform, uint32_t colour) {
  if (Zev_MeshList* list = BatchListOf(batch)) list->QueueBatchEntry(Context(), index, transform, colour);
}

void RendererServices::PostBatchActiveCount(renderer::InstanceHandle* batch, uint32_t count) {
  if (Zev_MeshList* list = BatchListOf(batch)) list->QueueActiveCount(Context(), count);
}

void RendererServices::PostBatchCapacity(renderer::InstanceHandle* batch, uint32_t capacity) {
  if (Zev_MeshList* list = BatchListOf(batch)) list->QueueCapacity(Context(), capacity);
}

}  // namespace zev
