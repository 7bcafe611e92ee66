#pragma once
// Camera effects: small parameterised motions that drive one object's
// transform over a span of time, on top of the transform it has when the
// effect is evaluated. Kind 1 turns the object to look at a target, kind 2
// rumbles it about its own axes, kind 3 shakes it along an axis with a
// decaying oscillation. An effect lives in a custom event-track key or in
// the world's list of script-made effects.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "world/cameraeffectbase.h"

class ColorCurve;
class Gao;
class StreamReader;
namespace big {
class FileHeader;
}

namespace anim {

class EventTrack;
class EventTrackPlayer;
struct EventTrackState;

class CameraEffect : public world::CameraEffectBase {
 public:
  enum Kind : uint32_t { kOrientTo = 1, kRumble = 2, kShake = 3 };

  // A new effect of kind 1 to 3 with its defaults; null for other kinds.
  // The run-time block is not prepared (Read or Reset(1, 1) follow).
  static CameraEffect* Create(uint32_t kind);

  void Reset(bool parameters, bool runtime) {
    if (parameters) SetDefaults();
    if (runtime) ResetRuntime();
  }
  // Applies the effect at time t of a span of length span to the state's
  // object; nothing without a state or an object.
  virtual void Evaluate(EventTrack* track, EventTrackPlayer* player, EventTrackState* state, float t,
                        float span) = 0;
  // The parameter record; false when it does not fit the stream.
  virtual bool Read(StreamReader& reader, const big::FileHeader& header) = 0;
  virtual void ResolveReferences(void* /*key*/, big::Key /*unused*/) {}
  virtual CameraEffect* Clone() const = 0;
  virtual void SetDefaults() = 0;
  virtual void ResetRuntime() {}

  uint32_t GetKind() const { return m_Kind; }

 protected:
  explicit CameraEffect(uint32_t kind) : m_Kind(kind) {}
  uint32_t m_Kind;
};

class CameraEffect_OrientTo final : public CameraEffect {
 public:
  static constexpr uint32_t kBoneChannel = 0x80000000u;
  struct Params {
    big::Key m_TargetKey = big::InvalidKey;
    Gao* m_pTarget = nullptr;  // bound from the key when references resolve
    uint32_t m_Channel = 0;
    uint32_t m_Mode = 0;
    mth::Vector3 t_Offset;
    uint8_t m_Blend = 50;
    ColorCurve* m_pCurve = nullptr;  // owned
    uint32_t m_Spare = 0;
  };

  CameraEffect_OrientTo() : CameraEffect(kOrientTo) {}
  ~CameraEffect_OrientTo() override;
  void Evaluate(EventTrack* track, EventTrackPlayer* player, EventTrackState* state, float t, float span) override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;
  void ResolveReferences(void* key, big::Key unused) override;
  CameraEffect* Clone() const override;
  void SetDefaults() override;

  Params t_Params;
};

class CameraEffect_Rumble final : public CameraEffect {
 public:
  struct Params {
    // Percentages (at most 100 from scripts); a negative fade never fades.
    int32_t m_Begin = 20;
    int32_t m_End = 20;
    float m_Frequency[3] = {6, 3, 7};
    float m_Amplitude[3] = {0.15f, 0.2f, 0.25f};
    int32_t m_Random = 15;
    int32_t m_Noise = 40;
    uint32_t m_Spare = 0;
  };
  struct Runtime {
    uint32_t m_NeedsInit = 1;
    float m_Frequency[3] = {};
    float m_Amplitude[3] = {};
    float m_Phase[3] = {};
  };

  CameraEffect_Rumble() : CameraEffect(kRumble) {}
  void Evaluate(EventTrack* track, EventTrackPlayer* player, EventTrackState* state, float t, float span) override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;
  CameraEffect* Clone() const override;
  void SetDefaults() override { t_Params = Params(); }
  void ResetRuntime() override { m_Runtime = Runtime(); }

  Params t_Params;
  Runtime m_Runtime;
};

class CameraEffect_Shake final : public CameraEffect {
 public:
  static constexpr uint32_t kPush = 1, kTurnX = 2, kTurnY = 4, kTurnZ = 8;
  struct Params {
    uint32_t m_Flags = 15;
    mth::Vector3 t_Axis{0, 0, -1};
    float m_Frequency[4] = {3, 2, 2, 2};  // push, X, Y, Z
    float m_Amplitude[4] = {0.25f, 2.5f, 3, 2.5f};
    int32_t m_Random = 20;
  };
  struct Runtime {
    uint32_t m_NeedsInit = 1;
    mth::Vector3 m_Axis;
    float m_Frequency[4] = {};
    float m_Amplitude[4] = {};
  };

  CameraEffect_Shake() : CameraEffect(kShake) {}
  void Evaluate(EventTrack* track, EventTrackPlayer* player, EventTrackState* state, float t, float span) override;
  bool Read(StreamReader& reader, const big::FileHeader& header) override;
  CameraEffect* Clone() const override;
  void SetDefaults() override { t_Params = Params(); }
  void ResetRuntime() override { m_Runtime = Runtime(); }

  Params t_Params;
  Runtime m_Runtime;
};

}  // namespace anim
