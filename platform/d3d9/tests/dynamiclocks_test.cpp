// Dynamic buffer locks (discard and no-overwrite), the D3DX math helpers,
// and the device mutex under several threads.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "d3d9/d3dx9.h"
#include "support.h"

namespace d3d9test {
namespace {

TEST_F(DeviceTest, DiscardGivesFreshMemoryAndNoOverwriteKeepsIt) {
  IDirect3DDevice9* dev = Make();
  IDirect3DVertexBuffer9* dynamic = nullptr;
  IDirect3DVertexBuffer9* fixed = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic, nullptr),
            D3D_OK);
  ASSERT_EQ(dev->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &fixed, nullptr), D3D_OK);

  void* first = nullptr;
  ASSERT_EQ(dynamic->Lock(0, 32, &first, 0), D3D_OK);
  std::memset(first, 0x11, 32);
  ASSERT_EQ(dynamic->Unlock(), D3D_OK);

  // No overwrite: the same memory, earlier writes still there.
  void* appended = nullptr;
  ASSERT_EQ(dynamic->Lock(32, 32, &appended, D3DLOCK_NOOVERWRITE), D3D_OK);
  EXPECT_EQ(static_cast<uint8_t*>(appended) - 32, static_cast<uint8_t*>(first));
  std::memset(appended, 0x22, 32);
  ASSERT_EQ(dynamic->Unlock(), D3D_OK);
  EXPECT_EQ(dt::BufferMemory(dynamic).bytes[0], 0x11);
  EXPECT_EQ(dt::BufferDiscards(dynamic), 0u);

  // Discard: fresh memory, none of the old contents.
  void* fresh = nullptr;
  ASSERT_EQ(dynamic->Lock(0, 16, &fresh, D3DLOCK_DISCARD), D3D_OK);
  const dt::Memory memory = dt::BufferMemory(dynamic);
  EXPECT_EQ(memory.size, 64u);
  for (size_t i = 0; i < memory.size; ++i) ASSERT_EQ(memory.bytes[i], IDirect3DBuffer9::kDiscardedByte) << i;
  EXPECT_EQ(dt::BufferDiscards(dynamic), 1u);
  // A second discard while the first lock is held is refused.
  void* nested = reinterpret_cast<void*>(1);
  EXPECT_EQ(dynamic->Lock(0, 16, &nested, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
  EXPECT_EQ(nested, nullptr);
  ASSERT_EQ(dynamic->Unlock(), D3D_OK);

  // A buffer that is not dynamic keeps its memory whatever the flags say.
  void* data = nullptr;
  ASSERT_EQ(fixed->Lock(0, 0, &data, 0), D3D_OK);
  std::memset(data, 0x33, 64);
  fixed->Unlock();
  ASSERT_EQ(fixed->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
  fixed->Unlock();
  EXPECT_EQ(dt::BufferMemory(fixed).bytes[10], 0x33);
  EXPECT_EQ(dt::BufferDiscards(fixed), 0u);

  dynamic->Release();
  fixed->Release();
}

TEST(D3DXMath, HalfFloatsRoundToNearestEvenAndKeepSpecials) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    uint16_t out;
  } cases[] = {
      {0.0f, 0x0000},         {-0.0f, 0x8000},          {1.0f, 0x3C00},         {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},     {65520.0f, 0x7C00},       {65519.0f, 0x7BFF},     {1e10f, 0x7C00},
      {-1e10f, 0xFC00},       {inf, 0x7C00},            {-inf, 0xFC00},         {0.333333343f, 0x3555},
      // Ties: 1 + 2^-11 lies halfway between 1 and the next half; even wins.
      {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02},
      // Subnormal halves and the smallest one; below half of it is zero.
      {5.9604645e-8f, 0x0001}, {2.9802322e-8f, 0x0000}, {4.4703484e-8f, 0x0001},
      {6.097555e-5f, 0x03FF},  {6.1035156e-5f, 0x0400},
  };
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.in);
  std::vector<D3DXFLOAT16> out(in.size(), 0xAAAA);
  EXPECT_EQ(D3DXFloat32To16Array(out.data(), in.data(), static_cast<UINT>(in.size())), out.data());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], cases[i].out) << in[i];

  const float nans[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
  D3DXFLOAT16 halves[2];
  D3DXFloat32To16Array(halves, nans, 2);
  EXPECT_EQ(halves[0] & 0x7C00, 0x7C00);
  EXPECT_NE(halves[0] & 0x03FF, 0) << "a NaN stays a NaN";
  EXPECT_EQ(halves[1] & 0x8000, 0x8000);
  EXPECT_NE(halves[1] & 0x03FF, 0);
  // A NaN whose payload lies only in the low bits still converts to a NaN.
  uint32_t lowPayload = 0x7F800001u;
  float lowNan;
  std::memcpy(&lowNan, &lowPayload, 4);
  D3DXFloat32To16Array(halves, &lowNan, 1);
  EXPECT_EQ(halves[0] & 0x7C00, 0x7C00);
  EXPECT_NE(halves[0] & 0x03FF, 0);
}

TEST(D3DXMath, PlaneTransformCarriesAPlaneThroughATranslation) {
  // The plane y = 2 (0, 1, 0, -2) moved up by 3 is y = 5: transform by the
  // inverse transpose of the translation.
  D3DXMATRIX inverseTransposed = {{{1, 0, 0, 0}, {0, 1, 0, -3}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  D3DXPLANE plane{0, 1, 0, -2};
  D3DXPLANE moved{};
  EXPECT_EQ(D3DXPlaneTransform(&moved, &plane, &inverseTransposed), &moved);
  EXPECT_FLOAT_EQ(moved.a, 0.0f);
  EXPECT_FLOAT_EQ(moved.b, 1.0f);
  EXPECT_FLOAT_EQ(moved.c, 0.0f);
  EXPECT_FLOAT_EQ(moved.d, -5.0f);
  // In place, with a general matrix: every input is read before writing.
  D3DXMATRIX m = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
  D3DXPLANE p{1, 2, 3, 4};
  D3DXPlaneTransform(&p, &p, &m);
  EXPECT_FLOAT_EQ(p.a, 1 + 10 + 27 + 52);
  EXPECT_FLOAT_EQ(p.b, 2 + 12 + 30 + 56);
  EXPECT_FLOAT_EQ(p.c, 3 + 14 + 33 + 60);
  EXPECT_FLOAT_EQ(p.d, 4 + 16 + 36 + 64);
}

// Creation, locks, releases and presents from several threads: the call
// log and the reference counts stay whole.
TEST_F(DeviceTest, SeveralThreadsCreateLockAndPresentOnOneDevice) {
  IDirect3DDevice9* dev = Make();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  size_t before = 0;
  dt::Calls(dev, &before);
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([dev, t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        IDirect3DVertexBuffer9* vb = nullptr;
        if (dev->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr) !=
            D3D_OK) {
          ++failures[t];
          continue;
        }
        void* data = nullptr;
        if (vb->Lock(0, 0, &data, D3DLOCK_DISCARD) != D3D_OK) ++failures[t];
        else std::memset(data, t, 256);
        vb->Unlock();
        if (t == 0) dev->Present(nullptr, nullptr, nullptr, nullptr);
        vb->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  size_t after = 0;
  dt::Calls(dev, &after);
  // Each round logs its lock and unlock at least; nothing was lost.
  EXPECT_GE(after - before, static_cast<size_t>(kThreads * kRounds * 2));
  EXPECT_EQ(dt::CountCalls(dev, dt::Call::Lock), static_cast<size_t>(kThreads * kRounds));
}

// One round of texel traffic through the driver: texels of the thread's own
// uploaded, copied into a target and read back; true when they came back.
bool MoveTexelsOnce(IDirect3DDevice9* dev, uint32_t value) {
  IDirect3DTexture9* source = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DTexture9* copy = nullptr;
  bool ok = dev->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &source, nullptr) ==
                D3D_OK &&
            dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) == D3D_OK &&
            dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr) == D3D_OK;
  D3DLOCKED_RECT locked{};
  if (ok && source->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD) == D3D_OK) {
    for (int y = 0; y < 8; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch);
      for (int x = 0; x < 8; ++x) row[x] = value;
    }
    source->UnlockRect(0);
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    source->GetSurfaceLevel(0, &from);
    copy->GetSurfaceLevel(0, &to);
    ok = dev->StretchRect(from, nullptr, target, nullptr, D3DTEXF_POINT) == D3D_OK &&
         dev->GetRenderTargetData(target, to) == D3D_OK && copy->LockRect(0, &locked, nullptr, 0) == D3D_OK;
    if (ok) {
      ok = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) + 7 * locked.Pitch)[7] == value;
      copy->UnlockRect(0);
    }
    from->Release();
    to->Release();
  } else {
    ok = false;
  }
  if (source) source->Release();
  if (target) target->Release();
  if (copy) copy->Release();
  return ok;
}

// Threads take the one GL context in turn: each uploads texels of its own,
// copies them into a target through the driver and reads them back, while
// the others do the same.
TEST_F(DeviceTest, SeveralThreadsMoveTexelsThroughTheDriverAtOnce) {
  IDirect3DDevice9* dev = Make();
  ASSERT_TRUE(dt::DrawsWithGl());
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([dev, t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t value = 0xFF000000u | static_cast<uint32_t>(t) << 16 | static_cast<uint32_t>(i);
        failures[t] += MoveTexelsOnce(dev, value) ? 0 : 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

d3d9::DWORD* CompileForThreads(const char* source, const char* entry, const char* profile) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXCompileShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, entry,
                                       profile, 0, &code, &errors, nullptr);
  if (errors) errors->Release();
  if (hr != D3D_OK || !code) return nullptr;
  auto* out = new d3d9::DWORD[code->GetBufferSize() / 4];
  std::memcpy(out, code->GetBufferPointer(), code->GetBufferSize());
  code->Release();
  return out;
}

// A thread that draws a scene keeps the GL context between its calls; the
// other threads still get it in turn (it is handed over at the drawer's
// next call), nobody waits forever, and every picture is right: the
// drawer's draws land in its target, the others' texels come back whole.
TEST_F(DeviceTest, ADrawingThreadHandsTheContextToOthersBetweenItsCalls) {
  IDirect3DDevice9* dev = Make(8, 8);
  ASSERT_TRUE(dt::DrawsWithGl());
  DWORD* vsCode = CompileForThreads("float4 VS(float4 p : POSITION) : POSITION { return p; }\n", "VS", "vs_3_0");
  DWORD* psCode = CompileForThreads("float4 g_Colour : register(c0);\nfloat4 PS() : COLOR { return g_Colour; }\n",
                                    "PS", "ps_3_0");
  ASSERT_TRUE(vsCode && psCode);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  ASSERT_EQ(dev->CreateVertexShader(vsCode, &vs), D3D_OK);
  ASSERT_EQ(dev->CreatePixelShader(psCode, &ps), D3D_OK);
  delete[] vsCode;
  delete[] psCode;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  dev->SetVertexShader(vs);
  dev->SetPixelShader(ps);
  dev->SetVertexDeclaration(declaration);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);

  constexpr int kOthers = 3;
  constexpr int kRounds = 10;
  constexpr int kDraws = 50;
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  int drawFailures = 0;
  int draws = 0;
  auto draw = [&] {
    const float colour[4] = {static_cast<float>(draws % 256) / 255.0f, 0.0f, 1.0f, 1.0f};
    dev->SetPixelShaderConstantF(0, colour, 1);
    drawFailures += dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])) == D3D_OK ? 0 : 1;
    ++draws;
  };
  // The scene is open (and the context kept by this thread) before the
  // others start, and stays open until they are all done: they can only
  // finish if the drawer hands the context over between its draws.
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  draw();
  std::vector<int> failures(kOthers, 0);
  std::atomic<int> finished{0};
  std::vector<std::thread> others;
  for (int t = 0; t < kOthers; ++t) {
    others.emplace_back([dev, t, &failures, &finished] {
      for (int i = 0; i < kRounds; ++i) {
        const uint32_t value = 0xFF000000u | static_cast<uint32_t>(t + 1) << 16 | static_cast<uint32_t>(i);
        failures[t] += MoveTexelsOnce(dev, value) ? 0 : 1;
      }
      finished.fetch_add(1);
    });
  }
  while (draws < kDraws || finished.load() < kOthers) draw();
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  for (std::thread& t : others) t.join();
  EXPECT_EQ(drawFailures, 0);
  for (int t = 0; t < kOthers; ++t) EXPECT_EQ(failures[t], 0) << t;
  // Every draw covers the target: the last one's colour is there.
  const dt::Memory memory = dt::SurfaceMemory(dt::State(dev).renderTargets[0]);
  uint32_t texel = 0;
  std::memcpy(&texel, memory.bytes + 3 * memory.pitch + 3 * 4, 4);
  EXPECT_EQ(texel & 0xFFFFFFu, static_cast<uint32_t>((draws - 1) % 256) << 16 | 0xFFu);
  declaration->Release();
  ps->Release();
  vs->Release();
}

}  // namespace
}  // namespace d3d9test
