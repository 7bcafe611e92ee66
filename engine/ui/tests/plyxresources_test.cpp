// Data files the player asks the engine for: key names, names of the
// key-to-file-name table, the bytes copied out only into room enough, and
// the loader protocol the library drives them through.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/modifiers/tests/modifierstestsupport.h"
#include "kernel/config/configtext.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/vazizir/plxwriter.h"
#include "ui/moviemanager.h"
#include "ui/plyxresources.h"

namespace {

using Plyx::PlyxDataResource;

class PlyxResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Loading = std::make_unique<modtest::KindLoading>();
    const auto file = [](const std::vector<uint8_t>& payload) {
      return testsupport::ResourceFileWriter(0, 0).Bytes(payload.data(), payload.size()).Build();
    };
    m_Loading->files.Add(0xAB12CD34, file({'h', 'e', 'x'}));
    m_Loading->files.Add(0xC001, file({'t', 'a', 'b', 'l', 'e'}));
    m_Loading->files.Add(0xC0DE, file(testsupport::WritePlxKeyFileNames({{"data/Menu.txt", 0xC001}})));
    const char* text = "PLX_MapKeyFilename = 0xC0DE\n";
    CFG_LoadText(text, static_cast<uint32_t>(std::strlen(text)));
    ASSERT_NE(Plyx::MovieManager::GetOrCreate(), nullptr);
    CFG_Free(0);
  }
  void TearDown() override {
    Plyx::MovieManager::Destroy();
    m_Loading.reset();
  }
  static std::string Bytes(PlyxDataResource& resource) {
    uint32_t size = 0;
    if (resource.GetSize(&size) != 0) return "<none>";
    std::string out(size, '\0');
    uint32_t read = 0;
    if (resource.Read(reinterpret_cast<uint8_t*>(out.data()), size, &read) != 0 || read != size) return "<unread>";
    return out;
  }

  std::unique_ptr<modtest::KindLoading> m_Loading;
};

TEST_F(PlyxResourcesTest, NamesAreKeysOrTableEntries) {
  const struct {
    const char* name;
    int32_t status;
    const char* bytes;
  } cases[] = {
      {"AB12cd34", 0, "hex"},            // digits of either case spell the key
      {"", -1, "<none>"},                // an empty name is key 0, the engine's "no key"
      {"data/Menu.txt", 0, "table"},     // found in the manager's table
      {"data/menu.txt", -1, "<none>"},   // the table compares exactly
      {"0xAB12CD34", -1, "<none>"},      // "x" is no digit: a name, and unknown
      {"ABCDEF01", 0, "<none>"},         // a key without a resource loads nothing
      {"0123456789012345678901234567890123456789012345678901234567890123", -1, "<none>"},  // 64 characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlyxDataResource resource;
    EXPECT_EQ(resource.Load(c.name), c.status);
    EXPECT_EQ(Bytes(resource), c.bytes);
    EXPECT_EQ(resource.HasFailed(), std::string(c.bytes) == "<none>");
  }
}

TEST_F(PlyxResourcesTest, ReadCopiesOnlyIntoRoomEnoughAndLeavesItsOutputsOtherwise) {
  PlyxDataResource failed;
  ASSERT_EQ(failed.Load("nothing.txt"), -1);
  uint8_t buffer[8] = {};
  uint32_t size = 77;
  EXPECT_EQ(failed.Read(buffer, sizeof buffer, &size), -1);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(failed.GetSize(&size), -1);

  PlyxDataResource loaded;
  ASSERT_EQ(loaded.Load("data/Menu.txt"), 0);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(loaded.Read(buffer, 4, &size), -1) << "five bytes do not fit four";
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(loaded.Read(buffer, 5, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(buffer, "table", 5), 0);
  const uint8_t* direct = buffer;
  EXPECT_EQ(loaded.GetBytes(&direct), plyx::PlyxLoader::kCopyOut);
  EXPECT_EQ(direct, nullptr);
}

TEST_F(PlyxResourcesTest, TheLibraryLoadsThroughTheEnginesByteLoaders) {
  // The manager installed its services: a URL becomes a data resource.
  plyx::PlyxHostServices* services = plyx::PlyxLib::HostServices();
  ASSERT_NE(services, plyx::PlyxLib::DefaultHostServices());
  const struct {
    const char16_t* url;
    bool done;
    const char* bytes;
  } cases[] = {{u"data/Menu.txt", true, "table"}, {u"data/Men\u0175.txt", false, ""}, {u"missing", false, ""}};
  for (const auto& c : cases) {
    plyx::PlyxLoader* loader = services->CreateByteLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->Begin(c.url), c.done);
    if (c.done) {
      EXPECT_EQ(loader->Poll(), plyx::PlyxLoader::kDone);
      EXPECT_EQ(Bytes(*static_cast<PlyxDataResource*>(loader)), c.bytes);
    }
    services->ReleaseByteLoader(loader);
  }
}

}  // namespace
