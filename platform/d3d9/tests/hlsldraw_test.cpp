// Shaders compiled from HLSL by D3DXCompileShader, linked into one program
// by the device and drawn: both stages declare constants of the same names
// with other shapes and values, and each reads its own.
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/d3dx9.h"
#include "support.h"

namespace d3d9test {
namespace hlsldraw {

// The vertex stage's g_Shared has two registers, the pixel stage's four;
// both stages have a bool g_On in b1.
constexpr const char kVertexHlsl[] =
    "float4 g_Shared[2] : register(c0);\n"
    "bool g_On : register(b1);\n"
    "struct Out { float4 p : POSITION; float4 c : COLOR0; };\n"
    "Out VS(float4 p : POSITION) {\n"
    "  Out o;\n"
    "  o.p = p + g_Shared[1];\n"
    "  o.c = g_On ? g_Shared[0] : float4(1, 1, 1, 1);\n"
    "  return o;\n"
    "}\n";

// The pixel stage reads c1 with b1 off and c2 plus c3 with b1 on. It never reads c0, so whatever
// the test loads there must leave no trace in the picture.
constexpr const char kPixelHlsl[] =
    "float4 g_Shared[4] : register(c0);\n"
    "bool g_On : register(b1);\n"
    "float4 PS(float4 c : COLOR0) : COLOR {\n"
    "  return g_On ? c * g_Shared[2] + g_Shared[3] : c * g_Shared[1];\n"
    "}\n";

// Returns the byte code as an own copy, or an empty vector when the compiler gave none. A failed
// compile is recorded with EXPECT only and does not stop the caller, so each test has to assert
// that the result is not empty before using its data pointer.
std::vector<uint8_t> Compile(const char* source, const char* entry, const char* profile) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXCompileShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, entry,
                                       profile, 0, &code, &errors, nullptr);
  // The compiler's text is streamed into the failure while its buffer is still held; with no text
  // buffer an empty string stands in, since streaming a null char pointer is not allowed.
  EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  std::vector<uint8_t> out;
  // The bytes are copied out before Release, because the pointer belongs to the buffer and may not
  // be used after it.
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    out.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  // Tested apart from the code buffer: a compile that succeeds can still hand back a buffer of
  // warnings.
  if (errors) errors->Release();
  return out;
}

using HlslDrawTest = DeviceTest;

TEST_F(HlslDrawTest, CompiledStagesWithEqualConstantNamesLinkAndEachReadsItsOwn) {
  // A false answer fails the test here; it is not skipped.
  ASSERT_TRUE(dt::DrawsWithGl());
  const std::vector<uint8_t> vsCode = Compile(kVertexHlsl, "VS", "vs_3_0");
  const std::vector<uint8_t> psCode = Compile(kPixelHlsl, "PS", "ps_3_0");
  // CreateVertexShader and CreatePixelShader take a pointer without a length, so an empty vector
  // must be stopped here.
  ASSERT_FALSE(vsCode.empty());
  ASSERT_FALSE(psCode.empty());

  // With 8 columns, one pixel spans 0.25 in clip space. The shift by 0.5 is then exactly 2
  // columns, and the quad's edges fall between pixels, so no pixel centre lies on an edge.
  IDirect3DDevice9* dev = Make(8, 8);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  // One four-float position at offset 0 of stream 0, which matches the 16-byte rows of the quad.
  // The 0xFF entry is the end marker Direct3D looks for, as no element count is passed.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  ASSERT_EQ(dev->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps), D3D_OK);
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  ASSERT_EQ(dev->SetVertexShader(vs), D3D_OK);
  ASSERT_EQ(dev->SetPixelShader(ps), D3D_OK);
  ASSERT_EQ(dev->SetVertexDeclaration(declaration), D3D_OK);
  // With culling off, the picture does not depend on the winding of the strip's triangles.
  ASSERT_EQ(dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);

  // Vertex: colour (0.4, 0.2, 1, 1), shift right by a quarter of the
  // target. Pixel: c1 multiplies when b1 is off, c2 and c3 when it is on.
  const float vertexConstants[8] = {0.4f, 0.2f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
  // The 9s sit in c0, which the pixel shader does not read: multiplying by them would saturate the
  // channels and miss the expected colours. If the vertex stage picked up these values instead of
  // its own, its g_Shared[1] would be (0.5, 0.5, 0.5, 1) and the quad would land elsewhere.
  const float pixelConstants[16] = {9, 9, 9, 9, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.6f, 0.0f};
  // The last argument counts registers of four floats, not floats: 8 floats are 2 registers here,
  // and 16 are 4 on the next line.
  ASSERT_EQ(dev->SetVertexShaderConstantF(0, vertexConstants, 2), D3D_OK);
  ASSERT_EQ(dev->SetPixelShaderConstantF(0, pixelConstants, 4), D3D_OK);

  // Clip x [-1, 0] shifted to [-0.5, 0.5]: columns 2..5 of 8, every row.
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {0, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {0, -1, 0.5f, 1}};
  // One draw: the b1 value of each stage and the colour the covered columns must show.
  struct Case {
    BOOL vertexOn, pixelOn;
    uint32_t colour;  // A8R8G8B8
  };
  // The two mixed rows tell the stages apart: if both read one b1, at least one of those rows
  // would take a wrong branch. Traced for the first row: red 0.4 * 0.5 = 0.2 gives 51 (0x33),
  // green 0.2 * 1 gives 0x33, blue 1 * 0 + 0.6 gives 153 (0x99).
  const Case cases[] = {
      {TRUE, TRUE, 0xFF333399u},   // (0.4, 0.2, 1) * (0.5, 1, 0) + (0, 0, 0.6)
      {TRUE, FALSE, 0xFF331A80u},  // (0.4, 0.2, 1) * 0.5
      {FALSE, TRUE, 0xFF80FF99u},  // white * (0.5, 1, 0) + (0, 0, 0.6)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "vertex b1 " << c.vertexOn << ", pixel b1 " << c.pixelOn);
    // Element 0 goes to b0 and stays FALSE, element 1 goes to b1. A shader that looked at b0 by
    // mistake would see "off" even in the rows that switch b1 on.
    const BOOL vertexBools[2] = {FALSE, c.vertexOn};
    const BOOL pixelBools[2] = {FALSE, c.pixelOn};
    ASSERT_EQ(dev->SetVertexShaderConstantB(0, vertexBools, 2), D3D_OK);
    ASSERT_EQ(dev->SetPixelShaderConstantB(0, pixelBools, 2), D3D_OK);
    // Starting each case from black keeps the colour of the case before from passing as this one's
    // and gives the columns outside the quad their expected value. Depth goes back to 1, behind
    // the quad's 0.5.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    // Two triangles from the four strip vertices; the stride is one row of the array, 16 bytes.
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    const dt::Memory memory = dt::SurfaceMemory(dt::State(dev).renderTargets[0]);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint32_t texel = 0;
        // Rows are stepped by the surface's pitch, which may be larger than 8 * 4 bytes. Copying
        // the four bytes avoids reading them through a pointer of another type.
        std::memcpy(&texel, memory.bytes + y * memory.pitch + x * 4, 4);
        const uint32_t expected = (x >= 2 && x < 6) ? c.colour : 0xFF000000u;
        // Shifts 0, 8 and 16 are blue, green and red; the alpha byte is not compared.
        for (int shift = 0; shift < 24; shift += 8) {
          const int got = static_cast<int>((texel >> shift) & 0xFF);
          const int want = static_cast<int>((expected >> shift) & 0xFF);
          // One step of tolerance covers rounding: 0.2 * 0.5 = 0.1 is 25.5 of 255, which may be
          // stored as 25 or 26, and 0.5 is 127.5.
          EXPECT_NEAR(got, want, 1) << "pixel " << x << "," << y << " channel shift " << shift;
        }
      }
    }
  }
  // Gives back the references from the three Create calls. The objects are still set on the
  // device, which keeps references of its own to what is bound.
  declaration->Release();
  ps->Release();
  vs->Release();
}

// The alpha test and user clip planes are compiled into the stages only for
// the draws that switch them on: each draw of the table, in turn, cuts the
// quad (or not) as its states say, also after a draw that had them on.
TEST_F(HlslDrawTest, AlphaTestAndClipPlanesApplyOnlyToTheDrawsThatSetThem) {
  ASSERT_TRUE(dt::DrawsWithGl());
  // The position passes through unchanged, so the quad's coordinates are clip-space coordinates
  // and the clip plane can be reasoned about directly.
  const std::vector<uint8_t> vsCode = Compile(
      "float4 VS(float4 p : POSITION) : POSITION { return p; }\n", "VS", "vs_3_0");
  const std::vector<uint8_t> psCode =
      Compile("float4 g_Colour : register(c0);\nfloat4 PS() : COLOR { return g_Colour; }\n", "PS", "ps_3_0");
  ASSERT_FALSE(vsCode.empty());
  ASSERT_FALSE(psCode.empty());
  IDirect3DDevice9* dev = Make(8, 8);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  ASSERT_EQ(dev->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps), D3D_OK);
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  dev->SetVertexShader(vs);
  dev->SetPixelShader(ps);
  dev->SetVertexDeclaration(declaration);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // The Clear in the loop resets only the colour target, so the depth test is kept out of the
  // result.
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  // A pixel passes when its alpha is greater than 0x80 (128): 0.25 is about 64 and fails, 0.75 is
  // about 191 and passes. Function and reference are set once; the cases switch only the enable
  // state.
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
  // Keeps clip-space x >= 0: the right half of the target.
  const float plane[4] = {1, 0, 0, 0};
  // The plane stays set for all cases and has an effect only while bit 0 of D3DRS_CLIPPLANEENABLE
  // is on. Its dot product with a position is just x: column 3 has its centre at -0.125 and is
  // cut, column 4 at 0.125 and is kept.
  ASSERT_EQ(dev->SetClipPlane(0, plane), D3D_OK);
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  // The quad covers the whole target, so one column number describes each outcome: 0 is all of it,
  // 4 the right half, 8 nothing.
  struct Case {
    const char* what;
    BOOL alphaTest;
    float alpha;
    DWORD clipPlanes;
    int firstColumn;  // columns from here on are drawn; 8: none
  };
  // The order of the rows matters, as they share one device. The third row repeats the alpha the
  // first one rejected, so it draws only if the test is really off again; the last row does the
  // same for the plane and the test together.
  const Case cases[] = {
      {"alpha below the reference", TRUE, 0.25f, 0, 8},
      {"alpha above the reference", TRUE, 0.75f, 0, 0},
      {"alpha test off again", FALSE, 0.25f, 0, 0},
      {"clip plane on", FALSE, 0.25f, 1, 4},
      {"clip plane and alpha test", TRUE, 0.25f, 1, 8},
      {"clip plane on, alpha passes", TRUE, 0.75f, 1, 4},
      {"both off again", FALSE, 0.25f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float colour[4] = {1.0f, 0.5f, 0.0f, c.alpha};
    dev->SetPixelShaderConstantF(0, colour, 1);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
    // The state is a bit mask with one bit per plane: 1 enables plane 0, 0 enables none.
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, c.clipPlanes);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    const dt::Memory memory = dt::SurfaceMemory(dt::State(dev).renderTargets[0]);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint32_t texel = 0;
        std::memcpy(&texel, memory.bytes + y * memory.pitch + x * 4, 4);
        // Both values leave out alpha, which the comparisons mask away; an undrawn pixel shows the
        // black of the Clear.
        const uint32_t expected = x >= c.firstColumn ? 0xFF8000u : 0u;
        // Only green gets a tolerance, as 0.5 falls between 127 and 128. Red 1.0 and blue 0.0
        // convert exactly and are compared for equality below.
        EXPECT_NEAR(static_cast<int>((texel >> 8) & 0xFF), static_cast<int>((expected >> 8) & 0xFF), 1)
            << x << "," << y;
        EXPECT_EQ(texel & 0xFF00FFu, expected & 0xFF00FFu) << x << "," << y;
      }
    }
  }
  declaration->Release();
  ps->Release();
  vs->Release();
}

// Registers are sent only when their values changed: whatever a sequence
// of writes leaves in the registers is what the next draw reads, for
// registers changed inside a range whose ends kept their values, written
// again with the values they hold, changed and set back before a draw,
// and never written at all (zeros).
TEST_F(HlslDrawTest, EachDrawReadsTheRegistersAsTheWritesBeforeItLeftThem) {
  ASSERT_TRUE(dt::DrawsWithGl());
  // Both stages add up every register they declare, so each one contributes to the final colour: a
  // stale value in any of the five shifts a channel.
  const std::vector<uint8_t> vsCode = Compile(
      "float4 g_V[2] : register(c0);\n"
      "struct Out { float4 p : POSITION; float4 c : COLOR0; };\n"
      "Out VS(float4 p : POSITION) { Out o; o.p = p; o.c = g_V[0] + g_V[1]; return o; }\n",
      "VS", "vs_3_0");
  const std::vector<uint8_t> psCode = Compile(
      "float4 g_P[3] : register(c0);\n"
      "float4 PS(float4 c : COLOR0) : COLOR { return c + g_P[0] + g_P[1] + g_P[2]; }\n",
      "PS", "ps_3_0");
  ASSERT_FALSE(vsCode.empty());
  ASSERT_FALSE(psCode.empty());
  IDirect3DDevice9* dev = Make(8, 8);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  ASSERT_EQ(dev->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()), &vs), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), &ps), D3D_OK);
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  ASSERT_EQ(dev->SetVertexShader(vs), D3D_OK);
  ASSERT_EQ(dev->SetPixelShader(ps), D3D_OK);
  ASSERT_EQ(dev->SetVertexDeclaration(declaration), D3D_OK);
  ASSERT_EQ(dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  // Covers the whole target, so every pixel must show the same colour.
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};

  // One constant-setting call: `pixel` picks the stage, and `count` registers from `first` on take
  // the leading rows of `values`. Rows left out of an initialiser are zero and are not sent.
  struct Write {
    bool pixel;
    UINT first;
    UINT count;
    float values[3][4];
  };
  // Registers keep their values between steps, so `rgb` follows from all writes so far and not
  // just from this step's. Inserting or moving a step changes what the later ones must expect.
  struct Step {
    const char* what;
    std::vector<Write> writes;
    uint32_t rgb;  // the colour every pixel shows after the writes
  };
  // A value of 0.25 is about 0x40 in a channel. At "vertex c1 and pixel c0" red is 0.5 from pixel
  // c0, green 0.25 still from pixel c1 and blue 0.25 from vertex c1, hence 0x804040. The next step
  // adds 0.25 red through vertex c0, giving 0xC04040, and the last one takes green away again.
  const Step steps[] = {
      {"nothing written yet: zeros", {}, 0x000000u},
      {"pixel c0..c2", {{true, 0, 3, {{0.25f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}}, 0x400000u},
      {"pixel c0..c2 again, c1 changed inside",
       {{true, 0, 3, {{0.25f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0, 0}}}},
       0x404000u},
      {"pixel c0..c2 again with the values they hold",
       {{true, 0, 3, {{0.25f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0, 0}}}},
       0x404000u},
      {"pixel c2 changed and set back before the draw",
       {{true, 2, 1, {{0, 0, 0.5f, 0}}}, {true, 2, 1, {{0, 0, 0, 0}}}},
       0x404000u},
      {"vertex c1 and pixel c0", {{false, 1, 1, {{0, 0, 0.25f, 0}}}, {true, 0, 1, {{0.5f, 0, 0, 0}}}}, 0x804040u},
      {"vertex c0..c1, c1 as it was", {{false, 0, 2, {{0.25f, 0, 0, 0}, {0, 0, 0.25f, 0}}}}, 0xC04040u},
      {"pixel c0..c2, the ends as they were, c1 back to zero",
       {{true, 0, 3, {{0.5f, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
       0xC00040u},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const Write& w : step.writes) {
      ASSERT_EQ(w.pixel ? dev->SetPixelShaderConstantF(w.first, &w.values[0][0], w.count)
                        : dev->SetVertexShaderConstantF(w.first, &w.values[0][0], w.count),
                D3D_OK);
    }
    // The clear colour is blue, not black: the first step expects black from registers of zeros,
    // and a black background would let it pass with nothing drawn.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
    const dt::Memory memory = dt::SurfaceMemory(dt::State(dev).renderTargets[0]);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint32_t texel = 0;
        std::memcpy(&texel, memory.bytes + y * memory.pitch + x * 4, 4);
        for (int shift = 0; shift < 24; shift += 8) {
          // The tolerance is needed here as well: 0.75 * 255 is 191.25, stored as 191, while the
          // table says 0xC0 (192).
          EXPECT_NEAR(static_cast<int>((texel >> shift) & 0xFF), static_cast<int>((step.rgb >> shift) & 0xFF), 1)
              << "pixel " << x << "," << y << " channel shift " << shift;
        }
      }
    }
  }
  declaration->Release();
  ps->Release();
  vs->Release();
}

}  // namespace hlsldraw
}  // namespace d3d9test
