/*
 * Samples the module's curve in both directions and turns the results into the text of LUT files
 * and of an OCIO config. The Compute functions fill a vector with inputs and have
 * ConvertFloatSamples put the module's answers in their place; the Format functions build strings
 * from such vectors and touch neither module nor disk. Position carries the meaning throughout: a
 * forward entry's index is its code, an inverse entry's index is the bit pattern of a half float.
 */
#include "curve_lut.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_formats.h"

namespace {

// The shortest text that reads back as the same float.
std::string FloatText(float value) {
  char text[32];
  // Nine significant digits are enough for any finite float, so the loop ends on an exact text at
  // the latest there: 0.5 stops at six digits, while a third needs eight, 0.33333334.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = (half & 0x8000u) << 16, exponent = (half >> 10) & 0x1f, mantissa = half & 0x3ff;
  float magnitude;
  // A zero exponent has no implied leading bit, so 0x0001 is 2^-24. Other finite values get that
  // bit back as 0x400: 0x3C00 has exponent 15 and mantissa 0, which gives 1024 * 2^(15-25) = 1.
  if (exponent == 0) magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  else if (exponent == 31) magnitude = mantissa == 0 ? INFINITY : NAN;
  else magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
  uint32_t bits;
  std::memcpy(&bits, &magnitude, 4);
  // Set as a bit, so that 0x8000 becomes -0.0 and keeps its sign.
  bits |= sign;
  std::memcpy(&magnitude, &bits, 4);
  return magnitude;
}

std::string XmlText(const std::string& text) {
  std::string out;
  // One pass over the input, so the ampersand of an entity just added is not escaped again.
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

}  // namespace

bool LutFormatOf(const std::string& path, LutFormat* format) {
  const std::string ext = ExtensionOf(path);
  // *format is written only on a match; on false it keeps what the caller had in it.
  if (ext == "spi1d") *format = lutSpi1d;
  else if (ext == "cube") *format = lutCube;
  else if (ext == "clf") *format = lutClf;
  else return false;
  return true;
}

bool ComputeLutValues(CurveProbe* probe, const Descriptor& settings, std::vector<float>* linear, std::string* error) {
  linear->clear();
  for (int code = 0; code < kLutEntries; ++code) linear->push_back(SampleOfCode(code));
  // true asks for log to linear; ComputeInverseHalfValues passes false for the way back.
  return ConvertFloatSamples(probe, settings, true, linear, error);
}

std::string FormatLut(LutFormat format, const std::vector<float>& linear, const std::string& description) {
  std::string text;
  // Taken from the values themselves, so the length in the header agrees with the lines that
  // follow.
  const std::string size = std::to_string(linear.size());
  if (format == lutSpi1d) {
    // Sony Pictures Imageworks' format has no comment: the config carries the description.
    text = "Version 1\nFrom 0 1\nLength " + size + "\nComponents 1\n{\n";
    for (float v : linear) text += "  " + FloatText(v) + "\n";
    return text + "}\n";
  }
  if (format == lutCube) {
    text = "# " + description + "\nTITLE \"Pellandre log2lin\"\nLUT_1D_SIZE " + size +
           "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    for (float v : linear) {
      // The format wants three columns, and the one curve serves red, green and blue alike.
      const std::string t = FloatText(v);
      text += t + " " + t + " " + t + "\n";
    }
    return text;
  }
  text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ProcessList id=\"pellandre_log2lin\" compCLFversion=\"3.0\">\n"
         "  <Description>" + XmlText(description) + "</Description>\n"
         "  <InputDescriptor>Cineon printing density, code/1023</InputDescriptor>\n"
         "  <OutputDescriptor>linear light</OutputDescriptor>\n"
         "  <LUT1D id=\"log2lin\" inBitDepth=\"32f\" outBitDepth=\"32f\">\n"
         "    <Array dim=\"" + size + " 1\">\n";
  for (float v : linear) text += "      " + FloatText(v) + "\n";
  return text + "    </Array>\n  </LUT1D>\n</ProcessList>\n";
}

bool ComputeInverseHalfValues(CurveProbe* probe, const Descriptor& settings, std::vector<float>* codes,
                              std::string* error) {
  codes->resize(65536);
  // Infinities and NaNs are among the patterns and go to the module too; the passes below replace
  // whatever comes back not finite.
  for (uint32_t bits = 0; bits < 65536; ++bits) (*codes)[bits] = HalfToFloat(static_cast<uint16_t>(bits));
  if (!ConvertFloatSamples(probe, settings, false, codes, error)) return false;
  // Each sign's halves run outwards from zero: a run without an answer
  // takes the last one before it, or after it at the run's start.
  for (uint32_t first : {0u, 0x8000u}) {
    // Reset for each sign, so a negative half never borrows from the positive run. With entries
    // NaN, NaN, 0.1, NaN, 0.2 the forward pass gives NaN, NaN, 0.1, 0.1, 0.2, and the backward
    // pass then fills the first two with 0.1.
    float last = NAN;
    for (uint32_t i = first; i < first + 0x8000; ++i)
      if (std::isfinite((*codes)[i])) last = (*codes)[i];
      else if (std::isfinite(last)) (*codes)[i] = last;
    // The test comes before the decrement, so the entry at first is handled and the unsigned index
    // is not used after wrapping. A run with no finite value at all becomes zeros.
    for (uint32_t i = first + 0x8000; i-- > first;)
      if (std::isfinite((*codes)[i])) last = (*codes)[i];
      else (*codes)[i] = std::isfinite(last) ? last : 0.0f;
  }
  return true;
}

std::string FormatHalfDomainClf(const std::vector<float>& codes, const std::string& description) {
  // halfDomain makes a reader take the input's half bits as the index, so codes has to keep the
  // order ComputeInverseHalfValues gave it.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<ProcessList id=\"pellandre_lin2log\" compCLFversion=\"3.0\">\n"
                     "  <Description>" + XmlText(description) + "</Description>\n"
                     "  <InputDescriptor>linear light</InputDescriptor>\n"
                     "  <OutputDescriptor>Cineon printing density, code/1023</OutputDescriptor>\n"
                     "  <LUT1D id=\"lin2log\" inBitDepth=\"32f\" outBitDepth=\"32f\" halfDomain=\"true\">\n"
                     "    <Array dim=\"" + std::to_string(codes.size()) + " 1\">\n";
  for (float v : codes) text += "      " + FloatText(v) + "\n";
  return text + "    </Array>\n  </LUT1D>\n</ProcessList>\n";
}

std::string FormatOcioConfig(const std::string& lutFile, const std::string& inverseFile, const std::string& description) {
  // Indentation is part of the YAML, and the description and file names go in unquoted. The linear
  // space is the reference and so has no transform; cineon_log reaches it through the forward LUT
  // and is reached from it through the inverse.
  return "ocio_profile_version: 2\n"
         "\n"
         "description: " + description + "\n"
         "search_path: \".\"\n"
         "\n"
         "roles:\n"
         "  default: linear\n"
         "  scene_linear: linear\n"
         "  reference: linear\n"
         "  data: raw\n"
         "\n"
         "file_rules:\n"
         "  - !<Rule> {name: Default, colorspace: default}\n"
         "\n"
         "displays:\n"
         "  none:\n"
         "    - !<View> {name: raw, colorspace: raw}\n"
         "active_displays: [none]\n"
         "active_views: [raw]\n"
         "\n"
         "colorspaces:\n"
         "  - !<ColorSpace>\n"
         "    name: linear\n"
         "    family: Pellandre\n"
         "    encoding: scene-linear\n"
         "    description: Linear light, as the plug-in's log2lin makes it\n"
         "\n"
         "  - !<ColorSpace>\n"
         "    name: cineon_log\n"
         "    family: Pellandre\n"
         "    encoding: log\n"
         "    description: Cineon printing density, each 10-bit code held as code/1023\n"
         "    to_scene_reference: !<FileTransform> {src: " + lutFile + ", interpolation: linear}\n"
         "    from_scene_reference: !<FileTransform> {src: " + inverseFile + ", interpolation: linear}\n"
         "\n"
         "  - !<ColorSpace>\n"
         "    name: raw\n"
         "    family: Pellandre\n"
         "    isdata: true\n"
         "    description: The values as they are\n";
}
