// The other folder VazIzir file systems: plain VazIzirs through per-thread
// handles (LinFS) or the disk-access scheduler (LinFSDA), compressed
// VazIzirs with a patch and access classes (LinFSZDA), and their file
// objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bfztestsupport.h"
#include "kernel/stream/memorystream.h"
#include "storage/big/implementationlinfs.h"
#include "storage/big/implementationlinfszda.h"
#include "storage/big/plainfiles.h"

namespace {

using vazizirtest::FileSpec;

FileSpec FamilyFile(uint32_t key, size_t size, uint32_t seed) {
  FileSpec f;
  f.m_Key = key;
  f.m_Name = "k" + std::to_string(key) + ".bin";
  f.m_Data = vazizirtest::SampleData(size, seed);
  return f;
}

// One data folder holding both kinds of VazIzirs.
struct FamilyFolder {
  bfztest::TempFolder temp;
  std::string base;
  FamilyFolder() {
    base = temp.Write("probe", {0});
    base.resize(base.size() - 5);
    std::filesystem::create_directories(base + "Data");
    Text("data.inf", "Family\n1\nRunTimeData\n");
    const std::vector<FileSpec> gen = {FamilyFile(0x100, 70000, 1), FamilyFile(0x101, 10, 2)};
    Bf("Gen_Common.lin.bf", gen);
    Bf("Video_Common.lin.bf", {FamilyFile(0x200, 300, 3)});
    Bf("SndStream_Common.lin.bf", {FamilyFile(0x300, 40, 4)});
    Bfz("Gen_Common.lin.bfz", gen);
    Bfz("Video_Common.lin.bfz", {FamilyFile(0x200, 300, 3)});
    Bfz("Patch_0.lin.bfz", {FamilyFile(0x101, 12, 99)});
    Bfz("Patch_1.lin.bfz", {FamilyFile(0x400, 5, 98)});
    Bfz("Wor_0000BEEF.lin.bfz", {FamilyFile(0x100, 8, 97), FamilyFile(0x500, 9, 96)});
  }
  void Text(const std::string& name, const std::string& text) const {
    temp.Write("Data/" + name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void Bf(const std::string& name, const std::vector<FileSpec>& files, uint32_t root = 0x77) const {
    temp.Write("Data/" + name, vazizirtest::WriteBf(files, {}, {.m_RootKey = root}).m_Bytes);
  }
  void Bfz(const std::string& name, const std::vector<FileSpec>& files) const {
    temp.Write("Data/" + name, vazizirtest::WriteBfz(files, {.m_Method = 8, .m_BlockSize = 4096, .m_RootKey = 0x66}).m_Bytes);
  }
};

std::vector<uint8_t> FamilyReadWhole(big::Interface& fs, big::Key key, uint32_t mode) {
  ResourceStream* s = nullptr;
  if (!fs.OpenFile(key, &s, mode)) return {};
  std::vector<uint8_t> out(s->GetSize());
  // In two pieces, so that the buffered and streaming paths move on.
  const uint32_t half = static_cast<uint32_t>(out.size() / 2);
  uint32_t got = s->Read(out.data(), half);
  got += s->Read(out.data() + half, static_cast<uint32_t>(out.size()) - half);
  EXPECT_EQ(got, out.size());
  EXPECT_TRUE(fs.CloseFile(s));
  return out;
}

TEST(FolderFamily, LinFSLinFSDAAndLinFSZDAOpenTheSameFolderAndThePatchWins) {
  FamilyFolder d;
  {
    big::ImplementationLinFS linfs;
    big::ImplementationLinFSDA linfsda;
    big::ImplementationLinFSZDA zda;
    linfs.SetBasePath(d.base.c_str());
    linfsda.SetBasePath(d.base.c_str());
    zda.SetBasePath(d.base.c_str());
    ASSERT_TRUE(linfs.Open("Data"));
    ASSERT_TRUE(linfsda.Open("Data"));
    ASSERT_TRUE(zda.Open("Data"));
    EXPECT_EQ(linfs.GetMountedCount(), 3u);    // Gen, Video, SndStream
    EXPECT_EQ(linfsda.GetMountedCount(), 1u);  // Gen only; Mip0 is tried
    EXPECT_FALSE(linfs.IsRunTimeData());
    EXPECT_TRUE(zda.IsRunTimeData());
    big::Key root = 0;
    EXPECT_EQ(*linfs.GetRootKey(&root), 0x77u);

    const std::vector<uint8_t> genBig = vazizirtest::SampleData(70000, 1);
    for (big::Interface* fs : std::initializer_list<big::Interface*>{&linfs, &linfsda, &zda}) {
      for (uint32_t mode : {0u, 1u, 2u, 0x1002u}) {
        EXPECT_EQ(FamilyReadWhole(*fs, 0x100, mode), genBig) << "mode " << mode;
      }
      big::Key key = 0x100;
      EXPECT_EQ(fs->GetFileSize(&key), 70000u);
      ResourceStream* s = reinterpret_cast<ResourceStream*>(1);
      EXPECT_FALSE(fs->OpenFile(0x999, &s, 0));
      EXPECT_EQ(s, nullptr);
      EXPECT_FALSE(fs->OpenFile(0, &s, 1));
    }
    // The folder is built as run-time data: only ZDA honours it, so build
    // data is answered in place there and passed over by the plain systems.
    struct KindCase {
      big::Interface* fs;
      uint32_t mode, answer, end;
    };
    for (const KindCase& c : {KindCase{&zda, 0, 0, 0}, KindCase{&zda, 1, 100, 0}, KindCase{&linfs, 0, 100, 100},
                              KindCase{&linfs, 1, 0, 100}, KindCase{&linfsda, 1, 0, 100}}) {
      ResourceStream* s = nullptr;
      ASSERT_TRUE(c.fs->OpenFile(0x100, &s, c.mode));
      uint8_t out[100] = {};
      EXPECT_EQ(s->ReadKind(out, 100, kReadBuildData), c.answer) << c.fs->IsRunTimeData() << " mode " << c.mode;
      EXPECT_EQ(s->Tell(), c.end) << c.fs->IsRunTimeData() << " mode " << c.mode;
      EXPECT_EQ(out[0], 0);
      EXPECT_TRUE(c.fs->CloseFile(s));
    }
    // The plain systems serve Gen's 0x101; in ZDA the patch's wins.
    EXPECT_EQ(FamilyReadWhole(linfs, 0x101, 0), vazizirtest::SampleData(10, 2));
    EXPECT_EQ(FamilyReadWhole(zda, 0x101, 1), vazizirtest::SampleData(12, 99));
    EXPECT_EQ(FamilyReadWhole(zda, 0x400, 0), vazizirtest::SampleData(5, 98));  // patch part 1
    EXPECT_TRUE(zda.HasExtension(0x100, ".BIN"));
    EXPECT_FALSE(zda.HasExtension(0x100, "tex"));
    DiskAccess::GenericScheduler* scheduler = nullptr;
    uint32_t location[3] = {9, 9, 9};
    ASSERT_TRUE(zda.GetDiskLocation(0x100, &scheduler, location));
    EXPECT_NE(scheduler, nullptr);
    EXPECT_EQ(location[0], 0x100u);
    EXPECT_EQ(location[1] | location[2], 0u);
    EXPECT_FALSE(zda.GetDiskLocation(0x999, &scheduler, location));

    // A world group: its new key is served, the key it shares with Gen
    // resolves to the older group in ZDA and to the newer one elsewhere.
    ASSERT_TRUE(zda.MountGroup(0xBEEF, big::kGroupWor));
    EXPECT_EQ(FamilyReadWhole(zda, 0x500, 0), vazizirtest::SampleData(9, 96));
    EXPECT_EQ(FamilyReadWhole(zda, 0x100, 0), genBig);
    const uint32_t mounted = zda.GetMountedCount();
    EXPECT_FALSE(zda.MountGroup(0xDEAD, big::kGroupWor));
    EXPECT_EQ(zda.GetMountedCount(), mounted + 1);  // pushed even when empty
    EXPECT_TRUE(zda.UnmountGroup());
    EXPECT_TRUE(zda.UnmountGroup());
    EXPECT_EQ(FamilyReadWhole(zda, 0x500, 0), std::vector<uint8_t>());
  }
  bfztest::ResetSharedCaches();
}

// The plain systems keep the names of their file tables: a found key is
// named by its entry, a nameless entry and an absent key by the key.
TEST(FolderFamily, PlainSystemsNameKeysByTheirFileTableEntries) {
  FamilyFolder d;
  FileSpec nameless = FamilyFile(0x600, 4, 5);
  nameless.m_Name.clear();
  d.Bf("Video_Common.lin.bf", {FamilyFile(0x200, 300, 3), nameless});
  {
    big::ImplementationLinFS linfs;
    big::ImplementationLinFSDA linfsda;
    linfs.SetBasePath(d.base.c_str());
    linfsda.SetBasePath(d.base.c_str());
    ASSERT_TRUE(linfs.Open("Data"));
    ASSERT_TRUE(linfsda.Open("Data"));
    struct NameCase {
      big::Key key;
      const char* fileName;  // GetFileName
      const char* copied;    // CopyFileName
    };
    for (big::Interface* fs : std::initializer_list<big::Interface*>{&linfs, &linfsda}) {
      const bool all = fs == &linfs;  // LinFSDA mounts Gen alone
      std::vector<NameCase> cases = {{0x100, "k256.bin", "k256.bin"},
                                     {0x101, "k257.bin", "k257.bin"},
                                     {0x999, "FileNotFound 0x00000999", "0x00000999 not found"},
                                     {0, "0x00000000 not found", "0x00000000 not found"}};
      if (all) {
        cases.push_back({0x200, "k512.bin", "k512.bin"});
        cases.push_back({0x600, "0x00000600 not found", "0x00000600 not found"});
      }
      for (const NameCase& c : cases) {
        Tollix::String name;
        big::Key key = c.key;
        EXPECT_STREQ(fs->GetFileName(&key, name).CStr(), c.fileName) << std::hex << c.key;
        char text[32];
        fs->CopyFileName(&key, text, sizeof(text));
        EXPECT_STREQ(text, c.copied) << std::hex << c.key;
      }
      char cut[4];
      big::Key key = 0x100;
      fs->CopyFileName(&key, cut, sizeof(cut));
      EXPECT_STREQ(cut, "k25");
    }
    // A group mounted again keeps naming its keys.
    ASSERT_TRUE(linfs.UnmountGroup());
    ASSERT_TRUE(linfs.UnmountGroup());
    ASSERT_TRUE(linfs.MountGroup(big::InvalidKey, big::kGroupVideo));
    Tollix::String name;
    big::Key key = 0x200;
    EXPECT_STREQ(linfs.GetFileName(&key, name).CStr(), "k512.bin");
    linfs.Close();
    EXPECT_STREQ(linfs.GetFileName(&key, name).CStr(), "FileNotFound 0x00000200");
  }
  bfztest::ResetSharedCaches();
}

// Records which archive the read-failure recovery warmed up for.
class FamilyRecordingWarmUp final : public big::ArchiveWarmUp {
 public:
  void ReadOtherArchive(const big::CompressedVazIzirArchive* failed) override {
    m_Failed = failed;
    ++m_Calls;
  }
  const big::CompressedVazIzirArchive* m_Failed = nullptr;
  int m_Calls = 0;
};

TEST(FolderFamily, AFailedArchiveIsReopenedAfterAWarmUpElsewhere) {
  FamilyFolder d;
  {
    big::ImplementationLinFSZDA zda;
    zda.SetBasePath(d.base.c_str());
    ASSERT_TRUE(zda.Open("Data"));
    const std::string path = d.base + "Data/Gen_Common.lin.bfz";
    big::CompressedVazIzirArchive archive(-1, 1, 0, 0, 0);
    ASSERT_EQ(archive.Open(path.c_str(), true), 1);
    // The warm-up reads some other mounted archive than the failed one.
    big::CompressedVazIzirArchive* other = zda.WarmUpArchiveFor(&archive);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, &archive);
    big::CompressedVazIzirArchive* another = zda.WarmUpArchiveFor(other);
    ASSERT_NE(another, nullptr);
    EXPECT_NE(another, other);
    // Through the file system's own warm-up (installed when it was made).
    EXPECT_TRUE(big::ReopenArchiveFile(&archive, 1, 0));
    EXPECT_TRUE(archive.IsFileOpen());

    FamilyRecordingWarmUp recording;
    big::InstallArchiveWarmUp(&recording);
    EXPECT_TRUE(big::ReopenArchiveFile(&archive, 1, 0));
    EXPECT_EQ(recording.m_Failed, &archive);
    EXPECT_EQ(recording.m_Calls, 1);
    uint8_t header[8] = {};
    EXPECT_TRUE(archive.Read(0, header, sizeof(header), big::CompressedVazIzirArchive::kReadHeader));

    // A file that stays away: the tries run out and the archive stays
    // closed; once it is back the next recovery opens it.
    std::filesystem::rename(path, path + ".away");
    EXPECT_FALSE(big::ReopenArchiveFile(&archive, 3, 0));
    EXPECT_FALSE(archive.IsFileOpen());
    EXPECT_FALSE(archive.Read(0, header, sizeof(header), big::CompressedVazIzirArchive::kReadHeader));
    std::filesystem::rename(path + ".away", path);
    EXPECT_TRUE(big::ReopenArchiveFile(&archive, 3, 0));
    EXPECT_TRUE(archive.Read(0, header, sizeof(header), big::CompressedVazIzirArchive::kReadHeader));
    EXPECT_EQ(recording.m_Calls, 3);
    big::RemoveArchiveWarmUp(&recording);
    EXPECT_TRUE(big::ReopenArchiveFile(&archive, 1, 0));
    EXPECT_EQ(recording.m_Calls, 3) << "removed: no longer asked";
    EXPECT_FALSE(big::ReopenArchiveFile(nullptr, 1, 0));
    archive.Close();
  }
  bfztest::ResetSharedCaches();
}

TEST(FolderFamily, AccessClassesFollowTheNamePrefix) {
  struct Case {
    const char* path;
    big::AccessClass access;
  };
  const Case cases[] = {
      {"D:\\Data\\sndstream_common.lin.bfz", {1, 2, 1, 4}},
      {"Data/Mip0_Common.lin.bfz", {2, 2, 2, 3}},
      {"Video_x.lin.bfz", {3, 3, 0, 5}},
      {"Data\\Wor_0000BEEF.lin.bfz", {0, 3, 5, 3}},
      {"Data\\GEN_Common.lin.bfz", {0, 3, 5, 3}},
      {"Data\\Patch_3.lin.bfz", {0, 3, 5, 3}},
      {"Data\\Mip1_Common.lin.bfz", {0, 0, 5, 3}},
      {"Data\\Gen", {0, 0, 5, 3}},
  };
  for (const Case& c : cases) {
    const big::AccessClass a = big::AccessClassOf(c.path);
    EXPECT_EQ(a.mi32_CacheIndex, c.access.mi32_CacheIndex) << c.path;
    EXPECT_EQ(a.mu32_CacheSizeMb, c.access.mu32_CacheSizeMb) << c.path;
    EXPECT_EQ(a.mu32_Priority, c.access.mu32_Priority) << c.path;
    EXPECT_EQ(a.mu32_ReadAhead, c.access.mu32_ReadAhead) << c.path;
  }
  EXPECT_EQ(big::DriveOf("D:\\Data\\x"), "D:");
  EXPECT_EQ(big::DriveOf("Data\\x"), "");
}

// A memory file that counts the reads that reach it.
class FamilyCountingFile final : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  using MemoryStream::Read;
  uint32_t Read(void* buffer, uint32_t bytes) override {
    m_Reads.emplace_back(Tell(), bytes);
    return MemoryStream::Read(buffer, bytes);
  }
  std::vector<std::pair<uint32_t, uint32_t>> m_Reads;
};

TEST(FolderFamily, TheBufferedFileReadsWholeBuffersAndBypassesThemForLargeReads) {
  std::vector<uint8_t> data = vazizirtest::SampleData(0x20010, 5);
  auto* inner = new FamilyCountingFile(data.data(), static_cast<uint32_t>(data.size()));
  big::BufferedFile file(inner, 0x8000);
  std::vector<uint8_t> out(0x20000);
  EXPECT_EQ(file.Read(out.data(), 0x10), 0x10u);
  ASSERT_EQ(inner->m_Reads.size(), 1u);
  EXPECT_EQ(inner->m_Reads[0], (std::pair<uint32_t, uint32_t>{0, 0x8000}));
  EXPECT_EQ(file.Read(out.data(), 0x20000), 0x20000u);
  // 0x7FF0 from the buffer, 0x18000 straight from 0x8000, then the buffer
  // refilled at 0x20000 for the last 0x10 bytes.
  ASSERT_EQ(inner->m_Reads.size(), 3u);
  EXPECT_EQ(inner->m_Reads[1], (std::pair<uint32_t, uint32_t>{0x8000, 0x18000}));
  EXPECT_EQ(inner->m_Reads[2], (std::pair<uint32_t, uint32_t>{0x20000, 0x8000}));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 0x10));
  EXPECT_TRUE(file.IsAtEnd());
  EXPECT_EQ(file.Read(out.data(), 4), 0u);

  // Exactly two buffers go through the buffer only.
  auto* inner2 = new FamilyCountingFile(data.data(), static_cast<uint32_t>(data.size()));
  big::BufferedFile file2(inner2, 0x8000);
  EXPECT_EQ(file2.Read(out.data(), 0x10000), 0x10000u);
  for (const auto& read : inner2->m_Reads) EXPECT_EQ(read.second, 0x8000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0x10000, data.begin()));
  EXPECT_TRUE(file2.Seek(0x30000));  // clamped to the size
  EXPECT_EQ(file2.Tell(), 0x20010u);
}

TEST(FolderFamily, HandleFilesStopAtTheirEndAndUseTheReadingThreadsHandle) {
  FamilyFolder d;
  big::ImplementationLinFS fs;
  fs.SetBasePath(d.base.c_str());
  ASSERT_TRUE(fs.Open("Data"));
  ResourceStream* s = nullptr;
  ASSERT_TRUE(fs.OpenFile(0x101, &s, 1));
  std::vector<uint8_t> out(64, 0xEE);
  // The file's 10 bytes, not the bytes of the resource stored behind it.
  EXPECT_EQ(s->Read(out.data(), 64), 10u);
  EXPECT_EQ(out[10], 0xEE);
  EXPECT_TRUE(s->Seek(2));
  std::vector<uint8_t> fromThread(4);
  uint32_t got = 0;
  std::thread reader([&] {
    ResourceStream* own = nullptr;
    if (fs.OpenFile(0x101, &own, 1)) {
      own->Seek(2);
      got = own->Read(fromThread.data(), 4);
      fs.CloseFile(own);
    }
  });
  reader.join();
  EXPECT_EQ(got, 4u);
  EXPECT_TRUE(std::equal(fromThread.begin(), fromThread.end(), vazizirtest::SampleData(10, 2).begin() + 2));
  EXPECT_TRUE(fs.CloseFile(s));
}

TEST(FolderFamily, DamagedOrOversizedFoldersAreRefused) {
  FamilyFolder d;
  // A Gen whose file count runs far beyond the file: no open.
  std::vector<uint8_t> damaged = vazizirtest::WriteBf({FamilyFile(0x100, 10, 1)}, {}, {}).m_Bytes;
  damaged[46] = 0x7F;
  d.temp.Write("Data/Gen_Common.lin.bf", damaged);
  big::ImplementationLinFS linfs;
  linfs.SetBasePath(d.base.c_str());
  EXPECT_FALSE(linfs.Open("Data"));
  for (const char* name : {"../Data", "/Data", "C:Data"}) EXPECT_FALSE(linfs.Open(name)) << name;
  // A VazIzir's index has 10 bits: more than 1024 VazIzirs are refused.
  std::filesystem::create_directories(d.base + "Many");
  d.temp.Write("Many/data.inf", {'x', '\n'});
  const std::vector<uint8_t> small = vazizirtest::WriteBf({FamilyFile(0x1, 1, 1)}, {}, {}).m_Bytes;
  d.temp.Write("Many/Gen_Common.lin.bf", small);
  d.temp.Write("Many/Video_Common.lin.bf", small);
  d.temp.Write("Many/SndStream_Common.lin.bf", small);
  big::ImplementationLinFS many;
  many.SetBasePath(d.base.c_str());
  EXPECT_TRUE(many.Open("Many"));
  for (int i = 0; i < 1022; ++i) d.temp.Write("Many/x" + std::to_string(i) + ".lin.bf", {0});
  EXPECT_FALSE(many.Open("Many"));
}

TEST(FolderFamily, TheOptAndDAConfigurationSystemsServePlainRoots) {
  FamilyFolder d;
  d.Bf("Extra.lin.bf", {FamilyFile(0x101, 33, 7), FamilyFile(0x700, 20, 8)}, 0x55);
  d.Text("plain.cfg", "set DriveName = Disc\n//sub/ //Gen_Common.lin.bf <*>\n// //Extra.lin.bf <*>\n");
  d.Text("missing.cfg", "// //Extra.lin.bf <*>\n//a/ //Nothing.lin.bf <*>\n");
  d.Text("folder.cfg", "//a/ //Gen_Common.lin.bf <*>\n//b/ //host <*>\n");
  {
    big::ImplementationFileSysOpt opt;
    big::ImplementationFileSysDA da;
    for (big::PlainFolderSystem* fs : std::initializer_list<big::PlainFolderSystem*>{&opt, &da}) {
      fs->SetBasePath((d.base + "Data").c_str());
      ASSERT_TRUE(fs->Open("plain.cfg"));
      EXPECT_TRUE(fs->IsConfigFileSystem());
      EXPECT_FALSE(fs->IsFolderSystem());
      char text[300];
      fs->GetName(text, sizeof(text));
      EXPECT_STREQ(text, "Disc");
      // The later root's key wins; keys of both roots are served.
      for (uint32_t mode : {0u, 1u, 2u}) {
        EXPECT_EQ(FamilyReadWhole(*fs, 0x101, mode), vazizirtest::SampleData(33, 7));
        EXPECT_EQ(FamilyReadWhole(*fs, 0x100, mode), vazizirtest::SampleData(70000, 1));
      }
      EXPECT_TRUE(fs->MountGroup(0x1, big::kGroupWor));
      EXPECT_FALSE(fs->UnmountGroup());
      EXPECT_EQ(FamilyReadWhole(*fs, 0x700, 0), vazizirtest::SampleData(20, 8));
      // Every root must be a plain VazIzir.
      EXPECT_FALSE(fs->Open("folder.cfg"));
      EXPECT_FALSE(fs->Open("../Data/plain.cfg"));
    }
    big::Key root = 0;
    ASSERT_TRUE(opt.Open("plain.cfg"));
    ASSERT_TRUE(da.Open("plain.cfg"));
    EXPECT_EQ(*opt.GetRootKey(&root), 0x55u);  // the root at "/"
    EXPECT_EQ(*da.GetRootKey(&root), 0x77u);   // the first valid one
    // A root that cannot be read: Opt refuses, DA goes on without its keys.
    EXPECT_FALSE(opt.Open("missing.cfg"));
    ASSERT_TRUE(da.Open("missing.cfg"));
    EXPECT_EQ(FamilyReadWhole(da, 0x700, 1), vazizirtest::SampleData(20, 8));
  }
}

}  // namespace
