#pragma once
// Controller schemes: which input of a DirectInput joystick state drives
// which pad button or stick. A scheme maps input codes to reference-counted
// translators; the repository singleton keeps named presets, the schemes of
// known controllers by vendor and product, a default for unknown ones, and
// reads and writes "ControllerSchemes" files through the XML serializer.
//
// Input codes: 0-127 the buttons, 129-136 the axes lX, lY, lZ, lRx, lRy, lRz
// and the two sliders, 137-140 the four hats.
//
//   ControllerSchemeRepository& r = TOLLIX_GOBJ(ControllerSchemeRepository);
//   ControllerScheme* s = r.CreateScheme();
//   s->MapToButton(0, 0);  s->MapToPreset(ControllerScheme::CODE_LX, "LeftXAxis");
//   r.AddScheme(0x045E, 0x028E, s);
#include <atomic>
#include <cstdint>

#include "input/dinput.h"
#include "tollix/core/singleton.h"
#include "tollix/input/gamepad.h"
#include "tollix/memory/meminterface.h"
#include "tollix/pattern/callbackrecord.h"
#include "tollix/string/tollixbasicstring.h"

namespace Tollix {

class SerializerInterface;

class Translator {
 public:
  Translator() = default;
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
  // The last reference destroys the translator.
  void Release();
  int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

  virtual ~Translator() = default;
  // Destroys and frees it through the allocator that owns its memory.
  virtual void Destroy();
  // Turns the input at code of the joystick state into pad state.
  virtual void Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) = 0;
  virtual void MarkCapabilities(GamePadCapabilities& capabilities) const = 0;
  virtual void SerializeSettings(SerializerInterface& serializer) = 0;
  virtual bool IsValid() const = 0;
  virtual void GetTypeName(String& out) const = 0;

 private:
  std::atomic<int32_t> m_RefCount{0};
};

// One button code onto one pad button: 0x80 gives 255, else the byte doubled.
class ButtonTranslator : public Translator {
 public:
  explicit ButtonTranslator(uint32_t button = 255) : m_Button(button) {}
  void Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) override;
  void MarkCapabilities(GamePadCapabilities& capabilities) const override;
  void SerializeSettings(SerializerInterface& serializer) override;
  bool IsValid() const override { return m_Button < GamePadInterface::NbButtons; }
  void GetTypeName(String& out) const override { out.Assign("ButtonTranslator"); }
  uint32_t GetButton() const { return m_Button; }

 private:
  uint32_t m_Button;
};

// One axis onto one or two analog buttons (255: no negative button).
class ButtonAnalogInput : public Translator {
 public:
  static constexpr uint32_t NONE = 255;
  ButtonAnalogInput(uint32_t positive = 0, uint32_t negative = 0, bool invert = false)
      : m_Positive(positive), m_Negative(negative), m_Invert(invert) {}
  void Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) override;
  void MarkCapabilities(GamePadCapabilities& capabilities) const override;
  void SerializeSettings(SerializerInterface& serializer) override;
  bool IsValid() const override {
    return m_Positive < GamePadInterface::NbButtons && (m_Negative < GamePadInterface::NbButtons || m_Negative == NONE);
  }
  void GetTypeName(String& out) const override { out.Assign("ButtonAnalogInput"); }

 private:
  uint32_t m_Positive;
  uint32_t m_Negative;
  bool m_Invert;
};

// One hat onto four direction buttons.
class POVTranslator : public Translator {
 public:
  POVTranslator(uint32_t up = 0, uint32_t right = 0, uint32_t down = 0, uint32_t left = 0)
      : m_Up(up), m_Right(right), m_Down(down), m_Left(left) {}
  void Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) override;
  void MarkCapabilities(GamePadCapabilities& capabilities) const override;
  void SerializeSettings(SerializerInterface& serializer) override;
  bool IsValid() const override;
  void GetTypeName(String& out) const override { out.Assign("POVTranslator"); }

 private:
  uint32_t m_Up;
  uint32_t m_Right;
  uint32_t m_Down;
  uint32_t m_Left;
};

// One button code pushing a stick in a direction while held.
class StickButtonDirectionInput : public Translator {
 public:
  StickButtonDirectionInput(uint32_t stick = 0, float x = 0, float y = 0) : m_Stick(stick), m_X(x), m_Y(y) {}
  void Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) override;
  void MarkCapabilities(GamePadCapabilities& capabilities) const override;
  void SerializeSettings(SerializerInterface& serializer) override;
  bool IsValid() const override { return m_Stick < GamePadInterface::NbSticks; }
  void GetTypeName(String& out) const override { out.Assign("StickButtonDirectionInput"); }

 private:
  uint32_t m_Stick;
  float m_X;
  float m_Y;
};

// One axis onto one axis of a stick (axis 0 x, 1 y).
class StickInput : public Translator {
 public:
  StickInput(uint32_t stick = 0, uint32_t axis = 0, bool invert = false)
      : m_Stick(stick), m_Axis(axis), m_Invert(invert) {}
  void Translate(uint32_t code, const input::DIJOYSTATE& joystick, GamePadState& pad) override;
  void MarkCapabilities(GamePadCapabilities& capabilities) const override;
  void SerializeSettings(SerializerInterface& serializer) override;
  bool IsValid() const override { return m_Stick < GamePadInterface::NbSticks; }
  void GetTypeName(String& out) const override { out.Assign("StickInput"); }

 private:
  uint32_t m_Stick;
  uint32_t m_Axis;
  bool m_Invert;
};

class ControllerScheme {
 public:
  static constexpr uint32_t NbCodes = 141;
  static constexpr uint32_t MAX_CODE = 140;
  static constexpr uint32_t NbButtonCodes = 128;
  static constexpr uint32_t CODE_LX = 129;
  static constexpr uint32_t CODE_LY = 130;
  static constexpr uint32_t CODE_LZ = 131;
  static constexpr uint32_t CODE_RX = 132;
  static constexpr uint32_t CODE_RY = 133;
  static constexpr uint32_t CODE_RZ = 134;
  static constexpr uint32_t CODE_SLIDER0 = 135;
  static constexpr uint32_t CODE_SLIDER1 = 136;
  static constexpr uint32_t CODE_POV0 = 137;
  static constexpr uint32_t CODE_POV3 = 140;

  explicit ControllerScheme(MemInterface* allocator);
  virtual ~ControllerScheme();
  ControllerScheme(const ControllerScheme&) = delete;
  // Takes over the other's mappings, capabilities and dirty flag.
  ControllerScheme& operator=(const ControllerScheme& other);

  // False for a code above 140. Holds a reference on the translator
  // (null unmaps).
  bool SetMapping(uint32_t code, Translator* translator);
  // The repository's shared translator of the button; false for a code above
  // 140 or a button above 26.
  bool MapToButton(uint32_t code, uint32_t button);
  // The preset itself; false for a code above 140 or an unknown preset.
  bool MapToPreset(uint32_t code, const char* presetName);
  Translator* GetMapping(uint32_t code) const { return code < NbCodes ? m_Mappings[code] : nullptr; }

  // Every mapped translator, in code order.
  virtual void Translate(const input::DIJOYSTATE& joystick, GamePadState& pad);
  // Rebuilt from the translators when a mapping changed since the last call.
  virtual GamePadCapabilities& GetCapabilities();
  // A new scheme from this scheme's allocator sharing its translators, with
  // IDs 0 and not registered. Null on exhaustion.
  virtual ControllerScheme* Clone() const;

  MemInterface* GetAllocator() const { return m_Allocator; }
  bool IsRegistered() const { return m_Registered != 0; }
  void SetRegistered(bool registered) { m_Registered = registered ? 1 : 0; }
  uint16_t GetVendorID() const { return m_VendorID; }
  uint16_t GetProductID() const { return m_ProductID; }
  void SetIDs(uint16_t vendor, uint16_t product) {
    m_VendorID = vendor;
    m_ProductID = product;
  }

  // Destroys a scheme and frees it through its allocator.
  static void Destroy(ControllerScheme* scheme);

 private:
  uint8_t m_Registered = 0;
  MemInterface* m_Allocator;
  Translator* m_Mappings[NbCodes] = {};
  GamePadCapabilities m_Capabilities;
  uint8_t m_CapabilitiesDirty = 0;
  uint16_t m_VendorID = 0;
  uint16_t m_ProductID = 0;
};

class ControllerSchemeRepository {
 public:
  // Called with the vendor and product of a controller without a scheme.
  using UnknownControllerListener = CallbackRecord<void(uint16_t vendor, uint16_t product)>;

  ControllerSchemeRepository();
  ~ControllerSchemeRepository();
  ControllerSchemeRepository(const ControllerSchemeRepository&) = delete;
  ControllerSchemeRepository& operator=(const ControllerSchemeRepository&) = delete;

  // An empty scheme from the repository's allocator.
  ControllerScheme* CreateScheme();
  // The presets and the built-in schemes of the known controllers.
  void CreateBuiltInSchemes();

  // Names are stored in lower case and match without regard to case.
  // False (and no change) when the name exists.
  bool RegisterPreset(const char* name, Translator* translator);
  Translator* FindPreset(const char* name) const;
  // The shared translator of pad button i (0-26).
  Translator* GetButtonTranslator(uint32_t button) const;

  // Stores the scheme for the pair, replacing and destroying the one there;
  // the repository owns it from then on. A scheme already registered is
  // stored as a clone. The first scheme of a vendor is its default.
  void AddScheme(uint16_t vendor, uint16_t product, ControllerScheme* scheme);
  // The pair's scheme; for an unknown pair the listener is told and the
  // vendor's default (or the repository's default) is returned.
  ControllerScheme* FindScheme(uint16_t vendor, uint16_t product);
  ControllerScheme* GetDefaultScheme() const { return m_DefaultScheme; }
  // Must be a scheme stored in the repository (or null).
  void SetDefaultScheme(ControllerScheme* scheme) { m_DefaultScheme = scheme; }
  void SetUnknownControllerListener(const UnknownControllerListener& listener) { m_UnknownListener = listener; }

  // The "ControllerSchemes" file format. Loading adds every scheme read
  // without fault and counts them; false when the file cannot be read or a
  // mapping failed.
  bool LoadSchemes(const char* fileName, uint32_t* count);
  bool SaveScheme(const char* fileName, uint16_t vendor, uint16_t product, ControllerScheme* scheme);

  // The code named in files ("LeftXAxis", ...; case-insensitive) or 0.
  static uint32_t CodeFromName(const char* name);
  static const char* NameFromCode(uint32_t code);

 private:
  struct Maps;

  void SerializeScheme(SerializerInterface& serializer, ControllerScheme* scheme);
  // Reads one scheme into scheme; false when a mapping failed.
  bool ReadScheme(SerializerInterface& serializer, ControllerScheme* scheme);
  bool ReadMapping(SerializerInterface& serializer, ControllerScheme* scheme);

  MemInterface* m_Allocator;
  Maps* m_Maps = nullptr;
  UnknownControllerListener m_UnknownListener;
  ControllerScheme* m_DefaultScheme = nullptr;
  Translator* m_ButtonTranslators[GamePadInterface::NbButtons] = {};
};

TOLLIX_SINGLETON_ACCESSOR(ControllerSchemeRepository)

}  // namespace Tollix
