#include "lighting/settingsreader.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/stream/streamreader.h"
#include "lighting/texturesource.h"

bool SettingsReader::Take(void* destination, uint32_t bytes, const char* field) {
  if (!m_failed) {
    ResourceStream* stream = m_reader.GetStream();
    // Checked before reading, so a short field consumes nothing.
    if (stream && stream->GetRemaining() >= bytes) {
      const uint32_t got = bytes == 4 ? m_reader.Read32(destination, field) : stream->Read(destination, bytes, field);
      if (got == bytes) return true;
    }
    m_failed = true;
  }
  std::memset(destination, 0, bytes);
  return false;
}

uint32_t SettingsReader::U32(const char* field) {
  uint32_t v;
  Take(&v, 4, field);
  return v;
}

float SettingsReader::F32(const char* field) {
  float v;
  Take(&v, 4, field);
  return v;
}

uint8_t SettingsReader::U8(const char* field) {
  uint8_t v;
  Take(&v, 1, field);
  return v;
}

uint16_t SettingsReader::U16(const char* field) {
  uint16_t v = 0;
  ResourceStream* stream = m_reader.GetStream();
  if (!m_failed && stream && stream->GetRemaining() >= 2 && m_reader.ReadU16(&v, field) == 2) return v;
  m_failed = true;
  return 0;
}

bool SettingsReader::Bytes(void* destination, uint32_t bytes, const char* field) {
  ResourceStream* stream = m_reader.GetStream();
  if (!m_failed && stream && stream->GetRemaining() >= bytes && stream->Read(destination, bytes, field) == bytes)
    return true;
  m_failed = true;
  std::memset(destination, 0, bytes);
  return false;
}

uint32_t SettingsReader::Remaining() const {
  ResourceStream* stream = m_reader.GetStream();
  return !m_failed && stream ? stream->GetRemaining() : 0;
}

Color32 SettingsReader::Color(const char* field) { return Color32(U32(field)); }

mth::Vector3 SettingsReader::Vector3(const char* field) {
  mth::Vector3 v;
  for (int i = 0; i < 3; ++i) v[i] = F32(field);
  return v;
}

mth::Vector4 SettingsReader::Vector4(const char* field) {
  mth::Vector4 v;
  for (int i = 0; i < 4; ++i) v[i] = F32(field);
  return v;
}

uint32_t SettingsReader::RawWord(uint8_t bytes[4], const char* field) {
  // Read as single bytes so that the swap flag leaves their order alone.
  for (int i = 0; i < 4; ++i) Take(&bytes[i], 1, field);
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

void SettingsReader::Word(void* destination, const char* field) {
  uint32_t v = U32(field);
  std::memcpy(destination, &v, 4);
}

void SettingsReader::Skip(uint32_t bytes) {
  if (m_failed) return;
  ResourceStream* stream = m_reader.GetStream();
  if (!stream || bytes > 0x7FFFFFFFu || stream->GetRemaining() < bytes || !stream->Skip(static_cast<int32_t>(bytes)))
    m_failed = true;
}

void SettingsReader::DeferCurve(big::Key key, ColorCurve** holder) {
  if (key == big::InvalidKey || m_requestCount == kMaxRequests) return;
  m_requests[m_requestCount++] = {key, holder, nullptr};
}

void SettingsReader::DeferTexture(big::Key key, Texture** holder) {
  if (key == big::InvalidKey || m_requestCount == kMaxRequests) return;
  m_requests[m_requestCount++] = {key, nullptr, holder};
}

void SettingsReader::IssueRequests() {
  const uint32_t count = m_failed ? 0 : m_requestCount;
  for (uint32_t i = 0; i < count; ++i) {
    const Request& r = m_requests[i];
    if (r.texture) {
      zev::RequestTexture(r.key, r.texture);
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
