/*
 * Writes a scanline EXR with several threads while the caller is still handing over rows.
 * ExrChunksTake tells from a ready-made header whether the image fits this path; StartExrChunks
 * copies that header into a new file and starts the threads. PutExrRows gathers rows into one
 * buffer per chunk, the threads take full chunks in order and compress them side by side, and each
 * then waits for its turn at the file. FinishExrChunks waits for the last chunk and closes the
 * file. The shared counters change under one mutex, and one condition variable signals the
 * changes.
 */
#include "exr_chunks.h"

#include <OpenEXR/openexr.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "failure.h"

// The fields down to mostHeld are set before the threads start and stay as they are while those
// run. Those from rows to failure change under the lock, except that the bytes in a chunk's buffer
// are filled and read outside it.
struct ExrChunks {
  exr_context_t context = nullptr;
  std::vector<ExrRowChannel> channels;
  size_t pixelBytes = 0, rowBytes = 0;
  int32_t height = 0, minY = 0, lines = 0, count = 0;
  size_t mostHeld = 0;  // chunks holding rows at once, not yet compressed: memory stays bounded
  std::mutex lock;
  std::condition_variable wake;  // rows put, a chunk written, a failure, the end
  std::vector<std::vector<uint8_t>> rows;  // of each chunk, until it is written
  std::vector<std::vector<uint8_t>> spare;
  size_t held = 0;
  int32_t filled = 0;  // the rows put
  int32_t nextTake = 0, nextWrite = 0;  // chunks
  bool ending = false;
  std::string failure;
  std::vector<std::thread> threads;
};

namespace {

// The library reports on the thread of the call that failed.
thread_local std::string lastExrMessage;
void KeepExrMessage(exr_const_context_t, exr_result_t code, const char* text) {
  lastExrMessage = text != nullptr && *text != '\0' ? text : exr_get_default_error_message(code);
}
// Call it on the thread whose library call failed, as the message is kept per thread. Callers
// clear the message before a run of calls so that an old text is not reported.
std::string ExrFailure(exr_result_t code) {
  return lastExrMessage.empty() ? exr_get_default_error_message(code) : lastExrMessage;
}

struct HeaderBytes {
  const std::vector<unsigned char>* bytes;
};
// Serves the header as if it were a file. A read past the end is cut short: 64 bytes asked for at
// offset 80 of a 100-byte header give 20, and from offset 100 on the answer is 0.
int64_t ReadHeader(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
  const std::vector<unsigned char>& bytes = *static_cast<HeaderBytes*>(user)->bytes;
  if (offset >= bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return static_cast<int64_t>(n);
}
int64_t HeaderSize(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<HeaderBytes*>(user)->bytes->size());
}

struct ReadContext {
  exr_context_t context = nullptr;
  ~ReadContext() {
    if (context != nullptr) exr_finish(&context);
  }
};

// The context keeps a pointer to user and, through it, to header, so both must outlive it. Callers
// declare user before read, so that read is destroyed first.
bool OpenHeader(const std::vector<unsigned char>& header, HeaderBytes* user, ReadContext* read, std::string* why) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.user_data = user;
  init.read_fn = ReadHeader;
  init.size_fn = HeaderSize;
  init.error_handler_fn = KeepExrMessage;
  // The bytes end before any pixel, so there is no finished chunk table; the flag keeps the
  // library from trying to rebuild one.
  init.flags = EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
  user->bytes = &header;
  lastExrMessage.clear();
  const exr_result_t r = exr_start_read(&read->context, "header", &init);
  return r == EXR_ERR_SUCCESS || Fail(why, "its header cannot be read back: " + ExrFailure(r));
}

const ExrRowChannel* ChannelNamed(const std::vector<ExrRowChannel>& channels, const char* name) {
  for (const ExrRowChannel& c : channels)
    if (c.name == name) return &c;
  return nullptr;
}

// Call with the lock held. With 100 rows in chunks of 16, 40 rows put make 2 chunks ready; at 100
// the plain division gives 6, so the short seventh chunk needs the case of its own.
int32_t ReadyChunks(const ExrChunks& w) { return w.filled == w.height ? w.count : w.filled / w.lines; }

// Travels as the pipeline's user data, so that the wrappers below find the chunk they are on and
// the library's own routines they stand in front of.
struct Turn {
  ExrChunks* chunks;
  int32_t chunk;
  exr_result_t (*compress)(exr_encode_pipeline_t*);
  exr_result_t (*write)(exr_encode_pipeline_t*);
};

// A reader takes a chunk of its rows' size for the rows as they are: one
// that compression made no smaller is stored so, as OpenEXR's C++ writer
// does. Its core library keeps one of exactly that size compressed.
exr_result_t CompressOrKeep(exr_encode_pipeline_t* pipe) {
  const exr_result_t r = static_cast<Turn*>(pipe->encoding_user_data)->compress(pipe);
  if (r == EXR_ERR_SUCCESS && pipe->compressed_buffer != pipe->packed_buffer &&
      pipe->compressed_bytes >= pipe->packed_bytes) {
    if (pipe->compressed_alloc_size < pipe->packed_bytes) return EXR_ERR_CORRUPT_CHUNK;
    std::memcpy(pipe->compressed_buffer, pipe->packed_buffer, pipe->packed_bytes);
    pipe->compressed_bytes = pipe->packed_bytes;
  }
  return r;
}

// Compressed, a chunk's rows are done with, and it waits for those before
// it to reach the file.
exr_result_t AwaitTurn(exr_encode_pipeline_t* pipe) {
  Turn* turn = static_cast<Turn*>(pipe->encoding_user_data);
  ExrChunks& w = *turn->chunks;
  std::unique_lock<std::mutex> hold(w.lock);
  w.spare.push_back(std::move(w.rows[turn->chunk]));
  w.rows[turn->chunk] = std::vector<uint8_t>();
  --w.held;
  w.wake.notify_all();
  w.wake.wait(hold, [&] { return w.nextWrite == turn->chunk || w.ending || !w.failure.empty(); });
  // Woken by a failure or by the end, a chunk whose turn has not come returns an error, so that
  // the library does not go on to write it out of order.
  return w.nextWrite == turn->chunk ? EXR_ERR_SUCCESS : EXR_ERR_INCORRECT_CHUNK;
}

exr_result_t WriteInTurn(exr_encode_pipeline_t* pipe) {
  Turn* turn = static_cast<Turn*>(pipe->encoding_user_data);
  // The write needs no lock: only the thread with chunk nextWrite gets past AwaitTurn, and
  // nextWrite moves on only after a successful write.
  const exr_result_t r = turn->write(pipe);
  if (r != EXR_ERR_SUCCESS) return r;
  ExrChunks& w = *turn->chunks;
  std::lock_guard<std::mutex> hold(w.lock);
  ++w.nextWrite;
  w.wake.notify_all();
  return r;
}

exr_result_t EncodeChunk(ExrChunks* w, int32_t chunk, exr_encode_pipeline_t* pipe, bool* begun, Turn* turn) {
  exr_chunk_info_t info;
  // A chunk is addressed by its first row in data window coordinates: with minY -10 and 16 lines a
  // chunk, chunk 2 starts at y 22.
  exr_result_t r = exr_write_scanline_chunk_info(w->context, 0, w->minY + chunk * w->lines, &info);
  if (r != EXR_ERR_SUCCESS) return r;
  r = *begun ? exr_encoding_update(w->context, 0, &info, pipe) : exr_encoding_initialize(w->context, 0, &info, pipe);
  if (r != EXR_ERR_SUCCESS) return r;
  const uint8_t* first = w->rows[chunk].data();
  for (int16_t c = 0; c < pipe->channel_count; ++c) {
    exr_coding_channel_info_t& channel = pipe->channels[c];
    const ExrRowChannel* held = ChannelNamed(w->channels, channel.channel_name);
    if (held == nullptr) return EXR_ERR_INVALID_ARGUMENT;
    channel.user_bytes_per_element = static_cast<int16_t>(channel.bytes_per_element);
    channel.user_data_type = channel.data_type;
    channel.user_pixel_stride = static_cast<int32_t>(w->pixelBytes);
    channel.user_line_stride = static_cast<int32_t>(w->rowBytes);
    channel.encode_from_ptr = first + held->offset;
  }
  if (!*begun) {
    r = exr_encoding_choose_default_routines(w->context, 0, pipe);
    if (r != EXR_ERR_SUCCESS) return r;
    // Kept before the wrappers replace them, and once only: read again on a later chunk, they
    // could be the wrappers, which would then call themselves.
    turn->compress = pipe->compress_fn;
    turn->write = pipe->write_fn;
    *begun = true;
  }
  turn->chunk = chunk;
  pipe->encoding_user_data = turn;
  // Where the library set no compress routine there is nothing to wrap, and CompressOrKeep would
  // call a null pointer.
  if (turn->compress != nullptr) pipe->compress_fn = CompressOrKeep;
  pipe->yield_until_ready_fn = AwaitTurn;
  pipe->write_fn = WriteInTurn;
  return exr_encoding_run(w->context, 0, pipe);
}

void CompressChunks(ExrChunks* w) {
  exr_encode_pipeline_t pipe = EXR_ENCODE_PIPELINE_INITIALIZER;
  bool begun = false;
  Turn turn{w, 0, nullptr, nullptr};
  for (;;) {
    int32_t chunk;
    {
      std::unique_lock<std::mutex> hold(w->lock);
      w->wake.wait(hold, [&] {
        return w->ending || !w->failure.empty() || w->nextTake >= w->count || w->nextTake < ReadyChunks(*w);
      });
      if (w->ending || !w->failure.empty() || w->nextTake >= w->count) break;
      // Taken in order, so every chunk before one waiting in AwaitTurn is already written or with
      // a thread, and the wait can end.
      chunk = w->nextTake++;
    }
    lastExrMessage.clear();
    exr_result_t r;
    try {
      r = EncodeChunk(w, chunk, &pipe, &begun, &turn);
    } catch (const std::exception&) {
      r = EXR_ERR_OUT_OF_MEMORY;
    }
    if (r != EXR_ERR_SUCCESS) {
      std::lock_guard<std::mutex> hold(w->lock);
      // Those after a failed chunk give up their turn; the failure is the first.
      if (w->failure.empty() && !w->ending)
        w->failure = r == EXR_ERR_OUT_OF_MEMORY ? "not enough memory to write it"
                                                : "OpenEXR could not write it: " + ExrFailure(r);
      w->wake.notify_all();
    }
  }
  if (begun) exr_encoding_destroy(w->context, &pipe);
}

// Threads waiting for rows or for their turn wake and leave, so the joins can end. A second call,
// as when the closer runs after FinishExrChunks, finds no threads left to join.
void StopThreads(ExrChunks* w) {
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->ending = true;
    w->wake.notify_all();
  }
  for (std::thread& t : w->threads) t.join();
  w->threads.clear();
}

}  // namespace

void ExrChunksCloser::operator()(ExrChunks* chunks) const {
  // The threads use both the context and the struct, so they are joined before either goes. The
  // context is null already if FinishExrChunks closed the file.
  StopThreads(chunks);
  if (chunks->context != nullptr) exr_finish(&chunks->context);
  delete chunks;
}

bool ExrChunksTake(const std::vector<unsigned char>& header, int32_t width, int32_t height,
                   const std::vector<ExrRowChannel>& channels, std::string* why) {
  HeaderBytes user;
  ReadContext read;
  if (!OpenHeader(header, &user, &read, why)) return false;
  int parts = 0;
  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  exr_lineorder_t order = EXR_LINEORDER_LAST_TYPE;
  exr_compression_t compression = EXR_COMPRESSION_LAST_TYPE;
  exr_attr_box2i_t window = {};
  const exr_attr_chlist_t* list = nullptr;
  if (exr_get_count(read.context, &parts) != EXR_ERR_SUCCESS || parts != 1) return Fail(why, "not one part");
  if (exr_get_storage(read.context, 0, &storage) != EXR_ERR_SUCCESS || storage != EXR_STORAGE_SCANLINE)
    return Fail(why, "not scanlines");
  if (exr_get_lineorder(read.context, 0, &order) != EXR_ERR_SUCCESS || order != EXR_LINEORDER_INCREASING_Y)
    return Fail(why, "not in increasing Y");
  // Lossy ones are left to the writer whose numbers users know.
  if (exr_get_compression(read.context, 0, &compression) != EXR_ERR_SUCCESS ||
      (compression != EXR_COMPRESSION_NONE && compression != EXR_COMPRESSION_RLE &&
       compression != EXR_COMPRESSION_ZIPS && compression != EXR_COMPRESSION_ZIP && compression != EXR_COMPRESSION_PIZ))
    return Fail(why, "a compression left to OpenEXR's own writer");
  if (exr_get_data_window(read.context, 0, &window) != EXR_ERR_SUCCESS ||
      int64_t(window.max.x) - window.min.x + 1 != width || int64_t(window.max.y) - window.min.y + 1 != height)
    return Fail(why, "another data window");
  if (exr_get_channels(read.context, 0, &list) != EXR_ERR_SUCCESS || list == nullptr ||
      static_cast<size_t>(list->num_channels) != channels.size())
    return Fail(why, "other channels");
  // Matched by name, since the rows may hold the channels in another order than the file. Type and
  // size must agree because EncodeChunk asks for no conversion.
  for (int c = 0; c < list->num_channels; ++c) {
    const exr_attr_chlist_entry_t& e = list->entries[c];
    const ExrRowChannel* held = ChannelNamed(channels, e.name.str);
    const bool type = held != nullptr && (e.pixel_type == EXR_PIXEL_HALF    ? held->isFloat && held->bytes == 2
                                          : e.pixel_type == EXR_PIXEL_FLOAT ? held->isFloat && held->bytes == 4
                                          : e.pixel_type == EXR_PIXEL_UINT  ? !held->isFloat && held->bytes == 4
                                                                            : false);
    if (!type || e.x_sampling != 1 || e.y_sampling != 1) return Fail(why, "other channels");
  }
  return true;
}

ExrChunkWriter StartExrChunks(const std::string& path, const std::vector<unsigned char>& header,
                              const std::vector<ExrRowChannel>& channels, size_t pixelBytes, int zipLevel,
                              int threads, std::string* message) {
  HeaderBytes user;
  ReadContext read;
  if (!OpenHeader(header, &user, &read, message)) return nullptr;
  // From here on an early return runs the closer, which stops the threads already started and
  // releases the context.
  ExrChunkWriter w(new ExrChunks);
  w->channels = channels;
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = KeepExrMessage;
  const char* name = nullptr;
  exr_attr_box2i_t window = {};
  int part = 0;
  lastExrMessage.clear();
  exr_result_t r = exr_start_write(&w->context, path.c_str(), EXR_WRITE_FILE_DIRECTLY, &init);
  if (r == EXR_ERR_SUCCESS) {
    if (exr_get_name(read.context, 0, &name) != EXR_ERR_SUCCESS) name = nullptr;
    r = exr_add_part(w->context, name, EXR_STORAGE_SCANLINE, &part);
  }
  // This brings over the compression with the other attributes, so it comes before the zip level,
  // the header and the chunk layout. The lines per chunk follow from the compression: 16 for ZIP,
  // 1 for ZIPS, 32 for PIZ.
  if (r == EXR_ERR_SUCCESS) r = exr_copy_unset_attributes(w->context, part, read.context, 0);
  if (r == EXR_ERR_SUCCESS && zipLevel >= 0) r = exr_set_zip_compression_level(w->context, part, zipLevel);
  if (r == EXR_ERR_SUCCESS) r = exr_write_header(w->context);
  if (r == EXR_ERR_SUCCESS) r = exr_get_data_window(w->context, part, &window);
  if (r == EXR_ERR_SUCCESS) r = exr_get_scanlines_per_chunk(w->context, part, &w->lines);
  if (r == EXR_ERR_SUCCESS) r = exr_get_chunk_count(w->context, part, &w->count);
  if (r != EXR_ERR_SUCCESS) {
    Fail(message, "OpenEXR could not write it: " + ExrFailure(r));
    return nullptr;
  }
  w->minY = window.min.y;
  w->height = window.max.y - window.min.y + 1;
  w->pixelBytes = pixelBytes;
  w->rowBytes = pixelBytes * static_cast<size_t>(int64_t(window.max.x) - window.min.x + 1);
  const size_t n = static_cast<size_t>(std::max(1, threads));
  // One a thread, and the next rows coming in.
  w->mostHeld = n + 2;
  try {
    // Given its full size before the first thread starts and not resized after, because threads
    // reach their own element without the lock.
    w->rows.resize(static_cast<size_t>(w->count));
    for (size_t i = 0; i < n; ++i) w->threads.emplace_back(CompressChunks, w.get());
  } catch (const std::exception&) {
    Fail(message, "not enough memory to write it");
    return nullptr;
  }
  return w;
}

bool PutExrRows(ExrChunks* w, int32_t top, int32_t bottom, const void* rows, std::string* message) {
  // filled is read without the lock because only this function changes it, so calls must not
  // overlap.
  if (top != w->filled || bottom <= top || bottom > w->height)
    return Fail(message, "rows " + std::to_string(top) + ".." + std::to_string(bottom) + " written out of order");
  const uint8_t* from = static_cast<const uint8_t*>(rows);
  // Rows may cross chunks: with 16 lines a chunk, rows 10 to 40 are copied as 10..16, 16..32 and
  // 32..40, ends excluded.
  for (int32_t y = top; y < bottom;) {
    const int32_t chunk = y / w->lines;
    const int32_t chunkTop = chunk * w->lines, chunkBottom = std::min(w->height, chunkTop + w->lines);
    const int32_t end = std::min(bottom, chunkBottom);
    std::vector<uint8_t>* into = &w->rows[static_cast<size_t>(chunk)];
    {
      std::unique_lock<std::mutex> hold(w->lock);
      // A chunk's first row brings its buffer, after a wait for room if mostHeld chunks are in
      // use; its later rows, also those of later calls, go into the same buffer.
      if (y == chunkTop) {
        w->wake.wait(hold, [&] { return w->held < w->mostHeld || !w->failure.empty(); });
        if (w->failure.empty()) {
          try {
            if (!w->spare.empty()) {
              *into = std::move(w->spare.back());
              w->spare.pop_back();
            }
            into->resize(static_cast<size_t>(chunkBottom - chunkTop) * w->rowBytes);
          } catch (const std::exception&) {
            w->failure = "not enough memory to write it";
          }
          ++w->held;
        }
      }
      if (!w->failure.empty()) return Fail(message, w->failure);
    }
    // No thread touches a chunk before its last row is in.
    std::memcpy(into->data() + static_cast<size_t>(y - chunkTop) * w->rowBytes, from,
                static_cast<size_t>(end - y) * w->rowBytes);
    from += static_cast<size_t>(end - y) * w->rowBytes;
    y = end;
    std::lock_guard<std::mutex> hold(w->lock);
    // Raised only after the copy, since this is what lets ReadyChunks offer the chunk to a thread.
    w->filled = y;
    if (y == chunkBottom) w->wake.notify_all();
  }
  return true;
}

bool FinishExrChunks(ExrChunks* w, std::string* message) {
  std::string failure;
  {
    std::unique_lock<std::mutex> hold(w->lock);
    if (w->filled != w->height) return Fail(message, "not every row was written");
    // The last chunk's write brings nextWrite up to count. A failure must end the wait too, since
    // nextWrite would then not get there.
    w->wake.wait(hold, [&] { return w->nextWrite == w->count || !w->failure.empty(); });
    failure = w->failure;
  }
  StopThreads(w);
  if (!failure.empty()) return Fail(message, failure);
  lastExrMessage.clear();
  // Closing can fail as well, so its result decides the answer; the null context keeps the closer
  // from finishing it again.
  const exr_result_t r = exr_finish(&w->context);
  w->context = nullptr;
  return r == EXR_ERR_SUCCESS || Fail(message, "OpenEXR could not write it: " + ExrFailure(r));
}
