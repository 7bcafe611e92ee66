// Translators, schemes and the scheme repository.
#include "tollix/input/controllerscheme.h"

#include <cstddef>
#include <cstring>
#include <map>

#include "memstlallocator.h"
#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"
#include "tollix/memory/memdefaultallocator.h"

namespace Tollix {

namespace {

constexpr uint32_t kButtonCodes = ControllerScheme::NbButtonCodes;

// Axis and hat codes read the state's 32-bit words in order: the eight axes,
// then the four hats.
int32_t WordValue(const input::DIJOYSTATE& joystick, uint32_t code) {
  // The 12 words cover the bytes before rgbButtons, which the assert checks. The code must lie
  // between CODE_LX and CODE_LX + 11; callers test the range before the call.
  int32_t words[12];
  static_assert(offsetof(input::DIJOYSTATE, rgbButtons) == sizeof(words));
  std::memcpy(words, &joystick, sizeof(words));
  return words[code - ControllerScheme::CODE_LX];
}

// The state holds 32 buttons; codes above them (a file may name up to 127)
// read as released rather than past the end of the state.
uint8_t ButtonByte(const input::DIJOYSTATE& joystick, uint32_t code) {
  return code < sizeof(joystick.rgbButtons) ? joystick.rgbButtons[code] : 0;
}

bool CheckButtonCode(uint32_t code) {
  return TOLLIX_ASSERT_TEXT(static_cast<int>(code) >= 0 && static_cast<int>(code) < static_cast<int>(kButtonCodes),
                            "(int)bm >= 0 && (int)bm < Buttons", "Tollix::ButtonTranslator: Invalid Button Mapping");
}

bool IsAxisCode(uint32_t code) { return code >= ControllerScheme::CODE_LX && code <= ControllerScheme::CODE_SLIDER1; }

uint8_t Inverted(uint32_t value, bool invert) { return static_cast<uint8_t>(invert ? 255 - value : value); }

}  // namespace

// --- translators ---------------------------------------------------------------

void Translator::Release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes writes by other holders visible before the object is destroyed.
  if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
}

void Translator::Destroy() { MemDelete(this); }

void ButtonTranslator::Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) {
  if (!CheckButtonCode(code)) return;
  const uint8_t byte = ButtonByte(joystick, code);
  // A byte of 0x80 is a full press. Doubling it would give 256, which wraps to 0 in a byte, so it
  // is set to 255; 0x40 becomes 128.
  pad.SetButton(m_Button, byte == 0x80 ? 255 : static_cast<uint8_t>(byte * 2));
}

void ButtonTranslator::MarkCapabilities(GamePadCapabilities& capabilities) const {
  capabilities.SetButtonPresent(m_Button, true);
}

// Turns an axis into button pressure. Without m_Negative the whole range drives m_Positive; with
// it, each half of the axis drives its own button.
void ButtonAnalogInput::Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) {
  if (!TOLLIX_ASSERT_TEXT(IsAxisCode(code), "bm >= lX && bm <= rglSlider1", "Invalid Button Mapping")) return;
  const int32_t v = WordValue(joystick, code);
  if (v == 0) {
    pad.SetButton(m_Positive, 0);
    if (m_Negative != NONE) pad.SetButton(m_Negative, 0);
    return;
  }
  if (m_Negative == NONE) {  // the whole axis over 0..255
    uint32_t b;
    // The value is cut to its high byte and moved up by 128: -32768 gives 0, 16384 gives 64 + 128
    // = 192, and 32767 gives 255. Values outside 16 bits are clamped.
    if (v < -32768)
      b = 0;
    else if (v >= 32768)
      b = 255;
    else
      b = static_cast<uint32_t>((v >> 8) + 128) & 0xFF;
    pad.SetButton(m_Positive, Inverted(b, m_Invert));
    return;
  }
  if (v > 0) {
    // Half an axis is spread over 0..255: 16384 >> 7 is 128 and 32767 >> 7 is 255. Only the button
    // on this side of the centre is written.
    const uint32_t b = v > 32767 ? 255 : static_cast<uint32_t>(v >> 7);
    pad.SetButton(m_Positive, Inverted(b, m_Invert));
  } else {
    // -32768 is handled apart because 32768 >> 7 is 256, which no longer fits a byte; -16384 gives
    // 128.
    const uint32_t b = v <= -32768 ? 255 : static_cast<uint32_t>((-v) >> 7);
    pad.SetButton(m_Negative, Inverted(b, m_Invert));
  }
}

void ButtonAnalogInput::MarkCapabilities(GamePadCapabilities& capabilities) const {
  capabilities.SetButtonPresent(m_Positive, true);
  if (m_Negative != NONE) capabilities.SetButtonPresent(m_Negative, true);
}

void POVTranslator::Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) {
  if (!TOLLIX_ASSERT_TEXT(code >= ControllerScheme::CODE_POV0 && code <= ControllerScheme::CODE_POV3,
                          "(int)bm >= (int)rgdwPOV0 && (int)bm <= (int)rgdwPOV3",
                          "Tollix::POVTranslator: Invalid Mapping"))
    return;
  const int32_t v = WordValue(joystick, code);  // hundredths of a degree, negative when centred
  bool up = false, right = false, down = false, left = false;
  if (v >= 0) {
    // Two buttons are set only at the exact diagonals: 4500 sets up and right, 4501 right alone.
    // Up spans the wrap at 0, from 31501 through 4499.
    if (v < 4500 || v > 31500) {
      up = true;
    } else if (v == 4500) {
      up = right = true;
    } else if (v < 13500) {
      right = true;
    } else if (v == 13500) {
      right = down = true;
    } else if (v < 22500) {
      down = true;
    } else if (v == 22500) {
      down = left = true;
    } else if (v < 31500) {
      left = true;
    } else {
      up = left = true;
    }
  }
  // All four are written each time, so a direction that is no longer held, or a centred hat,
  // clears its buttons.
  pad.SetButton(m_Up, up ? 255 : 0);
  pad.SetButton(m_Right, right ? 255 : 0);
  pad.SetButton(m_Down, down ? 255 : 0);
  pad.SetButton(m_Left, left ? 255 : 0);
}

void POVTranslator::MarkCapabilities(GamePadCapabilities& capabilities) const {
  capabilities.SetButtonPresent(m_Up, true);
  capabilities.SetButtonPresent(m_Right, true);
  capabilities.SetButtonPresent(m_Down, true);
  capabilities.SetButtonPresent(m_Left, true);
}

bool POVTranslator::IsValid() const {
  constexpr uint32_t n = GamePadInterface::NbButtons;
  return m_Up < n && m_Right < n && m_Down < n && m_Left < n;
}

void StickButtonDirectionInput::Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) {
  if (!CheckButtonCode(code) || !TOLLIX_ASSERT(m_Stick < GamePadState::NbSticks)) return;
  // A full press, 0x80, gives 1.0. The step is added to the stick's present value, so buttons for
  // different directions combine and opposite ones cancel out.
  const float f = ButtonByte(joystick, code) / 128.0f;
  const GamePadVec2 current = pad.sticks[m_Stick];
  pad.SetStick(m_Stick, current.x + m_X * f, current.y + m_Y * f);
}

void StickButtonDirectionInput::MarkCapabilities(GamePadCapabilities& capabilities) const {
  capabilities.SetStick(m_Stick, true);
}

void StickInput::Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) {
  if (!TOLLIX_ASSERT_TEXT(IsAxisCode(code), "bm >= lX && bm <= rglSlider1", "Invalid Stick Mapping") ||
      !TOLLIX_ASSERT(m_Stick < GamePadState::NbSticks))
    return;
  // Scales -32768..32767 to -1.0 up to just under 1.0, so 16384 gives 0.5.
  float value = static_cast<float>(WordValue(joystick, code)) / 32768.0f;
  if (m_Invert) value = -value;
  // Starts from the present stick so that the other axis, fed by another code, keeps its value.
  GamePadVec2 stick = pad.sticks[m_Stick];
  (m_Axis == 0 ? stick.x : stick.y) = value;
  pad.SetStick(m_Stick, stick.x, stick.y);
}

void StickInput::MarkCapabilities(GamePadCapabilities& capabilities) const { capabilities.SetStick(m_Stick, true); }

// --- schemes -------------------------------------------------------------------

ControllerScheme::ControllerScheme(MemInterface* allocator)
    : m_Allocator(allocator), m_Capabilities(GamePadCapabilities::Empty()) {}

ControllerScheme::~ControllerScheme() {
  for (Translator*& t : m_Mappings) {
    if (t) t->Release();
    t = nullptr;
  }
}

ControllerScheme& ControllerScheme::operator=(const ControllerScheme& other) {
  if (this == &other) return *this;
  for (uint32_t code = 0; code < NbCodes; ++code) {
    // The translators are shared, not copied, so each one gains a reference. This scheme's
    // allocator and registered mark are left as they are.
    Translator* t = other.m_Mappings[code];
    if (t) t->AddRef();
    if (m_Mappings[code]) m_Mappings[code]->Release();
    m_Mappings[code] = t;
  }
  m_Capabilities = other.m_Capabilities;
  m_CapabilitiesDirty = other.m_CapabilitiesDirty;
  return *this;
}

bool ControllerScheme::SetMapping(uint32_t code, Translator* translator) {
  if (code > MAX_CODE) return false;
  // The new reference is taken first, because mapping the same translator again could otherwise
  // drop the last one and destroy it. A null translator clears the slot.
  if (translator) translator->AddRef();
  if (m_Mappings[code]) m_Mappings[code]->Release();
  m_Mappings[code] = translator;
  m_CapabilitiesDirty = 1;
  return true;
}

bool ControllerScheme::MapToButton(uint32_t code, uint32_t button) {
  // The button is tested here because GetButtonTranslator returns null out of range, and
  // SetMapping would take that as a request to clear the slot.
  if (code > MAX_CODE || button >= GamePadInterface::NbButtons) return false;
  return SetMapping(code, TOLLIX_GOBJ(ControllerSchemeRepository).GetButtonTranslator(button));
}

bool ControllerScheme::MapToPreset(uint32_t code, const char* presetName) {
  if (code > MAX_CODE) return false;
  Translator* preset = TOLLIX_GOBJ(ControllerSchemeRepository).FindPreset(presetName);
  return preset != nullptr && SetMapping(code, preset);
}

void ControllerScheme::Translate(const input::DIJOYSTATE& joystick, GamePadState& pad) {
  // Slots run in ascending code order and write to the same pad, so for a shared stick the order
  // counts: StickInput replaces an axis, while StickButtonDirectionInput adds to what is there.
  for (uint32_t code = 0; code < NbCodes; ++code)
    if (m_Mappings[code]) m_Mappings[code]->Translate(code, joystick, pad);
}

GamePadCapabilities& ControllerScheme::GetCapabilities() {
  // SetMapping only marks the capabilities as stale; they are rebuilt from the mapped translators
  // on the next request.
  if (m_CapabilitiesDirty) {
    m_Capabilities = GamePadCapabilities::Empty();
    for (Translator* t : m_Mappings)
      if (t) t->MarkCapabilities(m_Capabilities);
    m_CapabilitiesDirty = 0;
  }
  return m_Capabilities;
}

ControllerScheme* ControllerScheme::Clone() const {
  ControllerScheme* copy = MemNew<ControllerScheme>(m_Allocator, m_Allocator);
  if (copy) *copy = *this;
  return copy;
}

void ControllerScheme::Destroy(ControllerScheme* scheme) {
  if (scheme) MemDelete(scheme, scheme->GetAllocator());
}

// --- repository ----------------------------------------------------------------

namespace {

// Treats a String without a buffer as "", because strcmp needs a valid pointer.
struct NameLess {
  bool operator()(const String& a, const String& b) const {
    const Char* x = a.GetBuffer() ? a.GetBuffer()->Chars() : "";
    const Char* y = b.GetBuffer() ? b.GetBuffer()->Chars() : "";
    return std::strcmp(x, y) < 0;  // unsigned byte order
  }
};

template <class K, class V, class Less = std::less<K>>
using Map = std::map<K, V, Less, MemStlAllocator<std::pair<const K, V>>>;

// The order must follow the codes from CODE_LX up: the lookups in both directions use the index as
// the offset, so "Slider0" at index 6 is CODE_LX + 6.
const char* const kCodeNames[] = {"LeftXAxis", "LeftYAxis", "LeftZAxis", "RightXAxis", "RightYAxis", "RightZAxis",
                                  "Slider0",   "Slider1",   "POV0",      "POV1",       "POV2",       "POV3"};

}  // namespace

// Schemes are found in two steps, vendor first and then product. The product maps own their
// schemes, and each preset entry holds a reference.
struct ControllerSchemeRepository::Maps {
  struct ProductMap {
    ProductMap(ControllerSchemeRepository* r, uint16_t v, MemInterface* a)
        : repository(r),
          vendor(v),
          schemes(std::less<uint16_t>(), MemStlAllocator<std::pair<const uint16_t, ControllerScheme*>>(a)) {}
    ControllerSchemeRepository* repository;
    uint16_t vendor;
    ControllerScheme* defaultScheme = nullptr;  // the first scheme added for the vendor
    Map<uint16_t, ControllerScheme*> schemes;
  };

  explicit Maps(MemInterface* a)
      : vendors(std::less<uint16_t>(), MemStlAllocator<std::pair<const uint16_t, ProductMap*>>(a)),
        presets(NameLess(), MemStlAllocator<std::pair<const String, Translator*>>(a)) {}

  Map<uint16_t, ProductMap*> vendors;
  Map<String, Translator*, NameLess> presets;
};

ControllerSchemeRepository::ControllerSchemeRepository() : m_Allocator(GetDefaultAllocator()) {
  m_Maps = MemNew<Maps>(m_Allocator, m_Allocator);
  for (uint32_t i = 0; i < GamePadInterface::NbButtons; ++i) {
    m_ButtonTranslators[i] = MemNew<ButtonTranslator>(m_Allocator, i);
    // Schemes share these translators; the repository's own reference keeps one alive when the
    // last scheme using it goes.
    if (m_ButtonTranslators[i]) m_ButtonTranslators[i]->AddRef();
  }
}

ControllerSchemeRepository::~ControllerSchemeRepository() {
  if (m_Maps) {
    for (auto& vendor : m_Maps->vendors) {
      // defaultScheme points to one of these schemes and so needs no destroy of its own; a second
      // one would free it twice.
      for (auto& product : vendor.second->schemes) ControllerScheme::Destroy(product.second);
      MemDelete(vendor.second, m_Allocator);
    }
    m_Maps->vendors.clear();
    for (auto& preset : m_Maps->presets) preset.second->Release();
    m_Maps->presets.clear();
    MemDelete(m_Maps, m_Allocator);
    m_Maps = nullptr;
  }
  m_DefaultScheme = nullptr;
  for (Translator*& t : m_ButtonTranslators) {
    if (t) t->Release();
    t = nullptr;
  }
}

ControllerScheme* ControllerSchemeRepository::CreateScheme() {
  return MemNew<ControllerScheme>(m_Allocator, m_Allocator);
}

bool ControllerSchemeRepository::RegisterPreset(const char* name, Translator* translator) {
  if (!TOLLIX_ASSERT(name != nullptr && translator != nullptr) || m_Maps == nullptr) return false;
  String key(name);
  // Keys are stored in lower case, so names differing only in case clash; the first registration
  // stays and a later one returns false without taking a reference.
  key.MakeLower();
  if (m_Maps->presets.count(key) != 0) return false;
  m_Maps->presets.emplace(key, translator);
  translator->AddRef();
  return true;
}

Translator* ControllerSchemeRepository::FindPreset(const char* name) const {
  if (name == nullptr || m_Maps == nullptr) return nullptr;
  String key(name);
  key.MakeLower();
  auto it = m_Maps->presets.find(key);
  return it == m_Maps->presets.end() ? nullptr : it->second;
}

Translator* ControllerSchemeRepository::GetButtonTranslator(uint32_t button) const {
  return button < GamePadInterface::NbButtons ? m_ButtonTranslators[button] : nullptr;
}

// Takes ownership of the scheme: it is destroyed when another replaces it or when the repository
// goes.
void ControllerSchemeRepository::AddScheme(uint16_t vendor, uint16_t product, ControllerScheme* scheme) {
  if (scheme == nullptr || m_Maps == nullptr) return;
  auto it = m_Maps->vendors.find(vendor);
  if (it == m_Maps->vendors.end()) {
    Maps::ProductMap* map = MemNew<Maps::ProductMap>(m_Allocator, this, vendor, m_Allocator);
    if (map == nullptr) return;
    it = m_Maps->vendors.emplace(vendor, map).first;
    TOLLIX_ASSERT_TEXT(it != m_Maps->vendors.end(), "it != m_SchemeMap.End()", "");
  }
  Maps::ProductMap* map = it->second;
  // A scheme already in a map has an owner, and sharing it between two entries would destroy it
  // twice, so a clone goes in. Adding it again under its own pair stores the clone and destroys
  // the scheme passed in, so the caller must not use that pointer afterwards.
  if (scheme->IsRegistered()) {
    scheme = scheme->Clone();
    if (scheme == nullptr) return;
  }
  scheme->SetRegistered(true);
  if (map->defaultScheme == nullptr) map->defaultScheme = scheme;
  auto stored = map->schemes.find(product);
  if (stored == map->schemes.end()) {
    map->schemes.emplace(product, scheme);
    return;
  }
  ControllerScheme* old = stored->second;
  stored->second = scheme;
  // The replaced scheme may be a default; the new one takes its place there
  // instead of leaving a pointer to a destroyed scheme.
  if (map->defaultScheme == old) map->defaultScheme = scheme;
  if (m_DefaultScheme == old) m_DefaultScheme = scheme;
  // Comes last, once no map entry or default refers to the old scheme.
  ControllerScheme::Destroy(old);
}

ControllerScheme* ControllerSchemeRepository::FindScheme(uint16_t vendor, uint16_t product) {
  if (m_Maps == nullptr) return nullptr;
  auto it = m_Maps->vendors.find(vendor);
  if (it != m_Maps->vendors.end()) {
    auto stored = it->second->schemes.find(product);
    if (stored != it->second->schemes.end()) return stored->second;
  }
  // The listener hears of a pair with no scheme of its own. The vendor lookup is not repeated
  // afterwards, so if the listener adds the first scheme for a new vendor, this call still returns
  // m_DefaultScheme.
  if (!m_UnknownListener.IsEmpty()) m_UnknownListener(vendor, product);
  return it != m_Maps->vendors.end() ? it->second->defaultScheme : m_DefaultScheme;
}

// Ignores case and wants the full name: "pov0" gives CODE_LX + 8, while "POV" fails. A result of 0
// means no match.
uint32_t ControllerSchemeRepository::CodeFromName(const char* name) {
  if (name == nullptr) return 0;
  for (uint32_t i = 0; i < 12; ++i) {
    const char* a = name;
    const char* b = kCodeNames[i];
    while (*a && *b && Str::ToLowerChar(*a) == Str::ToLowerChar(*b)) ++a, ++b;
    if (*a == 0 && *b == 0) return ControllerScheme::CODE_LX + i;
  }
  return 0;
}

const char* ControllerSchemeRepository::NameFromCode(uint32_t code) {
  return code >= ControllerScheme::CODE_LX && code <= ControllerScheme::MAX_CODE
             ? kCodeNames[code - ControllerScheme::CODE_LX]
             : nullptr;
}

}  // namespace Tollix
