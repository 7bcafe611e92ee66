/*
 * Builds stored modifiers, and a few plain resources, byte by byte for many format versions. A
 * payload writer walks its spec in stored order and uses version tests to add, drop or narrow
 * fields; where a version has a field that the spec does not model, a constant fills the space so
 * that later fields keep their offsets. The file writers then wrap the payload, mostly through
 * WriteKindFile. A payload does not record its own byte order, so the reader must be told which
 * one was used.
 */
#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/modifiers/payloadwriter.h"

#include <algorithm>
#include <cstring>

#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/vazizir/worldresources.h"

namespace modtest {

std::vector<uint8_t> WriteKindFile(const char* type, uint16_t kind, uint16_t version,
                                   const std::vector<uint8_t>& payload) {
  // The file header version stays 0 and the format version goes into the common header. Kinds that
  // keep their version in the file header, such as VIS and VIF, call WriteModifierFile directly
  // instead.
  return vazizirtest::WriteModifierFile(testsupport::TypeKey(type), 0, kind, 1, payload, version);
}

std::vector<uint8_t> WriteDstPayload(const DstSpec& spec, uint16_t version, bool bigEndian) {
  // Version 0 stores the first three slots and later versions all five. The data is grouped by
  // array, not by slot, so the count moves the start of each group after the integers.
  const int count = version >= 1 ? 5 : 3;
  PayloadWriter w(bigEndian);
  for (int i = 0; i < count; ++i) w.U32(static_cast<uint32_t>(spec.m_Int[i]));
  for (int i = 0; i < count; ++i) w.F32(spec.m_Float[i]);
  for (int i = 0; i < count; ++i) w.U32(spec.m_ObjectKey[i]);
  for (int i = 0; i < count; ++i)
    for (float c : spec.m_Vector[i]) w.F32(c);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteDstFile(const DstSpec& spec, uint16_t version) {
  return WriteKindFile("DST", 1, version, WriteDstPayload(spec, version));
}

std::vector<uint8_t> WriteNetPayload(const NetSpec& spec, uint16_t version, bool bigEndian) {
  PayloadWriter w(bigEndian);
  w.U32(uint32_t(spec.m_Nodes.size()));
  for (const NetNodeSpec& node : spec.m_Nodes) {
    w.U32(node.m_ObjectKey).U32(uint32_t(node.m_Links.size()));
    for (const auto& [target, capa] : node.m_Links) w.U32(target).U32(capa);
  }
  // The word after the merge id is constant, so the custom bits of version 1 start 8 bytes after
  // the merge id, not 4.
  w.U32(spec.m_MergeId).U32(0xDDDDDDDDu);
  if (version >= 1) w.U32(spec.m_CustomBits);
  if (version >= 2) w.U32(0xEEEEEEEEu);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteNetFile(const NetSpec& spec, uint16_t version) {
  return WriteKindFile("NET", 5, version, WriteNetPayload(spec, version));
}

std::vector<uint8_t> WriteGriPayload(const GriSpec& spec, bool bigEndian) {
  PayloadWriter w(bigEndian);
  w.F32(spec.m_Pos[0]).F32(spec.m_Pos[1]).F32(spec.m_Pos[2]);
  w.F32(spec.m_Origin[0]).F32(spec.m_Origin[1]).F32(spec.m_CellSize);
  w.U16(spec.m_Tiles[0]).U16(spec.m_Tiles[1]);
  w.U16(spec.m_WindowTiles[0]).U16(spec.m_WindowTiles[1]);
  w.U16(spec.m_WindowFirst[0]).U16(spec.m_WindowFirst[1]);
  w.m_Bytes.push_back(spec.m_TileCells[0]);
  w.m_Bytes.push_back(spec.m_TileCells[1]);
  for (int32_t offset : spec.m_Offsets) w.U32(uint32_t(offset));
  w.U32(uint32_t(spec.m_Data.size()));
  for (uint8_t b : spec.m_Data) w.m_Bytes.push_back(b);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteGriFile(const GriSpec& spec) { return WriteKindFile("GRI", 44, 0, WriteGriPayload(spec)); }

// Puts a length word before the runs that counts itself too: three run bytes give a 7-byte tile
// whose length is 7. The length is copied in the host's byte order, and WriteGriPayload does not
// swap the bytes of m_Data.
std::vector<uint8_t> GriTile(const std::vector<uint8_t>& runs) {
  std::vector<uint8_t> tile(4, 0);
  for (uint8_t b : runs) tile.push_back(b);
  const uint32_t length = uint32_t(tile.size());
  std::memcpy(tile.data(), &length, 4);
  return tile;
}

std::vector<uint8_t> WriteVisPayload(const VisSpec& spec, uint32_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  // Versions below 19 get an empty payload, whatever the spec holds.
  if (v < 19) return w.m_Bytes;
  auto byte = [&](uint8_t b) { w.m_Bytes.push_back(b); };
  auto zeros = [&](size_t n) { w.m_Bytes.insert(w.m_Bytes.end(), n, 0); };
  w.U32(spec.m_DrawMask).U32(spec.m_VisualKey).U32(spec.m_ListKey);
  byte(spec.m_ZList);
  byte(spec.m_RenderClass);
  byte(spec.m_VisualByte);
  if (v >= 39) byte(spec.m_ByteC);
  zeros(4);
  w.F32(spec.m_FloatA).F32(spec.m_SizeFactor);
  if (v >= 40) w.F32(spec.m_FloatB);
  if (v >= 36) w.U32(spec.m_ViewportMask);
  if (v < 25) w.U32(0x11).U32(0x12);
  w.U32(spec.m_Option);
  // A non-zero option brings one extra word with it, so changing the option also shifts everything
  // after it.
  if (spec.m_Option != 0) w.U32(0x13);
  w.U32(0x14);
  zeros(8);
  w.U32(spec.m_SortingPlane ? 1 : 0);
  if (spec.m_SortingPlane) {
    for (float f : spec.m_PlanePosition) w.F32(f);
    for (float f : spec.m_PlaneNormal) w.F32(f);
    byte(spec.m_PlaneFlag);
  }
  if (v < 28) zeros(20);
  // A negative m_OldRecord means no record and stores only a zero presence word. Zero is a present
  // record with just its number and the closing 0x28 word.
  w.U32(spec.m_OldRecord >= 0 ? 1 : 0);
  if (spec.m_OldRecord >= 0) {
    const uint32_t n = uint32_t(spec.m_OldRecord);
    w.U32(n);
    // The record's number acts as its own version. Between the number and the closing word, record
    // 1 has 54 bytes (13 words and the 16-bit 0x24), record 2 has 52, and records 3 and 5 have 56,
    // each through a different extra word.
    if (n >= 1) {
      for (int i = 0; i < 5; ++i) w.U32(0x21);
      if (n >= 5) w.U32(0x22);
      for (int i = 0; i < 4; ++i) w.U32(0x23);
      if (n < 2) w.U16(0x24);
      w.U32(0x25);
      if (n == 3) w.U32(0x26);
      for (int i = 0; i < 3; ++i) w.U32(0x27);
    }
    w.U32(0x28);
  }
  w.U32(spec.m_ViewFlags);
  zeros(4);
  // The three blocks from here overlap: version 24 writes this one, the 0x32 and 0x33 pair and the
  // extra floats with the colour, while version 25 writes only the last. The old version word also
  // sizes its own tail, one word below 2 and three otherwise.
  if (v >= 21 && v < 25) {
    w.U32(spec.m_OldVersionWord);
    for (int i = 0; i < (spec.m_OldVersionWord < 2 ? 1 : 3); ++i) w.U32(0x31);
  }
  if (v >= 22 && v < 25) w.U32(0x32).U32(0x33);
  if (v >= 24) {
    for (float f : spec.m_Extra) w.F32(f);
    w.U32(spec.m_Colour);
  }
  if (v >= 26) w.U32(spec.m_Colour2).U32(spec.m_Colour3);
  // One entry takes 5 bytes in version 32, 6 in versions 33, 35 and 36, 30 in version 34 and 9 in
  // version 37. Versions 29 to 31 have a fixed word instead of the list, and from version 38
  // neither is stored.
  if (v >= 32 && v < 38) {
    byte(spec.m_Lightmaps);
    for (uint32_t i = 0; i < spec.m_Lightmaps; ++i) {
      byte(0x41);
      if (v == 37) {
        zeros(4);
      } else if (v >= 33) {
        byte(0x42);
        if (v == 34) zeros(24);
      }
      w.U32(0x43);
    }
  } else if (v >= 29 && v <= 31) {
    w.U32(0x44);
    if (v == 31) w.U32(1);
  }
  if (v >= 27) {
    w.U32(uint32_t(spec.m_Elements.size()));
    // An element's data follows its kind word with no size and no byte swapping, so the caller
    // must supply exactly the bytes the reader takes for that kind, already in the payload's
    // order.
    for (const auto& [kind, data] : spec.m_Elements) {
      w.U32(kind);
      w.m_Bytes.insert(w.m_Bytes.end(), data.begin(), data.end());
    }
  }
  return w.m_Bytes;
}

std::vector<uint8_t> WriteVisFile(const VisSpec& spec, uint32_t version) {
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("VIS"), version, 3, 1, WriteVisPayload(spec, version));
}

std::vector<uint8_t> WriteVpPayload(const VpSpec& spec, uint32_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  // Versions 7 and 8 move the size behind the parameters and narrow it to 16 bits, so a width of
  // 70000 would be stored there as 4464. Other versions keep 32-bit values at the front.
  if (v != 7 && v != 8) {
    w.U32(spec.m_Width).U32(spec.m_Height);
    if (v >= 4 && v <= 6) w.U32(0xD1).U32(0xD2);
  }
  w.F32(spec.m_Fov).U32(spec.m_Id).U32(spec.m_Flags).U32(spec.m_TextureKey);
  if (v == 1 || v == 5) w.U32(0xD3);
  w.U32(spec.m_Type);
  if (v >= 3) w.U32(spec.m_SubType);
  for (uint32_t p : spec.m_Params) w.U32(p);
  if (v == 7 || v == 8) w.U16(uint16_t(spec.m_Width)).U16(uint16_t(spec.m_Height));
  w.U32(uint32_t(spec.m_Objects.size()));
  for (uint32_t key : spec.m_Objects) w.U32(key);
  w.U32(spec.m_ListWord);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteVpFile(const VpSpec& spec, uint32_t version, bool versionInHeader) {
  std::vector<uint8_t> payload = WriteVpPayload(spec, version);
  // Without a header version, the number becomes a little-endian word in front of the payload and
  // the common header gets 0. It must be added after WriteVpPayload, which does not write the
  // version itself.
  if (!versionInHeader) {
    PayloadWriter w(false);
    w.U32(version);
    payload.insert(payload.begin(), w.m_Bytes.begin(), w.m_Bytes.end());
  }
  return WriteKindFile("VP", 24, versionInHeader ? uint16_t(version) : 0, payload);
}

std::vector<uint8_t> WriteOccPayload(const std::vector<std::array<float, 3>>& vertices, uint32_t version,
                                     bool bigEndian) {
  PayloadWriter w(bigEndian);
  // Versions below 2 ignore the vertices and write a fixed 40-byte record: the floats 0 to 8 and
  // one word.
  if (version < 2) {
    for (int i = 0; i < 9; ++i) w.F32(float(i));
    w.U32(0xEE);
    return w.m_Bytes;
  }
  // The count is a single byte, so keep the list to 255 vertices; 256 would be stored as 0.
  w.m_Bytes.push_back(uint8_t(vertices.size()));
  for (const auto& v : vertices) w.F32(v[0]).F32(v[1]).F32(v[2]);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteGzPayload(uint32_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  w.U32(1).F32(3.0f).F32(4.0f).U32(5);
  if (v >= 2)
    for (int i = 1; i <= 4; ++i) w.F32(float(i)).F32(float(i)).F32(float(i));
  if (v >= 3) w.U32(6);
  // The version 5 vector comes before the version 4 block, so these tests must not be sorted by
  // version. The payload grows from 16 bytes to 64, 68, 96, 108 and 120 for versions 2 to 6.
  if (v >= 5) w.F32(7.0f).F32(8.0f).F32(9.0f);
  if (v >= 4) w.U32(1).U32(10).F32(11.0f).F32(12.0f).F32(13.0f).F32(14.0f).F32(15.0f);
  if (v == 6) w.U32(0xA1).U32(0xA2).U32(0xA3);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteGbvPayload(float threshold, uint32_t kind, const std::vector<float>& values,
                                     bool bigEndian) {
  PayloadWriter w(bigEndian);
  w.F32(threshold).U32(kind);
  // Kinds 0 and 1 have three zero words before the values. The number of values is not stored, so
  // the caller must pass as many as the reader expects for the kind.
  if (kind <= 1) w.U32(0).U32(0).U32(0);
  for (float f : values) w.F32(f);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteGbvFile(float threshold, uint32_t kind, const std::vector<float>& values) {
  return WriteKindFile("GBV", 53, 1, WriteGbvPayload(threshold, kind, values));
}

std::vector<uint8_t> WriteFlexPayload(const FlexSpec& spec, uint16_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  auto byte = [&](uint8_t b) { w.m_Bytes.push_back(b); };
  auto vec = [&](const float (&f)[3]) { w.F32(f[0]).F32(f[1]).F32(f[2]); };
  w.U32(spec.m_Type);
  const float* s = spec.m_Snake;
  // The type picks one body, and spec fields of other types are ignored. An unknown type writes no
  // body, only the type word and the link list that ends every payload.
  switch (spec.m_Type) {
    case 0:
      w.F32(s[0]);
      // Elements 1 and 4 entered in version 3 at their place in index order, not at the end, so
      // the four floats of version 2 become six with the later ones shifted.
      if (v >= 3) w.F32(s[1]);
      w.F32(s[2]).F32(s[3]);
      if (v >= 3) w.F32(s[4]);
      w.F32(s[5]);
      byte(spec.m_OrientMode);
      if (v >= 4) w.F32(s[6]).F32(s[7]).F32(s[8]);
      // Here the free orientation depends on the orient mode as well as the version; type 1 writes
      // it from version 6 for any mode.
      if (v >= 8 && spec.m_OrientMode == 3) vec(spec.m_FreeOrient);
      break;
    case 1:
      vec(spec.m_Gravity);
      w.F32(spec.m_Segment).F32(spec.m_Falloff).F32(spec.m_Stiffness);
      if (v >= 5) w.F32(spec.m_Damping);
      vec(spec.m_Limit);
      vec(spec.m_Friction);
      byte(spec.m_OrientMode);
      if (v >= 2) byte(spec.m_Iterations);
      if (v >= 6) vec(spec.m_FreeOrient);
      break;
    case 2:
      w.U32(uint32_t(spec.m_Blend.size()));
      for (const auto& [flags, weights] : spec.m_Blend) {
        byte(flags);
        for (float f : weights) w.F32(f);
      }
      w.U32(spec.m_AimLink);
      byte(spec.m_AimMode);
      break;
    case 3:
      // No flag in the payload says whether the offset is there. Without it the link count
      // directly follows the type word, so a reader has to tell the two forms apart by other
      // means.
      if (spec.m_WithOffset) vec(spec.m_Offset);
      break;
    case 4:
      for (uint8_t b : spec.m_Aim) byte(b);
      break;
    case 5:
      w.U32(uint32_t(spec.m_Inertia.size()));
      for (const FlexSpec::Inertia& e : spec.m_Inertia) {
        if (v >= 7) {
          w.U32(e.flags).U32(uint32_t(e.reference));
          for (float f : e.limits) w.F32(f);
        }
        w.F32(e.stiffness).F32(e.follow[0]).F32(e.follow[1]).F32(e.follow[2]);
      }
      break;
    default: break;
  }
  w.U32(uint32_t(spec.m_LinkKeys.size()));
  for (uint32_t key : spec.m_LinkKeys) w.U32(key);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteFlexFile(const FlexSpec& spec, uint16_t version) {
  return WriteKindFile("Flex", 11, version, WriteFlexPayload(spec, version));
}

std::vector<uint8_t> WriteRepPayload(const RepSpec& spec, uint16_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  if (v >= 1) w.U32(spec.m_Switches);
  if (v >= 2) w.U32(spec.m_Setting1);
  if (v >= 3) w.m_Bytes.push_back(spec.m_SettingByte);
  // These filler blocks exist only in a middle range of versions, so the size does not grow
  // steadily: 9 bytes in version 3, 41 in version 4, 81 in versions 5 and 6, 9 again in version 7,
  // then 13 and 21.
  if (v >= 4 && v <= 6) w.m_Bytes.insert(w.m_Bytes.end(), 32, 0xAB);
  if (v == 5 || v == 6) w.m_Bytes.insert(w.m_Bytes.end(), 40, 0xAB);
  if (v >= 8) w.U32(uint32_t(spec.m_Setting2));
  if (v >= 9) w.U32(spec.m_Setting3).U32(spec.m_Jitter);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteRepFile(const RepSpec& spec, uint16_t version) {
  return WriteKindFile("REP", 45, version, WriteRepPayload(spec, version));
}

std::vector<uint8_t> WriteAniPayload(const std::array<uint32_t, 6>& keys, uint32_t setting, uint16_t v,
                                     bool bigEndian) {
  PayloadWriter w(bigEndian);
  // Three more keys arrive in version 3, while the 36-byte filler exists only in versions 2 and 3.
  // The sizes are therefore 16, 52, 64 and 28 bytes for versions 1 to 4.
  for (size_t i = 0; i < (v >= 3 ? 6u : 3u); ++i) w.U32(keys[i]);
  w.U32(setting);
  if (v == 2 || v == 3) w.m_Bytes.insert(w.m_Bytes.end(), 36, 0xCD);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteAniFile(const std::array<uint32_t, 6>& keys, uint32_t setting, uint16_t version) {
  return WriteKindFile("ANI", 14, version, WriteAniPayload(keys, setting, version));
}

std::vector<uint8_t> WriteGraphPayload(const GraphSpec& spec, uint16_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  auto byte = [&](uint8_t b) { w.m_Bytes.push_back(b); };
  auto skip = [&](size_t n) { w.m_Bytes.insert(w.m_Bytes.end(), n, 0x5C); };
  // A version-5 curve with one key and no colours.
  auto curve = [&](float tag) {
    // A curve is 14 words, 56 bytes, and the tag is its fourth word, which lets a test recognise
    // which curve was read.
    w.U32(5).F32(0.0f).F32(0.0f).F32(tag).F32(1.0f).U32(1).U32(0).U32(0).U32(0);
    w.F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).U32(1);
  };
  // The payload starts with the version too, so WriteGraphFile stores it both here and in the file
  // header.
  w.U16(v);
  byte(uint8_t(spec.m_WordLists.size()));
  for (const auto& [slot, words] : spec.m_WordLists) {
    byte(slot);
    w.U32(uint32_t(words.size()));
    for (uint32_t word : words) w.U32(word);
    skip(24);
  }
  w.U32(uint32_t(spec.m_KeyedPairs.size()));
  for (const auto& [key, value] : spec.m_KeyedPairs) {
    w.U32(key).U32(value);
    skip(64);
  }
  w.U32(uint32_t(spec.m_IndexLists.size()));
  for (const auto& [head, items] : spec.m_IndexLists) {
    // Up to version 2 the head is 16 bits wide and loses its upper half: 0x12345 is stored as
    // 0x2345.
    if (v > 2)
      w.U32(head);
    else
      w.U16(uint16_t(head));
    w.U32(uint32_t(items.size()));
    for (uint16_t item : items) w.U16(item);
  }
  w.U32(uint32_t(spec.m_Triples.size()));
  for (const auto& t : spec.m_Triples) w.U32(t[0]).U32(t[1]).U32(t[2]);
  w.U32(uint32_t(spec.m_Nodes.size()));
  // The kinds of all nodes come before the first body, since a body's layout depends on its kind.
  for (const GraphNodeSpec& n : spec.m_Nodes) w.U32(n.m_Kind);
  for (const GraphNodeSpec& n : spec.m_Nodes) {
    skip(v != 0 ? 68 : 64);
    // A node of kind 2 ends after its two words, plus a constant and an unconditional curve before
    // version 2. It has no transitions and no id, even if the spec sets them.
    if (n.m_Kind == 2) {
      w.U32(n.m_First).U32(n.m_Second);
      if (v < 2) {
        w.U32(0xDEADu);
        curve(n.m_CurveTag);
      }
      continue;
    }
    // Before version 2 the curve belongs to the node; from version 2 each transition has its own.
    // A tag of 0 means no curve, so only the zero flag byte is stored.
    if (v < 2) {
      byte(n.m_CurveTag != 0.0f ? 1 : 0);
      if (n.m_CurveTag != 0.0f) curve(n.m_CurveTag);
    }
    w.U32(uint32_t(n.m_Transitions.size()));
    for (const auto& [target, tag] : n.m_Transitions) {
      w.U32(target);
      if (v >= 2) {
        byte(tag != 0.0f ? 1 : 0);
        if (tag != 0.0f) curve(tag);
      }
    }
    if (n.m_Kind == 0) w.U32(n.m_Id);
  }
  return w.m_Bytes;
}

std::vector<uint8_t> WriteGraphFile(const GraphSpec& spec, uint16_t version) {
  const std::vector<uint8_t> payload = WriteGraphPayload(spec, version);
  testsupport::ResourceFileWriter w(testsupport::TypeKey("ACG"), version);
  w.Bytes(payload.data(), payload.size());
  return w.Build();
}

std::vector<uint8_t> WriteZdePayload(const ZdeSpec& spec, uint16_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  auto byte = [&](uint8_t b) { w.m_Bytes.push_back(b); };
  auto vec = [&](const float (&f)[3]) { w.F32(f[0]).F32(f[1]).F32(f[2]); };
  if (v >= 1) w.U32(spec.m_LayerMask);
  byte(spec.m_Type);
  byte(spec.m_Flags);
  if (v >= 4) byte(spec.m_InitialFlags);
  w.U32(spec.m_Custom);
  // Versions 3 and 4 have one filler word here, later versions a different one, and versions 0 to
  // 2 none.
  if (v == 3 || v == 4) w.U32(0xA0A0A0A0u);
  if (v >= 5) w.U32(0xA1A1A1A1u);
  // Version 1 reads types 2 and 3 as 1, which carries a box.
  if (spec.m_Type == 0) {
    w.F32(spec.m_Radius);
    vec(spec.m_Center);
    w.U32(0xA2A2A2A2u);
  } else if (spec.m_Type <= 3) {
    vec(spec.m_Min);
    vec(spec.m_Max);
    vec(spec.m_Center);
    w.U32(0xA3A3A3A3u);
  }
  // Version 6 is the overlap: it writes both this word and the disable field with its seven filler
  // bytes.
  if (v <= 6) w.U32(0xA4A4A4A4u);
  if (v >= 6) {
    w.U32(spec.m_Disable);
    w.m_Bytes.insert(w.m_Bytes.end(), 7, 0xA5);
  }
  return w.m_Bytes;
}

std::vector<uint8_t> WriteZdeFile(const ZdeSpec& spec, uint16_t version) {
  return WriteKindFile("ZDE", 19, version, WriteZdePayload(spec, version));
}

std::vector<uint8_t> WriteMssgFile() { return WriteKindFile("MSSG", 2, 0, {}); }

}  // namespace modtest

namespace modtest {

std::vector<uint8_t> WriteGroupFile(const GroupSpec& spec, uint16_t version, uint16_t id) {
  // This writer only collects the payload; its own type and version 0 are not used, because
  // WriteModifierFile below wraps the bytes again.
  testsupport::ResourceFileWriter w(testsupport::TypeKey("GRP"), 0);
  w.U32(spec.m_SharedKey);
  if (version >= 1) {
    // Repeats a filler byte across a word, so 0xAB becomes 0xABABABAB. With two members the
    // payload is 88 bytes in version 1 and 92 in version 2, while version 0 stores the shared key
    // alone.
    const uint32_t filler = spec.m_Filler * 0x01010101u;
    w.U32(static_cast<uint32_t>(spec.m_Members.size()));
    for (uint32_t key : spec.m_Members) w.U32(key).U32(filler);
    for (uint32_t i = 0; i < 16; ++i) w.U32(filler);
    if (version >= 2) w.U32(filler);
  }
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("GRP"), version, 4, id, w.Payload());
}

std::vector<uint8_t> WriteObjectListFile(const std::vector<uint32_t>& members) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("GOL"), 0);
  // Members are added as references of the resource, in list order, and no payload bytes are
  // written.
  for (uint32_t key : members) w.AddRef(key);
  return w.Build();
}

}  // namespace modtest

namespace modtest {

std::vector<uint8_t> WriteVifPayload(const std::vector<VifRowSpec>& rows, uint32_t v, bool bigEndian) {
  PayloadWriter w(bigEndian);
  w.U32(0xD0).U32(uint32_t(rows.size()));
  for (const VifRowSpec& r : rows) {
    w.U32(r.m_DrawMask).U32(r.m_VisualKey).U32(r.m_ListKey);
    w.m_Bytes.push_back(r.m_ZList);
    w.m_Bytes.push_back(r.m_RenderClass);
    w.F32(r.m_FloatA).F32(r.m_SizeFactor);
    // Gives 7 words below version 3, 5 in version 3 and none from version 4.
    const uint32_t oldWords = (v < 3 ? 2 : 0) + (v < 4 ? 5 : 0);
    for (uint32_t i = 0; i < oldWords; ++i) w.U32(0xD1);
    w.U32(r.m_ViewFlags).U32(0xD2);
  }
  // A second pass is needed because the fixed parts of all rows are stored before the first row's
  // positions.
  for (const VifRowSpec& r : rows) {
    w.U32(r.m_RowWord).U32(uint32_t(r.m_Positions.size()));
    for (const auto& p : r.m_Positions) {
      // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix. The first three take the scale
      // and the last stays 1; the second matrix is the identity. With the position and the flag
      // for a scale other than 1, an entry takes 144 bytes.
      for (int i = 0; i < 16; ++i) w.F32(i % 5 != 0 ? 0.0f : i == 15 ? 1.0f : r.m_Scale);
      for (int i = 0; i < 16; ++i) w.F32(i % 5 == 0 ? 1.0f : 0.0f);
      w.F32(p[0]).F32(p[1]).F32(p[2]).U32(r.m_Scale != 1.0f ? 1 : 0);
    }
  }
  return w.m_Bytes;
}

std::vector<uint8_t> WriteVifFile(const std::vector<VifRowSpec>& rows, uint32_t version) {
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("VIF"), version, 42, 1, WriteVifPayload(rows, version));
}

}  // namespace modtest
