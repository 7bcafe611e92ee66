/*
 * Reads a navigation modifier from a versioned stream, has the editor bridge load its meshes, and
 * keeps the modifier's actor aligned with an anchor object. Create registers the embedded
 * listener, whose footprint and matrix come from that anchor. ResolveReferences finds the anchor
 * and OnLoaded uses it to place the stored links, so it must run second. The identifiers in
 * m_MeshIds stand for meshes to be given back when the last reference is released. A separate ray
 * test answers clearance queries for links and patch edges.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "navigation/modifier_nav.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/modifierkindregistry.h"
#include "world/objectfilter.h"
#include "world/worldmanager.h"

namespace {

// Reads exactly n bytes past; false when the stream holds fewer.
bool NavSkip(StreamReader& reader, uint64_t n) {
  // Skip takes a signed 32-bit distance, so larger runs are refused before the cast. Zero bytes
  // succeed without touching the stream.
  if (kindload::Remaining(reader) < n || n > uint64_t{INT32_MAX}) return false;
  return n == 0 || reader.GetStream()->Skip(static_cast<int32_t>(n));
}

bool NavByte(StreamReader& reader, uint8_t* out) { return reader.GetStream()->Read(out, 1, "byte") == 1; }

bool NavWord(StreamReader& reader, void* out, const char* field) { return reader.Read32(out, field) == 4; }

// A counted run of fixed-size entries: the count checked against what the
// stream still holds before anything is made for it.
bool NavFits(StreamReader& reader, uint64_t count, uint64_t entryBytes) {
  // The product is formed in 64 bits, so a 32-bit count times these small entry sizes cannot wrap
  // round and pass the check.
  return count * entryBytes <= kindload::Remaining(reader);
}

// The legacy block of the old mesh layouts, read past; the anchor key of
// version 10 and later is kept.
bool NavReadLegacy(StreamReader& reader, uint16_t v, big::Key* anchor) {
  // Versions 0 and 1 hold a fixed 80 bytes with no count in front.
  if (v <= 1) return NavSkip(reader, 80);
  uint8_t n = 0;
  if (!NavByte(reader, &n)) return false;
  if (v <= 5) {
    // An entry takes 104 bytes in versions 2 and 3, 108 in version 4 and 8 in version 5.
    const uint64_t entry = 4 + (v < 5 ? 100 : 0) + (v > 3 ? 4 : 0);
    return NavFits(reader, n, entry) && NavSkip(reader, n * entry);
  }
  // The size starts at 140 bytes for versions 6 and 7. It is 144 in version 8, 172 in versions 9
  // and 10, 176 in versions 11 to 16, and 172 again from 17 on.
  uint64_t entry = 108 + 32;
  if (v > 8) entry += 16 + 4 + (v <= 16 ? 4 : 0) + 4;
  if (v > 7) entry += 4;
  if (v > 10) entry += 4;
  // The extra 20 bytes follow the entries even when there are none.
  if (!NavFits(reader, n, entry) || !NavSkip(reader, n * entry + 20)) return false;
  // From version 7 a second counted run follows: with m equal to 3, 12 bytes of entries and 8 more
  // are skipped.
  if (v > 6) {
    uint8_t m = 0;
    if (!NavSkip(reader, 4) || !NavByte(reader, &m) || !NavFits(reader, m, 4) || !NavSkip(reader, m * 4u + 8))
      return false;
  }
  if (v > 9 && !NavWord(reader, anchor, "big::RefSerializer(&fileHeader, tmpRef)")) return false;
  return true;
}

bool NavReadEnd(StreamReader& reader, uint16_t v, navigation::NavlinkDescriptor::End* end) {
  if (!NavWord(reader, &end->mu32_Word, "navlinkDecr.extremities[j].word") ||
      reader.ReadVector3(&end->m_Position, "navlinkDecr.extremities[j].position") != 12)
    return false;
  if (v > 8 && reader.ReadVector3(&end->m_SecondPosition, "navlinkDecr.extremities[j].position2") != 12) return false;
  return reader.ReadVector3(&end->m_Normal, "navlinkDecr.extremities[j].normal") == 12;
}

// Parses the links into the given list. The caller passes a temporary, because a failure part way
// leaves the links read so far in it.
bool NavReadLinks(StreamReader& reader, uint16_t v, std::vector<navigation::NavlinkDescriptor>* links) {
  uint32_t count = 0;
  if (!NavSkip(reader, 12) || !NavWord(reader, &count, "nbNavlinks")) return false;
  const uint64_t endBytes = 4 + 12 + (v > 8 ? 12 : 0) + 12;
  // The size must match what the loop reads, or the count check is off. Version 1 gives 72 bytes,
  // versions 2 to 8 give 73, and version 9 onward gives 101.
  const uint64_t entry = 8 + (v > 8 ? 4 : 0) + 4 + 4 + (v > 1 ? 1 : 0) + 2 * endBytes;
  if (!NavFits(reader, count, entry)) return false;
  links->clear();
  for (uint32_t i = 0; i < count; ++i) {
    navigation::NavlinkDescriptor link;
    uint32_t kind = 0, type = 0, oneWay = 0;
    uint8_t layer = 0;
    // The 64-bit id as two words in the file's order.
    uint8_t id[8];
    if (reader.GetStream()->Read(id, 8, "navlinkDecr.id") != 8) return false;
    uint64_t value = 0;
    // Assembles the identifier without depending on the machine's byte order. Unswapped, the first
    // byte is the lowest; when swapping, it lands in bits 56 to 63.
    for (int b = 0; b < 8; ++b) value |= uint64_t{id[b]} << (8 * (reader.IsSwapping() ? 7 - b : b));
    link.mu64_Id = value;
    if (v > 8 && !NavWord(reader, &kind, "navlinkKind")) return false;
    if (!NavWord(reader, &type, "navlinkDecr.type") || !NavWord(reader, &oneWay, "navlinkDecr.isUniDirectional"))
      return false;
    if (v > 1 && !NavByte(reader, &layer)) return false;
    for (auto& end : link.ma_Ends)
      if (!NavReadEnd(reader, v, &end)) return false;
    link.mu8_Kind = static_cast<uint8_t>(kind);
    link.mu8_Type = static_cast<uint8_t>(type);
    link.mu8_OneWay = static_cast<uint8_t>(oneWay);
    link.mu8_Layer = layer;
    // A link with a layer out of range is dropped only here, after all its bytes were read, so the
    // next link still starts at the right place.
    if (layer < Modifier_NAV::kLayerCount) links->push_back(link);
  }
  return true;
}

bool NavReadFields(Modifier_NAV& instance, StreamReader& reader) { return instance.ReadFields(reader); }

void NavIdentity(float m[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

}  // namespace

// Fills in the matrix and box only; the other footprint fields keep the values they came with.
void Modifier_NAV::Listener::FillFootprint(navigation::ActorFootprint* out) {
  mp_Modifier->GetAnchorMatrix(out->maf_Matrix);
  mp_Modifier->GetAnchorBox(&out->m_Min, &out->m_Max);
}

// The identity is also what GetAnchorMatrix gives without an anchor, so UpdateTransform sends
// nothing until an anchor supplies a different matrix.
Modifier_NAV::Modifier_NAV() {
  mu32_Kind = kKind;
  NavIdentity(maf_LastMatrix);
}

// The editor keeps the address of m_Listener, a member of this object, so the registration has to
// end before the object does.
Modifier_NAV::~Modifier_NAV() {
  if (mb_ListenerRegistered)
    if (navigation::EditorInterface* editor = navigation::g_pEditor.Get()) editor->UnregisterObjectActor(&m_Listener);
}

ModifierKindFactory& Modifier_NAV::Factory() {
  static ModifierKindFactoryOf<Modifier_NAV> factory;
  return factory;
}

void* Modifier_NAV::ReadFile(const big::Key* key) { return kindload::Read<Modifier_NAV>(key, &NavReadFields); }

bool Modifier_NAV::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_NAV::ReadFile, owner, ownerKey);
}

namespace navigation {

// The patch edges' answer: the clearance flags along the edge.
class NavEdgeTest final : public EdgeTestInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<EdgeTestInterface>(this, id); }
  uint32_t TestPatchEdge(const PatchEdgeQuery& edge) override {
    return Modifier_NAV::TestLinkClearance(edge).mu32_Flags;
  }
};
com::ClassDescriptor g_NavEdgeTestDescriptor = com::MakeDescriptor<NavEdgeTest>("navigation::NavEdgeTest");
com::ClassDescriptor* NavEdgeTest::GetClassDescriptor() const { return &g_NavEdgeTestDescriptor; }

}  // namespace navigation

// Reuses existing when given, otherwise allocates; null comes back only when the allocation fails.
Modifier* Modifier_NAV::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (made == nullptr) {
    auto* fresh = new (std::nothrow) Modifier_NAV;
    if (fresh == nullptr) return nullptr;
    made = fresh;
  }
  made->mp_Owner = owner;
  // Instances (never the kind's prototype) listen to the bridge.
  auto* nav = Modifier::As<Modifier_NAV>(made);
  // The flag prevents a second registration when an existing instance passes through again. If no
  // editor was there the first time, it stays false and a later call can still register.
  if (nav != nullptr && !nav->mb_ListenerRegistered)
    if (navigation::EditorInterface* editor = navigation::g_pEditor.Get()) {
      nav->mb_ListenerRegistered = editor->RegisterObjectActor(&nav->m_Listener);
    }
  return made;
}

Modifier* Modifier_NAV::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  if (made != nullptr) CopyBaseTo(newOwner, made);
  return made;
}

// Only the last release goes further. The meshes are returned and the list cleared before the base
// class finishes.
void Modifier_NAV::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  if (!m_MeshIds.empty())
    if (navigation::EditorInterface* editor = navigation::g_pEditor.Get()) editor->RemoveNavMeshes(m_MeshIds);
  m_MeshIds.clear();
  Modifier::Unregister(destroy);
}

// The matrix is sent before the patches are processed, so that work already sees the current
// placement. A slice of 1.0 lets UpdatePatches spend up to 1000000 microseconds.
void Modifier_NAV::Reinit() {
  Modifier::Reinit();
  ApplyTransform();
  if (navigation::EditorInterface* editor = navigation::g_pEditor.Get())
    editor->UpdatePatches(m_DynNavmeshUpdateSuggestedTimeSlice, false);
}

void Modifier_NAV::RegisterAILibrary() { NAV_RegisterLibrary(kKind); }

void Modifier_NAV::ResolveReferences() {
  mp_Anchor = nullptr;
  if (loa::Interface* preloader = loa::g_pInterface; preloader != nullptr && m_AnchorKey != big::InvalidKey &&
                                                     m_AnchorKey != 0)
    mp_Anchor = static_cast<Gao*>(preloader->GetObject(m_AnchorKey));
  // The transform is applied for a master mesh as well, so this call must stay ahead of the test.
  // Only a placed modifier that is not the master gives its ownerless meshes to HandleActorMeshes.
  const bool placed = ApplyTransform();
  if (m_isMasterNavmesh != 0 || !placed) return;
  if (navigation::EditorInterface* editor = navigation::g_pEditor.Get()) editor->HandleActorMeshes(m_MeshIds);
}

void Modifier_NAV::OnLoaded() {
  navigation::EditorInterface* editor = navigation::g_pEditor.Get();
  if (editor == nullptr) return;
  // From version 16 on, the link ends are stored relative to the anchor. With the anchor at (10,
  // 0, 0), an end at (1, 2, 0) is created at (11, 2, 0). Only the position is added, not the
  // anchor's rotation, and the normals stay unchanged because they are directions.
  if (mu16_Version >= 16) {
    const mth::Vector3 offset = mp_Anchor != nullptr ? mp_Anchor->GetGlobalPos() : mth::Vector3();
    for (const navigation::NavlinkDescriptor& stored : m_Navlinks) {
      // Working on a copy keeps m_Navlinks as read, so another call does not add the offset twice.
      navigation::NavlinkDescriptor link = stored;
      if (mp_Anchor != nullptr)
        for (auto& end : link.ma_Ends) {
          end.m_Position += offset;
          if (link.mu8_Kind == 1) end.m_SecondPosition += offset;
        }
      editor->CreateNavLinks(link);
    }
  }
  // Meshes the bridge no longer knows go back to it in one list.
  std::vector<uint64_t> kept, gone;
  // Meshes taken by HandleActorMeshes still count as available, so their identifiers stay here and
  // reach RemoveNavMeshes in Unregister.
  for (uint64_t id : m_MeshIds) (editor->IsNavMeshAvailable(id) ? kept : gone).push_back(id);
  if (!gone.empty()) editor->RemoveNavMeshes(gone);
  m_MeshIds = std::move(kept);
}

// Reads the fields in file order into locals and stores them only at the end, so a failed read
// leaves the members untouched. The meshes come last: nothing after them can fail, and
// LoadNavMeshes undoes its own partial work.
bool Modifier_NAV::ReadFields(StreamReader& reader) {
  const uint16_t v = mu16_Version;
  big::Key anchor = big::InvalidKey;
  std::vector<navigation::NavlinkDescriptor> links;
  if (!NavReadLegacy(reader, v, &anchor)) return false;
  if (v > 0 && !NavReadLinks(reader, v, &links)) return false;
  if (v > 10) {
    uint32_t pins = 0;
    if (!NavWord(reader, &pins, "nbUntrPins") || !NavFits(reader, pins, 28) || !NavSkip(reader, uint64_t{pins} * 28))
      return false;
  }
  // These defaults stand for fields an older version lacks: not a master before version 12, and a
  // slice of one second before version 3.
  uint32_t master = 0, available = 0;
  float slice = 1.0f;
  if (v > 11 && !NavWord(reader, &master, "nav->m_isMasterNavmesh")) return false;
  if (v > 13) {
    uint8_t k = 0;
    if (!NavByte(reader, &k) || !NavFits(reader, k, 32) || !NavSkip(reader, k * 32u)) return false;
  }
  if (v > 2 && !NavWord(reader, &slice, "nav->m_DynNavmeshUpdateSuggestedTimeSlice")) return false;
  if (!NavWord(reader, &available, "nav->mb_NavmeshAvailable")) return false;
  std::vector<uint64_t> meshes;
  // Without an editor the mesh data stays unread and the read still succeeds, with an empty mesh
  // list.
  if (available != 0)
    if (navigation::EditorInterface* editor = navigation::g_pEditor.Get())
      if (!editor->LoadNavMeshes(reader.GetStream(), reader.IsSwapping(), &meshes)) return false;
  m_AnchorKey = anchor;
  m_Navlinks = std::move(links);
  m_isMasterNavmesh = master;
  m_DynNavmeshUpdateSuggestedTimeSlice = slice;
  mb_NavmeshAvailable = available;
  if (available != 0) m_MeshIds = std::move(meshes);
  return true;
}

mth::Vector3 Modifier_NAV::GetAnchorPosition() const {
  return mp_Anchor != nullptr ? mp_Anchor->GetGlobalPos() : mth::Vector3();
}

void Modifier_NAV::GetAnchorMatrix(float out[4][4]) const {
  if (mp_Anchor == nullptr) return NavIdentity(out);
  mth::Matrix44 m;
  mp_Anchor->GetMatrix(m);
  std::memcpy(out, m.m, sizeof(m.m));
}

// The box collapses to the origin when there is no anchor or the anchor has no bounds.
void Modifier_NAV::GetAnchorBox(mth::Vector3* min, mth::Vector3* max) const {
  *min = *max = mth::Vector3();
  BoundingBox box;
  if (mp_Anchor != nullptr && mp_Anchor->GetWorldBoundingBox(&box, 0)) {
    *min = box.m_Min;
    *max = box.m_Max;
  }
}

void Modifier_NAV::UpdateTransform() {
  float now[4][4];
  GetAnchorMatrix(now);
  // Compares the matrices bit by bit, so an unmoved anchor costs no call to the editor.
  if (std::memcmp(now, maf_LastMatrix, sizeof(now)) == 0) return;
  std::memcpy(maf_LastMatrix, now, sizeof(now));
  if (navigation::EditorInterface* editor = navigation::g_pEditor.Get()) editor->SetActorTransform(&m_Listener, now);
}

bool Modifier_NAV::ApplyTransform() {
  navigation::EditorInterface* editor = navigation::g_pEditor.Get();
  if (editor == nullptr) return false;
  // Sends the matrix without comparing, and records it so that the next UpdateTransform reports
  // only later movement.
  GetAnchorMatrix(maf_LastMatrix);
  editor->SetActorTransform(&m_Listener, maf_LastMatrix);
  // Placed when the listener's actor took the matrix (a modifier the
  // bridge could not number keeps its meshes where the file put them).
  return mb_ListenerRegistered;
}

// Casts two level rays sideways from the middle of the edge, at one third and two thirds of the
// height. The lower hit sets flag 2 and the upper one flag 1, so 3 means both were blocked. With a
// height of 1.8 the rays start 0.6 and 1.2 above the middle.
navigation::LinkClearance Modifier_NAV::TestLinkClearance(const navigation::LinkClearanceQuery& query) {
  navigation::LinkClearance result;
  const mth::Vector3 along = query.m_B - query.m_A;
  const float length = std::sqrt(along.x * along.x + along.y * along.y + along.z * along.z);
  // An edge no longer than the width yields the default result. The negated test also catches NaN,
  // and it keeps a zero length out of the division below.
  if (!(length > query.mf_Width)) return result;
  const mth::Vector3 d = along * (1.0f / length);
  // Turns the direction a quarter turn in the ground plane. For an edge from (0, 0, 0) to (2, 0,
  // 0) and a width of 0.5, the ray is (0, -1.5, 0). A sloping edge gives a shorter ray, as its
  // height part is left out.
  const mth::Vector3 ray = mth::Vector3(d.y, -d.x, 0.0f) * (3.0f * query.mf_Width);
  const mth::Vector3 middle = (query.m_A + query.m_B) * 0.5f;
  WorldManager* world = WorldManager::Get();
  if (world == nullptr) return result;
  auto hits = [&](float raise) {
    const mth::Vector3 from = middle + mth::Vector3(0.0f, 0.0f, raise);
    RayCastResult cast{};
    WorldManager::InitRayCastResult(&cast, 0, &ray, false);
    return world->CastRayWorld(from, from + ray, &cast, nullptr);
  };
  if (hits(query.mf_Height / 3.0f)) result.mu32_Flags = 2;
  if (hits(2.0f * query.mf_Height / 3.0f)) result.mu32_Flags |= 1;
  return result;
}
