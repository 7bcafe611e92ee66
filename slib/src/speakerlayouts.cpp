/*
 * Turns a pan position into levels for the output slots of a channel mode, and keeps the set of
 * layouts that do so. Levels are hundredths of a decibel, 0 for full and -10000 for silence, so
 * gains combine by adding. SpeakerLayout::Pan looks levels up in tables built on first use and
 * stores them through the slot map copied in by SetMode. SpeakerLayouts needs Init before
 * Configure or UpdateOutputs can act, and SetSwitchCurve belongs after Init, which starts by
 * dropping any curve already held.
 */
#include "slib/speakerlayouts.h"

#include <cmath>

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/mem/new.h"
#include "kernel/services/storage.h"
#include "slib/levels.h"

namespace slib {

namespace {

int32_t RoundAwayFromZero(double value) { return static_cast<int32_t>(value < 0.0 ? value - 0.5 : value + 0.5); }

struct ModeRecord {
  uint32_t channels;
  uint32_t slots[kPanPositions];
};
constexpr uint32_t N = kSlotNone;
// Rows are indexed by the mode constants, so both must keep the same order. Quad skips position 2,
// the centre, and its back pair still uses slots 3 and 4.
constexpr ModeRecord kModes[] = {
    {0, {N, N, N, N, N, N, N, N}},  // none
    {1, {0, N, N, N, N, N, N, N}},  // mono
    {2, {0, 1, N, N, N, N, N, N}},  // stereo
    {4, {0, 1, N, 3, 4, N, N, N}},  // quad
    {5, {0, 1, 2, 3, 4, N, N, N}},  // five channels
    {7, {0, 1, 2, 3, 4, 5, 6, N}},  // seven channels
};
constexpr uint32_t kModeCount = sizeof(kModes) / sizeof(kModes[0]);

// The factor 1000 treats the fraction as power: at each point of a pan the fractions add up to 1,
// which keeps the total power constant.
struct PanTables {
  int32_t two[256];
  int32_t side[256];
  int32_t centre[256];
  PanTables() {
    for (uint32_t i = 0; i < 255; ++i) two[i] = RoundAwayFromZero(1000.0 * std::log10(1.0 - i / 255.0));
    two[255] = -10000;
    for (uint32_t i = 0; i < 256; ++i) side[i] = i < 127 ? RoundAwayFromZero(1000.0 * std::log10(1.0 - i / 127.0)) : -10000;
    centre[0] = -10000;
    for (uint32_t i = 1; i <= 127; ++i) centre[i] = RoundAwayFromZero(1000.0 * std::log10(i / 127.0));
    // Copies entries filled by the loop above, so it must come after it: 128 takes the 0 of entry
    // 127, and 255 takes the -10000 of entry 0.
    for (uint32_t i = 128; i < 256; ++i) centre[i] = centre[255 - i];
  }
};

const PanTables& LayoutTables() {
  static const PanTables tables;
  return tables;
}

// Position in a 256-point table: the index (0 .. 254) and the fraction
// towards the next entry.
void PanPoint(float x, int32_t* index, float* fraction) {
  const float a = (x + 1.0f) * 0.5f * 255.0f;
  int32_t i = RoundAwayFromZero(static_cast<double>(a) - 0.5);
  if (i < 0) i = 0;
  // The cap keeps index + 1 inside the table: x = 1 gives a = 255, returned as index 254 with
  // fraction 1.
  if (i > 254) i = 254;
  float f = a - static_cast<float>(i);
  if (f < 0.0f) f = 0.0f;
  if (f > 1.0f) f = 1.0f;
  *index = i;
  *fraction = f;
}

int32_t Rising(const int32_t* t, int32_t i, float f) { return RoundAwayFromZero(t[i] + (t[i + 1] - t[i]) * static_cast<double>(f)); }
// Reads the table at 255 minus the position, that is entry 254 - i plus 1 - f, so one falling
// curve serves both ends of a pan.
int32_t Mirrored(const int32_t* t, int32_t i, float f) {
  return RoundAwayFromZero(t[254 - i] + (t[255 - i] - t[254 - i]) * (1.0 - static_cast<double>(f)));
}

}  // namespace

uint32_t ModeChannelCount(uint32_t mode) { return mode < kModeCount ? kModes[mode].channels : 0; }

const int32_t* GetPanTable2() { return LayoutTables().two; }
const int32_t* GetPanTableSide() { return LayoutTables().side; }
const int32_t* GetPanTableCentre() { return LayoutTables().centre; }

// At x = 0 both levels lie halfway between entries -299 and -303 and come out at -301; at x = -1
// first is 0 and second -10000.
void Pan2(float x, int32_t* first, int32_t* second) {
  int32_t i;
  float f;
  PanPoint(x, &i, &f);
  *first = Rising(LayoutTables().two, i, f);
  *second = Mirrored(LayoutTables().two, i, f);
}

// At x = 0 the centre takes everything: it gets 0 and both outer levels get -10000.
void Pan3(float x, int32_t* first, int32_t* centre, int32_t* third) {
  int32_t i;
  float f;
  PanPoint(x, &i, &f);
  *first = Rising(LayoutTables().side, i, f);
  *centre = Rising(LayoutTables().centre, i, f);
  *third = Mirrored(LayoutTables().side, i, f);
}

void SpeakerLayout::SetMode(uint32_t mode) {
  if (mode >= kModeCount) return;
  m_Mode = mode;
  for (uint32_t p = 0; p < kPanPositions; ++p) m_Slots[p] = kModes[mode].slots[p];
}

bool SpeakerLayout::SetModeIfAllowed(uint32_t mode) {
  if (m_MaxChannels < ModeChannelCount(mode)) return false;
  SetMode(mode);
  return true;
}

// Writes only the slots the mode routes, and nothing when disabled or in kModeNone, so the caller
// must have filled levels beforehand.
void SpeakerLayout::Pan(int32_t (&levels)[kPanPositions], float x, float y) const {
  if (m_Disabled) return;
  if (m_Mode == kModeNone || m_Mode >= kModeCount) return;
  int32_t p[kPanPositions] = {-10000, -10000, -10000, -10000, -10000, -10000, -10000, -10000};
  if (m_Mode == kModeMono) {
    p[0] = 0;
  } else if (m_Mode == kModeStereo) {
    Pan2(x, &p[0], &p[1]);
  } else {
    // Front row across x (three-way with a centre from five channels up),
    // back and side rows across x two-way; the rows' levels across y.
    int32_t l, c = -10000, r, l2, r2, back, side = -10000, front;
    // Needed in each mode that reaches this branch: the back and side rows have no centre, and
    // quad uses the pair for its front row too.
    Pan2(x, &l2, &r2);
    if (m_Mode == kModeQuad) {
      l = l2;
      r = r2;
    } else {
      Pan3(x, &l, &c, &r);
    }
    if (m_Mode == kModeSeven)
      Pan3(y, &back, &side, &front);
    else
      Pan2(y, &back, &front);
    // Row level plus column level multiplies the two gains: quad at x = 0, y = 0 gives -301 + -301
    // = -602 in each corner.
    p[0] = front + l;
    p[1] = front + r;
    p[2] = front + c;
    p[3] = back + l2;
    p[4] = back + r2;
    p[5] = side + l2;
    p[6] = side + r2;
  }
  // Every position the mode routes is stored; the others have no slot.
  // (Counting positions by the mode's channel count would drop quad's back
  // right, position 4, which feeds slot 4 of a four-channel mode.)
  for (uint32_t i = 0; i < kPanPositions; ++i)
    if (m_Slots[i] < kPanPositions) levels[m_Slots[i]] = p[i];
}

bool SpeakerLayouts::Init() {
  Destroy();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return false;
  m_pLayouts = static_cast<SpeakerLayout**>(allocator->Alloc(sizeof(SpeakerLayout*) * kLayoutCount));
  if (!m_pLayouts) return false;
  struct Initial {
    uint32_t output, maxChannels, mode, disabled;
  } const initial[kLayoutCount] = {{0, 8, kModeStereo, 0}, {0, 1, kModeMono, 1}, {1, 2, kModeStereo, 0},
                                   {2, 2, kModeStereo, 0}, {3, 1, kModeMono, 0}, {4, 1, kModeMono, 0}};
  for (uint32_t i = 0; i < kLayoutCount; ++i) {
    m_pLayouts[i] = mem::New<SpeakerLayout>();
    // A failed entry is stored as null and the loop goes on, because Destroy walks the whole array
    // and must find each pointer written.
    if (!m_pLayouts[i]) continue;
    m_pLayouts[i]->m_OutputNumber = initial[i].output;
    m_pLayouts[i]->m_MaxChannels = initial[i].maxChannels;
    m_pLayouts[i]->m_Disabled = initial[i].disabled;
    m_pLayouts[i]->SetMode(initial[i].mode);
  }
  for (uint32_t i = 0; i < kLayoutCount; ++i)
    if (!m_pLayouts[i]) {
      Destroy();
      return false;
    }
  return true;
}

// Counts of 3, 6 and 8 include a low-frequency channel that the main mode leaves out: 6 gives
// kModeFive for the main layout.
void SpeakerLayouts::Configure(uint32_t channels) {
  SpeakerLayout* main = Get(kMain);
  SpeakerLayout* low = Get(kLowFrequency);
  if (!main || !low) return;
  uint32_t mode;
  bool lowFrequency = false;
  switch (channels) {
    case 1: mode = kModeMono; break;
    case 2: mode = kModeStereo; break;
    case 3: mode = kModeStereo; lowFrequency = true; break;
    case 4: mode = kModeQuad; break;
    case 5: mode = kModeFive; break;
    case 6: mode = kModeFive; lowFrequency = true; break;
    case 7: mode = kModeSeven; break;
    default: mode = kModeSeven; lowFrequency = true; break;  // 8, more, or 0
  }
  main->SetModeIfAllowed(mode);
  // The low-frequency layout stays disabled; only its mode is set.
  if (lowFrequency) low->SetModeIfAllowed(kModeMono);
}

// Devices take layouts in enumeration order, state 0 from the stereo range and state 1 from the
// mono range. Once a range is used up, further devices of that state are passed over.
void SpeakerLayouts::UpdateOutputs() {
  if (!m_pLayouts) return;
  uint32_t nextStereo = kStereo0, nextMono = kMono0;
  if (io::Interface* input = io::g_pInterface.Get()) {
    const uint32_t count = input->GetDeviceCount();
    for (uint32_t d = 0; d < count; ++d) {
      const int32_t state = input->GetDeviceState(d);
      uint32_t layout;
      if (state == 0 && nextStereo <= kStereo1)
        layout = nextStereo++;
      else if (state == 1 && nextMono <= kMono1)
        layout = nextMono++;
      else
        continue;
      float value = 0.0f;
      // The layout is already taken here, so when the gain cannot be read its previous level
      // stays.
      if (!input->GetDeviceProperty(d, kOutputGainProperty, &value)) continue;
      if (m_pSwitchCurve) value = FloatCurve::Evaluate(m_pSwitchCurve, value);
      m_pLayouts[layout]->m_Level = GainToMillibels(value);
    }
  }
  // Layouts left without a device get the level of a zero gain, mapped through the curve if there
  // is one.
  const int32_t fallback = GainToMillibels(m_pSwitchCurve ? FloatCurve::Evaluate(m_pSwitchCurve, 0.0f) : 0.0f);
  for (uint32_t l = nextStereo; l <= kStereo1; ++l) m_pLayouts[l]->m_Level = fallback;
  for (uint32_t l = nextMono; l <= kMono1; ++l) m_pLayouts[l]->m_Level = fallback;
}

void SpeakerLayouts::SetSwitchCurve(big::Key key) {
  loa::Interface* preloader = loa::g_pInterface;
  if (m_pSwitchCurve && preloader) {
    big::Key loaded = big::InvalidKey;
    preloader->GetKey(&loaded, m_pSwitchCurve);
    if (loaded == key) return;
  }
  if (m_pSwitchCurve) ColorCurve::Release(&m_pSwitchCurve);
  m_pSwitchCurve = nullptr;
  if (key == big::InvalidKey || !preloader) return;
  // The preloader is given the address of the member itself, so this object must stay in place
  // until the request is done.
  preloader->RequestLoad(key, reinterpret_cast<void**>(&m_pSwitchCurve), &ColorCurve::LoadResource, 0, 0, false,
                         big::InvalidKey);
  preloader->ProcessRequests();
}

void SpeakerLayouts::Destroy() {
  if (m_pLayouts) {
    for (uint32_t i = 0; i < kLayoutCount; ++i) mem::Delete(m_pLayouts[i]);
    mem::GetAllocator()->Free(m_pLayouts);
    m_pLayouts = nullptr;
  }
  if (m_pSwitchCurve) ColorCurve::Release(&m_pSwitchCurve);
  m_pSwitchCurve = nullptr;
}

}  // namespace slib
