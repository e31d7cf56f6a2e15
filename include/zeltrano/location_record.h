/* The location record of the Zeltrano GPS service, for clients in C (C99 and
 * later) and C++.
 *
 * A client connects to the Unix socket <runtime>/wvqr/Mcdkkuyc_BgAejbiHlmq
 * (<runtime> is /run/zeltrano, or $ZELTRANO_ROOT/run when that is set),
 * writes "GetPosition" and reads the 88-byte record. The record is
 * little-endian with doubles in IEEE 754 binary64, so the struct below is the
 * wire form itself on a little-endian machine. One connection can carry any
 * number of requests. One client is served at a time; others wait in line.
 * A client alone keeps the pipe; once another waits, a client that asks
 * nothing within a second of connecting or of its last reply, or leaves a
 * reply unread for a second, is let go: it reads the end of the stream, a
 * send fails with EPIPE (SIGPIPE without MSG_NOSIGNAL), and it should
 * connect again.
 *
 * Header only: compile with `pkg-config --cflags zeltrano`.
 */
#ifndef ZELTRANO_LOCATION_RECORD_H
#define ZELTRANO_LOCATION_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The status in the record's last four bytes. */
enum {
  ZELTRANO_POSITION_VALID = 1,   /* receiver alive, the last position had a fix */
  ZELTRANO_POSITION_INVALID = 2, /* receiver alive, no fix */
  ZELTRANO_NO_CONNECTION = 3     /* nothing heard from the receiver for 2.6 s */
};

#define ZELTRANO_LOCATION_RECORD_SIZE 88
#define ZELTRANO_COMMAND_PIPE "wvqr/Mcdkkuyc_BgAejbiHlmq"
#define ZELTRANO_GET_POSITION "GetPosition"

/* The GPS time (UTC) as eight 16-bit words. */
struct zeltrano_gps_time {
  uint16_t year;
  uint16_t month;
  uint16_t day_of_week; /* 0 Sunday */
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
} __attribute__((packed));

struct zeltrano_location_record {
  double longitude;         /* degrees, east positive */
  double latitude;          /* degrees, north positive */
  double altitude;          /* metres above mean sea level */
  double geoid_separation;  /* metres */
  double horizontal_error;  /* metres */
  double vertical_error;    /* metres */
  double position_age;      /* seconds since the position was taken */
  int32_t altitude_valid;   /* 1 when altitude and geoid_separation hold */
  int32_t error_valid;      /* 1 when the two errors hold */
  struct zeltrano_gps_time gps_time;
  int32_t fix_count;        /* positions with a fix since the service started */
  int32_t status;           /* ZELTRANO_POSITION_VALID, ... */
} __attribute__((packed));

#ifdef __cplusplus
#define ZELTRANO_STATIC_ASSERT static_assert
#else
#define ZELTRANO_STATIC_ASSERT _Static_assert
#endif

ZELTRANO_STATIC_ASSERT(sizeof(struct zeltrano_location_record) == ZELTRANO_LOCATION_RECORD_SIZE,
                       "the record is 88 bytes");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, longitude) == 0, "longitude at 0");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, latitude) == 8, "latitude at 8");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, altitude) == 16, "altitude at 16");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, geoid_separation) == 24,
                       "geoid_separation at 24");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, horizontal_error) == 32,
                       "horizontal_error at 32");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, vertical_error) == 40,
                       "vertical_error at 40");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, position_age) == 48,
                       "position_age at 48");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, altitude_valid) == 56,
                       "altitude_valid at 56");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, error_valid) == 60,
                       "error_valid at 60");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, gps_time) == 64, "gps_time at 64");
ZELTRANO_STATIC_ASSERT(sizeof(struct zeltrano_gps_time) == 16, "gps_time is eight 16-bit words");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, fix_count) == 80, "fix_count at 80");
ZELTRANO_STATIC_ASSERT(offsetof(struct zeltrano_location_record, status) == 84, "status at 84");
ZELTRANO_STATIC_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                       "the struct is the wire form on little-endian machines only");

/* Asks the service once: connects to <runtime_folder>/wvqr/Mcdkkuyc_BgAejbiHlmq
 * (runtime_folder NULL: "/run/zeltrano"), writes "GetPosition" and reads the
 * whole record into *record. Returns the record's status (1, 2 or 3), or -1
 * with errno set when the service cannot be reached or ends the connection
 * before the whole record (errno EPROTO then). Blocks until the service
 * answers or ends the connection. */
static inline int zeltrano_ask_pipe(const char* runtime_folder,
                                    struct zeltrano_location_record* record) {
  struct sockaddr_un address;
  const char* folder = runtime_folder != NULL ? runtime_folder : "/run/zeltrano";
  size_t length = strlen(folder);
  size_t done = 0;
  int fd;
  int saved;

  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (length + 1 + sizeof ZELTRANO_COMMAND_PIPE > sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(address.sun_path, folder, length);
  address.sun_path[length] = '/';
  memcpy(address.sun_path + length + 1, ZELTRANO_COMMAND_PIPE, sizeof ZELTRANO_COMMAND_PIPE);

  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) goto failed;
  while (done < sizeof ZELTRANO_GET_POSITION - 1) {
    ssize_t written = send(fd, &ZELTRANO_GET_POSITION[done], sizeof ZELTRANO_GET_POSITION - 1 - done,
                           MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) goto failed;
    done += (size_t)written;
  }
  for (done = 0; done < ZELTRANO_LOCATION_RECORD_SIZE;) {
    ssize_t got = read(fd, (char*)record + done, ZELTRANO_LOCATION_RECORD_SIZE - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) goto failed;
    if (got == 0) {
      errno = EPROTO;
      goto failed;
    }
    done += (size_t)got;
  }
  close(fd);
  return record->status;

failed:
  saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

#undef ZELTRANO_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* ZELTRANO_LOCATION_RECORD_H */
