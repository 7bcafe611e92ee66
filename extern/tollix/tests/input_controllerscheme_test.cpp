// Translators, schemes, the repository and "ControllerSchemes" files.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "input_support.h"
#include "tollix/input/controllerscheme.h"
#include "tollix/memory/memalloc.h"

namespace {

using namespace Tollix;
using input_test::InputTest;
using Code = ControllerScheme;

// A zeroed state is not a resting one: hat value 0 means straight up, as the first row of the
// HatDirections table shows. The four hats are therefore set to DIPOV_CENTERED, or a scheme with a
// hat mapping would see a direction held in each test that uses this state.
input::DIJOYSTATE Centred() {
  input::DIJOYSTATE j{};
  for (auto& pov : j.rgdwPOV) pov = input::DIPOV_CENTERED;
  return j;
}

// Builds a reference-counted object and takes one reference for the caller, who must give it back
// with Release. A scheme that is handed the object holds its own reference, so the test can go on
// using the translator whatever the scheme does with it.
template <class T, class... Args>
T* New(Args... args) {
  T* t = MemNew<T>(nullptr, args...);
  t->AddRef();  // the test's reference
  return t;
}

// Records the vendor and product pairs reported for controllers without a scheme of their own, in
// order of arrival. The listener is bound to the address of the log, so it has to be removed
// before the log goes out of scope.
struct UnknownLog {
  std::vector<std::pair<uint16_t, uint16_t>> seen;
  void On(uint16_t vendor, uint16_t product) { seen.push_back({vendor, product}); }
};

class ControllerSchemeTest : public InputTest {
 protected:
  ControllerSchemeRepository& Repository() { return TOLLIX_GOBJ(ControllerSchemeRepository); }
};

TEST_F(ControllerSchemeTest, ButtonBytes) {
  ButtonTranslator* t = New<ButtonTranslator>(5u);
  input::DIJOYSTATE j = Centred();
  GamePadState pad;
  // The byte is doubled and capped at 255: 0x40 is 64 and gives 128, 0x7F is 127 and gives 254,
  // and 0x80 would give 256 and so ends at 255.
  const struct { uint8_t byte, value; } cases[] = {{0x80, 255}, {0x40, 128}, {0x00, 0}, {0x7F, 254}};
  for (const auto& c : cases) {
    j.rgbButtons[9] = c.byte;
    t->Translate(9, j, pad);
    EXPECT_EQ(pad.buttons[5], c.value) << int(c.byte);
  }
  // Codes past the 32 buttons of the state read as released, not past its end.
  pad.SetButton(5, 99);
  // The 99 stored just before tells a written 0 from a button that was left alone. The wrong-kind
  // case below uses the same marker for the opposite outcome, where 99 has to survive.
  t->Translate(100, j, pad);
  EXPECT_EQ(pad.buttons[5], 0);
  // A code of the wrong kind is reported and changes nothing.
  pad.SetButton(5, 99);
  t->Translate(Code::CODE_LX, j, pad);
  EXPECT_EQ(pad.buttons[5], 99);
  EXPECT_TRUE(m_Asserts.Saw("(int)bm >= 0 && (int)bm < Buttons", "Tollix::ButtonTranslator: Invalid Button Mapping"));
  t->Release();
}

TEST_F(ControllerSchemeTest, AnalogAxisOntoButtons) {
  // One axis drives two buttons here: 12 follows the positive half and 14 the negative half. The
  // magnitude is divided by 128, so 20000 gives 156 (156.25 cut down), and 32768 would give 256
  // and is capped at 255.
  ButtonAnalogInput* both = New<ButtonAnalogInput>(12u, 14u, false);
  input::DIJOYSTATE j = Centred();
  GamePadState pad;
  j.lZ = -20000;
  both->Translate(Code::CODE_LZ, j, pad);
  EXPECT_EQ(pad.buttons[14], 156);
  EXPECT_EQ(pad.buttons[12], 0);
  // Only the button on the axis's current side is written. After a jump from -20000 to 20000 with
  // no stop at 0, button 14 still holds its 156, and it takes a reading of exactly 0 to clear the
  // pair.
  j.lZ = 20000;  // straight across: the negative button keeps its value
  both->Translate(Code::CODE_LZ, j, pad);
  EXPECT_EQ(pad.buttons[12], 156);
  EXPECT_EQ(pad.buttons[14], 156);
  j.lZ = 32768;
  both->Translate(Code::CODE_LZ, j, pad);
  EXPECT_EQ(pad.buttons[12], 255);
  j.lZ = 0;  // releases both
  both->Translate(Code::CODE_LZ, j, pad);
  EXPECT_EQ(pad.buttons[12], 0);
  EXPECT_EQ(pad.buttons[14], 0);

  // With NONE as the second button the whole travel of the axis maps onto one button, so an axis
  // at rest reads about half pressed. The last argument reverses the result to 255 minus the
  // value.
  ButtonAnalogInput* whole = New<ButtonAnalogInput>(12u, ButtonAnalogInput::NONE, false);
  ButtonAnalogInput* reversed = New<ButtonAnalogInput>(14u, ButtonAnalogInput::NONE, true);
  // The value is clamped to the 16-bit range, shifted up by 32768 and divided by 256. For -256
  // that is 32512 / 256 = 127, for 1 it is 32769 / 256 = 128, and -40000 and 32768 end at the
  // limits 0 and 255.
  const struct {
    int32_t v;
    uint8_t b;
  } cases[] = {{-32768, 0}, {-40000, 0}, {-256, 127}, {1, 128}, {32767, 255}, {32768, 255}};
  for (const auto& c : cases) {
    j.lRx = c.v;
    whole->Translate(Code::CODE_RX, j, pad);
    reversed->Translate(Code::CODE_RX, j, pad);
    EXPECT_EQ(pad.buttons[12], c.b) << c.v;
    EXPECT_EQ(pad.buttons[14], 255 - c.b) << c.v;
  }
  both->Translate(137, j, pad);
  EXPECT_TRUE(m_Asserts.Saw("bm >= lX && bm <= rglSlider1", "Invalid Button Mapping"));
  both->Release();
  whole->Release();
  reversed->Release();
}

TEST_F(ControllerSchemeTest, HatDirections) {
  // The arguments are pad buttons in the order up, right, down, left, which is also the order of
  // the flags in the table below.
  POVTranslator* t = New<POVTranslator>(6u, 7u, 4u, 5u);
  input::DIJOYSTATE j = Centred();
  GamePadState pad;
  // Hat values are hundredths of a degree, clockwise from up. A diagonal starts exactly at 45
  // degrees: 4499 is still up alone, while 4500 holds up and right. On the other side 31500 holds
  // up and left, and by 33000 only up remains.
  const struct {
    uint32_t v;
    bool up, right, down, left;
  } cases[] = {
      {0, 1, 0, 0, 0},
      {4499, 1, 0, 0, 0},
      {4500, 1, 1, 0, 0},
      {9000, 0, 1, 0, 0},
      {13500, 0, 1, 1, 0},
      {18000, 0, 0, 1, 0},
      {22500, 0, 0, 1, 1},
      {27000, 0, 0, 0, 1},
      {31500, 1, 0, 0, 1},
      {33000, 1, 0, 0, 0},
      {input::DIPOV_CENTERED, 0, 0, 0, 0},
  };
  // Hat 2 is moved while the other three stay centred, so the expected directions appear only if
  // the translator picks the hat from the code it is given.
  for (const auto& c : cases) {
    j.rgdwPOV[2] = c.v;
    t->Translate(Code::CODE_POV0 + 2, j, pad);
    EXPECT_EQ(pad.buttons[6], c.up ? 255 : 0) << c.v;
    EXPECT_EQ(pad.buttons[7], c.right ? 255 : 0) << c.v;
    EXPECT_EQ(pad.buttons[4], c.down ? 255 : 0) << c.v;
    EXPECT_EQ(pad.buttons[5], c.left ? 255 : 0) << c.v;
  }
  t->Translate(3, j, pad);
  EXPECT_TRUE(
      m_Asserts.Saw("(int)bm >= (int)rgdwPOV0 && (int)bm <= (int)rgdwPOV3", "Tollix::POVTranslator: Invalid Mapping"));
  t->Release();
}

TEST_F(ControllerSchemeTest, Sticks) {
  // The arguments are stick 1, axis 1 (y) and inversion. A reading of 16384 is 16384 / 32768 =
  // 0.5, which the inversion turns into -0.5. The x value set beforehand must survive, because a
  // stick's two axes come from separate mappings.
  StickInput* y = New<StickInput>(1u, 1u, true);
  StickButtonDirectionInput* push = New<StickButtonDirectionInput>(0u, -0.5f, 0.25f);
  input::DIJOYSTATE j = Centred();
  GamePadState pad;
  pad.SetStick(1, 0.5f, 0.0f);
  j.lRz = 16384;
  y->Translate(Code::CODE_RZ, j, pad);
  EXPECT_FLOAT_EQ(pad.sticks[1].x, 0.5f);
  EXPECT_FLOAT_EQ(pad.sticks[1].y, -0.5f);
  j.rgbButtons[2] = 0x80;
  push->Translate(2, j, pad);
  // Two translations of (-0.5, 0.25) add up to (-1.0, 0.5). Because the push is relative, the
  // result depends on where the stick stood before the call, so a caller that wants an absolute
  // position has to start from a centred stick.
  push->Translate(2, j, pad);  // adds to the current position
  EXPECT_FLOAT_EQ(pad.sticks[0].x, -1.0f);
  EXPECT_FLOAT_EQ(pad.sticks[0].y, 0.5f);
  y->Translate(5, j, pad);
  EXPECT_TRUE(m_Asserts.Saw("bm >= lX && bm <= rglSlider1", "Invalid Stick Mapping"));
  y->Release();
  push->Release();
}

TEST_F(ControllerSchemeTest, SchemesShareTheirTranslators) {
  ControllerScheme* scheme = Repository().CreateScheme();
  // Four refusals, each reported by a false return: 141 is one past the last joystick code, 27 is
  // one past the last pad button, the preset name is unknown, and removing a mapping checks its
  // code as well.
  EXPECT_FALSE(scheme->MapToButton(141, 0));
  EXPECT_FALSE(scheme->MapToButton(3, 27));
  EXPECT_FALSE(scheme->MapToPreset(Code::CODE_LX, "NoSuchPreset"));
  EXPECT_FALSE(scheme->SetMapping(141, nullptr));
  ASSERT_TRUE(scheme->MapToButton(3, 0));
  ASSERT_TRUE(scheme->MapToPreset(Code::CODE_POV0, "dpadaspov"));  // any case
  Translator* pov = Repository().FindPreset("DPadAsPOV");
  ASSERT_NE(pov, nullptr);
  // The count is taken while the first scheme already holds the preset. Cloning must add exactly
  // one reference, since the copy shares the translator instead of duplicating it, and destroying
  // the two schemes must give back one each, which ends at before - 1.
  const int32_t before = pov->GetRefCount();
  ControllerScheme* copy = scheme->Clone();
  EXPECT_EQ(pov->GetRefCount(), before + 1);
  EXPECT_EQ(copy->GetMapping(3), scheme->GetMapping(3));
  EXPECT_FALSE(copy->IsRegistered());

  GamePadCapabilities& caps = copy->GetCapabilities();
  // Capabilities follow from the mappings. The button translator on code 3 makes button 0 present,
  // the hat preset does the same for 4 to 7, and what no mapping can reach, such as button 1 or
  // stick 0, stays 0.
  EXPECT_EQ(caps.buttons[0], 1);
  for (uint32_t b : {4u, 5u, 6u, 7u}) EXPECT_EQ(caps.buttons[b], 1) << b;
  EXPECT_EQ(caps.buttons[1], 0);
  EXPECT_EQ(caps.sticks[0], 0);
  copy->SetMapping(3, nullptr);
  EXPECT_EQ(copy->GetCapabilities().buttons[0], 0);  // rebuilt after the change

  ControllerScheme::Destroy(copy);
  EXPECT_EQ(pov->GetRefCount(), before);
  ControllerScheme::Destroy(scheme);
  EXPECT_EQ(pov->GetRefCount(), before - 1);
}

TEST_F(ControllerSchemeTest, FindingSchemesAndUnknownControllers) {
  UnknownLog log;
  Repository().SetUnknownControllerListener(
      ControllerSchemeRepository::UnknownControllerListener::FromMethod<UnknownLog, &UnknownLog::On>(&log));
  ControllerScheme* a = Repository().FindScheme(0x045E, 0x028E);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(log.seen.empty());
  // The first lookup settles the expectations that follow: this scheme is the repository's default
  // and also serves other products of its vendor. Comparing pointers is enough to tell which
  // scheme a lookup chose.
  EXPECT_EQ(Repository().GetDefaultScheme(), a);
  EXPECT_NE(Repository().FindScheme(0x045E, 0x0719), a);  // a clone: A was registered already
  // A known vendor with an unknown product gets the vendor's scheme, and an unknown vendor gets
  // the repository's default. Both count as unknown controllers, so the log grows by one entry for
  // each, although a usable scheme comes back.
  EXPECT_EQ(Repository().FindScheme(0x045E, 0x9999), a);
  EXPECT_EQ(log.seen.size(), 1u);
  EXPECT_EQ(Repository().FindScheme(0x1234, 0x5678), a);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[1], (std::pair<uint16_t, uint16_t>{0x1234, 0x5678}));
  // D is vendor 0925's default, F its other product.
  EXPECT_EQ(Repository().FindScheme(0x0925, 0x0001), Repository().FindScheme(0x0925, 0x8866));
  EXPECT_NE(Repository().FindScheme(0x0925, 0x1688), Repository().FindScheme(0x0925, 0x8866));

  // Scheme A through a pad's eyes: button 4 is the left shoulder, the hat
  // the d-pad, lZ the two triggers, lY upwards.
  input::DIJOYSTATE j = Centred();
  j.rgbButtons[4] = 0x80;
  j.rgdwPOV[0] = 27000;
  j.lZ = -32768;
  j.lY = -32768;
  GamePadState pad;
  // The expected values follow the translator rules tested above. An lZ of -32768 is 256 after the
  // division by 128, capped at 255 on button 14, while 12 stays 0. An lY of -32768 is -1.0,
  // inverted to 1.0.
  a->Translate(j, pad);
  EXPECT_EQ(pad.buttons[11], 255);
  EXPECT_EQ(pad.buttons[5], 255);
  EXPECT_EQ(pad.buttons[14], 255);
  EXPECT_EQ(pad.buttons[12], 0);
  EXPECT_FLOAT_EQ(pad.sticks[0].y, 1.0f);

  EXPECT_FALSE(Repository().RegisterPreset("LEFTXAXIS", Repository().GetButtonTranslator(0)));
  // An empty listener replaces the one bound to the local log, so that a later lookup cannot call
  // into a log that no longer exists.
  Repository().SetUnknownControllerListener({});
}

TEST_F(ControllerSchemeTest, ReplacingADefaultSchemeKeepsTheDefaultsValid) {
  ControllerScheme* fresh = Repository().CreateScheme();
  fresh->MapToButton(0, 9);
  // The repository takes the scheme over, which is why this test, unlike those with unregistered
  // schemes, does not destroy it. The replaced scheme was both the vendor's default and the
  // overall default, so both of those must now lead to the new one.
  Repository().AddScheme(0x045E, 0x028E, fresh);  // A goes
  EXPECT_TRUE(fresh->IsRegistered());
  EXPECT_EQ(Repository().GetDefaultScheme(), fresh);
  EXPECT_EQ(Repository().FindScheme(0x045E, 0x028E), fresh);
  EXPECT_EQ(Repository().FindScheme(0x045E, 0x4444), fresh);  // the vendor's default too
  input::DIJOYSTATE j = Centred();
  j.rgbButtons[0] = 0x80;
  GamePadState pad;
  // An unknown vendor reaches the default scheme. Translating through it, and not just comparing
  // pointers, shows that the default is live: button 0 arrives at pad button 9 as mapped above.
  Repository().FindScheme(0x7777, 0x0001)->Translate(j, pad);
  EXPECT_EQ(pad.buttons[9], 255);
}

// --- files -----------------------------------------------------------------------

class SchemeFileTest : public ControllerSchemeTest {
 protected:
  // The base fixture comes up first and goes down last, so the directory exists only while the
  // library is running. Random digits in the name keep test processes that run at the same time
  // out of each other's files.
  void SetUp() override {
    ControllerSchemeTest::SetUp();
    std::random_device rd;
    m_Dir = std::filesystem::temp_directory_path() / ("tollix_input_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_Dir);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the test or skip the base class's teardown.
    std::filesystem::remove_all(m_Dir, ec);
    ControllerSchemeTest::TearDown();
  }
  // Gives the library's spelling of a file in the test directory, with a drive letter and
  // backslashes. Write opens the same file through the plain host path, so the two must be given
  // the same name.
  std::string Path(const std::string& name) const {
    std::string p = "C:" + (m_Dir / name).string();
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  // The count is a parameter and is not derived from the schemes, which lets a test claim more
  // than the file holds. The version goes into the header comment and has to match the layout of
  // the strings in the body.
  void Write(const std::string& name, const std::string& schemes, uint32_t count, const char* version = "3.0") {
    std::ofstream out(m_Dir / name, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Version " << version
        << " DO NOT DELETE -->\n<tollix_xmlserializer>\n<ControllerSchemes>\n<Count Data = \"" << count << "\" />\n"
        << schemes << "</ControllerSchemes>\n</tollix_xmlserializer>\n";
  }
  static std::string Value(const char* label, const std::string& data) {
    return std::string("<") + label + " Data = \"" + data + "\" />\n";
  }
  static std::string Mapping(const std::string& from, const std::string& to, const std::string& settings) {
    return "<Mapping>\n" + Value("From", from) + Value("To", to) + "<Settings>\n" + settings +
           "</Settings>\n</Mapping>\n";
  }
  // A negative count stands for the real number of mappings. The parameter is 64 bits wide so that
  // a false claim such as 4000000000 fits beside the -1 that marks the default.
  static std::string Scheme(const std::string& vendor, const std::string& product, const std::vector<std::string>& maps,
                            int64_t count = -1) {
    std::string s = "<Scheme>\n" + Value("VendorID", vendor) + Value("ProductID", product) + "<Mappings>\n" +
                    Value("Count", std::to_string(count < 0 ? int64_t(maps.size()) : count));
    for (const std::string& m : maps) s += m;
    return s + "</Mappings>\n</Scheme>\n";
  }

  std::filesystem::path m_Dir;
};

TEST_F(SchemeFileTest, SavedSchemesLoadBack) {
  ControllerScheme* scheme = Repository().CreateScheme();
  // The test keeps its own references to these two translators, and the scheme adds its own
  // through SetMapping. Releasing them after the save leaves the scheme as their holder, so they
  // stay valid for the comparisons further down.
  ButtonAnalogInput* analog = New<ButtonAnalogInput>(12u, ButtonAnalogInput::NONE, true);
  StickButtonDirectionInput* push = New<StickButtonDirectionInput>(1u, 0.5f, -0.25f);
  scheme->MapToButton(12, 3);
  scheme->SetMapping(Code::CODE_SLIDER1, analog);
  scheme->SetMapping(7, push);
  scheme->MapToPreset(Code::CODE_POV3, "DPadAsPOV");
  scheme->MapToPreset(Code::CODE_RY, "RightYAxisReversed");
  ASSERT_TRUE(Repository().SaveScheme(Path("pad.xml").c_str(), 0xABCD, 0x0102, scheme));
  EXPECT_EQ(scheme->GetVendorID(), 0xABCD);
  analog->Release();
  push->Release();

  uint32_t count = 0;
  ASSERT_TRUE(Repository().LoadSchemes(Path("pad.xml").c_str(), &count));
  EXPECT_EQ(count, 1u);
  ControllerScheme* loaded = Repository().FindScheme(0xABCD, 0x0102);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(loaded, scheme);
  // Presence is compared for every code, so a mapping that was lost and one that was invented both
  // show up. Type names say nothing about settings, which is why the two schemes also translate
  // the same input afterwards.
  for (uint32_t code = 0; code < ControllerScheme::NbCodes; ++code) {
    ASSERT_EQ(loaded->GetMapping(code) != nullptr, scheme->GetMapping(code) != nullptr) << code;
    if (!loaded->GetMapping(code)) continue;
    String a, b;
    loaded->GetMapping(code)->GetTypeName(a);
    scheme->GetMapping(code)->GetTypeName(b);
    EXPECT_STREQ(a.CStr(), b.CStr()) << code;
  }
  EXPECT_TRUE(loaded->GetCapabilities() == scheme->GetCapabilities());
  // The same joystick state gives the same pad state through both.
  input::DIJOYSTATE j = Centred();
  // Moves the five mapped inputs at once, so that a setting lost in the file changes the pad
  // state. The slider, for instance, gives (32768 - 1000) / 256 = 124, and reversed 255 - 124 =
  // 131 on button 12.
  j.rgbButtons[12] = 0x80;
  j.rgbButtons[7] = 0x80;
  j.rglSlider[1] = -1000;
  j.rgdwPOV[3] = 13500;
  j.lRy = 12000;
  GamePadState p1, p2;
  loaded->Translate(j, p1);
  scheme->Translate(j, p2);
  EXPECT_TRUE(p1 == p2);
  EXPECT_EQ(p1.buttons[3], 255);
  EXPECT_FLOAT_EQ(p1.sticks[1].x, 0.5f);
  ControllerScheme::Destroy(scheme);

  EXPECT_FALSE(Repository().LoadSchemes(Path("missing.xml").c_str(), &count));
  // The count still held 1 from the successful load, so this shows that a failed load resets it
  // instead of leaving the old number.
  EXPECT_EQ(count, 0u);
}

TEST_F(SchemeFileTest, BadMappingsLeaveTheirSchemeOut) {
  const std::string button = Value("Button", "2");
  const struct {
    const char* what;
    std::string mapping;
    bool ok;
  } cases[] = {
      {"name in any case",
       Mapping("LEFTYAXIS", "StickInput", Value("Stick", "0") + Value("Axis", "1") + Value("InvertAxis", "true")),
       true},
      {"a button number", Mapping("12", "ButtonTranslator", button), true},
      {"unknown name", Mapping("Slider2", "ButtonTranslator", button), false},
      {"empty from", Mapping("", "ButtonTranslator", button), false},
      {"code above 140", Mapping("141", "ButtonTranslator", button), false},
      {"type in lower case", Mapping("12", "buttontranslator", button), false},
      {"invalid settings", Mapping("12", "ButtonTranslator", Value("Button", "27")), false},
      {"stick out of range", Mapping("POV1", "StickInput", Value("Stick", "2")), false},
  };
  std::string schemes;
  // Case i becomes vendor 100 + i. Each scheme opens with a valid mapping for code 0, so a bad
  // second mapping has to discard the whole scheme and not merely itself.
  for (size_t i = 0; i < std::size(cases); ++i)
    schemes += Scheme(std::to_string(100 + i), "0x0001", {Mapping("0", "ButtonTranslator", button), cases[i].mapping});
  // The same code twice fails the second mapping.
  schemes += Scheme("200", "1", {Mapping("3", "ButtonTranslator", button), Mapping("3", "ButtonTranslator", button)});
  Write("cases.xml", schemes, std::size(cases) + 1);

  uint32_t count = 0;
  // The load returns false because some schemes failed, yet the good ones are kept: the count must
  // be 2, for the first two rows. A caller cannot take false to mean that nothing was registered.
  EXPECT_FALSE(Repository().LoadSchemes(Path("cases.xml").c_str(), &count));
  uint32_t expected = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ControllerScheme* s = Repository().FindScheme(static_cast<uint16_t>(100 + i), 1);
    // A lookup falls back to the default scheme for an unknown vendor, so a result other than the
    // default is the proof that the scheme was registered.
    EXPECT_EQ(s != Repository().GetDefaultScheme(), cases[i].ok) << cases[i].what;
    expected += cases[i].ok;
  }
  EXPECT_EQ(count, expected);
  ControllerScheme* named = Repository().FindScheme(100, 1);
  ASSERT_NE(named->GetMapping(Code::CODE_LY), nullptr);
  EXPECT_EQ(Repository().FindScheme(200, 1), Repository().GetDefaultScheme());
}

TEST_F(SchemeFileTest, CountsBeyondTheFileAreNotTrusted) {
  const std::string map = Mapping("1", "ButtonTranslator", Value("Button", "4"));
  // The scheme claims more mappings than it holds, the file more schemes.
  Write("big.xml", Scheme("0x0010", "0x0020", {map}, 4000000000u) + Scheme("17", "33", {map}), 4000000000u);
  uint32_t count = 0;
  EXPECT_FALSE(Repository().LoadSchemes(Path("big.xml").c_str(), &count));
  // The first scheme is dropped because its second mapping is missing, while the next one still
  // loads and counts. The file's own claim of 4000000000 schemes then fails the load as a whole,
  // with the good scheme kept.
  EXPECT_EQ(count, 1u);
  EXPECT_NE(Repository().FindScheme(17, 33), Repository().GetDefaultScheme());
  EXPECT_EQ(Repository().FindScheme(0x10, 0x20), Repository().GetDefaultScheme());
}

TEST_F(SchemeFileTest, OldFilesWrapTheirStrings) {
  // In this layout a string sits in a String element inside its label instead of in the label's
  // own Data attribute. Numbers and booleans, such as Count, Stick and InvertAxis, keep the direct
  // form.
  auto wrapped = [](const char* label, const std::string& text) {
    return std::string("<") + label + ">\n" + Value("String", text) + "</" + label + ">\n";
  };
  const std::string mapping = "<Mapping>\n" + wrapped("From", "RightXAxis") + wrapped("To", "StickInput") +
                              "<Settings>\n" + Value("Stick", "1") + Value("Axis", "0") + Value("InvertAxis", "false") +
                              "</Settings>\n</Mapping>\n";
  const std::string scheme = "<Scheme>\n" + wrapped("VendorID", "0x00AA") + wrapped("ProductID", "187") +
                             "<Mappings>\n" + Value("Count", "1") + mapping + "</Mappings>\n</Scheme>\n";
  Write("old.xml", scheme, 1, "2.0");
  uint32_t count = 0;
  ASSERT_TRUE(Repository().LoadSchemes(Path("old.xml").c_str(), &count));
  // IDs are read as hexadecimal with a 0x prefix and as decimal without one: 0x00AA is 170, and
  // 187 is taken as written.
  ControllerScheme* s = Repository().FindScheme(0xAA, 187);
  ASSERT_NE(s, Repository().GetDefaultScheme());
  EXPECT_NE(s->GetMapping(Code::CODE_RX), nullptr);
}

}  // namespace
