// The stored particle system: its payload in every version, the legacy code
// tables, the preparation once references are resolved, and the release of
// what the file made the system hold.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/base/buildtargetrequest.h"
#include "effects/particlesystem.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/color/colorcurve.h"
#include "kernel/services/inlineparticles.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/materiallist.h"
#include "materials/openresource.h"
#include "visuals/visual.h"
#include "zev/visualhooks.h"

namespace zev {

namespace {

// Smallest magnitude a burst period may have, so that no period read through the helper ends up as
// zero.
constexpr float kMinBurstPeriod = 1e-9f;
// Smallest stored sub-effect (version 19): 12 head bytes, 64 of colour keys,
// 2 + 20 curve refs, six floats, ten half-words.
constexpr uint32_t kMinSubFxBytes = 12 + 64 + 4 * 22 + 4 * 6 + 20;
// One stored spawn description is 28 bytes: 12 for the position offset and 16 for its words. This
// is the size in the payload, not sizeof(SpawnDesc).
constexpr uint32_t kSpawnDescBytes = 12 + 16;
// Slots in payload order. Slots 3 and 4 are missing because they come earlier in the record, ahead
// of the sizes. Slot 7 is missing because it exists only from version 5 on.
constexpr uint32_t kSubFxCurveOrder[] = {0, 2, 1, 5, 6};

// Only the magnitude is tested: 0 and -1e-12 both become 1e-9, while a period of -0.5 passes
// unchanged.
float FloorBurstPeriod(float period) { return std::fabs(period) < kMinBurstPeriod ? kMinBurstPeriod : period; }
// Keeps the count within 2 to 255: 0 gives 2, 300 gives 255.
uint32_t ClampTrailOlds(uint32_t n) { return n < 2 ? 2 : n > 255 ? 255 : n; }

// References are collected while the payload is read and requested only
// once it was read whole: a damaged file leaves no request pointing into
// the system it is about to delete.
class References {
 public:
  // Visuals and material lists are asked for with the target given (null: none).
  explicit References(const GeometryBuildTarget* target) : mp_Target(target) {}
  // The invalid key names no curve: nothing is asked for it.
  void Curve(big::Key key, ColorCurve** holder) {
    if (key != big::InvalidKey) m_List.push_back({key, reinterpret_cast<void**>(holder), kCurve});
  }
  void Visual(big::Key key, ::Visual** holder) {
    if (key != big::InvalidKey) m_List.push_back({key, reinterpret_cast<void**>(holder), kVisual});
  }
  void Materials(big::Key key, MaterialList** holder) {
    if (key != big::InvalidKey) m_List.push_back({key, reinterpret_cast<void**>(holder), kMaterials});
  }
  void Texture(big::Key key, ::Texture** holder) {
    if (key != big::InvalidKey) m_List.push_back({key, reinterpret_cast<void**>(holder), kTexture});
  }

  // Sends the requests in the order they were noted. The list is not emptied, so a second call
  // would ask for everything again; both loaders call it once, as their last step before reporting
  // success.
  void Issue() {
    for (const Entry& e : m_List) {
      if (e.kind == kTexture) {
        // Textures go to the texture source of the build target, not to the loader. This is the
        // same source that Prepare and ReleaseReferences use, since both loaders construct the
        // list with mp_BuildTarget.
        RequestTexture(GeometryBuildTarget::TexturesOf(mp_Target), e.key, reinterpret_cast<::Texture**>(e.holder));
        continue;
      }
      // Without a loader the holders keep what they had. The test sits below the texture branch,
      // so textures are still asked for.
      if (!loa::g_pInterface) continue;
      loa::LoadCallback callback = e.kind == kCurve    ? ColorCurve::LoadResource
                                   : e.kind == kVisual ? VisualResource_Load
                                                       : MaterialList_Load;
      // Curves do not depend on the build target and get 0; visuals and material lists receive the
      // target pointer as an integer.
      const uintptr_t argument = e.kind == kCurve ? 0 : reinterpret_cast<uintptr_t>(mp_Target);
      loa::g_pInterface->RequestLoad(e.key, e.holder, callback, 0, argument, false, big::InvalidKey);
    }
  }

 private:
  enum Kind { kCurve, kVisual, kMaterials, kTexture };
  // The holder is the address of the member to be filled, held as void** so that one list serves
  // all four kinds; the kind tells which type it really has. What it points into, such as the
  // particle type array, must not be moved or freed between noting the entry and issuing it.
  struct Entry {
    big::Key key;
    void** holder;
    Kind kind;
  };
  std::vector<Entry> m_List;
  const GeometryBuildTarget* mp_Target;
};

// One sub-effect record into a particle type.
void ReadSubFx(SettingsReader& in, References& refs, ParticleType& t, uint32_t version, uint32_t kindClass) {
  t.materialIndex = in.U16("subFX.materialIndex");
  t.typeFlags = in.U16("subFX.flags");
  t.storedWord = in.U32("subFX.word");
  // The record holds a single lifetime, so both ends of the range get the same value. Inline
  // particle types carry two.
  t.lifeMin = t.lifeMax = in.F32("subFX.lifetime");
  for (uint32_t k = 0; k < 8; ++k) {
    t.colorKeysA[k] = in.Color("subFX.colorLow");
    t.colorKeysB[k] = in.Color("subFX.colorHigh");
  }
  refs.Curve(in.U32("subFX.curve3"), &t.curves[3].curve);
  refs.Curve(in.U32("subFX.curve4"), &t.curves[4].curve);
  t.sizeMin.x = in.F32("R1");
  t.sizeMin.y = in.F32("R2");
  t.sizeMax.x = in.F32("R4");
  t.sizeMax.y = in.F32("R5");
  // The two z sizes were appended after the x and y ones, which is why R3 and R6 are read behind
  // R5.
  if (version >= 4) {
    t.sizeMin.z = in.F32("R3");
    t.sizeMax.z = in.F32("R6");
  } else if (kindClass == 2) {
    // Before version 4, class 2 is uniform in size: x is copied to y and z, replacing the y just
    // read. Stored values R1 = 2 and R2 = 5 give a minimum size of (2, 2, 2).
    t.sizeMin.y = t.sizeMin.z = t.sizeMin.x;
    t.sizeMax.y = t.sizeMax.z = t.sizeMax.x;
  }
  for (uint32_t k : kSubFxCurveOrder) refs.Curve(in.U32("subFX.curve"), &t.curves[k].curve);
  if (version >= 5) refs.Curve(in.U32("subFX.curve7"), &t.curves[7].curve);
  for (uint32_t k = 8; k < kTypeCurveCount; ++k) refs.Curve(in.U32("subFX.curve"), &t.curves[k].curve);
  // Records before version 14 carry 16 more bytes here that are not used; they must still be
  // stepped over, or the half-words below would be read from the wrong place.
  if (version < 14) in.Skip(16);
  // The table fixes the payload order of the ten half-words, independent of how ParticleType
  // declares them.
  uint16_t* anim[10] = {&t.tileMode,       &t.tileColumns, &t.tileRows,  &t.tileStartColumn, &t.tileStartRow,
                        &t.tileEndColumn,  &t.tileEndRow,  &t.flipFlags, &t.velocityFrame,   &t.accelerationFrame};
  for (uint16_t* h : anim) *h = in.U16("subFX.anim");
}

// The emitter's outer shape, as stored for its kind.
struct StoredShape {
  mth::Vector3 center{0.0f, 0.0f, 0.0f};
  mth::Vector3 boxMin{0.0f, 0.0f, 0.0f};
  mth::Vector3 boxMax{0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  float height = 0.0f;
};

// The outer shape of the settings' kind, and the inner one at the
// settings' inner extent.
void SetShape(ParticleSettings& settings, const StoredShape& shape) {
  // The inner extent and the shape kind are taken from the settings, so both must be filled in
  // before the call.
  const float inner = settings.mf32_ShapeInner;
  settings.mt_ShapeCenter = shape.center;
  switch (settings.mu32_ShapeKind) {
    case ParticleSystem::kBox:
      settings.mt_BoxMin = shape.boxMin;
      settings.mt_BoxMax = shape.boxMax;
      // For a box the inner extent is a factor: a corner of (4, 2, 2) at 0.5 gives an inner corner
      // of (2, 1, 1).
      settings.mt_ScaledBoxMin = shape.boxMin * inner;
      settings.mt_ScaledBoxMax = shape.boxMax * inner;
      settings.mf32_RadiusMin = inner;
      break;
    case ParticleSystem::kCircle:
    case ParticleSystem::kSphere:
    case ParticleSystem::kHemisphere:
      settings.mf32_Radius = shape.radius;
      // For round shapes the inner extent is itself the inner radius and is not multiplied by the
      // outer one: radius 4 with inner 0.5 leaves an inner radius of 0.5, not 2.
      settings.mf32_ScaledRadius = settings.mf32_RadiusInner = inner;
      break;
    case ParticleSystem::kCylinder:
      settings.mf32_Radius = shape.radius;
      // The inner extent narrows a cylinder only in radius; its inner height equals the outer one.
      settings.mf32_Height = settings.mf32_ScaledHeight = shape.height;
      settings.mf32_ScaledRadius = settings.mf32_RadiusInner = inner;
      break;
    // A point has nothing beyond the centre set above.
    default:
      break;
  }
}

}  // namespace

// Splits the single kind code of old data into class and variant. Each table row holds the class
// first and the variant second, the reverse of the parameter order: code 4 gives class 2, variant
// 3, and code 13 gives class 0, variant 10. Codes 4 and 20 give the same pair, so the split cannot
// be turned back into a code.
void ParticleSystem::SplitLegacyKind(uint32_t code, uint32_t* kindVariant, uint32_t* kindClass) {
  static constexpr uint8_t kTable[21][2] = {{0, 0}, {0, 1}, {0, 2},  {0, 3},  {2, 3},  {3, 3},  {1, 0},
                                            {1, 1}, {1, 2}, {1, 3},  {0, 4},  {0, 5},  {0, 6},  {0, 10},
                                            {0, 11}, {0, 12}, {0, 13}, {0, 7}, {0, 8}, {0, 9}, {2, 3}};
  // An unknown code leaves both outputs as they were, so callers must have them initialised.
  if (code > 20) return;
  *kindClass = kTable[code][0];
  *kindVariant = kTable[code][1];
}

void ParticleSystem::DecodeShapeCode(uint32_t code, uint32_t* shapeKind, uint32_t* shapeMode) {
  renderer::DecodeParticleShapeCode(code, shapeKind, shapeMode);
}

TextureSourceInterface* ParticleSystem::GetTextureSource() const {
  return GeometryBuildTarget::TexturesOf(mp_BuildTarget);
}

void* ParticleSystem::LoadFromKey(const big::Key* key) {
  if (!key) return nullptr;
  // The build target is looked up through the caller's own pointer, not through a copy of the key.
  return LoadStored(*key, BuildTargetOfRequest(key));
}

// Returns a new system, or null when the resource has no stream, the header cannot be read, the
// payload is empty, memory runs out or the payload is damaged. Only the last case is logged.
ParticleSystem* ParticleSystem::LoadStored(big::Key key, const GeometryBuildTarget* target) {
  OpenResource resource(key);
  ResourceStream* stream = resource.Stream();
  if (!stream) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  if (!header.Read(reader) || header.GetPayloadSize() == 0) return nullptr;
  ParticleSystem* system = new (std::nothrow) ParticleSystem(target);
  if (!system) return nullptr;
  // Load issues its requests only on success, so the system can be deleted here without a pending
  // request still pointing at its members.
  if (!system->Load(reader, header)) {
    APP_Log("Particle system 0x%08X is damaged; it is not loaded", key);
    delete system;
    return nullptr;
  }
  return system;
}

// Reads the payload front to back; the order of the reads is the format. Single fields are not
// checked as they are read: in.Ok() is consulted before anything is sized from a count and once
// more before the requests go out. On false the system may be partly filled and is only fit for
// deletion.
bool ParticleSystem::Load(StreamReader& reader, const big::FileHeader& /*header*/) {
  SettingsReader in(reader);
  References refs(mp_BuildTarget);
  // Stored systems start from these; models built in memory keep the
  // generator's own defaults.
  m_Settings.mu32_MetaDef = 48;
  // This value remains in files before version 10, which have no contact block to replace it.
  m_Settings.mu32_ContactBehaviour = 6;
  // Gains of 1 remain in files before version 14, where no gains are stored.
  for (float& g : m_Settings.maf32_TransferRate) g = 1.0f;
  const uint32_t stored = in.U32("version");
  // A version above the newest known one is read with the newest layout instead of being refused.
  const uint32_t V = stored > kLatestVersion ? kLatestVersion : stored;

  m_Settings.mu32_PARFlags = in.U32("mu32_PARFlags");
  BoxBounds box{};
  // The bounds are read by the stream reader itself and not through the settings reader, so the
  // remaining length is tested here first. The shapes further down follow the same pattern with
  // their own sizes.
  if (in.Remaining() >= 40) reader.ReadBoxBounds(&box, "bounds");
  else in.Skip(40);
  m_Settings.mt_BoundsMin = box.t_Min;
  m_Settings.mt_BoundsMax = box.t_Max;
  // Needed only at the very end, for burst systems older than version 12, but its place in the
  // payload is here.
  const uint32_t legacyBurstSize = in.U32("legacyBurstSize");
  m_Settings.mf32_NbPerSecInit = m_Settings.mf32_CurrentRate = in.F32("mf32_NbPerSecInit");
  m_Settings.mf32_SimTimeInit = in.F32("mf32_SimTimeInit");
  m_Settings.mu32_GenOnceValue = in.U32("mu32_GenOnceValue");
  m_Settings.mf32_EmitterLifeTimeInit = m_Settings.mf32_EmitterLifeTime =
      in.F32("mf32_EmitterLifeTimeInit");
  // Version 11 has one byte here that is passed over. It then takes the older branch below as
  // well, so five bytes are skipped in all.
  if (V == 11) in.Skip(1);
  if (V >= 12) {
    m_Settings.mu32_EmissionMode = in.U8("mu32_EmissionMode");
    // The stored labels and the members do not match: the first half-word is the repeat and the
    // second is the count within a burst.
    m_Settings.mu16_BurstRepeat = in.U16("mu16_BurstCount");
    m_Settings.mu16_BurstCount = in.U16("mu16_BurstSize");
    m_Settings.mf32_BurstPeriod = FloorBurstPeriod(in.F32("mf32_BurstPeriod"));
    in.Word(&m_Settings.mau32_Unnamed[1], "U1");
  } else {
    // Before version 12 the lowest flag bit told bursts from continuous emission. It is moved into
    // the emission mode and then cleared, so flags of 5 give bursts and remaining flags of 4.
    m_Settings.mu32_EmissionMode = (m_Settings.mu32_PARFlags & 1) ? kBursts : kContinuous;
    m_Settings.mu32_PARFlags &= ~1u;
    in.Skip(4);
  }
  if (V >= 3) m_Settings.mf32_StartDelay = in.F32("mf32_StartDelay");
  if (V >= 4) {
    // Versions 4 to 12 have four unused bytes in front of the tile speed.
    if (V < 13) in.Skip(4);
    m_Settings.mf32_TileSpeed = in.F32("mf32_AnimFPS");
  }
  m_Settings.mf32_SpeedMin = in.F32("mf32_SpeedMin");
  m_Settings.mf32_SpeedMax = in.F32("mf32_SpeedMax");
  m_Settings.mf32_SpeedAngle1 = in.F32("mf32_SpeedAngle1");
  m_Settings.mf32_SpeedAngle2 = in.F32("mf32_SpeedAngle2");
  m_Settings.mf32_AngleMin = in.F32("mf32_AngleMin");
  m_Settings.mf32_AngleMax = in.F32("mf32_AngleMax");
  if (V >= 4) {
    m_Settings.mf32_AngleYMin = in.F32("mf32_AngleMin2");
    m_Settings.mf32_AngleYMax = in.F32("mf32_AngleMax2");
    m_Settings.mf32_AngleZMin = in.F32("mf32_AngleMin3");
    m_Settings.mf32_AngleZMax = in.F32("mf32_AngleMax3");
  } else {
    // Before version 4 one angle range was stored, and it serves all three axes.
    m_Settings.mf32_AngleYMin = m_Settings.mf32_AngleZMin = m_Settings.mf32_AngleMin;
    m_Settings.mf32_AngleYMax = m_Settings.mf32_AngleZMax = m_Settings.mf32_AngleMax;
  }
  m_Settings.mf32_AngleInitMin = in.F32("mf32_AngleInitMin");
  m_Settings.mf32_AngleInitMax = in.F32("mf32_AngleInitMax");
  if (V >= 9) {
    // The eleven motion values are stored in two runs, 0 to 5 and 6 to 10, with the two axial
    // acceleration vectors between them.
    for (uint32_t i = 0; i < 6; ++i) m_Settings.maf32_MotionLook[i] = in.F32("P13");
    m_Settings.mt_AxialAcc = in.Vector3("mt_AxialAcc");
    m_Settings.mt_DeltaAxialAcc = in.Vector3("mt_DeltaAxialAcc");
    for (uint32_t i = 6; i < 11; ++i) m_Settings.maf32_MotionLook[i] = in.F32("P19");
    m_Settings.mu32_SpawnPointCount = in.U32("mu32_SpawnPointCount");
  }
  m_Settings.mf32_ShapeInner = in.F32("mf32_ShapeInner");
  m_Settings.mt_AccMin = in.Vector3("mt_AccMin");
  m_Settings.mt_AccMax = in.Vector3("mt_AccMax");
  m_Settings.mf32_MulSizeX = in.F32("mf32_MulSizeX");
  m_Settings.mf32_MulSizeY = in.F32("mf32_MulSizeY");
  m_Settings.mu32_ShapeCode = in.U8("mu32_ShapeCode");
  // Decoded at once because the resulting kind selects which shape is read from the payload
  // further down.
  DecodeShapeCode(m_Settings.mu32_ShapeCode, &m_Settings.mu32_ShapeKind, &m_Settings.mu32_ShapeMode);
  m_Settings.mu32_AccelerationMode = in.U8("mu32_AccelerationMode");
  // What this byte means depends on the version: before 5 it is a combined legacy code, later only
  // the variant. From version 17 on a curve reference stands between it and the class byte, so it
  // is kept until both can be handled.
  const uint8_t kindByte = in.U8("kind");
  if (V >= 17) refs.Curve(in.U32("extraCurve"), &mp_ExtraCurve);
  if (V < 5) {
    SplitLegacyKind(kindByte, &m_Settings.mu32_KindVariant, &m_Settings.mu32_KindClass);
  } else {
    m_Settings.mu32_KindVariant = kindByte;
    m_Settings.mu32_KindClass = in.U8("mu32_KindClass");
    m_Settings.mu32_DisplayFlags = in.U32("mu32_RenderFlags");
    if (V >= 19) m_Settings.mau32_Unnamed[2] = in.U32("U2");
  }
  if (V >= 2) {
    m_Settings.mau32_Unnamed[3] = in.U8("U3");
    m_Settings.mu32_HasU3 = m_Settings.mau32_Unnamed[3] != 0;
  }
  m_Settings.mf32_RotateOffset = in.F32("mf32_RotateOffset");
  if (V >= 2) {
    m_Settings.mt_LocalPivot = in.Vector3("mt_LocalPivot");
  } else {
    // Version 1 and older store a flat pivot of two floats.
    m_Settings.mt_LocalPivot.x = in.F32("mt_LocalPivot.x");
    m_Settings.mt_LocalPivot.y = in.F32("mt_LocalPivot.y");
    m_Settings.mt_LocalPivot.z = 0.0f;
  }
  in.Word(&m_Settings.mau32_Unnamed[4], "U4");
  if (V >= 6) {
    m_Settings.mf32_LODDistanceMin = in.F32("mf32_LODDistanceMin");
    m_Settings.mf32_LODDistanceMax = in.F32("mf32_LODDistanceMax");
    m_Settings.mu32_LODpercent = in.U32("mu32_LODpercent");
  }
  m_Settings.mu32_MetaDef = in.U32("mu32_MetaDef");
  m_Settings.mf32_MetaLevel = in.F32("mf32_MetaLevel");
  m_Settings.mf32_MetaPersp = in.F32("mf32_MetaPersp");
  m_Settings.mu32_TrailMode = in.U32("mu32_TrailMode");
  m_Settings.mu32_TrailNumOlds = in.U32("mu32_TrailNumOlds");
  m_Settings.mf32_TrailOldTimer = in.F32("mf32_TrailOldTimer");
  m_Settings.mau32_Unnamed[5] = in.U16("U5");
  m_Settings.mau32_Unnamed[6] = in.U16("U6");
  m_Settings.mf32_TrailFixedFactor = in.F32("mf32_TrailFixedFactor");
  m_Settings.mf32_TrailTgtFixed = in.F32("mf32_TrailTgtFixed");
  m_Settings.mf32_TrailTgtBeg = in.F32("mf32_TrailTgtBeg");
  if (V >= 2) {
    m_Settings.mf32_TrailTileLength = in.F32("mf32_TrailTileLength");
    m_Settings.mu32_TrailColor = in.U32("mu32_TrailColor");
  } else {
    // Stands in for the tile length that files before version 2 do not have.
    m_Settings.mf32_TrailTileLength = 0.1f;
    m_Settings.mu32_TrailColor = 0;
  }
  m_Settings.mu32_TrailNumOlds = ClampTrailOlds(m_Settings.mu32_TrailNumOlds);

  m_Settings.mu32_GeomKey = in.U32("geomRef");
  refs.Visual(m_Settings.mu32_GeomKey, &mp_GenGeometry);
  m_Settings.mu32_GenGeomType = in.U32("mu32_GenGeomType");
  m_Settings.mu32_MaterialKey = in.U32("matRef");
  refs.Materials(m_Settings.mu32_MaterialKey, &mp_MaterialList);
  if (V >= 18) {
    // The visual count must be set before the loop, which runs to mu32_VisualCount and notes
    // addresses inside map_Visuals.
    SetEmitterCount(in.U8("visRefCount"));
    for (uint32_t i = 0; i < m_Settings.mu32_VisualCount; ++i) refs.Visual(in.U32("visRef"), &map_Visuals[i]);
  } else {
    const big::Key key = in.U32("visRef");
    // Older files always hold exactly one reference. An invalid key means no visual: the count
    // becomes 0, and the call below then notes nothing.
    SetEmitterCount(key == big::InvalidKey ? 0 : 1);
    refs.Visual(key, &map_Visuals[0]);
  }
  // Curve slots in payload order: the fourth reference is slot 0, the ninth is slot 2.
  static constexpr uint32_t kCurveOrder[kSystemCurves] = {6, 7, 8, 0, 1, 5, 3, 4, 2, 9, 10, 11};
  for (uint32_t c : kCurveOrder) {
    // Slots 0 and 2 are kept in the settings, not in mp_SystemCurves. LoadInline makes the same
    // split, so the two must be changed together.
    ColorCurve** holder = c == 0   ? &m_Settings.mp_RateCurve
                          : c == 2 ? &m_Settings.mp_SpeedEmissionCurve
                                   : &mp_SystemCurves[c];
    refs.Curve(in.U32("curve"), holder);
  }
  for (uint32_t& m : m_Settings.mau32_TransfertMode) m = in.U32("mau32_TransfertMode");
  m_Settings.mu32_TransferShared = in.U32("transferShared");
  for (uint32_t& m : m_Settings.mau32_TransfertMdfID) m = in.U32("mau32_TransfertMdfID");
  // The transfer bytes are stored as bytes: never swapped.
  if (V >= 1) in.Bytes(m_Settings.mau8_TransferCount, kTransferSlots, "transferBytes");
  if (V >= 14) {
    m_Settings.mu32_TransferTotal = in.U32("transferCount");
    for (ColorCurve*& c : m_Settings.mp_TransferRateCurve) refs.Curve(in.U32("transferCurve"), &c);
    for (float& g : m_Settings.maf32_TransferRate) g = in.F32("transferGain");
    in.Bytes(m_Settings.mau8_TransferRandom, kTransferSlots, "transferBytes2");
    if (V >= 15) in.Bytes(m_Settings.mau8_TransferBytes[0], kTransferSlots, "transferBytes3");
  }

  StoredShape shape;
  bool hasShape = true;
  // Each kind has its own length in the payload, so a wrong kind would shift everything read after
  // it.
  switch (m_Settings.mu32_ShapeKind) {
    case kPoint:
      shape.center = in.Vector3("getShapePoint()");
      break;
    case kBox: {
      BoxBounds b{};
      if (in.Remaining() >= 40) reader.ReadBoxBounds(&b, "getShapeBox()");
      else in.Skip(40);
      shape.center = b.t_Center;
      shape.boxMin = b.t_Min;
      shape.boxMax = b.t_Max;
      break;
    }
    case kCircle:
    case kSphere:
    case kHemisphere: {
      SphereBounds b{};
      if (in.Remaining() >= 20) reader.ReadSphereBounds(&b, "getShapeSphere()");
      else in.Skip(20);
      shape.center = b.t_Center;
      shape.radius = b.mf32_Radius;
      break;
    }
    case kCylinder: {
      CylinderBounds b{};
      if (in.Remaining() >= 24) reader.ReadCylinderBounds(&b, "getShapeCylinder()");
      else in.Skip(24);
      shape.center = b.t_Center;
      shape.radius = b.mf32_Radius;
      shape.height = b.mf32_Height;
      break;
    }
    default:
      // An unknown kind consumes no bytes and leaves the shape settings, centre included, as they
      // were.
      hasShape = false;
      break;
  }
  if (hasShape) SetShape(m_Settings, shape);

  // All slots are stored whether used or not, so the block has the same length in every file.
  for (ForceSlot& slot : m_Settings.ma_Forces) {
    slot.kind = in.U32("slot.kind");
    for (float& p : slot.p) in.Word(&p, "slot.param");
  }
  if (V >= 10) {
    for (uint32_t u = 7; u <= 10; ++u) m_Settings.mau32_Unnamed[u] = in.U32("U7");
    m_Settings.mu32_ContactBehaviour = in.U8("mu32_ContactKind");
    m_Settings.mt_ContactLimitSpeed = in.Vector3("mt_ContactLimitSpeed");
    m_Settings.mf32_AngularLimitSpeed = in.F32("contactLimit");
    m_Settings.mt_SpeedFrictionOnContact = in.Vector3("mt_SpeedFrictionOnContact");
    m_Settings.mf32_AngularFriction = in.F32("contactFriction");
    m_Settings.mf32_ContactDeviation = in.F32("contactDeviation");
  }
  if (V >= 7) {
    // The key is kept in the settings besides being requested, as with the geometry and material
    // keys.
    m_Settings.mu32_TextureKey = in.U32("texture");
    refs.Texture(m_Settings.mu32_TextureKey, &mp_Texture);
    for (uint32_t u = 11; u <= 13; ++u) m_Settings.mau32_Unnamed[u] = in.U32("U11");
  }
  if (V >= 8) {
    m_Settings.mau32_Unnamed[14] = in.U32("U14");
    m_Settings.mau32_Unnamed[15] = in.U32("U15");
    m_Settings.mu32_AnimUVMode = in.U8("mu32_AnimUVMode");
    m_Settings.mu32_AnimLoopMode = in.U8("mu32_AnimLoopMode");
    m_Settings.mu32_TileColumns = in.U16("mu16_AnimColumns");
    m_Settings.mu32_TileRows = in.U16("mu16_AnimRows");
  }

  // Every count is held against what is left before anything is sized.
  const uint32_t subFxCount = in.U32("subFXCount");
  // The smallest record is 208 bytes. Records before version 4 lack 12 of these but carry 16
  // skipped ones, so they are longer still, at 212. The product is taken in 64 bits because
  // 20648882 * 208 would wrap to 160 in 32 bits and pass the test.
  if (!in.Ok() || static_cast<uint64_t>(subFxCount) * kMinSubFxBytes > in.Remaining()) return false;
  // The type array must have its final size before the loop, since every curve noted there points
  // into it.
  if (subFxCount && !SetParticleCount(subFxCount, true)) return false;
  // The longest lifetime of all types becomes the burst period of old burst systems.
  float longestLife = 0.0f;
  for (uint32_t i = 0; i < subFxCount && in.Ok(); ++i) {
    ReadSubFx(in, refs, mp_Types[i], V, m_Settings.mu32_KindClass);
    if (mp_Types[i].lifeMax > longestLife) longestLife = mp_Types[i].lifeMax;
  }
  if (V >= 16) {
    const uint32_t d = in.U8("spawnDescCount");
    // A count of 0 or 1 creates no array, and no description is read for it.
    if (d >= 2) {
      // The count comes from one byte, so the product is at most 255 * 28 = 7140 and cannot
      // overflow.
      if (!in.Ok() || d * kSpawnDescBytes > in.Remaining()) return false;
      // Memory from ParticleAlloc, given back with ParticleFree in ReleaseReferences.
      mp_SpawnDescs = static_cast<SpawnDesc*>(ParticleAlloc(sizeof(SpawnDesc) * d));
      if (!mp_SpawnDescs) return false;
      mu32_SpawnDescCount = d;
      for (uint32_t i = 0; i < d; ++i) {
        mp_SpawnDescs[i].m_posOffset = in.Vector3("desc.m_posOffset");
        for (uint32_t& w : mp_SpawnDescs[i].words) w = in.U32("desc.word");
      }
    }
  }
  if (!in.Ok()) return false;

  // Old burst systems stored no repeat or period. They get a repeat of 1, the low 16 bits of the
  // old burst size (65537 becomes 1) and the longest lifetime as period. With no types that
  // lifetime is 0 and is raised to 1e-9. This has to wait until all types have been read.
  if (V < 12 && m_Settings.mu32_EmissionMode == kBursts) {
    m_Settings.mu16_BurstRepeat = 1;
    m_Settings.mu16_BurstCount = static_cast<uint16_t>(legacyBurstSize & 0xFFFF);
    m_Settings.mf32_BurstPeriod = FloorBurstPeriod(longestLife);
  }
  refs.Issue();
  return true;
}

// Fills the system from a record in memory, which resembles the oldest stored layouts: one angle
// range for three axes, a combined kind code, a flat pivot and at most one visual. As in Load,
// requests go out only at the end, so a false return has asked for nothing.
bool ParticleSystem::LoadInline(const renderer::InlineParticleSystem& s) {
  using Stored = renderer::InlineParticleSystem;
  References refs(mp_BuildTarget);
  m_Settings.mu32_MetaDef = 48;
  m_Settings.mu32_ContactBehaviour = 6;
  for (float& g : m_Settings.maf32_TransferRate) g = 1.0f;

  m_Settings.mu32_MaterialKey = s.mu32_MaterialKey;
  refs.Materials(m_Settings.mu32_MaterialKey, &mp_MaterialList);
  m_Settings.mu32_PARFlags = s.mu32_PARFlags;
  m_Settings.mf32_NbPerSecInit = m_Settings.mf32_CurrentRate = s.mf32_NbPerSecInit;
  m_Settings.mf32_SpeedMin = s.mf32_SpeedMin;
  m_Settings.mf32_SpeedMax = s.mf32_SpeedMax;
  m_Settings.mf32_SpeedAngle1 = s.mf32_SpeedAngle1;
  m_Settings.mf32_SpeedAngle2 = s.mf32_SpeedAngle2;
  m_Settings.mf32_AngleMin = m_Settings.mf32_AngleYMin = m_Settings.mf32_AngleZMin = s.mf32_AngleMin;
  m_Settings.mf32_AngleMax = m_Settings.mf32_AngleYMax = m_Settings.mf32_AngleZMax = s.mf32_AngleMax;
  m_Settings.mf32_AngleInitMin = s.mf32_AngleInitMin;
  m_Settings.mf32_AngleInitMax = s.mf32_AngleInitMax;
  // Becomes the inner extent that SetShape reads below, so it has to be set before that call.
  m_Settings.mf32_ShapeInner = s.mf32_RadiusMin;
  m_Settings.mt_AccMin = s.mt_AccMin;
  m_Settings.mt_AccMax = s.mt_AccMax;
  m_Settings.mu32_ShapeCode = s.mu32_ShapeCode;
  DecodeShapeCode(m_Settings.mu32_ShapeCode, &m_Settings.mu32_ShapeKind, &m_Settings.mu32_ShapeMode);
  m_Settings.mu32_AccelerationMode = s.mu32_ByteParameter;
  SplitLegacyKind(s.mu32_RenderCode, &m_Settings.mu32_KindVariant, &m_Settings.mu32_KindClass);
  m_Settings.mf32_SimTimeInit = s.mf32_SimTimeInit;
  m_Settings.mu32_GenOnceValue = s.mu32_GenOnceValue;
  // The count is set even for an invalid key, so that it matches whether a visual will be
  // requested.
  if (!SetEmitterCount(s.mu32_VisualKey == big::InvalidKey ? 0 : 1)) return false;
  refs.Visual(s.mu32_VisualKey, &map_Visuals[0]);
  m_Settings.mu32_MetaDef = s.mu32_MetaDef;
  m_Settings.mf32_MetaLevel = s.mf32_MetaLevel;
  m_Settings.mf32_MetaPersp = s.mf32_MetaPersp;
  m_Settings.mu32_TrailNumOlds = ClampTrailOlds(s.mu32_TrailNumOlds);
  m_Settings.mf32_TrailOldTimer = s.mf32_TrailOldTimer;
  m_Settings.mau32_Unnamed[5] = s.mu32_TrailWord;
  m_Settings.mau32_Unnamed[6] = s.mu32_TrailHalf;
  // A record without a trail mode leaves the member at the value it already had.
  if (s.mb_HasTrailMode) m_Settings.mu32_TrailMode = s.mu32_TrailMode;
  m_Settings.mf32_MulSizeX = s.mf32_MulSizeX;
  m_Settings.mf32_MulSizeY = s.mf32_MulSizeY;
  m_Settings.mu32_GeomKey = s.mu32_GenGeomKey;
  refs.Visual(m_Settings.mu32_GeomKey, &mp_GenGeometry);
  m_Settings.mu32_GenGeomType = s.mu32_GenGeomType;
  m_Settings.mf32_EmitterLifeTimeInit = m_Settings.mf32_EmitterLifeTime = s.mf32_EmitterLifeTime;
  m_Settings.mf32_TrailFixedFactor = s.mf32_TrailFixedFactor;
  m_Settings.mf32_TrailTgtFixed = s.mf32_TrailTgtFixed;
  m_Settings.mf32_TrailTgtBeg = s.mf32_TrailTgtBeg;
  m_Settings.mf32_RotateOffset = s.mf32_RotateOffset;
  m_Settings.mt_LocalPivot = mth::Vector3(s.mt_LocalPivot.x, s.mt_LocalPivot.y, 0.0f);
  for (uint32_t c = 0; c < Stored::kCurves; ++c) {
    ColorCurve** holder = c == 0   ? &m_Settings.mp_RateCurve
                          : c == 2 ? &m_Settings.mp_SpeedEmissionCurve
                                   : &mp_SystemCurves[c];
    refs.Curve(s.mau32_Curves[c], holder);
  }
  for (uint32_t k = 0; k < kTransferSlots; ++k) {
    m_Settings.mau32_TransfertMode[k] = s.mau32_TransfertMode[k];
    m_Settings.mau32_TransfertMdfID[k] = s.mau32_TransfertMdfID[k];
    // The record supplies no transfer counts, so they are cleared explicitly.
    m_Settings.mau8_TransferCount[k] = 0;
  }
  m_Settings.mu32_TransferShared = s.mu32_TransferShared;
  m_Settings.mau32_Unnamed[0] = s.mu32_ExtraWord;

  // The inner shape is the outer one at the stored inner extent.
  SetShape(m_Settings, {s.mt_ShapeCenter, s.mt_BoxMin, s.mt_BoxMax, s.mf32_Radius, s.mf32_Height});
  for (uint32_t k = 0; k < kForceSlots; ++k) {
    m_Settings.ma_Forces[k].kind = s.ma_Slots[k].mu32_Word;
    // The length is that of the destination, so the matrix of the source slot must hold at least
    // as many bytes.
    std::memcpy(m_Settings.ma_Forces[k].p, s.ma_Slots[k].maf32_Matrix, sizeof(m_Settings.ma_Forces[k].p));
  }
  // Having no types is valid and needs no array; a count without an array is refused.
  if (s.mu32_TypeCount > 0 && (!s.mp_Types || !SetParticleCount(s.mu32_TypeCount, true))) return false;
  for (uint32_t i = 0; i < s.mu32_TypeCount; ++i) {
    const renderer::InlineParticleType& from = s.mp_Types[i];
    ParticleType& t = mp_Types[i];
    t.materialIndex = from.mu16_MaterialIndex;
    t.typeFlags = from.mu16_Flags;
    t.lifeMin = from.mf32_LifeMin;
    t.lifeMax = from.mf32_LifeMax;
    for (uint32_t j = 0; j < 8; ++j) {
      t.colorKeysA[j] = Color32(from.mau32_ColorsA[j]);
      t.colorKeysB[j] = Color32(from.mau32_ColorsB[j]);
    }
    t.sizeMin.x = from.maf32_Sizes[0];
    t.sizeMin.y = from.maf32_Sizes[1];
    t.sizeMax.x = from.maf32_Sizes[2];
    t.sizeMax.y = from.maf32_Sizes[3];
    for (uint32_t k = 0; k < kTypeCurveCount; ++k) {
      // An invalid key is never requested, so the holder is cleared here to make a missing curve
      // read as null.
      t.curves[k].curve = nullptr;
      refs.Curve(from.mau32_Curves[k], &t.curves[k].curve);
    }
    uint16_t* tiles[10] = {&t.tileMode,      &t.tileColumns, &t.tileRows,  &t.tileStartColumn, &t.tileStartRow,
                           &t.tileEndColumn, &t.tileEndRow,  &t.flipFlags, &t.velocityFrame,   &t.accelerationFrame};
    // The first eight entries come from the tile values and the last two from the separate frame
    // pair.
    for (uint32_t k = 0; k < 8; ++k) *tiles[k] = from.mau16_Tiles[k];
    *tiles[8] = from.mau16_Frames[0];
    *tiles[9] = from.mau16_Frames[1];
  }
  m_Settings.mt_BoundsMin = s.mt_BoundsMin;
  m_Settings.mt_BoundsMax = s.mt_BoundsMax;
  refs.Issue();
  return true;
}

// Works on the resolved pointers, so it belongs after the requests have been answered. References
// that were absent or did not load are null and are passed over.
void ParticleSystem::Prepare() {
  if (mp_MaterialList) mp_MaterialList->Prepare(nullptr);
  // The second bound keeps the index inside map_Visuals whatever the count says.
  for (uint32_t i = 0; i < m_Settings.mu32_VisualCount && i < kMaxVisuals; ++i)
    if (map_Visuals[i]) map_Visuals[i]->Prepare();
  RegisterTexture(GetTextureSource(), mp_Texture);
  // Runs for every type, including those without any curve reference.
  for (uint32_t i = 0; i < mu32_TypeCount; ++i) BuildEvaluators(mp_Types[i]);
}

// Lets go of what the loaders requested or allocated. Pointers are nulled as they are released, so
// that nothing here is released twice if it runs again.
void ParticleSystem::ReleaseReferences() {
  // A curve held elsewhere too keeps its holder filled: clear ours.
  for (ColorCurve*& c : mp_SystemCurves) {
    if (c) ColorCurve::Release(&c);
    c = nullptr;
  }
  if (mp_ExtraCurve) ColorCurve::Release(&mp_ExtraCurve);
  mp_ExtraCurve = nullptr;
  // The visuals have no loop of their own here; they are dropped through the same call that set
  // their count.
  SetEmitterCount(0);
  if (mp_GenGeometry) mp_GenGeometry->Release();
  mp_GenGeometry = nullptr;
  if (mp_MaterialList) mp_MaterialList->Release();
  mp_MaterialList = nullptr;
  // Takes the texture source from mp_BuildTarget, so the build target must still be valid at this
  // point.
  ReleaseTexture(GetTextureSource(), &mp_Texture);
  ParticleFree(mp_SpawnDescs);
  mp_SpawnDescs = nullptr;
  // Reset together with the pointer, so that the count never describes a freed array.
  mu32_SpawnDescCount = 0;
}

}  // namespace zev
