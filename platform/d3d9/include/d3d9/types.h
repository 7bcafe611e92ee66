/*
 * Supplies the vocabulary of the layer: result codes, format and state numbers, flag bits, and the
 * plain structures passed to and filled in by device calls. The enumerations are aliases of DWORD,
 * so the compiler does not stop a blend factor from being passed where a compare function is
 * meant. Values travel as raw 32-bit words into tables such as the render state and sampler state
 * arrays, which the two count constants size. Apart from the result tests and the four-character
 * code builder there is no logic here, and both are constexpr, so the constants built from them
 * cost nothing at run time.
 */
#pragma once
// Direct3D 9 values and plain structures as the graphics device backend uses
// them. Numeric values are those of the published interface, so that code
// written against this layer means the same on a Windows build; only what the
// engine calls is declared.
#include <cstdint>

#include "win32/types.h"
#include "win32/window.h"

namespace d3d9 {

using win32::BOOL;
using win32::FALSE;
using win32::TRUE;
using win32::BYTE;
using win32::DWORD;
using win32::HWND;
using win32::LONG;
using win32::RECT;
using win32::UINT;
using win32::ULONG;
using win32::WORD;
using HRESULT = int32_t;

// The caller hands this to Direct3DCreate9, which takes the SDK version as its argument.
inline constexpr UINT D3D_SDK_VERSION = 32;

// Results.
inline constexpr HRESULT D3D_OK = 0;
inline constexpr HRESULT S_OK = 0;
// A success code that is not S_OK: SUCCEEDED(S_FALSE) is true. Code polling a query must compare
// with S_OK, or it takes "not ready yet" for a finished result.
inline constexpr HRESULT S_FALSE = 1;
// The failure codes have the top bit set and do not fit a positive int32_t, hence the unsigned
// literal and the cast. 0x8876086C becomes -2005530516, and that negative sign is what FAILED
// tests.
inline constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);
inline constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
inline constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
inline constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
inline constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
inline constexpr HRESULT D3DERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);
inline constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// Looks at the sign only, so every positive code counts as success, S_FALSE included.
inline constexpr bool FAILED(HRESULT result) { return result < 0; }
inline constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }

// Packs four characters with the first in the lowest byte, so the code reads in order in
// little-endian memory: 'D','X','T','1' gives 0x31545844. Each char goes through uint8_t first
// because a signed char of 0x80 or more would otherwise spread ones over the higher bytes, and is
// widened to DWORD before shifting so that a shift by 24 cannot run into the sign bit of an int.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) | (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}

using D3DFORMAT = DWORD;
inline constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
inline constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;
// Names list channels from the highest bits down, so little-endian memory holds them reversed: the
// value 0x80FF4020 is stored as the bytes 20 40 FF 80, that is B, G, R, A.
inline constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
// Same 32-bit layout as A8R8G8B8, but the top byte carries no alpha and must not be relied on.
inline constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
inline constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
inline constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
inline constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
inline constexpr D3DFORMAT D3DFMT_A4R4G4B4 = 26;
inline constexpr D3DFORMAT D3DFMT_A8 = 28;
inline constexpr D3DFORMAT D3DFMT_G16R16 = 34;
inline constexpr D3DFORMAT D3DFMT_A2R10G10B10 = 35;
// Red sits in the lowest 16 bits here, the opposite of A8R8G8B8, so memory order is R, G, B, A at
// 8 bytes a texel.
inline constexpr D3DFORMAT D3DFMT_A16B16G16R16 = 36;
inline constexpr D3DFORMAT D3DFMT_P8 = 41;
inline constexpr D3DFORMAT D3DFMT_L8 = 50;
inline constexpr D3DFORMAT D3DFMT_A8L8 = 51;
inline constexpr D3DFORMAT D3DFMT_A4L4 = 52;
// V and U formats hold signed components, read by shaders as -1 to 1 and not 0 to 1.
inline constexpr D3DFORMAT D3DFMT_V8U8 = 60;
inline constexpr D3DFORMAT D3DFMT_V16U16 = 64;
inline constexpr D3DFORMAT D3DFMT_D24S8 = 75;
inline constexpr D3DFORMAT D3DFMT_D16 = 80;
inline constexpr D3DFORMAT D3DFMT_L16 = 81;
// Index buffers take their element size from the same format type: 2 bytes for INDEX16, 4 for
// INDEX32.
inline constexpr D3DFORMAT D3DFMT_INDEX16 = 101;
inline constexpr D3DFORMAT D3DFMT_INDEX32 = 102;
inline constexpr D3DFORMAT D3DFMT_R16F = 111;
inline constexpr D3DFORMAT D3DFMT_G16R16F = 112;
inline constexpr D3DFORMAT D3DFMT_A16B16G16R16F = 113;
inline constexpr D3DFORMAT D3DFMT_R32F = 114;
inline constexpr D3DFORMAT D3DFMT_G32R32F = 115;
inline constexpr D3DFORMAT D3DFMT_A32B32G32R32F = 116;
// The DXT formats store blocks of 4x4 texels, 8 bytes each for DXT1 and 16 for the others, so
// sizes count blocks and not texels. A 10x10 DXT1 level needs 3x3 blocks, 72 bytes.
inline constexpr D3DFORMAT D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1');
// DXT2 and DXT4 share the block layouts of DXT3 and DXT5; they differ only in saying that colour
// is already multiplied by alpha.
inline constexpr D3DFORMAT D3DFMT_DXT2 = MakeFourCC('D', 'X', 'T', '2');
inline constexpr D3DFORMAT D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3');
inline constexpr D3DFORMAT D3DFMT_DXT4 = MakeFourCC('D', 'X', 'T', '4');
inline constexpr D3DFORMAT D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5');
inline constexpr D3DFORMAT D3DFMT_YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
// Vendor formats: depth textures, block formats and the null target.
inline constexpr D3DFORMAT FOURCC_INTZ = MakeFourCC('I', 'N', 'T', 'Z');
inline constexpr D3DFORMAT FOURCC_RAWZ = MakeFourCC('R', 'A', 'W', 'Z');
inline constexpr D3DFORMAT FOURCC_DF16 = MakeFourCC('D', 'F', '1', '6');
inline constexpr D3DFORMAT FOURCC_DF24 = MakeFourCC('D', 'F', '2', '4');
inline constexpr D3DFORMAT FOURCC_ATI1 = MakeFourCC('A', 'T', 'I', '1');
inline constexpr D3DFORMAT FOURCC_ATI2 = MakeFourCC('A', 'T', 'I', '2');
inline constexpr D3DFORMAT FOURCC_BC5S = MakeFourCC('B', 'C', '5', 'S');
inline constexpr D3DFORMAT FOURCC_NULL = MakeFourCC('N', 'U', 'L', 'L');
// Sampler LOD-bias values that switch the vendor's four-sample fetch.
inline constexpr DWORD FOURCC_GET1 = MakeFourCC('G', 'E', 'T', '1');
// Passed as the value of D3DSAMP_MIPMAPLODBIAS, which otherwise carries the bits of a float. GET4
// turns the fetch on and GET1 turns it off again.
inline constexpr DWORD FOURCC_GET4 = MakeFourCC('G', 'E', 'T', '4');

using D3DPOOL = DWORD;
// Resources in this pool must be released before Reset, which fails while any is alive; the other
// two pools survive it.
inline constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
inline constexpr D3DPOOL D3DPOOL_MANAGED = 1;
inline constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;

// Usage values are bits to be combined with |. The two QUERY bits are questions for
// CheckDeviceFormat and not properties of a created resource.
inline constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
inline constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
inline constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
inline constexpr DWORD D3DUSAGE_POINTS = 0x40;
inline constexpr DWORD D3DUSAGE_NPATCHES = 0x100;
inline constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
inline constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x400;
inline constexpr DWORD D3DUSAGE_QUERY_FILTER = 0x20000;
inline constexpr DWORD D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING = 0x80000;

inline constexpr DWORD D3DLOCK_READONLY = 0x10;
inline constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
// The caller promises not to touch data that issued draws may still read, so the lock need not
// wait for them.
inline constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
// The old contents are given up and the caller must rewrite what it needs; this is how a dynamic
// buffer filled in a ring starts again at offset 0.
inline constexpr DWORD D3DLOCK_DISCARD = 0x2000;

using D3DRESOURCETYPE = DWORD;
inline constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
inline constexpr D3DRESOURCETYPE D3DRTYPE_VOLUME = 2;
inline constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = 3;
inline constexpr D3DRESOURCETYPE D3DRTYPE_VOLUMETEXTURE = 4;
inline constexpr D3DRESOURCETYPE D3DRTYPE_CUBETEXTURE = 5;
inline constexpr D3DRESOURCETYPE D3DRTYPE_VERTEXBUFFER = 6;
inline constexpr D3DRESOURCETYPE D3DRTYPE_INDEXBUFFER = 7;

using D3DDEVTYPE = DWORD;
inline constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;
inline constexpr D3DDEVTYPE D3DDEVTYPE_REF = 2;

using D3DRENDERSTATETYPE = DWORD;
// State numbers double as indices into a table of kRenderStateCount entries, so a state added here
// must stay below 256; the highest now is 209.
inline constexpr D3DRENDERSTATETYPE D3DRS_ZENABLE = 7;
inline constexpr D3DRENDERSTATETYPE D3DRS_FILLMODE = 8;
inline constexpr D3DRENDERSTATETYPE D3DRS_ZWRITEENABLE = 14;
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHATESTENABLE = 15;
inline constexpr D3DRENDERSTATETYPE D3DRS_SRCBLEND = 19;
inline constexpr D3DRENDERSTATETYPE D3DRS_DESTBLEND = 20;
inline constexpr D3DRENDERSTATETYPE D3DRS_CULLMODE = 22;
inline constexpr D3DRENDERSTATETYPE D3DRS_ZFUNC = 23;
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHAREF = 24;
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHAFUNC = 25;
inline constexpr D3DRENDERSTATETYPE D3DRS_ALPHABLENDENABLE = 27;
inline constexpr D3DRENDERSTATETYPE D3DRS_FOGENABLE = 28;
// Start, end, density, point size and both depth biases are floats whose bits are passed as a
// DWORD: 1.0f is sent as 0x3F800000, not as 1.
inline constexpr D3DRENDERSTATETYPE D3DRS_FOGCOLOR = 34;
inline constexpr D3DRENDERSTATETYPE D3DRS_FOGTABLEMODE = 35;
inline constexpr D3DRENDERSTATETYPE D3DRS_FOGSTART = 36;
inline constexpr D3DRENDERSTATETYPE D3DRS_FOGEND = 37;
inline constexpr D3DRENDERSTATETYPE D3DRS_FOGDENSITY = 38;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILENABLE = 52;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILFAIL = 53;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILZFAIL = 54;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILPASS = 55;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILFUNC = 56;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILREF = 57;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILMASK = 58;
inline constexpr D3DRENDERSTATETYPE D3DRS_STENCILWRITEMASK = 59;
// A mask with one bit for each clip plane: planes 0 and 2 together are 1 | 4 = 5.
inline constexpr D3DRENDERSTATETYPE D3DRS_CLIPPLANEENABLE = 152;
inline constexpr D3DRENDERSTATETYPE D3DRS_POINTSIZE = 154;
inline constexpr D3DRENDERSTATETYPE D3DRS_COLORWRITEENABLE = 168;
inline constexpr D3DRENDERSTATETYPE D3DRS_BLENDOP = 171;
inline constexpr D3DRENDERSTATETYPE D3DRS_SCISSORTESTENABLE = 174;
inline constexpr D3DRENDERSTATETYPE D3DRS_SLOPESCALEDEPTHBIAS = 175;
inline constexpr D3DRENDERSTATETYPE D3DRS_TWOSIDEDSTENCILMODE = 185;
inline constexpr D3DRENDERSTATETYPE D3DRS_CCW_STENCILFAIL = 186;
inline constexpr D3DRENDERSTATETYPE D3DRS_CCW_STENCILZFAIL = 187;
inline constexpr D3DRENDERSTATETYPE D3DRS_CCW_STENCILPASS = 188;
inline constexpr D3DRENDERSTATETYPE D3DRS_CCW_STENCILFUNC = 189;
// Write masks of render targets 1 to 3 follow one another, but that of target 0 is 168. Computing
// 189 + index is right for 1 to 3 only; for index 0 it would hit D3DRS_CCW_STENCILFUNC.
inline constexpr D3DRENDERSTATETYPE D3DRS_COLORWRITEENABLE1 = 190;
inline constexpr D3DRENDERSTATETYPE D3DRS_COLORWRITEENABLE2 = 191;
inline constexpr D3DRENDERSTATETYPE D3DRS_COLORWRITEENABLE3 = 192;
inline constexpr D3DRENDERSTATETYPE D3DRS_BLENDFACTOR = 193;
inline constexpr D3DRENDERSTATETYPE D3DRS_DEPTHBIAS = 195;
// While this is off, the alpha channel uses the colour factors and operation, and the three ALPHA
// states after it have no effect.
inline constexpr D3DRENDERSTATETYPE D3DRS_SEPARATEALPHABLENDENABLE = 206;
inline constexpr D3DRENDERSTATETYPE D3DRS_SRCBLENDALPHA = 207;
inline constexpr D3DRENDERSTATETYPE D3DRS_DESTBLENDALPHA = 208;
inline constexpr D3DRENDERSTATETYPE D3DRS_BLENDOPALPHA = 209;
// Render states are kept in a table of this many entries.
inline constexpr DWORD kRenderStateCount = 256;

using D3DSAMPLERSTATETYPE = DWORD;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSU = 1;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSV = 2;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSW = 3;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_BORDERCOLOR = 4;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAGFILTER = 5;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_MINFILTER = 6;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_MIPFILTER = 7;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_MIPMAPLODBIAS = 8;
// The index of the most detailed level that may be sampled, so 0 allows the whole chain and 2
// skips the two largest levels.
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAXMIPLEVEL = 9;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAXANISOTROPY = 10;
inline constexpr D3DSAMPLERSTATETYPE D3DSAMP_SRGBTEXTURE = 11;
// Sized for direct indexing by state number. Numbering starts at 1, so entry 0 stays unused.
inline constexpr DWORD kSamplerStateCount = 14;

// Pixel samplers are 0-15; vertex samplers 257-260.
inline constexpr DWORD D3DVERTEXTEXTURESAMPLER0 = 257;
// Vertex sampler numbers are far from the pixel ones and must be remapped before indexing a packed
// array of 16 + 4 slots: sampler 258 belongs in slot 16 + (258 - 257) = 17.
inline constexpr DWORD kPixelSamplerCount = 16;
inline constexpr DWORD kVertexSamplerCount = 4;

inline constexpr DWORD D3DBLEND_ZERO = 1;
inline constexpr DWORD D3DBLEND_ONE = 2;
inline constexpr DWORD D3DBLEND_SRCCOLOR = 3;
inline constexpr DWORD D3DBLEND_INVSRCCOLOR = 4;
inline constexpr DWORD D3DBLEND_SRCALPHA = 5;
inline constexpr DWORD D3DBLEND_INVSRCALPHA = 6;
inline constexpr DWORD D3DBLEND_DESTALPHA = 7;
inline constexpr DWORD D3DBLEND_INVDESTALPHA = 8;
inline constexpr DWORD D3DBLEND_DESTCOLOR = 9;
inline constexpr DWORD D3DBLEND_INVDESTCOLOR = 10;
// Takes the constant colour set through D3DRS_BLENDFACTOR.
inline constexpr DWORD D3DBLEND_BLENDFACTOR = 14;
inline constexpr DWORD D3DBLEND_INVBLENDFACTOR = 15;

inline constexpr DWORD D3DBLENDOP_ADD = 1;
// Source minus destination; REVSUBTRACT is destination minus source. MIN and MAX ignore the blend
// factors.
inline constexpr DWORD D3DBLENDOP_SUBTRACT = 2;
inline constexpr DWORD D3DBLENDOP_REVSUBTRACT = 3;
inline constexpr DWORD D3DBLENDOP_MIN = 4;
inline constexpr DWORD D3DBLENDOP_MAX = 5;

// Value minus one is a mask of less (1), equal (2) and greater (4): LESSEQUAL is 4, and 4 - 1 = 3
// = less | equal. The order also matches OpenGL's compare functions from GL_NEVER on.
inline constexpr DWORD D3DCMP_NEVER = 1;
inline constexpr DWORD D3DCMP_LESS = 2;
inline constexpr DWORD D3DCMP_EQUAL = 3;
inline constexpr DWORD D3DCMP_LESSEQUAL = 4;
inline constexpr DWORD D3DCMP_GREATER = 5;
inline constexpr DWORD D3DCMP_NOTEQUAL = 6;
inline constexpr DWORD D3DCMP_GREATEREQUAL = 7;
inline constexpr DWORD D3DCMP_ALWAYS = 8;

inline constexpr DWORD D3DSTENCILOP_KEEP = 1;
inline constexpr DWORD D3DSTENCILOP_INVERT = 6;

// Bits of the write mask states; all four together give 15.
inline constexpr DWORD D3DCOLORWRITEENABLE_RED = 1;
inline constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 2;
inline constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 4;
inline constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 8;

inline constexpr DWORD D3DTADDRESS_WRAP = 1;
inline constexpr DWORD D3DTADDRESS_MIRROR = 2;
inline constexpr DWORD D3DTADDRESS_CLAMP = 3;
inline constexpr DWORD D3DTADDRESS_BORDER = 4;
inline constexpr DWORD D3DTADDRESS_MIRRORONCE = 5;

// As the mip filter, this turns mipmapping off.
inline constexpr DWORD D3DTEXF_NONE = 0;
inline constexpr DWORD D3DTEXF_POINT = 1;
inline constexpr DWORD D3DTEXF_LINEAR = 2;
inline constexpr DWORD D3DTEXF_ANISOTROPIC = 3;

inline constexpr DWORD D3DCULL_NONE = 1;
// Names the winding that is thrown away, not the one that is kept.
inline constexpr DWORD D3DCULL_CW = 2;
inline constexpr DWORD D3DCULL_CCW = 3;
inline constexpr DWORD D3DFILL_SOLID = 3;
inline constexpr DWORD D3DFILL_WIREFRAME = 2;
inline constexpr DWORD D3DFOG_NONE = 0;

inline constexpr DWORD D3DCLEAR_TARGET = 0x1;
inline constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
inline constexpr DWORD D3DCLEAR_STENCIL = 0x4;

using D3DPRIMITIVETYPE = DWORD;
// Draw calls count primitives, not vertices, and the type gives the conversion: 10 triangles take
// 30 vertices as a list but 12 as a strip or fan.
inline constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1;
inline constexpr D3DPRIMITIVETYPE D3DPT_LINELIST = 2;
inline constexpr D3DPRIMITIVETYPE D3DPT_LINESTRIP = 3;
inline constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLELIST = 4;
inline constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLESTRIP = 5;
inline constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLEFAN = 6;

using D3DCUBEMAP_FACES = DWORD;
inline constexpr D3DCUBEMAP_FACES D3DCUBEMAP_FACE_FORCE_DWORD = 0x7FFFFFFF;

using D3DMULTISAMPLE_TYPE = DWORD;
inline constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;
inline constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_2_SAMPLES = 2;
inline constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_4_SAMPLES = 4;

inline constexpr DWORD D3DSWAPEFFECT_DISCARD = 1;
inline constexpr DWORD D3DSWAPEFFECT_FLIP = 2;
inline constexpr DWORD D3DSWAPEFFECT_COPY = 3;
inline constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
inline constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
inline constexpr UINT D3DPRESENT_INTERVAL_TWO = 2;
// Presents without waiting for the vertical retrace. It is the top bit and not a count, so it
// cannot be treated as an interval of zero.
inline constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
inline constexpr DWORD D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL = 0x2;
inline constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
// A pure device does not support reading most state back, so callers must keep their own copy of
// what they set.
inline constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
inline constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
inline constexpr DWORD D3DSGR_CALIBRATE = 1;

// Queries.
using D3DQUERYTYPE = DWORD;
// An event query is issued with D3DISSUE_END alone, while an occlusion query needs BEGIN before
// the draws and END after them.
inline constexpr D3DQUERYTYPE D3DQUERYTYPE_EVENT = 8;
inline constexpr D3DQUERYTYPE D3DQUERYTYPE_OCCLUSION = 9;
inline constexpr DWORD D3DISSUE_END = 1u << 0;
inline constexpr DWORD D3DISSUE_BEGIN = 1u << 1;
inline constexpr DWORD D3DGETDATA_FLUSH = 1u << 0;

// Stream frequencies of hardware instancing.
inline constexpr UINT D3DSTREAMSOURCE_INDEXEDDATA = 1u << 30;
// Combined with a count in the low bits: INDEXEDDATA | n on the geometry stream draws n instances,
// INSTANCEDATA | 1 steps the other stream once per instance. The unsigned literal matters, since 2
// << 30 does not fit an int.
inline constexpr UINT D3DSTREAMSOURCE_INSTANCEDATA = 2u << 30;

// Vertex declarations.
inline constexpr BYTE D3DDECLTYPE_FLOAT1 = 0;
inline constexpr BYTE D3DDECLTYPE_FLOAT2 = 1;
inline constexpr BYTE D3DDECLTYPE_FLOAT3 = 2;
inline constexpr BYTE D3DDECLTYPE_FLOAT4 = 3;
// Four bytes in B, G, R, A order that reach the shader as R, G, B, A from 0 to 1. UBYTE4 keeps
// byte order and whole values 0 to 255; UBYTE4N divides them by 255.
inline constexpr BYTE D3DDECLTYPE_D3DCOLOR = 4;
inline constexpr BYTE D3DDECLTYPE_UBYTE4 = 5;
inline constexpr BYTE D3DDECLTYPE_SHORT2 = 6;
inline constexpr BYTE D3DDECLTYPE_SHORT4 = 7;
inline constexpr BYTE D3DDECLTYPE_UBYTE4N = 8;
inline constexpr BYTE D3DDECLTYPE_SHORT2N = 9;
inline constexpr BYTE D3DDECLTYPE_SHORT4N = 10;
inline constexpr BYTE D3DDECLTYPE_FLOAT16_2 = 15;
inline constexpr BYTE D3DDECLTYPE_FLOAT16_4 = 16;
// Type of the element that ends a declaration, whose Stream is 0xFF.
inline constexpr BYTE D3DDECLTYPE_UNUSED = 17;
inline constexpr BYTE D3DDECLMETHOD_DEFAULT = 0;
// Usage and UsageIndex together tie an element to a shader input, so two texture coordinate sets
// share TEXCOORD with indices 0 and 1.
inline constexpr BYTE D3DDECLUSAGE_POSITION = 0;
inline constexpr BYTE D3DDECLUSAGE_BLENDWEIGHT = 1;
inline constexpr BYTE D3DDECLUSAGE_BLENDINDICES = 2;
inline constexpr BYTE D3DDECLUSAGE_NORMAL = 3;
inline constexpr BYTE D3DDECLUSAGE_PSIZE = 4;
inline constexpr BYTE D3DDECLUSAGE_TEXCOORD = 5;
inline constexpr BYTE D3DDECLUSAGE_TANGENT = 6;
inline constexpr BYTE D3DDECLUSAGE_BINORMAL = 7;
inline constexpr BYTE D3DDECLUSAGE_TESSFACTOR = 8;
inline constexpr BYTE D3DDECLUSAGE_POSITIONT = 9;
inline constexpr BYTE D3DDECLUSAGE_COLOR = 10;
inline constexpr BYTE D3DDECLUSAGE_FOG = 11;
inline constexpr BYTE D3DDECLUSAGE_DEPTH = 12;
inline constexpr BYTE D3DDECLUSAGE_SAMPLE = 13;

// One vertex attribute: where it lies (Offset in bytes from the start of the vertex in that
// stream), how it is encoded, and which shader input it feeds. Declarations are arrays without a
// count, so the closing element is required.
struct D3DVERTEXELEMENT9 {
  WORD Stream;
  WORD Offset;
  BYTE Type;
  BYTE Method;
  BYTE Usage;
  BYTE UsageIndex;
};
// Two words and four bytes leave no room for padding, so arrays of elements can be compared or
// hashed as raw bytes.
static_assert(sizeof(D3DVERTEXELEMENT9) == 8, "vertex elements are 8 bytes");

// Capability bits the engine reads.
inline constexpr DWORD D3DPTEXTURECAPS_VOLUMEMAP = 0x2000;
inline constexpr DWORD D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS = 0x40000;
inline constexpr DWORD D3DCAPS2_CANAUTOGENMIPMAP = 0x40000000;

// The capability fields the engine reads.
struct D3DCAPS9 {
  // Only a subset of the published fields, so the layout differs from the system's D3DCAPS9 and
  // the two cannot be exchanged as memory.
  D3DDEVTYPE DeviceType;
  UINT AdapterOrdinal;
  DWORD Caps2;
  DWORD PrimitiveMiscCaps;
  DWORD TextureCaps;
  DWORD MaxTextureWidth;
  DWORD MaxTextureHeight;
};

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512];
  char Description[512];
  char DeviceName[32];
  DWORD VendorId;
  DWORD DeviceId;
  DWORD SubSysId;
  DWORD Revision;
};

struct D3DDISPLAYMODE {
  UINT Width;
  UINT Height;
  UINT RefreshRate;
  D3DFORMAT Format;
};

struct D3DPRESENT_PARAMETERS {
  // In windowed mode a zero width or height asks for the size of the window's client area.
  UINT BackBufferWidth;
  UINT BackBufferHeight;
  D3DFORMAT BackBufferFormat;
  UINT BackBufferCount;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  DWORD SwapEffect;
  HWND hDeviceWindow;
  BOOL Windowed;
  BOOL EnableAutoDepthStencil;
  // Read only when EnableAutoDepthStencil is set.
  D3DFORMAT AutoDepthStencilFormat;
  DWORD Flags;
  // Must be 0 in windowed mode, where the desktop decides the rate.
  UINT FullScreen_RefreshRateInHz;
  UINT PresentationInterval;
};

struct D3DVIEWPORT9 {
  DWORD X;
  DWORD Y;
  DWORD Width;
  DWORD Height;
  float MinZ;
  float MaxZ;
};

// Pitch is the distance in bytes between rows and may exceed width times texel size, so row y
// starts at pBits + y * Pitch. For block formats a row is a row of blocks.
struct D3DLOCKED_RECT {
  int32_t Pitch;
  void* pBits;
};

// Texel rows advance by RowPitch and depth slices by SlicePitch; neither may be derived from the
// width and height.
struct D3DLOCKED_BOX {
  int32_t RowPitch;
  int32_t SlicePitch;
  void* pBits;
};

// Right, Bottom and Back are exclusive, so a single slice at depth 3 has Front 3 and Back 4. Front
// and Back come last, which matters when the box is filled by position.
struct D3DBOX {
  UINT Left;
  UINT Top;
  UINT Right;
  UINT Bottom;
  UINT Front;
  UINT Back;
};

struct D3DSURFACE_DESC {
  D3DFORMAT Format;
  D3DRESOURCETYPE Type;
  DWORD Usage;
  D3DPOOL Pool;
  D3DMULTISAMPLE_TYPE MultiSampleType;
  DWORD MultiSampleQuality;
  UINT Width;
  UINT Height;
};

// One 16-bit output for each 8-bit input and channel. An unchanged ramp holds i * 257, which takes
// 255 to 65535.
struct D3DGAMMARAMP {
  WORD red[256];
  WORD green[256];
  WORD blue[256];
};

using D3DCOLOR = DWORD;

}  // namespace d3d9
