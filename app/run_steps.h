// The steps of a run of the tarnwick program, each a function of the scanned
// command: answer the help and the version, guard the standard streams,
// settle the password and its key, announce the run, transform the file and
// report how it went. Run (cli.h) calls them in that order; each step that
// ends the run returns its exit status. The steps write through a Sink and
// ask the system through Surroundings, so that a test can call them with
// its own of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli.h"
#include "tarnwick.h"

namespace tarnwick::app {

// The program's exit statuses.
enum : int {
  kExitDone = 0,        // done; the help, the version; -t: the password fits or cannot be judged
  kExitNotChanged = 1,  // the file was not transformed; -t: the password does not fit
  kExitMistake = 2,     // a mistake on the command line (or in the environment that stands for it)
};

// Where a run's lines go. Each writes its text whole and returns 0, or the
// system's reason it did not arrive.
struct Sink {
  std::function<int(const std::string&)> out;
  std::function<int(const std::string&)> err;
  // The process's standard output and standard error.
  static Sink Standard();
  // One line on err, "tarnwick: " and the message. Control bytes and
  // invalid UTF-8, which can only come from a file name or an argument, show
  // as \xNN: a name with a line feed cannot split the line, nor one with an
  // escape sequence take over the terminal.
  int Message(const std::string& message) const;
};

// What a run asks of the system around it.
struct Surroundings {
  // Whether standard stream 0, 1 or 2 is the file named.
  std::function<bool(int stream, const std::string& file)> stream_is_file;
  // Another user who could change a directory or link on the file's path;
  // empty when there is none.
  std::function<std::string(const std::string& file)> others_on_path;
  std::function<bool()> stdout_terminal;
  std::function<bool(std::size_t* columns)> stderr_terminal;
  // Whether what is written to standard stream 1 or 2 reaches no one.
  std::function<bool(int stream)> goes_nowhere;
  // Fills the bytes with random ones; 0, or the system's reason.
  std::function<int(unsigned char* bytes, std::size_t n)> random;
  // The chunk kernel asked for (kKernelVariable); null for none.
  const char* kernel = nullptr;
  // The answers of this process's system and environment.
  static Surroundings Standard();
};

// A step's answer: the exit status that ends the run, or none to go on.
using Stop = std::optional<int>;

// The usage text, the help or the version, when the command asks for one of
// them (the version with the chunk kernel asked for in use), and the
// command line's mistake.
Stop AnswerAsked(const Command& command, const Surroundings& around, const Sink& sink);

// Refuses a run whose standard streams would mix with the file: standard
// error or output going to the file itself, standard input giving both the
// password and the data, the result of -c going to a terminal. Warns of a
// path another user could turn to another file, and runs the chunk kernel
// asked for.
Stop GuardStreams(const Command& command, const Surroundings& around, const Sink& sink);

// What a run works with once its password is settled.
struct Plan {
  Command command;        // with the password settled and its source
  bool decrypt = false;   // -d, or -t
  bool made_up = false;   // the password was made up for this run
  KeyContext key;         // the key table derived from the password
  std::string key_note;   // what must be said of a password keyed with stand-ins
};

// Settles plan->command's password (read from its source, or made up when
// encrypting with none) and derives the key from it.
Stop SettleKey(Plan* plan, const Surroundings& around, const Sink& sink);

// The lines said before the file is touched: the made-up password, the
// summary line (see SummaryLine) and the key's note; with -t the note alone.
// Each must arrive whole.
Stop Announce(const Plan& plan, const Surroundings& around, const Sink& sink);

// How the file operation (-t: the check of the password) went.
struct Result {
  bool ok = false;
  std::int32_t status = StatusNone;  // the file job's outcome: KeyContext's three
  int error = 0;
  int detail = DetailNone;
  // The content check's verdict (-t), the format it found and the bytes it
  // judged, and whether a Random verdict was on content too short to tell.
  ContentKind kind = ContentKind::Unknown;
  std::string format;
  std::uint64_t seen = 0;
  bool too_short = false;
};

// The file operation of the plan, with the progress line on a terminal and
// the content check unless -f; with -t the check of the password on the
// file's content, which writes nothing.
Result Transform(const Plan& plan, const Surroundings& around, const Sink& sink);

// Says how the run went, where there is anything to say, and returns the
// exit status.
int Report(const Plan& plan, const Result& result, const Sink& sink);

// The line that tells a failure of the file job: the file job's account with
// the front end's hint in it (the option that asked for the refusal), and the
// exit status that failure ends the run with.
std::string FailureMessage(const Result& result, const std::string& file);
int FailureExitStatus(const Result& result);

}  // namespace tarnwick::app
