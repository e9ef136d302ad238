// What the simulated device notices when the host breaks the loading
// contract: a malformed autoloader command, a batch without a transport in
// slot 0, a slot table or frame that is not what the secondary bootloader
// accepts, a frame for a tile that does not exist, a tile whose frames end
// without the last-frame flag, a mark nobody expects; and, once the
// application runs, a host page it needs that is not registered, or a call
// acknowledged before its command word was written.
//
// A real device that meets such input stops answering; the model does the
// same. The first violation halts it: from then on no host mark is taken
// and no acknowledgement is given, so the host sees its wait time out.
// Every violation is kept with a text naming what was wrong, for tests to
// assert on and for the front end to report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyr::sim {

enum class ProtocolRule : std::uint8_t {
  AutoloaderCommand,  // a command or argument that does not fit the uploaded image or the device
  TransportMissing,   // a batch mark with no host memory registered in slot 0
  SlotTable,          // a slot entry outside the transport, out of order, or without frames
  FrameHeader,        // a frame whose index, tile, flags, reserved word or 0xFF tail is wrong
  UnknownTile,        // a frame for a tile the device does not have
  MissingLastFrame,   // a tile's frames end without the last-frame flag
  FrameLimit,         // more frames for a tile than the secondary loader accepts
  ExchangeBuffers,    // tile images sent while the exchange buffers are not held for loading
  HostInterface,      // tile images sent before the host-interface value was written
  UnexpectedMark,     // a mark at a point where the device expects none, or a wrong value
  // Seen by the application (application.hpp) during the host exchange:
  HostPage,     // a host page it needs is not registered, or too short for what it reads or writes
  CommandWord,  // a call's first acknowledgement found no new command word
  // Loading, checked against the documented transport and boot sequence:
  TransportResidue,    // a batch transport with non-zero bytes outside the slot table and the images
  ExecuteSentinel,     // a slot table of sentinel bytes over a transport that is not all sentinel
  MinimumImage,        // a tile image of fewer frames than the minimum image takes
  AutoloaderBusy,      // an autoloader register written while a command runs
  AutoloaderReset,     // an upload or a keep command without the reset write before it
  AutoloaderQueue,     // posted data-port writes beyond the queue, or a command with writes still posted
  InitialMark,         // an initial synchronisation mark other than the one the load must send
  EarlyConfiguration,  // a configuration write between the start of loading and the initial synchronisation
  // Driver and control unit:
  BringUp,          // with bring-up=checked: an upload before initialisation and configuration replay
  MailboxCommand,   // a mailbox message other than the reset command
  RequestArgument,  // a driver request with an argument other than the documented one
  // Host exchange, at the start of a session and while the device works:
  ApplicationStart,  // a session announced while exchange buffers, CCSR or registrations are not as loading left them
  EarlyMark,         // a mark written while the device has not cleared the previous one
  HostChange,        // the host changed a command word or page bytes the device was still working on
  // The order of the host's memory accesses, seen through its fences (memory_ordering.hpp):
  FenceBeforeMark,       // a mark written while registered memory holds host writes no fence ordered before it
  FenceAfterCompletion,  // the host wrote over the device's finished output before fencing after the completion
};

std::string_view rule_name(ProtocolRule rule) noexcept;

struct ProtocolViolation {
  ProtocolRule rule;
  std::string detail;
};

}  // namespace zyr::sim
