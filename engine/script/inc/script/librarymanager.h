#pragma once
// Native script libraries: the function-id mapping, the libraries named by
// "AI_LibrariesList" under the "AInative" folder, and their start and stop
// through the engine's module table.
//
// A library's path is built only from the configured native folder, a name
// of the list that holds nothing but letters, digits and '_', the platform
// word, the build letter and "dll": a name with any other character (a
// separator, a dot, "..") is refused, so the list cannot point the loader
// at a file outside the folder. Script data never names a path.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/com/moduletable.h"

namespace script {

class Modifier_AI;
class NativeScriptModel;

// An in-memory stream that keeps what a library hands over between its
// stop and its next start (one per library record).
class ExchangeStream {
 public:
  static constexpr size_t kInitialCapacity = 4096;
  // Capability word: read, write, seek.
  static constexpr uint32_t kCapabilities = 7;

  ExchangeStream() { m_Data.reserve(kInitialCapacity); }

  // Copies at most the bytes left; answers the count copied.
  size_t Read(void* out, size_t length);
  // Writes at the position, growing the content as needed.
  void Write(const void* data, size_t length);
  // Both fail (false, position unchanged) past the end.
  bool Seek(size_t position);
  bool Skip(size_t length);
  bool AtEnd() const { return m_Position >= m_Data.size(); }
  // Cuts the content at the given size, clamping the position.
  void Truncate(size_t size);
  void Rewind() { m_Position = 0; }
  // Checksums of the whole content, as the engine's streams give them: the
  // standard CRC-32 and the 64-bit CRC (CRC-64/WE).
  uint32_t Crc32() const;
  uint64_t Checksum64() const;
  size_t GetPosition() const { return m_Position; }
  size_t GetSize() const { return m_Data.size(); }
  const uint8_t* GetData() const { return m_Data.data(); }

 private:
  std::vector<uint8_t> m_Data;
  size_t m_Position = 0;
};

// What a native script library hands back when its module-table row
// creates its "<name>::Library" object. The row initialises it with the
// start mode and shuts it down with the stop mode; around that, the
// manager lets it restore and save its state through the exchange stream.
class NativeLibrary : public com::ModuleObject {
 public:
  // After the start, with the stream rewound; false fails the start.
  virtual bool Restore(ExchangeStream& stream) = 0;
  // Before the stop, with the stream emptied.
  virtual void Save(ExchangeStream& stream) = 0;
  // The model class of that name ("<library>::Universe", ...), or null.
  virtual NativeScriptModel* FindModel(const char* className) = 0;
};

// Build targets of the native library files (option "forceaitarget").
char NativeLibraryBuildLetter(int32_t target);
// True for a library name that may form a path: 1 to 63 characters of
// [A-Za-z0-9_].
bool IsValidNativeLibraryName(const char* name, size_t length);

class ScriptLibraryManager {
 public:
  static constexpr int32_t kNotRegistered = -2;
  static constexpr size_t kMaxNameLength = 63;

  struct LibraryRecord {
    int32_t mi32_Id = kNotRegistered;  // module-table row
    NativeLibrary* mp_Interface = nullptr;
    ExchangeStream m_Stream;
    std::string m_Name;
    int32_t mi32_BuildIndex = 0;
  };

  // The native folder is the given executable folder with "/AInative".
  explicit ScriptLibraryManager(const char* exeFolder);
  // Stops the libraries with the last stop mode.
  ~ScriptLibraryManager();

  // Registers the reflection classes of script data and reads
  // "AIFunctionsMapping.txt" from the executable's folder through the
  // script facade; false when the facade is absent or the file unreadable.
  bool LoadFunctionsMapping();
  // Finds the libraries of "AI_LibrariesList", registers each once under
  // its lower-case name in sorted order; answers the count registered.
  uint32_t LoadLibraries();
  // Start mode 1 for mode 0, 0 for modes 1 and 3, else 2. Answers whether
  // every library started; nothing happens once started.
  bool StartLibraries(uint32_t mode);
  // Answers whether every library stopped; nothing happens when not
  // started.
  bool StopLibraries(uint32_t mode);

  // The universe's native modifier: the model "<first name>::Universe" of
  // a started library over the data of the resource "AI_UniverseData"
  // names. Without either, or when the data does not load, there is none.
  bool CreateUniverse();
  void ReleaseUniverse();
  // The universe modifier's frame step, when there is one.
  void StepUniverse(float step);
  Modifier_AI* GetUniverse() const { return mp_Universe; }
  // The model class of that name in the started libraries, or null.
  NativeScriptModel* FindModel(const char* className) const;

  // A new native modifier of the localiser or text line model (named
  // below) with its instance, owned by the caller; null when the started
  // libraries have no such model or it makes no instance.
  Modifier_AI* CreateLocalizer();
  Modifier_AI* CreateTextLine();

  // The first name of the list with "::PlyxLocalizer" or "::TXDLine"
  // (at most 63 characters), kept once built; empty without a list.
  void GetLocalizerName(char* out, size_t size);
  void GetTextLineName(char* out, size_t size);

  // The manager made last and not yet deleted (native modifiers loaded
  // after the start bind through it), or null.
  static ScriptLibraryManager* Current();

  bool IsStarted() const { return mb_Started; }
  const std::string& GetNativeFolder() const { return m_NativeFolder; }
  size_t GetLibraryCount() const { return m_Records.size(); }
  const LibraryRecord* GetLibrary(size_t index) const {
    return index < m_Records.size() ? m_Records[index].get() : nullptr;
  }
  // The name of the last library, or null.
  const char* GetLastLibraryName() const;

 private:
  struct FoundLibrary {
    std::string m_Name;  // lower case
    std::string m_Path;  // as found (the file system keeps its case)
    int32_t mi32_BuildIndex;
  };
  bool FindLibrary(const std::string& listed, FoundLibrary* found) const;
  // Saves and unloads every library with an interface; false when one did
  // not unload.
  bool StopRecords();
  // Binds the native modifiers of the loaded worlds to the models of their
  // class names; modes 1 to 3 also make and start their instances.
  void BindWorldModifiers(uint32_t mode);
  void BuildUniverseName(std::string* stored, const char* suffix, char* out, size_t size);
  Modifier_AI* CreateNamedModifier(const char* className);

  std::string m_NativeFolder;
  std::string m_ExeFolder;
  std::vector<std::unique_ptr<LibraryRecord>> m_Records;
  std::string m_LocalizerName;
  std::string m_TextLineName;
  bool mb_Started = false;
  uint32_t mu32_StopMode = 0;
  Modifier_AI* mp_Universe = nullptr;
  std::string m_UniverseClass;
};

// The first name of "AI_LibrariesList" (up to the first ';'), trimmed, at
// most 63 characters; empty without a list.
std::string AILibraries_FirstName();

}  // namespace script
