/*
 * Reads image files into samples with their header facts, and turns samples into documents.
 * ImageRowReader::Open looks at the first bytes: the Netpbm family is decoded completely there,
 * while other files are opened through OpenImageIO and get only their sample buffer, which
 * ReadRows then fills from the top down. ReadRows needs a successful Open first. `read_` counts
 * the rows already held, and `converter_` lives only while rows are still to come. Both
 * ReadImageFile functions run this sequence for a whole image.
 */
#include "image_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "failure.h"
#include "film_headers.h"
#include "netpbm_codec.h"
#include "safe_files.h"
#include "sample_maps.h"

namespace {

// Reads at most `limit` bytes, so a caller can ask for just the head of a file. `*bytes` is
// changed only on success.
bool ReadWholeFile(const std::string& path, size_t limit, std::string* bytes, std::string* message) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Fail(message, "cannot open it: " + std::string(std::strerror(errno)));
  std::string data;
  bool failed = false;
  try {
    // Read in one go where the size is known; a pipe or device grows as it comes.
    int64_t size = RegularFileSize(f);
    if (size >= 0) {
      data.resize(static_cast<uint64_t>(size) < limit ? static_cast<size_t>(size) : limit);
      // The second resize cuts the string to what fread delivered, in case the file gave fewer
      // bytes than its size promised.
      data.resize(std::fread(&data[0], 1, data.size(), f));
    } else {
      char chunk[1 << 16];
      size_t n;
      // The min keeps the total within the limit: with a limit of 100000, the chunks are at most
      // 65536 and then 34464 bytes.
      while (data.size() < limit && (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - data.size()), f)) > 0)
        data.append(chunk, n);
    }
  } catch (const std::exception&) {  // bad_alloc, or length_error for a size beyond reach
    // Only noted here, so that the file is still closed before the function returns.
    failed = true;
  }
  bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Fail(message, "not enough memory to read it");
  if (readError) return Fail(message, "cannot read it");
  *bytes = std::move(data);
  return true;
}

// A regular file's size; where it has none (a pipe), as large as can be.
uint64_t FileSize(const std::string& path) {
  // A file that cannot be opened also counts as UINT64_MAX.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  const int64_t size = f != nullptr ? RegularFileSize(f) : -1;
  if (f != nullptr) std::fclose(f);
  return size >= 0 ? static_cast<uint64_t>(size) : UINT64_MAX;
}

// A large file of 16-bit or float samples read straight into its samples,
// without its bytes in memory first; false for any other, which the whole
// file's bytes then decode or explain.
bool ReadWideFile(const std::string& path, FileSamples* samples) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const int64_t size = RegularFileSize(f);
  // A header that does not fit its first bytes is not worth a second way of reading.
  std::string head(size > 0 ? static_cast<size_t>(std::min<int64_t>(size, 1 << 16)) : 0, '\0');
  // The size test comes first, so an empty file or a pipe is not read here and the function
  // returns false.
  const bool haveHead = size > 0 && std::fread(&head[0], 1, head.size(), f) == head.size();
  std::fclose(f);
  return haveHead && ReadWideSamples(head, static_cast<uint64_t>(size), [&path](uint64_t offset, void* bytes, size_t n) {
           return ReadFileRange(path, offset, bytes, n);
         }, samples);
}

}  // namespace

bool MakeDocument(const ImageFile& file, int32_t depth, HostImage* image, std::string* message) {
  try {
    *image = DocumentFromSamples(file.samples, depth);
  } catch (const std::exception&) {
    return Fail(message, file.path + ": not enough memory for a " + std::to_string(file.samples.width) + " x " +
                             std::to_string(file.samples.height) + " document");
  }
  return true;
}

// Works on bytes already in memory, so its messages carry no path. The document's depth follows
// the samples: 10-bit ones give a 16-bit document, half ones a 32-bit one.
bool DecodeImage(const std::string& bytes, HostImage* image, std::string* message) {
  FileSamples samples;
  if (!DecodeSamples(bytes, &samples, message)) return false;
  try {
    *image = DocumentFromSamples(samples, DocumentDepthFor(TypeOfSamples(samples)));
  } catch (const std::exception&) {
    return Fail(message, "not enough memory for a " + std::to_string(samples.width) + " x " +
                             std::to_string(samples.height) + " image");
  }
  return true;
}

bool ImageRowReader::Open(const std::string& path, std::string* message, int part) {
  // Drops the converter of a file opened earlier, so that none of its rows can mix with the new
  // file's.
  converter_.reset();
  read_ = 0;
  std::string head;
  if (!ReadWholeFile(path, kFilmHeaderBytes, &head, message)) return Fail(message, path + ": " + *message);
  if (head.empty()) return Fail(message, path + ": the file is empty");
  // The real file size goes along because `head` holds no more than kFilmHeaderBytes of it.
  if (!CheckFilmHeader(head, FileSize(path), message)) return Fail(message, path + ": " + *message);
  ImageFile out;
  out.path = path;
  // strchr also matches the string's closing null, hence the separate test for '\0'. P1 and P4 are
  // not in the list, so they go to OpenImageIO.
  const bool ours = head.size() >= 2 && head[0] == 'P' && head[1] != '\0' && std::strchr("23567Ff", head[1]) != nullptr;
  bool ok;
  if (ours && part != 0) {
    ok = Fail(message, "it has no part " + std::to_string(part));
  } else if (ours) {
    std::string bytes;
    ok = ReadWideFile(path, &out.samples) ||
         (ReadWholeFile(path, static_cast<size_t>(-1), &bytes, message) && DecodeSamples(bytes, &out.samples, message));
    out.type = TypeOfSamples(out.samples);
    out.format = head[1] == '7' ? "pam" : head[1] == 'F' || head[1] == 'f' ? "pfm" : "ppm";
    // Every row is in memory already, so ReadRows returns early and does not touch the null
    // converter_.
    read_ = out.samples.height;
  } else {
    ConverterRead facts;
    converter_ = OpenThroughOpenImageIO(path, part, &facts, message);
    ok = converter_ != nullptr;
    if (ok) {
      out.samples = std::move(facts.samples);
      out.type = facts.type;
      out.format = facts.format;
      out.header = std::move(facts.header);
      out.extraChannels = std::move(facts.extraChannels);
      out.parts = std::move(facts.parts);
      out.part = facts.part;
      out.throughOpenImageIO = true;
      try {
        // Only the vector that fits the type is sized, for the full image at once, so that
        // ReadRows can write each band into place.
        if (IsFloatType(out.type))
          out.samples.floats.resize(out.samples.Count());
        else
          out.samples.integers.resize(out.samples.Count());
      } catch (const std::exception&) {  // bad_alloc, or length_error for a size beyond reach
        converter_.reset();
        ok = Fail(message, "not enough memory for its " + std::to_string(out.samples.width) + " x " +
                               std::to_string(out.samples.height) + " samples");
      }
    }
  }
  if (!ok) return Fail(message, path + ": " + *message);
  // Must follow the decoding above, since the answer depends on the format and the header found
  // there.
  out.samples.premultiplied = StoresPremultipliedColour(out);
  // Reached only when everything succeeded; a failed Open leaves `file_` as it was.
  file_ = std::move(out);
  return true;
}

// Makes rows 0 up to but not including `bottom` available. With 1000 rows, ReadRows(200) reads 0
// to 199, a later ReadRows(150) does nothing, and ReadRows(5000) reads 200 to 999.
bool ImageRowReader::ReadRows(int32_t bottom, std::string* message) {
  bottom = std::min(bottom, file_.samples.height);
  if (bottom <= read_) return true;
  // A file that cannot be read in bands is read whole at the first band.
  if (!ReadsInBands(*converter_)) bottom = file_.samples.height;
  // The leading :: picks the free function, which this member's own name would otherwise hide.
  if (!::ReadRows(converter_.get(), read_, bottom, file_.samples.integers.data(), file_.samples.floats.data(),
                  message))
    return Fail(message, file_.path + ": " + *message);
  read_ = bottom;
  // With the last row in, the converter is no longer needed and is released without waiting for
  // the reader to go.
  if (read_ == file_.samples.height) converter_.reset();
  return true;
}

bool ReadImageFile(const std::string& path, ImageFile* file, std::string* message) {
  ImageRowReader reader;
  // Asking for the full height reads all rows in one call. The samples are then moved out, not
  // copied, as the reader ends here.
  if (!reader.Open(path, message) || !reader.ReadRows(reader.File().samples.height, message)) return false;
  *file = std::move(reader.File());
  return true;
}

bool ReadImageFile(const std::string& path, HostImage* image, std::string* message) {
  ImageFile file;
  return ReadImageFile(path, &file, message) && MakeDocument(file, DocumentDepthFor(file.type), image, message);
}
