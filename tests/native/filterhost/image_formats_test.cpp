// The formats' table against the writers and readers it names, and the
// README's lists against the tables they are made from.
#include "image_formats.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_flags.h"
#include "image_files.h"
#include "scratch_folder.h"

namespace {

using ImageFormatsTest = ScratchFolderTest;

// Each extension must be unique, map back to its own row and, where the row is built, survive a
// write and a read. EXPECT checks let the loop go on, but a failed ASSERT leaves the test, so
// later extensions go untried.
TEST_F(ImageFormatsTest, EachExtensionIsOneRowWrittenAndReadAsTheFormatItNames) {
  std::set<std::string> seen;
  for (const ImageFormat& f : ImageFormats()) {
    std::istringstream words(f.extensions);
    for (std::string ext; words >> ext;) {
      SCOPED_TRACE(ext);
      EXPECT_TRUE(seen.insert(ext).second) << "in two rows";
      const std::string path = Path("shot." + ext);
      // Compares addresses, not contents: FormatOf has to return the table's own row, not a copy
      // or an equal one.
      EXPECT_EQ(FormatOf(path), &f);
      // DefaultCompression goes by the name OpenImageIO's writer gives.
      if (f.writer == writerOpenImageIO) {
        // OpenImageIO picks the writer by the path's extension and gives null when it has none for
        // it. Nothing is opened yet, so no file appears here.
        std::unique_ptr<OIIO::ImageOutput> writer = OIIO::ImageOutput::create(path);
        if (!writer) {
          EXPECT_FALSE(f.built) << "every build writes it";
          continue;
        }
        EXPECT_EQ(writer->format_name(), std::string(f.name));
      }
      // A row not marked as built may still have a writer here; its name has been checked, but the
      // round trip is not asked of it.
      if (!f.built) continue;
      ImageWriteOptions options;
      options.haveType = true;
      // A built row must list at least one type, as front() of an empty list is undefined.
      options.type = f.types.front();
      const int32_t depth = IsFloatType(options.type) ? 32 : 16, planes = ext == "pgm" ? 1 : 3;
      std::string message;
      ASSERT_TRUE(WriteImageFile(path, MakeImage(4, 3, depth, planes), &message, options)) << message;
      ImageFile file;
      ASSERT_TRUE(ReadImageFile(path, &file, &message)) << message;
      EXPECT_EQ(file.format, f.name);
      EXPECT_EQ(file.throughOpenImageIO, f.writer != writerOurs) << "read by the codec that wrote it";
    }
  }
}

// ---- the README ------------------------------------------------------------

// The README with its lines joined, every run of white space one space.
std::string Readme() {
  // A file that can't be opened gives an empty string, which the caller must check for.
  std::ifstream in(PELLANDRE_README);
  std::string text, flat;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    // Leading space is dropped and a run keeps only its first: "a \n  b" becomes "a b".
    if (!space || (!flat.empty() && flat.back() != ' ')) flat += space ? ' ' : c;
  }
  return flat;
}

// "a, b, c"
std::string Joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : between) + w;
  return text;
}

TEST(Readme, ListsTheCompressionsAndFilmFieldsOfTheTables) {
  const std::string readme = Readme();
  ASSERT_FALSE(readme.empty()) << PELLANDRE_README;
  std::vector<std::string> compressions;
  for (const ImageFormat& f : ImageFormats()) {
    if (*f.compression.names != '\0') compressions.push_back(std::string(f.compression.label) + ": " + f.compression.names);
    if (*f.compression.fromOther != '\0') {
      const std::string said = std::string(f.compression.label) + " from any other format gets " + f.compression.fromOther;
      EXPECT_NE(readme.find(said), std::string::npos) << said;
    }
  }
  // The brackets pin both ends of the list, so the README fails with an entry too many as well as
  // one too few, or in another order.
  const std::string names = "(" + Joined(compressions, "; ") + ")";
  EXPECT_NE(readme.find(names), std::string::npos) << names;

  // Only neighbours with the same words are merged, so rows sharing them must stand together in
  // the table.
  std::vector<std::string> fields;
  for (const FilmField& f : FilmFields())
    if (fields.empty() || fields.back() != f.words) fields.push_back(f.words);
  const std::string list = "(" + Joined(fields, ", ") + ")";
  EXPECT_NE(readme.find(list), std::string::npos) << list;
}

const FlagRow& RowOf(const char* name, unsigned command) {
  for (const FlagRow& r : FlagTable())
    if (r.name == std::string(name) && (r.commands & command) != 0) return r;
  // ASSERT can't be used in a function that returns a value, so the failure is recorded and the
  // first row stands in.
  ADD_FAILURE() << "no flag " << name;
  return FlagTable().front();
}

TEST(Readme, GivesTheDefaultsTheHelpGives) {
  const std::string readme = Readme();
  // apply's flags, each with what the help says of its default; a longer
  // story is told below the list.
  const size_t begin = readme.find("`apply`'s flags, with their defaults");
  // If the opening words are missing, begin is npos and this search finds nothing either, so the
  // one check of end covers both.
  const size_t end = readme.find("Every flag with a value may also be given", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string list = readme.substr(begin, end - begin);
  for (const FlagRow& row : FlagTable()) {
    if ((row.commands & kApply) == 0) continue;
    SCOPED_TRACE(row.name);
    const std::string usage = "`" + std::string(row.name) + (row.argument ? std::string(" ") + row.argument : "") + "` (";
    const size_t at = list.find(usage);
    ASSERT_NE(at, std::string::npos) << usage << " is not in the README's list";
    // The default told ends at the first closing bracket, so it can't hold one itself. With `at`
    // 10, a usage of 12 characters and the bracket at 25, it is the 3 characters from 22.
    std::string told = list.substr(at + usage.size(), list.find(')', at) - at - usage.size());
    // The longer ending goes first, or "5; see below" would keep its "; ". A bare "see below"
    // leaves nothing, which matches whatever the help says.
    for (const char* below : {"; see below", "see below"})
      if (told.size() >= std::strlen(below) && told.compare(told.size() - std::strlen(below), std::string::npos, below) == 0)
        told.resize(told.size() - std::strlen(below));
    ASSERT_NE(row.byDefault, nullptr);
    // The README may give just the beginning of the help's default, so only that many characters
    // are compared.
    EXPECT_EQ(std::string(row.byDefault).substr(0, told.size()), told);
  }
  const std::string said[] = {
      "a black point (" + std::string(RowOf("--black", kApply).byDefault) + "), a white point (" +
          RowOf("--white", kApply).byDefault + ") and a gamma (" + RowOf("--gamma", kApply).byDefault + ")",
      "(`--chunk N`, default " + std::string(RowOf("--chunk", kFarm).byDefault) + ")",
      "`--jobs N` cores (default " + std::string(RowOf("--jobs", kFarm).byDefault) + ")",
  };
  for (const std::string& s : said) EXPECT_NE(readme.find(s), std::string::npos) << s;
}

}  // namespace
