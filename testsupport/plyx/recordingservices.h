#pragma once
// Host services for the player's tests that make videos and data
// providers and log what the script classes ask of them, one text line
// per call ("video play 1.5 2", "provider range 3 4", ...). Providers
// read what they are given through the handles (a field list's length, a
// record's "id") and answer a request with one record {id: start}.
#include <cstdint>
#include <string>
#include <vector>

#include "plyx/host/runtime/hostobjects.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/runtime/plyxlib.h"

namespace plyx::testsupport {

class RecordingServices final : public PlyxHostServices {
 public:
  class Video final : public PlyxVideo {
   public:
    explicit Video(RecordingServices* log) : log_(log) {}
    void Initialise() override;
    void Play(double first, double second) override;
    void Pause() override;
    void Stop() override;
    void Resume() override;
    void Seek(double position) override;
    void Advance(double seconds) override;
    void GetDimensions(uint32_t* width, uint32_t* height) override;
    uint32_t GetDuration() override;
    uint32_t GetPosition() override;

   private:
    RecordingServices* log_;
  };
  class Provider final : public PlyxDataProvider {
   public:
    explicit Provider(RecordingServices* log) : log_(log) {}
    int32_t GetLength() override;
    void RequestFields(PlyxDataRequest* result, int32_t start, int32_t count, const ArrayHandle& fields) override;
    void RequestRange(PlyxDataRequest* result, int32_t start, int32_t count) override;
    void RequestFrom(PlyxDataRequest* result, int32_t start) override;
    int32_t InsertAt(int32_t index, const ObjectHandle& record) override;
    int32_t Replace(int32_t index, const ObjectHandle& record) override;
    bool Remove(int32_t index) override;
    bool SetFilter(PlyxValueHandle* filter) override;

   private:
    RecordingServices* log_;
  };

  // Resource loaders (a video's preload): each keeps its URL and completes
  // at once with the bytes "clip".
  PlyxLoader* CreateResourceLoader() override;
  void ReleaseResourceLoader(PlyxLoader* loader) override;
  std::vector<std::u16string> resourceUrls;
  int32_t liveLoaders = 0;

  // Makes a video unless refuseVideos; the descriptor and the preload's
  // loader are kept.
  PlyxVideo* CreateVideo(PlyxPlayerOwner* player, const PlyxVideoDescriptor& video, PlyxLoader* preload) override;
  void DestroyVideo(PlyxVideo* video) override;
  // Makes a provider for any name but "none".
  PlyxDataProvider* CreateDataProvider(PlyxPlayerOwner* player, const char16_t* name) override;
  void DestroyDataProvider(PlyxDataProvider* provider) override;

  struct VideoRequest {
    std::u16string id;
    PlyxVideoDescriptor descriptor;
    PlyxLoader* preload = nullptr;
  };
  std::vector<VideoRequest> videos;
  std::vector<std::u16string> providers;
  std::vector<std::string> calls;
  // What the host answers.
  int32_t length = 7;
  int32_t status = 1;
  int32_t editResult = 3;
  bool answer = true;
  uint32_t width = 640, height = 360, duration = 9000, position = 1200;
  bool refuseVideos = false;
  int32_t live = 0;

 private:
  void Log(std::string line) { calls.push_back(std::move(line)); }
};

}  // namespace plyx::testsupport
