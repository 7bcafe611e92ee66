#pragma once
// Controls of the Steam stand-in for tests that play a machine with a
// Steam client. Without them the stand-in has no client at all.
#include <cstdint>

namespace steam::standin {

// Installs or removes a client. Reset also forgets achievements, queued
// callbacks and counters, and leaves no client.
void Reset();
void SetClientInstalled(bool installed);
// Closes or restarts a client that was started.
void SetClientRunning(bool running);
// Declares an achievement of the game, locked or unlocked.
void DefineAchievement(const char* name, bool achieved);
bool IsAchieved(const char* name);
// Queues a callback for the next SteamAPI_RunCallbacks (at most 64 bytes
// of data are kept).
void PostCallback(int id, const void* data, uint32_t size);
// Number of StoreStats calls that reached the client.
uint32_t GetStoreCount();
uint32_t GetRegisteredCount();

}  // namespace steam::standin
