#pragma once
// A load into a script object that waits for a permission answer: the
// record holds the request (with its target) and the request's movie
// context until it is answered, then continues or drops the load and
// releases everything it held.
#include <cstdint>

namespace plyx {

class PlayerCore;
struct LoadRequest;
struct MovieContext;

class PermissionRecord {
 public:
  // A record that takes the request over; null when out of memory (the
  // request then stays the caller's).
  static PermissionRecord* Create(PlayerCore* player, LoadRequest* request);
  // With the answer (1 granted) the player continues the load, unless it
  // is being destroyed; then the record, its request and its context
  // reference are released.
  void Answer(int32_t answer);

  LoadRequest* Request() const { return request_; }
  MovieContext* Context() const { return context_; }

 private:
  PermissionRecord() = default;
  PlayerCore* player_ = nullptr;
  MovieContext* context_ = nullptr;  // counted
  LoadRequest* request_ = nullptr;
};

}  // namespace plyx
