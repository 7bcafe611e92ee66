// The shader compile stand-in: preprocessing that the byte code reflects,
// failures with their messages, and code the device accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d3d9/d3dx9.h"
#include "support.h"

namespace d3d9test {
namespace {

// Serves includes from a map; counts opens and closes.
class MapInclude : public ID3DXInclude {
 public:
  HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
    auto found = files.find(name);
    if (found == files.end()) return E_FAIL;
    ++opens;
    *data = found->second.c_str();
    *bytes = static_cast<UINT>(found->second.size());
    return D3D_OK;
  }
  HRESULT Close(const void*) override {
    ++closes;
    return D3D_OK;
  }
  std::map<std::string, std::string> files;
  int opens = 0, closes = 0;
};

struct Result {
  HRESULT hr;
  std::vector<uint8_t> code;
  std::string errors;
};

Result Compile(const std::string& source, const std::vector<D3DXMACRO>& defines, ID3DXInclude* include,
               const char* entry = "main", const char* profile = "vs_3_0") {
  std::vector<D3DXMACRO> list = defines;
  list.push_back({nullptr, nullptr});
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  Result r;
  r.hr = D3DXCompileShader(source.c_str(), static_cast<UINT>(source.size()), list.data(), include, entry, profile,
                           D3DXSHADER_PACKMATRIX_COLUMNMAJOR | D3DXSHADER_OPTIMIZATION_LEVEL3, &code, &errors,
                           nullptr);
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    r.code.assign(p, p + code->GetBufferSize());
    EXPECT_EQ(code->Release(), 0u);
  }
  if (errors) {
    r.errors = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  return r;
}

const char* kSource =
    "#include \"common.fxh\"\n"
    "#if defined(USE_FOG) && FOG_LEVEL > 1\n"
    "float4 fog;\n"
    "#define TERM fog\n"
    "#elif SCALE(2) == 4\n"
    "float4 scaled;\n"
    "#define TERM scaled\n"
    "#else\n"
    "float4 plain;\n"
    "#define TERM plain\n"
    "#endif\n"
    "float4 main(float4 p : POSITION) : POSITION { return p * KIND + TERM; }\n";

TEST(ShaderCompile, PreprocessedTextDecidesTheCodeAndDefinesReachIt) {
  MapInclude include;
  include.files["common.fxh"] = "#define SCALE(x) ((x) * 2)\n#define KIND 3 // three\n#ifndef FOG_LEVEL\n#define FOG_LEVEL 0\n#endif\n";
  const Result plain = Compile(kSource, {}, &include);
  ASSERT_EQ(plain.hr, D3D_OK) << plain.errors;
  EXPECT_EQ(include.opens, include.closes);
  // Version token, comment blocks, end token: and the device's own walk
  // finds exactly this size.
  const UINT size = static_cast<UINT>(plain.code.size());
  ASSERT_GT(size, 8u);
  uint32_t version = 0;
  std::memcpy(&version, plain.code.data(), 4);
  EXPECT_EQ(version, 0xFFFE0300u);
  EXPECT_EQ(D3DXGetShaderSizeBounded(plain.code.data(), size), size);

  // Deterministic: the same input gives the same bytes.
  EXPECT_EQ(Compile(kSource, {}, &include).code, plain.code);
  // A define the text does not test changes nothing; one it tests does,
  // and a define that reaches the same branch as another gives equal code.
  EXPECT_EQ(Compile(kSource, {{"UNUSED", "1"}}, &include).code, plain.code);
  const Result fog = Compile(kSource, {{"USE_FOG", "1"}, {"FOG_LEVEL", "2"}}, &include);
  ASSERT_EQ(fog.hr, D3D_OK) << fog.errors;
  EXPECT_NE(fog.code, plain.code);
  const Result fogLow = Compile(kSource, {{"USE_FOG", "1"}, {"FOG_LEVEL", "1"}}, &include);
  EXPECT_EQ(fogLow.code, plain.code);  // FOG_LEVEL 1 fails the test: the #elif branch, as without fog
  // A pixel profile gives a pixel version token and other code.
  const Result pixel = Compile(kSource, {}, &include, "main", "ps_3_0");
  ASSERT_EQ(pixel.hr, D3D_OK);
  std::memcpy(&version, pixel.code.data(), 4);
  EXPECT_EQ(version, 0xFFFF0300u);
}

TEST(ShaderCompile, FailuresCarryTheirReason) {
  MapInclude include;
  include.files["self.fxh"] = "#include \"self.fxh\"\n";
  struct Case {
    const char* source;
    const char* entry;
    const char* profile;
    const char* message;
  } cases[] = {
      {"#error fog is not supported here\nfloat4 main() {}", "main", "vs_3_0", "fog is not supported here"},
      {"float4 other() {}", "main", "vs_3_0", "entrypoint not found"},
      {"float4 mainly() {}", "main", "vs_3_0", "entrypoint not found"},
      // A call is not a definition.
      {"technique T { pass { VertexShader = compile vs_3_0 main(); } }", "main", "vs_3_0", "entrypoint not found"},
      {"#include \"missing.fxh\"\nfloat4 main() {}", "main", "vs_3_0", "missing.fxh"},
      {"#include \"self.fxh\"\nfloat4 main() {}", "main", "vs_3_0", "nested too deeply"},
      {"#if 1\nfloat4 main() {}", "main", "vs_3_0", "without #endif"},
      {"#if 1 / 0\n#endif\nfloat4 main() {}", "main", "vs_3_0", "bad #if"},
      {"float4 main() {}", "main", "vs_9_9", "invalid profile"},
      // The entry point inside a branch not taken does not exist.
      {"#ifdef NOPE\nfloat4 main() {}\n#endif\n", "main", "vs_3_0", "entrypoint not found"},
  };
  for (const Case& c : cases) {
    const Result r = Compile(c.source, {}, &include, c.entry, c.profile);
    EXPECT_LT(r.hr, 0) << c.source;
    EXPECT_TRUE(r.code.empty());
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.source << " -> " << r.errors;
  }
  EXPECT_EQ(include.opens, include.closes);
}

TEST_F(DeviceTest, ShaderCodeIsReadToItsEndTokenPastCommentWords) {
  IDirect3DDevice9* device = Make(8, 8);
  // A comment word equal to the end token does not end the code.
  const DWORD code[] = {0xFFFE0300u, (2u << 16) | 0xFFFEu, 0x0000FFFFu, 7, 0x0000FFFFu};
  EXPECT_EQ(D3DXGetShaderSizeBounded(code, sizeof(code)), sizeof(code));
  EXPECT_EQ(D3DXGetShaderSizeBounded(code, sizeof(code) - 4), 0u);  // end token beyond the bound
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(code, &vs), D3D_OK);
  UINT size = 0;
  vs->GetFunction(nullptr, &size);
  EXPECT_EQ(size, sizeof(code));
  // A vertex version token is not a pixel shader.
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_LT(device->CreatePixelShader(code, &ps), 0);
  EXPECT_EQ(ps, nullptr);
  vs->Release();
}

}  // namespace
}  // namespace d3d9test
