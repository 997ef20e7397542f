/*
 * Preloaded into wine by the test fixture (tools/wine/winerun).
 *
 * Wine watches a serial port's modem-status lines with TIOCMGET. A
 * pseudo-terminal has no modem lines and answers ENOTTY, which makes wine
 * abort a pending WaitCommEvent at once (error 995): the device simulator's
 * pty could never stand in for the USB device. For terminals that refuse
 * the modem-line requests we answer them ourselves, as a port with a device
 * attached would (DSR, CTS and CD raised; DTR/RTS remember what was set).
 * Every other request, and every request a descriptor does support, goes to
 * the kernel unchanged.
 *
 * Built without libc (-nostdlib) so that one source links for the 32-bit
 * and the 64-bit wine loader without multilib development libraries; the
 * only libc symbol it needs, __errno_location, is resolved at load time
 * from the process's own libc.
 */
#include <asm/ioctls.h>
#include <asm/termios.h>
#include <asm/unistd.h>
#include <linux/errno.h>

extern int *__errno_location(void);

static long raw_ioctl(long fd, unsigned long req, void *arg) {
  long ret;
#if defined(__x86_64__)
  __asm__ volatile("syscall" : "=a"(ret) : "0"((long)__NR_ioctl), "D"(fd), "S"(req), "d"(arg) : "rcx", "r11", "memory");
#elif defined(__i386__)
  __asm__ volatile("int $0x80" : "=a"(ret) : "0"((long)__NR_ioctl), "b"(fd), "c"(req), "d"(arg) : "memory");
#else
#error "ttyshim: unsupported architecture"
#endif
  return ret;
}

/* Lines a device would drive; what the host drives starts raised, as a
 * serial driver raises DTR and RTS on open. */
#define INPUT_LINES (TIOCM_DSR | TIOCM_CTS | TIOCM_CAR)
#define OUTPUT_MASK (TIOCM_DTR | TIOCM_RTS)

static int output_lines = TIOCM_DTR | TIOCM_RTS;

static int refuses_modem_lines(long ret, int fd) {
  struct termios t;
  if (ret != -ENOTTY && ret != -EINVAL) return 0;
  /* Only terminals: a socket or file must keep its own error. */
  return raw_ioctl(fd, TCGETS, &t) == 0;
}

static int emulate(unsigned long req, int *arg) {
  int bits;
  if (!arg) return -EFAULT;
  switch (req) {
    case TIOCMGET:
      *arg = INPUT_LINES | __atomic_load_n(&output_lines, __ATOMIC_RELAXED);
      return 0;
    case TIOCMBIS:
      __atomic_fetch_or(&output_lines, *arg & OUTPUT_MASK, __ATOMIC_RELAXED);
      return 0;
    case TIOCMBIC:
      __atomic_fetch_and(&output_lines, ~(*arg & OUTPUT_MASK), __ATOMIC_RELAXED);
      return 0;
    case TIOCMSET:
      bits = *arg & OUTPUT_MASK;
      __atomic_store_n(&output_lines, bits, __ATOMIC_RELAXED);
      return 0;
  }
  return -ENOTTY;
}

static int shim_ioctl(int fd, unsigned long req, void *arg) {
  long ret = raw_ioctl(fd, req, arg);
  if (ret < 0 && (req == TIOCMGET || req == TIOCMBIS || req == TIOCMBIC || req == TIOCMSET) &&
      refuses_modem_lines(ret, fd))
    ret = emulate(req, (int *)arg);
  if (ret < 0 && ret > -4096) {
    *__errno_location() = (int)-ret;
    return -1;
  }
  return (int)ret;
}

/* glibc declares ioctl variadic; every request here takes at most one
 * pointer-sized argument, which the ABI passes where a fixed one would be. */
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long req, void *arg) {
  return shim_ioctl(fd, req, arg);
}

#if defined(__i386__)
/* 32-bit programs built with 64-bit time_t call ioctl under this name. */
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long req, void *arg) {
  return shim_ioctl(fd, req, arg);
}
#endif
