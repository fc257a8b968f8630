// shell.cpp - the command interpreter on the restored host terminal.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host.h"
#include "pc.h"

extern char** environ;

namespace rq5 {

namespace {

const char* interpreter() {
    for (const char* v : {"COMSPEC", "SHELL"}) {
        const char* s = std::getenv(v);
        if (s && *s) return s;
    }
    return "/bin/sh";
}

// Runs argv with the signals as a fresh program has them; the exit status,
// or the error number when it could not be started.
int run(char* const* argv, bool interactive) {
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, deflt;
    sigemptyset(&none);
    sigemptyset(&deflt);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&deflt, s);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &deflt);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], nullptr, &at, argv, environ);
    posix_spawnattr_destroy(&at);
    if (err != 0) return err;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return errno;
    if (interactive) return 0;   // it ran; how the user left it is no failure
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

}  // namespace

int pc_shell(const char* cmd) {
    bool interactive = !cmd || !*cmd;
    const char* sh = interpreter();
    char* argv[4] = {const_cast<char*>(sh), nullptr, nullptr, nullptr};
    if (!interactive) {
        argv[1] = const_cast<char*>("-c");
        argv[2] = const_cast<char*>(cmd);
    }
    kb_pause();   // the shell's input is its own
    term_leave();
    term_inshell.store(1);
    int st = run(argv, interactive);
    term_inshell.store(0);
    term_enter();
    kb_resume();
    return st;
}

}  // namespace rq5
