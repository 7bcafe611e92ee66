// Writes the demo data folder: "<folder>/Data" with "data.inf", Gen (the
// configuration text as its root key, the world group, the script
// universe's model, the text bank with its font and the sound engine's
// mix, micros, waves, items and bank), a Video container with the boot
// sequence's clips, SndStream
// with the streamed ambience, "SoundHeaders.bin", and the group's world
// with a few objects, the first one carrying the sound kit over the demo
// bank and a script instance whose track plays the bank's two items
// through the kit and shows a text line once the world runs, and a
// three-bone skeleton that plays the configuration's idle, and two
// stored visuals (a ground plane and a box with a colour layer), a data
// stock and a mailbox on the first object and a network and a grid in the
// world's modifier list (the script posts a message and searches the
// network once), with the world's render parameters, which switch bloom,
// edge smoothing, a warm colour remap (its curves stored beside them), a
// faint film noise, vignetting and a screen border on, and a sound
// network over two areas on an object of its own with a kit and a script
// (demosoundnetwork.h). Given the
// game's folder too, it adds there the effect files the demo draws with
// that the folder's "Shaders" tree does not have yet.
//
// The font's letters are a real typeface (DejaVu Sans Mono, of the Debian
// package fonts-dejavu-core) rasterised with FreeType into the font's
// 8 x 8 cells (hinted, one bit deep); the same coverage goes to "Data/demo-font.pgm" (a binary
// greymap of the font texture), which the end-to-end test reads the frame's
// text against.
//
//   make_demo_data <folder> [<game folder>]
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <string>

#include "testsupport/sound/demosound.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"

namespace {

constexpr char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Pixels per em: the face's capitals and ascenders fit the cell's upper
// seven rows, descenders reach into the last one.
constexpr FT_UInt kPixelsPerEm = 8;
constexpr int kBaseline = 6;  // the row the letters stand on

// Rasterises the printable ASCII letters into the atlas; false (with a
// message naming the file) when the face cannot be read.
bool RasteriseFont(const char* path, vazizirtest::DemoFontAtlas* atlas) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "make_demo_data: FreeType does not start\n");
    return false;
  }
  FT_Face face = nullptr;
  bool ok = FT_New_Face(library, path, 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, kPixelsPerEm) == 0;
  if (!ok) std::fprintf(stderr, "make_demo_data: cannot read the font %s (package fonts-dejavu-core)\n", path);
  constexpr int kCell = static_cast<int>(vazizirtest::kDemoGlyphPixels);
  constexpr int kPerRow = vazizirtest::kDemoFontWidth / kCell;
  atlas->m_Coverage.assign(size_t{vazizirtest::kDemoFontWidth} * vazizirtest::kDemoFontHeight, 0);
  for (FT_ULong c = 33; ok && c < 127; ++c) {
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
      std::fprintf(stderr, "make_demo_data: the font %s has no letter %c\n", path, static_cast<char>(c));
      ok = false;
      break;
    }
    const FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    const int cellX = static_cast<int>(c % kPerRow) * kCell, cellY = static_cast<int>(c / kPerRow) * kCell;
    // Centred across the cell by its advance; on the baseline.
    const int advance = static_cast<int>(glyph->advance.x >> 6);
    const int left = (kCell - advance) / 2 + glyph->bitmap_left, top = kBaseline - glyph->bitmap_top;
    for (int y = 0; y < static_cast<int>(bitmap.rows); ++y)
      for (int x = 0; x < static_cast<int>(bitmap.width); ++x) {
        const int ax = left + x, ay = top + y;
        if (ax < 0 || ay < 0 || ax >= kCell || ay >= kCell) continue;
        // Hinted to whole texels and one bit deep: the cells are drawn
        // two or more screen pixels to a texel, where grey edges would blur.
        const uint8_t* row = bitmap.buffer + y * bitmap.pitch;
        const uint8_t value = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
        uint8_t& texel = atlas->m_Coverage[static_cast<size_t>(cellY + ay) * vazizirtest::kDemoFontWidth + cellX + ax];
        texel = std::max(texel, value);
      }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

bool WriteGreymap(const std::string& path, const vazizirtest::DemoFontAtlas& atlas) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%u %u\n255\n", unsigned{vazizirtest::kDemoFontWidth}, unsigned{vazizirtest::kDemoFontHeight});
  const bool ok = std::fwrite(atlas.m_Coverage.data(), 1, atlas.m_Coverage.size(), f) == atlas.m_Coverage.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [<game folder>]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    uint32_t written = 0;
    if (!vazizirtest::WriteDemoShaders(argv[2], &written)) {
      std::fprintf(stderr, "make_demo_data: cannot write %s/Shaders\n", argv[2]);
      return 1;
    }
    if (written) std::printf("Wrote %u effect files under %s/Shaders\n", written, argv[2]);
  }
  vazizirtest::DemoFontAtlas font;
  if (!RasteriseFont(kFontFile, &font)) return 1;
  vazizirtest::DemoData demo;
  soundwriters::DemoSound sound;
  const std::string greymap = std::string(argv[1]) + "/Data/demo-font.pgm";
  if (!soundwriters::WriteDemoDataWithSound(argv[1], &demo, &sound, &font) || !WriteGreymap(greymap, font)) {
    std::fprintf(stderr, "make_demo_data: cannot write %s/Data\n", argv[1]);
    return 1;
  }
  // The group key is the start world a run asks for (MORVAN_START_WORLD).
  std::printf("Wrote %s/Data: world group 0x%08X, world 0x%08X, %zu objects, script universe 0x%08X, text bank 0x%08X, sound bank 0x%08X, visuals 0x%08X 0x%08X\n",
              argv[1], demo.m_GroupKey, demo.m_WorldKey, demo.m_ObjectKeys.size(), demo.m_UniverseKey,
              demo.m_TextBankKey, sound.m_Bank, demo.m_GroundKey, demo.m_BoxKey);
  return 0;
}
