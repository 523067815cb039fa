/*
 * Turns each image-file call into a tagged message to a companion program and waits for the answer
 * bearing the same tag. Ask stamps and sends a request, a receiver thread files what comes back,
 * and Await sleeps until the ticket's answer or the connection's end turns up; Request joins the
 * two and first passes on a changed thread limit. A frame is opened or made new, gets its document
 * mapped into shared memory, has rows read and put by ticket between create and finish, and is
 * closed last. Connections and tickets are guarded by one mutex and writes by another, and the two
 * are not held together.
 */
#include "io_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "external_program.h"
#include "failure.h"
#include "safe_files.h"

namespace {

// The running program: requests go out under `sendLock`; one thread takes
// every answer and files it by its tag.
struct Connection {
  std::unique_ptr<ProgramConnection> program;
  // Must be joined before the Connection goes: destroying a std::thread that is still joinable
  // ends the process.
  std::thread receiver;
  // Keyed by tag; an answer stays here until Await moves it out.
  std::map<uint64_t, IoMessage> answers;
  // Set once by Receive and not taken back: a new program gets a new Connection.
  bool ended = false;
};

// Kept to the process's end: a receiver may still wait in its read then.
struct ClientState {
  std::mutex lock;  // guards all but sendLock, and every Connection's answers
  std::condition_variable answered;
  std::shared_ptr<Connection> current;
  // Held for a whole message, so that those of two threads do not mix. It is apart from `lock` so
  // that a write that blocks does not keep the receiver from filing answers.
  std::mutex sendLock;
  // Starts at 1 because ticket 0 means "not sent", and Receive takes no tag below 1.
  std::atomic<uint64_t> nextTag{1};
  std::atomic<uint64_t> nextFrame{1};
  // A wanted count of 0 sets no limit. The -1 matches no wanted count, as those are not negative,
  // so a new program is told the limit before its first ordinary request.
  int wantedThreads = 0, sentThreads = -1;
  // A ticket's connection, so that one that ended answers its tickets.
  std::map<uint64_t, std::shared_ptr<Connection>> pending;
};
ClientState& state = *new ClientState;
std::mutex& lock = state.lock;
std::condition_variable& answered = state.answered;
std::shared_ptr<Connection>& current = state.current;
std::mutex& sendLock = state.sendLock;
std::atomic<uint64_t>& nextTag = state.nextTag;
std::atomic<uint64_t>& nextFrame = state.nextFrame;
int& wantedThreads = state.wantedThreads;
int& sentThreads = state.sentThreads;
std::map<uint64_t, std::shared_ptr<Connection>>& pending = state.pending;

// Holds its own reference, so the Connection outlives the read even when `current` moves on. A
// failed read, an answer of fewer than two fields and a bad tag all end the connection alike; the
// two-field minimum is what lets Await look at field 1 unchecked.
void Receive(std::shared_ptr<Connection> connection) {
  IoMessage answer;
  ProgramConnection* program = connection->program.get();
  while (ReadIoMessage([program](void* bytes, size_t size) { return program->Read(bytes, size); }, &answer) &&
         answer.size() >= 2) {
    int64_t tag = 0;
    if (!IoNumber(answer[0], 1, INT64_MAX, &tag)) break;
    std::lock_guard<std::mutex> hold(lock);
    connection->answers[static_cast<uint64_t>(tag)] = std::move(answer);
    // Wakes every waiter, since each waits for a tag of its own and one woken alone might be the
    // wrong one.
    answered.notify_all();
  }
  // Taken for the flag too: set outside the lock, it could slip in between a waiter's check and
  // its sleep, and that waiter would not wake.
  std::lock_guard<std::mutex> hold(lock);
  connection->ended = true;
  answered.notify_all();
}

// A non-empty FILTERHOST_IO wins; an empty one counts as unset. Otherwise it is the program beside
// this one, or the bare name when that path cannot be translated.
std::string ProgramName() {
  const char* chosen = std::getenv("FILTERHOST_IO");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  std::string name, ignored;
  return IoFileName(ProgramFolder() + "filterhost-io", &name, &ignored) ? name : "filterhost-io";
}

// `choice` keeps a pointer into `program`, so both are static and `program` comes first. The
// environment is thus read once, at the first call.
const ExternalProgram& ProgramChoice() {
  static const std::string program = ProgramName();
  static const ExternalProgram choice = {"filterhost-io", {program.c_str()}, "filterhost-io.exe", "FILTERHOST_IO"};
  return choice;
}

// The launcher's run folder as filterhost-io names it; false without one.
bool RunFolderName(std::string* name, std::string* message) {
  const char* run = std::getenv("FILTERHOST_RUN_FOLDER");
  return run != nullptr && *run != '\0' && IoFileName(run, name, message);
}

// A filterhost-io started ahead, waiting for this process's first
// connection: the launcher's (TakeIoStandby), or one the main process
// started for this worker (OfferIoStandby), named by its ticket.
bool standbyOffered = false;
// Empty in a process that was offered no ticket of its own; StandbyTicket then names the
// launcher's file in the run folder.
std::string offeredTicket;

// Empty without a run folder, which the callers take as "no ticket".
std::string RunFolderFile(const std::string& name) {
  const char* run = std::getenv("FILTERHOST_RUN_FOLDER");
  return run != nullptr && *run != '\0' ? std::string(run) + "/" + name : std::string();
}

std::string StandbyTicket() { return offeredTicket.empty() ? RunFolderFile("io-standby") : offeredTicket; }

// Its connection, offered once; null when there is none to take.
std::unique_ptr<ProgramConnection> TakeStandbyConnection() {
  // The caller holds `lock`. The offer is withdrawn before the attempt, so a connection that fails
  // or later ends is followed by a program started here, not by a second try at the same ticket.
  if (!standbyOffered) return nullptr;
  standbyOffered = false;
  const std::string ticket = StandbyTicket();
  if (ticket.empty()) return nullptr;
  std::string ignored;  // without it, one is started here as ever
  return ConnectToWaitingProgram(ticket, &ignored);
}

// The connection, started afresh when there is none or it ended.
std::shared_ptr<Connection> Ready(std::string* message) {
  // Held while the program starts, so that threads asking at the same moment share one program
  // instead of starting one each.
  std::lock_guard<std::mutex> hold(lock);
  if (current && !current->ended) return current;
  // Joining under `lock` cannot deadlock: `ended` is set under the same lock as the receiver's
  // last use of it, so whoever reads it as true finds the receiver done with the lock.
  if (current) {
    // Its receiver has seen the end.
    if (current->receiver.joinable()) current->receiver.join();
    current.reset();
  }
  std::vector<std::string> arguments = {"serve"};
  // The launcher's run folder: its cancel file vetoes replacing an output.
  std::string runName;
  if (RunFolderName(&runName, message)) arguments.push_back(runName);
  auto connection = std::make_shared<Connection>();
  // A waiting program is already running, so `arguments` matter only when one is started here.
  connection->program = TakeStandbyConnection();
  if (!connection->program) connection->program = StartExternalProgram(ProgramChoice(), arguments, message);
  // `current` stays null here, so the next request tries again.
  if (!connection->program) return nullptr;
  // Started after `program` is set, because the receiver reads that pointer at once.
  connection->receiver = std::thread(Receive, connection);
  current = connection;
  sentThreads = -1;
  return current;
}

// Sends a request; answers its ticket, or 0 when it could not be sent.
uint64_t Ask(IoMessage request, std::string* message) {
  // On failure the reason is in `message`, and the 0 answered lets Await pass it on unchanged.
  std::shared_ptr<Connection> connection = Ready(message);
  if (!connection) return 0;
  const uint64_t tag = nextTag++;
  // The tag becomes field 0: with tag 12, {"rows", "7", "64"} goes out as {"12", "rows", "7",
  // "64"}.
  request.insert(request.begin(), std::to_string(tag));
  {
    // Ties the ticket to the connection it was sent on. If Ready replaces `current` meanwhile,
    // Await still looks at the program that was asked, not at a newer one that knows nothing of
    // the tag.
    std::lock_guard<std::mutex> hold(lock);
    pending[tag] = connection;
  }
  const std::string bytes = EncodeIoMessage(request);
  // Tags are drawn before this lock, so two threads' requests may go out in another order than
  // their numbers; answers are matched by tag, so that does no harm.
  std::lock_guard<std::mutex> hold(sendLock);
  // A connection that fails here has ended: its receiver sees that too, and
  // every ticket of it is answered as ended.
  connection->program->Write(bytes.data(), bytes.size());
  return tag;
}

// A ticket can be awaited once: its entry and its answer are both removed, and a second wait fails
// as "not asked". `what` completes the sentence "cannot ...".
bool Await(uint64_t ticket, IoMessage* answer, const std::string& what, std::string* message) {
  if (ticket == 0) return false;  // the reason is in `message` already
  std::unique_lock<std::mutex> hold(lock);
  auto found = pending.find(ticket);
  if (found == pending.end()) return Fail(message, "filterhost-io was not asked");
  std::shared_ptr<Connection> connection = found->second;
  answered.wait(hold, [&] { return connection->ended || connection->answers.count(ticket) != 0; });
  pending.erase(ticket);
  // Looked up whether or not the connection ended, so an answer that arrived just before the end
  // still counts.
  auto got = connection->answers.find(ticket);
  if (got == connection->answers.end())
    return Fail(message, "cannot " + what + ": filterhost-io ended without an answer");
  *answer = std::move(got->second);
  connection->answers.erase(got);
  // Field 1 is "ok" or the request failed; field 2 of a failure, where there is one, is the
  // reason.
  if ((*answer)[1] == "ok") return true;
  return Fail(message, answer->size() > 2 ? (*answer)[2] : "filterhost-io failed to " + what);
}

// Sends the thread limit first when it changed or the program is new.
bool Request(const IoMessage& request, const std::string& what, IoMessage* answer, std::string* message) {
  // -1 when there is nothing to send. After SetIoThreads(4) on a new connection, sentThreads is -1
  // and wantedThreads 4, so {"threads", "4"} goes first; the next request finds 4 and 4 and skips
  // it.
  int threads;
  {
    std::lock_guard<std::mutex> hold(lock);
    threads = current && !current->ended && sentThreads == wantedThreads ? -1 : wantedThreads;
  }
  if (threads >= 0) {
    IoMessage ignored;
    if (!Await(Ask({"threads", std::to_string(threads)}, message), &ignored, "set its threads", message))
      return false;
    std::lock_guard<std::mutex> hold(lock);
    // Noted only after the program agreed, so a refused limit is sent again with the next request.
    sentThreads = threads;
  }
  return Await(Ask(request, message), answer, what, message);
}

}  // namespace

// Does nothing when no program was started. Tickets still open afterwards are gone, and awaiting
// one fails.
void EndIo() {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> hold(lock);
    connection = current;
  }
  if (!connection) return;
  {
    // Waits for a message being written, so that closing the input does not cut it short.
    std::lock_guard<std::mutex> hold(sendLock);
    connection->program->EndInput();
  }
  // It gives up on a write in flight within seconds.
  std::unique_lock<std::mutex> hold(lock);
  // On a timeout the connection and its receiver are left as they are; joining here could block
  // without bound.
  if (!answered.wait_for(hold, std::chrono::seconds(15), [&] { return connection->ended; })) return;
  // Its last holder removes the folder it ran in.
  pending.clear();
  // Ready may have put a new connection in place during the wait; that one is kept.
  if (current == connection) current.reset();
  hold.unlock();
  if (connection->receiver.joinable()) connection->receiver.join();
}

// A failure is dropped on purpose: the first real request tries again and reports its own reason.
void PrepareIo() {
  std::string ignored;
  Ready(&ignored);
}

void TakeIoStandby() {
  const char* offered = std::getenv("FILTERHOST_IO_STANDBY");
  // Compared before the variable is removed, since the pointer from getenv need not outlive that.
  // Values other than exactly "1" count as no offer.
  standbyOffered = offered != nullptr && std::string(offered) == "1";
  // Not for the workers this process starts: they start their own.
  ForgetEnvironmentVariable("FILTERHOST_IO_STANDBY");
}

void OfferIoStandby(const std::string& ticket) {
  std::lock_guard<std::mutex> hold(lock);
  // A ticket serves for a first connection, so it is of no use once a live one exists.
  if (current && !current->ended) return;
  standbyOffered = true;
  offeredTicket = ticket;
}

// The tickets of a run's workers, as filterhost-io names them.
std::vector<std::string> WorkerTicketNames(size_t workers) {
  std::vector<std::string> names;
  // Numbered from 1: three workers get the names for 1, 2 and 3.
  for (size_t k = 1; k <= workers; ++k) names.push_back(WorkerTicketName(k));
  return names;
}

bool HandIoStandbyToWorkers(size_t workers, std::vector<std::string>* tickets) {
  std::lock_guard<std::mutex> hold(lock);
  if (!standbyOffered) return false;
  // From here on this process no longer has a claim to the waiting program; a request of its own
  // starts another.
  standbyOffered = false;
  const std::string ticket = StandbyTicket();
  std::string ignored;
  if (ticket.empty()) return false;
  // This connection exists just to deliver the worker count and is dropped at the end of the
  // condition.
  if (!ConnectToWaitingProgram(ticket, &ignored, kWorkersWord + std::to_string(workers))) {
    DismissWaitingProgram(ticket);  // refused: it is not to wait on for nothing
    return false;
  }
  tickets->clear();
  // The workers get full paths, while the waiting program goes by the bare names. `tickets` is
  // left untouched when the handover fails.
  for (const std::string& name : WorkerTicketNames(workers)) tickets->push_back(RunFolderFile(name));
  return true;
}

std::unique_ptr<ProgramConnection> StartIoStandby(size_t workers, const std::vector<std::string>& runArguments,
                                                  std::vector<std::string>* tickets, std::string* message) {
  std::string runName;
  const char* chosen = std::getenv("FILTERHOST_IO");
  // A program of the user's choosing is started as asked, and only so.
  if ((chosen != nullptr && *chosen != '\0') || !RunFolderName(&runName, message)) return nullptr;
  const std::vector<std::string> names = WorkerTicketNames(workers);
  // For two workers: standby RUN --ticket T1 --ticket T2 -- followed by the run's arguments; the
  // "--" keeps those from being read as options of standby itself.
  std::vector<std::string> arguments = {"standby", runName};
  for (const std::string& name : names) arguments.insert(arguments.end(), {"--ticket", name});
  arguments.push_back("--");
  arguments.insert(arguments.end(), runArguments.begin(), runArguments.end());
  // In the run folder, where it would go at once: a folder of its own on the
  // disk is removed as the run ends, when that waits behind its outputs' writes.
  std::unique_ptr<ProgramConnection> started =
      StartExternalProgram(ProgramChoice(), arguments, message, std::getenv("FILTERHOST_RUN_FOLDER"));
  // Emptied even when the start failed, so no ticket is left that nobody answers.
  tickets->clear();
  if (started)
    for (const std::string& name : names) tickets->push_back(RunFolderFile(name));
  return started;
}

// Has an effect only while the offer is untaken; once a connection or a handover has used it,
// nothing is dismissed.
void DismissIoStandby() {
  std::lock_guard<std::mutex> hold(lock);
  if (!standbyOffered) return;
  standbyOffered = false;
  const std::string ticket = StandbyTicket();
  if (!ticket.empty()) DismissWaitingProgram(ticket);
}

// Only records the limit, with negative counts as 0; the next Request sends it. AskRows and AskPut
// go straight to Ask and do not carry it.
void SetIoThreads(int threads) {
  std::lock_guard<std::mutex> hold(lock);
  wantedThreads = threads > 0 ? threads : 0;
}

// False covers both a refusal and a program that could not be asked; `message` tells which.
bool IoWrites(const std::string& extension, std::string* message) {
  IoMessage answer;
  return Request({"writes", extension}, "say what it writes", &answer, message);
}

bool IoThreads(int* threads, int* exrThreads, std::string* message) {
  IoMessage answer;
  std::string text;
  int64_t a = 0, b = 0;
  if (!Request({"limits"}, "say its threads", &answer, message)) return false;
  // `text` is reused, so each fact is parsed before the next is fetched. The outputs are written
  // only when both are good.
  if (!IoFact(answer, "threads", &text) || !IoNumber(text, 0, INT32_MAX, &a) ||
      !IoFact(answer, "exr_threads", &text) || !IoNumber(text, 0, INT32_MAX, &b))
    return Fail(message, "filterhost-io did not say its threads");
  *threads = static_cast<int>(a);
  *exrThreads = static_cast<int>(b);
  return true;
}

bool OpenIoFrame(const std::string& path, IoFrame* frame, std::string* message, int part) {
  std::string name;
  if (!IoFileName(path, &name, message)) return Fail(message, path + ": " + *message);
  // Filled aside and moved to `frame` at the end, so a failed open leaves the caller's frame as it
  // was.
  IoFrame out;
  // Ids are chosen on this side and not reused within the process, even after a restart of the
  // program.
  out.id = std::to_string(nextFrame++);
  IoMessage answer;
  IoMessage request = {"open", out.id, name};
  if (part != 0) request.push_back(std::to_string(part));
  if (!Request(request, "read " + path, &answer, message)) return false;
  ImageFile& file = out.file;
  file.path = path;
  std::string text;
  int64_t w = 0, h = 0, planes = 0;
  // Expects three numbers, such as "1920 1080 3". The bounds make the narrowing to int32_t below
  // lossless and limit planes to 1..4.
  const bool sized = IoFact(answer, "size", &text) &&
                     std::sscanf(text.c_str(), "%lld %lld %lld", reinterpret_cast<long long*>(&w),
                                 reinterpret_cast<long long*>(&h), reinterpret_cast<long long*>(&planes)) == 3 &&
                     w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && planes >= 1 && planes <= 4;
  if (!sized || !IoFact(answer, "type", &text) || !ParseSampleType(text, &file.type) ||
      !IoFact(answer, "format", &file.format))
    return Fail(message, path + ": filterhost-io did not say the sample type and size");
  file.samples.width = static_cast<int32_t>(w);
  file.samples.height = static_cast<int32_t>(h);
  file.samples.planes = static_cast<int32_t>(planes);
  file.samples.maxval = SampleTypeMaxval(file.type);
  // Optional, unlike size, type and format: when absent it reads as false.
  file.throughOpenImageIO = IoFact(answer, "carried", &text) && text == "1";
  // Facts begin at field 2, after the tag and "ok".
  for (size_t i = 2; i < answer.size(); ++i) {
    const std::string& fact = answer[i];
    // The search starts past "header ", so the first space found ends the name and the value may
    // hold spaces: "header note two words" gives "note" and "two words".
    const size_t space = fact.find(' ', 7);
    if (fact.compare(0, 7, "header ") == 0 && space != std::string::npos)
      file.header.emplace_back(fact.substr(7, space - 7), fact.substr(space + 1));
    // "part N colour|other NAME", in order.
    const size_t kind = fact.find(' ', 5), named = kind == std::string::npos ? kind : fact.find(' ', kind + 1);
    // "part 0 colour beauty" has kind at 6 and named at 13: number "0", kind "colour", name
    // "beauty". The number must equal the parts listed so far, so a gap or repeat is passed over
    // and list positions stay equal to part numbers.
    if (fact.compare(0, 5, "part ") == 0 && named != std::string::npos &&
        fact.substr(5, kind - 5) == std::to_string(file.parts.size()))
      file.parts.push_back(FilePart{fact.substr(named + 1), fact.compare(kind + 1, named - kind - 1, "colour") == 0});
  }
  // Checked where parts are listed: the part read must be the one asked for and in the list.
  // Without a list the file's part is 0.
  int64_t read = 0;
  if (!file.parts.empty() && (!IoFact(answer, "read", &text) || !IoNumber(text, 0, INT32_MAX, &read) ||
                              read != part || static_cast<size_t>(read) >= file.parts.size()))
    return Fail(message, path + ": filterhost-io did not say which part it read");
  file.part = static_cast<int>(read);
  file.samples.premultiplied = StoresPremultipliedColour(file);
  *frame = std::move(out);
  return true;
}

namespace {

// The document filterhost-io says it made, mapped here too.
bool MapAnswer(const IoMessage& answer, int32_t depth, IoFrame* frame, std::string* message) {
  std::string text;
  // Size and path are split at the first space, so the path itself may hold spaces.
  const size_t space = IoFact(answer, "mapping", &text) ? text.find(' ') : std::string::npos;
  int64_t size = 0;
  DocumentPixels& d = frame->document;
  d.width = frame->file.samples.width;
  d.height = frame->file.samples.height;
  d.depth = depth;
  d.planes = frame->file.samples.planes;
  // The size must match the shape exactly, or reads through `pixels` could run past the mapping:
  // 1920 x 1080 with 3 planes at 16 bits is 12441600 bytes.
  if (space == std::string::npos || !IoNumber(text.substr(0, space), 1, INT64_MAX, &size) ||
      static_cast<uint64_t>(size) != d.Bytes())
    return Fail(message, frame->file.path + ": filterhost-io did not say where the document is");
  if (!MapIoDocument(text.substr(space + 1), static_cast<uint64_t>(size), &frame->mapping, message))
    return Fail(message, frame->file.path + ": " + *message);
  // Points into the mapping, so it is good only until CloseIoFrame unmaps it.
  d.pixels = frame->mapping.bytes;
  IoMessage ignored;
  return Request({"mapped", frame->id}, "share the document", &ignored, message);
}

}  // namespace

// Needs an opened frame. The alpha convention is taken from the frame as it stands now, so
// changing it afterwards has no effect on this document.
bool MakeIoDocument(IoFrame* frame, int32_t depth, std::string* message) {
  IoMessage answer;
  const char* alpha = frame->file.samples.premultiplied ? "premultiplied" : "straight";
  return Request({"document", frame->id, std::to_string(depth), alpha}, "make the document of " + frame->file.path,
                 &answer, message) &&
         MapAnswer(answer, depth, frame, message);
}

bool NewIoDocument(int32_t width, int32_t height, int32_t planes, int32_t depth, IoFrame* frame,
                   std::string* message) {
  IoFrame out;
  out.id = std::to_string(nextFrame++);
  out.file.samples.width = width;
  out.file.samples.height = height;
  out.file.samples.planes = planes;
  IoMessage answer;
  if (!Request({"new", out.id, std::to_string(width), std::to_string(height), std::to_string(planes),
                std::to_string(depth)},
               "make a document", &answer, message))
    return false;
  // The frame is handed over even when mapping failed, because the program already holds it under
  // this id and CloseIoFrame needs the id to drop it.
  const bool mapped = MapAnswer(answer, depth, &out, message);
  *frame = std::move(out);
  return mapped;
}

// Returns without waiting. The reason for a 0 ticket is dropped here, and AwaitIo supplies one.
// Await each ticket, or its entry stays in `pending` until EndIo.
uint64_t AskRows(const IoFrame& frame, int32_t bottom) {
  std::string ignored;
  return Ask({"rows", frame.id, std::to_string(bottom)}, &ignored);
}

uint64_t AskPut(const IoFrame& frame, int32_t top, int32_t bottom, bool countClipped, int64_t black, int64_t white) {
  std::string ignored;
  return Ask({"put", frame.id, std::to_string(top), std::to_string(bottom), countClipped ? "1" : "0",
              std::to_string(black), std::to_string(white)},
             &ignored);
}

bool AwaitIo(uint64_t ticket, IoMessage* answer, std::string* message) {
  // Answered here because Await leaves `message` alone for ticket 0, counting on a reason that
  // AskRows and AskPut did not keep.
  if (ticket == 0) return Fail(message, "cannot reach filterhost-io");
  return Await(ticket, answer, "go on", message);
}

// `rowsRead` is set only on success.
bool AwaitRows(uint64_t ticket, int32_t* rowsRead, std::string* message) {
  IoMessage answer;
  std::string text;
  int64_t rows = 0;
  if (!AwaitIo(ticket, &answer, message)) return false;
  if (!IoFact(answer, "rows", &text) || !IoNumber(text, 0, INT32_MAX, &rows))
    return Fail(message, "filterhost-io did not say the rows it read");
  *rowsRead = static_cast<int32_t>(rows);
  return true;
}

bool CreateIoOutput(const IoFrame& frame, const std::string& out, SampleType type, Transfer transfer,
                    const std::string& compression, bool rgbOnly, VRect rect, std::string* message,
                    const std::vector<IoLaterPart>& later) {
  std::string name;
  if (!IoFileName(out, &name, message)) return Fail(message, out + ": " + *message);
  IoMessage answer;
  // Whatever is neither log nor linear goes out as "kept".
  const char* transferName = transfer == transferLog ? "log" : transfer == transferLinear ? "linear" : "kept";
  // These fields go by position, so an empty compression is sent as "-" to hold its place; the
  // optional words follow after them.
  IoMessage request = {"create", frame.id, name, SampleTypeName(type), transferName,
                       compression.empty() ? "-" : compression, std::to_string(rect.top), std::to_string(rect.left),
                       std::to_string(rect.bottom), std::to_string(rect.right)};
  if (rgbOnly) request.push_back("rgb-only");
  // Three words for each part, in the caller's order. `part.frame` must not be null and must be
  // open, as its id is what is sent.
  for (const IoLaterPart& part : later) {
    request.push_back("part");
    request.push_back(part.frame->id);
    request.push_back(SampleTypeName(part.type));
  }
  if (Request(request, "write " + out, &answer, message))
    return true;
  // Its messages name the file as filterhost-io knows it.
  if (message->compare(0, name.size() + 2, name + ": ") == 0) *message = out + message->substr(name.size());
  return false;
}

bool FinishIoOutput(const IoFrame& frame, OutputCounts* counts, std::string* message) {
  IoMessage answer;
  std::string clipped, nonFinite;
  int64_t c = 0, n = 0;
  if (!Request({"finish", frame.id}, "finish writing", &answer, message)) return false;
  // Both counts must parse before either is stored; they replace what `counts` held and are not
  // added to it.
  if (!IoFact(answer, "clipped", &clipped) || !IoNumber(clipped, 0, INT64_MAX, &c) ||
      !IoFact(answer, "nonfinite", &nonFinite) || !IoNumber(nonFinite, 0, INT64_MAX, &n))
    return Fail(message, "filterhost-io did not say what it clipped");
  counts->clipped = static_cast<uint64_t>(c);
  counts->nonFinite = static_cast<uint64_t>(n);
  return true;
}

void CloseIoFrame(IoFrame* frame) {
  // The memory goes first, and `pixels` with it, so the frame keeps no pointer into an unmapped
  // document whatever the program answers.
  UnmapIoDocument(&frame->mapping);
  frame->document.pixels = nullptr;
  // An empty id means the program holds nothing for this frame, so there is nothing to ask.
  if (!frame->id.empty()) {
    IoMessage ignored;
    std::string why;
    // A program that ended has dropped it already.
    Await(Ask({"close", frame->id}, &why), &ignored, "close it", &why);
  }
  frame->id.clear();
}

bool WriteIoSample(const std::string& path, std::string* message) {
  std::string name;
  if (!IoFileName(path, &name, message)) return Fail(message, path + ": " + *message);
  IoMessage answer;
  if (Request({"sample", name}, "write " + path, &answer, message)) return true;
  // The two extra characters compared are the ": " after the name. With name N and path P, "N:
  // disk full" becomes "P: disk full"; messages that begin otherwise stay as they are.
  if (message->compare(0, name.size() + 2, name + ": ") == 0) *message = path + message->substr(name.size());
  return false;
}
