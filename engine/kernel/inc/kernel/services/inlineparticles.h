#pragma once
// A particle system stored inside an old particles-modifier file. The
// modifier reads it whole into this plain record; the renderer's particle
// service makes a system of it and only then asks for the resources its
// keys name. Values are as stored, in the units of the particle model.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"

namespace renderer {

// Emission-shape codes of stored particle systems: the shape kind (0 point,
// 1 box, 2-4 sphere, 5 cylinder, 6 generated) and its mode. Codes above 11
// change nothing.
inline void DecodeParticleShapeCode(uint32_t code, uint32_t* kind, uint32_t* mode) {
  static constexpr uint8_t kTable[12][2] = {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 0}, {2, 1},
                                            {2, 2}, {2, 3}, {3, 0}, {5, 0}, {6, 0}, {4, 0}};
  if (code > 11) return;
  *kind = kTable[code][0];
  *mode = kTable[code][1];
}

// One particle type (phase) of the stored system.
struct InlineParticleType {
  static constexpr uint32_t kCurves = 22;
  uint16_t mu16_MaterialIndex = 0;
  uint16_t mu16_Flags = 0;
  float mf32_LifeMin = 0.0f, mf32_LifeMax = 0.0f;
  uint32_t mau32_ColorsA[8] = {};
  uint32_t mau32_ColorsB[8] = {};
  // By the type's curve slot; slot 7 is never stored.
  big::Key mau32_Curves[kCurves] = {};
  // Minimum x, y and maximum x, y of the size range.
  float maf32_Sizes[4] = {};
  // Tile mode, columns, rows, start column and row, end column and row,
  // flip flags; then the velocity and acceleration frames.
  uint16_t mau16_Tiles[8] = {};
  uint16_t mau16_Frames[2] = {};
};

struct InlineParticleSystem {
  static constexpr uint32_t kCurves = 12;
  static constexpr uint32_t kSlots = 8;
  static constexpr uint32_t kTransfers = 4;

  big::Key mu32_MaterialKey = big::InvalidKey;
  big::Key mu32_VisualKey = big::InvalidKey;
  big::Key mu32_GenGeomKey = big::InvalidKey;
  // By the system's curve slot.
  big::Key mau32_Curves[kCurves] = {};

  uint32_t mu32_PARFlags = 0;
  float mf32_NbPerSecInit = 0.0f;
  float mf32_SpeedMin = 0.0f, mf32_SpeedMax = 0.0f;
  float mf32_SpeedAngle1 = 0.0f, mf32_SpeedAngle2 = 0.0f;
  float mf32_AngleMin = 0.0f, mf32_AngleMax = 0.0f;
  float mf32_AngleInitMin = 0.0f, mf32_AngleInitMax = 0.0f;
  // The inner extent of the emission shape.
  float mf32_RadiusMin = 0.0f;
  mth::Vector3 mt_AccMin{0.0f, 0.0f, 0.0f}, mt_AccMax{0.0f, 0.0f, 0.0f};
  uint32_t mu32_ShapeCode = 0;
  uint32_t mu32_ByteParameter = 0;
  // The combined render code (mode and sub-mode).
  uint32_t mu32_RenderCode = 0;
  float mf32_SimTimeInit = 0.0f;
  uint32_t mu32_GenOnceValue = 0;
  uint32_t mu32_MetaDef = 0;
  float mf32_MetaLevel = 0.0f, mf32_MetaPersp = 0.0f;
  uint32_t mu32_TrailNumOlds = 0;
  float mf32_TrailOldTimer = 0.0f;
  // The two unnamed trail parameters (32-bit and 16-bit).
  uint32_t mu32_TrailWord = 0;
  uint32_t mu32_TrailHalf = 0;
  bool mb_HasTrailMode = false;
  uint32_t mu32_TrailMode = 0;
  float mf32_MulSizeX = 1.0f, mf32_MulSizeY = 1.0f;
  uint32_t mu32_GenGeomType = 0;
  float mf32_EmitterLifeTime = 0.0f;
  float mf32_TrailFixedFactor = 0.0f, mf32_TrailTgtFixed = 0.0f, mf32_TrailTgtBeg = 0.0f;
  float mf32_RotateOffset = 0.0f;
  mth::Vector3 mt_LocalPivot{0.0f, 0.0f, 0.0f};
  uint32_t mau32_TransfertMode[kTransfers] = {};
  uint32_t mu32_TransferShared = 0;
  uint32_t mau32_TransfertMdfID[kTransfers] = {};
  uint32_t mu32_ExtraWord = 0;

  // The emission shape by the kind its code gives: point (centre), box
  // (centre, minimum, maximum), sphere (centre, radius), cylinder (centre,
  // radius, height).
  mth::Vector3 mt_ShapeCenter{0.0f, 0.0f, 0.0f};
  mth::Vector3 mt_BoxMin{0.0f, 0.0f, 0.0f}, mt_BoxMax{0.0f, 0.0f, 0.0f};
  float mf32_Radius = 0.0f, mf32_Height = 0.0f;

  // The matrix slots: a word and a matrix each.
  struct Slot {
    uint32_t mu32_Word = 0;
    float maf32_Matrix[16] = {};
  } ma_Slots[kSlots];

  mth::Vector3 mt_BoundsMin{0.0f, 0.0f, 0.0f}, mt_BoundsMax{0.0f, 0.0f, 0.0f}, mt_BoundsCenter{0.0f, 0.0f, 0.0f};

  // The types, owned by whoever filled the record.
  const InlineParticleType* mp_Types = nullptr;
  uint32_t mu32_TypeCount = 0;
};

}  // namespace renderer
