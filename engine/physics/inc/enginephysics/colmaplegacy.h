#pragma once
// Collision maps of versions 4 to 26 carry a navigation block (a box tree,
// navigation units with grids, items, nodes and links, a zone list and in
// version 24 a row table) that nothing uses any more. The walker steps
// over it exactly, so the fields behind it are found, and builds nothing:
// every count is checked against the bytes left before it is followed and
// no index from the block is ever used.
#include <cstdint>

class StreamReader;

namespace physics {

// True when the block of a colmap of the version stands in the reader's
// stream before `end` (an absolute position) and the stream is now behind
// it; false for a block that claims more than the bytes left (the stream
// position is then unspecified). Versions without a block read nothing.
bool SkipLegacyNavData(StreamReader& reader, uint32_t version, uint32_t end);

}  // namespace physics
