// A small X client for the tests, since xdotool can neither grab keys nor own a window.
//   xhelper grab MODS KEY   grabs MODS+KEY on the root window ("super+alt"; a keysym name such as
//                           s, or #N for the keycode N)
//   xhelper window          maps a window of its own and gives it the input focus
// Prints "ready <window id>" (0 for grab) once done, "refused" when the server refuses the grab,
// and then holds on until its standard input closes.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int refused;
static int on_error(Display *display, XErrorEvent *error) {
  (void)display;
  if (error->error_code == BadAccess) refused = 1;
  return 0;
}

static unsigned parse_mods(const char *text) {
  unsigned mods = 0;
  if (strstr(text, "super")) mods |= Mod4Mask;
  if (strstr(text, "alt")) mods |= Mod1Mask;
  if (strstr(text, "ctrl")) mods |= ControlMask;
  if (strstr(text, "shift")) mods |= ShiftMask;
  return mods;
}

int main(int argc, char **argv) {
  Display *display = XOpenDisplay(NULL);
  if (!display) { fprintf(stderr, "xhelper: cannot open display\n"); return 2; }
  XSetErrorHandler(on_error);
  Window root = DefaultRootWindow(display);
  unsigned long id = 0;
  if (argc == 4 && strcmp(argv[1], "grab") == 0) {
    KeyCode code = argv[3][0] == '#' ? (KeyCode)atoi(argv[3] + 1) : XKeysymToKeycode(display, XStringToKeysym(argv[3]));
    if (!code) { fprintf(stderr, "xhelper: unknown key %s\n", argv[3]); return 2; }
    XGrabKey(display, code, parse_mods(argv[2]), root, True, GrabModeAsync, GrabModeAsync);
  } else if (argc == 2 && strcmp(argv[1], "window") == 0) {
    Window window = XCreateSimpleWindow(display, root, 0, 0, 300, 200, 0, 0, 0xffffff);
    XStoreName(display, window, "xhelper");
    XSelectInput(display, window, StructureNotifyMask);
    XMapRaised(display, window);
    for (XEvent event;;) {
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    id = window;
  } else {
    fprintf(stderr, "usage: xhelper grab MODS KEY | xhelper window\n");
    return 2;
  }
  XSync(display, False);
  if (refused) { puts("refused"); return 1; }
  printf("ready %lu\n", id);
  fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {}
  XCloseDisplay(display);
  return 0;
}
