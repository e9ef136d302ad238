// zyr-cli: set up logging, parse the command line, run the one subcommand
// it names, and turn its failure into "Error: …" on standard error with exit
// status 1. When standard error is a terminal, long work shows a progress
// line there (terminal_progress.hpp).
//
// Standard output is part of the result: after the last write it is flushed
// and a write error that was met on the way (a full device) fails the run
// with "Error: write error: …" and exit status 1, after a successful flow as
// after --version or help. A reader that has gone away (a closed pipe) ends
// the program quietly by SIGPIPE instead (standard_output.hpp). fmt reports
// a failed write by throwing; that exception is caught here and noted like
// any other write error, while every other exception still propagates.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "command_line.hpp"
#include "support/log.hpp"
#include "support/standard_output.hpp"
#include "terminal_progress.hpp"

namespace {

void print_error(const zyr::Error& error) {
  const std::string text = zyr::render_error(error) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The exit status once the command's own result is known.
int finish(int status) {
  auto flushed = zyr::finish_standard_output();
  if (flushed || status != 0) return status;
  if (zyr::standard_output_pipe_broken()) zyr::die_of_broken_pipe();
  print_error(flushed.error());
  return 1;
}

// Runs the command; a write to standard output that failed inside fmt's
// printing ends the flow and is noted as a write error.
zyr::Result<void> run(const zyr::cli::Command& command) {
  try {
    return command.run();
  } catch (const std::system_error& e) {
    if (!std::ferror(stdout)) throw;
    zyr::note_standard_output_error(e.code().value());
    return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  zyr::log::init_logging();
  auto parsed = zyr::cli::parse_command_line(argc, argv);
  if (auto* exit = std::get_if<zyr::cli::ParseExit>(&parsed)) return finish(exit->status);

  std::unique_ptr<zyr::cli::TerminalProgress> progress_line;
  if (::isatty(2) == 1) {
    progress_line = zyr::cli::TerminalProgress::for_standard_error();
    zyr::progress::install(progress_line.get());
  }
  auto result = run(std::get<zyr::cli::Command>(parsed));
  zyr::progress::install(nullptr);
  if (!result) {
    (void)zyr::finish_standard_output();
    print_error(result.error());
    return 1;
  }
  zyr::log::info(zyr::log::kStack, "command completed");
  return finish(0);
}
