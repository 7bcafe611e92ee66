// The real HLSL compile path: what the GLSL in the byte code declares and
// does, checked by compiling it again with glslang's GLSL front end (GLSL
// 330 core, as the driver would) and reading its reflection.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../src/shaderbytecode.h"
#include "d3d9/d3dx9.h"
#include "support.h"

namespace d3d9test {
namespace {

// Result of one compile. It starts as a failure; `code` and `program` are filled only when the
// compiler handed back a code buffer, so after a rejected source both are expected to be empty.
struct Compiled {
  HRESULT hr = E_FAIL;
  std::vector<uint8_t> code;
  std::string errors;
  ShaderProgramText program;
};

// Compiles and at once reads the byte code back into `program`, so each successful compile in
// these tests also checks that its own byte code can be parsed. The outcome of the compile is left
// in `hr` for the caller, since some tests expect a failure. `defines` is taken by value because
// the function appends to it.
Compiled CompileHlsl(const std::string& source, const char* entry, const char* profile,
                     std::vector<D3DXMACRO> defines = {}) {
  // D3DX gets no macro count and stops at an entry with null pointers, so this end mark is added
  // even to an empty list. Callers pass just their real macros.
  defines.push_back({nullptr, nullptr});
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  Compiled r;
  // Column-major packing decides how many registers a matrix takes: a float4x3 is stored as three
  // columns, so an array of two fills six registers.
  r.hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), defines.data(), nullptr, entry, profile,
                           D3DXSHADER_PACKMATRIX_COLUMNMAJOR | D3DXSHADER_OPTIMIZATION_LEVEL3, &code, &errors,
                           nullptr);
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    r.code.assign(p, p + code->GetBufferSize());
    code->Release();
    EXPECT_TRUE(ReadShaderByteCode(r.code.data(), r.code.size(), &r.program));
  }
  // The text is copied into the result before the buffer that owns it is released.
  if (errors) {
    r.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return r;
}

// What glslang's GLSL front end sees in one stage's GLSL: the uniforms with
// their block offsets (-1 outside blocks), the blocks, inputs and outputs.
struct GlslView {
  // Turns true only at the very end of ReadGlsl. While it is false, `log` holds the reason and the
  // lists are empty, so a caller must check it before looking anything up.
  bool ok = false;
  std::string log;
  std::map<std::string, int> uniforms;
  std::map<std::string, int> blockBytes;
  std::vector<std::string> blocks, inputs, outputs;
};

// Parses, links and reflects a single stage; the first of these steps to fail fills `log` and
// returns early. A stage is linked alone, so names that must match between the two stages are not
// checked here.
GlslView ReadGlsl(const std::string& glsl, bool vertex) {
  // glslang needs its process-wide set-up before the first shader is made. The static flag runs it
  // once, however many tests call this function.
  static std::once_flag started;
  std::call_once(started, [] { glslang::InitializeProcess(); });
  GlslView view;
  const EShLanguage stage = vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader shader(stage);
  // Read as the device compiles it for draws with the alpha test or clip
  // planes on: with every Direct3D extra in.
  std::string full = glsl;
  // GLSL wants the #version line ahead of any other directive, so the define goes in right after
  // the first line break. A text with no line break is passed on as it is.
  const size_t versionEnd = full.find('\n');
  if (versionEnd != std::string::npos) full.insert(versionEnd + 1, "#define TARSK_D3D_EXTRAS 1\n");
  // The shader keeps this pointer and reads the text during parse, so `full` must stay alive and
  // unchanged until then.
  const char* text = full.c_str();
  shader.setStrings(&text, 1);
  // Declared after the shader on purpose of lifetime: locals are destroyed in reverse order, and a
  // linked program has to go before the shaders added to it.
  glslang::TProgram program;
  // Version 330 and the core profile are only the defaults; the first `false` lets a #version line
  // in the text decide.
  if (!shader.parse(GetDefaultResources(), 330, ECoreProfile, false, false, EShMsgDefault)) {
    view.log = shader.getInfoLog();
    return view;
  }
  program.addShader(&shader);
  // Reflection is built from the linked program, so the order of the two calls is fixed; the short
  // circuit skips it after a failed link.
  if (!program.link(EShMsgDefault) || !program.buildReflection()) {
    view.log = program.getInfoLog();
    return view;
  }
  for (int i = 0; i < program.getNumUniformVariables(); ++i) {
    const glslang::TObjectReflection& u = program.getUniform(i);
    // `index` is the block a uniform belongs to and is negative for one outside any block, such as
    // a sampler. Those get -1 whatever offset is reported, so that the tables can tell them from a
    // block member at offset 0.
    view.uniforms[u.name] = u.index >= 0 ? u.offset : -1;
  }
  for (int i = 0; i < program.getNumUniformBlocks(); ++i) {
    view.blocks.push_back(program.getUniformBlock(i).name);
    view.blockBytes[program.getUniformBlock(i).name] = program.getUniformBlock(i).size;
  }
  for (int i = 0; i < program.getNumPipeInputs(); ++i) view.inputs.push_back(program.getPipeInput(i).name);
  for (int i = 0; i < program.getNumPipeOutputs(); ++i) view.outputs.push_back(program.getPipeOutput(i).name);
  view.ok = true;
  return view;
}

// Matches whole names only; a name that merely contains the wanted one does not count.
bool Has(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& s : list) {
    if (s == name) return true;
  }
  return false;
}

// Turns a constant into short text such as "g_bones:c20x6": name, register set, first register,
// number of registers. The letters are picked by the numeric value of the set, so their order must
// stay that of the enumeration.
std::string Describe(const ShaderConstant& c) {
  static const char kSets[] = {'c', 'i', 'b', 's'};
  return c.name + ":" + kSets[static_cast<int>(c.set)] + std::to_string(c.index) + "x" + std::to_string(c.count);
}

// One shader and what must be true of its translation. `constants` is compared as a whole, in
// order, so an extra entry fails. The other lists are minimum demands: names found in the GLSL
// beyond them are accepted.
struct ContractCase {
  const char* what;
  const char* profile;
  const char* entry;
  const char* source;
  std::vector<std::string> constants;            // the table, in its order
  std::map<std::string, int> uniformOffsets;     // uniform (reflection name) -> block offset
  std::vector<std::string> blocks;
  // The reflection lists the inputs of a vertex stage and the outputs of a
  // pixel stage; the varyings are checked in the text.
  std::vector<std::string> inputs, outputs;
  std::vector<std::string> glslHas;              // texts the GLSL contains
};

TEST(HlslTranslate, StagesFollowTheNamingAndRegisterContract) {
  // A float register is 16 bytes, so a constant's block offset is its register times 16: c2 is 32,
  // c10 is 160, c20 is 320 and c5 is 80. Constants without a register request get a free one: in
  // the first case g_free lands on c0. Bools and ints are not separate members but elements of one
  // array indexed by register, hence offset 0 and texts like "tarsk_ps_b_r[3].x". The tables list
  // floats before bools before samplers, by rising register within each set.
  const ContractCase cases[] = {
      {"struct return with POSITION; constant arrays, matrices and free registers",
       "vs_3_0", "VS",
       "float4x4 g_m : register(c2);\n"
       "float4 g_rows[3] : register(c10);\n"
       "float4x3 g_bones[2] : register(c20);\n"
       "float g_free;\n"
       "struct In { float4 p : POSITION; float2 uv : TEXCOORD0; float4 c : COLOR; };\n"
       "struct Out { float4 p : POSITION; float2 uv : TEXCOORD1; float4 c : COLOR0; };\n"
       "Out VS(In v) {\n"
       "  Out o;\n"
       "  o.p = mul(v.p, g_m) + float4(mul(v.p, g_bones[1]), 0) * g_free;\n"
       "  o.uv = v.uv + g_rows[2].xy;\n"
       "  o.c = v.c;\n"
       "  return o;\n"
       "}\n",
       {"g_free:c0x1", "g_m:c2x4", "g_rows:c10x3", "g_bones:c20x6"},
       {{"tarsk_vs_c.tarsk_vs_c_g_free", 0}, {"tarsk_vs_c.tarsk_vs_c_g_m", 32}, {"tarsk_vs_c.tarsk_vs_c_g_rows", 160}, {"tarsk_vs_c.tarsk_vs_c_g_bones", 320},
        {"tarsk_pos_fixup", -1}, {"tarsk_clip_planes", -1}},
       {"tarsk_vs_c"},
       {"in_POSITION0", "in_TEXCOORD0", "in_COLOR0"},
       {},
       {"out vec2 v_TEXCOORD1;", "out vec4 v_COLOR0;", "gl_Position = ", "gl_Position.xy += tarsk_pos_fixup.xy * gl_Position.w",
        "gl_ClipDistance[i] = dot(gl_Position, tarsk_clip_planes[i])"}},
      {"tex2D on a sampler register, a bool register, alpha test",
       "ps_3_0", "PS",
       "sampler2D s_map : register(s3);\n"
       "sampler2D s_other;\n"
       "bool g_flag : register(b3);\n"
       "bool g_free;\n"
       "float4 g_tint : register(c5);\n"
       "float4x4 g_vertexOnly : register(c4);  // shares c5, but this stage never reads it\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n"
       "  float4 c = tex2D(s_map, uv) * g_tint;\n"
       "  if (g_flag && !g_free) c *= tex2D(s_other, uv);\n"
       "  return c;\n"
       "}\n",
       {"g_tint:c5x1", "g_free:b0x1", "g_flag:b3x1", "s_other:s0x1", "s_map:s3x1"},
       {{"tarsk_ps_c.tarsk_ps_c_g_tint", 80}, {"tarsk_ps_b.tarsk_ps_b_r", 0}, {"tarsk_s3", -1}, {"tarsk_s0", -1},
        {"tarsk_alpha_test", -1}},
       {"tarsk_ps_c", "tarsk_ps_b"},
       {},
       {"out_COLOR0"},
       {"in vec2 v_TEXCOORD0;", "texture(tarsk_s3, v_TEXCOORD0)", "tarsk_ps_b_r[3].x != 0", "tarsk_ps_b_r[0].x != 0", "discard"}},
      {"multiple render targets, clip, an int register",
       "ps_3_0", "PS",
       "int2 g_count : register(i2);\n"
       "struct Targets { float4 a : COLOR0; float4 b : COLOR1; float4 c : COLOR2; float4 d : COLOR3; };\n"
       "Targets PS(float4 c : COLOR0) {\n"
       "  clip(c.a - 0.5);\n"
       "  Targets t;\n"
       "  t.a = c; t.b = c * g_count.y; t.c = c.bgra; t.d = 1 - c;\n"
       "  return t;\n"
       "}\n",
       {"g_count:i2x1"},
       {{"tarsk_ps_i.tarsk_ps_i_r", 0}},
       {"tarsk_ps_i"},
       {},
       {"out_COLOR0", "out_COLOR1", "out_COLOR2", "out_COLOR3"},
       {"in vec4 v_COLOR0;", "layout(location = 3) out vec4 out_COLOR3;", "layout(location = 1) out vec4 out_COLOR1;", "discard",
        "tarsk_ps_i_r[2].y"}},
      {"cube, volume and projected lookups",
       "ps_2_0", "PS",
       "samplerCUBE s_cube : register(s1);\n"
       "sampler3D s_volume : register(s2);\n"
       "sampler2D s_shadow : register(s4);\n"
       "float4 PS(float4 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {\n"
       "  return texCUBE(s_cube, n) + tex3D(s_volume, uv.xyz) + tex2Dproj(s_shadow, uv) + tex2Dbias(s_shadow, uv);\n"
       "}\n",
       {"s_cube:s1x1", "s_volume:s2x1", "s_shadow:s4x1"},
       {{"tarsk_s1", -1}, {"tarsk_s2", -1}, {"tarsk_s4", -1}},
       {},
       {},
       {"out_COLOR0"},
       {"uniform samplerCube tarsk_s1;", "uniform sampler3D tarsk_s2;", "textureProj(tarsk_s4", "in vec4 v_TEXCOORD0;",
        "in vec3 v_TEXCOORD1;"}},
      {"pixel position and face",
       "ps_3_0", "PS",
       "float4 PS(float2 vp : VPOS, float face : VFACE) : COLOR { return float4(vp, face, 1); }\n",
       {},
       {},
       {},
       {},
       {"out_COLOR0"},
       {"gl_FragCoord.xy - vec2(0.5)", "gl_FrontFacing ? 1.0 : -1.0"}},
      {"vertex texture fetch on a vertex sampler",
       "vs_3_0", "VS",
       "sampler2D s_height : register(s1);\n"
       "float4 VS(float4 p : POSITION, out float2 uv : TEXCOORD0) : POSITION {\n"
       "  uv = p.xy;\n"
       "  return p + tex2Dlod(s_height, float4(p.xy, 0, 0));\n"
       "}\n",
       {"s_height:s1x1"},
       {{"tarsk_vs1", -1}},
       {},
       {"in_POSITION0"},
       {},
       {"textureLod(tarsk_vs1", "out vec2 v_TEXCOORD0;", "gl_Position = "}},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Compiled r = CompileHlsl(c.source, c.entry, c.profile);
    // Asserting ends the whole test and not just this case, as the checks below have no GLSL to
    // work on after a failed compile.
    ASSERT_EQ(r.hr, D3D_OK) << r.errors;
    const std::string& glsl = r.program.glsl;
    std::vector<std::string> table;
    for (const ShaderConstant& k : r.program.constants) table.push_back(Describe(k));
    // Equality also proves absence: g_vertexOnly is declared over c4 to c7 and would clash with
    // g_tint on c5, but the pixel stage does not read it, so it must not appear in that table.
    EXPECT_EQ(table, c.constants);
    // The first letter of the profile picks the stage, "vs_" or "ps_".
    const GlslView view = ReadGlsl(glsl, c.profile[0] == 'v');
    ASSERT_TRUE(view.ok) << view.log << "\n" << glsl;
    for (const auto& [name, offset] : c.uniformOffsets) {
      auto found = view.uniforms.find(name);
      // Has to be an ASSERT, since the next line dereferences the iterator.
      ASSERT_NE(found, view.uniforms.end()) << name << "\n" << glsl;
      EXPECT_EQ(found->second, offset) << name;
    }
    for (const std::string& b : c.blocks) EXPECT_TRUE(Has(view.blocks, b)) << b << "\n" << glsl;
    for (const std::string& i : c.inputs) EXPECT_TRUE(Has(view.inputs, i)) << i << "\n" << glsl;
    for (const std::string& o : c.outputs) EXPECT_TRUE(Has(view.outputs, o)) << o << "\n" << glsl;
    // A plain text search, so spacing and spelling in the expected pieces must be exactly those of
    // the generated GLSL.
    for (const std::string& text : c.glslHas) EXPECT_NE(glsl.find(text), std::string::npos) << text << "\n" << glsl;
  }
}

// A stage's constant block ends at the last register that stage reads:
// constants only the other stage reads (here one on a register the vertex
// stage uses too) take no room, and a stage that reads none has no block.
TEST(HlslTranslate, ConstantsAStageNeverReadsTakeNoRoomInItsBlock) {
  // Three entry points share this source. g_Place and g_Colour both ask for c0, which is accepted
  // because no single stage reads both.
  const char source[] =
      "float4 g_Place : register(c0);\n"
      "float4 g_UV : register(c1);\n"
      "float4 g_Colour : register(c0);\n"
      "float4 g_Bones[40] : register(c10);\n"
      "struct VOut { float4 p : POSITION; float2 uv : TEXCOORD0; };\n"
      "VOut VS(float2 p : POSITION) {\n"
      "  VOut o;\n"
      "  o.p = float4(p * g_Place.xy + g_Place.zw + g_Bones[39].xy, 0.5, 1);\n"
      "  o.uv = p * g_UV.xy;\n"
      "  return o;\n"
      "}\n"
      "float4 PS_Colour(VOut i) : COLOR { return g_Colour; }\n"
      "float4 PS_White(VOut i) : COLOR { return 1; }\n";
  // The vertex stage reads g_Bones[39], which is c10 + 39 = c49; counting from c0 that makes 50
  // registers, or 800 bytes. The unused registers between c2 and c9 still take room, since offsets
  // follow the register numbers. PS_Colour reads just c0, one register of 16 bytes, and PS_White
  // reads none.
  const struct {
    const char* entry;
    const char* profile;
    const char* block;
    int bytes;  // 0: no block
  } cases[] = {
      {"VS", "vs_3_0", "tarsk_vs_c", 50 * 16},
      {"PS_Colour", "ps_3_0", "tarsk_ps_c", 16},
      {"PS_White", "ps_3_0", "tarsk_ps_c", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const Compiled r = CompileHlsl(source, c.entry, c.profile);
    ASSERT_EQ(r.hr, D3D_OK) << r.errors;
    const GlslView view = ReadGlsl(r.program.glsl, c.profile[0] == 'v');
    ASSERT_TRUE(view.ok) << view.log << "\n" << r.program.glsl;
    // Absence is checked in the text itself, where no uniform may start with the block's name;
    // there is then no size to compare.
    if (c.bytes == 0) {
      EXPECT_EQ(r.program.glsl.find(std::string("uniform ") + c.block), std::string::npos) << r.program.glsl;
      continue;
    }
    auto found = view.blockBytes.find(c.block);
    ASSERT_NE(found, view.blockBytes.end()) << r.program.glsl;
    EXPECT_EQ(found->second, c.bytes) << r.program.glsl;
  }
}

// A valid shader for the compile that follows the rejected ones.
const char kGoodPixel[] = "sampler2D s : register(s0);\nfloat4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }\n";

TEST_F(DeviceTest, ARejectedShaderCarriesTheCompilersMessageAndTheNextCompileWorks) {
  IDirect3DDevice9* device = Make(8, 8);
  // Several rows sit right at a limit. Four registers from c222 would end at c225, past c223, the
  // last float register of ps_3_0; two bools from b15 would need b16. A matrix on c0 fills c0 to
  // c3 and so covers c1. The very large numbers guard against wrapping: 4294967296 is 2^32, which
  // cut to 32 bits would look like a valid c0, and 1073741824 elements of four floats come to 2^32
  // floats.
  const struct {
    const char* source;
    std::vector<const char*> message;  // pieces the error text holds
  } rejected[] = {
      // The front end's own message, with its line.
      {"float4 main(float2 uv : TEXCOORD0) : COLOR { return undeclared_thing * uv.x }\n", {"ERROR", "undeclared_thing"}},
      {"float4 main() : COLOR {\n  return float4(1, 2, 3);\n}\n", {"ERROR", "0:2"}},
      // Register requests that cannot be met.
      {"float4 a : register(c1);\nfloat4x4 m : register(c0);\nfloat4 main() : COLOR { return a + m[0]; }\n", {"overlaps"}},
      {"float4 a[4] : register(c222);\nfloat4 main() : COLOR { return a[3]; }\n", {"beyond"}},
      {"bool b[2] : register(b15);\nfloat4 main() : COLOR { return b[1] ? 1 : 0; }\n", {"beyond", "'b'"}},
      {"sampler2D s : register(s99999999999);\nfloat4 main() : COLOR { return tex2D(s, 0); }\n", {"beyond"}},
      {"float4 a : register(c4294967296);\nfloat4 main() : COLOR { return a; }\n", {"beyond"}},
      {"float4 a[1073741824];\nfloat4 main() : COLOR { return a[7]; }\n", {"beyond"}},
      {"bool b[2] : register(b0);\nbool f(bool x[2]) { return x[0]; }\nfloat4 main() : COLOR { return f(b); }\n",
       {"without an index"}},
      {"float4 main() : COLOR { return 1; }\ntechnique T { pass { PixelShader = compile ps_3_0 main();\n",
       {"technique"}},
  };
  for (const auto& r : rejected) {
    const Compiled bad = CompileHlsl(r.source, "main", "ps_3_0");
    // Failing HRESULT values are negative, so any error code is accepted; what counts is the
    // message.
    EXPECT_LT(bad.hr, 0) << r.source;
    EXPECT_TRUE(bad.code.empty());
    // Each piece is looked for on its own, so the wording around it may change without breaking
    // the test.
    for (const char* piece : r.message) EXPECT_NE(bad.errors.find(piece), std::string::npos) << r.source << bad.errors;
  }

  // Compiled in the same process after all the failures, so anything a failed compile left behind
  // would show here. Giving the result to the device also checks that it is byte code
  // CreatePixelShader accepts.
  const Compiled good = CompileHlsl(kGoodPixel, "main", "ps_3_0");
  ASSERT_EQ(good.hr, D3D_OK) << good.errors;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(good.code.data()), &ps), D3D_OK);
  ps->Release();
}

// Damaged sources (cut anywhere, or with a byte changed) compile or fail
// with a message; none crashes or leaves half a result.
TEST(HlslTranslate, DamagedSourcesFailCleanly) {
  // Uses a matrix, a bool, a sampler, a struct, both entry points and a technique, so that the
  // damage falls into many kinds of syntax.
  const std::string source =
      "float4x4 g_m : register(c0);\nbool g_flag : register(b1);\nsampler2D s : register(s2);\n"
      "struct V { float4 p : POSITION; float2 uv : TEXCOORD0; };\n"
      "V VS(V v) { V o; o.p = mul(v.p, g_m); o.uv = v.uv; return o; }\n"
      "float4 PS(V v) : COLOR { float4 c = tex2D(s, v.uv); if (g_flag) c.a = 0; return c; }\n"
      "technique T { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n";
  int compiled = 0;
  // Every seventh position is tried, from an empty source on. `at` stays below the size, so `at +
  // 1` is at most the size, which substr still accepts; one more would throw.
  for (size_t at = 0; at < source.size(); at += 7) {
    // Two forms of damage per position: the text cut there, and the one byte at that place
    // replaced by three stray brackets with the rest kept.
    for (const std::string& damaged : {source.substr(0, at), source.substr(0, at) + "}{[" + source.substr(at + 1)}) {
      // Both entry points are tried on each text, since damage can leave one of them missing or
      // broken.
      for (const auto& [entry, profile] : {std::pair{"VS", "vs_3_0"}, std::pair{"PS", "ps_3_0"}}) {
        const Compiled r = CompileHlsl(damaged, entry, profile);
        // Either outcome is allowed, as some damage leaves a valid shader. What is fixed is that
        // the result agrees with itself: success comes with GLSL, failure with a message and no
        // code.
        if (r.hr == D3D_OK) {
          EXPECT_FALSE(r.program.glsl.empty()) << damaged;
          ++compiled;
        } else {
          EXPECT_TRUE(r.code.empty()) << damaged;
          EXPECT_FALSE(r.errors.empty()) << damaged;
        }
      }
    }
  }
  // Without this count the loop would also pass if every compile failed, even for a reason
  // unrelated to the damage.
  EXPECT_GT(compiled, 0);  // the cuts past the pixel entry point still compile
}

// The byte code must depend on nothing but the source, entry, profile and macros. Two compiles of
// one input are compared byte for byte, so data that varies from run to run, such as a time or an
// address, would fail the test.
TEST(HlslTranslate, EqualPermutationsGiveEqualCodeAndOthersDiffer) {
  const char* source =
      "float4 g_a : register(c0);\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR {\n"
      "#ifdef DOUBLE\n  return g_a * 2;\n#else\n  return g_a;\n#endif\n}\n";
  const Compiled first = CompileHlsl(source, "main", "ps_2_0");
  const Compiled second = CompileHlsl(source, "main", "ps_2_0");
  ASSERT_EQ(first.hr, D3D_OK) << first.errors;
  EXPECT_EQ(first.code, second.code);
  // The macro takes the #ifdef branch that doubles the colour. The code has to differ, which shows
  // that the defines reach the preprocessor.
  const Compiled doubled = CompileHlsl(source, "main", "ps_2_0", {{"DOUBLE", "1"}});
  ASSERT_EQ(doubled.hr, D3D_OK) << doubled.errors;
  EXPECT_NE(doubled.code, first.code);
  // Repeats the compile with the macro set, after others without it, so that a result carried over
  // from an earlier permutation would be noticed.
  EXPECT_EQ(CompileHlsl(source, "main", "ps_2_0", {{"DOUBLE", "1"}}).code, doubled.code);
}

}  // namespace
}  // namespace d3d9test
