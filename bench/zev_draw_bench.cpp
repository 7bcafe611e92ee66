// Draw records through the instance drawer to the recording Direct3D 9
// device: 10,000 instances over 50 materials, each material with constants,
// a texture, a blend state and parameter commands. Two costs per draw: the
// encoding of an instance's record (reused, so nothing is allocated once
// settled) and its issue through the state cache (material binds, filtered
// state and constant changes, the draw). Instances come sorted by material,
// as the renderer hands them over, or interleaved (a material change at
// every draw).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/benchrun.h"
#include "d3d9/testing.h"
#include "device/drawrecords.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/materialcommands.h"
#include "device/vertexdeclaration.h"
#include "device/viewconstants.h"

namespace {

namespace dt = d3d9::testing;

// The counts have to divide evenly. 10000 / 50 gives 200 instances per material in sorted order,
// and 10000 / 500 gives 20 whole batches. With an uneven material count Encode could index past
// the last packet, and with an uneven batch size the last batch would read past the instances.
constexpr uint32_t kDraws = 10000;
constexpr uint32_t kMaterials = 50;
// The recording device keeps every draw with its state: the log is emptied
// between batches, outside the measured time.
constexpr uint32_t kBatch = 500;

// Holds raw pointers that Build fills and Destroy frees; there is no destructor to do it. The
// pools are declared first, so they outlive the other members when the scene goes out of scope.
struct Scene {
  zev::DrawRecordPools pools;  // the scene's records' pools
  zev::GraphicsDevice* device = nullptr;
  zev::GfxVertexBuffer* buffer = nullptr;
  zev::DeviceIndexBuffer* indices = nullptr;
  zev::VertexDeclaration* declaration = nullptr;
  std::vector<zev::BlendState*> blends;
  std::vector<zev::DrawMaterial*> materials;
  std::vector<zev::DrawPacket*> packets;  // one per material
  std::vector<zev::DrawInstance*> instances;
  zev::ViewConstants view;
  zev::InstanceDrawer drawer;

  bool Build();
  void Destroy();
  zev::DrawInstance* Encode(zev::DrawInstance* previous, uint32_t i, bool interleaved);
};

// Returns false at the first step that fails, and main then runs no benchmark.
bool Scene::Build() {
  device = new zev::GraphicsDevice();
  zev::g_pGfxDevice = device;
  // The device keeps its draw log: the issue benchmark checks every draw
  // against it.
  d3d9::AdapterOptions recording;
  recording.recordCalls = true;
  d3d9::IDirect3D9* d3d = d3d9::Direct3DCreate9WithOptions(d3d9::D3D_SDK_VERSION, recording);
  // Starts as null, so a failed creation that leaves it unset hands a null pointer to
  // AdoptDirect3D, which runs before the result is tested.
  d3d9::IDirect3DDevice9* d3dDevice = nullptr;
  d3d9::D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 64;
  pp.BackBufferHeight = 64;
  pp.BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
  pp.Windowed = d3d9::TRUE;
  pp.EnableAutoDepthStencil = d3d9::TRUE;
  pp.AutoDepthStencilFormat = d3d9::D3DFMT_D24S8;
  const d3d9::HRESULT created = d3d->CreateDevice(0, d3d9::D3DDEVTYPE_HAL, nullptr, 0, &pp, &d3dDevice);
  device->AdoptDirect3D(d3d, d3dDevice);
  if (created != d3d9::D3D_OK) {
    return false;
  }
  if (!device->CreateDeclarationCache() || !device->CreateDefaultStates() || !device->CreateDefaultTextures()) {
    return false;
  }
  device->ApplyDefaultStates();
  buffer = new zev::GfxVertexBuffer(device, 1 << 16, 0);
  indices = new zev::DeviceIndexBuffer(device, 1 << 15, 0);
  declaration = new zev::VertexDeclaration();
  declaration->AddElement(0, 0, 3, 1, 0);
  declaration->AddElement(0, 12, 2, 6, 0);
  if (!declaration->Build(device)) return false;
  drawer.SetShaderDevice(device);
  drawer.CreateSamplerStates();
  view.mu32_RenderMask = 0xFFFFFFFFu;
  view.mp_DepthStencil[zev::ViewConstants::kPlain] = device->GetDefaultDepthStencilState();
  view.mu8_TransformMode = 3;

  for (uint32_t m = 0; m < kMaterials; ++m) {
    zev::BlendStateDesc desc;
    // Clears bits 26 to 28, puts m % 4 there and sets bit 0 for odd materials; m = 7 gives 3 << 26
    // with bit 0 set. That makes four distinct descriptions, and neighbouring materials differ,
    // also at the wrap from 49 back to 0.
    desc.mu32_Word0 = (desc.mu32_Word0 & ~(7u << 26)) | ((m % 4) << 26) | (m & 1);
    // One entry is kept per call, not per distinct state, and Destroy releases each entry once.
    blends.push_back(device->BlendStateFor(desc));
    zev::DrawMaterial* material = zev::DrawMaterial::Acquire(&pools, nullptr, 1, 4, 2, 0, 1, 0, nullptr, 64);
    if (!material) return false;
    float constants[4][4];
    for (uint32_t r = 0; r < 4; ++r) {
      // Material m owns the sixteen values from m * 16 on: m = 2, r = 1, k = 3 gives 39. No two
      // materials share a value, so a material change alters each of these constants and none can
      // be filtered as unchanged.
      for (uint32_t k = 0; k < 4; ++k) constants[r][k] = static_cast<float>(m * 16 + r * 4 + k);
    }
    material->SetVertexConstants(20, &constants[0][0], 4);
    material->SetPixelConstants(10, &constants[0][0], 2);
    const uint32_t bools[1] = {m & 1};
    material->SetBoolConstants(0, bools, 1);
    // Odd and even materials take different textures, so the interleaved order changes the texture
    // at each draw.
    material->AddTexture(0, m & 1 ? device->GetDefaultTexture() : device->GetSubstituteTexture(),
                         device->GetDefaultSamplerState());
    material->SetBlendState(blends.back());
    zev::InstanceColorsCommand colors{zev::DrawCommandStream::MakeHeader(zev::kCmdInstanceColors, 8, false), 30, 2};
    material->AddCommand(&colors);
    zev::RegisterCommand world{zev::DrawCommandStream::MakeHeader(zev::kCmdWorldView, 8, false), 110, {}};
    material->AddCommand(&world);
    material->Finish();
    materials.push_back(material);

    zev::DrawPacket* packet = zev::DrawPacket::Acquire(&pools, nullptr, 1, 1, 1);
    if (!packet) return false;
    packet->AddStream(buffer, 20, 0, 0);
    // The first argument gives each packet its own start: 0, 30, 60 and so on up to 1470.
    packet->AddRange(m * 30, 10, 0, 1, 1, 1, 0, 1.0f);
    packet->AddBinding(1, material);
    packet->mu32_VertexCount = 1000;
    packet->mp_Indices = indices;
    packet->Stamp();
    packets.push_back(packet);
  }
  // A null slot makes the first Encode acquire without a previous record; later calls pass in the
  // slot's record for reuse.
  for (uint32_t i = 0; i < kDraws; ++i) instances.push_back(nullptr);
  return true;
}

// Fills the record for instance i, reusing the previous one if there is one. The caller must store
// the result over the pointer it passed in, as both benchmarks do.
zev::DrawInstance* Scene::Encode(zev::DrawInstance* previous, uint32_t i, bool interleaved) {
  // Sorted order gives runs of 200: i = 399 uses material 1. Interleaved order cycles through the
  // materials: i = 399 uses material 49.
  const uint32_t m = interleaved ? i % kMaterials : i / (kDraws / kMaterials);
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(&pools, previous, 0, 0, 0, 1, 0, 0, false, false, false);
  // Places the instances on a 100 by 100 grid; i = 1234 lands at x = 34, z = 12. The division is
  // done in integers before the cast, so z is a whole row number.
  const float x = static_cast<float>(i % 100), z = static_cast<float>(i / 100);
  const float matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, 0, z, 1}};
  instance->SetMatrix(matrix, 0xFF808080u, zev::DrawParameter{i, 0});
  const float constants[4] = {x, z, 0, 1};
  instance->SetConstants(1, constants);
  instance->mp_Declaration = declaration;
  instance->mu32_PassFlags = 0x4;
  // i stays below 10000 and so fits under the top byte, which keeps 0xFF. Each instance gets its
  // own colour, so this value changes at each draw.
  instance->mu32_Colors[0] = 0xFF000000u | i;
  instance->SetPacket(packets[m]);
  instance->Touch();
  return instance;
}

// Frees users before what they use: instances refer to packets, packets to materials, materials to
// blend states. The device goes after everything made from it.
void Scene::Destroy() {
  for (zev::DrawInstance* instance : instances) {
    // A slot is still null if no benchmark body has encoded it.
    if (instance) instance->Free();
  }
  for (zev::DrawPacket* packet : packets) packet->Free();
  for (zev::DrawMaterial* material : materials) material->Release();
  for (zev::BlendState* blend : blends) zev::ReleaseState(blend);
  delete buffer;
  delete indices;
  // The device has to drop the declaration while both still exist, hence before either delete.
  device->ForgetVertexDeclaration(declaration);
  delete declaration;
  delete device;
  zev::g_pGfxDevice = nullptr;
}

// The benchmarks are registered as plain functions and reach the scene through this pointer, so
// main sets it before running them.
Scene* g_pScene = nullptr;

void BM_EncodeDrawRecords(benchmark::State& state) {
  Scene& scene = *g_pScene;
  const bool interleaved = state.range(0) != 0;
  for (auto _ : state) {
    // Records stay in their slots between runs, so only a pass over null slots has to acquire
    // without a previous record.
    for (uint32_t i = 0; i < kDraws; ++i) scene.instances[i] = scene.Encode(scene.instances[i], i, interleaved);
  }
  // The inverted rate is seconds per draw: 100 iterations in 0.1 s are 1,000,000 draws, shown as
  // 100 ns.
  state.counters["per_draw"] = benchmark::Counter(double(state.iterations()) * kDraws,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EncodeDrawRecords)->Arg(0)->Arg(1)->ArgName("interleaved")->Unit(benchmark::kMillisecond);

void BM_IssueDraws(benchmark::State& state) {
  Scene& scene = *g_pScene;
  const bool interleaved = state.range(0) != 0;
  // Encoded again before the timed loop, because the slots may be null or hold records in the
  // other order.
  for (uint32_t i = 0; i < kDraws; ++i) scene.instances[i] = scene.Encode(scene.instances[i], i, interleaved);
  d3d9::IDirect3DDevice9* d3d = scene.device->GetD3DDevice();
  d3d->BeginScene();
  size_t draws = 0;
  for (auto _ : state) {
    for (uint32_t first = 0; first < kDraws; first += kBatch) {
      for (uint32_t i = first; i < first + kBatch; ++i) scene.drawer.Draw(scene.view, *scene.instances[i]);
      // The check and the clearing stay off the clock. The log is emptied after each batch, so the
      // expected count is kBatch each time and not a running total.
      state.PauseTiming();
      dt::Draws(d3d, &draws);
      if (draws != kBatch) state.SkipWithError("a draw was not recorded");
      dt::ClearDraws(d3d);
      dt::ClearCalls(d3d);
      state.ResumeTiming();
    }
  }
  d3d->EndScene();
  state.counters["per_draw"] = benchmark::Counter(double(state.iterations()) * kDraws,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IssueDraws)->Arg(0)->Arg(1)->ArgName("interleaved")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The adapter is chosen before Build creates the Direct3D object.
  dt::SetAdapter(dt::DefaultAdapter());
  Scene scene;
  g_pScene = &scene;
  if (!scene.Build()) {
    std::fprintf(stderr, "the benchmark scene could not be built\n");
    return 1;
  }
  const int status = RunBenchmarks(argc, argv);
  // Has to run while the scene is in scope, since the records being freed came from its pools.
  scene.Destroy();
  return status;
}
