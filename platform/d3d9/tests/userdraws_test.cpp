// What the 2D and vector-animation renderers rely on: draws from user
// memory at any vertex stride, recorded with their own copy of the
// vertices; the blend factor, stencil and alpha-test states recorded with
// each draw; and the one- and two-byte texel formats.
#include <cstring>
#include <iterator>
#include <vector>

#include "support.h"

namespace d3d9test {
namespace {

TEST_F(DeviceTest, UserMemoryDrawsKeepACopyOfTheirVerticesAtAnyStride) {
  IDirect3DDevice9* dev = Make();
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  dev->SetVertexDeclaration(decl);
  struct Row {
    D3DPRIMITIVETYPE type;
    UINT primitives;
    UINT stride;
    UINT vertices;
  };
  const Row rows[] = {{D3DPT_TRIANGLELIST, 2, 8, 6},  {D3DPT_TRIANGLESTRIP, 2, 12, 4}, {D3DPT_TRIANGLEFAN, 3, 16, 5},
                      {D3DPT_LINELIST, 2, 20, 4},     {D3DPT_LINESTRIP, 3, 20, 4},     {D3DPT_POINTLIST, 5, 8, 5}};
  // The blend factor, stencil function with its reference and the alpha
  // test, each set before one of the draws.
  const DWORD states[][2] = {{D3DRS_BLENDFACTOR, 0x80402010u}, {D3DRS_STENCILFUNC, D3DCMP_EQUAL},
                             {D3DRS_STENCILREF, 129},          {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
                             {D3DRS_ALPHAREF, 0x7F},           {D3DRS_STENCILENABLE, TRUE}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    std::vector<uint8_t> vertices(rows[i].vertices * rows[i].stride);
    for (size_t b = 0; b < vertices.size(); ++b) vertices[b] = static_cast<uint8_t>(b * 7 + i);
    dev->SetRenderState(states[i][0], states[i][1]);
    ASSERT_EQ(dev->DrawPrimitiveUP(rows[i].type, rows[i].primitives, vertices.data(), rows[i].stride), D3D_OK) << i;
    std::vector<uint8_t> copy = vertices;
    std::memset(vertices.data(), 0xEE, vertices.size());  // the caller reuses its memory
    size_t count = 0;
    const dt::DrawRecord* draws = dt::Draws(dev, &count);
    ASSERT_EQ(count, i + 1);
    const dt::DrawRecord& draw = draws[i];
    EXPECT_EQ(draw.vertexCount, rows[i].vertices) << i;
    ASSERT_EQ(draw.userVertices.size(), copy.size()) << i;
    EXPECT_EQ(std::memcmp(draw.userVertices.data(), copy.data(), copy.size()), 0) << i;
    for (size_t k = 0; k <= i; ++k) EXPECT_EQ(draw.state.renderStates[states[k][0]], states[k][1]) << i << " " << k;
  }
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, 8), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  decl->Release();
}

// A user-memory draw unsets stream 0 but keeps the index buffer: a renderer
// that caches its index binding draws indexed right after one.
TEST_F(DeviceTest, UserMemoryDrawsUnsetStreamZeroAndKeepTheIndices) {
  IDirect3DDevice9* dev = Make();
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexBuffer9* vertices = nullptr;
  IDirect3DIndexBuffer9* indices = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vertices, nullptr), D3D_OK);
  ASSERT_EQ(dev->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  dev->SetVertexDeclaration(decl);
  dev->SetStreamSource(0, vertices, 0, 8);
  dev->SetStreamSource(1, vertices, 8, 8);
  dev->SetIndices(indices);
  const float triangle[6] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
  ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, 8), D3D_OK);
  const dt::DeviceState& after = dt::State(dev);
  EXPECT_EQ(after.streams[0].buffer, nullptr);
  EXPECT_EQ(after.streams[0].stride, 0u);
  EXPECT_EQ(after.streams[1].buffer, vertices) << "other streams stay";
  EXPECT_EQ(after.indices, indices);
  // Stream 0 bound again, the indices not: the indexed draw goes through.
  dev->SetStreamSource(0, vertices, 0, 8);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(dev, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(draws[1].call, dt::Call::DrawIndexedPrimitive);
  EXPECT_EQ(draws[1].state.indices, indices);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  dev->SetStreamSource(0, nullptr, 0, 0);
  dev->SetStreamSource(1, nullptr, 0, 0);
  dev->SetIndices(nullptr);
  indices->Release();
  vertices->Release();
  decl->Release();
}

TEST_F(DeviceTest, OneAndTwoByteTexelFormatsLockWithTheirPitch) {
  IDirect3DDevice9* dev = Make();
  const struct {
    D3DFORMAT format;
    UINT bytes;
  } rows[] = {{D3DFMT_A8, 1}, {D3DFMT_L8, 1}, {D3DFMT_A8L8, 2}};
  for (const auto& row : rows) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(12, 4, 1, 0, row.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(static_cast<UINT>(locked.Pitch), 12 * row.bytes);
    std::memset(locked.pBits, 0x5A, 4 * 12 * row.bytes);
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    texture->Release();
  }
}

// A long run keeps the most recent records only, so its memory does not grow
// with every frame; the newest record is always the last one made.
TEST_F(DeviceTest, RecordLogsKeepTheirNewestEntriesWithinTheirLimits) {
  IDirect3DDevice9* dev = Make();
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  dev->SetVertexDeclaration(decl);
  const float point[2] = {0.0f, 0.0f};
  for (size_t i = 0; i <= dt::kMaxDrawRecords; ++i) {
    dev->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i & 0xFF));
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, point, 8), D3D_OK);
  }
  size_t draws = 0;
  const dt::DrawRecord* records = dt::Draws(dev, &draws);
  EXPECT_LE(draws, dt::kMaxDrawRecords);
  EXPECT_GT(draws, dt::kMaxDrawRecords / 4);
  EXPECT_EQ(records[draws - 1].state.renderStates[D3DRS_ALPHAREF], dt::kMaxDrawRecords & 0xFF);
  ASSERT_EQ(dev->EndScene(), D3D_OK);

  dt::ClearCalls(dev);
  for (size_t i = 0; i <= dt::kMaxCallRecords; ++i) dev->SetRenderState(D3DRS_ALPHAREF, 1);
  size_t calls = 0;
  dt::Calls(dev, &calls);
  EXPECT_LE(calls, dt::kMaxCallRecords);
  EXPECT_GT(calls, dt::kMaxCallRecords / 4);
  decl->Release();
}

}  // namespace
}  // namespace d3d9test
