// The effect sources the demo draws with: our own HLSL for the techniques
// the renderer binds on its main road. Registers and vertex inputs are the
// ones the renderer and the device set for each technique.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Screen sprites and text (the 2D renderer's vertices: position,
// coordinates, colour; the sprite's constants).
constexpr char kSpriteEffect[] =
    "// Screen sprites and text: textured, tinted, alpha blended.\n"
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_Colour : register(c16);  // the sprite material's tint register\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "float4 g_UVRows[2] : register(c47);\n"
    "#endif\n"
    "bool g_SecondTexture : register(b0);\n"
    "sampler2D s_Texture0 : register(s0);\n"
    "sampler2D s_Texture1 : register(s1);\n"
    "struct SpriteVertex { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "struct SpritePixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "SpritePixel VS_Sprite(SpriteVertex v) {\n"
    "  SpritePixel o;\n"
    "  o.position = mul(v.position, g_WorldViewProjection);\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  o.uv = float2(dot(float4(v.uv, 0, 1), g_UVRows[0]), dot(float4(v.uv, 0, 1), g_UVRows[1]));\n"
    "#else\n"
    "  o.uv = v.uv;\n"
    "#endif\n"
    "  o.colour = v.colour * g_Colour;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Sprite(SpritePixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Texture0, p.uv) * p.colour;\n"
    "  if (g_SecondTexture) c *= tex2D(s_Texture1, p.uv);\n"
    "  return c;\n"
    "}\n"
    "float4 PS_SpriteBLD(SpritePixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Texture0, p.uv) * p.colour;\n"
    "  return float4(c.rgb * c.a, c.a);\n"
    "}\n"
    "technique tech_Transparency_Sprite { pass { VertexShader = compile vs_3_0 VS_Sprite(); "
    "PixelShader = compile ps_3_0 PS_Sprite(); } }\n"
    "technique tech_Transparency_SpriteBLD { pass { VertexShader = compile vs_3_0 VS_Sprite(); "
    "PixelShader = compile ps_3_0 PS_SpriteBLD(); } }\n";

// The device's own passes: clears drawn as a quad into one to four targets
// (USE_MRT0..3 name the targets written), the depth copy and debug text.
constexpr char kSystemEffect[] =
    "float4 g_ClearColours[4] : register(c0);\n"
    "float4x4 g_TextProjection : register(c0);\n"
    "sampler2D s_Source : register(s0);\n"
    "struct QuadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "QuadPixel VS_QuadUP(float2 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  QuadPixel o;\n"
    "  o.position = float4(position, 0.5, 1);\n"
    "  o.uv = uv;\n"
    "  return o;\n"
    "}\n"
    "struct Targets {\n"
    "  float4 c0 : COLOR0;\n"
    "#ifdef USE_MRT1\n  float4 c1 : COLOR1;\n#endif\n"
    "#ifdef USE_MRT2\n  float4 c2 : COLOR2;\n#endif\n"
    "#ifdef USE_MRT3\n  float4 c3 : COLOR3;\n#endif\n"
    "};\n"
    "Targets Fill(float4 a, float4 b, float4 c, float4 d) {\n"
    "  Targets t;\n"
    "  t.c0 = a;\n"
    "#ifdef USE_MRT1\n  t.c1 = b;\n#endif\n"
    "#ifdef USE_MRT2\n  t.c2 = c;\n#endif\n"
    "#ifdef USE_MRT3\n  t.c3 = d;\n#endif\n"
    "  return t;\n"
    "}\n"
    "Targets PS_Clear(QuadPixel p) {\n"
    "  return Fill(g_ClearColours[0], g_ClearColours[0], g_ClearColours[0], g_ClearColours[0]);\n"
    "}\n"
    "Targets PS_ClearMRT(QuadPixel p) {\n"
    "  return Fill(g_ClearColours[0], g_ClearColours[1], g_ClearColours[2], g_ClearColours[3]);\n"
    "}\n"
    "// The depth copy writes depth only; a packed depth texture holds 24 bits\n"
    "// in its colour channels, the most significant in red.\n"
    "float PS_ZCopy(QuadPixel p) : DEPTH {\n"
    "  float4 t = tex2D(s_Source, p.uv);\n"
    "#ifdef USE_PACKED_Z\n"
    "  return dot(t.rgb, float3(16711680.0, 65280.0, 255.0) / 16777215.0);\n"
    "#else\n"
    "  return t.r;\n"
    "#endif\n"
    "}\n"
    "struct TextVertex { float2 position : POSITION; float4 colour : COLOR0; float4 background : COLOR1;\n"
    "                    float2 uv : TEXCOORD0; };\n"
    "struct TextPixel { float4 position : POSITION; float4 colour : COLOR0; float4 background : COLOR1;\n"
    "                   float2 uv : TEXCOORD0; };\n"
    "TextPixel VS_DebugText(TextVertex v) {\n"
    "  TextPixel o;\n"
    "  o.position = mul(float4(v.position, 0, 1), g_TextProjection);\n"
    "  o.colour = v.colour;\n"
    "  o.background = v.background;\n"
    "  o.uv = v.uv;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_DebugText(TextPixel p) : COLOR {\n"
    "  return lerp(p.background, p.colour, tex2D(s_Source, p.uv).a);\n"
    "}\n"
    "technique tech_ClearColorBuffer { pass { VertexShader = compile vs_3_0 VS_QuadUP(); "
    "PixelShader = compile ps_3_0 PS_Clear(); } }\n"
    "technique tech_ClearMRTColorBuffer { pass { VertexShader = compile vs_3_0 VS_QuadUP(); "
    "PixelShader = compile ps_3_0 PS_ClearMRT(); } }\n"
    "technique tech_ZCopy { pass { VertexShader = compile vs_3_0 VS_QuadUP(); "
    "PixelShader = compile ps_3_0 PS_ZCopy(); } }\n"
    "technique tech_debug_text { pass { VertexShader = compile vs_3_0 VS_DebugText(); "
    "PixelShader = compile ps_3_0 PS_DebugText(); } }\n";

// The stand-in for a permutation still compiling: the instance's transform
// (c0..c3, columns), packed positions decoded by the packet frame (c54:
// centre, scale), a flat grey into every bound target; and the coloured
// quad of the movie host (pixel c0) over the renderer's mapped quad
// (c236..c238: texture scale and offset, place scale and offset from the
// top left in target units, depth).
constexpr char kDefaultEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_PackFrame : register(c54);\n"
    "float4 g_QuadColour : register(c0);\n"
    "float4 g_QuadTexture : register(c236);  // scale xy, offset zw\n"
    "float4 g_QuadPlace : register(c237);    // scale xy, offset zw, from the top left\n"
    "float4 g_QuadDepth : register(c238);\n"
    "struct QuadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "QuadPixel VS_Quad(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  QuadPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  return o;\n"
    "}\n"
    "float4 VS_Default(float4 position : POSITION) : POSITION {\n"
    "#ifdef USE_COMPRESSED_POS\n"
    "  position.xyz = position.xyz * g_PackFrame.w + g_PackFrame.xyz;\n"
    "#endif\n"
    "  return mul(float4(position.xyz, 1), g_WorldViewProjection);\n"
    "}\n"
    "struct Targets {\n"
    "  float4 c0 : COLOR0;\n"
    "#ifdef USE_MRT1\n  float4 c1 : COLOR1;\n#endif\n"
    "#ifdef USE_MRT2\n  float4 c2 : COLOR2;\n#endif\n"
    "#ifdef USE_MRT3\n  float4 c3 : COLOR3;\n#endif\n"
    "};\n"
    "Targets PS_Default() {\n"
    "  Targets t;\n"
    "  t.c0 = float4(0.5, 0.5, 0.5, 1);\n"
    "#ifdef USE_MRT1\n  t.c1 = t.c0;\n#endif\n"
    "#ifdef USE_MRT2\n  t.c2 = t.c0;\n#endif\n"
    "#ifdef USE_MRT3\n  t.c3 = t.c0;\n#endif\n"
    "  return t;\n"
    "}\n"
    "float4 PS_ColouredQuad(QuadPixel p) : COLOR { return g_QuadColour; }\n"
    "technique tech_DefaultShader { pass { VertexShader = compile vs_3_0 VS_Default(); "
    "PixelShader = compile ps_3_0 PS_Default(); } }\n"
    "technique Tech_DrawColouredQuad { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_ColouredQuad(); } }\n";

// The renderer's utility passes over the mapped quad (or, with
// SKIP_COMPUTEPOSUV, the device's quad from user memory): copy, multiply
// and fill by the pixel constant c0, and the stencil-only quad.
constexpr char kUtilsEffect[] =
    "float4 g_Constant : register(c0);\n"
    "sampler2D s_Source : register(s0);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "struct QuadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "QuadPixel VS_Quad(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  QuadPixel o;\n"
    "#ifdef SKIP_COMPUTEPOSUV\n"
    "  o.position = float4(position.xy, 0.5, 1);\n"
    "  o.uv = uv;\n"
    "#else\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "#endif\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Copy(QuadPixel p) : COLOR { return tex2D(s_Source, p.uv); }\n"
    "float4 PS_MulConst(QuadPixel p) : COLOR { return tex2D(s_Source, p.uv) * g_Constant; }\n"
    "float4 PS_FillConst(QuadPixel p) : COLOR { return g_Constant; }\n"
    "float4 PS_Stencil(QuadPixel p) : COLOR { return 0; }\n"
    "technique tech_Copy { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_Copy(); } }\n"
    "technique tech_MulConst { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_MulConst(); } }\n"
    "technique tech_FillConst { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_FillConst(); } }\n"
    "technique tech_QuadStencil { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_Stencil(); } }\n";

// The movie host's draws: its transform (c0..c3, columns), colour multiply
// (c16) and add (pixel c0), the movie's texture matrix for generated
// coordinates (c74..c77); optional texture, vertex coordinates and colours,
// the multiply-blend and single-channel texture variants.
constexpr char kBasicRenderingEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_ColourMultiply : register(c16);\n"
    "float4x4 g_TextureMatrix : register(c74);\n"
    "float4 g_ColourAdd : register(c0);\n"
    "sampler2D s_Texture : register(s0);\n"
    "struct PlyxPixel { float4 position : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "struct PlyxVertex {\n"
    "  float2 position : POSITION;\n"
    "#ifdef PLYX_VS_UV_INPUT\n  float2 uv : TEXCOORD0;\n#endif\n"
    "#ifdef PLYX_VS_COLOR_INPUT\n  float4 colour : COLOR0;\n#endif\n"
    "};\n"
    "PlyxPixel Transform(PlyxVertex v, float2 uv) {\n"
    "  PlyxPixel o;\n"
    "  o.position = mul(float4(v.position, 0, 1), g_WorldViewProjection);\n"
    "  o.colour = g_ColourMultiply;\n"
    "#ifdef PLYX_VS_COLOR_INPUT\n  o.colour *= v.colour;\n#endif\n"
    "  o.uv = uv;\n"
    "  return o;\n"
    "}\n"
    "PlyxPixel VS_PlyxTex(PlyxVertex v) {\n"
    "#ifdef PLYX_VS_UV_INPUT\n  return Transform(v, v.uv);\n#else\n  return Transform(v, v.position);\n#endif\n"
    "}\n"
    "PlyxPixel VS_PlyxTexUVGen(PlyxVertex v) {\n"
    "  return Transform(v, mul(float4(v.position, 0, 1), g_TextureMatrix).xy);\n"
    "}\n"
    "float4 PS_Plyx(PlyxPixel p) : COLOR {\n"
    "  float4 c = float4(1, 1, 1, 1);\n"
    "#ifdef PLYX_USE_TEX\n"
    "  float4 t = tex2D(s_Texture, p.uv);\n"
    "#ifdef TEX_IN_BC4\n  t = float4(1, 1, 1, t.r);\n#endif\n"
    "  c = t;\n"
    "#endif\n"
    "#ifdef PLYX_USE_COLOR\n  c = c * p.colour + g_ColourAdd;\n#endif\n"
    "#ifdef PLYX_USE_MULT_ALPHABLEND\n  c.rgb = lerp(float3(1, 1, 1), c.rgb, c.a);\n#endif\n"
    "  return c;\n"
    "}\n"
    "technique tech_PlyxBasicTex { pass { VertexShader = compile vs_3_0 VS_PlyxTex(); "
    "PixelShader = compile ps_3_0 PS_Plyx(); } }\n"
    "technique tech_PlyxBasicTexUVGen { pass { VertexShader = compile vs_3_0 VS_PlyxTexUVGen(); "
    "PixelShader = compile ps_3_0 PS_Plyx(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& DemoShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"material/simpleSprite.fx", kSpriteEffect},
      {"system/system.fx", kSystemEffect},
      {"system/default.fx", kDefaultEffect},
      {"core/utils.fx", kUtilsEffect},
      {"material/G0/basic_Rendering.fx", kBasicRenderingEffect},
  };
  return files;
}

}  // namespace vazizirtest
