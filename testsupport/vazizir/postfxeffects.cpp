// The effect sources of the light pass and the post-process chain: our own
// HLSL for the techniques the deferred lighting and the chain bind.
// Registers and stages are the ones the renderer sets for each technique.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {


// The light pass. The G-buffer: s15 the normal (rgb, 0..1) and view depth
// (alpha), s14 the albedo, s13 the light parameters (r specular
// intensity, g ambient occlusion, b self-illumination); the light's mask
// or forward shadow at s0. Light registers from c0 as the light pass sets
// them (omni: position, colour, attenuation, normal factor; spot adds the
// cone in c2.zw and its axis in c3; box: the three view-to-volume columns
// with their rotation terms times the axis factor and their translation
// as is (so the shader divides the factor out again), the factors in c4,
// axis c5, position c6, colour c7, normal factor c8; the volume is 1.05
// times the far extents; sun: direction c0, colour c1). The result is added into the light
// accumulation (or darkens it, by the blend state, for negative lights).
// The accumulation is what the screen shows: the albedo was multiplied in
// only for the precomputed light before the lights are drawn, so each
// light's diffuse term carries the albedo itself (the specular term does
// not: highlights take the light's colour).
//  - USE_DIFFUSE / USE_SPECULAR: the two terms; without either, black.
//  - DISABLE_NORMAL_ATTENUATION: the normal does not turn light away;
//    NORMAL_ATTENUATION_INTENSITY blends it in by the normal factor.
//  - LIGHT_EMIT_SHADOWS: multiplied by the mask's first channel;
//    SHADOW_USE_DIST_ATTENUATION fades the shadow toward the light's range.
//  - Environment lights read their cube at s1 along the world normal
//    (diffuse) and the reflected view ray (specular), turned into world
//    space by the camera matrix's columns (box c6-c8, sphere c2-c4,
//    infinite c1-c3), scaled by the light's factor times the viewport's
//    (box c4.w * c5.w, sphere c1.z * c1.w, infinite c0.z * c0.w). The box
//    fades as the box light does (c0-c2, c4); the sphere by the squared
//    distance to c0 through c1.xy.
//  - USE_AMBIANT_OCCLUSION / USE_SELFILLUM: environment lights take the
//    occlusion and the self-illumination of the G-buffer.
//  - USE_RGB10A2 / FAKE_HDR_LUM / TONEMAP_ON_THE_FLY: the accumulation's
//    encoding (a quarter of the range, luminance in alpha, tone mapped by
//    c69).
//  - tech_SunStencil keeps the pixels facing the sun; tech_SunStencilShadow
//    those the mask leaves lit (both write no colour).
constexpr char kDeferredLightEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_Light[10] : register(c0);\n"
    "float4 g_ToneMap : register(c69);\n"
    "float4 g_MaterialScale : register(c218);\n"
    "sampler2D s_Shadow : register(s0);\n"
    "samplerCUBE s_Environment : register(s1);\n"
    "sampler2D s_LightParameters : register(s13);\n"
    "sampler2D s_Albedo : register(s14);\n"
    "sampler2D s_NormalDepth : register(s15);\n"
    "struct Surface { float3 position; float3 normal; float4 params; float3 albedo; };\n"
    "Surface ReadSurface(ScreenPixel p) {\n"
    "  Surface s;\n"
    "  float4 t = tex2D(s_NormalDepth, p.uv);\n"
    "  s.position = float3(p.ray, 1) * t.a;\n"
    "  float3 n = t.rgb * 2 - 1;\n"
    "  float l = dot(n, n);\n"
    "  s.normal = l > 0 ? n * rsqrt(l) : float3(0, 0, -1);\n"
    "  s.params = tex2D(s_LightParameters, p.uv);\n"
    "  s.albedo = tex2D(s_Albedo, p.uv).rgb;\n"
    "  return s;\n"
    "}\n"
    "float NormalTerm(float ndl, float factor) {\n"
    "#if defined(DISABLE_NORMAL_ATTENUATION)\n"
    "  return 1;\n"
    "#elif defined(NORMAL_ATTENUATION_INTENSITY)\n"
    "  return lerp(1, saturate(ndl), factor);\n"
    "#else\n"
    "  return saturate(ndl);\n"
    "#endif\n"
    "}\n"
    "float3 Shade(Surface s, float3 toLight, float3 colour, float factor) {\n"
    "  float3 c = float3(0, 0, 0);\n"
    "  float ndl = dot(s.normal, toLight);\n"
    "#ifdef USE_DIFFUSE\n"
    "  c += colour * NormalTerm(ndl, factor) * s.albedo;\n"
    "#endif\n"
    "#ifdef USE_SPECULAR\n"
    "  float3 h = normalize(toLight - normalize(s.position));\n"
    "  c += colour * pow(saturate(dot(s.normal, h)), g_MaterialScale.y) * s.params.r * (ndl > 0 ? 1 : 0);\n"
    "#endif\n"
    "  return c;\n"
    "}\n"
    "float Shadow(ScreenPixel p, float distanceFactor) {\n"
    "#ifdef LIGHT_EMIT_SHADOWS\n"
    "  float s = tex2D(s_Shadow, p.uv).r;\n"
    "#ifdef SHADOW_USE_DIST_ATTENUATION\n"
    "  s = lerp(1, s, saturate(distanceFactor));\n"
    "#endif\n"
    "  return s;\n"
    "#else\n"
    "  return 1;\n"
    "#endif\n"
    "}\n"
    "float4 Encode(float3 c) {\n"
    "#ifdef TONEMAP_ON_THE_FLY\n"
    "  c = c * g_ToneMap.w / (1 + c * g_ToneMap.w) * g_ToneMap.rgb;\n"
    "#endif\n"
    "  float a = 0;\n"
    "#ifdef FAKE_HDR_LUM\n"
    "  a = dot(c, float3(0.299, 0.587, 0.114));\n"
    "#endif\n"
    "#ifdef USE_RGB10A2\n"
    "  c *= 0.25;\n"
    "#endif\n"
    "  return float4(c, a);\n"
    "}\n"
    "float4 PS_Omni(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  float3 l = g_Light[0].xyz - s.position;\n"
    "  float d = length(l);\n"
    "  float att = saturate(d * g_Light[2].x + g_Light[2].y);\n"
    "  return Encode(Shade(s, l / max(d, 1e-4), g_Light[1].rgb, g_Light[3].x) * att);\n"
    "}\n"
    "float4 PS_Spot(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  float3 l = g_Light[0].xyz - s.position;\n"
    "  float d = length(l);\n"
    "  float3 toLight = l / max(d, 1e-4);\n"
    "  float att = saturate(d * g_Light[2].x + g_Light[2].y);\n"
    "  float cone = saturate(dot(-toLight, g_Light[3].xyz) * g_Light[2].z + g_Light[2].w);\n"
    "  float shadow = Shadow(p, (1 - att) * g_Light[0].w + g_Light[3].w);\n"
    "  return Encode(Shade(s, toLight, g_Light[1].rgb, g_Light[4].x) * att * cone * lerp(1, shadow, g_Light[1].w));\n"
    "}\n"
    "float BoxAttenuation(float3 position) {\n"
    "  float3 f = min(g_Light[4].xyz, -1e-4);\n"
    "  float3 r = float3(dot(position, g_Light[0].xyz), dot(position, g_Light[1].xyz), dot(position, g_Light[2].xyz));\n"
    "  float3 u = r / f + float3(g_Light[0].w, g_Light[1].w, g_Light[2].w);\n"
    "  float3 inside = saturate(f * (abs(u) * 1.05 - 1));\n"
    "  return inside.x * inside.y * inside.z;\n"
    "}\n"
    "float4 PS_Box(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  float att = BoxAttenuation(s.position);\n"
    "  float shadow = Shadow(p, 1);\n"
    "  return Encode(Shade(s, -g_Light[5].xyz, g_Light[7].rgb, g_Light[8].x) * att * lerp(1, shadow, g_Light[7].w));\n"
    "}\n"
    "float4 PS_Sun(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  return Encode(Shade(s, -g_Light[0].xyz, g_Light[1].rgb, 1) * Shadow(p, 1));\n"
    "}\n"
    "float4 PS_SunStencil(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  clip(dot(s.normal, -g_Light[0].xyz));\n"
    "  return float4(0, 0, 0, 0);\n"
    "}\n"
    "float4 PS_SunStencilShadow(ScreenPixel p) : COLOR {\n"
    "  clip(tex2D(s_Shadow, p.uv).r - 0.00390625);\n"
    "  return float4(0, 0, 0, 0);\n"
    "}\n"
    "float3 ToWorld(float3 v, float4 c0, float4 c1, float4 c2) {\n"
    "  return float3(dot(v, c0.xyz), dot(v, c1.xyz), dot(v, c2.xyz));\n"
    "}\n"
    "float3 Environment(Surface s, float4 c0, float4 c1, float4 c2, float scale) {\n"
    "  float3 c = float3(0, 0, 0);\n"
    "#ifdef USE_DIFFUSE\n"
    "  c += texCUBE(s_Environment, ToWorld(s.normal, c0, c1, c2)).rgb * s.albedo;\n"
    "#endif\n"
    "#ifdef USE_SPECULAR\n"
    "  float3 r = reflect(normalize(s.position), s.normal);\n"
    "  c += texCUBE(s_Environment, ToWorld(r, c0, c1, c2)).rgb * s.params.r;\n"
    "#endif\n"
    "#ifdef USE_AMBIANT_OCCLUSION\n"
    "  c *= s.params.g;\n"
    "#endif\n"
    "#ifdef USE_SELFILLUM\n"
    "  c *= 1 + s.params.b;\n"
    "#endif\n"
    "  return c * scale;\n"
    "}\n"
    "float4 PS_BoxEnv(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  float att = BoxAttenuation(s.position);\n"
    "  return Encode(Environment(s, g_Light[6], g_Light[7], g_Light[8], g_Light[4].w * g_Light[5].w) * att);\n"
    "}\n"
    "float4 PS_SphereEnv(ScreenPixel p) : COLOR {\n"
    "  Surface s = ReadSurface(p);\n"
    "  float3 d = g_Light[0].xyz - s.position;\n"
    "  float att = saturate(dot(d, d) * g_Light[1].x + g_Light[1].y);\n"
    "  return Encode(Environment(s, g_Light[2], g_Light[3], g_Light[4], g_Light[1].z * g_Light[1].w) * att);\n"
    "}\n"
    "float4 PS_InfiniteEnv(ScreenPixel p) : COLOR {\n"
    "  return Encode(Environment(ReadSurface(p), g_Light[1], g_Light[2], g_Light[3], g_Light[0].z * g_Light[0].w));\n"
    "}\n"
    "technique tech_OmniLighting2D { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Omni(); } }\n"
    "technique tech_SpotLighting2D { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Spot(); } }\n"
    "technique tech_BoxLightDir2D { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Box(); } }\n"
    "technique tech_SunLight2D { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Sun(); } }\n"
    "technique tech_SunStencil { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_SunStencil(); } }\n"
    "technique tech_SunStencilShadow { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_SunStencilShadow(); } }\n"
    "technique tech_BoxEnvLight { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_BoxEnv(); } }\n"
    "technique tech_SphericEnvLight { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_SphereEnv(); } }\n"
    "technique tech_InfiniEnvLight { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_InfiniteEnv(); } }\n"
    "#ifdef USE_SHADOW_FORWARD\n"
    "// The forward-shadow form samples the light's map itself (the mask\n"
    "// stage holds the map).\n"
    "#endif\n";

// The post-process chain's main pass: the input at s0 (s1 unfiltered); c20
// maps output coordinates to the input's viewport (scale xy, offset zw).
//  - ENABLE_BLOOM: adds the bloom at s2; ENABLE_BLOOM_DEPTH_FOG tints it
//    by the scene depth at s15 with c38..c40; ENABLE_LENSFLARE adds s5.
//  - ENABLE_DOF: blends the blurred half-size image at s3 by its alpha (the
//    blur amount). tech_DOF_FirstPass: the amount from the depth at s15
//    over the two ranges of c8 with the scales of c9 (TRANSPARENT_DEPTH_BUFFER
//    reads the depth reversed); tech_DOF_BorderPass widens the amount by the
//    vertex offsets c7; tech_DOF_BlurPass blurs by the vertex offsets c3.
//  - ENABLE_TAA: blends with the previous frame's copy at s7.
//  - ENABLE_VIGNETTING: darkens toward the border by the ramp of c36 (e in
//    x, the ramp's scale and offset in yz, f in w) times the texture at s8;
//    ENABLE_VIGNETTING_BLEND blends the textures at s8 and s14.
//  - ENABLE_FULLSCREENCOLOR: tints by c37 (rgb, by alpha);
//    FULLSCREENCOLOR_USE_MASK weights it by the mask's blue (s11).
//  - ENABLE_CHROMATIC_ABERRATION: red and green read nearer the centre by
//    c41.x and c41.y.
//  - ENABLE_BOXBLUR: blends the blurred quarter scene at s10 by c19.w
//    (BOXBLUR_USE_MASK: times the mask's green at s11).
//  - ENABLE_COLOREMAP: each channel through its table (red at s12 along x,
//    green along x and blue along y of s13, in luminance and alpha);
//    ENABLE_DESAT: towards grey by the saturation c12.w; COLOREMAP_USE_MASK
//    weights both by the mask's red.
//  - ENABLE_REFRACTION: offsets the reads by the perturbation at s4 (red
//    and green around 127); REFRACTION_MASK scales it by its alpha.
//  - ENABLE_SHAKE: the mean of the input read through the two transforms
//    (vertex c26..c29), the first frame at s14 mixed by c32.x and the
//    colour c33 by c32.y (the texture at s6 tints the colour).
//  - ENABLE_ZOOMBLUR: blends the quarter-size blur at s9 by its alpha;
//    tech_ComputeZoomBlur blurs s0 towards the centre c18.xy by c18.z and
//    writes the amount c18.w in alpha. ENABLE_ZOOMBLUREXTENDED blurs the
//    quarter scene at s9 itself with c18 (c34 unused here).
//  - ENABLE_NOISE: adds the noise at s6, tiled by the vertex c11, scaled
//    by c11.x and offset by c11.y.
//  - ENABLE_REMANENCE: mixes the accumulation at s7 by its alpha;
//    tech_RemanenceCopy writes the mean of s0 and s1 times c13.rgb with
//    alpha c13.w.
//  - ENABLE_SCANLINE: takes the glitched copy at s8 where it was drawn.
//  - PACK_COLOR_OUPUT: an intermediate pass writes into a ping-pong target
//    (10-bit colour): the colour is kept in range.
//  - USE_RGB10A2: the scene was lit into a quarter of the range.
//  - tech_CopyAA / tech_EdgeDetect / tech_EdgeSmooth: the edge smoothing's
//    three sub-passes (ENABLE_AA): the copy, the detection (c4 the three
//    neighbours' weights, c5.x the threshold; edge pixels kept for the
//    stencil) and the smoothing (c14 the steps, c15 the texel and the
//    strength); DISPLAY_AA_EDGES paints the edge pixels red.
constexpr char kPostProcessMainEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_ViewportMap : register(c20);\n"
    "float4 g_Noise : register(c11);\n"
    "float4 g_Remap : register(c12);\n"
    "float4 g_Remanence : register(c13);\n"
    "float4 g_Zoom : register(c18);\n"
    "float4 g_BoxBlur : register(c19);\n"
    "float4 g_ShakeValues : register(c32);\n"
    "float4 g_ShakeColor : register(c33);\n"
    "float4 g_Vignetting : register(c36);\n"
    "float4 g_FullscreenColor : register(c37);\n"
    "float4 g_Aberration : register(c41);\n"
    "float4 g_BloomFog[3] : register(c38);\n"
    "sampler2D s_Input : register(s0);\n"
    "sampler2D s_Bloom : register(s2);\n"
    "sampler2D s_DepthOfField : register(s3);\n"
    "sampler2D s_LensFlare : register(s5);\n"
    "sampler2D s_SceneDepth : register(s15);\n"
    "sampler2D s_InputPoint : register(s1);\n"
    "sampler2D s_Refraction : register(s4);\n"
    "sampler2D s_Noise : register(s6);\n"
    "sampler2D s_Zoom : register(s9);\n"
    "sampler2D s_BoxBlur : register(s10);\n"
    "sampler2D s_RemapRed : register(s12);\n"
    "sampler2D s_RemapGreenBlue : register(s13);\n"
    "sampler2D s_Previous : register(s7);\n"
    "sampler2D s_VignettingB : register(s8);\n"
    "sampler2D s_Mask : register(s11);\n"
    "sampler2D s_VignettingA : register(s14);\n"
    "float4 g_NoiseTiling : register(c11);\n"
    "float4 g_ShakeColumns[4] : register(c26);\n"
    "struct MainPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 noise : TEXCOORD1;\n"
    "                   float4 shake : TEXCOORD2; };\n"
    "MainPixel VS_Main(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  MainPixel o;\n"
    "  o.position = s.position;\n"
    "  o.uv = s.uv;\n"
    "  o.noise = s.uv * g_NoiseTiling.xy + g_NoiseTiling.zw;\n"
    "  float4 t = float4(s.uv, 0, 1);\n"
    "  o.shake = float4(dot(t, g_ShakeColumns[0]), dot(t, g_ShakeColumns[1]), dot(t, g_ShakeColumns[2]),\n"
    "                   dot(t, g_ShakeColumns[3]));\n"
    "  return o;\n"
    "}\n"
    "float3 ZoomBlur(sampler2D source, float2 uv, float4 zoom) {\n"
    "  float3 sum = 0;\n"
    "  for (int i = 0; i < 8; ++i) sum += tex2D(source, lerp(uv, zoom.xy, zoom.z * i / 8.0)).rgb;\n"
    "  return sum / 8;\n"
    "}\n"
    "float4 PS_Main(MainPixel p) : COLOR {\n"
    "  float2 uv = p.uv * g_ViewportMap.xy + g_ViewportMap.zw;\n"
    "#ifdef ENABLE_REFRACTION\n"
    "  float4 refraction = tex2D(s_Refraction, uv);\n"
    "  float2 offset = (refraction.rg - 127.0 / 255.0) * 0.1;\n"
    "#ifdef REFRACTION_MASK\n"
    "  offset *= refraction.a;\n"
    "#endif\n"
    "  uv += offset;\n"
    "#endif\n"
    "  float4 c = tex2D(s_Input, uv);\n"
    "#ifdef ENABLE_SHAKE\n"
    "  c = (tex2D(s_Input, p.shake.xy * g_ViewportMap.xy + g_ViewportMap.zw) +\n"
    "       tex2D(s_Input, p.shake.zw * g_ViewportMap.xy + g_ViewportMap.zw)) * 0.5;\n"
    "  c.rgb = lerp(c.rgb, tex2D(s_VignettingA, p.uv).rgb, saturate(g_ShakeValues.x));\n"
    "  c.rgb = lerp(c.rgb, g_ShakeColor.rgb * tex2D(s_Noise, p.uv).rgb, saturate(g_ShakeValues.y) * g_ShakeColor.a);\n"
    "#endif\n"
    "#ifdef ENABLE_SCANLINE\n"
    "  float4 glitch = tex2D(s_VignettingB, uv);\n"
    "  c.rgb = lerp(c.rgb, glitch.rgb, glitch.a);\n"
    "#endif\n"
    "#ifdef USE_RGB10A2\n"
    "  c.rgb *= 4;\n"
    "#endif\n"
    "#ifdef ENABLE_BLOOM\n"
    "  float3 bloom = tex2D(s_Bloom, uv).rgb;\n"
    "#ifdef ENABLE_BLOOM_DEPTH_FOG\n"
    "  float fog = saturate(tex2D(s_SceneDepth, uv).a * g_BloomFog[0].w + g_BloomFog[1].w);\n"
    "  bloom += (g_BloomFog[1].rgb + g_BloomFog[0].rgb * fog) * fog * g_BloomFog[2].w;\n"
    "#endif\n"
    "  c.rgb += bloom;\n"
    "#endif\n"
    "#ifdef ENABLE_LENSFLARE\n"
    "  c.rgb += tex2D(s_LensFlare, uv).rgb;\n"
    "#endif\n"
    "#ifdef ENABLE_DOF\n"
    "  float4 dof = tex2D(s_DepthOfField, uv);\n"
    "  c.rgb = lerp(c.rgb, dof.rgb, dof.a);\n"
    "#endif\n"
    "#ifdef ENABLE_TAA\n"
    "  c = lerp(c, tex2D(s_Previous, uv), 0.5);\n"
    "#endif\n"
    "#ifdef ENABLE_ZOOMBLUR\n"
    "  float4 zoom = tex2D(s_Zoom, uv);\n"
    "  c.rgb = lerp(c.rgb, zoom.rgb, zoom.a);\n"
    "#endif\n"
    "#ifdef ENABLE_ZOOMBLUREXTENDED\n"
    "  c.rgb = lerp(c.rgb, ZoomBlur(s_Zoom, uv, g_Zoom), saturate(g_Zoom.w));\n"
    "#endif\n"
    "#ifdef ENABLE_REMANENCE\n"
    "  float4 trail = tex2D(s_Previous, uv);\n"
    "  c.rgb = lerp(c.rgb, trail.rgb, trail.a);\n"
    "#endif\n"
    "#ifdef ENABLE_NOISE\n"
    "  c.rgb += tex2D(s_Noise, p.noise).r * g_Noise.x + g_Noise.y;\n"
    "#endif\n"
    "#ifdef ENABLE_CHROMATIC_ABERRATION\n"
    "  c.r = tex2D(s_Input, (uv - 0.5) * g_Aberration.x + 0.5).r;\n"
    "  c.g = tex2D(s_Input, (uv - 0.5) * g_Aberration.y + 0.5).g;\n"
    "#endif\n"
    "  float4 mask = float4(1, 1, 1, 1);\n"
    "#if defined(BOXBLUR_USE_MASK) || defined(COLOREMAP_USE_MASK) || defined(FULLSCREENCOLOR_USE_MASK)\n"
    "  mask = tex2D(s_Mask, uv);\n"
    "#endif\n"
    "#ifdef ENABLE_BOXBLUR\n"
    "  float4 blur = tex2D(s_BoxBlur, uv);\n"
    "  float blurWeight = g_BoxBlur.w;\n"
    "#ifdef BOXBLUR_USE_MASK\n"
    "  blurWeight *= mask.g;\n"
    "#endif\n"
    "  c = lerp(c, blur, blurWeight);\n"
    "#endif\n"
    "#if defined(ENABLE_COLOREMAP) || defined(ENABLE_DESAT)\n"
    "  float3 remapped = saturate(c.rgb);\n"
    "  float remapWeight = 1;\n"
    "#ifdef COLOREMAP_USE_MASK\n"
    "  remapWeight = mask.r;\n"
    "#endif\n"
    "#ifdef ENABLE_COLOREMAP\n"
    "  float3 at = (remapped * 15 + 0.5) / 16;\n"
    "  remapped = float3(tex2D(s_RemapRed, float2(at.r, 0.5)).r, tex2D(s_RemapGreenBlue, float2(at.g, 0.5)).r,\n"
    "                    tex2D(s_RemapGreenBlue, float2(0.5, at.b)).a);\n"
    "#endif\n"
    "#ifdef ENABLE_DESAT\n"
    "  float grey = dot(remapped, float3(0.299, 0.587, 0.114));\n"
    "  remapped = lerp(float3(grey, grey, grey), remapped, g_Remap.w);\n"
    "#endif\n"
    "  c.rgb = lerp(c.rgb, remapped, remapWeight);\n"
    "#endif\n"
    "#ifdef ENABLE_VIGNETTING\n"
    "  float r = length(p.uv - 0.5);\n"
    "  float ramp = g_Vignetting.y != 0 ? saturate(r * g_Vignetting.y + g_Vignetting.z) : 1;\n"
    "#ifdef ENABLE_VIGNETTING_BLEND\n"
    "  float4 v = lerp(tex2D(s_VignettingA, p.uv), tex2D(s_VignettingB, p.uv), ramp);\n"
    "#else\n"
    "  float4 v = tex2D(s_VignettingB, p.uv);\n"
    "#endif\n"
    "  c.rgb *= lerp(float3(1, 1, 1), v.rgb * g_Vignetting.x, ramp * g_Vignetting.w);\n"
    "#endif\n"
    "#ifdef ENABLE_FULLSCREENCOLOR\n"
    "  float tint = g_FullscreenColor.a;\n"
    "#ifdef FULLSCREENCOLOR_USE_MASK\n"
    "  tint *= mask.b;\n"
    "#endif\n"
    "  c.rgb = lerp(c.rgb, g_FullscreenColor.rgb, tint);\n"
    "#endif\n"
    "#ifdef PACK_COLOR_OUPUT\n"
    "  c = saturate(c);\n"
    "#endif\n"
    "  return c;\n"
    "}\n"
    "float4 g_EdgeWeights : register(c4);\n"
    "float4 g_EdgeThreshold : register(c5);\n"
    "float4 g_SmoothSteps : register(c14);\n"
    "float4 g_SmoothTexel : register(c15);\n"
    "float Luma(float2 uv) { return dot(tex2D(s_InputPoint, uv).rgb, float3(0.299, 0.587, 0.114)); }\n"
    "float4 PS_CopyAA(ScreenPixel p) : COLOR {\n"
    "  return tex2D(s_Input, p.uv * g_ViewportMap.xy + g_ViewportMap.zw);\n"
    "}\n"
    "float4 PS_EdgeDetect(ScreenPixel p) : COLOR {\n"
    "  float2 uv = p.uv * g_ViewportMap.xy + g_ViewportMap.zw;\n"
    "  float2 t = g_SmoothTexel.xy;\n"
    "  float c = Luma(uv);\n"
    "  float3 d = float3(abs(Luma(uv + float2(t.x, 0)) - c), abs(Luma(uv + float2(0, t.y)) - c),\n"
    "                    abs(Luma(uv + t) - c));\n"
    "  clip(dot(d, g_EdgeWeights.xyz) - g_EdgeThreshold.x);\n"
    "  return float4(0, 0, 0, 0);\n"
    "}\n"
    "float4 PS_EdgeSmooth(ScreenPixel p) : COLOR {\n"
    "  float2 uv = p.uv * g_ViewportMap.xy + g_ViewportMap.zw;\n"
    "#ifdef DISPLAY_AA_EDGES\n"
    "  return float4(1, 0, 0, 1);\n"
    "#else\n"
    "  float2 t = g_SmoothTexel.xy * g_SmoothSteps.x;\n"
    "  float4 s = tex2D(s_Input, uv + float2(t.x, 0)) + tex2D(s_Input, uv - float2(t.x, 0)) +\n"
    "             tex2D(s_Input, uv + float2(0, t.y)) + tex2D(s_Input, uv - float2(0, t.y));\n"
    "  return lerp(tex2D(s_Input, uv), s * 0.25, saturate(g_SmoothTexel.w));\n"
    "#endif\n"
    "}\n"
    "#if defined(ENABLE_AA) || defined(STENCIL_FIRST_PASS) || defined(STENCIL_SECOND_PASS)\n"
    "// Edge smoothing draws pass 0 itself (copy, detection, smoothing).\n"
    "#endif\n"
    "float4 g_DofRanges : register(c8);\n"
    "float4 g_DofScales : register(c9);\n"
    "float4 g_DofBorder : register(c7);\n"
    "float4 g_DofBlur : register(c3);\n"
    "float4 PS_DOF_First(ScreenPixel p) : COLOR {\n"
    "  float depth = tex2D(s_SceneDepth, p.uv).a;\n"
    "#ifdef TRANSPARENT_DEPTH_BUFFER\n"
    "  depth = 1 - depth;\n"
    "#endif\n"
    "  float near = saturate(depth * g_DofRanges.x + g_DofRanges.y);\n"
    "  float far = saturate(depth * g_DofRanges.z + g_DofRanges.w);\n"
    "  float4 c = tex2D(s_Input, p.uv);\n"
    "#ifdef USE_RGB10A2\n"
    "  c.rgb *= 4;\n"
    "#endif\n"
    "  return float4(saturate(c.rgb), saturate(g_DofScales.z + g_DofScales.x * near + g_DofScales.y * far));\n"
    "}\n"
    "struct DofPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 step : TEXCOORD1; };\n"
    "DofPixel DofQuad(float3 position, float2 uv, float4 step) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  DofPixel o;\n"
    "  o.position = s.position;\n"
    "  o.uv = s.uv;\n"
    "  o.step = step;\n"
    "  return o;\n"
    "}\n"
    "DofPixel VS_DOF_Border(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  return DofQuad(position, uv, g_DofBorder);\n"
    "}\n"
    "DofPixel VS_DOF_Blur(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  return DofQuad(position, uv, g_DofBlur);\n"
    "}\n"
    "float4 PS_DOF_Border(DofPixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Input, p.uv);\n"
    "  float a = max(max(tex2D(s_Input, p.uv + p.step.xy).a, tex2D(s_Input, p.uv + p.step.zw).a),\n"
    "                max(tex2D(s_Input, p.uv - p.step.xy).a, tex2D(s_Input, p.uv - p.step.zw).a));\n"
    "  return float4(c.rgb, max(c.a, a));\n"
    "}\n"
    "float4 PS_DOF_Blur(DofPixel p) : COLOR {\n"
    "  float2 d = p.step.xy;\n"
    "  return (tex2D(s_Input, p.uv) * 2 + tex2D(s_Input, p.uv + d) + tex2D(s_Input, p.uv - d) +\n"
    "          tex2D(s_Input, p.uv + float2(d.x, -d.y)) + tex2D(s_Input, p.uv - float2(d.x, -d.y))) / 6;\n"
    "}\n"
    "#ifdef DOF_FIRST_PASS_REGISTERCOUNT\n"
    "// The first pass's registers are c8 and c9.\n"
    "#endif\n"
    "technique tech_DOF_FirstPass { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_DOF_First(); } }\n"
    "technique tech_DOF_BorderPass { pass { VertexShader = compile vs_3_0 VS_DOF_Border(); "
    "PixelShader = compile ps_3_0 PS_DOF_Border(); } }\n"
    "technique tech_DOF_BlurPass { pass { VertexShader = compile vs_3_0 VS_DOF_Blur(); "
    "PixelShader = compile ps_3_0 PS_DOF_Blur(); } }\n"
    "float4 PS_ComputeZoomBlur(ScreenPixel p) : COLOR {\n"
    "  return float4(ZoomBlur(s_Input, p.uv, g_Zoom), g_Zoom.w);\n"
    "}\n"
    "float4 PS_RemanenceCopy(ScreenPixel p) : COLOR {\n"
    "  return float4((tex2D(s_Input, p.uv).rgb + tex2D(s_InputPoint, p.uv).rgb) * 0.5 * g_Remanence.rgb,\n"
    "                g_Remanence.w);\n"
    "}\n"
    "#ifdef COLORREMAP_USE_3D_TEXTURE\n"
    "// The volume-texture form of the remap is not used.\n"
    "#endif\n"
    "technique tech_Main { pass { VertexShader = compile vs_3_0 VS_Main(); "
    "PixelShader = compile ps_3_0 PS_Main(); } }\n"
    "technique tech_ComputeZoomBlur { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_ComputeZoomBlur(); } }\n"
    "technique tech_RemanenceCopy { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_RemanenceCopy(); } }\n"
    "technique tech_CopyAA { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_CopyAA(); } }\n"
    "technique tech_EdgeDetect { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_EdgeDetect(); } }\n"
    "technique tech_EdgeSmooth { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_EdgeSmooth(); } }\n";

// The downscaled scene: a 2x2 box reduction of the source at s0 (one
// filtered tap at the centre of each 2x2 block); c1 is the first level's
// constant (a colour scale, zero components counting as one).
constexpr char kDownscaleEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_DownscaleConstant : register(c1);\n"
    "sampler2D s_Source : register(s0);\n"
    "float4 PS_Downscale(ScreenPixel p) : COLOR {\n"
    "  return tex2D(s_Source, p.uv);\n"
    "}\n"
    "technique tech_Downscale4x4 { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Downscale(); } }\n"
    "technique tech_Downscale2x2 { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Downscale(); } }\n";

// The post-process utilities: tech_Copy of s0, and tech_LogBlur, the
// bloom's blur step: the mean of the centre and the two taps at plus and
// minus the vertex offset c3.xy. USE_SPLITSCREEN keeps the taps inside
// the rectangle of c221 (x0, y0, x1, y1).
constexpr char kPostProcessUtilsEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_BlurStep : register(c3);\n"
    "float4 g_SplitClamp : register(c221);\n"
    "sampler2D s_Source : register(s0);\n"
    "struct BlurPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 step : TEXCOORD1; };\n"
    "BlurPixel VS_Blur(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  BlurPixel o;\n"
    "  o.position = s.position;\n"
    "  o.uv = s.uv;\n"
    "  o.step = g_BlurStep.xy;\n"
    "  return o;\n"
    "}\n"
    "float2 Keep(float2 uv) {\n"
    "#ifdef USE_SPLITSCREEN\n"
    "  return clamp(uv, g_SplitClamp.xy, g_SplitClamp.zw);\n"
    "#else\n"
    "  return uv;\n"
    "#endif\n"
    "}\n"
    "float4 PS_Copy(ScreenPixel p) : COLOR { return tex2D(s_Source, p.uv); }\n"
    "float4 PS_LogBlur(BlurPixel p) : COLOR {\n"
    "  return (tex2D(s_Source, Keep(p.uv)) + tex2D(s_Source, Keep(p.uv + p.step)) +\n"
    "          tex2D(s_Source, Keep(p.uv - p.step))) / 3;\n"
    "}\n"
    "technique tech_Copy { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Copy(); } }\n"
    "technique tech_LogBlur { pass { VertexShader = compile vs_3_0 VS_Blur(); "
    "PixelShader = compile ps_3_0 PS_LogBlur(); } }\n";

// The bloom's own steps.
//  - tech_BloomBrightpass: what exceeds the threshold c2 of the quarter
//    scene at s0, times the bloom scale c7.x (USE_RGB10A2: the scene holds
//    a quarter of the range); FAKE_HDR_LUM: the scene's
//    alpha carries extra brightness (times 1 + alpha).
//  - tech_Stars: four taps along the streak step of c10.xy, weighted by
//    c10.z; tech_MergeStars: the mean of the two streak textures (s0, s1).
//  - tech_LuminancePass1: the luminance of the quarter scene (s2) plus the
//    bloom (s0), written to every channel.
//  - tech_GodRaysThreshold: what exceeds the threshold c17.x of the
//    quarter scene at s0 (ONLY_FROM_SKY: only where the depth at s15 is
//    far); tech_GodRays: smeared towards the sun at the vertex c17.xy over
//    the length c17.z, times the weight c17.w.
constexpr char kPostProcessBloomEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_Threshold : register(c2);\n"
    "float4 g_Scale : register(c7);\n"
    "float4 g_StarStep : register(c10);\n"
    "float4 g_GodRayThreshold : register(c17);\n"
    "float4 g_GodRaySmear : register(c17);\n"
    "float4 g_SplitClamp : register(c221);\n"
    "sampler2D s_Source : register(s0);\n"
    "sampler2D s_Second : register(s1);\n"
    "sampler2D s_Scene : register(s2);\n"
    "sampler2D s_Depth : register(s15);\n"
    "struct StarPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float3 step : TEXCOORD1; };\n"
    "StarPixel VS_Stars(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  StarPixel o;\n"
    "  o.position = s.position;\n"
    "  o.uv = s.uv;\n"
    "  o.step = g_StarStep.xyz;\n"
    "  return o;\n"
    "}\n"
    "float2 Keep(float2 uv) {\n"
    "#ifdef USE_SPLITSCREEN\n"
    "  return clamp(uv, g_SplitClamp.xy, g_SplitClamp.zw);\n"
    "#else\n"
    "  return uv;\n"
    "#endif\n"
    "}\n"
    "float4 PS_BrightPass(ScreenPixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Source, Keep(p.uv));\n"
    "#ifdef USE_RGB10A2\n"
    "  c.rgb *= 4;\n"
    "#endif\n"
    "#ifdef FAKE_HDR_LUM\n"
    "  c.rgb *= 1 + c.a;\n"
    "#endif\n"
    "  return float4(max(c.rgb - g_Threshold.rgb, 0) * g_Scale.x, 1);\n"
    "}\n"
    "float4 PS_Stars(StarPixel p) : COLOR {\n"
    "  float4 c = 0;\n"
    "  for (int i = 0; i < 4; ++i) c += tex2D(s_Source, Keep(p.uv + p.step.xy * i));\n"
    "  return c * 0.25 * saturate(p.step.z * 5);\n"
    "}\n"
    "float4 PS_MergeStars(ScreenPixel p) : COLOR {\n"
    "  return (tex2D(s_Source, p.uv) + tex2D(s_Second, p.uv)) * 0.5;\n"
    "}\n"
    "float4 PS_Luminance(ScreenPixel p) : COLOR {\n"
    "  float3 c = tex2D(s_Scene, p.uv).rgb + tex2D(s_Source, p.uv).rgb;\n"
    "  float l = saturate(dot(c, float3(0.299, 0.587, 0.114)));\n"
    "  return float4(l, l, l, l);\n"
    "}\n"
    "float4 PS_GodRaysThreshold(ScreenPixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Source, p.uv);\n"
    "#ifdef ONLY_FROM_SKY\n"
    "  c *= step(0.999, tex2D(s_Depth, p.uv).a);\n"
    "#endif\n"
    "  return float4(max(c.rgb - g_GodRayThreshold.x, 0), 1);\n"
    "}\n"
    "struct RayPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 sun : TEXCOORD1; };\n"
    "RayPixel VS_GodRays(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  RayPixel o;\n"
    "  o.position = s.position;\n"
    "  o.uv = s.uv;\n"
    "  o.sun = g_GodRaySmear;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_GodRays(RayPixel p) : COLOR {\n"
    "  float2 d = (p.sun.xy - p.uv) * saturate(p.sun.z) * 0.125;\n"
    "  float4 c = 0;\n"
    "  for (int i = 0; i < 8; ++i) c += tex2D(s_Source, p.uv + d * i);\n"
    "  return c * 0.125 * p.sun.w;\n"
    "}\n"
    "technique tech_BloomBrightpass { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_BrightPass(); } }\n"
    "technique tech_Stars { pass { VertexShader = compile vs_3_0 VS_Stars(); "
    "PixelShader = compile ps_3_0 PS_Stars(); } }\n"
    "technique tech_MergeStars { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_MergeStars(); } }\n"
    "technique tech_LuminancePass1 { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Luminance(); } }\n"
    "technique tech_GodRaysThreshold { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_GodRaysThreshold(); } }\n"
    "technique tech_GodRays { pass { VertexShader = compile vs_3_0 VS_GodRays(); "
    "PixelShader = compile ps_3_0 PS_GodRays(); } }\n";

// Ambient occlusion at quarter size.
//  - tech_ComputePosFromZ: the view position from the depth at s15 (alpha)
//    along the screen ray (c235).
//  - tech_AmbientOcclusion16 (and the 8- and 32-tap forms): for the kernel
//    offsets c4.. (scaled by the radius c2.xy) the fraction of positions
//    (s1) not in front of the pixel's own by more than c3.w, weighted so
//    the two draws of 16 add up to the visibility (1 unoccluded); the
//    normal and depth input at s15.
//  - tech_AmbientOcclBlur: the mean of five taps at the vertex spread c0.xy.
//  - tech_AmbientOcclEdge: 1 where the visibility changes by more than 0.1
//    to a neighbour (c0.xy); tech_AmbientOcclStencil keeps those pixels
//    (no colour); tech_AmbientOcclCopy copies s0.
//  - tech_AmbientApply: k x visibility + (1 - k) (c1.xy), for the multiply
//    blend; tech_AmbientStatic: s0 times the ambient colour c0.
constexpr char kAmbientOcclusionEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_AO[36] : register(c0);\n"
    "float4 g_Spread : register(c0);\n"
    "sampler2D s_Source : register(s0);\n"
    "sampler2D s_Positions : register(s1);\n"
    "sampler2D s_NormalDepth : register(s15);\n"
    "struct SpreadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 spread : TEXCOORD1; "
    "float2 ray : TEXCOORD2; };\n"
    "SpreadPixel VS_Spread(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  SpreadPixel o;\n"
    "  o.position = s.position;\n"
    "  o.uv = s.uv;\n"
    "  o.spread = g_Spread;\n"
    "  o.ray = s.ray;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_PosFromZ(SpreadPixel p) : COLOR {\n"
    "  float depth = tex2D(s_NormalDepth, p.uv).a;\n"
    "  return float4(float3(p.ray, 1) * depth, depth);\n"
    "}\n"
    "float Visibility(float2 uv, int first, int count) {\n"
    "  float3 centre = tex2D(s_Positions, uv).xyz;\n"
    "  float seen = 0;\n"
    "  for (int i = 0; i < count; ++i) {\n"
    "    float2 offset = g_AO[4 + first + i].xy * g_AO[2].xy;\n"
    "    float3 q = tex2D(s_Positions, uv + offset).xyz;\n"
    "    seen += q.z < centre.z - g_AO[3].w ? 0 : 1;\n"
    "  }\n"
    "  return seen;\n"
    "}\n"
    "float4 PS_Occlusion16(SpreadPixel p) : COLOR {\n"
    "  float v = Visibility(p.uv, 0, 16) / 32;\n"
    "  return float4(v, v, v, v);\n"
    "}\n"
    "float4 PS_Occlusion8(SpreadPixel p) : COLOR {\n"
    "  float v = Visibility(p.uv, 0, 8) / 8;\n"
    "  return float4(v, v, v, v);\n"
    "}\n"
    "float4 PS_Occlusion(SpreadPixel p) : COLOR {\n"
    "  float v = Visibility(p.uv, 0, 32) / 32;\n"
    "  return float4(v, v, v, v);\n"
    "}\n"
    "float4 PS_Blur(SpreadPixel p) : COLOR {\n"
    "  float2 d = p.spread.xy;\n"
    "  return (tex2D(s_Source, p.uv) + tex2D(s_Source, p.uv + float2(d.x, 0)) + tex2D(s_Source, p.uv - float2(d.x, 0)) +\n"
    "          tex2D(s_Source, p.uv + float2(0, d.y)) + tex2D(s_Source, p.uv - float2(0, d.y))) / 5;\n"
    "}\n"
    "float EdgeOf(SpreadPixel p) {\n"
    "  float c = tex2D(s_Source, p.uv).r;\n"
    "  float2 d = p.spread.xy;\n"
    "  float m = max(max(abs(tex2D(s_Source, p.uv + float2(d.x, 0)).r - c), abs(tex2D(s_Source, p.uv - float2(d.x, 0)).r - c)),\n"
    "                max(abs(tex2D(s_Source, p.uv + float2(0, d.y)).r - c), abs(tex2D(s_Source, p.uv - float2(0, d.y)).r - c)));\n"
    "  return m > 0.1 ? 1 : 0;\n"
    "}\n"
    "float4 PS_Edge(SpreadPixel p) : COLOR { float e = EdgeOf(p); return float4(e, e, e, e); }\n"
    "float4 PS_Stencil(ScreenPixel p) : COLOR {\n"
    "  clip(tex2D(s_Source, p.uv).r - 0.5);\n"
    "  return float4(0, 0, 0, 0);\n"
    "}\n"
    "float4 PS_Copy(ScreenPixel p) : COLOR { return tex2D(s_Source, p.uv); }\n"
    "float4 PS_Apply(ScreenPixel p) : COLOR {\n"
    "  float v = tex2D(s_Source, p.uv).r * g_AO[1].x + g_AO[1].y;\n"
    "  return float4(v, v, v, 1);\n"
    "}\n"
    "float4 PS_Static(ScreenPixel p) : COLOR { return tex2D(s_Source, p.uv) * g_AO[0]; }\n"
    "technique tech_ComputePosFromZ { pass { VertexShader = compile vs_3_0 VS_Spread(); "
    "PixelShader = compile ps_3_0 PS_PosFromZ(); } }\n"
    "technique tech_AmbientOcclusion { pass { VertexShader = compile vs_3_0 VS_Spread(); "
    "PixelShader = compile ps_3_0 PS_Occlusion(); } }\n"
    "technique tech_AmbientOcclusion8 { pass { VertexShader = compile vs_3_0 VS_Spread(); "
    "PixelShader = compile ps_3_0 PS_Occlusion8(); } }\n"
    "technique tech_AmbientOcclusion16 { pass { VertexShader = compile vs_3_0 VS_Spread(); "
    "PixelShader = compile ps_3_0 PS_Occlusion16(); } }\n"
    "technique tech_AmbientOcclBlur { pass { VertexShader = compile vs_3_0 VS_Spread(); "
    "PixelShader = compile ps_3_0 PS_Blur(); } }\n"
    "technique tech_AmbientApply { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Apply(); } }\n"
    "technique tech_AmbientStatic { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Static(); } }\n"
    "technique tech_AmbientOcclEdge { pass { VertexShader = compile vs_3_0 VS_Spread(); "
    "PixelShader = compile ps_3_0 PS_Edge(); } }\n"
    "technique tech_AmbientOcclStencil { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Stencil(); } }\n"
    "technique tech_AmbientOcclCopy { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_Copy(); } }\n";

// The digital glitch: tech_ScanLine reads the input at s0 through the
// packet map at s1 (red and green the displaced texel coordinates over
// 64 x 128 where blue marks a packet, the identity elsewhere) and writes
// alpha 1 inside packets, 0 elsewhere; USE_MASK keeps only what the mask
// (s3) marks. c40 is the back buffer's size and its inverse. s2 holds the
// quarter scene of the frame when one is kept (unused here).
//  - LOST_PACKETS: the packets' form; UNSYNCHRONIZED_LINE: not used.
constexpr char kDigitalGlitchEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_BackBuffer : register(c40);\n"
    "sampler2D s_Input : register(s0);\n"
    "sampler2D s_Packets : register(s1);\n"
    "sampler2D s_Mask : register(s3);\n"
    "float4 PS_ScanLine(ScreenPixel p) : COLOR {\n"
    "  float4 packet = tex2D(s_Packets, p.uv);\n"
    "  float inside = packet.b > 0.5 ? 1 : 0;\n"
    "#ifdef USE_MASK\n"
    "  inside *= tex2D(s_Mask, p.uv).b;\n"
    "#endif\n"
    "  float2 shift = (packet.rg * 255 - float2(128, 128)) * float2(1.0 / 64, 1.0 / 128) * inside;\n"
    "  return float4(tex2D(s_Input, p.uv + shift).rgb, inside);\n"
    "}\n"
    "float4 PS_GlitchCopy(ScreenPixel p) : COLOR { return tex2D(s_Input, p.uv); }\n"
    "#if defined(LOST_PACKETS) || defined(UNSYNCHRONIZED_LINE)\n"
    "// Only lost packets are drawn.\n"
    "#endif\n"
    "technique tech_ScanLine { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_ScanLine(); } }\n"
    "technique tech_Copy { pass { VertexShader = compile vs_3_0 VS_Screen(); "
    "PixelShader = compile ps_3_0 PS_GlitchCopy(); } }\n";

// The environment capture's filtering ("lighting/environmentLight.fx").
// Each draw covers one face of a cube target; vertex c0-c2 hold the face's
// basis (the rows of its view at the origin, so the world direction of a
// face point (x, y, 1) is its dot with each row) with the source texel in
// c0.w, c3 and c4 the edge directions of the seam steps. The source cube is
// at s0.
//  - tech_EnvFilter: a blur of the source by the radius c0.x, times c1.
//  - tech_EnvCopy: the level into the store: (colour * c1.x + c1.y) * c1.z,
//    clamped at 0, times the light's colour c0.rgb; opaque.
//  - tech_EnvBlend2 / tech_EnvBlend3: a border strip or corner, the face's
//    own colour averaged with its neighbours' across the edge (one or two
//    edge directions), copied as tech_EnvCopy does.
constexpr char kEnvironmentLightEffect[] =
    TARSK_DEMO_SCREEN_QUAD
    "float4 g_Basis[5] : register(c0);\n"
    "float4 g_Pixel[2] : register(c0);\n"
    "samplerCUBE s_Source : register(s0);\n"
    "struct FacePixel { float4 position : POSITION; float3 dir : TEXCOORD0; float3 right : TEXCOORD1;\n"
    "  float3 up : TEXCOORD2; float3 edge1 : TEXCOORD3; float3 edge2 : TEXCOORD4; float texel : TEXCOORD5; };\n"
    "FacePixel VS_Face(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  ScreenPixel s = VS_Screen(position, uv);\n"
    "  FacePixel o;\n"
    "  o.position = s.position;\n"
    "  float3 d = float3(s.uv.x * 2 - 1, 1 - s.uv.y * 2, 1);\n"
    "  o.dir = float3(dot(d, g_Basis[0].xyz), dot(d, g_Basis[1].xyz), dot(d, g_Basis[2].xyz));\n"
    "  o.right = float3(g_Basis[0].x, g_Basis[1].x, g_Basis[2].x);\n"
    "  o.up = float3(g_Basis[0].y, g_Basis[1].y, g_Basis[2].y);\n"
    "  o.edge1 = g_Basis[3].xyz;\n"
    "  o.edge2 = g_Basis[4].xyz;\n"
    "  o.texel = g_Basis[0].w;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Filter(FacePixel p) : COLOR {\n"
    "  float r = g_Pixel[0].x;\n"
    "  float3 d = normalize(p.dir);\n"
    "  float4 c = texCUBE(s_Source, d);\n"
    "  c += texCUBE(s_Source, d + p.right * r);\n"
    "  c += texCUBE(s_Source, d - p.right * r);\n"
    "  c += texCUBE(s_Source, d + p.up * r);\n"
    "  c += texCUBE(s_Source, d - p.up * r);\n"
    "  return c * 0.2 * g_Pixel[1];\n"
    "}\n"
    "float4 Store(float3 c) {\n"
    "  return float4(max(c * g_Pixel[1].x + g_Pixel[1].y, 0) * g_Pixel[1].z * g_Pixel[0].rgb, 1);\n"
    "}\n"
    "float4 PS_Copy(FacePixel p) : COLOR { return Store(texCUBE(s_Source, p.dir).rgb); }\n"
    "float4 PS_Blend2(FacePixel p) : COLOR {\n"
    "  float3 d = normalize(p.dir);\n"
    "  float3 c = texCUBE(s_Source, d).rgb + texCUBE(s_Source, d + p.edge1 * p.texel * 2).rgb;\n"
    "  return Store(c * 0.5);\n"
    "}\n"
    "float4 PS_Blend3(FacePixel p) : COLOR {\n"
    "  float3 d = normalize(p.dir);\n"
    "  float3 c = texCUBE(s_Source, d).rgb + texCUBE(s_Source, d + p.edge1 * p.texel * 2).rgb +\n"
    "             texCUBE(s_Source, d + p.edge2 * p.texel * 2).rgb;\n"
    "  return Store(c / 3);\n"
    "}\n"
    "technique tech_EnvFilter { pass { VertexShader = compile vs_3_0 VS_Face(); "
    "PixelShader = compile ps_3_0 PS_Filter(); } }\n"
    "technique tech_EnvCopy { pass { VertexShader = compile vs_3_0 VS_Face(); "
    "PixelShader = compile ps_3_0 PS_Copy(); } }\n"
    "technique tech_EnvBlend2 { pass { VertexShader = compile vs_3_0 VS_Face(); "
    "PixelShader = compile ps_3_0 PS_Blend2(); } }\n"
    "technique tech_EnvBlend3 { pass { VertexShader = compile vs_3_0 VS_Face(); "
    "PixelShader = compile ps_3_0 PS_Blend3(); } }\n";

}  // namespace

const std::vector<DemoShaderFile>& PostFxShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"lighting/deferredLight.fx", kDeferredLightEffect},
      {"postprocess/postprocess_main.fx", kPostProcessMainEffect},
      {"postprocess/postprocess_downscale.fx", kDownscaleEffect},
      {"postprocess/postprocess_utils.fx", kPostProcessUtilsEffect},
      {"postprocess/postprocess_bloom.fx", kPostProcessBloomEffect},
      {"lighting/ambientOcclusion.fx", kAmbientOcclusionEffect},
      {"lighting/environmentLight.fx", kEnvironmentLightEffect},
      {"postprocess/postprocess_digitalglitch.fx", kDigitalGlitchEffect},
  };
  return files;
}

}  // namespace vazizirtest
