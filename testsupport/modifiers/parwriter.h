#pragma once
// The stored particles modifier (".par") for tests and the demo data:
// sub-effect records of any record version, the list body of versions
// 51-53 and the one-keyed body of version 50, in either byte order. Every
// value is the caller's, so a field read into the wrong place shows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/services/inlineparticles.h"

namespace modtest {

struct ParRecordSpec {
  uint32_t m_Version = 6;
  uint32_t m_Flags = 0x1;
  uint8_t m_Id = 1;
  // Scaled matrix, rotation matrix, translation, flags: identity at 0.
  float m_Translation[3] = {0.0f, 0.0f, 0.0f};
  // Multipliers 1 to 7 (stored as 2, 1, 3 .. 7).
  float m_Multipliers[7] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  // Records older than version 3 carry the instance's look.
  uint8_t m_ZListOrder = 3;
  uint8_t m_RenderClass = 1;
  uint32_t m_DrawMask = 0x014E4235u;
  uint32_t m_RayCastKey = 0;
  uint32_t m_SystemKey = 0;
};

// One type of an inline particle system with the editor block before it.
struct ParInlineTypeSpec {
  renderer::InlineParticleType m_Type;
  std::string m_Name = "type";
  bool m_Marker = true;
  uint32_t m_BlockVersion = 1;
};

// The particle system stored inline by versions 42-49, with the look and the
// ray-cast object stored beside it. Fields a version does not store are
// not written.
struct ParInlineSpec {
  renderer::InlineParticleSystem m_System;
  uint8_t m_ZListOrder = 6;
  uint8_t m_RenderClass = 2;
  uint32_t m_DrawMask = 0x00C0FFEEu;
  uint32_t m_RayCastKey = 0;
  std::vector<ParInlineTypeSpec> m_Types;
  // Written as the type count instead of the number of types when set.
  std::optional<uint32_t> m_StoredTypeCount;
};

struct ParSpec {
  // Slots: an empty optional is a slot stored as absent.
  std::vector<std::optional<ParRecordSpec>> m_Slots;
  // Written as the count instead of the number of slots when set.
  std::optional<uint32_t> m_StoredCount;
  uint8_t m_ZListOrder = 5;
  uint32_t m_DrawMask = 0x00ABCDEFu;
  int32_t m_Setting = 7;
  float m_Factor = 1.5f;
  // Versions 42-49.
  ParInlineSpec m_Inline;
};

std::vector<uint8_t> WriteParRecord(const ParRecordSpec& spec, bool bigEndian = false);
// The payload of version 51 to 53 (list), 50 (the first slot's record
// gives the keys; the sub-effect's look is stored before them) or 42 to 49
// (the inline system).
std::vector<uint8_t> WriteParPayload(const ParSpec& spec, uint16_t version, bool bigEndian = false);
std::vector<uint8_t> WriteParFile(const ParSpec& spec, uint16_t version);

}  // namespace modtest
