#pragma once
// The vector-animation player's facade ("Plyx::Plyx_Implementation"):
// player and element operations passed to the movie manager (players by
// slot, elements by player and element index; a missing one answers 0 and
// changes nothing), and eight listener slots for the player's events.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/container/dynarray.h"

namespace Plyx {

// A listener of player events; it keeps its slot index (-1 when not
// registered).
class Listener {
 public:
  virtual ~Listener() = default;
  // Operation 1: an event id and up to ten wide-text arguments.
  virtual void OnEvent(uint16_t event, const char16_t* const* arguments, uint32_t count) = 0;
  int32_t mi32_Slot = -1;
};

class Plyx_Interface : public com::Component {
 public:
  // The movie's event function: 1 when the player took the call.
  virtual uint32_t CallEvent(uint32_t player, const char16_t* name, uint32_t count,
                             const char16_t* const* arguments) = 0;  // 3
  virtual uint32_t CallEvent2(uint32_t player, const char16_t* name, uint32_t count,
                              const char16_t* const* arguments) = 0;  // 4
  virtual void SetInputBlocked(bool blocked) = 0;                        // 5
  virtual uint32_t InputDeviceCall(uint32_t player, uint32_t device) = 0;  // 6
  // Player flags 0x80, 0x10 (active) and 0x100 (drawn).
  virtual void SetPlayerFlag(uint32_t player, uint32_t bit, bool on) = 0;  // 7, 8, 10
  virtual bool GetPlayerFlag(uint32_t player, uint32_t bit) = 0;           // 9, 11
  // Flags 0x04 (active) and 0x02 (background) of the player's movie entry.
  virtual void SetPlayerMovieFlag(uint32_t player, uint32_t bit, bool on) = 0;  // 12, 15
  virtual bool GetPlayerMovieFlag(uint32_t player, uint32_t bit) = 0;           // 13, 16
  virtual void* GetApiPlayer(uint32_t player) = 0;                              // 14
  virtual int32_t GetMovieIndexFromKey(big::Key key) = 0;                       // 17
  virtual void SetPlayerMovie(uint32_t player, uint32_t movie) = 0;             // 18
  virtual void SetParameter(uint32_t player, uint32_t value) = 0;               // 19
  virtual void SetOption(uint32_t player, uint32_t flag) = 0;                   // 20
  virtual void PurgeCaches(uint32_t player) = 0;                                // 21
  virtual int32_t FindOrCreateElement(uint32_t player, const char* name) = 0;             // 22
  virtual void DeleteElement(uint32_t player, int32_t element) = 0;                       // 23
  virtual void SetElement(uint32_t player, int32_t element, uint32_t operation, const float* values,
                          uint32_t count, uint32_t flag) = 0;                            // 24-30, 33, 34
  virtual void SetElementRotation(uint32_t player, int32_t element, float radians) = 0;   // 28
  virtual void SetElementText(uint32_t player, int32_t element, const char* text) = 0;    // 31
  virtual void SetElementTextW(uint32_t player, int32_t element, const char16_t* text) = 0;  // 32
  virtual uint32_t GetElement(uint32_t player, int32_t element, uint32_t operation, float* values) = 0;  // 35-39
  // 0 registered, 2 already registered, 3 no free slot.
  virtual uint32_t RegisterListener(Listener* listener) = 0;  // 40
  // 1 when it was not registered.
  virtual uint32_t UnregisterListener(Listener* listener) = 0;  // 41
  virtual void DeliverEvent(uint16_t event, const char16_t* const* arguments, uint32_t count) = 0;
};
extern com::InterfacePointer<Plyx_Interface> g_pInterface;

class Plyx_Implementation final : public Plyx_Interface {
 public:
  static constexpr uint32_t kSlots = 8;
  static constexpr uint32_t kMaxArguments = 10;

  Plyx_Implementation();
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Plyx_Interface>(this, id); }

  uint32_t CallEvent(uint32_t player, const char16_t* name, uint32_t count,
                     const char16_t* const* arguments) override;
  uint32_t CallEvent2(uint32_t player, const char16_t* name, uint32_t count,
                      const char16_t* const* arguments) override;
  void SetInputBlocked(bool blocked) override;
  uint32_t InputDeviceCall(uint32_t player, uint32_t device) override;
  void SetPlayerFlag(uint32_t player, uint32_t bit, bool on) override;
  bool GetPlayerFlag(uint32_t player, uint32_t bit) override;
  void SetPlayerMovieFlag(uint32_t player, uint32_t bit, bool on) override;
  bool GetPlayerMovieFlag(uint32_t player, uint32_t bit) override;
  void* GetApiPlayer(uint32_t player) override;
  int32_t GetMovieIndexFromKey(big::Key key) override;
  void SetPlayerMovie(uint32_t player, uint32_t movie) override;
  void SetParameter(uint32_t player, uint32_t value) override;
  void SetOption(uint32_t player, uint32_t flag) override;
  void PurgeCaches(uint32_t player) override;
  int32_t FindOrCreateElement(uint32_t player, const char* name) override;
  void DeleteElement(uint32_t player, int32_t element) override;
  void SetElement(uint32_t player, int32_t element, uint32_t operation, const float* values, uint32_t count,
                  uint32_t flag) override;
  void SetElementRotation(uint32_t player, int32_t element, float radians) override;
  void SetElementText(uint32_t player, int32_t element, const char* text) override;
  void SetElementTextW(uint32_t player, int32_t element, const char16_t* text) override;
  uint32_t GetElement(uint32_t player, int32_t element, uint32_t operation, float* values) override;
  uint32_t RegisterListener(Listener* listener) override;
  uint32_t UnregisterListener(Listener* listener) override;
  void DeliverEvent(uint16_t event, const char16_t* const* arguments, uint32_t count) override;

 private:
  Listener* m_Slots[kSlots] = {};
  DynArray m_FreeSlots;  // uint32_t
};
extern com::ClassDescriptor g_Plyx_ImplementationDescriptor;

// The player's frame: seconds to microseconds (truncated) and the job
// flag, when the player exists; else 0.
uint32_t Plyx_UpdateFrame(float seconds, bool asJob);

}  // namespace Plyx
