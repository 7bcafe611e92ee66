/*
 * Builds game material libraries in memory, reads them back and checks their lookup, order,
 * ownership and refusal of damaged data. Records are turned into bytes by WriteGameMaterials and
 * parsed through Read, or through Load when a key and the fake file system are involved. Find then
 * answers with a pointer into the library's own records, or with the shared fallback. Physics
 * materials live as long as their library, so the component's material count serves as the leak
 * check and is compared only after the matching Release calls.
 */
#include "enginephysics/gamematerial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "enginephysics/physicsmaterial.h"
#include "physicsfixture.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace physics_int_test {
namespace {

using physics::GameMaterial;
using physics::GameMaterialLibrary;
using testsupport::GameMaterialRecord;
using testsupport::WriteGameMaterials;

class GameMaterialTest : public ComponentTest {
 protected:
  // The result is null when the bytes are refused; otherwise the caller must hand it to Release,
  // or the later material counts no longer match.
  GameMaterialLibrary* ReadBytes(std::vector<uint8_t> bytes) {
    MemoryStream stream = restest::StreamOver(bytes);
    return GameMaterialLibrary::Read(stream);
  }
  // Loads through the file system and the preloader's registry, as the
  // preloader does.
  GameMaterialLibrary* LoadKey(big::Key key) {
    auto* library = static_cast<GameMaterialLibrary*>(GameMaterialLibrary::Load(&key));
    // A failed load gives null, which must not enter the registry.
    if (library) preloader.Register(key, library);
    return library;
  }
  // physicsValue1 is derived from the id (id 30 gives 0.55), so a test can tell whether a record's
  // fields moved along with its id.
  static std::vector<GameMaterialRecord> Ids(const std::vector<uint32_t>& ids) {
    std::vector<GameMaterialRecord> records;
    for (uint32_t id : ids) records.push_back({.id = id, .physicsValue1 = 0.25f + 0.01f * id});
    return records;
  }

  restest::FakeFileSystem files;
  restest::FakePreloader preloader;
};

// The address is compared as well as the fields: a stored record that merely looks like the
// fallback does not pass, nor does a fallback whose values were changed.
bool IsFallback(const GameMaterial* record) {
  return record == &GameMaterialLibrary::Fallback() && record->id == 0xFFFFFFFFu && record->extraValue1 == 1.0f &&
         record->crossable == 0 && record->physicsMaterial == 0;
}

TEST_F(GameMaterialTest, RecordLayoutsOfEveryVersion) {
  const GameMaterialRecord stored{.id = 7, .extraValue1 = 2.5f, .extraValue2 = 9, .sound = 11, .param1 = 12,
                                  .param2 = 13, .crossable = 0x30, .physicsValue1 = 0.75f, .physicsValue2 = 0.2f,
                                  .physicsFlags = 42};
  struct Case {
    uint32_t version;
    float extra1;
    uint32_t extra2;
  };
  // Version 0 must answer 1.0 and 0 for the two extra values although the source record holds 2.5
  // and 9; versions 1 and 2 give back the stored pair.
  for (const Case& c : {Case{0, 1.0f, 0}, Case{1, 2.5f, 9}, Case{2, 2.5f, 9}}) {
    SCOPED_TRACE(c.version);
    GameMaterialLibrary* library = ReadBytes(WriteGameMaterials(c.version, {stored}));
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(library->GetCount(), 1u);
    const GameMaterial* r = GameMaterialLibrary::Find(library, 7);
    // With a single record the hit must be the start of the array, which shows that Find points
    // into the library and makes no copy. Such a pointer must not be used after Release.
    ASSERT_EQ(r, library->GetRecords());
    EXPECT_EQ(r->sound, 11u);
    EXPECT_EQ(r->param1, 12u);
    EXPECT_EQ(r->param2, 13u);
    EXPECT_EQ(r->crossable, 0x30u);
    EXPECT_EQ(r->physicsValue1, 0.75f);
    EXPECT_EQ(r->physicsValue2, 0.2f);
    EXPECT_EQ(r->physicsFlags, 42);
    EXPECT_EQ(r->extraValue1, c.extra1);
    EXPECT_EQ(r->extraValue2, c.extra2);
    // The record's physics material is made from its three coefficients.
    physics::PhysicsMaterialHandle* material = library->GetPhysicsMaterial(r);
    ASSERT_NE(material, nullptr);
    EXPECT_FLOAT_EQ(material->GetFriction(), 0.75f);
    EXPECT_FLOAT_EQ(material->GetRestitution(), 0.2f);
    EXPECT_EQ(material->GetCode(), 42);
    GameMaterialLibrary::Release(library);
  }
  EXPECT_EQ(component->GetMaterialCount(), 0u);
}

TEST_F(GameMaterialTest, EmptyLibraryAndMissingIdsAnswerTheFallback) {
  GameMaterialLibrary* empty = ReadBytes(WriteGameMaterials(2, {}));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetRecords(), nullptr);
  // 0xFFFFFFFF is the fallback's own id, so it is sought here too.
  for (uint32_t id : {0u, 1u, 0xFFFFFFFFu}) EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(empty, id)));
  EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(nullptr, 0)));
  GameMaterialLibrary::Release(empty);

  // A record stored with the id 0xFFFFFFFF is never answered.
  GameMaterialLibrary* library = ReadBytes(WriteGameMaterials(2, Ids({1, 0xFFFFFFFFu})));
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(library, 0xFFFFFFFFu)));
  GameMaterialLibrary::Release(library);
}

TEST_F(GameMaterialTest, LookupFindsEveryStoredIdAndNothingElse) {
  // Ids 10, 20, ... with gaps, in libraries of every size from 1 to 40
  // (1, 2 and 3 included): stored ids are found, the ids around them are
  // not, and the unsigned order holds above 0x7FFFFFFF.
  for (uint32_t count = 1; count <= 40; ++count) {
    SCOPED_TRACE(count);
    std::vector<GameMaterialRecord> records;
    // The upper half of the ids gets the top bit. For a count of 3 they are 10, 0x80000014 and
    // 0x8000001E: ascending as unsigned numbers, while a signed comparison would put the last two
    // first.
    for (uint32_t i = 0; i < count; ++i) records.push_back({.id = (i + 1) * 10 + (i >= count / 2 ? 0x80000000u : 0)});
    GameMaterialLibrary* library = ReadBytes(WriteGameMaterials(2, records));
    ASSERT_NE(library, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t id = records[i].id;
      const GameMaterial* found = GameMaterialLibrary::Find(library, id);
      EXPECT_EQ(found, library->GetRecords() + i);
      // Stored ids lie at least 10 apart, so 5 to either side always falls into a gap.
      EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(library, id - 5)));
      EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(library, id + 5)));
    }
    EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(library, 0)));
    GameMaterialLibrary::Release(library);
  }
}

TEST_F(GameMaterialTest, UnsortedIdsAreSortedSortedOnesKeptAsStored) {
  GameMaterialLibrary* library = ReadBytes(WriteGameMaterials(2, Ids({30, 10, 20, 5})));
  ASSERT_NE(library, nullptr);
  const uint32_t expected[] = {5, 10, 20, 30};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(library->GetRecords()[i].id, expected[i]);
    const GameMaterial* found = GameMaterialLibrary::Find(library, expected[i]);
    ASSERT_EQ(found, library->GetRecords() + i);
    // Each record keeps its own fields and its own physics material.
    EXPECT_EQ(found->physicsValue1, 0.25f + 0.01f * expected[i]);
    // The physics material has to follow its record through the sort: id 30 is stored first, ends
    // at index 3 and still needs friction 0.55.
    EXPECT_FLOAT_EQ(library->GetPhysicsMaterial(found)->GetFriction(), found->physicsValue1);
  }
  GameMaterialLibrary::Release(library);

  // Equal ids keep their stored order.
  std::vector<GameMaterialRecord> equal = Ids({4, 4});
  // The ids are equal, so param1 is what tells the second record from the first.
  equal[1].param1 = 99;
  library = ReadBytes(WriteGameMaterials(2, equal));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->GetRecords()[0].param1, 0u);
  EXPECT_EQ(library->GetRecords()[1].param1, 99u);
  GameMaterialLibrary::Release(library);

  // Repeated ids answer the record the halving order meets first: of
  // (5, 5, 5, 7) and of (5, 5, 7) the second (not the first, as a lower
  // bound would), of (3, 5, 5) the second.
  struct Repeat {
    std::vector<uint32_t> ids;
    uint32_t sought, index;
  };
  // The expected indexes fit a first probe at (count - 1) / 2: 3 / 2 = 1 for four records and 2 /
  // 2 = 1 for three. Seeking 3 in (3, 5, 5) has to go on to the left, to index 0.
  const Repeat repeats[] = {{{5, 5, 5, 7}, 5, 1}, {{5, 5, 7}, 5, 1}, {{3, 5, 5}, 5, 1}, {{3, 5, 5}, 3, 0}};
  for (const Repeat& r : repeats) {
    library = ReadBytes(WriteGameMaterials(2, Ids(r.ids)));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(GameMaterialLibrary::Find(library, r.sought), library->GetRecords() + r.index) << r.ids.size();
    EXPECT_TRUE(IsFallback(GameMaterialLibrary::Find(library, 6)));
    GameMaterialLibrary::Release(library);
  }
}

TEST_F(GameMaterialTest, LoadByKeyAndSharedReferences) {
  files.Add(0x5001, WriteGameMaterials(2, Ids({1, 2, 3})));
  big::Key missing = 0x5002;
  EXPECT_EQ(GameMaterialLibrary::Load(&missing), nullptr);

  GameMaterialLibrary* library = LoadKey(0x5001);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(files.OpenCount(), 0);  // the resource is closed again
  EXPECT_EQ(component->GetMaterialCount(), 3u);
  // The second reference means the first Release only drops a count; the three materials and the
  // records must survive until the second one.
  preloader.AddRef(library);
  GameMaterialLibrary::Release(library);
  EXPECT_EQ(component->GetMaterialCount(), 3u);
  EXPECT_EQ(GameMaterialLibrary::Find(library, 3)->id, 3u);
  GameMaterialLibrary::Release(library);
  EXPECT_EQ(component->GetMaterialCount(), 0u);
  GameMaterialLibrary::Release(nullptr);
}

TEST_F(GameMaterialTest, DamagedLibrariesAreRefusedWhole) {
  // A count the records do not back, in both layouts.
  for (uint32_t version : {1u, 2u}) {
    // The last argument is the count written to the data: 3 is claimed, two records follow.
    EXPECT_EQ(ReadBytes(WriteGameMaterials(version, Ids({1, 2}), 3)), nullptr);
    // 0x40000000 records of four bytes or more need at least 2^32 bytes, so a size computed in 32
    // bits could wrap and seem to fit.
    EXPECT_EQ(ReadBytes(WriteGameMaterials(version, Ids({1}), 0x40000000u)), nullptr);
  }
  EXPECT_EQ(component->GetMaterialCount(), 0u);

  for (uint32_t version : {0u, 2u}) {
    const std::vector<uint8_t> whole = WriteGameMaterials(version, Ids({1, 2, 3}));
    // Cut at every length: refused, and no physics material is left.
    for (size_t length = 0; length < whole.size(); ++length) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      ASSERT_EQ(ReadBytes(cut), nullptr) << "length " << length;
    }
    EXPECT_EQ(component->GetMaterialCount(), 0u);
    // Scrambled bytes: whatever loads holds only records its payload backed.
    std::mt19937 random(version + 7);
    for (int run = 0; run < 300; ++run) {
      std::vector<uint8_t> bytes = whole;
      // Four writes may hit the same byte or leave its value as it was, so a library may still
      // load; both outcomes are accepted.
      for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      GameMaterialLibrary* library = ReadBytes(bytes);
      if (library) {
        // Widened to 64 bits so that a huge damaged count cannot wrap the product below the limit.
        EXPECT_LE(uint64_t{library->GetCount()} * GameMaterialLibrary::kRecordSize, bytes.size());
        EXPECT_EQ(component->GetMaterialCount(), library->GetCount());
        GameMaterialLibrary::Release(library);
      }
      // Stops at the first leak, since leftover materials would falsify the counts of all later
      // runs.
      ASSERT_EQ(component->GetMaterialCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace physics_int_test
