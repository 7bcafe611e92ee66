#pragma once
// The command-line and display components: the display settings read from
// the saved profile, and the display operations the renderer's users call.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/container/dynarray.h"
#include "win32/window.h"

namespace tarskutils {

// The display settings of the saved profile ("Morvane_global").
struct DisplaySettings {
  int32_t mi32_FullScreen = 1;
  int32_t mi32_Width = 1280;
  int32_t mi32_Height = 720;
  int32_t mi32_VoiceLanguage = 33;  // 33: not chosen; 31 or less overrides
  int32_t mi32_TextLanguage = 33;
  int32_t mi32_VerticalSync = 0;
};
extern DisplaySettings g_DisplaySettings;

inline constexpr const char* kProfileSaveName = "Morvane_global";
inline constexpr uint32_t kProfileBufferSize = 2048;

// Scans a profile save for its display record: at every byte offset a
// 32-byte record beginning with "DMC_" whose second word is 2 sets the
// settings from its words 2 to 7 (little-endian). True when one was found.
bool ReadDisplayRecord(const uint8_t* buffer, uint32_t size, DisplaySettings* out);

class CommandLineInterface : public com::Component {
 public:
  virtual uint32_t Operation3() = 0;
  virtual uint32_t Operation4() = 0;
};

// Its construction reads the profile and sets the display options (full
// screen, size, vertical sync) before the option text overrides them.
class CommandLineImplementation final : public CommandLineInterface {
 public:
  CommandLineImplementation();
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<CommandLineInterface>(this, id); }
  uint32_t Operation3() override { return 0; }
  uint32_t Operation4() override { return 0; }
};

// One entry of the display-mode list.
struct ModeEntry {
  uint32_t mu32_Index;
  uint32_t mu32_Width;
  uint32_t mu32_Height;
};

class DisplayInterface : public com::Component {
 public:
  virtual float GetRefreshRate() = 0;                                         // 3
  virtual void ClearToBlack(uint32_t frames) = 0;                             // 4
  virtual void Reserved5(uint32_t, uint32_t) = 0;                             // 5
  virtual void SetViewOptions0(uint32_t view, uint32_t bits, uint32_t mask) = 0;  // 6
  virtual void SetViewOptions1(uint32_t view, uint32_t bits, uint32_t mask) = 0;  // 7
  virtual float GetConstantHalf() = 0;                                        // 8
  virtual float GetConstantTwo() = 0;                                         // 9
  virtual float GetConstantOne() = 0;                                         // 10
  virtual float GetDisplayFactor() = 0;                                       // 11
  virtual void SetDisplayFactor(float factor) = 0;                            // 12
  // 13: modes at 60 Hz, 32 bits per pixel, at least 1280 by 720 (ModeEntry).
  virtual void ListModes(DynArray* list) = 0;
  virtual uint32_t GetLargestModeWidth() = 0;                                 // 14
  virtual uint32_t GetLargestModeHeight() = 0;                                // 15
  virtual void SetViewFlag(uint32_t view, uint32_t flag) = 0;                 // 16
  virtual win32::HWND GetGameWindow() = 0;                                    // 17
  virtual void CloseGameWindow() = 0;                                         // 18
};
extern com::InterfacePointer<DisplayInterface> g_pDisplay;

class DisplayImplementation final : public DisplayInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<DisplayInterface>(this, id); }
  float GetRefreshRate() override;
  void ClearToBlack(uint32_t frames) override;
  void Reserved5(uint32_t, uint32_t) override {}
  void SetViewOptions0(uint32_t view, uint32_t bits, uint32_t mask) override;
  void SetViewOptions1(uint32_t view, uint32_t bits, uint32_t mask) override;
  float GetConstantHalf() override { return 0.5f; }
  float GetConstantTwo() override { return 2.0f; }
  float GetConstantOne() override { return 1.0f; }
  float GetDisplayFactor() override;
  void SetDisplayFactor(float factor) override;
  void ListModes(DynArray* list) override;
  uint32_t GetLargestModeWidth() override;
  uint32_t GetLargestModeHeight() override;
  void SetViewFlag(uint32_t view, uint32_t flag) override;
  win32::HWND GetGameWindow() override;
  void CloseGameWindow() override;
};

extern com::ClassDescriptor g_CommandLineDescriptor;
extern com::ClassDescriptor g_DisplayDescriptor;

}  // namespace tarskutils
