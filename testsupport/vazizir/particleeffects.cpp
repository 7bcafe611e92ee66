// The effect sources of the effect materials: billboards, GPU sprites, the
// projector material and the three "flumbits/" effects. Our own HLSL with
// the registers, stages, techniques and defines their materials fill.
//
// Shared conventions: c0..c3 the world-view-projection matrix and the
// packed positions of USE_COMPRESSED_POS (c54) as in every geometry effect
// of ours, except the GPU sprites (whose positions are their own); s15 the
// scene's view depth (first channel) for the depth fades; the layer rows of
// USE_UV_TRANSFORM from c47 (two per layer); a per-instance colour comes in
// the second vertex colour (COLOR1).
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Camera-facing billboards. Vertex: COLOR0 the tint, TEXCOORD1.x the
// particle's life (0..1) that picks the atlas cell or the volume slice.
// c100 = (1 / s, s, 256 / (255 s), speed) with s the atlas side in cells;
// pixel c4 = (depth softness, near fade distance, colour cycle strength,
// -), c5 = (three cosines of the animated clock, frame scale): the colour
// is scaled per channel toward the cosines by c4.z.
//  - USE_2D_ATLAS: an s x s atlas, cell = life x s^2 (row by row);
//    USE_VOLUME_TEX: a volume texture, slice = life.
//  - SPLAT_GREEN_CHANNEL: the texel's green is the coverage, the colour
//    the tint's.
//  - SIMPLE_DEPTH_TRANSPARENCY / SPHERICAL_BILLBOARD: coverage fades where
//    the scene is close behind (a sphere's thickness for the second);
//    OPAQUE_Z compares with the opaque depth only (its second channel
//    holds the transparent one otherwise); NEAR_CLIP_FADE fades near the
//    eye.
constexpr char kSphericalBillboardEffect[] = TARSK_DEMO_GEOMETRY_HEAD R"hlsl(
float4 g_Atlas : register(c100);
float4 g_Depth : register(c4);
float4 g_Cycle : register(c5);
#ifdef USE_VOLUME_TEX
sampler3D s_Volume : register(s0);
#else
sampler2D s_Sprite : register(s0);
#endif
sampler2D s_SceneDepth : register(s15);
struct BillboardVertex { float4 position : POSITION; float2 uv : TEXCOORD0; float2 life : TEXCOORD1; float4 colour : COLOR0; };
struct BillboardPixel { float4 position : POSITION; float3 uv : TEXCOORD0; float4 screen : TEXCOORD1; float4 colour : COLOR0; };
BillboardPixel VS_Billboard(BillboardVertex v) {
  BillboardPixel o;
  o.position = mul(float4(Unpack(v.position), 1), g_WorldViewProjection);
  o.screen = o.position;
  o.colour = v.colour;
  float3 uv = float3(v.uv, v.life.x);
#if defined(USE_2D_ATLAS) && !defined(USE_VOLUME_TEX)
  float cell = floor(saturate(v.life.x) * g_Atlas.y * g_Atlas.y * 0.9999);
  float row = floor(cell * g_Atlas.x);
  uv.xy = (v.uv + float2(cell - row * g_Atlas.y, row)) * g_Atlas.x;
#endif
  o.uv = uv;
  return o;
}
float DepthFade(BillboardPixel p, float2 centre) {
  float fade = 1;
#if defined(SIMPLE_DEPTH_TRANSPARENCY) || defined(SPHERICAL_BILLBOARD)
  float2 screen = p.screen.xy / p.screen.w * float2(0.5, -0.5) + 0.5;
  float4 scene = tex2D(s_SceneDepth, screen);
#ifdef OPAQUE_Z
  float behind = scene.r;
#else
  float behind = min(scene.r, scene.g);
#endif
  float gap = behind - p.screen.w;
#ifdef SPHERICAL_BILLBOARD
  gap *= sqrt(saturate(1 - dot(centre, centre)));
#endif
  fade = saturate(gap * g_Depth.x);
#endif
#ifdef NEAR_CLIP_FADE
  fade *= saturate(p.screen.w / max(g_Depth.y, 0.0001) - 1);
#endif
  return fade;
}
float4 PS_Billboard(BillboardPixel p) : COLOR {
#ifdef USE_VOLUME_TEX
  float4 t = tex3D(s_Volume, p.uv);
#else
  float4 t = tex2D(s_Sprite, p.uv.xy);
#endif
#ifdef SPLAT_GREEN_CHANNEL
  float4 c = float4(p.colour.rgb, t.g * p.colour.a);
#else
  float4 c = t * p.colour;
#endif
  c.rgb *= lerp(float3(1, 1, 1), g_Cycle.xyz, g_Depth.z);
  c.a *= DepthFade(p, frac(p.uv.xy) * 2 - 1);
  return c;
}
float4 PS_BillboardShadow(BillboardPixel p) : COLOR {
  return float4(p.screen.w, p.screen.w, p.screen.w, 1);
}
technique tech_RenderForward { pass { VertexShader = compile vs_3_0 VS_Billboard(); PixelShader = compile ps_3_0 PS_Billboard(); } }
technique tech_RenderShadow { pass { VertexShader = compile vs_3_0 VS_Billboard(); PixelShader = compile ps_3_0 PS_BillboardShadow(); } }
)hlsl";

// GPU sprites as sprite packs store them: each of a sprite's four vertices
// holds the whole 84-byte sprite, and a second stream numbers the corners.
// POSITION the sprite's place at birth; COLOR0 its colour as stored (bytes
// b, g, r, a); TEXCOORD0 its velocity and 1 / lifetime; TEXCOORD1 its
// scale (x used), a start turn and a free value; TEXCOORD2 the corner signs
// (x, y) and its sub-sprite column and row; TEXCOORD3 its first own axis
// and its birth age; TEXCOORD6 its second own axis; TEXCOORD4.x the corner
// 0..3 (-1,-1), (1,-1), (1,1), (-1,1).
// Vertex c45.x the pack's age (the draw instance's point, through the view
// block's point mode): a sprite is age - birth old, its life that times
// 1 / lifetime (0..1). c17 = (1 / period, clock, size scale, -); c18.xyz,
// c19.xyz the camera's extrusion axes, c18.w = 1 / (columns x rows); c20 =
// (drift, drift weight): the sprite moves by drift x weight x life^2 besides
// its velocity; c21 = (sub-sprite columns, rows or their inverses, size at
// birth, size at death); c22 the extrusion row (x, y scale the corner, w
// flips the second axis); c24 and c25 the polynomial coefficients of cos and
// sin in turns; c26 = (0.9999 columns, 0.9999 rows, cell width, cell height)
// of the flip-book; c27.xy the spin of USE_ROTATION and USE_ROTATION_MOD
// (turns per life, per second of the clock); c28 the fades: fade in
// saturate(life c28.x + c28.z), fade out saturate(life c28.y + c28.w).
//  - USE_EXTRUSION_BIT0 alone: the corner along c18 and c19 in the world;
//    BIT1 alone: along the sprite's own axes; both: along the world's x and
//    z; neither: in screen space.
//  - USE_TEX_ANIM walks the flip-book once per period of the sprite's age
//    (TEX_ANIM_IS_CLAMP holds the last cell instead of wrapping);
//    USE_SUB_SPRITE picks the sprite's sub-sprite of the texture.
// Pixel c6 = (1, 1, depth softness, light), c7 the material's colour.
constexpr char kGpuSpriteEffect[] = R"hlsl(
float4x4 g_WorldViewProjection : register(c0);
float4 g_Clock : register(c17);
float4 g_AxisA : register(c18);
float4 g_AxisB : register(c19);
float4 g_Drift : register(c20);
float4 g_SubSprite : register(c21);
float4 g_Extrusion : register(c22);
float4 g_CosTerms : register(c24);
float4 g_SinTerms : register(c25);
float4 g_FlipBook : register(c26);
float4 g_Spin : register(c27);
float4 g_Fades : register(c28);
float4 g_PackAge : register(c45);
float4 g_SpriteParams : register(c6);
float4 g_SpriteColour : register(c7);
sampler2D s_Sprite : register(s0);
sampler2D s_SceneDepth : register(s15);
struct SpriteVertex {
  float3 position : POSITION; float4 colour : COLOR0; float4 motion : TEXCOORD0; float4 values : TEXCOORD1;
  float4 cell : TEXCOORD2; float4 axisA : TEXCOORD3; float3 axisB : TEXCOORD6; float2 corner : TEXCOORD4;
};
struct SpritePixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 screen : TEXCOORD1; float4 colour : COLOR0; };
// cos and sin of a angle given in turns.
float2 CosSin(float turns) {
  float x = frac(turns + 0.5) - 0.5;
  float x2 = x * x;
  float c = g_CosTerms.x + x2 * (g_CosTerms.y + x2 * (g_CosTerms.z + x2 * g_CosTerms.w));
  float s = x * (g_SinTerms.x + x2 * (g_SinTerms.y + x2 * (g_SinTerms.z + x2 * g_SinTerms.w)));
  return float2(c, s);
}
SpritePixel VS_GpuSprite(SpriteVertex v) {
  SpritePixel o;
  float age = max(g_PackAge.x - v.axisA.w, 0);
  float life = saturate(age * v.motion.w);
  float size = v.values.x * g_Clock.z * lerp(g_SubSprite.z, g_SubSprite.w, life);
  float n = v.corner.x;
  float2 unit = float2((n > 0.5 && n < 2.5) ? 1 : -1, n > 1.5 ? 1 : -1);
  float2 corner = unit * v.cell.xy * g_Extrusion.xy;
#if defined(USE_ROTATION) || defined(USE_ROTATION_MOD)
  float turns = v.values.z;
#ifdef USE_ROTATION
  turns += life * g_Spin.x;
#endif
#ifdef USE_ROTATION_MOD
  turns += g_Clock.y * g_Spin.y;
#endif
  float2 cs = CosSin(turns);
  corner = float2(corner.x * cs.x - corner.y * cs.y, corner.x * cs.y + corner.y * cs.x);
#endif
  float3 centre = v.position + v.motion.xyz * age + g_Drift.xyz * g_Drift.w * life * life;
  float3 up = g_AxisB.xyz * (g_Extrusion.w < 0 ? -1 : 1);
#if defined(USE_EXTRUSION_BIT0) && defined(USE_EXTRUSION_BIT1)
  float3 p = centre + (corner.x * float3(1, 0, 0) + corner.y * float3(0, 0, 1)) * size;
#elif defined(USE_EXTRUSION_BIT0)
  float3 p = centre + (corner.x * g_AxisA.xyz + corner.y * up) * size;
#elif defined(USE_EXTRUSION_BIT1)
  float3 p = centre + (corner.x * v.axisA.xyz + corner.y * v.axisB) * size;
#else
  float3 p = centre;
#endif
  o.position = mul(float4(p, 1), g_WorldViewProjection);
#if !defined(USE_EXTRUSION_BIT0) && !defined(USE_EXTRUSION_BIT1)
  o.position.xy += corner * size * o.position.w;
#endif
  o.screen = o.position;
  float2 uv = unit * float2(0.5, -0.5) + 0.5;
  float2 cell = float2(0, 0);
#ifdef USE_TEX_ANIM
#ifdef TEX_ANIM_IS_CLAMP
  float f = saturate(age * g_Clock.x) * 0.9999;
#else
  float f = frac(age * g_Clock.x);
#endif
  float row = floor(f * g_FlipBook.y);
  cell = float2(floor(frac(f * g_FlipBook.y) * g_FlipBook.x), row);
  float2 scale = g_FlipBook.zw;
#ifdef USE_SUB_SPRITE
  cell += v.cell.zw * floor(g_FlipBook.xy + 0.5);
#endif
#elif defined(USE_SUB_SPRITE)
  cell = v.cell.zw;
  float2 scale = g_SubSprite.xy;
#else
  float2 scale = float2(1, 1);
#endif
  o.uv = (uv + cell) * scale;
  float fade = saturate(life * g_Fades.x + g_Fades.z) * saturate(life * g_Fades.y + g_Fades.w);
  o.colour = float4(v.colour.zyx, v.colour.w * fade);
  return o;
}
float4 PS_GpuSprite(SpritePixel p) : COLOR {
  float4 c = tex2D(s_Sprite, p.uv) * p.colour * g_SpriteColour;
#ifdef DO_DIFFUSE_LIGHTING
  c.rgb *= g_SpriteParams.w;
#endif
#ifdef USE_DEPTH_TRANSPARENCY
  float2 screen = p.screen.xy / p.screen.w * float2(0.5, -0.5) + 0.5;
  c.a *= saturate((tex2D(s_SceneDepth, screen).r - p.screen.w) * g_SpriteParams.z);
#endif
#ifndef USE_ALPHABLEND
  c.a = 1;
#endif
  return c;
}
technique tech_Forward { pass { VertexShader = compile vs_3_0 VS_GpuSprite(); PixelShader = compile ps_3_0 PS_GpuSprite(); } }
)hlsl";

// Projector material: up to four orthographic projectors over the surface.
// Vertex: c17 + 3k .. c19 + 3k the columns of projector k's transform from
// the world to its texture space (u, v in 0..1 inside, depth 0..1 from near
// to far), c29 + k its direction. Pixel: stages 0..3 the projectors'
// textures, 4 the diffuse texture, 5 the normal map; c5, c6 the distance
// fades (-1 / e, 1 / e) of projectors 0, 1 and 2, 3: the weight is
// saturate((1 - depth) / e); c7 the projectors' values (their texels'
// weights); c8 = (alpha reference, light floor, -, -), c9 the diffuse
// colour, c10 = (ambient, diffuse, specular, specular power / 16).
//  - USE_PROJ2..4: projectors 1..3 in use; FORCE_PROJECTION: projector 0
//    clamps to its border instead of ending there.
//  - USE_DIST_FADE / USE_ANGULAR_FADE: the two fades (the second by how
//    squarely the surface faces the projector).
//  - USE_DIFFUSE: the result times the diffuse texel; DO_DIFFUSE_LIGHTING,
//    DO_SPECULAR_LIGHTING light it from above with the normal map
//    (USE_BUMP_TEXTURE, two channels with USE_NORMALMAP_BC5).
constexpr char kProjectorMaterialEffect[] = TARSK_DEMO_GEOMETRY_HEAD R"hlsl(
float4 g_Projection[12] : register(c17);
float4 g_Direction[4] : register(c29);
float4 g_UVRows[2] : register(c47);
float4 g_DistFade[2] : register(c5);
float4 g_Values : register(c7);
float4 g_Params : register(c8);
float4 g_Diffuse : register(c9);
float4 g_Light : register(c10);
sampler2D s_Projector0 : register(s0);
sampler2D s_Projector1 : register(s1);
sampler2D s_Projector2 : register(s2);
sampler2D s_Projector3 : register(s3);
sampler2D s_DiffuseMap : register(s4);
sampler2D s_NormalMap : register(s5);
struct ProjVertex { float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct ProjPixel {
  float4 position : POSITION; float2 uv : TEXCOORD0; float3 normal : TEXCOORD1;
  float3 p0 : TEXCOORD2; float3 p1 : TEXCOORD3; float3 p2 : TEXCOORD4; float3 p3 : TEXCOORD5; float4 facing : TEXCOORD6;
};
float3 Project(float4 p, int k) {
  return float3(dot(p, g_Projection[3 * k]), dot(p, g_Projection[3 * k + 1]), dot(p, g_Projection[3 * k + 2]));
}
ProjPixel VS_ProjMat(ProjVertex v) {
  ProjPixel o;
  float4 p = float4(Unpack(v.position), 1);
  o.position = mul(p, g_WorldViewProjection);
  o.uv = v.uv;
#ifdef USE_UV_TRANSFORM
  o.uv = float2(dot(float4(v.uv, 0, 1), g_UVRows[0]), dot(float4(v.uv, 0, 1), g_UVRows[1]));
#endif
  o.normal = v.normal;
  o.p0 = Project(p, 0);
  o.p1 = Project(p, 1);
  o.p2 = Project(p, 2);
  o.p3 = Project(p, 3);
  for (int k = 0; k < 4; ++k) o.facing[k] = saturate(-dot(v.normal, g_Direction[k].xyz));
  return o;
}
float4 Projector(sampler2D s, float3 t, float facing, float2 fade, float value, bool clampToBorder) {
  bool inside = all(t >= 0) && all(t <= 1);
  if (clampToBorder) { t = saturate(t); inside = true; }
  float w = inside ? value : 0;
#ifdef USE_DIST_FADE
  w *= saturate(fade.x * t.z + fade.y);
#endif
#ifdef USE_ANGULAR_FADE
  w *= facing;
#endif
  return tex2D(s, t.xy) * w;
}
float4 PS_ProjMat(ProjPixel p) : COLOR {
#ifdef FORCE_PROJECTION
  bool force = true;
#else
  bool force = false;
#endif
  float4 c = Projector(s_Projector0, p.p0, p.facing.x, g_DistFade[0].xy, g_Values.x, force);
#ifdef USE_PROJ2
  c += Projector(s_Projector1, p.p1, p.facing.y, g_DistFade[0].zw, g_Values.y, false);
#endif
#ifdef USE_PROJ3
  c += Projector(s_Projector2, p.p2, p.facing.z, g_DistFade[1].xy, g_Values.z, false);
#endif
#ifdef USE_PROJ4
  c += Projector(s_Projector3, p.p3, p.facing.w, g_DistFade[1].zw, g_Values.w, false);
#endif
#ifdef USE_DIFFUSE
  c *= tex2D(s_DiffuseMap, p.uv) * g_Diffuse;
#endif
#if defined(DO_DIFFUSE_LIGHTING) || defined(DO_SPECULAR_LIGHTING)
  float3 n = normalize(p.normal);
#ifdef USE_BUMP_TEXTURE
  float4 b = tex2D(s_NormalMap, p.uv);
#ifdef USE_NORMALMAP_BC5
  float3 tn = float3(b.rg * 2 - 1, 0);
  tn.z = sqrt(saturate(1 - dot(tn.xy, tn.xy)));
#else
  float3 tn = b.rgb * 2 - 1;
#endif
  n = normalize(n + float3(tn.xy, 0));
#endif
  float light = g_Light.x;
#ifdef DO_DIFFUSE_LIGHTING
  light += g_Light.y * max(saturate(n.z), g_Params.y);
#endif
#ifdef DO_SPECULAR_LIGHTING
  light += g_Light.z * pow(saturate(n.z), g_Light.w * 16 + 1);
#endif
  c.rgb *= light;
#endif
#ifdef USE_ALPHATEST
  clip(c.a - g_Params.x);
#endif
  return saturate(c);
}
technique tech_ProjMat { pass { VertexShader = compile vs_3_0 VS_ProjMat(); PixelShader = compile ps_3_0 PS_ProjMat(); } }
)hlsl";

// What the lit "flumbits/" effects share: the normal (stage 1: x, y in red
// and green with USE_NORMALMAP_BC5, else in alpha and green; the vertex
// normal alone without USE_BUMP_TEXTURE) and a
// light from above: floor + (1 - floor) n.z, plus a specular term.
#define TARSK_FLUMBITS_LIGHT                                                      \
  "float3 SurfaceNormal(sampler2D s, float2 uv, float3 normal) {\n"               \
  "  float3 n = normalize(normal);\n"                                             \
  "#ifdef USE_BUMP_TEXTURE\n"                                                     \
  "  float4 b = tex2D(s, uv);\n"                                                  \
  "#ifdef USE_NORMALMAP_BC5\n"                                                    \
  "  float2 xy = b.rg * 2 - 1;\n"                                                 \
  "#else\n"                                                                       \
  "  float2 xy = b.ag * 2 - 1;\n"                                                 \
  "#endif\n"                                                                      \
  "  n = normalize(n + float3(xy, 0));\n"                                         \
  "#endif\n"                                                                      \
  "  return n;\n"                                                                 \
  "}\n"                                                                           \
  "float Light(float3 n, float floorLevel, float gloss) {\n"                      \
  "  float l = 1;\n"                                                              \
  "#ifdef DO_DIFFUSE_LIGHTING\n"                                                  \
  "  l = floorLevel + (1 - floorLevel) * saturate(n.z);\n"                        \
  "#endif\n"                                                                      \
  "#ifdef DO_SPECULAR_LIGHTING\n"                                                 \
  "  l += pow(saturate(n.z), gloss * 64 + 1);\n"                                  \
  "#endif\n"                                                                      \
  "  return l;\n"                                                                 \
  "}\n"

// The basic flumbits material. Stages: 0 colour, 1 normal map, 2 the
// parameter texture (USE_UV1_PARAMS: red the gloss, green extra
// emission), 8 occlusion and self-illumination (red and green, in the
// second UV set with USE_UV2DETAILS). Pixel c5 the linear colour times its
// scale, c6 = (rim power, rim strength, rim normal blend, environment
// light), c7.x the alpha reference. No vertex colour; COLOR1 the instance
// colour (USE_INSTANCECOLOR multiplies all four channels,
// USE_INSTANCECOLOR2 the colour only).
//  - USE_ALPHATEST clips below the reference (DXT1_ALPHATEST: the texel's
//    alpha is all or nothing).
//  - USE_AO darkens by the occlusion, USE_SELFILLUM adds the colour times
//    the self-illumination.
//  - USE_RIM brightens the silhouette by (1 - n.z)^power x strength;
//    USE_RIM_VERTEX_NORMAL takes n from the vertex normal only (blended
//    by c6.z).
//  - tech_GBuffer writes the normal, the parameters, the colour and the
//    colour again to targets 0..3; tech_Forward the lit colour (alpha
//    kept with USE_ALPHABLEND, else 1).
constexpr char kFlumbitsBasicEffect[] =
    TARSK_DEMO_GEOMETRY_HEAD
    "float4 g_Colour : register(c5);\n"
    "float4 g_Rim : register(c6);\n"
    "float4 g_AlphaRef : register(c7);\n"
    "sampler2D s_Colour : register(s0);\n"
    "sampler2D s_Normal : register(s1);\n"
    "sampler2D s_Params : register(s2);\n"
    "sampler2D s_AoSelfIllum : register(s8);\n"
    TARSK_FLUMBITS_LIGHT
    R"hlsl(
struct BasicVertex {
  float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; float2 uv2 : TEXCOORD1;
  float4 instance : COLOR1;
};
struct BasicPixel { float4 position : POSITION; float4 uv : TEXCOORD0; float3 normal : TEXCOORD1; float4 colour : COLOR0; };
BasicPixel VS_Basic(BasicVertex v) {
  BasicPixel o;
  o.position = mul(float4(Unpack(v.position), 1), g_WorldViewProjection);
  o.normal = v.normal;
#ifdef USE_UV2DETAILS
  o.uv = float4(v.uv, v.uv2);
#else
  o.uv = float4(v.uv, v.uv);
#endif
  o.colour = float4(1, 1, 1, 1);
#ifdef USE_INSTANCECOLOR2
  o.colour.rgb = v.instance.rgb;
#elif defined(USE_INSTANCECOLOR)
  o.colour = v.instance;
#endif
  return o;
}
float4 Shade(BasicPixel p, out float3 n, out float4 params) {
  float4 t = tex2D(s_Colour, p.uv.xy);
#ifdef DXT1_ALPHATEST
  t.a = t.a < 0.5 ? 0 : 1;
#endif
  float4 c = t * g_Colour * p.colour;
#ifdef USE_ALPHATEST
  clip(c.a - g_AlphaRef.x);
#endif
  params = float4(0, 0, 0, 0);
#ifdef USE_UV1_PARAMS
  params = tex2D(s_Params, p.uv.xy);
#endif
  n = SurfaceNormal(s_Normal, p.uv.xy, p.normal);
#if defined(USE_AO) || defined(USE_SELFILLUM)
  float4 a = tex2D(s_AoSelfIllum, p.uv.zw);
#endif
#ifdef USE_AO
  c.rgb *= a.r;
#endif
#if defined(USE_RIM) || defined(USE_RIM_VERTEX_NORMAL)
#ifdef USE_RIM_VERTEX_NORMAL
  float3 rn = normalize(lerp(n, normalize(p.normal), g_Rim.z));
#else
  float3 rn = n;
#endif
  c.rgb += pow(saturate(1 - rn.z), g_Rim.x) * g_Rim.y;
#endif
#ifdef USE_SELFILLUM
  c.rgb += c.rgb * a.g;
#endif
  c.rgb += c.rgb * params.g;
  return c;
}
struct BasicTargets { float4 normal : COLOR0; float4 params : COLOR1; float4 colour : COLOR2; float4 albedo : COLOR3; };
BasicTargets PS_BasicGBuffer(BasicPixel p) {
  float3 n;
  float4 params;
  float4 c = Shade(p, n, params);
  BasicTargets o;
  o.normal = float4(n * 0.5 + 0.5, 1);
  o.params = float4(params.r, g_Rim.w, 0, 1);
  o.colour = float4(c.rgb, 1);
  o.albedo = o.colour;
  return o;
}
float4 PS_BasicForward(BasicPixel p) : COLOR {
  float3 n;
  float4 params;
  float4 c = Shade(p, n, params);
  c.rgb *= Light(n, g_Rim.w, params.r);
#ifndef USE_ALPHABLEND
  c.a = 1;
#endif
  return c;
}
technique tech_GBuffer { pass { VertexShader = compile vs_3_0 VS_Basic(); PixelShader = compile ps_3_0 PS_BasicGBuffer(); } }
technique tech_Forward { pass { VertexShader = compile vs_3_0 VS_Basic(); PixelShader = compile ps_3_0 PS_BasicForward(); } }
)hlsl";

// The splash (SFX) material. Vertex: TEXCOORD0 the first UV set, TEXCOORD1
// the second, TEXCOORD2.x the particle's age (0..1); COLOR0 the vertex
// colour, COLOR1 the instance colour.
// c17 the four animation values: x the alpha reference, y the
// brightness, z the clock of the flip-book and the noise, w the scroll of
// the texture's u (without the flip-book); c18 = (frames, 1 /
// frames per line, -, rate), c22 = (lines, 1 / lines, -, -): the flip-book
// frame is the z value times the rate; c19, c20, c21 the geometric noise
// (frequency per axis; amplitude per axis with the lowest offset in w;
// speed per axis in turns with w weighing it by the vertex alpha); c23 =
// (1 / near range, -near start, -, -) the near fade; c24..c35 the curve
// segments (slopes, intercepts, segment ends) that replace the four values
// at the particle's age with USE_PARTICLE_TIME.
// Pixel: stages 0 colour, 1 normal, 2 encoded (red the coverage, green
// the emission; second UV set with USE_UV2DETAILS), 3 and 4 the
// refraction offsets, 5 the scene copy. c5 = (emission, gloss, -, depth
// softness), c6 = (-, -, light floor, alpha scale), c7 the colour, c8 =
// (second refraction strength, refraction strength, -, -).
constexpr char kFlumbitsSplashEffect[] =
    TARSK_DEMO_GEOMETRY_HEAD
    "float4 g_Values : register(c17);\n"
    "float4 g_FlipBook : register(c18);\n"
    "float4 g_NoiseFrequency : register(c19);\n"
    "float4 g_NoiseAmount : register(c20);\n"
    "float4 g_NoiseSpeed : register(c21);\n"
    "float4 g_Lines : register(c22);\n"
    "float4 g_NearFade : register(c23);\n"
    "float4 g_Segments[12] : register(c24);\n"
    "float4 g_UVRows[6] : register(c47);\n"
    "float4 g_Surface : register(c5);\n"
    "float4 g_Shading : register(c6);\n"
    "float4 g_Colour : register(c7);\n"
    "float4 g_Refraction : register(c8);\n"
    "sampler2D s_Colour : register(s0);\n"
    "sampler2D s_Normal : register(s1);\n"
    "sampler2D s_Encoded : register(s2);\n"
    "sampler2D s_Refraction : register(s3);\n"
    "sampler2D s_Refraction2 : register(s4);\n"
    "sampler2D s_Scene : register(s5);\n"
    "sampler2D s_SceneDepth : register(s15);\n"
    TARSK_FLUMBITS_LIGHT
    R"hlsl(
struct SplashVertex {
  float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; float2 uv2 : TEXCOORD1;
  float2 age : TEXCOORD2; float4 colour : COLOR0; float4 instance : COLOR1;
};
struct SplashPixel {
  float4 position : POSITION; float4 uv : TEXCOORD0; float4 refractionUV : TEXCOORD1; float3 normal : TEXCOORD2;
  float4 screen : TEXCOORD3; float4 values : TEXCOORD4; float3 frames : TEXCOORD5; float4 colour : COLOR0;
};
float2 Layer(float2 uv, int layer) {
#ifdef USE_UV_TRANSFORM
  return float2(dot(float4(uv, 0, 1), g_UVRows[2 * layer]), dot(float4(uv, 0, 1), g_UVRows[2 * layer + 1]));
#else
  return uv;
#endif
}
// The four values at a particle's age from the segments.
float4 CurveValues(float x) {
  float4 v;
  for (int i = 0; i < 4; ++i) {
    float4 slope = g_Segments[3 * i], intercept = g_Segments[3 * i + 1], ends = g_Segments[3 * i + 2];
    float k = dot(float3(x > ends.x, x > ends.y, x > ends.z), float3(1, 1, 1));
    float4 pick = float4(k == 0, k == 1, k == 2, k == 3);
    v[i] = dot(pick, slope) * x + dot(pick, intercept);
  }
  return v;
}
SplashPixel VS_Splash(SplashVertex v) {
  SplashPixel o;
#ifdef USE_PARTICLE_TIME
  float4 values = CurveValues(v.age.x);
#else
  float4 values = g_Values;
#endif
  float3 p = Unpack(v.position);
#if defined(USE_GEOM_NOISE_X) || defined(USE_GEOM_NOISE_Y) || defined(USE_GEOM_NOISE_Z)
  float3 phase = (p.yzx * g_NoiseFrequency.xyz + values.z * g_NoiseSpeed.xyz) * 6.2831853;
  float3 offset = max(sin(phase) * g_NoiseAmount.xyz, g_NoiseAmount.w) * lerp(1, v.colour.a, g_NoiseSpeed.w);
#ifdef USE_GEOM_NOISE_X
  p.x += offset.x;
#endif
#ifdef USE_GEOM_NOISE_Y
  p.y += offset.y;
#endif
#ifdef USE_GEOM_NOISE_Z
  p.z += offset.z;
#endif
#endif
  o.position = mul(float4(p, 1), g_WorldViewProjection);
  o.screen = o.position;
  float2 uv = Layer(v.uv, 0) + float2(values.w, 0);
  o.frames = float3(0, 0, 0);
#ifdef USE_ANIMATED_TEXTURE
  float frame = fmod(values.z * g_FlipBook.w, g_FlipBook.x);
  float index = floor(frame);
  float perLine = floor(1 / g_FlipBook.y + 0.5);
#ifdef USE_ANIMATED_LINES
  float lineHeight = g_Lines.y;
#else
  float lineHeight = 1;
#endif
  float row = floor(index / perLine);
  float next = fmod(index + 1, g_FlipBook.x);
  float nextRow = floor(next / perLine);
  float2 cell = v.uv * float2(g_FlipBook.y, lineHeight);
  o.frames = float3(cell + float2((next - nextRow * perLine) * g_FlipBook.y, nextRow * lineHeight), frac(frame));
  uv = cell + float2((index - row * perLine) * g_FlipBook.y, row * lineHeight);
#endif
#ifdef USE_UV2DETAILS
  o.uv = float4(uv, v.uv2);
#else
  o.uv = float4(uv, uv);
#endif
  o.refractionUV = float4(Layer(v.uv, 1), Layer(v.uv, 2));
  o.normal = v.normal;
#ifdef SPRITE_LIGHTING_NO_NORMAL
  o.normal = float3(0, 0, 1);
#elif defined(SPRITE_LIGHTING_HALF_NORMAL)
  o.normal = normalize(v.normal + float3(0, 0, 1));
#endif
  o.colour = v.colour;
#ifdef DONT_USE_VERTEX_COLOR_RGB
  o.colour.rgb = float3(1, 1, 1);
#endif
#ifdef USE_INSTANCECOLOR
  o.colour *= v.instance;
#endif
  float fade = 1;
#ifdef USE_NEAR_FADE
  fade *= saturate(o.position.w * g_NearFade.x + g_NearFade.y);
#endif
#ifdef USE_ANGULAR_FADE
  fade *= abs(normalize(v.normal).z);
#endif
  o.colour.a *= fade;
  o.values = values;
  return o;
}
float2 ScreenUV(SplashPixel p) { return p.screen.xy / p.screen.w * float2(0.5, -0.5) + 0.5; }
float4 Surface(SplashPixel p) {
  float4 t = tex2D(s_Colour, p.uv.xy);
#ifdef USE_ANIMATED_BLEND
  t = lerp(t, tex2D(s_Colour, p.frames.xy), p.frames.z);
#endif
  float4 c = t * g_Colour * p.colour;
  c.rgb *= p.values.y;
#ifdef USE_ALPHATEST
  clip(c.a - p.values.x);
#endif
#ifdef USE_ENCODED
  float4 e = tex2D(s_Encoded, p.uv.zw);
  c.a *= e.r;
  c.rgb += g_Colour.rgb * e.g * g_Surface.x;
#endif
  return c;
}
float2 RefractionOffset(SplashPixel p) {
  float2 d = float2(0, 0);
#ifdef USE_REFRACTION1
  float4 r = tex2D(s_Refraction, p.refractionUV.xy);
  d = (r.rg * 2 - 1) * g_Refraction.y * 0.05;
#ifdef USE_REFRACTION2
  d += (tex2D(s_Refraction2, p.refractionUV.zw).rg * 2 - 1) * g_Refraction.x * 0.05;
#endif
#ifdef USE_REFRACTIONMASK
  d *= r.a;
#endif
#endif
  return d;
}
float4 PS_SplashForward(SplashPixel p) : COLOR {
  float4 c = Surface(p);
  float3 n = SurfaceNormal(s_Normal, p.uv.xy, p.normal);
  float l = Light(n, g_Shading.z, g_Surface.y);
  c.rgb *= l;
#ifdef USE_LIGHTING_TO_ALPHA
  c.a *= saturate(l);
#endif
#ifdef USE_DEPTH_TRANSPARENCY
  c.a *= saturate((tex2D(s_SceneDepth, ScreenUV(p)).r - p.screen.w) * g_Surface.w);
#endif
  c.a *= g_Shading.w;
#ifdef USE_REFRACTION1
  float4 scene = tex2D(s_Scene, ScreenUV(p) + RefractionOffset(p));
#ifdef USE_REFRACTIONADDALPHA
  c = float4(scene.rgb + c.rgb * c.a, 1);
#else
  c = float4(lerp(scene.rgb, c.rgb, saturate(c.a)), 1);
#endif
#endif
#ifndef USE_ALPHABLEND
  c.a = 1;
#endif
  return c;
}
float4 PS_SplashOnlyRefract(SplashPixel p) : COLOR {
  return float4(tex2D(s_Scene, ScreenUV(p) + RefractionOffset(p)).rgb, 1);
}
struct SplashTargets { float4 normal : COLOR0; float4 params : COLOR1; float4 colour : COLOR2; float4 albedo : COLOR3; };
SplashTargets PS_SplashGBuffer(SplashPixel p) {
  float4 c = Surface(p);
  float3 n = SurfaceNormal(s_Normal, p.uv.xy, p.normal);
  SplashTargets o;
  o.normal = float4(n * 0.5 + 0.5, 1);
  o.params = float4(g_Surface.y, g_Surface.x, 0, 1);
  o.colour = float4(c.rgb, 1);
  o.albedo = o.colour;
  return o;
}
float4 PS_SplashZOnly(SplashPixel p) : COLOR {
  float4 c = Surface(p);
#ifdef SHADOW_MAP
  float d = p.screen.z / p.screen.w;
#else
  float d = p.screen.w;
#endif
  return float4(d, d, d, c.a);
}
float4 PS_SplashBackBufferCopy(SplashPixel p) : COLOR { return tex2D(s_Scene, ScreenUV(p)); }
technique tech_GBuffer { pass { VertexShader = compile vs_3_0 VS_Splash(); PixelShader = compile ps_3_0 PS_SplashGBuffer(); } }
technique tech_Forward { pass { VertexShader = compile vs_3_0 VS_Splash(); PixelShader = compile ps_3_0 PS_SplashForward(); } }
technique tech_ZOnly { pass { VertexShader = compile vs_3_0 VS_Splash(); PixelShader = compile ps_3_0 PS_SplashZOnly(); } }
technique tech_BackBufferCopy { pass { VertexShader = compile vs_3_0 VS_Splash(); PixelShader = compile ps_3_0 PS_SplashBackBufferCopy(); } }
technique tech_OnlyRefract { pass { VertexShader = compile vs_3_0 VS_Splash(); PixelShader = compile ps_3_0 PS_SplashOnlyRefract(); } }
)hlsl";

// Smog. tech_3D draws smog objects into the smog buffer: c15 the plane in
// front of the eye (the smog ends there), c16 = (noise frequency in turns,
// noise phase, noise amplitude, -), c20..c23 the object's matrix and
// c24..c27 the view's projection; stage 0 the smog texture. The buffer's
// red is the density the object adds (SMOG_NEGATIVE takes it away),
// SMOG_SPRITE takes the density from the texel's alpha instead of its
// red, USE_GEOM_NOISE moves the vertices along their normal; SMOG_DEBUG
// shows the density as colour.
// tech_2D lays the buffer (stage 12) over the scene on the renderer's
// screen quad (c236..c238, as every full-screen pass): the fog colour
// (pixel c211) covers it by the density times the intensity (c210.y). The
// pass blends the colour by one minus alpha and keeps the scene by alpha,
// so alpha is the part of the scene left. USE_SMOG_TEX scales the density
// by the smog texture (stage 0); SMOG_DEBUG shows the buffer itself.
constexpr char kFlumbitsSmogEffect[] = TARSK_DEMO_GEOMETRY_HEAD TARSK_DEMO_SCREEN_QUAD R"hlsl(
float4 g_NearPlane : register(c15);
float4 g_Noise : register(c16);
float4x4 g_Object : register(c20);
float4x4 g_ViewProjection : register(c24);
float4 g_FogRange : register(c210);
float4 g_FogColour : register(c211);
sampler2D s_Smog : register(s0);
sampler2D s_SmogBuffer : register(s12);
struct SmogVertex { float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; float4 colour : COLOR0; };
struct SmogPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float beyond : TEXCOORD1; float4 colour : COLOR0; };
SmogPixel VS_Smog3D(SmogVertex v) {
  SmogPixel o;
  float4 world = mul(float4(Unpack(v.position), 1), g_Object);
#ifdef USE_GEOM_NOISE
  float3 n = mul(float4(v.normal, 0), g_Object).xyz;
  world.xyz += n * sin((dot(world.xyz, float3(1, 1, 1)) * g_Noise.x + g_Noise.y) * 6.2831853) * g_Noise.z;
#endif
  o.position = mul(world, g_ViewProjection);
  o.beyond = dot(world.xyz, g_NearPlane.xyz) + g_NearPlane.w;
  o.uv = v.uv;
  o.colour = v.colour;
  return o;
}
float4 PS_Smog3D(SmogPixel p) : COLOR {
  clip(p.beyond);
  float4 t = tex2D(s_Smog, p.uv);
#ifdef SMOG_SPRITE
  float density = t.a * p.colour.a;
#else
  float density = t.r * p.colour.a;
#endif
#ifdef SMOG_NEGATIVE
  density = -density;
#endif
#ifdef SMOG_DEBUG
  return float4(abs(density), density > 0 ? density : 0, 0, 1);
#else
  return float4(density, 0, 0, 0);
#endif
}
float4 PS_Smog2D(ScreenPixel p) : COLOR {
  float density = tex2D(s_SmogBuffer, p.uv).r;
#ifdef SMOG_DEBUG
  return float4(density, density, density, 0);
#else
#ifdef USE_SMOG_TEX
  density *= tex2D(s_Smog, p.uv).r;
#endif
  return float4(g_FogColour.rgb, 1 - saturate(density * g_FogRange.y));
#endif
}
technique tech_3D { pass { VertexShader = compile vs_3_0 VS_Smog3D(); PixelShader = compile ps_3_0 PS_Smog3D(); } }
technique tech_2D { pass { VertexShader = compile vs_3_0 VS_Screen(); PixelShader = compile ps_3_0 PS_Smog2D(); } }
)hlsl";

}  // namespace

const std::vector<DemoShaderFile>& EffectMaterialShaderFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"material/sphericalBillboard.fx", kSphericalBillboardEffect},
      {"material/GPUSprite.fx", kGpuSpriteEffect},
      {"material/ProjectorMaterial.fx", kProjectorMaterialEffect},
      {"flumbits/basic.fx", kFlumbitsBasicEffect},
      {"flumbits/SfxMat.fx", kFlumbitsSplashEffect},
      {"flumbits/smog.fx", kFlumbitsSmogEffect},
  };
  return files;
}

}  // namespace vazizirtest
