#pragma once
// The terminal's width on Windows (the console's window), as TIOCGWINSZ gives it.

#ifdef __cplusplus
extern "C" {
#endif

struct winsize {
    unsigned short ws_row, ws_col, ws_xpixel, ws_ypixel;
};
#define TIOCGWINSZ 0x5413
int quill_win_ioctl(int fd, unsigned long request, struct winsize* size);
#define ioctl quill_win_ioctl

#ifdef __cplusplus
}
#endif
