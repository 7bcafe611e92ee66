/*
 * Loads stored script data objects from a fake file system and checks what the object keeps.
 * ScriptDataFile from the fixture builds the object, and ReflxFile the separate resource that a
 * referencing object names instead of carrying data itself. Load either fills the object or fails
 * and leaves it empty, also when it held something before. Two of the tests also check that no
 * file stays open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "scriptdatafixture.h"
#include "ui/scriptdataobject.h"

namespace {

using testsupport::ResourceFileWriter;
using uitest::ScriptDataFile;

std::vector<uint8_t> ReflxFile(const std::vector<uint8_t>& data) {
  ResourceFileWriter w(testsupport::TypeKey("RFLX"), 0);
  w.U32(0xC4A8).U32(static_cast<uint32_t>(data.size())).Bytes(data.data(), data.size());
  return w.Build();
}

class ScriptDataTest : public ::testing::Test {
 protected:
  restest::FakeFileSystem m_Files;
};

TEST_F(ScriptDataTest, InlineAndReferencedDataAreRead) {
  m_Files.Add(0x901, ScriptDataFile(3, "Dialogs::TXDLine", {1, 2, 3}));
  // The references are tried in order: 0x950 is not there, 0x951 is empty, and 0x952 gives the
  // data, so 0x953 is not needed.
  m_Files.Add(0x902, ScriptDataFile(5, "Dialogs::TXDLine", {}, {0x950, 0x951, 0x952, 0x953}));
  m_Files.Add(0x951, {});  // opens, but empty: passed over
  m_Files.Add(0x952, ReflxFile({9, 8, 7, 6}));
  m_Files.Add(0x953, ReflxFile({5}));  // never reached
  ui::ScriptDataObject inline_;
  ASSERT_TRUE(inline_.Load(0x901));
  EXPECT_EQ(inline_.GetModelName(), "Dialogs::TXDLine");
  EXPECT_EQ(inline_.GetDataChunk(), 0xC4A7u);
  ASSERT_EQ(inline_.GetDataSize(), 3u);
  EXPECT_EQ(inline_.GetData()[2], 3);
  EXPECT_EQ(inline_.GetModelClass(), nullptr) << "no class is registered under the model's name";
  ui::ScriptDataObject referenced;
  ASSERT_TRUE(referenced.Load(0x902));
  EXPECT_EQ(referenced.GetDataChunk(), 0xC4A8u);
  ASSERT_EQ(referenced.GetDataSize(), 4u);
  EXPECT_EQ(referenced.GetData()[0], 9);
  EXPECT_EQ(m_Files.OpenCount(), 0);
}

TEST_F(ScriptDataTest, AnEmptyTypeEndsTheObjectAndAMissingResourceLeavesItEmpty) {
  m_Files.Add(0x900, ScriptDataFile(0, "", {}));
  ui::ScriptDataObject object;
  ASSERT_TRUE(object.Load(0x900));
  EXPECT_EQ(object.GetDataSize(), 0u);
  m_Files.Add(0x901, ScriptDataFile(3, "M", {1}));
  ASSERT_TRUE(object.Load(0x901));
  // The object still holds the data of 0x901, and a failed load must clear it.
  EXPECT_FALSE(object.Load(0x404));
  EXPECT_EQ(object.GetDataSize(), 0u);
  EXPECT_EQ(object.GetData(), nullptr);
  EXPECT_TRUE(object.GetModelName().empty());
  // A registered component that is not a script model is never taken
  // for one, whatever the data names.
  ASSERT_NE(com::FindDescriptor("dialog::Services"), nullptr);
  object.SetModelName("dialog::Services");
  EXPECT_EQ(object.GetModelClass(), nullptr);
}

TEST_F(ScriptDataTest, DamagedObjectsAreRefusedWithNothingKept) {
  const std::vector<uint8_t> whole = ScriptDataFile(3, "Model", {1, 2, 3, 4, 5, 6});
  // The 8 covers the modifier header (4 + 2 + 2 bytes); the cuts go on to one byte short of the
  // whole.
  for (size_t cut = 32 + 8; cut < whole.size(); ++cut) {
    m_Files.Add(0x910, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    ui::ScriptDataObject object;
    EXPECT_FALSE(object.Load(0x910)) << "cut at " << cut;
    EXPECT_EQ(object.GetData(), nullptr);
  }
  // Two bytes follow in each case. 0x80000002 is negative as a signed number and equals 2 without
  // its top bit, so a signed or trimmed comparison would let it through.
  for (uint32_t declared : {7u, 0x7FFFFFFFu, 0x80000002u}) {
    m_Files.Add(0x911, ScriptDataFile(3, "Model", {1, 2}, {}, declared));
    ui::ScriptDataObject object;
    EXPECT_FALSE(object.Load(0x911)) << declared;
    EXPECT_EQ(object.GetData(), nullptr);
  }
  // A referenced resource of another type is refused.
  m_Files.Add(0x912, ScriptDataFile(5, "Model", {}, {0x960}));
  // Well formed, but its type is TXD_ and not RFLX.
  ResourceFileWriter other(testsupport::TypeKey("TXD_"), 0);
  other.U32(1).U32(0);
  m_Files.Add(0x960, other.Build());
  ui::ScriptDataObject object;
  EXPECT_FALSE(object.Load(0x912));
  EXPECT_EQ(m_Files.OpenCount(), 0);
}

}  // namespace
