// The effect sources of the materials that draw into the post-processing
// inputs: our own HLSL with the registers and stages the materials fill.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Bloom glow and post-process mask. The bloom object's tint is vertex c7
// (colour times intensity), its texture stage 2; the mask's channel values
// are vertex c6, its texture stage 3 (white unless the material binds one),
// the blend state chooses the channels written. USE_UV_TRANSFORM moves the
// coordinates by the layer's rows (c47, c48).
constexpr char kBloomPassEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_MaskChannels : register(c6);\n"
    "float4 g_BloomTint : register(c7);\n"
    "float4 g_UVRows[2] : register(c47);\n"
    "float4 g_PackFrame : register(c54);\n"
    "sampler2D s_Bloom : register(s2);\n"
    "sampler2D s_Mask : register(s3);\n"
    "struct BloomVertex { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "struct BloomPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "BloomPixel Transform(BloomVertex v, float4 colour) {\n"
    "  BloomPixel o;\n"
    "#ifdef USE_COMPRESSED_POS\n"
    "  float3 p = v.position.xyz * g_PackFrame.w + g_PackFrame.xyz;\n"
    "#else\n"
    "  float3 p = v.position.xyz;\n"
    "#endif\n"
    "  o.position = mul(float4(p, 1), g_WorldViewProjection);\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  o.uv = float2(dot(float4(v.uv, 0, 1), g_UVRows[0]), dot(float4(v.uv, 0, 1), g_UVRows[1]));\n"
    "#else\n"
    "  o.uv = v.uv;\n"
    "#endif\n"
    "  o.colour = colour;\n"
    "  return o;\n"
    "}\n"
    "BloomPixel VS_Bloom3D(BloomVertex v) { return Transform(v, g_BloomTint); }\n"
    "BloomPixel VS_Mask(BloomVertex v) { return Transform(v, g_MaskChannels); }\n"
    "float4 PS_Bloom3D(BloomPixel p) : COLOR { return tex2D(s_Bloom, p.uv) * p.colour; }\n"
    "float4 PS_Mask(BloomPixel p) : COLOR {\n"
    "  float4 t = tex2D(s_Mask, p.uv);\n"
    "  return float4(p.colour.xyz, p.colour.w * t.a);\n"
    "}\n"
    "technique tech_RenderBloom3D { pass { VertexShader = compile vs_3_0 VS_Bloom3D(); "
    "PixelShader = compile ps_3_0 PS_Bloom3D(); } }\n"
    "technique tech_RenderMask { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_Mask(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& MaterialShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"postprocess/LDRBloom_3DPass.fx", kBloomPassEffect},
  };
  return files;
}

}  // namespace vazizirtest
