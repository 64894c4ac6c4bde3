#pragma once
// Lossless re-coding of a JPEG with Huffman tables made for its own data.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::xf {

// Re-writes a sequential Huffman-coded JPEG with optimal Huffman tables:
// the same coefficients, quantization tables, frame type and APPn/COM
// segments (copied as they are), usually fewer bytes. False for progressive
// or arithmetic-coded data and on any error or warning of the library.
bool OptimizeHuffmanCoding(const uint8_t* jpeg, size_t size, std::vector<unsigned char>& out);

}  // namespace quill::xf
