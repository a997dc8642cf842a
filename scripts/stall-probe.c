/* What a user of a window sees after an input, measured from outside the program (scripts/bench-stalls
 * builds and runs it; never part of CI). It sends the input through the X server's test extension,
 * as a real device would, then waits for the server to report drawing over a region of the screen
 * (the DAMAGE extension) and reads the region back (MIT-SHM) at each report, until it differs
 * from the region just before the input: the time from the input to the server's report of the
 * drawing that changed it (the read that confirms the change comes after, and is not counted).
 * The probe sleeps between reports, so it takes no processor from the programs it measures (a
 * probe that reads the screen in a tight loop slows the X server and the program on a loaded
 * machine by tens of milliseconds). After a click it also pings the window (_NET_WM_PING,
 * answered by the program's main loop), one ping at a time: the longest round trip is the
 * longest stall of the window after the click.
 *
 * Usage: stall-probe WINDOW X Y W H ACTION [ARGUMENTS]   (the region in root coordinates)
 *   settle QUIET TIMEOUT      waits until the region stays unchanged for QUIET seconds
 *   wheel X Y                 a wheel notch down with the pointer at X,Y
 *   key KEYSYM [MODIFIER]     a key (e.g. "a" "Control_L"), the region then left to settle
 *   click X Y                 a click of the left button at X,Y
 *   rename FROM TO            renames a file, as another program would
 *   copy FROM_DIR TO_DIR      copies every file of FROM_DIR into TO_DIR, as another program
 *                             would (a process of its own, one file after the other)
 *   renames DIR N FROM TO     renames FROM000000.JPG ... (N files, numbered from 0) of DIR to
 *                             TO000000.JPG ..., as a renaming tool would (a process of its own, one
 *                             rename after the other, the highest number first: with TO sorting
 *                             before FROM, each rename changes the first names of the folder, the
 *                             last one too); waits until the region stays unchanged for 3 s (120 s
 *                             at most) and prints "renamed_ms N" (when the last rename was made)
 *                             besides the figures below
 *   shot FILE                 writes the region as a binary PPM
 *   show KEYSYM QUIET TIMEOUT a key that brings a picture onto the region (full screen): the region
 *                             read in a tight loop (every frame counts) until unchanged for QUIET
 *                             seconds (TIMEOUT at most)
 * Prints "first_change_ms N", "longest_ping_ms N" (over the second after a click, 0 otherwise) and
 * "settled_ms N" (the last change before the region was quiet for 0.5 s); "show" prints
 * "first_change_ms N", "standin_ms N" (the first region mostly not black that shows some of the
 * fine detail of the last one: a picture, however blurred; not a flat background) and
 * "sharp_ms N" (the first region with 90 % of the last one's fine detail: the picture at its
 * size, however it is smoothed afterwards), -1 for what never came.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>


static Display* display;
static Window root, window;
static XImage* image;
static XShmSegmentInfo segment;
static int rx, ry, rw, rh;
static Atom protocols, ping;
static double pingSent = -1, longestPing = 0;
static unsigned long pingSerial = 0;
static int damageEvent; /* the DAMAGE extension's first event code */
static int damaged;     /* a report of drawing over the region came since the last read */
static double damagedAt; /* when the first of those reports came */

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static size_t bytes(void) { return (size_t)image->bytes_per_line * image->height; }

static void capture(void) { XShmGetImage(display, root, image, rx, ry, AllPlanes); }

/* Handles what the server sent: reports of drawing that touches the region, and the answers to
 * pings. When `pinging`, sends the next ping once the last one is answered (one at a time). */
static void pumpEvents(double since, int pinging)
{
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == damageEvent + XDamageNotify) {
            const XRectangle* area = &((XDamageNotifyEvent*)&event)->area;
            if (area->x < rx + rw && area->x + area->width > rx && area->y < ry + rh && area->y + area->height > ry
                && !damaged) {
                damaged = 1;
                damagedAt = now();
            }
        } else if (event.type == ClientMessage && event.xclient.message_type == protocols
                   && (Atom)event.xclient.data.l[0] == ping && (unsigned long)event.xclient.data.l[1] == pingSerial
                   && pingSent >= 0) {
            double trip = now() - pingSent;
            if (pingSent >= since && trip > longestPing)
                longestPing = trip;
            pingSent = -1;
        }
    }
    if (!pinging)
        return;
    if (pingSent < 0) {
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)ping;
        event.xclient.data.l[1] = (long)++pingSerial;
        event.xclient.data.l[2] = (long)window;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        pingSent = now();
    } else if (since >= 0 && now() - pingSent > longestPing && pingSent >= since) {
        longestPing = now() - pingSent; /* still unanswered */
    }
}

/* Sleeps until the server sends something, `ms` at most. */
static void awaitEvents(int ms)
{
    if (XPending(display))
        return;
    struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, ms);
}

/* After the input at `start`: the first change from `before`, then until quiet for `quiet` ms and
 * at least a second has passed (for the pings); `timeout` ms at most. The region is read when the
 * server reports drawing over it. */
static void measureUntilQuiet(double start, char* previous, int pinging, double quiet, double timeout)
{
    /* `previous` is the baseline's own copy, updated in place: nothing is allocated or copied
     * between the input and its answer, when the loaded cores are the programs'. */
    double first = -1, last = -1;
    longestPing = 0;
    for (;;) {
        pumpEvents(start, pinging);
        if (damaged) {
            /* The change counts from the server's report of the drawing; the read confirms it. */
            damaged = 0;
            const double reported = damagedAt - start;
            capture();
            if (memcmp(image->data, previous, bytes()) != 0) {
                if (first < 0)
                    first = reported;
                last = reported;
                memcpy(previous, image->data, bytes());
            }
        }
        const double t = now();
        if (t - start > timeout)
            break;
        if (first >= 0 && t - start > 1000 && t - start - last > quiet && (!pinging || pingSent < 0))
            break;
        awaitEvents(pinging ? 2 : 50);
    }
    printf("first_change_ms %.1f\nlongest_ping_ms %.1f\nsettled_ms %.1f\n", first, longestPing, last);
}

static void measure(double start, char* previous, int pinging)
{
    measureUntilQuiet(start, previous, pinging, 500, 10000);
}

/* The share of the region's pixels (every 16th of each 16th row) that are not black. */
static double litShare(void)
{
    long lit = 0, all = 0;
    for (int y = 0; y < rh; y += 16)
        for (int x = 0; x < rw; x += 16, ++all) {
            const unsigned long p = XGetPixel(image, x, y);
            lit += ((p >> 16) & 255) > 24 || ((p >> 8) & 255) > 24 || (p & 255) > 24;
        }
    return all ? (double)lit / all : 0;
}

/* How much fine detail the region shows: the differences between horizontal neighbours (green),
 * every 4th row. A blurred stand-in has little, a picture at its size much, a flat window none. */
static double fineDetail(void)
{
    double sum = 0;
    for (int y = 0; y < rh; y += 4)
        for (int x = 0; x + 1 < rw; x += 2) {
            const long a = (long)((XGetPixel(image, x, y) >> 8) & 255), b = (long)((XGetPixel(image, x + 1, y) >> 8) & 255);
            sum += a > b ? a - b : b - a;
        }
    return sum;
}

/* The region just before the input; reports of drawing that came before it are dropped. */
static char* baseline(void)
{
    static int watching;
    if (!watching) {
        XDamageCreate(display, root, XDamageReportRawRectangles);
        watching = 1;
    }
    XSync(display, False);
    pumpEvents(-1, 0);
    damaged = 0;
    capture();
    char* copy = malloc(bytes());
    memcpy(copy, image->data, bytes());
    return copy;
}

static void pointerTo(int x, int y)
{
    XTestFakeMotionEvent(display, DefaultScreen(display), x, y, 0);
    XSync(display, False);
    usleep(300000);
}

int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: stall-probe WINDOW X Y W H ACTION [ARGUMENTS]\n");
        return 2;
    }
    display = XOpenDisplay(NULL);
    if (!display || !XShmQueryExtension(display)) {
        fprintf(stderr, "no display with MIT-SHM\n");
        return 1;
    }
    root = DefaultRootWindow(display);
    window = (Window)strtoul(argv[1], NULL, 0);
    rx = atoi(argv[2]), ry = atoi(argv[3]), rw = atoi(argv[4]), rh = atoi(argv[5]);
    protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    ping = XInternAtom(display, "_NET_WM_PING", False);
    /* The answers go to the root window (Qt: structure notify, GTK: substructure notify). */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    int screen = DefaultScreen(display);
    image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, NULL,
                            &segment, rw, rh);
    segment.shmid = shmget(IPC_PRIVATE, bytes(), IPC_CREAT | 0600);
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    XShmAttach(display, &segment);
    int damageError;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        fprintf(stderr, "no display with DAMAGE\n");
        return 1;
    }
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, NULL);

    const char* action = argv[6];
    if (!strcmp(action, "settle") && argc >= 9) {
        double quiet = atof(argv[7]) * 1000, timeout = atof(argv[8]) * 1000, start = now(), changed = now();
        char* previous = baseline();
        while (now() - start < timeout && now() - changed < quiet) {
            usleep(20000);
            capture();
            if (memcmp(image->data, previous, bytes()) != 0) {
                memcpy(previous, image->data, bytes());
                changed = now();
            }
        }
        printf("settle_s %.1f\n", (now() - start) / 1000);
        return now() - changed >= quiet ? 0 : 1;
    }
    /* A wheel notch down is button 5, a click button 1. */
    if ((!strcmp(action, "wheel") || !strcmp(action, "click")) && argc >= 9) {
        const unsigned int button = !strcmp(action, "wheel") ? 5 : 1;
        pointerTo(atoi(argv[7]), atoi(argv[8]));
        char* before = baseline();
        double start = now();
        XTestFakeButtonEvent(display, button, True, 0);
        XTestFakeButtonEvent(display, button, False, 0);
        XFlush(display);
        measure(start, before, button == 1);
        return 0;
    }
    if (!strcmp(action, "key") && argc >= 8) {
        KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[7]));
        KeyCode modifier = argc >= 9 ? XKeysymToKeycode(display, XStringToKeysym(argv[8])) : 0;
        char* before = baseline();
        double start = now();
        if (modifier)
            XTestFakeKeyEvent(display, modifier, True, 0);
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        if (modifier)
            XTestFakeKeyEvent(display, modifier, False, 0);
        XFlush(display);
        measure(start, before, 0);
        return 0;
    }
    if (!strcmp(action, "show") && argc >= 10) {
        KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[7]));
        const double quiet = atof(argv[8]) * 1000, timeout = atof(argv[9]) * 1000;
        char* previous = baseline();
        enum { Most = 20000 };
        static double when[Most], lit[Most], detail[Most];
        int changes = 0;
        double last = -1;
        const double start = now();
        XTestFakeKeyEvent(display, key, True, 0);
        XTestFakeKeyEvent(display, key, False, 0);
        XFlush(display);
        for (;;) {
            capture();
            const double t = now() - start;
            if (memcmp(image->data, previous, bytes()) != 0) {
                memcpy(previous, image->data, bytes());
                last = t;
                if (changes < Most) {
                    when[changes] = t;
                    lit[changes] = litShare();
                    detail[changes] = fineDetail();
                    ++changes;
                }
            }
            if (t > timeout || (last >= 0 && t - last > quiet))
                break;
            usleep(500);
        }
        /* Against what the region showed at the end: a stand-in is a picture with some of its
         * detail, the sharp picture one with (nearly) all of it. */
        const double final = changes ? detail[changes - 1] : 0;
        double standin = -1, sharp = -1;
        for (int i = 0; i < changes && final > 0; ++i) {
            if (standin < 0 && lit[i] > 0.5 && detail[i] > 0.02 * final)
                standin = when[i];
            if (sharp < 0 && detail[i] >= 0.9 * final)
                sharp = when[i];
        }
        printf("first_change_ms %.1f\nstandin_ms %.1f\nsharp_ms %.1f\n", changes ? when[0] : -1, standin, sharp);
        return 0;
    }
    if (!strcmp(action, "rename") && argc >= 9) {
        char* before = baseline();
        double start = now();
        if (rename(argv[7], argv[8]) != 0) {
            perror("rename");
            return 1;
        }
        measure(start, before, 0);
        return 0;
    }
    if (!strcmp(action, "copy") && argc >= 9) {
        char* before = baseline();
        double start = now();
        const pid_t copier = fork();
        if (copier == 0) {
            DIR* from = opendir(argv[7]);
            if (!from)
                _exit(1);
            static char buffer[1 << 16], source[4096], target[4096];
            for (struct dirent* entry; (entry = readdir(from));) {
                if (entry->d_name[0] == '.')
                    continue;
                snprintf(source, sizeof source, "%s/%s", argv[7], entry->d_name);
                snprintf(target, sizeof target, "%s/%s", argv[8], entry->d_name);
                const int in = open(source, O_RDONLY), out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (in < 0 || out < 0)
                    _exit(1);
                for (ssize_t got; (got = read(in, buffer, sizeof buffer)) > 0;)
                    if (write(out, buffer, (size_t)got) != got)
                        _exit(1);
                close(in);
                close(out);
            }
            _exit(0);
        }
        measure(start, before, 0);
        int status = 0;
        waitpid(copier, &status, 0);
        printf("copied_ms_total %.1f\ncopy_status %d\n", now() - start, status);
        return 0;
    }
    if (!strcmp(action, "renames") && argc >= 11) {
        char* before = baseline();
        const double start = now();
        int pipes[2];
        if (pipe(pipes) != 0)
            return 1;
        const pid_t renamer = fork();
        if (renamer == 0) {
            static char from[4096], to[4096];
            for (long i = atol(argv[8]) - 1; i >= 0; --i) {
                snprintf(from, sizeof from, "%s/%s%06ld.JPG", argv[7], argv[9], i);
                snprintf(to, sizeof to, "%s/%s%06ld.JPG", argv[7], argv[10], i);
                if (rename(from, to) != 0)
                    _exit(1);
            }
            /* The time of the last rename, for the parent (which is measuring). */
            const double done = now();
            if (write(pipes[1], &done, sizeof done) != (ssize_t)sizeof done)
                _exit(1);
            _exit(0);
        }
        close(pipes[1]);
        measureUntilQuiet(start, before, 0, 3000, 120000);
        double done = -1;
        if (read(pipes[0], &done, sizeof done) != (ssize_t)sizeof done)
            done = -1;
        int status = 0;
        waitpid(renamer, &status, 0);
        printf("renamed_ms %.1f\nrenames_status %d\n", done < 0 ? -1 : done - start, status);
        return 0;
    }
    if (!strcmp(action, "shot") && argc >= 8) {
        capture();
        FILE* out = fopen(argv[7], "wb");
        fprintf(out, "P6\n%d %d\n255\n", rw, rh);
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                unsigned char rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
                fwrite(rgb, 1, 3, out);
            }
        fclose(out);
        return 0;
    }
    fprintf(stderr, "unknown action %s\n", action);
    return 2;
}
