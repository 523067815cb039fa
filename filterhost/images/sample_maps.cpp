#include "sample_maps.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "convert/convert_tile.h"
#include "row_ranges.h"

namespace {

// A document sample as its bits: a byte, a 16-bit sample or a float's bits,
// so that equality is exact at every depth.
uint32_t DocumentBits(const DocumentPixels& image, size_t i) {
  switch (image.depth) {
    case 8: return image.pixels[i];
    case 16: {
      uint16_t v;
      std::memcpy(&v, &image.pixels[2 * i], 2);
      return v;
    }
  }
  uint32_t v;
  std::memcpy(&v, &image.pixels[4 * i], 4);
  return v;
}

void StoreDocumentBits(uint8_t* pixels, int32_t depth, size_t i, uint32_t bits) {
  switch (depth) {
    case 8: pixels[i] = static_cast<uint8_t>(bits); return;
    case 16: {
      uint16_t v = static_cast<uint16_t>(bits);
      std::memcpy(&pixels[2 * i], &v, 2);
      return;
    }
  }
  std::memcpy(&pixels[4 * i], &bits, 4);
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}
float BitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// round(f * maxval) with halves up, f clamped to 0..1 first; NaN gives 0.
uint32_t QuantiseFloat(float f, uint32_t maxval, uint64_t* clipped) {
  if (!(f >= 0.0f && f <= 1.0f)) {
    ++*clipped;
    return f > 1.0f ? maxval : 0;
  }
  return static_cast<uint32_t>(std::floor(static_cast<double>(f) * maxval + 0.5));
}

// round(v * to / from) with halves up.
uint32_t Rescale(uint32_t v, uint32_t from, uint32_t to) {
  return static_cast<uint32_t>((uint64_t{v} * 2 * to + from) / (uint64_t{2} * from));
}

uint32_t DocumentFromInteger(uint32_t v, uint32_t maxval, int32_t depth) {
  switch (depth) {
    case 8: return FileToHostByte(v, maxval);
    case 16: return FileToHostSample(v, maxval);
  }
  return FloatBits(static_cast<float>(v) / static_cast<float>(maxval));
}

uint32_t DocumentFromFloat(float f, int32_t depth) {
  uint64_t ignored = 0;
  switch (depth) {
    case 8: return QuantiseFloat(f, 255, &ignored);
    case 16: return QuantiseFloat(f, 32768, &ignored);
  }
  return FloatBits(f);
}


// One output sample, integer (`code`) or float (`value`).
struct OutputSample {
  uint32_t code = 0;
  float value = 0;
};

OutputSample FromDocument(uint32_t bits, int32_t depth, uint32_t maxval, uint64_t* clipped) {
  OutputSample out;
  const uint32_t full = depth == 8 ? 255 : 32768;
  if (depth == 32) {
    if (maxval == 0) out.value = BitsFloat(bits);
    else out.code = QuantiseFloat(BitsFloat(bits), maxval, clipped);
  } else {
    uint32_t s = bits > full ? full : bits;
    if (maxval == 0) out.value = static_cast<float>(s) / static_cast<float>(full);
    else out.code = Rescale(s, full, maxval);
  }
  return out;
}

OutputSample FromOriginal(const FileSamples& original, size_t i, uint32_t maxval, uint64_t* clipped) {
  OutputSample out;
  if (original.maxval == 0) {
    if (maxval == 0) out.value = original.floats[i];
    else out.code = QuantiseFloat(original.floats[i], maxval, clipped);
  } else {
    uint32_t v = original.integers[i];
    if (maxval == 0) out.value = static_cast<float>(v) / static_cast<float>(original.maxval);
    else out.code = maxval == original.maxval ? v : Rescale(v, original.maxval, maxval);
  }
  return out;
}

bool HasAlpha(int32_t planes) { return planes == 2 || planes == 4; }

// A file sample as a fraction of full scale, its colour made straight where
// the file's is premultiplied: c / a where the pixel's alpha (its last
// plane) is above 0, else as it is. Floats in single precision, as the file
// holds them; integer codes as v / a, which is (v / maxval) / (a / maxval).
float StraightFraction(const FileSamples& s, size_t i) {
  const size_t alphaAt = i - i % s.planes + s.planes - 1;
  if (s.maxval == 0) {
    const float a = s.floats[alphaAt];
    return s.premultiplied && i != alphaAt && a > 0.0f ? s.floats[i] / a : s.floats[i];
  }
  const uint32_t a = s.integers[alphaAt];
  const bool divide = s.premultiplied && i != alphaAt && a != 0;
  return static_cast<float>(s.integers[i]) / static_cast<float>(divide ? a : s.maxval);
}

// The document sample file sample i maps to: `table` is the file's
// DocumentSampleTable for integers. An opaque or transparent pixel's codes
// keep the table's exact rounding.
uint32_t DocumentSampleAt(const FileSamples& s, size_t i, int32_t depth, const std::vector<uint32_t>& table) {
  if (s.maxval == 0)
    return DocumentFromFloat(s.premultiplied && HasAlpha(s.planes) ? StraightFraction(s, i) : s.floats[i], depth);
  if (s.premultiplied && HasAlpha(s.planes)) {
    const uint32_t a = s.integers[i - i % s.planes + s.planes - 1];
    if (a != 0 && a != s.maxval) return DocumentFromFloat(StraightFraction(s, i), depth);
  }
  return table[s.integers[i]];
}

// A straight colour fraction as the output holds it.
OutputSample FromFraction(float f, uint32_t maxval, uint64_t* clipped) {
  OutputSample out;
  if (maxval == 0) out.value = f;
  else out.code = QuantiseFloat(f, maxval, clipped);
  return out;
}

// A document sample as a fraction of full scale.
float DocumentFraction(uint32_t bits, int32_t depth) {
  if (depth == 32) return BitsFloat(bits);
  const uint32_t full = depth == 8 ? 255 : 32768;
  return static_cast<float>(bits > full ? full : bits) / static_cast<float>(full);
}

float OutputFraction(const OutputSample& s, uint32_t maxval) {
  return maxval == 0 ? s.value : static_cast<float>(s.code) / static_cast<float>(maxval);
}

// ForEachOutputRow where each sample stands alone (no colour through alpha)
// and the file's samples, if any, are integers: what each document sample
// and each file code becomes is worked out once, and a sample is then a
// comparison and a lookup. Nothing here clips; a float document's samples
// go out as they are.
void ForEachTabledRow(const DocumentPixels& document, const FileSamples* original,
                      const std::vector<uint32_t>& untouched, uint32_t maxval, OutputCounts* counts, unsigned threads,
                      size_t top, size_t bottom, const OutputRowTaker& take) {
  const int32_t depth = document.depth;
  const size_t row = static_cast<size_t>(document.width) * document.planes;
  uint64_t ignored = 0;
  std::vector<uint16_t> documentCodes, fileCodes;
  std::vector<float> documentValues, fileValues;
  if (depth != 32) {
    const uint32_t highest = depth == 8 ? 255 : 65535;
    for (uint32_t bits = 0; bits <= highest; ++bits) {
      const OutputSample s = FromDocument(bits, depth, maxval, &ignored);
      if (maxval != 0) documentCodes.push_back(static_cast<uint16_t>(s.code));
      else documentValues.push_back(s.value);
    }
    for (uint32_t v = 0; original != nullptr && v <= original->maxval; ++v) {
      if (maxval == 0) fileValues.push_back(static_cast<float>(v) / static_cast<float>(original->maxval));
      else
        fileCodes.push_back(static_cast<uint16_t>(maxval == original->maxval ? v : Rescale(v, original->maxval, maxval)));
    }
  }
  std::mutex countsLock;
  ForEachRowRange(bottom - top, row, threads, [&](size_t begin, size_t end) {
    std::vector<uint16_t> integers(maxval != 0 ? row : 0);
    std::vector<float> floats(maxval == 0 ? row : 0);
    uint64_t nonFinite = 0;
    for (size_t y = top + begin; y < top + end; ++y) {
      const size_t first = y * row;
      const uint16_t* file = original != nullptr ? &original->integers[first] : nullptr;
      if (depth == 32) {
        // A file sample left alone is finite, and its float is the document's.
        for (size_t x = 0; x < row; ++x) {
          const float f = BitsFloat(DocumentBits(document, first + x));
          floats[x] = f;
          nonFinite += std::isfinite(f) ? 0 : 1;
        }
      } else {
        for (size_t x = 0; x < row; ++x) {
          const uint32_t bits = DocumentBits(document, first + x);
          const bool same = file != nullptr && untouched[file[x]] == bits;
          if (maxval != 0) integers[x] = same ? fileCodes[file[x]] : documentCodes[bits];
          else floats[x] = same ? fileValues[file[x]] : documentValues[bits];
        }
      }
      take(y, integers.data(), floats.data());
    }
    std::lock_guard<std::mutex> hold(countsLock);
    counts->nonFinite += nonFinite;
  });
}

}  // namespace

uint16_t FileToHostSample(uint32_t value, uint32_t maxval) {
  if (maxval == 0) return 0;
  return static_cast<uint16_t>((uint64_t{value} * 65536 + maxval) / (uint64_t{2} * maxval));
}

uint16_t HostToFileSample(uint32_t sample) {
  if (sample > 32768) sample = 32768;
  return static_cast<uint16_t>((uint64_t{sample} * 131070 + 32768) >> 16);
}

uint8_t FileToHostByte(uint32_t value, uint32_t maxval) {
  if (maxval == 0) return 0;
  return static_cast<uint8_t>((uint64_t{value} * 510 + maxval) / (uint64_t{2} * maxval));
}

// At most 65536 entries cost less than a division a sample.
std::vector<uint32_t> DocumentSampleTable(uint32_t maxval, int32_t depth) {
  std::vector<uint32_t> table(maxval + 1);
  for (uint32_t v = 0; v <= maxval; ++v) table[v] = DocumentFromInteger(v, maxval, depth);
  return table;
}

uint32_t DocumentSampleOfFloat(float f, int32_t depth) { return DocumentFromFloat(f, depth); }

DocumentPixels PixelsOf(const HostImage& image) {
  DocumentPixels view;
  view.width = image.width;
  view.height = image.height;
  view.depth = image.depth;
  view.planes = image.planes;
  view.pixels = image.pixels.data();
  return view;
}

void StoreDocument(const FileSamples& samples, int32_t depth, uint8_t* pixels, unsigned threads) {
  StoreDocumentRows(samples, depth, pixels, 0, static_cast<size_t>(samples.height), threads);
}

void StoreDocumentRows(const FileSamples& samples, int32_t depth, uint8_t* pixels, size_t top, size_t bottom,
                       unsigned threads) {
  const size_t row = static_cast<size_t>(samples.width) * samples.planes;
  if (bottom <= top) return;
  const std::vector<uint32_t> table =
      samples.maxval != 0 ? DocumentSampleTable(samples.maxval, depth) : std::vector<uint32_t>();
  if (samples.premultiplied && HasAlpha(samples.planes)) {
    ForEachRowRange(bottom - top, row, threads, [&](size_t begin, size_t end) {
      for (size_t i = (top + begin) * row; i < (top + end) * row; ++i)
        StoreDocumentBits(pixels, depth, i, DocumentSampleAt(samples, i, depth, table));
    });
  } else if (samples.maxval == 0) {
    ForEachRowRange(bottom - top, row, threads, [&](size_t begin, size_t end) {
      for (size_t i = (top + begin) * row; i < (top + end) * row; ++i)
        StoreDocumentBits(pixels, depth, i, DocumentFromFloat(samples.floats[i], depth));
    });
  } else {
    ForEachRowRange(bottom - top, row, threads, [&](size_t begin, size_t end) {
      for (size_t i = (top + begin) * row; i < (top + end) * row; ++i)
        StoreDocumentBits(pixels, depth, i, table[samples.integers[i]]);
    });
  }
}

HostImage DocumentFromSamples(const FileSamples& samples, int32_t depth, unsigned threads) {
  HostImage image = MakeImage(samples.width, samples.height, depth, samples.planes);
  StoreDocument(samples, depth, image.pixels.data(), threads);
  return image;
}

FileSamples SamplesForOutput(const HostImage& document, const FileSamples* original, uint32_t maxval,
                             bool premultiply, OutputCounts* counts, unsigned threads) {
  return SamplesForOutput(PixelsOf(document), original, maxval, premultiply, counts, threads);
}

void ForEachOutputRow(const DocumentPixels& document, const FileSamples* original, uint32_t maxval,
                      bool premultiply, OutputCounts* counts, unsigned threads, const OutputRowTaker& take) {
  ForEachOutputRow(document, original, maxval, premultiply, counts, threads, 0, static_cast<size_t>(document.height),
                   take);
}

void ForEachOutputRow(const DocumentPixels& document, const FileSamples* original, uint32_t maxval,
                      bool premultiply, OutputCounts* counts, unsigned threads, size_t top, size_t bottom,
                      const OutputRowTaker& take) {
  if (original != nullptr && (original->width != document.width || original->height != document.height ||
                              original->planes != document.planes))
    original = nullptr;
  const bool fromPremultiplied = original != nullptr && original->premultiplied;
  const int32_t planes = document.planes;
  premultiply = premultiply && HasAlpha(planes);
  // Pixel by pixel where colour goes through alpha on its way; the file's
  // own samples go back as they are only where both hold colour alike.
  const bool throughAlpha = HasAlpha(planes) && (premultiply || fromPremultiplied);
  const bool alike = premultiply == fromPremultiplied;
  std::vector<uint32_t> untouched;
  if (original != nullptr && original->maxval != 0) untouched = DocumentSampleTable(original->maxval, document.depth);
  if (!throughAlpha && (original == nullptr || original->maxval != 0) && (document.depth != 32 || maxval == 0)) {
    ForEachTabledRow(document, original, untouched, maxval, counts, threads, top, bottom, take);
    return;
  }
  const size_t row = static_cast<size_t>(document.width) * planes;
  std::mutex countsLock;
  ForEachRowRange(bottom - top, row, threads, [&](size_t begin, size_t end) {
    begin += top;
    end += top;
    OutputCounts range;
    uint64_t notClipped = 0;
    // One row at a time, so that what is mapped is still in cache when taken.
    std::vector<uint16_t> integers(maxval != 0 ? row : 0);
    std::vector<float> floats(maxval == 0 ? row : 0);
    // Whether the filter left sample i alone, and whether it made it NaN
    // or infinite: that is said as such, not counted as clipped.
    struct Look {
      uint32_t bits;
      bool same, made;
    };
    auto look = [&](size_t i) {
      Look l{DocumentBits(document, i), false, false};
      bool wasFinite = true;
      if (original != nullptr) {
        const uint32_t before = DocumentSampleAt(*original, i, document.depth, untouched);
        l.same = before == l.bits;
        wasFinite = document.depth != 32 || std::isfinite(BitsFloat(before));
      }
      l.made = !l.same && document.depth == 32 && wasFinite && !std::isfinite(BitsFloat(l.bits));
      range.nonFinite += l.made ? 1 : 0;
      return l;
    };
    auto plain = [&](size_t i, const Look& l) {
      return l.same ? FromOriginal(*original, i, maxval, &range.clipped)
                    : FromDocument(l.bits, document.depth, maxval, l.made ? &notClipped : &range.clipped);
    };
    auto store = [&](size_t x, const OutputSample& s) {
      if (maxval == 0) floats[x] = s.value;
      else integers[x] = static_cast<uint16_t>(s.code);
    };
    for (size_t y = begin; y < end; ++y) {
      const size_t first = y * row;
      if (!throughAlpha) {
        for (size_t x = 0; x < row; ++x) store(x, plain(first + x, look(first + x)));
        take(y, integers.data(), floats.data());
        continue;
      }
      for (size_t x = 0; x < row; x += planes) {
        // Alpha first: colour is premultiplied by what is written beside it.
        const size_t alphaX = x + planes - 1;
        const OutputSample alpha = plain(first + alphaX, look(first + alphaX));
        store(alphaX, alpha);
        const float a = OutputFraction(alpha, maxval);
        for (size_t c = x; c < alphaX; ++c) {
          const size_t i = first + c;
          const Look l = look(i);
          if (l.same && alike) {
            store(c, plain(i, l));
            continue;
          }
          float f = l.same ? StraightFraction(*original, i) : DocumentFraction(l.bits, document.depth);
          if (premultiply) f *= a;
          store(c, FromFraction(f, maxval, l.made ? &notClipped : &range.clipped));
        }
      }
      take(y, integers.data(), floats.data());
    }
    std::lock_guard<std::mutex> hold(countsLock);
    counts->clipped += range.clipped;
    counts->nonFinite += range.nonFinite;
  });
}

FileSamples SamplesForOutput(const DocumentPixels& document, const FileSamples* original, uint32_t maxval,
                             bool premultiply, OutputCounts* counts, unsigned threads) {
  FileSamples out;
  out.width = document.width;
  out.height = document.height;
  out.planes = document.planes;
  out.maxval = maxval;
  out.premultiplied = premultiply && HasAlpha(document.planes);
  const size_t count = out.Count();
  if (out.maxval == 0) out.floats.resize(count);
  else out.integers.resize(count);
  const size_t row = static_cast<size_t>(out.width) * out.planes;
  ForEachOutputRow(document, original, maxval, premultiply, counts, threads,
                   [&](size_t y, const uint16_t* integers, const float* floats) {
                     if (maxval == 0) std::memcpy(&out.floats[y * row], floats, row * sizeof(float));
                     else std::memcpy(&out.integers[y * row], integers, row * sizeof(uint16_t));
                   });
  return out;
}

bool OutputNeedsOriginal(const FileSamples& original, int32_t depth, uint32_t maxval) {
  if (original.maxval == 0 || depth != 32 || maxval != 0 || HasAlpha(original.planes)) return true;
  // FromOriginal's float of each code is the document's own.
  const std::vector<uint32_t> table = DocumentSampleTable(original.maxval, depth);
  for (uint32_t v = 0; v <= original.maxval; ++v) {
    const float fromFile = static_cast<float>(v) / static_cast<float>(original.maxval);
    if (BitsFloat(table[v]) != fromFile && !(std::isnan(fromFile) && std::isnan(BitsFloat(table[v])))) return true;
  }
  return false;
}

uint64_t ClippedToRange(const FileSamples& before, const DocumentPixels& after, VRect rect, long long black,
                        long long white) {
  const bool wide = after.depth == 16;
  const float scale = wide ? kCodeScale16 : kCodeScale8;
  const uint32_t full = wide ? 32768 : 255;
  const int32_t colour = after.planes >= 3 ? 3 : 1;
  const std::vector<uint32_t> table =
      before.maxval != 0 ? DocumentSampleTable(before.maxval, after.depth) : std::vector<uint32_t>();
  std::mutex lock;
  uint64_t clipped = 0;
  const size_t rows = static_cast<size_t>(std::max(rect.bottom - rect.top, 0));
  const size_t columns = static_cast<size_t>(std::max(rect.right - rect.left, 0));
  // Above white (bit 1) or below black (bit 2): for an integer file, each
  // code's judgement once.
  auto beyondOf = [&](uint32_t s) {
    const float code = static_cast<float>(s) * scale;
    return static_cast<uint8_t>((code > static_cast<float>(white) ? 1 : 0) |
                                (code < static_cast<float>(black) ? 2 : 0));
  };
  const bool byCode = before.maxval != 0 && !(before.premultiplied && HasAlpha(before.planes));
  std::vector<uint8_t> beyond(byCode ? table.size() : 0);
  for (size_t v = 0; v < beyond.size(); ++v) beyond[v] = beyondOf(table[v]);
  ForEachRowRange(rows, columns * colour, 0, [&](size_t begin, size_t end) {
    uint64_t count = 0;
    for (size_t y = rect.top + begin; y < rect.top + end; ++y) {
      for (size_t x = rect.left; x < static_cast<size_t>(rect.right); ++x) {
        for (int32_t c = 0; c < colour; ++c) {
          const size_t i = (y * after.width + x) * after.planes + c;
          const uint8_t b =
              byCode ? beyond[before.integers[i]] : beyondOf(DocumentSampleAt(before, i, after.depth, table));
          const uint32_t t = DocumentBits(after, i);
          if ((t == full && (b & 1) != 0) || (t == 0 && (b & 2) != 0)) ++count;
        }
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    clipped += count;
  });
  return clipped;
}
