// Fonts the host supplies by name (the exporter's tags 251-253): the
// request, the definition from the host's glyph data, and the requests
// that wait while the host loads their fonts.
#include <cstring>

#include "plyx/classes/text/textrecords.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {

// A host font defined under an id (bytes: the movie's copy of its glyph
// data, null when the font came for a definition of the movie's own), or a
// request waiting for the host.
struct SpriteInstance::HostFontRecord {
  HostFontRecord* next;
  void* handle;
  uint8_t* bytes;
  const char* style;  // in the movie bytes, or null
  uint16_t id;
  uint8_t tag;
  int8_t styleOverride;  // bold bit 0, italic bit 1; -1: the font's own
};

namespace {

constexpr uint8_t kFontBold = 0x01;
constexpr uint8_t kFontItalic = 0x02;

}  // namespace

SpriteInstance::HostFontRecord* SpriteInstance::FindHostFontRecord(uint16_t id) const {
  for (HostFontRecord* r = hostFonts_; r; r = r->next)
    if (r->id == id) return r;
  return nullptr;
}

void* SpriteInstance::HostFont(uint16_t id) const {
  const HostFontRecord* r = FindHostFontRecord(id);
  return r ? r->handle : nullptr;
}

uint32_t SpriteInstance::PendingFontCount() const {
  uint32_t n = 0;
  for (const HostFontRecord* r = pendingFonts_; r; r = r->next) ++n;
  return n;
}

void SpriteInstance::ReadHostFontTag(int32_t code) {
  HostContext* host = player_->GetHostContext();
  const uint16_t id = reader_.ReadU16();
  if (reader_.overrun) return;
  if (HostFont(id)) return;  // a font of this id already came from the host
  const char* name = reader_.ReadText();
  if (reader_.overrun || !name) return;
  if (code == 253) {
    // A font of the movie's own gets its host twin; else the name is
    // requested without a style.
    if (FindCharacter(id)) {
      void* font = *name ? PlyxPort::HostFontByName(host, name, this) : nullptr;
      if (!font) return;
      auto* record = static_cast<HostFontRecord*>(MemContext::Alloc(player_->Context(), sizeof(HostFontRecord)));
      if (!record) {
        PlyxPort::HostReleaseFont(host, font);
        return;
      }
      *record = HostFontRecord{hostFonts_, font, nullptr, nullptr, id, 253, -1};
      hostFonts_ = record;
      return;
    }
    if (*name) RequestHostFont(id, name, code, nullptr, false, false);
    return;
  }
  const char* style = nullptr;
  bool bold = false, italic = false;
  if (code == 251) {
    style = reader_.ReadText();
    const uint8_t styleBits = reader_.ReadU8();
    if (reader_.overrun || !style) return;
    bold = (styleBits & 0x80) != 0;
    italic = (styleBits & 0x40) != 0;
  }
  if (const char* language = player_->LanguageCode()) {
    // The pair of the player's language names the font; without one no
    // font is defined. Each pair takes at least its two terminators.
    const int32_t pairs = reader_.ReadU16();
    if (reader_.overrun || static_cast<int64_t>(pairs) * 2 > reader_.Left()) return;
    const char* chosen = nullptr;
    for (int32_t i = 0; i < pairs; ++i) {
      const char* code2 = reader_.ReadText();
      const char* font = reader_.ReadText();
      if (reader_.overrun || !code2 || !font) return;
      if (!chosen && PlyxStr::CompareNoCase(code2, language) == 0) chosen = font;
    }
    if (!chosen) return;
    name = chosen;
  }
  if (*name) RequestHostFont(id, name, code, style, bold, italic);
}

void SpriteInstance::RequestHostFont(uint16_t id, const char* name, int32_t tag, const char* style, bool bold,
                                     bool italic) {
  HostContext* host = player_->GetHostContext();
  void* font = PlyxPort::HostFontByName(host, name, this);
  if (!font) return;
  const int32_t styleOverride = tag == 251 ? (bold ? kFontBold : 0) | (italic ? kFontItalic : 0) : -1;
  switch (PlyxPort::HostFontStatus(host, font)) {
    case 2:
      DefineHostFont(id, font, styleOverride);
      return;
    case 1: {
      auto* record = static_cast<HostFontRecord*>(MemContext::Alloc(player_->Context(), sizeof(HostFontRecord)));
      if (!record) break;
      *record = HostFontRecord{pendingFonts_, font, nullptr, style, id, static_cast<uint8_t>(tag),
                               static_cast<int8_t>(styleOverride)};
      pendingFonts_ = record;
      return;
    }
    default:
      break;
  }
  PlyxPort::HostReleaseFont(host, font);
}

bool SpriteInstance::DefineHostFont(uint16_t id, void* font, int32_t styleOverride) {
  HostContext* host = player_->GetHostContext();
  if (HostFont(id)) {
    PlyxPort::HostReleaseFont(host, font);
    return false;
  }
  CharacterDef* existing = FindCharacter(id);
  int32_t size = 0;
  const uint8_t* data = existing ? nullptr : PlyxPort::HostFontData(host, font, &size);
  FontView view;
  // The glyph data is checked whole, as a movie's own font is.
  if (!existing && (!data || size < 4 || !ReadFontView(75, data, size, &view))) {
    PlyxPort::HostReleaseFont(host, font);
    return false;
  }
  auto* record = static_cast<HostFontRecord*>(MemContext::Alloc(player_->Context(), sizeof(HostFontRecord)));
  uint8_t* copy = existing ? nullptr : static_cast<uint8_t*>(MemContext::Alloc(player_->Context(), static_cast<size_t>(size)));
  if (!record || (!existing && !copy)) {
    PlyxMem::FreeEntry(record);
    PlyxMem::FreeEntry(copy);
    PlyxPort::HostReleaseFont(host, font);
    return false;
  }
  *record = HostFontRecord{hostFonts_, font, copy, nullptr, id, 75, static_cast<int8_t>(styleOverride)};
  hostFonts_ = record;
  if (existing) return true;  // the movie's own definition stays, with its host font
  std::memcpy(copy, data, static_cast<size_t>(size));
  if (styleOverride >= 0)
    copy[0] = static_cast<uint8_t>((copy[0] & ~(kFontBold | kFontItalic)) | styleOverride);
  // The copy is read as a DefineFont3 body under the id.
  const TagReader saved = reader_;
  reader_.Init();
  reader_.data = copy;
  reader_.upperLimit = size;
  reader_.tagStart = 0;
  reader_.tagEnd = size;
  reader_.tagCode = 75;
  reader_.owner = this;
  CharacterDef* def = DefineCharacter(id);
  if (def) {
    def->kind = kCharFont;
    ReadFont(def);
  }
  reader_ = saved;
  return def != nullptr;
}

void SpriteInstance::CompletePendingFonts() {
  HostContext* host = player_->GetHostContext();
  HostFontRecord* list = pendingFonts_;
  pendingFonts_ = nullptr;
  while (list) {
    HostFontRecord* next = list->next;
    if (PlyxPort::HostFontStatus(host, list->handle) == 2)
      DefineHostFont(list->id, list->handle, list->styleOverride);
    else
      PlyxPort::HostReleaseFont(host, list->handle);
    PlyxMem::FreeEntry(list);
    list = next;
  }
}

void SpriteInstance::ReleaseHostFonts() {
  HostContext* host = player_->GetHostContext();
  for (HostFontRecord** list : {&hostFonts_, &pendingFonts_}) {
    while (HostFontRecord* r = *list) {
      *list = r->next;
      PlyxPort::HostReleaseFont(host, r->handle);
      if (r->bytes) PlyxMem::FreeEntry(r->bytes);
      PlyxMem::FreeEntry(r);
    }
  }
}

}  // namespace plyx
