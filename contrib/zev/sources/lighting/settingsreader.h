#pragma once
// The checked reads of the settings payloads, and the resources they name.
//
// Resources named by key are not requested while the payload is read: the
// reader collects them and IssueRequests() asks for them only once the whole
// payload was read, so a payload that turns out damaged leaves no request
// pointing into a record that is about to be reset.
#include <cstdint>

#include "core/base/checkedreader.h"
#include "kernel/big/key.h"

class ColorCurve;
class Texture;
namespace zev {
class TextureSourceInterface;
}

class SettingsReader : public CheckedReader {
 public:
  // Deferred textures are requested from the source given (none: the
  // holders stay as they are).
  explicit SettingsReader(StreamReader& reader, zev::TextureSourceInterface* textures = nullptr)
      : CheckedReader(reader), mp_Textures(textures) {}
  zev::TextureSourceInterface* Textures() const { return mp_Textures; }

  // Keys equal to the invalid key are ignored: the holder stays as it was.
  void DeferCurve(big::Key key, ColorCurve** holder);
  void DeferTexture(big::Key key, Texture** holder);
  // Requests every collected key; without a successful read, drops them.
  void IssueRequests();

  static constexpr uint32_t kMaxRequests = 16;

 private:
  struct Request {
    big::Key key;
    ColorCurve** curve;
    Texture** texture;
  };

  zev::TextureSourceInterface* mp_Textures;
  uint32_t m_requestCount = 0;
  Request m_requests[kMaxRequests] = {};
};
