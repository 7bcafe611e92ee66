// The occlusion-query pool, the scene bracket, the GPU-wait measurement and
// the frame-end black frames.
#include "device/debugtext.h"
#include "device/graphicsdevice.h"

namespace zev {

using namespace d3d9;

namespace {

// State bits of a query entry. Beginning a query assigns kBegun over the whole state, which also
// drops kRead and with it the cached count of an earlier use.
constexpr uint32_t kBegun = 0x1;
constexpr uint32_t kRead = 0x2;

}  // namespace

// Hands out the index of a free query, or -1 when none can be had. An empty free list is first
// refilled with up to kQueriesPerRefill new queries; a failure midway keeps those already made.
int32_t GraphicsDevice::AllocOcclusionQuery() {
  if (!m_pDevice || !mp_Queries) return -1;
  if (m_FreeQueries.Count() == 0) {
    for (uint32_t made = 0; made < kQueriesPerRefill && mu32_QueryCount < kMaxOcclusionQueries; ++made) {
      IDirect3DQuery9* query = nullptr;
      if (FAILED(m_pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)) || !query) break;
      // The list slot is taken before mu32_QueryCount grows, so when Append fails the query is
      // released and no entry is left half made.
      uint16_t* slot = m_FreeQueries.Append();
      if (!slot) {
        query->Release();
        break;
      }
      const uint32_t index = mu32_QueryCount++;
      mp_Queries[index] = OcclusionQuery{query, 0, 0};
      // One bit per query, 32 to a word: index 37 is bit 5 of word 1.
      m_QueryHandedOut[index / 32] &= ~(1u << (index % 32));
      *slot = static_cast<uint16_t>(index);
    }
  }
  if (m_FreeQueries.Count() == 0) return -1;
  // The index added last goes out first.
  const uint32_t index = m_FreeQueries[--m_FreeQueries.mu32_Count];
  m_QueryHandedOut[index / 32] |= 1u << (index % 32);
  return static_cast<int32_t>(index);
}

void GraphicsDevice::BeginOcclusionQuery(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= mu32_QueryCount) return;
  OcclusionQuery& entry = mp_Queries[index];
  if (entry.mp_Query) entry.mp_Query->Issue(D3DISSUE_BEGIN);
  entry.mu32_State = kBegun;
  ++mu32_QueriesBegun;
}

void GraphicsDevice::EndOcclusionQuery(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= mu32_QueryCount) return;
  if (IDirect3DQuery9* query = mp_Queries[index].mp_Query) query->Issue(D3DISSUE_END);
}

// Returns the pixel count once the GPU has it, -1 while it is pending, and 0x7FFFFFFF for a bad
// index, an entry without a query or a failed read. A non-zero flush also pushes queued commands
// to the GPU, so that polling can make progress.
int32_t GraphicsDevice::GetOcclusionResult(int32_t index, uint32_t flush) {
  if (index < 0 || static_cast<uint32_t>(index) >= mu32_QueryCount) return 0x7FFFFFFF;
  OcclusionQuery& entry = mp_Queries[index];
  // The whole count is cached, so a second read gives what the first did.
  if (entry.mu32_State & kRead) return static_cast<int32_t>(entry.mu32_Pixels);
  if (!entry.mp_Query) return 0x7FFFFFFF;
  DWORD pixels = 0;
  const HRESULT result = entry.mp_Query->GetData(&pixels, sizeof(pixels), flush ? D3DGETDATA_FLUSH : 0);
  if (result == S_OK) {
    entry.mu32_State |= kRead;
    entry.mu32_Pixels = pixels;
    return static_cast<int32_t>(pixels);
  }
  return result == S_FALSE ? -1 : 0x7FFFFFFF;
}

// Puts every index back on the free list, including those still handed out, so callers must not
// use an index they got before this call.
void GraphicsDevice::ReclaimOcclusionQueries() {
  if (!mp_Queries) return;
  // Room for all indexes is reserved first because the loop below writes mp_Items directly.
  if (!m_FreeQueries.Reserve(mu32_QueryCount)) return;
  m_FreeQueries.mu32_Count = 0;
  for (uint32_t i = 0; i < mu32_QueryCount; ++i) m_FreeQueries.mp_Items[m_FreeQueries.mu32_Count++] = static_cast<uint16_t>(i);
  for (uint32_t i = 0; i < mu32_QueryCount; ++i) {
    if (!(m_QueryHandedOut[i / 32] & (1u << (i % 32)))) continue;
    OcclusionQuery& entry = mp_Queries[i];
    if ((entry.mu32_State & kBegun) && !(entry.mu32_State & kRead) && entry.mp_Query) {
      // The GPU may still write the query: wait until it has.
      DWORD pixels = 0;
      // Only S_FALSE, meaning not ready, keeps this waiting; an error such as a lost device ends
      // the loop.
      while (entry.mp_Query->GetData(&pixels, sizeof(pixels), D3DGETDATA_FLUSH) == S_FALSE) {
      }
    }
    entry.mu32_State = 0;
  }
  for (uint32_t& word : m_QueryHandedOut) word = 0;
  mu32_QueriesBegun = 0;
}

// Releases the query objects but keeps mu32_QueryCount and the index lists, so
// RecreateOcclusionQueries can fill the same entries and indexes stay valid.
void GraphicsDevice::ReleaseOcclusionQueries() {
  if (!mp_Queries) return;
  for (uint32_t i = 0; i < mu32_QueryCount; ++i) {
    SafeRelease(mp_Queries[i].mp_Query);
    mp_Queries[i].mu32_State = 0;
  }
}

void GraphicsDevice::RecreateOcclusionQueries() {
  if (!mp_Queries || !m_pDevice) return;
  for (uint32_t i = 0; i < mu32_QueryCount; ++i) {
    IDirect3DQuery9* query = nullptr;
    if (SUCCEEDED(m_pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)) && query) mp_Queries[i].mp_Query = query;
  }
}

HRESULT GraphicsDevice::BeginScene() { return m_pDevice ? m_pDevice->BeginScene() : D3DERR_INVALIDCALL; }

HRESULT GraphicsDevice::EndScene() {
  if (!m_pDevice) return D3DERR_INVALIDCALL;
  // The text must be drawn before the scene closes, since Direct3D 9 expects draws between
  // BeginScene and EndScene.
  if (mp_DebugText) mp_DebugText->Draw();
  return m_pDevice->EndScene();
}

// Stores the time spent in WaitForEventQuery in seconds: 30000 ticks at a frequency of 10000000
// give 0.003. A zero frequency leaves the old value.
void GraphicsDevice::MeasureGpuWait() {
  DeviceTimer* timer = mp_Timer;
  const int64_t first = timer->Counter();
  WaitForEventQuery();
  const int64_t second = timer->Counter();
  const int64_t frequency = timer->Frequency();
  if (frequency > 0) mf_GpuWait = static_cast<float>(static_cast<double>(second - first) / static_cast<double>(frequency));
}

// Keeps the time with its half, quarter and eighth: 8 gives 8, 4, 2, 1. RefreshFrameConstants
// uploads them.
void GraphicsDevice::SetTimeConstant(float time) {
  mf_TimeConstant[0] = time;
  mf_TimeConstant[1] = time * 0.5f;
  mf_TimeConstant[2] = time * 0.25f;
  mf_TimeConstant[3] = time * 0.125f;
}

void GraphicsDevice::RefreshFrameConstants() {
  DeviceTimer* timer = mp_Timer;
  const int64_t first = timer->Counter();
  SetVertexShaderConstants(kFrameVertexRegister, mf_TimeConstant, 1);
  SetPixelShaderConstants(kFramePixelRegister, mf_TimeConstant, 1);
  const int64_t second = timer->Counter();
  const int64_t frequency = timer->Frequency();
  if (frequency > 0)
    mf_FrameConstantsSeconds = static_cast<float>(static_cast<double>(second - first) / static_cast<double>(frequency));
}

void GraphicsDevice::RunFrameEndStep() {
  // Each call clears once and counts down, so a count of 3 blackens three calls.
  if (mu8_BlackFrames == 0) return;
  const uint32_t black[4] = {0, 0, 0, 0};
  Clear(1, black, 1.0f, 0);
  --mu8_BlackFrames;
}

}  // namespace zev
