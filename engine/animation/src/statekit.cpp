// State kits: reader, lookup and release.
#include "animation/statekit.h"

#include <cstring>
#include <new>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

uint32_t KitRemaining(const ResourceStream* stream) { return stream ? stream->GetRemaining() : 0; }

bool KitSkip(ResourceStream* stream, uint32_t bytes) {
  return bytes <= KitRemaining(stream) && (bytes == 0 || stream->Skip(static_cast<int32_t>(bytes)));
}

// Walks the states' layout without keeping anything: name size, text,
// the value (header version 1 on) and the play-list key of each state.
bool KitLayoutFits(StreamReader& reader, uint32_t count, uint32_t version) {
  ResourceStream* stream = reader.GetStream();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameSize = 0, textSize = 0;
    if (reader.Read32(&nameSize, "nameSize") != 4 || reader.Read32(&textSize, "name") != 4) return false;
    if (!KitSkip(stream, textSize)) return false;
    if (!KitSkip(stream, (version != 0 ? 8u : 4u))) return false;
  }
  return true;
}

}  // namespace

StateKit::~StateKit() {
  for (StateKitEntry* state : m_States) {
    if (!state) continue;
    state->Release();
    delete state;
  }
  m_States.clear();
}

bool StateKit::Read(ResourceStream* stream) {
  StreamReader reader(stream, false);
  return Read(reader);
}

bool StateKit::Read(StreamReader& reader) {
  ResourceStream* stream = reader.GetStream();
  if (!stream || !m_States.empty()) return false;
  big::FileHeader header;
  if (header.Read(reader) == 0) return false;
  uint32_t reference = 0, count = 0;
  // The reference word is kept as stored, whatever the byte order.
  if (stream->Read(&reference, 4, "reference") != 4 || reader.Read32(&count, "count") != 4) return false;
  // Every state takes at least its name size, text length and key.
  if (uint64_t{count} * 12 > KitRemaining(stream)) return false;
  const uint32_t start = stream->Tell();
  if (!KitLayoutFits(reader, count, header.GetVersion()) || !stream->Seek(start)) return false;
  std::vector<StateKitEntry*> states;
  states.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto* state = new (std::nothrow) StateKitEntry{};
    if (!state) break;
    states.push_back(state);
    state->mp_Owner = this;
    // The layout was checked: only a failed allocation can stop a state.
    if (!state->Read(reader, header)) break;
  }
  m_States.swap(states);
  return m_States.size() == count;
}

void* StateKit::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!key || !files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  auto* kit = new (std::nothrow) StateKit;
  if (kit && !kit->Read(stream)) {
    delete kit;
    kit = nullptr;
  }
  files->CloseFile(stream);
  return kit;
}

void StateKit::Release(StateKit* kit) {
  loa::Interface* preloader = loa::g_pInterface;
  if (kit && (!preloader || preloader->Release(kit))) delete kit;
}

const StateKitEntry* StateKit::FindState(const char* name) const {
  if (!name) return nullptr;
  for (const StateKitEntry* state : m_States)
    if (state && state->mp_Name && std::strcmp(state->mp_Name, name) == 0) return state;
  return nullptr;
}

}  // namespace anim
