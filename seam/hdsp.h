/*
 * hdsp.h: the seam between the audio library and the audio driver.
 *
 * Seven calls with the signatures and errno behaviour of the system calls
 * they stand for.  On this host they are served by the user-space driver:
 * it answers for "/dev/hdsp/hdsp0master" and the port nodes
 * "/dev/hdsp/hdsp0r0" to "/dev/hdsp/hdsp0r7" (no file-system node exists),
 * and every descriptor it hands out is a real kernel descriptor (an eventfd)
 * whose readiness it keeps true to the port's ring.  A descriptor, address or
 * path the driver does not serve is handed to the system call itself, except
 * that hdsp_open gives ENOENT for every path the driver does not serve.
 */
#ifndef HDSP_H
#define HDSP_H

#include <poll.h>
#include <stddef.h>
#include <sys/select.h>
#include <sys/types.h>

#if defined(HDSP_BUILDING_DRIVER)
#define HDSP_API __attribute__((visibility("default")))
#else
#define HDSP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* open(2): a node opens for any access mode; a port node is open at most
 * once (EBUSY), the master device any number of times. */
HDSP_API int hdsp_open(const char *path, int flags, ...);

/* close(2): closing a port node ends its port; closing the master ends
 * nothing. */
HDSP_API int hdsp_close(int fd);

/* ioctl(2): request is a DRV_* command number (wire.h).  A by-value argument (commands
 * 10 and 17) is read from the low 32 bits of the argument, so it may be passed
 * as an int or as (void *)(intptr_t)value. */
HDSP_API int hdsp_ioctl(int fd, unsigned long request, ...);

/* mmap(2) of a port node: 4 x N + 16 bytes from offset 0, shared, readable
 * and writable; once per node. */
HDSP_API void *hdsp_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);

/* munmap(2): unmapping a node's ring ends its port. */
HDSP_API int hdsp_munmap(void *addr, size_t length);

/* select(2) and poll(2): first bring the readiness of the driver's
 * descriptors among the sets up to date with their rings as they are now,
 * then wait as the system call does.  hdsp_poll serves descriptors of 1024
 * and more, which do not fit an fd_set. */
HDSP_API int hdsp_select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                         struct timeval *timeout);
HDSP_API int hdsp_poll(struct pollfd *fds, nfds_t nfds, int timeout);

#ifdef __cplusplus
}
#endif

#endif /* HDSP_H */
