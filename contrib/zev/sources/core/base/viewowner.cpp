/*
 * Keeps an owner's placement, flags and chain link, and applies property requests to them.
 * AccessProperty is the single entry for numbered requests, whether called directly or run from a
 * queued record; the posting functions only pack a payload in the word order it reads and hand it
 * to Post. SetMatrix and SetTransform both end in ReportMove, which tells the visibility manager
 * about owners already in cells. PlaceInCells does the placing, and the destructor undoes it
 * before the volume is released.
 */
#include "core/base/viewowner.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/base/rendercontext.h"
#include "kernel/services/visibility.h"
#include "kernel/time/timer.h"

namespace {

// Payloads are 32-bit words, so a float answer travels as its bit pattern and the reader must turn
// it back.
uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace

ViewOwner::ViewOwner(uint32_t renderFlags) : mu32_RenderFlags(renderFlags), mf_TimeStamp(TIM_GetGameTime()) {
  // All zeros, not identity: the owner has no usable placement until a matrix or transform is set.
  std::memset(&m_Matrix, 0, sizeof(m_Matrix));
}

ViewOwner::~ViewOwner() {
  visibility::VisibilityManagerInterface* manager = visibility::g_pManager.Get();
  // The manager may still refer to this owner through a pending entry or a cell link, so it has to
  // drop those before the memory goes away.
  if (manager && (mi32_PendingAdd != -1 || mi32_PendingList != -1 || mp_CellLinks)) manager->Forget(this);
  mi32_PendingAdd = mi32_PendingList = -1;
  SetSharedRef(nullptr);
  // The DeferredCallTarget destructor strikes the queued requests out.
}

zev::LightingStages* ViewOwner::LightingOf(const zev::RenderContext* context) {
  return context ? context->GetLighting() : nullptr;
}

void ViewOwner::PrepareFrame(uint32_t stamp, uint32_t /*secondWord*/, zev::RenderContext* context) {
  mi32_PrepareStamp = static_cast<int32_t>(stamp);
  const zev::ViewServices* view = context ? context->GetViewServices() : nullptr;
  // Views nested two or more deep leave the time stamp as an earlier preparation set it.
  if (view && view->GetViewNesting() < 2) mf_TimeStamp = view->GetGameTimeSnapshot();
}

uint32_t ViewOwner::ComputeSortKey(mth::Vector3& centre, float signSelector, float referenceDepth,
                                   SortingPlane& plane, const zev::RenderContext* context) {
  if (mp_Volume)
    mp_Volume->GetTransformedCenter(m_Matrix, centre);
  else
    centre = m_Matrix.GetTranslation();
  float depth = centre.z;
  if (context) {
    const mth::Matrix44& view = context->GetTransformsConst().m_View;
    // The z of the centre in view space, taken from the third column of the view matrix with the
    // centre as a row vector.
    depth = centre.x * view.m[0][2] + centre.y * view.m[1][2] + centre.z * view.m[2][2] + view.m[3][2];
  }
  // Subtracting from the reference turns the order round: with a reference of 100, depths 10 and
  // 30 become 90 and 70. The negated test also sends a NaN selector this way.
  if (!(signSelector >= 0.0f)) depth = referenceDepth - depth;
  plane.mu8_Enabled = 0;
  // The bits of non-negative floats sort as integers in the same order as the values: 1.0 gives
  // 0x07F00000 and 2.0 gives 0x08000000. The shift frees the top three bits at the cost of the
  // three lowest mantissa bits. A negative depth has its sign bit set and sorts after every
  // non-negative one.
  return std::bit_cast<uint32_t>(depth) >> 3;
}

void ViewOwner::ReportMove() {
  // The flag is set for unplaced owners as well; only the call to the manager depends on being in
  // cells.
  mu32_OwnerFlags |= kFlagMoved;
  if (mu32_OwnerFlags & kFlagInCells)
    if (visibility::VisibilityManagerInterface* manager = visibility::g_pManager.Get()) manager->ObjectMoved(this);
}

void ViewOwner::PlaceInCells() {
  visibility::VisibilityManagerInterface* manager = visibility::g_pManager.Get();
  if (!manager) return;
  if (!mp_Volume) {
    manager->UpdateObject(this, nullptr, 0);
    return;
  }
  constexpr uint32_t kAllLevels = 0xFF;
  constexpr uint32_t kMaxCells = 8;
  uint16_t cells[kMaxCells];
  uint32_t found = 0;
  manager->FindCellsInVolumeByMatrix(mu8_Scene, kAllLevels, m_Matrix, *mp_Volume, kMaxCells, cells, &found);
  if (found == 0) {
    cells[0] = 0;
    found = 1;
  }
  manager->UpdateObject(this, cells, found);
}

void ViewOwner::SetMatrix(const float values[16]) {
  std::memcpy(&m_Matrix, values, sizeof(m_Matrix));
  ReportMove();
}

void ViewOwner::SetTransform(const Transform& transform) {
  transform.GetMatrix(m_Matrix);
  ReportMove();
}

void ViewOwner::SetSharedRef(BoundingVolume* volume) {
  // Without this test, setting the same volume again could release its last reference before
  // taking a new one.
  if (volume == mp_Volume) return;
  if (mp_Volume) mp_Volume->Release();
  mp_Volume = volume;
  if (volume) volume->AddRef();
}

void ViewOwner::CopyFrom(const ViewOwner& other) {
  // The volume is not shared with the copy; the caller sets one if it is needed. Render pass,
  // kind, scene and time stamp also keep their present values.
  SetSharedRef(nullptr);
  m_Matrix = other.m_Matrix;
  mi32_PrepareStamp = other.mi32_PrepareStamp;
  mu32_RenderFlags = other.mu32_RenderFlags;
  mu32_DisplayFlags = other.mu32_DisplayFlags;
  mu32_OwnerFlags = other.mu32_OwnerFlags;
  mu32_VisibilityMask = other.mu32_VisibilityMask;
  mu32_DefaultVisibilityMask = other.mu32_DefaultVisibilityMask;
  mf_ViewDistance = other.mf_ViewDistance;
  mu32_VisitStamp = 0;
  // The link is dropped without telling the manager, so the target of the copy should not be in
  // cells itself.
  mp_CellLinks = nullptr;
  // The copy is in no cell: it must not report moves for the original's
  // placement.
  mu32_OwnerFlags &= ~kFlagInCells;
}

void ViewOwner::Link(ViewOwner* owner) {
  // An owner can be in one chain at a time, so one already chained is refused. The new one goes
  // directly after this: head, A becomes head, B, A when B is linked.
  if (!owner || (owner->mu32_OwnerFlags & kFlagChained)) return;
  owner->mp_Next = mp_Next;
  mp_Next = owner;
  owner->mu32_OwnerFlags |= kFlagChained;
}

ViewOwner* ViewOwner::Unlink(ViewOwner* owner) {
  if (!owner || !(owner->mu32_OwnerFlags & kFlagChained)) return this;
  // The search starts after this, so call it on the head or on an owner ahead of the one to
  // remove. The flag and link below are cleared even if the walk does not find it.
  for (ViewOwner* link = this; link->mp_Next; link = link->mp_Next) {
    if (link->mp_Next == owner) {
      link->mp_Next = owner->mp_Next;
      break;
    }
  }
  owner->mu32_OwnerFlags &= ~kFlagChained;
  owner->mp_Next = nullptr;
  return this;
}

void ViewOwner::SetDisplayFlags(uint32_t word) {
  // The pass bit in the incoming word is ignored and worked out from the render pass: with pass 3,
  // a word of 0x40 is stored as 0.
  const bool passBit = mu8_RenderPass == 0 || mu8_RenderPass == 4;
  mu32_DisplayFlags = passBit ? (word | kDisplayPassBit) : (word & ~kDisplayPassBit);
}

void ViewOwner::ApplyFlagRequest(uint32_t& flags, PropertyRequest* request, uint32_t mask) {
  if (request->Payload()[0])
    flags |= mask;
  else
    flags &= ~mask;
}

void ViewOwner::ApplyExclusiveFlagRequest(PropertyRequest* request, uint32_t bit) {
  ApplyFlagRequest(mu32_OwnerFlags, request, bit);
  // Clearing one choice leaves the other two alone; only setting one clears the others. With
  // choice B set, a request to set A (0x40) leaves just A.
  if (!request->Payload()[0]) return;
  constexpr uint32_t kTrio = kFlagChoiceA | kFlagChoiceB | kFlagChoiceC;
  if (bit & kTrio) mu32_OwnerFlags &= ~(kTrio & ~bit);
}

uint32_t ViewOwner::AccessProperty(PropertyRequest* request) {
  const uint32_t id = request->m_Header.m_Operation;
  uint32_t* payload = request->Payload();
  const uint8_t requestClass = request->m_Header.m_Kind;
  if (requestClass == PropertyRequest::kClassSet) {
    // Ids 1 to 32 address single display flag bits and 34 to 65 single owner flag bits: id 7 is
    // 0x40, and id 40 is choice A.
    if (id >= 1 && id <= 32) {
      ApplyFlagRequest(mu32_DisplayFlags, request, 1u << (id - 1));
      return 1;
    }
    if (id >= 34 && id <= 65) {
      ApplyExclusiveFlagRequest(request, 1u << (id - 34));
      return 1;
    }
    switch (id) {
      case kPropSetDisplayFlags:
        SetDisplayFlags(payload[0]);
        return 1;
      case kPropMaskedFlags:
        // Word 1 names the bits to clear and word 0 the bits to set afterwards, so bits of word 0
        // outside the mask are set too. The exclusive choice rule is not applied here.
        mu32_OwnerFlags = (mu32_OwnerFlags & ~payload[1]) | payload[0];
        return 1;
      case kPropRenderFlags:
        mu32_RenderFlags = payload[0];
        return 1;
      case kPropTouchMaterials:
        TouchMaterials(RequestFrame(request));
        return 1;
      case kPropRenderPass:
        ApplyRenderPass(payload[0], payload[1] != 0);
        return 1;
      case kPropUpdateRenderFlags:
        UpdateRenderFlags();
        return 1;
      case kPropVisibilityMask:
        mu32_VisibilityMask = (mu32_VisibilityMask & ~payload[1]) | payload[0];
        return 1;
      case kPropMatrix: {
        float values[16];
        std::memcpy(values, payload, sizeof(values));
        SetMatrix(values);
        return 1;
      }
      case kPropTransform: {
        Transform transform;
        std::memcpy(static_cast<void*>(&transform), payload, sizeof(Transform));
        SetTransform(transform);
        return 1;
      }
      default:
        // A set of a read-only id such as kPropViewDistance therefore returns 1 and overwrites
        // payload word 0, while the owner stays unchanged.
        break;  // answered as a get
    }
  } else if (requestClass != PropertyRequest::kClassGet) {
    return 0;
  }
  if (id >= 1 && id <= 32) {
    payload[0] = (mu32_DisplayFlags >> (id - 1)) & 1u;
    return 1;
  }
  if (id >= 34 && id <= 65) {
    payload[0] = (mu32_OwnerFlags >> (id - 34)) & 1u;
    return 1;
  }
  switch (id) {
    case kPropViewDistance:
      payload[0] = FloatBits(mf_ViewDistance);
      return 1;
    case kPropTimeStamp:
      payload[0] = FloatBits(mf_TimeStamp);
      return 1;
    case kPropFrameTime:
      payload[0] = FloatBits(RequestGameTime(request));
      return 1;
    default:
      return 0;
  }
}

bool ViewOwner::PostSetRenderFlags(zev::Renderer* renderer, uint32_t word) {
  // Despite the name, this changes the display flags through SetDisplayFlags, not
  // mu32_RenderFlags.
  return Post(renderer, kPropSetDisplayFlags, &word, sizeof(word), kRenderFlagsRecordSize);
}

bool ViewOwner::DispatchMessage(zev::Renderer* renderer, uint32_t value, uint32_t mask) {
  // Same order as the handler reads: the value in word 0, the mask of bits to clear first in word
  // 1.
  const uint32_t words[2] = {value, mask};
  return Post(renderer, kPropVisibilityMask, words, sizeof(words), kMessageRecordSize);
}

bool ViewOwner::PostRequest(zev::Renderer* renderer, uint32_t property, const void* payload, uint32_t payloadBytes) {
  // With the 16-byte header, 144 payload bytes are the most that fit. A 64-byte matrix makes an
  // 80-byte record, and a single word is raised to the 32-byte minimum.
  if (payloadBytes > kTransformRecordSize - PropertyRequest::kPayloadOffset) return false;
  // Records are whole 16-byte lines, at least two of them.
  uint32_t size = (PropertyRequest::kPayloadOffset + payloadBytes + 15u) & ~15u;
  if (size < kRenderFlagsRecordSize) size = kRenderFlagsRecordSize;
  return Post(renderer, property, payload, payloadBytes, static_cast<uint16_t>(size));
}

bool ViewOwner::PostMaterialRequest(zev::Renderer* renderer, uint32_t property, uint32_t word) {
  // Two words fill the eight bytes before kFrameSlotOffset, so the clock pointer follows them
  // directly.
  const uint32_t words[2] = {word, 0};
  return Post(renderer, property, words, sizeof(words), kRenderFlagsRecordSize, true);
}

zev::FrameClock ViewOwner::RequestFrame(PropertyRequest* request) {
  const zev::FrameClock* clock = nullptr;
  // A record too short to contain the slot gives a default clock. A longer one must hold null or a
  // valid clock pointer there.
  if (request->m_Header.m_Size >= request->m_Header.m_ArgOffset + kFrameSlotOffset + sizeof(clock))
    std::memcpy(&clock, reinterpret_cast<const uint8_t*>(request) + request->m_Header.m_ArgOffset + kFrameSlotOffset,
                sizeof(clock));
  return clock ? *clock : zev::FrameClock{};
}

bool ViewOwner::ApplyRenderPass(uint32_t pass, bool outsideMainPass) {
  mu8_RenderPass = static_cast<uint8_t>(pass <= 4 ? pass : 0);
  const uint32_t old = mu32_DisplayFlags;
  // The bit follows the argument here, while a later SetDisplayFlags works it out again from the
  // stored pass.
  mu32_DisplayFlags = outsideMainPass ? (old | kDisplayPassBit) : (old & ~kDisplayPassBit);
  return mu32_DisplayFlags != old;
}

bool ViewOwner::PostSetTransform(zev::Renderer* renderer, const Transform& transform) {
  static_assert(sizeof(Transform) + PropertyRequest::kPayloadOffset <= kTransformRecordSize, "the record holds it");
  return Post(renderer, kPropTransform, &transform, sizeof(Transform), kTransformRecordSize);
}

namespace zev {

float LightView::GetLuminance() const {
  const uint32_t c = GetColour();
  const float r = static_cast<float>(c & 0xff) / 255.0f;
  const float g = static_cast<float>((c >> 8) & 0xff) / 255.0f;
  const float b = static_cast<float>((c >> 16) & 0xff) / 255.0f;
  // The weights add up to 1, so white gives |intensity|; pure red at intensity -2 gives 0.598. The
  // top colour byte is not used.
  return std::fabs(GetIntensity()) * (0.299f * r + 0.587f * g + 0.114f * b);
}

}  // namespace zev
