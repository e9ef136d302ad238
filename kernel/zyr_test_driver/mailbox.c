// SPDX-License-Identifier: GPL-2.0
/*
 * The control-unit mailbox. The mailbox request hands the command message
 * to the control unit (played by the device thread) and sleeps until it
 * has answered, so the response is complete when the request returns; a
 * control unit that does not answer within a second fails the request with
 * ETIMEDOUT. The control unit knows one command, the reset, and answers it
 * with the command's upper half and a status of 1 in word 0, or with the
 * word set by the mailbox_answer fault switch.
 */
#include <linux/errno.h>
#include <linux/jiffies.h>
#include <linux/uaccess.h>

#include "zyr_test_driver.h"

long zyr_mailbox_transaction(void __user *argument)
{
	struct zyr_mailbox *mb = &zyr_dev.mailbox;
	struct zyr_mailbox_argument record;
	struct zyr_mailbox_message request;
	long result;

	if (copy_from_user(&record, argument, sizeof(record)))
		return -EFAULT;
	if (copy_from_user(&request, u64_to_user_ptr(record.sent), sizeof(request)))
		return -EFAULT;

	mutex_lock(&mb->lock);
	mb->request = request;
	reinit_completion(&mb->answered);
	atomic_set_release(&mb->pending, 1);
	if (!wait_for_completion_timeout(&mb->answered, HZ)) {
		if (atomic_cmpxchg(&mb->pending, 1, 0) == 1) {
			mutex_unlock(&mb->lock);
			return -ETIMEDOUT;
		}
		/* Answered just as the wait gave up: the answer stands. */
		wait_for_completion(&mb->answered);
	}
	result = mb->status;
	if (result == 0 && copy_to_user(u64_to_user_ptr(record.received), &mb->response, sizeof(mb->response)))
		result = -EFAULT;
	mutex_unlock(&mb->lock);
	atomic_inc(&zyr_dev.counters.mailbox_transactions);
	return result;
}

/* Called by the device thread on every poll. */
void zyr_control_unit_answer(void)
{
	struct zyr_mailbox *mb = &zyr_dev.mailbox;
	u32 command;

	if (!atomic_read_acquire(&mb->pending))
		return;
	command = mb->request.words[0];
	memset(&mb->response, 0, sizeof(mb->response));
	mb->status = 0;
	if (command != ZYR_CMU_RESET)
		mb->status = -EINVAL;
	else if (zyr_mailbox_answer != 0)
		mb->response.words[0] = zyr_mailbox_answer;
	else
		mb->response.words[0] = (command & 0xFFFF0000u) | 1u;
	if (atomic_cmpxchg_release(&mb->pending, 1, 0) == 1)
		complete(&mb->answered);
}
