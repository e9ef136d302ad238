/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The user interface of the ZYR test driver: the node's ioctl requests, the
 * records they carry and the size of the register window, written the way
 * a driver's user-space header is. Both the module and user programs
 * include it (only <linux/types.h> and <linux/ioctl.h> are needed). The
 * kernel test program compares every value here with the program's own
 * device contract at compile time, so a change made on one side only
 * breaks the build before any guest boots.
 */
#ifndef ZYR_TEST_ABI_H
#define ZYR_TEST_ABI_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define ZYR_IOC_TYPE 0xED

/* The attach and mailbox requests pass an address although their size
 * field says 8: the numbers are fixed as the program issues them. */
#define ZYR_IOC_ATTACH _IOWR(ZYR_IOC_TYPE, 0x0A, __u64)
#define ZYR_IOC_SET_ID _IOWR(ZYR_IOC_TYPE, 0x0E, __u64)
#define ZYR_IOC_ATTACH_BUFFER _IOWR(ZYR_IOC_TYPE, 0x0B, __u64)
#define ZYR_IOC_DETACH_BUFFER _IOWR(ZYR_IOC_TYPE, 0x0C, __u64)
#define ZYR_IOC_DETACH_ALL_BUFFERS _IO(ZYR_IOC_TYPE, 0x12)
#define ZYR_IOC_MAILBOX _IOWR(ZYR_IOC_TYPE, 0x1F, __u64)
#define ZYR_IOC_STOP_MONITORING _IO(ZYR_IOC_TYPE, 0x22)
#define ZYR_IOC_START_MONITORING _IO(ZYR_IOC_TYPE, 0x23)
#define ZYR_IOC_ACCUMULATE_ERRORS _IO(ZYR_IOC_TYPE, 0x24)
#define ZYR_IOC_NOTIFY_RESET _IOW(ZYR_IOC_TYPE, 0x2D, __u32)
#define ZYR_IOC_SET_SECONDARY_ID _IOW(ZYR_IOC_TYPE, 0x2F, __u64)

/* The register window: mapped shared, from offset 0, exactly this long. */
#define ZYR_WINDOW_SIZE 0x80000u

/* Host-buffer registration: slot numbers below ZYR_SLOTS, lengths from 1
 * to ZYR_MAX_BUFFER bytes. */
#define ZYR_SLOTS 64u
#define ZYR_MAX_BUFFER 0x4000000u

struct zyr_attach_buffer {
	__u32 index;
	__u32 size;
	__u64 address;
};

#define ZYR_MAILBOX_WORDS 5
struct zyr_mailbox_message {
	__u32 words[ZYR_MAILBOX_WORDS];
};

struct zyr_mailbox_argument {
	__u64 sent;     /* address of the request message, read */
	__u64 received; /* address of the response message, written */
};

/* The control-unit reset command; its answer repeats the upper half. */
#define ZYR_CMU_RESET 0x4078020Eu

#endif
