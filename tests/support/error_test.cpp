/*
 * Tests how render_error turns an Error and its chain of causes into text, and how the ELF, driver
 * and package error types build their messages. An error with no cause renders as "Error: " plus
 * its message. One cause is listed under "Caused by:", indented four spaces. Several causes are
 * numbered from 0. Detail variants keep the raw detail and add their prefix only in message(). A
 * wrapping variant keeps the wrapped error as its cause.
 */
#include "support/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "driver/device/driver_error.hpp"
#include "elf/elf_error.hpp"
#include "runtime/runtime_error.hpp"

namespace zyr {
namespace {

TEST(RenderError, NoCause) { EXPECT_EQ(render_error(Error("link error: x")), "Error: link error: x"); }

TEST(RenderError, OneCauseIsIndentedByFourSpaces) {
  const Error e = os_error(ENOENT).context("read missing.o");
  EXPECT_EQ(render_error(e), "Error: read missing.o\n\nCaused by:\n    No such file or directory (os error 2)");
}

TEST(RenderError, SeveralCausesAreNumberedInFiveColumns) {
  // The driver I/O variant yields two causes in its chain: the context joined with the OS error,
  // then the OS error itself. The top line adds the "driver error: " prefix.
  const runtime::RuntimeError e = driver::DriverError::io("open ZYR device", os_error(ENOENT));
  EXPECT_EQ(render_error(e.to_error()),
            "Error: driver error: open ZYR device: No such file or directory (os error 2)\n\nCaused by:\n"
            "    0: open ZYR device: No such file or directory (os error 2)\n"
            "    1: No such file or directory (os error 2)");
}

TEST(LibraryErrors, DetailVariantsAddTheirPrefixOnlyOnDisplay) {
  const auto link = elf::ElfError::link("kernel object is not little-endian ELF32");
  EXPECT_EQ(link.detail(), "kernel object is not little-endian ELF32");
  EXPECT_EQ(link.message(), "link error: kernel object is not little-endian ELF32");
  // A link error built from a plain detail string carries no cause, so it renders as a single
  // line.
  EXPECT_EQ(link.to_error().cause(), nullptr);

  const auto package = package::PackageError::invalid("blob digest mismatch");
  // Wrapping a PackageError keeps it as the cause, and the wrapper's message is "package error: "
  // plus the package error's own message.
  const auto wrapped = driver::DriverError::package(package);
  EXPECT_EQ(wrapped.message(), "package error: invalid package: blob digest mismatch");
  ASSERT_NE(wrapped.to_error().cause(), nullptr);
  EXPECT_EQ(wrapped.to_error().cause()->message(), "invalid package: blob digest mismatch");
  EXPECT_EQ(driver::DriverError::timeout("x").message(), "device timeout: x");
  EXPECT_EQ(driver::DriverError::invalid("x").message(), "invalid device data: x");
}

}  // namespace
}  // namespace zyr
