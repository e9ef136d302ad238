// SPDX-License-Identifier: GPL-2.0
/*
 * Fault switches, module parameters writable at run time under
 * /sys/module/zyr_test_driver/parameters/, so one loaded module serves the
 * passing run and every failing one.
 */
#include <linux/errno.h>
#include <linux/moduleparam.h>

#include "zyr_test_driver.h"

unsigned int zyr_fail_request;
module_param_named(fail_request, zyr_fail_request, uint, 0644);
MODULE_PARM_DESC(fail_request, "ioctl number (low byte, e.g. 0x22) whose request fails; 0 for none");

int zyr_fail_errno = EIO;
module_param_named(fail_errno, zyr_fail_errno, int, 0644);
MODULE_PARM_DESC(fail_errno, "errno the failing request returns");

bool zyr_ignore_marks;
module_param_named(ignore_marks, zyr_ignore_marks, bool, 0644);
MODULE_PARM_DESC(ignore_marks, "leave the host and device marks unacknowledged");

unsigned int zyr_mailbox_answer;
module_param_named(mailbox_answer, zyr_mailbox_answer, uint, 0644);
MODULE_PARM_DESC(mailbox_answer, "word 0 of every reset answer instead of the right one; 0 for the right one");
