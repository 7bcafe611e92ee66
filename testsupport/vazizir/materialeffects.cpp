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

// Refraction: the distortion (red, green around 0.5) of the stage-0 texture
// (a signed offset) scaled by the stage-1 texture and the strength (pixel
// c0.x). USE_DISTO_ALPHA_CHANNEL_MASK takes the mask from the first
// texture's alpha. USE_UV_TRANSFORM moves each layer's coordinates by its
// rows (c47, c48 and c49, c50). USE_ANIMATED_TEXTURE plays the first
// texture as a horizontal strip of frames (vertex c16: count, 1 / count,
// 0, time in frames); USE_ANIMATED_BLEND mixes in the next frame.
constexpr char kRefractionEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_Animation : register(c16);\n"
    "float4 g_UVRows[4] : register(c47);\n"
    "float4 g_PackFrame : register(c54);\n"
    "float4 g_Strength : register(c0);\n"
    "sampler2D s_Distortion : register(s0);\n"
    "sampler2D s_Distortion2 : register(s1);\n"
    "struct RefractionVertex { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "struct RefractionPixel {\n"
    "  float4 position : POSITION; float4 uv : TEXCOORD0; float3 next : TEXCOORD1;\n"
    "};\n"
    "RefractionPixel VS_Refraction(RefractionVertex v) {\n"
    "  RefractionPixel o;\n"
    "#ifdef USE_COMPRESSED_POS\n"
    "  float3 p = v.position.xyz * g_PackFrame.w + g_PackFrame.xyz;\n"
    "#else\n"
    "  float3 p = v.position.xyz;\n"
    "#endif\n"
    "  o.position = mul(float4(p, 1), g_WorldViewProjection);\n"
    "  float2 first = v.uv;\n"
    "  float2 second = v.uv;\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  first = float2(dot(float4(v.uv, 0, 1), g_UVRows[0]), dot(float4(v.uv, 0, 1), g_UVRows[1]));\n"
    "  second = float2(dot(float4(v.uv, 0, 1), g_UVRows[2]), dot(float4(v.uv, 0, 1), g_UVRows[3]));\n"
    "#endif\n"
    "  o.next = float3(first, 0);\n"
    "#ifdef USE_ANIMATED_TEXTURE\n"
    "  float frame = floor(fmod(g_Animation.w, g_Animation.x));\n"
    "  float2 cell = float2(frac(first.x) * g_Animation.y, first.y);\n"
    "  o.next = float3(cell + float2(fmod(frame + 1, g_Animation.x) * g_Animation.y, 0), frac(g_Animation.w));\n"
    "  first = cell + float2(frame * g_Animation.y, 0);\n"
    "#endif\n"
    "  o.uv = float4(first, second);\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Refraction(RefractionPixel p) : COLOR {\n"
    "  float4 t = tex2D(s_Distortion, p.uv.xy);\n"
    "#if defined(USE_ANIMATED_TEXTURE) && defined(USE_ANIMATED_BLEND)\n"
    "  t = lerp(t, tex2D(s_Distortion, p.next.xy), p.next.z);\n"
    "#endif\n"
    "  float2 d = (t.rg * 2 - 1) * tex2D(s_Distortion2, p.uv.zw).rg * g_Strength.x;\n"
    "#ifdef USE_DISTO_ALPHA_CHANNEL_MASK\n"
    "  d *= t.a;\n"
    "#endif\n"
    "  return float4(0.5 + d, 0, 1);\n"
    "}\n"
    "technique tech_Refraction { pass { VertexShader = compile vs_3_0 VS_Refraction(); "
    "PixelShader = compile ps_3_0 PS_Refraction(); } }\n";


// Crack and dirt decals. Vertex: c0 the transform, c12 the distance fade
// (fade = saturate(c12.x d^2 + c12.y) with d the clip w), c47, c48 the
// layer's rows under USE_UV_TRANSFORM; USE_UV2DETAILS takes the mask's
// coordinates from the second set. Pixel: c0 the colour (times the stage-3
// texel with USE_DIFFUSE; DXT1_DIFFUSE takes coverage from darkness, the
// texture having no alpha; UNBIAS_ALBEDO doubles it for multiplying), c1
// (-1, low, high, noise scale) maps coverage from [low, high] to [0, 1], c2
// (bias, noise weight, -1, scale) applies the stage-6 noise with
// USE_NOISE, then the scale and the fade; USE_MASK multiplies by the
// stage-5 alpha. The forward technique blends the colour; the G-buffer
// technique writes the normal (stage 0, two channels with
// USE_NORMALMAP_BC5) to target 0, the specular texel (stage 4) to target 1
// and the colour to targets 2 and 3, each with the coverage in alpha: the
// blend state picks the targets written.
constexpr char kCrackDirtEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_Fade : register(c12);\n"
    "float4 g_UVRows[2] : register(c47);\n"
    "float4 g_PackFrame : register(c54);\n"
    "float4 g_Colour : register(c0);\n"
    "float4 g_Range : register(c1);\n"
    "float4 g_NoiseRow : register(c2);\n"
    "sampler2D s_Bump : register(s0);\n"
    "sampler2D s_Diffuse : register(s3);\n"
    "sampler2D s_Specular : register(s4);\n"
    "sampler2D s_Mask : register(s5);\n"
    "sampler2D s_Noise : register(s6);\n"
    "struct CrackVertex { float4 position : POSITION; float2 uv : TEXCOORD0; float2 uv2 : TEXCOORD1; };\n"
    "struct CrackPixel { float4 position : POSITION; float4 uv : TEXCOORD0; float fade : TEXCOORD1; };\n"
    "CrackPixel VS_CrackDirt(CrackVertex v) {\n"
    "  CrackPixel o;\n"
    "#ifdef USE_COMPRESSED_POS\n"
    "  float3 p = v.position.xyz * g_PackFrame.w + g_PackFrame.xyz;\n"
    "#else\n"
    "  float3 p = v.position.xyz;\n"
    "#endif\n"
    "  o.position = mul(float4(p, 1), g_WorldViewProjection);\n"
    "  float2 uv = v.uv;\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  uv = float2(dot(float4(v.uv, 0, 1), g_UVRows[0]), dot(float4(v.uv, 0, 1), g_UVRows[1]));\n"
    "#endif\n"
    "  float2 maskUV = uv;\n"
    "#ifdef USE_UV2DETAILS\n"
    "  maskUV = v.uv2;\n"
    "#endif\n"
    "  o.uv = float4(uv, maskUV);\n"
    "  float d = o.position.w;\n"
    "  o.fade = saturate(d * d * g_Fade.x + g_Fade.y);\n"
    "  return o;\n"
    "}\n"
    "float4 Albedo(CrackPixel p) {\n"
    "  float4 a = g_Colour;\n"
    "#ifdef USE_DIFFUSE\n"
    "  float4 t = tex2D(s_Diffuse, p.uv.xy);\n"
    "#ifdef DXT1_DIFFUSE\n"
    "  t.a = 1 - max(t.r, max(t.g, t.b));\n"
    "#endif\n"
    "  a *= t;\n"
    "#endif\n"
    "#ifdef UNBIAS_ALBEDO\n"
    "  a.rgb = a.rgb * 2;\n"
    "#endif\n"
    "  return a;\n"
    "}\n"
    "float Coverage(CrackPixel p, float a) {\n"
    "  a = saturate((a - g_Range.y) / max(g_Range.z - g_Range.y, 0.0001));\n"
    "#ifdef USE_MASK\n"
    "  a *= tex2D(s_Mask, p.uv.zw).a;\n"
    "#endif\n"
    "#ifdef USE_NOISE\n"
    "  float n = tex2D(s_Noise, p.uv.xy * g_Range.w).r;\n"
    "  a = saturate(a * lerp(1, n, g_NoiseRow.y) + g_NoiseRow.x);\n"
    "#endif\n"
    "  return a * g_NoiseRow.w * p.fade;\n"
    "}\n"
    "float4 PS_CrackDirtFW(CrackPixel p) : COLOR {\n"
    "  float4 a = Albedo(p);\n"
    "  return float4(a.rgb, Coverage(p, a.a));\n"
    "}\n"
    "struct CrackTargets {\n"
    "  float4 normal : COLOR0; float4 specular : COLOR1; float4 colour : COLOR2; float4 albedo : COLOR3;\n"
    "};\n"
    "CrackTargets PS_CrackDirtGM(CrackPixel p) {\n"
    "  float4 a = Albedo(p);\n"
    "  float c = Coverage(p, a.a);\n"
    "  float3 n = float3(0, 0, 1);\n"
    "#ifdef USE_BUMP\n"
    "  float4 b = tex2D(s_Bump, p.uv.xy);\n"
    "#ifdef USE_NORMALMAP_BC5\n"
    "  n.xy = b.rg * 2 - 1;\n"
    "  n.z = sqrt(saturate(1 - dot(n.xy, n.xy)));\n"
    "#else\n"
    "  n = b.rgb * 2 - 1;\n"
    "#endif\n"
    "#endif\n"
    "  float3 s = float3(0, 0, 0);\n"
    "#ifdef USE_SPECULAR\n"
    "  s = tex2D(s_Specular, p.uv.xy).rgb;\n"
    "#endif\n"
    "  CrackTargets o;\n"
    "  o.normal = float4(n * 0.5 + 0.5, c);\n"
    "  o.specular = float4(s, c);\n"
    "  o.colour = float4(a.rgb, c);\n"
    "  o.albedo = o.colour;\n"
    "  return o;\n"
    "}\n"
    "technique tech_CrackDirt_GM { pass { VertexShader = compile vs_3_0 VS_CrackDirt(); "
    "PixelShader = compile ps_3_0 PS_CrackDirtGM(); } }\n"
    "technique tech_CrackDirt_FW { pass { VertexShader = compile vs_3_0 VS_CrackDirt(); "
    "PixelShader = compile ps_3_0 PS_CrackDirtFW(); } }\n";

// The sky dome, drawn around the eye: a vertex's position is its
// direction. The pixel registers are the sky material's sixteen: zenith
// and horizon colours (c0, c1), the gradient's scale and bias (c2), the
// direction towards the sun (c3), sun and halo colours with intensities
// (c4, c5), the sun and halo exponents with the horizon remap (c6), the
// back colour and layer scale (c7), then two registers per layer (offset,
// opacity; tint). Layers are stages 0 to 3.
constexpr char kSkyEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_PackFrame : register(c54);\n"
    "float4 g_Zenith : register(c0);\n"
    "float4 g_Horizon : register(c1);\n"
    "float4 g_Gradient : register(c2);\n"
    "float4 g_SunDirection : register(c3);\n"
    "float4 g_Sun : register(c4);\n"
    "float4 g_Halo : register(c5);\n"
    "float4 g_Shape : register(c6);\n"
    "float4 g_Back : register(c7);\n"
    "float4 g_Layers[8] : register(c8);\n"
    "sampler2D s_Layer0 : register(s0);\n"
    "sampler2D s_Layer1 : register(s1);\n"
    "sampler2D s_Layer2 : register(s2);\n"
    "sampler2D s_Layer3 : register(s3);\n"
    "struct SkyVertex { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "struct SkyPixel { float4 position : POSITION; float3 direction : TEXCOORD0; float2 uv : TEXCOORD1; };\n"
    "SkyPixel VS_SkyMat(SkyVertex v) {\n"
    "  SkyPixel o;\n"
    "#ifdef USE_COMPRESSED_POS\n"
    "  float3 p = v.position.xyz * g_PackFrame.w + g_PackFrame.xyz;\n"
    "#else\n"
    "  float3 p = v.position.xyz;\n"
    "#endif\n"
    "  o.position = mul(float4(p, 1), g_WorldViewProjection);\n"
    "  o.direction = p;\n"
    "  o.uv = v.uv;\n"
    "  return o;\n"
    "}\n"
    "float3 Layer(sampler2D s, int i, float2 uv, float3 c) {\n"
    "  float4 t = tex2D(s, uv * g_Back.w + g_Layers[2 * i].xy);\n"
    "  return lerp(c, t.rgb * g_Layers[2 * i + 1].rgb, saturate(t.a * g_Layers[2 * i].z));\n"
    "}\n"
    "float4 PS_SkyMat(SkyPixel p) : COLOR {\n"
    "  float3 d = normalize(p.direction);\n"
    "  float h = d.z * g_Shape.z + g_Shape.w;\n"
    "  float3 c = lerp(g_Horizon.rgb, g_Zenith.rgb, saturate(h * g_Gradient.x + g_Gradient.y));\n"
    "#ifdef USE_COLORBACK\n"
    "  c *= g_Back.rgb;\n"
    "#endif\n"
    "  float s = saturate(dot(d, g_SunDirection.xyz));\n"
    "#ifdef USE_SKY_SUN\n"
    "  c += g_Sun.rgb * g_Sun.w * pow(s, g_Shape.x);\n"
    "#endif\n"
    "#ifdef USE_HALO\n"
    "  c += g_Halo.rgb * g_Halo.w * pow(s, g_Shape.y);\n"
    "#endif\n"
    "#ifdef USE_LAYER0\n"
    "  c = Layer(s_Layer0, 0, p.uv, c);\n"
    "#endif\n"
    "#ifdef USE_LAYER1\n"
    "  c = Layer(s_Layer1, 1, p.uv, c);\n"
    "#endif\n"
    "#ifdef USE_LAYER2\n"
    "  c = Layer(s_Layer2, 2, p.uv, c);\n"
    "#endif\n"
    "#ifdef USE_LAYER3\n"
    "  c = Layer(s_Layer3, 3, p.uv, c);\n"
    "#endif\n"
    "  return float4(c, 1);\n"
    "}\n"
    "technique tech_SkyMat { pass { VertexShader = compile vs_3_0 VS_SkyMat(); "
    "PixelShader = compile ps_3_0 PS_SkyMat(); } }\n";

// Pixel-lit transparency. Vertex: c17 = (environment intensity / 4, -, -,
// 1 / depth bias); c47, c48 the colour layer's rows. Pixel: c5.w the detail
// factor, c6 = (specular power, environment B, 1 - fresnel, fresnel), c7
// the specular colour (w: environment-map factor), c8 the colour, c9 the
// environment colour; the frame's sun: c24 its colour, c25 the direction
// towards it, c26 the ambient light. Stages: colour 0, detail 1, detail
// mask 2, shininess 3, environment 4, normal map 5.
//  - The lit technique: ambient plus the sun's diffuse light
//    (DO_DIFFUSE_LIGHTING) and a specular highlight (DO_SPECULAR_LIGHTING,
//    scaled by the shininess texel with USE_SHININESS); the unlit one
//    leaves the colour as it is.
//  - USE_DIFFUSE_DETAIL: the detail texel, doubled, blended in by the
//    factor (times the mask's alpha with USE_DIFFUSE_DETAIL_MASK).
//  - USE_BUMP: the normal map tilts the normal (two channels with
//    USE_NORMALMAP_BC5; USE_NORMAL_OBJECT_SPACE takes it whole).
//  - USE_ENV_MAP_TEXTURE: the environment texel by the normal, times its
//    colour, the factor and the fresnel blend, is added.
//  - USE_DEPTH_BIASED_TRANSP: the surface fades out within the depth bias
//    of the eye.
//  - Near fades, from the view block the device uploads to c43-c45:
//    USE_BASIC_NEAR_FADE fades out within distance A (c44.w = 1 / A),
//    USE_SPHERIC_NEAR_FADE within distance B (c44.w), and
//    USE_ANGULAR_NEAR_FADE where the normal turns from the view vector
//    (c43.xyz), scaled by C (c45.w).
//  - USE_INSTANCECOLOR: the vertex colour multiplies the colour.
constexpr char kPixelTransparencyEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_EnvAndBias : register(c17);\n"
    "float4 g_NearFade[3] : register(c43);\n"
    "float4 g_UVRows[2] : register(c47);\n"
    "float4 g_PackFrame : register(c54);\n"
    "float4 g_Detail : register(c5);\n"
    "float4 g_Surface : register(c6);\n"
    "float4 g_Specular : register(c7);\n"
    "float4 g_Colour : register(c8);\n"
    "float4 g_EnvColour : register(c9);\n"
    "float4 g_SunColour : register(c24);\n"
    "float4 g_SunDirection : register(c25);\n"
    "float4 g_Ambient : register(c26);\n"
    "sampler2D s_Colour : register(s0);\n"
    "sampler2D s_Detail : register(s1);\n"
    "sampler2D s_DetailMask : register(s2);\n"
    "sampler2D s_Shininess : register(s3);\n"
    "sampler2D s_Env : register(s4);\n"
    "sampler2D s_Normal : register(s5);\n"
    "struct TranspVertex {\n"
    "  float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0;\n"
    "#ifdef USE_INSTANCECOLOR\n"
    "  float4 colour : COLOR0;\n"
    "#endif\n"
    "};\n"
    "struct TranspPixel {\n"
    "  float4 position : POSITION; float2 uv : TEXCOORD0; float3 normal : TEXCOORD1; float fade : TEXCOORD2;\n"
    "  float4 colour : TEXCOORD3;\n"
    "};\n"
    "TranspPixel VS_Transparency(TranspVertex v) {\n"
    "  TranspPixel o;\n"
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
    "  o.normal = v.normal;\n"
    "  o.fade = 1;\n"
    "#ifdef USE_DEPTH_BIASED_TRANSP\n"
    "  o.fade *= saturate(o.position.w * g_EnvAndBias.w);\n"
    "#endif\n"
    "#ifdef USE_BASIC_NEAR_FADE\n"
    "  o.fade *= saturate(o.position.w * g_NearFade[1].w);\n"
    "#endif\n"
    "#ifdef USE_SPHERIC_NEAR_FADE\n"
    "  o.fade *= saturate(o.position.w / max(g_NearFade[1].w, 0.0001));\n"
    "#endif\n"
    "#ifdef USE_ANGULAR_NEAR_FADE\n"
    "  o.fade *= saturate(abs(dot(normalize(v.normal), g_NearFade[0].xyz)) * g_NearFade[2].w);\n"
    "#endif\n"
    "#ifdef USE_INSTANCECOLOR\n"
    "  o.colour = v.colour;\n"
    "#else\n"
    "  o.colour = float4(1, 1, 1, 1);\n"
    "#endif\n"
    "  return o;\n"
    "}\n"
    "float4 Shade(TranspPixel p, float lit) {\n"
    "  float4 c = tex2D(s_Colour, p.uv) * g_Colour * p.colour;\n"
    "#ifdef USE_DIFFUSE_DETAIL\n"
    "  float k = g_Detail.w;\n"
    "#ifdef USE_DIFFUSE_DETAIL_MASK\n"
    "  k *= tex2D(s_DetailMask, p.uv).a;\n"
    "#endif\n"
    "  c.rgb = lerp(c.rgb, c.rgb * tex2D(s_Detail, p.uv).rgb * 2, k);\n"
    "#endif\n"
    "  float3 n = normalize(p.normal);\n"
    "#ifdef USE_BUMP\n"
    "  float4 b = tex2D(s_Normal, p.uv);\n"
    "#ifdef USE_NORMALMAP_BC5\n"
    "  float3 t = float3(b.rg * 2 - 1, 0);\n"
    "  t.z = sqrt(saturate(1 - dot(t.xy, t.xy)));\n"
    "#else\n"
    "  float3 t = b.rgb * 2 - 1;\n"
    "#endif\n"
    "#ifdef USE_NORMAL_OBJECT_SPACE\n"
    "  n = normalize(t);\n"
    "#else\n"
    "  n = normalize(n + float3(t.xy, 0));\n"
    "#endif\n"
    "#endif\n"
    "  float facing = saturate(dot(n, g_SunDirection.xyz));\n"
    "  float3 light = g_Ambient.rgb;\n"
    "#ifdef DO_DIFFUSE_LIGHTING\n"
    "  light += g_SunColour.rgb * facing;\n"
    "#endif\n"
    "  float3 shine = float3(0, 0, 0);\n"
    "#ifdef DO_SPECULAR_LIGHTING\n"
    "  shine = g_Specular.rgb * g_SunColour.rgb * pow(facing, g_Surface.x + 1);\n"
    "#ifdef USE_SHININESS\n"
    "  shine *= tex2D(s_Shininess, p.uv).rgb;\n"
    "#endif\n"
    "#endif\n"
    "  c.rgb = lerp(c.rgb, c.rgb * light + shine, lit);\n"
    "#ifdef USE_ENV_MAP_TEXTURE\n"
    "  float blend = g_Surface.z + g_Surface.w * (1 - saturate(n.z));\n"
    "  c.rgb += tex2D(s_Env, n.xy * 0.5 + 0.5).rgb * g_EnvColour.rgb * g_Specular.w * blend;\n"
    "#endif\n"
    "  c.a *= p.fade;\n"
    "  return c;\n"
    "}\n"
    "float4 PS_TransparencyPixel(TranspPixel p) : COLOR { return Shade(p, 1); }\n"
    "float4 PS_TransparencyNoLighting(TranspPixel p) : COLOR { return Shade(p, 0); }\n"
    "technique tech_Transparency_Pixel { pass { VertexShader = compile vs_3_0 VS_Transparency(); "
    "PixelShader = compile ps_3_0 PS_TransparencyPixel(); } }\n"
    "technique tech_Transparency_NoLighting { pass { VertexShader = compile vs_3_0 VS_Transparency(); "
    "PixelShader = compile ps_3_0 PS_TransparencyNoLighting(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& MaterialShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"postprocess/LDRBloom_3DPass.fx", kBloomPassEffect},
      {"postprocess/refraction_3DPass.fx", kRefractionEffect},
      {"material/crackDirt.fx", kCrackDirtEffect},
      {"material/skyMat.fx", kSkyEffect},
      {"material/pixelTransparency.fx", kPixelTransparencyEffect},
  };
  return files;
}

}  // namespace vazizirtest
