// A world's sectors and portals: their stored tables (current layout from
// version 12, the older per-sector layout below it) and the registration of
// the sectors the world defines with the world manager.
#include <cstring>
#include <new>

#include "world/fieldreader.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

constexpr uint32_t kCurrentLayout = 12;

// A list of sector indices: a count, then that many words. More than the
// record holds is damaged data.
bool ReadIndexList(worldfile::FieldReader& r, uint32_t* list, uint32_t* count) {
  const uint32_t n = r.U32("count");
  if (n > Sector::kMaxListEntries || !r.Fits(n, 4)) return false;
  for (uint32_t i = 0; i < n; ++i) list[i] = r.U32("index");
  *count = n;
  return !r.Failed();
}

void ReadExtraWords(worldfile::FieldReader& r, Sector& s, bool kindOne, bool kindTwo) {
  if (s.mu8_ExtraKind == 1 && kindOne)
    for (uint32_t i = 0; i < 3; ++i) s.mau32_Extra[i] = r.U32("extra");
  if (s.mu8_ExtraKind == 2 && kindTwo) s.mau32_Extra[3] = r.U32("extra");
}

// Centre, minimum and maximum as a box: stored as minimum, maximum, centre.
void ReadBox(worldfile::FieldReader& r, Sector& s) {
  s.m_Min = r.Vec3("_data.t_Min");
  s.m_Max = r.Vec3("_data.t_Max");
  s.m_Center = r.Vec3("_data.t_Center");
  r.Skip(4);
}

bool ReadPortals(worldfile::FieldReader& r, Portal* portals, uint32_t* count, const mth::Vector3& offset) {
  const uint32_t p = r.U32("portalCount");
  // A portal is at least its label, three words and four vertices.
  if (p > World::kMaxPortals || !r.Fits(p, 64 + 12 + 48)) return false;
  for (uint32_t j = 0; j < p; ++j) {
    Portal& portal = portals[j];
    r.Bytes(portal.mac_Label, sizeof(portal.mac_Label), "label");
    portal.mu32_First = r.U32("first");
    portal.mu32_Second = r.U32("second");
    portal.mu32_Third = r.U32("third");
    for (mth::Vector3& v : portal.ma_Vertices) v = r.Vec3("mpt_Portals[j].at_Vertex[k]") + offset;
  }
  *count = p;
  return !r.Failed();
}

}  // namespace

bool World::AllocateSectorTables() {
  if (!mp_Sectors) mp_Sectors = new (std::nothrow) Sector[kSectorCount]();
  if (!mp_Portals) mp_Portals = new (std::nothrow) Portal[kMaxPortals]();
  return mp_Sectors && mp_Portals;
}

bool World::ReadSectors(worldfile::FieldReader& r) {
  const uint32_t version = r.U32("version");
  if (r.Failed()) return false;
  if (version >= kCurrentLayout) {
    const uint32_t c = r.U32("sectorCount");
    // A sector is at least its index, label, flags, three bytes, distance
    // and two list counts.
    if (c > kSectorCount || !r.Fits(c, 2 + 64 + 4 + 3 + 4 + 8)) return false;
    if (c > 0 && !AllocateSectorTables()) return false;
    for (uint32_t k = 0; k < c; ++k) {
      const uint16_t index = r.U16("sectorIndex");
      if (index >= kSectorCount) return false;
      Sector& s = mp_Sectors[index];
      s = Sector();
      r.Bytes(s.mac_Label, sizeof(s.mac_Label), "label");
      s.mu32_Flags = r.U32("flags");
      s.mu8_ByteA = r.U8("byteA");
      s.mu8_ExtraKind = r.U8("extraKind");
      s.mu8_ShapeKind = r.U8("shapeKind");
      s.mf_Distance = r.F32("distance");
      ReadExtraWords(r, s, true, true);
      if (!ReadIndexList(r, s.mau32_List, &s.mu32_ListCount) || !ReadIndexList(r, s.mau32_Links, &s.mu32_LinkCount))
        return false;
      if (s.mu8_ShapeKind == Sector::kShapePoints) {
        for (mth::Vector3& p : s.ma_Points) p = r.Vec3("point") + m_Origin;
      } else {
        ReadBox(r, s);
        if (s.mu8_ShapeKind == Sector::kShapeOrientedBox) {
          r.Matrix(&s.m_OrientedBox, "pt_Sec->getOOBox().at_Matrix");
          for (int i = 0; i < 3; ++i) s.m_OrientedBox.m[3][i] += m_Origin[i];
        } else {
          s.m_Center += m_Origin;
        }
      }
      if (r.Failed()) return false;
    }
    if (!AllocateSectorTables()) return false;
    return ReadPortals(r, mp_Portals, &mu32_PortalCount, m_Origin);
  }

  // Older layout: every sector in index order, no stored indices, no
  // origin offset.
  if (!AllocateSectorTables()) return false;
  if (version == 3) r.Skip(4);
  uint32_t c = r.U32("sectorCount");
  if (c > kSectorCount) c = kSectorCount;
  if (!r.Fits(c, 64 + 4 + 8 + 8)) return false;
  const mth::Vector3 none;
  for (uint32_t i = 0; i < c; ++i) {
    Sector& s = mp_Sectors[i];
    s = Sector();
    r.Bytes(s.mac_Label, sizeof(s.mac_Label), "label");
    s.mu32_Flags = r.U32("flags");
    if (version >= 7) {
      s.mu8_ByteA = r.U8("byteA");
      s.mu8_ExtraKind = r.U8("extraKind");
    }
    if (version >= 8) s.mu8_ShapeKind = r.U8("shapeKind");
    s.mf_Distance = version >= 11 ? r.F32("distance") : 10.0f;
    ReadExtraWords(r, s, version >= 9, version >= 10);
    if (!ReadIndexList(r, s.mau32_List, &s.mu32_ListCount) || !ReadIndexList(r, s.mau32_Links, &s.mu32_LinkCount))
      return false;
    if (version >= 2) r.Skip(4);
    r.Skip(4);
    if (version >= 5) {
      if (version >= 8 && s.mu8_ShapeKind == Sector::kShapePoints) {
        for (mth::Vector3& p : s.ma_Points) p = r.Vec3("point");
      } else {
        ReadBox(r, s);
        if (version >= 8 && s.mu8_ShapeKind == Sector::kShapeOrientedBox)
          r.Matrix(&s.m_OrientedBox, "pt_Sec->getOOBox().at_Matrix");
      }
    }
    // Each sector of these files repeats the portal block; the last wins.
    if (version >= 6 && !ReadPortals(r, mp_Portals, &mu32_PortalCount, none)) return false;
    if (r.Failed()) return false;
  }
  return !r.Failed();
}

void World::RegisterSectors() {
  WorldManager* manager = WorldManager::Get();
  if (!mp_Sectors || !manager) return;
  for (uint32_t i = 0; i < kSectorCount; ++i)
    if (mp_Sectors[i].Exists()) manager->SetSectorOwner(i, this);
  // Sector 0 stands for outside every sector and belongs to no world.
  manager->SetSectorOwner(0, nullptr);
}

void World::UnregisterSectors() {
  WorldManager* manager = WorldManager::Get();
  if (!mp_Sectors || !manager) return;
  for (uint32_t i = 0; i < kSectorCount; ++i)
    if (mp_Sectors[i].Exists() && manager->GetSectorOwner(i) == this) manager->SetSectorOwner(i, nullptr);
}
