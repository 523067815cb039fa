// The ticket of a program waiting on a loopback port (external_program.h).
#include <cstdio>
#include <string>

#include "external_program.h"
#include "safe_files.h"

// The port is padded to five digits so that the fields stay in fixed places: port 8080 starts the
// line with "08080 ". With the 64 characters of secret that ReadWaitingTicket takes, the line has
// 71 characters.
std::string WaitingTicket(int port, const std::string& secret) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", port);
  return std::string(digits) + " " + secret + "\n";
}

// The caller must supply kWaitingTicketBytes readable bytes; no terminator is needed. On false,
// secret may already be overwritten, but port is set on success alone.
bool ReadWaitingTicket(const char* bytes, int* port, std::string* secret) {
  const std::string text(bytes, kWaitingTicketBytes);
  int value = 0;
  for (size_t i = 0; i < 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  // Five digits reach 99999, so the range needs its own test.
  if (value < 1 || value > 65535 || text[5] != ' ' || text.back() != '\n') return false;
  *secret = text.substr(6, 64);
  for (char c : *secret)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  *port = value;
  return true;
}

namespace {

bool ReadWaitingTicketFile(const std::string& ticket, int* port, std::string* secret, std::string* message) {
  char bytes[kWaitingTicketBytes];
  // A file shorter than a ticket fails in ReadFileRange, and so gets the same message as one with
  // wrong contents.
  if (ReadFileRange(ticket, 0, bytes, sizeof bytes) && ReadWaitingTicket(bytes, port, secret)) return true;
  *message = "no program waits: " + ticket + " is no ticket";
  return false;
}

}  // namespace

// Sends the secret, the word and a line end in one write, then waits for exactly six bytes of
// answer. The connection is handed over only after "ready\n"; otherwise it closes as the pointer
// goes out of scope.
std::unique_ptr<ProgramConnection> ConnectToWaitingProgram(const std::string& ticket, std::string* message,
                                                           const std::string& word) {
  int port = 0;
  std::string secret;
  if (!ReadWaitingTicketFile(ticket, &port, &secret, message)) return nullptr;
  std::unique_ptr<ProgramConnection> connection = ConnectToLoopback(port, message);
  const std::string told = secret + word + "\n";
  char answer[6];
  if (!connection) return nullptr;
  if (connection->Write(told.data(), told.size()) && connection->Read(answer, sizeof answer) &&
      std::string(answer, sizeof answer) == "ready\n")
    return connection;
  *message = "the program waiting on port " + std::to_string(port) + " did not take us";
  return nullptr;
}

// Does what it can and reports nothing: an unreadable ticket or a failed connection just ends the
// call, and no answer is awaited. The ticket file itself is left in place.
void DismissWaitingProgram(const std::string& ticket) {
  int port = 0;
  std::string secret, ignored;
  if (!ReadWaitingTicketFile(ticket, &port, &secret, &ignored)) return;
  std::unique_ptr<ProgramConnection> connection = ConnectToLoopback(port, &ignored);
  const std::string told = secret + kDismissWord + "\n";
  if (connection) connection->Write(told.data(), told.size());
}
