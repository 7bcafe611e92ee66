// The ocean's effect: our own HLSL for the water grid drawn from vertices
// the render thread writes (CPU path) and from float targets that
// full-screen passes fill and the grid reads as vertex textures (GPU path).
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
//  - The GPU path's passes draw the screen quad of "core/utils.fx"
//    (c236..c238) over an N x N float target, one texel per grid vertex
//    (row by VPOS y, column by VPOS x), with the pass block at pixel
//    c0..c13 (the ocean's pass register 0). s0 is the pass's source.
//    tech_Ocean_PositionAndFoam: the vertex on the water plane between the
//    visible area's corners, displaced by two samples of the displacement
//    texture (wrapping, bilinear), and its foam. tech_Ocean_DryPosition: the
//    plane point's x and y and its place in the ground map (pixel c60..c63).
//    tech_Ocean_UVs: the two sample places in texture units.
//    tech_Ocean_NormalsAndColor: from the positions, the reflected view
//    ray and the grey level, as the CPU grid computes them (the last row
//    and column look back). tech_Ocean_Blur: the mean of the 3 x 3 texels
//    around (the ocean runs it twice). tech_Ocean_PositionPost: foam clamped to [0, 1].
//  - tech_Ocean_GPUGrid: vertex c0..c3 view, c4..c7 projection; the vertex
//    holds the texel centre its data lies at in the vertex textures
//    s0 positions and foam, s1 texture places, s2 rays and greys. The pixel
//    side is tech_Ocean_CPUGrid's without the offset.
constexpr char kOceanEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4x4 g_ViewProjection : register(c0);\n"
    "float4x4 g_View : register(c0);\n"
    "float4x4 g_Projection : register(c4);\n"
    "float4 g_Offset : register(c3);\n"
    "float4 g_Rows : register(c0);\n"
    "float4 g_Columns : register(c1);\n"
    "float4 g_CornersX : register(c2);\n"
    "float4 g_CornersY : register(c3);\n"
    "float4 g_CornersZ : register(c4);\n"
    "float4 g_Foam : register(c6);\n"
    "float4 g_Weights : register(c7);\n"
    "float4 g_Scales : register(c8);\n"
    "float4 g_Turn : register(c9);\n"
    "float4 g_Eye : register(c11);\n"
    "float4x4 g_Projector : register(c60);\n"
    "sampler2D s_Sky : register(s0);\n"
    "sampler2D s_Foam : register(s1);\n"
    "sampler2D s_Source : register(s0);\n"
    "sampler2D v_Positions : register(s0);\n"
    "sampler2D v_Places : register(s1);\n"
    "sampler2D v_Rays : register(s2);\n"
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
    "WaterPixel VS_GpuGrid(float3 position : POSITION) {\n"
    "  WaterPixel o;\n"
    "  float4 at = float4(position.xy, 0, 0);\n"
    "  float4 p = tex2Dlod(v_Positions, at);\n"
    "  float4 r = tex2Dlod(v_Rays, at);\n"
    "  o.position = mul(mul(float4(p.xyz, 1), g_View), g_Projection);\n"
    "  o.grey = r.wwww;\n"
    "  o.ray = r.xyz;\n"
    "  o.uvFoam = float3(tex2Dlod(v_Places, at).xy, p.w);\n"
    "  return o;\n"
    "}\n"
    "float3 Water(WaterPixel p) {\n"
    "  float3 sky = tex2D(s_Sky, p.ray.xy * 0.5 + 0.5).rgb;\n"
    "  float3 foam = tex2D(s_Foam, p.uvFoam.xy).rgb;\n"
    "  return p.grey.rgb * sky + p.uvFoam.z * foam;\n"
    "}\n"
    "float4 PS_CpuWater(WaterPixel p) : COLOR { return float4(Water(p) + g_Offset.rgb, 1); }\n"
    "float4 PS_GpuWater(WaterPixel p) : COLOR { return float4(Water(p), 1); }\n"
    "float3 PlanePoint(float2 cell) {\n"
    "  float f = min(cell.y * g_Rows.z / (cell.y * g_Rows.w + g_Rows.y), g_Columns.x + cell.y * g_Columns.y);\n"
    "  float3 c0 = float3(g_CornersX.x, g_CornersY.x, g_CornersZ.x);\n"
    "  float3 c1 = float3(g_CornersX.y, g_CornersY.y, g_CornersZ.y);\n"
    "  float3 c2 = float3(g_CornersX.z, g_CornersY.z, g_CornersZ.z);\n"
    "  float3 c3 = float3(g_CornersX.w, g_CornersY.w, g_CornersZ.w);\n"
    "  float3 a = c0 + f * (c3 - c0);\n"
    "  float3 b = c1 + f * (c2 - c1);\n"
    "  return a + cell.x * g_Columns.z * (b - a);\n"
    "}\n"
    "float2 TurnedPlace(float3 q) {\n"
    "  return g_Weights.z * float2(q.x * g_Turn.y + q.y * g_Turn.z, q.y * g_Turn.y - q.x * g_Turn.z);\n"
    "}\n"
    "float3 Displacement(float2 place) {\n"
    "  return tex2Dlod(s_Source, float4((place * g_Scales.w + 0.5) * g_Foam.w, 0, 0)).xyz;\n"
    "}\n"
    "float4 PS_PositionAndFoam(float2 cell : VPOS) : COLOR {\n"
    "  float3 q = PlanePoint(cell);\n"
    "  float3 d = Displacement(q.xy + 4) * g_Scales.xxy;\n"
    "  d += Displacement(TurnedPlace(q) + 4) * g_Scales.xxy * g_Weights.w;\n"
    "  return float4(q + d, g_Weights.y * dot(g_Foam.xyz, d));\n"
    "}\n"
    "float4 PS_DryPosition(float2 cell : VPOS) : COLOR {\n"
    "  float3 q = PlanePoint(cell);\n"
    "  float4 ground = mul(float4(q, 1), g_Projector);\n"
    "  return float4(q.xy, ground.xy / ground.w);\n"
    "}\n"
    "float4 PS_UVs(float2 cell : VPOS) : COLOR {\n"
    "  float3 q = PlanePoint(cell);\n"
    "  return float4((q.xy + 4) * g_Scales.w, (TurnedPlace(q) + 4) * g_Scales.w) * g_Foam.w;\n"
    "}\n"
    "float4 Texel(float2 cell) { return tex2Dlod(s_Source, float4((cell + 0.5) / g_Turn.x, 0, 0)); }\n"
    "float4 PS_NormalsAndColor(float2 cell : VPOS) : COLOR {\n"
    "  float3 p = Texel(cell).xyz;\n"
    "  float3 e1 = cell.x + 1 < g_Turn.x ? Texel(cell + float2(1, 0)).xyz - p : p - Texel(cell - float2(1, 0)).xyz;\n"
    "  float3 e2 = cell.y + 1 < g_Turn.x ? Texel(cell + float2(0, 1)).xyz - p : p - Texel(cell - float2(0, 1)).xyz;\n"
    "  float3 n = cross(e2, e1);\n"
    "  float3 v = p - g_Eye.xyz;\n"
    "  float delta = min(dot(v, n), 0);\n"
    "  float scale = length(n) * length(v);\n"
    "  float grey = scale > 0 ? saturate((256 - 255 * abs(delta) / scale) / 255) : 1;\n"
    "  float nn = dot(n, n);\n"
    "  float3 ray = nn > 0 ? (v - n * (2 * delta / nn)) / length(v) : float3(0, 0, 0);\n"
    "  return float4(ray, grey);\n"
    "}\n"
    "float4 PS_Blur(float2 cell : VPOS) : COLOR {\n"
    "  float4 sum = 0;\n"
    "  for (int y = -1; y <= 1; ++y)\n"
    "    for (int x = -1; x <= 1; ++x) sum += Texel(clamp(cell + float2(x, y), 0, g_Turn.x - 1));\n"
    "  return sum / 9;\n"
    "}\n"
    "float4 PS_PositionPost(float2 cell : VPOS) : COLOR {\n"
    "  float4 p = Texel(cell);\n"
    "  return float4(p.xyz, saturate(p.w));\n"
    "}\n"
    "technique tech_Ocean_CPUGrid { pass { VertexShader = compile vs_3_0 VS_CpuGrid(); "
    "PixelShader = compile ps_3_0 PS_CpuWater(); } }\n"
    "technique tech_Ocean_GPUGrid { pass { VertexShader = compile vs_3_0 VS_GpuGrid(); "
    "PixelShader = compile ps_3_0 PS_GpuWater(); } }\n"
    "technique tech_Ocean_PositionAndFoam { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_PositionAndFoam(); } }\n"
    "technique tech_Ocean_DryPosition { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_DryPosition(); } }\n"
    "technique tech_Ocean_UVs { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_UVs(); } }\n"
    "technique tech_Ocean_NormalsAndColor { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_NormalsAndColor(); } }\n"
    "technique tech_Ocean_Blur { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Blur(); } }\n"
    "technique tech_Ocean_PositionPost { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_PositionPost(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& OceanShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"material/ocean.fx", kOceanEffect},
  };
  return files;
}

}  // namespace vazizirtest
