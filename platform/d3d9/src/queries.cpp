// Queries, stream frequencies, and what tests read and set of them.
#include <cstring>

#include "glqueries.h"
#include "internal.h"

namespace d3d9 {

using detail::Access;
using testing::Call;

IDirect3DQuery9::IDirect3DQuery9(IDirect3DDevice9* device, D3DQUERYTYPE type)
    : IDirect3DResource9(device, kResourceQuery, D3DPOOL_DEFAULT, 0), m_queryType(type) {}

// The live count drops for every query, with or without a GL object, to match the increment in
// CreateQuery. The base destructor runs afterwards and takes the query out of the device's
// default-pool count through m_counted.
IDirect3DQuery9::~IDirect3DQuery9() {
  const detail::DeviceGuard guard(m_device);
  detail::DeviceData& d = Access::Data(m_device);
  --d.liveQueries;
  if (!m_glQuery && !m_glFence) return;
  const detail::GlScope gl;
  if (!gl) return;
  // A query destroyed while its count runs has to end that count first, and the device must not
  // keep a pointer to it, since the next begin writes through activeOcclusion.
  if (d.activeOcclusion == this) {
    detail::GlEndSamples();
    d.activeOcclusion = nullptr;
  }
  detail::GlDeleteQuery(m_glQuery);
  detail::GlDeleteFence(m_glFence);
}

// Begin is handled before end, so a call with both flags leaves the query ended. The begun and
// ended flags change even without a GL context, which keeps the rules GetData enforces the same in
// that case.
HRESULT IDirect3DQuery9::Issue(DWORD flags) {
  const detail::DeviceGuard guard(m_device);
  Access::Log(m_device, Call::Issue, flags, 0, 0, 0, this);
  if ((flags & D3DISSUE_BEGIN) && m_queryType == D3DQUERYTYPE_EVENT) return D3DERR_INVALIDCALL;  // events have no begin
  detail::DeviceData& d = Access::Data(m_device);
  const detail::GlScope gl(true);  // counts and fences bind nothing the draws keep
  if (flags & D3DISSUE_BEGIN) {
    if (gl && m_glQuery) {
      // One count runs at a time: a new begin ends the running one.
      if (d.activeOcclusion) {
        // The displaced query counts as ended, so its GetData returns what it had counted so far
        // instead of D3DERR_INVALIDCALL.
        detail::GlEndSamples();
        d.activeOcclusion->m_begun = false;
        d.activeOcclusion->m_ended = true;
      }
      detail::GlBeginSamples(m_glQuery);
      d.activeOcclusion = this;
    }
    m_begun = true;
    m_ended = false;
  }
  if (flags & D3DISSUE_END) {
    // A query displaced by a later begin is no longer the active one, so its own end must not stop
    // the count that replaced it.
    if (gl && m_queryType == D3DQUERYTYPE_OCCLUSION && d.activeOcclusion == this) {
      detail::GlEndSamples();
      d.activeOcclusion = nullptr;
    }
    if (gl && m_queryType == D3DQUERYTYPE_EVENT) {
      // Each end puts a new fence in place of the old one, so an event reports on the latest end
      // only.
      detail::GlDeleteFence(m_glFence);
      m_glFence = detail::GlMakeFence();
    }
    m_ended = true;
    m_begun = false;
    // Every end reloads the poll countdown: with a setting of 2, the next two GetData calls return
    // S_FALSE and the third goes on to the result.
    m_pendingPolls = m_pendingSetting;
  }
  return D3D_OK;
}

// The order of the tests matters: an open begin wins over pending polls, and those win over a set
// failure. A query that was never issued skips them all and succeeds at once with m_pixels, or
// TRUE for an event.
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
  } else {
    DWORD value = m_queryType == D3DQUERYTYPE_EVENT ? TRUE : m_pixels;
    if (m_ended && !m_scripted && (m_glQuery || m_glFence)) {
      const detail::GlScope gl(true);  // reading a count or a fence binds nothing
      const bool wait = (flags & D3DGETDATA_FLUSH) != 0;
      uint32_t samples = 0;
      if (!gl) {
        // Without a context the call still succeeds, with zero, so a caller that polls until the
        // result is ready gets out of its loop.
        value = 0;
      } else if (m_glQuery) {
        if (detail::GlSamplesResult(m_glQuery, wait, &samples)) {
          value = samples;
        } else {
          result = S_FALSE;
        }
      } else if (!detail::GlFenceDone(m_glFence, wait)) {
        result = S_FALSE;
      }
    }
    // At most four bytes are written: a size of 2 copies the first two, and a size of 8 leaves the
    // last four untouched. Null data or a zero size just asks for the status.
    if (result == D3D_OK && data && size) std::memcpy(data, &value, size < sizeof(value) ? size : sizeof(value));
  }
  Access::Log(m_device, Call::GetData, flags, static_cast<DWORD>(result), 0, 0, this);
  return result;
}

HRESULT IDirect3DDevice9::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
  const detail::DeviceGuard guard(this);
  HRESULT result = D3D_OK;
  // querySuccesses is the number of creations still allowed. 0xFFFFFFFF means no limit and is
  // never counted down; zero refuses both types, even when the caller only asks for support.
  if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION) {
    result = D3DERR_NOTAVAILABLE;
  } else if (m->querySuccesses == 0) {
    result = D3DERR_NOTAVAILABLE;
  }
  IDirect3DQuery9* made = nullptr;
  if (result == D3D_OK && query) {
    if (m->querySuccesses != 0xFFFFFFFFu) --m->querySuccesses;
    made = new IDirect3DQuery9(this, type);
    if (type == D3DQUERYTYPE_OCCLUSION) {
      const detail::GlScope gl;
      if (gl) made->m_glQuery = detail::GlMakeQuery();
    }
    // Marks the query for the base destructor, which undoes the defaultPool increment below.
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
  // Logged before the range check, so a call with a stream of 16 or more is recorded too.
  Access::Log(this, Call::SetStreamSourceFreq, stream, setting);
  if (stream >= 16) return D3DERR_INVALIDCALL;
  Touch(*m, m->state.streams[stream].frequency) = setting;
  return D3D_OK;
}

namespace testing {

void LimitQueryCreation(IDirect3DDevice9* device, UINT successes) { Access::Data(device).querySuccesses = successes; }

void SetQueryResult(IDirect3DQuery9* query, DWORD pixels, UINT pendingPolls, HRESULT failure) {
  // The scripted mark makes GetData skip the GL query or fence and report the values given here.
  Access::SetQueryResult(query, pixels, pendingPolls, failure);
  Access::Scripted(query) = true;
}

size_t LiveQueries(IDirect3DDevice9* device) { return Access::Data(device).liveQueries; }
bool InScene(IDirect3DDevice9* device) { return Access::Data(device).inScene; }
DWORD Behaviour(IDirect3DDevice9* device) { return Access::Data(device).behaviour; }
const D3DPRESENT_PARAMETERS& Parameters(IDirect3DDevice9* device) { return Access::Data(device).parameters; }
bool IsExtended(IDirect3D9* direct3d) { return dynamic_cast<IDirect3D9Ex*>(direct3d) != nullptr; }

}  // namespace testing

}  // namespace d3d9
