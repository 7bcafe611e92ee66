#pragma once
// The stored forms of the movie modifier for tests and the demo data: its
// payload (what follows the common modifier header) in the current form
// (versions 5 to 8, movie-set and single-player modes) and the old one
// (versions 0 to 4), and the key-to-file-name table. Header only.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct PlxDesc {
  uint32_t flags = 0x115;
  uint16_t playerCount = 1;
  uint16_t groupId = 0;
};

struct PlxMovie {
  uint32_t key = 0;
  uint32_t flags = 0x71;
  uint32_t parameter = 256;  // written under flag 0x20
};

struct PlxPlayer {
  std::string name;
  PlxDesc desc;
  uint32_t movieKey = 0;    // 0: none
  uint32_t textureKey = 0;  // written under flag 0x08
  uint16_t viewport = 0;              // written from version 5
  uint8_t stepLimit = 0;              // written under flag 0x40
};

struct PlxSetSpec {
  std::vector<PlxMovie> movies;
  std::vector<PlxDesc> groups;
  std::vector<PlxPlayer> players;
  uint32_t logLevel = 0;
};

inline void WritePlxDesc(ResourceFileWriter& w, const PlxDesc& d) { w.U32(d.flags).U16(d.playerCount).U16(d.groupId); }

// Mode 1 in the current form.
inline std::vector<uint8_t> WritePlxMovieSet(const PlxSetSpec& s, uint32_t version, bool bigEndian = false) {
  ResourceFileWriter w(0, 0, bigEndian);
  const uint8_t mode = 1;
  w.Bytes(&mode, 1);
  w.U32(uint32_t(s.movies.size())).U32(uint32_t(s.groups.size())).U32(uint32_t(s.players.size()));
  for (const PlxMovie& m : s.movies) {
    w.U32(m.key).U32(m.flags);
    if (m.flags & 0x20) w.U32(m.parameter);
  }
  for (const PlxDesc& g : s.groups) WritePlxDesc(w, g);
  for (const PlxPlayer& p : s.players) {
    w.U32(uint32_t(p.name.size())).Bytes(p.name.data(), p.name.size());
    WritePlxDesc(w, p.desc);
    w.U32(p.movieKey);
    if (p.desc.flags & 0x08) w.U32(p.textureKey);
    if (version > 4) w.U16(p.viewport);
    if (p.desc.flags & 0x40) w.Bytes(&p.stepLimit, 1);
  }
  w.U32(s.logLevel);
  return w.Payload();
}

// The surface of a single-player modifier's projector: a word, a visual
// key, and for the invalid key (0) the panel's width and height.
struct PlxSurface {
  uint32_t word = 0;
  uint32_t visualKey = 0;
  float width = 2.0f, height = 2.0f;
};

// Mode 2 in the current form: group, movie key, the projector's surface,
// the log level.
inline std::vector<uint8_t> WritePlxSinglePlayer(uint32_t groupId, uint32_t movieKey, const PlxSurface& surface,
                                                 uint32_t logLevel = 0, bool bigEndian = false) {
  ResourceFileWriter w(0, 0, bigEndian);
  const uint8_t mode = 2;
  w.Bytes(&mode, 1).U32(groupId).U32(movieKey).U32(surface.word).U32(surface.visualKey);
  if (surface.visualKey == 0) w.F32(surface.width).F32(surface.height);
  w.U32(logLevel);
  return w.Payload();
}

struct PlxOldMovie {
  uint32_t key = 0;
  uint32_t active = 1, background = 0, renderThread = 1, restart = 0;
};

// The old form (versions 0 to 4; a file of a version above 8 is written
// as 2). ownerKey is written for a modifier with an owner; a null key
// brings two unused words behind it.
inline std::vector<uint8_t> WritePlxOld(const std::vector<PlxOldMovie>& movies, uint32_t version, bool withOwner,
                                        uint32_t ownerKey, uint32_t activateAll, bool bigEndian = false) {
  const uint32_t v = version > 8 ? 2 : version;
  ResourceFileWriter w(0, 0, bigEndian);
  w.U32(uint32_t(movies.size()));
  for (const PlxOldMovie& m : movies) {
    w.U32(m.key).U32(m.active).U32(m.background);
    if (v >= 3) w.U32(m.renderThread);
    if (v >= 4) w.U32(m.restart);
  }
  if (withOwner) {
    w.U32(ownerKey);
    if (ownerKey == 0) w.U32(0xDEAD).U32(0xBEEF);  // no key: two unused words
  }
  if (v >= 2) w.U32(activateAll);
  return w.Payload();
}

struct PlxKeyFileName {
  std::string name;
  uint32_t key;
};

// The key-to-file-name table's payload: a count, then 260 bytes of name
// and the key per entry.
inline std::vector<uint8_t> WritePlxKeyFileNames(const std::vector<PlxKeyFileName>& entries, bool bigEndian = false) {
  ResourceFileWriter w(0, 0, bigEndian);
  w.U32(uint32_t(entries.size()));
  for (const PlxKeyFileName& e : entries) {
    char name[260] = {};
    std::memcpy(name, e.name.data(), e.name.size() < 259 ? e.name.size() : 259);
    w.Bytes(name, sizeof(name)).U32(e.key);
  }
  return w.Payload();
}

}  // namespace testsupport
