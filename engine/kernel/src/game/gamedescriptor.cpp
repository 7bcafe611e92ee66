/*
 * Holds the list of selectable games and picks one by a key at the start of a text.
 * GameDescriptorList creates and owns one descriptor for each game, and each descriptor carries an
 * index, a display name, a key and a project constant. APP_SelectProject walks the global list and
 * marks the first match as selected.
 */
#include "kernel/game/gamedescriptor.h"

#include <cstring>

#include "kernel/mem/new.h"
#include "tollix/string/str.h"

// While this is null, APP_SelectProject selects nothing and returns 0.
GameDescriptorList* g_pGameDescriptorList = nullptr;

namespace {

class TarskGameDescriptor final : public GameDescriptor {
 public:
  TarskGameDescriptor() : GameDescriptor(0, "Default Tarsk Game") {}
  const char* GetKey() const override { return "TarskGame"; }
  uint32_t GetProjectConstant() const override { return 0xF00000; }
};

class FlumbitsDescriptor final : public GameDescriptor {
 public:
  FlumbitsDescriptor() : GameDescriptor(1, "Flumbits Adventure") {}
  const char* GetKey() const override { return "Flumbits"; }
  uint32_t GetProjectConstant() const override { return 0x300000; }
};

// Compares at most n characters, ignoring case. A b that ends early differs at its terminator, so
// the loop does not run past it. With n set to the key's length this is a prefix test:
// "flumbits_x" matches "Flumbits" at n = 8.
bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Tollix::Str::ToUpperChar(a[i]) != Tollix::Str::ToUpperChar(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

}  // namespace

GameDescriptor::GameDescriptor(int32_t index, const char* name) : m_Index(index) {
  Tollix::Str::Copy(m_Name, name, sizeof(m_Name));
}

GameDescriptorList::GameDescriptorList() {
  m_Descriptors.Init(sizeof(GameDescriptor*), 2, false);
  // The order here follows the indices 0 and 1 given in the constructors. A descriptor that could
  // not be allocated is left out of the list.
  GameDescriptor* descriptors[2] = {mem::New<TarskGameDescriptor>(), mem::New<FlumbitsDescriptor>()};
  for (GameDescriptor* d : descriptors)
    if (d) m_Descriptors.Add(&d);
}

GameDescriptorList::~GameDescriptorList() {
  for (uint32_t i = 0; i < m_Descriptors.GetCount(); ++i) mem::Delete(*static_cast<GameDescriptor**>(m_Descriptors.GetAt(i)));
  m_Descriptors.Free();
}

const GameDescriptor* GameDescriptorList::Get(int32_t i) const {
  // Negative values are refused before the cast, which would turn them into large unsigned
  // numbers.
  if (i < 0 || static_cast<uint32_t>(i) >= m_Descriptors.GetCount()) return nullptr;
  return *static_cast<GameDescriptor**>(m_Descriptors.GetAt(static_cast<uint32_t>(i)));
}

const char* GameDescriptorList::GetKey(int32_t i) const {
  const GameDescriptor* d = Get(i);
  return d ? d->GetKey() : nullptr;
}

// Returns the length of the matched key, so the caller can step over it in the text; 0 means that
// no game was selected.
uint32_t APP_SelectProject(const char* text) {
  GameDescriptorList* list = g_pGameDescriptorList;
  if (!list || !text) return 0;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const char* key = list->GetKey(static_cast<int32_t>(i));
    const size_t length = std::strlen(key);
    if (EqualNoCase(key, text, length)) {
      list->Select(static_cast<int32_t>(i));
      return static_cast<uint32_t>(length);
    }
  }
  return 0;
}
