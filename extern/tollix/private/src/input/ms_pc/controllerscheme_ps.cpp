// The built-in schemes of the known DirectInput controllers and the
// "ControllerSchemes" file format.
#include <initializer_list>

#include "tollix/core/assert.h"
#include "tollix/input/controllerscheme.h"
#include "tollix/memory/memalloc.h"
#include "tollix/serialization/xmlserializer.h"
#include "tollix/string/str.h"
#include "tollix/xml/xmlnode.h"

namespace Tollix {

namespace {

using Code = ControllerScheme;

// One button mapping: the code the device reports, then the pad button it drives.
struct ButtonPair {
  uint8_t from;
  uint8_t to;
};
// The preset is looked up by name, so the text must match a name in the preset table of
// CreateBuiltInSchemes exactly.
struct AxisPreset {
  uint32_t code;
  const char* preset;
};
// An initializer_list only refers to its elements. The shared lists below must therefore stay at
// namespace scope, or the table would point at arrays that are gone.
struct BuiltInScheme {
  std::initializer_list<ButtonPair> buttons;
  std::initializer_list<AxisPreset> axes;
  std::initializer_list<uint32_t> pairs;  // vendor << 16 | product
};

// Both triggers arrive on the single LZ axis here, which leaves RX and RY for the right stick.
constexpr std::initializer_list<AxisPreset> kAxesA = {
    {Code::CODE_LX, "LeftXAxis"},  {Code::CODE_LY, "LeftYAxisReversed"},  {Code::CODE_LZ, "LeftRightTriggers"},
    {Code::CODE_RX, "RightXAxis"}, {Code::CODE_RY, "RightYAxisReversed"}, {Code::CODE_POV0, "DPadAsPOV"}};
// Here the right stick is on LZ and RZ, and no axis feeds the triggers.
constexpr std::initializer_list<AxisPreset> kAxesD = {{Code::CODE_LX, "LeftXAxis"},
                                                      {Code::CODE_LY, "LeftYAxisReversed"},
                                                      {Code::CODE_LZ, "RightXAxis"},
                                                      {Code::CODE_RZ, "RightYAxisReversed"},
                                                      {Code::CODE_POV0, "DPadAsPOV"}};
constexpr std::initializer_list<AxisPreset> kAxesF = {
    {Code::CODE_LX, "LeftXAxis"},          {Code::CODE_LY, "LeftYAxisReversed"}, {Code::CODE_LZ, "RightXAxis"},
    {Code::CODE_RZ, "RightYAxisReversed"}, {Code::CODE_POV0, "DPadAsPOV"},       {Code::CODE_SLIDER0, "RightSlider"},
    {Code::CODE_SLIDER1, "LeftSlider"}};
constexpr std::initializer_list<AxisPreset> kAxesH = {{Code::CODE_LX, "LeftXAxis"},
                                                      {Code::CODE_LY, "LeftYAxisReversed"},
                                                      {Code::CODE_LZ, "RightXAxis"},
                                                      {Code::CODE_RZ, "RightYAxisReversed"},
                                                      {Code::CODE_POV0, "DPadAsPOV"},
                                                      {Code::CODE_RX, "LeftShoulderAxisReversed"},
                                                      {Code::CODE_RY, "RightShoulderAxisReversed"}};
constexpr std::initializer_list<AxisPreset> kAxesK = {{Code::CODE_LX, "LeftXAxis"},
                                                      {Code::CODE_LY, "LeftYAxisReversed"},
                                                      {Code::CODE_RZ, "RightXAxis"},
                                                      {Code::CODE_SLIDER0, "RightYAxisReversed"},
                                                      {Code::CODE_POV0, "DPadAsPOV"}};
// The pair {0, 3} sends device button 0 to pad button 3. Two schemes share this list, so a change
// affects both.
constexpr std::initializer_list<ButtonPair> kButtonsD = {{0, 3},  {1, 1},  {2, 0},  {3, 2}, {4, 12},  {5, 14},
                                                         {6, 11}, {7, 13}, {8, 10}, {9, 8}, {10, 15}, {11, 16}};
constexpr std::initializer_list<ButtonPair> kButtonsI = {{0, 2},  {1, 0},  {2, 1}, {3, 3},  {4, 11},  {5, 13},
                                                         {6, 12}, {7, 14}, {8, 8}, {9, 10}, {10, 15}, {11, 16}};

// In creation order; the first is also the repository's default.
const BuiltInScheme kBuiltInSchemes[] = {
    // A
    {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 11}, {5, 13}, {6, 8}, {7, 10}, {8, 15}, {9, 16}},
     kAxesA,
     {0x045E028E, 0x045E0719}},
    // B
    {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{Code::CODE_POV0, "DPadAsPOV"}}, {0x045E0103}},
    // C
    {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 11}, {5, 12}, {6, 13}, {7, 14}, {8, 8}, {9, 10}}, kAxesA, {0x050D0802}},
    // D, E
    {kButtonsD, kAxesD, {0x09258866}},
    {kButtonsD, kAxesD, {0x66778802}},
    // F
    {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 13}, {5, 11}, {6, 15}, {7, 16}, {8, 10}, {9, 8}}, kAxesF, {0x09251688}},
    // G
    {{{0, 2}, {1, 0}, {2, 1}, {3, 3}, {4, 11}, {5, 13}, {8, 8}, {9, 10}, {10, 15}, {11, 16}}, kAxesA, {0x06A3F51A}},
    // H
    {{{0, 2}, {1, 0}, {2, 1}, {3, 3}, {4, 11}, {5, 13}, {6, 18}, {7, 17}, {8, 8}, {9, 10}, {10, 15}, {11, 16}},
     kAxesH,
     {0x044FD003, 0x044FD008, 0x044FB323}},
    // I, J
    {kButtonsI, kAxesD, {0x044FD007}},
    {kButtonsI, kAxesD, {0x046DC216}},
    // K
    {{{0, 0}, {1, 1}, {2, 17}, {3, 2}, {4, 3}, {5, 18}, {6, 11}, {7, 13}, {8, 10}, {9, 12}, {10, 14}},
     kAxesK,
     {0x046DC211}},
};

// String values of files before version 3 sit in sub-objects of their own.
bool StringsInSubObjects(const SerializerInterface& s) { return !s.IsWriting() && s.GetMajorVersion() < 3; }

void WriteString(SerializerInterface& s, const Char* text) { s.Serialize(text); }

// A string read into a buffer of the serializer's allocator (free with
// MemFree), or null.
Char* ReadString(SerializerInterface& s) {
  // Decided once, so that the begin and the end of the sub-object match.
  const bool wrapped = StringsInSubObjects(s);
  if (wrapped) s.BeginSubObject();
  // The null buffer of size 0 asks the serializer to allocate the text itself.
  Char* text = s.Serialize(static_cast<Char*>(nullptr), 0);
  if (wrapped) s.EndSubObject();
  return text;
}

// A vendor or product ID, read as text: decimal, or hexadecimal after 0x.
uint16_t ReadId(SerializerInterface& s) {
  Char* text = ReadString(s);
  // Stays 0 when the element has no text.
  uint16_t value = 0;
  if (text) {
    const Char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // "0x045E" and "1118" give the same ID. The prefix is skipped because the hexadecimal parser
    // is handed the digits alone.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
      Str::ParseHex16(p + 2, &value);
    else
      Str::ParseU16(p, &value);
    MemFree(MEM_RAW_FREE, text);
  }
  return value;
}

// The elements of this name from the reader's position to the end of its
// level. (A reader that found no next element stays on the last one read,
// which then does not count.)
uint32_t ElementsLeft(const XmlFormatReader& reader, const Char* name) {
  uint32_t n = 0;
  // The count includes the current node, so it depends on where the reader stands: callers take it
  // after reading "Count" and before the first element.
  for (const XmlNode* node = reader.GetCurrentNode(); node != nullptr; node = node->GetNextSibling())
    if (Str::Compare(node->GetName(), name) == 0) ++n;
  return n;
}

// The names are those SerializeScheme stores in "To", so a new translator type needs a line here
// before its files can be read. The object comes with default settings that the caller fills in.
// An unknown name gives null.
Translator* NewTranslator(const Char* typeName, MemInterface* allocator) {
  if (Str::Compare(typeName, "ButtonTranslator") == 0) return MemNew<ButtonTranslator>(allocator);
  if (Str::Compare(typeName, "ButtonAnalogInput") == 0) return MemNew<ButtonAnalogInput>(allocator);
  if (Str::Compare(typeName, "POVTranslator") == 0) return MemNew<POVTranslator>(allocator);
  if (Str::Compare(typeName, "StickButtonDirectionInput") == 0) return MemNew<StickButtonDirectionInput>(allocator);
  if (Str::Compare(typeName, "StickInput") == 0) return MemNew<StickInput>(allocator);
  return nullptr;
}

}  // namespace

// --- built-in presets and schemes ------------------------------------------------

void ControllerSchemeRepository::CreateBuiltInSchemes() {
  const struct {
    const char* name;
    Translator* translator;
  } presets[] = {
      {"LeftRightTriggers", MemNew<ButtonAnalogInput>(m_Allocator, 12u, 14u, false)},
      {"LeftSlider", MemNew<ButtonAnalogInput>(m_Allocator, 12u, 14u, false)},
      {"RightSlider", MemNew<ButtonAnalogInput>(m_Allocator, 14u, 14u, false)},
      {"LeftShoulderAxis", MemNew<ButtonAnalogInput>(m_Allocator, 12u, ButtonAnalogInput::NONE, false)},
      {"RightShoulderAxis", MemNew<ButtonAnalogInput>(m_Allocator, 14u, ButtonAnalogInput::NONE, false)},
      {"LeftShoulderAxisReversed", MemNew<ButtonAnalogInput>(m_Allocator, 12u, ButtonAnalogInput::NONE, true)},
      {"RightShoulderAxisReversed", MemNew<ButtonAnalogInput>(m_Allocator, 14u, ButtonAnalogInput::NONE, true)},
      {"LeftXAxis", MemNew<StickInput>(m_Allocator, 0u, 0u, false)},
      {"LeftYAxis", MemNew<StickInput>(m_Allocator, 0u, 1u, false)},
      {"LeftYAxisReversed", MemNew<StickInput>(m_Allocator, 0u, 1u, true)},
      {"RightXAxis", MemNew<StickInput>(m_Allocator, 1u, 0u, false)},
      {"RightYAxis", MemNew<StickInput>(m_Allocator, 1u, 1u, false)},
      {"RightYAxisReversed", MemNew<StickInput>(m_Allocator, 1u, 1u, true)},
      {"DPadAsPOV", MemNew<POVTranslator>(m_Allocator, 6u, 7u, 4u, 5u)},
  };
  // Presets are registered before the schemes because the schemes refer to them by name.
  for (const auto& p : presets) {
    // An allocation that failed costs only this preset; the rest are still registered.
    if (p.translator == nullptr) continue;
    // A preset that is not taken (the name exists) goes at once.
    p.translator->AddRef();
    RegisterPreset(p.name, p.translator);
    p.translator->Release();
  }

  ControllerScheme* first = nullptr;
  for (const BuiltInScheme& b : kBuiltInSchemes) {
    ControllerScheme* scheme = CreateScheme();
    if (scheme == nullptr) continue;
    // The first scheme of the table, for example, gets ten button mappings and six axis presets.
    for (const ButtonPair& pair : b.buttons) scheme->MapToButton(pair.from, pair.to);
    for (const AxisPreset& axis : b.axes) scheme->MapToPreset(axis.code, axis.preset);
    // One scheme object can serve several controllers. 0x045E028E splits into vendor 0x045E and
    // product 0x028E, and the same scheme is added again under 0x045E0719.
    for (uint32_t pair : b.pairs)
      AddScheme(static_cast<uint16_t>(pair >> 16), static_cast<uint16_t>(pair & 0xFFFF), scheme);
    // Remembers the first scheme that could be created, so the default stays null only if none
    // could.
    if (first == nullptr) first = scheme;
  }
  m_DefaultScheme = first;
}

// --- translator settings ------------------------------------------------------------

void ButtonTranslator::SerializeSettings(SerializerInterface& s) {
  // The same routine runs for writing and for reading, as do the other SerializeSettings below.
  // Changing a label or the order therefore changes the file format in both directions at once.
  s.SetLabel("Button");
  s.Serialize(m_Button);
}

void ButtonAnalogInput::SerializeSettings(SerializerInterface& s) {
  // Both buttons are stored even if one is unused; NONE is then written like any other value.
  s.SetLabel("PositiveButton");
  s.Serialize(m_Positive);
  s.SetLabel("NegativeButton");
  s.Serialize(m_Negative);
  s.SetLabel("InvertValue");
  s.Serialize(m_Invert);
}

void POVTranslator::SerializeSettings(SerializerInterface& s) {
  // The order in the file is clockwise from the top: up, right, down, left.
  s.SetLabel("Up");
  s.Serialize(m_Up);
  s.SetLabel("Right");
  s.Serialize(m_Right);
  s.SetLabel("Down");
  s.Serialize(m_Down);
  s.SetLabel("Left");
  s.Serialize(m_Left);
}

void StickButtonDirectionInput::SerializeSettings(SerializerInterface& s) {
  s.SetLabel("Stick");
  s.Serialize(m_Stick);
  s.SetLabel("DirectionValueX");
  // The direction is stored as separate X and Y values, not as an angle or a code.
  s.Serialize(m_X);
  s.SetLabel("DirectionValueY");
  s.Serialize(m_Y);
}

void StickInput::SerializeSettings(SerializerInterface& s) {
  s.SetLabel("Stick");
  // The stick and axis numbers can come from a file unchecked; ReadMapping asks IsValid before it
  // uses the translator.
  s.Serialize(m_Stick);
  s.SetLabel("Axis");
  s.Serialize(m_Axis);
  s.SetLabel("InvertAxis");
  s.Serialize(m_Invert);
}

// --- files ------------------------------------------------------------------------

void ControllerSchemeRepository::SerializeScheme(SerializerInterface& s, ControllerScheme* scheme) {
  s.SetLabel("Scheme");
  s.BeginSubObject();
  uint16_t vendor = scheme->GetVendorID();
  uint16_t product = scheme->GetProductID();
  s.SetLabel("VendorID");
  s.Serialize(vendor);
  s.SetLabel("ProductID");
  s.Serialize(product);
  s.SetLabel("Mappings");
  s.BeginSubObject();
  // The count precedes the mappings in the file, so the codes are walked twice: once to count and
  // once to write. Both loops must apply the same test, or the reader would find a count that does
  // not match.
  uint32_t count = 0;
  for (uint32_t code = 0; code < ControllerScheme::NbCodes; ++code)
    if (scheme->GetMapping(code)) ++count;
  s.SetLabel("Count");
  s.Serialize(count);
  for (uint32_t code = 0; code < ControllerScheme::NbCodes; ++code) {
    Translator* translator = scheme->GetMapping(code);
    if (translator == nullptr) continue;
    s.SetLabel("Mapping");
    s.BeginSubObject();
    s.SetLabel("From");
    // Codes up to 128 are stored as numbers, higher ones by name. ReadMapping tells the two apart
    // by the first character, so a code name must not begin with a digit.
    if (code <= 128) {
      s.Serialize(code);
    } else {
      WriteString(s, NameFromCode(code));
    }
    String typeName;
    translator->GetTypeName(typeName);
    s.SetLabel("To");
    WriteString(s, typeName.CStr());
    s.SetLabel("Settings");
    s.BeginSubObject();
    // The translator writes its own fields, so this loop needs no knowledge of the concrete type.
    translator->SerializeSettings(s);
    s.EndSubObject();
    s.EndSubObject();
  }
  s.EndSubObject();
  s.EndSubObject();
}

bool ControllerSchemeRepository::ReadMapping(SerializerInterface& s, ControllerScheme* scheme) {
  s.SetLabel("Mapping");
  s.BeginSubObject();
  bool ok = false;
  Translator* translator = nullptr;
  // The loop runs once. It gives the checks a common exit by break, so that the release and the
  // closing EndSubObject happen on every path.
  do {
    s.SetLabel("From");
    Char* from = ReadString(s);
    uint32_t code = 0;
    bool known = false;
    // Missing or empty text leaves known false, and the mapping is refused.
    if (from != nullptr && from[0] != 0) {
      if (Str::CharClass(from[0]) & Str::CHAR_DIGIT) {
        Str::ParseU32(from, &code);
        known = true;
      } else {
        code = CodeFromName(from);
        // CodeFromName returns 0 for an unknown name. Code 0 itself is not lost, because it is
        // stored as a number and takes the branch above.
        known = code != 0;
      }
    }
    MemFree(MEM_RAW_FREE, from);
    // The range is tested before GetMapping sees the code. A second mapping for a code already
    // mapped is refused, so the first one in the file stays.
    if (!known || code > ControllerScheme::MAX_CODE || scheme->GetMapping(code) != nullptr) break;

    s.SetLabel("To");
    Char* typeName = ReadString(s);
    // The name is needed only to choose the type, so it can be freed right after.
    translator = typeName ? NewTranslator(typeName, m_Allocator) : nullptr;
    MemFree(MEM_RAW_FREE, typeName);
    if (translator == nullptr) break;
    // This reference is held across the steps below and given back at the end. A translator the
    // scheme did not take is then deleted, and one it took lives on with the scheme.
    translator->AddRef();

    s.SetLabel("Settings");
    s.BeginSubObject();
    translator->SerializeSettings(s);
    s.EndSubObject();
    // The settings come from the file, so they are checked before the translator can reach the
    // scheme.
    if (!translator->IsValid()) break;
    ok = scheme->SetMapping(code, translator);
  } while (false);
  if (translator) translator->Release();
  // Whatever the mapping left unread is skipped here.
  s.EndSubObject();
  return ok;
}

bool ControllerSchemeRepository::ReadScheme(SerializerInterface& s, ControllerScheme* scheme) {
  // ElementsLeft needs the XML reader, so this function may be called only with an
  // XmlFormatReader, as LoadSchemes does.
  auto& reader = static_cast<XmlFormatReader&>(s);
  s.SetLabel("Scheme");
  s.BeginSubObject();
  s.SetLabel("VendorID");
  const uint16_t vendor = ReadId(s);
  s.SetLabel("ProductID");
  const uint16_t product = ReadId(s);
  // The IDs are stored in the scheme, where LoadSchemes picks them up for AddScheme.
  scheme->SetIDs(vendor, product);
  s.SetLabel("Mappings");
  s.BeginSubObject();
  uint32_t count = 0;
  s.SetLabel("Count");
  s.Serialize(count);
  // The count comes from the file: no more mappings are read than the file
  // holds (a read past the last one would read it again) or a scheme can
  // take.
  const uint32_t present = ElementsLeft(reader, "Mapping");
  // A count larger than the elements present marks the scheme as bad, but the elements there are
  // still read: Count 5 with three mappings reads three and returns false. A smaller count is
  // accepted, and the remainder stays unread.
  bool ok = count <= present && count <= ControllerScheme::NbCodes;
  const uint32_t toRead = count < present ? count : present;
  // ReadMapping stands before ok in the expression so that it runs even after an earlier failure.
  // One bad mapping is enough to fail the scheme.
  for (uint32_t i = 0; i < toRead && i < ControllerScheme::NbCodes; ++i) ok = ReadMapping(s, scheme) && ok;
  s.EndSubObject();
  s.EndSubObject();
  return ok;
}

bool ControllerSchemeRepository::LoadSchemes(const char* fileName, uint32_t* count) {
  // Set before the first check, so the caller gets a defined number even when the file cannot be
  // opened.
  if (count) *count = 0;
  if (!TOLLIX_ASSERT_TEXT(fileName != nullptr, "device", "")) return false;
  XmlFormatReader reader(m_Allocator);
  if (!reader.Open(fileName, 0)) return false;
  // False does not mean that nothing was loaded. If the second of three schemes is bad, the first
  // and third are added, count is 2 and the result is false.
  bool ok = true;
  reader.SetLabel("ControllerSchemes");
  reader.BeginSubObject();
  uint32_t schemes = 0;
  reader.SetLabel("Count");
  reader.Serialize(schemes);
  const uint32_t present = ElementsLeft(reader, "Scheme");
  // Cuts an overstated count down to what the file holds, since reading past the last element
  // would deliver it again.
  if (schemes > present) {
    ok = false;
    schemes = present;
  }
  for (uint32_t i = 0; i < schemes; ++i) {
    ControllerScheme* scheme = CreateScheme();
    if (scheme == nullptr) return false;
    if (ReadScheme(reader, scheme)) {
      // The scheme goes to the repository only after it was read completely, so a partly read one
      // is never found by a lookup.
      AddScheme(scheme->GetVendorID(), scheme->GetProductID(), scheme);
      if (count) ++*count;
    } else {
      // It was never added, so this function still has to dispose of it.
      ControllerScheme::Destroy(scheme);
      ok = false;
    }
  }
  reader.EndSubObject();
  reader.Close();
  return ok;
}

bool ControllerSchemeRepository::SaveScheme(const char* fileName, uint16_t vendor, uint16_t product,
                                            ControllerScheme* scheme) {
  if (!TOLLIX_ASSERT_TEXT(fileName != nullptr, "device", "") || scheme == nullptr) return false;
  // SerializeScheme writes the IDs it finds in the scheme, so they are set on the caller's object.
  // They stay changed even if the file then fails to open.
  scheme->SetIDs(vendor, product);
  XmlFormatWriter writer(m_Allocator);
  if (!writer.Open(fileName, 0)) return false;
  writer.SetLabel("ControllerSchemes");
  writer.BeginSubObject();
  // The file has the same frame as one with many schemes, a count followed by the elements, so
  // LoadSchemes can read it back.
  uint32_t one = 1;
  writer.SetLabel("Count");
  writer.Serialize(one);
  SerializeScheme(writer, scheme);
  writer.EndSubObject();
  writer.Close();
  return true;
}

}  // namespace Tollix
