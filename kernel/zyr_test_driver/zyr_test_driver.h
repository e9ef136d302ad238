/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Shared state of the ZYR test driver: one device with its register window,
 * its host-buffer slots, its control-unit mailbox, the kernel thread that
 * plays the device, the counters that the leak checks read and the fault
 * switches.
 */
#ifndef ZYR_TEST_DRIVER_H
#define ZYR_TEST_DRIVER_H

#include <linux/atomic.h>
#include <linux/completion.h>
#include <linux/fs.h>
#include <linux/mutex.h>
#include <linux/sched.h>

#include "zyr_test_abi.h"

/* Registers the device thread reads and answers (byte offsets). */
#define ZYR_REG_CCSR 0x2000u
#define ZYR_REG_HOST_MARK 0x302Cu
#define ZYR_REG_DEVICE_MARK 0x3030u
#define ZYR_CCSR_LOAD_BITS 0x402u
/* The CCSR after reset: the load bits set. */
#define ZYR_CCSR_RESET 0x00000403u
#define ZYR_XB_INSTANCES 16u

/* The test application's fixed page roles: the command word sits at
 * offset 0 of slot 0, input in slot 1, output in slot 2; while the
 * heartbeat slot is registered the device writes a rising counter into its
 * first and last words. */
#define ZYR_SLOT_COMMAND 0u
#define ZYR_SLOT_INPUT 1u
#define ZYR_SLOT_OUTPUT 2u
#define ZYR_SLOT_HEARTBEAT (ZYR_SLOTS - 1u)
#define ZYR_COMMAND_INVERT 1u

struct zyr_slot {
	struct file *owner; /* NULL while free */
	struct page **pages;
	unsigned long npages;
	void *mapping;      /* kernel mapping of the pinned pages */
	u8 *bytes;          /* the first registered byte inside it */
	u32 size;
};

struct zyr_counters {
	atomic_t open_files;
	atomic_t mappings;
	atomic_t registrations;
	atomic_t pinned_pages;
	atomic_t host_marks_taken;
	atomic_t device_steps;
	atomic_t xb_holds;
	atomic_t xb_releases;
	atomic_t xb_violations;
	atomic_t mailbox_transactions;
};

struct zyr_mailbox {
	struct mutex lock;               /* one transaction at a time */
	struct zyr_mailbox_message request;
	struct zyr_mailbox_message response;
	atomic_t pending;                /* 1 while the control unit owes an answer */
	int status;                      /* 0, or the errno of the answer */
	struct completion answered;
};

struct zyr_device {
	u8 *window; /* ZYR_WINDOW_SIZE bytes, vmalloc_user */
	struct mutex slots_lock;
	struct zyr_slot slots[ZYR_SLOTS];
	struct zyr_mailbox mailbox;
	struct task_struct *thread;
	struct zyr_counters counters;
};

extern struct zyr_device zyr_dev;

/* Fault switches (module parameters, writable at run time). */
extern unsigned int zyr_fail_request;
extern int zyr_fail_errno;
extern bool zyr_ignore_marks;
extern unsigned int zyr_mailbox_answer;

/* host_buffers.c */
long zyr_attach_buffer(struct file *file, const struct zyr_attach_buffer *record);
long zyr_detach_buffer(struct file *file, unsigned long index);
void zyr_detach_owned(struct file *file);

/* mailbox.c */
long zyr_mailbox_transaction(void __user *argument);
void zyr_control_unit_answer(void);

/* device_thread.c */
int zyr_device_start(void);
void zyr_device_stop(void);

/* counters.c */
extern const struct attribute_group *zyr_counter_groups[];

static inline u32 zyr_reg_read(u32 offset)
{
	return READ_ONCE(*(u32 *)(zyr_dev.window + offset));
}

static inline void zyr_reg_write(u32 offset, u32 value)
{
	WRITE_ONCE(*(u32 *)(zyr_dev.window + offset), value);
}

#endif
