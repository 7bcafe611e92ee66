// The stored render-settings record: a version word V, then each field from
// the version that introduced it. V = 0 is the oldest layout, whose data is
// skipped and replaced by the standard values.
#include <initializer_list>

#include "kernel/stream/streamreader.h"
#include "lighting/rendersettings.h"
#include "lighting/settingsreader.h"

// Steps over a version 0 record by its own inner version word and stores nothing, so the members
// keep what SetDefaults gave them at the start of Load. The skip sizes must add up to the stored
// length, because the stream is left wherever this stops.
void RenderSettings::SkipLegacy(SettingsReader& reader) {
  reader.Skip(32);
  const uint32_t o = reader.U32("legacy.version");
  if (o > 1) {
    reader.Skip(8);
    // Every threshold passed adds 4 bytes, so the order of the list does not change the total:
    // version 6 passes 2, 5 and 4 and skips 12 bytes.
    for (const uint32_t above : {2u, 5u, 6u, 4u, 11u, 14u})
      if (o > above) reader.Skip(4);
    if (o > 9) {
      reader.Skip(28);
      // Only version 10 takes this extra step, so it skips 52 bytes in this group where later
      // versions skip 40.
      if (o < 11) reader.Skip(12);
      reader.Skip(12);
    }
  }
  if (o > 3) {
    uint32_t x = 0;
    // The comparison consumes the word. If it is not the marker, four more bytes follow it and x
    // stays 0, which leaves out the tail below.
    if (reader.U32("legacy.marker") == 0xC0DEC0DEu) {
      x = reader.U32("legacy.blockVersion");
      reader.Skip(4);
      if (x < 2) reader.Skip(4);
    } else {
      reader.Skip(4);
    }
    if (x != 0) {
      reader.Skip(10);
      if (x > 2) reader.Skip(8);
    }
  }
  if (o > 7) {
    if (o > 8) reader.Skip(4);
    reader.Skip(24);
    reader.Skip(36);
  }
  if (o > 12) reader.Skip(12);
  if (o >= 14) reader.Skip(16);
}

// Serves two blocks of the same shape, m_borderBlock and m_screenBorder. The version is read only
// to move past it.
void RenderSettings::LoadBorderBlock(SettingsReader& reader, ScreenBorderSettings& border) {
  reader.U32("border.version");
  border.flags = reader.U32("border.flags");
  border.height = reader.F32("border.height");
  border.color = reader.Color("border.color");
}

void RenderSettings::LoadViewBlock(SettingsReader& reader) {
  const uint32_t b = reader.U32("view.version");
  m_view.farClip = reader.F32("farClip");
  // A field that the block version lacks is absent from the stream, so an unconditional read would
  // shift everything after it. The member then keeps its default.
  if (b > 2) m_view.nearClip = reader.F32("nearClip");
  if (b > 3) m_view.viewScale = reader.F32("viewScale");
  m_view.visibilityPercent = reader.F32("visibilityPercent");
  m_view.distance = reader.F32("distance");
  m_view.extraByteA = reader.U8("extraByteA");
  m_view.extraByteB = reader.U8("extraByteB");
  reader.Skip(2);
  m_view.words[0] = reader.U32("view.word0");
  m_view.words[1] = reader.U32("view.word1");
  // Unlike the clip fields, these two words become 0 below version 2 instead of keeping their
  // defaults.
  m_view.words[2] = b >= 2 ? reader.U32("view.word2") : 0;
  m_view.words[3] = b >= 2 ? reader.U32("view.word3") : 0;
}

void FogSettings::Load(SettingsReader& reader) {
  const uint32_t b = reader.U32("fog.version");
  m_flags = reader.U32("fog.flags");
  m_color = reader.Color("fog.color");
  // Versions below 4 carry extra bytes between the fields, 44 in all for version 1 and 52 for
  // versions 2 and 3.
  if (b < 4) reader.Skip(8);
  m_density = reader.F32("fog.density");
  if (b < 4) reader.Skip(4);
  m_offset = reader.F32("fog.offset");
  if (b < 4) reader.Skip(32);
  if (b > 1) {
    if (b < 4) reader.Skip(8);
    reader.U32("fog.obsolete");
  }
  if (b > 2) {
    m_color2 = reader.Color("fog.color2");
    m_range = reader.F32("fog.range");
  } else {
    // Before version 3 there was one colour and no range, so the second colour and the range are
    // derived from the first colour and the density.
    m_color2 = m_color;
    m_range = m_density;
  }
  if (b > 4) reader.DeferTexture(reader.U32("fog.smogTexture"), &m_smogTexture);
  if (b > 5) {
    m_smogTexScale[0] = reader.F32("m_smogTexScale");
    m_smogTexScale[1] = reader.F32("m_smogTexScale");
  }
  if (b >= 7) m_intensity = reader.F32("fog.intensity");
}

void HdrSettings::Load(SettingsReader& reader) {
  // The lists below follow the stream, not the word numbers, so sorting them would put values into
  // the wrong words. Versions above 5 store 33 words, older ones 30.
  const uint32_t b = reader.U32("hdr.version");
  // Stored order of the words (numbered from 1; word 1 is never stored).
  for (const uint32_t n : {2u, 3u, 4u, 6u, 8u, 10u}) reader.Word(Word(n), "hdr");
  if (b > 5)
    for (const uint32_t n : {7u, 9u, 11u}) reader.Word(Word(n), "hdr");
  reader.Word(Word(12), "hdr");
  for (uint32_t n = 14; n <= 25; ++n) reader.Word(Word(n), "hdr.vectors");
  for (const uint32_t n : {40u, 31u, 43u, 42u, 30u, 5u, 13u}) reader.Word(Word(n), "hdr");
  for (uint32_t n = 26; n <= 29; ++n) reader.Word(Word(n), "t_LuminanceControl");
}

void RenderSettings::LoadEdgeAA(SettingsReader& reader) {
  const uint32_t b = reader.U32("edgeAA.version");
  m_edgeAA.mode = reader.U32("edgeAA.mode");
  m_edgeAA.flags = reader.U32("edgeAA.flags");
  if (b >= 2)
    for (float& p : m_edgeAA.params) p = reader.F32("edgeAA.params");
}

void RenderSettings::LoadMiscBlock(SettingsReader& reader) {
  const uint32_t b = reader.U32("misc.version");
  m_miscBlock.word = reader.U32("misc.word");
  if (b <= 1)
    reader.Skip(8);
  else
    reader.Word(&m_miscBlock.values[0], "misc.value1");
  if (b >= 3) {
    reader.Word(&m_miscBlock.values[1], "misc.value2");
    reader.Word(&m_miscBlock.values[2], "misc.value3");
  }
}

void RenderSettings::LoadSkyBlock(SettingsReader& reader) {
  // A zero word stands for a block without its own version.
  const uint32_t w = reader.U32("sky.word");
  if (w != 0) m_skyVersion = reader.U32("sky.version");
  m_sky.Read(reader, w != 0 ? m_skyVersion : 0);
}

void RenderSettings::LoadMaterialOption(SettingsReader& reader) {
  reader.U32("materialOption.version");
  m_materialOption = reader.U32("materialOption");
}

bool RenderSettings::Load(StreamReader& stream, uint32_t* version, zev::TextureSourceInterface* textures) {
  // Defaults come first because a version-gated field that is not read has to end up with its
  // standard value.
  SetDefaults();
  UseTextureSource(textures);
  SettingsReader reader(stream, textures);
  const uint32_t v = reader.U32("version");
  *version = v;
  if (v == 0) {
    SkipLegacy(reader);
  } else {
    m_headerByte = reader.U8("headerByte");
    m_priority = reader.U8("priority");
    if (v > 17) m_rank = reader.U8("rank");
    m_viewMask = reader.U8("viewMask");
    m_reservedMask = reader.U8("reservedMask");
    m_backColor = reader.Color("backColor");
    m_color1 = reader.Color("color1");
    m_color2 = reader.Color("color2");
    if (v > 16) m_noLocalLights = reader.U8("noLocalLights") != 0;
    if (v > 18) {
      m_lightScale = reader.F32("lightScale");
      m_envLightScale = reader.F32("envLightScale");
      m_lightTint = reader.Color("lightTint");
    }
    if (v > 20)
      for (float& f : m_lightFactors) {
        f = reader.F32("lightFactors");
        // Versions 21 and 22 stored factors above 1 that were never meant.
        if (v < 23 && f > 1.0f) f = 1.0f;
      }
    LoadBorderBlock(reader, m_borderBlock);
    LoadViewBlock(reader);
    m_fog.Load(reader);
    m_hdr.Load(reader);
    LoadEdgeAA(reader);
    LoadMiscBlock(reader);
    // Nothing here is kept, but the length varies: version 1 with a count of 1 takes 16 bytes,
    // version 7 with a count of 2 takes 80.
    if (v < 8) {
      const uint32_t c = reader.U32("obsolete.count");
      reader.Skip(4);
      if (c > 1) reader.Skip(4);
      reader.Skip(8);
      if (v > 1) reader.Skip(32 + 20);
      if (v > 2) reader.Skip(8);
    }
    if (v >= 4) {
      bool on = false;
      m_postProcess.Load(reader, &on);
      m_postProcessOn = on ? 1 : 0;
    }
    if (v >= 6) {
      const uint32_t x = reader.U32("slotMask");
      // Before version 16 the upper half of the mask sat one bit higher. Bit 16 is dropped and
      // bits 17 to 31 move down by one, so 0x00020001 becomes 0x00010001.
      m_slotMask = v < 16 ? ((x >> 1) & 0x7FFF0000u) | (x & 0xFFFFu) : x;
    } else {
      m_slotMask = kAllSlots;
    }
    if (v > 6) {
      m_blendInTime = reader.F32("blendInTime");
      m_blendOutTime = reader.F32("blendOutTime");
    }
    if (v > 13) LoadSkyBlock(reader);
    if (v > 14) LoadMaterialOption(reader);
    if (v > 21) LoadBorderBlock(reader, m_screenBorder);
    // This also applies to the kAllSlots mask given to versions below 6, so it has to come after
    // both branches above.
    if (v < 20) m_slotMask &= ~(1u << 28);
    // A stored record never supplies the HDR slot.
    m_slotMask &= ~(1u << kHdrSlot);
  }
  if (!reader.Ok()) {
    // A failed read may leave some members filled, so all go back to the defaults and no texture
    // request is issued. The version word has already been handed to the caller.
    SetDefaults();
    return false;
  }
  reader.IssueRequests();
  return true;
}
