#pragma once
// Image files of captured frames: PNG through libpng, 8 bits per channel;
// and, read only, the X window dumps of a presented window (XWD, as the X
// window system's dump tool writes them).
// Pixels are in the memory order of D3DFMT_A8R8G8B8 / X8R8G8B8 (B, G, R, A
// bytes), rows top to bottom.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3d9 {

// Writes width x height pixels (pitch bytes apart) as an RGB PNG; the
// fourth byte is left out. False with the reason in *error (when given)
// when the file cannot be written or the size is zero or too large.
bool WritePngFile(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t pitch,
                  std::string* error);

// Reads a PNG of at most maxWidth x maxHeight pixels into B, G, R, A bytes
// (alpha 255 when the file has none), rows packed. False with the reason
// when the file is missing, damaged, too large or of a kind not read.
bool ReadPngFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                 uint32_t* width, uint32_t* height, std::string* error);

// Reads an X window dump of at most maxWidth x maxHeight pixels (a
// true-colour Z pixmap of 24 or 32 bits per pixel, either byte order) into
// B, G, R, A bytes (alpha 255), rows packed. False with the reason when the
// file is missing, damaged, too large or of a kind not read.
bool ReadXwdFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                 uint32_t* width, uint32_t* height, std::string* error);

// A PNG or an X window dump, told apart by the PNG signature.
bool ReadFrameImageFile(const char* path, uint32_t maxWidth, uint32_t maxHeight, std::vector<uint8_t>* pixels,
                        uint32_t* width, uint32_t* height, std::string* error);

}  // namespace d3d9
