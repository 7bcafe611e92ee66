/*
 * Defines the UV transform and the family of modifiers that animate it. The base class owns the
 * frame check, the multiplication and the loading, and calls protected hooks that each kind
 * overrides. A kind holds public parameters, which are loaded and exported, next to running state
 * derived from them. Refresh brings the state in line with the parameters, and constructors call
 * it so that a new object can be applied at once.
 */
#pragma once
// Texture-coordinate modifiers of a material: each multiplies its own 2D
// affine transform onto the material's UV transform, advancing its
// animation once per frame number however often it is applied.
#include <cstdint>

class SettingsReader;
class StreamReader;

// Two rows (a, b, 0, tu) and (d, e, 0, tv): u' = a u + b v + tu.
struct UVTransform {
  // Starts as the identity, so the first modifier applied yields its own matrix. The third column
  // takes no part in Apply.
  float row[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
  void Apply(float u, float v, float* outU, float* outV) const {
    *outU = row[0][0] * u + row[0][1] * v + row[0][3];
    *outV = row[1][0] * u + row[1][1] * v + row[1][3];
  }
};

// Objects are owned through plain pointers from Create and Clone; the virtual destructor lets them
// be deleted through this base.
class UVModifier {
 public:
  enum Kind : uint32_t {
    kTranslation = 1,
    kScale = 2,
    kRotation = 3,
    kTileAnimation = 4,
    kSinus = 5,
    kSinusRotation = 6,
    kSinusScale = 7
  };
  // A bit of the GetUpdateFlags result, not a count.
  static constexpr uint32_t kChangesWithTime = 2;

  virtual ~UVModifier() = default;
  // Tells whether the result can change from frame to frame. Translation and rotation decide by
  // their flags, while the tile and sinus kinds report kChangesWithTime whatever their parameters.
  virtual uint32_t GetUpdateFlags() const = 0;
  // Advances once per frame number, then multiplies the transform on.
  void Apply(float frameTime, int32_t frameNumber, UVTransform* uv);
  virtual const char* GetClassName() const = 0;
  // Recomputes the running state from the parameters and restarts the animation. Call it after
  // writing parameters directly, as cached values such as a sine or a tile step do not follow by
  // themselves.
  virtual void Refresh() = 0;
  // Assigns a newly built object over this one, so enabled and lastFrame return to their defaults
  // along with the parameters.
  virtual void Reset() = 0;
  // Copies the running state and lastFrame too, so the clone continues from the same point and
  // does not advance again in a frame the original has already taken. The caller owns it.
  virtual UVModifier* Clone() const = 0;
  // Reads the stored form; false (nothing changed) when it is cut short.
  bool Load(StreamReader& reader);
  // The eight-slot parameter record of GPU-evaluated materials.
  virtual void ExportParams(float record[8]) const = 0;

  // A modifier of the class name, or null for an unknown one.
  static UVModifier* Create(const char* className);

  // Apply does not test this value.
  uint32_t enabled = 1;
  // Set by the constructor of each kind. It cannot be const, because Reset relies on assignment.
  uint32_t kind;
  // Frame number of the last advance. The -1 makes the first Apply advance for any frame number
  // from 0 up.
  int32_t lastFrame = -1;

 protected:
  explicit UVModifier(uint32_t k) : kind(k) {}
  // Moves the running state on by frameTime. Apply guards it to one call per frame number, and two
  // of the sinus kinds also call it with 0 from Refresh.
  virtual void Advance(float frameTime) = 0;
  // The modifier's rows (p, q, x) and (r, s, y).
  virtual void GetRows(float rows[2][3]) const = 0;
  // Reads the kind's fields into this (already a copy); false when cut short.
  virtual bool LoadFields(SettingsReader& in, uint32_t version) = 0;
};

class UVModifierTranslation final : public UVModifier {
 public:
  // A virtual call in a constructor runs the version of the class being built, which here is the
  // intended one; in the base constructor it could not reach this class.
  UVModifierTranslation() : UVModifier(kTranslation) { Refresh(); }
  uint32_t GetUpdateFlags() const override { return (translateFlags & 3) ? kChangesWithTime : 0; }
  const char* GetClassName() const override { return "Zev_UVModifier_Translation"; }
  void Refresh() override;
  void Reset() override { *this = UVModifierTranslation(); }
  UVModifier* Clone() const override { return new UVModifierTranslation(*this); }
  void ExportParams(float record[8]) const override;
  // Each offset is a fixed shift or a speed, chosen per axis by bits 1 (U) and 2 (V) of
  // translateFlags.
  float offsetU = 0, offsetV = 0;
  uint32_t translateFlags = 0;
  // The shift in use now; GetRows reads these and not the offsets.
  float u = 0, v = 0;

 protected:
  void Advance(float t) override;
  void GetRows(float rows[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};

class UVModifierScale final : public UVModifier {
 public:
  UVModifierScale() : UVModifier(kScale) { Refresh(); }
  // The stored flags are returned as they are, with no mask.
  uint32_t GetUpdateFlags() const override { return scaleFlags; }
  const char* GetClassName() const override { return "Zev_UVModifier_Scale"; }
  // There is no derived state: GetRows works from the parameters each time, so edits show at the
  // next Apply.
  void Refresh() override {}
  void Reset() override { *this = UVModifierScale(); }
  UVModifier* Clone() const override { return new UVModifierScale(*this); }
  void ExportParams(float record[8]) const override;
  float scaleU = 1, scaleV = 1, centerU = 0, centerV = 0;
  uint32_t scaleFlags = 0;

 protected:
  void Advance(float) override {}
  void GetRows(float rows[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};

class UVModifierRotation final : public UVModifier {
 public:
  UVModifierRotation() : UVModifier(kRotation) { Refresh(); }
  uint32_t GetUpdateFlags() const override { return (rotateFlags & 1) ? kChangesWithTime : 0; }
  const char* GetClassName() const override { return "Zev_UVModifier_Rotation"; }
  void Refresh() override;
  void Reset() override { *this = UVModifierRotation(); }
  UVModifier* Clone() const override { return new UVModifierRotation(*this); }
  void ExportParams(float record[8]) const override;
  float angle = 0, centerU = 0, centerV = 0;
  uint32_t rotateFlags = 0;
  // current is in degrees. sine and cosine belong to it and must be updated together with it,
  // since GetRows uses only those two.
  float current = 0, sine = 0, cosine = 1;

 protected:
  void Advance(float t) override;
  void GetRows(float rows[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};

class UVModifierTileAnimation final : public UVModifier {
 public:
  UVModifierTileAnimation() : UVModifier(kTileAnimation) { Refresh(); }
  uint32_t GetUpdateFlags() const override { return kChangesWithTime; }
  const char* GetClassName() const override { return "Zev_UVModifier_TileAnimation"; }
  void Refresh() override;
  void Reset() override { *this = UVModifierTileAnimation(); }
  UVModifier* Clone() const override { return new UVModifierTileAnimation(*this); }
  void ExportParams(float record[8]) const override;
  // The defaults, 4x4 tiles at 2 per time unit, show all 16 tiles in 8 time units. A negative
  // frameRate plays backwards and 0 holds the tile.
  uint16_t columns = 4, rows = 4;
  float frameRate = 2.0f;
  // tileU and tileV are the offset of the current tile, and the steps are the size of one tile,
  // used both as scale and as increment.
  float countdown = 0, tileU = 0, tileV = 1, columnStep = 0.25f, rowStep = 0.25f;

 protected:
  void Advance(float t) override;
  void GetRows(float out[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};

class UVModifierSinus final : public UVModifier {
 public:
  UVModifierSinus() : UVModifier(kSinus) { Refresh(); }
  uint32_t GetUpdateFlags() const override { return kChangesWithTime; }
  const char* GetClassName() const override { return "Zev_UVModifier_Sinus"; }
  void Refresh() override;
  void Reset() override { *this = UVModifierSinus(); }
  UVModifier* Clone() const override { return new UVModifierSinus(*this); }
  void ExportParams(float record[8]) const override;
  float amplitudeU = 1, frequencyU = 1, amplitudeV = 1, frequencyV = 1;
  // time grows by each frameTime and only Refresh or Reset sets it back; the offsets are computed
  // afresh from it, so no error builds up in them.
  float time = 0, offsetU = 0, offsetV = 0;

 protected:
  void Advance(float t) override;
  void GetRows(float rows[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};

class UVModifierSinusRotation final : public UVModifier {
 public:
  UVModifierSinusRotation() : UVModifier(kSinusRotation) { Refresh(); }
  uint32_t GetUpdateFlags() const override { return kChangesWithTime; }
  const char* GetClassName() const override { return "Zev_UVModifier_SinusRotation"; }
  void Refresh() override;
  void Reset() override { *this = UVModifierSinusRotation(); }
  UVModifier* Clone() const override { return new UVModifierSinusRotation(*this); }
  void ExportParams(float record[8]) const override;
  // amplitude is in degrees. The centre defaults to the middle of the unit square, unlike the
  // other kinds with a centre, which use (0, 0).
  float amplitude = 1, frequency = 1, centerU = 0.5f, centerV = 0.5f;
  float time = 0, current = 0, sine = 0, cosine = 1;

 protected:
  void Advance(float t) override;
  void GetRows(float rows[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};

class UVModifierSinusScale final : public UVModifier {
 public:
  UVModifierSinusScale() : UVModifier(kSinusScale) { Refresh(); }
  uint32_t GetUpdateFlags() const override { return kChangesWithTime; }
  const char* GetClassName() const override { return "Zev_UVModifier_SinusScale"; }
  void Refresh() override;
  void Reset() override { *this = UVModifierSinusScale(); }
  UVModifier* Clone() const override { return new UVModifierSinusScale(*this); }
  void ExportParams(float record[8]) const override;
  float amplitudeU = 1, amplitudeV = 1, frequencyU = 1, frequencyV = 1, centerU = 0, centerV = 0;
  // su and sv are the scale factors in use, 1 at time 0 whatever the amplitudes.
  float time = 0, su = 1, sv = 1;

 protected:
  void Advance(float t) override;
  void GetRows(float rows[2][3]) const override;
  bool LoadFields(SettingsReader& in, uint32_t version) override;
};
