#pragma once
// The spatial sound inserts: panning (kind 5), distance attenuation (6),
// Doppler (2), filter (24), directivity (26) and micro directivity (27).
// Each works per micro that hears the sound. The run-time inserts answer
// HandleEvent from the engine's frame; their Start and Apply steps take an
// explicit InsertFrame so that the geometry can be driven directly.
#include <cstdint>

#include "kernel/math/vector.h"
#include "slib/insertframe.h"
#include "slib/soundinserts.h"

class ColorCurve;

namespace slib {

class MicroPanInsert;

inline constexpr uint32_t kInsertChannels = 8;

struct PanningInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 5;
  static constexpr uint16_t kNewestVersion = 0x1006;
  // Bits of m_PanFlags.
  static constexpr uint32_t kSpatial = 0x10000;
  static constexpr uint32_t kRandomBase = 0x100000;
  static constexpr uint32_t kIgnoreMicroPan = 0x200000;
  // Bits of the channel flags (bits 16-17 select the pan).
  static constexpr uint32_t kSelectorShift = 16;
  static constexpr uint32_t kInvertBlend = 0x80000;
  static constexpr uint32_t kChannelRandomBase = 0x100000;
  static constexpr uint32_t kLegacyLevelCount = kInsertChannels * 5;

  PanningInsertDescriptor() : SoundInsertDescriptor(kKind, kNewestVersion) {}
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool) const override { return sizeof(*this); }

  struct Axis {
    float gain = 1.0f;
    float minimum = -1.0f;
    float maximum = 1.0f;
    float blend = 0.0f;
  };
  uint32_t m_PanFlags = 0;
  float m_BasePan[2][kInsertChannels] = {};
  Axis m_Axes[2];
  float m_Near = 0.0f;
  float m_Far = 1.0f;
  float m_RandomMin[2] = {-1.0f, -1.0f};
  float m_RandomMax[2] = {1.0f, 1.0f};
  uint32_t m_ChannelFlags[kInsertChannels] = {};
  // Levels of old records (channel-major, 5 per channel), moved into an
  // output level insert by the sound item's conversion.
  bool m_HasLegacyLevels = false;
  int32_t m_LegacyLevels[kLegacyLevelCount] = {};
};

struct DistanceInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 6;
  // Bits of m_DistanceFlags.
  static constexpr uint32_t kRadial = 0x1;
  static constexpr uint32_t AxisBit(uint32_t axis) { return 0x2u << axis; }
  // Bit of the channel mask (m_Flags) standing for the low-frequency channel.
  static constexpr uint32_t kLfeBit = 0x100;

  DistanceInsertDescriptor() : SoundInsertDescriptor(kKind, 3) {}
  ~DistanceInsertDescriptor() override;
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;

  uint32_t m_DistanceFlags = kRadial;
  float m_SegmentLength = 0.0f;
  ColorCurve* m_pCurves[3] = {};
  float m_Near[3] = {20.0f, 20.0f, 20.0f};
  float m_Middle[3] = {168.0f, 168.0f, 168.0f};
  float m_Far[3] = {500.0f, 500.0f, 500.0f};
  float m_A[3] = {0.04971752f, 0.04971752f, 0.04971752f};
  float m_B[3] = {2.8205557f, 2.8205557f, 2.8205557f};
  float m_C[3] = {0.00014975155f, 0.00014975155f, 0.00014975155f};
};

struct DopplerInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 2;
  DopplerInsertDescriptor() : SoundInsertDescriptor(kKind, 2) {}
  ~DopplerInsertDescriptor() override;
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;
  float m_Factor = 1.0f;
  float m_MinRatio = 1.0f;
  float m_MaxRatio = 10.0f;
  ColorCurve* m_pLevelCurve = nullptr;  // by signed relative speed
  ColorCurve* m_pPitchCurve = nullptr;  // ratio by radial speed
};

struct FilterInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 24;
  // Bits of m_Flags.
  static constexpr uint32_t kOcclusion = 0x80000000u;
  static constexpr uint32_t kPropagation = 0x40000000u;
  FilterInsertDescriptor() : SoundInsertDescriptor(kKind, 5) {}
  ~FilterInsertDescriptor() override;
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;
  int32_t m_Mode = 0;  // 0 low-pass, 1 high-pass, 2 both
  uint32_t m_LowPass = 5000;
  uint32_t m_HighPass = 50;
  uint32_t m_OcclusionMinimum = 50;
  ColorCurve* m_pLowPassCurve = nullptr;
  ColorCurve* m_pHighPassCurve = nullptr;
};

struct DirectivityInsertDescriptor final : SoundInsertDescriptor {
  static constexpr uint16_t kKind = 26;
  DirectivityInsertDescriptor() : SoundInsertDescriptor(kKind, 2) {}
  ~DirectivityInsertDescriptor() override;
  void CopyFrom(const SoundInsertDescriptor& other) override;
  bool Read(StreamReader& reader, uint32_t version) override;
  uint32_t GetFootprint(bool includeCurves) const override;
  float m_InsideCos = 0.867f;
  float m_OutsideCos = 0.506f;
  ColorCurve* m_pLevelCurve = nullptr;
  ColorCurve* m_pCutoffCurve = nullptr;
  float mt_Orientation[3] = {1.0f, 0.0f, 0.0f};
};

// The channel mask of the old records: a channel index (0xFFFF none) and a
// low-frequency marker (0xFFFF none).
uint32_t LegacyChannelMask(uint16_t channel, uint16_t lfe);

class PanningInsert final : public SoundInsert {
 public:
  explicit PanningInsert(PanningInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Start(MixingSoundObject* object, const InsertFrame& frame);
  void Update(MixingSoundObject* object, const InsertFrame& frame);

  float m_Pan[2][kInsertChannels] = {};
  float m_HalfRange[2] = {};
  float m_Centre[2] = {};
  float m_Gain[2] = {};
  float m_Base[2][kInsertChannels] = {};

 private:
  const PanningInsertDescriptor& D() const { return *static_cast<const PanningInsertDescriptor*>(m_pDescriptor); }
  void UpdatePanShape(const InsertFrame& frame);
  // The pan for a point heard by a micro; answers the distance.
  float MicroPan(const mth::Vector3& p, const MicroRecord& micro, float surround, float pan[2], float* weight) const;
  void ComputeMicroPans(MixingSoundObject* object, const MicroRecord& micro, const MicroPanInsert* microPan,
                        float surround, float weights[kInsertChannels]);
};

class DistanceInsert final : public SoundInsert {
 public:
  explicit DistanceInsert(DistanceInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Apply(MixingSoundObject* object, const InsertFrame& frame);
  // Millibels at distance c along axis b.
  int32_t AxisLevel(float c, uint32_t b, const InsertFrame& frame);
  // The offset of the sound's nearest point for a micro.
  static mth::Vector3 PositionOffsetFor(const MixingSoundObject* object, int32_t channel, const MicroRecord& micro,
                                        const void* descriptor);

  struct RolloffCache {
    float l, nearDistance, farDistance, middle, w, v;
  };
  RolloffCache m_Cache[3] = {};

 private:
  const DistanceInsertDescriptor& D() const { return *static_cast<const DistanceInsertDescriptor*>(m_pDescriptor); }
  int32_t PositionLevel(const MixingSoundObject* object, const mth::Vector3& p, const mth::Vector3& q,
                        const InsertFrame& frame);
};

class DopplerInsert final : public SoundInsert {
 public:
  explicit DopplerInsert(DopplerInsertDescriptor* d) : SoundInsert(d, 0x2) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Apply(MixingSoundObject* object, const InsertFrame& frame);
};

class FilterInsert final : public SoundInsert {
 public:
  explicit FilterInsert(FilterInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Start(MixingSoundObject* object);
  void Apply(MixingSoundObject* object, const InsertFrame& frame);
  int32_t m_Level = 0;  // millibels, while the source manager fades it in
};

class DirectivityInsert final : public SoundInsert {
 public:
  explicit DirectivityInsert(DirectivityInsertDescriptor* d) : SoundInsert(d, 0x3) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Apply(MixingSoundObject* object, const InsertFrame& frame);
  // Level (millibels) and cut-off (Hz) at cone position x (cosine).
  void ConeLevels(float x, int32_t* level, uint32_t* cutoff) const;
  mth::Vector3 m_Facing;
};

class MicroDirectivityInsert final : public SoundInsert {
 public:
  explicit MicroDirectivityInsert(MicroDirectivityInsertDescriptor* d) : SoundInsert(d, 0x2) {}
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Apply(MixingSoundObject* object, const InsertFrame& frame);
};

}  // namespace slib
