#!/bin/busybox sh
# /init of the guest that runs the kernel device tests: a busybox-static
# initramfs. It mounts the kernel's file systems, loads virtio and 9p (in
# the dependency order listed in /modules/order) and the ZYR test driver,
# mounts the host's root read-only over 9p with the guest's own proc, sys,
# dev and a scratch tmp on top, runs guest_tests.sh from the host tree and
# powers off. Whatever happens, the last line on the console is the marker
# "zyr-kernel-test: done" with the counts, or no marker at all.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

fail_boot() {
  echo "zyr-kernel-test: boot failed: $*"
  poweroff -f
}

for module in $(cat /modules/order); do
  insmod "/modules/$module.ko" || fail_boot "insmod $module"
done
insmod /modules/zyr_test_driver.ko || fail_boot "insmod zyr_test_driver"
[ -c /dev/zyr0 ] || fail_boot "no /dev/zyr0"

mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host || fail_boot "9p mount"
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t tmpfs tmp /host/tmp

tests=$(sed -n 's/.*zyr_tests=\([^ ]*\).*/\1/p' /proc/cmdline)
build=$(sed -n 's/.*zyr_build=\([^ ]*\).*/\1/p' /proc/cmdline)
uptime() { cut -d' ' -f1 /proc/uptime; }
echo "zyr-kernel-test: guest up after $(uptime) s"
sh "/host$tests" "$build"
echo "zyr-kernel-test: guest done after $(uptime) s"
poweroff -f
