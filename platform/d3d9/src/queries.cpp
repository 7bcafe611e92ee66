// Queries, stream frequencies, and what tests read and set of them.
#include <cstring>

#include "internal.h"

namespace d3d9 {

using detail::Access;
using testing::Call;

IDirect3DQuery9::IDirect3DQuery9(IDirect3DDevice9* device, D3DQUERYTYPE type)
    : IDirect3DResource9(device, kResourceQuery, D3DPOOL_DEFAULT, 0), m_queryType(type) {}

IDirect3DQuery9::~IDirect3DQuery9() { --Access::Data(m_device).liveQueries; }

HRESULT IDirect3DQuery9::Issue(DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  Access::Log(m_device, Call::Issue, flags, 0, 0, 0, this);
  if (flags & D3DISSUE_BEGIN) {
    // Events have no begin.
    if (m_queryType == D3DQUERYTYPE_EVENT) return D3DERR_INVALIDCALL;
    m_begun = true;
    m_ended = false;
  }
  if (flags & D3DISSUE_END) {
    m_ended = true;
    m_begun = false;
    m_pendingPolls = m_pendingSetting;
  }
  return D3D_OK;
}

HRESULT IDirect3DQuery9::GetData(void* data, DWORD size, DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  HRESULT result = D3D_OK;
  if (m_begun) {
    result = D3DERR_INVALIDCALL;  // begun and not ended: nothing will ever come
  } else if (m_ended && m_pendingPolls > 0) {
    --m_pendingPolls;
    result = S_FALSE;
  } else if (m_ended && FAILED(m_failure)) {
    result = m_failure;
  } else if (data && size) {
    const DWORD value = m_queryType == D3DQUERYTYPE_EVENT ? TRUE : m_pixels;
    std::memcpy(data, &value, size < sizeof(value) ? size : sizeof(value));
  }
  Access::Log(m_device, Call::GetData, flags, static_cast<DWORD>(result), 0, 0, this);
  return result;
}

HRESULT IDirect3DDevice9::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  const detail::DeviceGuard guard(this);
  HRESULT result = D3D_OK;
  if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION) {
    result = D3DERR_NOTAVAILABLE;
  } else if (m->querySuccesses == 0) {
    result = D3DERR_NOTAVAILABLE;
  }
  IDirect3DQuery9* made = nullptr;
  if (result == D3D_OK && query) {
    if (m->querySuccesses != 0xFFFFFFFFu) --m->querySuccesses;
    made = new IDirect3DQuery9(this, type);
    made->m_counted = true;
    ++m->defaultPool;
    ++m->liveQueries;
    *query = made;
  }
  // A null out pointer only asks whether the type is supported.
  Access::Log(this, Call::CreateQuery, type, static_cast<DWORD>(result), 0, 0, made);
  return result;
}

HRESULT IDirect3DDevice9::SetStreamSourceFreq(UINT stream, UINT setting) {
  const detail::DeviceGuard guard(this);
  Access::Log(this, Call::SetStreamSourceFreq, stream, setting);
  if (stream >= 16) return D3DERR_INVALIDCALL;
  m->state.streams[stream].frequency = setting;
  return D3D_OK;
}

namespace testing {

void LimitQueryCreation(IDirect3DDevice9* device, UINT successes) { Access::Data(device).querySuccesses = successes; }

void SetQueryResult(IDirect3DQuery9* query, DWORD pixels, UINT pendingPolls, HRESULT failure) {
  Access::SetQueryResult(query, pixels, pendingPolls, failure);
}

size_t LiveQueries(IDirect3DDevice9* device) { return Access::Data(device).liveQueries; }
bool InScene(IDirect3DDevice9* device) { return Access::Data(device).inScene; }
DWORD Behaviour(IDirect3DDevice9* device) { return Access::Data(device).behaviour; }
const D3DPRESENT_PARAMETERS& Parameters(IDirect3DDevice9* device) { return Access::Data(device).parameters; }
bool IsExtended(IDirect3D9* direct3d) { return dynamic_cast<IDirect3D9Ex*>(direct3d) != nullptr; }

}  // namespace testing

}  // namespace d3d9
