/*
 * Makes the choices that lie between the command's options and the reading and writing of image
 * files: parts, depth, sample type, direction, reference points and the host's checks. Before a
 * run the direction comes from the settings, and depth and type are chosen from it; after the run
 * it is read from the recorded step and passed on to the output and its messages. That step
 * travels as text: RecordedFlags writes it, and RanToLinear and RecordedNumber search it, so the
 * spelling of the flags must stay the same in all three.
 */
#include "frame_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "console_progress.h"
#include "plugin_properties.h"
#include "settings/script_settings.h"

namespace {

// The shortest text that reads back as the same single-precision value: the
// plug-in keeps the gamma as a float.
std::string GammaText(double gamma) {
  // Tries one digit more each time until the text gives the same float. For 2.2 one digit gives
  // "2", which differs, and two give "2.2", which matches. 17 digits give back any finite double,
  // so the loop needs no more.
  char text[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, gamma);
    if (static_cast<float>(std::strtod(text, nullptr)) == static_cast<float>(gamma)) break;
  }
  return text;
}

// "Pellandre" for .../Pellandre.8bf.
std::string ModuleName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cuts at the last dot only: "a.b.8bf" gives "a.b". Without a dot rfind returns npos and the
  // whole name stays.
  return name.substr(0, name.rfind('.'));
}

void SayClipped(uint64_t clipped, const std::string& path) {
  if (clipped > 0)
    std::fprintf(stderr, "filterhost: %llu samples outside 0..1 were clipped in %s; to keep them, use --depth 32 and a "
                 "float output (.exr, .pfm, or --out-type float)\n", static_cast<unsigned long long>(clipped), Shown(path).c_str());
}

void SayNonFinite(uint64_t count, const std::string& path, Transfer made, SampleType type) {
  if (count == 0) return;
  const char* why = made == transferLog ? "lin2log of negative or zero values" : "log2lin beyond what OUT holds";
  const unsigned long long n = count;
  // A float file really holds the NaN or infinity, while an integer one has no code for it, so the
  // two messages say different things about OUT.
  if (IsFloatType(type))
    std::fprintf(stderr, "filterhost: %llu samples became NaN or infinite in %s (%s)\n", n, Shown(path).c_str(), why);
  else
    std::fprintf(stderr, "filterhost: %llu samples became NaN or infinite (%s); %s holds them as 0 or its highest "
                 "code\n", n, why, Shown(path).c_str());
}

bool EffectiveDirectionToLinear(const Descriptor& settings) { return EffectiveSettings(settings).logToLinear; }

// The number after `flag` in recorded flags, or `fallback`.
long long RecordedNumber(const std::string& recorded, const std::string& flag, long long fallback) {
  // The space keeps a longer flag with the same beginning from matching. In "--black 95 --white
  // 685" the flag --white is found at 11, so reading starts at 11 + 7 + 1 = 19 and strtoll stops
  // at the end of 685.
  size_t at = recorded.find(flag + " ");
  return at == std::string::npos ? fallback : std::strtoll(recorded.c_str() + at + flag.size() + 1, nullptr, 10);
}

// What the run did, as the plug-in recorded it; else as it was asked.
bool RanToLinear(const CommandOptions& options, const std::string& recorded) {
  // A step that names no direction, such as "--gamma 1", counts as log2lin; only an empty one
  // falls back on the settings.
  return recorded.empty() ? EffectiveDirectionToLinear(options.settings)
                          : recorded.find("--direction lin2log") == std::string::npos;
}

}  // namespace

std::string RecordedFlags(const Descriptor& d) {
  std::string flags;
  for (const DescriptorItem& item : d.items) {
    if (!flags.empty()) flags += " ";
    // Any word but kToLog is written as log2lin, which agrees with how RanToLinear reads the text
    // back.
    if (item.key == kKeyConversion)
      flags += item.word == kToLog ? "--direction lin2log" : "--direction log2lin";
    else if (item.key == kKeyBlackPoint)
      flags += "--black " + std::to_string(static_cast<int32_t>(item.word));
    else if (item.key == kKeyWhitePoint)
      flags += "--white " + std::to_string(static_cast<int32_t>(item.word));
    else if (item.key == kKeyGamma)
      flags += "--gamma " + GammaText(item.number);
    else
      flags += "(" + DescribeItem(item) + ")";
  }
  return flags;
}

VRect FilterRectFor(const CommandOptions& options, const HostImage& image) {
  // The order is top, left, bottom, right: an image 1920 wide and 1080 high gives {0, 0, 1080,
  // 1920}.
  return options.haveRect ? options.rect : VRect{0, 0, image.height, image.width};
}

// Stops at the first check that fails and puts its reason in `error`. It needs no samples, so a
// FrameShape will do and a refusal comes before any document is made.
bool CheckDocument(const LoadedModule& module, const std::string& moduleName, const CommandOptions& options,
                   const std::string& name, const HostImage& image, std::string* error) {
  // The host enables the command only for the modes the property list names.
  const std::string mode = DocumentModeName(image);
  if (!EnabledForMode(module.properties, mode)) {
    // The mode's name is for `info`; a user wants the reason.
    if (image.planes < 3)
      *error = name + ": greyscale images are not supported: " + ModuleName(moduleName) + " converts RGB";
    else
      *error = name + " is a " + mode + " document; " + moduleName + " is not enabled for it";
    return false;
  }
  if (!WithinMaximumSize(module.properties, image.width, image.height)) {
    *error = name + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " pixels, larger than the " + MaximumSizeText(module.properties) + " " + moduleName + " takes";
    return false;
  }
  // 32767 is the highest 16-bit signed coordinate: a side of 32767 passes, one of 32768 needs the
  // big-document option.
  if (!options.bigDocument && (image.width > INT16_MAX || image.height > INT16_MAX)) {
    *error = name + " is larger than 32767 pixels a side, which needs big-document support";
    return false;
  }
  const VRect& r = options.rect;
  // Equal edges are not inverted, so a rectangle without area passes here.
  if (options.haveRect && (r.top > r.bottom || r.left > r.right)) {
    *error = std::string("--rect is inverted: its ") +
             (r.top > r.bottom ? "bottom lies above its top" : "right lies left of its left");
    return false;
  }
  // Bottom and right are exclusive, so they may equal the height and width. As the edges are in
  // order by now, top and left cannot lie beyond them either.
  if (options.haveRect && (r.bottom > image.height || r.right > image.width)) {
    *error = "--rect lies outside the " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " image";
    return false;
  }
  return true;
}

SampleType FrameOutputType(const std::string& out, const CommandOptions& options, const FrameFile& frame,
                           Transfer made) {
  // The default depends on frame.depth, so the depth must be chosen before this is called.
  return options.haveOutType ? options.outType : DefaultOutputType(out, frame.depth, &frame.io.file, made);
}

bool OpenFrame(const std::string& path, const std::string& out, const CommandOptions& options, FrameFile* frame,
               std::string* error, int part) {
  if (!OpenIoFrame(path, &frame->io, error, part)) return false;
  FileSamples& samples = frame->io.file.samples;
  // Only an even number of planes has an alpha, as in RGBA's 4; with 3 planes the flag is set to
  // false whatever --alpha says. Without --alpha the value from opening the file stays.
  if (options.haveAlpha) samples.premultiplied = options.premultipliedAlpha && (samples.planes % 2 == 0);
  return ChooseDepthAndOutType(out, options, frame, error);
}

bool ChooseDepthAndOutType(const std::string& out, const CommandOptions& options, FrameFile* frame,
                           std::string* error) {
  // A log-to-linear run keeps its highlights where the output can hold them.
  const bool toLinear = EffectiveDirectionToLinear(options.settings);
  const bool floatOutput = options.haveOutType ? IsFloatType(options.outType) : OutputHoldsFloats(out);
  // A depth given as a flag wins, 0 meaning none. Otherwise log2lin to an .exr gets 32, while
  // lin2log, or an output of integers, gets the depth that suits IN's own type.
  frame->depth = options.documentDepth != 0 ? options.documentDepth
                 : toLinear && floatOutput  ? 32
                                            : DocumentDepthFor(frame->io.file.type);
  frame->outType = FrameOutputType(out, options, *frame, toLinear ? transferLinear : transferLog);
  // OutputHoldsType gives the reason; the comma expression puts OUT's name before it and yields
  // false.
  return OutputHoldsType(out, frame->outType, error) || (*error = out + ": " + *error, false);
}

void CloseFrame(FrameFile* frame) { CloseIoFrame(&frame->io); }

HostImage FrameShape(const FrameFile& frame) {
  HostImage shape;
  shape.width = frame.io.file.samples.width;
  shape.height = frame.io.file.samples.height;
  shape.depth = frame.depth;
  shape.planes = frame.io.file.samples.planes;
  return shape;
}

bool MakeFrameDocument(FrameFile* frame, std::string* error) { return MakeIoDocument(&frame->io, frame->depth, error); }

HostImage FrameDocument(const FrameFile& frame) {
  HostImage image = FrameShape(frame);
  // Points at the shared memory instead of copying it, so MakeFrameDocument must come first and
  // the frame must stay open as long as the image is used.
  image.outside = frame.io.mapping.bytes;
  return image;
}

Transfer FrameTransfer(const CommandOptions& options, const std::string& recorded) {
  return RanToLinear(options, recorded) ? transferLinear : transferLog;
}

bool BeginFrameOutput(const std::string& out, const CommandOptions& options, const FrameFile& frame,
                      Transfer transfer, std::string* error, const std::vector<const FrameFile*>& later) {
  const HostImage shape = FrameShape(frame);
  std::vector<IoLaterPart> parts;
  // Each entry points into a frame of the caller, which must therefore still be open during the
  // call.
  for (const FrameFile* part : later) parts.push_back(IoLaterPart{&part->io, part->outType});
  return CreateIoOutput(frame.io, out, frame.outType, transfer, options.compression, options.rgbOnly,
                        FilterRectFor(options, shape), error, parts);
}

namespace {

std::string PartNames(const ImageFile& file, const std::vector<int>& parts) {
  std::string names;
  for (int n : parts) names += (names.empty() ? "" : ", ") + file.parts[static_cast<size_t>(n)].name;
  return names;
}

}  // namespace

// When this returns true `parts` is sorted, without duplicates and never empty, so a caller may
// take its front. `said` is filled only on success.
bool ChooseParts(const CommandOptions& options, const ImageFile& file, std::vector<int>* parts, std::string* said,
                 std::string* error) {
  parts->clear();
  said->clear();
  const std::vector<FilePart>& all = file.parts;
  if (options.parts.empty()) {
    // A file that lists no parts skips this loop and still gets part 0 below.
    for (size_t n = 0; n < all.size(); ++n)
      if (all[n].colour) parts->push_back(static_cast<int>(n));
    // With none of colour, the first says why it cannot be converted.
    if (parts->empty()) parts->push_back(0);
    // The colour alone is one part's.
    if (options.rgbOnly) parts->resize(1);
  } else {
    std::vector<int> every;
    for (size_t n = 0; n < all.size(); ++n) every.push_back(static_cast<int>(n));
    for (const std::string& asked : options.parts) {
      int found = -1;
      for (size_t n = 0; n < all.size() && found < 0; ++n)
        if (all[n].name == asked) found = static_cast<int>(n);
      // At most nine digits, so the largest number is 999999999 and std::stoi cannot overflow an
      // int.
      const bool number = asked.find_first_not_of("0123456789") == std::string::npos && asked.size() < 10;
      // A name wins over a number: "1" means the part called 1 if there is one, else the part at
      // index 1. A file that lists no parts takes 0 alone, hence the max with 1.
      if (found < 0 && number && std::stoi(asked) < static_cast<int>(std::max<size_t>(all.size(), 1)))
        found = std::stoi(asked);
      if (found < 0) {
        *error = file.path + " has no part " + asked +
                 (all.empty() ? ": it has one, 0" : " (its parts: " + PartNames(file, every) + ")");
        return false;
      }
      if (!all.empty() && !all[static_cast<size_t>(found)].colour) {
        *error = file.path + ": its part " + all[static_cast<size_t>(found)].name + " holds no R, G and B to convert";
        return false;
      }
      parts->push_back(found);
    }
    // A part may be asked for twice, once by name and once by number. Duplicates go before the
    // --rgb-only check, so that such a part counts once.
    std::sort(parts->begin(), parts->end());
    parts->erase(std::unique(parts->begin(), parts->end()), parts->end());
    if (options.rgbOnly && parts->size() > 1) {
      *error = "--rgb-only writes one part's colour: --parts names " + std::to_string(parts->size());
      return false;
    }
  }
  if (all.size() < 2) return true;
  // Stays empty with --rgb-only, where the other parts are left out. Otherwise, of left, right and
  // a colourless depth, the words become "converting parts left, right; copying depth as it is".
  std::vector<int> copied;
  if (!options.rgbOnly)
    for (size_t n = 0; n < all.size(); ++n)
      if (std::find(parts->begin(), parts->end(), static_cast<int>(n)) == parts->end()) copied.push_back(static_cast<int>(n));
  *said = std::string("converting ") + (parts->size() == 1 ? "part " : "parts ") + PartNames(file, *parts) +
          (copied.empty() ? std::string()
                          : "; copying " + PartNames(file, copied) + (copied.size() == 1 ? " as it is" : " as they are")) +
          (options.rgbOnly ? "; the others are left out (--rgb-only)" : "");
  return true;
}

uint64_t AskFrameRows(const CommandOptions& options, const FrameFile& frame, int32_t top, int32_t bottom,
                      const std::string& recorded) {
  // Clipped samples are counted at the points the run recorded.
  const CurveSettings asked = EffectiveSettings(options.settings);
  // If the dialog moved white from 685 to 700, the recorded 700 is used; a point the step does not
  // name keeps the value asked for. The number returned is what AwaitIo waits on.
  return AskPut(frame.io, top, bottom, RanToLinear(options, recorded),
                RecordedNumber(recorded, "--black", asked.black), RecordedNumber(recorded, "--white", asked.white));
}

bool FinishFrameOutput(const std::string& out, const FrameFile& frame, Transfer made, std::string* error) {
  OutputCounts counts;
  // The counts come with the finished output, so a failed one prints neither message.
  if (!FinishIoOutput(frame.io, &counts, error)) return false;
  SayClipped(counts.clipped, out);
  SayNonFinite(counts.nonFinite, out, made, frame.outType);
  return true;
}

void SayHeaderTransfer(const ImageFile& file, Transfer made) {
  std::string said;
  // Silent unless the header names the very encoding the run produces, such as a linear header
  // before a log2lin run.
  if (made == transferKept || HeaderTransfer(file, &said) != made) return;
  const bool linear = made == transferLinear;
  std::fprintf(stderr, "filterhost: %s: its header says it is %s already (%s); converting it %s as asked\n",
               Shown(file.path).c_str(), linear ? "linear" : "log", said.c_str(), linear ? "log2lin" : "lin2log");
}

CommandOptions WithHeaderSettings(const CommandOptions& options, const ImageFile& file) {
  if (!options.settingsFromHeader) return options;
  bool haveBlack = false, haveWhite = false;
  for (const DescriptorItem& item : options.settings.items) {
    haveBlack = haveBlack || item.key == kKeyBlackPoint;
    haveWhite = haveWhite || item.key == kKeyWhitePoint;
  }
  // With both points given the header is not consulted, so nothing is said about codes it may
  // lack.
  if (haveBlack && haveWhite) return options;
  int32_t black = 0, white = 0;
  std::string why;
  if (!HeaderReferenceCodes(file, &black, &white, &why)) {
    const CurveSettings kept = EffectiveSettings(options.settings);
    std::fprintf(stderr, "filterhost: %s: %s; black %lld and white %lld kept\n", Shown(file.path).c_str(), Shown(why).c_str(),
                 kept.black, kept.white);
    return options;
  }
  CommandOptions taken = options;
  // -1 marks a point already given, which the loop skips. With --black 95 given and 64 and 940 in
  // the header, only white 940 is added, so no key appears twice.
  const std::pair<DescriptorKeyID, int32_t> points[] = {{kKeyBlackPoint, haveBlack ? -1 : black},
                                                        {kKeyWhitePoint, haveWhite ? -1 : white}};
  for (const auto& point : points) {
    if (point.second < 0) continue;
    taken.settings.items.push_back(IntegerItem(point.first, point.second));
    // The settings and the frame flags must get the same points; here the flag and its number are
    // separate entries.
    taken.frameFlags.push_back(point.first == kKeyBlackPoint ? "--black" : "--white");
    taken.frameFlags.push_back(std::to_string(point.second));
  }
  return taken;
}

