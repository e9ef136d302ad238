// The parsed command line: one record per subcommand, fields in the order of
// the command line's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zyr::cli {

// Groupings a profile query can use; ProfileQuery groups by Kernel unless the command line picks
// another.
enum class ProfileGroup { Kind, Kernel, Operation, Phase, Tile };
enum class ProfileSort { PhaseCycles, WorkCycles, MaximumCycles, Samples, Name };
enum class ProfileKind { Compute, Exchange, Synchronization, Idle };

struct KernelCompile {
  std::string source;
  std::string output_directory;
  std::optional<std::string> name;
  std::string sdk;
  std::vector<std::string> flags;
};

struct ObjectInspect {
  std::string object;
};

struct ObjectLink {
  std::vector<std::string> objects;
  std::string output;
  std::uint32_t base = 0x4c000;
  std::string entry;
  std::vector<std::pair<std::string, std::uint32_t>> symbol;
};

struct PackageInspect {
  std::string package;
  bool bindings = false;
  std::optional<std::uint32_t> tile;
};

struct ProfileInspect {
  std::string profile;
};

struct ProfileQuery {
  std::string profile;
  // Defaults kept when the command line leaves these out: grouping by kernel, sorting by phase
  // cycles and a limit of 20.
  ProfileGroup group_by = ProfileGroup::Kernel;
  ProfileSort sort_by = ProfileSort::PhaseCycles;
  std::optional<ProfileKind> kind;
  std::optional<std::string> kernel;
  std::optional<std::string> operation_contains;
  // Each vector keeps every value given, in command-line order; an empty vector means no value was
  // given.
  std::vector<std::uint32_t> tile;
  std::vector<std::uint32_t> phase;
  std::size_t limit = 20;
  bool json = false;
};

struct DeviceProbe {
  // The device path kept when no device is given; Load and HostRun start from the same path.
  std::string device = "/dev/zyr0";
};

struct Load {
  std::string package;
  std::string bootloader;
  std::string configuration;
  std::uint32_t final_mark = 0;
  std::string device = "/dev/zyr0";
};

struct HostRun {
  std::string package;
  std::string bootloader;
  std::string configuration;
  std::string device = "/dev/zyr0";
  // Name and path pairs in the order given; a name given twice appears twice here.
  std::vector<std::pair<std::string, std::string>> input;
  std::vector<std::pair<std::string, std::string>> output;
  std::vector<std::string> calls;
};

using Command = std::variant<KernelCompile, ObjectInspect, ObjectLink, PackageInspect, ProfileInspect, ProfileQuery,
                             DeviceProbe, Load, HostRun>;

struct Arguments {
  // Holds exactly one subcommand's record, since a std::variant always holds one of its
  // alternatives.
  Command command;
};

}  // namespace zyr::cli
