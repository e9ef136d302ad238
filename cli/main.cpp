// zyr-cli: set up logging, parse the command line, run the one subcommand
// it names, and turn its failure into "Error: …" on standard error with exit
// status 1. When standard error is a terminal, long work shows a progress
// line there (terminal_progress.hpp).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <variant>

#include "command_line.hpp"
#include "support/log.hpp"
#include "terminal_progress.hpp"

int main(int argc, char** argv) {
  zyr::log::init_logging();
  auto parsed = zyr::cli::parse_command_line(argc, argv);
  if (auto* exit = std::get_if<zyr::cli::ParseExit>(&parsed)) return exit->status;

  std::unique_ptr<zyr::cli::TerminalProgress> progress_line;
  if (::isatty(2) == 1) {
    progress_line = zyr::cli::TerminalProgress::for_standard_error();
    zyr::progress::install(progress_line.get());
  }
  auto result = std::get<zyr::cli::Command>(parsed).run();
  zyr::progress::install(nullptr);
  if (!result) {
    std::fflush(stdout);
    const std::string text = zyr::render_error(result.error()) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  zyr::log::info(zyr::log::kStack, "command completed");
  std::fflush(stdout);
  return 0;
}
