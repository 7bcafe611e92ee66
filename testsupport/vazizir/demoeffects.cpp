// The effect sources the demo draws with: our own HLSL for the techniques
// the renderer binds on its main road. Registers and vertex inputs are the
// ones the renderer and the device set for each technique.
#include "testsupport/vazizir/demotext.h"

namespace vazizirtest {

namespace {

// Screen sprites and text (the 2D renderer's vertices: position,
// coordinates, colour; the sprite's constants).
constexpr char kSpriteEffect[] =
    "// Screen sprites and text: textured, tinted, alpha blended.\n"
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_Colour : register(c16);  // the sprite material's tint register\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "float4 g_UVRows[2] : register(c47);\n"
    "#endif\n"
    "bool g_SecondTexture : register(b0);\n"
    "sampler2D s_Texture0 : register(s0);\n"
    "sampler2D s_Texture1 : register(s1);\n"
    "struct SpriteVertex { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "struct SpritePixel { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };\n"
    "SpritePixel VS_Sprite(SpriteVertex v) {\n"
    "  SpritePixel o;\n"
    "  o.position = mul(v.position, g_WorldViewProjection);\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  o.uv = float2(dot(float4(v.uv, 0, 1), g_UVRows[0]), dot(float4(v.uv, 0, 1), g_UVRows[1]));\n"
    "#else\n"
    "  o.uv = v.uv;\n"
    "#endif\n"
    "  o.colour = v.colour * g_Colour;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Sprite(SpritePixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Texture0, p.uv) * p.colour;\n"
    "  if (g_SecondTexture) c *= tex2D(s_Texture1, p.uv);\n"
    "  return c;\n"
    "}\n"
    "float4 PS_SpriteBLD(SpritePixel p) : COLOR {\n"
    "  float4 c = tex2D(s_Texture0, p.uv) * p.colour;\n"
    "  return float4(c.rgb * c.a, c.a);\n"
    "}\n"
    "technique tech_Transparency_Sprite { pass { VertexShader = compile vs_3_0 VS_Sprite(); "
    "PixelShader = compile ps_3_0 PS_Sprite(); } }\n"
    "technique tech_Transparency_SpriteBLD { pass { VertexShader = compile vs_3_0 VS_Sprite(); "
    "PixelShader = compile ps_3_0 PS_SpriteBLD(); } }\n";

// The device's own passes: clears drawn as a quad into one to four targets
// (USE_MRT0..3 name the targets written), the depth copy and debug text.
constexpr char kSystemEffect[] =
    "float4 g_ClearColours[4] : register(c0);\n"
    "float4x4 g_TextProjection : register(c0);\n"
    "sampler2D s_Source : register(s0);\n"
    "struct QuadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "QuadPixel VS_QuadUP(float2 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  QuadPixel o;\n"
    "  o.position = float4(position, 0.5, 1);\n"
    "  o.uv = uv;\n"
    "  return o;\n"
    "}\n"
    "struct Targets {\n"
    "  float4 c0 : COLOR0;\n"
    "#ifdef USE_MRT1\n  float4 c1 : COLOR1;\n#endif\n"
    "#ifdef USE_MRT2\n  float4 c2 : COLOR2;\n#endif\n"
    "#ifdef USE_MRT3\n  float4 c3 : COLOR3;\n#endif\n"
    "};\n"
    "Targets Fill(float4 a, float4 b, float4 c, float4 d) {\n"
    "  Targets t;\n"
    "  t.c0 = a;\n"
    "#ifdef USE_MRT1\n  t.c1 = b;\n#endif\n"
    "#ifdef USE_MRT2\n  t.c2 = c;\n#endif\n"
    "#ifdef USE_MRT3\n  t.c3 = d;\n#endif\n"
    "  return t;\n"
    "}\n"
    "Targets PS_Clear(QuadPixel p) {\n"
    "  return Fill(g_ClearColours[0], g_ClearColours[0], g_ClearColours[0], g_ClearColours[0]);\n"
    "}\n"
    "Targets PS_ClearMRT(QuadPixel p) {\n"
    "  return Fill(g_ClearColours[0], g_ClearColours[1], g_ClearColours[2], g_ClearColours[3]);\n"
    "}\n"
    "// The depth copy writes depth only; a packed depth texture holds 24 bits\n"
    "// in its colour channels, the most significant in red. With\n"
    "// USE_PERSPECTIVE_Z the source is a float map's linear depth d (view\n"
    "// depth from near over the range, c0 = (near, far)) and the depth written\n"
    "// is the perspective one a projection of that range gives:\n"
    "// f (z - n) / (z (f - n)) with z = n + d (f - n), which is f d / z.\n"
    "float4 g_LinearRange : register(c0);\n"
    "float PS_ZCopy(QuadPixel p) : DEPTH {\n"
    "  float4 t = tex2D(s_Source, p.uv);\n"
    "#ifdef USE_PACKED_Z\n"
    "  return dot(t.rgb, float3(16711680.0, 65280.0, 255.0) / 16777215.0);\n"
    "#elif defined(USE_PERSPECTIVE_Z)\n"
    "  float d = saturate(t.r);\n"
    "  float n = g_LinearRange.x, f = g_LinearRange.y;\n"
    "  return f * d / (n + d * (f - n));\n"
    "#else\n"
    "  return t.r;\n"
    "#endif\n"
    "}\n"
    "struct TextVertex { float2 position : POSITION; float4 colour : COLOR0; float4 background : COLOR1;\n"
    "                    float2 uv : TEXCOORD0; };\n"
    "struct TextPixel { float4 position : POSITION; float4 colour : COLOR0; float4 background : COLOR1;\n"
    "                   float2 uv : TEXCOORD0; };\n"
    "TextPixel VS_DebugText(TextVertex v) {\n"
    "  TextPixel o;\n"
    "  o.position = mul(float4(v.position, 0, 1), g_TextProjection);\n"
    "  o.colour = v.colour;\n"
    "  o.background = v.background;\n"
    "  o.uv = v.uv;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_DebugText(TextPixel p) : COLOR {\n"
    "  return lerp(p.background, p.colour, tex2D(s_Source, p.uv).a);\n"
    "}\n"
    "technique tech_ClearColorBuffer { pass { VertexShader = compile vs_3_0 VS_QuadUP(); "
    "PixelShader = compile ps_3_0 PS_Clear(); } }\n"
    "technique tech_ClearMRTColorBuffer { pass { VertexShader = compile vs_3_0 VS_QuadUP(); "
    "PixelShader = compile ps_3_0 PS_ClearMRT(); } }\n"
    "technique tech_ZCopy { pass { VertexShader = compile vs_3_0 VS_QuadUP(); "
    "PixelShader = compile ps_3_0 PS_ZCopy(); } }\n"
    "technique tech_debug_text { pass { VertexShader = compile vs_3_0 VS_DebugText(); "
    "PixelShader = compile ps_3_0 PS_DebugText(); } }\n";

// The stand-in for a permutation still compiling: the instance's transform
// (c0..c3, columns), packed positions decoded by the packet frame (c54:
// centre, scale), a flat grey into every bound target; and the coloured
// quad of the movie host (pixel c0) over the renderer's mapped quad
// (c236..c238: texture scale and offset, place scale and offset from the
// top left in target units, depth).
constexpr char kDefaultEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_PackFrame : register(c54);\n"
    "float4 g_QuadColour : register(c0);\n"
    "float4 g_QuadTexture : register(c236);  // scale xy, offset zw\n"
    "float4 g_QuadPlace : register(c237);    // scale xy, offset zw, from the top left\n"
    "float4 g_QuadDepth : register(c238);\n"
    "struct QuadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "QuadPixel VS_Quad(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  QuadPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  return o;\n"
    "}\n"
    "float4 VS_Default(float4 position : POSITION) : POSITION {\n"
    "#ifdef USE_COMPRESSED_POS\n"
    "  position.xyz = position.xyz * position.w * g_PackFrame.w + g_PackFrame.xyz;\n"
    "#endif\n"
    "  return mul(float4(position.xyz, 1), g_WorldViewProjection);\n"
    "}\n"
    "struct Targets {\n"
    "  float4 c0 : COLOR0;\n"
    "#ifdef USE_MRT1\n  float4 c1 : COLOR1;\n#endif\n"
    "#ifdef USE_MRT2\n  float4 c2 : COLOR2;\n#endif\n"
    "#ifdef USE_MRT3\n  float4 c3 : COLOR3;\n#endif\n"
    "};\n"
    "Targets PS_Default() {\n"
    "  Targets t;\n"
    "  t.c0 = float4(0.5, 0.5, 0.5, 1);\n"
    "#ifdef USE_MRT1\n  t.c1 = t.c0;\n#endif\n"
    "#ifdef USE_MRT2\n  t.c2 = t.c0;\n#endif\n"
    "#ifdef USE_MRT3\n  t.c3 = t.c0;\n#endif\n"
    "  return t;\n"
    "}\n"
    "float4 PS_ColouredQuad(QuadPixel p) : COLOR { return g_QuadColour; }\n"
    "technique tech_DefaultShader { pass { VertexShader = compile vs_3_0 VS_Default(); "
    "PixelShader = compile ps_3_0 PS_Default(); } }\n"
    "technique Tech_DrawColouredQuad { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_ColouredQuad(); } }\n";

// The renderer's utility passes over the mapped quad (or, with
// SKIP_COMPUTEPOSUV, the device's quad from user memory): copy, multiply
// and fill by the pixel constant c0, the stencil-only quad, and the
// G-buffer helpers. The normal/position target holds a normal encoded as
// n * 0.5 + 0.5 in rgb and the view depth in alpha.
//  - tech_FillZPos: the background of the normal/position target (no
//    normal, depth c0.w) and, with USE_MRT1, the fill colour c0.rgb into
//    the second target.
//  - tech_LinearizeZBuffer: the depth texture's z in [0, 1] to view depth
//    over the far plane, c0 = (near, far).
//  - tech_CopyW: the source's alpha into every channel.
//  - tech_MulAdd: source * c0 + c1.
//  - tech_ComputeNormal: the source's encoded normal made unit length again.
//  - tech_GeomStencil: a light volume's mesh placed by c4..c7 (volume
//    matrix times view-projection, as c0..c3 elsewhere), colour writes off;
//    EXCLUDE_LIGHTMAPPED_OBJECTS drops the pixels whose light-parameter
//    G-buffer texel (s13, found through the clip-to-texture transform c8)
//    marks a lightmapped surface (alpha above one half).
constexpr char kUtilsEffect[] =
    "float4 g_Constant : register(c0);\n"
    "float4 g_Second : register(c1);\n"
    "sampler2D s_Source : register(s0);\n"
    "sampler2D s_LightParameters : register(s13);\n"
    "float4x4 g_VolumeViewProjection : register(c4);\n"
    "float4 g_ClipToTexture : register(c8);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "struct QuadPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "QuadPixel VS_Quad(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  QuadPixel o;\n"
    "#ifdef SKIP_COMPUTEPOSUV\n"
    "  o.position = float4(position.xy, 0.5, 1);\n"
    "  o.uv = uv;\n"
    "#else\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "#endif\n"
    "  return o;\n"
    "}\n"
    "struct Targets {\n"
    "  float4 c0 : COLOR0;\n"
    "#ifdef USE_MRT1\n  float4 c1 : COLOR1;\n#endif\n"
    "};\n"
    "float4 PS_Copy(QuadPixel p) : COLOR { return tex2D(s_Source, p.uv); }\n"
    "float4 PS_MulConst(QuadPixel p) : COLOR { return tex2D(s_Source, p.uv) * g_Constant; }\n"
    "float4 PS_FillConst(QuadPixel p) : COLOR { return g_Constant; }\n"
    "Targets PS_Stencil(QuadPixel p) {\n"
    "  Targets t;\n"
    "  t.c0 = 0;\n"
    "#ifdef TEST_ENVLIGHT_INTENSITY\n"
    "  clip(tex2D(s_LightParameters, p.uv).b - 0.00390625);\n"
    "#endif\n"
    "#ifdef EXCLUDE_LIGHTMAPPED_OBJECTS\n"
    "  clip(0.5 - tex2D(s_LightParameters, p.uv).a);\n"
    "#endif\n"
    "#ifdef USE_MRT1\n  t.c1 = 0;\n#endif\n"
    "  return t;\n"
    "}\n"
    "Targets PS_FillZPos(QuadPixel p) {\n"
    "  Targets t;\n"
    "  t.c0 = float4(0.5, 0.5, 0.5, g_Constant.w);\n"
    "#ifdef USE_MRT1\n  t.c1 = float4(g_Constant.rgb, 1);\n#endif\n"
    "  return t;\n"
    "}\n"
    "float4 PS_LinearizeZBuffer(QuadPixel p) : COLOR {\n"
    "  float z = tex2D(s_Source, p.uv).r;\n"
    "  float n = g_Constant.x, f = g_Constant.y;\n"
    "  float depth = n / (f - z * (f - n));\n"
    "  return float4(depth, depth, depth, 1);\n"
    "}\n"
    "float4 PS_CopyW(QuadPixel p) : COLOR { return tex2D(s_Source, p.uv).aaaa; }\n"
    "float4 PS_MulAdd(QuadPixel p) : COLOR { return tex2D(s_Source, p.uv) * g_Constant + g_Second; }\n"
    "float4 PS_ComputeNormal(QuadPixel p) : COLOR {\n"
    "  float4 t = tex2D(s_Source, p.uv);\n"
    "  float3 n = t.rgb * 2 - 1;\n"
    "  float l = dot(n, n);\n"
    "  n = l > 0 ? n * rsqrt(l) : float3(0, 0, 0);\n"
    "  return float4(n * 0.5 + 0.5, t.a);\n"
    "}\n"
    "struct VolumePixel { float4 position : POSITION; float4 clip : TEXCOORD0; };\n"
    "VolumePixel VS_GeomStencil(float4 position : POSITION) {\n"
    "  VolumePixel o;\n"
    "  o.position = mul(float4(position.xyz, 1), g_VolumeViewProjection);\n"
    "  o.clip = o.position;\n"
    "  return o;\n"
    "}\n"
    "Targets PS_GeomStencil(VolumePixel p) {\n"
    "  Targets t;\n"
    "  t.c0 = 0;\n"
    "#ifdef EXCLUDE_LIGHTMAPPED_OBJECTS\n"
    "  float2 uv = p.clip.xy / p.clip.w * g_ClipToTexture.xy + g_ClipToTexture.zw;\n"
    "  clip(0.5 - tex2D(s_LightParameters, uv).a);\n"
    "#endif\n"
    "#ifdef USE_MRT1\n  t.c1 = 0;\n#endif\n"
    "  return t;\n"
    "}\n"
    "technique tech_Copy { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_Copy(); } }\n"
    "technique tech_MulConst { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_MulConst(); } }\n"
    "technique tech_FillConst { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_FillConst(); } }\n"
    "technique tech_QuadStencil { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_Stencil(); } }\n"
    "technique tech_FillZPos { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_FillZPos(); } }\n"
    "technique tech_LinearizeZBuffer { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_LinearizeZBuffer(); } }\n"
    "technique tech_CopyW { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_CopyW(); } }\n"
    "technique tech_MulAdd { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_MulAdd(); } }\n"
    "technique tech_ComputeNormal { pass { VertexShader = compile vs_3_0 VS_Quad(); "
    "PixelShader = compile ps_3_0 PS_ComputeNormal(); } }\n"
    "technique tech_GeomStencil { pass { VertexShader = compile vs_3_0 VS_GeomStencil(); "
    "PixelShader = compile ps_3_0 PS_GeomStencil(); } }\n";

// The geometry passes' shared vertex work: the instance's transform
// (c0..c3, columns) and, with USE_COMPRESSED_POS, positions decoded by the
// packet frame (c54: centre, scale).

// The depth prepass: depth only (the pass turns colour writes off; the
// colour written is black), and the alpha-tested form that drops the
// pixels whose colour-texture alpha is below the material's reference
// (pixel c1.w, where the opaque material keeps it). USE_ATLAS scales the
// coordinates into the atlas cell (c12.xy), USE_UV_TRANSFORM moves them by
// the layer's rows (c47, c48).
constexpr char kZPrepassEffect[] =
    TARSK_DEMO_GEOMETRY_HEAD
    "float4 g_Atlas : register(c12);\n"
    "float4 g_UVRows[2] : register(c47);\n"
    "float4 g_AlphaReference : register(c1);\n"
    "sampler2D s_Colour : register(s0);\n"
    "float4 VS_Fast(float4 position : POSITION INSTANCE_ROWS) : POSITION {\n"
    "  return mul(float4(PLACE(Unpack(position)), 1), g_WorldViewProjection);\n"
    "}\n"
    "float4 PS_Fast() : COLOR { return float4(0, 0, 0, 1); }\n"
    "struct MaskPixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "MaskPixel VS_Mask(float4 position : POSITION, float2 uv : TEXCOORD0 INSTANCE_ROWS) {\n"
    "  MaskPixel o;\n"
    "  o.position = mul(float4(PLACE(Unpack(position)), 1), g_WorldViewProjection);\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  uv = float2(dot(float4(uv, 0, 1), g_UVRows[0]), dot(float4(uv, 0, 1), g_UVRows[1]));\n"
    "#endif\n"
    "#ifdef USE_ATLAS\n"
    "  uv *= g_Atlas.xy;\n"
    "#endif\n"
    "  o.uv = uv;\n"
    "  return o;\n"
    "}\n"
    "float4 PS_Mask(MaskPixel p) : COLOR {\n"
    "  clip(tex2D(s_Colour, p.uv).a - g_AlphaReference.w);\n"
    "  return float4(0, 0, 0, 1);\n"
    "}\n"
    "technique tech_Fast { pass { VertexShader = compile vs_3_0 VS_Fast(); "
    "PixelShader = compile ps_3_0 PS_Fast(); } }\n"
    "technique tech_Mask { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_Mask(); } }\n";

// Shadow maps. The instance's transform as above; c5 the light-space depth
// row (for the variance form the light's view vector, which gives the same
// depth); vertex c6 the depth range (offset, scale) of the plain form,
// applied per vertex (the instance drawer uploads both as vertex registers).
//  - tech_ShadowMap: the light-space depth, offset and scaled into [0, 1],
//    in red.
//  - tech_ShadowMapDB: into a depth texture; the colour written is black.
//  - tech_ShadowMapVSM: the depth and its square (the two moments).
// USE_MASK drops alpha-tested pixels as the depth prepass does.
constexpr char kShadowMapEffect[] =
    TARSK_DEMO_GEOMETRY_HEAD
    "float4 g_DepthRow : register(c5);\n"
    "float4 g_DepthRange : register(c6);\n"
    "float4 g_AlphaReference : register(c1);\n"
    "sampler2D s_Colour : register(s0);\n"
    "struct ShadowPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 depth : TEXCOORD1; };\n"
    "ShadowPixel VS_Shadow(float4 position : POSITION, float2 uv : TEXCOORD0 INSTANCE_ROWS) {\n"
    "  ShadowPixel o;\n"
    "  float3 p = PLACE(Unpack(position));\n"
    "  o.position = mul(float4(p, 1), g_WorldViewProjection);\n"
    "  o.uv = uv;\n"
    "  float d = dot(float4(p, 1), g_DepthRow);\n"
    "  o.depth = float2(d, (d - g_DepthRange.x) * g_DepthRange.y);\n"
    "  return o;\n"
    "}\n"
    "void Mask(ShadowPixel s) {\n"
    "#ifdef USE_MASK\n"
    "  clip(tex2D(s_Colour, s.uv).a - g_AlphaReference.w);\n"
    "#endif\n"
    "}\n"
    "float4 PS_ShadowMap(ShadowPixel s) : COLOR {\n"
    "  Mask(s);\n"
    "  float d = saturate(s.depth.y);\n"
    "  return float4(d, d, d, 1);\n"
    "}\n"
    "float4 PS_ShadowMapDB(ShadowPixel s) : COLOR {\n"
    "  Mask(s);\n"
    "  return float4(0, 0, 0, 1);\n"
    "}\n"
    "float4 PS_ShadowMapVSM(ShadowPixel s) : COLOR {\n"
    "  Mask(s);\n"
    "  return float4(s.depth.x, s.depth.x * s.depth.x, 0, 1);\n"
    "}\n"
    "technique tech_ShadowMap { pass { VertexShader = compile vs_3_0 VS_Shadow(); "
    "PixelShader = compile ps_3_0 PS_ShadowMap(); } }\n"
    "technique tech_ShadowMapDB { pass { VertexShader = compile vs_3_0 VS_Shadow(); "
    "PixelShader = compile ps_3_0 PS_ShadowMapDB(); } }\n"
    "technique tech_ShadowMapVSM { pass { VertexShader = compile vs_3_0 VS_Shadow(); "
    "PixelShader = compile ps_3_0 PS_ShadowMapVSM(); } }\n";

// Shadow masks: one light's shadow over the screen, filtered from its map
// into the mask target (1 lit, 0 shadowed, in every channel). The screen
// quad as in "core/utils.fx" (c236..c238); c235 the screen ray (view x/z
// and y/z from the quad's coordinates); the view depth in the alpha of
// the normal/depth target (s15). The map at s12 holds depth in [0, 1] in
// its first channel (a sampled depth target or a float target).
// Vertex c150: the map's (width, height, 1 / width, 1 / height), or for
// the quarter-resolution edge step (1 / w, 1 / h, 0.5 / w, 0.5 / h) of the
// small target; it reaches the pixel stage as an interpolant.
//  - tech_Shadow_FilteringLow / tech_Shadow_FilteringMediumDB (spot and box
//    lights): c152..c155 the rows of view space to map texture space
//    (projective); c156 the tap offsets: Low taps (0, 0), (x, 0), (0, x),
//    (x, x) with x = c156.x, MediumDB taps c156.z + c156.x * {0, 1} on both
//    axes. The float map of Low holds (light depth - c156.z) * c156.w when
//    c156.w > 0, else the projected depth. USE_SHADOW_MASK multiplies by
//    the light's mask texture (s9) at the map coordinates.
//  - tech_SunShadow_FilteringMediumDB / tech_SunShadow_FilteringHigh: c152..
//    c154 view space to sun space (x, y and the depth over the sun's range,
//    as the map holds it); c155/c156 the cascades' (a_x, a_y) pairs, c157/c158 their
//    (b_x, b_y) pairs (map uv = sun xy * a + b), c159 depth parameters,
//    c160/c161 the cascades' negated rectangle centres, c162 (A, B), c163
//    (C, D): taps at D + A * {0, 1} (SOFT_PCF; else one tap), High adds
//    the four taps at +-B. A pixel takes the first cascade whose rectangle
//    holds it (cascades stacked down the map, each width x width).
//    SUN_SHADOW_2_VIEWPORTS / _3_ use two or three cascades, else four.
//    SUN_SHADOW_NEW_CASCADES reads the fitted layout instead: c152..c154 as
//    above but unnormalised, c155+i the cascade's (u, v, z) offset and
//    c159+i its scale, c163 (first and last inner coordinate, -, -).
//    ENABLE_CASCADED_VIEWPORT_FADE fades the last cascade's shadow out
//    toward its border. USE_LIGHTMAP_SHADOWS leaves surfaces whose albedo
//    alpha (s14) is above one half unshadowed: their baked light holds the
//    sun's shadow.
//  - tech_SunLR_Edge: 1 where the small mask (s0) changes among the four
//    neighbours of a pixel, else 0. tech_SunLR_Copy: the small mask
//    copied. tech_SunLR_Stencil: keeps the edge pixels (the pass sets a
//    stencil bit there).
constexpr char kShadowFilteringEffect[] =
    "float4 g_MapSize : register(c150);\n"
    "float4 g_ScreenRay : register(c235);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "float4 g_Filter[12] : register(c152);\n"
    "sampler2D s_Source : register(s0);\n"
    "sampler2D s_Mask : register(s9);\n"
    "sampler2D s_ShadowMap : register(s12);\n"
    "sampler2D s_Albedo : register(s14);\n"
    "sampler2D s_NormalDepth : register(s15);\n"
    "struct MaskPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 ray : TEXCOORD1;\n"
    "  float4 size : TEXCOORD2; };\n"
    "MaskPixel VS_Mask(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  MaskPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  o.ray = o.uv * g_ScreenRay.xy + g_ScreenRay.zw;\n"
    "  o.size = g_MapSize;\n"
    "  return o;\n"
    "}\n"
    "float4 ViewPosition(MaskPixel p) {\n"
    "  return float4(float3(p.ray, 1) * tex2D(s_NormalDepth, p.uv).a, 1);\n"
    "}\n"
    "float Tap(float2 uv, float depth) { return tex2D(s_ShadowMap, uv).r + 0.002 >= depth ? 1 : 0; }\n"
    "float4 Result(float s) { return float4(s, s, s, s); }\n"
    "float4 MapPosition(MaskPixel p) {\n"
    "  float4 v = ViewPosition(p);\n"
    "  return v.x * g_Filter[0] + v.y * g_Filter[1] + v.z * g_Filter[2] + g_Filter[3];\n"
    "}\n"
    "float LocalMasked(float4 m, float s) {\n"
    "  float2 uv = m.xy / m.w;\n"
    "  if (m.w <= 0 || uv.x < 0 || uv.y < 0 || uv.x > 1 || uv.y > 1) return 1;\n"
    "#ifdef USE_SHADOW_MASK\n"
    "  s *= tex2D(s_Mask, uv).r;\n"
    "#endif\n"
    "  return s;\n"
    "}\n"
    "float4 PS_LocalLow(MaskPixel p) : COLOR {\n"
    "  float4 m = MapPosition(p);\n"
    "  float2 uv = m.xy / m.w;\n"
    "  float depth = g_Filter[4].w > 0 ? (m.w - g_Filter[4].z) * g_Filter[4].w : m.z / m.w;\n"
    "  float x = g_Filter[4].x;\n"
    "  float s = (Tap(uv, depth) + Tap(uv + float2(x, 0), depth) + Tap(uv + float2(0, x), depth) +\n"
    "             Tap(uv + float2(x, x), depth)) * 0.25;\n"
    "  return Result(LocalMasked(m, s));\n"
    "}\n"
    "float4 PS_LocalMediumDB(MaskPixel p) : COLOR {\n"
    "  float4 m = MapPosition(p);\n"
    "  float2 uv = m.xy / m.w;\n"
    "  float depth = m.z / m.w;\n"
    "  float a = g_Filter[4].z, b = g_Filter[4].z + g_Filter[4].x;\n"
    "  float s = (Tap(uv + float2(a, a), depth) + Tap(uv + float2(b, a), depth) + Tap(uv + float2(a, b), depth) +\n"
    "             Tap(uv + float2(b, b), depth)) * 0.25;\n"
    "  return Result(LocalMasked(m, s));\n"
    "}\n"
    "float SunTaps(float2 uv, float depth, bool high) {\n"
    "  float2 a = g_Filter[10].xy, b = g_Filter[10].zw, d = g_Filter[11].zw;\n"
    "#ifdef SOFT_PCF\n"
    "  float s = Tap(uv + d, depth) + Tap(uv + d + float2(a.x, 0), depth) + Tap(uv + d + float2(0, a.y), depth) +\n"
    "            Tap(uv + d + a, depth);\n"
    "  float n = 4;\n"
    "#else\n"
    "  float s = Tap(uv, depth);\n"
    "  float n = 1;\n"
    "#endif\n"
    "  if (high) {\n"
    "    s += Tap(uv + b, depth) + Tap(uv - b, depth) + Tap(uv + float2(b.x, -b.y), depth) +\n"
    "         Tap(uv + float2(-b.x, b.y), depth);\n"
    "    n += 4;\n"
    "  }\n"
    "  return s / n;\n"
    "}\n"
    "#if defined(SUN_SHADOW_2_VIEWPORTS)\n"
    "#define SUN_CASCADES 2\n"
    "#elif defined(SUN_SHADOW_3_VIEWPORTS)\n"
    "#define SUN_CASCADES 3\n"
    "#else\n"
    "#define SUN_CASCADES 4\n"
    "#endif\n"
    "float SunShadow(MaskPixel p, bool high) {\n"
    "  float4 v = ViewPosition(p);\n"
    "  float3 l = float3(dot(v, g_Filter[0]), dot(v, g_Filter[1]), dot(v, g_Filter[2]));\n"
    "  float s = 1;\n"
    "  bool found = false;\n"
    "  for (int i = 0; i < SUN_CASCADES; ++i) {\n"
    "    if (!found) {\n"
    "#ifdef SUN_SHADOW_NEW_CASCADES\n"
    "      float3 c = l * g_Filter[7 + i].xyz + g_Filter[3 + i].xyz;\n"
    "      float lo = g_Filter[11].x, hi = g_Filter[11].y;\n"
    "      if (c.x >= lo && c.y >= lo && c.x <= hi && c.y <= hi) {\n"
    "        found = true;\n"
    "        s = SunTaps(float2(c.x, (c.y + i) * 0.25), c.z, high);\n"
    "      }\n"
    "#else\n"
    "      float4 ab = i < 2 ? g_Filter[3] : g_Filter[4];\n"
    "      float4 bb = i < 2 ? g_Filter[5] : g_Filter[6];\n"
    "      float4 nb = i < 2 ? g_Filter[8] : g_Filter[9];\n"
    "      bool odd = i == 1 || i == 3;\n"
    "      float2 a = odd ? ab.zw : ab.xy, b = odd ? bb.zw : bb.xy, n = odd ? nb.zw : nb.xy;\n"
    "      float2 uv = l.xy * a + b;\n"
    "      float2 extent = float2(0.5, 0.5 * p.size.x * p.size.w) - p.size.zw;\n"
    "      float2 edge = abs(uv + n) / extent;\n"
    "      if (edge.x < 1 && edge.y < 1) {\n"
    "        found = true;\n"
    "        s = SunTaps(uv, l.z, high);\n"
    "#ifdef ENABLE_CASCADED_VIEWPORT_FADE\n"
    "        if (i == SUN_CASCADES - 1) s = lerp(s, 1, saturate((max(edge.x, edge.y) - 0.8) * 5));\n"
    "#endif\n"
    "      }\n"
    "#endif\n"
    "    }\n"
    "  }\n"
    "#ifdef USE_LIGHTMAP_SHADOWS\n"
    "  if (tex2D(s_Albedo, p.uv).a > 0.5) s = 1;\n"
    "#endif\n"
    "  return s;\n"
    "}\n"
    "float4 PS_SunMedium(MaskPixel p) : COLOR { return Result(SunShadow(p, false)); }\n"
    "float4 PS_SunHigh(MaskPixel p) : COLOR { return Result(SunShadow(p, true)); }\n"
    "float4 PS_SunEdge(MaskPixel p) : COLOR {\n"
    "  float2 t = p.size.xy;\n"
    "  float a = tex2D(s_Source, p.uv + float2(t.x, 0)).r, b = tex2D(s_Source, p.uv - float2(t.x, 0)).r;\n"
    "  float c = tex2D(s_Source, p.uv + float2(0, t.y)).r, d = tex2D(s_Source, p.uv - float2(0, t.y)).r;\n"
    "  float e = tex2D(s_Source, p.uv).r;\n"
    "  float lo = min(min(min(a, b), min(c, d)), e), hi = max(max(max(a, b), max(c, d)), e);\n"
    "  float edge = hi - lo > 0.01 ? 1 : 0;\n"
    "#ifdef USE_LIGHTMAP_SHADOWS\n"
    "  if (tex2D(s_Albedo, p.uv).a > 0.5) edge = 0;\n"
    "#endif\n"
    "  return Result(edge);\n"
    "}\n"
    "float4 PS_SunCopy(MaskPixel p) : COLOR { return Result(tex2D(s_Source, p.uv).r); }\n"
    "float4 PS_SunStencil(MaskPixel p) : COLOR {\n"
    "  clip(tex2D(s_Source, p.uv).r - 0.5);\n"
    "  return 0;\n"
    "}\n"
    "technique tech_Shadow_FilteringLow { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_LocalLow(); } }\n"
    "technique tech_Shadow_FilteringMediumDB { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_LocalMediumDB(); } }\n"
    "technique tech_SunShadow_FilteringMediumDB { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_SunMedium(); } }\n"
    "technique tech_SunShadow_FilteringHigh { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_SunHigh(); } }\n"
    "technique tech_SunLR_Edge { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_SunEdge(); } }\n"
    "technique tech_SunLR_Copy { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_SunCopy(); } }\n"
    "technique tech_SunLR_Stencil { pass { VertexShader = compile vs_3_0 VS_Mask(); "
    "PixelShader = compile ps_3_0 PS_SunStencil(); } }\n";

// The opaque material. Textures by the material's stages: s0 colour, s1
// detail, s2 detail mask, s3 bump, s4 bump detail, s5 shared detail mask,
// s6 shininess, s7 shininess detail, s8 its mask, s10 alpha mask. Pixel
// constants: c0 tint, c1 (-, -, detail factor, alpha reference), c2 detail
// tint, c3 (shininess, -, -, shininess detail factor), c4.z bump detail
// factor, c5 (specular power, environment, fresnel, environment
// intensity); c26 the ambient colour. Vertex: the instance's transform,
// c6..c8 the view rows of the object (normals to view space), c12
// (1 / atlas size of the first and second coordinates, environment
// intensity), c47/c48 the colour layer's coordinate rows, c49/c50 the
// detail layer's. A projected layer (USE_PLANAR1 the colour layer,
// USE_PLANAR2 the detail layer) takes its coordinates from the object-space
// position through its rows, which carry the projection's source frame.
//  - tech_CreateGBufMono: the renderer's G-buffer: target 0 the view normal
//    encoded as n * 0.5 + 0.5 with the view depth in alpha, target 1 the
//    light parameters (shininess, occlusion 1, no self-illumination),
//    target 2 the albedo (rgb, alpha mask), target 3 the precomputed light
//    at one half (the light pass doubles it by the albedo). Geometry
//    without normals takes the facing of its surface (from the screen
//    derivatives of its view-space position, turned towards the eye by the
//    position itself: a test on the facing's depth alone flips a surface
//    seen edge-on, such as a floor under a level camera, from one 2 x 2
//    pixel row to the next).
//  - tech_ForwardRender: one target, the albedo under the light the
//    deferred path gives an unlit surface (the G-buffer's neutral
//    precomputed light, doubled: the albedo itself) plus the frame's sun
//    (c24 its colour, c25 the world direction towards it, c28..c30 the
//    view's rows that turn it into view space, as the pass uploads them; a
//    colour of 0 when there is no sun) and the shininess seen head-on.
// Baked light multiplies the albedo of both (the pixel registers c40..c43
// hold the draw instance's own block): USE_LIGHTMAP the lightmap at s9 by
// the second coordinates, scaled by c40.rgb and raised by c41.rgb; USE_RNM
// the three directional lightmaps at s9..s11 weighted by the surface
// normal against their basis, scaled and raised the same way; USE_SH the
// light probe's first-order coefficients, one row per colour channel in
// c40..c42 (direction in xyz, constant term in w), evaluated for the
// surface's own object-space facing (from the position's screen
// derivatives, so that geometry without normals is lit too). USE_RLI1 and USE_RLI2 multiply by the first
// and second vertex colour (COLOR0, COLOR1: the colour layers an instance selects arrive there in streams
// of their own), doubled so that the neutral grey layer changes nothing.
constexpr char kBasicOpaqueEffect[] =
    TARSK_DEMO_GEOMETRY_HEAD
    "float4 g_ViewRows[3] : register(c6);\n"
    "float4 g_Atlas : register(c12);\n"
    "float4 g_UVRows[4] : register(c47);\n"
    "float4 g_Tint : register(c0);\n"
    "float4 g_Factors : register(c1);\n"
    "float4 g_DetailTint : register(c2);\n"
    "float4 g_Shininess : register(c3);\n"
    "float4 g_Bump : register(c4);\n"
    "float4 g_Lighting : register(c5);\n"
    "float4 g_SunColour : register(c24);\n"
    "float4 g_SunDirection : register(c25);\n"
    "float4 g_SunViewRows[3] : register(c28);\n"
    "sampler2D s_Colour : register(s0);\n"
    "sampler2D s_Detail : register(s1);\n"
    "sampler2D s_DetailMask : register(s2);\n"
    "sampler2D s_Bump : register(s3);\n"
    "sampler2D s_BumpDetail : register(s4);\n"
    "sampler2D s_SharedMask : register(s5);\n"
    "sampler2D s_ShininessMap : register(s6);\n"
    "sampler2D s_ShininessDetail : register(s7);\n"
    "sampler2D s_ShininessDetailMask : register(s8);\n"
    "sampler2D s_Stage10 : register(s10);  // the alpha mask, or the second directional lightmap\n"
    "float4 g_InstanceBlock[4] : register(c40);\n"
    "sampler2D s_Lightmap0 : register(s9);\n"
    "sampler2D s_Lightmap2 : register(s11);\n"
    "struct OpaqueVertex {\n"
    "  float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; float2 uv2 : TEXCOORD1;\n"
    "  float4 colour : COLOR0; float4 colour1 : COLOR1;\n"
    "};\n"
    "struct OpaquePixel {\n"
    "  float4 position : POSITION; float4 uv : TEXCOORD0; float3 normal : TEXCOORD1; float4 colour : COLOR0;\n"
    "  float3 objectPosition : TEXCOORD2; float2 uvLight : TEXCOORD3; float4 layers : COLOR1;\n"
    "  float4 viewPosition : TEXCOORD4;\n"
    "};\n"
    "OpaquePixel VS_Opaque(OpaqueVertex v INSTANCE_ROWS) {\n"
    "  OpaquePixel o;\n"
    "  float3 p = PLACE(Unpack(v.position));\n"
    "  o.position = mul(float4(p, 1), g_WorldViewProjection);\n"
    "  o.objectPosition = p;\n"
    "  o.uvLight = v.uv2;\n"
    "  o.layers = float4(1, 1, 1, 1);\n"
    "#ifdef USE_RLI1\n"
    "  o.layers *= 2 * v.colour;\n"
    "#endif\n"
    "#ifdef USE_RLI2\n"
    "  o.layers *= 2 * v.colour1;\n"
    "#endif\n"
    "  float2 uv = v.uv;\n"
    "#ifdef USE_XYZ_MAPPING\n"
    "  uv = p.xy + p.zz;\n"
    "#endif\n"
    "#ifdef USE_PLANAR1\n"
    "  uv = float2(dot(float4(p, 1), g_UVRows[0]), dot(float4(p, 1), g_UVRows[1]));\n"
    "#else\n"
    "#ifdef USE_UV_TRANSFORM\n"
    "  uv = float2(dot(float4(uv, 0, 1), g_UVRows[0]), dot(float4(uv, 0, 1), g_UVRows[1]));\n"
    "#endif\n"
    "#endif\n"
    "  float2 detail = uv;\n"
    "#ifdef USE_UV2DETAILS\n"
    "  detail = v.uv2;\n"
    "#endif\n"
    "#ifdef USE_PLANAR2\n"
    "  detail = float2(dot(float4(p, 1), g_UVRows[2]), dot(float4(p, 1), g_UVRows[3]));\n"
    "#endif\n"
    "#ifdef USE_ATLAS\n"
    "  uv *= g_Atlas.x;\n"
    "  detail *= g_Atlas.y;\n"
    "#endif\n"
    "  o.uv = float4(uv, detail);\n"
    "  float3 n = v.normal;\n"
    "#ifndef USE_NORMAL_OBJECT_SPACE\n"
    "  n = float3(dot(n, g_ViewRows[0].xyz), dot(n, g_ViewRows[1].xyz), dot(n, g_ViewRows[2].xyz));\n"
    "#endif\n"
    "  o.normal = n;\n"
    "  float4 q = float4(p, 1);\n"
    "  o.viewPosition = float4(dot(q, g_ViewRows[0]), dot(q, g_ViewRows[1]), dot(q, g_ViewRows[2]), o.position.w);\n"
    "  o.colour = float4(1, 1, 1, 1);\n"
    "#ifdef USE_INSTANCECOLOR\n"
    "  o.colour = v.colour;\n"
    "#endif\n"
    "  return o;\n"
    "}\n"
    "float4 Albedo(OpaquePixel p) {\n"
    "  float4 c = tex2D(s_Colour, p.uv.xy);\n"
    "#ifdef USE_MASK_TEXTURE\n"
    "  c.a *= tex2D(s_Stage10, p.uv.xy).a;\n"
    "#endif\n"
    "#ifdef USE_MASK\n"
    "  clip(c.a - g_Factors.w);\n"
    "#endif\n"
    "  c.rgb *= g_Tint.rgb;\n"
    "#ifdef USE_DIFFUSE_DETAIL_TEXTURE\n"
    "  float amount = g_Factors.z;\n"
    "#ifdef USE_DIFFUSE_DETAIL_MASK_TEXTURE\n"
    "  amount *= tex2D(s_DetailMask, p.uv.xy).a;\n"
    "#endif\n"
    "  c.rgb = lerp(c.rgb, c.rgb * tex2D(s_Detail, p.uv.zw).rgb * g_DetailTint.rgb * 2, amount);\n"
    "#endif\n"
    "#ifdef USE_COLOR2_MOD\n"
    "  c.rgb *= p.colour.a;\n"
    "#endif\n"
    "#ifdef USE_INSTANCECOLOR\n"
    "  c.rgb *= p.colour.rgb;\n"
    "#endif\n"
    "  return c;\n"
    "}\n"
    "float3 Normal(OpaquePixel p) {\n"
    "  float3 n = p.normal;\n"
    "  if (dot(n, n) < 1e-8) {\n"
    "    n = cross(ddx(p.viewPosition.xyz), ddy(p.viewPosition.xyz));\n"
    "    n = dot(n, p.viewPosition.xyz) > 0 ? -n : n;\n"
    "  }\n"
    "  n = normalize(n);\n"
    "#ifdef USE_BUMP_TEXTURE\n"
    "  float3 b = tex2D(s_Bump, p.uv.xy).rgb * 2 - 1;\n"
    "#ifdef USE_NORMALMAP_BC5\n"
    "  b.z = sqrt(saturate(1 - dot(b.xy, b.xy)));\n"
    "#endif\n"
    "#ifdef USE_BUMP_DETAIL_TEXTURE\n"
    "  float detail = g_Bump.z;\n"
    "#ifdef USE_BUMP_DETAIL_MASK_TEXTURE\n"
    "  detail *= tex2D(s_SharedMask, p.uv.xy).a;\n"
    "#endif\n"
    "  b.xy += (tex2D(s_BumpDetail, p.uv.zw).rg * 2 - 1) * detail;\n"
    "#endif\n"
    "  n = normalize(n + float3(b.xy, 0));\n"
    "#endif\n"
    "  return n;\n"
    "}\n"
    "float Shininess(OpaquePixel p) {\n"
    "  float s = 0;\n"
    "#ifdef USE_SHININESS\n"
    "  s = g_Shininess.x;\n"
    "#ifdef USE_SHININESS_TEXTURE\n"
    "  s *= tex2D(s_ShininessMap, p.uv.xy).r;\n"
    "#ifdef USE_SHININESS_DETAIL_TEXTURE\n"
    "  float amount = g_Shininess.w;\n"
    "#ifdef USE_SHININESS_DETAIL_MASK_TEXTURE\n"
    "  amount *= tex2D(s_ShininessDetailMask, p.uv.xy).a;\n"
    "#endif\n"
    "  s *= lerp(1, tex2D(s_ShininessDetail, p.uv.zw).r * 2, amount);\n"
    "#endif\n"
    "#endif\n"
    "#endif\n"
    "#ifdef USE_FRESNEL\n"
    "  s *= g_Lighting.z;\n"
    "#endif\n"
    "  return saturate(s);\n"
    "}\n"
    "float3 BakedLight(OpaquePixel p) {\n"
    "  float3 light = p.layers.rgb;\n"
    "#ifdef USE_LIGHTMAP\n"
    "  light *= tex2D(s_Lightmap0, p.uvLight).rgb * g_InstanceBlock[0].rgb + g_InstanceBlock[1].rgb;\n"
    "#endif\n"
    "#ifdef USE_RNM\n"
    "  float3 t = float3(0, 0, 1);\n"
    "#ifdef USE_BUMP_TEXTURE\n"
    "  t = normalize(tex2D(s_Bump, p.uv.xy).rgb * 2 - 1);\n"
    "#endif\n"
    "  float3 w = saturate(float3(dot(t, float3(0.816497, 0, 0.577350)),\n"
    "                             dot(t, float3(-0.408248, 0.707107, 0.577350)),\n"
    "                             dot(t, float3(-0.408248, -0.707107, 0.577350))));\n"
    "  float3 rnm = tex2D(s_Lightmap0, p.uvLight).rgb * w.x + tex2D(s_Stage10, p.uvLight).rgb * w.y +\n"
    "               tex2D(s_Lightmap2, p.uvLight).rgb * w.z;\n"
    "  light *= rnm / max(w.x + w.y + w.z, 0.0001) * g_InstanceBlock[0].rgb + g_InstanceBlock[1].rgb;\n"
    "#endif\n"
    "#ifdef USE_SH\n"
    "  float4 n = float4(normalize(cross(ddy(p.objectPosition), ddx(p.objectPosition))), 1);\n"
    "  light *= max(float3(dot(g_InstanceBlock[0], n), dot(g_InstanceBlock[1], n), dot(g_InstanceBlock[2], n)), 0);\n"
    "#endif\n"
    "  return light;\n"
    "}\n"
    "struct GBuffer { float4 normal : COLOR0; float4 params : COLOR1; float4 albedo : COLOR2;\n"
    "                 float4 precomputed : COLOR3; };\n"
    "GBuffer PS_CreateGBufMono(OpaquePixel p) {\n"
    "  GBuffer g;\n"
    "  g.normal = float4(Normal(p) * 0.5 + 0.5, p.viewPosition.w);\n"
    "  g.params = float4(Shininess(p), 1, 0, 0);\n"
    "  g.albedo = Albedo(p);\n"
    "  g.albedo.rgb *= BakedLight(p);\n"
    "  g.precomputed = float4(0.5, 0.5, 0.5, 1);\n"
    "  return g;\n"
    "}\n"
    "float3 SunLight(float3 n) {\n"
    "  float3 l = float3(dot(g_SunViewRows[0].xyz, g_SunDirection.xyz), dot(g_SunViewRows[1].xyz, g_SunDirection.xyz),\n"
    "                    dot(g_SunViewRows[2].xyz, g_SunDirection.xyz));\n"
    "  return g_SunColour.rgb * saturate(dot(n, l));\n"
    "}\n"
    "float4 PS_ForwardRender(OpaquePixel p) : COLOR {\n"
    "  float4 c = Albedo(p);\n"
    "  c.rgb *= BakedLight(p);\n"
    "  float3 n = Normal(p);\n"
    "  c.rgb *= 1 + SunLight(n) + Shininess(p) * saturate(-n.z);\n"
    "  return c;\n"
    "}\n"
    "technique tech_CreateGBufMono { pass { VertexShader = compile vs_3_0 VS_Opaque(); "
    "PixelShader = compile ps_3_0 PS_CreateGBufMono(); } }\n"
    "technique tech_ForwardRender { pass { VertexShader = compile vs_3_0 VS_Opaque(); "
    "PixelShader = compile ps_3_0 PS_ForwardRender(); } }\n";

#undef TARSK_DEMO_GEOMETRY_HEAD

// The movie host's draws: its transform (c0..c3, columns), colour multiply
// (c16) and add (pixel c0), the movie's texture matrix for generated
// coordinates (c74..c77); optional texture, vertex coordinates and colours,
// the multiply-blend and single-channel texture variants.
constexpr char kBasicRenderingEffect[] =
    "float4x4 g_WorldViewProjection : register(c0);\n"
    "float4 g_ColourMultiply : register(c16);\n"
    "float4x4 g_TextureMatrix : register(c74);\n"
    "float4 g_ColourAdd : register(c0);\n"
    "sampler2D s_Texture : register(s0);\n"
    "struct PlyxPixel { float4 position : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };\n"
    "struct PlyxVertex {\n"
    "  float2 position : POSITION;\n"
    "#ifdef PLYX_VS_UV_INPUT\n  float2 uv : TEXCOORD0;\n#endif\n"
    "#ifdef PLYX_VS_COLOR_INPUT\n  float4 colour : COLOR0;\n#endif\n"
    "};\n"
    "PlyxPixel Transform(PlyxVertex v, float2 uv) {\n"
    "  PlyxPixel o;\n"
    "  o.position = mul(float4(v.position, 0, 1), g_WorldViewProjection);\n"
    "  o.colour = g_ColourMultiply;\n"
    "#ifdef PLYX_VS_COLOR_INPUT\n  o.colour *= v.colour;\n#endif\n"
    "  o.uv = uv;\n"
    "  return o;\n"
    "}\n"
    "PlyxPixel VS_PlyxTex(PlyxVertex v) {\n"
    "#ifdef PLYX_VS_UV_INPUT\n  return Transform(v, v.uv);\n#else\n  return Transform(v, v.position);\n#endif\n"
    "}\n"
    "PlyxPixel VS_PlyxTexUVGen(PlyxVertex v) {\n"
    "  return Transform(v, mul(float4(v.position, 0, 1), g_TextureMatrix).xy);\n"
    "}\n"
    "float4 PS_Plyx(PlyxPixel p) : COLOR {\n"
    "  float4 c = float4(1, 1, 1, 1);\n"
    "#ifdef PLYX_USE_TEX\n"
    "  float4 t = tex2D(s_Texture, p.uv);\n"
    "#ifdef TEX_IN_BC4\n  t = float4(1, 1, 1, t.r);\n#endif\n"
    "  c = t;\n"
    "#endif\n"
    "#ifdef PLYX_USE_COLOR\n  c = c * p.colour + g_ColourAdd;\n#endif\n"
    "#ifdef PLYX_USE_MULT_ALPHABLEND\n  c.rgb = lerp(float3(1, 1, 1), c.rgb, c.a);\n#endif\n"
    "  return c;\n"
    "}\n"
    "technique tech_PlyxBasicTex { pass { VertexShader = compile vs_3_0 VS_PlyxTex(); "
    "PixelShader = compile ps_3_0 PS_Plyx(); } }\n"
    "technique tech_PlyxBasicTexUVGen { pass { VertexShader = compile vs_3_0 VS_PlyxTexUVGen(); "
    "PixelShader = compile ps_3_0 PS_Plyx(); } }\n";

}  // namespace

namespace {

// One mask bit each, above every effect's own defines (an effect's define
// at position p takes bit p) and within the 52 bits a shader key keeps.
constexpr char kDemoGlobalDefines[] =
    "// Baked lighting switches of the geometry effects.\n"
    "USE_LIGHTMAP 0x100000000000\n"
    "USE_RNM 0x200000000000\n"
    "USE_SH 0x400000000000\n"
    "// Colour layers streamed beside the geometry.\n"
    "USE_RLI1 0x800000000000\n"
    "USE_RLI2 0x1000000000000\n"
    "// Material layers 0 and 1 projected from the position.\n"
    "USE_PLANAR1 0x2000000000000\n"
    "USE_PLANAR2 0x4000000000000\n"
    "// The instancer's carriers: each instance's rows in the instance block.\n"
    "USE_INSTANCING 0x8000000000000\n"
    "// Skinned vertices: moved by their bones' palette (two bones each with\n"
    "// USE_GEOM2).\n"
    "USE_GEOM1 0x80000000000\n"
    "USE_GEOM2 0x40000000000\n"
    "// Positions packed as four shorts (geometry built from source points).\n"
    "USE_COMPRESSED_POS 0x20000000000\n";

}  // namespace

// Video frames: planes to colour over the screen quad (as in "core/utils.fx",
// c236..c238 placing it). Vertex c0.x scales the chroma rows (luma height
// over twice the chroma height), c1 the source rectangle and c2 the
// destination rectangle (both as fractions: x, y, width, height). Pixel c3
// multiplies the colour. Y at s0, cR at s1, cB at s2, A at s3; the
// interleaved layout has the chroma pair at s1 (cB in its first channel,
// cR in its alpha). The _flip variants draw into a viewport of the current
// target, the others into a texture; our device keeps the first row on top
// in both, so they place the picture alike.
constexpr char kVideoPlayerEffect[] =
    "float4 g_ChromaScale : register(c0);\n"
    "float4 g_SourceRect : register(c1);\n"
    "float4 g_DestRect : register(c2);\n"
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "float4 g_Colour : register(c3);\n"
    "sampler2D s_Y : register(s0);\n"
    "sampler2D s_Cr : register(s1);\n"
    "sampler2D s_Cb : register(s2);\n"
    "sampler2D s_A : register(s3);\n"
    "struct VideoPixel { float4 position : POSITION; float2 uv : TEXCOORD0; float2 chroma : TEXCOORD1; };\n"
    "VideoPixel Place(float3 position, float2 uv) {\n"
    "  VideoPixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  s = g_DestRect.xy + s * g_DestRect.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  float2 t = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  o.uv = g_SourceRect.xy + t * g_SourceRect.zw;\n"
    "  o.chroma = float2(o.uv.x, o.uv.y * g_ChromaScale.x);\n"
    "  return o;\n"
    "}\n"
    "VideoPixel VS_Video(float3 position : POSITION, float2 uv : TEXCOORD0) { return Place(position, uv); }\n"
    "VideoPixel VS_VideoFlip(float3 position : POSITION, float2 uv : TEXCOORD0) { return Place(position, uv); }\n"
    "float3 ToRgb(float y, float cb, float cr) {\n"
    "  cb -= 0.5;\n"
    "  cr -= 0.5;\n"
    "  return saturate(float3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb));\n"
    "}\n"
    "float4 PS_YCrCb(VideoPixel p) : COLOR {\n"
    "  return float4(ToRgb(tex2D(s_Y, p.uv).r, tex2D(s_Cb, p.chroma).r, tex2D(s_Cr, p.chroma).r), 1) * g_Colour;\n"
    "}\n"
    "float4 PS_YCrCbA(VideoPixel p) : COLOR {\n"
    "  float3 c = ToRgb(tex2D(s_Y, p.uv).r, tex2D(s_Cb, p.chroma).r, tex2D(s_Cr, p.chroma).r);\n"
    "  return float4(c, tex2D(s_A, p.uv).r) * g_Colour;\n"
    "}\n"
    "float4 PS_L8UV8(VideoPixel p) : COLOR {\n"
    "  float4 pair = tex2D(s_Cr, p.chroma);\n"
    "  return float4(ToRgb(tex2D(s_Y, p.uv).r, pair.r, pair.a), 1) * g_Colour;\n"
    "}\n"
    "technique tech_YCrCb_To_RGB { pass { VertexShader = compile vs_3_0 VS_Video(); "
    "PixelShader = compile ps_3_0 PS_YCrCb(); } }\n"
    "technique tech_YCrCbA_To_RGBA { pass { VertexShader = compile vs_3_0 VS_Video(); "
    "PixelShader = compile ps_3_0 PS_YCrCbA(); } }\n"
    "technique tech_L8UV8_To_RGB { pass { VertexShader = compile vs_3_0 VS_Video(); "
    "PixelShader = compile ps_3_0 PS_L8UV8(); } }\n"
    "technique tech_YCrCb_To_RGB_flip { pass { VertexShader = compile vs_3_0 VS_VideoFlip(); "
    "PixelShader = compile ps_3_0 PS_YCrCb(); } }\n"
    "technique tech_YCrCbA_To_RGBA_flip { pass { VertexShader = compile vs_3_0 VS_VideoFlip(); "
    "PixelShader = compile ps_3_0 PS_YCrCbA(); } }\n"
    "technique tech_L8UV8_To_RGB_flip { pass { VertexShader = compile vs_3_0 VS_VideoFlip(); "
    "PixelShader = compile ps_3_0 PS_L8UV8(); } }\n";

// Full-screen video frames and pictures over the device's quad (placed by
// c236..c238 as in "core/utils.fx"). The planes are 8-bit alpha textures:
// Y at s0, cR at s1, cB at s2, A at s3; a picture is one 32-bit texture at
// s0. Pixel c0 multiplies the colour.
constexpr char kBinkEffect[] =
    "float4 g_QuadTexture : register(c236);\n"
    "float4 g_QuadPlace : register(c237);\n"
    "float4 g_QuadDepth : register(c238);\n"
    "float4 g_Multiplier : register(c0);\n"
    "sampler2D s_Y : register(s0);\n"
    "sampler2D s_Cr : register(s1);\n"
    "sampler2D s_Cb : register(s2);\n"
    "sampler2D s_A : register(s3);\n"
    "struct FramePixel { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "FramePixel VS_Frame(float3 position : POSITION, float2 uv : TEXCOORD0) {\n"
    "  FramePixel o;\n"
    "  float2 s = position.xy * g_QuadPlace.xy + g_QuadPlace.zw;\n"
    "  o.position = float4(s.x * 2 - 1, 1 - s.y * 2, g_QuadDepth.x, 1);\n"
    "  o.uv = uv * g_QuadTexture.xy + g_QuadTexture.zw;\n"
    "  return o;\n"
    "}\n"
    "float3 FrameRgb(float2 uv) {\n"
    "  float y = tex2D(s_Y, uv).a;\n"
    "  float cr = tex2D(s_Cr, uv).a - 0.5;\n"
    "  float cb = tex2D(s_Cb, uv).a - 0.5;\n"
    "  return saturate(float3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb));\n"
    "}\n"
    "float4 PS_Planes(FramePixel p) : COLOR { return float4(FrameRgb(p.uv), 1) * g_Multiplier; }\n"
    "float4 PS_PlanesAlpha(FramePixel p) : COLOR {\n"
    "  return float4(FrameRgb(p.uv), tex2D(s_A, p.uv).a) * g_Multiplier;\n"
    "}\n"
    "float4 PS_Copy(FramePixel p) : COLOR { return tex2D(s_Y, p.uv) * g_Multiplier; }\n"
    "technique YCrCbToRGBNoPixelAlpha { pass { VertexShader = compile vs_3_0 VS_Frame(); "
    "PixelShader = compile ps_3_0 PS_Planes(); } }\n"
    "technique YCrCbAToRGBA { pass { VertexShader = compile vs_3_0 VS_Frame(); "
    "PixelShader = compile ps_3_0 PS_PlanesAlpha(); } }\n"
    "technique Copy { pass { VertexShader = compile vs_3_0 VS_Frame(); "
    "PixelShader = compile ps_3_0 PS_Copy(); } }\n";

const std::vector<DemoShaderFile>& DemoDefineFiles() {
  static const std::vector<DemoShaderFile> files = {
      {"VS_defines.txt", kDemoGlobalDefines},
      {"PS_defines.txt", kDemoGlobalDefines},
  };
  return files;
}

const std::vector<DemoShaderFile>& DemoShaderFiles() {
  static const std::vector<DemoShaderFile> files = [] {
    std::vector<DemoShaderFile> all = {
      {"material/simpleSprite.fx", kSpriteEffect},
      {"system/system.fx", kSystemEffect},
      {"system/default.fx", kDefaultEffect},
      {"core/utils.fx", kUtilsEffect},
      {"core/zPrepass.fx", kZPrepassEffect},
      {"lighting/shadowMap.fx", kShadowMapEffect},
      {"lighting/shadowFiltering.fx", kShadowFilteringEffect},
      {"material/basicOpaque.fx", kBasicOpaqueEffect},
      {"material/G0/basic_Rendering.fx", kBasicRenderingEffect},
      {"core/VideoPlayer.fx", kVideoPlayerEffect},
      {"core/bink.fx", kBinkEffect},
    };
    all.insert(all.end(), MaterialShaderFiles().begin(), MaterialShaderFiles().end());
    all.insert(all.end(), PostFxShaderFiles().begin(), PostFxShaderFiles().end());
    all.insert(all.end(), ProjectorShaderFiles().begin(), ProjectorShaderFiles().end());
    all.insert(all.end(), ShaftShaderFiles().begin(), ShaftShaderFiles().end());
    all.insert(all.end(), FlareShaderFiles().begin(), FlareShaderFiles().end());
    all.insert(all.end(), OceanShaderFiles().begin(), OceanShaderFiles().end());
    all.insert(all.end(), EffectMaterialShaderFiles().begin(), EffectMaterialShaderFiles().end());
    return all;
  }();
  return files;
}

}  // namespace vazizirtest
