/* The least a client of the instrument's line can do, as a yardstick for the module.
 *
 *   c_client roundtrip PATH CMD N [W]
 *                                   N exchanges of "CMD\r" and its one-line reply, timed after
 *                                   W untimed ones (0 when not given)
 *   c_client bulk PATH CMD [W]      one exchange with a reply of any size, timed after W
 *                                   untimed round trips of "TYP\r" (0 when not given)
 *   c_client sequence PATH FILE [W] the commands of FILE (one a line) in turn, each with its
 *                                   one-line reply, timed together after W untimed "TYP"s
 *
 * The line is opened raw at 115200 baud; each exchange writes the command, then waits with
 * poll and reads up to 64 KiB at a time until a CR arrives. Nothing is flushed, parsed or
 * kept: whatever the module spends beyond this is its own cost.
 *
 * Output, one line, for bench_link.py to read:
 *   roundtrip n=N mean_us=... p50_us=... cpu_s=...
 *   bulk bytes=... seconds=... cpu_s=...
 *   sequence n=... bytes=... seconds=... cpu_s=...
 * Exit status 0 on success, 1 on a time-out or a line error, 2 on a usage error.
 */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kChunk = 64 * 1024, kTimeoutMs = 30000 };

static char chunk[kChunk];

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double CpuSeconds(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

static int OpenLine(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(path);
    return -1;
  }
  struct termios tio;
  if (tcgetattr(fd, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
  }
  return fd;
}

/* Writes the command (with its CR) and reads until a CR; returns the bytes of the reply
 * up to and with the CR, or -1 on a time-out or a line error. */
static long Exchange(int fd, const char* command, size_t length) {
  if (write(fd, command, length) != (ssize_t)length) {
    perror("write");
    return -1;
  }
  long total = 0;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, kTimeoutMs);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      fprintf(stderr, "no reply within %d ms (%ld bytes arrived)\n", kTimeoutMs, total);
      return -1;
    }
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      perror("read");
      return -1;
    }
    const char* cr = memchr(chunk, '\r', (size_t)got);
    if (cr != NULL) {
      return total + (long)(cr - chunk) + 1;
    }
    total += got;
  }
}

static int CompareDoubles(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[1], "roundtrip") == 0 && argc != 5 && argc != 6) ||
      ((strcmp(argv[1], "bulk") == 0 || strcmp(argv[1], "sequence") == 0) && argc != 4 && argc != 5)) {
    fprintf(stderr, "usage: %s roundtrip PATH CMD N [W] | bulk PATH CMD [W] | sequence PATH FILE [W]\n",
            argv[0]);
    return 2;
  }
  const size_t length = strlen(argv[3]) + 1;
  char* command = malloc(length + 1);
  if (command == NULL) {
    return 1;
  }
  memcpy(command, argv[3], length - 1);
  command[length - 1] = '\r';
  command[length] = '\0';

  const int fd = OpenLine(argv[2]);
  if (fd < 0) {
    return 1;
  }
  const double cpu = CpuSeconds();

  if (strcmp(argv[1], "roundtrip") == 0) {
    const long n = strtol(argv[4], NULL, 10);
    if (n <= 0) {
      fprintf(stderr, "N must be positive\n");
      return 2;
    }
    const long warm = argc == 6 ? strtol(argv[5], NULL, 10) : 0;
    double* times = malloc((size_t)n * sizeof *times);
    if (times == NULL) {
      return 1;
    }
    for (long i = 0; i < warm; ++i) {
      if (Exchange(fd, command, length) < 0) {
        return 1;
      }
    }
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
      const double start = Now();
      if (Exchange(fd, command, length) < 0) {
        return 1;
      }
      times[i] = (Now() - start) * 1e6;
      sum += times[i];
    }
    qsort(times, (size_t)n, sizeof *times, CompareDoubles);
    printf("roundtrip n=%ld mean_us=%.1f p50_us=%.1f cpu_s=%.6f\n", n, sum / (double)n,
           times[n / 2], CpuSeconds() - cpu);
    free(times);
  } else if (strcmp(argv[1], "bulk") == 0) {
    const long warm = argc == 5 ? strtol(argv[4], NULL, 10) : 0;
    for (long i = 0; i < warm; ++i) {
      if (Exchange(fd, "TYP\r", 4) < 0) {
        return 1;
      }
    }
    const double start = Now();
    const long bytes = Exchange(fd, command, length);
    if (bytes < 0) {
      return 1;
    }
    printf("bulk bytes=%ld seconds=%.6f cpu_s=%.6f\n", bytes, Now() - start, CpuSeconds() - cpu);
  } else if (strcmp(argv[1], "sequence") == 0) {
    FILE* file = fopen(argv[3], "r");
    if (file == NULL) {
      perror(argv[3]);
      return 1;
    }
    /* The commands, each with its CR, one after the other. */
    size_t size = 0;
    size_t room = 4096;
    char* script = malloc(room);
    long n = 0;
    char line[256];
    while (script != NULL && fgets(line, sizeof line, file) != NULL) {
      const size_t used = strcspn(line, "\r\n");
      if (used == 0) {
        continue;
      }
      if (size + used + 1 > room) {
        room *= 2;
        script = realloc(script, room);
        if (script == NULL) {
          break;
        }
      }
      memcpy(script + size, line, used);
      script[size + used] = '\r';
      size += used + 1;
      ++n;
    }
    fclose(file);
    if (script == NULL) {
      return 1;
    }
    const long warm = argc == 5 ? strtol(argv[4], NULL, 10) : 0;
    for (long i = 0; i < warm; ++i) {
      if (Exchange(fd, "TYP\r", 4) < 0) {
        return 1;
      }
    }
    long bytes = 0;
    const double start = Now();
    for (size_t at = 0; at < size;) {
      const size_t end = (size_t)((const char*)memchr(script + at, '\r', size - at) - script) + 1;
      const long got = Exchange(fd, script + at, end - at);
      if (got < 0) {
        return 1;
      }
      bytes += got;
      at = end;
    }
    printf("sequence n=%ld bytes=%ld seconds=%.6f cpu_s=%.6f\n", n, bytes, Now() - start, CpuSeconds() - cpu);
    free(script);
  } else {
    fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  free(command);
  close(fd);
  return 0;
}
