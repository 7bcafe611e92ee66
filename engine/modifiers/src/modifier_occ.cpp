/*
 * Turns two kinds of modifier into data for engine services: an occluding polygon and a global
 * zone with a pulsing value. The occluder keeps vertices in its owner's space, places them in the
 * world and registers them as a footprint, withdrawing the old footprint before adding a new one.
 * The zone holds no registration: Apply advances the pulse and adds a new entry to the renderer.
 * Script functions at the end edit occluder vertices, which reach the service only through a later
 * Update, or add zone entries directly without a modifier.
 */
#include "modifiers/modifier_occ.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/math/tables.h"
#include "kernel/math/transform.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/visibility/occluders.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "mdfscript.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

// ReadFields is a member function, so these free functions give kindload::Read a plain function
// pointer to call.
bool OccReadFields(Modifier_OCC& instance, StreamReader& reader) { return instance.ReadFields(reader); }
bool GzReadFields(Modifier_GZ& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// Cell changes are made under the renderer's frame mutex.
class OccRendererLock {
 public:
  // The renderer pointer is fetched once and kept, so the destructor unlocks the same object that
  // was locked here. With no renderer the guard does nothing.
  OccRendererLock() : mp_Renderer(renderer::g_pFrame.Get()) {
    if (mp_Renderer != nullptr) mp_Renderer->Lock();
  }
  ~OccRendererLock() {
    if (mp_Renderer != nullptr) mp_Renderer->Unlock();
  }
  // A copied guard would unlock the mutex a second time.
  OccRendererLock(const OccRendererLock&) = delete;
  OccRendererLock& operator=(const OccRendererLock&) = delete;

 private:
  renderer::FrameInterface* mp_Renderer;
};

}  // namespace

// --- Occluder ---------------------------------------------------------------------

Modifier_OCC::~Modifier_OCC() { Unlink(); }

ModifierKindFactory& Modifier_OCC::Factory() {
  static ModifierKindFactoryOf<Modifier_OCC> factory;
  return factory;
}

void* Modifier_OCC::ReadFile(const big::Key* key) { return kindload::Read<Modifier_OCC>(key, &OccReadFields); }

void Modifier_OCC::Unregister(bool destroy) {
  // Nothing is torn down unless ReleaseLast answers true. The footprint then goes before the base
  // call, and the destructor's own Unlink finds a null handle and does nothing more.
  if (!kindload::ReleaseLast(this)) return;
  Unlink();
  Modifier::Unregister(destroy);
}

void Modifier_OCC::RegisterAILibrary() { OCC_RegisterLibrary(kKind); }

Modifier* Modifier_OCC::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_OCC>(owner, existing); }

Modifier* Modifier_OCC::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  // When the made object is not of this kind it is handed back as it is, with nothing copied into
  // it.
  auto* copy = Modifier::As<Modifier_OCC>(made);
  if (copy == nullptr) return made;
  // Only the local vertices are taken over. The registration handle is not copied here, because
  // two modifiers holding one handle would both remove it; the copy gets its own in Update.
  copy->m_Vertices = m_Vertices;
  CopyBaseTo(newOwner, copy);
  // Runs after CopyBaseTo so that the points are placed by the copy's owner, not by the source's.
  copy->RebuildWorldPolygon();
  return copy;
}

bool Modifier_OCC::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_OCC::ReadFile, owner, ownerKey);
}

bool Modifier_OCC::ReadFields(StreamReader& reader) {
  // The old shape is 3 * 12 + 4 = 40 bytes. It is read only to move the stream past it, so a
  // successful read of such a record leaves m_Vertices as it was.
  if (mu16_Version < 2) {
    // Three vectors and a word of an older shape, unused.
    if (kindload::Remaining(reader) < 40) return false;
    mth::Vector3 ignored;
    uint32_t word = 0;
    return reader.ReadVector3(&ignored, "v0") == 12 && reader.ReadVector3(&ignored, "v1") == 12 &&
           reader.ReadVector3(&ignored, "v2") == 12 && reader.Read32(&word, "w") == 4;
  }
  uint8_t count = 0;
  // The byte count is checked against what is left before the table is allocated: a count of 5
  // needs 60 bytes. Zero is accepted and gives an empty polygon, which Update declines to
  // register.
  if (reader.GetStream()->Read(&count, 1, "count") != 1 || uint64_t{count} * 12 > kindload::Remaining(reader))
    return false;
  // Reading into a local table means that a failure halfway leaves the current vertices untouched.
  std::vector<mth::Vector3> vertices(count);
  for (mth::Vector3& v : vertices)
    if (reader.ReadVector3(&v, "vertex") != 12) return false;
  m_Vertices = std::move(vertices);
  RebuildWorldPolygon();
  return true;
}

// Recomputes the world points from the local ones each time, so repeated calls do not pile up
// transforms. Without an owner the world polygon is just a copy of the local vertices.
void Modifier_OCC::RebuildWorldPolygon() {
  Gao* owner = GetOwnerGao();
  m_WorldPolygon = m_Vertices;
  if (owner == nullptr) return;
  mth::Matrix44 placement;
  owner->GetMatrix(placement);
  for (mth::Vector3& p : m_WorldPolygon) p = placement.TransformPoint(p);
}

// Can be called at any time and more than once: the handle is null afterwards on both paths. If
// the occluder service is already gone there is nothing to remove it from, so the handle is only
// forgotten.
void Modifier_OCC::Unlink() {
  visibility::OccludersInterface* manager = visibility::g_pOccluders.Get();
  if (mp_Registration == nullptr || manager == nullptr) {
    mp_Registration = nullptr;
    return;
  }
  OccRendererLock lock;
  manager->RemoveFootprint(0, mp_Registration);
  mp_Registration = nullptr;
}

void Modifier_OCC::Update(uint32_t changes) {
  if (changes & kChangeInit) return;
  // The world points are refreshed even when the polygon ends up unregistered, for instance
  // because the owner is hidden.
  RebuildWorldPolygon();
  // Unlink takes and drops the renderer lock itself, so it must stay ahead of the lock taken
  // further down; called under that lock it would lock a second time.
  Unlink();
  Gao* owner = GetOwnerGao();
  visibility::OccludersInterface* manager = visibility::g_pOccluders.Get();
  // Shown means that kRendered is set and kHidden is clear; both bits are masked together so that
  // one comparison tests both.
  const bool shown = (mu32_Flags & (kRendered | kHidden)) == kRendered;
  if (owner == nullptr || manager == nullptr || !shown || m_WorldPolygon.size() < kMinVertices) return;
  visibility::OccluderDescription description{m_WorldPolygon.data(), uint16_t(m_WorldPolygon.size()),
                                              uint16_t(owner->mu8_SectorCount), owner->mau16_Sectors};
  OccRendererLock lock;
  // The handle is passed by address for the service to fill in; Unlink later gives it back to
  // RemoveFootprint.
  manager->AddFootprint(0, description, &mp_Registration);
}

// --- Global zone ------------------------------------------------------------------

ModifierKindFactory& Modifier_GZ::Factory() {
  static ModifierKindFactoryOf<Modifier_GZ> factory;
  return factory;
}

void* Modifier_GZ::ReadFile(const big::Key* key) { return kindload::Read<Modifier_GZ>(key, &GzReadFields); }

void Modifier_GZ::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_GZ::RegisterAILibrary() { GZ_RegisterLibrary(kKind); }

Modifier* Modifier_GZ::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_GZ>(owner, existing); }

Modifier* Modifier_GZ::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_GZ>(made);
  if (copy == nullptr) return made;
  copy->m_Zone = m_Zone;
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_GZ::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_GZ::ReadFile, owner, ownerKey);
}

void Modifier_GZ::Reinit() {
  // A timer at zero makes the first UpdatePulse with a positive step draw a new target and period.
  // Value and target start equal, so there is no drift before that.
  m_Zone.mf_Timer = 0.0f;
  m_Zone.mf_PulseTarget = m_Zone.mf_PulseValue = mth::RandomRange(m_Zone.mf_PulseLow, m_Zone.mf_PulseHigh);
  Modifier::Reinit();
}

// Moves the pulse value toward a random target, and picks another target when the timer runs out.
// Bit 0 of the pulse flags switches this on; without it timer and value stand still.
void Modifier_GZ::UpdatePulse(float step) {
  Zone& z = m_Zone;
  if ((z.mu32_PulseFlags & 0x1) == 0) return;
  z.mf_Timer -= step;
  if (z.mf_Timer <= 0.0f) {
    z.mf_PulseTarget = mth::RandomRange(z.mf_PulseLow, z.mf_PulseHigh);
    z.mf_Timer = mth::RandomRange(z.mf_PeriodLow, z.mf_PeriodHigh);
  }
  // The clamp stops a long step from overshooting the target. With rate 2 and step 0.1 the
  // fraction is 0.2, so a value of 0.5 with target 1.0 becomes 0.6; with step 1 it lands on the
  // target.
  const float fraction = std::clamp(z.mf_PulseRate * step, 0.0f, 1.0f);
  z.mf_PulseValue += (z.mf_PulseTarget - z.mf_PulseValue) * fraction;
}

// Builds the world-space entry from the stored zone without changing it. The shape decides which
// of the size, axis and box fields are filled; the others keep the defaults of GlobalZoneEntry.
renderer::FrameInterface::GlobalZoneEntry Modifier_GZ::MakeEntry(const Transform& world) const {
  const Zone& z = m_Zone;
  mth::Matrix44 matrix;
  world.GetMatrix(matrix);
  renderer::FrameInterface::GlobalZoneEntry entry;
  entry.mu32_Shape = z.mu32_Shape;
  entry.mi32_ZoneId = z.mi32_ZoneId;
  entry.m_Position = matrix.TransformPoint(z.m_Offset);
  entry.mu32_PulseFlags = z.mu32_PulseFlags;
  entry.mu32_PulseWord = z.mu32_PulseWord;
  entry.mf_PulseValue = z.mf_PulseValue;
  // Points are packed as three floats each, so index 2 fills elements 6 to 8.
  auto putBoxPoint = [&entry](uint32_t index, const mth::Vector3& p) {
    entry.mf_Box[index * 3 + 0] = p.x;
    entry.mf_Box[index * 3 + 1] = p.y;
    entry.mf_Box[index * 3 + 2] = p.z;
  };
  switch (z.mu32_Shape) {
    case kSphere:
    case kCapsule: {
      entry.mf_Size1 = z.mf_Size1;
      if (z.mu32_Shape == kCapsule) entry.mf_Size2 = z.mf_Size2;
      // The owner's up axis, as the capsule's axis.
      const mth::Vector3 axis = world.m_RotationMatrix.GetRow3(2);
      const float length2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
      // A zero axis cannot be normalised, so the entry then keeps its default axis instead of
      // dividing by zero.
      if (length2 > 0.0f) {
        const float scale = 1.0f / std::sqrt(length2);
        entry.m_Axis = mth::Vector3(axis.x * scale, axis.y * scale, axis.z * scale);
      }
      break;
    }
    case kBoxPoints:
      for (uint32_t i = 0; i < 4; ++i) putBoxPoint(i, matrix.TransformPoint(z.m_Points[i]));
      break;
    case kBoxExtents: {
      // Half sizes along the zone's own axes, turned and scaled with the
      // owner; the centre is the position.
      const mth::Vector3& half = z.m_Points[0];
      // TransformVector leaves out the translation, since these are directions from the centre.
      // Half sizes (2, 1, 3) under an unturned owner at scale 2 give (4, 0, 0), (0, 2, 0) and (0,
      // 0, 6).
      putBoxPoint(0, matrix.TransformVector(mth::Vector3(half.x, 0.0f, 0.0f)));
      putBoxPoint(1, matrix.TransformVector(mth::Vector3(0.0f, half.y, 0.0f)));
      putBoxPoint(2, matrix.TransformVector(mth::Vector3(0.0f, 0.0f, half.z)));
      break;
    }
    default:
      break;
  }
  return entry;
}

void Modifier_GZ::Apply(float step) {
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  Gao* owner = GetOwnerGao();
  if (render == nullptr || owner == nullptr) return;
  // A zone on slot 0 stays out once channel 0 holds an entry this frame; a
  // zone on another slot moves to slot 0 and adds its entry all the same.
  if (m_Zone.mu32_Slot == 0 && render->GetGlobalZoneCount(0) != 0) return;
  m_Zone.mu32_Slot = 0;
  UpdatePulse(step);
  render->AddGlobalZone(0, MakeEntry(owner->GetGlobalMatrix()));
}

bool Modifier_GZ::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Version;
  // Fields are read into a copy of the current zone. Those an older version lacks keep their
  // present values, and a failed read changes nothing.
  Zone z = m_Zone;
  bool ok = true;
  // After the first short read ok stays false, and the && keeps the later calls from touching the
  // stream.
  auto word = [&](void* out, const char* field) { ok = ok && reader.Read32(out, field) == 4; };
  auto vector = [&](mth::Vector3* out, const char* field) { ok = ok && reader.ReadVector3(out, field) == 12; };
  word(&z.mu32_Shape, "shape");
  word(&z.mf_Size1, "size1");
  word(&z.mf_Size2, "size2");
  word(&z.mi32_ZoneId, "zoneId");
  if (v >= 2)
    for (mth::Vector3& p : z.m_Points) vector(&p, "point");
  if (v >= 3) word(&z.mu32_Slot, "slot");
  // The order of the tests is the order in the stream: the offset, added in version 5, lies before
  // the pulse fields of version 4.
  if (v >= 5) vector(&z.m_Offset, "offset");
  if (v >= 4) {
    word(&z.mu32_PulseFlags, "pulseFlags");
    word(&z.mu32_PulseWord, "pulseWord");
    word(&z.mf_PulseRate, "pulseRate");
    word(&z.mf_PulseLow, "pulseLow");
    word(&z.mf_PulseHigh, "pulseHigh");
    word(&z.mf_PeriodLow, "periodLow");
    word(&z.mf_PeriodHigh, "periodHigh");
  }
  // Version 6 alone carries three more words, 12 bytes, which are skipped; the test must stay an
  // equality, as a version 7 record does not have them.
  if (v == 6) {
    uint32_t ignored = 0;
    for (int i = 0; i < 3; ++i) word(&ignored, "ignored");
  }
  if (!ok) return false;
  m_Zone = z;
  return true;
}

// --- Libraries --------------------------------------------------------------------

namespace occlib {

void OCC_SetNbrVertex(Modifier* modifier, int32_t count) {
  Modifier_OCC* occ = Modifier::As<Modifier_OCC>(modifier);
  if (occ == nullptr) return;
  // The comparison is made on signed values, so a negative count becomes kMinVertices rather than
  // a huge unsigned number. Resizing keeps the existing vertices and puts new ones at the origin.
  const uint32_t n = count < int32_t(Modifier_OCC::kMinVertices)   ? Modifier_OCC::kMinVertices
                     : count > int32_t(Modifier_OCC::kMaxVertices) ? Modifier_OCC::kMaxVertices
                                                                   : uint32_t(count);
  if (n != occ->m_Vertices.size()) occ->m_Vertices.resize(n, mth::Vector3(0.0f, 0.0f, 0.0f));
}

// An index past the vertex count would write outside the table: refused.
void OCC_SetVertex(Modifier* modifier, int32_t index, mth::Vector3 position) {
  Modifier_OCC* occ = Modifier::As<Modifier_OCC>(modifier);
  if (occ == nullptr || index < 0 || uint32_t(index) >= occ->m_Vertices.size()) return;
  occ->m_Vertices[size_t(index)] = position;
}

void OCC_UpdateShape(Modifier* modifier) {
  Modifier_OCC* occ = Modifier::As<Modifier_OCC>(modifier);
  if (occ == nullptr) return;
  // Sectors are recomputed first because Update passes the owner's sector list along with the
  // polygon.
  if (Gao* owner = occ->GetOwnerGao()) owner->ComputeSectors();
  occ->Update(Modifier::kChangeAll);
}

namespace {

void GzAdd(int32_t channel, renderer::FrameInterface::GlobalZoneEntry& entry, int32_t zoneId) {
  // A zone id of 0 from a script is stored as -1; other ids pass unchanged.
  entry.mi32_ZoneId = zoneId == 0 ? -1 : zoneId;
  if (renderer::FrameInterface* render = renderer::g_pFrame.Get()) render->AddGlobalZone(uint32_t(channel), entry);
}

}  // namespace

void GZ_AddGSphere(int32_t channel, mth::Vector3 position, float radius, int32_t zoneId) {
  renderer::FrameInterface::GlobalZoneEntry entry;
  entry.mu32_Shape = Modifier_GZ::kSphere;
  entry.mf_Size1 = radius;
  entry.m_Position = position;
  GzAdd(channel, entry, zoneId);
}

void GZ_AddGCapsule(int32_t channel, mth::Vector3 position, mth::Vector3 axis, float length, float radius,
                    int32_t zoneId) {
  renderer::FrameInterface::GlobalZoneEntry entry;
  entry.mu32_Shape = Modifier_GZ::kCapsule;
  // The sizes are stored in the opposite order to the arguments: radius first, then length, as
  // MakeEntry lays them out for capsules.
  entry.mf_Size1 = radius;
  entry.mf_Size2 = length;
  entry.m_Position = position;
  const float length2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
  if (length2 > 0.0f) {
    // An axis of (0, 0, 4) has squared length 16 and scale 0.25, which gives (0, 0, 1).
    const float scale = 1.0f / std::sqrt(length2);
    entry.m_Axis = mth::Vector3(axis.x * scale, axis.y * scale, axis.z * scale);
  }
  GzAdd(channel, entry, zoneId);
}

void GZ_OffsetPosSet(Modifier* modifier, mth::Vector3 offset) {
  // Only the stored offset changes; it shows in the next entry that MakeEntry builds.
  if (Modifier_GZ* gz = Modifier::As<Modifier_GZ>(modifier)) gz->m_Zone.m_Offset = offset;
}

namespace {

const mdfscript::Row kOccRows[] = {
    mdfscript::Function<&OCC_SetNbrVertex>(1, "OCC_SetNbrVertex"),
    mdfscript::Function<&OCC_SetVertex>(2, "OCC_SetVertex"),
    mdfscript::Function<&OCC_UpdateShape>(3, "OCC_UpdateShape"),
};
const mdfscript::Row kGzRows[] = {
    mdfscript::Function<&GZ_AddGSphere>(200, "GZ_AddGSphere"),
    mdfscript::Function<&GZ_AddGCapsule>(201, "GZ_AddGCapsule"),
    mdfscript::Function<&GZ_OffsetPosSet>(202, "GZ_OffsetPosSet"),
};

}  // namespace

}  // namespace occlib

void OCC_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(occlib::kOccRows, kind); }
void GZ_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(occlib::kGzRows, kind); }
