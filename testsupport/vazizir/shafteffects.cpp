// The light shafts' effect: our own HLSL for the steps of the shaft
// target that are built (its blur).
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// The screen quad as in "core/utils.fx" (c236..c238). tech_ShaftBlur:
// vertex c0 = (step x, step y, -, -); the shaft target at s0 averaged over
// three taps one step apart along the step.
constexpr char kLightShaftEffect[] =
    "float4 g_Step : register(c0);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "sampler2D s_Shafts : register(s0);\n"
    "struct BlurPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 step : TEXCOORD1; };\n"
    "BlurPixel VS_ShaftBlur(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  BlurPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  o.step = g_Step.xy;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_ShaftBlur(BlurPixel p) : COLOR {\n"
    "  return (tex2D(s_Shafts, p.uv - p.step) + tex2D(s_Shafts, p.uv) + tex2D(s_Shafts, p.uv + p.step)) / 3;\n"
    "}\n"
    "technique tech_ShaftBlur { pass { VertexShader = compile vs_3_0 VS_ShaftBlur(); "
    "PixelShader = compile ps_3_0 PS_ShaftBlur(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& ShaftShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"lighting/lightShaft.fx", kLightShaftEffect},
  };
  return files;
}

}  // namespace vazizirtest
