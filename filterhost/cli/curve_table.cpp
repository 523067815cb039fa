/*
 * Sends float samples through the plug-in's filter and shapes the answers into a short table, plot
 * points and text. ConvertFloatSamples does this for both Compute functions and overwrites the
 * vector it is given, so they fill that vector with inputs first and scale codes afterwards. The
 * probe's data slot is lent to each session and taken back, so successive runs continue from the
 * same slot.
 */
#include "curve_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "command_flags.h"
#include "host_session.h"
#include "settings/script_settings.h"

namespace {

// The plug-in reads a float sample s as code s x 1023 and writes code D as
// D x this, its own single-precision output scale.
constexpr float kCodeScale = 1023.0f;

}  // namespace

// The division rounds, so multiplying back by 1023 may land just beside the code. The loops move s
// one float at a time, first up and then down, until the product meets it. Codes 0 and 1023 give
// exactly 0 and 1.
float SampleOfCode(int code) {
  float s = static_cast<float>(code) / kCodeScale;
  const float target = static_cast<float>(code);
  while (s * kCodeScale < target) s = std::nextafter(s, 2.0f);
  while (s * kCodeScale > target) s = std::nextafter(s, -1.0f);
  return s;
}

bool ConvertFloatSamples(CurveProbe* probe, const Descriptor& settings, bool toLinear, std::vector<float>* samples,
                         std::string* error) {
  // Without samples there is no last one to pad with, and the image would be zero pixels wide.
  if (samples->empty()) return true;
  // Three samples a pixel; the last pixel is padded with copies of the last sample.
  int32_t width = static_cast<int32_t>((samples->size() + 2) / 3);
  // Four samples give (4 + 2) / 3 = 2 pixels: six floats, the last two of them padding.
  HostImage image = MakeImage(width, 1, 32);
  for (size_t i = 0; i < size_t(width) * 3; ++i) {
    float v = (*samples)[std::min(i, samples->size() - 1)];
    // The pixels are addressed in bytes, so sample i starts at byte i * 4.
    std::memcpy(&image.pixels[i * 4], &v, 4);
  }
  HostOptions options;
  options.descriptors.offer = true;
  options.descriptors.playInfo = plugInDialogDontDisplay;
  // Records point into the session, which must not move while the plug-in runs.
  auto session = std::make_unique<HostSession>();
  OpenSession(session.get(), image, options);
  session->dataSlot = probe->dataSlot;
  session->entry = probe->entry;
  session->module = probe->module;
  // The direction goes into a copy, so the caller can use the same settings for both directions.
  Descriptor played = settings;
  played.items.push_back(EnumeratedItem(kKeyConversion, kConversionType, toLinear ? kToLinear : kToLog));
  HandInDescriptor(session.get(), played);
  int16_t result = noErr;
  // The last phase reported decides the outcome.
  for (const PhaseReport& phase : RunFilter(session.get(), true)) result = phase.result;
  // Taken back after a failure too, since the module may have changed it by then.
  probe->dataSlot = session->dataSlot;
  if (result == noErr) {
    // Reads back only as many floats as came in, which drops the padding. After a failure the
    // samples keep their input values.
    for (size_t i = 0; i < samples->size(); ++i) std::memcpy(&(*samples)[i], &session->image.pixels[i * 4], 4);
  } else {
    *error = "the filter failed: " + ResultName(result);
  }
  // Closed only once the results are copied out, because the image belongs to the session.
  CloseSession(session.get());
  return result == noErr;
}

bool ComputeCurveTable(CurveProbe* probe, const Descriptor& settings, CurveTable* table, std::string* error) {
  table->codes = {0, 95, 180, 470, 685, 1023};
  table->linear.clear();
  for (int code : table->codes) table->linear.push_back(SampleOfCode(code));
  std::vector<float> grey = {0.18f};
  if (!ConvertFloatSamples(probe, settings, true, &table->linear, error) ||
      !ConvertFloatSamples(probe, settings, false, &grey, error))
    return false;
  // The plug-in writes codes as fractions of 1023, so a sample of 0.5 is code 511.5. The fraction
  // is kept for the printed table.
  table->greyCode = static_cast<double>(grey[0]) * kCodeScale;
  return true;
}

std::string DescribeCurveSettings(const Descriptor& settings) {
  const CurveSettings s = EffectiveSettings(settings);
  char text[96];
  std::snprintf(text, sizeof text, "black %lld, white %lld, gamma %g", s.black, s.white, s.gamma);
  return text;
}

std::string FormatCurveTable(const CurveTable& table, const Descriptor& settings) {
  std::string text = "curve at " + DescribeCurveSettings(settings) + "\n  code  linear (log2lin)\n";
  char line[96];
  for (size_t i = 0; i < table.codes.size(); ++i) {
    std::snprintf(line, sizeof line, "  %4d  %.6g\n", table.codes[i], table.linear[i]);
    text += line;
  }
  std::snprintf(line, sizeof line, "18%% grey: linear 0.18 -> code %.2f (lin2log)\n", table.greyCode);
  return text + line;
}

bool ComputeCurveSamples(CurveProbe* probe, const Descriptor& settings, CurveSamples* samples, std::string* error) {
  samples->codes.clear();
  samples->linear.clear();
  for (int code = 0; code <= 1023; ++code) samples->codes.push_back(static_cast<float>(code));
  // Counting to 1000 inclusive gives 1001 points, with both 0 and 1 among them.
  for (int i = 0; i <= 1000; ++i) samples->linear.push_back(static_cast<float>(i) / 1000.0f);
  samples->linearOfCodes.clear();
  // The codes above are the plot's plain x values; these are the same codes as samples, which the
  // conversion replaces with linear values.
  for (int code = 0; code <= 1023; ++code) samples->linearOfCodes.push_back(SampleOfCode(code));
  // A copy, because the conversion works in place and the linear values are still needed as x.
  samples->codesOfLinear = samples->linear;
  if (!ConvertFloatSamples(probe, settings, true, &samples->linearOfCodes, error) ||
      !ConvertFloatSamples(probe, settings, false, &samples->codesOfLinear, error))
    return false;
  for (float& s : samples->codesOfLinear) s *= kCodeScale;
  return true;
}
