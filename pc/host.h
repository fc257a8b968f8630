// host.h - what the host terminal modules of pc/ share among themselves
// (term, video, keyboard, clock, shell); nothing outside pc/ uses it.
//
// Threads: ncurses and the renderer belong to the main thread; the keyboard
// has a reader thread of its own; signal handlers only set flags and write
// the wake-up descriptor.
#pragma once
#include <atomic>
#include <cstdint>

namespace rq5 {

// ---- term.cpp ----

extern std::atomic<int> term_stop;    // a stop signal came, or the terminal is gone
extern std::atomic<int> term_resized; // SIGWINCH came; the renderer takes it
extern std::atomic<int> term_inshell; // a shell runs: interrupt and quit are its own
// Leaves full-screen mode with the host terminal as it was before pc_init
// (for a shell); term_enter takes it back.
void term_leave();
void term_enter();

// ---- video.cpp ----

int vid_start();                      // after newterm: colours, first frame
void vid_draw();                      // draws what changed, at once
void vid_frame();                     // draws what changed when a frame is due
int vid_due();                        // milliseconds until the next frame may be drawn
void vid_calm();                      // the flood is over: frames come at the normal rate
void vid_full();                      // next draw paints everything

// ---- keyboard.cpp ----

int kb_start();                       // starts the reader thread on stdin
void kb_stop();
void kb_pause();                      // the reader leaves stdin alone until kb_resume
void kb_resume();

// ---- clock.cpp ----

int clk_wakefd();                     // the wake-up eventfd (signal handlers write it)
uint64_t clk_ms();                    // coarse monotonic milliseconds, no system call

// ---- share.cpp ----

void share_unlink();                  // removes a unix socket's path; safe in a signal handler

}  // namespace rq5
