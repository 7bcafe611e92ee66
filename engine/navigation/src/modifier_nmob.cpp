/*
 * Turns the owner object into an obstacle that the navigation editor cuts out of the meshes, and
 * keeps it in place as the object moves. RegisterObstacle hands the editor the embedded
 * m_Obstacle, through which the editor asks back for matrix, box, number and state. After that,
 * Apply compares the owner's matrix with maf_LastSent and passes changes on through Send.
 * mu8_Registered tells that the editor holds the obstacle's address and mu8_Active that throttled
 * updates may run, so an obstacle can be registered yet idle.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "world/kindload.h"
#include "navigation/modifier_nav.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/modifierkindregistry.h"

namespace {

// One 16-bit number and four 32-bit values make 2 + 16 = 18 bytes, the least that ReadFields
// accepts.
constexpr uint32_t kNmobPayloadBytes = 2 + 4 * 4;
constexpr uint32_t kNmobVisualKind = 3;

bool NmobReadFields(Modifier_NMOB& instance, StreamReader& reader) { return instance.ReadFields(reader); }

uint16_t NmobNewId() { return static_cast<uint16_t>(mth::FastRandom::Next()); }

}  // namespace

// The matrix is taken from the owner at the moment of the call, but the box is the one
// RefreshFootprint stored last, so that has to run before registration.
void Modifier_NMOB::Obstacle::FillFootprint(navigation::ActorFootprint* out) {
  mp_Modifier->TakeOwnerMatrix(out->maf_Matrix);
  out->m_Min = mp_Modifier->m_FootprintMin;
  out->m_Max = mp_Modifier->m_FootprintMax;
  // Patches of type 0 refuse no path: the obstacle's are of their own type,
  // which a path request can keep out of.
  out->mu8_PatchType = navigation::kObstaclePatchType;
}

uint16_t Modifier_NMOB::Obstacle::GetActorNumber() { return mp_Modifier->mu16_ObstacleId; }

uint32_t Modifier_NMOB::Obstacle::GetState() { return mp_Modifier->mu32_Enabled; }

Modifier_NMOB::Modifier_NMOB() { mu32_Kind = kKind; }

Modifier_NMOB::~Modifier_NMOB() {
  // The bridge keeps the obstacle's address: it must not outlive it there.
  if (mu8_Registered != 0)
    if (navigation::EditorInterface* editor = navigation::g_pEditor.Get()) editor->UnregisterActor(&m_Obstacle, false);
}

ModifierKindFactory& Modifier_NMOB::Factory() {
  static ModifierKindFactoryOf<Modifier_NMOB> factory;
  return factory;
}

void* Modifier_NMOB::ReadFile(const big::Key* key) { return kindload::Read<Modifier_NMOB>(key, &NmobReadFields); }

bool Modifier_NMOB::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_NMOB::ReadFile, owner, ownerKey);
}

bool Modifier_NMOB::ReadFields(StreamReader& reader) {
  if (kindload::Remaining(reader) < kNmobPayloadBytes) return false;
  uint16_t id = 0;
  float interval = 0.0f, tolerance = 0.0f, settle = 0.0f;
  uint32_t setting = 0;
  if (reader.ReadU16(&id, "nmob->m_Id") != 2 || reader.Read32(&interval, "nmob->m_CheckInterval") != 4 ||
      reader.Read32(&tolerance, "nmob->m_Tolerance") != 4 || reader.Read32(&settle, "nmob->m_SettleTime") != 4 ||
      reader.Read32(&setting, "nmob->m_Setting") != 4)
    return false;
  // The members are written only once every read has succeeded, so a short stream leaves the
  // instance as it was.
  mu16_ObstacleId = id;
  mf_CheckInterval = interval;
  mf_Tolerance = tolerance;
  mf_SettleTime = settle;
  mu32_Enabled = setting;
  return true;
}

Modifier* Modifier_NMOB::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (made == nullptr) {
    auto* fresh = new (std::nothrow) Modifier_NMOB;
    if (fresh == nullptr) return nullptr;
    // Only a new modifier draws a number here; an existing one keeps its own and just changes
    // owner.
    fresh->mu16_ObstacleId = NmobNewId();
    made = fresh;
  }
  made->mp_Owner = owner;
  return made;
}

Modifier* Modifier_NMOB::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_NMOB>(made);
  if (copy == nullptr) return made;
  copy->mf_CheckInterval = mf_CheckInterval;
  copy->mf_Tolerance = mf_Tolerance;
  copy->mf_SettleTime = mf_SettleTime;
  copy->mu32_Enabled = mu32_Enabled;
  // The copy needs its own number, because the editor refuses a second actor under a number
  // already taken.
  copy->mu16_ObstacleId = NmobNewId();
  copy->mu8_Registered = copy->mu8_Active = 0;
  CopyBaseTo(newOwner, copy);
  return copy;
}

void Modifier_NMOB::RegisterAILibrary() {}

void Modifier_NMOB::TakeOwnerMatrix(float out[4][4]) const {
  mth::Matrix44 m;
  // Without an owner the result stays the identity matrix.
  m.SetIdentity();
  if (Gao* owner = GetOwnerGao()) owner->GetMatrix(m);
  std::memcpy(out, m.m, sizeof(m.m));
}

bool Modifier_NMOB::IsUsable() const {
  const Gao* owner = GetOwnerGao();
  return mu32_Enabled != 0 && (mu32_Flags & kApplied) != 0 && owner != nullptr &&
         (owner->mu32_ControlFlags & Gao::kCtrlApplyWanted) != 0;
}

void Modifier_NMOB::RefreshFootprint(bool position, bool box) {
  Gao* owner = GetOwnerGao();
  if (box) {
    // A cube of side 0.4 around the origin serves until the visual modifier delivers a box that is
    // not inverted in x.
    m_FootprintMin = mth::Vector3(-0.2f, -0.2f, -0.2f);
    m_FootprintMax = mth::Vector3(0.2f, 0.2f, 0.2f);
    BoundingBox bounds;
    bounds.SetEmpty();
    Modifier* visual = owner != nullptr ? owner->GetModifier(kNmobVisualKind, 0) : nullptr;
    if (visual != nullptr && visual->GetBoundingBox(&bounds) && bounds.m_Min.x <= bounds.m_Max.x) {
      m_FootprintMin = bounds.m_Min;
      m_FootprintMax = bounds.m_Max;
    }
  }
  if (position && owner != nullptr) m_Position = owner->GetGlobalPos();
}

void Modifier_NMOB::Send(const float matrix[4][4]) {
  std::memcpy(maf_LastSent, matrix, sizeof(maf_LastSent));
  // Only the position is renewed; the box stays as it was taken at registration.
  RefreshFootprint(true, false);
  navigation::EditorInterface* editor = navigation::g_pEditor.Get();
  if (editor == nullptr) return;
  editor->SetActorTransform(&m_Obstacle, matrix);
  // The new place only reaches the meshes through a patch update: without
  // it the obstacle's hole would stay where it was first cut (or never be
  // cut at all) and paths would run through the obstacle.
  editor->QueueActorUpdate(&m_Obstacle);
}

void Modifier_NMOB::RegisterObstacle() {
  mf_LastCheck = mf_LastMove = 0.0f;
  // The box must be ready before RegisterActor, which asks the obstacle for its footprint during
  // the call.
  RefreshFootprint(true, true);
  navigation::EditorInterface* editor = navigation::g_pEditor.Get();
  if (mu8_Registered == 0) {
    mu8_Registered = editor != nullptr && editor->RegisterActor(&m_Obstacle) ? 1 : 0;
    if (mu8_Registered == 0) {
      mu8_Active = 0;
      return;
    }
  }
  // An unusable obstacle stays registered but idle, and its matrix is not sent.
  if (!IsUsable()) {
    mu8_Active = 0;
    return;
  }
  float now[4][4];
  TakeOwnerMatrix(now);
  Send(now);
  mu8_Active = 1;
}

void Modifier_NMOB::UnregisterObstacle(bool destroyMeshes) {
  if (mu8_Registered != 0) {
    if (navigation::EditorInterface* editor = navigation::g_pEditor.Get())
      editor->UnregisterActor(&m_Obstacle, destroyMeshes);
    mu8_Registered = 0;
  }
  Gao* owner = GetOwnerGao();
  if (!destroyMeshes || !mb_HasMeshes || owner == nullptr) return;
  auto* navigation = Modifier::As<Modifier_NAV>(owner->GetModifierById(Modifier_NAV::kKind, 0));
  if (navigation == nullptr) return;
  std::vector<uint64_t>& ids = navigation->m_MeshIds;
  // The owner's navigation modifier lists these meshes too, so their ids are taken out there as
  // well.
  for (uint64_t id : m_MeshIds) ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// Sends large moves at the check interval and small ones only after a quiet period. With an
// interval of 0.5 and a last check at 10.0, a call at 10.4 returns and one at 10.6 goes on.
void Modifier_NMOB::ThrottledUpdate() {
  if (mu8_Registered == 0 || mu8_Active == 0) return;
  const float now = TIM_GetTime();
  if (!(now - mf_LastCheck > mf_CheckInterval)) return;
  mf_LastCheck = now;
  float current[4][4];
  TakeOwnerMatrix(current);
  const float* a = &current[0][0];
  const float* b = &maf_LastSent[0][0];
  bool moved = false;
  // The comparison is with the last matrix sent, not the last one seen, so slow drift adds up: at
  // a tolerance of 0.1, three steps of 0.04 reach 0.12 and count as a move.
  for (int i = 0; i < 15 && !moved; ++i) moved = std::fabs(a[i] - b[i]) > mf_Tolerance;
  if (moved) {
    mf_LastMove = now;
    Send(current);
    return;
  }
  if (!(now - mf_LastMove > mf_SettleTime)) return;
  mf_LastMove = now;
  // After the settle time the tolerance no longer applies: any remaining difference is sent, so
  // the hole ends up exactly where the owner came to rest.
  if (std::memcmp(current, maf_LastSent, sizeof(current)) != 0) Send(current);
}

void Modifier_NMOB::Reinit() {
  Modifier::Reinit();
  RegisterObstacle();
  float now[4][4];
  TakeOwnerMatrix(now);
  // An obstacle with multistate meshes follows each change at once, without the throttle and even
  // while mu8_Active is 0. The flag tested here still comes from the previous Reinit; it is
  // renewed below.
  if (mb_HasMeshes && mu8_Registered != 0 && std::memcmp(now, maf_LastSent, sizeof(now)) != 0) Send(now);
  ThrottledUpdate();
  m_MeshIds.clear();
  navigation::EditorInterface* editor = navigation::g_pEditor.Get();
  mb_HasMeshes = editor != nullptr && editor->GetMultiStateMeshes(&m_Obstacle, &m_MeshIds);
}

void Modifier_NMOB::Apply(float /*step*/) {
  float now[4][4];
  TakeOwnerMatrix(now);
  if (mb_HasMeshes && mu8_Registered != 0 && std::memcmp(now, maf_LastSent, sizeof(now)) != 0) Send(now);
  ThrottledUpdate();
}

void Modifier_NMOB::SetApplied(bool on, uint32_t) {
  if (on && mu8_Active == 0) {
    RegisterObstacle();
  } else if (!on && mu8_Active != 0) {
    // Switching off only stops the throttled updates. The editor keeps the obstacle, so switching
    // on again finds it registered.
    mu8_Active = 0;
  }
}

void Modifier_NMOB::Unregister(bool destroy) {
  mu8_Active = 0;
  UnregisterObstacle(destroy);
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}
