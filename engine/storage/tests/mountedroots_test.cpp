// The VazIzir file system over a mounted-roots configuration: the
// configuration reader, the host-folder and plain-VazIzir file systems, the
// multi file system that joins them, the open-file registry and the file
// objects served through it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "bfztestsupport.h"
#include "kernel/stream/resourcestream.h"
#include "storage/big/configfiles.h"
#include "storage/big/directorytree.h"
#include "storage/big/implementationfilesys.h"
#include "storage/big/multibfconfigparser.h"
#include "storage/big/multifilesys.h"
#include "storage/big/openfileregistry.h"
#include "storage/big/plainvazizirsys.h"
#include "storage/big/stdfilesys.h"

namespace {

using vazizirtest::FileSpec;

// Drives the storage layer from configuration text down to open-file handles, against real files
// written into temporary folders. Text goes through the parser to become mount roots, the multi
// file system joins those roots into one directory tree, and ImplementationFileSys or
// OpenFileRegistry serves the files of that tree by key. File contents come from SampleData with a
// size and a seed, so a test can rebuild the expected bytes instead of keeping them. Tests that
// open an ImplementationFileSys end its life in an inner block before they reset the shared
// caches.
FileSpec RootsFile(uint32_t key, const std::string& name, size_t size, uint32_t seed) {
  FileSpec f;
  f.m_Key = key;
  f.m_Name = name;
  f.m_Data = vazizirtest::SampleData(size, seed);
  return f;
}

// A temporary folder addressed by its path, with "/" at the end.
struct RootsFolder {
  bfztest::TempFolder temp;
  std::string path;
  RootsFolder() {
    // Write returns the path of the new file. Cutting the five letters of "probe" leaves the
    // folder with its trailing slash, so names can be appended directly.
    path = temp.Write("probe", {0});
    path.resize(path.size() - 5);
  }
  std::string Text(const std::string& name, const std::string& text) const {
    return temp.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Creates the parent folders first, so a nested name such as "host/sub/x" works in a fresh
  // folder. Text does not do this and is used for names directly in the folder.
  std::string Bytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path + name).parent_path());
    return temp.Write(name, bytes);
  }
};

// Parses text from memory, so the file named here need not exist. Its folder is still the base of
// relative targets and its path starts each diagnostic: with the default, target "Data" becomes
// "/cfg/Data".
big::MultiBFConfigParser ParseRoots(const std::string& text, const std::string& file = "/cfg/roots.cfg") {
  big::MultiBFConfigParser parser(file.c_str());
  parser.ParseText(text.data(), text.size());
  return parser;
}

// ---- configuration ----------------------------------------------------------

TEST(MountedRootsConfig, ReadsVariablesSubstitutionsAndRoots) {
  // The lines mix LF and CRLF ends, slashes and backslashes, and upper and lower case, so the
  // checks below also cover how the parser normalises them.
  const big::MultiBFConfigParser p = ParseRoots(
      "; data roots\n"
      "set DriveName = D:\n"
      "define DATA = Data\n"
      "//data/... //DATA < *.* >\r\n"
      "//sound/ //DATA\\Sound.bfz < *.WAV *.ogg >\n"
      "//pack/ //C:/games/x.BF <*>\n"
      "//drop/ //C:data <*>\n");
  EXPECT_EQ(p.GetErrorCount(), 0);
  std::string value;
  p.GetVariable("DriveName", value);
  EXPECT_EQ(value, "D:");
  p.GetVariable("DATA", value);
  EXPECT_EQ(value, "");  // "define" only substitutes
  ASSERT_EQ(p.GetRoots().size(), 3u);  // C:data is dropped without an error
  const big::MountRoot& data = p.GetRoots()[0];
  // "//data/..." splits into the mount path "/data/" and the subfolder flag; "//sound/" without
  // the dots leaves that flag at 0.
  EXPECT_EQ(data.m_MountPath, "/data/");
  EXPECT_EQ(data.mi32_SubDirs, 1);
  EXPECT_EQ(data.m_Target, "/cfg/Data");
  EXPECT_EQ(data.m_Kind, big::kFileSysWin32);
  // "*.*" is stored as "*", so names without a dot match as well.
  EXPECT_EQ(data.m_Patterns, std::vector<std::string>{"*"});
  EXPECT_EQ(data.m_MountComponents, std::vector<std::string>{"data"});
  const big::MountRoot& sound = p.GetRoots()[1];
  EXPECT_EQ(sound.m_Target, "/cfg/Data/Sound.bfz");
  // The target's extension selects the file system: ".bfz" is compressed, ".BF" is plain in spite
  // of its capitals, and a target without either is a host folder.
  EXPECT_EQ(sound.m_Kind, big::kFileSysCompressedVazIzir);
  EXPECT_EQ(sound.mi32_SubDirs, 0);
  // Patterns are stored in lower case because matching lowers the file name but not the pattern.
  EXPECT_EQ(sound.m_Patterns, (std::vector<std::string>{"*.wav", "*.ogg"}));
  EXPECT_EQ(p.GetRoots()[2].m_Target, "C:/games/x.BF");
  EXPECT_EQ(p.GetRoots()[2].m_Kind, big::kFileSysVazIzir);
  EXPECT_NE(p.debugOut().find("/data/ <-> /cfg/Data [subDirs : yes] [FileSys : Win32]\n\t*\n"), std::string::npos);
}

TEST(MountedRootsConfig, CountsEveryFaultyLineAndDropsIt) {
  struct Case {
    const char* line;
    const char* message;  // the diagnostic after "roots.cfg(1) : error : "
  };
  const Case cases[] = {
      {"SET x = 1", "Syntax error : Word[0] should start with //"},
      {"//a/ b <x>", "Syntax error : Word[1] should start with //"},
      {"//a/ //b", "Syntax error : found \"\", expected \"<\""},
      {"//a/b/ //c <x", "Syntax error : found \"x\", expected \">\""},
      {"//a/b //c <x>", "Syntax error : Word[0] should end with \"/\" or \"/...\". Found //a/b"},
      {"//a //c <x>", "Syntax error : Word[0] should end with \"/\" or \"/...\". Found //a"},
      {"set x == 1", "Syntax error : found \"==\", expected \"=\" "},
      // Short "set" and "define" lines have no value word: an error, not a
      // read past the words.
      {"set x =", "Syntax error : found \"=\", expected \"=\" "},
      {"set x", "Syntax error : found \"\", expected \"=\" "},
      {"define", "Syntax error : found \"\", expected \"=\" "},
      // A relative target may not climb out of the configuration's folder.
      {"//a/ //..\\secret <*>", "Syntax error : target ..\\secret leaves the configuration folder"},
      {"//a/ //x/../../y <*>", "Syntax error : target x/../../y leaves the configuration folder"},
      {"//a/ //\\\\server\\share <*>", "Syntax error : network target \\\\server\\share is not served"},
  };
  // Each line is parsed alone, so its diagnostic must carry line number 1, and a faulty line must
  // leave no root behind.
  for (const Case& c : cases) {
    const big::MultiBFConfigParser p = ParseRoots(c.line);
    EXPECT_EQ(p.GetErrorCount(), 1) << c.line;
    EXPECT_TRUE(p.GetRoots().empty()) << c.line;
    ASSERT_EQ(p.GetErrors().size(), 1u) << c.line;
    EXPECT_EQ(p.GetErrors()[0], std::string("/cfg/roots.cfg(1) : error : ") + c.message + "\n") << c.line;
  }
  // One pass reports every faulty line and keeps the good ones.
  const big::MultiBFConfigParser p = ParseRoots("//a/ //b\n\n//ok/ //x <*>\nset y\n//c //d <*>\n");
  EXPECT_EQ(p.GetErrorCount(), 3);
  EXPECT_EQ(p.GetRoots().size(), 1u);
  EXPECT_EQ(p.GetErrors()[2].substr(0, 20), "/cfg/roots.cfg(5) : ");
  EXPECT_EQ(ParseRoots("").GetErrorCount(), 0);
  EXPECT_EQ(ParseRoots("").GetRoots().size(), 0u);
}

TEST(MountedRootsConfig, AMissingFileIsOneErrorAndDamagedTextNeverCrashes) {
  big::MultiBFConfigParser missing("/nonexistent/folder/roots.cfg");
  EXPECT_EQ(missing.Parse(), 1);
  EXPECT_EQ(missing.GetErrors()[0], "/nonexistent/folder/roots.cfg(0) : error : Can not open config file "
                                    "/nonexistent/folder/roots.cfg\n");
  // Random bytes and long lines: the parser counts errors, keeps only roots
  // whose fields it checked, and reads nothing outside the text.
  std::mt19937 random(7);
  // The alphabet holds the separators, brackets, wildcards and the letters of "set" and "define",
  // so random text reaches deeper into the parser than arbitrary bytes would. The fixed seed makes
  // a failing round repeatable.
  const std::string alphabet = "/\\.<>*?\"; \t\r\nsetdfin=abcxyz:C";
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 3000, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const big::MultiBFConfigParser p = ParseRoots(text);
    // Random text may well yield valid roots, so the test does not expect none. It checks what
    // later code relies on: a mount path with a slash at both ends and at least one pattern.
    for (const big::MountRoot& root : p.GetRoots()) {
      EXPECT_EQ(root.m_MountPath.front(), '/');
      EXPECT_EQ(root.m_MountPath.back(), '/');
      EXPECT_FALSE(root.m_Patterns.empty());
    }
  }
}

TEST(MountedRootsConfig, WildcardsMatchLowerCasedNames) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // "?" needs exactly one character, so "ac" fails "a?c". For "abcbd" against "a*bd" the star must
  // give up the first "b" and stretch over "bc" before "bd" fits.
  const Case cases[] = {
      {"Door.TEX", "*.tex", true}, {"Door.TEX", "*.TEX", false}, {"abc", "a?c", true}, {"ac", "a?c", false},
      {"a", "a*", true},           {"a.b.c", "*.c", true},       {"abcbd", "a*bd", true}, {"x", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(big::MatchesPatterns(c.name, {c.pattern}), c.match) << c.name << " " << c.pattern;
}

// ---- host folder -------------------------------------------------------------

TEST(HostFolderFileSys, KnowsKeyedFilesAndChangesTheHostFolder) {
  RootsFolder f;
  // The host name carries the key as eight hex digits after "^", before the extension. The file
  // system strips that part, so this file is known as "door.tex" with key 0xAB.
  f.Bytes("host/door^000000AB.tex", {1, 2, 3, 4, 5});
  f.Bytes("host/readme.txt", {9});
  f.Bytes("host/sub/wall^000000AC.tex", {7, 7});
  f.Bytes("host/sub/again^000000AB.tex", {8});  // the key is taken: left out
  big::stdFileSys fs((f.path + "host").c_str());
  ASSERT_TRUE(fs.IsOpen());
  // The scan result is false here even though the file system is open, so the two answers must be
  // checked separately.
  EXPECT_FALSE(fs.GetScanResult());
  const uint32_t door = fs.FindFile(0xAB);
  ASSERT_TRUE(fs.IsValidFile(door));
  char name[big::kNameBufferSize];
  ASSERT_TRUE(fs.GetFileName(door, name));
  EXPECT_STREQ(name, "door.tex");
  EXPECT_EQ(fs.GetFileSize(door), 5u);
  uint8_t bytes[8] = {};
  // Five bytes read from offset 1 leave four, so the request for eight is cut short and the first
  // byte delivered is 2.
  EXPECT_EQ(fs.Read(door, 1, bytes, 8), 4u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(fs.CountFiles(fs.GetRootDir()), 1u);  // readme.txt carries no key
  // The extension matches with or without its dot and in either case, but it must match whole:
  // "te" is refused below.
  for (const char* extension : {"tex", ".TEX", ".Tex"}) EXPECT_TRUE(fs.HasExtension(door, extension));
  EXPECT_FALSE(fs.HasExtension(door, "te"));
  EXPECT_EQ(fs.FindFile(0), big::kInvalidFileHandle);

  // A doubled slash in the path is accepted, while the letter case must match: "SUB" finds
  // nothing.
  const uint32_t sub = fs.FindDir((f.path + "host//sub").c_str());
  ASSERT_NE(sub, big::kInvalidFileHandle);
  EXPECT_EQ(fs.FindDir((f.path + "host/SUB").c_str()), big::kInvalidFileHandle);
  EXPECT_EQ(fs.GetFileDir(fs.FindFile(0xAC)), sub);

  // Create, write, read back, rename with a new key, delete.
  const uint32_t made = fs.CreateFile(sub, "new.bin", 0xCD);
  ASSERT_NE(made, big::kInvalidFileHandle);
  EXPECT_EQ(fs.CreateFile(sub, "other.bin", 0xCD), big::kInvalidFileHandle);  // key taken
  // A name that holds a path is refused, so a new file cannot land outside the folder it was
  // created in.
  EXPECT_EQ(fs.CreateFile(sub, "../escape.bin", 0xCE), big::kInvalidFileHandle);
  const uint8_t data[3] = {4, 5, 6};
  EXPECT_EQ(fs.Write(made, 0, data, 3), 3u);
  EXPECT_TRUE(std::filesystem::exists(f.path + "host/sub/new^000000CD.bin"));
  EXPECT_EQ(fs.Read(made, 0, bytes, 3), 3u);
  EXPECT_EQ(bytes[2], 6);
  // Renaming keeps the handle and moves the key index: 0xCD stops resolving and 0xCF now leads to
  // the same file. The name on disk changes along with it.
  EXPECT_EQ(fs.RenameFile(made, "renamed.bin", 0xCF), made);
  EXPECT_TRUE(std::filesystem::exists(f.path + "host/sub/renamed^000000CF.bin"));
  EXPECT_EQ(fs.FindFile(0xCD), big::kInvalidFileHandle);
  EXPECT_EQ(fs.FindFile(0xCF), made);
  EXPECT_EQ(fs.RenameFile(made, "a/b", 0), big::kInvalidFileHandle);
  // The folder still holds wall.tex and the renamed file at this point, so the refusal must come
  // before the deletion below.
  EXPECT_FALSE(fs.DeleteDir(sub));  // not empty
  EXPECT_TRUE(fs.DeleteFile(made));
  EXPECT_FALSE(fs.IsValidFile(made));
  EXPECT_EQ(fs.FindFile(0xCF), big::kInvalidFileHandle);
  // The duplicate "again" was never listed, so once the created file is gone wall.tex is the first
  // file of the folder, and its key must still lead to it.
  EXPECT_EQ(fs.FindFile(0xAC), fs.GetFirstFile(sub));  // the index survives the removal

  const uint32_t made2 = fs.CreateDir(fs.GetRootDir(), "fresh");
  ASSERT_NE(made2, big::kInvalidFileHandle);
  EXPECT_TRUE(std::filesystem::is_directory(f.path + "host/fresh"));
  EXPECT_EQ(fs.CreateDir(fs.GetRootDir(), ".."), big::kInvalidFileHandle);
  EXPECT_TRUE(fs.ChangeDirName(made2, "Fresh2"));
  EXPECT_TRUE(std::filesystem::is_directory(f.path + "host/Fresh2"));
  // The handle from CreateDir stays valid across the rename, and the now empty folder can be
  // deleted through it.
  EXPECT_TRUE(fs.DeleteDir(made2));
  EXPECT_FALSE(std::filesystem::exists(f.path + "host/Fresh2"));
}

TEST(HostFolderFileSys, AMissingRootIsCreatedAndAFileRootOpensNothing) {
  RootsFolder f;
  big::stdFileSys fresh((f.path + "made").c_str());
  EXPECT_TRUE(fresh.IsOpen());
  EXPECT_TRUE(std::filesystem::is_directory(f.path + "made"));
  EXPECT_EQ(fresh.CountFiles(0), 0u);
  f.Bytes("plain.txt", {1});
  // A root path that names an existing file cannot act as a folder, so the object is built but
  // reports itself closed.
  big::stdFileSys file((f.path + "plain.txt").c_str());
  EXPECT_FALSE(file.IsOpen());
}

// ---- mounted roots -----------------------------------------------------------

// A configuration joining a host folder, a plain VazIzir and a compressed
// VazIzir, each at its own mount point.
struct ThreeRoots {
  RootsFolder f;
  ThreeRoots(const std::string& extraLines = "") {
    // The three host files exercise the "*.tex" pattern and the "/..." suffix: door sits at the
    // top, lamp is reachable through the subfolder, and the .wav file is filtered out.
    f.Bytes("host/door^000000AB.tex", vazizirtest::SampleData(300, 1));
    f.Bytes("host/deep/lamp^000000AD.tex", vazizirtest::SampleData(10, 5));
    f.Bytes("host/skip^000000AE.wav", {1});
    std::vector<vazizirtest::DirSpec> dirs(1);
    dirs[0].m_Name = "root";
    dirs[0].m_FileIndex = 0;
    // b.dds is larger than 64 KiB so that a buffered read needs a second step. The root key 0x9
    // differs from the compressed one's 0x77, which shows whose key is reported.
    f.Bytes("pack.lin.bf", vazizirtest::WriteBf({RootsFile(0x200, "a.tex", 1000, 2), RootsFile(0x201, "b.dds", 70000, 3)},
                                                dirs, {.m_Version = 4, .m_RootKey = 0x9})
                               .m_Bytes);
    // With blocks of 2048 bytes the 5000 bytes of c.snd cannot fit in one block, while the 20
    // bytes of d.snd can.
    f.Bytes("pack.lin.bfz", vazizirtest::WriteBfz({RootsFile(0x300, "c.snd", 5000, 4), RootsFile(0x301, "d.snd", 20, 6)},
                                                  {.m_Method = 8, .m_BlockSize = 2048, .m_RootKey = 0x77})
                                .m_Bytes);
    // Relative targets resolve against the folder of roots.cfg, so it is written beside the data
    // it names.
    f.Text("roots.cfg",
           "set DriveName = Morvan\n"
           "//data/... //host < *.tex >\n"
           "//plain/ //pack.lin.bf < *.tex *.dds >\n"
           "// //pack.lin.bfz < * >\n" +
               extraLines);
  }
};

TEST(MountedRootsFileSystem, ServesKeysOfAHostFolderAPlainAndACompressedVazIzir) {
  ThreeRoots r;
  {
    // The inner block destroys the file system before ResetSharedCaches runs at the end of the
    // test.
    big::ImplementationFileSys fs;
    fs.SetBasePath(r.f.path.c_str());
    ASSERT_TRUE(fs.Open("roots.cfg")) << fs.GetConfigErrors();
    EXPECT_TRUE(fs.IsConfigFileSystem());
    EXPECT_FALSE(fs.IsFolderSystem());
    char text[300];
    fs.GetName(text, sizeof(text));
    EXPECT_STREQ(text, "Morvan");
    big::Key root = 0;
    EXPECT_EQ(*fs.GetRootKey(&root), 0x77u);  // the root mounted at "/"

    struct Expect {
      big::Key key;
      std::vector<uint8_t> data;
    };
    const Expect served[] = {
        {0xAB, vazizirtest::SampleData(300, 1)},  {0xAD, vazizirtest::SampleData(10, 5)},
        {0x200, vazizirtest::SampleData(1000, 2)}, {0x201, vazizirtest::SampleData(70000, 3)},
        {0x300, vazizirtest::SampleData(5000, 4)}, {0x301, vazizirtest::SampleData(20, 6)},
    };
    for (const Expect& e : served) {
      // Mode 0 opens a buffered file and mode 1 a streaming one; both must deliver the same bytes.
      for (uint32_t mode : {0u, 1u}) {
        ResourceStream* s = nullptr;
        ASSERT_TRUE(fs.OpenFile(e.key, &s, mode)) << std::hex << e.key << " mode " << mode;
        EXPECT_EQ(s->GetAccessMode(), 3u);
        ASSERT_EQ(s->GetSize(), e.data.size());
        // The buffer is five bytes longer than the file, so the read has to stop at the file's end
        // and return the true size.
        std::vector<uint8_t> got(e.data.size() + 5, 0xEE);
        EXPECT_EQ(s->Read(got.data(), static_cast<uint32_t>(got.size())), e.data.size());
        got.resize(e.data.size());
        EXPECT_EQ(got, e.data) << std::hex << e.key;
        EXPECT_TRUE(s->IsAtEnd());
        EXPECT_TRUE(fs.CloseFile(s));
      }
      EXPECT_EQ(fs.GetFileSize(&e.key), e.data.size());
    }
    // skip^000000AE.wav matches no pattern of its root: invisible.
    ResourceStream* s = reinterpret_cast<ResourceStream*>(1);
    EXPECT_FALSE(fs.OpenFile(0xAE, &s, 0));
    EXPECT_EQ(s, nullptr);
    big::Key key = 0xAE;
    // An unknown key still fills the buffer, with a text that names the key, so callers can print
    // the result without checking first.
    fs.CopyFileName(&key, text, sizeof(text));
    EXPECT_STREQ(text, "0x000000AE not found");
    key = 0x200;
    fs.CopyFileName(&key, text, sizeof(text));
    EXPECT_STREQ(text, "a.tex");
    key = 0x301;  // the compressed root is read with its names
    fs.CopyFileName(&key, text, sizeof(text));
    EXPECT_STREQ(text, "d.snd");

    // The tree: /data/deep mirrors the host's subfolder; /plain is a leaf.
    big::MultiFileSys* multi = fs.GetMultiFileSys();
    // Lookup in the joined tree ignores letter case, unlike the host folder's own FindDir, but the
    // path must start with a slash.
    const uint32_t deep = multi->FindDir("/data/DEEP");
    ASSERT_NE(deep, big::kInvalidFileHandle);
    EXPECT_EQ(multi->GetFileDir(0xAD), deep);
    EXPECT_EQ(multi->FindDir("data/deep"), big::kInvalidFileHandle);
    EXPECT_TRUE(multi->GetDirPath(deep, text));
    EXPECT_STREQ(text, "/data/deep");
    EXPECT_EQ(multi->CountFiles(multi->FindDir("/plain")), 2u);
    // In the joined tree a file is identified by its key, so this returns 0x201 rather than a
    // separate handle.
    EXPECT_EQ(multi->FindFileInDir(multi->FindDir("/plain"), "b.dds"), 0x201u);
    EXPECT_TRUE(multi->CheckConsistency());
    EXPECT_FALSE(multi->CanModify());
  }
  bfztest::ResetSharedCaches();
}

TEST(MountedRootsFileSystem, StreamingAndBufferedFilesFollowTheirPositions) {
  ThreeRoots r;
  {
    big::ImplementationFileSys fs;
    fs.SetBasePath(r.f.path.c_str());
    ASSERT_TRUE(fs.Open("roots.cfg"));
    const std::vector<uint8_t> b = vazizirtest::SampleData(70000, 3);
    ResourceStream* s = nullptr;
    ASSERT_TRUE(fs.OpenFile(0x201, &s, 0));
    // The cast relies on mode 0 giving a ConfigBufferedFile; a stream opened with mode 1 must not
    // be cast this way.
    auto* buffered = static_cast<big::ConfigBufferedFile*>(s);
    uint8_t two[2];
    EXPECT_EQ(s->Read(two, 2), 2u);
    EXPECT_EQ(buffered->GetBufferedSize(), 65536u);  // one 64 KiB step
    EXPECT_TRUE(s->Seek(69999));
    // Reading at 69999 loads the rest of the file, but one byte is left before the end at 70000,
    // so a request for two returns one.
    EXPECT_EQ(s->Read(two, 2), 1u);
    EXPECT_EQ(two[0], b[69999]);
    EXPECT_EQ(buffered->GetBufferedSize(), 70000u);
    // The buffered file counts a null destination as read and may pass the end: 70000 plus 10
    // gives 70010.
    EXPECT_EQ(s->Read(nullptr, 10), 10u);  // a null destination moves on
    EXPECT_EQ(s->Tell(), 70010u);
    EXPECT_TRUE(fs.CloseFile(s));

    ASSERT_TRUE(fs.OpenFile(0x201, &s, 1));
    // The streaming file also moves on for a null destination but reports 0 bytes, so callers
    // cannot rely on the return value to track the position.
    EXPECT_EQ(s->Read(nullptr, 100), 0u);
    EXPECT_EQ(s->Tell(), 100u);
    EXPECT_EQ(s->Read(two, 1), 1u);
    EXPECT_EQ(two[0], b[100]);
    // The position is 101 after 100 skipped bytes and one read byte, so -101 lands exactly on the
    // start and is accepted.
    EXPECT_TRUE(s->Skip(-101));
    EXPECT_FALSE(s->Skip(-1));  // below the start: position 0, refused
    EXPECT_EQ(s->Tell(), 0u);
    EXPECT_TRUE(fs.CloseFile(s));
  }
  bfztest::ResetSharedCaches();
}

TEST(MountedRootsFileSystem, RefusesConfigurationsThatCannotBeServed) {
  ThreeRoots r;
  // A damaged plain VazIzir behind a root fails the whole open.
  std::vector<uint8_t> damaged = vazizirtest::WriteBf({RootsFile(0x900, "x", 10, 1)}, {}, {.m_Version = 4}).m_Bytes;
  damaged[44] = 0xFF;  // file count far beyond the file
  damaged[45] = 0xFF;
  r.f.Bytes("bad.lin.bf", damaged);
  // The four configurations fail at different points: a damaged target, a missing pattern list, a
  // target that climbs out of the folder, and a mount name that ends in a dot.
  r.f.Text("bad.cfg", "//a/ //bad.lin.bf <*>\n");
  r.f.Text("syntax.cfg", "//a/ //host\n");
  r.f.Text("climb.cfg", "//a/ //../host <*>\n");
  r.f.Text("name.cfg", "//a./ //host <*>\n");
  {
    big::ImplementationFileSys fs;
    // One object goes through every failed open, so the last open below also proves that failures
    // leave it usable.
    fs.SetBasePath(r.f.path.c_str());
    for (const char* name : {"bad.cfg", "syntax.cfg", "climb.cfg", "name.cfg", "missing.cfg"})
      EXPECT_FALSE(fs.Open(name)) << name;
    // The configuration's own name must stay below the base folder.
    for (const char* name : {"../roots.cfg", "/etc/roots.cfg", "C:roots.cfg", ""})
      EXPECT_FALSE(fs.Open(name)) << name;
    // After failed opens nothing is mounted, so even a key present in the host folder must be
    // refused.
    ResourceStream* s = nullptr;
    EXPECT_FALSE(fs.OpenFile(0xAB, &s, 0));
    ASSERT_TRUE(fs.Open("roots.cfg"));
  }
  bfztest::ResetSharedCaches();
}

TEST(MountedRootsFileSystem, EarlierRootsWinSharedTargetsAndGroupsAreAnswered) {
  RootsFolder f;
  // Both folders hold key 0x00300001, with one byte here and three in "two", so the size tells
  // which root answered.
  f.Bytes("one/a^00300001.tex", {1});
  f.Bytes("one/b^00300005.tex", {1, 1});
  f.Bytes("two/a^00300001.tex", {2, 2, 2});
  f.Bytes("two/c^00400002.tex", {3});
  // The first and third root share a target but differ in patterns, so the pattern filter must
  // belong to the root and not to the file system behind it.
  const big::MultiBFConfigParser parser = ParseRoots(
      "//x/ //one <*>\n//y/ //two <*>\n//z/ //one <*.none>\n", f.path + "roots.cfg");
  ASSERT_EQ(parser.GetErrorCount(), 0);
  big::MultiFileSys multi(parser);
  ASSERT_TRUE(multi.IsOpen());
  EXPECT_EQ(multi.GetFileSize(0x00300001), 1u);  // /x comes first
  big::Key key = 0;
  // The group is the part of the key above its low 20 bits: 0x00300001 and 0x00300005 are in group
  // 3, and the higher one is returned. Group 7 has no keys and gives InvalidKey.
  EXPECT_EQ(*multi.GetLastKeyInGroup(&key, 3), 0x00300005u);
  EXPECT_EQ(*multi.GetLastKeyInGroup(&key, 7), big::InvalidKey);
  EXPECT_EQ(multi.CountFiles(multi.FindDir("/z")), 0u);  // same file system, other patterns
  // The directory of the later root still counts its shadowed file; precedence affects the lookup
  // by key.
  EXPECT_EQ(multi.CountFiles(multi.FindDir("/y")), 2u);
}

// ---- open-file registry --------------------------------------------------------

TEST(OpenFileRegistry, SharesOpensAndMovesPositionsIn64Bits) {
  RootsFolder f;
  f.Bytes("host/h^00000010.bin", vazizirtest::SampleData(100, 9));
  big::stdFileSys host((f.path + "host").c_str());
  const big::MultiBFConfigParser parser = ParseRoots("// //host <*>\n", f.path + "roots.cfg");
  big::MultiFileSys multi(parser);
  ASSERT_TRUE(multi.IsOpen());
  big::OpenFileRegistry registry(nullptr);
  registry.SetFileSys(&multi);

  uint32_t a = 0, b = 0, c = 0;
  // Two opens of one key succeed because both ask for read access and both allow others to read.
  // Each gets its own id.
  ASSERT_TRUE(registry.Open(0x10, &a, big::kOpenRead, big::kShareRead));
  ASSERT_TRUE(registry.Open(0x10, &b, big::kOpenRead, big::kShareRead));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // The new open would share everything, but the two existing ones allow reading alone, so write
  // access is refused.
  EXPECT_FALSE(registry.Open(0x10, &c, big::kOpenWrite, big::kShareRead | big::kShareWrite));
  // An open that asks for no access is refused, as is an unknown key, and neither writes to the
  // id.
  EXPECT_FALSE(registry.Open(0x10, &c, 0, big::kShareRead | big::kShareWrite));
  EXPECT_FALSE(registry.Open(0x11, &c, big::kOpenRead, big::kShareRead));
  EXPECT_EQ(c, 0u);

  // Origin 2 counts from the end: 100 - 10 gives 90, so the read of 50 below returns 10 and stops
  // at 100.
  EXPECT_TRUE(registry.Seek(a, -10, 2));
  EXPECT_EQ(registry.Tell(a), 90u);
  uint8_t bytes[50];
  EXPECT_EQ(registry.Read(a, bytes, 50), 10u);
  EXPECT_EQ(registry.Tell(a), 100u);
  // 100 - 200 falls below the start, so the seek reports failure and leaves the position at 0, not
  // at its old value.
  EXPECT_FALSE(registry.Seek(a, -200, 2));
  EXPECT_EQ(registry.Tell(a), 0u);
  // A position beyond 4 GiB is kept whole, not cut to 32 bits.
  EXPECT_TRUE(registry.Seek(a, int64_t{5} << 32, 0));
  EXPECT_EQ(registry.Tell(a), uint64_t{5} << 32);
  EXPECT_EQ(registry.Read(a, bytes, 1), 0u);

  // Both readers must close first, because either one would block the write open that follows.
  registry.Close(a);
  registry.Close(b);
  ASSERT_TRUE(registry.Open(0x10, &c, big::kOpenWrite, 0));
  EXPECT_EQ(c, 3u);  // ids are never reused
  EXPECT_EQ(registry.Read(c, bytes, 1), 0u);  // no read access
  // The writer opened with share 0, so a reader is refused however much it is willing to share.
  EXPECT_FALSE(registry.Open(0x10, &a, big::kOpenRead, big::kShareRead | big::kShareWrite));  // share 0
}

}  // namespace
