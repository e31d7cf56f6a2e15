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

#include "round_trip_samples.h"

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  int pair[2];
  pid_t server;
  char reply[88] = {0}, request[1024];
  struct Samples samples;
  double end = 0;

  if (SamplesInit(&samples) != 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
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
    if (SamplesAdd(&samples, after - before) != 0) return 1;
  }
  close(pair[0]);
  waitpid(server, NULL, 0);
  if (PrintRoundTrips("socket floor", &samples, seconds) != 0) return 1;
  printf("\n");
  return 0;
}
