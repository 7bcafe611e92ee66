// The data-folder VazIzir file system: folder scan, "data.inf", group
// mounting, key lookup and the file objects it opens.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bfztestsupport.h"
#include "kernel/stream/resourcestream.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/plainfiles.h"
#include "kernel/stream/memorystream.h"

namespace {

using vazizirtest::FileSpec;

// Contents come from SampleData by size and seed, so a test can rebuild the expected bytes from
// the same two numbers. The name is the key in decimal: key 0x100 gives "f256".
FileSpec MakeFile(uint32_t key, size_t size, uint32_t seed) {
  FileSpec f;
  f.m_Key = key;
  f.m_Name = "f" + std::to_string(key);
  f.m_Data = vazizirtest::SampleData(size, seed);
  return f;
}

// A data folder under a temporary base: "Data/" with the named VazIzirs.
struct DataFolder {
  bfztest::TempFolder base;
  std::string root;

  DataFolder() {
    // The probe file is written only to learn the base path. Cutting the five letters of "probe"
    // leaves the separator at the end, which root + "Data" relies on.
    root = base.Write("probe", {0});
    root.resize(root.size() - 5);
    std::filesystem::create_directories(root + "Data");
  }
  void Bfz(const std::string& name, const std::vector<FileSpec>& files, uint32_t rootKey = 0x1234) {
    base.Write("Data/" + name, vazizirtest::WriteBfz(files, {.m_Method = 8, .m_BlockSize = 2048, .m_RootKey = rootKey}).m_Bytes);
  }
  void Text(const std::string& name, const std::string& text) {
    base.Write("Data/" + name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // The common groups (Gen in lower case), with the shared key 0x500 in
  // both Gen and Video.
  void Common() {
    // The three groups carry different root keys (0xABCD, 0x9999 and the default 0x1234), so the
    // root key read back tells which group supplied it. The lower-case name also checks that Open
    // finds the group whatever its case.
    Bfz("gen_common.lin.bfz", {MakeFile(0x100, 5000, 1), MakeFile(0x500, 100, 2)}, 0xABCD);
    Bfz("Video_Common.lin.bfz", {MakeFile(0x200, 300, 3), MakeFile(0x500, 200, 4)}, 0x9999);
    Bfz("SndStream_Common.lin.bfz", {MakeFile(0x300, 70, 5)});
    // Carriage returns and the odd capitals of the flag are deliberate: the name must come back
    // without "\r" and the flag must still be recognised.
    Text("data.inf", "Morvan Set\r\n0x1F\r\nrunTIMEdata\r\n");
  }
  // The result goes to ok and is not asserted here, so that tests of a refused Open can still
  // question the returned object. The base path must be set before Open, which takes a folder name
  // relative to it.
  std::unique_ptr<big::ImplementationLinFSZ> Open(const char* name = "Data") {
    auto fs = std::make_unique<big::ImplementationLinFSZ>();
    fs->SetBasePath(root.c_str());
    ok = fs->Open(name);
    return fs;
  }
  bool ok = false;
};

// Reads from the current position but expects the full size, so the stream must still be at its
// start. The caller keeps the stream and has to close it.
std::vector<uint8_t> ReadAll(ResourceStream* s) {
  std::vector<uint8_t> out(s->GetSize());
  EXPECT_EQ(s->Read(out.data(), static_cast<uint32_t>(out.size())), out.size());
  return out;
}

TEST(VazIzirFolder, OpensTheCommonGroupsAndServesKeysNewestGroupFirst) {
  DataFolder d;
  d.Common();
  {
    auto fs = d.Open();
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(fs->GetMountedCount(), 3u);  // no Mip0: still opens
    big::Key root = 0;
    EXPECT_EQ(*fs->GetRootKey(&root), 0xABCDu);  // from Gen, mounted first
    char text[300];
    fs->GetName(text, sizeof(text));
    EXPECT_STREQ(text, "Morvan Set");
    EXPECT_TRUE(fs->IsRunTimeData());
    fs->GetDescription(text, sizeof(text));
    EXPECT_EQ(std::string(text).rfind("LinFS in directory ", 0), 0u);
    // The last five characters are "Data" and one backslash: the description closes the folder
    // with a backslash, although the path was built with "/".
    EXPECT_EQ(std::string(text).substr(std::strlen(text) - 5), "Data\\");

    // 0x500 is in Gen and in the newer Video group: Video answers.
    ResourceStream* s = nullptr;
    ASSERT_TRUE(fs->OpenFile(0x500, &s, 0));
    // The last argument of OpenFile picks the file class: 0 holds the whole resource in memory and
    // reports access mode 7, 1 streams it and reports 3.
    EXPECT_EQ(s->GetAccessMode(), 7u);
    EXPECT_EQ(ReadAll(s), vazizirtest::SampleData(200, 4));
    EXPECT_TRUE(fs->CloseFile(s));

    ASSERT_TRUE(fs->OpenFile(0x100, &s, 1));
    EXPECT_EQ(s->GetAccessMode(), 3u);
    EXPECT_EQ(ReadAll(s), vazizirtest::SampleData(5000, 1));
    uint8_t byte = 0;
    EXPECT_EQ(s->Read(&byte, 1), 0u);  // at the end
    // 4990 leaves 10 of the 5000 bytes, so the request for 64 is answered with 10. The 0xEE
    // filling shows that the eleventh byte of the buffer was not touched.
    EXPECT_TRUE(s->Seek(4990));
    std::vector<uint8_t> tail(64, 0xEE);
    EXPECT_EQ(s->Read(tail.data(), 64), 10u);  // cut at the file's end
    EXPECT_EQ(tail[10], 0xEE);
    EXPECT_TRUE(fs->CloseFile(s));

    big::Key key = 0x300;
    EXPECT_EQ(fs->GetFileSize(&key), 70u);
    key = 0x777;
    // An unknown key has size 0 and raises no error, so the size alone does not tell a missing
    // file from an empty one.
    EXPECT_EQ(fs->GetFileSize(&key), 0u);
    // Starts from a non-null dummy pointer, so the null check below proves that a failed OpenFile
    // clears the output itself.
    s = reinterpret_cast<ResourceStream*>(1);
    EXPECT_FALSE(fs->OpenFile(0x777, &s, 0));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(fs->OpenFile(0, &s, 1));

    Tollix::String name;
    key = 0;
    // The wording depends on the call as well as the key: GetFileName has one text for key 0 and
    // another for an unknown key, while CopyFileName gives the unknown key the "not found" form.
    EXPECT_STREQ(fs->GetFileName(&key, name).CStr(), "0x00000000 not found");
    key = 0x777;
    EXPECT_STREQ(fs->GetFileName(&key, name).CStr(), "FileNotFound 0x00000777");
    fs->CopyFileName(&key, text, sizeof(text));
    EXPECT_STREQ(text, "0x00000777 not found");
    key = 0x100;
    EXPECT_STREQ(fs->GetFileName(&key, name).CStr(), "No FAT");
  }
  // The inner block has ended, so the file system is already destroyed when the shared caches are
  // reset.
  bfztest::ResetSharedCaches();
}

TEST(VazIzirFolder, MountsWorldPartsAsGroupsAndUnmountsThemInReverse) {
  DataFolder d;
  d.Common();
  // The file name holds the group key as eight upper-case hex digits, then the part number. Parts
  // are mounted from 0 upwards until one is missing, so the absent part 2 also keeps part 3 out.
  d.Bfz("Wor_0000BEEF_0.lin.bfz", {MakeFile(0x1000, 64, 7)});
  d.Bfz("Wor_0000BEEF_1.lin.bfz", {MakeFile(0x1001, 64, 8), MakeFile(0x100, 10, 9)});
  d.Bfz("Wor_0000BEEF_3.lin.bfz", {MakeFile(0x1003, 64, 8)});  // after a gap: never mounted
  {
    auto fs = d.Open();
    ASSERT_TRUE(d.ok);
    // A group without any part is refused and leaves the mounted stack as it was.
    EXPECT_FALSE(fs->MountGroup(0xDEAD, big::kGroupWor));
    EXPECT_EQ(fs->GetMountedCount(), 3u);
    // One call mounts both parts, taking the count from 3 to 5, but UnmountGroup removes one
    // container at a time. Undoing this mount therefore takes two calls.
    ASSERT_TRUE(fs->MountGroup(0xBEEF, big::kGroupWor));
    EXPECT_EQ(fs->GetMountedCount(), 5u);
    EXPECT_GE(fs->Lookup(0x1001), 0);
    EXPECT_EQ(fs->Lookup(0x1003), -1);
    big::Key key = 0x100;
    EXPECT_EQ(fs->GetFileSize(&key), 10u);  // the world part overrides Gen
    // Part 1 was mounted last and goes first. Its 10-byte copy of 0x100 goes with it, so the key
    // falls back to the 5000-byte file in Gen.
    EXPECT_TRUE(fs->UnmountGroup());
    EXPECT_EQ(fs->Lookup(0x1001), -1);
    EXPECT_GE(fs->Lookup(0x1000), 0);
    EXPECT_EQ(fs->GetFileSize(&key), 5000u);
    EXPECT_TRUE(fs->UnmountGroup());
    EXPECT_EQ(fs->Lookup(0x1000), -1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs->UnmountGroup());
    EXPECT_FALSE(fs->UnmountGroup());  // empty stack
    EXPECT_EQ(fs->Lookup(0x100), -1);
  }
  bfztest::ResetSharedCaches();
}

TEST(VazIzirFolder, StreamingFileKeepsItsVazIzirAfterTheFileSystemCloses) {
  DataFolder d;
  d.Common();
  {
    auto fs = d.Open();
    ASSERT_TRUE(d.ok);
    ResourceStream* s = nullptr;
    ASSERT_TRUE(fs->OpenFile(0x100, &s, 1));
    // Close empties the lookup but must leave the open stream working: the read below still has to
    // fetch its data from the container.
    fs->Close();
    EXPECT_EQ(fs->Lookup(0x100), -1);
    std::vector<uint8_t> head(100);
    EXPECT_EQ(s->Read(head.data(), 100), 100u);
    EXPECT_EQ(0, std::memcmp(head.data(), vazizirtest::SampleData(5000, 1).data(), 100));
    delete s;  // drops the last reference of the VazIzir
  }
  bfztest::ResetSharedCaches();
}

// A refused Open names what stopped it, so that a refused start can say
// which container of the folder to look at.
TEST(VazIzirFolder, OpenFailsOnMissingPiecesAndOnNamesOutsideTheBase) {
  struct Case {
    const char* what;
    const char* name;
    // dataInf and video say which files are written, backupOnly replaces all three containers with
    // a single ".bak", and cutGen overwrites the Gen container with three bytes.
    bool dataInf, video, backupOnly, cutGen;
    const char* named;  // in the open failure
  };
  // The rows with a refused name have a complete folder, so only the name can stop them.
  // "Data/../Data" is refused although it leads back to the same folder: the name is judged as
  // written, not by where it ends up.
  const Case cases[] = {
      {"no data.inf", "Data", false, true, false, false, "/Data/data.inf is missing or unreadable"},
      {"no Video group", "Data", true, false, false, false, "/Data/Video_Common.lin.bfz is missing"},
      {"damaged Gen group", "Data", true, true, false, true, "/Data/Gen_Common.lin.bfz is damaged"},
      {"parent folder", "../Data", true, true, false, false, "folder name \"../Data\" refused"},
      {"parent inside", "Data/../Data", true, true, false, false, "folder name \"Data/../Data\" refused"},
      {"absolute", "/tmp", true, true, false, false, "folder name \"/tmp\" refused"},
      {"drive", "C:Data", true, true, false, false, "folder name \"C:Data\" refused"},
      {"only a backup copy", "Data", true, true, true, false, "no .lin.bfz container in "},
  };
  for (const Case& c : cases) {
    DataFolder d;
    if (c.backupOnly) {
      // The name contains ".lin.bfz" but does not end with it, so the file must not count as a
      // container.
      d.Bfz("Gen_Common.lin.bfz.bak", {MakeFile(0x100, 10, 1)});
    } else {
      d.Bfz("Gen_Common.lin.bfz", {MakeFile(0x100, 10, 1)});
      d.Bfz("SndStream_Common.lin.bfz", {MakeFile(0x300, 10, 1)});
      if (c.video) d.Bfz("Video_Common.lin.bfz", {MakeFile(0x200, 10, 1)});
    }
    // Has to come after the writes above, because it replaces the intact Gen container with its
    // first three letters.
    if (c.cutGen) d.base.Write("Data/Gen_Common.lin.bfz", {'B', 'F', 'Z'});
    if (c.dataInf) d.Text("data.inf", "Set\n1\n");
    auto fs = d.Open(c.name);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_EQ(fs->Lookup(0x100), -1) << c.what;
    // A refused Open must leave nothing mounted, even in the Video row, where the Gen container
    // itself is intact.
    EXPECT_EQ(fs->GetMountedCount(), 0u) << c.what;
    char failure[512];
    fs->GetOpenFailure(failure, sizeof(failure));
    // Searches for a part of the message, since the path in front of it depends on the temporary
    // folder.
    EXPECT_NE(std::string(failure).find(c.named), std::string::npos) << c.what << ": " << failure;
    // Mended, the same folder opens and names nothing.
    if (c.cutGen) {
      d.Bfz("Gen_Common.lin.bfz", {MakeFile(0x100, 10, 1)});
      // Opens the same object again, so a refusal must not block a later Open, and the old failure
      // text has to be cleared.
      EXPECT_TRUE(fs->Open(c.name));
      fs->GetOpenFailure(failure, sizeof(failure));
      EXPECT_STREQ(failure, "");
    }
  }
  bfztest::ResetSharedCaches();
}

TEST(VazIzirFolder, DataInfoLines) {
  struct Case {
    std::string text;
    const char* name;
    uint32_t number;
    bool compressed, cached, runTime;
  };
  // Line one is the name and line two a hex number with or without "0x", so "2a" is 42. Flags
  // follow in any case, and the last line needs no line end. Empty text gives the name "Generic"
  // and the number 0.
  const Case cases[] = {
      {"Set\n2a\n", "Set", 0x2A, false, false, false},
      {"Set\n0x10\nCompressed\ncached\nRUNTIMEDATA", "Set", 0x10, true, true, true},
      {"Set\r\n7\r\nRunTimeData\r\n", "Set", 7, false, false, true},
      {"Set\n7\n\nRunTimeData\n", "Set", 7, false, false, false},  // an empty line ends the reading
      {"", "Generic", 0, false, false, false},
      {"Only\n", "Only", 0, false, false, false},
  };
  for (const Case& c : cases) {
    const big::DataInfo info = big::ParseDataInfo(c.text.data(), c.text.size());
    EXPECT_EQ(info.m_Name, c.name) << c.text;
    EXPECT_EQ(info.mu32_Number, c.number) << c.text;
    EXPECT_EQ(info.m_Compressed, c.compressed) << c.text;
    EXPECT_EQ(info.m_Cached, c.cached) << c.text;
    EXPECT_EQ(info.m_RunTimeData, c.runTime) << c.text;
  }
}

TEST(VazIzirFolder, DamagedGenVazIzirIsRefusedOrReadWithinBounds) {
  const std::vector<FileSpec> files = {MakeFile(0x100, 3000, 1), MakeFile(0x101, 900, 2)};
  const vazizirtest::BfzImage clean = vazizirtest::WriteBfz(files, {.m_Method = 1, .m_BlockSize = 1024});
  // Round 0 is the undamaged image: it opens and reads back every file.
  for (uint32_t seed = 0; seed <= 40; ++seed) {
    DataFolder d;
    d.Bfz("Video_Common.lin.bfz", {MakeFile(0x200, 10, 1)});
    d.Bfz("SndStream_Common.lin.bfz", {MakeFile(0x300, 10, 1)});
    d.Text("data.inf", "Set\n1\n");
    std::vector<uint8_t> bytes = clean.m_Bytes;
    // Seeded with the round number, so the seed printed by a failure is enough to repeat the same
    // damage.
    std::mt19937 rng(seed);
    if (seed != 0) {
      // Damage the header and tables (the first block's data lies past them).
      const size_t span =
          std::min<size_t>(bytes.size(), clean.m_Blocks.empty() ? bytes.size() : clean.m_Blocks[0].m_StoredOffset);
      // The XOR value lies between 1 and 255, never 0, so each hit changes its byte; only a second
      // hit on the same byte could restore it.
      for (int i = 0; i < 4; ++i) bytes[rng() % span] ^= static_cast<uint8_t>(1u + rng() % 255u);
      // Every fifth round is also cut to a random length, which may be 0.
      if (seed % 5 == 0) bytes.resize(rng() % bytes.size());
    }
    d.base.Write("Data/Gen_Common.lin.bfz", bytes);
    auto fs = d.Open();
    if (seed == 0) {
      ASSERT_TRUE(d.ok);
    }
    // Refusing a damaged container is a valid outcome, as is refusing a single file below. Only
    // round 0 has to succeed.
    if (!d.ok) continue;
    for (const FileSpec& f : files) {
      ResourceStream* s = nullptr;
      const bool opened = fs->OpenFile(f.m_Key, &s, 0);
      if (seed == 0) {
        ASSERT_TRUE(opened);
      }
      if (!opened) continue;
      // Damaged tables may report any size. Reading only when the size is the original one keeps
      // the buffer allocation bounded.
      if (s->GetSize() == f.m_Data.size()) {
        std::vector<uint8_t> out(s->GetSize());
        const uint32_t read = s->Read(out.data(), s->GetSize());
        EXPECT_LE(read, s->GetSize()) << "seed " << seed;
        if (seed == 0) {
          EXPECT_EQ(out, f.m_Data);
        }
      } else {
        EXPECT_NE(seed, 0u);
      }
      fs->CloseFile(s);
    }
  }
  bfztest::ResetSharedCaches();
}

// A data folder with one 5000-byte resource (key 0x100), built as run-time
// data or as a full set.
std::unique_ptr<big::ImplementationLinFSZ> OpenKindsFolder(DataFolder& d, bool runTime) {
  d.Bfz("Gen_Common.lin.bfz", {MakeFile(0x100, 5000, 1)});
  d.Bfz("Video_Common.lin.bfz", {MakeFile(0x200, 30, 2)});
  d.Bfz("SndStream_Common.lin.bfz", {MakeFile(0x300, 30, 3)});
  // The containers are identical for both sets and only the flag line differs, so a difference in
  // read behaviour comes from RunTimeData.
  d.Text("data.inf", runTime ? "Set\n1\nRunTimeData\n" : "Set\n1\nCached\n");
  return d.Open();
}

TEST(VazIzirFolder, ReadKindsFollowHowTheSetWasBuilt) {
  const std::vector<uint8_t> sample = vazizirtest::SampleData(5000, 1);
  struct Case {
    bool runTime;
    uint32_t mode, kind;
    bool withBuffer;
    // answer is what ReadKind returns and end the position afterwards. copied tells whether bytes
    // 10 to 109 reach the buffer, which otherwise stays zero.
    uint32_t answer, end;
    bool copied;
  };
  // Answer and movement are independent. On a streaming run-time file, build data answers 100 yet
  // stays at 10, while a plain read without a buffer answers 0 yet moves to 110.
  const Case cases[] = {
      // Whole resource in memory (state 7).
      {true, 0, kReadBuildData, true, 0, 10, false},
      {true, 0, kReadRunTimeOmitted, true, 0, 10, false},
      {true, 0, kReadPlain, false, 0, 10, false},
      {true, 0, kReadPlain, true, 100, 110, true},
      {false, 0, kReadBuildData, true, 100, 110, true},
      {false, 0, kReadRunTimeOmitted, true, 100, 110, true},
      {false, 0, kReadPlain, false, 100, 110, false},
      // Streaming file.
      {true, 1, kReadBuildData, true, 100, 10, false},
      {true, 1, kReadRunTimeOmitted, true, 100, 110, true},
      {true, 1, kReadPlain, false, 0, 110, false},
      {false, 1, kReadBuildData, true, 0, 110, false},
      {false, 1, kReadPlain, true, 100, 110, true},
  };
  for (const bool runTime : {false, true}) {
    DataFolder d;
    auto fs = OpenKindsFolder(d, runTime);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(fs->IsRunTimeData(), runTime);
    for (const Case& c : cases) {
      if (c.runTime != runTime) continue;
      ResourceStream* s = nullptr;
      ASSERT_TRUE(fs->OpenFile(0x100, &s, c.mode));
      uint8_t head[10];
      // Moves to position 10 first, so that staying in place (10) differs from both a rewind (0)
      // and a full advance (110).
      ASSERT_EQ(s->Read(head, 10), 10u);
      std::vector<uint8_t> out(100, 0);
      EXPECT_EQ(s->ReadKind(c.withBuffer ? out.data() : nullptr, 100, c.kind), c.answer)
          << runTime << " mode " << c.mode << " kind " << c.kind;
      EXPECT_EQ(s->Tell(), c.end) << runTime << " mode " << c.mode << " kind " << c.kind;
      const std::vector<uint8_t> expected =
          c.copied ? std::vector<uint8_t>(sample.begin() + 10, sample.begin() + 110) : std::vector<uint8_t>(100, 0);
      EXPECT_EQ(out, expected) << runTime << " mode " << c.mode << " kind " << c.kind;
      EXPECT_TRUE(fs->CloseFile(s));
    }
  }
}

TEST(VazIzirFolder, RunTimeMemoryFilesAcceptSkipsWithoutMoving) {
  for (const bool runTime : {false, true}) {
    DataFolder d;
    auto fs = OpenKindsFolder(d, runTime);
    ASSERT_TRUE(d.ok);
    ResourceStream* s = nullptr;
    ASSERT_TRUE(fs->OpenFile(0x100, &s, 0));
    EXPECT_EQ(s->GetAccessMode(), 7u);
    uint8_t head[10];
    ASSERT_EQ(s->Read(head, 10), 10u);
    // A run-time set holds none of what a loader skips over: every skip
    // and seek is accepted and the position stays on the next held byte.
    EXPECT_EQ(s->Seek(4000), true);
    EXPECT_EQ(s->Tell(), runTime ? 10u : 4000u);
    EXPECT_EQ(s->Skip(-20), true);
    EXPECT_EQ(s->Tell(), runTime ? 10u : 3980u);
    EXPECT_EQ(s->Seek(6000), runTime);  // beyond the size: refused on a full set
    // On a full set 3980 - 4000 would be -20, before the start, so the skip is refused and the
    // position kept. A run-time set accepts it and stays at 10.
    EXPECT_EQ(s->Skip(-4000), runTime);
    EXPECT_EQ(s->Tell(), runTime ? 10u : 3980u);
    EXPECT_TRUE(fs->CloseFile(s));
  }
}

// The plain classes keep the default read kinds: build data on a run-time
// set answers in place, on a full set it is passed over by the buffer.
TEST(VazIzirFolder, BufferedFileReadKinds) {
  std::vector<uint8_t> bytes = vazizirtest::SampleData(300, 9);
  for (const bool runTime : {false, true}) {
    big::BufferedFile file(new MemoryStream(bytes.data(), 300), 64);
    file.SetRunTimeData(runTime);
    uint8_t out[64] = {};
    // The count exceeds the 64 bytes of out, so this call relies on build data not being copied on
    // either set.
    EXPECT_EQ(file.ReadKind(out, 100, kReadBuildData), 100u);
    EXPECT_EQ(file.Tell(), runTime ? 0u : 100u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(file.ReadKind(out, 64, kReadRunTimeOmitted), 64u);
    EXPECT_EQ(out[0], bytes[file.Tell() - 64]);
    // The full set stands at 100 + 64 = 164 by now, leaving 300 - 164 = 136 bytes. The run-time
    // set answers the whole count without looking at what is left.
    EXPECT_EQ(file.ReadKind(out, 500, kReadBuildData), runTime ? 500u : 136u);  // a full set stops at the end
  }
}

// Random kinds, counts (up to all ones), seeks and skips on both file
// classes of both sets: no answer exceeds the count, nothing is written
// past the bytes the file holds, what is copied is the file's own data,
// and build data never moves a run-time stream.
TEST(VazIzirFolder, ReadKindsSurviveRandomCountsAndPositions) {
  const std::vector<uint8_t> sample = vazizirtest::SampleData(5000, 1);
  std::mt19937 rng(20261214);
  for (const bool runTime : {false, true}) {
    DataFolder d;
    auto fs = OpenKindsFolder(d, runTime);
    ASSERT_TRUE(d.ok);
    for (const uint32_t mode : {0u, 1u}) {
      ResourceStream* s = nullptr;
      ASSERT_TRUE(fs->OpenFile(0x100, &s, mode));
      // The 64 bytes beyond the file size give an overrun somewhere to show. Larger counts fit
      // only because a read is cut at the file's end.
      std::vector<uint8_t> out(5000 + 64);
      for (int step = 0; step < 400; ++step) {
        const uint32_t op = rng() % 4;
        if (op == 0) {
          s->Seek(rng() % 10000);
          continue;
        }
        if (op == 1) {
          s->Skip(static_cast<int32_t>(rng() % 10000) - 5000);
          continue;
        }
        const uint32_t kind = rng() % 5;
        // About one count in eight is all ones, which makes a 32-bit position + count wrap: 10 +
        // 0xFFFFFFFF gives 9, and a bounds check on that sum would pass.
        const uint32_t bytes = (rng() % 8 == 0) ? 0xFFFFFFFFu : rng() % 6000;
        const bool withBuffer = rng() % 4 != 0;
        // Refilled at every step, so a byte that differs from 0xA5 was written by this very call.
        std::fill(out.begin(), out.end(), uint8_t{0xA5});
        const uint32_t before = s->Tell();
        const uint32_t answer = s->ReadKind(withBuffer ? out.data() : nullptr, bytes, kind);
        ASSERT_LE(answer, bytes);
        if (runTime && kind == kReadBuildData) {
          ASSERT_EQ(s->Tell(), before);
        }
        if (mode == 0) {
          // Only the memory file is held to its size. A streaming position may lie past the end,
          // which is why left falls back to 0 below.
          ASSERT_LE(s->Tell(), 5000u);
        }
        const uint32_t left = before < 5000 ? 5000 - before : 0;
        for (uint32_t i = 0; i < out.size(); ++i) {
          // A data byte that is itself 0xA5 looks like an untouched one and is passed over.
          if (out[i] == 0xA5) continue;
          // Must come before the comparison with sample, as it keeps before + i inside the 5000
          // bytes. From position 4990, only indices 0 to 9 may be written.
          ASSERT_LT(i, left) << "written past the file's end, step " << step;
          ASSERT_LT(i, answer) << "written beyond the answer, step " << step;
          ASSERT_EQ(out[i], sample[before + i]) << "step " << step;
        }
      }
      EXPECT_TRUE(fs->CloseFile(s));
    }
  }
}

}  // namespace
