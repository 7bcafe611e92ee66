#pragma once
// ParticleSystem: the particle model a generator runs. The loader (or a
// test builder) fills it; every generator of the model reads it, and
// parameter commands may change it for all of them at once.
#include <cstdint>

#include "effects/particletypes.h"
#include "kernel/big/key.h"
#include "kernel/math/vector.h"

class ColorCurve;
class MaterialList;
namespace renderer {
struct InlineParticleSystem;
}
class StreamReader;
class Texture;
class Visual;
namespace big {
class FileHeader;
}

namespace zev {

class ParticleGenerator;
struct ParticleQuad;
struct GeometryBuildTarget;
class TextureSourceInterface;

// A birth place of the sub-effects: an offset and four words the generator
// gives meaning to.
struct SpawnDesc {
  mth::Vector3 m_posOffset;
  uint32_t words[4];
};

// What a particle model is made of: the values its file stores (or a test
// builder sets) and the curves it holds; every generator of the model reads
// them, and parameter commands may change them for all generators at once.
struct ParticleSettings {
  static constexpr uint32_t kTransferSlots = 4;
  static constexpr uint32_t kForceSlots = 8;

  // ---- emission
  uint32_t mu32_PARFlags;
  uint32_t mu32_EmissionMode;
  float mf32_NbPerSecInit;
  float mf32_CurrentRate;
  uint16_t mu16_BurstCount;
  uint16_t mu16_BurstRepeat;
  float mf32_BurstPeriod;
  float mf32_EmitterLifeTime;
  float mf32_StartDelay;
  float mf32_SimTimeInit;
  uint32_t mu32_ReceiveMode;
  uint32_t mu32_FixedCapacitySwitch;
  uint32_t mu32_FixedCapacity;
  // ---- shape
  uint32_t mu32_ShapeKind;
  uint32_t mu32_ShapeMode;
  mth::Vector3 mt_ShapeCenter;
  mth::Vector3 mt_BoxMin, mt_BoxMax;
  float mf32_Radius, mf32_RadiusInner, mf32_Height;
  float mf32_RadiusMin;  // inner-box ratio of the hollow box
  uint32_t mu32_PatternLength;
  // Birth points of shape kind 6 (not owned), with optional normals.
  const mth::Vector3* mp_GenPoints;
  const mth::Vector3* mp_GenNormals;
  uint32_t mu32_GenPointCount;
  uint32_t mu32_GenGeomType;
  uint32_t mu32_VisualCount;
  // ---- velocity, rotation, acceleration
  uint32_t mu32_DirectionMode;
  uint32_t mu32_RenderKind;
  uint32_t mu32_RenderOrientation;
  float mf32_SpeedMin, mf32_SpeedMax;
  float mf32_SpeedAngle1, mf32_SpeedAngle2;
  float mf32_AngleMin, mf32_AngleMax;
  float mf32_AngleYMin, mf32_AngleYMax;
  float mf32_AngleZMin, mf32_AngleZMax;
  float mf32_AngleInitMin, mf32_AngleInitMax;
  mth::Vector3 mt_AccMin, mt_AccMax;
  mth::Vector3 mt_AxialAcc, mt_DeltaAxialAcc;
  float mf32_OrbitAxial[2], mf32_OrbitRadial[2], mf32_OrbitTangential[2], mf32_OrbitRadialAcc[2];
  float mf32_OrbitGravity[2];
  float mf32_EmitterVelocityFactor;
  // ---- model curves (held references)
  ColorCurve* mp_RateCurve;
  ColorCurve* mp_SpeedEmissionCurve;
  ColorCurve* mp_SpreadCurve;
  ColorCurve* mp_BiasCurve[3];
  ColorCurve* mp_AccelerationCurve;
  ColorCurve* mp_SizeXCurve;
  ColorCurve* mp_SizeYCurve;
  ColorCurve* mp_AlphaCurve;
  ColorCurve* mp_ShapeScaleCurve;
  ColorCurve* mp_SpeedOverLifeCurve;
  ColorCurve* mp_AngleCurve;
  ColorCurve* mp_TransferRateCurve[kTransferSlots];
  // ---- transfers
  uint32_t mau32_TransfertMode[kTransferSlots];
  uint32_t mau32_TransfertMdfID[kTransferSlots];
  uint8_t mau8_TransferCount[kTransferSlots];
  float maf32_TransferRate[kTransferSlots];
  uint8_t mau8_TransferRandom[kTransferSlots];
  // ---- forces and contacts
  ForceSlot ma_Forces[kForceSlots];
  uint32_t mu32_ContactBehaviour;
  mth::Vector3 mt_ContactLimitSpeed;
  float mf32_AngularLimitSpeed;
  mth::Vector3 mt_SpeedFrictionOnContact;
  float mf32_AngularFriction;
  float mf32_ContactDeviation;
  float mf32_MulSizeX, mf32_MulSizeY;
  // The two field-query vectors of the world force fields.
  mth::Vector3 mt_FieldQuery[2];
  // ---- model tile animation (render kind 4)
  uint32_t mu32_TileAnimOn;
  float mf32_TileSpeed;
  uint32_t mu32_TileMode;
  uint32_t mu32_TileLayout;
  uint32_t mu32_TileColumns, mu32_TileRows;
  uint32_t mu32_TileCurrent;
  uint32_t mu32_TileRandomStart;
  // ---- sprites
  // Quads per particle; from 2 on, mp_Quads holds that many (not owned).
  uint32_t mu32_QuadsPerParticle;
  const ParticleQuad* mp_Quads;
  uint32_t mu32_QuadCount;
  float mf32_RotateOffset;
  mth::Vector3 mt_LocalPivot;
  // The model's local bounding box.
  mth::Vector3 mt_BoundsMin, mt_BoundsMax;
  // ---- trails (render kind 1) and metaballs (render kind 3)
  uint32_t mu32_TrailMode;  // 0 history, 1 attached to the emitter, 2 chained
  float mf32_TrailOldTimer;
  float mf32_TrailFixedFactor, mf32_TrailTgtFixed, mf32_TrailTgtBeg;
  uint32_t mu32_TrailTextureMode;  // 0 stretched, 1 tiled by mf32_TrailTileLength
  uint32_t mu32_TrailWidthMode;    // 0 to 4
  float mf32_TrailEndWidth;
  uint32_t mu32_MetaDef;
  // ---- other settings
  uint32_t mu32_TrailNumOlds;
  float mf32_TrailTileLength;
  uint32_t mu32_TrailColor;
  uint32_t mu32_DisplayFlags;
  float mf32_TimeScale;
  uint32_t mu32_TransferEnable;  // bit 24 + slot
  float mf32_LODDistanceMin, mf32_LODDistanceMax;
  uint32_t mu32_LODpercent;

  // ---- stored values the generator does not read (yet), kept as loaded
  uint32_t mu32_ShapeCode;
  float mf32_ShapeInner;
  // Working copy of the shape scaled by the inner extent.
  mth::Vector3 mt_ScaledBoxMin, mt_ScaledBoxMax;
  float mf32_ScaledRadius, mf32_ScaledHeight;
  uint32_t mu32_AccelerationMode;
  uint32_t mu32_KindClass, mu32_KindVariant;
  float mf32_EmitterLifeTimeInit;
  uint32_t mu32_GenOnceValue;
  uint32_t mu32_SpawnPointCount;
  float maf32_MotionLook[11];  // stored after the angle ranges and the axial acceleration
  float mf32_MetaLevel, mf32_MetaPersp;
  uint32_t mu32_AnimUVMode, mu32_AnimLoopMode;
  uint32_t mu32_TransferShared;
  uint32_t mu32_TransferTotal;
  uint8_t mau8_TransferBytes[3][kTransferSlots];
  uint32_t mau32_Unnamed[16];  // stored words without a name, in file order
  uint32_t mu32_HasU3;
  // The keys of the generating geometry, the materials and the texture.
  big::Key mu32_GeomKey, mu32_MaterialKey, mu32_TextureKey;
};

class ParticleSystem {
 public:
  // mu32_PARFlags bits.
  static constexpr uint32_t kUniformSize = 0x4;
  static constexpr uint32_t kOnlyReceived = 0x8;
  static constexpr uint32_t kKillAfterTransfer = 0x10;
  static constexpr uint32_t kTransfers = 0x20;
  static constexpr uint32_t kFollowRigid = 0x40;
  static constexpr uint32_t kInheritAngularSpeed = 0x80;
  static constexpr uint32_t kFixedCapacity = 0x100;
  static constexpr uint32_t kInheritAcceleration = 0x100;
  static constexpr uint32_t kFollowTranslation = 0x1000;
  static constexpr uint32_t kSortByDistance = 0x2000;
  static constexpr uint32_t kReceiveAtItem = 0x4000;
  static constexpr uint32_t kCameraSign = 0x8000;
  static constexpr uint32_t kSurfaceOnly = 0x10000;
  static constexpr uint32_t kFlipOnNegate = 0x20000;
  static constexpr uint32_t kInheritEmitterMotion = 0x40000;
  static constexpr uint32_t kDepthSort = 0x80000;
  static constexpr uint32_t kContactFriction = 0x100000;
  static constexpr uint32_t kFrameBlendVertices = 0x200000;
  static constexpr uint32_t kCentredVertices = 0x400000;
  static constexpr uint32_t kRandomColor = 0x800000;
  static constexpr uint32_t kForceSlotBits = 0xFF000000;

  enum EmissionMode : uint32_t { kBursts = 0, kContinuous = 1 };
  enum ShapeKind : uint32_t { kPoint = 0, kBox = 1, kCircle = 2, kSphere = 3, kHemisphere = 4, kCylinder = 5, kMesh = 6 };
  enum RenderKind : uint32_t { kSprites = 0, kTrails = 1, kMeshes = 2, kOther = 3, kTiledSprites = 4 };
  static constexpr uint32_t kTransferSlots = ParticleSettings::kTransferSlots;
  static constexpr uint32_t kForceSlots = ParticleSettings::kForceSlots;
  static constexpr uint32_t kMaxCapacity = 1000;
  static constexpr uint32_t kMaxMeshCapacity = 255;
  // Exchange sort up to this many records, radix passes beyond.
  static constexpr uint32_t kSmallSort = 100;

  // The visuals it loads build on the target given (null: none).
  explicit ParticleSystem(const GeometryBuildTarget* target = nullptr) : mp_BuildTarget(target) { Init(); }
  const GeometryBuildTarget* GetBuildTarget() const { return mp_BuildTarget; }
  // Where the system's texture comes from: its build target's source.
  TextureSourceInterface* GetTextureSource() const;
  ~ParticleSystem() { Free(); }
  ParticleSystem(const ParticleSystem&) = delete;
  ParticleSystem& operator=(const ParticleSystem&) = delete;

  void Init();
  // Frees the types and the pattern scratch, releases every curve.
  void Free();
  // The running copies back to their initial values (current rate).
  void Restart();

  // count 0 frees the types; otherwise reallocates to count types, and with
  // clear zeroes them and sets their sixteen colour keys to 0xff808080.
  bool SetParticleCount(uint32_t count, bool clear);
  void FreeRecords();
  // Sizes the particle-visual slots: visuals at or beyond count are
  // released, slots that come into use start empty. False (nothing changed)
  // above kMaxVisuals.
  bool SetEmitterCount(uint32_t count);
  // Samples every curve of the type once (nothing when already done) and
  // makes an empty tile grid one tile.
  bool BuildEvaluators(ParticleType& type);
  void SetTransfer(uint32_t slot, uint32_t value);
  // Kept at least 1e-9 in magnitude.
  void SetTimeScale(float value);
  void SetBurstPeriod(float value);
  void SetForceKind(uint32_t slot, uint32_t kind);

  // False for shapes and generating geometry without a defined birth point
  // (circle modes other than 1 to 3, geometry types other than 0 and 1).
  bool Validate() const;

  // ---- the stored resource
  static constexpr uint32_t kLatestVersion = 19;
  static constexpr uint32_t kMaxVisuals = 255;
  static constexpr uint32_t kSystemCurves = 12;

  // The preloader's callback: the system stored under the key, or null when
  // the resource is missing, has no payload or is damaged. The request's
  // user argument is the build target of the renderer it is for, or 0.
  static void* LoadFromKey(const big::Key* key);
  // The same for a key, the visuals it names built on the target (null: none).
  static ParticleSystem* LoadStored(big::Key key, const GeometryBuildTarget* target);
  // Reads the payload after the header. False when the stream ends before
  // the payload does or a count does not fit in what is left; the values
  // read so far stay, and nothing is requested from the preloader.
  bool Load(StreamReader& reader, const big::FileHeader& header);
  // Fills a fresh system from one stored inside an old particles-modifier
  // file and asks for the resources it names. False when a count is refused.
  bool LoadInline(const renderer::InlineParticleSystem& stored);
  // Once the references are resolved: materials, particle visuals, texture
  // and the sampled curves of every type.
  void Prepare();
  // Old files' combined kind code; codes above 20 change nothing.
  static void SplitLegacyKind(uint32_t code, uint32_t* kindVariant, uint32_t* kindClass);
  // Codes above 11 change nothing.
  static void DecodeShapeCode(uint32_t code, uint32_t* shapeKind, uint32_t* shapeMode);

  // Orders particles by cameraDistanceSq, largest first; scratch holds
  // count particles.
  static void SortRecords(Particle* records, Particle* scratch, uint32_t count);

  uint32_t GetTypeCount() const { return mu32_TypeCount; }
  ParticleType* GetType(uint32_t i) const { return i < mu32_TypeCount ? mp_Types + i : nullptr; }

  ParticleSettings& Settings() { return m_Settings; }
  const ParticleSettings& Settings() const { return m_Settings; }

  // ---- resolved references: filled by the preloader as the system loads
  // (the addresses are the holders it fills), released with the system.
  Visual* const& GetGenGeometry() const { return mp_GenGeometry; }
  // The materials of the model's types (each generator of the model keeps
  // its own reference).
  MaterialList* const& GetMaterialList() const { return mp_MaterialList; }
  Texture* const& GetTexture() const { return mp_Texture; }
  // The meshes of render kind 2 (kMaxVisuals slots, the first
  // mu32_VisualCount in use; entries may be null).
  Visual* const* GetVisuals() const { return map_Visuals; }
  // 0 and 2 live in the rate and speed-emission curves.
  ColorCurve* const* GetSystemCurves() const { return mp_SystemCurves; }
  ColorCurve* const& GetExtraCurve() const { return mp_ExtraCurve; }
  const SpawnDesc* GetSpawnDescs() const { return mp_SpawnDescs; }
  uint32_t GetSpawnDescCount() const { return mu32_SpawnDescCount; }
  // A system built in code puts its references in place as a load would:
  // the system releases what it holds when it goes (null puts nothing).
  void SetMaterialList(MaterialList* list) { mp_MaterialList = list; }
  void SetTexture(Texture* texture) { mp_Texture = texture; }
  void SetVisual(uint32_t i, Visual* visual) {
    if (i < kMaxVisuals) map_Visuals[i] = visual;
  }

  // References beyond its maker's to a system the preloader does not hold
  // (one stored inside a modifier file): one more, or one fewer; false
  // when there was none beyond the maker's (the caller's was the last).
  void AddExtraReference() { ++mi32_ExtraRefs; }
  bool DropExtraReference() {
    if (mi32_ExtraRefs <= 0) return false;
    --mi32_ExtraRefs;
    return true;
  }

 private:
  const GeometryBuildTarget* mp_BuildTarget;
  ParticleSettings m_Settings;
  Visual* mp_GenGeometry;
  MaterialList* mp_MaterialList;
  Texture* mp_Texture;
  Visual* map_Visuals[kMaxVisuals];
  ColorCurve* mp_SystemCurves[kSystemCurves];
  ColorCurve* mp_ExtraCurve;
  SpawnDesc* mp_SpawnDescs;
  uint32_t mu32_SpawnDescCount;
  int32_t mi32_ExtraRefs;
  void ReleaseReferences();

  void ReleaseCurves();

  ParticleType* mp_Types;
  uint32_t mu32_TypeCount;
};

}  // namespace zev
