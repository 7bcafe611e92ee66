#pragma once
// Sound inserts: the per-sound processing steps a sound item lists (up to
// 32). A descriptor holds what the bank record says and is shared by every
// instance of the sound; a run-time insert is made from it for each
// playing container and receives numbered events (0 created, 1 every
// frame, 2 stop asked, 4 children started, 5 instance ended).
//
// The factory knows every kind from 1 to 29; the simple kinds live here,
// the automation inserts (8 to 23) in automationinsert.h, the spatial,
// Doppler, filter and directivity kinds in spatialinserts.h and the
// sources insert (28) in multisourceinsert.h.
#include <cstdint>

#include "slib/automationrecord.h"

class ColorCurve;
class StreamReader;

namespace slib {

class MixingSoundObject;
class RecordReader;

// Reads a curve key and asks for its curve; the held curve goes first.
// False when the record is cut short.
bool ReadInsertCurve(RecordReader& in, ColorCurve** holder);

class SoundInsertDescriptor {
 public:
  SoundInsertDescriptor(uint16_t kind, uint16_t version) : m_Version(version), m_Kind(kind) {}
  virtual ~SoundInsertDescriptor() = default;
  SoundInsertDescriptor(const SoundInsertDescriptor&) = delete;
  SoundInsertDescriptor& operator=(const SoundInsertDescriptor&) = delete;

  // Copies the parameters of another descriptor of the same kind; curves
  // are shared with one reference more.
  virtual void CopyFrom(const SoundInsertDescriptor& other) = 0;
  // Reads the kind's payload written with the given version; false when
  // the record is cut short or refused.
  virtual bool Read(StreamReader& reader, uint32_t version) = 0;
  // The descriptor's own bytes, plus its curves (a record and 20 bytes per
  // key each) when includeCurves is set.
  virtual uint32_t GetFootprint(bool includeCurves) const = 0;

  uint16_t GetKind() const { return m_Kind; }
  // The version this engine writes, not the one read.
  uint16_t GetVersion() const { return m_Version; }

  // Used by the distance, filter and directivity kinds.
  uint32_t m_Flags = 0;

 private:
  uint16_t m_Version;
  uint16_t m_Kind;
};

// The bytes a curve accounts for in a footprint (0 for none).
uint32_t CurveFootprint(const ColorCurve* curve);

struct RandomPitchInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 1;
  RandomPitchInsertDescriptor() : SoundInsertDescriptor(kKind, 0) {}
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool) const override { return sizeof(*this); }
  float m_BaseFactor = 1.0f;
  float m_Max = 1.02f;
  float m_Min = 0.98f;
  // The factor drawn last by any instance of this descriptor.
  float m_Last = 1.0f;
};

// Kinds 3 (fade in) and 4 (fade out).
struct FadeInsertDescriptor final : SoundInsertDescriptor {
  explicit FadeInsertDescriptor(uint16_t kind) : SoundInsertDescriptor(kind, 1) {}
  ~FadeInsertDescriptor() override;
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;
  ColorCurve* m_pCurve = nullptr;
  float m_Duration = 0.0f;  // seconds
};

struct LevelInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 7;
  LevelInsertDescriptor() : SoundInsertDescriptor(kKind, 0) {}
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool) const override { return sizeof(*this); }
  int32_t m_Level = 0;  // millibels
};

// Kinds 8 to 23: the automation record.
struct AutomationInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kFirstKind = 8;
  static constexpr uint16_t kLastKind = 23;
  explicit AutomationInsertDescriptor(uint16_t kind) : SoundInsertDescriptor(kind, AutomationRecord::kNewestVersion) {
    m_Record.type = kind;
  }
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;
  AutomationRecord m_Record;
  // Switched by the container's ActivateInsert; instances made while it
  // is on start running.
  uint32_t m_Active = 1;
};

struct OutputLevelInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 25;
  static constexpr uint32_t kFromCurveEnd = 0x1;
  OutputLevelInsertDescriptor() : SoundInsertDescriptor(kKind, 2) {}
  ~OutputLevelInsertDescriptor() override;
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;
  uint32_t m_OutputFlags = 0;
  ColorCurve* m_pCurve = nullptr;
  int32_t m_Level = 0;  // millibels
};

// Kind 27 carries nothing; its run-time part is with the directivity
// inserts.
struct MicroDirectivityInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 27;
  MicroDirectivityInsertDescriptor() : SoundInsertDescriptor(kKind, 1) {}
  void CopyFrom(const SoundInsertDescriptor&) override {}
  bool Read(StreamReader&, uint32_t) override { return true; }
  uint32_t GetFootprint(bool) const override { return sizeof(*this); }
};

// Kind 28: the sources insert; its run-time lists are in
// multisourceinsert.h.
struct MultiSourceInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 28;
  MultiSourceInsertDescriptor() : SoundInsertDescriptor(kKind, 0) {}
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool) const override { return sizeof(*this); }
  uint32_t m_Word = 0;
};

struct ActiveMarkerInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 29;
  ActiveMarkerInsertDescriptor() : SoundInsertDescriptor(kKind, 0) {}
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool) const override { return sizeof(*this); }
  uint32_t m_GroupMask = 0;
  uint32_t m_Value = 0;
};

// A new descriptor with its defaults, or null for a kind without a row.
SoundInsertDescriptor* CreateInsertDescriptor(uint32_t kind);
// A new descriptor of the same kind with the same values, or null.
SoundInsertDescriptor* CloneInsertDescriptor(const SoundInsertDescriptor& descriptor);
void DeleteInsertDescriptor(SoundInsertDescriptor* descriptor);

// A run-time insert.
class SoundInsert {
 public:
  SoundInsert(SoundInsertDescriptor* descriptor, uint32_t eventMask)
      : m_EventMask(eventMask), m_pDescriptor(descriptor) {}
  virtual ~SoundInsert() = default;
  SoundInsert(const SoundInsert&) = delete;
  SoundInsert& operator=(const SoundInsert&) = delete;
  // The result is not used by any caller.
  virtual int32_t HandleEvent(uint32_t event, MixingSoundObject* object) = 0;
  bool Wants(uint32_t event) const { return event < 32 && (m_EventMask >> event & 1); }

  uint32_t m_EventMask;
  SoundInsertDescriptor* m_pDescriptor;
};

class RandomPitchInsert final : public SoundInsert {
 public:
  explicit RandomPitchInsert(RandomPitchInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  float m_Factor = 1.0f;
};

class LevelInsert final : public SoundInsert {
 public:
  explicit LevelInsert(LevelInsertDescriptor* d) : SoundInsert(d, 0x2) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
};

class OutputLevelInsert final : public SoundInsert {
 public:
  explicit OutputLevelInsert(OutputLevelInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
};

class ActiveMarkerInsert final : public SoundInsert {
 public:
  explicit ActiveMarkerInsert(ActiveMarkerInsertDescriptor* d) : SoundInsert(d, 0x30) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
};

class FadeInInsert final : public SoundInsert {
 public:
  explicit FadeInInsert(FadeInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  uint32_t m_FadeState = 0;  // 0 not started, 1 running, 2 finished
  int32_t m_Level = 0;
  float m_T = 0.0f;
};

// The fade-out's stop reaches the object's children through the
// container's child-fade and release operations.
class FadeOutInsert final : public SoundInsert {
 public:
  explicit FadeOutInsert(FadeInsertDescriptor* d) : SoundInsert(d, 0x7) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  uint32_t m_FadeState = 0;
  int32_t m_Level = 0;
  float m_T = 0.0f;
};

// The factor of one instance: never within c of the descriptor's last
// draw unless the range leaves no room (c = min((max - min) / 2, 0.03)).
float DrawRandomPitch(RandomPitchInsertDescriptor* descriptor);

// A new run-time insert for the descriptor's kind, or null for a kind
// whose run-time part this engine does not have.
SoundInsert* CreateInsert(SoundInsertDescriptor* descriptor);
void DeleteInsert(SoundInsert* insert);

}  // namespace slib
