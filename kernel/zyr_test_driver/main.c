// SPDX-License-Identifier: GPL-2.0
/*
 * The ZYR test driver's node, /dev/zyr0: open and release, the mapping of
 * the register window and the dispatch of the ioctl requests. It stands in
 * for the real driver under a guest kernel so that the program's Linux
 * device path runs against a real character device: it accepts exactly the
 * request numbers, argument values and records the program sends, and
 * refuses everything else the way a strict driver would (ENOTTY for an
 * unknown request, EINVAL for a wrong argument, ENXIO before "attach ZYR").
 */
#include <linux/errno.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "zyr_test_driver.h"

struct zyr_device zyr_dev;

/* Per-descriptor state: what the requests set. */
struct zyr_file {
	bool attached;
	bool monitoring;
	bool accumulating;
	u32 secondary_id;
};

static int zyr_open(struct inode *inode, struct file *file)
{
	struct zyr_file *state = kzalloc(sizeof(*state), GFP_KERNEL);

	if (!state)
		return -ENOMEM;
	file->private_data = state;
	atomic_inc(&zyr_dev.counters.open_files);
	return 0;
}

/* Closing drops every buffer the descriptor registered. */
static int zyr_release(struct inode *inode, struct file *file)
{
	zyr_detach_owned(file);
	kfree(file->private_data);
	atomic_dec(&zyr_dev.counters.open_files);
	return 0;
}

static void zyr_vma_open(struct vm_area_struct *vma)
{
	atomic_inc(&zyr_dev.counters.mappings);
}

static void zyr_vma_close(struct vm_area_struct *vma)
{
	atomic_dec(&zyr_dev.counters.mappings);
}

static const struct vm_operations_struct zyr_vm_ops = {
	.open = zyr_vma_open,
	.close = zyr_vma_close,
};

/* The window maps whole, shared, from offset 0; nothing else does. */
static int zyr_mmap(struct file *file, struct vm_area_struct *vma)
{
	int err;

	if (vma->vm_pgoff != 0 || vma->vm_end - vma->vm_start != ZYR_WINDOW_SIZE ||
	    !(vma->vm_flags & VM_SHARED))
		return -EINVAL;
	err = remap_vmalloc_range(vma, zyr_dev.window, 0);
	if (err)
		return err;
	vma->vm_ops = &zyr_vm_ops;
	zyr_vma_open(vma);
	return 0;
}

static long zyr_ioctl(struct file *file, unsigned int request, unsigned long argument)
{
	struct zyr_file *state = file->private_data;
	void __user *address = (void __user *)argument;
	struct zyr_attach_buffer record;
	u32 id;

	if (_IOC_TYPE(request) == ZYR_IOC_TYPE && zyr_fail_request != 0 &&
	    _IOC_NR(request) == zyr_fail_request)
		return -abs(zyr_fail_errno);

	if (request == ZYR_IOC_ATTACH) {
		if (argument != 0)
			return -EINVAL;
		state->attached = true;
		return 0;
	}
	if (!state->attached)
		return -ENXIO;

	switch (request) {
	case ZYR_IOC_SET_ID:
	case ZYR_IOC_NOTIFY_RESET:
		return argument == 0 ? 0 : -EINVAL;
	case ZYR_IOC_STOP_MONITORING:
	case ZYR_IOC_START_MONITORING:
		if (argument != 0)
			return -EINVAL;
		state->monitoring = request == ZYR_IOC_START_MONITORING;
		return 0;
	case ZYR_IOC_ACCUMULATE_ERRORS:
		if (argument != 0)
			return -EINVAL;
		state->accumulating = true;
		return 0;
	case ZYR_IOC_SET_SECONDARY_ID:
		if (get_user(id, (u32 __user *)address))
			return -EFAULT;
		state->secondary_id = id;
		return 0;
	case ZYR_IOC_ATTACH_BUFFER:
		if (copy_from_user(&record, address, sizeof(record)))
			return -EFAULT;
		return zyr_attach_buffer(file, &record);
	case ZYR_IOC_DETACH_BUFFER:
		return zyr_detach_buffer(file, argument);
	case ZYR_IOC_DETACH_ALL_BUFFERS:
		if (argument != 0)
			return -EINVAL;
		zyr_detach_owned(file);
		return 0;
	case ZYR_IOC_MAILBOX:
		return zyr_mailbox_transaction(address);
	default:
		return -ENOTTY;
	}
}

static const struct file_operations zyr_fops = {
	.owner = THIS_MODULE,
	.open = zyr_open,
	.release = zyr_release,
	.mmap = zyr_mmap,
	.unlocked_ioctl = zyr_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice zyr_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "zyr0",
	.fops = &zyr_fops,
	.mode = 0666,
	.groups = zyr_counter_groups,
};

/* The register values the device shows after reset. */
static void zyr_reset_window(void)
{
	u32 i;

	zyr_reg_write(ZYR_REG_CCSR, ZYR_CCSR_RESET);
	for (i = 0; i < ZYR_XB_INSTANCES; i++)
		zyr_reg_write((i < 8 ? 0x5404u : 0x19804u) + i * 0x400u,
			      i < 8 ? 0x2u : 0x20820Au);
}

static int __init zyr_init(void)
{
	int err;

	zyr_dev.window = vmalloc_user(ZYR_WINDOW_SIZE);
	if (!zyr_dev.window)
		return -ENOMEM;
	zyr_reset_window();
	mutex_init(&zyr_dev.slots_lock);
	mutex_init(&zyr_dev.mailbox.lock);
	init_completion(&zyr_dev.mailbox.answered);

	err = zyr_device_start();
	if (err)
		goto free_window;
	err = misc_register(&zyr_misc);
	if (err)
		goto stop_device;
	pr_info("zyr0: test device ready\n");
	return 0;

stop_device:
	zyr_device_stop();
free_window:
	vfree(zyr_dev.window);
	return err;
}

static void __exit zyr_exit(void)
{
	misc_deregister(&zyr_misc);
	zyr_device_stop();
	vfree(zyr_dev.window);
}

module_init(zyr_init);
module_exit(zyr_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("ZYR test driver: a device node and a polling device thread for guest tests");
