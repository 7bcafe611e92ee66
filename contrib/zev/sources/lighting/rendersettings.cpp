/*
 * Fills render-settings records with their standard or empty values and keeps the texture
 * references they hold in balance. Both value sets start from the same common values, whose first
 * step releases the held textures, so the holders must be null or valid before either runs.
 * References return to the source they were taken from, which is why a change of source first
 * gives back what the record holds. The environment texture list is handled apart from the single
 * holders, because its array belongs to someone else and only the references are the record's.
 */
#include "lighting/rendersettings.h"

#include "lighting/texturesource.h"

void ViewSettings::SetDefaults() {
  farClip = 10000.0f;
  nearClip = 0.05f;
  viewScale = 1.0f;
  visibilityPercent = 100.0f;
  distance = 100000.0f;
  extraByteA = extraByteB = 0;
  spare[0] = spare[1] = 0;
  for (uint32_t& w : words) w = 0;
}

// The source passed must be the one the smog texture came from. The standard flags turn smog on
// but leave the fog bit clear.
void FogSettings::SetDefaults(zev::TextureSourceInterface* textures) {
  zev::ReleaseTexture(textures, &m_smogTexture);
  m_flags = kSmogOn;
  m_color = Color32(0xFF808080u);
  m_color2 = Color32(0xFF808080u);
  m_density = 0.0f;
  m_offset = 0.0f;
  m_range = 10.0f;
  m_intensity = 1.0f;
  m_smogTexScale[0] = m_smogTexScale[1] = 0.1f;
}

// Zero in every value, unlike the standard set, so that weighted values can be added onto it.
void FogSettings::Clear(zev::TextureSourceInterface* textures) {
  zev::ReleaseTexture(textures, &m_smogTexture);
  m_flags = 0;
  m_color = m_color2 = Color32(0);
  m_density = m_offset = m_range = m_intensity = 0.0f;
  m_smogTexScale[0] = m_smogTexScale[1] = 0.0f;
}

void HdrSettings::SetDefaults() {
  m_word1 = m_word2 = 0;
  m_value3 = 1.0f;
  m_value4 = 1.0f;
  m_value5 = 0.54f;
  m_value6 = 0.1f;
  m_value7 = 0.1f;
  m_value8 = 0.24f;
  m_value9 = 0.24f;
  m_value10 = 0.08f;
  m_value11 = 0.08f;
  m_value12 = 60.0f;
  m_value13 = 1.0f;
  t_BlueShiftVector = {0.47f, 0.45f, 0.43f, 0.0f};
  // The first three weights are the usual red, green and blue luminance shares and add up to 1, so
  // white keeps a luminance of 1.
  t_LuminanceVector = {0.2125f, 0.7154f, 0.0721f, 0.0f};
  t_GaussianVector = {3.0f, 3.0f, 3.0f, 1.5f};
  t_LuminanceControl = {1.0f, 1.0f, 0.0f, 0.0f};
  m_value30 = 1.57f;
  m_value31 = 0.5f;
  for (uint32_t& w : m_words32) w = 0;
  m_value40 = 2;
  m_word41 = 0;
  m_value42 = 0.24f;
  m_value43 = 0.97f;
  for (uint32_t& w : m_words44) w = 0;
}

void EdgeAASettings::SetDefaults() {
  mode = 0;
  flags = 0;
  const float defaults[6] = {0.3f, 0.45f, 0.25f, 0.3f, 1.0f, 1.0f};
  for (int i = 0; i < 6; ++i) params[i] = defaults[i];
}

// The holders inside the post-process groups and mp_TextureSource are already null through their
// member initialisers; the ones set here have none.
RenderSettings::RenderSettings(bool empty) {
  // Holders start empty so that the first reset has nothing to release.
  m_fog.m_smogTexture = nullptr;
  m_lightRampTexture = nullptr;
  m_scroll.texture = nullptr;
  for (Texture*& t : m_envTextures) t = nullptr;
  m_envTextureList = {0, nullptr};
  if (empty)
    SetEmpty();
  else
    SetDefaults();
}

// The body runs before the members are destroyed, so the post-process groups still exist while
// their holders are visited.
RenderSettings::~RenderSettings() { ReleaseTextures(); }

void RenderSettings::SetShadowDefaults() {
  SunShadowSettings& s = m_shadow;
  s.m_flags = 0x800001u;
  s.m_color = Color32(0x00FFFFFFu);
  s.m_word = 1;
  s.m_scale = 1.0f;
  s.m_reserved[0] = s.m_reserved[1] = 0;
  s.m_byte = 4;
  s.m_spareByte = 0;
  s.m_value16 = 0x8004;
  s.m_distance = 200.0f;
  s.m_values[0] = 3.0f;
  s.m_values[1] = 7.0f;
  // The box is centred on the origin and measures 1000 by 1000 by 400.
  s.m_boxMin = {-500.0f, -500.0f, -200.0f};
  s.m_boxMax = {500.0f, 500.0f, 200.0f};
  for (float& f : s.m_factors) f = 1.0f;
  s.m_epsilon = 0.00001f;
  s.m_bias = 0.2f;
  s.m_lastWord = 0;
}

void RenderSettings::SetCommonValues() {
  // Must come before the texture list is overwritten below, or the references it stands for could
  // no longer be given back.
  ReleaseTextures();
  m_headerByte = 0;
  m_priority = 0;
  m_viewMask = 0xFF;
  m_reservedMask = 0xFF;
  // Neither value set claims a slot: the record has values, but it defines none of them for
  // combining until bits are set here.
  m_slotMask = 0;
  m_backColor = Color32(0);
  m_color1 = Color32(0);
  m_noLocalLights = false;
  m_borderBlock = {0, 0.55f, Color32(0)};
  m_view.SetDefaults();
  m_hdr.SetDefaults();
  m_edgeAA.SetDefaults();
  m_materialOption = 0;
  m_miscBlock.word = 1;
  m_miscBlock.values[0] = 20.0f;
  m_miscBlock.values[1] = 1.0f;
  m_miscBlock.values[2] = 1.0f;
  m_postProcessOn = 1;
  m_lightRampWord = 0;
  m_lightRampColors[0] = Color32(0xFF7777FFu);
  m_lightRampColors[1] = Color32(0xFF777777u);
  m_lightRampColors[2] = Color32(0xFF777700u);
  m_scroll.word = 0;
  m_scroll.vector1 = {1.0f, 0.0f, 0.0f, 0.0f};
  m_scroll.vector2 = {0.0f, 0.0f, 1.0f, 1.0f};
  m_scroll.offsets[0] = m_scroll.offsets[1] = 0.0f;
  SetShadowDefaults();
  m_envTextureList = {0, nullptr};
  m_skyVersion = 0;
  m_sky.SetDefaults();
  m_screenBorder = {0, 0.0f, Color32(0)};
  m_tailWord = 0;
  m_sunOverrideSwitch = 0;
  m_sunOverrideValue = 0.0f;
  m_changeCount = 0;
}

// The common values go first; the lines after them write only what differs from the empty set.
void RenderSettings::SetDefaults() {
  SetCommonValues();
  m_rank = 1;
  m_blendInTime = m_blendOutTime = 2.0f;
  // Each set gets the 30 low bits, one for each slot.
  for (uint32_t& m : m_slotMaskSets) m = kAllSlots;
  for (float& f : m_slotFactors) f = 1.0f;
  m_color2 = Color32(0x00FFFFFFu);
  m_lightScale = 1.0f;
  for (float& f : m_lightFactors) f = 1.0f;
  m_envLightScale = 1.0f;
  m_lightTint = Color32(0xFFFFFFFFu);
  m_fog.SetDefaults(mp_TextureSource);
  m_postProcess.SetDefaults();
  m_lastFactor = 1.0f;
}

// The start of a weighted sum: with factors at 0, adding 0.25 of one record and 0.75 of another
// gives exactly their mix. Only the values written here are neutral; the view, HDR and shadow
// groups hold their standard values even in an empty record.
void RenderSettings::SetEmpty() {
  SetCommonValues();
  m_rank = 0;
  m_blendInTime = m_blendOutTime = 0.0f;
  for (uint32_t& m : m_slotMaskSets) m = 0;
  for (float& f : m_slotFactors) f = 0.0f;
  m_color2 = Color32(0);
  m_lightScale = 0.0f;
  for (float& f : m_lightFactors) f = 0.0f;
  m_envLightScale = 0.0f;
  m_lightTint = Color32(0);
  m_fog.Clear(mp_TextureSource);
  m_postProcess.Clear();
  m_lastFactor = 0.0f;
}

namespace {

// Every texture holder of a record, in registration order, the list aside.
template <typename Fn>
void ForEachTextureHolder(RenderSettings& s, Fn fn) {
  // Each holder is paired with its own source, since the post-process groups keep a source pointer
  // of their own. The holder's address is passed so that a release can clear it.
  fn(s.mp_TextureSource, &s.m_lightRampTexture);
  fn(s.mp_TextureSource, &s.m_scroll.texture);
  fn(s.mp_TextureSource, &s.m_fog.m_smogTexture);
  for (Texture*& t : s.m_envTextures) fn(s.mp_TextureSource, &t);
  fn(s.m_postProcess.shake.textureSource, &s.m_postProcess.shake.shakeTexture);
  fn(s.m_postProcess.vignetting.textureSource, &s.m_postProcess.vignetting.vignettingTextureA);
}

}  // namespace

void RenderSettings::RegisterTextures() {
  ForEachTextureHolder(*this, [](zev::TextureSourceInterface* source, Texture** holder) {
    zev::RegisterTexture(source, *holder);
  });
  if (m_envTextureList.textures)
    for (uint32_t i = 0; i < m_envTextureList.count; ++i)
      zev::RegisterTexture(mp_TextureSource, m_envTextureList.textures[i]);
}

// Cleared holders make a second call harmless, which the constructor, the resets and the
// destructor rely on.
void RenderSettings::ReleaseTextures() {
  ForEachTextureHolder(*this,
                       [](zev::TextureSourceInterface* source, Texture** holder) { zev::ReleaseTexture(source, holder); });
  ReleaseTextureList();
}

void RenderSettings::ReleaseTextureList() {
  if (m_envTextureList.textures)
    for (uint32_t i = 0; i < m_envTextureList.count; ++i) {
      // The release clears the pointer it is given, so it works on a local copy and the shared
      // array stays intact for other records.
      Texture* texture = m_envTextureList.textures[i];
      zev::ReleaseTexture(mp_TextureSource, &texture);  // the entry itself stays the owner's
    }
  m_envTextureList = {0, nullptr};
}

void RenderSettings::AssignTextureList(const TextureList& list) {
  // Only the array's address and count are compared, not its entries. The owner must not swap
  // entries while a record points at the array, because the later release goes by what the array
  // holds then.
  if (list.textures == m_envTextureList.textures && list.count == m_envTextureList.count) return;
  // New references are taken before the old ones are given back, so a texture found in both lists
  // does not lose its last reference in between. Without a source none are taken, so the source
  // has to be set first.
  if (list.textures)
    for (uint32_t i = 0; i < list.count; ++i)
      if (list.textures[i] && mp_TextureSource) mp_TextureSource->AddRef(list.textures[i]);
  ReleaseTextureList();
  m_envTextureList = list;
}

void RenderSettings::UseTextureSource(zev::TextureSourceInterface* source) {
  // The list is dropped, not carried over to the new source; a caller that still wants one must
  // assign it again afterwards.
  if (source != mp_TextureSource) {
    ReleaseTextureList();  // its references go back to the source they came from
    // These seven holders are named one by one, so a new holder of the record has to be added here
    // as well as in ForEachTextureHolder.
    zev::AdoptTextureSource(&mp_TextureSource, source,
                            {&m_lightRampTexture, &m_scroll.texture, &m_fog.m_smogTexture, &m_envTextures[0],
                             &m_envTextures[1], &m_envTextures[2], &m_envTextures[3]});
  }
  // Outside the condition because the post-process groups track their sources separately and may
  // differ even when the record's own source is unchanged.
  m_postProcess.UseTextureSource(source);
}
