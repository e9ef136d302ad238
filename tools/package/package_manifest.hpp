// The JSON manifest of zyr-package (documented in tools/package/README.md).
//
// A manifest describes an application the way a person writes it: tiles
// with segments whose bytes come from image files or inline hex, bindings,
// the host exchange, entry points and configuration writes. Reading it fills
// a PackageBuilder; the optional "raw" object then overrides stored header
// fields or the build digest, for writing deliberately broken packages.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "package/package_builder.hpp"
#include "support/error.hpp"

namespace zyr::package_writer {

// Reads the manifest at `path` (relative file names resolve against its
// folder) and returns the package it describes, ready to write.
Result<RawPackage> package_from_manifest(const std::filesystem::path& path);
// The same for manifest text already in memory; files resolve against `base`.
Result<RawPackage> package_from_manifest_text(std::string_view text, const std::filesystem::path& base);

}  // namespace zyr::package_writer
