// zyr-cli: set up logging, parse the command line, run the one subcommand
// it names, and turn its failure into "Error: …" on standard error with exit
// status 1.
#include <cstdio>
#include <variant>

#include "command_line.hpp"
#include "support/log.hpp"

int main(int argc, char** argv) {
  zyr::log::init_logging();
  auto parsed = zyr::cli::parse_command_line(argc, argv);
  if (auto* exit = std::get_if<zyr::cli::ParseExit>(&parsed)) return exit->status;

  auto result = std::get<zyr::cli::Command>(parsed).run();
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
