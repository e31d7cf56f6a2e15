/* A client of the command pipe as a C program would be written against the
 * public header alone: one connection, "GetPosition" written, the 88-byte
 * record read, again and again. Prints the round trips per second and the
 * 50th, 99th and 99.9th percentile of one round trip.
 *
 * usage: pipe_round_trip RUNTIME_FOLDER [SECONDS]
 *
 * The service drops a client that asks nothing for a second, so the loop
 * never pauses; it reconnects (and counts it) if it is dropped anyway. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "round_trip_samples.h"
#include "zeltrano/location_record.h"

static int Connect(const char* folder) {
  struct sockaddr_un address;
  size_t length = strlen(folder);
  int fd;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (length + 1 + sizeof ZELTRANO_COMMAND_PIPE > sizeof address.sun_path) return -1;
  memcpy(address.sun_path, folder, length);
  address.sun_path[length] = '/';
  memcpy(address.sun_path + length + 1, ZELTRANO_COMMAND_PIPE, sizeof ZELTRANO_COMMAND_PIPE);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (const struct sockaddr*)&address, sizeof address) == 0) return fd;
    close(fd);
    {
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, NULL);
    }
  }
  return -1;
}

/* One round trip; 0 when the whole record came back. */
static int Ask(int fd, struct zeltrano_location_record* record) {
  size_t done = 0;
  if (send(fd, ZELTRANO_GET_POSITION, sizeof ZELTRANO_GET_POSITION - 1, MSG_NOSIGNAL) !=
      (ssize_t)(sizeof ZELTRANO_GET_POSITION - 1)) {
    return -1;
  }
  while (done < ZELTRANO_LOCATION_RECORD_SIZE) {
    ssize_t got = read(fd, (char*)record + done, ZELTRANO_LOCATION_RECORD_SIZE - done);
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* folder;
  double seconds = 5.0;
  size_t reconnects = 0;
  struct Samples samples;
  double start, end;
  int fd;
  struct zeltrano_location_record record;

  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: pipe_round_trip RUNTIME_FOLDER [SECONDS]\n");
    return 2;
  }
  folder = argv[1];
  if (argc == 3) seconds = atof(argv[2]);
  if (SamplesInit(&samples) != 0) return 1;
  fd = Connect(folder);
  if (fd < 0) {
    perror("connect");
    return 1;
  }
  /* A short warm-up, not counted. */
  for (int i = 0; i < 1000; ++i) {
    if (Ask(fd, &record) != 0) {
      perror("warm-up");
      return 1;
    }
  }
  start = Now();
  end = start + seconds;
  for (;;) {
    double before = Now(), after;
    if (before >= end) break;
    if (Ask(fd, &record) != 0) {
      close(fd);
      fd = Connect(folder);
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
  printf("  reconnects %zu  last status %d\n", reconnects, (int)record.status);
  return 0;
}
