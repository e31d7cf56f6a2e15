/* The same exchange as pipe_round_trip.c, with gpsd: one TCP connection to
 * 127.0.0.1:PORT, "?WATCH={"enable":true,"json":false};" once (gpsd answers
 * "?POLL;" only to a watching client; with json false it streams nothing
 * on its own), then "?POLL;" written and its reply line
 * ({"class":"POLL",...}\r\n) read, again and again. Before timing it waits
 * (up to 15 s) until the reply holds a TPV with mode 2 or 3, so that every
 * timed reply carries a fix. Prints the round trips per second and the
 * 50th, 99th and 99.9th percentile of one round trip, in the words of
 * pipe_round_trip.
 *
 * usage: gpsd_round_trip PORT [SECONDS] */
#define _POSIX_C_SOURCE 200809L
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "round_trip_samples.h"

static const char kWatch[] = "?WATCH={\"enable\":true,\"json\":false};";
static const char kPoll[] = "?POLL;";
static const char kPollClass[] = "{\"class\":\"POLL\"";

/* Bytes read from the connection and not yet taken as a line. */
static char buffer[1 << 16];
static size_t filled;

static int SendAll(int fd, const char* text, size_t length) {
  return send(fd, text, length, MSG_NOSIGNAL) == (ssize_t)length ? 0 : -1;
}

/* Reads one whole line into line (NUL-terminated, without its end);
 * 0 on success, -1 when the connection ends or the line does not fit. */
static int ReadLine(int fd, char* line, size_t capacity) {
  for (;;) {
    char* end = memchr(buffer, '\n', filled);
    if (end != NULL) {
      size_t length = (size_t)(end - buffer);
      size_t taken = length + 1;
      if (length > 0 && buffer[length - 1] == '\r') --length;
      if (length >= capacity) return -1;
      memcpy(line, buffer, length);
      line[length] = '\0';
      memmove(buffer, buffer + taken, filled - taken);
      filled -= taken;
      return 0;
    }
    if (filled == sizeof buffer) return -1;
    {
      ssize_t got = read(fd, buffer + filled, sizeof buffer - filled);
      if (got <= 0) return -1;
      filled += (size_t)got;
    }
  }
}

static int Connect(int port) {
  struct sockaddr_in address;
  int fd, one = 1;
  char line[sizeof buffer];
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  filled = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (const struct sockaddr*)&address, sizeof address) == 0) {
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      /* VERSION first; the WATCH reply (after DEVICES) follows the request. */
      if (ReadLine(fd, line, sizeof line) != 0 || SendAll(fd, kWatch, sizeof kWatch - 1) != 0) {
        close(fd);
        return -1;
      }
      do {
        if (ReadLine(fd, line, sizeof line) != 0) {
          close(fd);
          return -1;
        }
      } while (strncmp(line, "{\"class\":\"WATCH\"", 16) != 0);
      return fd;
    }
    close(fd);
    {
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, NULL);
    }
  }
  return -1;
}

/* One round trip; 0 when the POLL reply line came back. Lines of another
 * class (none are expected without json) are skipped. */
static int Ask(int fd, char* line, size_t capacity) {
  if (SendAll(fd, kPoll, sizeof kPoll - 1) != 0) return -1;
  do {
    if (ReadLine(fd, line, capacity) != 0) return -1;
  } while (strncmp(line, kPollClass, sizeof kPollClass - 1) != 0);
  return 0;
}

/* The mode of the first TPV in a POLL reply; 0 when it has none. */
static int Mode(const char* line) {
  const char* tpv = strstr(line, "\"class\":\"TPV\"");
  const char* mode = tpv != NULL ? strstr(tpv, "\"mode\":") : NULL;
  return mode != NULL ? atoi(mode + 7) : 0;
}

int main(int argc, char** argv) {
  int port;
  double seconds = 5.0;
  size_t reconnects = 0;
  struct Samples samples;
  double start, end, give_up;
  int fd;
  static char line[sizeof buffer];

  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: gpsd_round_trip PORT [SECONDS]\n");
    return 2;
  }
  port = atoi(argv[1]);
  if (argc == 3) seconds = atof(argv[2]);
  if (SamplesInit(&samples) != 0) return 1;
  fd = Connect(port);
  if (fd < 0) {
    perror("connect");
    return 1;
  }
  /* A fix before anything is timed. */
  give_up = Now() + 15.0;
  for (;;) {
    if (Ask(fd, line, sizeof line) != 0) {
      perror("poll");
      return 1;
    }
    if (Mode(line) >= 2) break;
    if (Now() >= give_up) {
      fprintf(stderr, "no fix from gpsd: %.200s\n", line);
      return 1;
    }
    {
      struct timespec pause = {0, 100000000};
      nanosleep(&pause, NULL);
    }
  }
  /* A short warm-up, not counted. */
  for (int i = 0; i < 1000; ++i) {
    if (Ask(fd, line, sizeof line) != 0) {
      perror("warm-up");
      return 1;
    }
  }
  start = Now();
  end = start + seconds;
  for (;;) {
    double before = Now(), after;
    if (before >= end) break;
    if (Ask(fd, line, sizeof line) != 0) {
      close(fd);
      fd = Connect(port);
      ++reconnects;
      if (fd < 0) {
        perror("reconnect");
        return 1;
      }
      continue;
    }
    after = Now();
    if (SamplesAdd(&samples, after - before) != 0) return 1;
  }
  close(fd);
  if (PrintRoundTrips("round trips", &samples, seconds) != 0) return 1;
  printf("  reconnects %zu  last mode %d  reply %zu bytes\n", reconnects, Mode(line), strlen(line) + 2);
  return 0;
}
