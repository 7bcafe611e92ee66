/*
 * Keeps the state of a dynamics modifier on a world object: its collision shapes, motion
 * parameters, contact reports and the list of objects left out of collisions. A modifier arrives
 * through Create, Duplicate or ReadFile, which all take an entry for the owner in the spatial
 * registry. ComputeBounds works out that entry's box from the shapes, and RefreshBounds hands it
 * over, so an edited shape reaches the registry at the next refresh. Reports sit in one growable
 * array with a list of applied ones threaded through it by index. ReleaseAll is the shared
 * teardown and may run twice, from Unregister and again from the destructor.
 */
#include "enginephysics/modifier_dyn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "enginephysics/dynscripts.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/registryentry.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/spatial/spatialregistry.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/mdflibrary.h"
#include "world/modifierkindregistry.h"

namespace physics {

com::InterfacePointer<DynScriptInterface> g_pDynScripts("physics::DynScriptInterface");

// Reads the three diagonal terms of the scale matrix and returns the greatest. ComputeBounds
// multiplies a radius by it, so a sphere under uneven scale is still enclosed: radius 0.5 under
// scale (1, 2, 3) gives 1.5.
float LargestScale(const Transform& t) {
  if (!t.HasScale()) return 1.0f;
  mth::Matrix44 s;
  t.GetScaleMatrix(s);
  return std::max({s.m[0][0], s.m[1][1], s.m[2][2]});
}

namespace {

// Widens the box one axis at a time. The two tests are independent, so a first point can set both
// limits of a box that starts out reversed.
void Extend(mth::Vector3& lo, mth::Vector3& hi, const mth::Vector3& p) {
  for (int i = 0; i < 3; ++i) {
    lo[i] = std::min(lo[i], p[i]);
    hi[i] = std::max(hi[i], p[i]);
  }
}

}  // namespace

Modifier_DYN::Modifier_DYN() {
  mu32_Kind = kKind;
  // The step runs in the world's fixed-step apply pass.
  mu32_Flags |= kFixedStep;
}

Modifier_DYN::~Modifier_DYN() { ReleaseAll(); }

ModifierKindFactory& Modifier_DYN::Factory() {
  static ModifierKindFactoryOf<Modifier_DYN> factory;
  return factory;
}

// --- Registry -----------------------------------------------------------------

void Modifier_DYN::TakeRegistryEntry() {
  // One entry at most is held. A second call keeps the entry already taken, which lets Create,
  // Duplicate and SetApplied all call this freely.
  if (!mp_SpatialEntry) mp_SpatialEntry = TakeOwnerEntry(GetOwnerGao(), this);
}

void Modifier_DYN::RebindOwnerTransform() { RebindOwnerEntry(mp_SpatialEntry, GetOwnerGao()); }

void Modifier_DYN::DropRegistryEntry(bool destroy) { DropOwnerEntry(mp_SpatialEntry, destroy); }

// The box is relative to the owner's position: the matrices turn and scale the shapes, but the
// translation is not added here, unlike in GetShapeCentreWorld.
void Modifier_DYN::ComputeBounds(mth::Vector3& lo, mth::Vector3& hi) {
  // Without shapes there is nothing to measure, so a fixed box of 100 units to each side stands
  // in.
  if (mpt_Shapes.empty()) {
    lo = {-100.0f, -100.0f, -100.0f};
    hi = {100.0f, 100.0f, 100.0f};
    return;
  }
  // Starts reversed, low above high, so that the shapes and not the start values decide the box
  // for points within 100 units of the owner.
  lo = {100.0f, 100.0f, 100.0f};
  hi = {-100.0f, -100.0f, -100.0f};
  Gao* owner = GetOwnerGao();
  const Transform& frame = owner ? owner->GetGlobalMatrix() : mth::g_IdentityTransform;
  for (const ZDMShape& s : mpt_Shapes) {
    const bool unscaled = (s.mu8_Flags & ZDMShape::kUnscaled) != 0;
    // An unscaled shape follows the owner's rotation alone. Matrix and radius factor must be
    // chosen by the same flag, or centre and size would disagree.
    const mth::Matrix44& m = unscaled ? frame.m_RotationMatrix : frame.m_ScaledMatrix;
    const float scale = unscaled ? 1.0f : LargestScale(frame);
    const mth::Vector3 c = m.TransformVector(s.m_Centre);
    switch (s.mu8_Type) {
      case ZDMShape::kSphere:
      case ZDMShape::kEllipse: {
        // An ellipse is bounded as a sphere of its largest radius, so its rotation can be ignored.
        // Radii (0.5, 0.5, 1) at scale 2 give r = 2.
        const float r = (s.mu8_Type == ZDMShape::kSphere ? s.Radius()
                                                          : std::max({s.maf_Data[0], s.maf_Data[1], s.maf_Data[2]})) *
                        scale;
        Extend(lo, hi, c - mth::Vector3{r, r, r});
        Extend(lo, hi, c + mth::Vector3{r, r, r});
        break;
      }
      case ZDMShape::kBox:
        // The bits of k choose low or high for x, y and z: k = 5 takes high x, low y, high z. All
        // eight corners are needed because, after a rotation, any of them may be the outermost.
        for (int k = 0; k < 8; ++k) {
          const mth::Vector3 corner{(k & 1) ? s.maf_Data[3] : s.maf_Data[0], (k & 2) ? s.maf_Data[4] : s.maf_Data[1],
                                    (k & 4) ? s.maf_Data[5] : s.maf_Data[2]};
          Extend(lo, hi, m.TransformVector(s.m_Centre + corner));
        }
        break;
      default:
        // A shape of unknown type has no size to use and counts as a point at the owner's
        // position.
        Extend(lo, hi, mth::Vector3());
        break;
    }
  }
}

void Modifier_DYN::RefreshBounds() {
  // An unapplied modifier may have no entry, so callers need not check first.
  if (!mp_SpatialEntry) return;
  mth::Vector3 lo, hi;
  ComputeBounds(lo, hi);
  SetOwnerEntryBounds(mp_SpatialEntry, lo, hi);
}

// --- Lifecycle -----------------------------------------------------------------

void Modifier_DYN::ReleaseAll() {
  // Pointers are nulled and counts zeroed along with each delete, so a second run finds nothing
  // left to free.
  DropRegistryEntry(true);
  delete[] mpt_Reports;
  mpt_Reports = nullptr;
  mu32_ReportCount = mu32_ReportCapacity = mu32_PassStart = 0;
  ClearReports();
  delete[] mpp_UnCollidable;
  mpp_UnCollidable = nullptr;
  mu32_UnCollidableCount = mu32_UnCollidableCapacity = 0;
  mpt_Shapes.clear();
  mpt_Shapes.shrink_to_fit();
  m_TestedTriangles.clear();
  m_TestedTriangles.shrink_to_fit();
}

// Fills in an existing modifier when one is given, else allocates one. The owner must be set
// before the registry entry is taken, since TakeRegistryEntry asks for the owner's object. Returns
// null when the allocation fails.
Modifier* Modifier_DYN::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (!made) {
    made = new (std::nothrow) Modifier_DYN;
    if (!made) return nullptr;
  }
  made->mp_Owner = owner;
  // An existing modifier of another kind still gets the owner, but no entry.
  if (Modifier_DYN* dyn = Modifier::As<Modifier_DYN>(made)) dyn->TakeRegistryEntry();
  return made;
}

// Copies parameters and known shapes. Reports and the list of objects left out of collisions
// belong to the original's own contacts and are not carried over.
Modifier* Modifier_DYN::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  Modifier_DYN* copy = Modifier::As<Modifier_DYN>(made);
  if (!copy) return made;
  copy->mu8_MaxRec = mu8_MaxRec;
  copy->mf_MaxStep = mf_MaxStep;
  copy->mf_WallCosAngle = mf_WallCosAngle;
  copy->mu32_CrossableMask = mu32_CrossableMask;
  copy->mu32_UpwardClamp = mu32_UpwardClamp;
  // AddShape makes room and the assignment then overwrites the whole record, flags and centre
  // included, which is why no default size is asked for.
  for (const ZDMShape& s : mpt_Shapes)
    if (s.IsKnown() && copy->AddShape(s.mu8_Type, false) >= 0) copy->mpt_Shapes.back() = s;
  copy->mf_Mass = mf_Mass;
  copy->mf_FrictionMinSpeed = mf_FrictionMinSpeed;
  copy->mf_FrictionMinTraction = mf_FrictionMinTraction;
  copy->mf_FrictionTimeToStop = mf_FrictionTimeToStop;
  copy->mf_StopTimer = mf_StopTimer;
  copy->m_Friction = m_Friction;
  copy->m_Gravity = m_Gravity;
  copy->m_Traction = m_Traction;
  copy->m_Speed = m_Speed;
  copy->mu32_DynFlags = mu32_DynFlags;
  CopyBaseTo(newOwner, copy);
  if (!copy->mp_SpatialEntry) copy->TakeRegistryEntry();
  // Create took the entry before the shapes were copied, so the bounds have to be worked out again
  // here.
  copy->RefreshBounds();
  return copy;
}

void Modifier_DYN::Unregister(bool destroy) {
  // When Release returns false the modifier is left whole. Without a preloader there is no count
  // to ask and the teardown goes ahead.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  ReleaseAll();
  Modifier::Unregister(destroy);
}

// Returns the running state to rest while keeping shapes, limits and the memory of the report
// array. The list of objects left out of collisions is freed, so callers that need it must fill it
// again.
void Modifier_DYN::Reset() {
  ClearReports();
  mu32_ReportCount = 0;
  RefreshBounds();
  // The parameter block goes back to rest; mass and time to stop stay.
  mf_FrictionMinSpeed = mf_FrictionMinTraction = mf_StopTimer = 0.0f;
  m_Friction = m_Traction = m_Speed = mth::Vector3();
  m_Gravity = {0.0f, 0.0f, -9.81f};
  mu32_DynFlags = 0;
  delete[] mpp_UnCollidable;
  mpp_UnCollidable = nullptr;
  mu32_UnCollidableCount = mu32_UnCollidableCapacity = 0;
}

void Modifier_DYN::RegisterAILibrary() {
  if (DynScriptInterface* scripts = g_pDynScripts.Get()) scripts->RegisterLibrary(kKind);
}

void Modifier_DYN::Update(uint32_t) {
  if (mp_SpatialEntry) RefreshBounds();
}

// A zero flag is refused when the owner has control bit 0x10000; any other flag needs state bit
// 0x400. Without an owner nothing happens. Switching on takes a new entry only if none is held,
// and fills its bounds at once.
void Modifier_DYN::SetApplied(bool on, uint32_t flag) {
  Gao* owner = GetOwnerGao();
  if (!owner) return;
  const bool allowed = flag == 0 ? !(owner->mu32_ControlFlags & 0x10000u) : (owner->mu32_StateFlags & 0x400u) != 0;
  if (!allowed) return;
  if (!on) {
    DropRegistryEntry(false);
  } else if (!mp_SpatialEntry) {
    TakeRegistryEntry();
    RefreshBounds();
  }
}

// The true result says that the load was requested, not that it succeeded. ReadFile does the
// reading later and returns null for a bad file.
bool Modifier_DYN::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  loa::RequestOwnedLoad(key, slot, &Modifier_DYN::ReadFile, owner, ownerKey);
  return true;
}

void Modifier_DYN::SetVector(uint64_t key, const mth::Vector3& value) {
  if (key == 30) m_Speed = value;
}

void Modifier_DYN::SetInt(uint64_t key, uint32_t set, uint32_t clear) {
  // Clear is applied after set, so a bit named in both ends up off: flags 1 with set 6 and clear 2
  // become 7, then 5.
  if (key == 5) mu32_DynFlags = (mu32_DynFlags | set) & ~clear;
}

// Reading uses key 6 while SetInt writes the same flags under key 5; any other key reads as 0.
uint32_t Modifier_DYN::GetInt(uint64_t key) { return key == 6 ? mu32_DynFlags : 0; }

// --- Resource --------------------------------------------------------------------

void* Modifier_DYN::ReadFile(const big::Key* key) {
  if (!key) return nullptr;
  Modifier_DYN* dyn = new (std::nothrow) Modifier_DYN;
  if (!dyn) return nullptr;
  void* owner = reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
  dyn->Create(owner, dyn);
  StreamReader reader;
  big::FileHeader header;
  bool ok = false;
  if (dyn->BeginLoad(*key, reader, header)) {
    // The stored flags replace the constructor's: the step stays in the
    // fixed-step pass.
    dyn->mu32_Flags |= kFixedStep;
    // End of the body as a stream position. ReadBody checks each read against it, so a short
    // payload cannot run on into whatever follows.
    const uint32_t end = header.GetStartPosition() + big::FileHeader::kSize + header.GetPayloadSize();
    // The kind is tested before the body: the bytes of another kind of modifier must not be read
    // as shapes.
    ok = dyn->mu32_Kind == kKind && dyn->ReadBody(reader, header.GetVersion(), end);
    EndLoad(reader);
  }
  if (!ok) {
    APP_Log("Dynamics %08X refused: damaged or cut short", *key);
    // Unregister and not a bare delete, because Create has already taken a registry entry for this
    // modifier.
    dyn->Unregister(true);
    return nullptr;
  }
  return dyn;
}

// Reads the body into locals first and commits at the end. The version decides which fields exist:
// a leading word from 1, the step limit from 2, a shape count from 3 and the upward clamp from 4.
// Older files hold exactly one shape.
bool Modifier_DYN::ReadBody(StreamReader& reader, uint32_t v, uint32_t end) {
  ResourceStream* stream = reader.GetStream();
  if (!stream) return false;
  // Gives 0 once the position has reached the end, which avoids an unsigned wrap to a huge
  // remainder.
  const auto left = [&]() -> uint32_t { return stream->Tell() < end ? end - stream->Tell() : 0; };
  const auto word = [&](void* out, const char* field) { return left() >= 4 && reader.Read32(out, field) == 4; };
  const auto byte = [&](uint8_t& out) { return left() >= 1 && stream->Read(&out, 1, "dyn") == 1; };
  const auto skip = [&](uint32_t n) { return left() >= n && stream->Skip(static_cast<int32_t>(n)); };
  const auto vec = [&](mth::Vector3& out, const char* field) {
    return word(&out.x, field) && word(&out.y, field) && word(&out.z, field);
  };

  uint8_t maxRec = 0;
  float wallCos = 0.0f, maxStep = 0.0f;
  uint32_t count = 1;
  if (v >= 1 && !skip(4)) return false;
  if (!byte(maxRec) || !skip(16) || !word(&wallCos, "dyn")) return false;
  if (v >= 2 && !word(&maxStep, "dyn")) return false;
  if (!skip(8)) return false;
  if (v >= 3) {
    if (!word(&count, "dyn")) return false;
    // Every shape takes at least its two bytes: a count the rest of the
    // file cannot hold is refused before anything is made.
    if (count > left() / 2) return false;
  }
  std::vector<ZDMShape> shapes;
  // The count was bounded above, so the reservation is too: with 20 bytes left, at most 10 shapes
  // pass.
  shapes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ZDMShape s;
    if (!byte(s.mu8_Type) || !byte(s.mu8_Flags)) return false;
    const bool old = v <= 2;
    bool read = true;
    switch (s.mu8_Type) {
      case ZDMShape::kSphere: {
        const char* field = old ? "po_New->mpt_Shapes[0].getSphere()" : "po_New->mpt_Shapes[i].getSphere()";
        read = word(&s.maf_Data[0], field) && vec(s.m_Centre, "_data.t_Center") && skip(4);
        break;
      }
      case ZDMShape::kBox: {
        mth::Vector3 lo, hi;
        read = vec(lo, old ? "po_New->mpt_Shapes[0].getBox()" : "po_New->mpt_Shapes[i].getSphere()") &&
               vec(hi, "_data.t_Max") && vec(s.m_Centre, "_data.t_Center") && skip(4);
        s.SetMin(lo);
        s.SetMax(hi);
        break;
      }
      case ZDMShape::kEllipse: {
        mth::Vector3 radii;
        read = vec(radii, old ? "po_New->mpt_Shapes[0].getEllipse()" : "po_New->mpt_Shapes[i].getSphere()") &&
               vec(s.m_Centre, "_data.t_Center") && skip(4);
        // An ellipse keeps its three radii in the slots a box uses for its low corner;
        // ComputeBounds and GetShapeSize read them there.
        s.SetMin(radii);
        break;
      }
      default:
        break;  // no body in the file: the record is kept, the sweep ignores it
    }
    if (!read) return false;
    shapes.push_back(s);
  }
  uint32_t clamp = 0;
  if (v >= 4 && !word(&clamp, "dyn")) return false;

  // Only a whole body changes the modifier.
  mu8_MaxRec = maxRec;
  mf_WallCosAngle = wallCos;
  mf_MaxStep = maxStep;
  mu32_UpwardClamp = clamp;
  for (const ZDMShape& s : shapes)
    if (AddShape(s.mu8_Type, false) >= 0) mpt_Shapes.back() = s;
  return true;
}

// --- Shapes ----------------------------------------------------------------------

int32_t Modifier_DYN::AddShape(uint8_t type, bool initialise) {
  ZDMShape s;
  s.mu8_Type = type;
  if (initialise) {
    if (type == ZDMShape::kSphere) s.Radius() = 1.0f;
    if (type == ZDMShape::kBox) {
      s.SetMin({-0.5f, -0.5f, -0.5f});
      s.SetMax({0.5f, 0.5f, 0.5f});
    }
    if (type == ZDMShape::kEllipse) s.SetMin({0.5f, 0.5f, 1.0f});
  }
  mpt_Shapes.push_back(s);
  return static_cast<int32_t>(mpt_Shapes.size() - 1);
}

// The measure depends on the type: a radius for spheres, the longest full edge for boxes, the
// largest radius for ellipses. A default sphere and a default box both give 1, though the sphere
// is twice as wide. A bad index or unknown type gives -1.
float Modifier_DYN::GetShapeSize(uint32_t i) const {
  if (i >= mpt_Shapes.size()) return -1.0f;
  const ZDMShape& s = mpt_Shapes[i];
  switch (s.mu8_Type) {
    case ZDMShape::kSphere:
      return s.Radius();
    case ZDMShape::kBox: {
      const mth::Vector3 e = s.Max() - s.Min();
      return std::max({e.x, e.y, e.z});
    }
    case ZDMShape::kEllipse:
      return std::max({s.maf_Data[0], s.maf_Data[1], s.maf_Data[2]});
    default:
      return -1.0f;
  }
}

void Modifier_DYN::SetShapeSize(uint32_t i, const mth::Vector3& size) {
  if (i >= mpt_Shapes.size()) return;
  ZDMShape& s = mpt_Shapes[i];
  if (s.mu8_Type == ZDMShape::kSphere) s.Radius() = size.x;
  if (s.mu8_Type == ZDMShape::kBox) {
    // Size is the full extent, split evenly about the shape's centre: (2, 4, 6) gives corners (-1,
    // -2, -3) and (1, 2, 3). A box that was lopsided becomes symmetric.
    s.SetMin(size * -0.5f);
    s.SetMax(size * 0.5f);
  }
  if (s.mu8_Type == ZDMShape::kEllipse) s.SetMin(size);
}

// On false, out is left as it was.
bool Modifier_DYN::GetShapeCentre(uint32_t i, mth::Vector3& out) const {
  if (i >= mpt_Shapes.size() || !mpt_Shapes[i].IsKnown()) return false;
  out = mpt_Shapes[i].m_Centre;
  return true;
}

void Modifier_DYN::SetShapeCentre(uint32_t i, const mth::Vector3& centre) {
  if (i < mpt_Shapes.size() && mpt_Shapes[i].IsKnown()) mpt_Shapes[i].m_Centre = centre;
}

bool Modifier_DYN::GetShapeCentreWorld(uint32_t i, mth::Vector3& out) {
  Gao* owner = GetOwnerGao();
  if (i >= mpt_Shapes.size() || !owner) return false;
  const Transform& g = owner->GetGlobalMatrix();
  const ZDMShape& s = mpt_Shapes[i];
  // An unknown type has no centre, so the owner's position is given and the call still succeeds,
  // where GetShapeCentre would fail.
  if (!s.IsKnown()) {
    out = g.m_Translation;
    return true;
  }
  const mth::Matrix44& m = (s.mu8_Flags & ZDMShape::kUnscaled) ? g.m_RotationMatrix : g.m_ScaledMatrix;
  out = m.TransformVector(s.m_Centre) + g.m_Translation;
  return true;
}

// --- Reports ---------------------------------------------------------------------

bool Modifier_DYN::GrowReports(uint32_t capacity) {
  DynReport* grown = new (std::nothrow) DynReport[capacity];
  if (!grown) return false;
  std::copy(mpt_Reports, mpt_Reports + mu32_ReportCount, grown);
  delete[] mpt_Reports;
  mpt_Reports = grown;
  mu32_ReportCapacity = capacity;
  return true;
}

// The returned pointer holds until the array next grows or DropDyingReports shifts it. Null means
// the report was not stored.
DynReport* Modifier_DYN::AddReport(const DynReport& report) {
  if (mu32_ReportCount == mu32_ReportCapacity && !GrowReports(mu32_ReportCapacity + kReportGrowth)) return nullptr;
  mpt_Reports[mu32_ReportCount] = report;
  return &mpt_Reports[mu32_ReportCount++];
}

void Modifier_DYN::ClearReports() {
  mu32_ContactState &= ~(kWallApplied | kGroundApplied);
  mu32_ReportCount = 0;
  mu32_PassStart = 0;
  // An index of -1 means no report, both here and as the end of the applied chain.
  mi32_OldestApplied = mi32_NewestApplied = -1;
  mu32_AppliedCount = 0;
}

// Removes reports whose collision map is dying and repairs every index into the array. It walks
// from the back, so closing a gap moves only reports already examined.
void Modifier_DYN::DropDyingReports() {
  for (int32_t i = static_cast<int32_t>(mu32_ReportCount) - 1; i >= 0; --i) {
    if (!mdf::MDF_IsDying(mpt_Reports[i].mp_Colmap)) continue;
    // Unlink it from the applied list (newest first, linked by next).
    int32_t previous = -1;
    // The chain is singly linked, so the predecessor has to be found by walking from the newest. A
    // report that was not applied is simply not met, and the list stays unchanged.
    for (int32_t at = mi32_NewestApplied; at >= 0; at = mpt_Reports[at].mi32_NextApplied) {
      if (at != i) {
        previous = at;
        continue;
      }
      const int32_t next = mpt_Reports[i].mi32_NextApplied;
      if (previous >= 0)
        mpt_Reports[previous].mi32_NextApplied = next;
      else
        mi32_NewestApplied = next;
      // The oldest ends the chain, so its predecessor becomes the new end, or -1 if it was alone.
      if (mi32_OldestApplied == i) mi32_OldestApplied = previous;
      --mu32_AppliedCount;
      break;
    }
    std::copy(mpt_Reports + i + 1, mpt_Reports + mu32_ReportCount, mpt_Reports + i);
    --mu32_ReportCount;
    // Indices above the removed slot drop by one. Removing 2 from the chain 4, 2, 0 links 4 to 0,
    // and then 4 itself becomes 3.
    const auto shift = [i](int32_t& index) {
      if (index > i) --index;
    };
    for (uint32_t k = 0; k < mu32_ReportCount; ++k) shift(mpt_Reports[k].mi32_NextApplied);
    shift(mi32_NewestApplied);
    shift(mi32_OldestApplied);
    if (mu32_PassStart > static_cast<uint32_t>(i)) --mu32_PassStart;
  }
}

// Here n counts from 0 among the applied reports that share a bit with mask, newest first. A mask
// of 0 matches nothing.
DynReport* Modifier_DYN::FindAppliedReport(uint32_t n, uint32_t mask) {
  uint32_t seen = 0;
  for (int32_t at = mi32_NewestApplied; at >= 0 && static_cast<uint32_t>(at) < mu32_ReportCount;
       at = mpt_Reports[at].mi32_NextApplied) {
    if (!(mpt_Reports[at].mu32_Flags & mask)) continue;
    if (seen++ == n) return &mpt_Reports[at];
  }
  return nullptr;
}

uint32_t Modifier_DYN::CountAppliedReports(uint32_t mask) {
  if (mu32_ReportCount == 0) return 0;
  uint32_t count = 0;
  for (int32_t at = mi32_NewestApplied; at >= 0 && static_cast<uint32_t>(at) < mu32_ReportCount;
       at = mpt_Reports[at].mi32_NextApplied)
    if (mpt_Reports[at].mu32_Flags & mask) ++count;
  return count;
}

// --- Objects left out of collisions ------------------------------------------------

void Modifier_DYN::AddUnCollidable(Gao* object) {
  if (!object) return;
  if (mu32_UnCollidableCount == mu32_UnCollidableCapacity) {
    const uint32_t capacity = mu32_UnCollidableCapacity + kUnCollidableGrowth;
    Gao** grown = new (std::nothrow) Gao*[capacity];
    if (!grown) return;
    std::copy(mpp_UnCollidable, mpp_UnCollidable + mu32_UnCollidableCount, grown);
    delete[] mpp_UnCollidable;
    mpp_UnCollidable = grown;
    mu32_UnCollidableCapacity = capacity;
  }
  mpp_UnCollidable[mu32_UnCollidableCount++] = object;
}

void Modifier_DYN::RemoveUnCollidable(Gao* object) {
  for (uint32_t i = 0; i < mu32_UnCollidableCount; ++i) {
    if (mpp_UnCollidable[i] != object) continue;
    // The last entry fills the gap, so order is not kept.
    mpp_UnCollidable[i] = mpp_UnCollidable[--mu32_UnCollidableCount];
    return;
  }
}

bool Modifier_DYN::IsUnCollidable(const Gao* object) const {
  return std::find(mpp_UnCollidable, mpp_UnCollidable + mu32_UnCollidableCount, object) !=
         mpp_UnCollidable + mu32_UnCollidableCount;
}

}  // namespace physics
