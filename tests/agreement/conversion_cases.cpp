/*
 * Runs the curve conversion over fixed inputs and checks the resulting bytes against those of
 * another run. ComputeAgreementResults builds named sections, WriteResultFile and ReadResultFile
 * carry them through a file, and CompareResults pairs them by name and compares element by
 * element. This works because the inputs are generated identically each time, so element i has the
 * same argument on both sides. Numbers are stored in the machine's own byte order, which writer
 * and reader must share.
 */
#include "conversion_cases.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "convert/curve_math.h"

// The text becomes part of the section names, by which results are paired; changing it leaves
// earlier result files without a partner.
const CurveSettings kAgreementSettings[4] = {
    {"95/685/1.0", 95, 685, 1.0f},
    {"95/685/1.7", 95, 685, 1.7f},
    {"0/1023/2.2", 0, 1023, 2.2f},
    {"60/720/0.6", 60, 720, 0.6f},
};

namespace {

// ReadResultFile refuses a file that does not start with these bytes. A change of layout needs a
// new value, or older files would be misread.
const char kMagic[8] = {'P', 'E', 'L', 'C', 'O', 'N', 'V', '1'};

// Bytes per sample; any depth other than 8 or 16 counts as 32-bit float.
int32_t SampleSize(int32_t depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }

// Copies the representation, not the values, so the sign of zero and the bits of a NaN survive.
// The test avoids handing memcpy a null pointer from an empty vector.
template <typename T>
std::vector<uint8_t> AsBytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Arguments the library calls typically get: linear values of every 16-bit
// sample, and the magnitudes of the first 200,000 of the float set.
std::vector<double> RawArguments() {
  std::vector<double> args;
  // The product is rounded to float before it is widened. The factor is 2^-15 as a float, so 32768
  // gives 1.0 and 65535 just under 2.
  for (int32_t s = 0; s <= 65535; ++s) args.push_back(double(float(s) * 3.05175781e-05f));
  const std::vector<float> floats = FloatInputs();
  for (size_t i = 0; i < 200000; ++i) args.push_back(std::fabs(double(floats[i])));
  return args;
}

// Applies f to each argument in order. Results are doubles, hence element size 8, and the sections
// are marked as not stored.
template <typename F>
ResultSection RawSection(const std::string& name, const std::vector<double>& args, F f) {
  std::vector<double> out(args.size());
  for (size_t i = 0; i < args.size(); ++i) out[i] = f(args[i]);
  return ResultSection{name, 8, false, AsBytes(out)};
}

// One- and two-byte elements are integers and cannot be NaN. The values are copied out because p
// is a plain byte pointer with no promised alignment.
bool IsNaN(const uint8_t* p, int32_t size) {
  if (size == 4) {
    float f;
    std::memcpy(&f, p, 4);
    return f != f;
  }
  if (size == 8) {
    double d;
    std::memcpy(&d, p, 8);
    return d != d;
  }
  return false;
}

// Nine digits for a float and seventeen for a double identify the value; the bits beside them also
// tell NaNs apart.
std::string Describe(const uint8_t* p, int32_t size) {
  char text[64];
  if (size == 1) {
    std::snprintf(text, sizeof text, "%u", unsigned(*p));
  } else if (size == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    std::snprintf(text, sizeof text, "%u", unsigned(v));
  } else if (size == 4) {
    float f;
    uint32_t bits;
    std::memcpy(&f, p, 4);
    std::memcpy(&bits, p, 4);
    std::snprintf(text, sizeof text, "%.9g (0x%08x)", double(f), unsigned(bits));
  } else {
    double d;
    unsigned long long bits;
    std::memcpy(&d, p, 8);
    std::memcpy(&bits, p, 8);
    std::snprintf(text, sizeof text, "%.17g (0x%016llx)", d, bits);
  }
  return text;
}

}  // namespace

// At 8 and 16 bits sample i has the value i, so the element number in a reported difference is
// also the input code.
std::vector<uint8_t> AllSampleInputs(int32_t depth) {
  if (depth == 8) {
    std::vector<uint8_t> v(256);
    for (int32_t i = 0; i < 256; ++i) v[i] = uint8_t(i);
    return v;
  }
  if (depth == 16) {
    std::vector<uint16_t> v(65536);
    for (int32_t i = 0; i < 65536; ++i) v[i] = uint16_t(i);
    return AsBytes(v);
  }
  return AsBytes(FloatInputs());
}

// Nineteen special values, then a million generated ones. Order and count matter: results are
// compared by position, and a different length makes CompareResults reject the section.
std::vector<float> FloatInputs() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  std::vector<float> v = {0.0f, -0.0f, inf, -inf, nan, -nan, tiny, -tiny,
                          std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(), 1.0f, std::nextafter(1.0f, 0.0f),
                          std::nextafter(1.0f, 2.0f), -0.010915637f, 0.18f, 0.5f, 2.0f, -0.5f};
  // A fixed 64-bit linear congruential generator; the top 24 bits of its
  // state make values exactly representable steps over [-1, 16].
  uint64_t state = 0x5eed5eed5eed5eedull;
  for (int32_t i = 0; i < 1000000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift leaves 24 bits, so unit lies in [0, 1). A shifted state of 8388608 gives 0.5, and
    // so the sample 7.5.
    const double unit = double(state >> 40) / 16777216.0;
    v.push_back(float(-1.0 + 17.0 * unit));
  }
  return v;
}

// Taking the inputs by value gives the conversion its own buffer to overwrite, which is then
// returned. At 16 bits, 131072 bytes make 65536 samples.
std::vector<uint8_t> ConvertAll(const CurveConstants& curve, int32_t depth, bool logToLinear,
                                std::vector<uint8_t> inputs) {
  ConvertSamples(&curve, depth, logToLinear, inputs.data(),
                 int64_t(inputs.size()) / SampleSize(depth));
  return inputs;
}

// Four settings, three depths and two directions give 24 sections; raw adds eight of bare library
// calls, which help to tell a differing pow or log10 from differing arithmetic around it.
std::vector<ResultSection> ComputeAgreementResults(bool raw) {
  std::vector<ResultSection> sections;
  for (const CurveSettings& s : kAgreementSettings) {
    const CurveConstants curve = ComputeCurveConstants(s.blackPoint, s.whitePoint, s.gamma);
    for (int32_t depth : {8, 16, 32}) {
      for (bool logToLinear : {true, false}) {
        // Names must be unique, as in "log2lin 8-bit 95/685/1.0", since they are the only key for
        // pairing.
        const std::string name = std::string(logToLinear ? "log2lin" : "lin2log") + " " +
                                 std::to_string(depth) + "-bit " + s.name;
        sections.push_back(ResultSection{name, SampleSize(depth), true,
                                         ConvertAll(curve, depth, logToLinear, AllSampleInputs(depth))});
      }
    }
  }
  if (raw) {
    const std::vector<double> args = RawArguments();
    const float k = 0.00333333341f;
    sections.push_back(RawSection("pow(10, (1023a - 685) k)", args, [k](double a) {
      // The exponent is worked out in float and widened last; doing it in double would change its
      // low bits. An argument of 1 gives 338 * k, about 1.1267.
      return CurvePow(10.0, double((float(a) * 1023.0f - 685.0f) * k));
    }));
    for (float g : {1.7f, 2.2f, 0.6f}) {
      // The division is done in float, so this is the widened float quotient and not the nearest
      // double to 1/g.
      const double inverse = 1.0f / g;
      char name[64];
      std::snprintf(name, sizeof name, "pow(a, 1/%.1f)", double(g));
      sections.push_back(RawSection(name, args, [inverse](double a) { return CurvePow(a, inverse); }));
      std::snprintf(name, sizeof name, "pow(a, %.1f)", double(g));
      const double wide = g;
      sections.push_back(RawSection(name, args, [wide](double a) { return CurvePow(a, wide); }));
    }
    sections.push_back(RawSection("log10(a)", args, [](double a) { return CurveLog10(a); }));
  }
  return sections;
}

bool WriteResultFile(const std::string& path, const std::vector<ResultSection>& sections) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(kMagic, 1, sizeof kMagic, f) == sizeof kMagic;
  const uint32_t count = uint32_t(sections.size());
  ok = ok && std::fwrite(&count, sizeof count, 1, f) == 1;
  // Per section: name length, name without terminator, element size, stored flag, byte count,
  // bytes. ReadResultFile takes them in this same order, so the two must change together.
  for (const ResultSection& s : sections) {
    const uint32_t nameSize = uint32_t(s.name.size());
    const uint8_t stored = s.stored ? 1 : 0;
    const uint64_t size = s.bytes.size();
    ok = ok && std::fwrite(&nameSize, sizeof nameSize, 1, f) == 1 &&
         std::fwrite(s.name.data(), 1, nameSize, f) == nameSize &&
         std::fwrite(&s.elementSize, sizeof s.elementSize, 1, f) == 1 &&
         std::fwrite(&stored, 1, 1, f) == 1 && std::fwrite(&size, sizeof size, 1, f) == 1 &&
         std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) == s.bytes.size();
  }
  // Closing comes first in the condition so that it happens after a failed write too; its own
  // answer counts because buffered data may only be written then.
  return std::fclose(f) == 0 && ok;
}

// Appends to sections and sets error only when it answers false. After a failure sections may hold
// what was read up to that point, so the caller must go by the answer.
bool ReadResultFile(const std::string& path, std::vector<ResultSection>* sections,
                    std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  char magic[sizeof kMagic];
  uint32_t count = 0;
  bool ok = std::fread(magic, 1, sizeof magic, f) == sizeof magic &&
            std::memcmp(magic, kMagic, sizeof magic) == 0 && std::fread(&count, sizeof count, 1, f) == 1;
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t nameSize = 0;
    uint8_t stored = 0;
    uint64_t size = 0;
    ResultSection s;
    // The length is checked before the resize, so a damaged file cannot ask for a huge name; 255
    // bytes is the longest accepted.
    ok = std::fread(&nameSize, sizeof nameSize, 1, f) == 1 && nameSize < 256;
    if (!ok) break;
    s.name.resize(nameSize);
    ok = std::fread(&s.name[0], 1, nameSize, f) == nameSize &&
         std::fread(&s.elementSize, sizeof s.elementSize, 1, f) == 1 &&
         std::fread(&stored, 1, 1, f) == 1 && std::fread(&size, sizeof size, 1, f) == 1 &&
         size < (uint64_t(1) << 32);
    if (!ok) break;
    s.stored = stored != 0;
    // The size was checked to be below 2^32, so the cast loses nothing even where size_t has 32
    // bits.
    s.bytes.resize(size_t(size));
    ok = std::fread(s.bytes.data(), 1, s.bytes.size(), f) == s.bytes.size();
    sections->push_back(std::move(s));
  }
  std::fclose(f);
  if (!ok) *error = path + " is not a complete results file";
  return ok;
}

// Gives one entry per section that could be paired. Unpaired or misshapen ones are appended to
// error instead, so the caller must look at both.
std::vector<SectionComparison> CompareResults(const std::vector<ResultSection>& ours,
                                              const std::vector<ResultSection>& theirs,
                                              std::string* error) {
  std::vector<SectionComparison> out;
  for (const ResultSection& a : ours) {
    const ResultSection* b = nullptr;
    for (const ResultSection& t : theirs)
      if (t.name == a.name) b = &t;
    // Equal element and byte sizes keep the loop below inside both buffers.
    if (!b || b->elementSize != a.elementSize || b->bytes.size() != a.bytes.size()) {
      *error += "section \"" + a.name + "\" missing or of another shape on the other side; ";
      continue;
    }
    SectionComparison c{a.name, a.stored, int64_t(a.bytes.size()) / a.elementSize, 0, 0, ""};
    const int32_t n = a.elementSize;
    for (int64_t i = 0; i < c.elements; ++i) {
      const uint8_t* x = &a.bytes[size_t(i * n)];
      const uint8_t* y = &b->bytes[size_t(i * n)];
      // Bytes are compared, not values, so 0.0 and -0.0 differ. Two NaNs with different bits are
      // counted separately and not as a difference.
      if (std::memcmp(x, y, size_t(n)) == 0) continue;
      if (IsNaN(x, n) && IsNaN(y, n)) {
        ++c.nanBitsOnly;
        continue;
      }
      // The count is tested before it is raised, so the text describes the first difference alone.
      if (c.differing++ == 0)
        c.firstDifference = "element " + std::to_string(i) + ": " + Describe(x, n) + " here, " +
                            Describe(y, n) + " there";
    }
    out.push_back(c);
  }
  // The first loop starts from our sections and cannot see extra ones on the other side. Matching
  // by name alone here avoids reporting a misshapen section twice.
  for (const ResultSection& t : theirs) {
    bool found = false;
    for (const ResultSection& a : ours) found = found || a.name == t.name;
    if (!found) *error += "section \"" + t.name + "\" only on the other side; ";
  }
  return out;
}
