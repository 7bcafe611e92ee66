// The ocean's effect: our own HLSL for the water grid drawn from vertices
// the render thread writes (CPU path).
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Matrices come column by column and are applied with mul(row vector,
// matrix).
//  - tech_Ocean_CPUGrid: vertex c0..c3 view-projection, c4..c7 view,
//    c80..c83 camera. The vertex: position, the reflected view ray (normal
//    slot), (u, v, foam, 0), the grey level (colour). Pixel c3 an offset the
//    ocean keeps at zero; s0 the sky the ray reflects (looked up by the
//    ray's x and y), s1 the foam (by u and v). The result is the grey times
//    the sky plus the foam times the foam texture, opaque.
constexpr char kOceanEffect[] =
    "float4x4 g_ViewProjection : register(c0);\n"
    "float4 g_Offset : register(c3);\n"
    "sampler2D s_Sky : register(s0);\n"
    "sampler2D s_Foam : register(s1);\n"
    "struct WaterPixel { float4 position : POSITION; float4 grey : COLOR0; float3 ray : TEXCOORD0;\n"
    "  float3 uvFoam : TEXCOORD1; };\n"
    "WaterPixel VS_CpuGrid(float3 position : POSITION, float3 ray : NORMAL, float4 uvFoam : TEXCOORD0,\n"
    "                      float4 grey : COLOR0) {\n"
    "  WaterPixel o;\n"
    "  o.position = mul(float4(position, 1), g_ViewProjection);\n"
    "  o.grey = grey;\n"
    "  o.ray = ray;\n"
    "  o.uvFoam = uvFoam.xyz;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Water(WaterPixel p) : COLOR {\n"
    "  float3 sky = tex2D(s_Sky, p.ray.xy * 0.5 + 0.5).rgb;\n"
    "  float3 foam = tex2D(s_Foam, p.uvFoam.xy).rgb;\n"
    "  return float4(p.grey.rgb * sky + p.uvFoam.z * foam + g_Offset.rgb, 1);\n"
    "}\n"
    "technique tech_Ocean_CPUGrid { pass { VertexShader = compile vs_3_0 VS_CpuGrid(); "
    "PixelShader = compile ps_3_0 PS_Water(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& OceanShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"material/ocean.fx", kOceanEffect},
  };
  return files;
}

}  // namespace vazizirtest
