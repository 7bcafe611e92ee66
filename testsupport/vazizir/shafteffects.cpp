// The light shafts' effect: our own HLSL for the slices of one light's
// shaft, the reduced depth they are tested against and the blur of the
// shaft target.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Matrices come column by column, as the light volumes' stencil takes its
// own, and are applied with mul(row vector, matrix).
//  - tech_Shaft: the slice mesh of a spot (apex at the origin, opening along
//    +y) or a box ([-1, 1] cubed) placed by the light's volume matrix.
//    Vertex c0..c3 volume x view-projection, c4..c7 the volume matrix,
//    c8..c11 its inverse, c12..c15 volume to shadow-map texture space
//    (projective), c16..c19 volume to screen texture space, c20 the eye,
//    c21 the view axis, c22 the light's position (spot) or its start plane
//    (axis, offset; BOX_LIGHT), c23 the attenuation pair over the distance
//    from there, c24 (time x speed, picture scale). Pixel c0 the colour
//    times the strength, c1 (near, 1 / range) of a float map holding
//    linear depth (y = 0: it holds the projected depth). s0 the shape
//    picture (NO_SHAPE: none), s1 the shadow map, s2 the noise scrolled by
//    the slice's second UV pair (NO_MODUL: none). Vertex colour byte 0
//    (blue) fades the slice's far end. The result is the colour where the
//    slice point sees the light, added over the shaft target.
//  - tech_ZBufResize: the scene's view depth (s15 alpha) back to projected
//    depth z = c0.x + c0.y / w into the reduced depth buffer, sampled at
//    the texel centres (vertex c0 = half a texel); no colour.
//  - tech_ShaftBlur: the screen quad as in "core/utils.fx" (c236..c238);
//    vertex c0 = (step x, step y, -, -); the shaft target at s0 averaged
//    over three taps one step apart along the step.
constexpr char kLightShaftEffect[] =
    "float4 g_Step : register(c0);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "sampler2D s_Shafts : register(s0);\n"
    "float4x4 g_VolumeClip : register(c0);\n"
    "float4x4 g_Volume : register(c4);\n"
    "float4x4 g_VolumeInverse : register(c8);\n"
    "float4x4 g_VolumeMap : register(c12);\n"
    "float4x4 g_VolumeScreen : register(c16);\n"
    "float4 g_Eye : register(c20);\n"
    "float4 g_ViewAxis : register(c21);\n"
    "float4 g_Source : register(c22);\n"
    "float4 g_Range : register(c23);\n"
    "float4 g_Animation : register(c24);\n"
    "float4 g_ShaftColour : register(c0);\n"
    "float4 g_MapDepth : register(c1);\n"
    "float4 g_Projection : register(c0);\n"
    "sampler2D s_Shape : register(s0);\n"
    "sampler2D s_ShadowMap : register(s1);\n"
    "sampler2D s_Noise : register(s2);\n"
    "sampler2D s_NormalDepth : register(s15);\n"
    "struct ShaftPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 noise : TEXCOORD1;\n"
    "  float4 map : TEXCOORD2; float4 world : TEXCOORD3; float4 source : TEXCOORD4; float4 range : TEXCOORD5; };\n"
    "ShaftPixel VS_Shaft(float3 position : POSITION, float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1,\n"
    "                    float4 colour : COLOR0) {\n"
    "  ShaftPixel o;\n"
    "  float4 v = float4(position, 1);\n"
    "  o.position = mul(v, g_VolumeClip);\n"
    "  o.uv = uv0;\n"
    "  o.noise = uv0 * g_Animation.y + uv1 * g_Animation.x;\n"
    "  o.map = mul(v, g_VolumeMap);\n"
    "  o.world = float4(mul(v, g_Volume).xyz, colour.b);\n"
    "  o.source = g_Source;\n"
    "  o.range = g_Range;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Shaft(ShaftPixel p) : COLOR {\n"
    "  float2 uv = p.map.xy / p.map.w;\n"
    "  float depth = g_MapDepth.y > 0 ? (p.map.w - g_MapDepth.x) * g_MapDepth.y : p.map.z / p.map.w;\n"
    "  float lit = tex2D(s_ShadowMap, uv).r + 0.002 >= depth ? 1 : 0;\n"
    "#ifdef BOX_LIGHT\n"
    "  float d = dot(p.world.xyz, p.source.xyz) + p.source.w;\n"
    "#else\n"
    "  float d = length(p.world.xyz - p.source.xyz);\n"
    "#endif\n"
    "  float a = saturate(d * p.range.x + p.range.y) * lit * p.world.w;\n"
    "#ifndef NO_SHAPE\n"
    "  a *= tex2D(s_Shape, p.uv).r;\n"
    "#endif\n"
    "#ifndef NO_MODUL\n"
    "  a *= tex2D(s_Noise, p.noise).r;\n"
    "#endif\n"
    "  return g_ShaftColour * a;\n"
    "}\n"
    "struct DepthPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "DepthPixel VS_ZBufResize(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  DepthPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw + g_Step.xy;\n"
    "  return o;\n"
    "}\n"
    "float PS_ZBufResize(DepthPixel p) : DEPTH {\n"
    "  float w = max(tex2D(s_NormalDepth, p.uv).a, 1e-4);\n"
    "  return saturate(g_Projection.x + g_Projection.y / w);\n"
    "}\n"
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
    "technique tech_Shaft { pass { VertexShader = compile vs_3_0 VS_Shaft(); "
    "PixelShader = compile ps_3_0 PS_Shaft(); } }\n"
    "technique tech_ZBufResize { pass { VertexShader = compile vs_3_0 VS_ZBufResize(); "
    "PixelShader = compile ps_3_0 PS_ZBufResize(); } }\n"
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
