// Writes the files the command-line tests of `filterhost apply` use: small
// documents in each format and depth, and what the native build's conversion
// makes of them, with a list of the cases. The Windows tests run the real
// plug-in through filterhost.exe on the inputs and compare with these.
// The film cases (film_cases.txt) give the samples of a file of another
// format as our own PAM or PFM file, and the samples the output file must
// hold after `apply` with the case's depth and output type.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert_tile.h"
#include "host_session.h"
#include "image_files.h"
#include "test_images.h"

namespace {

// Converts the colour planes of every pixel inside `rect`, alpha untouched.
HostImage Converted(const HostImage& in, bool toLinear, float gamma, VRect rect, uint16_t black = 95,
                    uint16_t white = 685) {
  HostImage out = in;
  FilterRecord record{};
  record.depth = in.depth;
  InstanceState state{};
  state.hostRecord = &record;
  state.logToLinear = toLinear ? 1 : 0;
  state.blackPoint = black;
  state.whitePoint = white;
  state.gamma = gamma;
  const size_t pixelBytes = static_cast<size_t>(in.planes) * BytesPerSample(in.depth);
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x)
      ConvertTile(&state, out.pixels.data() + (static_cast<size_t>(y) * in.width + x) * pixelBytes,
                  VRect{0, 0, 1, 1}, 0);
  return out;
}

bool Write(const std::string& path, const HostImage& image) {
  std::string message;
  if (WriteImageFile(path, image, &message)) return true;
  std::fprintf(stderr, "cli_cases: %s\n", message.c_str());
  return false;
}

// Every code of a type (or a spread of floats beyond 0..1), different in
// each plane; alpha where asked.
FileSamples FilmSamples(SampleType type, int32_t planes) {
  FileSamples s;
  s.width = 64;
  s.height = 70;
  s.planes = planes;
  s.maxval = SampleTypeMaxval(type);
  for (size_t i = 0; i < s.Count(); ++i) {
    if (s.maxval != 0) {
      s.integers.push_back(static_cast<uint16_t>((i * 7 + i / planes) % (s.maxval + 1)));
    } else {
      // Log values past code 1023 and linear ones past 13.5; a half holds
      // every multiple of 1/128 below 16 exactly.
      float v = static_cast<float>(static_cast<int32_t>((i * 37) % 2000) - 100) / 128.0f;
      s.floats.push_back(type == sampleHalf ? v : v * 1.0009765625f);
    }
  }
  return s;
}

struct FilmCase {
  const char* name;
  SampleType inType;
  int32_t planes;
  const char* inFormat;  // the extension the test makes the input file with
  const char* outFormat;
  int32_t depth;         // the document `apply` is expected to choose
  SampleType outType;    // and the output's type
  bool toLinear;
  float gamma;
  const char* flags;     // beyond --direction
  // The points the run must take: from the flags, or from the input's header
  // that the test writes.
  uint16_t black = 95, white = 685;
};

bool WriteFilmCase(const std::string& dir, const FilmCase& c, std::string* list) {
  ImageFile file;
  file.samples = FilmSamples(c.inType, c.planes);
  file.type = c.inType;
  // The test writes EXR inputs with these samples as their premultiplied
  // colour, the others straight.
  file.samples.premultiplied = std::strcmp(c.inFormat, "exr") == 0 && c.planes == 4;
  // Floats go in EXR files, which hold halves and alpha; the test reads them with OpenImageIO.
  // Cineon inputs are made here, by our own writer: OpenImageIO has none.
  const bool cineon = std::strcmp(c.inFormat, "cin") == 0;
  const std::string input =
      std::string(c.name) + "_in" + (cineon ? ".cin" : IsFloatType(c.inType) ? ".exr" : ".pam");
  std::string message;
  HostImage asIs, document;
  ImageWriteOptions exact;
  exact.haveType = true;
  exact.type = c.inType;
  exact.source = &file;
  if (!MakeDocument(file, DocumentDepthFor(c.inType), &asIs, &message) ||
      !WriteImageFile(dir + "/" + input, asIs, &message, exact) || !MakeDocument(file, c.depth, &document, &message)) {
    std::fprintf(stderr, "cli_cases: %s\n", message.c_str());
    return false;
  }
  VRect rect{0, 0, document.height, document.width};
  std::string flags = std::string(c.toLinear ? "--direction log2lin" : "--direction lin2log") + " " + c.flags;
  if (std::strstr(c.flags, "--rect") != nullptr) rect = VRect{5, 7, 50, 40};
  HostImage converted = Converted(document, c.toLinear, c.gamma, rect, c.black, c.white);
  ImageWriteOptions options;
  options.haveType = true;
  options.type = c.outType;
  options.source = &file;
  const bool floats = IsFloatType(c.outType);
  const std::string expected = std::string(c.name) + "_expected" + (floats ? ".exr" : ".pam");
  if (!WriteImageFile(dir + "/" + expected, converted, &message, options)) {
    std::fprintf(stderr, "cli_cases: %s\n", message.c_str());
    return false;
  }
  *list += std::string(c.name) + " " + input + " " + SampleTypeName(c.inType) + " " + c.inFormat + " " + expected + " " +
           SampleTypeName(c.outType) + " " + c.outFormat + " " + flags + "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cli_cases FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Input {
    const char* name;
    int32_t depth, planes;
  } inputs[] = {{"rgb8.ppm", 8, 3}, {"rgb16.ppm", 16, 3}, {"rgba8.pam", 8, 4},
                {"rgba16.pam", 16, 4}, {"rgb32.pfm", 32, 3}};
  std::string list;
  for (const Input& input : inputs) {
    HostImage image = Pattern(37, 23, input.depth, input.planes);
    if (!Write(dir + "/" + input.name, image)) return 1;
    // What the plug-in sees is the file as read back.
    std::string message;
    HostImage read;
    if (!ReadImageFile(dir + "/" + input.name, &read, &message)) {
      std::fprintf(stderr, "cli_cases: %s\n", message.c_str());
      return 1;
    }
    std::string ext = std::strrchr(input.name, '.');
    std::string stem = std::string(input.name, std::strlen(input.name) - ext.size());
    const VRect whole{0, 0, read.height, read.width};
    struct Run {
      const char* suffix;
      bool toLinear;
      float gamma;
      VRect rect;
      const char* flags;
    } runs[] = {
        {"log2lin", true, 1.0f, whole, "--direction log2lin"},
        {"lin2log", false, 1.7f, whole, "--direction lin2log --gamma 1.7"},
        {"rect", true, 0.6f, VRect{3, 4, 20, 30}, "--gamma 0.6 --rect 3,4,20,30 --tile 8x5"},
        {"small", false, 1.0f, whole, "--direction lin2log --no-big-document --tile 7"},
    };
    for (const Run& run : runs) {
      std::string expected = stem + "_" + run.suffix + ext;
      if (!Write(dir + "/" + expected, Converted(read, run.toLinear, run.gamma, run.rect))) return 1;
      list += std::string(input.name) + " " + expected + " " + run.flags + "\n";
    }
  }
  // Formats x depths x directions, with the defaults `apply` must choose.
  const FilmCase film[] = {
      {"dpx10_exr", sampleUint10, 3, "dpx", "exr", 32, sampleFloat, true, 1.0f, ""},
      {"dpx10_tif", sampleUint10, 3, "dpx", "tif", 32, sampleFloat, true, 1.0f, ""},
      {"dpx10_dpx_lin", sampleUint10, 3, "dpx", "dpx", 32, sampleFloat, true, 1.0f, ""},
      {"dpx10_png", sampleUint10, 3, "dpx", "png", 16, sampleUint16, true, 1.0f, ""},
      {"dpx10_dpx_log", sampleUint10, 3, "dpx", "dpx", 16, sampleUint10, false, 1.7f, "--gamma 1.7"},
      {"dpx10_at8", sampleUint10, 3, "dpx", "png", 8, sampleUint8, true, 1.0f, "--depth 8"},
      {"dpx12_dpx", sampleUint12, 3, "dpx", "dpx", 16, sampleUint12, false, 1.0f, ""},
      {"exr_dpx10", sampleFloat, 3, "exr", "dpx", 32, sampleUint10, false, 1.0f, "--out-type uint10"},
      // Cineon's 10-bit codes unless asked otherwise.
      {"exr_dpx_log", sampleFloat, 3, "exr", "dpx", 32, sampleUint10, false, 1.0f, ""},
      {"exr_dpx_float", sampleFloat, 3, "exr", "dpx", 32, sampleFloat, false, 1.0f, "--out-type float"},
      {"exr_exr", sampleFloat, 3, "exr", "exr", 32, sampleFloat, false, 1.0f, ""},
      {"half_exr", sampleHalf, 3, "exr", "exr", 32, sampleHalf, true, 1.0f, ""},
      {"half_alpha_exr", sampleHalf, 4, "exr", "exr", 32, sampleHalf, false, 0.8f, "--gamma 0.8 --rect 5,7,50,40"},
      {"float_tif16", sampleFloat, 3, "tif", "tif", 16, sampleUint16, false, 1.0f, "--depth 16 --out-type uint16"},
      {"tif16_tif", sampleUint16, 3, "tif", "tif", 16, sampleUint16, false, 1.0f, ""},
      {"tif16_alpha_exr", sampleUint16, 4, "tif", "exr", 32, sampleFloat, true, 1.0f, ""},
      {"png16_rect", sampleUint16, 4, "png", "png", 16, sampleUint16, true, 1.0f, "--rect 5,7,50,40"},
      // Straight colour to an EXR's premultiplied, and back.
      {"png16_alpha_exr", sampleUint16, 4, "png", "exr", 32, sampleFloat, true, 1.0f, ""},
      {"exr_alpha_png", sampleFloat, 4, "exr", "png", 32, sampleUint16, false, 1.0f, ""},
      {"dpx10_rect", sampleUint10, 3, "dpx", "dpx", 16, sampleUint10, false, 1.0f, "--rect 5,7,50,40 --depth 16"},
      {"png8_png", sampleUint8, 3, "png", "png", 8, sampleUint8, false, 1.0f, ""},
      {"png8_dpx10", sampleUint8, 3, "png", "dpx", 16, sampleUint10, false, 1.0f, "--depth 16 --out-type uint10"},
      {"exr_cin", sampleFloat, 3, "exr", "cin", 32, sampleUint10, false, 1.0f, ""},
      {"dpx10_cin", sampleUint10, 3, "dpx", "cin", 16, sampleUint10, false, 1.3f, "--gamma 1.3 --rect 5,7,50,40"},
      {"cin_exr", sampleUint10, 3, "cin", "exr", 32, sampleFloat, true, 1.0f, ""},
      // --settings-from-header: the test writes the DPX headers these expect.
      {"header_dpx", sampleUint10, 3, "dpx", "exr", 32, sampleFloat, true, 1.0f, "--settings-from-header", 64, 940},
      {"header_none", sampleUint10, 3, "dpx", "exr", 32, sampleFloat, true, 1.0f, "--settings-from-header"},
      {"header_inverted", sampleUint10, 3, "dpx", "exr", 32, sampleFloat, true, 1.0f, "--settings-from-header"},
      {"header_flag_wins", sampleUint10, 3, "dpx", "exr", 32, sampleFloat, true, 1.0f,
       "--settings-from-header --black 100", 100, 940},
      {"header_cin", sampleUint10, 3, "cin", "exr", 32, sampleFloat, true, 1.0f, "--settings-from-header"},
  };
  std::string filmList;
  for (const FilmCase& c : film)
    if (!WriteFilmCase(dir, c, &filmList)) return 1;
  FILE* films = std::fopen((dir + "/film_cases.txt").c_str(), "wb");
  if (films == nullptr || std::fputs(filmList.c_str(), films) < 0 || std::fclose(films) != 0) return 1;

  // Large enough that a Ctrl-C arrives while it converts.
  if (!Write(dir + "/large16.ppm", Pattern(4000, 3000, 16, 3))) return 1;
  FILE* f = std::fopen((dir + "/cases.txt").c_str(), "wb");
  if (f == nullptr || std::fputs(list.c_str(), f) < 0 || std::fclose(f) != 0) return 1;
  return 0;
}
