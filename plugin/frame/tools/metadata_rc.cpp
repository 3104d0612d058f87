// Writes the resource script that embeds the metadata into the Windows library: one raw-data
// resource (type 10, id 1) given as little-endian 16-bit words.
#include <cstdio>

#include "plugin/frame/metadata.h"

int main() {
  static_assert(as::kMetadataSize % 2 == 0);
  std::printf("1 10\nBEGIN\n");
  for (size_t i = 0; i < as::kMetadataSize; i += 2) {
    const unsigned word = as::kMetadata[i] | (as::kMetadata[i + 1] << 8);
    std::printf("  0x%04x%s\n", word, i + 2 < as::kMetadataSize ? "," : "");
  }
  std::printf("END\n");
  return 0;
}
