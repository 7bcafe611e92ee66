#pragma once
// The demo data's text: the text bank (a material list of one sprite
// material on a font texture, with the texture's pixel data and its glyph
// table) and the minimal effect tree the game draws text with. Both are
// written by the demo-data tool and read back by the game's start-up test.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/vazizir/vazizirwriter.h"

namespace vazizirtest {

// The font: 8 x 8 glyph cells, 16 to a row, on a 128 x 64 texture; the
// printable ASCII characters (33 to 126) fill the upper half of their cell
// inside a one-texel border (texel rows 1 to kDemoGlyphLitRows), so a line
// of text shows as a row of blocks that hang from the line's top; a glyph
// drawn upside down sits on its bottom instead.
inline constexpr uint16_t kDemoFontWidth = 128;
inline constexpr uint16_t kDemoFontHeight = 64;
inline constexpr uint32_t kDemoGlyphPixels = 8;
inline constexpr uint32_t kDemoGlyphLitRows = 3;

// A face rasterised into the font's cells instead of the blocks: one
// coverage byte (0 to 255) per texel of the kDemoFontWidth x
// kDemoFontHeight texture, the top row first, character c in cell c (16
// to a row). The texture then holds white at that coverage.
struct DemoFontAtlas {
  std::vector<uint8_t> m_Coverage;
};

struct DemoTextKeys {
  uint32_t m_List = 0;
  uint32_t m_Group = 0;
  uint32_t m_Texture = 0;
  uint32_t m_TextureData = 0;
  uint32_t m_Font = 0;
};

// The bank's resources, ready to go into a container; with an atlas
// (of the full size) its letters instead of the blocks.
std::vector<FileSpec> DemoTextBankFiles(const DemoTextKeys& keys, const DemoFontAtlas* atlas = nullptr);
// A texture of one A8R8G8B8 level, every texel the colour given: its
// description ("<name>.tex") and pixel data ("<name>.txd").
std::vector<FileSpec> DemoPlainTextureFiles(uint32_t textureKey, uint32_t dataKey, uint16_t width, uint16_t height,
                                            uint32_t argb, const std::string& name);
// A texture of one A8R8G8B8 level, texel(x, y) for each texel (the top row
// first): its description ("<name>.tex") and pixel data ("<name>.txd").
std::vector<FileSpec> DemoTextureFiles(uint32_t textureKey, uint32_t dataKey, uint16_t width, uint16_t height,
                                       const std::function<uint32_t(uint32_t, uint32_t)>& texel,
                                       const std::string& name);
// A square wrapping texture of one A8R8G8B8 level in four quarters:
// top left, top right, bottom left, bottom right (the top row first).
std::vector<FileSpec> DemoQuarteredTextureFiles(uint32_t textureKey, uint32_t dataKey, uint16_t size,
                                                const uint32_t (&quarters)[4], const std::string& name);
// A texture a viewpoint draws into: its description alone, of the size
// given, with no pixel data and a "ViewPoint" render source for the
// viewpoint number given.
std::vector<uint8_t> DemoViewpointTexture(uint16_t width, uint16_t height, int32_t viewpoint);

// The effect sources the demo draws with, relative to the "Shaders" folder
// (demoeffects.cpp): the sprite material's effect (techniques
// "tech_Transparency_Sprite" and "tech_Transparency_SpriteBLD") and the
// techniques the renderer binds on its main road: "system/system.fx" (clears,
// depth copy, debug text), "system/default.fx", "core/utils.fx" (copy,
// multiply, fill, stencil quads, background fill, depth and normal
// helpers), "material/G0/basic_Rendering.fx", and the geometry effects
// "core/zPrepass.fx", "lighting/shadowMap.fx" and "material/basicOpaque.fx".
// What every geometry effect of ours starts with: the world-view-projection
// matrix (c0..c3) and Unpack, the object-space position of a vertex
// (USE_COMPRESSED_POS: packed as four integers, x, y and z times w, the
// position's magnitude, scaled by c54.w and moved by c54.xyz).
// With USE_INSTANCING the world-view-projection is the view-projection
// alone and each instance's transform rows arrive in TEXCOORD3..5 (the
// instance block): a vertex shader names INSTANCE_ROWS after its inputs
// and places its position with PLACE.
// A skinned vertex (USE_GEOM1) is moved by its bones first: the bone
// palette is the vertex texture at s0, three texels (the rows of a 3 x 4
// matrix) per entry; the draw's constant (u of the first texel, v of the
// row, texel width, entries) is in c102, or after the 45 registers of the
// lights' block for a forward-drawn instance (c147): the texel width,
// 1/1024, tells which. With USE_GEOM2 a vertex has two bones (BLENDWEIGHT0:
// the first weight in 0..255, its complement, the two entries), else up to
// four (BLENDWEIGHT0 the weights, BLENDWEIGHT1 the entries).
#define TARSK_DEMO_GEOMETRY_HEAD \
  "float4x4 g_WorldViewProjection : register(c0);\n" \
  "float4 g_PackFrame : register(c54);\n" \
  "float3 Unpack(float4 position) {\n" \
  "#ifdef USE_COMPRESSED_POS\n" \
  "  return position.xyz * position.w * g_PackFrame.w + g_PackFrame.xyz;\n" \
  "#else\n" \
  "  return position.xyz;\n" \
  "#endif\n" \
  "}\n" \
  "#ifdef USE_GEOM1\n" \
  "sampler2D s_SkinPalette : register(s0);\n" \
  "float4 g_SkinPlaces[46] : register(c102);\n" \
  "float4 SkinPlace() {\n" \
  "  float4 k = g_SkinPlaces[0];\n" \
  "  return abs(k.z * 1024 - 1) < 0.001 ? k : g_SkinPlaces[45];\n" \
  "}\n" \
  "float3 SkinBy(float3 q, float entry, float4 k) {\n" \
  "  float u = k.x + entry * 3 * k.z;\n" \
  "  float4 h = float4(q, 1);\n" \
  "  return float3(dot(h, tex2Dlod(s_SkinPalette, float4(u, k.y, 0, 0))),\n" \
  "                dot(h, tex2Dlod(s_SkinPalette, float4(u + k.z, k.y, 0, 0))),\n" \
  "                dot(h, tex2Dlod(s_SkinPalette, float4(u + 2 * k.z, k.y, 0, 0))));\n" \
  "}\n" \
  "#ifdef USE_GEOM2\n" \
  "#define SKIN_INPUTS , float4 skin : BLENDWEIGHT0\n" \
  "float3 Skin(float3 q, float4 s) {\n" \
  "  float4 k = SkinPlace();\n" \
  "  float w = s.x / 255;\n" \
  "  return SkinBy(q, s.z, k) * w + SkinBy(q, s.w, k) * (1 - w);\n" \
  "}\n" \
  "#define SKIN(q) Skin(q, skin)\n" \
  "#else\n" \
  "#define SKIN_INPUTS , float4 skinWeights : BLENDWEIGHT0, float4 skinEntries : BLENDWEIGHT1\n" \
  "float3 Skin(float3 q, float4 w, float4 e) {\n" \
  "  float4 k = SkinPlace();\n" \
  "  return SkinBy(q, e.x, k) * w.x + SkinBy(q, e.y, k) * w.y + SkinBy(q, e.z, k) * w.z + SkinBy(q, e.w, k) * w.w;\n" \
  "}\n" \
  "#define SKIN(q) Skin(q, skinWeights, skinEntries)\n" \
  "#endif\n" \
  "#else\n" \
  "#define SKIN_INPUTS\n" \
  "#define SKIN(q) (q)\n" \
  "#endif\n" \
  "#ifdef USE_INSTANCING\n" \
  "#define INSTANCE_ROWS SKIN_INPUTS, float4 row0 : TEXCOORD3, float4 row1 : TEXCOORD4, float4 row2 : TEXCOORD5\n" \
  "#define PLACE(q) float3(dot(float4(SKIN(q), 1), row0), dot(float4(SKIN(q), 1), row1), dot(float4(SKIN(q), 1), row2))\n" \
  "#else\n" \
  "#define INSTANCE_ROWS SKIN_INPUTS\n" \
  "#define PLACE(q) SKIN(q)\n" \
  "#endif\n"

// The screen quad as in "core/utils.fx" (c236..c238), with the screen ray
// (c235: view x/z and y/z from the quad's coordinates).
#define TARSK_DEMO_SCREEN_QUAD                                                      \
  "float4 g_ScreenRay : register(c235);\n"                                          \
  "float4 g_QuadTexture : register(c236);\n"                                        \
  "float4 g_QuadPlace : register(c237);\n"                                          \
  "float4 g_QuadDepth : register(c238);\n"                                          \
  "struct ScreenPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 ray : TEXCOORD1; };\n" \
  "ScreenPixel VS_Screen(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"    \
  "  ScreenPixel o;\n"                                                              \
  "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"                   \
  "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"            \
  "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"                            \
  "  o.ray = o.uv * g_ScreenRay.xy + g_ScreenRay.zw;\n"                             \
  "  return o;\n"                                                                   \
  "}\n"

struct DemoShaderFile {
  const char* m_Path;
  const char* m_Text;
};
const std::vector<DemoShaderFile>& DemoShaderFiles();
// The materials' own effects (materialeffects.cpp), part of the list above:
// "postprocess/LDRBloom_3DPass.fx" ("tech_RenderBloom3D", "tech_RenderMask"),
// "postprocess/refraction_3DPass.fx" ("tech_Refraction").
const std::vector<DemoShaderFile>& MaterialShaderFiles();
// The light pass and the post-process chain (postfxeffects.cpp), part of
// the list above: "lighting/deferredLight.fx",
// "postprocess/postprocess_main.fx", "postprocess/postprocess_downscale.fx",
// "postprocess/postprocess_utils.fx", "postprocess/postprocess_bloom.fx" and
// "lighting/ambientOcclusion.fx".
const std::vector<DemoShaderFile>& PostFxShaderFiles();
// The texture projectors' pass (projectoreffects.cpp), part of the list
// above: "core/textureProjection.fx".
const std::vector<DemoShaderFile>& ProjectorShaderFiles();
// The effect materials (particleeffects.cpp), part of the list above:
// "material/sphericalBillboard.fx", "material/GPUSprite.fx",
// "material/ProjectorMaterial.fx", "flumbits/basic.fx",
// "flumbits/SfxMat.fx" and "flumbits/smog.fx".
const std::vector<DemoShaderFile>& EffectMaterialShaderFiles();
// The light shafts (shafteffects.cpp), part of the list above:
// "lighting/lightShaft.fx" (its blur).
const std::vector<DemoShaderFile>& ShaftShaderFiles();
// The lens flares (flareeffects.cpp), part of the list above:
// "lighting/lensFlare.fx".
const std::vector<DemoShaderFile>& FlareShaderFiles();
// The ocean (oceaneffects.cpp), part of the list above: "material/ocean.fx".
const std::vector<DemoShaderFile>& OceanShaderFiles();

// The global define tables of the demo's shader tree, "VS_defines.txt" and
// "PS_defines.txt": the baked-lighting switches the geometry effects read
// (lightmaps, directional lightmaps, light probes, colour layers), each
// with one mask bit above the effects' own defines.
const std::vector<DemoShaderFile>& DemoDefineFiles();

// Writes the demo effect files and the define tables under
// "<gameFolder>/Shaders". A tree these
// writers made (it holds the stamp file) is brought up to date: missing or
// changed files are written again. In a tree without the stamp (a real
// effect tree) only missing files are added. False when a file cannot be
// written; *written (when given) counts the files written.
inline constexpr char kDemoShaderStampName[] = "demo-effects.stamp";
bool WriteDemoShaders(const std::string& gameFolder, uint32_t* written = nullptr);

}  // namespace vazizirtest
