#pragma once
// The small records of mixes: the auxiliary send, the group definition
// (also the layout of the mixer's own group records) and the ducking
// parameters, with their readers.
#include <cstdint>

class ColorCurve;
class StreamReader;

namespace slib {

class GroupInsert;

// One aux send.
struct SendRecord {
  static constexpr uint32_t kOverride = 0x1;
  static constexpr uint32_t kAbsolute = 0x2;
  static constexpr uint32_t kFromCurve = 0x4;
  static constexpr uint32_t kNotFound = 0x10;

  uint32_t mu_Flags = 0;
  int32_t mi_Level = 0;
  ColorCurve* curve = nullptr;

  // Flags and level; the curve is shared (one reference more).
  void CopyFrom(const SendRecord& other);
  SendRecord* Clone() const;
  void ReleaseCurve();
  // The level at x: from the curve when it gives the level, else stored.
  int32_t Evaluate(float x) const;
};
SendRecord* NewSendRecord();
// Releases the curve and frees the record.
void DeleteSendRecord(SendRecord* send);

// A group definition of a mix, and a mixer group record.
struct GroupDef {
  static constexpr uint32_t kOverride = 0x1;
  static constexpr uint32_t kNotInUse = 4;  // the flags word of an unused mixer group
  static constexpr uint32_t kSendCount = 4;

  uint32_t mu_GroupId = 0;
  int32_t mu_OutputId = 0;  // a parent group, or bit 31 and a mask of micros
  int32_t mi_GroupLevel = 0;
  uint32_t mu_Flags = 0;
  uint32_t mi_InsertCount = 0;
  GroupInsert** inserts = nullptr;
  SendRecord* mapo_GroupAuxSend[kSendCount] = {};

  ~GroupDef() { Clear(); }
  // Destroys inserts and sends and zeroes the words.
  void Clear();
  void ClearInserts();
  // The first insert of that slot, or null.
  GroupInsert* FindInsert(uint32_t slot) const;
  bool AppendInsert(GroupInsert* insert);
  // Words, clones of the inserts, and the sends copied, cloned or dropped.
  void CopyFrom(const GroupDef& def);
  bool IsRoot() const { return mu_OutputId < 0; }
};

struct DuckingParams {
  uint32_t outOfRangeMode = 2;
  uint32_t noApply = 0;
  uint32_t inputKind = 1;
  float smoothing = 1.0f;
  float glideTarget = 0.0f;
  float glideTime = 0.0f;
  ColorCurve* curve = nullptr;
  ~DuckingParams();
};

// The readers: false when the record is cut short or names a slot, group
// or output this engine cannot hold (group ids and parents below 64,
// insert slots 0 to 3).
bool ReadSendRecord(SendRecord* send, StreamReader& reader);
bool ReadGroupDefinition(GroupDef* def, StreamReader& reader);
// False (defaults kept) for a version other than 0.
bool ReadDuckingParams(DuckingParams* params, StreamReader& reader);

inline constexpr uint32_t kGroupCount = 64;

}  // namespace slib
