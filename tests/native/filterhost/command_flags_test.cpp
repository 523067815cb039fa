// The command line's checks and help, all from the one flag table.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_flags.h"
#include "settings/script_settings.h"

namespace {

// Checks the command-line parser, the settings warnings and the help text against each other and
// against literal expectations. Parse turns a list of words into an argument vector, runs the real
// parser and returns its verdict, options and error together, and the tests for errors, values and
// forwarded flags read that result. The tests for defaults and help walk the flag table itself, so
// a row added there is held to the help checks without an edit here. Joined, Effective and
// Unwrapped turn arguments, options and help into plain text that can be compared or printed when
// a check fails.
struct Parsed {
  bool ok;
  CommandOptions options;
  std::string error;
};

// The words are taken by value because the parser wants writable char pointers: each pointer
// refers to a string owned by this call and is good only until it returns.
Parsed Parse(Command command, std::vector<std::string> args) {
  std::vector<char*> argv = {const_cast<char*>("filterhost"), const_cast<char*>("cmd")};
  // An empty word is passed on too: &a[0] then points at the terminating zero, which the --gamma
  // "" case relies on.
  for (std::string& a : args) argv.push_back(&a[0]);
  Parsed p;
  // Parsing starts at index 2, past the program and command names. The vector has no null pointer
  // at its end, so the count is the only bound.
  p.ok = ParseCommandLine(command, static_cast<int>(argv.size()), argv.data(), 2, &p.options, &p.error);
  return p;
}

std::string Joined(const std::vector<std::string>& args) {
  // Used for failure messages only: words are not quoted, so an empty one or one with spaces can't
  // be told apart here.
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

TEST(CommandFlags, UsageErrorsNameTheFlagAndWhatItTakes) {
  // Errors are compared whole, so rewording a flag's message means editing this table. Numeric
  // limits are tried just outside the range, such as 65536 for --white and 32768 for --tile, and
  // 1e39 is a finite double that no float can hold. The job array is refused in its long,
  // shortened and one-letter forms, and --wrap with it. The -d case shows that a short spelling is
  // reported under the long name.
  struct Case {
    Command command;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {kApply, {"--black", "-5"}, "--black takes a whole number from 0 to 65535, not -5"},
      {kApply, {"--white", "65536"}, "--white takes a whole number from 0 to 65535, not 65536"},
      {kApply, {"--black", "+5"}, "--black takes a whole number from 0 to 65535, not +5"},
      {kApply, {"--black", " 5"}, "--black takes a whole number from 0 to 65535, not  5"},
      {kApply, {"--white", "12.5"}, "--white takes a whole number from 0 to 65535, not 12.5"},
      {kCurve, {"--black", "99999999999999999999"}, "--black takes a whole number from 0 to 65535, not 99999999999999999999"},
      {kApply, {"--gamma", "nan"}, "--gamma takes a finite number (within +-3.4e38), not nan"},
      {kApply, {"--gamma", "inf"}, "--gamma takes a finite number (within +-3.4e38), not inf"},
      {kApply, {"--gamma", "1e39"}, "--gamma takes a finite number (within +-3.4e38), not 1e39"},
      {kCurve, {"--gamma", "2.2x"}, "--gamma takes a finite number (within +-3.4e38), not 2.2x"},
      {kApply, {"--gamma", ""}, "--gamma takes a finite number (within +-3.4e38), not \"\""},
      {kApply, {"--tile", "0"}, "--tile takes W or WxH, each from 1 to 32767, not 0"},
      {kApply, {"--tile", "64x"}, "--tile takes W or WxH, each from 1 to 32767, not 64x"},
      {kApply, {"--tile", "32768"}, "--tile takes W or WxH, each from 1 to 32767, not 32768"},
      {kApply, {"--rect", "1,2,3"}, "--rect takes TOP,LEFT,BOTTOM,RIGHT, whole pixels from 0 to 2147483647, not 1,2,3"},
      {kApply, {"--rect", "1,2,3,4,5"},
       "--rect takes TOP,LEFT,BOTTOM,RIGHT, whole pixels from 0 to 2147483647, not 1,2,3,4,5"},
      {kApply, {"--rect", "0,-1,3,4"},
       "--rect takes TOP,LEFT,BOTTOM,RIGHT, whole pixels from 0 to 2147483647, not 0,-1,3,4"},
      {kApply, {"--rect", "5,0,3,4"}, "--rect 5,0,3,4 is inverted: its bottom lies above its top"},
      {kApply, {"--rect", "0,5,3,4"}, "--rect 0,5,3,4 is inverted: its right lies left of its left"},
      {kApply, {"--direction", "both"}, "--direction takes log2lin or lin2log, not both"},
      {kApply, {"--black=-5"}, "--black takes a whole number from 0 to 65535, not -5"},
      {kApply, {"--dialog=yes"}, "--dialog takes no value"},
      {kCurve, {"--plot", "curve.jpg"}, "--plot takes the name of a PNG file, ending in .png, not curve.jpg"},
      {kApply, {"-d", "uint32"}, "--out-type takes uint8, uint10, uint12, uint16, half or float, not uint32"},
      {kRun, {"--depth", "12"}, "--depth takes 8, 16 or 32, not 12"},
      {kRun, {"--size", "64"}, "--size takes WxH, each from 1 to 2147483647, not 64"},
      {kApply, {"--gamma"}, "--gamma needs a value: G"},
      {kApply, {"--colour", "red"}, "unknown flag --colour"},
      {kApply, {"--plot", "a.png"}, "--plot is not a flag of this command"},
      {kCurve, {"--direction", "log2lin"}, "--direction is not a flag of this command"},
      {kInfo, {"--dialog"}, "--dialog is not a flag of this command"},
      {kApply, {"--jobs", "0"}, "--jobs takes a number of workers from 1 to 1024, not 0"},
      {kApply, {"--jobs", "many"}, "--jobs takes a number of workers from 1 to 1024, not many"},
      {kApply, {"--band-rows", "0"}, "--band-rows takes a number of rows from 1, not 0"},
      {kRun, {"--frames", "1-2"}, "--frames is not a flag of this command"},
      {kApply, {"--alpha", "associated"}, "--alpha takes straight or premultiplied, not associated"},
      {kRun, {"--alpha", "straight"}, "--alpha is not a flag of this command"},
      {kFarm, {"--dialog"}, "--dialog is not a flag of this command"},
      {kApply, {"--chunk", "5"}, "--chunk is not a flag of this command"},
      {kFarm, {"--chunk", "0"}, "--chunk takes a number of frames from 1, not 0"},
      {kFarm, {"--sbatch", "render"},
       "--sbatch takes one sbatch option with its value in the same word, such as --partition=render, not render"},
      {kFarm, {"--sbatch", "-"},
       "--sbatch takes one sbatch option with its value in the same word, such as --partition=render, not -"},
      {kFarm, {"--sbatch", "--array=1-3"}, "--sbatch --array=1-3: farm makes the job array itself"},
      {kFarm, {"--sbatch", "--arr=1-3"}, "--sbatch --arr=1-3: farm makes the job array itself"},
      {kFarm, {"--sbatch", "-a1-3"}, "--sbatch -a1-3: farm makes the job array itself"},
      {kFarm, {"--sbatch=--wrap=hostname"}, "--sbatch --wrap=hostname: farm makes the job array itself"},
  };
  // One run covers the whole table: a failed expectation doesn't stop the loop, and the joined
  // arguments say which row it was.
  for (const Case& c : cases) {
    Parsed p = Parse(c.command, c.args);
    EXPECT_FALSE(p.ok) << Joined(c.args);
    EXPECT_EQ(p.error, c.error) << Joined(c.args);
  }
}

TEST(CommandFlags, ValuesReachTheOptions) {
  // Names and flags are mixed on purpose: in.dpx and out.tif must come out as the two positional
  // words, in order, with no flag's value among them.
  Parsed p = Parse(kApply, {"in.dpx", "--black", "0", "--white", "65535", "--gamma", "-0.5", "--direction", "lin2log",
                            "--black", "100", "--tile", "64x32", "--rect", "1,2,3,4", "--no-big-document", "out.tif",
                            "--dialog"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.positional, (std::vector<std::string>{"in.dpx", "out.tif"}));
  // The later --black replaces the first; the order is the order first given.
  Descriptor expected;
  expected.items = {IntegerItem(kKeyBlackPoint, 100), IntegerItem(kKeyWhitePoint, 65535), FloatItem(kKeyGamma, -0.5),
                    EnumeratedItem(kKeyConversion, kConversionType, kToLog)};
  // Compared through their printed description, which also gives a readable difference when the
  // items or their order are wrong.
  EXPECT_EQ(DescribeDescriptor(p.options.settings), DescribeDescriptor(expected));
  EXPECT_EQ(p.options.tileWidth, 64);
  EXPECT_EQ(p.options.tileHeight, 32);
  EXPECT_TRUE(p.options.haveRect);
  // The rectangle is given as top, left, bottom, right, so 1,2,3,4 must put 1 in top and 4 in
  // right; mixing up the order with x,y would show.
  EXPECT_EQ(p.options.rect.top, 1);
  EXPECT_EQ(p.options.rect.right, 4);
  EXPECT_FALSE(p.options.bigDocument);
  EXPECT_TRUE(p.options.dialog);
  EXPECT_FALSE(p.options.haveAlpha) << "IN's colour as its format holds it";

  Parsed straight = Parse(kApply, {"--alpha", "premultiplied", "--alpha", "straight"});
  ASSERT_TRUE(straight.ok) << straight.error;
  EXPECT_TRUE(straight.options.haveAlpha);
  EXPECT_FALSE(straight.options.premultipliedAlpha) << "the later one wins";

  // A single number sets both sides of the tile. Asking for help is no error: the parse succeeds
  // and only sets an option.
  Parsed square = Parse(kApply, {"--tile", "128", "--help"});
  ASSERT_TRUE(square.ok) << square.error;
  EXPECT_EQ(square.options.tileWidth, 128);
  EXPECT_EQ(square.options.tileHeight, 128);
  EXPECT_TRUE(square.options.help);

  // After a bare -- every word is a name, so --black lands among the positional words instead of
  // asking for a value.
  Parsed names = Parse(kApply, {"--gamma", "2", "--", "-in.ppm", "--black"});
  ASSERT_TRUE(names.ok) << names.error;
  EXPECT_EQ(names.options.positional, (std::vector<std::string>{"-in.ppm", "--black"}));

  // oiiotool's spellings: --flag=value, = and all, and -d for --out-type.
  Parsed joined = Parse(kApply, {"--black=90", "--rect=0,0,2,2", "--compression=dwaa:45", "-d", "half", "--frames=1-9x4"});
  ASSERT_TRUE(joined.ok) << joined.error;
  // Just the one item: settings that were not given stay out of the descriptor, so that later
  // steps can tell them from given ones.
  Descriptor black;
  black.items = {IntegerItem(kKeyBlackPoint, 90)};
  EXPECT_EQ(DescribeDescriptor(joined.options.settings), DescribeDescriptor(black));
  EXPECT_EQ(joined.options.rect.bottom, 2);
  EXPECT_EQ(joined.options.compression, "dwaa:45");
  EXPECT_TRUE(joined.options.haveOutType && joined.options.outType == sampleHalf);
  // 1-9x4 counts from 1 in steps of 4: 1, 5, 9.
  EXPECT_EQ(joined.options.frames, (std::vector<int64_t>{1, 5, 9}));
  // --black=90 is split into two words and -d becomes --out-type, while --frames is left out
  // because it belongs to the sequence as a whole.
  EXPECT_EQ(joined.options.frameFlags,
            (std::vector<std::string>{"--black", "90", "--rect", "0,0,2,2", "--compression", "dwaa:45", "--out-type",
                                      "half"}))
      << "workers get the flags in one spelling";

  Parsed run = Parse(kRun, {"--depth", "32", "--size", "7x3"});
  // Sizes are width first, so 7x3 is seven wide and three high.
  ASSERT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.options.rampDepth, 32);
  EXPECT_EQ(run.options.rampWidth, 7);
  EXPECT_EQ(run.options.rampHeight, 3);
}

TEST(CommandFlags, WorkersAreHandedEveryFlagButThoseOfSequences) {
  // Flags for the whole sequence stand between flags for a single frame, so filtering must drop a
  // flag together with its value and keep the order of the rest.
  Parsed p = Parse(kApply, {"a.####.dpx", "--gamma", "2", "--jobs", "3", "--frames", "5,1-2", "--rect", "0,0,1,1",
                            "--skip-existing", "--no-big-document", "--band-rows", "9", "--alpha", "premultiplied",
                            "b.####.exr"});
  ASSERT_TRUE(p.ok) << p.error;
  // --jobs, --frames, --skip-existing and --band-rows are gone from here, yet the checks below
  // find each of them in its own option.
  EXPECT_EQ(p.options.frameFlags, (std::vector<std::string>{"--gamma", "2", "--rect", "0,0,1,1", "--no-big-document",
                                                            "--alpha", "premultiplied"}));
  EXPECT_TRUE(p.options.haveAlpha);
  EXPECT_TRUE(p.options.premultipliedAlpha);
  EXPECT_TRUE(p.options.haveJobs);
  EXPECT_EQ(p.options.jobs, 3);
  // Given as 5,1-2 but returned in ascending order.
  EXPECT_EQ(p.options.frames, (std::vector<int64_t>{1, 2, 5}));
  EXPECT_TRUE(p.options.skipExisting);
  EXPECT_EQ(p.options.bandRows, 9);
  EXPECT_EQ(p.options.positional, (std::vector<std::string>{"a.####.dpx", "b.####.exr"}));
}

TEST(CommandFlags, FarmTasksAreHandedApplysFlagsAndNoneOfTheFarms) {
  // --sbatch comes once as two words and once joined by =. The joined one is split at its first =
  // only, so the value keeps the = inside --time=1:00:00.
  Parsed p = Parse(kFarm, {"a.####.dpx", "--gamma", "2", "--chunk", "7", "--jobs", "8", "--sbatch", "--partition=render",
                           "--sbatch=--time=1:00:00", "--frames", "1-20", "--wait", "--rect", "0,0,1,1", "--band-rows",
                           "64", "--compression", "zip", "b.####.exr"});
  ASSERT_TRUE(p.ok) << p.error;
  // None of --chunk, --jobs, --sbatch, --frames, --wait or --band-rows is passed on, though the
  // options below still hold them for farm itself.
  EXPECT_EQ(p.options.frameFlags,
            (std::vector<std::string>{"--gamma", "2", "--rect", "0,0,1,1", "--compression", "zip"}));
  EXPECT_EQ(p.options.chunk, 7);
  EXPECT_EQ(p.options.jobs, 8);
  EXPECT_EQ(p.options.bandRows, 64);
  // Repeating --sbatch collects the values in order, unlike --black or --alpha, where the last one
  // replaces the others.
  EXPECT_EQ(p.options.sbatch, (std::vector<std::string>{"--partition=render", "--time=1:00:00"}));
  EXPECT_TRUE(p.options.wait);
  EXPECT_FALSE(p.options.listCommands);
  EXPECT_EQ(p.options.frames.size(), 20u);

  Parsed defaults = Parse(kFarm, {"a.####.dpx", "b.####.exr", "--commands"});
  ASSERT_TRUE(defaults.ok) << defaults.error;
  EXPECT_EQ(defaults.options.chunk, kFarmChunk);
  // The parser records only that no number was given; which default applies depends on the
  // command, as Effective below spells out.
  EXPECT_FALSE(defaults.options.haveJobs);
  EXPECT_TRUE(defaults.options.listCommands);
}

TEST(CommandFlags, WarningsForSettingsThatMakeNoPicture) {
  // The rows sit on both sides of each limit: a white point of 1023 passes and 1024 warns, and a
  // black point equal to the white point warns already. In the last row 2000 lies below 3000, so
  // the warning about their order is absent, and the others come as gamma, black, white.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{}, {}},
      {{"--black", "0", "--white", "1023", "--gamma", "0.01"}, {}},
      {{"--gamma", "0"}, {"gamma 0 is at or below 0: the curve is a step or runs backwards"}},
      {{"--gamma", "-1.5"}, {"gamma -1.5 is at or below 0: the curve is a step or runs backwards"}},
      {{"--black", "685"}, {"black point 685 is at or above the white point 685: the curve breaks down"}},
      // Against the white point the plug-in keeps when none is given.
      {{"--black", "700"}, {"black point 700 is at or above the white point 685: the curve breaks down"}},
      {{"--white", "90"}, {"black point 95 is at or above the white point 90: the curve breaks down"}},
      {{"--white", "1024"}, {"white point 1024 is above 1023, the highest 10-bit code value"}},
      {{"--black", "2000", "--white", "3000", "--gamma", "-1"},
       {"gamma -1 is at or below 0: the curve is a step or runs backwards",
        "black point 2000 is above 1023, the highest 10-bit code value",
        "white point 3000 is above 1023, the highest 10-bit code value"}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(kApply, c.args);
    // These values must parse: an odd setting is worth a warning but is no usage error. The
    // assertion also keeps a failed parse from being judged by its warnings.
    ASSERT_TRUE(p.ok) << Joined(c.args) << ": " << p.error;
    EXPECT_EQ(SettingsWarnings(p.options.settings), c.warnings) << Joined(c.args);
  }
}

// What a command runs with, as far as flags with a default decide it.
std::string Effective(Command command, const CommandOptions& o) {
  // Fills in what the descriptor leaves out, so a setting given at its default and one not given
  // at all end up as the same text.
  const CurveSettings s = EffectiveSettings(o.settings);
  char gamma[32];
  // Nine significant digits tell any two floats apart, so a default that is merely close would
  // still show as a difference.
  std::snprintf(gamma, sizeof gamma, "%.9g", s.gamma);
  // farm gives each task kFarmJobs cores unless told; apply's 0 is the machine's cores.
  const int32_t jobs = o.haveJobs ? o.jobs : command == kFarm ? kFarmJobs : 0;
  // All the values go into one string, so a single comparison catches a flag that changes
  // something other than its own option.
  return std::string(s.logToLinear ? "log2lin" : "lin2log") + " black " + std::to_string(s.black) + " white " +
         std::to_string(s.white) + " gamma " + gamma + " tile " + std::to_string(o.tileWidth) + "x" +
         std::to_string(o.tileHeight) + " ramp " + std::to_string(o.rampWidth) + "x" + std::to_string(o.rampHeight) +
         " depth " + std::to_string(o.rampDepth) + " jobs " + std::to_string(jobs) + " chunk " +
         std::to_string(o.chunk);
}

TEST(CommandFlags, NoFlagsGiveTheDefaultsTheHelpSays) {
  // Each default the help gives as a value, given as the flag's value,
  // changes nothing: the help says what a run without the flag does.
  const struct {
    // A flag is paired with a command because its default may differ between them, as the number
    // of jobs does for apply and farm.
    Command command;
    const char* flag;
  } cases[] = {{kApply, "--direction"}, {kApply, "--black"}, {kApply, "--white"}, {kCurve, "--gamma"},
               {kApply, "--tile"},      {kRun, "--size"},     {kRun, "--depth"},   {kFarm, "--jobs"},
               {kFarm, "--chunk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // The name alone may not pick out one row, so the command's bit must match too. Null
    // afterwards means that the table has no such flag for this command, and the assertion below
    // stops before it is used.
    const FlagRow* row = nullptr;
    for (const FlagRow& r : FlagTable())
      if (r.name == std::string(c.flag) && (r.commands & c.command) != 0) row = &r;
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->byDefault, nullptr);
    Parsed none = Parse(c.command, {});
    // The help's default is passed as one word, exactly as written, so it must be a value the flag
    // accepts and not a phrase describing one.
    Parsed given = Parse(c.command, {c.flag, row->byDefault});
    ASSERT_TRUE(none.ok) << none.error;
    ASSERT_TRUE(given.ok) << "the help's default is no value of the flag: " << given.error;
    EXPECT_EQ(Effective(c.command, given.options), Effective(c.command, none.options))
        << "the help says " << row->byDefault;
  }
}

// Words of the meaning and the default may wrap onto the next line.
std::string Unwrapped(const std::string& help) {
  std::string flat;
  for (size_t i = 0; i < help.size(); ++i) {
    // Only a line break followed by a space counts as wrapping: the break and its indent become
    // one space, so "first\n    second" reads "first second". A break before other text, or at the
    // end, is kept.
    if (help[i] == '\n' && i + 1 < help.size() && help[i + 1] == ' ') {
      while (i + 1 < help.size() && help[i + 1] == ' ') ++i;
      // The inner loop stops on the last space of the indent, and the outer loop's step then moves
      // to the next word, so no letter is lost.
      flat += ' ';
    } else {
      flat += help[i];
    }
  }
  return flat;
}

TEST(CommandFlags, HelpNamesEveryFlagWithMeaningAndDefault) {
  const std::string general = Unwrapped(GeneralHelp());
  for (const FlagRow& row : FlagTable()) {
    // A flag that takes no value has a null argument, and one without a default has a null
    // byDefault; both are tested before being added, as a string can't be made from null.
    std::string usage = std::string(row.name) + (row.argument ? std::string(" ") + row.argument : "");
    std::string told = std::string(row.meaning) + (row.byDefault ? std::string("; default: ") + row.byDefault : "");
    EXPECT_NE(general.find(usage), std::string::npos) << row.name;
    EXPECT_NE(general.find(told), std::string::npos) << row.name;
    // This list is written out by hand, so a new command has to be added to have its help checked.
    for (Command c : {kApply, kRun, kCurve, kInfo, kAbout, kSample, kOcio, kFarm}) {
      const std::string help = Unwrapped(CommandHelp(c));
      // This holds both ways: a command's help must have the text of each flag it takes and lack
      // that of the others. It therefore needs rows for different commands to differ in meaning or
      // default, even when they share a name.
      EXPECT_EQ(help.find(told) != std::string::npos, (row.commands & c) != 0) << row.name << " in help " << c;
    }
  }
  // Grouped in this order, each group once.
  const std::string apply = CommandHelp(kApply);
  // The line breaks around each heading make it match as a line of its own, not as words inside a
  // flag's meaning.
  size_t settings = apply.find("\nsettings:\n"), area = apply.find("\narea and tiles:\n");
  // A failed search gives npos, the largest size, which would pass some of the comparisons below,
  // so both headings must be found first.
  ASSERT_NE(settings, std::string::npos);
  ASSERT_NE(area, std::string::npos);
  EXPECT_LT(settings, area);
  EXPECT_LT(settings, apply.find("--black"));
  // With the line above, this places --black between the two headings. If the flag were missing,
  // npos would fail here.
  EXPECT_GT(area, apply.find("--black"));
  EXPECT_GT(apply.find("--tile"), area);
  EXPECT_NE(general.find("0 success, 1 failure, 2 usage error, 130 cancelled"), std::string::npos);
  // Commands are bits, which leaves 0 free to mean that there is no such command; plot is refused
  // because it is only a flag of curve.
  EXPECT_NE(CommandNamed("curve"), 0u);
  EXPECT_EQ(CommandNamed("plot"), 0u);
}

}  // namespace
