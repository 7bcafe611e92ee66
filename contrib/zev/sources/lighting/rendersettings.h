#pragma once
// The per-view look of the renderer: background and light scales, view
// distances, fog and smog, HDR, edge anti-aliasing, post-process, light ramp
// and environment textures, sun shadow box and sky. A record is divided into
// 30 slots; bit n of m_slotMask says that the record defines slot n, and
// records are combined slot by slot (rendersettingsslots.h).
//
// Stored records are read field by field (rendersettingsload.cpp); texture
// holders are pointers and grow with the platform's pointer size.
#include <cstddef>
#include <cstdint>

#include "kernel/color/color32.h"
#include "kernel/math/vector.h"
#include "lighting/postprocesssettings.h"
#include "lighting/skysettings.h"

class SettingsReader;
class StreamReader;
class Texture;

struct ScreenBorderSettings {
  uint32_t flags;  // bit 0: border on
  float height;    // percent of the image; at most 50 is used
  Color32 color;
};
static_assert(sizeof(ScreenBorderSettings) == 12, "three stored words");

struct ViewSettings {
  float farClip;
  float nearClip;
  float viewScale;
  float visibilityPercent;
  float distance;
  uint8_t extraByteA;
  uint8_t extraByteB;
  uint8_t spare[2];
  uint32_t words[4];

  void SetDefaults();
};
static_assert(sizeof(ViewSettings) == 40, "five floats, two bytes, two spare bytes, four words");

struct FogSettings {
  static constexpr uint32_t kFogOn = 0x1;
  static constexpr uint32_t kSmogOn = 0x20;
  // Scripts copy the block whole as "TYPE_Fog" values of this size: the
  // value fields and the texture as a 32-bit script word.
  static constexpr uint32_t kScriptTypeSize = 40;

  uint32_t m_flags;
  Color32 m_color;
  Color32 m_color2;
  float m_density;
  float m_offset;
  float m_range;
  float m_intensity;
  float m_smogTexScale[2];
  Texture* m_smogTexture;

  // Both release the smog texture (to the source given, the record's).
  void SetDefaults(zev::TextureSourceInterface* textures);
  void Clear(zev::TextureSourceInterface* textures);
  void Load(SettingsReader& reader);
};
static_assert(offsetof(FogSettings, m_smogTexScale) + 8 + 4 == FogSettings::kScriptTypeSize,
              "the value fields fill the script type up to its texture word");

// 46 words; word n (counting from 1) lies at byte 4 (n - 1).
struct HdrSettings {
  static constexpr uint32_t kWordCount = 46;

  uint32_t m_word1;
  uint32_t m_word2;
  float m_value3;
  float m_value4;
  float m_value5;
  float m_value6;
  float m_value7;
  float m_value8;
  float m_value9;
  float m_value10;
  float m_value11;
  float m_value12;
  float m_value13;
  mth::Vector4 t_BlueShiftVector;   // words 14-17
  mth::Vector4 t_LuminanceVector;   // words 18-21
  mth::Vector4 t_GaussianVector;    // words 22-25
  mth::Vector4 t_LuminanceControl;  // words 26-29
  float m_value30;
  float m_value31;
  uint32_t m_words32[8];
  int32_t m_value40;
  uint32_t m_word41;
  float m_value42;
  float m_value43;
  uint32_t m_words44[3];

  void SetDefaults();
  void Load(SettingsReader& reader);
  // The address of word n (1 to 46).
  void* Word(uint32_t n) { return reinterpret_cast<uint8_t*>(this) + 4 * (n - 1); }
};
static_assert(sizeof(HdrSettings) == 184, "the script type \"TYPE_Hdr\" is 184 bytes");
static_assert(offsetof(HdrSettings, m_value40) == 4 * 39 && offsetof(HdrSettings, t_LuminanceControl) == 4 * 25,
              "word numbering");

struct EdgeAASettings {
  uint32_t mode;
  uint32_t flags;  // bit 0 adds the effect's optional defines
  float params[6];

  void SetDefaults();
};
static_assert(sizeof(EdgeAASettings) == 32, "two words and six floats");

struct MiscSettings {
  uint32_t word;
  float values[3];
};
static_assert(sizeof(MiscSettings) == 16, "four 32-bit values");

struct ScrollSettings {
  Texture* texture;
  uint32_t word;
  mth::Vector4 vector1;
  // Speeds in x and y, periods in z and w.
  mth::Vector4 vector2;
  float offsets[2];
};

struct SunShadowSettings {
  // Kept from the first record when blended.
  uint32_t m_flags;
  Color32 m_color;
  uint32_t m_word;
  float m_scale;
  uint32_t m_reserved[2];
  // Taken from the second record.
  uint8_t m_byte;
  uint8_t m_spareByte;
  // Lerped and truncated.
  uint16_t m_value16;
  float m_distance;
  float m_values[2];
  mth::Vector3 m_boxMin;
  mth::Vector3 m_boxMax;
  float m_factors[16];
  float m_epsilon;
  float m_bias;
  // Taken from the second record.
  uint32_t m_lastWord;
};
static_assert(sizeof(SunShadowSettings) == 6 * 4 + 4 + 27 * 4 + 4, "no padding");

// Further textures of the world environment. The array belongs to whoever
// filled it; every record that points at it holds one reference to each of
// its textures, so a record copy takes its own and a release gives them
// back and forgets the array, leaving the entries to their owner.
struct TextureList {
  uint32_t count;
  Texture** textures;
};

class RenderSettings {
 public:
  static constexpr uint32_t kSlotCount = 30;
  static constexpr uint32_t kAllSlots = 0x3FFFFFFFu;
  static constexpr uint32_t kHdrSlot = 13;

  // Empty values when empty is true, standard values otherwise.
  explicit RenderSettings(bool empty = false);
  RenderSettings(const RenderSettings&) = delete;
  RenderSettings& operator=(const RenderSettings&) = delete;
  ~RenderSettings();

  // Both release the record's textures; SetDefaults also drops every curve,
  // SetEmpty those of the base block and the colour remap (the groups after
  // them keep their values, as the start of an accumulation needs).
  void SetDefaults();
  void SetEmpty();
  void SetShadowDefaults();

  // Reads a stored record; *version receives the payload's version. A
  // payload that ends before the fields its version declares leaves the
  // record at its standard values and returns false; nothing is read past
  // the end of the stream. Named textures and curves are requested only
  // after the whole payload was read.
  // The record's textures come from the source given (the loader's).
  bool Load(StreamReader& reader, uint32_t* version, zev::TextureSourceInterface* textures);
  // Skips the data of a version-0 payload.
  static void SkipLegacy(SettingsReader& reader);

  void LoadBorderBlock(SettingsReader& reader, ScreenBorderSettings& border);
  void LoadViewBlock(SettingsReader& reader);
  void LoadEdgeAA(SettingsReader& reader);
  void LoadMiscBlock(SettingsReader& reader);
  void LoadSkyBlock(SettingsReader& reader);
  void LoadMaterialOption(SettingsReader& reader);

  // Hands every texture the record refers to to the texture registry, and
  // releases them again (clearing the holders).
  void RegisterTextures();
  void ReleaseTextures();
  // Points the record at another texture list, taking a reference to each
  // of its textures and giving back those of the list it held.
  void AssignTextureList(const TextureList& list);
  void ReleaseTextureList();
  // The record's textures come from the source given from now on; those
  // held from another one go back to it first.
  void UseTextureSource(zev::TextureSourceInterface* source);
  // A record about to take textures from another takes its source, when
  // that one has one (a record without a source holds no references).
  void UseTexturesOf(const RenderSettings& other) {
    if (other.mp_TextureSource) UseTextureSource(other.mp_TextureSource);
  }

  uint8_t m_headerByte;
  uint8_t m_priority;
  uint8_t m_viewMask;
  uint8_t m_reservedMask;
  uint32_t m_rank;
  float m_blendInTime;
  float m_blendOutTime;
  uint32_t m_slotMask;
  uint32_t m_slotMaskSets[4];
  float m_slotFactors[kSlotCount];
  Color32 m_backColor;
  Color32 m_color1;
  Color32 m_color2;
  bool m_noLocalLights;
  float m_lightScale;
  float m_lightFactors[4];
  float m_envLightScale;
  Color32 m_lightTint;
  ScreenBorderSettings m_borderBlock;
  ViewSettings m_view;
  FogSettings m_fog;
  HdrSettings m_hdr;
  EdgeAASettings m_edgeAA;
  uint32_t m_materialOption;
  MiscSettings m_miscBlock;
  uint32_t m_postProcessOn;
  PostProcessSettings m_postProcess;
  // The source of every texture the record holds.
  zev::TextureSourceInterface* mp_TextureSource = nullptr;
  Texture* m_lightRampTexture;
  uint32_t m_lightRampWord;
  Color32 m_lightRampColors[3];
  ScrollSettings m_scroll;
  Texture* m_envTextures[4];
  SunShadowSettings m_shadow;
  TextureList m_envTextureList;
  uint32_t m_skyVersion;
  SkySettings m_sky;
  ScreenBorderSettings m_screenBorder;
  uint32_t m_tailWord;
  float m_lastFactor;
  // The sun-direction override switch the render-parameters modifiers set
  // (on: word 1 and value 1.0), and a count the renderer compares to see
  // that the record changed since it last derived state from it.
  uint32_t m_sunOverrideSwitch;
  float m_sunOverrideValue;
  uint32_t m_changeCount;

 private:
  // The values both sets share.
  void SetCommonValues();
};
