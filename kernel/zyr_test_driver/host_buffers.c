// SPDX-License-Identifier: GPL-2.0
/*
 * Host-buffer registration: a slot table shared by the whole device. A
 * registration pins every user page the buffer touches (pin_user_pages_fast
 * with FOLL_WRITE | FOLL_LONGTERM, since the device writes them at any time
 * while the slot is held) and maps them into one contiguous kernel range
 * with vmap, through which the device thread reads and writes the buffer.
 * Slot numbers and sizes are checked strictly; a slot belongs to the
 * descriptor that registered it and is dropped when that descriptor closes.
 * The device thread touches slot memory only under slots_lock, so a detach
 * never pulls pages away under it.
 */
#include <linux/errno.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>

#include "zyr_test_driver.h"

static void zyr_release_slot(struct zyr_slot *slot)
{
	vunmap(slot->mapping);
	unpin_user_pages_dirty_lock(slot->pages, slot->npages, true);
	atomic_sub(slot->npages, &zyr_dev.counters.pinned_pages);
	atomic_dec(&zyr_dev.counters.registrations);
	kvfree(slot->pages);
	memset(slot, 0, sizeof(*slot));
}

long zyr_attach_buffer(struct file *file, const struct zyr_attach_buffer *record)
{
	unsigned long first, last, npages;
	struct zyr_slot fresh = { .owner = file, .size = record->size };
	struct zyr_slot *slot;
	long pinned;

	if (record->index >= ZYR_SLOTS || record->size == 0 || record->size > ZYR_MAX_BUFFER)
		return -EINVAL;
	if (record->address + record->size < record->address ||
	    !access_ok((void __user *)(uintptr_t)record->address, record->size))
		return -EFAULT;

	first = record->address & PAGE_MASK;
	last = (record->address + record->size - 1) & PAGE_MASK;
	npages = ((last - first) >> PAGE_SHIFT) + 1;
	fresh.pages = kvcalloc(npages, sizeof(*fresh.pages), GFP_KERNEL);
	if (!fresh.pages)
		return -ENOMEM;

	pinned = pin_user_pages_fast(first, npages, FOLL_WRITE | FOLL_LONGTERM, fresh.pages);
	if (pinned != npages) {
		if (pinned > 0)
			unpin_user_pages(fresh.pages, pinned);
		kvfree(fresh.pages);
		return pinned < 0 ? pinned : -EFAULT;
	}
	fresh.npages = npages;
	fresh.mapping = vmap(fresh.pages, npages, VM_MAP, PAGE_KERNEL);
	if (!fresh.mapping) {
		unpin_user_pages(fresh.pages, npages);
		kvfree(fresh.pages);
		return -ENOMEM;
	}
	fresh.bytes = (u8 *)fresh.mapping + (record->address & ~PAGE_MASK);

	mutex_lock(&zyr_dev.slots_lock);
	slot = &zyr_dev.slots[record->index];
	if (slot->owner) {
		mutex_unlock(&zyr_dev.slots_lock);
		vunmap(fresh.mapping);
		unpin_user_pages(fresh.pages, npages);
		kvfree(fresh.pages);
		return -EBUSY;
	}
	*slot = fresh;
	atomic_inc(&zyr_dev.counters.registrations);
	atomic_add(npages, &zyr_dev.counters.pinned_pages);
	mutex_unlock(&zyr_dev.slots_lock);
	return 0;
}

long zyr_detach_buffer(struct file *file, unsigned long index)
{
	long result = 0;

	if (index >= ZYR_SLOTS)
		return -EINVAL;
	mutex_lock(&zyr_dev.slots_lock);
	if (zyr_dev.slots[index].owner != file)
		result = -EINVAL;
	else
		zyr_release_slot(&zyr_dev.slots[index]);
	mutex_unlock(&zyr_dev.slots_lock);
	return result;
}

void zyr_detach_owned(struct file *file)
{
	u32 i;

	mutex_lock(&zyr_dev.slots_lock);
	for (i = 0; i < ZYR_SLOTS; i++)
		if (zyr_dev.slots[i].owner == file)
			zyr_release_slot(&zyr_dev.slots[i]);
	mutex_unlock(&zyr_dev.slots_lock);
}
