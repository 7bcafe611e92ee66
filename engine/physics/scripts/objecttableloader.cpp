// The object table modifier's stored form (".tbl"), its shape tables, and
// the resolution of their references once the world is loaded.
#include <new>

#include "enginephysics/objecttables.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/skeletondef.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/tableshape.h"
#include "world/worldmanager.h"

namespace physics {

namespace {

// Found where an older table would have its shape count, this value says that a version and the
// true count follow.
constexpr uint16_t kVersionMarker = 0xC0DE;
// Runtime flag in the table's flags: its links have been rewritten by ResolveObjectTable.
constexpr uint16_t kResolved = 0x1;
constexpr uint32_t kMemberOfTable = 0x4000000;  // object control flag
// The smallest stored shape: 64 unused bytes and its link count.
constexpr uint32_t kSmallestShape = 68;

}  // namespace

// Reads the table up to end, an absolute stream position. The result is either a complete table,
// which the caller owns and releases with FreeShapeTable, or null.
script::TableShapeList* ReadShapeTable(StreamReader& reader, uint32_t version, uint32_t end) {
  ResourceStream* stream = reader.GetStream();
  if (!stream) return nullptr;
  // Clamped to 0 past the end, since the unsigned subtraction would otherwise wrap to a huge
  // number and let the size checks pass.
  const auto left = [&]() -> uint32_t { return stream->Tell() < end ? end - stream->Tell() : 0; };
  const auto half = [&](uint16_t* out, const char* field) { return left() >= 2 && reader.ReadU16(out, field) == 2; };
  uint16_t count = 0, flags = 0;
  if (!half(&count, "shapeCount")) return nullptr;
  // Below version 8 the first half-word is either the count or the marker. With the marker, the
  // next two half-words are the version and the count, and that version replaces the header's for
  // the shapes and the later resolution.
  if (version < 8 && count == kVersionMarker) {
    uint16_t real = 0;
    if (!half(&real, "version") || !half(&count, "shapeCount")) return nullptr;
    version = real;
  }
  // Bounds the count before anything is allocated: with 680 bytes left, at most 680 / 68 = 10
  // shapes can follow, so a damaged count of 60000 is refused here.
  if (!half(&flags, "flags") || uint32_t{count} > left() / kSmallestShape) return nullptr;
  auto* table = new (std::nothrow) script::TableShapeList;
  if (!table) return nullptr;
  table->mu32_Version = version;
  // A stored resolved bit is dropped, because the links just read still hold their stored form and
  // ResolveObjectTable would skip them.
  table->mu16_Flags = static_cast<uint16_t>(flags & ~kResolved);
  if (count) {
    table->mp_Shapes = new (std::nothrow) TableShape[count]();
    if (!table->mp_Shapes) {
      delete table;
      return nullptr;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!TableShape::Read(&table->mp_Shapes[i], reader, version) || stream->Tell() > end) {
      FreeShapeTable(table);
      return nullptr;
    }
    // Counts the shapes read so far, so that after a failure at shape i FreeShapeTable visits just
    // the i shapes before it.
    table->mu32_Count = i + 1;
  }
  return table;
}

// Frees the contents of the counted shapes first, then the array, then the table. Null is
// accepted, and so is a table without shapes.
void FreeShapeTable(script::TableShapeList* table) {
  if (!table) return;
  for (uint32_t i = 0; i < table->mu32_Count; ++i) table->mp_Shapes[i].Free();
  delete[] table->mp_Shapes;
  delete table;
}

// Load callback for a shape table key. The stream is closed on success and on failure alike once
// it was opened, and the end of the payload is worked out from the header to keep ReadShapeTable
// inside its own file.
void* LoadShapeTable(const uint32_t* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  script::TableShapeList* table = nullptr;
  if (header.Read(reader) != 0) {
    const uint32_t end = header.GetStartPosition() + big::FileHeader::kSize + header.GetPayloadSize();
    table = ReadShapeTable(reader, header.GetVersion(), end);
  }
  files->CloseFile(stream);
  if (!table) APP_Log("Shape table %08X refused: damaged or cut short", *key);
  return table;
}

bool ReadObjectTableBody(script::Modifier_TBL* table, StreamReader& reader, uint32_t end) {
  ResourceStream* stream = reader.GetStream();
  // The fixed part is 16 bytes: a 4-byte reference and three 4-byte values. The position is
  // compared first because the subtraction is unsigned.
  if (!stream || stream->Tell() > end || end - stream->Tell() < 16) return false;
  big::Ref group{};
  uint32_t shapesKey = 0, value = 0, rank = 0;
  if (reader.ReadRefHeader(&group, "group") != 4 || reader.Read32(&shapesKey, "shapeTable") != 4 ||
      reader.Read32(&value, "tableValue") != 4 || reader.Read32(&rank, "skeletonRank") != 4)
    return false;
  table->mi32_StartShape = static_cast<int32_t>(value);
  table->mi32_SkeletonIndex = static_cast<int32_t>(rank);
  Gao* owner = table->GetOwnerGao();
  const big::Key self = owner ? owner->m_Key : big::InvalidKey;
  // Keys 0 and InvalidKey mean no group, and the slot is left alone. The shape table below follows
  // the same rule, so a table may have either, both or neither.
  if (group.m_Key != 0 && group.m_Key != big::InvalidKey)
    loa::RequestOwnedLoad(group.m_Key, table->TemplatesSlot(), &GaoList::LoadObjects,
                          owner ? static_cast<void*>(owner->mp_World) : nullptr, self);
  if (shapesKey != 0 && shapesKey != big::InvalidKey)
    loa::RequestOwnedLoad(shapesKey, table->ShapesSlot(), &LoadShapeTable, table, self);
  return true;
}

void* LoadObjectTable(const uint32_t* key) {
  if (!key) return nullptr;
  auto* table = new (std::nothrow) script::Modifier_TBL;
  if (!table) return nullptr;
  // key has to be the one inside a loa::Request: the owner is recovered from the request around
  // it, where LoadTable put it as user argument. A pointer to a loose key would read unrelated
  // memory.
  table->Create(reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument), table);
  StreamReader reader;
  big::FileHeader header;
  bool ok = false;
  if (table->BeginLoad(*key, reader, header)) {
    const uint32_t end = header.GetStartPosition() + big::FileHeader::kSize + header.GetPayloadSize();
    ok = ReadObjectTableBody(table, reader, end);
    // Paired with BeginLoad, so it runs when that succeeded, whether or not the body could be
    // read.
    script::Modifier_TBL::EndLoad(reader);
  }
  if (!ok) {
    APP_Log("Object table %08X refused: damaged or cut short", *key);
    table->Unregister(true);
    return nullptr;
  }
  return table;
}

// Marks the group's members and turns stored links into member and channel ids. The group part
// runs on each call, the link part once per shape table. Group, owner and skeleton should be in
// place by the first call, since the links are not revisited later.
void ResolveObjectTable(script::Modifier_TBL* table) {
  if (!table) return;
  GaoList* group = table->GetTemplates();
  if (group) {
    for (uint32_t i = 0; i < group->GetCount(); ++i)
      if (Gao* member = group->GetMember(i)) member->mu32_ControlFlags |= kMemberOfTable;
    group->Compact();
  }
  script::TableShapeList* shapes = table->GetShapes();
  if (!shapes || (shapes->mu16_Flags & kResolved)) return;
  // A second pass would take finished channel ids for bone indices and translate them again.
  shapes->mu16_Flags |= kResolved;
  const uint32_t v = shapes->mu32_Version;
  Gao* owner = table->GetOwnerGao();
  const script::Modifier_SKL* skeleton =
      owner && table->mi32_SkeletonIndex >= 0
          ? Modifier::As<script::Modifier_SKL>(
                owner->GetModifier(script::Modifier_SKL::kKind, static_cast<uint32_t>(table->mi32_SkeletonIndex)))
          : nullptr;
  const script::SkeletonDef* def = skeleton ? skeleton->GetDefinition() : nullptr;
  for (uint32_t s = 0; s < shapes->mu32_Count; ++s) {
    TableShape& shape = shapes->mp_Shapes[s];
    for (uint32_t l = 0; l < shape.linkCount; ++l) {
      TableLink& link = shape.links[l];
      // Up to version 1 a link stores the member's object key. It is resolved to an object,
      // searched for in the group and replaced by that member's id, or by 0xFFFFFFFF when nothing
      // matches.
      if (v <= 1 && group) {
        const big::Key key = link.m_memberId;
        link.m_memberId = 0xFFFFFFFFu;
        Gao* object = key != 0 && key != big::InvalidKey ? WorldManager::ResolveGaoKey(key) : nullptr;
        for (uint32_t i = 0; object && i < group->GetCount(); ++i)
          if (group->GetMember(i) == object) link.m_memberId = group->GetId(i);
      } else if (v == 2 && group && link.m_memberId != 0xFFFFFFFFu) {
        // Version 2 stores a position in the group: 3 becomes the id of the member at index 3, and
        // a position past the count becomes 0xFFFFFFFF. Member ids from version 3 on are kept as
        // read.
        link.m_memberId = link.m_memberId < group->GetCount() ? group->GetId(link.m_memberId) : 0xFFFFFFFFu;
      }
      // Up to version 7 the channel is a bone index. It is replaced by that bone's channel id; an
      // index beyond the skeleton is kept.
      if (v <= 7 && def && link.m_channel < def->GetBoneCount())
        link.m_channel = def->m_Bones[link.m_channel].mu32_ChannelId;
    }
  }
}

}  // namespace physics
