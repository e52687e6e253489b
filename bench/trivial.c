/* The smallest 64-bit GUI program: it returns at once. Under Wine its run time is the
   start-up cost that every program pays, and padded it stands in for the client image. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show) {
    (void)instance, (void)previous, (void)command, (void)show;
    return 0;
}
