// SPDX-License-Identifier: GPL-2.0
/*
 * The device's counters, read-only files under /sys/class/misc/zyr0/: what
 * is open, mapped, registered and pinned right now (the leak checks expect
 * 0 once a program has ended), and what the device thread has answered.
 */
#include <linux/device.h>
#include <linux/sysfs.h>

#include "zyr_test_driver.h"

#define ZYR_COUNTER(name)                                                              \
	static ssize_t name##_show(struct device *dev, struct device_attribute *attr,   \
				   char *buf)                                           \
	{                                                                              \
		return sysfs_emit(buf, "%d\n", atomic_read(&zyr_dev.counters.name));     \
	}                                                                              \
	static DEVICE_ATTR_RO(name)

ZYR_COUNTER(open_files);
ZYR_COUNTER(mappings);
ZYR_COUNTER(registrations);
ZYR_COUNTER(pinned_pages);
ZYR_COUNTER(host_marks_taken);
ZYR_COUNTER(device_steps);
ZYR_COUNTER(xb_holds);
ZYR_COUNTER(xb_releases);
ZYR_COUNTER(xb_violations);
ZYR_COUNTER(mailbox_transactions);

static struct attribute *zyr_counter_attrs[] = {
	&dev_attr_open_files.attr,
	&dev_attr_mappings.attr,
	&dev_attr_registrations.attr,
	&dev_attr_pinned_pages.attr,
	&dev_attr_host_marks_taken.attr,
	&dev_attr_device_steps.attr,
	&dev_attr_xb_holds.attr,
	&dev_attr_xb_releases.attr,
	&dev_attr_xb_violations.attr,
	&dev_attr_mailbox_transactions.attr,
	NULL,
};

static const struct attribute_group zyr_counter_group = {
	.attrs = zyr_counter_attrs,
};

const struct attribute_group *zyr_counter_groups[] = {
	&zyr_counter_group,
	NULL,
};
