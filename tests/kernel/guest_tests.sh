# The tests run inside the guest (busybox sh, from guest_init.sh), with the
# ZYR test driver loaded and the host's root under /host. Programs run
# chrooted into /host, so the dynamically linked zyr-cli and the driver
# test program find their libraries. Every case prints "ok - NAME" or
# "not ok - NAME" with the output that decided it; the last line is the
# marker "zyr-kernel-test: done passed=N failed=M".
#
# Argument: the build directory (a path of the host tree).
build=$1
params=/sys/module/zyr_test_driver/parameters
counters=/sys/class/misc/zyr0
passed=0
failed=0

pass() {
  echo "ok - $1"
  passed=$((passed + 1))
}

fail() {
  echo "not ok - $1"
  shift
  for line in "$@"; do echo "$line" | sed 's/^/    /'; done
  failed=$((failed + 1))
}

# Fault switches back to a healthy device.
heal() {
  echo 0 >"$params/fail_request"
  echo 5 >"$params/fail_errno"
  echo 0 >"$params/ignore_marks"
  echo 0 >"$params/mailbox_answer"
}

# Nothing open, mapped or registered once a program has ended.
no_leaks() {
  for c in open_files mappings registrations pinned_pages; do
    [ "$(cat "$counters/$c")" = 0 ] || { echo "$c=$(cat "$counters/$c")"; return 1; }
  done
}

# probe NAME STATUS LINE [PARAM=VALUE ...]: device-probe with the fault
# switches set exits with STATUS and prints the line LINE.
probe() {
  name=$1 want_status=$2 want_line=$3
  shift 3
  heal
  for setting in "$@"; do echo "${setting#*=}" >"$params/${setting%%=*}"; done
  out=$(chroot /host "$build/cli/zyr-cli" device-probe --device /dev/zyr0 2>&1)
  status=$?
  heal
  leaks=$(no_leaks)
  if [ "$status" = "$want_status" ] && printf '%s\n' "$out" | grep -Fqx "$want_line" && [ -z "$leaks" ]; then
    pass "device-probe: $name"
  else
    fail "device-probe: $name" "exit status $status, expected $want_status; expected the line: $want_line" "$out" "$leaks"
  fi
}

io_error='Input/output error (os error 5)'
probe "passes" 0 "deviceProbe=PASS"
probe "attach ZYR fails" 1 "Error: attach ZYR: $io_error" fail_request=0x0A
probe "set ZYR ID fails" 1 "Error: set ZYR ID: $io_error" fail_request=0x0E
probe "stop monitoring fails" 1 "Error: stop monitoring: $io_error" fail_request=0x22
probe "mailbox request fails" 1 "Error: CMU mailbox transaction: $io_error" fail_request=0x1F
probe "start monitoring fails" 1 "Error: start monitoring: $io_error" fail_request=0x23
probe "accumulate errors fails" 1 "Error: accumulate errors: $io_error" fail_request=0x24
probe "notify reset fails" 1 "Error: notify reset: $io_error" fail_request=0x2D
probe "set secondary ID fails" 1 "Error: set secondary ZYR ID: $io_error" fail_request=0x2F
probe "request fails with EBUSY" 1 "Error: stop monitoring: Device or resource busy (os error 16)" \
  fail_request=0x22 fail_errno=16
probe "wrong reset answer" 1 "Error: invalid device data: unexpected CMU reset response" mailbox_answer=0x4079020E
probe "reset answered with 0" 1 "Error: invalid device data: unexpected CMU reset response" mailbox_answer=0x1
probe "reset answer with any low half" 0 "deviceProbe=PASS" mailbox_answer=0x4078FFFF
# The marks play no part in device-probe: it passes with them ignored.
probe "marks ignored" 0 "deviceProbe=PASS" ignore_marks=1

# The driver-level program: each of its gtest cases counts as one case.
heal
out=$(chroot /host "$build/tests/kernel/zyr_kernel_device_test" --gtest_color=no 2>&1)
status=$?
printf '%s\n' "$out" | sed 's/^/    /'
ok=$(printf '%s\n' "$out" | grep -c '^\[       OK \] ')
bad=$(printf '%s\n' "$out" | grep -c '^\[  FAILED  \] .* ([0-9]* ms)$')
passed=$((passed + ok))
failed=$((failed + bad))
if [ "$status" != 0 ] && [ "$bad" = 0 ]; then fail "driver test program ends normally" "exit status $status"; fi
leaks=$(no_leaks)
if [ -z "$leaks" ]; then pass "driver test program leaves nothing behind"; else fail "driver test program leaves nothing behind" "$leaks"; fi

echo "zyr-kernel-test: done passed=$passed failed=$failed"
