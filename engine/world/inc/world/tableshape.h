#pragma once
// The shapes of an object-table modifier's shape table: each shape is a
// list of links, each link placing one member of the object list on a bone
// of the owner's skeleton with an offset.
#include <cstdint>

#include "kernel/math/matrix44.h"

class StreamReader;

struct TableLink {
  uint32_t m_channel;   // skeleton channel id (a bone number below version 8)
  uint32_t m_linkId;    // 0 below version 7
  uint32_t m_memberId;  // the object-list id of the member
  mth::Matrix44 m_offset;

  // {255, 0, -1, identity}: what a link holds before it is read.
  void SetDefault();
  // Bytes of one stored link of a table version: 12 for versions 0 to 3, 14
  // for 4, 42 for 5, 38 for 6 and 7, 40 for 8, 76 from 9 on.
  static uint32_t StoredSize(uint32_t version);
  // One stored link of the table version. False when the stream ends inside
  // it.
  static bool Read(TableLink* link, StreamReader& reader, uint32_t version);
};

struct TableShape {
  TableLink* links;  // one aligned block of the engine allocator; null without links
  uint32_t linkCount;

  // One stored shape of the table version (the version is the first word of
  // the shape table). A link count whose links the stream does not hold,
  // or a short link, refuses the shape: false, no links, count 0.
  static bool Read(TableShape* shape, StreamReader& reader, uint32_t version);
  // Frees the links; the shape is {null, 0} again.
  void Free();
};
