#pragma once
// Keys of event tracks. Every key starts with its frame and flags; each
// track kind has its key class. Keys are stored by value and copied field
// by field, so a key's owned attachments move with it: destroying a key
// frees nothing, Release frees what it holds.
#include <cstdint>

#include "animation/keypathcurve.h"
#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"
#include "kernel/math/vector.h"

class StreamReader;
class ColorCurve;
class Gao;
namespace big {
class FileHeader;
}
namespace ai {
class SerializedData;
}
struct AICell;

namespace anim {

struct TrackListAnimation;
struct EventTrackList;
class CameraEffect;

// Reads a control-point block of a path type (1 to 3); null when the
// counts do not fit the stream.
KeyPathCurve* ReadControlPoints(uint32_t type, StreamReader& reader);
void FreeControlPoints(KeyPathCurve* path);

// One angle of a Euler rotation key: 1 linear, 2 hold, 3 cubic through
// the two controls; other modes give 0.
struct AngleChannel {
  float m_Value = 0.0f;
  float m_ControlA = 1.0f;
  float m_ControlB = 1.0f;
  uint32_t m_Mode = 1;

  float Evaluate(float next, float t) const;
};

class EventKey {
 public:
  static constexpr uint16_t kSkip = 0x0002;
  static constexpr uint16_t kNotAdvanced = 0x0004;
  static constexpr uint16_t kApplyOnce = 0x0008;
  static constexpr uint16_t kHold = 0x0010;
  static constexpr uint16_t kCurved = 0x0020;
  static constexpr uint16_t kEased = 0x0100;
  static constexpr uint16_t kBoneRelative = 0x8000;

  EventKey() = default;
  EventKey(const EventKey&) = default;
  EventKey& operator=(const EventKey&) = default;
  virtual ~EventKey() = default;

  virtual void Release() {}
  virtual ColorCurve* GetEaseCurve() const { return nullptr; }
  virtual void SetEaseCurve(ColorCurve*) {}
  virtual KeyPathCurve* GetControlPoints() const { return nullptr; }
  // Asks the preloader for the resources the key names, once its list has
  // been read whole (a refused list asks for nothing). requester is the
  // list's key.
  virtual void RequestResources(big::Key /*requester*/) {}
  // Reads the key header (flags and the frames to the next key) and the
  // kind's payload. frame runs over the track: the key takes its value,
  // then the stored delta is added.
  virtual bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version);

  uint16_t m_Time = 0;
  uint16_t m_Flags = 0;

 protected:
  bool ReadHeader(StreamReader& reader, uint16_t* frame);
};


// Reads one script data chunk of an event-track file into data.
bool ReadSerializedData(StreamReader& reader, ai::SerializedData* data);

// Position, rotation, matrix and Euler-rotation keys.
class EventCurveKey : public EventKey {
 public:
  static constexpr uint32_t kOwnerBone = 0xFF;

  void Release() override;
  ColorCurve* GetEaseCurve() const override { return m_pEaseCurve; }
  void SetEaseCurve(ColorCurve* curve) override;
  KeyPathCurve* GetControlPoints() const override { return m_pControlPoints; }

  uint32_t m_Bone = kOwnerBone;
  KeyPathCurve* m_pControlPoints = nullptr;
  ColorCurve* m_pEaseCurve = nullptr;

 protected:
  // The control-point block and ease curve that precede a curve key's
  // value.
  bool ReadCurve(StreamReader& reader, uint32_t version);
};

class PositionKey : public EventCurveKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  mth::Vector3 m_Value;
};

class RotationKey : public EventCurveKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  mth::Vector4 m_Value{0.0f, 0.0f, 0.0f, 1.0f};
};

class MatrixKey : public EventCurveKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  float m_Value[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

class EulerRotationKey : public EventCurveKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  AngleChannel m_Channels[3];
};

// Compiled script code: stored node words and the executable cells made
// from them once the script libraries are registered.
class ScriptKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void Release() override;
  // Makes the cells from the words once, with the registry's indices and
  // the preloader's objects for reference constants from the cell the
  // code starts at; stays null when the words do not split
  // into whole instructions. Code that addresses its track's target opens
  // with a block whose cells 2 and 5 call the two addressing functions and
  // whose cell 4 is empty: it starts at cell 6, on the target. Other code
  // whose second cell is empty starts at cell 3.
  void BuildNodes();
  static constexpr uint32_t kTargetOpenId = 0x80C0000;
  static constexpr uint32_t kTargetCloseId = 0x80D0000;
  // {n, n - 1 words}; null for n = 0.
  uint32_t* m_pNodeWords = nullptr;
  AICell* m_pNodes = nullptr;
  uint32_t m_StartNode = 0;
  bool m_OnTarget = false;
};

class MotionCurveKey : public EventKey {
 public:
  void Release() override;
  ColorCurve* GetEaseCurve() const override { return m_pEaseCurve; }
  void SetEaseCurve(ColorCurve* curve) override;
  uint8_t m_Value[48] = {};
  uint32_t m_Words[2] = {};
  ColorCurve* m_pEaseCurve = nullptr;
};

// Kinds 7 (word 0 a float), 8 (word 0 a packed colour), 9 (a vector).
class ValueKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void Release() override;
  ColorCurve* GetEaseCurve() const override { return m_pEaseCurve; }
  void SetEaseCurve(ColorCurve* curve) override;
  ColorCurve* m_pEaseCurve = nullptr;
  mth::Vector3 m_ControlPoints[2] = {{1, 1, 1}, {1, 1, 1}};
  uint32_t m_Value[3] = {};
};

class SoundKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void RequestResources(big::Key requester) override;
  big::Key m_SoundKey = big::InvalidKey;
  uint32_t m_LoadHint = 10;
  void* m_pSound = nullptr;
};

class CommentKey : public EventKey {
 public:
  CommentKey();
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  char m_Text[128];
  uint32_t m_Color = 0x00AAAAFF;
};

// How a custom key moves its object: from a start transform (its own or
// the object's when the key is entered) towards the next key's.
struct KeyTransform {
  static constexpr uint8_t kFromObject = 0x01;
  static constexpr uint8_t kKeepPosition = 0x02;
  static constexpr uint8_t kKeepRotation = 0x04;
  static constexpr uint8_t kKeepCamera = 0x08;
  static constexpr uint8_t kCubicHint = 0x10;
  static constexpr uint32_t kBoneChannel = 0x80000000u;

  // Reads the record after the key's sub-kind; keyFlags are the key's.
  // False when the record does not fit or is of a newer record version.
  bool Read(StreamReader& reader, uint16_t keyFlags, uint32_t version);
  void Free();

  uint8_t m_Options = 0;
  AngleChannel m_Channels[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  mth::Vector3 m_translation;
  float m_Camera = 0.0f;
  uint32_t m_Spare[2] = {};
  uint32_t m_CurveMode = 0;
  big::Key m_ReferenceKey = 0;
  Gao* m_pReference = nullptr;  // bound from the key by the track
  uint32_t m_channel = 0;
  ColorCurve* m_pEaseCurve = nullptr;
  KeyPathCurve* m_pControlPoints = nullptr;
};

// A transform record (sub-kind 1) or a camera effect (sub-kind 2).
class CustomKey : public EventKey {
 public:
  static constexpr uint32_t kTransform = 1;
  static constexpr uint32_t kCameraEffect = 2;

  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void Release() override;
  ColorCurve* GetEaseCurve() const override;
  KeyPathCurve* GetControlPoints() const override;
  KeyTransform* GetTransform() const {
    return m_SubKind == kTransform ? static_cast<KeyTransform*>(m_pPayload) : nullptr;
  }
  CameraEffect* GetEffect() const {
    return m_SubKind == kCameraEffect ? static_cast<CameraEffect*>(m_pPayload) : nullptr;
  }

  uint32_t m_SubKind = 0;
  void* m_pPayload = nullptr;
};

class ActionKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  uint16_t m_ActionIndex = 0;
  uint16_t m_ActionFrames = 0xFFFF;
  float m_ActionFactor = 1.0f;
};

class MarkerKey : public EventKey {};

class AnimationKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void RequestResources(big::Key requester) override;
  void Release() override;
  big::Key m_AnimationKey = big::InvalidKey;
  uint16_t m_AnimOptions = 0;
  uint16_t m_BlendFrames = 0;
  TrackListAnimation* m_pAnimation = nullptr;
  uint16_t m_AnimFrames = 0;
  uint16_t m_AnimStartFrame = 0;
  float m_AnimSpeed = 1.0f;
};

class TransformKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  big::Key m_ObjectKey = big::InvalidKey;
  Gao* m_pObject = nullptr;  // bound from the key by the track
  uint32_t m_Bone = 255;
  uint32_t m_AttachOptions = 12;
  Transform m_Offset;
  uint32_t m_Spare = 0;
};

class TextKey : public EventKey {
 public:
  TextKey() { m_Flags = kApplyOnce; }
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void RequestResources(big::Key requester) override;
  big::Key m_TextKey = big::InvalidKey;
  void* m_pText = nullptr;
  uint32_t m_Speaker = 0xFFFF;
};

class TriggerKey : public EventKey {
 public:
  TriggerKey() { m_Flags = kApplyOnce; }
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void Release() override;
  ai::SerializedData* m_pCall = nullptr;
};

class TrackListKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  void RequestResources(big::Key requester) override;
  void Release() override;
  big::Key m_ListKey = 0;
  EventTrackList* m_pList = nullptr;
  uint32_t m_StartFrame = 0;
  float m_Speed = 1.0f;
};

class VideoKey : public EventKey {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) override;
  big::Key m_VideoKey = big::InvalidKey;
  uint32_t m_VideoId = 0;  // the video this key started
  uint32_t m_Stored = 0;
};

}  // namespace anim
