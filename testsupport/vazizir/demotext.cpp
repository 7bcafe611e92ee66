// The demo data's text bank and effect tree.
#include "testsupport/vazizir/demotext.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace vazizirtest {

namespace {

using testsupport::ResourceFileWriter;

constexpr uint32_t kDemoTextureVersion = 19;
constexpr uint32_t kDemoPixelDataFlag = 0x1;
constexpr uint32_t kDemoGeneratedFlag = 0x8;
constexpr uint32_t kDemoViewPointSource = 2;
constexpr uint32_t kDemoViewPointSourceVersion = 1;
constexpr uint8_t kDemoArgbFormat = 0;  // A8R8G8B8
constexpr uint32_t kDemoGlyphsPerRow = kDemoFontWidth / kDemoGlyphPixels;

bool ReadDemoShaderFile(const std::filesystem::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool DemoGlyphIsDrawn(uint32_t c) { return c > 32 && c < 127; }

// The part of a texture description before its render source: the flags,
// size, format and address modes (0 clamps, 1 wraps), the font (0: none),
// one mip level, and the reserved bytes (with the pixel data's own when it
// has pixel data).
void DemoTextureHead(ResourceFileWriter& w, uint32_t flags, uint16_t width, uint16_t height, uint32_t fontKey,
                     uint8_t address) {
  const uint8_t filterAndKind[2] = {1, 0};
  w.U32(flags).Bytes(filterAndKind, 2);
  w.U16(width).U16(height);
  // format, byte, 2 skipped, address U, V
  const uint8_t formatAndReserved[6] = {kDemoArgbFormat, 0, 0, 0, address, address};
  w.Bytes(formatAndReserved, sizeof formatAndReserved);
  w.U32(fontKey).U32(0).U16(1);  // font, resource word, one mip level
  const uint8_t skipped[16 + 4 + 5] = {};
  w.Bytes(skipped, (flags & kDemoPixelDataFlag) ? sizeof skipped : 16 + 4);
}

// The part after it: colour scale 1 and offset 0, and the pixel data's key.
void DemoTextureTail(ResourceFileWriter& w, uint32_t dataKey) {
  for (float f : {1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}) w.F32(f);
  w.U32(dataKey);
}

// A texture description: pixel data and font (0: none) named by key.
std::vector<uint8_t> DemoTextureDescription(uint16_t width, uint16_t height, uint32_t fontKey, uint32_t dataKey,
                                            uint8_t address = 0) {
  ResourceFileWriter w(0, kDemoTextureVersion);
  DemoTextureHead(w, kDemoPixelDataFlag, width, height, fontKey, address);
  DemoTextureTail(w, dataKey);
  return w.Build();
}

// One level of A8R8G8B8 texels, top row first, from texel(x, y).
template <class Texel>
std::vector<uint8_t> DemoPixelData(uint16_t width, uint16_t height, Texel texel) {
  ResourceFileWriter w(0, 1);
  w.U32(2);
  const uint8_t head[6] = {kDemoArgbFormat, 1, 0, 0, 0, 1};  // format, levels, flags, usage, skipped, slices
  w.Bytes(head, sizeof head);
  w.U16(width).U16(height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) w.U32(texel(x, y));
  return w.Build();
}

std::vector<uint8_t> DemoFontTexture(const DemoTextKeys& keys) {
  return DemoTextureDescription(kDemoFontWidth, kDemoFontHeight, keys.m_Font, keys.m_TextureData);
}

// Each drawn glyph's cell is white in its upper rows inside a one-texel
// transparent border; with an atlas, each texel is white with its
// coverage as its alpha (the sprite material blends by it).
std::vector<uint8_t> DemoFontPixels(const DemoFontAtlas* atlas) {
  if (atlas)
    return DemoPixelData(kDemoFontWidth, kDemoFontHeight, [atlas](uint32_t x, uint32_t y) {
      const uint32_t a = atlas->m_Coverage[static_cast<size_t>(y) * kDemoFontWidth + x];
      return a ? (a << 24) | 0xFFFFFFu : 0u;
    });
  return DemoPixelData(kDemoFontWidth, kDemoFontHeight, [](uint32_t x, uint32_t y) {
    const uint32_t c = (y / kDemoGlyphPixels) * kDemoGlyphsPerRow + x / kDemoGlyphPixels;
    const uint32_t cx = x % kDemoGlyphPixels, cy = y % kDemoGlyphPixels;
    const bool inside = cx > 0 && cy > 0 && cx < kDemoGlyphPixels - 1 && cy <= kDemoGlyphLitRows;
    return DemoGlyphIsDrawn(c) && inside ? 0xFFFFFFFFu : 0u;
  });
}

// The glyph table: one rectangle per character of the texture's 128.
std::vector<uint8_t> DemoFontTable() {
  ResourceFileWriter w(0, 1);
  const float cellU = static_cast<float>(kDemoGlyphPixels) / kDemoFontWidth;
  const float cellV = static_cast<float>(kDemoGlyphPixels) / kDemoFontHeight;
  for (uint16_t c = 0; c < kDemoGlyphsPerRow * (kDemoFontHeight / kDemoGlyphPixels); ++c) {
    const float u = static_cast<float>(c % kDemoGlyphsPerRow) * cellU;
    const float v = static_cast<float>(c / kDemoGlyphsPerRow) * cellV;
    w.U16(c).F32(u).F32(u + cellU).F32(v).F32(v + cellV);
  }
  return w.Build();
}

}  // namespace

std::vector<FileSpec> DemoTextBankFiles(const DemoTextKeys& keys, const DemoFontAtlas* atlas) {
  if (atlas && atlas->m_Coverage.size() != size_t{kDemoFontWidth} * kDemoFontHeight) atlas = nullptr;
  testsupport::StoredMaterial sprite;
  sprite.className = "Zev_material_SimpleSprite";
  sprite.renderState = 0;
  sprite.sprite.texture0 = keys.m_Texture;
  testsupport::StoredGroup group;
  group.materials = {sprite};
  testsupport::StoredList list;
  list.count = 1;
  list.groupKeys = {keys.m_Group};
  return {
      {keys.m_List, "text.mtl", testsupport::WriteListResource(list)},
      {keys.m_Group, "text_font.mtg", testsupport::WriteGroupResource(group)},
      {keys.m_Texture, "font.tex", DemoFontTexture(keys)},
      {keys.m_TextureData, "font.txd", DemoFontPixels(atlas)},
      {keys.m_Font, "font.fnt", DemoFontTable()},
  };
}

std::vector<FileSpec> DemoPlainTextureFiles(uint32_t textureKey, uint32_t dataKey, uint16_t width, uint16_t height,
                                            uint32_t argb, const std::string& name) {
  return DemoTextureFiles(textureKey, dataKey, width, height, [argb](uint32_t, uint32_t) { return argb; }, name);
}

std::vector<FileSpec> DemoTextureFiles(uint32_t textureKey, uint32_t dataKey, uint16_t width, uint16_t height,
                                       const std::function<uint32_t(uint32_t, uint32_t)>& texel,
                                       const std::string& name) {
  return {{textureKey, name + ".tex", DemoTextureDescription(width, height, 0, dataKey)},
          {dataKey, name + ".txd", DemoPixelData(width, height, texel)}};
}

std::vector<FileSpec> DemoQuarteredTextureFiles(uint32_t textureKey, uint32_t dataKey, uint16_t size,
                                                const uint32_t (&quarters)[4], const std::string& name) {
  const uint32_t half = size / 2u;
  auto texel = [&quarters, half](uint32_t x, uint32_t y) { return quarters[(y < half ? 0 : 2) + (x < half ? 0 : 1)]; };
  return {{textureKey, name + ".tex", DemoTextureDescription(size, size, 0, dataKey, 1)},
          {dataKey, name + ".txd", DemoPixelData(size, size, texel)}};
}

std::vector<uint8_t> DemoViewpointTexture(uint16_t width, uint16_t height, int32_t viewpoint) {
  ResourceFileWriter w(0, kDemoTextureVersion);
  DemoTextureHead(w, kDemoGeneratedFlag, width, height, 0, 0);
  w.U32(kDemoViewPointSource).U32(kDemoViewPointSourceVersion).U32(static_cast<uint32_t>(viewpoint));
  DemoTextureTail(w, 0xFFFFFFFFu);
  return w.Build();
}

bool WriteDemoShaders(const std::string& gameFolder, uint32_t* written) {
  uint32_t count = 0;
  bool ok = true;
  const std::filesystem::path tree = std::filesystem::path(gameFolder) / "Shaders";
  std::error_code error;
  // A tree that holds the stamp is one these writers made: its files are
  // brought up to date with the content built into this program, so a game
  // folder that outlives a change of the demo effects draws with the new
  // ones. A tree without the stamp is someone's own and keeps its files.
  const std::filesystem::path stamp = tree / kDemoShaderStampName;
  const bool ours = !std::filesystem::exists(tree, error) || std::filesystem::exists(stamp, error);
  std::vector<DemoShaderFile> files = DemoShaderFiles();
  files.insert(files.end(), DemoDefineFiles().begin(), DemoDefineFiles().end());
  for (const DemoShaderFile& file : files) {
    const std::filesystem::path path = tree / file.m_Path;
    const std::string text = file.m_Text;
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    if (std::filesystem::exists(path, error)) {
      std::vector<uint8_t> present;
      if (!ours || (ReadDemoShaderFile(path, &present) && present == bytes)) continue;
    }
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || !WriteFileBytes(path.string(), bytes)) {
      ok = false;
      continue;
    }
    ++count;
  }
  static constexpr char kStampText[] = "Made by the demo data writers: its effect files are refreshed on each write.\n";
  if (ours && ok && !WriteFileBytes(stamp.string(), std::vector<uint8_t>(kStampText, kStampText + sizeof kStampText - 1)))
    ok = false;
  if (written) *written = count;
  return ok;
}

}  // namespace vazizirtest
