#pragma once
// The D3DX utility library, as the engine calls it: the shader compile and
// two math helpers (half-float conversion, plane transformation).
//
// D3DXCompileShader preprocesses the source for real (#include through the
// caller's include handler, object-like and function-like #define, #undef,
// #if/#ifdef/#ifndef/#elif/#else/#endif with integer expressions and
// defined(), #error fails the compile with its message), checks that the
// entry point is defined, and compiles it: glslang's HLSL front end in its
// Direct3D 9 mode, then SPIRV-Cross to GLSL 330. The byte code has the
// Direct3D 9 shape (version token, comment blocks, end token) and holds the
// stage's GLSL and its constant table; src/shaderbytecode.h gives its
// layout and the names the GLSL follows. Equal permutations give equal code.
#include <cstddef>
#include <cstdint>

#include "d3d9/types.h"

namespace d3d9 {

inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

inline constexpr DWORD D3DXSHADER_PACKMATRIX_COLUMNMAJOR = 0x10;
inline constexpr DWORD D3DXSHADER_OPTIMIZATION_LEVEL3 = 0x8000;

// A reference-counted block of bytes (compiled code or messages).
class ID3DXBuffer {
 public:
  void* GetBufferPointer() { return m_data; }
  DWORD GetBufferSize() const { return m_size; }
  ULONG AddRef() { return ++m_refs; }
  ULONG Release();

 private:
  ID3DXBuffer(const void* data, DWORD size);
  ~ID3DXBuffer();
  ID3DXBuffer(const ID3DXBuffer&) = delete;
  ID3DXBuffer& operator=(const ID3DXBuffer&) = delete;
  uint8_t* m_data;
  DWORD m_size;
  ULONG m_refs = 1;
  friend HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);
};
HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};

enum D3DXINCLUDE_TYPE : uint32_t { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 };

// Opens the files a source includes; Close receives what Open returned.
class ID3DXInclude {
 public:
  virtual HRESULT Open(D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData, const void** data,
                       UINT* bytes) = 0;
  virtual HRESULT Close(const void* data) = 0;

 protected:
  ~ID3DXInclude() = default;
};

// Profiles "vs_3_0" and "ps_3_0" (and the older vs_/ps_ 1.1 to 2.x names);
// defines end with a pair of null pointers. The constant table object is
// not made (pass null): the table travels in the byte code. On failure
// errors (when asked for) receives the compiler's message text.
HRESULT D3DXCompileShader(const char* source, UINT sourceLength, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* functionName, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constantTable);

// The byte size of well-formed byte code that lies within size bytes: the
// version token, instruction and comment tokens, and the end token as the
// last token read. 0 when the end token is missing within the bound or the
// version token is not of a shader.
UINT D3DXGetShaderSizeBounded(const void* byteCode, UINT size);

// 16-bit floats (1 sign, 5 exponent, 10 mantissa bits).
using D3DXFLOAT16 = uint16_t;
struct D3DXPLANE {
  float a, b, c, d;
};
// Row-major, row vectors: a point is transformed as p x M.
struct D3DXMATRIX {
  float m[4][4];
};

// Converts n floats to half floats, rounding to nearest (ties to even);
// values beyond the half range become infinities, infinities and NaNs stay
// what they are (a NaN keeps its sign and stays a NaN). Returns out.
D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, UINT n);
// out = (a, b, c, d) x m. A plane is carried by a transformation when m is
// the transformation's inverse transposed. out may be the plane itself.
// Returns out.
D3DXPLANE* D3DXPlaneTransform(D3DXPLANE* out, const D3DXPLANE* plane, const D3DXMATRIX* m);

}  // namespace d3d9
