// The preloader callbacks of textures, pixel data, fonts and script images,
// and the texture registry that requests pixel data, uploads it and frees
// it, over an in-memory file system and a preloader that queues requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

#include "../core/coresupport.h"
#include "../device/support.h"
#include "core/base/fonttable.h"
#include "device/gfxtexture.h"
#include "kernel/big/fileheader.h"
#include "lighting/texturesource.h"
#include "materials/textureregistry.h"
#include "materials/textureresource.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "texturepayloads.h"

namespace {

// Requests wait for ProcessRequests; a key already loaded gives its object
// one more reference instead of a second read, as the storage layer does.
class QueueingPreloader : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t user, bool,
                   big::Key) override {
    m_Queue.push_back(loa::Request{key, user, out, callback});
  }
  void ProcessRequests() override {
    for (size_t i = 0; i < m_Queue.size(); ++i) {
      loa::Request request = m_Queue[i];  // a callback may queue more
      void* result = nullptr;
      auto known = m_ByKey.find(request.m_Key);
      if (known != m_ByKey.end() && m_Counts.count(known->second)) {
        result = known->second;
        AddRef(result);
      } else if (request.mp_Callback) {
        ++m_Calls[request.m_Key];
        result = request.mp_Callback(&request.m_Key);
        if (result) {
          Register(request.m_Key, result);
          m_ByKey[request.m_Key] = result;
        }
      }
      if (request.mp_Out) *request.mp_Out = result;
    }
    m_Queue.clear();
  }
  bool Release(void* object) override {
    if (!FakePreloader::Release(object)) return false;
    for (auto it = m_ByKey.begin(); it != m_ByKey.end();) it = it->second == object ? m_ByKey.erase(it) : std::next(it);
    return true;
  }

  std::vector<loa::Request> m_Queue;
  std::map<big::Key, void*> m_ByKey;
  std::map<big::Key, int> m_Calls;
};

constexpr big::Key kTexKey = 0x7E00, kDataKey = 0xDA7A, kFontKey = 0xF047, kImageKey = 0x1A6E;

std::vector<uint8_t> ResourceFile(uint32_t version, const std::vector<uint8_t>& payload) {
  testsupport::ResourceFileWriter w(0, version);
  w.Bytes(payload.data(), payload.size());
  return w.Build();
}

zevtest::Description BigTexture() {
  zevtest::Description d;
  d.width = d.height = 256;
  d.format = 0;
  d.maxMips = 0;
  d.dataKey = kDataKey;
  return d;
}

class TextureResourceTest : public zevtest::DeviceFixture {
 protected:
  // A texture requested through the texture source, loaded by the preloader.
  Texture* LoadThroughSource(big::Key key) {
    Texture* texture = nullptr;
    zev::RequestTexture(m_Source, key, &texture);
    m_Preloader.ProcessRequests();
    return texture;
  }

  restest::FakeFileSystem m_Files;
  QueueingPreloader m_Preloader;
  // The registry the test made, as the source its loads ask.
  zev::TextureSourceInterface* m_Source = nullptr;
};

TEST_F(TextureResourceTest, DescriptionsLoadWithTheirFontAndRefuseDamage) {
  zevtest::PayloadWriter font(false);
  font.U16(FontTable::kScaledForm);
  font.U16(1);
  font.F32(0.5f);
  font.F32(2.0f);
  font.U16(65);
  for (float f : {0.1f, 0.2f, 0.3f, 0.4f}) font.F32(f);
  m_Files.Add(kFontKey, ResourceFile(1, font.bytes));
  zevtest::Description withFont = BigTexture();
  withFont.fontKey = kFontKey;
  m_Files.Add(kTexKey, ResourceFile(19, zevtest::WriteDescription(withFont, false)));
  m_Files.Add(kTexKey + 1, ResourceFile(19, zevtest::WriteDescription(BigTexture(), false)));

  zev::TextureRegistry registry;
  registry.UseDevice(m_device);
  m_Source = &registry;
  Texture* texture = LoadThroughSource(kTexKey);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->m_width, 256);
  EXPECT_EQ(texture->m_dataKey, kDataKey);
  ASSERT_NE(texture->m_font, nullptr);
  EXPECT_EQ(texture->m_font->f32_SX, 0.5f);
  EXPECT_EQ(texture->m_font->f32_SY, 2.0f);
  EXPECT_EQ(texture->m_font->at_Letters[65].v[1], 0.4f);
  Texture* plain = LoadThroughSource(kTexKey + 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->m_font, nullptr);  // font key 0
  EXPECT_EQ(m_Files.OpenCount(), 0);

  // The last reference destroys the texture, which gives up its font.
  registry.AddRef(texture);
  registry.Release(texture);
  EXPECT_EQ(m_Preloader.GetRefCount(texture), 1);
  registry.Release(texture);
  EXPECT_EQ(m_Preloader.GetRefCount(texture), 0);
  registry.Release(plain);

  // A missing key, an empty payload and every cut of the description load
  // nothing; no resource stays open.
  m_Files.Add(kTexKey + 2, ResourceFile(19, {}));
  const std::vector<uint8_t> full = zevtest::WriteDescription(BigTexture(), false);
  for (size_t cut = 0; cut < full.size(); cut += 3) {
    std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    // The header declares the whole payload, so the header itself is refused
    // or the reader runs out: either way, no texture.
    testsupport::ResourceFileWriter lying(0, 19);
    lying.Bytes(part.data(), part.size());
    m_Files.Add(kTexKey + 3, cut % 2 ? lying.DeclarePayloadSize(static_cast<uint32_t>(full.size())).Build()
                                     : lying.Build());
    const loa::Request request{kTexKey + 3, 0, nullptr, nullptr};
    EXPECT_EQ(TextureResource_Load(&request.m_Key), nullptr) << cut;
  }
  for (big::Key key : {big::Key{0x9999}, kTexKey + 2}) {
    const loa::Request request{key, 0, nullptr, nullptr};
    EXPECT_EQ(TextureResource_Load(&request.m_Key), nullptr);
  }
  EXPECT_EQ(m_Files.OpenCount(), 0);
}

TEST_F(TextureResourceTest, RegistryUploadsSkippedLevelsAndSharesOneRead) {
  m_Files.Add(kTexKey, ResourceFile(19, zevtest::WriteDescription(BigTexture(), false)));
  m_Files.Add(kTexKey + 1, ResourceFile(19, zevtest::WriteDescription(BigTexture(), false)));
  m_Files.Add(kDataKey, ResourceFile(1, zevtest::WriteData(256, 256, 0, 9, false, false)));
  zev::TextureRegistry registry;
  registry.UseDevice(m_device);
  m_Source = &registry;
  Texture* a = LoadThroughSource(kTexKey);
  Texture* b = LoadThroughSource(kTexKey + 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  registry.SetMipSkipOption(2);
  zev::RegisterTexture(m_Source, a);
  zev::RegisterTexture(m_Source, b);
  zev::RegisterTexture(m_Source, a);  // once only
  EXPECT_EQ(registry.GetSlotCount(), 2u);
  EXPECT_EQ(a->m_registrySlot, 0);
  EXPECT_EQ(a->m_mipSkip, 2);

  registry.Update();
  EXPECT_EQ(m_Preloader.m_Calls[kDataKey], 1);  // both textures, one read
  for (Texture* t : {a, b}) {
    ASSERT_NE(t->m_gfxTexture, nullptr);
    EXPECT_EQ(t->m_gfxTexture->m_Desc.mu16_Width, 64);
    EXPECT_EQ(t->m_gfxTexture->m_Desc.MipCount(), 7u);
    EXPECT_EQ(t->m_mips, nullptr);  // the levels went after the upload
    void* data = nullptr;
    ASSERT_TRUE(t->Lock(&data, nullptr, 0, 1, 0));
    EXPECT_EQ(*static_cast<uint8_t*>(data), 2);  // stored level 2
    t->Unlock();
  }
  EXPECT_EQ(m_Preloader.m_ByKey.count(kDataKey), 0u);  // the shared table went with its last reference
  registry.Update();
  EXPECT_EQ(m_Preloader.m_Calls[kDataKey], 1);

  // A released slot is taken by the next texture.
  registry.Release(a);
  EXPECT_EQ(registry.GetSlot(0), nullptr);
  Texture* c = LoadThroughSource(kTexKey);
  ASSERT_NE(c, nullptr);
  zev::RegisterTexture(m_Source, c);
  EXPECT_EQ(c->m_registrySlot, 0);
  registry.Release(b);
  registry.Release(c);
}

// Pixel data that is damaged, empty or not there at all: the texture gets
// no device texture, is not asked for again, and the log says so once.
TEST_F(TextureResourceTest, PixelDataThatCannotBeHadLeavesTheTextureWithoutDeviceTextureAndIsLoggedOnce) {
  const std::vector<uint8_t> data = zevtest::WriteData(64, 64, 0, 7, false, false);
  m_Files.Add(kTexKey, ResourceFile(19, zevtest::WriteDescription(BigTexture(), false)));
  // A description whose pixel data is under no key at all.
  constexpr big::Key kAbsentData = 0xDA7B;
  zevtest::Description naming = BigTexture();
  naming.dataKey = kAbsentData;
  m_Files.Add(kTexKey + 1, ResourceFile(19, zevtest::WriteDescription(naming, false)));
  zev::TextureRegistry registry;
  registry.UseDevice(m_device);
  m_Source = &registry;
  zevcoretest::CoreLogCapture log;
  struct Case {
    const char* what;
    big::Key texture, data;
    size_t cut;  // how much of the stored data is kept
  };
  const Case cases[] = {{"cut in the head", kTexKey, kDataKey, 3},
                        {"cut after the format", kTexKey, kDataKey, 7},
                        {"cut in the level table", kTexKey, kDataKey, 11},
                        {"cut in the levels", kTexKey, kDataKey, data.size() / 2},
                        {"one byte short", kTexKey, kDataKey, data.size() - 1},
                        {"empty payload", kTexKey, kDataKey, 0},
                        {"no resource under the key", kTexKey + 1, kAbsentData, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data == kDataKey)
      m_Files.Add(kDataKey, ResourceFile(1, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.cut))));
    m_Preloader.m_Calls.clear();
    log.Clear();
    Texture* t = LoadThroughSource(c.texture);
    ASSERT_NE(t, nullptr);
    zev::RegisterTexture(m_Source, t);
    registry.Update();
    EXPECT_EQ(t->m_gfxTexture, nullptr);
    EXPECT_EQ(t->m_mips, nullptr);
    EXPECT_EQ(t->m_dataAbsent, 1);
    registry.Update();  // not asked for again, and not logged again
    EXPECT_EQ(m_Preloader.m_Calls[c.data], 1);
    char line[64];
    std::snprintf(line, sizeof line, "(pixel data 0x%08X) could not read its pixel data", c.data);
    EXPECT_EQ(log.Count(line), 1u) << "one line, naming the data key";
    registry.Release(t);
  }
  // A data request without its texture loads nothing.
  loa::Request orphan{kDataKey, 0, nullptr, TextureDataResource_Load};
  EXPECT_EQ(TextureDataResource_Load(&orphan.m_Key), nullptr);
  EXPECT_EQ(m_Files.OpenCount(), 0);
}

TEST_F(TextureResourceTest, ScriptImagesAndEmptyFontsThroughTheirCallbacks) {
  // 2 x 2 images: depth 32 is taken, depth 24 refused.
  for (const uint8_t depth : {uint8_t{32}, uint8_t{24}}) {
    std::vector<uint8_t> tga(18, 0);
    tga[2] = 2;
    tga[12] = tga[14] = 2;
    tga[16] = depth;
    for (int i = 0; i < 16; ++i) tga.push_back(static_cast<uint8_t>(i));
    m_Files.Add(kImageKey, tga);
    big::Key key = kImageKey;
    auto* image = static_cast<uint8_t*>(ImageResource_Load(&key));
    if (depth == 24) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(ScriptImage::Width(image), 2);
    EXPECT_EQ(ScriptImage::Pixels(image)[15], 15);
    m_Preloader.Register(kImageKey, image);
    m_Preloader.AddRef(image);
    TextureResources::ReleaseImage(image);  // one reference left: kept
    EXPECT_EQ(m_Preloader.GetRefCount(image), 1);
    TextureResources::ReleaseImage(image);
  }
  m_Files.Add(kFontKey, ResourceFile(1, {}));
  big::Key key = kFontKey;
  auto* font = static_cast<FontTable*>(FontResource_Load(&key));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->f32_SX, 1.0f);
  EXPECT_EQ(font->at_Letters[255].u[1], 0.0f);
  TextureResources::ReleaseFont(font);
  key = 0x4444;
  EXPECT_EQ(FontResource_Load(&key), nullptr);
  EXPECT_EQ(ImageResource_Load(&key), nullptr);
  EXPECT_EQ(m_Files.OpenCount(), 0);
}

}  // namespace
