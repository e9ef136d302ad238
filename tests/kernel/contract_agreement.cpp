// The ZYR test driver keeps its own copy of the node's interface, as a
// driver's user-space header does (kernel/zyr_test_driver/zyr_test_abi.h);
// it is not generated from lib/contract so that the driver stays an
// independent party to the contract. This unit compares the two at compile
// time: request numbers, record sizes and field offsets, window size and
// the reset command. A change on one side only fails the build here; the
// guest run would fail too, since the driver refuses what it does not know.
#include <cstddef>

#include "contract/registers.hpp"
#include "contract/requests.hpp"
#include "zyr_test_driver/zyr_test_abi.h"

namespace {

namespace req = zyr::contract::request;
using zyr::contract::AttachBufferData;
using zyr::contract::MailboxArgument;
using zyr::contract::MailboxMessage;

static_assert(ZYR_IOC_ATTACH == req::kAttach);
static_assert(ZYR_IOC_SET_ID == req::kSetId);
static_assert(ZYR_IOC_ATTACH_BUFFER == req::kAttachBuffer);
static_assert(ZYR_IOC_DETACH_BUFFER == req::kDetachBuffer);
static_assert(ZYR_IOC_DETACH_ALL_BUFFERS == req::kDetachAllBuffers);
static_assert(ZYR_IOC_MAILBOX == req::kMailbox);
static_assert(ZYR_IOC_STOP_MONITORING == req::kStopMonitoring);
static_assert(ZYR_IOC_START_MONITORING == req::kStartMonitoring);
static_assert(ZYR_IOC_ACCUMULATE_ERRORS == req::kAccumulateErrors);
static_assert(ZYR_IOC_NOTIFY_RESET == req::kNotifyReset);
static_assert(ZYR_IOC_SET_SECONDARY_ID == req::kSetSecondaryId);

static_assert(ZYR_WINDOW_SIZE == zyr::contract::kWindowSize);
static_assert(ZYR_CMU_RESET == zyr::contract::kMailboxResetRequest);

static_assert(sizeof(zyr_attach_buffer) == sizeof(AttachBufferData));
static_assert(offsetof(zyr_attach_buffer, index) == offsetof(AttachBufferData, index));
static_assert(offsetof(zyr_attach_buffer, size) == offsetof(AttachBufferData, size));
static_assert(offsetof(zyr_attach_buffer, address) == offsetof(AttachBufferData, address));
static_assert(sizeof(zyr_mailbox_message) == sizeof(MailboxMessage));
static_assert(sizeof(zyr_mailbox_argument) == sizeof(MailboxArgument));
static_assert(offsetof(zyr_mailbox_argument, sent) == offsetof(MailboxArgument, sent));
static_assert(offsetof(zyr_mailbox_argument, received) == offsetof(MailboxArgument, received));

}  // namespace
