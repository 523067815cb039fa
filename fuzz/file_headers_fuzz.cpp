// The readers of a file's first bytes that run before anything is
// allocated for it: the DPX and Cineon header checks, the place of a 10-bit
// RGBA DPX's lone alpha words, and our netpbm and PFM decoders. The file's
// size is the input's own, or the size its first byte picks, so that headers
// are tried against files both shorter and longer than they claim.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "film_headers.h"
#include "fuzz_check.h"
#include "netpbm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string head = bytes.substr(0, kFilmHeaderBytes);
  const uint64_t sizes[] = {size, size == 0 ? 0 : static_cast<uint64_t>(data[0]) << (data[0] % 40)};
  for (uint64_t fileSize : sizes) {
    std::string message;
    if (!CheckFilmHeader(head, fileSize, &message)) {
      CHECK(!message.empty() && message.find('\n') == std::string::npos, "a refusal is one line: %s", message.c_str());
      CHECK(message.rfind("truncated: ", 0) == 0 || message.rfind("not a valid ", 0) == 0, "%s", message.c_str());
    }
  }
  LoneAlphas lone;
  if (FindLoneAlphas(head, &lone)) CHECK(lone.rowBytes >= 4 && (lone.shift == 20 || lone.shift == 22), "lone alphas");

  FileSamples samples;
  std::string message;
  if (DecodeSamples(bytes, &samples, &message)) {
    CHECK(samples.width > 0 && samples.height > 0 && samples.planes >= 1 && samples.planes <= 4, "a decoded shape");
    CHECK((samples.maxval == 0 ? samples.floats.size() : samples.integers.size()) == samples.Count(),
          "every sample decoded");
    for (uint16_t v : samples.integers) CHECK(v <= samples.maxval, "a sample above maxval %u", samples.maxval);
  } else {
    CHECK(!message.empty(), "a refusal gives its reason");
  }
  // Read straight from the bytes, as a large file is.
  FileSamples wide;
  const bool read = ReadWideSamples(head.substr(0, 1 << 16), size, [&](uint64_t offset, void* to, size_t n) {
    if (offset > size || n > size - offset) return false;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
              bytes.begin() + static_cast<std::ptrdiff_t>(offset + n), static_cast<char*>(to));
    return true;
  }, &wide);
  if (read) CHECK(wide.Count() == (wide.maxval == 0 ? wide.floats.size() : wide.integers.size()), "wide samples");
  return 0;
}
