// Starts a program and watches the screen the way a user would: when its first top-level window is
// mapped, and when each watched colour first covers at least a given number of pixels, polling the
// X server's screen every POLL_MS. All times are milliseconds since the program was started, on the
// monotonic clock.
//   paint_watch TIMEOUT_MS NAME=RRGGBB:PIXELS... -- PROGRAM ARGS...
// Prints "pid N" at once, then "mapped T" and "NAME T" as they happen, and exits when the first
// colour was seen or at the time-out, with "NAME -" for each colour not seen by then; the program
// keeps running, its end is the caller's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

enum { POLL_MS = 5, MAX_WATCHES = 8, TOLERANCE = 3 };

struct watch {
  const char *name;
  int red, green, blue;
  long pixels;
  int seen;
};

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static int near(int a, int b) { return abs(a - b) <= TOLERANCE; }

static int parse_watch(const char *text, struct watch *watch) {
  const char *equals = strchr(text, '=');
  unsigned colour;
  long pixels;
  if (!equals || sscanf(equals + 1, "%6x:%ld", &colour, &pixels) != 2 || pixels <= 0) return 0;
  size_t length = (size_t)(equals - text);
  char *name = malloc(length + 1);
  memcpy(name, text, length);
  name[length] = '\0';
  *watch = (struct watch){name, (int)(colour >> 16) & 0xff, (int)(colour >> 8) & 0xff, (int)colour & 0xff, pixels, 0};
  return 1;
}

static int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, shift++;
  return shift;
}

int main(int argc, char **argv) {
  struct watch watches[MAX_WATCHES];
  int count = 0, dashes = 0;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      dashes = i;
      break;
    }
    if (count == MAX_WATCHES || !parse_watch(argv[i], &watches[count++])) {
      fprintf(stderr, "paint_watch: bad watch %s\n", argv[i]);
      return 2;
    }
  }
  if (argc < 3 || !dashes || dashes + 1 >= argc) {
    fprintf(stderr, "usage: paint_watch TIMEOUT_MS NAME=RRGGBB:PIXELS... -- PROGRAM ARGS...\n");
    return 2;
  }
  double timeout = atof(argv[1]);
  Display *display = XOpenDisplay(NULL);
  if (!display || !XShmQueryExtension(display)) {
    fprintf(stderr, "paint_watch: no X display with MIT-SHM\n");
    return 1;
  }
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XShmSegmentInfo segment;
  XImage *image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                  ZPixmap, NULL, &segment, (unsigned)width, (unsigned)height);
  segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
  segment.readOnly = False;
  XShmAttach(display, &segment);
  // Gone with the last detach, also when this process is killed.
  shmctl(segment.shmid, IPC_RMID, NULL);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  int red_shift = shift_of(image->red_mask), green_shift = shift_of(image->green_mask),
      blue_shift = shift_of(image->blue_mask);

  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    close(ConnectionNumber(display));
    // The program's output goes with its errors: whoever reads this one's output waits for its end.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[dashes + 1], argv + dashes + 1);
    perror("paint_watch: exec");
    _exit(127);
  }
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  // For lining up what the program itself notes on the wall clock.
  fprintf(stderr, "paint_watch: started at %.1f ms after the epoch\n", wall.tv_sec * 1e3 + wall.tv_nsec / 1e6 - (now_ms() - start));
  printf("pid %d\n", (int)pid);
  fflush(stdout);

  int mapped = 0;
  while (!watches[0].seen) {
    double at = now_ms();
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !mapped && !event.xmap.override_redirect) {
        mapped = 1;
        printf("mapped %.1f\n", at - start);
        fflush(stdout);
      }
    }
    if (at - start > timeout) break;
    if (mapped) {
      XShmGetImage(display, root, image, 0, 0, AllPlanes);
      long found[MAX_WATCHES] = {0};
      for (int y = 0; y < height; y++) {
        const unsigned *row = (const unsigned *)(image->data + (size_t)y * (size_t)image->bytes_per_line);
        for (int x = 0; x < width; x++) {
          unsigned pixel = row[x];
          int r = (int)((pixel & image->red_mask) >> red_shift), g = (int)((pixel & image->green_mask) >> green_shift),
              b = (int)((pixel & image->blue_mask) >> blue_shift);
          for (int w = 0; w < count; w++)
            if (near(r, watches[w].red) && near(g, watches[w].green) && near(b, watches[w].blue)) found[w]++;
        }
      }
      for (int w = 0; w < count; w++)
        if (!watches[w].seen && found[w] >= watches[w].pixels) {
          watches[w].seen = 1;
          // The grab shows the screen as it was when it began.
          printf("%s %.1f\n", watches[w].name, at - start);
          fflush(stdout);
        }
    }
    double next = at + POLL_MS - now_ms();
    if (next > 0) usleep((useconds_t)(next * 1000));
  }
  if (!mapped) printf("mapped -\n");
  for (int w = 0; w < count; w++)
    if (!watches[w].seen) printf("%s -\n", watches[w].name);
  XShmDetach(display, &segment);
  XCloseDisplay(display);
  return 0;
}
