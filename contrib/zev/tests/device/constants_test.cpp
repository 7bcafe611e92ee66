// Shader constants in chunks of 8 registers, cached setters and gamma.
#include <cmath>
#include <cstring>

#include "device/gfxbuffers.h"
#include "support.h"

namespace zevtest {
namespace {

using namespace zev;
using namespace d3d9;

// The (start, count) of every vertex float constant call.
std::vector<std::pair<DWORD, DWORD>> VertexUploads(IDirect3DDevice9* device) {
  std::vector<std::pair<DWORD, DWORD>> uploads;
  size_t count = 0;
  const dt::CallRecord* calls = dt::Calls(device, &count);
  for (size_t i = 0; i < count; ++i) {
    // Records are kept in call order, so a comparison checks the sequence of uploads as well as
    // their ranges.
    if (calls[i].call == dt::Call::SetVertexShaderConstantF) uploads.emplace_back(calls[i].a, calls[i].b);
  }
  return uploads;
}

TEST_F(DeviceFixture, ConstantsGoOutInChunksFromTheFirstChange) {
  float values[20][4];
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 4; ++c) values[r][c] = static_cast<float>(r * 4 + c);
  }
  using Uploads = std::vector<std::pair<DWORD, DWORD>>;
  // After a reset every chunk differs: 20 registers cost three calls.
  m_device->SetVertexShaderConstants(10, values[0], 20);
  // Registers 10 to 29 split as 10-17, 18-25 and 26-29. Chunks are counted from the start register
  // of the call, not from multiples of 8.
  EXPECT_EQ(VertexUploads(D3D()), (Uploads{{10, 8}, {18, 8}, {26, 4}}));
  // Register 29 is values[19], whose last component is 19 x 4 + 3 = 79.
  EXPECT_EQ(dt::State(D3D()).vertexF[29][3], 79.0f);

  struct Case {
    const char* what;
    int changed;  // register changed before the upload, -1 none
    uint32_t count;
    Uploads expected;
  };
  // An upload runs from the first changed register of a chunk to the chunk's end. Changing
  // register 2 of 8 sends 12 to 17, six registers. With register 9 of 10 the first chunk is equal
  // and skipped, and the second, holding only 18 and 19, sends 19 alone.
  const Case cases[] = {
      {"same values again", -1, 8, {}},
      {"register 2 of 8", 2, 8, {{12, 6}}},
      {"register 9 of 10", 9, 10, {{19, 1}}},
      {"register 0", 0, 3, {{10, 3}}},
  };
  for (const Case& c : cases) {
    // The change stays in values, and the upload below brings the device level with it, so the
    // next case starts with no differences but its own. The order of the cases matters for this
    // reason.
    if (c.changed >= 0) values[c.changed][1] += 100.0f;
    Clear();
    m_device->SetVertexShaderConstants(10, values[0], c.count);
    EXPECT_EQ(VertexUploads(D3D()), c.expected) << c.what;
  }
  // Compared as bits: -0.0 differs from 0.0, an equal NaN does not.
  values[5][0] = 0.0f;
  // Puts 0.0 in register 15 (10 + 5), so that the sign bit is the only difference in the next
  // upload.
  m_device->SetVertexShaderConstants(10, values[0], 8);
  Clear();
  values[5][0] = -0.0f;
  m_device->SetVertexShaderConstants(15, values[5], 1);
  EXPECT_EQ(VertexUploads(D3D()), (Uploads{{15, 1}}));
  // A comparison with == would find NaN unequal to itself and upload it on each call. The first
  // call stores the NaN, and the repeat after Clear is the one under test. The call with count 0
  // must send nothing either.
  values[5][0] = std::nanf("");
  m_device->SetVertexShaderConstants(15, values[5], 1);
  Clear();
  m_device->SetVertexShaderConstants(15, values[5], 1);
  m_device->SetVertexShaderConstants(15, values[5], 0);
  EXPECT_TRUE(VertexUploads(D3D()).empty());

  // Integer and bool registers follow the same rule.
  const int32_t ints[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  m_device->SetVertexShaderConstantsInt(0, ints[0], 2);
  m_device->SetVertexShaderConstantsInt(0, ints[0], 2);
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantI), 1u);
  EXPECT_EQ(dt::State(D3D()).vertexI[1][2], 7);
  const uint32_t bools[3] = {1, 0, 1};
  m_device->SetVertexShaderConstantsBool(4, bools, 3);
  m_device->SetVertexShaderConstantsBool(4, bools, 3);
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantB), 1u);
  EXPECT_EQ(dt::State(D3D()).vertexB[6], 1);

  // A range past the table sends what fits and writes nothing beyond it.
  Clear();
  // Registers 220 to 227 are asked for but only four go out, 220 to 223, which puts the end of the
  // pixel float table at 224.
  m_device->SetPixelShaderConstants(220, values[0], 8);
  size_t count = 0;
  const dt::CallRecord* calls = dt::Calls(D3D(), &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(calls[0].a, 220u);
  EXPECT_EQ(calls[0].b, 4u);
  // Direct3D 9 has 16 bool registers, so a range starting at 20 lies wholly outside and makes no
  // call at all.
  m_device->SetVertexShaderConstantsBool(20, bools, 3);
  EXPECT_EQ(Count(dt::Call::SetVertexShaderConstantB), 0u);
}

TEST_F(DeviceFixture, StreamsClipPlanesAndGamma) {
  GfxVertexBuffer buffer(m_device, 64, 0);
  m_device->SetStreamSource(1, &buffer, 16, 0);
  m_device->SetStreamSource(1, &buffer, 16, 0);
  EXPECT_EQ(Count(dt::Call::SetStreamSource), 1u);
  EXPECT_EQ(dt::State(D3D()).streams[1].buffer, buffer.Buffer());
  // Without a buffer, stride and offset are stored as 0 whatever was passed. The second null call,
  // with 12 and 4, therefore matches the cached stream and is dropped: two calls in total, one
  // bind and one unbind.
  m_device->SetStreamSource(1, nullptr, 32, 8);
  EXPECT_EQ(m_device->GetStreams()[1].mu32_Stride, 0u);
  EXPECT_EQ(m_device->GetStreams()[1].mu32_Offset, 0u);
  m_device->SetStreamSource(1, nullptr, 12, 4);
  EXPECT_EQ(Count(dt::Call::SetStreamSource), 2u);

  const float plane[4] = {0.0f, 0.0f, 1.0f, -2.0f};
  m_device->SetClipPlane(2, plane);
  m_device->SetClipPlane(2, plane);
  EXPECT_EQ(Count(dt::Call::SetClipPlane), 1u);
  EXPECT_EQ(dt::State(D3D()).clipPlanes[2][3], -2.0f);
  // The argument is a bit mask: 4 is bit 2, the plane set above.
  m_device->SetClipPlaneEnable(4);
  m_device->SetClipPlaneEnable(4);
  EXPECT_EQ(RenderStates(), (StateList{{D3DRS_CLIPPLANEENABLE, 4}}));

  // Gamma 1 gives the straight ramp i x 257, which takes 255 exactly to 65535.
  m_device->BuildGammaRamp(1.0f);
  EXPECT_EQ(m_device->GetGammaRamp()[0][255], 65535u);
  EXPECT_EQ(m_device->GetGammaRamp()[1][1], 257u);
  EXPECT_EQ(m_device->GetGammaRamp()[2][0], 0u);
  m_device->BuildGammaRamp(2.2f);
  EXPECT_GT(m_device->GetGammaRamp()[0][128], 32768u);  // brighter mid-tones
  m_device->BuildGammaRamp(std::nanf(""));
  EXPECT_EQ(m_device->GetGammaRamp()[0][128], 0u);

  float colour[4] = {0.5f, 1.0f, 0.0f, 0.5f};
  GammaToLinear(m_device, colour, 0);
  EXPECT_EQ(colour[0], 0.5f);  // not in linear space, not forced
  GammaToLinear(m_device, colour, 1);
  // 0.5 to the power 2.2 is 0.2176. The piecewise sRGB curve would give about 0.2140, which the
  // tolerance rejects.
  EXPECT_NEAR(colour[0], 0.2176f, 1e-4);
  EXPECT_EQ(colour[1], 1.0f);
  EXPECT_EQ(colour[3], 0.5f);
}

}  // namespace
}  // namespace zevtest
