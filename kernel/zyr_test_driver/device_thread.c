// SPDX-License-Identifier: GPL-2.0
/*
 * The device: a kernel thread that polls the register window every 50 to
 * 100 microseconds, concurrently with the host, and answers what a device
 * can answer through shared memory alone:
 *
 * - the control-unit mailbox (mailbox.c);
 * - the host mark: a non-zero mark in 0x302C is taken and set back to 0;
 * - the device mark: a 1 in 0x3030 runs one step of the test application
 *   on the registered host pages, then the register is cleared to 0;
 * - the exchange buffers: each time the CCSR's load bits clear, all sixteen
 *   instances must already hold the hold word, and each time they are set
 *   again, all sixteen must be back in operation; the thread counts the
 *   holds, the releases and any state that breaks this order;
 * - the heartbeat slot: while it is registered, a rising counter is written
 *   into its first and last words on every poll.
 *
 * The ignore_marks fault switch leaves both marks unanswered. The host
 * writes its page bytes before the fence that precedes its mark write; the
 * thread reads the mark, fences, works on the pages, fences again and only
 * then clears the mark, so the host sees the pages complete once it sees 0.
 * The autoloader's data port takes consecutive writes to one register,
 * which a poll cannot tell apart, so the autoloader is not played here.
 */
#include <linux/delay.h>
#include <linux/kthread.h>

#include "zyr_test_driver.h"

static u32 zyr_xb_control(u32 instance)
{
	return (instance < 8 ? 0x5404u : 0x19804u) + instance * 0x400u;
}

static bool zyr_xb_all(u32 hold_word, u32 primary_word, u32 secondary_word, bool hold)
{
	u32 i;

	for (i = 0; i < ZYR_XB_INSTANCES; i++) {
		u32 want = hold ? hold_word : (i < 8 ? primary_word : secondary_word);

		if (zyr_reg_read(zyr_xb_control(i)) != want)
			return false;
	}
	return true;
}

/* The exchange-buffer order: instances first, CCSR last, both ways. */
static void zyr_watch_exchange_buffers(bool *held)
{
	bool cleared = (zyr_reg_read(ZYR_REG_CCSR) & ZYR_CCSR_LOAD_BITS) == 0;

	if (cleared == *held)
		return;
	smp_rmb();
	if (!zyr_xb_all(0x7FFFFFAu, 0x2u, 0x20820Au, cleared))
		atomic_inc(&zyr_dev.counters.xb_violations);
	atomic_inc(cleared ? &zyr_dev.counters.xb_holds : &zyr_dev.counters.xb_releases);
	*held = cleared;
}

static void zyr_answer_host_mark(void)
{
	if ((zyr_reg_read(ZYR_REG_HOST_MARK) & 0xFFFFu) == 0 || zyr_ignore_marks)
		return;
	zyr_reg_write(ZYR_REG_HOST_MARK, 0);
	atomic_inc(&zyr_dev.counters.host_marks_taken);
}

/* One step of the test application: the command in slot 0 decides. */
static void zyr_application_step(void)
{
	struct zyr_slot *slots = zyr_dev.slots;
	struct zyr_slot *in = &slots[ZYR_SLOT_INPUT], *out = &slots[ZYR_SLOT_OUTPUT];
	u32 command, i, n;

	mutex_lock(&zyr_dev.slots_lock);
	if (slots[ZYR_SLOT_COMMAND].owner && slots[ZYR_SLOT_COMMAND].size >= 4) {
		command = READ_ONCE(*(u32 *)slots[ZYR_SLOT_COMMAND].bytes);
		if (command == ZYR_COMMAND_INVERT && in->owner && out->owner) {
			n = min(in->size, out->size);
			for (i = 0; i < n; i++)
				out->bytes[i] = (u8)~in->bytes[i];
		}
	}
	mutex_unlock(&zyr_dev.slots_lock);
}

static void zyr_answer_device_mark(void)
{
	if ((zyr_reg_read(ZYR_REG_DEVICE_MARK) & 0xFFFFu) != 1 || zyr_ignore_marks)
		return;
	smp_mb();
	zyr_application_step();
	smp_mb();
	zyr_reg_write(ZYR_REG_DEVICE_MARK, 0);
	atomic_inc(&zyr_dev.counters.device_steps);
}

static void zyr_beat_heartbeat(u32 beat)
{
	struct zyr_slot *slot = &zyr_dev.slots[ZYR_SLOT_HEARTBEAT];

	if (!mutex_trylock(&zyr_dev.slots_lock))
		return;
	if (slot->owner && slot->size >= 4) {
		WRITE_ONCE(*(u32 *)slot->bytes, beat);
		WRITE_ONCE(*(u32 *)(slot->bytes + ((slot->size - 4) & ~3u)), beat);
	}
	mutex_unlock(&zyr_dev.slots_lock);
}

static int zyr_device_thread(void *unused)
{
	bool held = false;
	u32 beat = 0;

	while (!kthread_should_stop()) {
		zyr_control_unit_answer();
		zyr_answer_host_mark();
		zyr_answer_device_mark();
		zyr_watch_exchange_buffers(&held);
		zyr_beat_heartbeat(++beat);
		usleep_range(50, 100);
	}
	return 0;
}

int zyr_device_start(void)
{
	struct task_struct *thread = kthread_run(zyr_device_thread, NULL, "zyr0-device");

	if (IS_ERR(thread))
		return PTR_ERR(thread);
	zyr_dev.thread = thread;
	return 0;
}

void zyr_device_stop(void)
{
	kthread_stop(zyr_dev.thread);
}
