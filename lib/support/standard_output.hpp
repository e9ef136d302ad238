// Standard output as part of a command's result.
//
// Report lines and log records are written through the C stream stdout. A
// write that fails there (a full device, a pipe whose reader has gone) sets
// the stream's error flag, but glibc drops the buffered data with it, so a
// later fflush succeeds and the cause would be lost. Every writer therefore
// notes the error it met (note_standard_output_error), and main() asks
// finish_standard_output() after the last write: it flushes the stream and
// returns the first error as "write error: {OS text}".
//
// A reader that has gone away ends the program the conventional way, by
// SIGPIPE: die_of_broken_pipe restores the signal's default action, unblocks
// it (load and host-run block every signal) and raises it, so that the
// shell sees the usual status and no message is printed.
#pragma once

#include "support/error.hpp"

namespace zyr {

// Remembers the first error a write to standard output met (an errno value).
void note_standard_output_error(int errnum) noexcept;

// Flushes stdout; the first write error met since the start, or success.
// The error's text is "write error: {strerror text} (os error {n})".
Result<void> finish_standard_output();

// True when the first write error was a broken pipe (EPIPE).
bool standard_output_pipe_broken() noexcept;

// Ends the process by SIGPIPE with its default action; exits with status
// 128 + SIGPIPE should the signal not end it.
[[noreturn]] void die_of_broken_pipe() noexcept;

}  // namespace zyr
