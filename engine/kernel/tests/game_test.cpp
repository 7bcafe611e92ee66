/*
 * Checks how the game layer selects a project by key, loads model data from resources and applies
 * it to objects, reads chunk headers, gathers change-list numbers and spreads apply counts over
 * linked sectors. Resources come from a ksvc::FakeBig that counts opens, and services are
 * registered for one scope, so the same call can be tried with and without them. The descriptor
 * list, the config and g_ChangeLists are process-wide, so the tests that use them reset them at
 * the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/big/resourcetypetable.h"
#include "kernel/config/configtext.h"
#include "kernel/game/buildidentity.h"
#include "kernel/game/datamanager.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/game/sectorapply.h"
#include "kernel/platform/strings.h"
#include "ksvcsupport.h"
#include "servicestubs.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

TEST(GameDescriptors, TheTwoProjectsAndSelectionByKey) {
  GameDescriptorList* list = mem::New<GameDescriptorList>();
  // APP_SelectProject receives only a text, so it finds the list through this global. It is
  // cleared again after the list is deleted, so that no later test meets a dangling pointer.
  g_pGameDescriptorList = list;
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_STREQ(list->Get(0)->GetName(), "Default Tarsk Game");
  EXPECT_STREQ(list->GetKey(0), "TarskGame");
  EXPECT_EQ(list->Get(0)->GetProjectConstant(), 0xF00000u);
  EXPECT_STREQ(list->GetKey(1), "Flumbits");
  EXPECT_EQ(list->Get(1)->GetProjectConstant(), 0x300000u);
  EXPECT_EQ(list->GetKey(2), nullptr);
  EXPECT_FALSE(list->IsSelected());

  // The result is the length of the matched key, or 0 for no match. Case is ignored and the key
  // need only begin the text: the next call passes 10 characters and gets 9, its key's length.
  EXPECT_EQ(APP_SelectProject("flumbits"), 8u);
  EXPECT_TRUE(list->IsSelectedIndex(1));
  EXPECT_EQ(APP_SelectProject("TarskGameX"), 9u);
  EXPECT_TRUE(list->IsSelectedIndex(0));
  EXPECT_EQ(APP_SelectProject("Flum"), 0u);  // shorter than the key: no match, selection kept
  EXPECT_TRUE(list->IsSelectedIndex(0));
  list->Select(-1);
  EXPECT_FALSE(list->IsSelected());
  mem::Delete(list);
  g_pGameDescriptorList = nullptr;
}

// A world object with model data; it records what it was given.
class Model final : public expo::ModelObject {
 public:
  explicit Model(big::Key key) : m_Key(key) {}
  big::Key GetModelKey() const override { return m_Key; }
  bool ApplyReflection(ResourceStream* chunks, const expo::ChunkHeader& header, uint32_t mode, uint32_t zero) override {
    ++m_Applied;
    m_LastId = header.mu64_Id;
    m_Mode = mode;
    m_Zero = zero;
    // The stream stands just behind the chunk header here, so these 4 bytes are the first data
    // word of the chunk.
    uint32_t word = 0;
    chunks->Read(&word, 4);
    m_FirstWord = word;
    return true;
  }
  big::Key m_Key;
  int m_Applied = 0;
  uint64_t m_LastId = 0;
  // The checks expect mode 1 and zero 0, so starting both at 9 keeps them from passing when
  // nothing was recorded.
  uint32_t m_Mode = 9, m_Zero = 9, m_FirstWord = 0;
};

constexpr big::Key kListKey = 0x500;

// Builds a resource of the model-data type: a 12-byte outer header, then the chunk that gets
// applied. The argument is the size in the outer header; with 0 the resource counts as having no
// data.
std::vector<uint8_t> ModelData(int32_t firstChunkSize) {
  const uint32_t type = ResourceTypeTable::GetRows()[expo::kModelDataTypeIndex].mu32_Key;
  testsupport::ResourceFileWriter w(type, 0);
  // The outer chunk header, then the chunk to apply and its first word.
  w.U32(0x11111111).U32(0x22222222).I32(firstChunkSize);
  // The low id word comes first, so the id reads 0x00000001AABBCCDD. A negative size announces one
  // more header word, 0x55 here; a reader that missed it would hand out 0x55 as data instead of
  // 0xFEEDF00D.
  w.U32(0xAABBCCDD).U32(0x00000001).I32(-8).U32(0x55);
  w.U32(0xFEEDF00D);
  return w.Build();
}

// The reflection reader of the identifiable services, recording its calls.
class ReflectionReader final : public ksvc::Registered<ReflectionReader, ksvc::ReflectionStub> {
 public:
  static constexpr const char* kImplementationName = "gametest::IdentifiableServices";
  bool ReadReflection(void* target, ResourceStream*, const expo::ChunkHeader&, uint32_t mode, uint32_t zero) override {
    ++m_Reads;
    m_Target = target;
    m_Mode = mode;
    m_Zero = zero;
    return false;  // applied all the same: the target decides what it makes of it
  }
  int m_Reads = 0;
  void* m_Target = nullptr;
  uint32_t m_Mode = 0;
  // Starts at 1 because the expected value is 0.
  uint32_t m_Zero = 1;
};

// Lists three models, each as a resource key with a model key, such as 0x601 for 0x1001. The first
// has usable data, the second an empty first chunk, the third a resource of another type. m_Files
// is a member, so it is still there when TearDown deletes the manager.
class ModelDataList : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pManager = mem::New<expo::DataManager>();
    testsupport::ResourceFileWriter list(0, 0);
    list.AddRef(0x601, 0, 0x1001).AddRef(0x602, 0, 0x1002).AddRef(0x603, 0, 0x1003);
    m_Files.Add(kListKey, list.Build());
    m_Files.Add(0x601, ModelData(12));
    m_Files.Add(0x602, ModelData(0));  // an empty first chunk
    testsupport::ResourceFileWriter other(testsupport::TypeKey("XXXX"), 0);
    other.U32(1);
    m_Files.Add(0x603, other.Build());
  }
  void TearDown() override {
    mem::Delete(m_pManager);
    // The config outlives the fixture; a list key left in it could be found by the test that
    // expects none.
    CFG_Free(0);
  }
  static void LoadConfig(const std::string& text) { CFG_LoadText(text.data(), static_cast<uint32_t>(text.size())); }

  ksvc::FakeBig m_Files;
  expo::DataManager* m_pManager = nullptr;
};

TEST_F(ModelDataList, WithoutTheListKeyNoModelHasData) {
  LoadConfig("Other = 1\n");
  m_pManager->LoadModelList();
  EXPECT_EQ(m_pManager->GetModelCount(), 0u);
  Model model(0x1001);
  EXPECT_FALSE(m_pManager->HasModel(0x1001));
  EXPECT_FALSE(m_pManager->ApplyModelData(&model));
  EXPECT_EQ(model.m_Applied, 0);
  // The list resource does exist in m_Files, but without the config entry nothing asks for it.
  EXPECT_EQ(m_Files.OpenCount(kListKey), 0);
}

TEST_F(ModelDataList, DataIsLoadedOnceAndApplied) {
  LoadConfig("EXPO_ModelsDataList = 0x500\n");
  m_pManager->LoadModelList();
  // The count includes the empty and the wrongly typed entry: being listed is enough here, and
  // only applying the data tells them apart.
  EXPECT_EQ(m_pManager->GetModelCount(), 3u);
  EXPECT_TRUE(m_pManager->HasModel(0x1002));
  // 0x601 is the key of a resource, not of a model; lookups go by the model key.
  EXPECT_FALSE(m_pManager->HasModel(0x601));
  EXPECT_EQ(m_Files.OpenStreams(), 0);

  Model model(0x1001);
  EXPECT_TRUE(m_pManager->ApplyModelData(&model));
  EXPECT_TRUE(m_pManager->ApplyModelData(&model));
  // Two applies but a single open: the data is kept after its first load.
  EXPECT_EQ(m_Files.OpenCount(0x601), 1);
  EXPECT_EQ(model.m_Applied, 2);
  EXPECT_EQ(model.m_LastId, 0x00000001AABBCCDDull);
  EXPECT_EQ(model.m_Mode, 1u);
  EXPECT_EQ(model.m_Zero, 0u);
  EXPECT_EQ(model.m_FirstWord, 0xFEEDF00Du);  // the extra word of the negative size was read

  // An empty first chunk, a resource of another type, an unknown model.
  for (big::Key key : {0x1002u, 0x1003u, 0x1999u}) {
    Model other(key);
    EXPECT_FALSE(m_pManager->ApplyModelData(&other)) << key;
    EXPECT_EQ(other.m_Applied, 0);
  }
  // The mutex is released after every apply: another thread can take it.
  EXPECT_EQ(m_pManager->GetModelData(0x1001) != nullptr, true);
  // Pairs with the GetModelData above, so that the mutex is free again for the applies that
  // follow.
  m_pManager->ReleaseModelData();

  // Through the reflection reader, when one exists.
  EXPECT_FALSE(m_pManager->ApplyModelDataTo(&model, 0x1001));
  {
    // The same call has just returned false for want of a reader. With one it returns true, even
    // though ReadReflection answers false, and passes mode 255 where ApplyModelData passes 1.
    ksvc::ScopedService<ReflectionReader> reader("reflx::IdentifiableServicesInterface");
    ASSERT_NE(reader.Get(), nullptr);
    EXPECT_TRUE(m_pManager->ApplyModelDataTo(&model, 0x1001));
    EXPECT_EQ(reader->m_Target, &model);
    EXPECT_EQ(reader->m_Mode, 255u);
    EXPECT_EQ(reader->m_Zero, 0u);
    EXPECT_FALSE(m_pManager->ApplyModelDataTo(&model, 0x1999));  // no data: the reader is not called
    EXPECT_EQ(reader->m_Reads, 1);
  }
  EXPECT_EQ(m_Files.OpenStreams(), 0);
}

TEST(ChunkHeader, SwappedIdsExchangeTheirWords) {
  // Big-endian words. Swapping bytes within each word alone would give the id 0x0506070801020304,
  // because the first word is normally the low half; the two words must change places as well. The
  // size 0xFFFFFFF0 is -16, so the fourth word is read as the extra one.
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x09};
  MemoryStream stream(const_cast<uint8_t*>(bytes), sizeof(bytes));
  expo::ChunkHeader h;
  ASSERT_TRUE(expo::ReadChunkHeader(&stream, true, &h));
  EXPECT_EQ(h.mu64_Id, 0x0102030405060708ull);
  EXPECT_EQ(h.mi32_Size, -16);
  EXPECT_EQ(h.mu32_Extra, 9u);
  // Ten bytes end in the middle of the size field, short of the 12 that even the smallest header
  // takes.
  MemoryStream shortStream(const_cast<uint8_t*>(bytes), 10);
  EXPECT_FALSE(expo::ReadChunkHeader(&shortStream, false, &h));
}

// The script engine's last native library.
class NativeLibraryScripts final : public ksvc::Registered<NativeLibraryScripts, ksvc::ScriptStub> {
 public:
  static constexpr const char* kImplementationName = "gametest::Scripts";
  const char* GetLastNativeLibraryName() override { return m_Name; }
  const char* m_Name = nullptr;
};

TEST(BuildIdentity, DateAndChangeLists) {
  WideString date;
  BOOT_GetBuildDate(&date);
  EXPECT_EQ(std::u16string(date.Get()), u"Jul 27 2015 17:45:44");

  g_ChangeLists = ChangeLists{};
  g_ChangeLists.mu32_VazIzir = 77;
  WOR_ReadChangeLists();  // no file system, no libraries: both kept
  EXPECT_EQ(g_ChangeLists.mu32_VazIzir, 77u);
  {
    ksvc::FakeBig files;
    WOR_ReadChangeLists();  // no resource: kept
    EXPECT_EQ(g_ChangeLists.mu32_VazIzir, 77u);
    // Decimal digits with no terminator behind them; they come out as 1234.
    files.Add(kChangeListKey, {'1', '2', '3', '4'});
    WOR_ReadChangeLists();
    EXPECT_EQ(g_ChangeLists.mu32_VazIzir, 1234u);
  }
  ksvc::ScopedService<NativeLibraryScripts> scripts("script::ServicesInterface");
  ASSERT_NE(scripts.Get(), nullptr);
  // The number is the dot-separated part before the extension. The shorter name further down has
  // none, and the earlier value is kept rather than cleared.
  scripts->m_Name = "Morvan.ai.final.x64.56789.dll";
  WOR_ReadChangeLists();
  EXPECT_EQ(g_ChangeLists.mu32_Scripts, 56789u);
  scripts->m_Name = "Short.name";
  WOR_ReadChangeLists();
  EXPECT_EQ(g_ChangeLists.mu32_Scripts, 56789u);
  g_ChangeLists = ChangeLists{};
}

TEST(SectorApply, CountersLinksAndTheAllSectorsCase) {
  auto* table = mem::New<SectorTable>();
  // Only sectors 1 to 3 exist; the links set below lead from sector 1 to a valid sector, a missing
  // one and two numbers outside the table.
  for (uint32_t i : {1u, 2u, 3u}) table->m_Sectors[i].mb_Exists = 1;
  table->m_Sectors[1].mai32_Links[0] = 2;
  table->m_Sectors[1].mai32_Links[1] = 4;    // does not exist
  table->m_Sectors[1].mai32_Links[2] = 999;  // beyond the table
  table->m_Sectors[1].mai32_Links[3] = -5;
  // Adds 2 to sector 1 and to its one valid link, sector 2. Sector 3 exists but is not linked, so
  // it stays at 0.
  WOR_SectorAddApply(table, 1, 2);
  EXPECT_EQ(table->m_Sectors[1].mi32_ApplyCount, 2);
  EXPECT_EQ(table->m_Sectors[2].mi32_ApplyCount, 2);
  EXPECT_EQ(table->m_Sectors[4].mi32_ApplyCount, 0);
  EXPECT_EQ(table->m_Sectors[3].mi32_ApplyCount, 0);

  // Sector 1 falls from 2 to 1, while sector 3 is already at 0 and must not go negative.
  WOR_SectorAddApply(table, kAllSectors, -1);  // counters at 0 stay at 0
  EXPECT_EQ(table->m_Sectors[1].mi32_ApplyCount, 1);
  EXPECT_EQ(table->m_Sectors[3].mi32_ApplyCount, 0);
  // Unlike the decrease, this also reaches counters at 0: sector 3 rises to 1 and sector 1 returns
  // to 2. Sector 5 does not exist and is passed over.
  WOR_SectorAddApply(table, kAllSectors, 1);  // every existing sector
  EXPECT_EQ(table->m_Sectors[3].mi32_ApplyCount, 1);
  EXPECT_EQ(table->m_Sectors[5].mi32_ApplyCount, 0);

  // Sector 0 and numbers beyond the table change nothing.
  WOR_SectorAddApply(table, 0, 5);
  WOR_SectorAddApply(table, 257, 5);
  // All bits set is just another number beyond the table, not the kAllSectors case, so sector 1
  // keeps its 2.
  WOR_SectorAddApply(table, 0xFFFFFFFFu, 5);
  EXPECT_EQ(table->m_Sectors[0].mi32_ApplyCount, 0);
  EXPECT_EQ(table->m_Sectors[1].mi32_ApplyCount, 2);
  mem::Delete(table);
}

}  // namespace
