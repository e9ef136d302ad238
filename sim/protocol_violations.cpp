// Names of the protocol rules, as tests and reports show them.
#include "sim/protocol_violations.hpp"

namespace zyr::sim {

// Each name is the rule's enumerator in lower case with hyphens between words, so
// FenceAfterCompletion becomes "fence-after-completion".
std::string_view rule_name(ProtocolRule rule) noexcept {
  // There is no default case, so a compiler warning for switches that miss an enumerator, such as
  // -Wswitch in GCC and Clang, flags a rule added to the enum without a name here.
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
    case ProtocolRule::TransportResidue: return "transport-residue";
    case ProtocolRule::ExecuteSentinel: return "execute-sentinel";
    case ProtocolRule::MinimumImage: return "minimum-image";
    case ProtocolRule::AutoloaderBusy: return "autoloader-busy";
    case ProtocolRule::AutoloaderReset: return "autoloader-reset";
    case ProtocolRule::AutoloaderQueue: return "autoloader-queue";
    case ProtocolRule::InitialMark: return "initial-mark";
    case ProtocolRule::EarlyConfiguration: return "early-configuration";
    case ProtocolRule::BringUp: return "bring-up";
    case ProtocolRule::MailboxCommand: return "mailbox-command";
    case ProtocolRule::RequestArgument: return "request-argument";
    case ProtocolRule::ApplicationStart: return "application-start";
    case ProtocolRule::EarlyMark: return "early-mark";
    case ProtocolRule::HostChange: return "host-change";
    case ProtocolRule::FenceBeforeMark: return "fence-before-mark";
    case ProtocolRule::FenceAfterCompletion: return "fence-after-completion";
  }
  // This is reached only for a value outside the enumerators, such as
  // static_cast<ProtocolRule>(200), since every listed case returns.
  return "unknown";
}

}  // namespace zyr::sim
