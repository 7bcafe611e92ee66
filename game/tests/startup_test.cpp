// The game's start-up in process, on the demo data folder, with the game's
// own components: the real engine world, storage's data-folder file system
// and preloader, the boot environment, the renderer's and the sound
// library's services, and the script engine's services where the tree has
// them (MORVAN_SCRIPT_SERVICES).
//
// The demo configuration names the script universe, an empty model in the
// data folder. With the script engine's services the universe loads and
// passes the check; without them (the game itself then stops at engine
// creation, see endtoend.sh) one double stands in for the script engine
// alone and accepts the universe it is asked about. Either way the test
// goes on: the start world, set as the option "wog" would set it (the
// game's option text is fixed), is loaded from the data folder, frames run
// until the frame limit closes the window, and shutdown unbinds
// everything.
//
// The demo's first object carries the sound kit and a script instance whose
// track plays the kit's two items through "SND_Play" and puts a text line
// on screen through "STR_Display_W" once the world frames run; the sound
// engine's audio device is put in the layer's manual mode, so the test
// renders and captures what plays after each frame, without real-time
// waits.
//
// SDL's dummy video and audio drivers and the input layer's headless mode
// keep it off any display and device; the main loop ends by its frame
// limit, not by time. One start-up per process: the real components keep
// process-wide state, so the whole sequence is one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "d3d9/imagefile.h"
#include "d3d9/testing.h"
#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/platform/accessors.h"
#include "kernel/platform/folders.h"
#include "world/modifierkindregistry.h"
#include "world/modifierkinds.h"
#include "input/testing.h"
#include "kernel/app/entry.h"
#include "kernel/app/log.h"
#include "kernel/app/mainloop.h"
#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/app/startup.h"
#include "kernel/app/window.h"
#include "kernel/big/interface.h"
#include "kernel/config/configtext.h"
#include "kernel/services/animation.h"
#include "kernel/services/navigation.h"
#include "navigation/modifier_nav.h"
#include "slib/propagationservices.h"
#include "kernel/services/physics.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_dyn.h"
#include "enginephysics/bodydescriptor.h"
#include "enginephysics/component.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/jointlink.h"
#include "enginephysics/queryrecords.h"
#include "enginephysics/queryresult.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "testsupport/input/fakepad.h"
#include "testsupport/plyx/demomenuscript.h"
#include "testsupport/physicsint/demoflap.h"
#include "testsupport/physicsint/demofloor.h"
#include "world/objectfilter.h"
#include "kernel/services/renderer.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/textdisplay.h"
#include "kernel/services/world.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/navlinks/navlink.h"
#include "sextan/pathfinding/pathfinder.h"
#include "slib/snfgeometry.h"
#include "slib/snfocclusion.h"
#include "world/gao.h"
#include "world/modifier_rdp.h"
#include "testsupport/vazizir/demorenderparams.h"
#include "testsupport/zev/processrenderer.h"
#include "testsupport/zev/rendererkinds.h"
#include "world/group.h"
#include "world/frameservices.h"
#include "world/text.h"
#include "world/world.h"
#include "world/worldmanager.h"
#include "storage/big/blockcache.h"
#include "storage/boot/bootdisplay.h"
#include "script/functionregistry.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "script/scriptword.h"
#include "slib/ai.h"
#include "slib/handles.h"
#include "slib/soundbank.h"
#include "slib/soundobject.h"
#include "slib/sounditemdescriptor.h"
#include "slib/wavedata.h"
#include "sound/soundkitmodifier.h"
#include "animation/actionnodes.h"
#include "animation/idleplayer.h"
#include "animation/modifier_act.h"
#include "animation/modifier_eve.h"
#include "animation/tracklistanimation.h"
#include "script/modifier_skl.h"
#include "script/skeletondef.h"
#include "testsupport/anim/demoanim.h"
#include "testsupport/sound/demoskinned.h"
#include "testsupport/dialog/demodialog.h"
#include "ui/diallibrary.h"
#include "testsupport/scriptdata/demoscript.h"
#include "testsupport/modifiers/demoflares.h"
#include "testsupport/modifiers/demoeffectmodifiers.h"
#include "testsupport/modifiers/demomodifiers.h"
#include "modifiers/modifier_dst.h"
#include "modifiers/modifier_flexi.h"
#include "modifiers/modifier_gri.h"
#include "modifiers/modifier_grpkind.h"
#include "modifiers/modifier_lig.h"
#include "modifiers/modifier_mssg.h"
#include "modifiers/modifier_netkind.h"
#include "modifiers/modifier_lns.h"
#include "modifiers/modifier_trg.h"
#include "modifiers/modifier_par.h"
#include "modifiers/modifier_vif.h"
#include "modifiers/modifier_vis.h"
#include "modifiers/modifier_zde.h"
#include "plyx/host/movieinstance.h"
#include "testsupport/plyx/demomenu.h"
#include "testsupport/sound/demosound.h"
#include "ui/moviemanager.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"
#include "video/binkplayer.h"
#include "win32/thread.h"
#include "win32/window.h"
#include "win32/windowsystem.h"
#include "xaudio2/testing.h"

namespace {

// The game's renderer, as the renderer services that started it hand it out
// (an empty view while they are not bound).
zevsupport::ProcessRenderer GameRenderer() {
  renderer::ServicesInterface* services = renderer::g_pServices.Get();
  return zevsupport::ProcessRenderer(services ? services->GetRendererHandle() : nullptr);
}

// Told of every frame the renderer renders: how many, how many presents
// the device had made when the last one began, and how many draws of the
// frames before went through the sprite material's text technique with
// the 2D renderer's 24-byte vertices.
class GameFrameProbe final : public zevsupport::RenderFrames {
 public:
  explicit GameFrameProbe(const zevsupport::ProcessRenderer& renderer) : RenderFrames(renderer) {}
  void OnRenderFrame(uint32_t) override {
    ++m_Frames;
    d3d9::IDirect3DDevice9* device = Renderer().DrawingDevice();
    if (!device) return;
    m_PresentsBefore = d3d9::testing::PresentCount(device);
    CountSpriteDraws(device);
    CountParticleDraws(device);
    ReadMenuTarget(device);
  }
  void OnRenderView(uint32_t) override { ++m_Views; }
  std::atomic<uint32_t> m_Frames{0};
  std::atomic<uint32_t> m_Views{0};
  std::atomic<uint32_t> m_PresentsBefore{0};
  std::atomic<uint32_t> m_SpriteDraws{0};
  std::atomic<uint32_t> m_OtherStrideDraws{0};
  // Draws of the frames before whose vertices came from the particle ring.
  std::atomic<uint32_t> m_ParticleDraws{0};
  // The menu player's own target as the frames before left it: whether it
  // was read, how many draws went into it and the most pixels it had
  // covered (alpha not 0; it is cleared to 0 each frame).
  std::atomic<bool> m_MenuRead{false};
  size_t m_MenuDraws = 0, m_MenuCovered = 0, m_MenuScanned = 0;
  // The last read target: B, G, R, A bytes, top row first.
  std::vector<uint8_t> m_MenuTexels;
  uint32_t m_MenuWidth = 0, m_MenuHeight = 0;

 private:
  // The shaders the sprite's technique binds (no permutation define), asked
  // of the game's shader system; null until the effect is known.
  bool SpriteShaders(d3d9::IDirect3DVertexShader9** vertex, d3d9::IDirect3DPixelShader9** pixel) const {
    return Renderer().TechniqueShaders("material/simpleSprite.fx", "tech_Transparency_Sprite", vertex, pixel);
  }
  void CountSpriteDraws(d3d9::IDirect3DDevice9* device) {
    size_t count = 0;
    const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(device, &count);
    d3d9::IDirect3DVertexShader9* vertex = nullptr;
    d3d9::IDirect3DPixelShader9* pixel = nullptr;
    if (!SpriteShaders(&vertex, &pixel)) return;
    for (size_t i = m_Scanned; i < count; ++i) {
      const d3d9::testing::DeviceState& state = draws[i].state;
      if (state.vertexShader != vertex || state.pixelShader != pixel) continue;
      if (draws[i].call == d3d9::testing::Call::DrawIndexedPrimitive && state.streams[0].stride == 24)
        ++m_SpriteDraws;
      else
        ++m_OtherStrideDraws;
    }
    m_Scanned = count;
  }
  void CountParticleDraws(d3d9::IDirect3DDevice9* device) {
    size_t count = 0;
    const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(device, &count);
    std::array<d3d9::IDirect3DVertexBuffer9*, 2> ring{};
    if (!Renderer().ParticleRingBuffers(&ring)) return;
    for (size_t i = m_ParticleScanned; i < count; ++i)
      for (d3d9::IDirect3DVertexBuffer9* buffer : ring)
        if (buffer && draws[i].state.streams[0].buffer == buffer) ++m_ParticleDraws;
    m_ParticleScanned = count;
  }
  // On the render thread, whose GL context holds the target.
  void ReadMenuTarget(d3d9::IDirect3DDevice9* device) {
    Plyx::MovieManager* manager = Plyx::MovieManager::Get();
    Plyx::Player* menu = manager ? manager->GetPlayer(0) : nullptr;
    const zevsupport::TextureFace target = zevsupport::DescribeTexture(menu ? *menu->GetColorTargetHolder() : nullptr);
    if (!target.texture || !target.width || !target.height) return;
    const uint32_t width = target.width, height = target.height;
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    if (!d3d9::testing::ReadGlTexels(target.texture, 0, 0, true, texels.data(), texels.size())) return;
    // What the frame before drew into the target, from the draw log.
    d3d9::IDirect3DSurface9* surface = nullptr;
    if (static_cast<d3d9::IDirect3DTexture9*>(target.texture)->GetSurfaceLevel(0, &surface) != d3d9::D3D_OK) return;
    size_t count = 0;
    const d3d9::testing::DrawRecord* draws = d3d9::testing::Draws(device, &count);
    for (size_t i = m_MenuScanned; i < count; ++i)
      if (draws[i].state.renderTargets[0] == surface) ++m_MenuDraws;
    m_MenuScanned = count;
    surface->Release();
    size_t covered = 0;
    for (size_t p = 3; p < texels.size(); p += 4) covered += texels[p] != 0;
    m_MenuCovered = std::max(m_MenuCovered, covered);
    m_MenuTexels = std::move(texels);
    m_MenuWidth = width;
    m_MenuHeight = height;
    m_MenuRead = true;
  }
  size_t m_Scanned = 0;
  size_t m_ParticleScanned = 0;
};

// The frame step of the whole run (the crate's and the event track's
// frames take their own and give this one back).
constexpr float kGameStartFrameStep = 0.1f;

// The device's clock for the run: waits are recorded, not slept (the render
// thread and the main thread both reach it).
class GameStartDeviceTimer final : public graphics::DeviceTimer {
 public:
  void Sleep(uint32_t milliseconds) override {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The lost device's wait, while the game's window is still there (the
    // frame after the window closed finds no active window, as it should).
    if (milliseconds == kGameStartLostWait && m_Window && win32::IsWindow(m_Window)) ++m_LostWhileOpen;
    m_Now += static_cast<int64_t>(milliseconds) * 1000;
  }
  int64_t Counter() override {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Now += 10;
  }
  int64_t Frequency() override { return 1000000; }
  void WatchWindow(win32::HWND window) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Window = window;
  }
  uint32_t LostWhileOpen() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LostWhileOpen;
  }

 private:
  static constexpr uint32_t kGameStartLostWait = 500;
  win32::HWND m_Window = nullptr;
  uint32_t m_LostWhileOpen = 0;
  std::mutex m_Lock;
  int64_t m_Now = 0;
};

// The path finder's clock for the run's search: one microsecond per
// reading (the worker thread reads it).
std::atomic<uint64_t> g_GameStartSearchTime{0};
uint64_t GameStartSearchClock() { return g_GameStartSearchTime.fetch_add(1, std::memory_order_relaxed) + 1; }

struct GameStartRecord {
  std::vector<std::string> log;
  std::vector<std::string> scriptCalls;
  big::Key universeAsked = 0;
};
GameStartRecord& GameStart() {
  static GameStartRecord record;
  return record;
}
void GameStartLog(const char* text) { GameStart().log.push_back(text); }

#if !MORVAN_SCRIPT_SERVICES
// The script engine's place: engine creation needs its value types and
// registry mode, start-up its library manager and universe check.
class GameStartScripts final : public ksvc::ScriptStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  bool RegisterValueTypes() override { return Call("RegisterValueTypes"), true; }
  bool CreateManager() override { return Call("CreateManager"), true; }
  void ScanLibraries() override { Call("ScanLibraries"); }
  void LoadLibraries(uint32_t context) override { Call(context == 0 ? "LoadLibraries(0)" : "LoadLibraries(?)"); }
  void LoadNativeLibrary() override { Call("LoadNativeLibrary"); }
  bool IsUniverseValid(big::Key universe) override {
    GameStart().universeAsked = universe;
    return true;
  }

 private:
  static void Call(const char* what) { GameStart().scriptCalls.push_back(what); }
};
com::ClassDescriptor g_GameStartScripts = com::MakeDescriptor<GameStartScripts>("script::Services");
com::ClassDescriptor* GameStartScripts::GetClassDescriptor() const { return &g_GameStartScripts; }
const com::ClassRegistration g_GameStartRegistration(g_GameStartScripts);
#endif


// Sets an environment variable for the test's time and puts back what was
// there before.
class GameStartEnv {
 public:
  GameStartEnv(const char* name, const std::string& value) : m_Name(name) {
    const char* old = std::getenv(name);
    m_Had = old != nullptr;
    if (m_Had) m_Old = old;
    setenv(name, value.c_str(), 1);
  }
  ~GameStartEnv() {
    if (m_Had)
      setenv(m_Name, m_Old.c_str(), 1);
    else
      unsetenv(m_Name);
  }

 private:
  const char* m_Name;
  bool m_Had = false;
  std::string m_Old;
};

// The platform layer keeps named objects after the process ends (shared
// sections in /dev/shm, mutex lock files in the runtime folder): this run's
// own carry its prefix and go with it.
void GameStartRemoveNamedObjects(const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("tarsk-", 0) == 0 && name.find("-" + prefix) != std::string::npos)
      std::filesystem::remove(entry.path(), error);
  }
}

// How far a frame is from the reference: pixels with a channel more than
// kFrameChannelTolerance away, and how many of those are allowed. The
// tolerance covers the frame's shading varying slightly from run to run
// (up to 16/255 seen since the start-up clip plays on the boot thread beside
// the first frames); a missing or moved object changes its pixels by far
// more. The demo frame is mostly
// its cleared black targets, so a share of the whole frame would let the
// text line go missing: the allowance is 1 % of the pixels that either
// picture draws (not black), and never more than 0.005 % of the frame (about
// half a glyph of the line).
struct GameFrameDifference {
  size_t m_Off = 0;
  size_t m_Allowed = 0;
};
constexpr int kFrameChannelTolerance = 24;
GameFrameDifference GameStartCompareFrames(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& reference,
                                           size_t pixels) {
  GameFrameDifference out;
  size_t drawn = 0;
  for (size_t p = 0; p < pixels; ++p) {
    bool near = true, black = true;
    for (int c = 0; c < 3; ++c) {
      near = near && std::abs(frame[p * 4 + c] - reference[p * 4 + c]) <= kFrameChannelTolerance;
      black = black && frame[p * 4 + c] == 0 && reference[p * 4 + c] == 0;
    }
    if (!near) ++out.m_Off;
    if (!black) ++drawn;
  }
  out.m_Allowed = std::min(drawn / 100, pixels / 20000);
  return out;
}

// The captured frame against the stored reference (tests/reference), by
// the rule above. A frame that differs is kept in the test's temporary folder (to look at, or to become
// the reference when the picture changes on purpose). Before the
// comparison, the frame's content is checked on its own: the script's text
// line over the black background, the demo world beside the menu (the floor,
// the visual farm's boxes with their near sides towards the view, the bloom
// object's glow, the lens flare, the particle plume) and the menu movie's
// panel.
void GameStartExpectTextLineAndWorld(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height);
void GameStartExpectMenu(const uint8_t* pixels, uint32_t width, uint32_t height, bool transparent, const char* where);
void GameStartExpectFrameLikeReference(const std::string& captured, const std::vector<std::string>& log) {
  bool logged = false;
  for (const std::string& line : log) logged = logged || line.rfind("Renderer: frame captured to " + captured, 0) == 0;
  EXPECT_TRUE(logged) << "the capture's log line";
  std::vector<uint8_t> frame, reference;
  uint32_t width = 0, height = 0, refWidth = 0, refHeight = 0;
  std::string error;
  ASSERT_TRUE(d3d9::ReadPngFile(captured.c_str(), 8192, 8192, &frame, &width, &height, &error)) << error;
  const std::string referencePath = std::string(MORVAN_TEST_REFERENCE_DIR) + "/demo-frame.png";
  const std::string keptPath = ::testing::TempDir() + "morvan-demo-frame-" +
                               std::to_string(win32::GetCurrentProcessId()) + ".png";
  std::error_code copyError;
  std::filesystem::copy_file(captured, keptPath, std::filesystem::copy_options::overwrite_existing, copyError);
  ASSERT_TRUE(d3d9::ReadPngFile(referencePath.c_str(), 8192, 8192, &reference, &refWidth, &refHeight, &error))
      << error << " (this run's frame: " << keptPath << ")";
  GameStartExpectTextLineAndWorld(frame, width, height);
  GameStartExpectMenu(frame.data(), width, height, false, "the captured frame");
  ASSERT_EQ(width, refWidth) << keptPath;
  ASSERT_EQ(height, refHeight) << keptPath;
  const GameFrameDifference difference = GameStartCompareFrames(frame, reference, static_cast<size_t>(width) * height);
  EXPECT_LE(difference.m_Off, difference.m_Allowed)
      << difference.m_Off << " pixels differ from the reference by more than " << kFrameChannelTolerance << "/255 (" << difference.m_Allowed
      << " allowed); this run's frame: " << keptPath;
  if (!::testing::Test::HasFailure()) std::filesystem::remove(keptPath, copyError);
}

// The demo menu where its movie puts it, in B, G, R, A pixels, the movie's
// 800 x 450 stretched over them: its buttons in their up look with white
// labels, its outline, its panel's vertical gradient, and nothing drawn
// beside the panel (also transparent in the menu's own
// target; the frame is black there, up to the film noise's bound).
void GameStartExpectMenu(const uint8_t* pixels, uint32_t width, uint32_t height, bool transparent, const char* where) {
  using Menu = plyx::testsupport::DemoMenuLayout;
  const float sx = static_cast<float>(width) / Menu::kWidth, sy = static_cast<float>(height) / Menu::kHeight;
  const auto at = [&](int32_t x, int32_t y, int channel) {
    const auto px = static_cast<size_t>((static_cast<float>(x) + 0.5f) * sx);
    const auto py = static_cast<size_t>((static_cast<float>(y) + 0.5f) * sy);
    const int byte = channel == 3 ? 3 : 2 - channel;
    return static_cast<int>(pixels[(py * width + px) * 4 + byte]);
  };
  const auto near = [&](int32_t x, int32_t y, const uint8_t rgb[3], int tolerance) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(at(x, y, c) - rgb[c]) > tolerance) return false;
    return true;
  };
  const uint8_t up[3] = {50, 60, 90}, outline[3] = {200, 200, 220};
  for (int32_t item = 0; item < 2; ++item) {
    const int32_t top = Menu::kItemTop + item * Menu::kItemStep;
    EXPECT_TRUE(near(Menu::kItemLeft + 4, top + 4, up, 3)) << where << ": button " << item << " in its up look";
    int brightest = 0;
    for (int32_t y = top; y < top + Menu::kItemHeight; ++y)
      for (int32_t x = Menu::kItemLeft; x < Menu::kItemRight; ++x)
        brightest = std::max(brightest, std::min({at(x, y, 0), at(x, y, 1), at(x, y, 2)}));
    EXPECT_GE(brightest, 240) << where << ": button " << item << "'s white label";
  }
  bool outlined = false;
  for (int32_t x = Menu::kPanelLeft - 2; x <= Menu::kPanelLeft + 2; ++x) outlined |= near(x, 230, outline, 4);
  EXPECT_TRUE(outlined) << where << ": the panel's outline at its left edge";
  // The gradient runs from its top colour near the panel's top to its
  // bottom colour near its bottom, halfway between them at the middle.
  const float middle = 0.5f * (Menu::kPanelTop + Menu::kPanelBottom);
  for (const auto& [y, share] : {std::pair<int32_t, float>{Menu::kPanelTop + 10, 0.0f},
                                 {static_cast<int32_t>(middle), 0.5f}, {Menu::kPanelBottom - 10, 1.0f}})
    for (int c = 0; c < 3; ++c) {
      const float want = Menu::kPanelTopColour[c] + share * (Menu::kPanelBottomColour[c] - Menu::kPanelTopColour[c]);
      EXPECT_NEAR(at(230, y, c), want, 3.0f) << where << ": the panel's gradient at y " << y << ", channel " << c;
    }
  // The BitmapData the script attached shows its own pixels: its green
  // fill and the one red pixel it set, not the host's white texture.
  {
    using Uses = plyx::testsupport::DemoMenuUses;
    const auto texel = [&](int32_t bx, int32_t by) {
      return std::array<int, 3>{at(Uses::kBitmapX + bx * Uses::kBitmapScale + 1, Uses::kBitmapY + by * Uses::kBitmapScale + 1, 0),
                                at(Uses::kBitmapX + bx * Uses::kBitmapScale + 1, Uses::kBitmapY + by * Uses::kBitmapScale + 1, 1),
                                at(Uses::kBitmapX + bx * Uses::kBitmapScale + 1, Uses::kBitmapY + by * Uses::kBitmapScale + 1, 2)};
    };
    for (const auto& [bx, by] : {std::pair<int32_t, int32_t>{0, 0}, {Uses::kBitmapSize - 1, Uses::kBitmapSize - 1}, {8, 12}}) {
      const std::array<int, 3> rgb = texel(bx, by);
      EXPECT_TRUE(rgb[1] > 180 && rgb[0] < 90 && rgb[2] < 90)
          << where << ": the bitmap's green at " << bx << "," << by << ": " << rgb[0] << " " << rgb[1] << " " << rgb[2];
    }
    const std::array<int, 3> red = texel(Uses::kRedX, Uses::kRedY);
    // Filtered with its green neighbours where the target is smoothed.
    EXPECT_TRUE(red[0] > 100 && red[2] < 60)
        << where << ": the bitmap's red pixel: " << red[0] << " " << red[1] << " " << red[2];
  }
  // The second movie, loaded into the menu's clip from the data folder,
  // shows its square.
  {
    using Badge = plyx::testsupport::DemoBadge;
    const int32_t x = Badge::kX + Badge::kSize / 2, y = Badge::kY + Badge::kSize / 2;
    EXPECT_TRUE(at(x, y, 0) > 180 && at(x, y, 1) < 90 && at(x, y, 2) > 180)
        << where << ": the loaded movie's square: " << at(x, y, 0) << " " << at(x, y, 1) << " " << at(x, y, 2);
  }
  for (const auto& [x, y] : {std::pair<int32_t, int32_t>{100, 30}, {700, 100}, {400, 30}, {400, 430}})
    for (int c = 0; c < (transparent ? 4 : 3); ++c)
      EXPECT_LE(at(x, y, c), transparent ? 0 : vazizirtest::kDemoBlackBound) << where << ": nothing at " << x << "," << y;
}

// The script's line, screen-space at its position times the frame's size,
// one glyph cell per character, cells scaled as the text overlay scales
// them (the frame's width over 640). The demo font fills the upper rows of
// each printable cell inside its one-texel border with opaque white: the
// middle of every glyph's upper lit rows is white, its lower part stays
// black (a glyph drawn upside down shows the other way round). Black here
// and below is black as the demo's film noise leaves it: no channel above
// the noise's bound (kDemoBlackBound). The world is seen from the demo's
// camera object, above the floor and behind its middle.
void GameStartExpectTextLineAndWorld(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height) {
  const scriptdata::DemoScriptPlan plan;
  const float scale = static_cast<float>(width) / 640.0f;
  const float cell = static_cast<float>(vazizirtest::kDemoGlyphPixels) * scale;
  const float left = plan.m_TextPosition[0] * static_cast<float>(width);
  const float top = plan.m_TextPosition[1] * static_cast<float>(height);
  auto pixel = [&](uint32_t x, uint32_t y) { return &frame[(static_cast<size_t>(y) * width + x) * 4]; };
  for (size_t i = 0; i < plan.m_Text.size(); ++i) {
    const auto x = static_cast<uint32_t>(left + cell * (static_cast<float>(i) + 0.5f));
    const float texel = cell / static_cast<float>(vazizirtest::kDemoGlyphPixels);
    const auto lit = static_cast<uint32_t>(top + texel * (1.0f + vazizirtest::kDemoGlyphLitRows * 0.5f));
    const auto unlit = static_cast<uint32_t>(top + texel * (static_cast<float>(vazizirtest::kDemoGlyphPixels) - 1.5f));
    ASSERT_LT(x, width);
    ASSERT_LT(unlit, height);
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(pixel(x, lit)[c], 250) << "glyph " << i << " channel " << c << ": upper rows";
      EXPECT_LE(pixel(x, unlit)[c], vazizirtest::kDemoBlackBound) << "glyph " << i << " channel " << c << ": lower rows";
    }
  }
  // Beside the menu's panel (its outline reaches a little over the box) the
  // world shows: black sky above the horizon, the farm's boxes with their
  // near (blue) sides towards the view, the lit floor below them, the bloom
  // object's orange glow to the right above the boxes, and the screen
  // border's black bands at the top and the bottom.
  using Menu = plyx::testsupport::DemoMenuLayout;
  const float sx = static_cast<float>(width) / Menu::kWidth;
  const auto panelLeft = static_cast<uint32_t>(Menu::kPanelLeft * sx) - 6;
  const auto panelRight = static_cast<uint32_t>(Menu::kPanelRight * sx) + 6;
  const auto at = [&](float fx, float fy) {
    return pixel(static_cast<uint32_t>(fx * static_cast<float>(width)), static_cast<uint32_t>(fy * static_cast<float>(height)));
  };
  const auto black = [](const uint8_t* p) { return std::max({p[0], p[1], p[2]}) <= vazizirtest::kDemoBlackBound; };
  // The bands are drawn over the finished picture, after the noise.
  const auto bandBlack = [](const uint8_t* p) { return (p[0] | p[1] | p[2]) == 0; };
  const auto border = static_cast<uint32_t>(height * vazizirtest::kDemoBorderHeight / 100.0f) - 1;
  size_t borderDrawn = 0;
  for (uint32_t x = 0; x < width; ++x)
    for (uint32_t y = 0; y < border; ++y) borderDrawn += bandBlack(pixel(x, y)) && bandBlack(pixel(x, height - 1 - y)) ? 0 : 1;
  EXPECT_EQ(borderDrawn, 0u) << "the screen border's bands are black";
  // (Left of the gallery's cubes and right of its right-hand ones.)
  for (const auto& [fx, fy] : {std::pair<float, float>{0.02f, 0.2f}, {0.02f, 0.4f}, {0.9f, 0.2f}})
    EXPECT_TRUE(black(at(fx, fy))) << "the sky at " << fx << "," << fy;
  // Frame pixels are B, G, R: the boxes' near sides are blue, or white
  // where the low sun from behind the view lights them fully; the floor
  // under them lit.
  for (const auto& [boxX, floorX] : {std::pair<float, float>{0.15f, 0.2f}, {0.8f, 0.9f}}) {
    const uint8_t* side = at(boxX, 0.655f);
    EXPECT_TRUE(side[0] > 2 * side[2] || std::min({side[0], side[1], side[2]}) > 200)
        << "a box's near side at " << boxX;
    EXPECT_GT(side[0], 60) << "a box's near side at " << boxX;
    const uint8_t* floor = at(floorX, 0.85f);
    EXPECT_GT(std::max({floor[0], floor[1], floor[2]}), 100) << "the floor at " << floorX;
  }
  // The glow: orange (the object's colour is 0.5, 0.3, 0.1), the brightest
  // of it somewhere right of the panel just above the boxes.
  int glow = 0;
  for (uint32_t y = static_cast<uint32_t>(height * 0.53f); y < static_cast<uint32_t>(height * 0.6f); ++y)
    for (uint32_t x = panelRight; x < width; ++x) {
      const uint8_t* p = pixel(x, y);
      if (5 * p[2] > 7 * p[1] && 2 * p[1] > p[2] && p[1] > 2 * p[0]) glow = std::max<int>(glow, p[2]);
    }
  EXPECT_GT(glow, 80) << "the bloom object's glow right of the menu";
  // The lens flare in the sky right of the panel (the bloom adds it): its
  // warm glow on the light, its green ring beyond the light, green on its
  // band and dark inside, and the black sky below the flare.
  const auto channelMeans = [&](float x0, float y0, float x1, float y1) {
    std::array<double, 3> sum{};
    size_t count = 0;
    for (auto y = static_cast<uint32_t>(y0 * static_cast<float>(height)); y < static_cast<uint32_t>(y1 * static_cast<float>(height)); ++y)
      for (auto x = static_cast<uint32_t>(x0 * static_cast<float>(width)); x < static_cast<uint32_t>(x1 * static_cast<float>(width)); ++x, ++count)
        for (int c = 0; c < 3; ++c) sum[c] += pixel(x, y)[c];
    for (double& v : sum) v = count ? v / static_cast<double>(count) : 0.0;
    return sum;  // B, G, R
  };
  const std::array<double, 3> glowMean = channelMeans(0.79f, 0.27f, 0.805f, 0.29f);
  EXPECT_GT(glowMean[2], 60.0) << "the lens flare's glow";
  EXPECT_GT(glowMean[2], glowMean[0] + 20.0) << "the lens flare's glow is warm";
  const std::array<double, 3> band = channelMeans(0.838f, 0.216f, 0.858f, 0.228f);
  const std::array<double, 3> inside = channelMeans(0.842f, 0.24f, 0.854f, 0.26f);
  EXPECT_GT(band[1], 50.0) << "the lens flare's ring";
  EXPECT_GT(band[1], band[2] + 30.0) << "the lens flare's ring is green";
  EXPECT_GT(band[1], band[0] + 20.0) << "the lens flare's ring is green";
  EXPECT_LT(inside[1], 10.0) << "inside the lens flare's ring";
  EXPECT_TRUE(black(at(0.76f, 0.445f))) << "the sky below the lens flare";
  // The crate's shadow: the crate, at rest past the flap's free end left
  // of the view, shades a band of the floor in the frame's lower left,
  // clearly darker than the floor above it, which the sun lights.
  const auto regionMean = [&](float x0, float y0, float x1, float y1) {
    double sum = 0.0;
    size_t count = 0;
    for (auto y = static_cast<uint32_t>(y0 * static_cast<float>(height)); y < static_cast<uint32_t>(y1 * static_cast<float>(height)); ++y)
      for (auto x = static_cast<uint32_t>(x0 * static_cast<float>(width)); x < static_cast<uint32_t>(x1 * static_cast<float>(width)); ++x, ++count)
        sum += (pixel(x, y)[0] + pixel(x, y)[1] + pixel(x, y)[2]) / 3.0;
    return count ? sum / static_cast<double>(count) : 0.0;
  };
  const double shade = regionMean(0.01f, 0.835f, 0.10f, 0.875f), litFloor = regionMean(0.01f, 0.72f, 0.10f, 0.78f);
  EXPECT_GT(litFloor, 100.0) << "the floor beside the crate's shadow is lit";
  EXPECT_GT(litFloor - shade, 30.0) << "the crate's shadow (mean " << shade << ") against the lit floor (" << litFloor << ")";
  // The demo emitter's plume left of the panel, above the boxes: its
  // sprites, lit by the dim omni light, against the black sky, and the sky
  // again above its top.
  EXPECT_GE(at(0.13f, 0.58f)[1], 100) << "the particle plume";
  EXPECT_TRUE(black(at(0.13f, 0.48f))) << "the sky above the plume";
  EXPECT_LT(panelLeft, panelRight);
}

// The comparison rule on the stored reference itself: equal pictures and
// a shift of 2/255 everywhere pass; one glyph of the text line gone, or
// the line moved down by one pixel row, fails.
// The kinds registered at start-up, asked for in the game's own link: every
// material class, in its template order, makes a material of its own class;
// every visual kind is found by its name; every modifier kind has its class.
void ExpectEveryRendererKindRegistered() {
  const auto& classes = testsupport::kMaterialClassNames;
  const auto& kinds = testsupport::kVisualKindNames;
  const zevsupport::RegisteredKinds registered = zevsupport::DescribeRegisteredKinds(classes, kinds);
  ASSERT_TRUE(registered.hasMaterials);
  EXPECT_EQ(registered.materialTemplates, std::size(classes));
  ASSERT_EQ(registered.materials.size(), std::size(classes));
  for (uint32_t i = 0; i < std::size(classes); ++i) {
    const zevsupport::MaterialClassFace& material = registered.materials[i];
    ASSERT_TRUE(material.found) << classes[i] << " is not in the game";
    EXPECT_TRUE(material.atItsIndex) << classes[i] << ": template order";
    ASSERT_TRUE(material.made) << classes[i];
    EXPECT_EQ(material.madeClass, classes[i]);
  }
  ASSERT_TRUE(registered.hasVisuals);
  EXPECT_EQ(registered.visualClasses, std::size(kinds));
  ASSERT_EQ(registered.visuals.size(), std::size(kinds));
  for (uint32_t i = 0; i < std::size(kinds); ++i) {
    const zevsupport::VisualKindFace& visual = registered.visuals[i];
    ASSERT_TRUE(visual.found) << kinds[i] << " is not in the game";
    EXPECT_EQ(visual.name, kinds[i]);
    EXPECT_TRUE(visual.atItsIndex) << kinds[i];
  }
  // Every modifier kind has its class in the game: no row is left without a
  // prototype or to the world's stand-in that only keeps the data.
  uint32_t rows = 0;
  const ModifierKindRecord* records = ModifierKindRegistry::GetRecords(&rows);
  ASSERT_EQ(rows, ModifierKindRegistry::kKindCount);
  for (uint32_t i = 0; i < rows; ++i) {
    EXPECT_NE(records[i].mp_Prototype, nullptr) << "kind " << records[i].mu32_KindId << " " << records[i].mpsz_Prefix;
    EXPECT_EQ(dynamic_cast<Modifier_StandIn*>(records[i].mp_Prototype), nullptr)
        << "kind " << records[i].mu32_KindId << " " << records[i].mpsz_Prefix;
  }
}

TEST(GameStartup, TheReferenceComparisonRejectsAMissingGlyphOrAMovedLine) {
  std::vector<uint8_t> reference;
  uint32_t width = 0, height = 0;
  std::string error;
  const std::string referencePath = std::string(MORVAN_TEST_REFERENCE_DIR) + "/demo-frame.png";
  ASSERT_TRUE(d3d9::ReadPngFile(referencePath.c_str(), 8192, 8192, &reference, &width, &height, &error)) << error;
  const size_t pixels = static_cast<size_t>(width) * height;
  EXPECT_EQ(GameStartCompareFrames(reference, reference, pixels).m_Off, 0u);

  std::vector<uint8_t> shifted = reference;
  for (size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c) shifted[p * 4 + c] = static_cast<uint8_t>(std::min(255, shifted[p * 4 + c] + 2));
  const GameFrameDifference near = GameStartCompareFrames(shifted, reference, pixels);
  EXPECT_LE(near.m_Off, near.m_Allowed);

  // The first glyph's cell, as the line check places it.
  const scriptdata::DemoScriptPlan plan;
  const float cell = static_cast<float>(vazizirtest::kDemoGlyphPixels) * static_cast<float>(width) / 640.0f;
  const auto left = static_cast<uint32_t>(plan.m_TextPosition[0] * static_cast<float>(width));
  const auto top = static_cast<uint32_t>(plan.m_TextPosition[1] * static_cast<float>(height));
  std::vector<uint8_t> missing = reference;
  size_t erased = 0;
  for (uint32_t y = top; y < top + static_cast<uint32_t>(cell) + 1 && y < height; ++y)
    for (uint32_t x = left; x < left + static_cast<uint32_t>(cell) && x < width; ++x) {
      uint8_t* p = &missing[(static_cast<size_t>(y) * width + x) * 4];
      erased += (p[0] | p[1] | p[2]) != 0;
      p[0] = p[1] = p[2] = 0;
    }
  ASSERT_GT(erased, 0u) << "the reference shows the first glyph there";
  const GameFrameDifference gone = GameStartCompareFrames(missing, reference, pixels);
  EXPECT_GT(gone.m_Off, gone.m_Allowed) << erased << " pixels of one glyph erased";

  std::vector<uint8_t> moved(reference.size(), 0);
  for (uint32_t y = 1; y < height; ++y)
    std::memcpy(&moved[static_cast<size_t>(y) * width * 4], &reference[static_cast<size_t>(y - 1) * width * 4],
                static_cast<size_t>(width) * 4);
  const GameFrameDifference down = GameStartCompareFrames(moved, reference, pixels);
  EXPECT_GT(down.m_Off, down.m_Allowed);
}

TEST(GameStartup, DemoDataRunsTheWholeSequenceAndItsFramesUntilTheFrameLimit) {
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() /
      ("morvan-startup-" + std::to_string(win32::GetCurrentProcessId()));
  std::filesystem::remove_all(work);
  ASSERT_TRUE(std::filesystem::create_directories(work));
  vazizirtest::DemoData demo;
  soundwriters::DemoSound demoSound;
  ASSERT_TRUE(soundwriters::WriteDemoDataWithSound(work.string(), &demo, &demoSound));

  const std::string prefix = "gamestart-" + std::to_string(win32::GetCurrentProcessId()) + "-";
  const GameStartEnv video("SDL_VIDEODRIVER", "dummy");
  const GameStartEnv audio("SDL_AUDIODRIVER", "dummy");
  const GameStartEnv runtime("XDG_RUNTIME_DIR", work.string());
  // The game opens "Data" relative to where it runs. What the test changes
  // in the process is put back however it ends.
  GameStartDeviceTimer deviceTimer;
  struct Restore {
    std::filesystem::path folder = std::filesystem::current_path();
    EngineLogSink sink = nullptr;
    std::filesystem::path work;
    std::filesystem::path madeShaders;
    std::string prefix;
    ~Restore() {
      xaudio2::testing::SetConfig(xaudio2::testing::Config());
      // The graphics services bound for the timer, when the game's shutdown
      // did not take them (a start-up that stopped early).
      if (com::ClassDescriptor* graphicsServices = com::FindDescriptor("graphics::Services");
          graphicsServices && graphicsServices->m_Instance)
        com::Unbind(*graphicsServices);
      APP_SetLogSink(sink);
      APP_SetInstanceNamePrefix(nullptr);
      APP_ResetQuitRequest();
      app::g_Options = app::Options{};
      std::filesystem::current_path(folder);
      std::error_code error;
      std::filesystem::remove_all(work, error);
      if (!madeShaders.empty()) std::filesystem::remove_all(madeShaders, error);
      GameStartRemoveNamedObjects(prefix);
    }
  } restore;
  restore.work = work;
  restore.prefix = prefix;
  // The sound engine's device renders only when the test pumps it, so what
  // the demo plays is captured without any real-time wait.
  xaudio2::testing::Config manualAudio;
  manualAudio.manual = true;
  manualAudio.defaultChannels = 2;
  xaudio2::testing::SetConfig(manualAudio);
  // The device the game creates waits on the test's timer: the graphics
  // services are bound here (start-up keeps a binding it finds) and hand it
  // to the devices they create.
  ASSERT_NE(com::BindByName("graphics::Services", "graphics::ServicesInterface"), nullptr);
  graphics::g_pServices.Get()->SetDeviceTimer(&deviceTimer);
  std::filesystem::current_path(work);
  // The effect the demo's text draws with, beside the executable where the
  // shader system looks (a tree already there is kept; one the test made
  // goes with it).
  const std::filesystem::path exeFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  if (!std::filesystem::exists(exeFolder / "Shaders")) restore.madeShaders = exeFolder / "Shaders";
  ASSERT_TRUE(vazizirtest::WriteDemoShaders(exeFolder.string()));
  input::testing::StartHeadless();
  APP_SetInstanceNamePrefix(prefix.c_str());
  restore.sink = APP_SetLogSink(&GameStartLog);
  app::g_Options.m_StartWorldKey = demo.m_GroupKey;
  // Every frame takes the same step, whatever the machine's load: what the
  // simulation (the demo's particles among it) shows in the captured frame
  // is then the same run to run. g_Options is put back with the rest.
  app::g_Options.m_ForcedFrameTime = kGameStartFrameStep;

  // The frame probe reads the device's draw log, which the game's device
  // keeps only when its start-up asks.
  app::LaunchSettings launch;
  launch.mb_RecordDeviceCalls = true;
  ::testing::internal::CaptureStderr();
  const int started = APP_Startup(nullptr, launch);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::vector<std::string>& log = GameStart().log;
  char cfgLine[64];
  std::snprintf(cfgLine, sizeof(cfgLine), "Creating CFG %#x...", demo.m_ConfigKey);
  char worldLine[64];
  std::snprintf(worldLine, sizeof(worldLine), "Loading wog/wol %#x...", demo.m_GroupKey);
  const std::vector<std::string> expected = {
      "GRD Created...",
      "Creating SLib...",
      "Initializing shaders...",
      "Command line </linfsz Data /nocpp>",
      "Creating VeZ...",
      "Opening VazIzir Data...",
      cfgLine,
      "Reading config file...",
      "Creating Zev...",
      "Creating awards...",
      "Initializing project specific stuff...",
      "Scanning dynamic libraries...",
      "Loading dynamic libraries [ai::Manager::LoadContext::firstTime]...",
      "Processing config file...",
      "Second init of VeZ...",
      worldLine,
  };
  EXPECT_EQ(log, expected);
  // The start-up clip plays through the boot sequence beside the first
  // frames, on the video manager's screen slot: the full-screen player
  // never holds the display.
  auto* clips = dynamic_cast<bink::BinkPlayer*>(bink::g_pBinkPlayer.Get());
  ASSERT_NE(clips, nullptr);
  EXPECT_EQ(clips->GetVideoCount(), 0u);
  EXPECT_FALSE(world::g_pWorldManager.Get()->IsVideoOwningScreen());
  ASSERT_NE(bootEnvironment::g_pDisplay.Get(), nullptr);
  ASSERT_NE(bootEnvironment::g_pInterface.Get(), nullptr);
  // Every step ran, the universe passed its check and the start world was
  // asked for.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(err.find("rror"), std::string::npos) << err;
  // Every component start-up bound answers for the interface it is bound as.
  const com::ClassDescriptor* refused = com::FindRefusedBinding();
  EXPECT_EQ(refused, nullptr) << refused->m_ImplementationName << " as " << refused->m_InterfaceName;

  // The real components did the work: the world, the loader, the sound and
  // renderer services are bound, the data folder is open and serves the
  // demo group, and the configuration came from its root key.
  EXPECT_NE(world::g_pWorldManager.Get(), nullptr);
  EXPECT_NE(storage::g_pServices.Get(), nullptr);
  EXPECT_NE(renderer::g_pServices.Get(), nullptr);
  // Event tracks' texts have their subtitle line; the frame reads the input.
  EXPECT_NE(events::g_pTextDisplay.Get(), nullptr);
  EXPECT_NE(world::g_pInputFrame.Get(), nullptr);
  // The render passes draw through the renderer's instance drawer, with the
  // depth and shadow effects of the game's shader system found.
  const zevsupport::ProcessRenderer gameRenderer = GameRenderer();
  ASSERT_TRUE(gameRenderer);
  const zevsupport::InstanceDrawerFace drawer = gameRenderer.DescribeInstanceDrawer();
  ASSERT_TRUE(drawer.present);
  EXPECT_NE(drawer.depthEffect, 255);
  EXPECT_NE(drawer.shadowEffect, 255);
  EXPECT_TRUE(drawer.hasBlockSampler);
  EXPECT_NE(bootEnvironment::g_pInterface.Get(), nullptr);
  // The sound networks ask the renderer about their floors.
  EXPECT_NE(slib::g_pSnfGeometry.Get(), nullptr);
  // The frame step joins the global-mode networks through the bound update.
  EXPECT_NE(slib::g_pSnfGlobalUpdater.Get(), nullptr);
  ASSERT_NE(sound::g_pServices.Get(), nullptr);
  EXPECT_TRUE(sound::g_pServices.Get()->IsStarted());
  // The physics component is started with its main world, and the frame
  // reaches it through the world's physics frame service.
  ASSERT_NE(physics::g_pInterface.Get(), nullptr);
  EXPECT_NE(physics::g_pInterface.Get()->GetWorldByIndex(0), nullptr);
  EXPECT_NE(physics::g_pInterface.Get()->GetCollisionWorld(), nullptr);
  EXPECT_NE(world::g_pPhysicsFrame.Get(), nullptr);
  ExpectEveryRendererKindRegistered();
  ASSERT_NE(big::g_pInterface, nullptr);
  big::Key root = big::InvalidKey;
  big::g_pInterface->GetRootKey(&root);
  EXPECT_EQ(root, demo.m_ConfigKey);
  const big::Key group = demo.m_GroupKey;
  EXPECT_NE(big::g_pInterface->GetFileSize(&group), 0u);
  // The configuration text came from the folder's root key: the start
  // group and the universe, keys in the form the configuration reads.
  EXPECT_EQ(CFG_GetKey("wog"), demo.m_GroupKey);
  EXPECT_EQ(CFG_GetKey("SCR_Universe"), demo.m_UniverseKey);
  EXPECT_NE(script::g_pServices.Get(), nullptr);
#if !MORVAN_SCRIPT_SERVICES
  const std::vector<std::string> scriptCalls = {"RegisterValueTypes", "CreateManager", "ScanLibraries",
                                                "LoadLibraries(0)"};
  EXPECT_EQ(GameStart().scriptCalls, scriptCalls);
  EXPECT_EQ(GameStart().universeAsked, demo.m_UniverseKey);
#endif

  // The start world group was read from the data folder: its one world with
  // the demo objects.
  ::WorldManager* manager = ::WorldManager::Get();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(world::g_pWorldManager.Get()->GetLoadingState(), 0);
  ASSERT_EQ(manager->GetLoadedWorldCount(), 1u);
  ASSERT_NE(manager->GetLoadedWorld(0), nullptr);
  EXPECT_EQ(manager->GetLoadedWorld(0)->GetObjectCount(), demo.m_ObjectKeys.size());

  // The demo's text bank comes from the data folder through the game's own
  // preloader and loaders (list, group, sprite material, font texture and
  // glyph table): the demo script's model names it by key in a member of
  // the material-list type, which loading the model asked for.
  loa::Interface* loader = loa::g_pInterface;
  ASSERT_NE(loader, nullptr);
  const void* bank = loader->GetObject(demo.m_TextBankKey);
  ASSERT_NE(bank, nullptr) << "the script's model had the bank loaded";
  renderer::ServicesInterface* render = renderer::g_pServices.Get();
  ASSERT_NE(render, nullptr);

  // The first object carries the demo's sound kit over the demo bank (the
  // click and the ambience, loaded from Gen and SndStream).
  Gao* kitOwner = nullptr;
  const World* demoWorld = manager->GetLoadedWorld(0);
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !kitOwner; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->GetModifierNoCache(SoundKitModifier::kKind, 0)) kitOwner = o;
  ASSERT_NE(kitOwner, nullptr);
  auto* kit = static_cast<SoundKitModifier*>(kitOwner->GetModifierNoCache(SoundKitModifier::kKind, 0));
  ASSERT_NE(kit->GetBank(0), nullptr);
  ASSERT_EQ(kit->GetBank(0)->GetCount(), 2u);
  EXPECT_NE(kit->GetBank(0)->GetEntry(0), nullptr) << "the click";
  EXPECT_NE(kit->GetBank(0)->GetEntry(1), nullptr) << "the ambience";
  EXPECT_EQ(kit->mp_Player, nullptr) << "the kit does not start anything by itself";

  // The floor object carries its collision map, with the floor box from
  // Gen and the configuration's default game-material library; a world ray
  // cast down from above meets the floor's top and names its material.
  EXPECT_EQ(CFG_GetKey("GMAT_DefaultLibrary"), demo.m_GameMaterialsKey);
  Gao* floor = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !floor; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->GetModifierNoCache(physics::Modifier_COB::kKind, 0)) floor = o;
  ASSERT_NE(floor, nullptr);
  auto* colmap = static_cast<physics::Modifier_COB*>(floor->GetModifierNoCache(physics::Modifier_COB::kKind, 0));
  ASSERT_NE(colmap->mp_Geometry, nullptr);
  ASSERT_NE(colmap->mp_GameMaterials, nullptr);
  EXPECT_EQ(colmap->mp_GameMaterials->GetCount(), 3u);
  EXPECT_TRUE(floor->mu32_ControlFlags & Gao::kCtrlApplied);
  RayCastResult floorHit{};
  const mth::Vector3 down(0, 0, -20);
  ::WorldManager::InitRayCastResult(&floorHit, 0, &down, true);
  ASSERT_TRUE(manager->CastRayWorld({1, 1, 10}, {1, 1, -10}, &floorHit, nullptr));
  EXPECT_EQ(floorHit.mp_HitModifier, colmap);
  EXPECT_NEAR(floorHit.m_HitPoint.z, testsupport::kDemoFloorTop, 1e-4f);
  ASSERT_NE(floorHit.mp_GameMaterial, nullptr);
  EXPECT_EQ(static_cast<const physics::GameMaterial*>(floorHit.mp_GameMaterial)->id,
            uint32_t{testsupport::kDemoFloorTopMaterial});

  // The flap: its hinge joins the post and the panel, which lies level
  // before the world has stepped (the crate still above it).
  Gao* flap = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !flap; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == testsupport::kDemoFlapKey) flap = o;
  ASSERT_NE(flap, nullptr);
  auto* flapMotion = Modifier::As<physics::Modifier_PHY>(flap->GetModifierNoCache(physics::Modifier_PHY::kKind, 0));
  ASSERT_NE(flapMotion, nullptr);
  ASSERT_EQ(flapMotion->GetDescriptorCount(), 2u);
  ASSERT_EQ(flapMotion->GetJointCount(), 1u);
  EXPECT_NE(flapMotion->GetJoint(0)->mp_EngineJoint, nullptr) << "the hinge joins the post and the panel";
  physics::PhysicsBody* panel = flapMotion->GetDescriptor(testsupport::kDemoFlapPanelBody)->GetBody();
  ASSERT_NE(panel, nullptr);
  // The hinge point (the panel body's origin) and the height of the
  // panel's free end, one panel length along -x from it.
  const auto panelFrame = [&](float* freeEndZ) {
    float rows[12];
    panel->GetTransform(rows);
    *freeEndZ = rows[11] - 2.0f * testsupport::kDemoFlapHalf[0] * rows[2];
    return mth::Vector3(rows[9], rows[10], rows[11]);
  };
  {
    float freeEndZ = 0.0f;
    panelFrame(&freeEndZ);
    EXPECT_NEAR(freeEndZ, testsupport::kDemoFlapHinge[2], 0.02f) << "level before the world steps";
    Gao* crateAbove = nullptr;
    for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !crateAbove; ++i)
      if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == vazizirtest::kDemoCrateKey) crateAbove = o;
    ASSERT_NE(crateAbove, nullptr);
    EXPECT_NEAR(crateAbove->GetGlobalPos().z, vazizirtest::kDemoCrateStart[2], 0.01f) << "the crate not dropped yet";
  }

  // Beside the kit, the demo's text list, whose one dialog file the dialog
  // library loaded and resolved, with its texts in the current language.
  auto* texts = static_cast<Modifier_TXT*>(kitOwner->GetModifierNoCache(Modifier_TXT::kKind, 0));
  ASSERT_NE(texts, nullptr);
  ASSERT_EQ(texts->m_Dialogs.m_Files.size(), 1u);
  ASSERT_NE(texts->m_Dialogs.m_Files[0], nullptr);
  EXPECT_EQ(texts->m_Dialogs.m_Ids.m_Entries.size(), 5u);
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(texts, 0, 2)),
            testsupport::DemoDialogText(0, static_cast<uint32_t>(languages::GetTextLanguage())));

  // Beside the kit, the demo's script instance, whose members are found by
  // name in the model the engine read; before any frame they hold their
  // initial values.
  auto* script = static_cast<Modifier_SCR*>(kitOwner->GetModifierNoCache(Modifier_SCR::kKind, 0));
  ASSERT_NE(script, nullptr);
  ASSERT_NE(script->mp_Model, nullptr);
  auto member = [script](const scriptdata::DemoScriptMember& m) -> int32_t {
    const AIVarEntry* entry = ScriptModel_FindMember(script->mp_Model, m.m_Name);
    if (!entry || !script->HoldsMembers(entry->mu32_Offset, 4)) {
      ADD_FAILURE() << "no member " << m.m_Name;
      return 0;
    }
    int32_t value = 0;
    std::memcpy(&value, script->mp_Current + entry->mu32_Offset, 4);
    return value;
  };
  EXPECT_EQ(member(scriptdata::kDemoFirstSound), 0);
  EXPECT_EQ(member(scriptdata::kDemoTextLine), -1);
  EXPECT_EQ(member(scriptdata::kDemoTextFonts), -1);
  EXPECT_EQ(static_cast<uint32_t>(member(scriptdata::kDemoTextBank)), script::ToWord(bank))
      << "the member holds the loaded bank, not its key";
  EXPECT_EQ(member(scriptdata::kDemoMessageCount), -1);
  EXPECT_EQ(member(scriptdata::kDemoPathCount), -1);

  // The general modifiers read from their files: a data stock and a mailbox
  // beside the kit, a network over the world's four objects and a grid of
  // one tile in the world's modifier list.
  auto* stock = Modifier::As<Modifier_DST>(kitOwner->GetModifierNoCache(Modifier_DST::kKind, 0));
  ASSERT_NE(stock, nullptr);
  const modtest::DstSpec stockSpec = modtest::DemoStock(vazizirtest::kDemoObjectKeys);
  for (uint32_t i = 0; i < Modifier_DST::kSlotCount; ++i) {
    EXPECT_EQ(stock->mt_Stock.mai32_Int[i], stockSpec.m_Int[i]) << i;
    EXPECT_EQ(stock->mt_Stock.maf_Float[i], stockSpec.m_Float[i]) << i;
    EXPECT_EQ(stock->mt_Stock.maf_Vector[i][2], stockSpec.m_Vector[i][2]) << i;
  }
  EXPECT_EQ(stock->mt_Stock.maw_Object[0], script::ToWord(kitOwner)) << "the stored key became the object";
  EXPECT_EQ(stock->mt_Stock.maw_Object[1], 0u);
  auto* mailbox = Modifier::As<Modifier_MSSG>(kitOwner->GetModifierNoCache(Modifier_MSSG::kKind, 0));
  ASSERT_NE(mailbox, nullptr);
  EXPECT_EQ(mailbox->GetCount(), 0u);
  Modifier_NETKind* network = nullptr;
  Modifier_GRI* grid = nullptr;
  Modifier_RDP* renderParams = nullptr;
  for (uint32_t m = 0; m < demoWorld->GetModifierCount(); ++m) {
    Modifier* world = demoWorld->GetModifierAt(m);
    if (Modifier::As<Modifier_NET>(world) != nullptr) network = static_cast<Modifier_NETKind*>(world);
    if (auto* g = Modifier::As<Modifier_GRI>(world)) grid = g;
    if (auto* r = Modifier::As<Modifier_RDP>(world)) renderParams = r;
  }
  // The world's render parameters: a world modifier whose settings switch
  // the demo's post effects and screen border on.
  ASSERT_NE(renderParams, nullptr);
  ASSERT_NE(renderParams->mp_Settings, nullptr);
  EXPECT_NE(renderParams->mu32_Flags & Modifier::kWorldModifier, 0u);
  const zevsupport::RenderSettingsFace settings = zevsupport::DescribeRenderSettings(*renderParams->mp_Settings);
  EXPECT_EQ(settings.postEffectBits & vazizirtest::kDemoPostEffectBits, vazizirtest::kDemoPostEffectBits);
  EXPECT_EQ(settings.borderFlags, 1u);
  EXPECT_EQ(settings.borderHeight, vazizirtest::kDemoBorderHeight);
  EXPECT_TRUE(settings.hasVignettingTextureA) << "the vignetting texture came with the world";
  ASSERT_NE(network, nullptr);
  ASSERT_EQ(network->m_Nodes.size(), 4u);
  EXPECT_EQ(network->m_Nodes[0].mp_Object, kitOwner);
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_NE(network->m_Nodes[i].mp_Object, nullptr) << "node " << i << " resolved to its object";
    EXPECT_EQ(network->m_Nodes[i].m_Links.size(), 2u) << i;
  }
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->m_Window.size(), size_t{modtest::kDemoGridCells} * modtest::kDemoGridCells);
  // The tile's runs: a 7, five 9s, then 5s to the tile's end.
  EXPECT_EQ(grid->CellAt(0, 0) & 0x7F, modtest::kDemoGridRuns[0]);
  for (int32_t x = 1; x <= 4; ++x) EXPECT_EQ(grid->CellAt(x, 0) & 0x7F, modtest::kDemoGridRuns[2]) << x;
  EXPECT_EQ(grid->CellAt(0, 1) & 0x7F, modtest::kDemoGridRuns[2]);
  EXPECT_EQ(grid->CellAt(4, 4) & 0x7F, modtest::kDemoGridRuns[4]);

  // The engine frames run the script's track and the sound engine's frame
  // steps. The handles the script kept name sounds of the kit's items 0
  // and 1, playing; the device, pumped after each frame, renders sound that
  // is not silent.
  xaudio2::IXAudio2* soundDevice = xaudio2::testing::LastDevice();
  ASSERT_NE(soundDevice, nullptr);
  slib::ai* soundAi = slib::g_pAi.Get();
  ASSERT_NE(soundAi, nullptr);
  const scriptdata::DemoScriptMember* handles[2] = {&scriptdata::kDemoFirstSound, &scriptdata::kDemoSecondSound};
  bool seenPlaying[2] = {false, false};
  float peak = 0.0f;
  const float physicsTimeBefore = physics::g_pInterface.Get()->GetPhysicsTime();
  for (int frame = 0; frame < 6; ++frame) {
    world::g_pWorldManager.Get()->UpdateFrame();
    for (int i = 0; i < 2; ++i) {
      const auto handle = static_cast<uint32_t>(member(*handles[i]));
      const slib::SoundObject* sound = slib::FindByHandle(handle);
          // 1: no such sound (never started, or ended and freed).
      if (sound && sound->m_pDescriptor == kit->GetBank(0)->GetEntry(static_cast<uint32_t>(i)) &&
          soundAi->InstanceGetStatus(handle) != 1)
        seenPlaying[i] = true;
    }
    uint32_t before = 0, count = 0;
    xaudio2::testing::GetCapture(soundDevice, &before);
    ASSERT_EQ(xaudio2::testing::Pump(soundDevice, 2), 2u);
    const float* capture = xaudio2::testing::GetCapture(soundDevice, &count);
    for (uint32_t i = before; i < count; ++i) peak = std::max(peak, std::fabs(capture[i]));
  }
  EXPECT_NE(member(scriptdata::kDemoFirstSound), 0) << "the script's SND_Play handle";
  EXPECT_TRUE(seenPlaying[0]) << "the script played the kit's item 0, the click";
  EXPECT_TRUE(seenPlaying[1]) << "the script played the kit's item 1, the ambience";
  EXPECT_GT(physics::g_pInterface.Get()->GetPhysicsTime(), physicsTimeBefore) << "the frames stepped the physics worlds";
  EXPECT_EQ(slib::FindByHandle(static_cast<uint32_t>(member(scriptdata::kDemoFirstSound))), nullptr)
      << "the 50 ms click ended and its handle was let go (flags 0)";
  EXPECT_GT(peak, 0.01f) << "the demo's sounds reach the device";
  // From here on every frame takes a sixtieth of a second unless a check
  // sets its own step, so what the script has done by a given frame does
  // not depend on how fast this machine draws (a real-time step under a
  // sanitizer could use up the script's two-second wait before the walk
  // is looked for).
  struct FrameTimeRestore {
    float saved = app::g_Options.m_ForcedFrameTime;
    ~FrameTimeRestore() { app::g_Options.m_ForcedFrameTime = saved; }
  } frameTimeRestore;
  app::g_Options.m_ForcedFrameTime = 1.0f / 60.0f;
  // The script made the bank current (its one font has a glyph table).
  EXPECT_EQ(member(scriptdata::kDemoTextFonts), 1);
  // The script posted its message to its own mailbox: still there after
  // the frames, from its object, aged by the fixed steps but far from
  // expiring.
  EXPECT_EQ(member(scriptdata::kDemoMessageCount), 1);
  ASSERT_EQ(mailbox->GetCount(), 1u);
  const ScriptMessage* posted = mailbox->At(0);
  EXPECT_EQ(posted->i_Id, scriptdata::kDemoMessageId);
  EXPECT_EQ(posted->t_Stock.mai32_Int[0], scriptdata::kDemoMessageInt);
  EXPECT_EQ(posted->po_Sender, script::ToWord(kitOwner));
  EXPECT_LT(posted->f_Life, scriptdata::kDemoMessageLife) << "aged";
  EXPECT_GT(posted->f_Life, scriptdata::kDemoMessageLife - 100.0f);
  // The script's path search from node 0 to node 3: the goal first, then
  // the cheaper of the two middle nodes (by the nodes' positions), then the
  // start; its cost is that path's length.
  const scriptdata::DemoScriptPlan searchPlan;
  ASSERT_EQ(member(scriptdata::kDemoPathCount), 3);
  int32_t path[scriptdata::kDemoPathCapacity];
  const AIVarEntry* pathEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoPath.m_Name);
  ASSERT_NE(pathEntry, nullptr);
  ASSERT_TRUE(script->HoldsMembers(pathEntry->mu32_Offset, sizeof(path)));
  std::memcpy(path, script->mp_Current + pathEntry->mu32_Offset, sizeof(path));
  auto nodePos = [&](int32_t n) { return network->m_Nodes[size_t(n)].mp_Object->GetGlobalPos(); };
  auto length = [&](int32_t a, int32_t b) {
    const mth::Vector3 d = nodePos(a) - nodePos(b);
    return std::sqrt(d.Dot(d));
  };
  auto cost = [&](int32_t middle) {
    return length(searchPlan.m_PathStart, middle) + length(middle, searchPlan.m_PathGoal);
  };
  const int32_t cheaper = cost(1) <= cost(2) ? 1 : 2;
  EXPECT_EQ(path[0], searchPlan.m_PathGoal);
  EXPECT_EQ(path[1], cheaper);
  EXPECT_EQ(path[2], searchPlan.m_PathStart);
  EXPECT_EQ(path[3], -1) << "nothing written past the path";
  float pathCost = 0.0f;
  const AIVarEntry* costEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoPathCost.m_Name);
  ASSERT_NE(costEntry, nullptr);
  std::memcpy(&pathCost, script->mp_Current + costEntry->mu32_Offset, 4);
  EXPECT_NEAR(pathCost, cost(cheaper), 1e-3f);
  const zevsupport::ScreenTextFace screenText = gameRenderer.DescribeScreenText();
  ASSERT_TRUE(screenText.present) << "the renderer draws the services' text";
  EXPECT_EQ(screenText.textBank, bank);
  // The script's text line is in its slot.
  const int32_t lineSlot = member(scriptdata::kDemoTextLine);
  ASSERT_GE(lineSlot, 0) << "STR_Display_W gave the script a slot";
  const uint16_t* shown = render->TextGetLine(lineSlot);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(shown)), scriptdata::DemoScriptPlan().m_Text);
  // The script turned its object about the vertical axis (from identity)
  // and read the object's position back into its vector member.
  const float turn = scriptdata::DemoScriptPlan().m_Turn;
  const mth::Matrix44& rotation = kitOwner->GetRotation();
  EXPECT_NEAR(rotation.m[0][0], std::cos(turn), 1e-5f);
  EXPECT_NEAR(rotation.m[0][1], std::sin(turn), 1e-5f);
  EXPECT_NEAR(rotation.m[2][2], 1.0f, 1e-5f);
  const AIVarEntry* positionEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoPosition.m_Name);
  ASSERT_NE(positionEntry, nullptr);
  ASSERT_TRUE(script->HoldsMembers(positionEntry->mu32_Offset, 12));
  mth::Vector3 keptPosition(-1, -1, -1);
  std::memcpy(&keptPosition, script->mp_Current + positionEntry->mu32_Offset, 12);
  EXPECT_EQ(keptPosition, kitOwner->GetGlobalPos()) << "OBJ_PosGet's answer in the script's member";
  // The script cast a ray straight down onto the floor through RAY_CastWorld
  // and kept the hit modifier (the floor's collision map) and RAY_PosGet.
  EXPECT_EQ(static_cast<uint32_t>(member(scriptdata::kDemoFloorHit)), script::ToWord(colmap));
  const AIVarEntry* hitEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoFloorHitPos.m_Name);
  ASSERT_NE(hitEntry, nullptr);
  ASSERT_TRUE(script->HoldsMembers(hitEntry->mu32_Offset, 12));
  mth::Vector3 floorHitPos(-1, -1, -1);
  std::memcpy(&floorHitPos, script->mp_Current + hitEntry->mu32_Offset, 12);
  const scriptdata::DemoScriptPlan plan;
  EXPECT_NEAR(floorHitPos.x, plan.m_RayOrigin[0], 1e-4f);
  EXPECT_NEAR(floorHitPos.y, plan.m_RayOrigin[1], 1e-4f);
  EXPECT_NEAR(floorHitPos.z, testsupport::kDemoFloorTop, 1e-4f);
  // The script read the demo's dialog through DIAL_: one dialog file; in a
  // fresh context the global entry is listed first (global entries come
  // before each file's own); the first entry of the file is the sticky
  // root, and validating it resets its sequence memory to child 0, so its
  // next sequential child, the farewell, is what comes next.
  EXPECT_EQ(member(scriptdata::kDemoDialogCount), 1);
  EXPECT_NE(member(scriptdata::kDemoDialogContext), 0) << "DIAL_CreateCtxt's handle";
  auto dialogMember = [&](const scriptdata::DemoScriptMember& m) {
    DialogValue value{0xFFFFFFFFu, 0xFFFFFFFFu};
    const AIVarEntry* entry = ScriptModel_FindMember(script->mp_Model, m.m_Name);
    if (entry && script->HoldsMembers(entry->mu32_Offset, sizeof(value)))
      std::memcpy(&value, script->mp_Current + entry->mu32_Offset, sizeof(value));
    else
      ADD_FAILURE() << "no member " << m.m_Name;
    return value;
  };
  const big::Key dialogFile = texts->m_Dialogs.m_Files[0]->GetKey();
  EXPECT_EQ(member(scriptdata::kDemoListedFirst), 1);
  EXPECT_EQ(dialogMember(scriptdata::kDemoFirstDialog).mu32_Id, testsupport::kDemoDialogGlobal);
  EXPECT_EQ(dialogMember(scriptdata::kDemoFirstDialog).m_FileKey, dialogFile);
  EXPECT_EQ(dialogMember(scriptdata::kDemoValidatedDialog).mu32_Id, testsupport::kDemoDialogRoot);
  EXPECT_EQ(dialogMember(scriptdata::kDemoValidatedDialog).m_FileKey, dialogFile);
  EXPECT_EQ(member(scriptdata::kDemoListedAfter), 1);
  EXPECT_EQ(dialogMember(scriptdata::kDemoDialogAfter).mu32_Id, testsupport::kDemoDialogFarewell);
  EXPECT_EQ(dialogMember(scriptdata::kDemoDialogAfter).m_FileKey, dialogFile);
  // The ambience's wave is the streamed one of SndStream.
  auto* ambience = static_cast<slib::SoundItemDescriptor*>(kit->GetBank(0)->GetEntry(1));
  ASSERT_NE(ambience, nullptr);
  ASSERT_NE(ambience->m_ppFiles, nullptr);
  ASSERT_NE(ambience->m_ppFiles[0], nullptr);
  ASSERT_NE(ambience->m_ppFiles[0]->GetWaveData(), nullptr);
  EXPECT_TRUE(ambience->m_ppFiles[0]->GetWaveData()->IsStreamed());

  // Beside the kit, the demo's skeleton, whose definition carries the
  // animation skeleton record, and its Actions modifier: reset with the
  // object, it plays its kit's action 0, which loops the idle; each object
  // pass its tree poses the skeleton with one job: bone 1 turns about z as
  // the idle says at the action's time, the other bones keep their bind
  // poses (no root motion in the idle), and the turn changes from frame to
  // frame.
  auto* skeleton = static_cast<script::Modifier_SKL*>(kitOwner->GetModifierNoCache(script::Modifier_SKL::kKind, 0));
  ASSERT_NE(skeleton, nullptr);
  ASSERT_EQ(skeleton->GetBoneCount(), animtest::kDemoBoneCount);
  EXPECT_NE(anim::GetSkeletonRecord(skeleton->GetDefinition()), nullptr);
  auto* actions = dynamic_cast<anim::Modifier_ACT*>(kitOwner->GetModifierNoCache(anim::Modifier_ACT::kKind, 0));
  ASSERT_NE(actions, nullptr) << "the animation components installed the Actions kind";
  ASSERT_NE(actions->GetKit(), nullptr);
  EXPECT_EQ(actions->GetSkeleton(), skeleton);
  auto* playing = dynamic_cast<anim::ActionNode*>(actions->GetCurrentActionNode());
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->GetActionIndex(), 0);
  auto* item = dynamic_cast<anim::ItemNode*>(playing->GetCurrentChild());
  ASSERT_NE(item, nullptr);
  auto* idle = dynamic_cast<anim::AnimNode*>(item->GetSubTree().GetRoot());
  ASSERT_NE(idle, nullptr);
  ASSERT_NE(idle->GetAnimation(), nullptr) << "the idle the action names";
  EXPECT_FLOAT_EQ(idle->GetAnimation()->m_Duration, animtest::kDemoIdleDuration);
  const mth::Vector3 standing = kitOwner->GetGlobalPos();
  std::vector<float> turns;
  for (int frame = 0; frame < 3; ++frame) {
    world::g_pWorldManager.Get()->UpdateFrame();
    skeleton->SyncPendingJob();
    const float time = idle->GetCursor().m_Time;
    const mth::Matrix44* locals = skeleton->GetLocals();
    const float turn = std::atan2(locals[1].m[0][1], locals[1].m[0][0]);
    EXPECT_NEAR(turn, animtest::DemoIdleAngle(time), 2e-3f) << "at " << time << " s";
    EXPECT_NEAR(locals[1].m[2][2], 1.0f, 1e-3f) << "a turn about z only";
    EXPECT_NEAR(locals[1].m[3][1], animtest::kDemoBoneHeight, 1e-4f);
    for (uint32_t still : {0u, 2u}) {
      EXPECT_NEAR(locals[still].m[0][0], 1.0f, 1e-3f) << "bone " << still;
      EXPECT_NEAR(locals[still].m[0][1], 0.0f, 1e-3f) << "bone " << still;
    }
    turns.push_back(turn);
  }
  EXPECT_EQ(kitOwner->GetGlobalPos(), standing) << "the idle has no root motion";
  EXPECT_TRUE(turns[0] != turns[1] || turns[1] != turns[2]) << "the idle moves the bone";
  // The skeleton kind registered its script library at boot through the
  // animation services, and the library reads the demo skeleton's bones.
  ASSERT_NE(anim::g_pServices.Get(), nullptr);
  const AIFunctionRecord* globalGet =
      AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(0x4b, script::Modifier_SKL::kKind)));
  ASSERT_NE(globalGet, nullptr);
  EXPECT_STREQ(globalGet->mpsz_Name, "SKL_GlobalGet");
  mth::Matrix44 viaScript, viaSkeleton;
  const uint32_t boneChannel = skeleton->GetDefinition()->m_Bones[1].mu32_ChannelId;
  reinterpret_cast<void (*)(Modifier*, int64_t, mth::Matrix44*)>(globalGet->mp_Implementation)(skeleton, boneChannel,
                                                                                               &viaScript);
  ASSERT_TRUE(skeleton->GetBoneGlobalMatrix(1, &viaSkeleton));
  EXPECT_TRUE(viaScript == viaSkeleton);
  // Object tables answer the world through the script engine's service.
  EXPECT_NE(world::g_pObjectTable.Get(), nullptr);
  // The navigation bridge started the navigation-mesh library with the
  // engine, and the world frame queues its path-finder job.
  EXPECT_NE(navigation::g_pInterface.Get(), nullptr);
  EXPECT_NE(navigation::g_pEditor.Get(), nullptr);
  EXPECT_NE(world::g_pNavigationFrame.Get(), nullptr);
  EXPECT_NE(Sextan::GetPathfinder(), nullptr);
  // The demo floor's navigation modifier brought the world's master mesh
  // over the floor's top; a sound-propagation path request across the
  // floor finds its way on it, and a path request of the bridge started
  // asynchronously is completed by the frames' path-finder job.
  auto* floorNav = Modifier::As<Modifier_NAV>(floor->GetModifierNoCache(Modifier_NAV::kKind, 0));
  ASSERT_NE(floorNav, nullptr);
  ASSERT_EQ(floorNav->m_MeshIds.size(), 1u);
  EXPECT_TRUE(navigation::g_pEditor->IsNavMeshAvailable(floorNav->m_MeshIds[0]));
  // Its two links were made as the world loaded: a point link and an edge
  // link, each with both ends on the floor's mesh.
  {
    Sextan::NavMeshManager* meshes = Sextan::GetNavMeshManager();
    ASSERT_NE(meshes, nullptr);
    struct Link {
      uint64_t id;
      uint32_t kind;
      float sourceX, destinationX;
    };
    for (const Link& expected : {Link{0x0D00F200u, Sextan::NavLink::PointLink, -4.5f, -3.5f},
                                 Link{0x0D00F201u, Sextan::NavLink::EdgeLink, -4.5f, -3.5f}}) {
      SCOPED_TRACE(expected.id);
      const Sextan::NavLink* link = meshes->GetFirstNavLinkOfClient(0, expected.id);
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(link->m_Kind, expected.kind);
      EXPECT_TRUE(link->IsEnabled());
      EXPECT_NE(link->m_Source.m_Triangle, Sextan::InvalidRef);
      EXPECT_NE(link->m_Destination.m_Triangle, Sextan::InvalidRef);
      EXPECT_NEAR(Sextan::NavLink::GetWorldPoint(link->m_Source, 0).x, expected.sourceX, 0.01f);
      EXPECT_NEAR(Sextan::NavLink::GetWorldPoint(link->m_Destination, 0).x, expected.destinationX, 0.01f);
    }
  }
  {
    slib::PropagationNavigationInterface* propagation = slib::g_pPropagationNavigation.Get();
    ASSERT_NE(propagation, nullptr);
    slib::PropagationPath* path = propagation->CreatePathRequest();
    // Across the floor's near part, clear of the way of the game's
    // navigation walker, onto which the walk script moves its obstacle
    // while the search runs (a path through the cut would rightly be
    // reported changed).
    const mth::Vector3 from(-4.5f, -4.5f, testsupport::kDemoFloorTop), to(4.5f, -3.5f, testsupport::kDemoFloorTop);
    EXPECT_EQ(propagation->StartPathRequest(path, from, to, 0xFF), slib::PropagationNavigationInterface::kSucceeded);
    ASSERT_GE(propagation->GetPointCount(path), 2u);
    const mth::Vector3 end = propagation->GetPoint(path, propagation->GetPointCount(path) - 1);
    EXPECT_NEAR(end.x, to.x, 1e-3f);
    EXPECT_NEAR(end.y, to.y, 1e-3f);
    EXPECT_NEAR(propagation->GetPathLength(path), std::hypot(to.x - from.x, to.y - from.y), 1e-2f) << "straight across the floor";
    propagation->ReleasePathRequest(path);
    // Off the floor there is no way.
    path = propagation->CreatePathRequest();
    EXPECT_EQ(propagation->StartPathRequest(path, from, {40.0f, 0.0f, 0.0f}, 0xFF),
              slib::PropagationNavigationInterface::kFailed);
    propagation->ReleasePathRequest(path);

    // The path-finder job searches within a budget of real microseconds, so
    // on a loaded machine the search would spill over into more frames; on
    // the counting clock the number of search steps per job is the same on
    // any machine. The real clock comes back however this part ends.
    struct SearchClock {
      SearchClock() { Sextan::GetPathfinder()->SetClock(&GameStartSearchClock); }
      ~SearchClock() { Sextan::GetPathfinder()->SetClock(nullptr); }
    } searchClock;
    navigation::PathRequest* request = navigation::g_pInterface->CreatePathRequest();
    navigation::PathQuery query;
    query.m_Start = from;
    query.m_End = to;
    uint32_t status = request->FindPathAsync(query);
    EXPECT_EQ(request->FindPathAsync(query), navigation::kPathBusy) << "one query at a time";
    // Each frame queues one update job; the scheduler's queue is drained by
    // the next frame, so the search ends after the first frame or the
    // second, as fast as the worker runs it. The frames after this part
    // must not follow that (what the captured frame shows of the demo's
    // particles depends on how many frames ran before it): this part always
    // takes the two frames the drained queue needs.
    constexpr int kSearchFrames = 2;
    for (int frame = 0; frame < kSearchFrames; ++frame) {
      world::g_pWorldManager.Get()->UpdateFrame();
      if (status == navigation::kPathPending) status = request->GetStatus();
    }
    EXPECT_EQ(status, navigation::kPathFound) << "found within " << kSearchFrames << " frames";
    EXPECT_TRUE(request->IsValid());
    navigation::Waypoint last;
    ASSERT_TRUE(request->GetWaypoint(request->GetWaypointCount() - 1, &last));
    EXPECT_NEAR(last.m_Position.x, to.x, 1e-3f);
    request->Release();
  }

  // The demo's skinned column (Gen) stands on an object of its own whose
  // skeleton and Actions modifier play the same idle. Its skeleton bound
  // the object's visual modifier when it activated: the instance the game
  // made has a bone map over the skeleton's pose buffers and the
  // definition's inverse bind poses, and each frame the palette computed
  // from it (as the renderer's draw computes it) has bone 1 turned as the
  // skeleton's pose turns it, which the idle changes from frame to frame.
  Gao* skinnedOwner = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !skinnedOwner; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == soundwriters::kDemoSkinnedObjectKey) skinnedOwner = o;
  ASSERT_NE(skinnedOwner, nullptr);
  auto* columnSkeleton =
      static_cast<script::Modifier_SKL*>(skinnedOwner->GetModifierNoCache(script::Modifier_SKL::kKind, 0));
  auto* columnVis = Modifier::As<Modifier_VIS>(skinnedOwner->GetModifierNoCache(Modifier_VIS::kKind, 0));
  ASSERT_NE(columnSkeleton, nullptr);
  ASSERT_NE(columnVis, nullptr);
  ASSERT_NE(columnVis->mp_Instance, nullptr);
  const zevsupport::SkinnedVisualFace column = gameRenderer.DescribeSkinnedVisual(columnVis->mp_Instance);
  ASSERT_TRUE(column.hasVisual) << "the column arrived";
  ASSERT_TRUE(column.geometric);
  ASSERT_TRUE(column.hasSkin) << "the kind table read the skin through the skinning service";
  ASSERT_TRUE(GameRenderer()) << "the services still drive the renderer they started";
  ASSERT_TRUE(column.hasPaletteStore);
  {
    const script::SkeletonDef* definition = columnSkeleton->GetDefinition();
    ASSERT_EQ(definition->m_InverseObjectBindPoses.size(), animtest::kDemoBoneCount);
    const void* map = column.boneMap;
    ASSERT_NE(map, nullptr) << "the skeleton bound the visual modifier's instance";
    EXPECT_EQ(column.inverseBindPoses, definition->m_InverseObjectBindPoses.data());
    std::vector<float> bone1Turns;
    // Each frame draws the pose handed over with it: the one the
    // skeleton's job had computed when the frame began.
    auto turnOfLocals = [&] {
      columnSkeleton->SyncPendingJob();
      return std::atan2(columnSkeleton->GetLocals()[1].m[0][1], columnSkeleton->GetLocals()[1].m[0][0]);
    };
    float handedTurn = turnOfLocals();
    for (int frame = 0; frame < 2; ++frame) {
      world::g_pWorldManager.Get()->UpdateFrame();
      columnSkeleton->SyncPendingJob();
      // The map reads the instance's own copy of a pose the skeleton
      // handed over, not the buffers the game thread goes on writing (the
      // entries below follow the idle through it).
      const zevsupport::SkinnedVisualFace shown = gameRenderer.DescribeSkinnedVisual(columnVis->mp_Instance);
      ASSERT_EQ(shown.boneMap, map);
      const mth::Matrix44* pose = shown.pose;
      ASSERT_NE(pose, nullptr);
      ASSERT_TRUE(pose != columnSkeleton->GetBuffer(0) && pose != columnSkeleton->GetBuffer(1))
          << "the map reads a copy, not the buffer the game thread writes";
      const zevsupport::SkinPaletteFace palette =
          gameRenderer.PrepareSkinPalette(columnVis->mp_Instance, 2000u + static_cast<uint32_t>(frame));
      EXPECT_EQ(palette.prepared, map);
      ASSERT_EQ(palette.bytes, 3u * palette.entryBytes);
      const mth::Matrix44* inverse = definition->m_InverseObjectBindPoses.data();
      // Each entry holds its bone's inverse bind pose times its pose; the
      // bone of the skeleton's first channel selects no matrix (identity).
      ASSERT_EQ(palette.boneIds.size(), animtest::kDemoBoneCount);
      ASSERT_EQ(palette.rows.size(), palette.boneIds.size()) << "the entries lie in the palette store";
      const uint32_t* ids = palette.boneIds.data();
      auto rowOf = [&](uint32_t entry, uint32_t r) { return palette.rows[entry][r].data(); };
      uint32_t bone1Entry = animtest::kDemoBoneCount;
      for (uint32_t entry = 0; entry < animtest::kDemoBoneCount; ++entry) {
        const int32_t bone = definition->GetRankByChannel(ids[entry]);
        ASSERT_GE(bone, 0) << "entry " << entry;
        if (bone == 1) bone1Entry = entry;
        mth::Matrix44 expected;
        expected.SetIdentity();
        if (bone > 0) expected.Multiply(inverse[bone], pose[bone]);
        for (uint32_t r = 0; r < 3; ++r)
          for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(rowOf(entry, r)[k], expected.m[k][r], 1e-5f) << "bone " << bone << " " << r << " " << k;
      }
      ASSERT_LT(bone1Entry, animtest::kDemoBoneCount);
      const float turn = std::atan2(rowOf(bone1Entry, 1)[0], rowOf(bone1Entry, 0)[0]);
      EXPECT_NEAR(turn, handedTurn, 2e-3f);
      handedTurn = turnOfLocals();
      bone1Turns.push_back(turn);
    }
    EXPECT_NE(bone1Turns[0], bone1Turns[1]) << "the palette follows the idle";
  }

  // Meanwhile the demo script has waited: two seconds after it started, it
  // starts the kit's walk through
  // the Actions library ("ACT_CurSet"): the action node cross-fades into it
  // over 15 frames, and from then on each frame moves the object by the
  // walk's root motion, one metre a second, level. Frames of a tenth of a
  // second here.
  const float forcedBefore = app::g_Options.m_ForcedFrameTime;
  app::g_Options.m_ForcedFrameTime = 0.1f;
  int framesToWalk = 0;
  while (playing->GetActionIndex() != animtest::kDemoWalkSlot && framesToWalk < 40) {
    world::g_pWorldManager.Get()->UpdateFrame();
    ++framesToWalk;
  }
  EXPECT_EQ(playing->GetActionIndex(), animtest::kDemoWalkSlot) << "the script switched to the walk";
  EXPECT_GT(framesToWalk, 1) << "not before the script's wait";
  EXPECT_LE(framesToWalk, 21) << "two seconds at most";
  for (int frame = 0; frame < 5; ++frame) world::g_pWorldManager.Get()->UpdateFrame();  // past the cross-fade
  auto* walkItem = dynamic_cast<anim::ItemNode*>(playing->GetCurrentChild());
  ASSERT_NE(walkItem, nullptr) << "the cross-fade collapsed";
  auto* walk = dynamic_cast<anim::AnimNode*>(walkItem->GetSubTree().GetRoot());
  ASSERT_NE(walk, nullptr);
  EXPECT_FLOAT_EQ(walk->GetAnimation()->m_Speed, animtest::kDemoWalkSpeed);
  const mth::Vector3 walkFrom = kitOwner->GetGlobalPos();
  for (int frame = 0; frame < 10; ++frame) world::g_pWorldManager.Get()->UpdateFrame();
  const mth::Vector3 walkTo = kitOwner->GetGlobalPos();
  app::g_Options.m_ForcedFrameTime = forcedBefore;
  const float dx = walkTo.x - walkFrom.x, dy = walkTo.y - walkFrom.y;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), animtest::kDemoWalkSpeed, 0.02f) << "one second of walking";
  EXPECT_NEAR(walkTo.z, walkFrom.z, 1e-4f) << "level";


  // After its wait the script asked the box zone on its object: the
  // position it had read lies inside, and the one object in the zone is
  // its own, met through the sensor zone it also carries. Both volumes are
  // in the physics zone world and follow the walking object.
  auto* zone = Modifier::As<Modifier_ZDE>(kitOwner->GetModifierNoCache(Modifier_ZDE::kKind, 0));
  auto* sensor = Modifier::As<Modifier_ZDE>(kitOwner->GetModifierNoCache(Modifier_ZDE::kKind, 1));
  ASSERT_NE(zone, nullptr);
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(zone->mu8_ShapeType, Modifier_ZDE::kWorldBox);
  EXPECT_EQ(sensor->mu8_ShapeType, Modifier_ZDE::kSphere);
  ASSERT_NE(zone->GetContainer(), nullptr);
  EXPECT_TRUE(zone->GetContainer()->IsActive());
  EXPECT_EQ(member(scriptdata::kDemoZoneInside), 1) << "ZDE_OverlapBvPos";
  ASSERT_EQ(member(scriptdata::kDemoZoneCount), 1) << "ZDE_OverlapSnPBvBvGetAllObj";
  EXPECT_EQ(static_cast<uint32_t>(member(scriptdata::kDemoZoneObjects)), script::ToWord(kitOwner));
  float zoneAt[3];
  zone->GetBody()->GetPosition(zoneAt);
  EXPECT_NEAR(zoneAt[0], walkTo.x, 1e-4f) << "the volume followed the walk";
  EXPECT_NEAR(zoneAt[1], walkTo.y, 1e-4f);
  EXPECT_TRUE(zone->OverlapBvPos(walkTo));

  // The rope hangs from its anchor above the floor: its links started level
  // with the anchor and fell below it, held a segment apart.
  Gao* anchor = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !anchor; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->GetModifierNoCache(Modifier_Flexi::kKind, 0)) anchor = o;
  ASSERT_NE(anchor, nullptr);
  auto* rope = Modifier::As<Modifier_Flexi>(anchor->GetModifierNoCache(Modifier_Flexi::kKind, 0));
  ASSERT_NE(rope, nullptr);
  ASSERT_EQ(rope->GetLinkCount(), 3u);
  Gao* ropeEnd = rope->GetLink(2).mp_Object;
  ASSERT_NE(ropeEnd, nullptr) << "the links resolved to their objects";
  const mth::Vector3 ropeTop = anchor->GetGlobalPos(), ropeBottom = ropeEnd->GetGlobalPos();
  EXPECT_NEAR(ropeTop.z, modtest::kDemoRopeAnchor[2], 1e-4f) << "the anchor stays";
  EXPECT_LT(ropeBottom.z, ropeTop.z - modtest::kDemoRopeSegment) << "the rope hangs";
  EXPECT_LE((ropeBottom - ropeTop).Length(), 2.0f * modtest::kDemoRopeSegment + 0.05f);

  // The group's owner carries its two members loaded with the group file;
  // the members entered the world's lists; every frame the track reads
  // the owner's position and the (absent) pad's centred stick and moves
  // the group by it, so it stays where it stood.
  Gao* groupOwner = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !groupOwner; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == modtest::kDemoGroupObjects[0]) groupOwner = o;
  ASSERT_NE(groupOwner, nullptr);
  Modifier_GRP* ownerGroup = Modifier_GRP::GroupOf(groupOwner, 0);
  ASSERT_NE(ownerGroup, nullptr);
  ASSERT_EQ(ownerGroup->GetMemberCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    Gao* groupMember = ownerGroup->GetMember(i);
    ASSERT_NE(groupMember, nullptr);
    EXPECT_EQ(groupMember->m_Key, modtest::kDemoGroupObjects[i + 1]);
    EXPECT_NE(groupMember->mu32_StateFlags & Gao::kStateInWorldLists, 0u);
    EXPECT_NEAR((groupMember->GetGlobalPos() - groupOwner->GetGlobalPos()).Length(), 1.0f, 1e-4f);
  }
  const mth::Vector3 ownerAt(modtest::kDemoGroupOwnerAt[0], modtest::kDemoGroupOwnerAt[1],
                             modtest::kDemoGroupOwnerAt[2]);
  EXPECT_NEAR((groupOwner->GetGlobalPos() - ownerAt).Length(), 0.0f, 1e-4f);
  const AIVarEntry* groupEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoGroupPosition.m_Name);
  ASSERT_NE(groupEntry, nullptr);
  mth::Vector3 groupRead(0, 0, 0);
  std::memcpy(&groupRead, script->mp_Current + groupEntry->mu32_Offset, 12);
  EXPECT_NEAR((groupRead - ownerAt).Length(), 0.0f, 1e-4f) << "GRP_OwnerPosGet's answer in the script's member";
  const AIVarEntry* stickEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoStick.m_Name);
  ASSERT_NE(stickEntry, nullptr);
  float stickRead[3] = {-1.0f, -1.0f, -1.0f};
  std::memcpy(stickRead, script->mp_Current + stickEntry->mu32_Offset, 12);
  EXPECT_EQ(stickRead[0], 0.0f) << "no pad: the stick reads centred";
  EXPECT_EQ(stickRead[1], 0.0f);

  // The visual farm's row of boxes: its template shows the demo box, and
  // every instance is a copy placed along the row and registered with the
  // renderer's cells.
  Gao* farmOwner = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !farmOwner; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == modtest::kDemoFarmObject) farmOwner = o;
  ASSERT_NE(farmOwner, nullptr);
  auto* farm = Modifier::As<Modifier_VIF>(farmOwner->GetModifierNoCache(Modifier_VIF::kKind, 0));
  ASSERT_NE(farm, nullptr);
  ASSERT_EQ(farm->GetRowCount(), 1u);
  renderer::ServicesInterface* farmRenderer = renderer::g_pServices.Get();
  ASSERT_NE(farmRenderer, nullptr);
  EXPECT_NE(farmRenderer->GetInstanceVisual(farm->GetRow(0)->mp_Template), nullptr) << "the box arrived";
  ASSERT_EQ(farm->GetRow(0)->m_Instances.size(), modtest::kDemoFarmCount);
  for (uint32_t i = 0; i < modtest::kDemoFarmCount; ++i) {
    const Modifier_VIF::Instance& record = farm->GetRow(0)->m_Instances[i];
    ASSERT_NE(record.mp_Instance, nullptr) << i;
    renderer::ServicesInterface::VisualInstanceState state;
    ASSERT_TRUE(farmRenderer->DescribeVisualInstance(record.mp_Instance, &state)) << i;
    EXPECT_TRUE(state.mb_Registered) << i;
    EXPECT_EQ(record.m_Transform.m_Translation.x, modtest::kDemoFarmSpacing * float(i)) << i;
    EXPECT_TRUE(record.m_Transform.HasScale());
  }

  // The demo objects are found by their keys.
  auto demoObject = [&](uint32_t key) -> Gao* {
    for (uint32_t i = 0; i < demoWorld->GetObjectCount(); ++i)
      if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == key) return o;
    return nullptr;
  };
  // The floor, the crate and the bloom object are seen through their
  // visual modifiers: each shows its stored visual with its list, and its
  // instance is placed in the renderer's cells at its owner.
  const struct {
    uint32_t object;
    const char* name;
    float half;
  } visualOwners[] = {{vazizirtest::kDemoObjectKeys[3], "floor", 5.0f},
                      {vazizirtest::kDemoCrateKey, "crate", vazizirtest::kDemoCrateHalf},
                      {vazizirtest::kDemoBloomObjectKey, "bloom object", vazizirtest::kDemoBloomHalf},
                      {soundwriters::kDemoSkinnedObjectKey, "skinned column", 1.0f}};
  for (const auto& s : visualOwners) {
    Gao* owner = demoObject(s.object);
    ASSERT_NE(owner, nullptr) << s.name;
    auto* vis = Modifier::As<Modifier_VIS>(owner->GetModifierNoCache(Modifier_VIS::kKind, 0));
    ASSERT_NE(vis, nullptr) << s.name;
    ASSERT_NE(vis->mp_Instance, nullptr) << s.name;
    EXPECT_NE(farmRenderer->GetInstanceVisual(vis->mp_Instance), nullptr) << s.name << ": its visual arrived";
    EXPECT_NE(farmRenderer->GetInstanceMaterialList(vis->mp_Instance), nullptr) << s.name << ": its list arrived";
    EXPECT_EQ(vis->mu32_Flags & Modifier::kHidden, 0u) << s.name << ": something to draw";
    renderer::ServicesInterface::VisualInstanceState state;
    ASSERT_TRUE(farmRenderer->DescribeVisualInstance(vis->mp_Instance, &state)) << s.name;
    EXPECT_TRUE(state.mb_Registered) << s.name << ": placed in the scene";
    mth::Vector3 lo, hi;
    ASSERT_TRUE(farmRenderer->GetVisualBounds(vis->mp_Instance, &lo, &hi)) << s.name;
    EXPECT_NEAR(hi.x, s.half, 1e-4f) << s.name << ": its own shape";
  }
  // The lens flare above the floor: its modifier shows the demo's flare
  // set through an instance registered with the renderer's cells.
  Gao* flareOwner = demoObject(modtest::kDemoFlareObject);
  ASSERT_NE(flareOwner, nullptr);
  auto* flare = Modifier::As<Modifier_LNS>(flareOwner->GetModifierNoCache(Modifier_LNS::kKind, 0));
  ASSERT_NE(flare, nullptr);
  EXPECT_EQ(flare->m_Elements.size(), modtest::kDemoFlareElements);
  ASSERT_NE(flare->mp_Instance, nullptr);
  renderer::ServicesInterface::VisualInstanceState flareState;
  ASSERT_TRUE(farmRenderer->DescribeVisualInstance(flare->mp_Instance, &flareState));
  EXPECT_TRUE(flareState.mb_Registered) << "the flare is placed in the scene";
  // The trail generators: the renderer's trail visual took each stored
  // trail kind's block (the profile trail's model and the bone trail's
  // ribbons as written), each instance is placed in the scene, and its box
  // follows its owner.
  const struct {
    modtest::DemoPlacedModifier placed;
    uint32_t kind;
  } trails[] = {{modtest::kDemoTrail, Modifier_TRG::kTrailRect},
                {modtest::kDemoProfileTrail, Modifier_TRG::kTrailProfile},
                {modtest::kDemoBoneTrail, Modifier_TRG::kTrailBones}};
  for (const auto& t : trails) {
    Gao* trailOwner = demoObject(t.placed.m_Object);
    ASSERT_NE(trailOwner, nullptr) << t.kind;
    auto* trail = Modifier::As<Modifier_TRG>(trailOwner->GetModifierNoCache(Modifier_TRG::kKind, 0));
    ASSERT_NE(trail, nullptr) << t.kind;
    EXPECT_EQ(trail->GetTrailKind(), t.kind);
    renderer::ServicesInterface::VisualInstanceState trailState;
    ASSERT_TRUE(farmRenderer->DescribeVisualInstance(trail->GetVisual(), &trailState)) << t.kind;
    EXPECT_TRUE(trailState.mb_Registered) << t.kind << ": the trail is placed in the scene";
    const zevsupport::TrailFace shownTrail = zevsupport::DescribeTrail(trail->GetVisual());
    ASSERT_TRUE(shownTrail.isTrail) << t.kind;
    // The box the cull tests lies about the trail's owner (the unit box),
    // while the instance stays at the identity.
    ASSERT_TRUE(shownTrail.hasVolume) << t.kind << ": never culled in";
    const BoxBounds& trailBox = shownTrail.box;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(trailBox.t_Min[k], t.placed.m_At[k] - 1.0f, 1e-4f) << t.kind << ", axis " << k;
      EXPECT_NEAR(trailBox.t_Max[k], t.placed.m_At[k] + 1.0f, 1e-4f) << t.kind << ", axis " << k;
    }
    if (t.kind == Modifier_TRG::kTrailProfile) {
      ASSERT_TRUE(shownTrail.hasProfileData);
      EXPECT_EQ(shownTrail.hasProfile, 1u);
      EXPECT_EQ(shownTrail.modelPointCount, modtest::kDemoProfilePoints);
      EXPECT_EQ(shownTrail.modelSegmentCount, modtest::kDemoProfileSegments);
      EXPECT_EQ(shownTrail.vPeriod, 4u);
    } else if (t.kind == Modifier_TRG::kTrailBones) {
      ASSERT_TRUE(shownTrail.hasBoneData);
      EXPECT_EQ(shownTrail.boneTrails, modtest::kDemoBoneTrailRibbons);
    }
  }
  // The demo's lights and particles, each on an object of its own: every
  // light modifier's light is registered with the renderer's cells (where
  // the views collect their light lists), and the emitter's sub-effect runs
  // the stored particle system, stepped by the frames.
  for (const modtest::DemoPlacedModifier& placed : {modtest::kDemoOmni, modtest::kDemoSun, modtest::kDemoSpot}) {
    Gao* owner = demoObject(placed.m_Object);
    ASSERT_NE(owner, nullptr) << placed.m_Object;
    auto* lig = Modifier::As<Modifier_LIG>(owner->GetModifierNoCache(Modifier_LIG::kKind, 0));
    ASSERT_NE(lig, nullptr) << placed.m_Object;
    ASSERT_NE(lig->GetVisual(), nullptr);
    renderer::ServicesInterface::VisualInstanceState state;
    ASSERT_TRUE(farmRenderer->DescribeVisualInstance(lig->GetVisual(), &state));
    EXPECT_EQ(state.mu32_Class, renderer::ServicesInterface::kInstanceParticle) << "a light";
    EXPECT_TRUE(state.mb_Registered) << placed.m_Object;
  }
  EXPECT_EQ(liglib::LIG_TypeGet(demoObject(modtest::kDemoSpot.m_Object)->GetModifierNoCache(Modifier_LIG::kKind, 0)), 4);
  EXPECT_EQ(liglib::LIG_TypeGet(demoObject(modtest::kDemoSun.m_Object)->GetModifierNoCache(Modifier_LIG::kKind, 0)), 9);
  Gao* emitterOwner = demoObject(modtest::kDemoEmitter.m_Object);
  ASSERT_NE(emitterOwner, nullptr);
  auto* particles = Modifier::As<Modifier_PAR>(emitterOwner->GetModifierNoCache(Modifier_PAR::kKind, 0));
  ASSERT_NE(particles, nullptr);
  ASSERT_EQ(particles->GetElementCount(), 1u);
  PARticuleElem* subEffect = particles->GetElement(0);
  ASSERT_NE(subEffect, nullptr);
  EXPECT_EQ(subEffect->mp_System, loader->GetObject(vazizirtest::kDemoParticleSystemKey)) << "the stored system";
  ASSERT_NE(subEffect->mp_Emitter, nullptr);
  const zevsupport::EmitterFace generator = zevsupport::DescribeEmitter(subEffect->mp_Emitter);
  EXPECT_GT(generator.clock, 0.0f) << "stepped by the frames";
  EXPECT_GT(generator.emitted, 0u) << "particles were born";
  // The menu movie of the first object: its movie set made player 0,
  // which started "menu" (frame 1's script ran), runs its frames (the
  // highlight's onEnterFrame counts them, the title fades in) and takes pad
  // input.
  Plyx::Player* menu = Plyx::MovieManager::Get() ? Plyx::MovieManager::Get()->GetPlayer(0) : nullptr;
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->IsStarted());
  EXPECT_EQ(menu->Flags(), 0x117u);
  const auto menuNumber = [&](const char16_t* name) {
    double value = -1.0;
    return menu->Impl() && menu->Impl()->Movie() &&
                   menu->Impl()->Movie()->GetVariableNumber(name, nullptr, &value) == 0
               ? value
               : -1.0;
  };
  EXPECT_EQ(menuNumber(u"presses"), 0.0);
  EXPECT_GT(menuNumber(u"ticks"), 0.0) << "the menu's frames ran";
  // The menu's script reported what its text field (HTML text styled by
  // a style sheet), XML document and BitmapData gave.
  {
    using Uses = plyx::testsupport::DemoMenuUses;
    EXPECT_EQ(menuNumber(u"usesDone"), 1.0) << "the menu's script ran to its end";
    EXPECT_EQ(menuNumber(u"usesCss"), 1.0) << "the style sheet parsed";
    EXPECT_EQ(menuNumber(u"usesHtmlLength"), double{Uses::kPlainLength}) << "the HTML text without its tags";
    EXPECT_EQ(menuNumber(u"usesHtmlColour"), double{Uses::kFill}) << "coloured by the sheet's class";
    EXPECT_EQ(menuNumber(u"usesXmlItems"), double{Uses::kXmlItems});
    EXPECT_EQ(menuNumber(u"usesXmlId"), double{Uses::kXmlLastId});
    EXPECT_EQ(menuNumber(u"usesPixel"), double{Uses::kRed}) << "the pixel the script set";
    EXPECT_EQ(menuNumber(u"usesCorner"), double{Uses::kFill}) << "the fill elsewhere";
    EXPECT_EQ(menuNumber(u"usesBadge"), double{plyx::testsupport::DemoBadge::kReport})
        << "the second movie, loaded from the data folder, ran its script";
    EXPECT_EQ(menuNumber(u"usesChecks"), double{plyx::testsupport::DemoMenuClasses::kCheckCount})
        << "the class checks the end-to-end test reads are all the script has";
  }
  // Elements are asked for afresh: a player reset removes them.
  Plyx::MovieElement* title = menu->GetElement(menu->CreateElement(u"titleClip"));
  ASSERT_NE(title, nullptr);
  float titleAdd[4] = {}, titleMultiply[4] = {};
  ASSERT_EQ(title->m_Element.GetColorTransform(titleAdd, titleMultiply), 0);
  EXPECT_GT(titleMultiply[3], 0.0f) << "the title's fade has begun";
  const auto highlightY = [&] {
    Plyx::MovieElement* highlight = menu->GetElement(menu->CreateElement(u"highlight"));
    float x = 0.0f, y = -1.0f;
    EXPECT_TRUE(highlight != nullptr && highlight->m_Element.GetPosition(&x, &y) == 0);
    return y;
  };
  EXPECT_NEAR(highlightY(), plyx::testsupport::DemoMenuLayout::kHighlightY[0], 0.01);

  // A pad plugged in: the frame's input step reads it before the objects'
  // scripts run, so the script moves the group by the stick in every frame,
  // its members with it. Unplugged, the group stops. Its Start button, held
  // from the first frame, reaches the menu movie once (the frame's player
  // update posts it for the render thread, also when it runs on a worker).
  {
    inputtest::FakePad pad;
    pad.sticks[0] = {0.6f, -0.8f};
    pad.next[10] = 255;  // Start
    pad.next[4] = 255;   // PadDown
    APP_GetInputDeviceManager()->OnDeviceConnected(&pad);
    constexpr int kPadFrames = 4;
    for (int frame = 0; frame < kPadFrames; ++frame) world::g_pWorldManager.Get()->UpdateFrame();
    EXPECT_EQ(menuNumber(u"presses"), 2.0) << "the Start and PadDown presses reached PlyxPadButtonPressed";
    EXPECT_EQ(menuNumber(u"selected"), 1.0);
    EXPECT_NEAR(highlightY(), plyx::testsupport::DemoMenuLayout::kHighlightY[1], 0.01) << "under QUIT";
    std::memcpy(stickRead, script->mp_Current + stickEntry->mu32_Offset, 12);
    EXPECT_NEAR(stickRead[0], 0.6f, 1e-5f) << "IO_JoystickMove read the pad";
    EXPECT_NEAR(stickRead[1], -0.8f, 1e-5f);
    EXPECT_EQ(stickRead[2], 0.0f);
    const mth::Vector3 moved = groupOwner->GetGlobalPos() - ownerAt;
    const float steps = kPadFrames;
    EXPECT_NEAR(moved.x, 0.6f * steps, 1e-4f) << "moved by the stick in every frame";
    EXPECT_NEAR(moved.y, -0.8f * steps, 1e-4f);
    EXPECT_NEAR(moved.z, 0.0f, 1e-4f);
    for (uint32_t i = 0; i < 2; ++i)
      EXPECT_NEAR((ownerGroup->GetMember(i)->GetGlobalPos() - groupOwner->GetGlobalPos()).Length(), 1.0f, 1e-4f)
          << "the members moved with their owner";
    APP_GetInputDeviceManager()->UnregisterDevice(&pad);
    const mth::Vector3 unplugged = groupOwner->GetGlobalPos();
    for (int frame = 0; frame < 2; ++frame) world::g_pWorldManager.Get()->UpdateFrame();
    EXPECT_NEAR((groupOwner->GetGlobalPos() - unplugged).Length(), 0.0f, 1e-4f) << "no pad, no move";
    GRP_OwnerPosSet(ownerGroup, ownerAt);  // back where the captured frame expects it
  }

  // The character dropped from above the floor by its dynamics modifier
  // stands on the floor's collision map. Once the script is done it walks
  // the character every frame: the step that takes it a little further
  // round the walk's centre, asked through "OBJ_PosSetDyn" and made by its
  // dynamics (with their collisions). So it goes round the circle it
  // started on, level on the floor.
  Gao* character = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !character; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->GetModifierNoCache(physics::Modifier_DYN::kKind, 0)) character = o;
  ASSERT_NE(character, nullptr);
  EXPECT_EQ(character->m_Key, vazizirtest::kDemoCharacterKey);
  auto* dynamics = static_cast<physics::Modifier_DYN*>(character->GetModifierNoCache(physics::Modifier_DYN::kKind, 0));
  ASSERT_EQ(dynamics->GetShapeCount(), 1u);
  const scriptdata::DemoScriptPlan walkPlan;
  const float standZ = testsupport::kDemoFloorTop + vazizirtest::kDemoCharacterRadius;
  const float* walkCentre = walkPlan.m_CharacterCentre;
  const float walkRadius = std::hypot(vazizirtest::kDemoCharacterStart[0] - walkCentre[0],
                                      vazizirtest::kDemoCharacterStart[1] - walkCentre[1]);
  auto walkAngle = [&](const mth::Vector3& at) { return std::atan2(at.y - walkCentre[1], at.x - walkCentre[0]); };
  const float startAngle = std::atan2(vazizirtest::kDemoCharacterStart[1] - walkCentre[1],
                                      vazizirtest::kDemoCharacterStart[0] - walkCentre[0]);
  EXPECT_GT(walkAngle(character->GetGlobalPos()) - startAngle, 2.0f * walkPlan.m_CharacterTurn)
      << "the script has walked it already";
  const float walkForced = app::g_Options.m_ForcedFrameTime;
  app::g_Options.m_ForcedFrameTime = 1.0f / 60.0f;
  float walked = 0.0f;
  for (int frame = 0; frame < 30; ++frame) {
    const mth::Vector3 before = character->GetGlobalPos();
    world::g_pWorldManager.Get()->UpdateFrame();
    const mth::Vector3 at = character->GetGlobalPos();
    SCOPED_TRACE(testing::Message() << "frame " << frame << " at (" << at.x << ", " << at.y << ", " << at.z
                                    << "), speed (" << dynamics->m_Speed.x << ", " << dynamics->m_Speed.y << ")");
    EXPECT_NEAR(at.z, standZ, 0.01f) << "level on the floor, never sinking";
    EXPECT_TRUE(dynamics->mu32_DynFlags & physics::Modifier_DYN::kOnGround);
    EXPECT_NEAR(std::hypot(at.x - walkCentre[0], at.y - walkCentre[1]), walkRadius, 0.05f) << "on its circle";
    // Anticlockwise, close to the turn asked each frame (the ground's
    // friction takes a little of it).
    const float turned = walkAngle(at) - walkAngle(before);
    EXPECT_GT(turned, 0.7f * walkPlan.m_CharacterTurn);
    EXPECT_LT(turned, 1.05f * walkPlan.m_CharacterTurn);
    walked += turned;
  }
  app::g_Options.m_ForcedFrameTime = walkForced;
  EXPECT_GT(walked, 20.0f * walkPlan.m_CharacterTurn);
  // What the script read before its last step is where the character was.
  const AIVarEntry* characterEntry = ScriptModel_FindMember(script->mp_Model, scriptdata::kDemoCharacterPosition.m_Name);
  ASSERT_NE(characterEntry, nullptr);
  mth::Vector3 characterRead(-1, -1, -1);
  std::memcpy(&characterRead, script->mp_Current + characterEntry->mu32_Offset, 12);
  EXPECT_NEAR(std::hypot(characterRead.x - walkCentre[0], characterRead.y - walkCentre[1]), walkRadius, 0.05f);
  EXPECT_NEAR(characterRead.z, standZ, 0.01f);

  // The second character is sent along +x every frame into the 45-degree
  // wall: it slides along it towards -y, never sinking into either wall or
  // the floor, and comes to rest in the corner the stop wall makes. Going
  // along +x alone it would have stopped against the 45-degree wall at its
  // starting y.
  Gao* slider = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !slider; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == vazizirtest::kDemoSliderKey) slider = o;
  ASSERT_NE(slider, nullptr);
  auto* sliding = Modifier::As<physics::Modifier_DYN>(slider->GetModifierNoCache(physics::Modifier_DYN::kKind, 0));
  ASSERT_NE(sliding, nullptr);
  const auto wallGap = [&](const mth::Vector3& at) {
    return (testsupport::kDemoSlideWallOffset - at.x - at.y) * std::sqrt(0.5f) - vazizirtest::kDemoCharacterRadius;
  };
  const auto stopGap = [&](const mth::Vector3& at) {
    return at.y - testsupport::kDemoStopWallY - vazizirtest::kDemoCharacterRadius;
  };
  const mth::Vector3 corner(testsupport::kDemoSlideWallOffset - std::sqrt(2.0f) * vazizirtest::kDemoCharacterRadius -
                                (testsupport::kDemoStopWallY + vazizirtest::kDemoCharacterRadius),
                            testsupport::kDemoStopWallY + vazizirtest::kDemoCharacterRadius, standZ);
  app::g_Options.m_ForcedFrameTime = 1.0f / 60.0f;
  bool slid = false;
  int slideFrames = 0;
  for (; slideFrames < 600 && (slider->GetGlobalPos() - corner).Length() > 0.02f; ++slideFrames) {
    const mth::Vector3 before = slider->GetGlobalPos();
    world::g_pWorldManager.Get()->UpdateFrame();
    const mth::Vector3 at = slider->GetGlobalPos();
    SCOPED_TRACE(testing::Message() << "slide frame " << slideFrames << " at (" << at.x << ", " << at.y << ", "
                                    << at.z << ")");
    EXPECT_NEAR(at.z, standZ, 0.01f) << "level on the floor";
    EXPECT_GE(wallGap(at), -0.01f) << "never into the 45-degree wall";
    EXPECT_GE(stopGap(at), -0.01f) << "never into the stop wall";
    EXPECT_GE(at.x, before.x - 1e-4f) << "never back against the walk";
    if (wallGap(at) < 0.01f && at.y < before.y - 0.001f) slid = true;
  }
  app::g_Options.m_ForcedFrameTime = walkForced;
  EXPECT_TRUE(slid) << "a frame along the 45-degree wall moved it towards -y";
  EXPECT_NEAR(slider->GetGlobalPos().x, corner.x, 0.05f) << "after " << slideFrames << " frames";
  EXPECT_NEAR(slider->GetGlobalPos().y, corner.y, 0.05f);
  EXPECT_TRUE(sliding->mu32_DynFlags & physics::Modifier_DYN::kOnGround);

  // The crate falls from 3 units above the floor onto the floor's fixed
  // body (gravity (0, 0, -20)), comes to rest on it and its body sleeps.
  Gao* crate = nullptr;
  for (uint32_t i = 0; i < demoWorld->GetObjectCount() && !crate; ++i)
    if (Gao* o = demoWorld->GetObjectAt(i); o && o->m_Key == vazizirtest::kDemoCrateKey) crate = o;
  ASSERT_NE(crate, nullptr);
  auto* motion = Modifier::As<physics::Modifier_PHY>(crate->GetModifierNoCache(physics::Modifier_PHY::kKind, 0));
  ASSERT_NE(motion, nullptr);
  ASSERT_EQ(motion->GetDescriptorCount(), 1u);
  physics::PhysicsBody* crateBody = motion->GetDescriptor(0)->GetBody();
  ASSERT_NE(crateBody, nullptr);
  EXPECT_FALSE(crateBody->IsStatic());
  // On its way down it lands on the flap's level panel, which swings down
  // about its hinge until its free end meets the floor; the crate slides
  // off it onto the floor.
  float freeEndZ = 0.0f;
  const float crateForced = app::g_Options.m_ForcedFrameTime;
  app::g_Options.m_ForcedFrameTime = 1.0f / 30.0f;
  int crateFrames = 0;
  for (; crateFrames < 150 && (crateFrames < 30 || crateBody->IsAwake()); ++crateFrames)
    world::g_pWorldManager.Get()->UpdateFrame();
  app::g_Options.m_ForcedFrameTime = crateForced;
  EXPECT_FALSE(crateBody->IsAwake()) << "asleep within five seconds of frames";
  // The solver leaves resting contacts a few centimetres deep.
  EXPECT_NEAR(crate->GetGlobalPos().z, testsupport::kDemoFloorTop + vazizirtest::kDemoCrateHalf, 0.05f)
      << "resting on the floor";
  const mth::Vector3 hinge = panelFrame(&freeEndZ);
  EXPECT_NEAR(hinge.x, testsupport::kDemoFlapHinge[0], 0.05f) << "the hinge holds";
  EXPECT_NEAR(hinge.y, testsupport::kDemoFlapHinge[1], 0.05f);
  EXPECT_NEAR(hinge.z, testsupport::kDemoFlapHinge[2], 0.05f);
  EXPECT_LT(freeEndZ, testsupport::kDemoFlapHinge[2] - 0.8f) << "the panel swung down";
  EXPECT_GT(freeEndZ, testsupport::kDemoFloorTop - 0.05f) << "and rests on the floor, not through it";
  EXPECT_LT(crate->GetGlobalPos().x, vazizirtest::kDemoCrateStart[0]) << "the crate slid off towards the free end";
  EXPECT_NEAR(crate->GetGlobalPos().y, vazizirtest::kDemoCrateStart[1], 0.1f);

  // A ray query of the physics world, straight down half a unit from the
  // hinge, meets the tilted panel first, above the floor.
  // The game's component, as the main world it made knows it.
  physics::PhysicsWorld* mainWorld = physics::g_pInterface ? physics::g_pInterface->GetWorldByIndex(0) : nullptr;
  ASSERT_NE(mainWorld, nullptr);
  physics::Component* physicsComponent = mainWorld->GetComponent();
  ASSERT_NE(physicsComponent, nullptr);
  physics::RayQuery* probe = physicsComponent->NewRayQuery();
  ASSERT_NE(probe, nullptr);
  const float probeX = testsupport::kDemoFlapHinge[0] - 0.5f;
  probe->Set({probeX, testsupport::kDemoFlapHinge[1], 10}, {0, 0, -20});
  probe->Finalise();
  physics::QueryResult* hits = physicsComponent->CastRay(0, physicsComponent->GetWorldByIndex(0), probe, 8, nullptr);
  physicsComponent->CompleteQueries(0);
  ASSERT_NE(hits, nullptr);
  ASSERT_GE(hits->GetResultCount(), 1u);
  const physics::QueryHit* nearest = hits->GetHit(0);
  for (uint32_t i = 1; i < hits->GetResultCount(); ++i)
    if (hits->GetHit(i)->mf_Distance < nearest->mf_Distance) nearest = hits->GetHit(i);
  EXPECT_EQ(nearest->mp_Body, panel) << "the panel, before the floor";
  EXPECT_EQ(nearest->GetOwnerObject(), flap);
  EXPECT_LT(nearest->mf_Point[2], testsupport::kDemoFlapHinge[2] - 0.1f) << "the tilted panel, lower than level";
  EXPECT_GT(nearest->mf_Point[2], testsupport::kDemoFloorTop + 0.1f) << "above the floor";
  physicsComponent->DestroyQueryResult(hits);
  physicsComponent->DestroyRayQuery(probe);
  // An overlap query of the physics world around the crate's resting place
  // finds the crate's body.
  physics::SphereOverlapQuery* around = physicsComponent->NewSphereOverlapQuery();
  ASSERT_NE(around, nullptr);
  around->Set(crate->GetGlobalPos(), 0.25f);
  around->Finalise();
  physics::QueryResult* met =
      physicsComponent->OverlapSphere(0, physicsComponent->GetWorldByIndex(0), around, 8, nullptr);
  physicsComponent->CompleteQueries(0);
  ASSERT_NE(met, nullptr);
  bool metCrate = false;
  for (uint32_t i = 0; i < met->GetResultCount(); ++i) metCrate |= met->GetOverlap(i)->mp_Body == crateBody;
  EXPECT_TRUE(metCrate) << met->GetResultCount() << " bodies met";
  physicsComponent->DestroyQueryResult(met);
  physicsComponent->DestroySphereOverlapQuery(around);

  // The Events modifier on the same object plays the demo's event list: its
  // label came with the file, its object table named the demo's carried
  // object, and the looping position track carries that object from the
  // origin to the target over a second and back over the next, the player
  // stepping with the object's modifiers.
  auto* events = dynamic_cast<anim::Modifier_EVE*>(kitOwner->GetModifierNoCache(anim::Modifier_EVE::kKind, 0));
  ASSERT_NE(events, nullptr) << "the animation components installed the Events kind";
  ASSERT_NE(events->FindLabel(animtest::kDemoEventLabel), nullptr);
  EXPECT_FLOAT_EQ(events->FindLabel(animtest::kDemoEventLabel)->m_Time, 0.25f);
  anim::EventTrackPlayer& eventPlayer = events->GetPlayer();
  ASSERT_NE(eventPlayer.GetTrackList(), nullptr) << "the list was loaded with the world";
  ASSERT_NE(events->GetObjectTable(), nullptr);
  ASSERT_EQ(events->GetObjectTable()->GetEntries().size(), 2u);
  EXPECT_EQ(events->GetObjectTable()->GetEntries()[0].m_pObject, kitOwner);
  Gao* carried = events->GetObjectTable()->GetEntries()[1].m_pObject;
  ASSERT_NE(carried, nullptr) << "the table's keys resolved to the world's objects";
  EXPECT_NE(carried, kitOwner);
  const float eventForced = app::g_Options.m_ForcedFrameTime;
  app::g_Options.m_ForcedFrameTime = 0.1f;
  std::vector<float> pathX;
  for (int frame = 0; frame < 6; ++frame) {
    world::g_pWorldManager.Get()->UpdateFrame();
    const float t = std::fmod(eventPlayer.TrackTime(1), 2.0f * animtest::kDemoEventSpan);
    const float along = t <= animtest::kDemoEventSpan ? t : 2.0f * animtest::kDemoEventSpan - t;
    const mth::Vector3 at = carried->GetGlobalPos();
    EXPECT_NEAR(at.x, animtest::kDemoEventTarget[0] * along / animtest::kDemoEventSpan, 1e-3f) << "at " << t << " s";
    EXPECT_NEAR(at.y, 0.0f, 1e-5f);
    EXPECT_NEAR(at.z, 0.0f, 1e-5f);
    pathX.push_back(at.x);
  }
  app::g_Options.m_ForcedFrameTime = eventForced;
  EXPECT_NE(pathX.front(), pathX.back()) << "the track moves the object";

  // Three frames, the close request the frame limit posts, shutdown: every
  // service is unbound at the end. The engine frame hands each frame to
  // the renderer, which renders its view (the demo emitter's particles
  // among what it draws) and presents it.
  GameFrameProbe frames(GameRenderer());
  ASSERT_TRUE(frames.Attach());
  // The game runs full screen: its device took the window over, so the
  // frames are drawn without any window system bringing it to the front.
  EXPECT_EQ(win32::GetForegroundWindow(), APP_GetWindow());
  deviceTimer.WatchWindow(APP_GetWindow());
  app::g_Options.m_FrameLimit = 3;
  // The second frame's image is saved as the capture switch saves it.
  const std::string captured = (work / "frame2.png").string();
  app::g_Options.m_CaptureFrame = 2;
  ASSERT_LT(captured.size(), sizeof(app::g_Options.m_CaptureFile));
  std::memcpy(app::g_Options.m_CaptureFile, captured.c_str(), captured.size() + 1);
  APP_MainLoop();
  EXPECT_GE(frames.m_Frames.load(), 2u) << "frames handed over and rendered";
  EXPECT_GE(frames.m_Views.load(), frames.m_Frames.load()) << "each with the engine viewport's view";
  EXPECT_GE(frames.m_PresentsBefore.load(), 1u) << "the frames before the last one were presented";
  EXPECT_GE(frames.m_SpriteDraws.load(), 1u) << "the script's text line drawn with the sprite's technique";
  EXPECT_EQ(frames.m_OtherStrideDraws.load(), 0u) << "the sprite's technique draws the 2D renderer's vertices only";
  EXPECT_GE(frames.m_ParticleDraws.load(), 1u) << "the demo emitter's particles drawn from the particle vertex ring";
  // The menu drawn into its player's target in the same frames as the text
  // line above: its draws reach the target and cover part of it.
  ASSERT_TRUE(frames.m_MenuRead.load()) << "the menu player's target read back";
  EXPECT_GE(frames.m_MenuDraws, 1u) << "the menu's shapes drawn into its target";
  EXPECT_GT(frames.m_MenuCovered, 0u) << "pixels of the target covered by the menu";
  ASSERT_EQ(frames.m_MenuTexels.size(), size_t{frames.m_MenuWidth} * frames.m_MenuHeight * 4);
  GameStartExpectMenu(frames.m_MenuTexels.data(), frames.m_MenuWidth, frames.m_MenuHeight, true, "the menu's target");
  EXPECT_EQ(deviceTimer.LostWhileOpen(), 0u) << "no frame took the device for lost while the window was there";
  GameStartExpectFrameLikeReference(captured, log);
  // The boot sequence played both clips and was ended by a frame.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Boot sequence over: 2 video(s) played."), 1);
  EXPECT_TRUE(APP_IsQuitRequested());
  EXPECT_EQ(world::g_pWorldManager.Get(), nullptr);
  EXPECT_EQ(sound::g_pServices.Get(), nullptr);
  EXPECT_EQ(big::g_pInterface, nullptr);
  EXPECT_EQ(script::g_pServices.Get(), nullptr);

  // The data folder's shared block caches live until the process ends; with
  // every archive closed the test frees them.
  big::BlockCacheTable::Reset();
}

}  // namespace
