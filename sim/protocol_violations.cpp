// Names of the protocol rules, as tests and reports show them.
#include "sim/protocol_violations.hpp"

namespace zyr::sim {

std::string_view rule_name(ProtocolRule rule) noexcept {
  switch (rule) {
    case ProtocolRule::AutoloaderCommand: return "autoloader-command";
    case ProtocolRule::TransportMissing: return "transport-missing";
    case ProtocolRule::SlotTable: return "slot-table";
    case ProtocolRule::FrameHeader: return "frame-header";
    case ProtocolRule::UnknownTile: return "unknown-tile";
    case ProtocolRule::MissingLastFrame: return "missing-last-frame";
    case ProtocolRule::FrameLimit: return "frame-limit";
    case ProtocolRule::ExchangeBuffers: return "exchange-buffers";
    case ProtocolRule::HostInterface: return "host-interface";
    case ProtocolRule::UnexpectedMark: return "unexpected-mark";
    case ProtocolRule::HostPage: return "host-page";
    case ProtocolRule::CommandWord: return "command-word";
  }
  return "unknown";
}

}  // namespace zyr::sim
