// What filterhost and filterhost-io say to each other over the one
// connection between them. A message is a count of strings, then each string
// after its length, every number 8 bytes little-endian. A request is a tag,
// a command and its arguments; its answer is the same tag, then "ok" and
// facts ("key value"), or "error" and one line of reason. Answers come as
// requests finish, not in the order they were sent: reading and writing
// each keep their own order, so a band is read while another is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using IoMessage = std::vector<std::string>;

std::string EncodeIoMessage(const IoMessage& parts);
// One message through `read`, which reads every byte asked for or fails.
// Any part longer than `limit` bytes is refused as a broken connection.
bool ReadIoMessage(const std::function<bool(void* bytes, size_t size)>& read, IoMessage* parts,
                   uint64_t limit = uint64_t(1) << 24);

// The ticket in the run folder of a sequence's worker `k` (from 1), for
// its first connection to a filterhost-io standing by.
std::string WorkerTicketName(size_t k);

// The value of the first fact named `key` in an answer ("key value").
bool IoFact(const IoMessage& answer, const std::string& key, std::string* value);
bool IoNumber(const std::string& text, int64_t low, int64_t high, int64_t* value);

// The commands, and which queue runs them in filterhost-io.
//   threads N                     OpenImageIO's and the mapping's threads, 0 every core
//   limits                        facts threads N, exr_threads N: what OpenImageIO holds
//   writes EXT                    ok when a writer takes files named .EXT
//   open ID IN [PART]             reading: the header of the file's part PART (0); facts format, type,
//                                 size W H PLANES, carried 0|1, header NAME VALUE, and in a file of
//                                 several parts, part N colour|other NAME for each and read PART
//   document ID DEPTH ALPHA       reading: the document's memory, its colour made straight when ALPHA
//                                 (straight or premultiplied) says the file's is premultiplied;
//                                 fact mapping PATH BYTES
//   new ID WIDTH HEIGHT PLANES DEPTH
//                                 reading: a document with no file, to be written; fact mapping PATH BYTES
//   mapped ID                     the client has mapped it: its file goes
//   rows ID BOTTOM                reading: rows read on to BOTTOM into the document; fact rows N (all rows read so far)
//   create ID OUT TYPE TRANSFER COMPRESSION TOP LEFT BOTTOM RIGHT [rgb-only] [part ID2 TYPE2]...
//                                 writing: OUT begun from the document, samples the filter did not change
//                                 from the file; the filter rectangle for the count of clipped samples;
//                                 each later part of the file open as ID2, its rows all read and
//                                 converted, written from its document as TYPE2 at the finish
//   put ID TOP BOTTOM CLIP BLACK WHITE
//                                 writing: rows TOP..BOTTOM written; CLIP 1 counts colour samples a
//                                 log-to-linear run clipped at the points it recorded
//   finish ID                     writing: OUT replaced; facts clipped N, nonfinite N
//   close ID                      the frame's file, document and output dropped (asked once all is answered)
//   sample OUT                    the Cineon log test image written to OUT
enum IoQueue { ioControl, ioReading, ioWriting };
IoQueue QueueOf(const std::string& command);
