/* What the round-trip clients share: a monotonic clock, the durations of
 * one run, and the line of figures they print, so that their outputs read
 * side by side. */
#ifndef ZELTRANO_BENCH_ROUND_TRIP_SAMPLES_H
#define ZELTRANO_BENCH_ROUND_TRIP_SAMPLES_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

struct Samples {
  double* values;
  size_t count;
  size_t capacity;
};

/* 0 once there is room for a first million durations. */
static int SamplesInit(struct Samples* samples) {
  samples->count = 0;
  samples->capacity = (size_t)1 << 20;
  samples->values = malloc(samples->capacity * sizeof *samples->values);
  return samples->values == NULL;
}

/* 0 once `seconds` is kept. */
static int SamplesAdd(struct Samples* samples, double seconds) {
  if (samples->count == samples->capacity) {
    double* grown = realloc(samples->values, 2 * samples->capacity * sizeof *grown);
    if (grown == NULL) return 1;
    samples->values = grown;
    samples->capacity *= 2;
  }
  samples->values[samples->count++] = seconds;
  return 0;
}

static int CompareSeconds(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Prints "LABEL: N in S s = R/s  p50 ..  p99 ..  p99.9 .." without a line
 * end, for the caller's own fields to follow, and frees the samples; 1 when
 * there are none. */
static int PrintRoundTrips(const char* label, struct Samples* samples, double seconds) {
  const double* v = samples->values;
  size_t n = samples->count;
  if (n == 0) {
    free(samples->values);
    return 1;
  }
  qsort(samples->values, n, sizeof *v, CompareSeconds);
  printf("%s: %zu in %.1f s = %.0f/s  p50 %.1f us  p99 %.1f us  p99.9 %.1f us", label, n, seconds,
         (double)n / seconds, v[n / 2] * 1e6, v[n * 99 / 100] * 1e6, v[n * 999 / 1000] * 1e6);
  free(samples->values);
  return 0;
}

#endif
