#pragma once
// Group inserts (slots 0 to 3 of a mixing group: pan, low-pass, distance
// scales, effect) and micro inserts (1 cone, 2 pan): values that replace
// or reshape those of the sounds played in a group or heard by a micro,
// read from mix and micro-set records, cloned into the mixer.
#include <cstdint>

class ColorCurve;
class StreamReader;

namespace slib {

class EffectParamSet;

// A sound's own value moved towards a group insert's by the insert's
// weight.
inline float GroupLerp(float own, float group, float weight) { return own + (group - own) * weight; }

class GroupInsert {
 public:
  enum Slot : uint32_t { kPan = 0, kLowPass = 1, kDistance = 2, kEffect = 3, kSlotCount = 4 };
  explicit GroupInsert(uint32_t slot) : m_Slot(slot) {}
  virtual ~GroupInsert() = default;
  GroupInsert(const GroupInsert&) = delete;
  GroupInsert& operator=(const GroupInsert&) = delete;

  // False when the record is cut short.
  virtual bool Read(StreamReader& reader) = 0;
  virtual void Clear() {}
  // Copies the values and the weight of another insert of the same slot.
  virtual void CopyFrom(const GroupInsert& other) = 0;
  GroupInsert* Clone() const;
  uint32_t GetSlot() const { return m_Slot; }

  float m_Weight = 0.0f;

 private:
  uint32_t m_Slot;
};

class GroupPanInsert final : public GroupInsert {
 public:
  GroupPanInsert() : GroupInsert(kPan) {}
  bool Read(StreamReader& reader) override;
  void CopyFrom(const GroupInsert& other) override;
  float m_GainX = 1.0f, m_GainY = 1.0f;
  float m_MinX = -1.0f, m_MinY = -1.0f, m_MaxX = 1.0f, m_MaxY = 1.0f;
};

class GroupLowPassInsert final : public GroupInsert {
 public:
  GroupLowPassInsert() : GroupInsert(kLowPass) {}
  bool Read(StreamReader& reader) override;
  void CopyFrom(const GroupInsert& other) override;
  uint32_t m_CutOff = 5000;
};

class GroupDistanceInsert final : public GroupInsert {
 public:
  GroupDistanceInsert() : GroupInsert(kDistance) {}
  bool Read(StreamReader& reader) override;
  void CopyFrom(const GroupInsert& other) override;
  float m_NearScale = 1.0f, m_MiddleScale = 1.0f, m_FarScale = 1.0f, m_RolloffScale = 1.0f;
};

class GroupEffectInsert final : public GroupInsert {
 public:
  GroupEffectInsert();
  ~GroupEffectInsert() override { Clear(); }
  bool Read(StreamReader& reader) override;
  void Clear() override;
  void CopyFrom(const GroupInsert& other) override;
  // A compressor set, owned.
  EffectParamSet* m_pEffect = nullptr;
};

// A new insert of slot 0 to 3 with its defaults; null for another slot.
GroupInsert* CreateGroupInsert(uint32_t slot);
void DeleteGroupInsert(GroupInsert* insert);

class MicroInsert {
 public:
  enum Id : uint32_t { kCone = 1, kPan = 2 };
  explicit MicroInsert(uint32_t id) : m_Id(id) {}
  virtual ~MicroInsert() = default;
  MicroInsert(const MicroInsert&) = delete;
  MicroInsert& operator=(const MicroInsert&) = delete;

  virtual bool Read(StreamReader& reader) = 0;
  virtual void Clear() {}
  virtual void CopyFrom(const MicroInsert& other) = 0;
  MicroInsert* Clone() const;
  uint32_t GetId() const { return m_Id; }

 private:
  uint32_t m_Id;
};

class MicroConeInsert final : public MicroInsert {
 public:
  MicroConeInsert() : MicroInsert(kCone) {}
  ~MicroConeInsert() override { Clear(); }
  bool Read(StreamReader& reader) override;
  // The legacy form: the four curve keys alone.
  bool ReadLegacy(StreamReader& reader);
  void Clear() override;
  void CopyFrom(const MicroInsert& other) override;
  // Level by angle, low-pass by angle, level by distance, low-pass by
  // distance.
  ColorCurve* m_pCurves[4] = {};
};

class MicroPanInsert final : public MicroInsert {
 public:
  MicroPanInsert() : MicroInsert(kPan) {}
  bool Read(StreamReader& reader) override;
  void CopyFrom(const MicroInsert& other) override;
  // A pan value in [-1, 1] remapped (mode 0) or clamped (mode 1) to the
  // range; other modes leave it.
  float Apply(float pan, bool yAxis) const;
  float m_MinX = -1.0f, m_MaxX = 1.0f, m_MinY = -1.0f, m_MaxY = 1.0f;
  uint32_t m_Mode = 0;
};

MicroInsert* CreateMicroInsert(uint32_t id);
void DeleteMicroInsert(MicroInsert* insert);

}  // namespace slib
