/*
 * Collects the curves and textures a payload names by key and requests them together afterwards.
 */
#include "lighting/settingsreader.h"

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "lighting/texturesource.h"

void SettingsReader::DeferCurve(big::Key key, ColorCurve** holder) {
  // With 16 requests collected a further one is dropped. The holder's address is stored, so the
  // holder must stay in place until IssueRequests.
  if (key == big::InvalidKey || m_requestCount == kMaxRequests) return;
  m_requests[m_requestCount++] = {key, holder, nullptr};
}

void SettingsReader::DeferTexture(big::Key key, Texture** holder) {
  if (key == big::InvalidKey || m_requestCount == kMaxRequests) return;
  m_requests[m_requestCount++] = {key, nullptr, holder};
}

void SettingsReader::IssueRequests() {
  // After a failed read the count is 0: no holder is touched, yet the list is still emptied below.
  const uint32_t count = Ok() ? m_requestCount : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Request& r = m_requests[i];
    if (r.texture) {
      zev::RequestTexture(mp_Textures, r.key, r.texture);
      continue;
    }
    // The holder gives up what it held before the preloader fills it.
    ColorCurve::Assign(r.curve, nullptr);
    if (loa::g_pInterface)
      loa::g_pInterface->RequestLoad(r.key, reinterpret_cast<void**>(r.curve), ColorCurve::LoadResource, 0, 0, false,
                                     big::InvalidKey);
  }
  m_requestCount = 0;
}
