#pragma once
// The objects the embedding's host services make for the game's script
// classes: a video played inside a clip and a data provider serving
// records to a movie. The script classes own none of the host's work;
// they only forward their methods.
#include <cstdint>

namespace plyx {

class ArrayHandle;
class NativeScriptObject;
class ObjectHandle;
class PlyxValueHandle;

// What a script asked of a new video.
struct PlyxVideoDescriptor {
  const char16_t* id = nullptr;
  uint8_t autoStart = 0;
  uint8_t preloadVideo = 0;
  int32_t startPos = 0;
  int32_t stopPos = 0;
  int32_t repeat = 0;
};

class PlyxVideo {
 public:
  virtual ~PlyxVideo() = default;
  virtual void Initialise() = 0;
  virtual void Play(double first, double second) = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void Resume() = 0;
  virtual void Seek(double position) = 0;
  // Moves the video on by the player's frame time.
  virtual void Advance(double seconds) = 0;
  virtual void GetDimensions(uint32_t* width, uint32_t* height) = 0;
  virtual uint32_t GetDuration() = 0;
  virtual uint32_t GetPosition() = 0;

  // The script object's native part that drives the video (the host
  // reaches the stored callbacks through it); null once it is gone.
  NativeScriptObject* Player() const { return player_; }
  void SetPlayer(NativeScriptObject* player) { player_ = player; }

 private:
  NativeScriptObject* player_ = nullptr;
};

// The answer to a page request: status 1 and 2 are the host's, anything
// else reads as 0. data holds a new empty array the host may fill.
struct PlyxDataRequest {
  int32_t status = 0;
  ArrayHandle* data = nullptr;
};

// Records reach the host as object handles, field lists as array handles
// (plyx/host/objecthandle.h); a filter may be any value.
class PlyxDataProvider {
 public:
  virtual ~PlyxDataProvider() = default;
  virtual int32_t GetLength() = 0;
  virtual void RequestFields(PlyxDataRequest* result, int32_t start, int32_t count, const ArrayHandle& fields) = 0;
  virtual void RequestRange(PlyxDataRequest* result, int32_t start, int32_t count) = 0;
  virtual void RequestFrom(PlyxDataRequest* result, int32_t start) = 0;
  virtual int32_t InsertAt(int32_t index, const ObjectHandle& record) = 0;
  virtual int32_t Replace(int32_t index, const ObjectHandle& record) = 0;
  virtual bool Remove(int32_t index) = 0;
  virtual bool SetFilter(PlyxValueHandle* filter) = 0;
};

}  // namespace plyx
