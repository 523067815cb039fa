/*
 * Reads a command line into a CommandOptions, works out the settings that result with their
 * warnings, and prints the help, all driven by one table of flags. ParseCommandLine looks each
 * flag up in FlagTable and calls that row's take function, which checks the value and either
 * stores it or sets the error and returns false. Plug-in settings collect as keyed items in a
 * Descriptor, and EffectiveSettings lays them over the CurveSettings defaults. The help is built
 * from the same rows and from default-made options, so a new or changed row reaches parser and
 * help together.
 */
#include "command_flags.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "curve_lut.h"
#include "frame_pattern.h"
#include "image_formats.h"
#include "settings/script_settings.h"

namespace {

// Digits only, with an optional minus: strtoll alone would also take
// leading blanks and a plus sign.
bool ParseInteger(const std::string& text, long long low, long long high, long long* value) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  // Eighteen digits fit a long long whatever they are, so strtoll below cannot overflow and needs
  // no errno check. A lone "-" or an empty text has no digits and is refused; leading zeros are
  // allowed, so "007" is 7.
  if (text.size() == start || text.size() - start > 18) return false;
  for (size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  // The value is written only after the range check, so a refused text leaves the caller's
  // variable as it was.
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// A later flag for the same setting replaces the earlier one.
void SetSetting(Descriptor* settings, const DescriptorItem& item) {
  // Keeps at most one item per key: --black 95 --black 100 leaves a single item holding 100, in
  // the place the first one took.
  for (DescriptorItem& existing : settings->items) {
    if (existing.key == item.key) {
      existing = item;
      return;
    }
  }
  settings->items.push_back(item);
}

// Returns false every time, so that a take function can refuse and leave in one statement. An
// empty value is shown as a pair of quotes, or the message would end in nothing.
bool Refuse(const FlagRow& row, const char* takes, const char* value, std::string* error) {
  *error = std::string(row.name) + " takes " + takes + ", not " + (*value != 0 ? value : "\"\"");
  return false;
}

bool TakeDirection(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  std::string v = value;
  // The words must match exactly, in lower case; there is no shortening.
  if (v != "log2lin" && v != "lin2log") return Refuse(row, "log2lin or lin2log", value, error);
  SetSetting(&o->settings, EnumeratedItem(kKeyConversion, kConversionType, v == "log2lin" ? kToLinear : kToLog));
  return true;
}

// The plug-in keeps the points as unsigned 16-bit values.
bool TakePoint(const FlagRow& row, const char* value, DescriptorKeyID key, CommandOptions* o, std::string* error) {
  // Serves both --black and --white; the table's lambdas pass the key. The range check makes the
  // narrowing cast below lossless. Whether black lies below white cannot be judged here, as the
  // other flag may still follow; SettingsWarnings looks at the pair.
  long long n = 0;
  if (!ParseInteger(value, 0, 65535, &n)) return Refuse(row, "a whole number from 0 to 65535", value, error);
  SetSetting(&o->settings, IntegerItem(key, static_cast<int32_t>(n)));
  return true;
}

bool TakeGamma(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  errno = 0;
  char* end = nullptr;
  // strtod stops at the first character it cannot use: "2.2x" leaves end on the x, and an empty
  // text leaves it at value, and both are refused below. It also reads "nan" and "inf", hence the
  // test for finite. 1e39 is finite as a double but not as a float, so it is refused too. Zero and
  // negative gammas pass and only earn a warning later.
  double g = std::strtod(value, &end);
  // The plug-in keeps the gamma as a float: a finite double beyond its range would arrive as infinity.
  if (end == value || *end != 0 || !std::isfinite(g) || !std::isfinite(static_cast<float>(g)))
    return Refuse(row, "a finite number (within +-3.4e38)", value, error);
  SetSetting(&o->settings, FloatItem(kKeyGamma, g));
  return true;
}

bool TakeTile(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  std::string v = value;
  size_t x = v.find('x');
  long long w = 0, h = 0;
  // Without an x, find gives npos and substr takes the whole text, so "256" is read as the width.
  bool ok = ParseInteger(v.substr(0, x), 1, INT16_MAX, &w);
  // One number means a square tile: "256" becomes 256x256, while "256x128" overwrites h in the
  // next step. "256x" fails there, because the empty second half is no integer.
  h = w;
  if (ok && x != std::string::npos) ok = ParseInteger(v.substr(x + 1), 1, INT16_MAX, &h);
  if (!ok) return Refuse(row, "W or WxH, each from 1 to 32767", value, error);
  o->tileWidth = static_cast<int16_t>(w);
  o->tileHeight = static_cast<int16_t>(h);
  return true;
}

bool TakeRect(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  std::string v = value;
  long long c[4];
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    // The first three numbers must be followed by a comma and the fourth must not, so three or
    // five numbers are refused. For "10,20,30,40" the first round finds the comma at 2, reads "10"
    // and moves start to 3. The comma test comes before the substr, so comma - start is only
    // computed when a comma was found.
    size_t comma = v.find(',', start);
    if ((k < 3) != (comma != std::string::npos) ||
        !ParseInteger(v.substr(start, k < 3 ? comma - start : std::string::npos), 0, INT32_MAX, &c[k]))
      return Refuse(row, "TOP,LEFT,BOTTOM,RIGHT, whole pixels from 0 to 2147483647", value, error);
    // On the last round comma is npos and this wraps to 0, which does no harm as the loop ends
    // there.
    start = comma + 1;
  }
  // Only inverted edges are refused: equal ones, as in 5,5,5,5, pass here as an empty area. When
  // both directions are inverted, the message names the vertical one.
  if (c[0] > c[2] || c[1] > c[3]) {
    *error = std::string(row.name) + " " + value + " is inverted: its " +
             (c[0] > c[2] ? "bottom lies above its top" : "right lies left of its left");
    return false;
  }
  o->haveRect = true;
  o->rect = VRect{int32_t(c[0]), int32_t(c[1]), int32_t(c[2]), int32_t(c[3])};
  return true;
}

bool TakeFrames(const FlagRow&, const char* value, CommandOptions* o, std::string* error) {
  // ParseFrameList words its own error, so the row is not needed. Taking haveFrames from its
  // result means a refused list never counts as given.
  o->haveFrames = ParseFrameList(value, &o->frames, error);
  return o->haveFrames;
}

// Both --jobs rows, the one for apply and the one for farm, end here. haveJobs lets later code
// tell a number that was asked for from the default.
bool TakeJobs(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  long long n = 0;
  if (!ParseInteger(value, 1, 1024, &n)) return Refuse(row, "a number of workers from 1 to 1024", value, error);
  o->jobs = static_cast<int32_t>(n);
  o->haveJobs = true;
  return true;
}

bool TakeBandRows(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  long long n = 0;
  if (!ParseInteger(value, 1, INT32_MAX, &n)) return Refuse(row, "a number of rows from 1", value, error);
  o->bandRows = static_cast<int32_t>(n);
  return true;
}

bool TakeRampSize(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  std::string v = value;
  // Unlike --tile, both sides have to be given: "512" alone has no x and is refused.
  size_t x = v.find('x');
  long long w = 0, h = 0;
  // The module's own maximum size is the host's to refuse, later.
  if (x == std::string::npos || !ParseInteger(v.substr(0, x), 1, INT32_MAX, &w) ||
      !ParseInteger(v.substr(x + 1), 1, INT32_MAX, &h))
    return Refuse(row, "WxH, each from 1 to 2147483647", value, error);
  o->rampWidth = static_cast<int32_t>(w);
  o->rampHeight = static_cast<int32_t>(h);
  return true;
}

bool TakeRampDepth(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  long long d = 0;
  // The range alone would let 12 or 24 through, so the three depths are also compared one by one.
  if (!ParseInteger(value, 8, 32, &d) || (d != 8 && d != 16 && d != 32)) return Refuse(row, "8, 16 or 32", value, error);
  o->rampDepth = static_cast<int32_t>(d);
  return true;
}

// Takes the same name and values as TakeRampDepth but fills another field. Which of the two runs
// depends on the command, through the two --depth rows of the table.
bool TakeDocumentDepth(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  long long d = 0;
  if (!ParseInteger(value, 8, 32, &d) || (d != 8 && d != 16 && d != 32)) return Refuse(row, "8, 16 or 32", value, error);
  o->documentDepth = static_cast<int32_t>(d);
  return true;
}

bool TakeAlpha(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  const std::string v = value;
  if (v != "straight" && v != "premultiplied") return Refuse(row, "straight or premultiplied", value, error);
  // premultipliedAlpha alone could not tell an explicit "straight" from no flag at all, and
  // without the flag IN's format decides.
  o->haveAlpha = true;
  o->premultipliedAlpha = v == "premultiplied";
  return true;
}

bool TakeOutType(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  // haveOutType is set only after the name was understood, so outType counts only together with
  // it.
  if (!ParseSampleType(value, &o->outType)) return Refuse(row, "uint8, uint10, uint12, uint16, half or float", value, error);
  o->haveOutType = true;
  return true;
}

// Names as writers spell them, "zip" or "dwaa:45"; never one that reads as a flag.
bool TakeCompression(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  const std::string name = value;
  // Refusing a leading "-" catches a forgotten value: in "--compression --rgb-only" the second
  // word is turned down instead of becoming the name. Only the spelling is checked here, so an
  // unknown but well-formed name such as "foo" passes this point.
  bool ok = !name.empty() && name.size() <= 64 && name[0] != '-' && name[0] != ':';
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                c == '-' || c == '.');
  if (!ok) return Refuse(row, "a compression name such as piz, zip or lzw", value, error);
  o->compression = name;
  return true;
}

// Names as a file holds them, or numbers, given once each.
bool TakeParts(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  std::vector<std::string> parts;
  const std::string list = value;
  // The <= lets an empty last piece through to the check below: "left," gives "left" and then "",
  // which is refused. For "left,right", of 10 characters, the rounds start at 0 and 5; the second
  // finds no comma, min puts the end at 10, and at becomes 11, which ends the loop.
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    parts.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  // Each piece is searched for among those before it, by spelling, so "0,2,0" is refused at its
  // third piece.
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].empty() || std::find(parts.begin(), parts.begin() + i, parts[i]) != parts.begin() + i)
      return Refuse(row, "part names or numbers, each once, such as left,right or 0,2", value, error);
  // A later --parts replaces the whole earlier list; the two are not joined.
  o->parts = parts;
  return true;
}

bool TakeLut(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  LutFormat format;
  // The format is worked out only to check the name early, before any work is done; just the name
  // is kept.
  if (!LutFormatOf(value, &format)) return Refuse(row, "a file named .spi1d, .cube or .clf", value, error);
  o->lut = value;
  return true;
}

bool TakeChunk(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  long long n = 0;
  if (!ParseInteger(value, 1, 1000000, &n)) return Refuse(row, "a number of frames from 1", value, error);
  o->chunk = static_cast<int32_t>(n);
  o->haveChunk = true;
  return true;
}

// sbatch takes its first word that is no option as the script to run, and
// --array or --wrap would change what runs.
bool TakeSbatch(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  const std::string option = value;
  // The length test refuses an empty word and a lone "-", neither of which names an option.
  if (option.size() < 2 || option[0] != '-')
    return Refuse(row, "one sbatch option with its value in the same word, such as --partition=render", value, error);
  // Its long options may be shortened to any prefix that names one alone.
  const std::string name = option.substr(0, option.find('='));
  // The rfind calls ask whether name is a prefix of --array or --wrap, not the reverse.
  // "--arr=1-9" has the name "--arr" and is refused, while "--account=x" is no prefix of either
  // and passes. "--a" and "--w" have three characters and each begin several sbatch options, so
  // they are not taken for these two. The first test catches the short form with its value
  // attached, as in "-a1-9".
  const bool own = option.rfind("-a", 0) == 0 ||
                   (name.size() > 3 && (std::string("--array").rfind(name, 0) == 0 || std::string("--wrap").rfind(name, 0) == 0));
  if (own) {
    *error = std::string(row.name) + " " + option + ": farm makes the job array itself";
    return false;
  }
  // Repeats add up, in the order given, where for most other flags the last one wins.
  o->sbatch.push_back(option);
  return true;
}

bool TakePlot(const FlagRow& row, const char* value, CommandOptions* o, std::string* error) {
  // gnuplot draws PNG here: another extension would name the wrong format.
  if (*value == 0 || ExtensionOf(value) != "png") return Refuse(row, "the name of a PNG file, ending in .png", value, error);
  o->plot = value;
  return true;
}

std::string SizeText(int32_t width, int32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// "1.0", not "1": a gamma is a real number.
std::string DecimalText(double value) {
  // %g drops trailing zeros and the point with them, so 1.0 prints as "1" and needs its ".0" put
  // back, while 2.2 stays as it is.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return std::string(text) + (std::strchr(text, '.') == nullptr ? ".0" : "");
}

// "a, b or c"
std::string Listed(const std::vector<std::string>& items) {
  // The first item gets no separator, the last " or " and those between ", ". The test for the
  // first comes before the one for the last, so a single item stands alone and an empty list gives
  // an empty text.
  std::string text;
  for (size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}

// ".tif" for " tif tiff "
std::string FirstExtension(const ImageFormat& format) {
  // The list must begin with a blank: the + 1 steps over it, and strcspn measures up to the next
  // one. For " tif tiff " that is 3 characters, "tif".
  const char* first = format.extensions + 1;
  return "." + std::string(first, std::strcspn(first, " "));
}

// --compression's meaning and default, from the formats' table.
std::string CompressionMeaning() {
  std::string named;
  std::vector<std::string> without;
  // The two tests are separate: a format with compression names is described by them, and a format
  // written by anything but OpenImageIO is listed as taking no compression.
  for (const ImageFormat& f : ImageFormats()) {
    if (*f.compression.names != '\0')
      named += std::string(named.empty() ? "" : "; ") + "for " + f.compression.label + " " + f.compression.names;
    if (f.writer != writerOpenImageIO) without.push_back(FirstExtension(f));
  }
  return "OUT's compression, as OpenImageIO names it: " + named + "; not for " + Listed(without);
}

std::string CompressionDefault() {
  std::string text = "the input's when IN and OUT are of one format";
  // Only formats with a default of their own for input of another format add a clause; the rest
  // are covered by the closing words.
  for (const ImageFormat& f : ImageFormats())
    if (*f.compression.fromOther != '\0')
      text += std::string(", else ") + f.compression.fromOther + " for " + f.compression.label + " (" +
              f.compression.why + ")";
  return text + ", else the writer's";
}

// What the help says of the defaults, as the flags would take them: the
// plug-in's own settings, what the options hold when no flag is given, and
// the formats' table.
struct DefaultTexts {
  std::string direction, black, white, gamma, tile, size, depth, compression, compressionDefault, farmJobs, chunk;
};

DefaultTexts MakeDefaultTexts() {
  // Default-made objects are the source of these texts, so a default changed in its struct shows
  // up in the help without an edit here.
  const CurveSettings plugin;
  const CommandOptions none;
  DefaultTexts d;
  d.direction = plugin.logToLinear ? "log2lin" : "lin2log";
  d.black = std::to_string(plugin.black);
  d.white = std::to_string(plugin.white);
  d.gamma = DecimalText(plugin.gamma);
  d.tile = SizeText(none.tileWidth, none.tileHeight);
  d.size = SizeText(none.rampWidth, none.rampHeight);
  d.depth = std::to_string(none.rampDepth);
  d.compression = CompressionMeaning();
  d.compressionDefault = CompressionDefault();
  d.farmJobs = std::to_string(kFarmJobs);
  d.chunk = std::to_string(none.chunk);
  return d;
}

}  // namespace

// A name may have two rows, as --depth and --jobs do, but their command masks must not overlap:
// ParseCommandLine keeps the last row that matches, so an overlap would hide the earlier one. A
// row with a null argument is a switch and takes no value. The group sets the heading in the help
// and also whether the flag is copied into frameFlags, so it is more than layout.
const std::vector<FlagRow>& FlagTable() {
  using G = FlagGroup;
  // The rows hold c_str() pointers into these strings, so d must be built before the table, last
  // as long as it, and never change. Both are made once, on the first call.
  static const DefaultTexts d = MakeDefaultTexts();
  static const std::vector<FlagRow> table = {
      {"--direction", "log2lin|lin2log", "Cineon log to linear light, or linear light to Cineon log",
       d.direction.c_str(), G::kSettings, kApply | kFarm, TakeDirection},
      {"--black", "N", "code value that becomes linear 0.0; 0 to 65535, sensible up to 1023", d.black.c_str(),
       G::kSettings, kApply | kFarm | kCurve | kOcio,
       [](const FlagRow& r, const char* v, CommandOptions* o, std::string* e) { return TakePoint(r, v, kKeyBlackPoint, o, e); }},
      {"--white", "N", "code value that becomes linear 1.0; 0 to 65535, sensible up to 1023", d.white.c_str(),
       G::kSettings, kApply | kFarm | kCurve | kOcio,
       [](const FlagRow& r, const char* v, CommandOptions* o, std::string* e) { return TakePoint(r, v, kKeyWhitePoint, o, e); }},
      {"--gamma", "G", "gamma of the linear side, a finite number, sensible above 0", d.gamma.c_str(), G::kSettings,
       kApply | kFarm | kCurve | kOcio, TakeGamma},
      {"--settings-from-header", nullptr,
       "black and white from the reference codes in IN's DPX or Cineon header, each frame's own; --black and --white "
       "still win; a header without usable codes is said and the settings stay",
       "the settings given", G::kSettings, kApply | kFarm,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->settingsFromHeader = true;
         return true;
       }},
      {"--dialog", nullptr, "show the settings dialog, starting from the settings given", "not shown", G::kSettings,
       kApply | kRun,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->dialog = true;
         return true;
       }},
      {"--rect", "TOP,LEFT,BOTTOM,RIGHT", "convert only this area, in pixels", "the whole image",
       G::kAreaAndTiles, kApply | kFarm, TakeRect},
      {"--tile", "W[xH]", "size of the tiles the host hands the plug-in, 1 to 32767", d.tile.c_str(),
       G::kAreaAndTiles, kApply | kFarm, TakeTile},
      {"--no-big-document", nullptr, "offer only the 16-bit rectangles of older hosts", "big-document offered",
       G::kAreaAndTiles, kApply | kFarm | kRun,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->bigDocument = false;
         return true;
       }},
      {"--size", "WxH", "size of the generated ramp", d.size.c_str(), G::kAreaAndTiles, kRun, TakeRampSize},
      {"--depth", "8|16|32", "bits per sample of the generated ramp", d.depth.c_str(), G::kFilesAndDepth, kRun,
       TakeRampDepth},
      {"--depth", "8|16|32", "bits per sample of the document the plug-in converts",
       "32 for log2lin to a float output, else the input's", G::kFilesAndDepth, kApply | kFarm, TakeDocumentDepth},
      {"--out-type", "uint8|uint10|uint12|uint16|half|float", "sample type of OUT; -d TYPE, as oiiotool spells it, too",
       "the input's where OUT's format holds it; uint10 for lin2log to DPX (but a DPX of codes keeps its type) or "
       "Cineon", G::kFilesAndDepth, kApply | kFarm, TakeOutType},
      {"--compression", "NAME", d.compression.c_str(), d.compressionDefault.c_str(), G::kFilesAndDepth, kApply | kFarm,
       TakeCompression},
      {"--rgb-only", nullptr,
       "write IN's colour and alpha alone, without its further channels (Z, AOVs, layers) and other parts, which "
       "only EXR holds",
       "every channel and part carried; a format that cannot hold them is refused", G::kFilesAndDepth, kApply | kFarm,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->rgbOnly = true;
         return true;
       }},
      {"--parts", "LIST",
       "the parts of a file of several (EXR parts) to convert, by name or number: left,right or 0,2; every other "
       "part is copied as it is",
       "every part that holds R, G and B", G::kFilesAndDepth, kApply | kFarm, TakeParts},
      {"--alpha", "straight|premultiplied",
       "take IN's colour as straight or as premultiplied by its alpha; the plug-in converts straight colour, and an "
       "EXR output gets it premultiplied",
       "as IN's format holds it: premultiplied in EXR and in TIFF with associated alpha, else straight",
       G::kFilesAndDepth, kApply | kFarm, TakeAlpha},
      {"--plot", "OUT.png", "also draw the curve, both ways and on a log axis, into a PNG", "no picture",
       G::kFilesAndDepth, kCurve, TakePlot},
      {"--lut", "OUT", "also write the log2lin curve as a 1D LUT of 1024 entries on 0..1 (code/1023): .spi1d, .cube or .clf",
       "no LUT", G::kFilesAndDepth, kCurve, TakeLut},
      {"--frames", "LIST", "frames of a sequence (IN and OUT with %04d or ####): 1001-1100 or 1001-1010,1020",
       "the frames on disk", G::kSequences, kApply | kFarm, TakeFrames},
      {"--jobs", "N", "worker processes for the frames, or for the bands of one large image; the run keeps to N cores",
       "the machine's cores",
       G::kSequences, kApply, TakeJobs},
      {"--skip-existing", nullptr, "leave frames whose output exists alone", "every frame converted",
       G::kSequences, kApply,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->skipExisting = true;
         return true;
       }},
      {"--band-rows", "N", "rows per band when one image is shared out", "its rows over twice the jobs",
       G::kSequences, kApply | kFarm, TakeBandRows},
      {"--jobs", "N", "cores each task of the farm asks for (sbatch's --cpus-per-task) and its apply's --jobs",
       d.farmJobs.c_str(), G::kFarm, kFarm, TakeJobs},
      {"--chunk", "N", "frames per task", d.chunk.c_str(), G::kFarm, kFarm, TakeChunk},
      {"--sbatch", "OPTION",
       "one more option for sbatch, with its value in the same word: --sbatch --partition=render; give it again for "
       "each: --account, --time, --qos, ...",
       "Slurm's own defaults", G::kFarm, kFarm, TakeSbatch},
      {"--wait", nullptr,
       "wait for the job array, then exit 0 only when every frame is written, else name each missing frame with "
       "its reason and print the command that resubmits them; Ctrl-C cancels the array",
       "exit once submitted", G::kFarm, kFarm,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->wait = true;
         return true;
       }},
      {"--commands", nullptr,
       "submit nothing: print the command of each chunk, one shell-quoted line each, for any other farm manager",
       "submitted to Slurm", G::kFarm, kFarm,
       [](const FlagRow&, const char*, CommandOptions* o, std::string*) {
         o->listCommands = true;
         return true;
       }},
  };
  return table;
}

// Starts at argv[first] and stops at the first fault with a message in error; options then still
// holds what was read before it. The number of positional names is not checked here.
bool ParseCommandLine(Command command, int argc, char** argv, int first, CommandOptions* options,
                      std::string* error) {
  const std::vector<FlagRow>& table = FlagTable();
  bool namesOnly = false;  // after "--", so that a file may be called "-x.tif"
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (namesOnly) {
      options->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      namesOnly = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Reading goes on after --help, so a bad flag further along still ends in an error.
      options->help = true;
      continue;
    }
    // An empty word and a lone "-" are too short to be flags and count as names.
    if (arg.size() < 2 || arg[0] != '-') {
      options->positional.push_back(arg);
      continue;
    }
    // oiiotool's habits: --flag=value, and -d for the output's type.
    std::string given;
    // Kept apart from the text, since "--compression=" gives an empty value: it must be refused as
    // such, not replaced by the next word.
    bool haveGiven = false;
    // Only words with two dashes are split, and at the first "=": "--sbatch=--partition=render"
    // gives the value "--partition=render". "-d=half" stays whole and is reported as unknown.
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    if (equals != std::string::npos) {
      given = arg.substr(equals + 1);
      haveGiven = true;
      arg.resize(equals);
    }
    // Renamed before the lookup, so messages and frameFlags carry the long name.
    if (arg == "-d") arg = "--out-type";
    const FlagRow* row = nullptr;
    bool elsewhere = false;
    // Does not stop at the first match, since the same name may have a row for another command
    // first. With apply, --depth meets the row for run, which sets elsewhere, and then its own;
    // elsewhere matters only when no row fits.
    for (const FlagRow& r : table) {
      if (arg != r.name) continue;
      if (r.commands & command) row = &r;
      else elsewhere = true;
    }
    if (row == nullptr) {
      *error = elsewhere ? arg + " is not a flag of this command" : "unknown flag " + arg;
      return false;
    }
    // May come to point into given, which is gone after this round of the loop, so a take function
    // has to copy whatever it keeps.
    const char* value = "";
    if (row->argument == nullptr && haveGiven) {
      *error = arg + " takes no value";
      return false;
    }
    if (row->argument != nullptr) {
      if (haveGiven) {
        value = given.c_str();
      } else if (i + 1 >= argc) {
        *error = arg + " needs a value: " + row->argument;
        return false;
      } else {
        // The next word is taken as it stands, even with a leading dash, which "--gamma -1" and
        // "--sbatch --partition=render" rely on.
        value = argv[++i];
      }
    }
    if (!row->take(*row, value, options, error)) return false;
    // frameFlags gathers the flags on how an image is converted, leaving out those on which frames
    // to do and how work is shared out. Each is added only after its value was accepted, with flag
    // and value as separate words: "--gamma=2.2" becomes "--gamma" and "2.2". Repeats are kept in
    // order, so reading the list again lets the same last one win.
    if (row->group != FlagGroup::kSequences && row->group != FlagGroup::kFarm) {
      options->frameFlags.push_back(arg);
      if (row->argument != nullptr) options->frameFlags.push_back(value);
    }
  }
  return true;
}

// Starts from the defaults and overwrites only what the descriptor holds, so an empty descriptor
// gives the plug-in's defaults. Gamma is read from the item's number, the other three from its
// word.
CurveSettings EffectiveSettings(const Descriptor& settings) {
  CurveSettings s;
  for (const DescriptorItem& item : settings.items) {
    // Any value other than kToLog counts as log to linear.
    if (item.key == kKeyConversion) s.logToLinear = item.word != kToLog;
    if (item.key == kKeyBlackPoint) s.black = static_cast<int32_t>(item.word);
    if (item.key == kKeyWhitePoint) s.white = static_cast<int32_t>(item.word);
    if (item.key == kKeyGamma) s.gamma = item.number;
  }
  return s;
}

// These settings are odd but allowed, so they are reported and not refused. Each test stands
// alone: black 2000 with white 1500 gives three lines, one for their order and one for each point
// above 1023.
std::vector<std::string> SettingsWarnings(const Descriptor& settings) {
  const CurveSettings s = EffectiveSettings(settings);
  // Widened to match %lld, and to give both pairs in the loop below one type, which its braced
  // list needs.
  const long long black = s.black, white = s.white;
  const double gamma = s.gamma;
  std::vector<std::string> warnings;
  char line[160];
  if (gamma <= 0) {
    std::snprintf(line, sizeof line, "gamma %g is at or below 0: the curve is a step or runs backwards", gamma);
    warnings.push_back(line);
  }
  if (black >= white) {
    std::snprintf(line, sizeof line, "black point %lld is at or above the white point %lld: the curve breaks down",
                  black, white);
    warnings.push_back(line);
  }
  for (auto point : {std::make_pair("black", black), std::make_pair("white", white)}) {
    if (point.second > 1023) {
      std::snprintf(line, sizeof line, "%s point %lld is above 1023, the highest 10-bit code value", point.first,
                    point.second);
      warnings.push_back(line);
    }
  }
  return warnings;
}

namespace {

struct CommandText {
  Command command;
  const char* name;
  const char* synopsis;
  const char* purpose;
};

// The one list of command names: CommandNamed searches it, the help prints it in this order, and
// FlagLines takes its command marks from it.
const CommandText kCommands[] = {
    {kApply, "apply", "filterhost apply [MODULE] IN OUT [flags]",
     "Converts the image file IN with the plug-in, as the image editor runs it, and writes OUT."},
    {kCurve, "curve", "filterhost curve [MODULE] [settings] [--plot OUT.png] [--lut OUT]",
     "Prints linear light for six code values and the code of 18% grey, as the plug-in computes them at the settings."},
    {kInfo, "info", "filterhost info [MODULE]",
     "Prints what a host reads of the module; exits 1 on any disagreement."},
    {kAbout, "about", "filterhost about [MODULE]", "Shows the module's About box."},
    {kRun, "run", "filterhost run [MODULE] [flags]", "Runs the phases on a generated ramp and prints each result."},
    {kSample, "sample", "filterhost sample OUT", "Writes the 16-bit Cineon log test image."},
    {kFarm, "farm", "filterhost farm [MODULE] IN OUT [--frames LIST] [flags]",
     "Submits a sequence to Slurm as one job array, a chunk of frames a task, each task an apply of those frames "
     "on its node; or prints each chunk's command for another farm manager."},
    {kOcio, "ocio", "filterhost ocio [MODULE] DIR [--black N] [--white N] [--gamma G]",
     "Writes DIR/config.ocio, an OpenColorIO config with the plug-in's curve as colorspace cineon_log, and its LUT."},
};

// Indexed by the number of a FlagGroup, so the order must follow that enum. A group without a name
// here would drop out of the help, as FlagLines loops over these names.
const char* const kGroupNames[] = {"settings", "area and tiles", "files and depth", "sequences", "farm"};

const char kModuleNote[] =
    "MODULE, when left out: $PELLANDRE_MODULE, else Pellandre.8bf beside filterhost.exe,\n"
    "else Pellandre.8bf in the folder filterhost was built in.\n";
const char kExitNote[] = "Exit status: 0 success, 1 failure, 2 usage error, 130 cancelled (Ctrl-C).\n";

// Words filled into lines of at most 79 columns, the later ones indented.
std::string Wrapped(const std::string& text, size_t indent) {
  // The first line gets no indent, so the caller must already have written up to that column.
  std::string out, line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    // The sum counts the indent and the joining blank: at indent 32, a line of 40 characters still
    // takes a word of 6, reaching 79, but not one of 7. A word too long for any line is put on its
    // own line uncut, since an empty line never breaks.
    if (!line.empty() && indent + line.size() + 1 + word.size() > 79) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return out + line;
}

// Lists the rows whose mask shares a bit with commands, group by group and in table order within
// each. A group without such rows gets no heading.
std::string FlagLines(unsigned commands, bool markCommands) {
  constexpr size_t kColumn = 32;
  std::string text;
  const std::vector<FlagRow>& table = FlagTable();
  for (int g = 0; g < static_cast<int>(sizeof kGroupNames / sizeof kGroupNames[0]); ++g) {
    std::string lines;
    for (const FlagRow& row : table) {
      if (static_cast<int>(row.group) != g || (row.commands & commands) == 0) continue;
      std::string left = std::string("  ") + row.name + (row.argument != nullptr ? std::string(" ") + row.argument : "");
      // Up to 30 characters are padded to the column, leaving at least two blanks. --rect with its
      // argument comes to exactly 30 and fits; --alpha comes to 32, so its meaning starts on the
      // next line.
      if (left.size() + 2 <= kColumn) left.resize(kColumn, ' ');
      else left += "\n" + std::string(kColumn, ' ');
      std::string right = row.meaning;
      if (row.byDefault != nullptr) right += std::string("; default: ") + row.byDefault;
      if (markCommands) {
        std::string names;
        for (const CommandText& c : kCommands)
          if (row.commands & c.command) names += std::string(names.empty() ? "" : ", ") + c.name;
        right += " [" + names + "]";
      }
      lines += left + Wrapped(right, kColumn) + "\n";
    }
    if (!lines.empty()) text += std::string("\n") + kGroupNames[g] + ":\n" + lines;
  }
  return text;
}

}  // namespace

unsigned CommandNamed(const std::string& name) {
  // The name must match in full. 0 stands for an unknown name, as it has no bit that could match a
  // row's mask.
  for (const CommandText& c : kCommands)
    if (name == c.name) return c.command;
  return 0;
}

std::string GeneralHelp() {
  std::string text = "filterhost: runs a filter module the way the image editor does.\n\n";
  for (const CommandText& c : kCommands) {
    std::string synopsis = std::string("  ") + c.synopsis;
    // The 6 has to equal the blanks written before the purpose, or later lines would not align
    // with the first.
    text += synopsis + "\n      " + Wrapped(c.purpose, 6) + "\n";
  }
  text += "\n";
  text += kModuleNote;
  text += "\nFlags, with the commands that take them:\n";
  // All bits set selects every row. --depth and --jobs then appear twice, and the command marks
  // tell their rows apart.
  text += FlagLines(~0u, true);
  text += "\n'filterhost help COMMAND' or 'filterhost COMMAND --help' shows one command.\n";
  text += kExitNote;
  return text;
}

std::string CommandHelp(Command command) {
  for (const CommandText& c : kCommands) {
    if (c.command != command) continue;
    std::string text = std::string("usage: ") + c.synopsis + "\n" + Wrapped(c.purpose, 0) + "\n";
    // sample is the one command whose synopsis has no MODULE, so the note on finding it would
    // mislead there.
    if (command != kSample) text += kModuleNote;
    text += FlagLines(command, false);
    text += "\nNames after -- are names, even when they start with -.\n";
    text += kExitNote;
    return text;
  }
  // Reached only for a value that has no entry in kCommands; the reader then still gets the full
  // help.
  return GeneralHelp();
}
