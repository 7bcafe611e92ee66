// The texture projectors' effect: our own HLSL for the projection pass,
// drawn over the screen rectangle of one projector into the albedo (COLOR0)
// and light-parameter (COLOR1) targets with alpha blending.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// The screen quad as in "core/utils.fx" (c236..c238) with the screen ray
// (c235: view x/z and y/z from the quad's coordinates); the view depth is
// the alpha of the normal/depth target at s15, the projected texture s0.
// Pixel registers: c6 (intensity, -1/fade, 1/fade, -), c7 the projector's
// axis toward it in view space, c8..c11 view space to projector texture
// space (x, y in [0, 1] and depth in [-1, 1] inside the volume), c12 the
// shade, c13..c16 the probe's lighting (USE_SH: its first vector tints
// the picture), c19..c22 (vertex) the colour matrix (USE_COLOR_MATRIX),
// c30..c32 the spot light (USE_SPOT_LIGHT: view position; attenuation
// a * d + b and cone c * cos + d; view direction). Without
// TEXTURE_PROJECTOR nothing is projected. The light parameters are kept
// (alpha 0).
constexpr char kTextureProjectionEffect[] =
    "float4 g_ScreenRay : register(c235);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "float4 g_ColorMatrix[4] : register(c19);\n"
    "float4 g_Projector : register(c6);\n"
    "float4 g_ToTexture[4] : register(c8);\n"
    "float4 g_Probe[4] : register(c13);\n"
    "float4 g_Spot[3] : register(c30);\n"
    "sampler2D s_Projected : register(s0);\n"
    "sampler2D s_NormalDepth : register(s15);\n"
    "struct ProjectionPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 ray : TEXCOORD1;\n"
    "  float4 tint : TEXCOORD2; };\n"
    "struct ProjectionOut { float4 albedo : COLOR0; float4 light : COLOR1; };\n"
    "ProjectionPixel VS_Projection(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ProjectionPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  o.ray = o.uv * g_ScreenRay.xy + g_ScreenRay.zw;\n"
    "#ifdef USE_COLOR_MATRIX\n"
    "  o.tint = float4(g_ColorMatrix[0].x, g_ColorMatrix[1].y, g_ColorMatrix[2].z, 1);\n"
    "#else\n"
    "  o.tint = float4(1, 1, 1, 1);\n"
    "#endif\n"
    "  return o;\n"
    "}\n"
    "ProjectionOut PS_Projection(ProjectionPixel p) {\n"
    "  float4 v = float4(float3(p.ray, 1) * tex2D(s_NormalDepth, p.uv).a, 1);\n"
    "  float3 t = float3(dot(v, g_ToTexture[0]), dot(v, g_ToTexture[1]), dot(v, g_ToTexture[2]));\n"
    "  float4 c = tex2D(s_Projected, t.xy) * p.tint;\n"
    "  float w = 0;\n"
    "#ifdef TEXTURE_PROJECTOR\n"
    "  if (t.x >= 0 && t.y >= 0 && t.x <= 1 && t.y <= 1 && abs(t.z) <= 1)\n"
    "    w = saturate(abs(t.z) * g_Projector.y + g_Projector.z) * g_Projector.x * c.a;\n"
    "#endif\n"
    "#ifdef USE_SPOT_LIGHT\n"
    "  float3 l = v.xyz - g_Spot[0].xyz;\n"
    "  float d = length(l);\n"
    "  float attenuation = saturate(d * g_Spot[1].x + g_Spot[1].y);\n"
    "  float cone = saturate(dot(l / max(d, 0.0001), g_Spot[2].xyz) * g_Spot[1].z + g_Spot[1].w);\n"
    "  w *= attenuation * cone;\n"
    "#endif\n"
    "#ifdef USE_SH\n"
    "  c.rgb *= saturate(g_Probe[0].rgb);\n"
    "#endif\n"
    "  ProjectionOut o;\n"
    "  o.albedo = float4(c.rgb, saturate(w));\n"
    "  o.light = float4(0, 0, 0, 0);\n"
    "  return o;\n"
    "}\n"
    "technique tech_TextureProjection_Deferred { pass { VertexShader = compile vs_3_0 VS_Projection(); "
    "PixelShader = compile ps_3_0 PS_Projection(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& ProjectorShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"core/textureProjection.fx", kTextureProjectionEffect},
  };
  return files;
}

}  // namespace vazizirtest
