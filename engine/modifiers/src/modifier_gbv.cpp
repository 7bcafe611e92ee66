/*
 * Gives an object a bounding volume and lets scripts ask how long ago the renderer last saw it.
 * The modifier holds the volume, a renderer-side volume owner and a time threshold. Create makes
 * the renderer owner, ReadFields or Duplicate supplies the volume, and Update passes both to the
 * renderer through Place. The gbvlib functions take a plain Modifier and go through GbvOf before
 * they touch this kind's members. Visibility is worked out on request from the renderer's
 * last-seen time, so no visible flag is kept here.
 */
#include "modifiers/modifier_gbv.h"

#include <algorithm>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/services/renderer/views.h"
#include "kernel/time/timer.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "mdfscript.h"
#include "viewmeasure.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

bool GbvReadFields(Modifier_GBV& instance, StreamReader& reader) { return instance.ReadFields(reader); }

}  // namespace

// The creation time stands in for the last-seen time while there is no renderer owner, so
// invisible time then counts from birth.
Modifier_GBV::Modifier_GBV() : mf_CreationTime(TIM_GetGameTime()) { mu32_Kind = kKind; }

Modifier_GBV::~Modifier_GBV() {
  // Place hands mp_Volume to this renderer owner, so the owner is destroyed before
  // SetVolume(nullptr) drops the reference to the volume.
  if (mp_ViewOwner != nullptr)
    if (renderer::ViewsInterface* render = renderer::g_pViews.Get()) render->DestroyVolumeOwner(mp_ViewOwner);
  mp_ViewOwner = nullptr;
  SetVolume(nullptr);
}

ModifierKindFactory& Modifier_GBV::Factory() {
  static ModifierKindFactoryOf<Modifier_GBV> factory;
  return factory;
}

void* Modifier_GBV::ReadFile(const big::Key* key) { return kindload::Read<Modifier_GBV>(key, &GbvReadFields); }

void Modifier_GBV::Unregister(bool destroy) {
  // When ReleaseLast answers false the modifier stays as it is: still placed in the renderer and
  // still registered.
  if (!kindload::ReleaseLast(this)) return;
  // Out of the world's lists, out of every cell too.
  Place(false);
  Modifier::Unregister(destroy);
}

void Modifier_GBV::RegisterAILibrary() { GBV_RegisterLibrary(kKind); }

// Every modifier made for an owner has its renderer owner; the kind's
// prototype in the registry, made before any owner, has none.
Modifier* Modifier_GBV::Create(void* owner, Modifier* existing) {
  auto* made = Modifier::As<Modifier_GBV>(kindload::Create<Modifier_GBV>(owner, existing));
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  // An existing modifier that already has a renderer owner keeps it, so a repeated Create adds no
  // second one. With no renderer service the pointer stays null, which Place and
  // GetLastVisibleTime both allow for.
  if (made != nullptr && made->mp_ViewOwner == nullptr && render != nullptr)
    made->mp_ViewOwner = render->CreateVolumeOwner();
  return made;
}

Modifier* Modifier_GBV::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_GBV>(made);
  if (copy == nullptr) return made;
  copy->mf_TimeThreshold = mf_TimeThreshold;
  // The copy gets its own clone, so moving a corner of one volume by script leaves the other
  // alone. The reference from Clone belongs to this function and SetVolume takes another, hence
  // the Release after it.
  BoundingVolume* volume = mp_Volume != nullptr ? mp_Volume->Clone() : nullptr;
  copy->SetVolume(volume);
  if (volume != nullptr) volume->Release();
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_GBV::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_GBV::ReadFile, owner, ownerKey);
}

void Modifier_GBV::Update(uint32_t changes) {
  // Masking both flags and comparing with kRendered alone demands rendered set and hidden clear.
  // With both set the comparison fails and the volume is withdrawn.
  if (changes & (kChangeRegistration | kChangeTransform | kChangeSectors))
    Place((mu32_Flags & (kRendered | kHidden)) == kRendered);
}

void Modifier_GBV::Place(bool rendered) {
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  if (render == nullptr || mp_ViewOwner == nullptr) return;
  Gao* owner = GetOwnerGao();
  const bool shown = rendered && owner != nullptr && mp_Volume != nullptr;
  mth::Matrix44 placement;
  placement.SetIdentity();
  if (!shown) {
    // A null volume with no sectors withdraws the owner from the renderer. Place(false) in
    // Unregister ends up here, as does a modifier without an owner object or a volume.
    render->PlaceVolumeOwner(mp_ViewOwner, nullptr, placement, nullptr, 0);
    return;
  }
  owner->GetMatrix(placement);
  // The count is held to the length of the array, so a larger mu8_SectorCount cannot send the
  // renderer past the end of mau16_Sectors.
  const uint32_t count = std::min<uint32_t>(owner->mu8_SectorCount, sizeof(owner->mau16_Sectors) / sizeof(uint16_t));
  render->PlaceVolumeOwner(mp_ViewOwner, mp_Volume, placement, owner->mau16_Sectors, count);
}

float Modifier_GBV::GetLastVisibleTime() const {
  renderer::ViewsInterface* render = renderer::g_pViews.Get();
  if (render == nullptr || mp_ViewOwner == nullptr) return mf_CreationTime;
  return render->GetVolumeOwnerLastSeen(mp_ViewOwner);
}

void Modifier_GBV::SetVolume(BoundingVolume* volume) {
  // Setting the same volume again must change no count. For a new one the reference is taken
  // before the old one is dropped; the caller keeps its own reference and must release it, as
  // Duplicate and ReadFields do.
  if (volume == mp_Volume) return;
  if (volume != nullptr) volume->AddRef();
  if (mp_Volume != nullptr) mp_Volume->Release();
  mp_Volume = volume;
}

bool Modifier_GBV::ReadFields(StreamReader& reader) {
  float threshold = 0.0f;
  uint32_t kind = 0;
  // Both words go into locals first, so a short read returns before a member has changed.
  if (reader.Read32(&threshold, "mf_TimeThreshold") != 4 || reader.Read32(&kind, "kind") != 4) return false;
  BoundingVolume* volume = nullptr;
  // The volume reader cannot tell a short read: its bytes are counted first.
  const uint64_t left = kindload::Remaining(reader);
  if (kind == kVolumeSphere) {
    if (left < kStoredSphereBytes) return false;
    volume = BoundingVolume::New<Sphere>();
  } else if (kind == kVolumeOrientedBox) {
    if (left < kStoredBoxBytes) return false;
    volume = BoundingVolume::New<OOBox>();
  }
  mf_TimeThreshold = threshold;
  // No volume here means a kind other than the two above, or that New gave nothing. A kind beyond
  // kVolumeOrientedBox is accepted and leaves mp_Volume as it was; anything else refuses the file.
  if (volume == nullptr) return kind > kVolumeOrientedBox;
  volume->Load(reader, 0);
  SetVolume(volume);
  volume->Release();
  return true;
}

namespace gbvlib {

namespace {

Modifier_GBV* GbvOf(Modifier* modifier) { return Modifier::As<Modifier_GBV>(modifier); }

// On false the box is left untouched, so callers must test the result before using it. GetBounds
// is given no matrix: the corners are the volume's own, not moved by the owner's placement.
bool GbvBox(Modifier* modifier, BoxBounds* box) {
  Modifier_GBV* gbv = GbvOf(modifier);
  if (gbv == nullptr || gbv->mp_Volume == nullptr) return false;
  gbv->mp_Volume->GetBounds(*box);
  return true;
}

// The volume made to enclose its box with one corner replaced.
void GbvSetCorner(Modifier* modifier, const mth::Vector3& corner, bool max) {
  BoxBounds box;
  if (!GbvBox(modifier, &box)) return;
  (max ? box.t_Max : box.t_Min) = corner;
  // The centre has to follow the moved corner before SetFrom sees the box: with x from 0 to 4 and
  // the maximum set to 10, the centre goes from 2 to 5.
  box.t_Center = mth::Vector3((box.t_Min.x + box.t_Max.x) * 0.5f, (box.t_Min.y + box.t_Max.y) * 0.5f,
                              (box.t_Min.z + box.t_Max.z) * 0.5f);
  GbvOf(modifier)->mp_Volume->SetFrom(box);
}

}  // namespace

void GBV_TimeThresholdSet(Modifier* modifier, float seconds) {
  // A negative threshold is stored as zero, so -2 behaves like 0.
  if (Modifier_GBV* gbv = GbvOf(modifier)) gbv->mf_TimeThreshold = seconds < 0.0f ? 0.0f : seconds;
}

float GBV_TimeThresholdGet(Modifier* modifier) {
  Modifier_GBV* gbv = GbvOf(modifier);
  return gbv != nullptr ? gbv->mf_TimeThreshold : 0.0f;
}

float GBV_TimeInvisibleGet(Modifier* modifier) {
  Modifier_GBV* gbv = GbvOf(modifier);
  return gbv != nullptr ? TIM_GetGameTime() - gbv->GetLastVisibleTime() : 0.0f;
}

int32_t GBV_IsVisible(Modifier* modifier) {
  Modifier_GBV* gbv = GbvOf(modifier);
  if (gbv == nullptr) return 0;
  // With a threshold of 0.5, a volume last seen 0.3 ago still counts as visible and one last seen
  // 0.8 ago does not. Equality counts as visible.
  return gbv->mf_TimeThreshold < GBV_TimeInvisibleGet(gbv) ? 0 : 1;
}

mth::Vector3 GBV_MaxGet(Modifier* modifier) {
  BoxBounds box;
  return GbvBox(modifier, &box) ? box.t_Max : mth::Vector3(0.0f, 0.0f, 0.0f);
}

mth::Vector3 GBV_MinGet(Modifier* modifier) {
  BoxBounds box;
  return GbvBox(modifier, &box) ? box.t_Min : mth::Vector3(0.0f, 0.0f, 0.0f);
}

mth::Vector3 GBV_CenterGet(Modifier* modifier) {
  BoxBounds box;
  if (!GbvBox(modifier, &box)) return mth::Vector3(0.0f, 0.0f, 0.0f);
  return mth::Vector3((box.t_Min.x + box.t_Max.x) * 0.5f, (box.t_Min.y + box.t_Max.y) * 0.5f,
                      (box.t_Min.z + box.t_Max.z) * 0.5f);
}

int32_t GBV_IsPointInside(Modifier* modifier, mth::Vector3 position) {
  Modifier_GBV* gbv = GbvOf(modifier);
  Gao* owner = gbv != nullptr ? gbv->GetOwnerGao() : nullptr;
  if (gbv == nullptr || gbv->mp_Volume == nullptr || owner == nullptr) return 0;
  mth::Matrix44 placement;
  owner->GetMatrix(placement);
  // The volume is stored unplaced, so the owner's matrix goes along with the world position. That
  // is why a modifier without an owner object answers 0 above.
  return gbv->mp_Volume->ContainsPoint(placement, position) ? 1 : 0;
}

namespace {

mdfscript::ViewMeasure GbvMeasure(Modifier* modifier, int32_t view) {
  BoxBounds bounds;
  BoundingBox box;
  const bool hasBox = GbvBox(modifier, &bounds);
  box.m_Min = bounds.t_Min;
  box.m_Max = bounds.t_Max;
  // A missing volume is passed on as a null box, since bounds was not filled in that case.
  return mdfscript::MeasureBoxInView(modifier, view, hasBox ? &box : nullptr);
}

}  // namespace

int32_t GBV_RatioInViewportGet(Modifier* modifier, int32_t view) { return GbvMeasure(modifier, view).ratio; }
float GBV_DistanceInViewportGet(Modifier* modifier, int32_t view) { return GbvMeasure(modifier, view).distance; }

void GBV_MinSet(Modifier* modifier, mth::Vector3 min) { GbvSetCorner(modifier, min, false); }
void GBV_MaxSet(Modifier* modifier, mth::Vector3 max) { GbvSetCorner(modifier, max, true); }

namespace {

// Each row ties a number and a script name to one function. A new script function needs a row
// here, because RegisterRows is given this table alone.
const mdfscript::Row kGbvRows[] = {
    mdfscript::Function<&GBV_TimeThresholdSet>(1, "GBV_TimeThresholdSet"),
    mdfscript::Function<&GBV_TimeThresholdGet>(2, "GBV_TimeThresholdGet"),
    mdfscript::Function<&GBV_TimeInvisibleGet>(10, "GBV_TimeInvisibleGet"),
    mdfscript::Function<&GBV_IsVisible>(11, "GBV_IsVisible"),
    mdfscript::Function<&GBV_RatioInViewportGet>(20, "GBV_RatioInViewportGet"),
    mdfscript::Function<&GBV_DistanceInViewportGet>(21, "GBV_DistanceInViewportGet"),
    mdfscript::Function<&GBV_MaxGet>(30, "GBV_MaxGet"),
    mdfscript::Function<&GBV_MinGet>(31, "GBV_MinGet"),
    mdfscript::Function<&GBV_CenterGet>(32, "GBV_CenterGet"),
    mdfscript::Function<&GBV_IsPointInside>(40, "GBV_IsPointInside"),
    mdfscript::Function<&GBV_MinSet>(50, "GBV_MinSet"),
    mdfscript::Function<&GBV_MaxSet>(51, "GBV_MaxSet"),
};

}  // namespace

}  // namespace gbvlib

void GBV_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(gbvlib::kGbvRows, kind); }
