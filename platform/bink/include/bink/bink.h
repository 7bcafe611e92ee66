#pragma once
// The video library the engine's players call, over our own container
// "ZVID" (zvid.h): frames stored raw as planar Y, cR and cB at half size and
// an optional A plane. Decoding copies a frame's planes into plane memory
// that the caller registers (two frame-buffer sets, used in turn), either at
// once (BinkDoFrame) or on one of eight background threads
// (BinkDoFrameAsync). Frame numbers are 1-based. The container carries no
// sound: sound calls are accepted and do nothing.
//
// Settings for the next open (IO, IO buffer size, sound tracks) belong to the
// calling thread: each player sets them right before its own open. The
// memory functions are process-wide (null restores malloc and free).
#include <cstdint>

namespace binkapi {

// Plane memory of one frame-buffer set entry. allocate is set by
// BinkGetFrameBuffersInfo for the planes the video needs; the caller fills
// memory and pitch before BinkRegisterFrameBuffers.
struct BinkPlane {
  int32_t allocate;
  void* memory;
  uint32_t pitch;
};

struct BinkPlaneSet {
  BinkPlane y;
  BinkPlane cr;
  BinkPlane cb;
  BinkPlane a;
};

inline constexpr int32_t kBinkMaxSets = 2;

struct BinkFrameBuffers {
  int32_t setCount;
  uint32_t lumaWidth;
  uint32_t lumaHeight;
  uint32_t chromaWidth;
  uint32_t chromaHeight;
  // Set holding the newest finished frame.
  uint32_t currentSet;
  BinkPlaneSet sets[kBinkMaxSets];
};

struct BinkState;

// What a player reads of an open video.
struct BinkHandle {
  uint32_t width;
  uint32_t height;
  uint32_t frames;
  // Frame the next decode produces (1-based).
  uint32_t frameNum;
  // Newest completely decoded frame (1-based, 0 before the first).
  uint32_t lastFrameNum;
  uint32_t frameRate;
  uint32_t frameRateDiv;
  // Set by a short or failed read; a frame that could not be read leaves
  // the planes as they were.
  int32_t readError;
  int32_t paused;
  // Non-zero while a background decode is outstanding.
  int32_t decoding;
  BinkFrameBuffers frameBuffers;
  BinkState* state;
};

// Open flag bits the layer reads; the others are accepted and ignored.
inline constexpr uint32_t kBinkOpenIOSize = 0x01000000;  // use the size of BinkSetIOSize

// A source of container bytes. Reads return the bytes read (short at the
// end of the source).
class BinkIOStream {
 public:
  virtual ~BinkIOStream() = default;
  virtual uint64_t Size() = 0;
  virtual uint32_t Read(uint64_t offset, void* destination, uint32_t length) = 0;
};

// What an IO open function fills: the stream the video is read through
// (owned by the handle from then on; deleted with BinkClose). bufferSize is
// the size set by BinkSetIOSize for this open, 0 for the default.
struct BinkIO {
  BinkIOStream* stream;
  uint32_t bufferSize;
};

// Opens the source named by the open's name argument; false refuses the open.
using BinkIOOpenFunction = bool (*)(BinkIO& io, const void* name, uint32_t flags);
using BinkAllocFunction = void* (*)(uint64_t size);
using BinkFreeFunction = void (*)(void* memory);
using BinkSoundOpenFunction = int32_t (*)(void* parameter);

void BinkSetMemory(BinkAllocFunction allocate, BinkFreeFunction release);
// The IO open function of the next open on this thread (null: the name is a
// file path).
void BinkSetIO(BinkIOOpenFunction open);
void BinkSetIOSize(uint32_t size);
void BinkSetSoundTrack(uint32_t trackCount, const uint32_t* tracks);
// The sound output: accepted and remembered; the container has no sound.
int32_t BinkSetSoundSystem(BinkSoundOpenFunction open, void* parameter);
int32_t BinkOpenXAudio2(void* parameter);
void BinkSetSpeakerVolumes(BinkHandle* handle, uint32_t track, const uint32_t* speakers, const int32_t* volumes,
                           uint32_t count);

// Null when the source cannot be opened or is not a valid container.
BinkHandle* BinkOpen(const void* name, uint32_t flags);
void BinkClose(BinkHandle* handle);

void BinkGetFrameBuffersInfo(BinkHandle* handle, BinkFrameBuffers* buffers);
void BinkRegisterFrameBuffers(BinkHandle* handle, const BinkFrameBuffers* buffers);

// Background threads 0 to 7. Starting a running thread succeeds.
bool BinkStartAsyncThread(int32_t thread, const void* parameter);
bool BinkRequestStopAsyncThread(int32_t thread);
bool BinkWaitStopAsyncThread(int32_t thread);

// Decodes the current frame into the next frame-buffer set.
int32_t BinkDoFrame(BinkHandle* handle);
// Starts that decode on a started background thread (the second thread
// number is accepted; one thread does the work). 1 when started.
int32_t BinkDoFrameAsync(BinkHandle* handle, uint32_t thread, uint32_t secondThread);
// Waits up to that many milliseconds (-1: without limit) for the background
// decode; true when none is outstanding any more.
bool BinkDoFrameAsyncWait(BinkHandle* handle, int32_t milliseconds);

// Moves to the next frame; after the last, to frame 1 when the video will
// loop, else it stays on the last.
void BinkNextFrame(BinkHandle* handle);
// Frame 1-based, clamped; flag 1 lands on the nearest key frame at or before it.
void BinkGoto(BinkHandle* handle, uint32_t frame, int32_t flags);
// True while it is too early to show the next frame.
int32_t BinkWait(BinkHandle* handle);
// True when playback is more than one frame late.
int32_t BinkShouldSkip(BinkHandle* handle);
void BinkSetWillLoop(BinkHandle* handle, int32_t loop);
int32_t BinkPause(BinkHandle* handle, int32_t pause);

// Converts the newest decoded frame to 32-bit pixels (B, G, R, A in memory)
// into a caller's buffer of that pitch and height.
int32_t BinkCopyToBuffer(BinkHandle* handle, void* destination, int32_t pitch, uint32_t height, uint32_t x,
                         uint32_t y, uint32_t flags);

}  // namespace binkapi
