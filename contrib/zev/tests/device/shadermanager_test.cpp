// The shader system on a test Shaders folder: start-up, compilation on
// demand, the cache files it keeps, a second start, the recent pairs, the
// binding registry and the compile front end.
#include <cstring>
#include <string>

#include "core/base/shaderkeys.h"
#include "device/effectdescription.h"
#include "device/effectsources.h"
#include "device/shadermanager.h"
#include "device/shaderobjects.h"
#include "kernel/app/log.h"
#include "kernel/platform/folders.h"
#include "shadersupport.h"
#include "tollix/math/hash.h"
#include "devicetestaccess.h"

namespace zevtest {
namespace {

using namespace zev;

// Defines in set order: BROKEN_PS (bit 0), LIGHTS (1), PS_ONLY (2),
// USE_FOG (3).
const char* kBasic =
    "#include \"COMMON/util.fxh\"\n"
    "#ifdef USE_FOG\nfloat4 fog;\n#endif\n"
    "#if LIGHTS\nfloat4 lights;\n#endif\n"
    "#if defined(PS_ONLY) && 0\nfloat4 never;\n#endif\n"
    "#ifdef BROKEN_PS\n#error broken\n#endif\n"
    "float4 VS(float4 p : POSITION) : POSITION { return p * util; }\n"
    "float4 PS() : COLOR { return 1; }\n"
    "technique Main < COMPIL_FLAG_REGCOUNT = 32; COMPIL_FLAG_SIGNTEX = F3; > { pass { VertexShader = compile vs_3_0 VS(); "
    "PixelShader = compile ps_3_0 PS(); } }\n"
    "technique NoPixel { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 Missing(); } }\n";

constexpr uint32_t kBroken = 1u << 0, kLights = 1u << 1, kPsOnly = 1u << 2, kFog = 1u << 3;

class ShaderSystem : public ShaderFolders {
 protected:
  void SetUp() override {
    ShaderFolders::SetUp();
    Write("Shaders/Basic.fx", kBasic);
    Write("Shaders/common/Util.fxh", "float4 util;\n");
    Write("Shaders/VS_defines.txt", "USE_COMPRESSED_POS 0x10 // compressed positions\nSKINNING 0x2\n");
    Write("Shaders/PS_defines.txt", "/* none yet */");
  }
  // Gives a second device a small Direct3D device of its own, which keeps
  // the logs.
  static bool OnTestAdapter(GraphicsDevice& device) {
    d3d9::IDirect3D9* d3d = d3d9::Direct3DCreate9WithOptions(d3d9::D3D_SDK_VERSION, RecordingAdapter());
    d3d9::IDirect3DDevice9* d3dDevice = nullptr;
    d3d9::D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = d3d9::D3DFMT_X8R8G8B8;
    pp.Windowed = d3d9::TRUE;
    const d3d9::HRESULT created = d3d->CreateDevice(0, d3d9::D3DDEVTYPE_HAL, nullptr, 0, &pp, &d3dDevice);
    device.AdoptDirect3D(d3d, d3dDevice);
    return created == d3d9::D3D_OK;
  }
  static ShaderKey Key(uint32_t technique, uint32_t vertexMask, uint32_t pixelMask) {
    ShaderKey key;
    key.Set(0, technique, vertexMask, 0, pixelMask, 0, 0);
    return key;
  }
  struct Pair {
    GfxShader* vs;
    GfxShader* ps;
  };
  Pair Find(const ShaderKey& key) const {
    Pair pair{};
    m_device->Shaders()->FindShaders(key, &pair.vs, &pair.ps);
    return pair;
  }
  // The records of the compiled-shader file: (normalised key word 0, length).
  std::vector<std::pair<uint32_t, int32_t>> Records() const {
    std::vector<std::pair<uint32_t, int32_t>> records;
    const std::vector<uint8_t> bytes = Read("Cache/fxlist_PC.fxl");
    EXPECT_GE(bytes.size(), 6u);
    uint32_t length = 0;
    std::memcpy(&length, bytes.data(), 4);
    EXPECT_EQ(length + 4, bytes.size());  // the length word follows the appends
    for (size_t at = 6; at + 28 <= bytes.size();) {
      uint32_t word0 = 0;
      int32_t size = 0;
      std::memcpy(&word0, &bytes[at], 4);
      std::memcpy(&size, &bytes[at + 20], 4);
      records.emplace_back(word0, size);
      at += 28 + (size == -2 ? 16 : size);
    }
    return records;
  }
};

TEST_F(ShaderSystem, PermutationsCompileOnDemandAndASecondStartCompilesNothing) {
  ShaderManager* manager = Start();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(Exists("Cache/FxDescription_PC.fxd"));
  EXPECT_EQ(manager->FindEffect("BASIC.fx"), 0);
  EXPECT_EQ(manager->FindTechnique(0, "NoPixel"), 1);
  EXPECT_EQ(manager->FindDefine(0, "USE_FOG"), kFog);
  EXPECT_EQ(manager->FindDefine(0, "SKINNING"), 0x2u);  // a global define's own mask
  EXPECT_EQ(manager->CompressedPositionMask(), 0x10u);
  EXPECT_EQ(manager->mu32_Compiles, 0u);

  const Pair fog = Find(Key(0, kFog, 0));
  ASSERT_NE(fog.vs->m_pD3DObject, nullptr);
  ASSERT_NE(fog.ps->m_pD3DObject, nullptr);
  EXPECT_STREQ(manager->mp_CompileOptions, " --regcount 32 --texsign 00F3");
  EXPECT_EQ(manager->mu32_Compiles, 2u);
  // Again: from the recent pairs, nothing compiled.
  const Pair again = Find(Key(0, kFog, 0));
  EXPECT_EQ(again.vs, fog.vs);
  EXPECT_EQ(manager->mu32_Compiles, 2u);
  // Another vertex mask shares the pixel shader; PS_ONLY changes nothing the
  // compiler sees, so its code equals the plain one's.
  const Pair lights = Find(Key(0, kLights, 0));
  EXPECT_EQ(lights.ps, fog.ps);
  EXPECT_NE(lights.vs, fog.vs);
  Find(Key(0, 0, 0));
  Find(Key(0, kPsOnly, 0));
  EXPECT_EQ(manager->mu32_Compiles, 5u);

  // Appended as compiled: pixel first, then vertex, each key normalised.
  const auto records = Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].first, 0x800u);            // pixel, mask 0
  EXPECT_EQ(records[1].first, kFog << 12);        // vertex, USE_FOG
  EXPECT_EQ(records[2].first, kLights << 12);
  // The key list: a header for one effect, then the keys asked for.
  const std::vector<uint8_t> keys = Read("Cache/keyList_PC.kl");
  ASSERT_GE(keys.size(), 16u + 16u);
  EXPECT_EQ(keys[0], 'K');
  EXPECT_EQ(keys[6], 1);
  EXPECT_EQ((keys.size() - 16) % 16, 0u);

  // A second start: the duplicate code became an alias, every permutation
  // comes from the cache and nothing compiles.
  manager = Start();
  EXPECT_EQ(manager->mp_Description->operator[](0).mu32_Changed, 0u);
  const auto compacted = Records();
  ASSERT_EQ(compacted.size(), 5u);
  EXPECT_EQ(compacted[4].second, -2);
  for (uint32_t mask : {kFog, kLights, 0u, kPsOnly}) {
    const Pair pair = Find(Key(0, mask, 0));
    EXPECT_NE(pair.vs->m_pD3DObject, nullptr);
    EXPECT_NE(pair.ps->m_pD3DObject, nullptr);
  }
  EXPECT_EQ(manager->mu32_Compiles, 0u);
  const Pair plain = Find(Key(0, 0, 0));
  const Pair shared = Find(Key(0, kPsOnly, 0));
  EXPECT_EQ(plain.vs, shared.vs);
  EXPECT_EQ(plain.vs->ms16_RefCount, 2);

  // Changing the effect makes its records stale: they are dropped at the
  // next start and compiled again when asked for.
  Write("Shaders/Basic.fx", std::string(kBasic) + "float4 more;\n");
  manager = Start();
  EXPECT_TRUE(Records().empty());
  Find(Key(0, kFog, 0));
  EXPECT_EQ(manager->mu32_Compiles, 2u);
}

TEST_F(ShaderSystem, FailedAndAbsentShadersGiveFallbacksThatAreNeverCached) {
  ShaderManager* manager = Start();
  // The pixel stage fails (#error): the fallback object of the table, no
  // record written, nothing in the recent pairs, no second compile.
  const Pair broken = Find(Key(0, 0, kBroken));
  ASSERT_NE(broken.ps, nullptr);
  EXPECT_EQ(broken.ps->m_pD3DObject, nullptr);
  EXPECT_NE(broken.vs->m_pD3DObject, nullptr);
  EXPECT_EQ(manager->mu32_Compiles, 2u);
  for (const RecentPair& pair : manager->m_Recent) EXPECT_EQ(pair.m_pVertexShader, nullptr);
  Find(Key(0, 0, kBroken));
  EXPECT_EQ(manager->mu32_Compiles, 2u);
  EXPECT_EQ(Records().size(), 1u);
  // A missing entry point fails the same way.
  EXPECT_EQ(Find(Key(1, 0, 0)).ps->m_pD3DObject, nullptr);
  // An unknown technique: its key has technique 15 and gets the shared
  // fallbacks.
  const uint8_t none = manager->FindTechnique(0, "main");
  EXPECT_EQ(none, 143);
  ShaderKey key;
  key.Set(0, none, 0, 0, 0, 0, 0);
  EXPECT_EQ(key.Technique(), 15u);
  const Pair fallback = Find(key);
  EXPECT_EQ(fallback.vs, manager->m_pFallbackVertexShader);
  EXPECT_EQ(fallback.ps, manager->m_pFallbackPixelShader);
}

TEST_F(ShaderSystem, NineKeysLeaveTheLastEightInTheRecentPairs) {
  ShaderManager* manager = Start();
  // Nine different keys whose pixel masks keep BROKEN_PS clear, so that
  // every stage compiles.
  std::vector<ShaderKey> keys;
  for (uint32_t i = 0; i < 9; ++i) keys.push_back(Key(0, (i % 2) ? kFog : 0, (i + 1) << 1));
  for (const ShaderKey& key : keys) Find(key);
  auto cached = [&](const ShaderKey& key) {
    for (const RecentPair& pair : manager->m_Recent)
      if (pair.m_Key == key) return true;
    return false;
  };
  EXPECT_FALSE(cached(keys[0]));
  for (uint32_t i = 1; i < keys.size(); ++i) EXPECT_TRUE(cached(keys[i])) << i;
  // The newest sits just before the previous newest.
  EXPECT_EQ(manager->m_Recent[manager->mu32_RecentPosition].m_Key, keys[8]);
  EXPECT_EQ(manager->m_Recent[(manager->mu32_RecentPosition + 1) & 7].m_Key, keys[7]);
  // The first is found again through the tables, compiled before.
  const uint32_t compiles = manager->mu32_Compiles;
  EXPECT_NE(Find(keys[0]).ps->m_pD3DObject, nullptr);
  EXPECT_EQ(manager->mu32_Compiles, compiles);
}

TEST_F(ShaderSystem, CacheFileVersionsAndDefineStampsAtStartUp) {
  // A compiled-shader file of another version goes; an empty one (under 16
  // bytes) stays.
  WriteBytes("Cache/fxlist_PC.fxl", ByteWriter().U16(29).U32(0).U32(0).U32(0).WithLength());
  Start();
  EXPECT_FALSE(Exists("Cache/fxlist_PC.fxl"));
  WriteBytes("Cache/fxlist_PC.fxl", ByteWriter().U16(30).WithLength());
  Start();
  EXPECT_EQ(Read("Cache/fxlist_PC.fxl"), ByteWriter().U16(30).WithLength());

  // One character of the vertex define file changes its stamp: the stored
  // description is not used and is written again with the new stamp.
  std::vector<uint8_t> before = Read("Cache/FxDescription_PC.fxd");
  Write("Shaders/VS_defines.txt", "USE_COMPRESSED_POS 0x10 // compressed positions\nSKINNING 0x4\n");
  Start();
  std::vector<uint8_t> after = Read("Cache/FxDescription_PC.fxd");
  ASSERT_EQ(before.size(), after.size());
  const std::string text = "USE_COMPRESSED_POS 0x10 \nSKINNING 0x4\n";
  uint32_t stamp = 0;
  std::memcpy(&stamp, &after[8], 4);
  EXPECT_EQ(stamp, Tollix::Hash::Crc32(text.data(), text.size()));
  EXPECT_NE(before, after);

  // A description of version 23: deleted, rebuilt, and the key list written
  // without a header gets one in front of its old keys.
  after[4] = 23;
  WriteBytes("Cache/FxDescription_PC.fxd", after);
  ByteWriter oldKeys;
  const uint32_t key[4] = {0x3000, 0, 0, 0};
  oldKeys.Key(key);
  WriteBytes("Cache/keyList_PC.kl", oldKeys.m_Bytes);
  ShaderManager* manager = Start();
  ASSERT_EQ(manager->mp_Description->Count(), 1u);
  const std::vector<uint8_t> keys = Read("Cache/keyList_PC.kl");
  ASSERT_EQ(keys.size(), 32u);
  EXPECT_EQ(keys[0], 'K');
  EXPECT_EQ(keys[6], 1);
  EXPECT_EQ(std::vector<uint8_t>(keys.begin() + 16, keys.end()), oldKeys.m_Bytes);
  std::vector<uint8_t> rebuilt = Read("Cache/FxDescription_PC.fxd");
  EXPECT_EQ(rebuilt[4], 24);
}

TEST_F(ShaderSystem, StartupCopiesTheShippedCacheToTheUserCache) {
  Start();
  Find(Key(0, kFog, 0));
  ShaderManager::Destroy(*m_device);
  const std::string temp = m_Root + "/Temp";
  for (const char* name : {"fxlist_PC.fxl", "keyList_PC.kl", "FxDescription_PC.fxd"}) {
    ASSERT_TRUE(Exists(std::string("Cache/") + name)) << name;
  }
  Write("Temp/Cache/keyList_PC.kl", "stale user copy");
  ASSERT_TRUE(ShaderManager::StartupFrom(*m_device, m_Shaders.c_str(), m_Cache.c_str(), temp.c_str()));
  ShaderManager* manager = m_device->Shaders();
  EXPECT_EQ(std::string(manager->mp_CacheFolder), temp + "\\Cache");
  EXPECT_EQ(Read("Temp/Cache/fxlist_PC.fxl"), Read("Cache/fxlist_PC.fxl"));
  EXPECT_NE(Read("Temp/Cache/keyList_PC.kl")[0], 's');  // replaced at every start
  Find(Key(0, kFog, 0));
  EXPECT_EQ(manager->mu32_Compiles, 0u);

  // One shipped file missing: the install folder is the cache folder.
  ShaderManager::Destroy(*m_device);
  SYS_DeleteFile((m_Cache + "/keyList_PC.kl").c_str());
  ASSERT_TRUE(ShaderManager::StartupFrom(*m_device, m_Shaders.c_str(), m_Cache.c_str(), temp.c_str()));
  EXPECT_EQ(std::string(m_device->Shaders()->mp_CacheFolder), m_Cache);
}

std::vector<std::string>* gLogLines = nullptr;
void KeepLogLine(const char* text) {
  if (gLogLines) gLogLines->push_back(text);
}
// The engine log's lines while it lives; the sink is taken back after.
struct LogCapture {
  std::vector<std::string> lines;
  EngineLogSink previous;
  LogCapture() : previous(APP_SetLogSink(&KeepLogLine)) { gLogLines = &lines; }
  ~LogCapture() {
    APP_SetLogSink(previous);
    gLogLines = nullptr;
  }
  size_t Count(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

// A first run killed while it appended a record leaves the record's bytes
// behind the length word. The next start finds it cut, keeps the whole
// records, and later appends follow them: a third start compiles nothing
// that was compiled whole before.
TEST_F(ShaderSystem, AKilledRunsCacheIsMendedAndCompletedByTheNextStarts) {
  ShaderManager* manager = Start();
  Find(Key(0, kFog, 0));
  Find(Key(0, kLights, 0));
  ASSERT_EQ(Records().size(), 3u);
  ShaderManager::Destroy(*m_device);
  // The kill: half of a further record written, the length word not grown.
  std::vector<uint8_t> bytes = Read("Cache/fxlist_PC.fxl");
  const std::vector<uint8_t> half(bytes.begin() + 6, bytes.begin() + 6 + 20);
  bytes.insert(bytes.end(), half.begin(), half.end());
  WriteBytes("Cache/fxlist_PC.fxl", bytes);

  LogCapture log;
  manager = Start();
  EXPECT_EQ(log.Count("was cut short (3 whole records kept)"), 1u);
  EXPECT_EQ(Records().size(), 3u);  // the length word and the file agree again
  Find(Key(0, kFog, 0));
  Find(Key(0, kLights, 0));
  EXPECT_EQ(manager->mu32_Compiles, 0u);
  Find(Key(0, 0, 0));  // a new permutation goes after the whole records
  EXPECT_EQ(manager->mu32_Compiles, 1u);
  manager = Start();
  EXPECT_EQ(Records().size(), 4u);
  for (uint32_t mask : {kFog, kLights, 0u}) Find(Key(0, mask, 0));
  EXPECT_EQ(manager->mu32_Compiles, 0u);
  EXPECT_EQ(log.Count("was cut short"), 1u);
}

// A path as the log shows it: the Linux path a user can paste, checked to
// carry no drive letter and no backslash.
std::string Shown(const std::string& path) {
  char buffer[kShaderPathSize];
  const std::string shown = SYS_PathForLog(path.c_str(), buffer, sizeof(buffer));
  EXPECT_EQ(shown.substr(0, 1), "/") << shown;
  EXPECT_EQ(shown.find('\\'), std::string::npos) << shown;
  return shown;
}

// A first run that is killed leaves the cache beside the game under a name
// of its own (cut inside a record, here), never a part of a cache under the
// real name. The next start completes it where it lies instead of copying
// it on, and once that run ends the third start copies a whole cache and
// compiles nothing.
TEST_F(ShaderSystem, AKilledFirstRunsCacheIsCompletedOnceBesideTheGame) {
  const std::string temp = m_Root + "/Temp";
  const auto startup = [&] {
    ShaderManager::Destroy(*m_device);
    EXPECT_TRUE(ShaderManager::StartupFrom(*m_device, m_Shaders.c_str(), m_Cache.c_str(), temp.c_str()));
    return m_device->Shaders();
  };
  ShaderManager* manager = startup();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(std::string(manager->mp_CacheFolder), m_Cache) << "nothing shipped: the cache beside the game";
  Find(Key(0, kFog, 0));
  Find(Key(0, kLights, 0));
  EXPECT_EQ(manager->mu32_Compiles, 3u);
  EXPECT_FALSE(Exists("Cache/fxlist_PC.fxl")) << "written under its real name while the run lasts";
  std::vector<uint8_t> bytes = Read("Cache/fxlist_PC.fxl.writing");
  ASSERT_GT(bytes.size(), 40u);
  // The kill: half of a further record, the length word not grown; the
  // run never ends, so the file keeps its own name.
  bytes.insert(bytes.end(), bytes.begin() + 6, bytes.begin() + 26);
  ShaderManager::Destroy(*m_device);
  SYS_DeleteFile((m_Cache + "/fxlist_PC.fxl").c_str());
  WriteBytes("Cache/fxlist_PC.fxl.writing", bytes);

  LogCapture log;
  manager = startup();
  EXPECT_EQ(std::string(manager->mp_CacheFolder), m_Cache) << "completed where it lies";
  EXPECT_EQ(log.Count("Shader cache " + Shown(m_Cache + "/fxlist_PC.fxl") +
                      " was left incomplete by an earlier run: this start completes it"),
            1u);
  EXPECT_EQ(log.Count("was cut short (3 whole records kept)"), 1u);
  Find(Key(0, kFog, 0));
  Find(Key(0, kLights, 0));
  EXPECT_EQ(manager->mu32_Compiles, 0u);
  Find(Key(0, 0, 0));
  EXPECT_EQ(manager->mu32_Compiles, 1u);
  ShaderManager::Destroy(*m_device);
  EXPECT_FALSE(Exists("Cache/fxlist_PC.fxl.writing"));
  EXPECT_EQ(Records().size(), 4u);

  manager = startup();
  EXPECT_EQ(std::string(manager->mp_CacheFolder), temp + "\\Cache");
  for (uint32_t mask : {kFog, kLights, 0u}) Find(Key(0, mask, 0));
  EXPECT_EQ(manager->mu32_Compiles, 0u);
  EXPECT_EQ(log.Count("incomplete"), 1u);
  EXPECT_EQ(log.Count("cannot be copied"), 0u);

  // A cache cut under its real name (by an older build) is completed the
  // same way.
  ShaderManager::Destroy(*m_device);
  bytes = Read("Cache/fxlist_PC.fxl");
  bytes.insert(bytes.end(), bytes.begin() + 6, bytes.begin() + 26);
  WriteBytes("Cache/fxlist_PC.fxl", bytes);
  manager = startup();
  EXPECT_EQ(std::string(manager->mp_CacheFolder), m_Cache);
  EXPECT_EQ(log.Count("incomplete"), 2u);
  ShaderManager::Destroy(*m_device);
  EXPECT_EQ(Records().size(), 4u);
  EXPECT_FALSE(Exists("Cache/fxlist_PC.fxl.writing"));
}

// A temporary folder where the copy cannot be made (full, or not a folder)
// falls back to the cache beside the game, and says so once.
TEST_F(ShaderSystem, AFailedCopyToTheTemporaryFolderIsLoggedOnce) {
  Start();
  Find(Key(0, kFog, 0));
  ShaderManager::Destroy(*m_device);
  Write("blocker", "a file where the temporary folder should be");
  const std::string temp = m_Root + "/blocker/Temp";
  LogCapture log;
  ASSERT_TRUE(ShaderManager::StartupFrom(*m_device, m_Shaders.c_str(), m_Cache.c_str(), temp.c_str()));
  ShaderManager* manager = m_device->Shaders();
  EXPECT_EQ(std::string(manager->mp_CacheFolder), m_Cache);
  ASSERT_EQ(log.Count("cannot be copied"), 1u);
  EXPECT_EQ(log.Count("Shader cache " + Shown(m_Cache + "/fxlist_PC.fxl") + " cannot be copied to " +
                      Shown(temp + "\\Cache") + ": the cache beside the game is used"),
            1u);
  Find(Key(0, kFog, 0));
  EXPECT_EQ(manager->mu32_Compiles, 0u);
}

// Two devices, each owning a shader system: what is compiled and bound
// through one is made on its own Direct3D device and registered with its own
// system only, and one system going leaves the other as it was.
TEST_F(ShaderSystem, EachDeviceCompilesAndBindsThroughItsOwnShaderSystem) {
  ShaderManager* first = Start();
  ASSERT_NE(first, nullptr);
  GraphicsDevice second;
  ASSERT_TRUE(OnTestAdapter(second));
  const std::string otherCache = m_Root + "/OtherCache";
  ShaderSystemSettings settings;
  settings.mp_ShadersFolder = m_Shaders.c_str();
  settings.mp_CacheFolder = otherCache.c_str();
  ShaderManager* other = ShaderManager::Create(second, 0, settings);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->LoadCache());
  EXPECT_NE(other, first);
  EXPECT_EQ(second.Shaders(), other);
  EXPECT_EQ(m_device->Shaders(), first);

  const uint32_t firstCompiles = first->mu32_Compiles;
  dt::ClearCalls(D3D());
  dt::ClearCalls(second.GetD3DDevice());
  auto madeShaders = [](d3d9::IDirect3DDevice9* d3d) {
    return dt::CountCalls(d3d, dt::Call::CreateVertexShader) + dt::CountCalls(d3d, dt::Call::CreatePixelShader);
  };
  ShaderBinding binding;
  EXPECT_TRUE(binding.Bind(other, 0, 0, kFog, 0, 0, 0));
  ASSERT_NE(binding.m_pVertexShader, nullptr);
  EXPECT_NE(binding.m_pVertexShader->m_pD3DObject, nullptr);
  EXPECT_EQ(other->mu32_Compiles, 2u);
  EXPECT_EQ(first->mu32_Compiles, firstCompiles) << "the first system compiled nothing";
  EXPECT_NE(other->RegisteredKey(&binding), nullptr);
  EXPECT_EQ(first->RegisteredKey(&binding), nullptr);
  EXPECT_EQ(madeShaders(second.GetD3DDevice()), 2u);
  EXPECT_EQ(madeShaders(D3D()), 0u) << "nothing was made on the first device";

  // The same key through the first system: compiled there, on its device.
  const Pair pair = Find(Key(0, kFog, 0));
  ASSERT_NE(pair.vs, nullptr);
  EXPECT_NE(pair.vs, binding.m_pVertexShader);
  EXPECT_EQ(first->mu32_Compiles, firstCompiles + 2);
  EXPECT_EQ(madeShaders(D3D()), 2u);
  EXPECT_EQ(madeShaders(second.GetD3DDevice()), 2u);

  // The second system goes: its binding forgets it, the first keeps its
  // shaders and bindings.
  ShaderManager::Destroy(second);
  EXPECT_EQ(second.Shaders(), nullptr);
  EXPECT_EQ(binding.mp_Shaders, nullptr);
  binding.Unregister();
  EXPECT_EQ(m_device->Shaders(), first);
  EXPECT_EQ(Find(Key(0, kFog, 0)).vs, pair.vs);
  EXPECT_EQ(first->mu32_Compiles, firstCompiles + 2);
}

// Two shader systems whose define files number the globals differently:
// each answers, compiles with and describes its effects against its own.
TEST_F(ShaderSystem, EachShaderSystemAnswersItsOwnGlobalDefines) {
  Write("Other/Basic.fx", kBasic);
  Write("Other/common/Util.fxh", "float4 util;\n");
  Write("Other/VS_defines.txt", "SKINNING 0x8\nUSE_COMPRESSED_POS 0x20\n");
  Write("Other/PS_defines.txt", "USE_FOG 0x40\n");
  ShaderManager* first = Start();
  ASSERT_NE(first, nullptr);
  GraphicsDevice second;
  ASSERT_TRUE(OnTestAdapter(second));
  const std::string otherShaders = m_Root + "/Other", otherCache = m_Root + "/OtherCache";
  ShaderSystemSettings settings;
  settings.mp_ShadersFolder = otherShaders.c_str();
  settings.mp_CacheFolder = otherCache.c_str();
  ShaderManager* other = ShaderManager::Create(second, 0, settings);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->LoadCache());

  EXPECT_EQ(first->FindDefine(ShaderManager::kGlobalEffect, "SKINNING"), 0x2u);
  EXPECT_EQ(other->FindDefine(ShaderManager::kGlobalEffect, "SKINNING"), 0x8u);
  EXPECT_EQ(first->CompressedPositionMask(), 0x10u);
  EXPECT_EQ(other->CompressedPositionMask(), 0x20u);
  EXPECT_EQ(first->FindDefine(ShaderManager::kGlobalEffect, "USE_FOG"), 0u) << "not a global of the first";
  EXPECT_EQ(other->FindDefine(ShaderManager::kGlobalEffect, "USE_FOG"), 0x40u);
  // The effect's own define: the first system's description keeps it, the
  // other's names it a global and leaves it out.
  const uint8_t basic = first->FindEffect("basic.fx");
  ASSERT_NE(basic, EffectDescription::kNoEffect);
  EXPECT_EQ(first->FindDefine(basic, "USE_FOG"), kFog);
  EXPECT_EQ(other->FindDefine(other->FindEffect("basic.fx"), "USE_FOG"), 0x40u);
  EXPECT_NE(m_device->GetDefineTables().m_Vertex.mu32_Stamp, second.GetDefineTables().m_Vertex.mu32_Stamp);
  // The global define masks a renderer looks up on each device stay that
  // device's, whichever is looked up last.
  LookUpGlobalDefines(first, &zev::GraphicsDeviceTestAccess::m_GlobalDefines(*m_device));
  LookUpGlobalDefines(other, &zev::GraphicsDeviceTestAccess::m_GlobalDefines(second));
  EXPECT_EQ(m_device->GetGlobalDefines()[kDefineCompressedPos], 0x10u);
  EXPECT_EQ(second.GetGlobalDefines()[kDefineCompressedPos], 0x20u);
  EXPECT_EQ(m_device->GetGlobalDefines()[kDefineFog], 0u);
  EXPECT_EQ(second.GetGlobalDefines()[kDefineFog], 0x40u);
  ShaderManager::Destroy(second);
}

// A cache folder that cannot be written (read-only game folder, full disk)
// is said once in the log; the shaders still compile and run. Tests run as
// root, whom a folder's mode does not stop: the cache folder lies below a
// regular file instead, where nobody can create folders or files, and a
// folder in the place of a cache file stops the writes to that file alone.
TEST_F(ShaderSystem, ACacheThatCannotBeWrittenIsLoggedOnce) {
  Write("blocker", "a file where the cache's parent folder should be");
  const std::string cache = m_Root + "/blocker/Cache";
  LogCapture log;
  ShaderManager::Destroy(*m_device);
  ShaderSystemSettings settings;
  settings.mp_ShadersFolder = m_Shaders.c_str();
  settings.mp_CacheFolder = cache.c_str();
  ShaderManager::Init(*m_device, 0, settings);
  ShaderManager* manager = m_device->Shaders();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(log.Count("Shader cache " + Shown(cache + "/FxDescription_PC.fxd") + " cannot be written"), 1u);
  const Pair fog = Find(Key(0, kFog, 0));
  EXPECT_NE(fog.vs->m_pD3DObject, nullptr);
  Find(Key(0, kLights, 0));
  manager->FrameStep();
  EXPECT_EQ(manager->mu32_Compiles, 3u);
  EXPECT_EQ(log.Count("cannot be written"), 1u);

  // Only the compiled-shader file cannot be written: its appends say so.
  SYS_CreateDirectory(m_Cache.c_str());
  SYS_CreateDirectory((m_Cache + "/fxlist_PC.fxl").c_str());
  manager = Start();
  Find(Key(0, kFog, 0));
  Find(Key(0, kLights, 0));
  manager->FrameStep();
  EXPECT_EQ(manager->mu32_Compiles, 3u);
  EXPECT_EQ(log.Count("Shader cache " + Shown(m_Cache + "/fxlist_PC.fxl") + " cannot be written"), 1u);
  EXPECT_EQ(log.Count("cannot be written"), 2u);
  EXPECT_TRUE(Exists("Cache/FxDescription_PC.fxd"));
}

TEST_F(ShaderSystem, BindingsStayFindableAndRebindAfterTheirEffectChanged) {
  ShaderManager* manager = Start();
  std::vector<ShaderBinding> bindings(100);
  for (size_t i = 0; i < bindings.size(); ++i) {
    EXPECT_TRUE(bindings[i].Bind(manager, 0, 0, (i % 2) ? 0x10 : 0, 0, 0, 0));
    EXPECT_EQ(bindings[i].mu32_Flags & ShaderBinding::kBound, ShaderBinding::kBound);
  }
  EXPECT_FALSE(bindings[0].Bind(manager, 0, 0, kFog, 0, 0, 0));  // registered already
  EXPECT_EQ(bindings[1].mu32_Flags & ShaderBinding::kCompressedPositions, ShaderBinding::kCompressedPositions);
  EXPECT_NE(bindings[0].m_pVertexShader->m_pD3DObject, nullptr);
  for (size_t i = 0; i < bindings.size(); i += 3) bindings[i].Unregister();
  for (size_t i = 0; i < bindings.size(); ++i) {
    const ShaderKey* key = manager->RegisteredKey(&bindings[i]);
    EXPECT_EQ(key != nullptr, i % 3 != 0) << i;
  }
  EXPECT_EQ(manager->RegisteredKey(&bindings[1])->VertexMask(), 0x10u);

  // The effect changes and the description is rebuilt: registered bindings
  // of it are marked unbound and bind again through the rebinder.
  Write("Shaders/Basic.fx", std::string(kBasic) + "float4 more;\n");
  manager->mu32_Flags |= ShaderManager::kRebuildRequested;
  EXPECT_EQ(manager->FrameStep(), ShaderManager::kRebuildRequested);
  EXPECT_EQ(manager->mp_Description->operator[](0).mu32_Changed, 1u);
  EXPECT_EQ(bindings[1].mu32_Flags & ShaderBinding::kBound, 0u);
  const uint32_t compiles = manager->mu32_Compiles;
  ShaderBinding::Rebind(&bindings[1], *m_device);
  EXPECT_EQ(bindings[1].mu32_Flags & ShaderBinding::kBound, ShaderBinding::kBound);
  EXPECT_NE(bindings[1].m_pVertexShader->m_pD3DObject, nullptr);
  EXPECT_GT(manager->mu32_Compiles, compiles);
  // A binding left unbound by the rebuild still leaves the registry when
  // its owner unregisters it.
  EXPECT_EQ(bindings[2].mu32_Flags & ShaderBinding::kBound, 0u);
  bindings[2].Unregister();
  EXPECT_EQ(manager->RegisteredKey(&bindings[2]), nullptr);
  // Two frames without compilations append nothing.
  const std::vector<uint8_t> cache = Read("Cache/fxlist_PC.fxl");
  EXPECT_EQ(manager->FrameStep(), 0u);
  EXPECT_EQ(manager->FrameStep(), 0u);
  EXPECT_EQ(Read("Cache/fxlist_PC.fxl"), cache);
  for (ShaderBinding& binding : bindings) binding.Unregister();
}

TEST_F(ShaderSystem, PendingPairsCompleteOnTheFrameStep) {
  ShaderManager* manager = Start();
  GfxShader* pair[2] = {nullptr, nullptr};
  ASSERT_TRUE(manager->AddPendingPair(pair, Key(0, kLights, 0)));
  manager->FrameStep();
  EXPECT_NE(pair[0]->m_pD3DObject, nullptr);
  EXPECT_NE(pair[1]->m_pD3DObject, nullptr);
  EXPECT_EQ(manager->m_PendingPairs.Count(), 0u);
  // A pair that cannot complete stays pending.
  GfxShader* broken[2] = {nullptr, nullptr};
  manager->AddPendingPair(broken, Key(0, 0, kBroken));
  manager->FrameStep();
  EXPECT_EQ(manager->m_PendingPairs.Count(), 1u);
}

TEST(ShaderCompileFrontEnd, DefinesOptionsAndIncludes) {
  GrowArray<DefineEntry> defines;
  const char* names[] = {"A", "B", "C"};
  for (const char* name : names) defines.Append()->mp_Name = const_cast<char*>(name);
  defines[1].mu8_Age = 1;  // inactive
  GlobalDefineTable globals;
  globals.Reset();
  std::strcpy(globals.m_Records.Append()->m_Name, "G4");
  globals.m_Records[0].mu64_Mask = 4;
  std::strcpy(globals.m_Records.Append()->m_Name, "G8");
  globals.m_Records[1].mu64_Mask = 8;
  auto list = [&](uint64_t mask) {
    GrowArray<d3d9::D3DXMACRO> out;
    BuildCompileDefines(static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32), defines, globals, &out);
    AddPlatformDefines(&out, 1);
    std::string text;
    for (uint32_t i = 0; i < out.Count() && out[i].Name; ++i) text += std::string(out[i].Name) + "=" + out[i].Definition + " ";
    EXPECT_EQ(out[out.Count() - 1].Name, nullptr);
    out.Free();
    return text;
  };
  EXPECT_EQ(list(0), "GRD_DX9=1 _PC_=1 ");
  EXPECT_EQ(list(0x7), "A=1 C=1 G4=1 GRD_DX9=1 _PC_=1 ");  // B is inactive
  EXPECT_EQ(list(uint64_t(1) << 40), "GRD_DX9=1 _PC_=1 ");
  defines.Free();
  globals.Free();

  TechniqueEntry technique{};
  char options[256];
  FormatCompileOptions(technique, options, sizeof(options));
  EXPECT_STREQ(options, "");
  technique.mu16_Values[0] = 0xF3;
  technique.mu16_Values[1] = 32;
  FormatCompileOptions(technique, options, sizeof(options));
  EXPECT_STREQ(options, " --regcount 32 --texsign 00F3");
}

TEST_F(ShaderSystem, IncludesOpenBelowTheShadersFolderOnly) {
  Write("outside.fxh", "secret");
  ShaderIncludeHandler handler(m_Shaders.c_str());
  const void* data = nullptr;
  d3d9::UINT bytes = 0;
  ASSERT_EQ(handler.Open(d3d9::D3DXINC_LOCAL, "Common/UTIL.fxh", nullptr, &data, &bytes), d3d9::D3D_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(data), bytes), "float4 util;\n");
  handler.Close(data);
  for (const char* name : {"../outside.fxh", "common/../../outside.fxh", "/etc/hostname", "\\x.fxh", "C:\\x.fxh",
                           "missing.fxh"}) {
    EXPECT_LT(handler.Open(d3d9::D3DXINC_LOCAL, name, nullptr, &data, &bytes), 0) << name;
    EXPECT_EQ(data, nullptr);
  }
}

}  // namespace
}  // namespace zevtest
