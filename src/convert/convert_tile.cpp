#include "convert/convert_tile.h"

#include <cfloat>
#include <cstring>
#include <limits>
#include <new>

#include "convert/curve_math.h"

// Every result is meant to the bit: each step rounds on its own, in single or
// double precision as written. Refuse to build where the compiler would
// re-associate, keep excess precision, or work on the x87 stack.
#if defined(__FAST_MATH__) || FLT_EVAL_METHOD != 0 || (defined(__GNUC__) && !defined(__SSE2_MATH__))
#error "the transfer curve needs strict IEEE single and double arithmetic on SSE2"
#endif

namespace {

// One code value is 0.002 printing density and the film's gamma is 0.6,
// so a code value is k = 0.002 / 0.6 decades of exposure (the single
// nearest; widened, 0.0033333334140479565, it is also the divisor).
constexpr float kDensityStep = 0.00333333341f;
constexpr double kDensityStepWide = kDensityStep;

// Full scale of each depth is code value 1023 (the read scales are in the header).
constexpr float kLinearScale16 = 3.05175781e-05f;  // 1 / 32768, exact
constexpr float kOutputScale8 = 0.249266863f;    // 255 / 1023, rounded
constexpr float kOutputScale16 = 32.0312805f;    // 32768 / 1023, rounded
constexpr float kOutputScale32 = 0.000977517106f;  // 1 / 1023, rounded

// With B and W the black and white code values, D a code value and Y linear
// light (1.0 at the white point, 0.0 at the black point):
//
//   black level L = (10^((B - W) k))^(1/gamma)
//   gain        G = 1 / (1 - L)          offset O = G - 1
//   log to lin  Y = (10^((D - W) k))^(1/gamma) * G - O
//   lin to log  D = log10(((Y + O) / G)^gamma) / k + W
//
// L and G are worked in double, G narrowed before O is taken from it; the
// exponent, (Y + O) / G and the code value D are single precision, widened
// for the library calls, and each result is narrowed to single once.

// Clamps to [0, high], scales, rounds half up. Both comparisons are false
// for a NaN, which then stores 0 (converting a NaN to an integer would be
// undefined). Written as selects so that whole blocks convert in vector
// registers; each lane does exactly the scalar operations.
inline uint32_t StoreInteger(float value, float high, float scale) {
  const float clamped = (high < value) ? high : value;
  const float product = clamped * scale;
  const float scaled = (0.0f > value) ? 0.0f : product;
  const float rounded = scaled + 0.5f;
  return uint32_t(int32_t((rounded == rounded) ? rounded : 0.0f));
}

// Float results keep no sign or payload of a NaN: the libraries disagree on
// them (log10 of a negative number is +NaN in one, -NaN in another), and
// stored samples are to be the same whichever library made them. A negative
// zero is stored as positive zero.
inline float StoreFloat(float value) {
  const float sum = value + 0.0f;
  return (value == value) ? sum : std::numeric_limits<float>::quiet_NaN();
}

template <typename T>
inline T Load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
inline void Store(unsigned char* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

template <int32_t Depth>
inline float ReadCodeValue(const unsigned char* block, int32_t i) {
  if constexpr (Depth == 8) return float(block[i]) * kCodeScale8;
  if constexpr (Depth == 16) return float(Load<uint16_t>(block + 2 * i)) * kCodeScale16;
  if constexpr (Depth == 32) return Load<float>(block + 4 * i) * kCodeScale32;
}

template <int32_t Depth>
inline float ReadLinear(const unsigned char* block, int32_t i) {
  // A division: the product with 1/255 differs from it in the last place
  // for some samples.
  if constexpr (Depth == 8) return float(block[i]) / 255.0f;
  if constexpr (Depth == 16) return float(Load<uint16_t>(block + 2 * i)) * kLinearScale16;
  if constexpr (Depth == 32) return Load<float>(block + 4 * i);
}

template <int32_t Depth>
inline void WriteLinear(unsigned char* block, int32_t i, float y) {
  if constexpr (Depth == 8) block[i] = uint8_t(StoreInteger(y, 1.0f, 255.0f));
  if constexpr (Depth == 16) Store(block + 2 * i, uint16_t(StoreInteger(y, 1.0f, 32768.0f)));
  if constexpr (Depth == 32) Store(block + 4 * i, StoreFloat(y));
}

template <int32_t Depth>
inline void WriteCodeValue(unsigned char* block, int32_t i, float d) {
  if constexpr (Depth == 8) block[i] = uint8_t(StoreInteger(d, 1023.0f, kOutputScale8));
  if constexpr (Depth == 16) Store(block + 2 * i, uint16_t(StoreInteger(d, 1023.0f, kOutputScale16)));
  if constexpr (Depth == 32) Store(block + 4 * i, StoreFloat(d * kOutputScale32));
}

// A sample's result depends on its bits alone, and an image holds far
// fewer distinct samples than samples: a 10-bit file's, at any depth, at
// most 1024. Results already worked out are kept by those bits, so a
// repeated sample costs a lookup instead of its library calls, and is
// stored bit for bit as the arithmetic below stores it.
constexpr int32_t kMemoSlotBits = 12;
constexpr int32_t kMemoSlots = 1 << kMemoSlotBits;

constexpr int32_t MemoSlot(uint32_t bits) { return int32_t((bits * 2654435761u) >> (32 - kMemoSlotBits)); }

struct ResultMemo {
  // A sample's bits above what was stored for it. A slot no sample has
  // used holds bits that cannot land there: 0, or 1 in the slot of 0.
  uint64_t entry[kMemoSlots];
  // Samples looked up and found. Where few repeat (a float render, a busy
  // 16-bit image) the lookups only cost, and the memo is left alone.
  int64_t looked;
  int64_t found;
  bool unused;
};
static_assert(MemoSlot(1) != MemoSlot(0), "an empty slot could be taken for sample 0");

void ClearMemo(ResultMemo* memo) {
  for (uint64_t& e : memo->entry) e = 0;
  memo->entry[MemoSlot(0)] = uint64_t(1) << 32;
  memo->looked = memo->found = 0;
  memo->unused = false;
}

constexpr int64_t kMemoTrial = 4096;  // samples looked up before it is judged

template <int32_t Depth>
inline uint32_t SampleBits(const unsigned char* block, int32_t i) {
  if constexpr (Depth == 8) return block[i];
  if constexpr (Depth == 16) return Load<uint16_t>(block + 2 * i);
  if constexpr (Depth == 32) return Load<uint32_t>(block + 4 * i);
}

template <int32_t Depth>
inline void StoreBits(unsigned char* block, int32_t i, uint32_t bits) {
  if constexpr (Depth == 8) block[i] = uint8_t(bits);
  if constexpr (Depth == 16) Store(block + 2 * i, uint16_t(bits));
  if constexpr (Depth == 32) Store(block + 4 * i, bits);
}

// Samples go through in blocks, one step at a time, so that the library
// calls of neighbouring samples overlap instead of waiting on the arithmetic
// around each one; every sample still sees exactly the operations above.
constexpr int32_t kBlock = 64;

// The block's samples the memo knows are stored from it; the others'
// indices are put in `pending`, their count returned.
template <int32_t Depth>
int32_t TakeRemembered(ResultMemo* memo, unsigned char* block, int32_t n, uint32_t* bits, int32_t* pending) {
  int32_t left = 0;
  for (int32_t i = 0; i < n; ++i) {
    bits[i] = SampleBits<Depth>(block, i);
    const uint64_t entry = memo->entry[MemoSlot(bits[i])];
    if (uint32_t(entry >> 32) == bits[i])
      StoreBits<Depth>(block, i, uint32_t(entry));
    else
      pending[left++] = i;
  }
  memo->looked += n;
  memo->found += n - left;
  if (memo->looked >= kMemoTrial && memo->found * 4 < memo->looked) memo->unused = true;
  return left;
}

template <int32_t Depth>
void Remember(ResultMemo* memo, const unsigned char* block, const uint32_t* bits, const int32_t* pending,
              int32_t left) {
  for (int32_t j = 0; j < left; ++j) {
    const int32_t i = pending[j];
    memo->entry[MemoSlot(bits[i])] = uint64_t(bits[i]) << 32 | SampleBits<Depth>(block, i);
  }
}

// The arithmetic above on `left` samples of a block: those `pending` names,
// or with All the first `left` in order.
template <int32_t Depth, bool LogToLinear, bool All>
void ConvertBlock(const CurveConstants& c, unsigned char* block, const int32_t* pending, int32_t left) {
  double v[kBlock];
  if constexpr (LogToLinear) {
    for (int32_t j = 0; j < left; ++j)
      v[j] = (ReadCodeValue<Depth>(block, All ? j : pending[j]) - c.white) * kDensityStep;
    for (int32_t j = 0; j < left; ++j) v[j] = CurvePow(10.0, v[j]);
    if (!c.skipInverseGammaPow)
      for (int32_t j = 0; j < left; ++j) v[j] = CurvePow(v[j], c.inverseGamma);
    for (int32_t j = 0; j < left; ++j) {
      const double product = v[j] * double(c.gain);  // rounded on its own: no fused multiply-add
      WriteLinear<Depth>(block, All ? j : pending[j], float(product - double(c.offset)));
    }
  } else {
    for (int32_t j = 0; j < left; ++j) v[j] = (ReadLinear<Depth>(block, All ? j : pending[j]) + c.offset) / c.gain;
    if (!c.skipGammaPow)
      for (int32_t j = 0; j < left; ++j) v[j] = CurvePow(v[j], c.gamma);
    for (int32_t j = 0; j < left; ++j) v[j] = CurveLog10(v[j]);
    for (int32_t j = 0; j < left; ++j) {
      const double decades = v[j] / kDensityStepWide;  // rounded before W is added
      WriteCodeValue<Depth>(block, All ? j : pending[j], float(decades + double(c.white)));
    }
  }
}

// An 8- or 16-bit sample has at most 65,536 values: its result is kept
// under the value itself, and nothing collides.
struct KnownResults {
  uint16_t* result;
  uint64_t* known;  // a bit a value
};

template <int32_t Depth, bool LogToLinear>
void ConvertKnowing(const CurveConstants& c, KnownResults results, unsigned char* samples, int64_t count) {
  uint32_t bits[kBlock];
  int32_t pending[kBlock];
  for (int64_t start = 0; start < count; start += kBlock) {
    const int32_t n = int32_t(count - start < kBlock ? count - start : kBlock);
    unsigned char* block = samples + start * (Depth / 8);
    int32_t left = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t v = SampleBits<Depth>(block, i);
      bits[i] = v;
      if ((results.known[v >> 6] >> (v & 63)) & 1)
        StoreBits<Depth>(block, i, results.result[v]);
      else
        pending[left++] = i;
    }
    if (left == 0) continue;
    if (left == n)
      ConvertBlock<Depth, LogToLinear, true>(c, block, nullptr, n);
    else
      ConvertBlock<Depth, LogToLinear, false>(c, block, pending, left);
    for (int32_t j = 0; j < left; ++j) {
      const uint32_t v = bits[pending[j]];
      results.result[v] = uint16_t(SampleBits<Depth>(block, pending[j]));
      results.known[v >> 6] |= uint64_t(1) << (v & 63);
    }
  }
}

template <int32_t Depth, bool LogToLinear>
void ConvertRun(const CurveConstants& c, ResultMemo* memo, unsigned char* samples, int64_t count) {
  uint32_t bits[kBlock];
  int32_t pending[kBlock];
  for (int64_t start = 0; start < count; start += kBlock) {
    const int32_t n = int32_t(count - start < kBlock ? count - start : kBlock);
    unsigned char* block = samples + start * (Depth / 8);
    if (memo->unused) {
      ConvertBlock<Depth, LogToLinear, true>(c, block, nullptr, n);
      continue;
    }
    const int32_t left = TakeRemembered<Depth>(memo, block, n, bits, pending);
    if (left == n)
      ConvertBlock<Depth, LogToLinear, true>(c, block, nullptr, n);
    else
      ConvertBlock<Depth, LogToLinear, false>(c, block, pending, left);
    Remember<Depth>(memo, block, bits, pending, left);
  }
}

void ConvertWithMemo(const CurveConstants* curve, ResultMemo* memo, int32_t depth, bool logToLinear,
                     unsigned char* p, int64_t count) {
  if (logToLinear) {
    switch (depth) {
      case 8: ConvertRun<8, true>(*curve, memo, p, count); break;
      case 16: ConvertRun<16, true>(*curve, memo, p, count); break;
      case 32: ConvertRun<32, true>(*curve, memo, p, count); break;
      default: break;
    }
  } else {
    switch (depth) {
      case 8: ConvertRun<8, false>(*curve, memo, p, count); break;
      case 16: ConvertRun<16, false>(*curve, memo, p, count); break;
      case 32: ConvertRun<32, false>(*curve, memo, p, count); break;
      default: break;
    }
  }
}

void ConvertKnowing(const CurveConstants* curve, KnownResults results, int32_t depth, bool logToLinear,
                    unsigned char* p, int64_t count) {
  if (depth == 8)
    logToLinear ? ConvertKnowing<8, true>(*curve, results, p, count)
                : ConvertKnowing<8, false>(*curve, results, p, count);
  else
    logToLinear ? ConvertKnowing<16, true>(*curve, results, p, count)
                : ConvertKnowing<16, false>(*curve, results, p, count);
}

}  // namespace

struct PassResults {
  // The settings the results are of, once it holds any.
  bool holding;
  uint16_t blackPoint, whitePoint;
  float gamma;
  bool logToLinear;
  uint16_t result[65536];
  uint64_t known[65536 / 64];
};

PassResults* NewPassResults() {
  PassResults* results = new (std::nothrow) PassResults;
  if (results != nullptr) {
    results->holding = false;
    std::memset(results->known, 0, sizeof results->known);
  }
  return results;
}

void FreePassResults(PassResults* results) { delete results; }

CurveConstants ComputeCurveConstants(uint16_t blackPoint, uint16_t whitePoint, float gamma) {
  CurveConstants c;
  const float black = blackPoint;
  c.white = whitePoint;
  const double e = (black - c.white) * kDensityStep;
  const float inverse = 1.0f / gamma;
  c.inverseGamma = inverse;
  c.gamma = gamma;
  const double level = CurvePow(CurvePow(10.0, e), c.inverseGamma);
  c.gain = float(1.0 / (1.0 - level));
  c.offset = c.gain - 1.0f;
  c.skipInverseGammaPow = (inverse == 1.0f);
  c.skipGammaPow = (gamma == 1.0f);
  return c;
}

void ConvertSamples(const CurveConstants* curve, int32_t depth, bool logToLinear, void* samples,
                    int64_t count) {
  ResultMemo memo;
  ClearMemo(&memo);
  ConvertWithMemo(curve, &memo, depth, logToLinear, static_cast<unsigned char*>(samples), count);
}

void ConvertTile(const InstanceState* state, void* samples, VRect area, int32_t rowBytes, PassResults* pass) {
  // Widened, like the count below: the caller vouches for the buffer, not
  // for the difference fitting in 32 bits.
  const int64_t rows = int64_t(area.bottom) - int64_t(area.top);
  if (rows <= 0) return;
  const int32_t depth = state->hostRecord->depth;
  if (depth != 8 && depth != 16 && depth != 32) return;
  const int64_t count = 3 * (int64_t(area.right) - int64_t(area.left));
  if (count <= 0) return;
  const CurveConstants curve =
      ComputeCurveConstants(state->blackPoint, state->whitePoint, state->gamma);
  unsigned char* first = static_cast<unsigned char*>(samples);
  const bool logToLinear = state->logToLinear != 0;
  // An 8-bit rectangle's 256 results are soon worked out; a 16-bit one's
  // are kept for the pass when it keeps them, as its tiles share them.
  uint16_t result8[256];
  uint64_t known8[4] = {0, 0, 0, 0};
  KnownResults known{result8, known8};
  const bool byValue = depth == 8 || (depth == 16 && pass != nullptr);
  if (depth == 16 && pass != nullptr) {
    // What another pass's settings gave is no guide to these.
    if (!pass->holding || pass->blackPoint != state->blackPoint || pass->whitePoint != state->whitePoint ||
        std::memcmp(&pass->gamma, &state->gamma, sizeof pass->gamma) != 0 || pass->logToLinear != logToLinear) {
      std::memset(pass->known, 0, sizeof pass->known);
      pass->holding = true;
      pass->blackPoint = state->blackPoint;
      pass->whitePoint = state->whitePoint;
      pass->gamma = state->gamma;
      pass->logToLinear = logToLinear;
    }
    known = KnownResults{pass->result, pass->known};
  }
  if (byValue) {
    for (int64_t row = 0; row < rows; ++row)
      ConvertKnowing(&curve, known, depth, logToLinear, first + row * rowBytes, count);
    return;
  }
  // One memo for the whole rectangle: its rows share their samples.
  ResultMemo memo;
  ClearMemo(&memo);
  for (int64_t row = 0; row < rows; ++row)
    ConvertWithMemo(&curve, &memo, depth, logToLinear, first + row * rowBytes, count);
}
