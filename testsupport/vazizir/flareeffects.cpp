// The lens flares' effect: our own HLSL for the flare sprites and the
// occlusion box their visibility is asked with.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Matrices come column by column and are applied with mul(row vector,
// matrix).
//  - tech_LensFlare_Render: the screen quad of "core/utils.fx" (c236..c238)
//    spans -1 to 1; vertex c16..c19 place it in screen texture space (from
//    the top left). Pixel c0 = (colour, intensity); s0 the element's
//    texture, s1 the dirt texture over the screen (USE_DIRT_TEXTURE). The
//    result is the texture times the colour times the intensity, alpha the
//    texture's alpha times the intensity.
//  - tech_LensFlare_OcclQuery: the box mesh through c0..c3 (world x
//    view-projection), no colour of its own.
//  - tech_LensFlare_RenderWireFrame, tech_LensFlare_Picking and
//    tech_LensFlare_PickingZ: the same box in plain white, for the tools.
constexpr char kLensFlareEffect[] =
    "float4x4 g_BoxClip : register(c0);\n"
    "float4x4 g_Flare : register(c16);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "float4 g_FlareColour : register(c0);\n"
    "sampler2D s_Flare : register(s0);\n"
    "sampler2D s_Dirt : register(s1);\n"
    "struct FlarePixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 screen : TEXCOORD1; };\n"
    "FlarePixel VS_Flare(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  FlarePixel o;\n"
    "  float2 q = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  float4 s = mul(float4(q, 0, 1), g_Flare);\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  o.screen = s.xy;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Flare(FlarePixel p) : COLOR {\n"
    "  float4 t = tex2D(s_Flare, p.uv);\n"
    "#ifdef USE_DIRT_TEXTURE\n"
    "  t.rgb *= tex2D(s_Dirt, p.screen).rgb;\n"
    "#endif\n"
    "  return float4(t.rgb * g_FlareColour.rgb * g_FlareColour.a, t.a * g_FlareColour.a);\n"
    "}\n"
    "float4 VS_Box(float3 position : POSITION) : POSITION {\n"
    "  return mul(float4(position, 1), g_BoxClip);\n"
    "}\n"
    "float4 PS_Box() : COLOR {\n"
    "  return float4(1, 1, 1, 1);\n"
    "}\n"
    "technique tech_LensFlare_Render { pass { VertexShader = compile vs_3_0 VS_Flare(); "
    "PixelShader = compile ps_3_0 PS_Flare(); } }\n"
    "technique tech_LensFlare_OcclQuery { pass { VertexShader = compile vs_3_0 VS_Box(); "
    "PixelShader = compile ps_3_0 PS_Box(); } }\n"
    "technique tech_LensFlare_RenderWireFrame { pass { VertexShader = compile vs_3_0 VS_Box(); "
    "PixelShader = compile ps_3_0 PS_Box(); } }\n"
    "technique tech_LensFlare_Picking { pass { VertexShader = compile vs_3_0 VS_Box(); "
    "PixelShader = compile ps_3_0 PS_Box(); } }\n"
    "technique tech_LensFlare_PickingZ { pass { VertexShader = compile vs_3_0 VS_Box(); "
    "PixelShader = compile ps_3_0 PS_Box(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& FlareShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"lighting/lensFlare.fx", kLensFlareEffect},
  };
  return files;
}

}  // namespace vazizirtest
