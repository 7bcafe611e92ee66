// The demo's effect files, read the way the renderer's effect system reads
// them (techniques with their entry points, permutation defines), compile
// through the real shader compiler with every permutation the renderer
// binds on its main road.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "d3d9/d3dx9.h"
#include "device/effectdescription.h"
#include "device/effectsources.h"
#include "testsupport/vazizir/demotext.h"
#include "win32/thread.h"

namespace {

// One effect as the effect description sees it.
struct ScannedEffect {
  // The source as handed in, comments included; the scan works on a stripped copy, while the
  // compiler is given this text.
  std::string text;
  // A technique name that occurs twice keeps the entry points of its last occurrence, because the
  // scan assigns into the map.
  std::map<std::string, std::pair<std::string, std::string>> techniques;  // name -> vertex, pixel entry
  // The tests look their defines up here before compiling, since a misspelled define would raise
  // no compile error: the preprocessor accepts a macro that the source does not mention.
  std::set<std::string> defines;
};

// Reads one effect text into plain strings and sets that outlive the scanner. The source must be
// zero-terminated.
ScannedEffect Scan(const char* source) {
  ScannedEffect out;
  // The comment stripper edits its text in place, so it gets a writable copy. The extra byte in
  // the length carries the terminating zero along.
  std::vector<char> text(source, source + std::strlen(source) + 1);
  zev::StripComments(text.data());
  out.text = source;
  zev::EffectEntry entry{};
  entry.ScanTechniques(text.data());
  entry.ScanDefines(text.data(), nullptr);
  for (uint32_t i = 0; i < entry.m_Techniques.Count(); ++i) {
    const zev::TechniqueEntry& t = entry.m_Techniques[i];
    // Assigning to strings copies the names, so nothing in the result points into the entry or the
    // local text buffer once the function returns.
    out.techniques[t.mp_Name] = {t.mp_VertexShader, t.mp_PixelShader};
  }
  for (uint32_t i = 0; i < entry.m_Defines.Count(); ++i) out.defines.insert(entry.m_Defines[i].mp_Name);
  // The entry's lists are released only after both loops have copied what they need; moving this
  // up would leave the loops reading released lists.
  entry.Release();
  return out;
}

// What one stage's compile gave back. The GLSL stays empty if there was no code buffer or no
// version line in it, and a test that looks for a text in it then fails.
struct Result {
  // Starts as a failure, so a result that no compile has filled in can't pass for a success.
  d3d9::HRESULT hr = d3d9::E_FAIL;
  std::string glsl;
  // The compiler's messages, copied whenever it hands out an error buffer, whatever the return
  // code; the tests print them when a compile check fails.
  std::string errors;
};

// Compiles as the renderer does: the permutation's defines set to 1, then
// the platform's own defines.
Result Compile(const std::string& source, const std::string& entry, const char* profile,
               const std::vector<std::string>& defines) {
  // The macros hold bare pointers into the caller's strings, so the defines must stay alive and
  // unchanged until the compile call returns.
  std::vector<d3d9::D3DXMACRO> list;
  for (const std::string& d : defines) list.push_back({d.c_str(), "1"});
  list.push_back({"GRD_DX9", "1"});
  list.push_back({"_PC_", "1"});
  // The compiler gets no macro count; it stops at this entry of two null pointers, which therefore
  // has to stay last.
  list.push_back({nullptr, nullptr});
  // Both buffers start as null so that the checks after the call can tell which of them the
  // compiler handed out.
  d3d9::ID3DXBuffer* code = nullptr;
  d3d9::ID3DXBuffer* errors = nullptr;
  Result r;
  // The length is passed explicitly and leaves out the terminating zero. No include handler is
  // given and no constant table is asked for, hence the null arguments.
  r.hr = d3d9::D3DXCompileShader(source.c_str(), static_cast<d3d9::UINT>(source.size()), list.data(), nullptr,
                                 entry.c_str(), profile,
                                 d3d9::D3DXSHADER_PACKMATRIX_COLUMNMAJOR | d3d9::D3DXSHADER_OPTIMIZATION_LEVEL3, &code,
                                 &errors, nullptr);
  if (code) {
    // The GLSL block's text, found by the stage's main function.
    const char* bytes = static_cast<const char*>(code->GetBufferPointer());
    // Built with an explicit size because the buffer is binary: a string made from the pointer
    // alone would end at the first zero byte, possibly well before the GLSL.
    const std::string all(bytes, code->GetBufferSize());
    const size_t at = all.find("#version");
    // Cuts from the version line up to the next zero byte. With the line at byte 40 and the zero
    // at byte 100, 60 characters are kept. If no zero follows, the huge length is clamped by
    // substr and the text runs to the end of the buffer.
    if (at != std::string::npos) r.glsl = all.substr(at, all.find('\0', at) - at);
    // The buffer belongs to the caller and is released once; the string copies above keep the text
    // afterwards.
    code->Release();
  }
  if (errors) {
    r.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return r;
}

// One pair of shaders to compile and what to look for in the output. The two stages are compiled
// separately, each with its own defines, so a row can combine switches that concern different
// stages.
struct Permutation {
  // The effect's path exactly as the demo shader list spells it; the test uses it as the key for
  // finding the scanned effect.
  const char* file;
  // Must match a technique name found by the scan; the entry points are taken from there and are
  // not repeated in the rows.
  const char* technique;
  std::vector<std::string> vertexDefines, pixelDefines;
  // Searched for as plain substrings. An empty list asks for no particular text, so such a row
  // checks just that the stage compiles and that the two stages fit together.
  std::vector<std::string> vertexHas, pixelHas;  // texts each stage's GLSL contains
};

// The defines of the first count targets; target 0 is always written, so
// the content does not test USE_MRT0 and the renderer's mask holds no bit
// for it.
std::vector<std::string> Targets(int count) {
  // Targets(1) is empty, and Targets(3) gives USE_MRT1 and USE_MRT2, so the highest output
  // expected with it is out_COLOR2.
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back("USE_MRT" + std::to_string(i));
  return out;
}

// Builds the table that the first test walks through. That test also demands at least one row for
// every technique found in the demo effects, so adding a technique to the content means adding a
// row here. The file and technique pointers refer to string literals, which lets the rows outlive
// this function.
std::vector<Permutation> RendererPermutations() {
  // Each row reads: file, technique, vertex defines, pixel defines, vertex texts, pixel texts. The
  // two define lists, like the two text lists, have the same type, so swapping them compiles
  // without complaint and tests the wrong stage.
  std::vector<Permutation> p = {
      {"material/simpleSprite.fx", "tech_Transparency_Sprite", {}, {}, {"in_TEXCOORD0", "in_COLOR0"},
       {"texture(tarsk_s0", "tarsk_ps_b_r[0]"}},
      {"material/simpleSprite.fx", "tech_Transparency_Sprite", {"USE_UV_TRANSFORM"}, {}, {"offset = 752"}, {}},
      {"material/simpleSprite.fx", "tech_Transparency_SpriteBLD", {}, {}, {}, {"texture(tarsk_s0"}},
      {"system/system.fx", "tech_ZCopy", {}, {}, {"in_POSITION0"}, {"gl_FragDepth"}},
      {"system/system.fx", "tech_ZCopy", {}, {"USE_PACKED_Z"}, {}, {"gl_FragDepth"}},
      {"system/system.fx", "tech_ZCopy", {}, {"USE_PERSPECTIVE_Z"}, {}, {"gl_FragDepth", "uniform tarsk_ps_c"}},
      {"system/system.fx", "tech_debug_text", {}, {}, {"in_COLOR1", "v_COLOR1"}, {"texture(tarsk_s0"}},
      {"system/default.fx", "Tech_DrawColouredQuad", {}, {}, {"offset = 3776"}, {"out_COLOR0"}},
      {"core/utils.fx", "tech_Copy", {"SKIP_COMPUTEPOSUV"}, {}, {}, {"texture(tarsk_s0"}},
      // Video frames: planes to colour (the video renderer) and the
      // full-screen frame (three planes, four planes, a picture).
      {"core/VideoPlayer.fx", "tech_YCrCb_To_RGB", {}, {}, {"gl_Position"}, {"texture(tarsk_s2"}},
      {"core/VideoPlayer.fx", "tech_YCrCbA_To_RGBA", {}, {}, {"gl_Position"}, {"texture(tarsk_s3"}},
      {"core/VideoPlayer.fx", "tech_L8UV8_To_RGB", {}, {}, {"gl_Position"}, {"texture(tarsk_s1"}},
      {"core/VideoPlayer.fx", "tech_YCrCb_To_RGB_flip", {}, {}, {"gl_Position"}, {"texture(tarsk_s2"}},
      {"core/VideoPlayer.fx", "tech_YCrCbA_To_RGBA_flip", {}, {}, {"gl_Position"}, {"texture(tarsk_s3"}},
      {"core/VideoPlayer.fx", "tech_L8UV8_To_RGB_flip", {}, {}, {"gl_Position"}, {"texture(tarsk_s1"}},
      {"core/bink.fx", "YCrCbToRGBNoPixelAlpha", {}, {}, {"gl_Position"}, {"texture(tarsk_s2"}},
      {"core/bink.fx", "YCrCbAToRGBA", {}, {}, {"gl_Position"}, {"texture(tarsk_s3"}},
      {"core/bink.fx", "Copy", {}, {}, {"gl_Position"}, {"texture(tarsk_s0"}},
      {"core/utils.fx", "tech_Copy", {}, {}, {"offset = 3776", "offset = 3792", "offset = 3808"}, {}},
      {"core/utils.fx", "tech_MulConst", {}, {}, {}, {"texture(tarsk_s0", "uniform tarsk_ps_c"}},
      {"core/utils.fx", "tech_FillConst", {}, {}, {}, {"uniform tarsk_ps_c"}},
      {"core/utils.fx", "tech_QuadStencil", {}, {}, {}, {"out_COLOR0"}},
      {"core/utils.fx", "tech_QuadStencil", {}, {"USE_MRT1", "TEST_ENVLIGHT_INTENSITY"}, {}, {"out_COLOR1", "discard"}},
      {"core/utils.fx", "tech_QuadStencil", {}, {"EXCLUDE_LIGHTMAPPED_OBJECTS"}, {}, {"texture(tarsk_s13", "discard"}},
      {"core/utils.fx", "tech_FillZPos", {}, {}, {}, {"out_COLOR0", "uniform tarsk_ps_c"}},
      {"core/utils.fx", "tech_FillZPos", {}, {"USE_MRT1"}, {}, {"out_COLOR1"}},
      {"core/utils.fx", "tech_LinearizeZBuffer", {}, {}, {}, {"texture(tarsk_s0"}},
      {"core/utils.fx", "tech_CopyW", {}, {}, {}, {"texture(tarsk_s0"}},
      {"core/utils.fx", "tech_MulAdd", {}, {}, {}, {"texture(tarsk_s0", "offset = 16"}},
      {"core/utils.fx", "tech_ComputeNormal", {}, {}, {}, {"texture(tarsk_s0"}},
      {"core/utils.fx", "tech_GeomStencil", {}, {}, {"offset = 64"}, {"out_COLOR0"}},
      {"core/utils.fx", "tech_GeomStencil", {}, {"USE_MRT1"}, {}, {"out_COLOR1"}},
      {"core/utils.fx", "tech_GeomStencil", {"EXCLUDE_LIGHTMAPPED_OBJECTS"}, {"EXCLUDE_LIGHTMAPPED_OBJECTS"}, {},
       {"texture(tarsk_s13", "offset = 128"}},
  };
  // The geometry effects: plain and packed positions; the alpha-tested
  // depth pass with its coordinate switches.
  for (const char* technique : {"tech_ShadowMap", "tech_ShadowMapDB", "tech_ShadowMapVSM"}) {
    p.push_back({"lighting/shadowMap.fx", technique, {}, {}, {"gl_Position"}, {"out_COLOR0"}});
    // Packed positions concern the vertex stage and the mask concerns the pixel stage, so one row
    // covers both switches.
    p.push_back({"lighting/shadowMap.fx", technique, {"USE_COMPRESSED_POS"}, {"USE_MASK"}, {"offset = 864"},
                 {"texture(tarsk_s0", "discard"}});
  }
  // Two position forms, each with one fast row and four masked rows, make ten rows for this
  // effect.
  for (int packed = 0; packed < 2; ++packed) {
    std::vector<std::string> position;
    if (packed) position.push_back("USE_COMPRESSED_POS");
    p.push_back({"core/zPrepass.fx", "tech_Fast", position, {}, {packed ? "offset = 864" : "gl_Position"}, {}});
    // Bit 0 stands for the atlas and bit 1 for the coordinate transform, so 3 means both. With
    // packed positions, 3 gives USE_COMPRESSED_POS, USE_ATLAS and USE_UV_TRANSFORM.
    for (int coordinates = 0; coordinates < 4; ++coordinates) {
      std::vector<std::string> vertex = position;
      if (coordinates & 1) vertex.push_back("USE_ATLAS");
      if (coordinates & 2) vertex.push_back("USE_UV_TRANSFORM");
      // When the transform is on, the row looks for its constants; otherwise it looks for the
      // plain texture coordinate input. The mask must lead to a discard in every combination.
      p.push_back({"core/zPrepass.fx", "tech_Mask", vertex, {}, {coordinates & 2 ? "offset = 752" : "in_TEXCOORD0"},
                   {"discard"}});
    }
  }
  // The opaque material: no switch, each switch alone, all at once (both
  // stages get the material's masks).
  const std::vector<std::string> opaque = {
      "USE_COLOR2_MOD", "USE_UV2DETAILS", "USE_ATLAS", "USE_NORMALMAP_BC5", "USE_NORMAL_OBJECT_SPACE",
      "USE_INSTANCECOLOR", "USE_UV_TRANSFORM", "USE_DIFFUSE_DETAIL_TEXTURE", "USE_DIFFUSE_DETAIL_MASK_TEXTURE",
      "USE_MASK", "USE_MASK_TEXTURE", "USE_SHININESS", "USE_SHININESS_TEXTURE", "USE_SHININESS_DETAIL_TEXTURE",
      "USE_SHININESS_DETAIL_MASK_TEXTURE", "USE_FRESNEL", "USE_BUMP_TEXTURE", "USE_BUMP_DETAIL_TEXTURE",
      "USE_BUMP_DETAIL_MASK_TEXTURE", "USE_XYZ_MAPPING"};
  // Each technique gets 26 rows: one plain, twenty with a single switch, four with projected
  // layers and one with the whole list.
  for (const char* technique : {"tech_CreateGBufMono", "tech_ForwardRender"}) {
    // The names are compared by content, since these are bare character pointers. For the G-buffer
    // technique the second output is looked for, which shows that the pixel stage writes more than
    // one target.
    const std::string target = std::strcmp(technique, "tech_ForwardRender") == 0 ? "out_COLOR0" : "out_COLOR1";
    p.push_back({"material/basicOpaque.fx", technique, {}, {}, {"gl_Position"}, {target}});
    // The switch goes to both stages even if only one of them reacts to it; this catches a pixel
    // stage that starts reading a varying which the vertex stage does not write under the same
    // switch.
    for (const std::string& d : opaque) p.push_back({"material/basicOpaque.fx", technique, {d}, {d}, {}, {target}});
    // A projected colour or detail layer reads its rows (from c47) with the
    // position, alone or over the coordinate transform.
    for (const char* planar : {"USE_PLANAR1", "USE_PLANAR2"}) {
      // The expected offset follows from the register: a constant register is 16 bytes, so c47
      // starts at 47 * 16 = 752. Moving the rows to another register means changing this text too.
      p.push_back({"material/basicOpaque.fx", technique, {planar}, {}, {"offset = 752"}, {target}});
      p.push_back({"material/basicOpaque.fx", technique, {planar, "USE_UV_TRANSFORM", "USE_ATLAS"}, {}, {"offset = 752"},
                   {target}});
    }
    // Turning on the whole list at once finds clashes between switches that compile well alone,
    // such as running out of inputs or declaring a name twice.
    p.push_back({"material/basicOpaque.fx", technique, opaque, opaque, {"in_COLOR0"}, {"texture(tarsk_s10", target}});
  }
  // Runs through one to four targets and looks for the highest output. With count 3 the defines
  // are USE_MRT1 and USE_MRT2 and the text is out_COLOR2.
  for (int count = 1; count <= 4; ++count) {
    const std::string last = "out_COLOR" + std::to_string(count - 1);
    p.push_back({"system/system.fx", "tech_ClearColorBuffer", {}, Targets(count), {}, {last}});
    p.push_back({"system/system.fx", "tech_ClearMRTColorBuffer", {}, Targets(count), {}, {last}});
    for (bool compressed : {false, true}) {
      // The conditional needs both arms spelled out as vectors, since bare braces can't be its
      // operands.
      p.push_back({"system/default.fx", "tech_DefaultShader",
                   compressed ? std::vector<std::string>{"USE_COMPRESSED_POS"} : std::vector<std::string>{},
                   Targets(count), {compressed ? "offset = 864" : "gl_Position"}, {last}});
    }
  }
  // The movie host's variants: without defines, and with texture and colour
  // (plus vertex coordinates or colours by format) and the extra pixel kinds.
  const std::vector<std::vector<std::string>> extra = {{}, {"PLYX_USE_MULT_ALPHABLEND"}, {"TEX_IN_BC4"},
                                                       {"PLYX_USE_MULT_ALPHABLEND", "TEX_IN_BC4"}};
  // Bit 0 of the format means coordinates in the vertices and also picks the technique; bit 1
  // means colours in the vertices. Format 2 is therefore the generated-coordinate technique with
  // vertex colours. Each format adds one bare row and four with the pixel extras.
  for (int format = 0; format < 4; ++format) {
    const char* technique = (format & 1) ? "tech_PlyxBasicTex" : "tech_PlyxBasicTexUVGen";
    p.push_back({"material/G0/basic_Rendering.fx", technique, {}, {}, {"gl_Position"}, {"out_COLOR0"}});
    for (const std::vector<std::string>& e : extra) {
      std::vector<std::string> vertex = {"PLYX_USE_TEX", "PLYX_USE_COLOR"};
      if (format & 1) vertex.push_back("PLYX_VS_UV_INPUT");
      if (format & 2) vertex.push_back("PLYX_VS_COLOR_INPUT");
      std::vector<std::string> pixel = {"PLYX_USE_TEX", "PLYX_USE_COLOR"};
      // The extras go to the pixel stage alone; the vertex stage stays the same across the four
      // rows of a format.
      pixel.insert(pixel.end(), e.begin(), e.end());
      // With vertex colours the vertex stage must read the colour input; without them the row
      // expects a constant at offset 256 in its place.
      p.push_back({"material/G0/basic_Rendering.fx", technique, vertex, pixel,
                   {(format & 2) ? "in_COLOR0" : "offset = 256"}, {"texture(tarsk_s0"}});
    }
  }
  // The shadow masks: each technique alone and with its switches; the
  // local filters read the map at s12, the sun's quarter steps the small
  // mask at s0.
  for (const char* technique : {"tech_Shadow_FilteringLow", "tech_Shadow_FilteringMediumDB"}) {
    p.push_back({"lighting/shadowFiltering.fx", technique, {}, {}, {"gl_Position"}, {"texture(tarsk_s12"}});
    // Switching the mask on makes the filter sample one more stage, s9, which this row checks.
    p.push_back({"lighting/shadowFiltering.fx", technique, {}, {"USE_SHADOW_MASK"}, {}, {"texture(tarsk_s9"}});
  }
  const std::vector<std::vector<std::string>> sun = {{},
                                                     {"SUN_SHADOW_NEW_CASCADES"},
                                                     {"ENABLE_CASCADED_VIEWPORT_FADE", "SUN_SHADOW_2_VIEWPORTS"},
                                                     {"SUN_SHADOW_3_VIEWPORTS", "SOFT_PCF"},
                                                     {"USE_LIGHTMAP_SHADOWS", "SOFT_PCF", "SUN_SHADOW_NEW_CASCADES"}};
  // Two techniques times five switch sets make ten rows. Whatever the set, both s12 and s15 must
  // still be sampled.
  for (const char* technique : {"tech_SunShadow_FilteringMediumDB", "tech_SunShadow_FilteringHigh"}) {
    for (const std::vector<std::string>& d : sun)
      p.push_back({"lighting/shadowFiltering.fx", technique, {}, d, {}, {"texture(tarsk_s12", "texture(tarsk_s15"}});
  }
  // This step is compiled with the lightmap switch on, and the row expects s14 to be read along
  // with the small mask.
  p.push_back({"lighting/shadowFiltering.fx", "tech_SunLR_Edge", {}, {"USE_LIGHTMAP_SHADOWS"}, {},
               {"texture(tarsk_s0", "texture(tarsk_s14"}});
  p.push_back({"lighting/shadowFiltering.fx", "tech_SunLR_Copy", {}, {}, {}, {"texture(tarsk_s0"}});
  p.push_back({"lighting/shadowFiltering.fx", "tech_SunLR_Stencil", {}, {}, {}, {"discard"}});
  // The bloom-pass materials: plain or packed positions, with or without
  // moved coordinates; each samples its own stage.
  for (const char* technique : {"tech_RenderBloom3D", "tech_RenderMask"}) {
    // The two techniques sample different stages, so the expected text is chosen by name; swapping
    // the stages in the effect would fail both.
    const std::string stage = std::strcmp(technique, "tech_RenderMask") == 0 ? "texture(tarsk_s3" : "texture(tarsk_s2";
    // Bit 0 packs the positions and bit 1 moves the coordinates, giving the four vertex forms.
    for (int v = 0; v < 4; ++v) {
      std::vector<std::string> vertex;
      if (v & 1) vertex.push_back("USE_COMPRESSED_POS");
      if (v & 2) vertex.push_back("USE_UV_TRANSFORM");
      // The transform decides first: for v = 3 the row looks for offset 752 and leaves the packed
      // position's 864 to the row with v = 1.
      p.push_back({"postprocess/LDRBloom_3DPass.fx", technique, vertex, {},
                   {(v & 2) ? "offset = 752" : (v & 1) ? "offset = 864" : "gl_Position"}, {stage}});
    }
  }
  // Refraction: every combination of its switches.
  const char* refraction[] = {"USE_UV_TRANSFORM", "USE_ANIMATED_TEXTURE", "USE_ANIMATED_BLEND",
                              "USE_DISTO_ALPHA_CHANNEL_MASK", "USE_COMPRESSED_POS"};
  // Five switches give 32 sets, with bit i standing for entry i of the array. Bits = 6 selects
  // USE_ANIMATED_TEXTURE and USE_ANIMATED_BLEND.
  for (int bits = 0; bits < 32; ++bits) {
    std::vector<std::string> defines;
    for (int i = 0; i < 5; ++i)
      if (bits & (1 << i)) defines.push_back(refraction[i]);
    // Bit value 2 is USE_ANIMATED_TEXTURE, the array's second entry. Reordering the array would
    // silently tie the expected offset 256 to another switch.
    p.push_back({"postprocess/refraction_3DPass.fx", "tech_Refraction", defines, defines,
                 {(bits & 2) ? "offset = 256" : "gl_Position"}, {"texture(tarsk_s1"}});
  }
  // Crack-dirt: one permutation per technique here; every combination
  // has its own test below.
  p.push_back({"material/crackDirt.fx", "tech_CrackDirt_GM", {"USE_MASK", "USE_UV2DETAILS"},
               {"USE_DIFFUSE", "USE_BUMP", "USE_NORMALMAP_BC5", "USE_MASK"}, {"gl_Position"},
               {"texture(tarsk_s5", "out_COLOR3"}});
  // The forward technique writes a single colour, so its row looks for out_COLOR0, while the
  // G-buffer row above looks for out_COLOR3; the crack-dirt test below uses the same distinction.
  p.push_back({"material/crackDirt.fx", "tech_CrackDirt_FW", {}, {"USE_DIFFUSE", "DXT1_DIFFUSE", "USE_NOISE"},
               {"gl_Position"}, {"texture(tarsk_s6", "out_COLOR0"}});
  // The sky with every layer: the four layer stages sampled.
  p.push_back({"material/skyMat.fx", "tech_SkyMat", {"USE_LAYER0", "USE_LAYER3"},
               {"USE_SKY_SUN", "USE_HALO", "USE_COLORBACK", "USE_LAYER0", "USE_LAYER1", "USE_LAYER2", "USE_LAYER3"},
               {"gl_Position"}, {"texture(tarsk_s0", "texture(tarsk_s3"}});
  // Pixel-lit transparency, lit with every texture and unlit.
  p.push_back({"material/pixelTransparency.fx", "tech_Transparency_Pixel", {"USE_BUMP", "USE_SHININESS"},
               {"USE_DIFFUSE_DETAIL", "USE_DIFFUSE_DETAIL_MASK", "USE_SHININESS", "USE_BUMP", "USE_NORMALMAP_BC5",
                "USE_ENV_MAP_TEXTURE", "DO_DIFFUSE_LIGHTING", "DO_SPECULAR_LIGHTING"},
               {"gl_Position"}, {"texture(tarsk_s5", "texture(tarsk_s4"}});
  // The unlit technique gets the depth bias in both stages, so the two are also checked against
  // each other with that switch on.
  p.push_back({"material/pixelTransparency.fx", "tech_Transparency_NoLighting", {"USE_DEPTH_BIASED_TRANSP"},
               {"USE_DEPTH_BIASED_TRANSP"}, {"gl_Position"}, {"texture(tarsk_s0"}});
  // Self-illumination with tone mapping and a transform; the vertex-lit
  // transparency lit with its detail and unlit depth-biased; the animated
  // layers with every operation of two layers, a flip-book and a plane.
  p.push_back({"material/selfIllumOpaque.fx", "tech_RenderSelfIllum", {"USE_UV_TRANSFORM"}, {"TONEMAP_ON_THE_FLY"},
               {"gl_Position"}, {"texture(tarsk_s1"}});
  p.push_back({"material/vertexTransparency.fx", "tech_Transparency_Vertex", {"USE_DIFFUSE_DETAIL"},
               {"USE_DIFFUSE_DETAIL", "USE_DIFFUSE_DETAIL_MASK"}, {"gl_Position"}, {"texture(tarsk_s2"}});
  // As in the row before it, the switch is given to both stages, but here the technique is the
  // unlit one and s0 is the stage looked for.
  p.push_back({"material/vertexTransparency.fx", "tech_Transparency_NoLighting", {"USE_DEPTH_BIASED_TRANSP"},
               {"USE_DEPTH_BIASED_TRANSP"}, {"gl_Position"}, {"texture(tarsk_s0"}});
  p.push_back({"material/matAnimLayers.fx", "tech_MatAnimLayers", {"LAYER1_PLANAR", "LAYER1_TEX_ANIM"},
               {"COLOR0_OP_0", "COLOR1_OP_0", "COLOR1_OP_1", "COLOR1_OP_2", "COLOR1_OP_3", "ALPHA1_OP_0",
                "ALPHA1_OP_1", "LAYER1_TEX_ANIM", "USE_ENV_MAP"},
               {"gl_Position"}, {"texture(tarsk_s1", "texture(tarsk_s4"}});
  // The light pass: each light technique with its switches off and on.
  const std::vector<std::string> lightSwitches = {"USE_DIFFUSE", "USE_SPECULAR", "USE_AMBIANT_OCCLUSION",
                                                  "USE_SELFILLUM", "USE_RGB10A2", "FAKE_HDR_LUM",
                                                  "TONEMAP_ON_THE_FLY"};
  for (const char* technique : {"tech_OmniLighting2D", "tech_SpotLighting2D", "tech_BoxLightDir2D", "tech_SunLight2D",
                                "tech_BoxEnvLight", "tech_SphericEnvLight", "tech_InfiniEnvLight"}) {
    // With the diffuse switch alone, each of the seven light techniques must sample s15.
    p.push_back({"lighting/deferredLight.fx", technique, {}, {"USE_DIFFUSE"}, {"gl_Position"}, {"texture(tarsk_s15"}});
    // No texts are asked for, because the same row serves seven different techniques. It still
    // checks that both stages compile with the whole switch list and that their varyings match.
    p.push_back({"lighting/deferredLight.fx", technique, {"USE_SHADOW_FORWARD"}, lightSwitches, {}, {}});
  }
  // A narrower list than the loop above: the three environment techniques are left out of the
  // normal attenuation and shadow rows.
  for (const char* technique : {"tech_OmniLighting2D", "tech_SpotLighting2D", "tech_BoxLightDir2D", "tech_SunLight2D"}) {
    for (const char* normal : {"DISABLE_NORMAL_ATTENUATION", "NORMAL_ATTENUATION_INTENSITY"})
      p.push_back({"lighting/deferredLight.fx", technique, {}, {"USE_DIFFUSE", normal}, {}, {}});
    // The omni technique gets no shadow row here; spot, box and sun do. Together with the two
    // attenuation rows for each of the four techniques, this loop adds eleven rows.
    if (std::strcmp(technique, "tech_OmniLighting2D") != 0)
      p.push_back({"lighting/deferredLight.fx", technique, {}, {"USE_DIFFUSE", "LIGHT_EMIT_SHADOWS",
                   "SHADOW_USE_DIST_ATTENUATION"}, {}, {"texture(tarsk_s0"}});
  }
  p.push_back({"lighting/deferredLight.fx", "tech_SunStencil", {}, {}, {}, {"discard"}});
  // The environment capture's filter, copy and seam steps.
  for (const char* technique : {"tech_EnvFilter", "tech_EnvCopy", "tech_EnvBlend2", "tech_EnvBlend3"})
    p.push_back({"lighting/environmentLight.fx", technique, {}, {}, {"gl_Position"}, {"texture(tarsk_s0"}});
  p.push_back({"lighting/lightShaft.fx", "tech_ShaftBlur", {}, {}, {"gl_Position"}, {"texture(tarsk_s0"}});
  // The full shaft samples three stages; the next row turns the shape and modulation off and asks
  // just for s1.
  p.push_back({"lighting/lightShaft.fx", "tech_Shaft", {}, {}, {"gl_Position"},
               {"texture(tarsk_s0", "texture(tarsk_s1", "texture(tarsk_s2"}});
  p.push_back({"lighting/lightShaft.fx", "tech_Shaft", {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"},
               {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"}, {}, {"texture(tarsk_s1"}});
  // The resized depth is expected in the depth output rather than in a colour, so the row looks
  // for gl_FragDepth.
  p.push_back({"lighting/lightShaft.fx", "tech_ZBufResize", {}, {}, {"gl_Position"}, {"texture(tarsk_s15", "gl_FragDepth"}});
  // Lens flares: the sprite plain and over a dirt texture, then the boxes.
  p.push_back({"lighting/lensFlare.fx", "tech_LensFlare_Render", {}, {}, {"gl_Position"}, {"texture(tarsk_s0"}});
  p.push_back({"lighting/lensFlare.fx", "tech_LensFlare_Render", {"USE_DIRT_TEXTURE"}, {"USE_DIRT_TEXTURE"}, {},
               {"texture(tarsk_s0", "texture(tarsk_s1"}});
  // These four techniques share one vertex check and no pixel text, so their pixel stages are only
  // required to compile and to read what the vertex stage writes.
  for (const char* technique : {"tech_LensFlare_OcclQuery", "tech_LensFlare_RenderWireFrame", "tech_LensFlare_Picking",
                                "tech_LensFlare_PickingZ"})
    p.push_back({"lighting/lensFlare.fx", technique, {}, {}, {"gl_Position"}, {}});
  // The ocean: both grid draws (the GPU one reads its targets as vertex
  // textures), then the passes that fill those targets, one texel a vertex.
  p.push_back({"material/ocean.fx", "tech_Ocean_CPUGrid", {}, {}, {"gl_Position"},
               {"texture(tarsk_s0", "texture(tarsk_s1"}});
  // A vertex stage has no screen derivatives to choose a mip level from, so its texture reads name
  // the level and show up as textureLod on the vertex samplers.
  p.push_back({"material/ocean.fx", "tech_Ocean_GPUGrid", {}, {}, {"textureLod(tarsk_vs0", "textureLod(tarsk_vs2"},
               {"texture(tarsk_s0"}});
  for (const char* technique : {"tech_Ocean_PositionAndFoam", "tech_Ocean_DryPosition", "tech_Ocean_UVs",
                                "tech_Ocean_NormalsAndColor", "tech_Ocean_Blur", "tech_Ocean_PositionPost"})
    p.push_back({"material/ocean.fx", technique, {}, {}, {"gl_Position"}, {"gl_FragCoord"}});
  // Texture projectors: plain, then with every switch the pass can set.
  p.push_back({"core/textureProjection.fx", "tech_TextureProjection_Deferred", {"TEXTURE_PROJECTOR"},
               {"TEXTURE_PROJECTOR"}, {"gl_Position"}, {"texture(tarsk_s15", "texture(tarsk_s0", "out_COLOR1"}});
  p.push_back({"core/textureProjection.fx", "tech_TextureProjection_Deferred", {"TEXTURE_PROJECTOR", "USE_COLOR_MATRIX"},
               {"TEXTURE_PROJECTOR", "USE_COLOR_MATRIX", "USE_SPOT_LIGHT", "USE_SH"}, {}, {}});
  p.push_back({"lighting/deferredLight.fx", "tech_SunStencilShadow", {}, {}, {}, {"texture(tarsk_s0", "discard"}});
  // The chain's main pass: no effect, then every effect and mask at once,
  // and the intermediate form.
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {}, {"gl_Position"}, {"texture(tarsk_s0"}});
  // The masks are switched on with the effects they belong to, so the row reaches code that
  // depends on two defines at once. The stages s7, s11 and s14 must all be sampled.
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {"ENABLE_TAA", "ENABLE_VIGNETTING",
               "ENABLE_VIGNETTING_BLEND", "ENABLE_FULLSCREENCOLOR", "ENABLE_CHROMATIC_ABERRATION", "ENABLE_BOXBLUR",
               "ENABLE_COLOREMAP", "ENABLE_DESAT", "BOXBLUR_USE_MASK", "COLOREMAP_USE_MASK",
               "FULLSCREENCOLOR_USE_MASK", "USE_RGB10A2"}, {}, {"texture(tarsk_s7", "texture(tarsk_s11",
               "texture(tarsk_s14"}});
  // The define has to be written exactly as it stands in the effect; the test looks the name up
  // letter by letter among the scanned defines.
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {"ENABLE_VIGNETTING", "PACK_COLOR_OUPUT"}, {},
               {"texture(tarsk_s8"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_CopyAA", {"ENABLE_AA"}, {"ENABLE_AA"}, {}, {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_EdgeDetect", {"ENABLE_AA"}, {"ENABLE_AA"}, {},
               {"texture(tarsk_s1", "discard"}});
  // The first round names ENABLE_AA twice with the same value, which amounts to the plain form;
  // the second round adds the edge display.
  for (const char* show : {"ENABLE_AA", "DISPLAY_AA_EDGES"})
    p.push_back({"postprocess/postprocess_main.fx", "tech_EdgeSmooth", {"ENABLE_AA"}, {"ENABLE_AA", show}, {}, {}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {"ENABLE_BLOOM"}, {}, {"texture(tarsk_s2"}});
  // Depth fog and lens flare both build on the bloom pass here, so bloom is on as well, and each
  // must bring its own stage into the shader.
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {"ENABLE_BLOOM", "ENABLE_BLOOM_DEPTH_FOG",
               "ENABLE_LENSFLARE"}, {}, {"texture(tarsk_s15", "texture(tarsk_s5"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {"ENABLE_DOF", "ENABLE_BLOOM"}, {},
               {"texture(tarsk_s3"}});
  // Two neighbouring constants are looked for, one 16-byte register apart: 128 + 16 = 144.
  p.push_back({"postprocess/postprocess_main.fx", "tech_DOF_FirstPass", {}, {"USE_RGB10A2"}, {},
               {"texture(tarsk_s15", "offset = 128", "offset = 144"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_DOF_FirstPass", {}, {"TRANSPARENT_DEPTH_BUFFER",
               "DOF_FIRST_PASS_REGISTERCOUNT"}, {}, {"texture(tarsk_s15"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_DOF_BorderPass", {}, {}, {"offset = 112"}, {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_DOF_BlurPass", {}, {}, {"offset = 48"}, {"texture(tarsk_s0"}});
  // The switchable screen effects, all at once, and their own steps.
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {"ENABLE_SHAKE", "ENABLE_NOISE", "ENABLE_ZOOMBLUR",
               "ENABLE_ZOOMBLUREXTENDED", "ENABLE_BOXBLUR"}, {"ENABLE_REFRACTION", "REFRACTION_MASK",
               "ENABLE_COLOREMAP", "ENABLE_DESAT", "COLOREMAP_USE_MASK", "ENABLE_NOISE", "ENABLE_REMANENCE",
               "ENABLE_ZOOMBLUR", "ENABLE_ZOOMBLUREXTENDED", "ENABLE_BOXBLUR", "ENABLE_SCANLINE", "ENABLE_SHAKE"},
               {"offset = 416"}, {"texture(tarsk_s4", "texture(tarsk_s6", "texture(tarsk_s9", "texture(tarsk_s10",
               "texture(tarsk_s12", "texture(tarsk_s13", "texture(tarsk_s14", "texture(tarsk_s8", "texture(tarsk_s7"}});
  // A check that this switch compiles; the row names no text.
  p.push_back({"postprocess/postprocess_main.fx", "tech_Main", {}, {"COLORREMAP_USE_3D_TEXTURE"}, {}, {}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_ComputeZoomBlur", {}, {}, {}, {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_main.fx", "tech_RemanenceCopy", {}, {}, {}, {"texture(tarsk_s1"}});
  p.push_back({"postprocess/postprocess_digitalglitch.fx", "tech_ScanLine", {}, {"LOST_PACKETS", "USE_MASK",
               "UNSYNCHRONIZED_LINE"}, {}, {"texture(tarsk_s1", "texture(tarsk_s3"}});
  p.push_back({"postprocess/postprocess_digitalglitch.fx", "tech_Copy", {}, {}, {}, {"texture(tarsk_s0"}});
  // Ambient occlusion.
  for (const char* technique : {"tech_ComputePosFromZ", "tech_AmbientOcclusion", "tech_AmbientOcclusion8",
                                "tech_AmbientOcclusion16", "tech_AmbientOcclBlur", "tech_AmbientOcclEdge"})
    p.push_back({"lighting/ambientOcclusion.fx", technique, {}, {}, {"offset = 0"}, {"texture(tarsk_s"}});
  for (const char* technique : {"tech_AmbientApply", "tech_AmbientStatic", "tech_AmbientOcclStencil",
                                "tech_AmbientOcclCopy"})
    p.push_back({"lighting/ambientOcclusion.fx", technique, {}, {}, {"gl_Position"}, {"texture(tarsk_s0"}});
  // The downscaled scene, the bloom and its utilities, each with the
  // split-screen clamp where it has one.
  for (const char* technique : {"tech_Downscale2x2", "tech_Downscale4x4"})
    p.push_back({"postprocess/postprocess_downscale.fx", technique, {}, {}, {"gl_Position"},
                 {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_utils.fx", "tech_Copy", {}, {}, {}, {"texture(tarsk_s0"}});
  for (const std::vector<std::string>& split : {std::vector<std::string>{}, std::vector<std::string>{"USE_SPLITSCREEN"}})
    p.push_back({"postprocess/postprocess_utils.fx", "tech_LogBlur", {}, split, {"offset = 48"}, {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_bloom.fx", "tech_BloomBrightpass", {}, {}, {}, {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_bloom.fx", "tech_BloomBrightpass", {}, {"USE_SPLITSCREEN", "FAKE_HDR_LUM",
               "USE_RGB10A2"}, {}, {"texture(tarsk_s0"}});
  for (const std::vector<std::string>& split : {std::vector<std::string>{}, std::vector<std::string>{"USE_SPLITSCREEN"}})
    p.push_back({"postprocess/postprocess_bloom.fx", "tech_Stars", {}, split, {"offset = 160"}, {"texture(tarsk_s0"}});
  p.push_back({"postprocess/postprocess_bloom.fx", "tech_MergeStars", {"USE_SPLITSCREEN"}, {}, {},
               {"texture(tarsk_s1"}});
  p.push_back({"postprocess/postprocess_bloom.fx", "tech_LuminancePass1", {}, {}, {}, {"texture(tarsk_s2"}});
  for (const std::vector<std::string>& sky : {std::vector<std::string>{}, std::vector<std::string>{"ONLY_FROM_SKY"}})
    p.push_back({"postprocess/postprocess_bloom.fx", "tech_GodRaysThreshold", {}, sky, {}, {"texture(tarsk_s0"}});
  // The loop above already compiles this form and looks for s0. The separate row is there because
  // s15 is expected only with the sky switch, and a text inside the loop would apply to both
  // forms.
  p.push_back({"postprocess/postprocess_bloom.fx", "tech_GodRaysThreshold", {}, {"ONLY_FROM_SKY"}, {},
               {"texture(tarsk_s15"}});
  p.push_back({"postprocess/postprocess_bloom.fx", "tech_GodRays", {}, {}, {"offset = 272"}, {"texture(tarsk_s0"}});
  // The effect materials' techniques in their plain form; every define of
  // theirs is compiled by the test below.
  p.push_back({"material/sphericalBillboard.fx", "tech_RenderForward", {}, {}, {"in_COLOR0"}, {"texture(tarsk_s0"}});
  p.push_back({"material/sphericalBillboard.fx", "tech_RenderShadow", {}, {}, {"gl_Position"}, {"out_COLOR0"}});
  p.push_back({"material/GPUSprite.fx", "tech_Forward", {}, {"USE_ALPHABLEND"}, {"in_TEXCOORD0"}, {"texture(tarsk_s0"}});
  p.push_back({"material/ProjectorMaterial.fx", "tech_ProjMat", {}, {}, {"in_NORMAL0"}, {"texture(tarsk_s0"}});
  p.push_back({"flumbits/basic.fx", "tech_GBuffer", {}, {}, {"in_TEXCOORD0"}, {"out_COLOR3"}});
  p.push_back({"flumbits/basic.fx", "tech_Forward", {}, {"USE_ALPHABLEND"}, {"in_TEXCOORD0"}, {"texture(tarsk_s0"}});
  // The five techniques of this effect are split by what they sample: these three must read s0,
  // the two in the next loop s5.
  for (const char* technique : {"tech_GBuffer", "tech_Forward", "tech_ZOnly"})
    p.push_back({"flumbits/SfxMat.fx", technique, {}, {}, {"in_TEXCOORD0"}, {"texture(tarsk_s0"}});
  for (const char* technique : {"tech_BackBufferCopy", "tech_OnlyRefract"})
    p.push_back({"flumbits/SfxMat.fx", technique, {}, {}, {"gl_Position"}, {"texture(tarsk_s5"}});
  p.push_back({"flumbits/smog.fx", "tech_3D", {"USE_GEOM_NOISE"}, {}, {"in_NORMAL0"}, {"texture(tarsk_s0"}});
  p.push_back({"flumbits/smog.fx", "tech_2D", {}, {}, {"gl_Position"}, {"texture(tarsk_s12"}});
  // Together with the row before it, this shows the switch changing the source: plain tech_2D
  // reads s12, and with USE_SMOG_TEX it must read s0.
  p.push_back({"flumbits/smog.fx", "tech_2D", {}, {"USE_SMOG_TEX"}, {}, {"texture(tarsk_s0"}});
  return p;
}

// Scans every demo effect once, then for each row finds the technique, checks the defines,
// compiles both stages and compares their texts. An ASSERT that fails ends the whole test,
// including the coverage check at the end, while an EXPECT records the failure and goes on.
TEST(DemoEffects, EveryPermutationTheRendererBindsCompilesThroughTheRealPath) {
  std::map<std::string, ScannedEffect> effects;
  for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles()) effects[f.m_Path] = Scan(f.m_Text);
  // Holds "file:technique" for the rows that got through both compiles. The file is part of the
  // key because techniques in different effects share names, tech_Copy for one.
  std::set<std::string> seen;
  for (const Permutation& p : RendererPermutations()) {
    SCOPED_TRACE(std::string(p.file) + " " + p.technique);
    auto effect = effects.find(p.file);
    ASSERT_NE(effect, effects.end());
    // The renderer finds the technique and every define it asks for.
    auto technique = effect->second.techniques.find(p.technique);
    ASSERT_NE(technique, effect->second.techniques.end());
    for (const std::vector<std::string>* list : {&p.vertexDefines, &p.pixelDefines}) {
      // Without this check a define missing from the effect would go unnoticed: the compile would
      // succeed and just yield the plain form.
      for (const std::string& d : *list) EXPECT_TRUE(effect->second.defines.count(d)) << d;
    }
    const auto& [vertexEntry, pixelEntry] = technique->second;
    // Both entry names must be there before compiling; a technique that lacks a stage is reported
    // here and not as a puzzling compiler message.
    ASSERT_FALSE(vertexEntry.empty());
    ASSERT_FALSE(pixelEntry.empty());
    // Both stages come from the same full text; the entry point, the profile and the defines
    // decide which shader results.
    const Result vs = Compile(effect->second.text, vertexEntry, "vs_3_0", p.vertexDefines);
    const Result ps = Compile(effect->second.text, pixelEntry, "ps_3_0", p.pixelDefines);
    ASSERT_EQ(vs.hr, d3d9::D3D_OK) << vs.errors;
    ASSERT_EQ(ps.hr, d3d9::D3D_OK) << ps.errors;
    // On a miss the message prints the text looked for and then the whole GLSL, so the actual
    // offset or stage can be read from the test log.
    for (const std::string& t : p.vertexHas) EXPECT_NE(vs.glsl.find(t), std::string::npos) << t << "\n" << vs.glsl;
    for (const std::string& t : p.pixelHas) EXPECT_NE(ps.glsl.find(t), std::string::npos) << t << "\n" << ps.glsl;
    // Every varying the pixel stage reads, the vertex stage writes.
    for (size_t at = ps.glsl.find("\nin "); at != std::string::npos; at = ps.glsl.find("\nin ", at + 1)) {
      // The index stands on the line break before "in ". For "in vec4 v_COLOR1;" the declaration
      // starts 4 characters further on and ends at the semicolon; the text after the last space,
      // v_COLOR1, is kept for the failure message.
      const size_t end = ps.glsl.find(';', at);
      const std::string name = ps.glsl.substr(ps.glsl.rfind(' ', end) + 1, end - ps.glsl.rfind(' ', end) - 1);
      // Compares type and name together: "vec4 v_COLOR1" must appear as "out vec4 v_COLOR1;" in
      // the vertex stage. A varying written with another type fails as well, as it must, since
      // GLSL stages are matched by both.
      EXPECT_NE(vs.glsl.find("out " + ps.glsl.substr(at + 4, end - at - 4) + ";"), std::string::npos)
          << name << " is not written by the vertex stage\n" << vs.glsl;
    }
    seen.insert(std::string(p.file) + ":" + p.technique);
  }
  // Every technique of our own content is compiled by some permutation.
  for (const auto& [file, effect] : effects) {
    // Fails for a technique that has no row in the table, so new content can't go untested
    // unnoticed.
    for (const auto& [name, entries] : effect.techniques) EXPECT_TRUE(seen.count(file + ":" + name)) << file << " " << name;
  }
}

// The crack-dirt decal's every combination its material binds: the vertex
// stage (shared by both techniques) once per combination of its defines,
// the pixel stage of each technique once per combination (the format
// defines only with their texture).
TEST(DemoEffects, CrackDirtCompilesEveryCombinationItsMaterialBinds) {
  const char* text = "";
  for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles())
    if (std::string(f.m_Path) == "material/crackDirt.fx") text = f.m_Text;
  const ScannedEffect effect = Scan(text);
  // The count is pinned at two because the target check below knows just two cases, the G-buffer
  // technique and the other one. A third technique would need its own expectation.
  ASSERT_EQ(effect.techniques.size(), 2u);
  // The position in this array is the bit number in the loop below: bits = 5 selects
  // USE_UV2DETAILS and USE_UV_TRANSFORM.
  const char* vertexDefines[] = {"USE_UV2DETAILS", "USE_MASK", "USE_UV_TRANSFORM", "USE_COMPRESSED_POS"};
  for (uint32_t bits = 0; bits < 16; ++bits) {
    std::vector<std::string> vertex;
    for (uint32_t i = 0; i < 4; ++i)
      if (bits & (1u << i)) vertex.push_back(vertexDefines[i]);
    // The vertex entry is named directly, so these 16 compiles run once and not again for each
    // technique. Renaming the function in the effect means changing it here.
    const Result vs = Compile(effect.text, "VS_CrackDirt", "vs_3_0", vertex);
    ASSERT_EQ(vs.hr, d3d9::D3D_OK) << bits << ": " << vs.errors;
  }
  for (const auto& [technique, entries] : effect.techniques) {
    const bool deferred = technique == "tech_CrackDirt_GM";
    // 0 is no diffuse texture, 1 the texture and 2 the texture with its format define. With three
    // bump states and 16 sets of the other switches, that makes 3 * 3 * 16 = 144 pixel compiles
    // per technique.
    for (int diffuse = 0; diffuse < 3; ++diffuse) {
      for (int bump = 0; bump < 3; ++bump) {
        for (int bits = 0; bits < 16; ++bits) {
          std::vector<std::string> pixel;
          // Testing for at least 1 keeps the rule that the format define never comes without its
          // texture: state 2 adds both. The bump states below work the same way.
          if (diffuse >= 1) pixel.push_back("USE_DIFFUSE");
          if (diffuse == 2) pixel.push_back("DXT1_DIFFUSE");
          if (bump >= 1) pixel.push_back("USE_BUMP");
          if (bump == 2) pixel.push_back("USE_NORMALMAP_BC5");
          if (bits & 1) pixel.push_back("USE_SPECULAR");
          if (bits & 2) pixel.push_back("USE_MASK");
          if (bits & 4) pixel.push_back("USE_NOISE");
          if (bits & 8) pixel.push_back("UNBIAS_ALBEDO");
          for (const std::string& d : pixel) ASSERT_TRUE(effect.defines.count(d)) << d;
          // A trace of "tech_CrackDirt_GM 21/5" reads as diffuse state 2, bump state 1 and switch
          // bits 5, which are USE_SPECULAR and USE_NOISE.
          SCOPED_TRACE(technique + " " + std::to_string(diffuse) + std::to_string(bump) + "/" + std::to_string(bits));
          const Result ps = Compile(effect.text, entries.second, "ps_3_0", pixel);
          ASSERT_EQ(ps.hr, d3d9::D3D_OK) << ps.errors;
          EXPECT_NE(ps.glsl.find(deferred ? "out_COLOR3" : "out_COLOR0"), std::string::npos);
          // Comparing two truth values checks both directions: the noise stage must be sampled
          // when its switch is on and must be gone when it is off. A plain search would miss a
          // texture read that is no longer switched.
          EXPECT_EQ(ps.glsl.find("texture(tarsk_s6") != std::string::npos, (bits & 4) != 0) << "noise stage";
          // Both diffuse states count, with and without the format define; state 0 must leave s3
          // unread.
          EXPECT_EQ(ps.glsl.find("texture(tarsk_s3") != std::string::npos, diffuse >= 1) << "diffuse stage";
        }
      }
    }
  }
}

// The effect materials: each technique with none of its material's
// defines, each define alone and all of them at once (the mutually
// exclusive ones choose among themselves), both stages, with every define
// found by the effect description.
TEST(DemoEffects, EffectMaterialsCompileEachDefineAloneAndAllTogether) {
  // One effect with the techniques to compile and the defines to try on them. Unlike the rows of
  // the first test, a set of defines here always goes to both stages.
  struct Case {
    const char* file;
    // The order matters: the second name, or the only one, gets the sets with a single define; the
    // others get just the empty and the full set.
    std::vector<const char*> techniques;
    std::vector<std::string> defines;
  };
  // The define lists are written by hand and checked against the scan in one direction: a listed
  // name must exist in the effect, but a define new to the effect has to be added here to be
  // compiled.
  const std::vector<Case> cases = {
      {"material/sphericalBillboard.fx", {"tech_RenderForward"},
       {"OPAQUE_Z", "NEAR_CLIP_FADE", "SPLAT_GREEN_CHANNEL", "SIMPLE_DEPTH_TRANSPARENCY", "SPHERICAL_BILLBOARD",
        "USE_2D_ATLAS", "USE_VOLUME_TEX", "USE_COMPRESSED_POS"}},
      {"material/GPUSprite.fx", {"tech_Forward"},
       {"USE_ALPHABLEND", "DO_DIFFUSE_LIGHTING", "USE_DEPTH_TRANSPARENCY", "USE_TEX_ANIM", "TEX_ANIM_IS_CLAMP",
        "USE_SUB_SPRITE", "USE_EXTRUSION_BIT0", "USE_EXTRUSION_BIT1", "USE_ROTATION", "USE_ROTATION_MOD"}},
      {"material/ProjectorMaterial.fx", {"tech_ProjMat"},
       {"USE_PROJ2", "USE_PROJ3", "USE_PROJ4", "USE_DIST_FADE", "USE_ANGULAR_FADE", "FORCE_PROJECTION",
        "USE_ALPHATEST", "USE_BUMP_TEXTURE", "USE_NORMALMAP_BC5", "DO_DIFFUSE_LIGHTING", "DO_SPECULAR_LIGHTING",
        "USE_DIFFUSE", "USE_UV_TRANSFORM", "USE_COMPRESSED_POS"}},
      {"flumbits/basic.fx", {"tech_GBuffer", "tech_Forward"},
       {"USE_NORMALMAP_BC5", "USE_ALPHATEST", "DXT1_ALPHATEST", "USE_ALPHABLEND", "USE_INSTANCECOLOR",
        "USE_INSTANCECOLOR2", "USE_UV2DETAILS", "USE_BUMP_TEXTURE", "DO_DIFFUSE_LIGHTING", "DO_SPECULAR_LIGHTING",
        "USE_AO", "USE_SELFILLUM", "USE_RIM", "USE_RIM_VERTEX_NORMAL", "USE_UV1_PARAMS", "USE_COMPRESSED_POS"}},
      {"flumbits/SfxMat.fx", {"tech_GBuffer", "tech_Forward", "tech_ZOnly", "tech_BackBufferCopy", "tech_OnlyRefract"},
       {"USE_NORMALMAP_BC5", "USE_ALPHATEST", "USE_ALPHABLEND", "USE_BUMP_TEXTURE", "DO_DIFFUSE_LIGHTING",
        "DO_SPECULAR_LIGHTING", "USE_DEPTH_TRANSPARENCY", "USE_ANIMATED_TEXTURE", "USE_ANIMATED_BLEND",
        "USE_ANIMATED_LINES", "USE_PARTICLE_TIME", "USE_UV_TRANSFORM", "USE_ENCODED", "USE_GEOM_NOISE_X",
        "USE_GEOM_NOISE_Y", "USE_GEOM_NOISE_Z", "USE_UV2DETAILS", "USE_REFRACTION1", "USE_REFRACTION2",
        "USE_REFRACTIONADDALPHA", "USE_REFRACTIONMASK", "USE_ANGULAR_FADE", "USE_NEAR_FADE", "USE_LIGHTING_TO_ALPHA",
        "USE_INSTANCECOLOR", "SHADOW_MAP", "SPRITE_LIGHTING_NO_NORMAL", "SPRITE_LIGHTING_HALF_NORMAL",
        "DONT_USE_VERTEX_COLOR_RGB", "USE_COMPRESSED_POS"}},
      {"material/skyMat.fx", {"tech_SkyMat"},
       {"USE_SKY_SUN", "USE_HALO", "USE_COLORBACK", "USE_LAYER0", "USE_LAYER1", "USE_LAYER2", "USE_LAYER3",
        "USE_COMPRESSED_POS"}},
      {"material/pixelTransparency.fx", {"tech_Transparency_NoLighting", "tech_Transparency_Pixel"},
       {"USE_INSTANCECOLOR", "USE_UV_TRANSFORM", "USE_BASIC_NEAR_FADE", "USE_SPHERIC_NEAR_FADE",
        "USE_ANGULAR_NEAR_FADE", "USE_DIFFUSE_DETAIL", "USE_DIFFUSE_DETAIL_MASK", "USE_SHININESS", "USE_BUMP",
        "USE_NORMAL_OBJECT_SPACE", "USE_DEPTH_BIASED_TRANSP", "USE_ENV_MAP_TEXTURE", "DO_DIFFUSE_LIGHTING",
        "DO_SPECULAR_LIGHTING", "USE_NORMALMAP_BC5", "USE_COMPRESSED_POS"}},
      {"material/selfIllumOpaque.fx", {"tech_RenderSelfIllum"},
       {"TONEMAP_ON_THE_FLY", "USE_UV_TRANSFORM", "USE_COMPRESSED_POS"}},
      {"material/vertexTransparency.fx", {"tech_Transparency_NoLighting", "tech_Transparency_Vertex"},
       {"USE_INSTANCECOLOR", "USE_UV_TRANSFORM", "USE_BASIC_NEAR_FADE", "USE_SPHERIC_NEAR_FADE",
        "USE_ANGULAR_NEAR_FADE", "USE_DIFFUSE_DETAIL", "USE_DIFFUSE_DETAIL_MASK", "USE_DEPTH_BIASED_TRANSP",
        "USE_COMPRESSED_POS"}},
      {"material/matAnimLayers.fx", {"tech_MatAnimLayers"},
       {"USE_DEPTH_BIASED_TRANSP", "USE_BASIC_NEAR_FADE", "USE_SPHERIC_NEAR_FADE", "USE_ANGULAR_NEAR_FADE",
        "COLOR0_OP_0", "COLOR0_OP_1", "COLOR1_OP_0", "COLOR1_OP_1", "COLOR1_OP_2", "COLOR1_OP_3", "COLOR2_OP_0",
        "COLOR2_OP_1", "COLOR2_OP_2", "COLOR2_OP_3", "COLOR3_OP_0", "COLOR3_OP_1", "COLOR3_OP_2", "COLOR3_OP_3",
        "LAYER0_TEX_ANIM", "LAYER1_TEX_ANIM", "LAYER2_TEX_ANIM", "LAYER3_TEX_ANIM", "LAYER0_PLANAR",
        "LAYER1_PLANAR", "LAYER2_PLANAR", "LAYER3_PLANAR", "USE_ENV_MAP", "ALPHA1_OP_0", "ALPHA1_OP_1",
        "ALPHA2_OP_0", "ALPHA2_OP_1", "ALPHA3_OP_0", "ALPHA3_OP_1", "USE_COMPRESSED_POS"}},
      {"flumbits/smog.fx", {"tech_3D", "tech_2D"}, {"SMOG_DEBUG", "SMOG_NEGATIVE", "SMOG_SPRITE", "USE_GEOM_NOISE", "USE_SMOG_TEX",
                                          "USE_COMPRESSED_POS"}},
  };
  std::map<std::string, ScannedEffect> effects;
  for (const vazizirtest::DemoShaderFile& f : vazizirtest::DemoShaderFiles()) effects[f.m_Path] = Scan(f.m_Text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto effect = effects.find(c.file);
    ASSERT_NE(effect, effects.end());
    for (const std::string& d : c.defines) EXPECT_TRUE(effect->second.defines.count(d)) << d;
    // The empty set and the full set must stay at positions 0 and 1, because the shorter run below
    // simply stops after the first two.
    std::vector<std::vector<std::string>> sets = {{}, c.defines};
    // Each define alone, on the technique that reads most of them.
    for (const std::string& d : c.defines) sets.push_back({d});
    for (const char* technique : c.techniques) {
      auto entries = effect->second.techniques.find(technique);
      ASSERT_NE(entries, effect->second.techniques.end()) << technique;
      // The pointers can be compared directly because the technique was taken from this very list.
      // For flumbits/basic.fx with 16 defines there are 18 sets: tech_Forward, the second name,
      // gets all 18, and tech_GBuffer gets 2.
      const size_t count = technique == c.techniques[c.techniques.size() > 1 ? 1 : 0] ? sets.size() : 2;
      for (size_t i = 0; i < count; ++i) {
        // Set 0 has no defines and set 1 has them all; from 2 on, set i holds the define at
        // position i - 2 of the case's list.
        SCOPED_TRACE(std::string(technique) + " set " + std::to_string(i));
        const Result vs = Compile(effect->second.text, entries->second.first, "vs_3_0", sets[i]);
        const Result ps = Compile(effect->second.text, entries->second.second, "ps_3_0", sets[i]);
        // The first failing set ends the test, so later cases are not reported until it compiles.
        ASSERT_EQ(vs.hr, d3d9::D3D_OK) << vs.errors;
        ASSERT_EQ(ps.hr, d3d9::D3D_OK) << ps.errors;
      }
    }
  }
}

}  // namespace

namespace {

// Reads in binary mode so that line ends are not translated and the comparison with the built-in
// text is exact. A file that can't be opened reads as empty, so a missing file shows up as a
// mismatch.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The folder must already exist, and the stream closes on return, so
// the next step sees the finished file.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

// A game folder kept from an earlier build draws with the effects of this
// one: a tree the demo writers made is refreshed file by file, while a tree
// someone wrote by hand keeps its files and only gains the missing ones.
TEST(DemoEffects, WritingTheTreeRefreshesItsOwnFilesAndKeepsAForeignTree) {
  // The process id in the folder name keeps test runs going on at the same time out of each
  // other's trees.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("demo-effects-" + std::to_string(win32::GetCurrentProcessId()));
  // Clears what an earlier run with the same process id may have left, since leftover files would
  // change the counts below; a folder that isn't there is no error.
  std::filesystem::remove_all(root);
  const auto& files = vazizirtest::DemoShaderFiles();
  // Checked before the first two entries are used: one file will be altered and the other deleted.
  ASSERT_GE(files.size(), 2u);
  const std::filesystem::path first = root / "ours" / "Shaders" / files[0].m_Path;
  const std::filesystem::path second = root / "ours" / "Shaders" / files[1].m_Path;

  uint32_t written = 0;
  ASSERT_TRUE(vazizirtest::WriteDemoShaders((root / "ours").string(), &written));
  // The define tables are written along with the effects and are part of the count, so a fresh
  // tree yields the sum of both.
  const size_t tables = vazizirtest::DemoDefineFiles().size();
  EXPECT_EQ(written, files.size() + tables);
  EXPECT_EQ(ReadText(first), files[0].m_Text);
  // Sets up both cases for the second write: one file with outdated content and one that is gone.
  WriteText(first, "// an older version of this effect\n");
  std::filesystem::remove(second);
  ASSERT_TRUE(vazizirtest::WriteDemoShaders((root / "ours").string(), &written));
  // The count covers the latest call alone and leaves out files that already match, so it is 2
  // here although the tree holds many more.
  EXPECT_EQ(written, 2u) << "the changed file and the missing one";
  EXPECT_EQ(ReadText(first), files[0].m_Text);
  EXPECT_EQ(ReadText(second), files[1].m_Text);

  const std::filesystem::path foreign = root / "foreign" / "Shaders" / files[0].m_Path;
  // The writer has not touched this tree before: the test makes the folder and a single effect
  // itself, which is what sets it apart from the first tree.
  std::filesystem::create_directories(foreign.parent_path());
  WriteText(foreign, "// an effect of the author's own\n");
  ASSERT_TRUE(vazizirtest::WriteDemoShaders((root / "foreign").string(), &written));
  // All but the one file already there: 30 effects and 2 tables, for example, would give 31.
  EXPECT_EQ(written, files.size() + tables - 1);
  // The content differs from the built-in effect just as the altered file did in the first tree,
  // yet here it must survive.
  EXPECT_EQ(ReadText(foreign), "// an effect of the author's own\n");
  EXPECT_EQ(ReadText(root / "foreign" / "Shaders" / files[1].m_Path), files[1].m_Text);
  std::filesystem::remove_all(root);
}
