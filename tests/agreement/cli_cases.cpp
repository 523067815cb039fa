// Writes the files the command-line tests of `filterhost apply` use: small
// documents in each format and depth, and what the native build's conversion
// makes of them, with a list of the cases. The Windows tests run the real
// plug-in through filterhost.exe on the inputs and compare with these.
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
HostImage Converted(const HostImage& in, bool toLinear, float gamma, VRect rect) {
  HostImage out = in;
  FilterRecord record{};
  record.depth = in.depth;
  InstanceState state{};
  state.hostRecord = &record;
  state.logToLinear = toLinear ? 1 : 0;
  state.blackPoint = 95;
  state.whitePoint = 685;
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
  // Large enough that a Ctrl-C arrives while it converts.
  if (!Write(dir + "/large16.ppm", Pattern(4000, 3000, 16, 3))) return 1;
  FILE* f = std::fopen((dir + "/cases.txt").c_str(), "wb");
  if (f == nullptr || std::fputs(list.c_str(), f) < 0 || std::fclose(f) != 0) return 1;
  return 0;
}
