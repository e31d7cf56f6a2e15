/* The floor under a pipe round trip: the same exchange as pipe_round_trip
 * ("GetPosition" written, 88 bytes read, on one Unix stream connection)
 * against a bare server that answers at once and does nothing else.
 * Prints what pipe_round_trip prints, for a side-by-side reading.
 *
 * usage: socket_floor [SECONDS] */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static int Compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  int pair[2];
  pid_t server;
  char reply[88] = {0}, request[1024];
  size_t capacity = 1 << 20, count = 0;
  double* samples = malloc(capacity * sizeof *samples);
  double end = 0;

  if (samples == NULL || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  server = fork();
  if (server == 0) {
    close(pair[0]);
    for (;;) {
      ssize_t got = recv(pair[1], request, sizeof request, 0);
      if (got <= 0) _exit(0);
      if (send(pair[1], reply, sizeof reply, MSG_NOSIGNAL) != (ssize_t)sizeof reply) _exit(1);
    }
  }
  close(pair[1]);
  for (int warm = -1000;; ++warm) {
    double before = Now(), after;
    size_t done = 0;
    if (warm == 0) end = before + seconds;
    if (warm >= 0 && before >= end) break;
    if (send(pair[0], "GetPosition", 11, MSG_NOSIGNAL) != 11) return 1;
    while (done < sizeof reply) {
      ssize_t got = read(pair[0], reply + done, sizeof reply - done);
      if (got <= 0) return 1;
      done += (size_t)got;
    }
    after = Now();
    if (warm < 0) continue;
    if (count == capacity) {
      double* grown = realloc(samples, 2 * capacity * sizeof *samples);
      if (grown == NULL) return 1;
      samples = grown;
      capacity *= 2;
    }
    samples[count++] = after - before;
  }
  close(pair[0]);
  waitpid(server, NULL, 0);
  qsort(samples, count, sizeof *samples, Compare);
  printf("socket floor: %zu in %.1f s = %.0f/s  p50 %.1f us  p99 %.1f us  p99.9 %.1f us\n", count, seconds,
         (double)count / seconds, samples[count / 2] * 1e6, samples[count * 99 / 100] * 1e6,
         samples[count * 999 / 1000] * 1e6);
  free(samples);
  return 0;
}
