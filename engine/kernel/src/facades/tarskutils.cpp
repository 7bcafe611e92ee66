// The command-line and display components.
#include "kernel/facades/tarskutils.h"

#include <cstring>

#include "kernel/app/options.h"
#include "kernel/app/window.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/graphics.h"
#include "kernel/services/storage.h"
#include "kernel/services/world/frame.h"

namespace tarskutils {

// Shared result of the profile read. The CommandLineImplementation constructor resets it, fills it
// from the saved record and then copies four of its fields into app::g_Options.
DisplaySettings g_DisplaySettings;
com::ClassDescriptor g_CommandLineDescriptor =
    com::MakeDescriptor<CommandLineImplementation>("tarskutils::CommandLineImplementation");
com::ClassDescriptor g_DisplayDescriptor = com::MakeDescriptor<DisplayImplementation>("tarskutils::DisplayImplementation");
com::InterfacePointer<DisplayInterface> g_pDisplay("tarskutils::DisplayInterface");

namespace {

// Reads the i-th 32-bit little-endian word after p, so i counts words, not bytes. Building it from
// single bytes lets p sit at an unaligned address, which the byte-wise scan in ReadDisplayRecord
// needs. Bytes 00 05 00 00 give 0x500, or 1280.
int32_t Word(const uint8_t* p, uint32_t i) {
  const uint8_t* w = p + 4 * i;
  return static_cast<int32_t>(static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
                              static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24);
}

// Gives null both for a missing frame service and for an index at or past kViewCount, so the
// setters below need just one test.
world::View* View(uint32_t index) {
  world::FrameInterface* w = world::g_pFrame.Get();
  return w && index < world::kViewCount ? w->GetView(index) : nullptr;
}

// Accepts 60 Hz X8R8G8B8 modes of at least 1280 by 720. Both sizes must pass: 1280x1024 is listed,
// 1024x768 is not.
bool IsListedMode(const graphics::DisplayMode& m) {
  return m.mu32_RefreshRate == 60 && m.mu32_Format == graphics::kFormatX8R8G8B8 && m.mu32_Width >= 1280 &&
         m.mu32_Height >= 720;
}

}  // namespace

// Searches the buffer for 32-byte records: the tag at byte 0, the word 2 at byte 4, then six
// settings words from byte 8 to byte 31. The scan goes on after a match, so the last matching
// record wins. Without a match, out keeps its values and the result is false.
bool ReadDisplayRecord(const uint8_t* buffer, uint32_t size, DisplaySettings* out) {
  bool found = false;
  // The size test must come first: size - 32 is unsigned and would wrap to a huge limit for a
  // short buffer. A size of 40 tries offsets 0 to 8.
  for (uint32_t offset = 0; size >= 32 && offset <= size - 32; ++offset) {
    const uint8_t* record = buffer + offset;
    if (std::memcmp(record, "DMC_", 4) != 0 || Word(record, 1) != 2) continue;
    // Stored as 0 or 1 whatever nonzero value the record holds; the other fields are taken as they
    // are.
    out->mi32_FullScreen = Word(record, 2) != 0 ? 1 : 0;
    out->mi32_Width = Word(record, 3);
    out->mi32_Height = Word(record, 4);
    out->mi32_VoiceLanguage = Word(record, 5);
    out->mi32_TextLanguage = Word(record, 6);
    out->mi32_VerticalSync = Word(record, 7);
    found = true;
  }
  return found;
}

// Defaults go in first, so a missing service, a failed allocation, a failed read or a buffer
// without a record still leaves usable settings. The options are then written in every case, from
// either the defaults or the record.
CommandLineImplementation::CommandLineImplementation() {
  g_DisplaySettings = DisplaySettings();
  savegame::SaveInterface* save = savegame::g_pSaveInterface.Get();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  uint8_t* buffer = allocator ? static_cast<uint8_t*>(allocator->Alloc(kProfileBufferSize)) : nullptr;
  if (buffer && save && save->ReadSave(kProfileSaveName, std::as_writable_bytes(std::span(buffer, kProfileBufferSize))))
    ReadDisplayRecord(buffer, kProfileBufferSize, &g_DisplaySettings);
  // The fields were copied out by value, so nothing refers to the buffer any more. It is freed
  // even when the read failed.
  if (buffer) allocator->Free(buffer);
  app::g_Options.m_FullScreen = g_DisplaySettings.mi32_FullScreen;
  app::g_Options.m_Width = g_DisplaySettings.mi32_Width;
  app::g_Options.m_Height = g_DisplaySettings.mi32_Height;
  app::g_Options.m_VerticalSync = g_DisplaySettings.mi32_VerticalSync;
}

com::ClassDescriptor* CommandLineImplementation::GetClassDescriptor() const { return &g_CommandLineDescriptor; }

com::ClassDescriptor* DisplayImplementation::GetClassDescriptor() const { return &g_DisplayDescriptor; }

// Returns 0 when there are no graphics services, so a caller that divides by the rate has to test
// it first.
float DisplayImplementation::GetRefreshRate() {
  graphics::ServicesInterface* g = graphics::g_pServices.Get();
  return g ? g->GetRefreshRate() : 0.0f;
}

void DisplayImplementation::ClearToBlack(uint32_t frames) {
  if (graphics::ServicesInterface* g = graphics::g_pServices.Get()) g->SetBlackFrames(frames);
}

// Clears the bits in mask, then sets those in bits. With old options 0xF5, mask 0x0F and bits 0x02
// the result is 0xF2. The bits value is not limited to the mask, so a bit outside it is set as
// well.
void DisplayImplementation::SetViewOptions0(uint32_t view, uint32_t bits, uint32_t mask) {
  if (world::View* v = View(view)) v->mu32_Options0 = bits | (v->mu32_Options0 & ~mask);
}

void DisplayImplementation::SetViewOptions1(uint32_t view, uint32_t bits, uint32_t mask) {
  if (world::View* v = View(view)) v->mu32_Options1 = bits | (v->mu32_Options1 & ~mask);
}

// The fallback is 1, not 0 as for the refresh rate, so scaling by it changes nothing.
float DisplayImplementation::GetDisplayFactor() {
  graphics::ServicesInterface* g = graphics::g_pServices.Get();
  return g ? g->GetDisplayFactor() : 1.0f;
}

void DisplayImplementation::SetDisplayFactor(float factor) {
  if (graphics::ServicesInterface* g = graphics::g_pServices.Get()) g->SetDisplayFactor(factor);
}

// Appends to the list without clearing it, so a list passed in twice collects the modes twice.
void DisplayImplementation::ListModes(DynArray* list) {
  graphics::ServicesInterface* g = graphics::g_pServices.Get();
  if (!g || !list) return;
  // An element size of 0 marks a list that was not set up yet. A list set up for another element
  // type is refused below, since Add would copy the wrong number of bytes.
  if (list->GetElementSize() == 0) list->Init(sizeof(ModeEntry), 8, false);
  if (list->GetElementSize() != sizeof(ModeEntry)) return;
  const uint32_t count = g->GetDisplayModeCount();
  for (uint32_t i = 0; i < count; ++i) {
    graphics::DisplayMode mode{};
    if (!g->GetDisplayMode(i, &mode) || !IsListedMode(mode)) continue;
    // The adapter lists a size once per format and rate: keep it once.
    if (list->GetCount() != 0) {
      // Looks at the last kept entry alone, which is enough while equal sizes follow each other in
      // the adapter's order.
      const auto* last = static_cast<const ModeEntry*>(list->GetAt(list->GetCount() - 1));
      if (last->mu32_Width == mode.mu32_Width && last->mu32_Height == mode.mu32_Height) continue;
    }
    // The stored i is the adapter's mode number, not the position in this list; the two differ as
    // soon as one mode is skipped.
    const ModeEntry entry{i, mode.mu32_Width, mode.mu32_Height};
    list->Add(&entry);
  }
}

// The largest mode: largest width, then largest height.
static graphics::DisplayMode LargestMode() {
  // Starts from a zeroed mode, which is also the result without services or modes. Unlike
  // ListModes this looks at all formats and rates. 1920x1200 beats 1920x1080, and 2560x1080 beats
  // both because width is compared first.
  graphics::DisplayMode largest{};
  graphics::ServicesInterface* g = graphics::g_pServices.Get();
  const uint32_t count = g ? g->GetDisplayModeCount() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    graphics::DisplayMode mode{};
    if (!g->GetDisplayMode(i, &mode)) continue;
    if (mode.mu32_Width > largest.mu32_Width ||
        (mode.mu32_Width == largest.mu32_Width && mode.mu32_Height > largest.mu32_Height))
      largest = mode;
  }
  return largest;
}

uint32_t DisplayImplementation::GetLargestModeWidth() { return LargestMode().mu32_Width; }

uint32_t DisplayImplementation::GetLargestModeHeight() { return LargestMode().mu32_Height; }

// Replaces the whole flags word with 0 or 1, unlike the option setters, which keep the bits
// outside their mask.
void DisplayImplementation::SetViewFlag(uint32_t view, uint32_t flag) {
  if (world::View* v = View(view)) v->mu32_Flags = flag ? 1 : 0;
}

win32::HWND DisplayImplementation::GetGameWindow() { return APP_GetWindow(); }

// SendMessage returns only after the window procedure has handled the close request, so the window
// may already be gone when this returns.
void DisplayImplementation::CloseGameWindow() { win32::SendMessageA(GetGameWindow(), win32::WM_CLOSE, 0, 0); }

}  // namespace tarskutils
