// script.cpp - Lua scripts that send to the line and wait for what it
// receives.
//
// A script runs as a coroutine of the program's own loop: a function that
// waits (expect, read, sleep, msleep) yields with a deadline, and the loop
// resumes the script when received bytes came or the deadline passed. The
// script sees the line through the same tap as every other reader of the
// ring, so the screen and the usage log get every byte, and keys typed
// meanwhile go to the line as always.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "kolvant.h"

namespace {

const int gotmax = 64 * 1024;      // received bytes kept for expect and read
const uint64_t forever = ~0ULL;

lua_State* L0;                     // the script's state, null when none runs
lua_State* co;                     // its main coroutine
unsigned char got[gotmax];         // what came since the last match or read
int ngot;
bool fresh;                        // bytes came since the last resume
const uint64_t lookms = 10;
uint64_t lastlook;                 // pc_msecs of the last resume
uint64_t deadline = forever;       // pc_msecs at which the wait ends
int exitcode;                      // the last script's status
bool exiting;                      // exit() was called
int lastup = -1, laston;           // the line's state at the last idle pass

void say(const char* a, const char* b) { telltext(a, b); }

void consume(int n) {
    std::memmove(got, got + n, ngot - n);
    ngot -= n;
}

// The deadline for a time-out in ms; none (or negative) waits for ever.
uint64_t after(lua_Integer ms) { return ms < 0 ? forever : pc_msecs() + (uint64_t)ms; }
bool overdue() { return deadline != forever && pc_msecs() >= deadline; }

lua_Integer timeoutarg(lua_State* L, int i) { return lua_isnoneornil(L, i) ? -1 : luaL_checkinteger(L, i); }

// ---- the functions a script calls ----

int l_send(lua_State* L) {
    size_t n;
    const char* s = luaL_checklstring(L, 1, &n);
    v24sendarray(port, (const unsigned char*)s, (int)n);
    return 0;
}

// expect(pattern [, timeout_ms]): the match over what came, or nil.
int expectk(lua_State* L, int, lua_KContext) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &deadline);   // string.find, kept at start
    lua_pushlstring(L, (const char*)got, ngot);
    lua_pushvalue(L, 1);
    lua_call(L, 2, 2);
    if (lua_isinteger(L, -1)) {
        lua_Integer from = lua_tointeger(L, -2), to = lua_tointeger(L, -1);
        lua_pop(L, 2);
        lua_pushlstring(L, (const char*)got + from - 1, (size_t)(to - from + 1));
        consume((int)to);
        deadline = forever;
        return 1;
    }
    lua_pop(L, 2);
    if (overdue()) {
        deadline = forever;
        lua_pushnil(L);
        return 1;
    }
    return lua_yieldk(L, 0, 0, expectk);
}

int l_expect(lua_State* L) {
    luaL_checkstring(L, 1);
    deadline = after(timeoutarg(L, 2));
    lua_settop(L, 1);
    return expectk(L, 0, 0);
}

// read(n [, timeout_ms]): n bytes, fewer at the time-out, nil for none.
int readk(lua_State* L, int, lua_KContext) {
    int n = (int)lua_tointeger(L, 1);
    if (ngot >= n || overdue()) {
        deadline = forever;
        int k = ngot < n ? ngot : n;
        if (k == 0) {
            lua_pushnil(L);
        } else {
            lua_pushlstring(L, (const char*)got, k);
            consume(k);
        }
        return 1;
    }
    return lua_yieldk(L, 0, 0, readk);
}

int l_read(lua_State* L) {
    lua_Integer n = luaL_checkinteger(L, 1);
    luaL_argcheck(L, n > 0 && n <= gotmax, 1, "a count from 1 to 65536");
    deadline = after(timeoutarg(L, 2));
    lua_settop(L, 1);
    return readk(L, 0, 0);
}

int sleepk(lua_State* L, int, lua_KContext) {
    if (overdue()) {
        deadline = forever;
        return 0;
    }
    return lua_yieldk(L, 0, 0, sleepk);
}

int l_msleep(lua_State* L) {
    lua_Integer ms = luaL_checkinteger(L, 1);
    deadline = after(ms < 0 ? 0 : ms);
    return sleepk(L, 0, 0);
}

int l_sleep(lua_State* L) {
    lua_Number s = luaL_checknumber(L, 1);
    deadline = after(s < 0 ? 0 : (lua_Integer)(s * 1000));
    return sleepk(L, 0, 0);
}

bool same(const char* a, const char* b) {
    while (*a && (*a | 0x20) == (*b | 0x20)) a++, b++;
    return !*a && !*b;
}

// high, low and toggle: DTR or RTS.
int setline(lua_State* L, int mode) {
    const char* l = luaL_checkstring(L, 1);
    int (*fn)(int, int) = same(l, "dtr") ? s1 : same(l, "rts") ? s2 : nullptr;
    if (!fn) return luaL_argerror(L, 1, "DTR or RTS");
    fn(port, mode == 2 ? (fn(port, 2) ? 0 : 1) : mode);
    statflag = 1;
    return 0;
}
int l_high(lua_State* L) { return setline(L, 1); }
int l_low(lua_State* L) { return setline(L, 0); }
int l_toggle(lua_State* L) { return setline(L, 2); }

int l_send_break(lua_State*) {
    sendbreak();
    return 0;
}

int l_set_speed(lua_State* L) {
    lua_Integer n = luaL_checkinteger(L, 1);
    luaL_argcheck(L, n >= 1 && n <= 99999999, 1, "a speed in bits per second");
    speed = (long)n;
    v24setcom(port, speed, dbits, parity, stopbits);
    statflag = 1;
    return 0;
}

int transferred(lua_State* L, int res, const char* msg) {
    ngot = 0;   // the protocol's bytes are no text to expect
    fresh = false;
    lua_pushboolean(L, res == 0);
    lua_pushstring(L, msg);
    return 2;
}

// send_file(proto, name...): true or false, and the message.
int l_send_file(lua_State* L) {
    const char* proto = luaL_checkstring(L, 1);
    int n = lua_gettop(L) - 1;
    luaL_argcheck(L, n >= 1, 2, "a file name");
    luaL_argcheck(L, n <= 64, 66, "at most 64 files");
    const char* names[64];
    for (int i = 0; i < n; i++) names[i] = luaL_checkstring(L, i + 2);
    char msg[80];
    int res = scriptsend(proto, names, n, msg, sizeof msg);
    if (res < 0) return luaL_argerror(L, 1, "xmodem, ymodem or zmodem");
    return transferred(L, res, msg);
}

// receive_file(proto [, name]): the name only for XMODEM, which sends none.
int l_receive_file(lua_State* L) {
    const char* proto = luaL_checkstring(L, 1);
    const char* fname = luaL_optstring(L, 2, nullptr);
    char msg[80];
    int res = scriptreceive(proto, fname, msg, sizeof msg);
    if (res == -1) return luaL_argerror(L, 1, "xmodem, ymodem or zmodem");
    if (res == -2) return luaL_argerror(L, 2, "a file name (XMODEM sends none)");
    return transferred(L, res, msg);
}

int l_log(lua_State* L) {
    size_t n;
    const char* s = luaL_checklstring(L, 1, &n);
    if (dsave && (pc_fwrite(s, 1, n, savfp) != n || pc_fwrite("\n", 1, 1, savfp) != 1) && !pc_ignored())
        logfailed(errno);
    return 0;
}

int l_message(lua_State* L) {
    say(luaL_checkstring(L, 1), "");
    return 0;
}

int l_exit(lua_State* L) {
    exitcode = (int)luaL_optinteger(L, 1, 0);
    exiting = true;
    return lua_yield(L, 0);
}

const luaL_Reg funcs[] = {
    {"send", l_send},       {"expect", l_expect},       {"read", l_read},
    {"sleep", l_sleep},     {"msleep", l_msleep},       {"high", l_high},
    {"low", l_low},         {"toggle", l_toggle},       {"send_break", l_send_break},
    {"set_speed", l_set_speed}, {"send_file", l_send_file}, {"receive_file", l_receive_file},
    {"log", l_log},         {"message", l_message},     {"exit", l_exit},
};

void end() {
    lua_close(L0);
    L0 = co = nullptr;
    ngot = 0;
    deadline = forever;
    statflag = 1;
    linetap();
}

// The error as one line: the message with the script's file and line in
// front, where the message has not got them already.
void failed(const char* what) {
    char where[300] = "";
    lua_Debug ar;
    for (int level = 0; co && lua_getstack(co, level, &ar); level++) {
        lua_getinfo(co, "Sl", &ar);
        if (ar.currentline > 0) {
            std::snprintf(where, sizeof where, "%s:%d: ", ar.short_src, ar.currentline);
            break;
        }
    }
    if (!where[0] || !std::strncmp(what, where, std::strlen(where) - 1)) where[0] = 0;
    char line[400];
    std::snprintf(line, sizeof line, "Script error: %s%s", where, what);
    for (char* p = line; *p; p++)
        if (*p == '\n' || *p == '\r' || *p == '\t') *p = ' ';
    if (!batchmode) line[79] = 0;   // one row of the terminal
    exitcode = 1;
    say(line, "");
    end();
}

void resume() {
    fresh = false;
    int nres;
    int r = lua_resume(co, nullptr, 0, &nres);
    if (r == LUA_YIELD && !exiting) return;
    if (r == LUA_OK || exiting) {
        if (r == LUA_OK) exitcode = 0;
        exiting = false;
        end();
        return;
    }
    failed(lua_isstring(co, -1) ? lua_tostring(co, -1) : "an error without a message");
}

}  // namespace

int script_start(const char* file) {
    if (L0) end();
    exiting = false;
    L0 = luaL_newstate();
    if (!L0) {
        say("Script error: no memory for ", file);
        exitcode = 1;
        return -1;
    }
    luaL_openlibs(L0);
    lua_getglobal(L0, "string");
    lua_getfield(L0, -1, "find");
    lua_rawsetp(L0, LUA_REGISTRYINDEX, &deadline);
    lua_pop(L0, 1);
    for (const luaL_Reg& f : funcs) {
        lua_pushcfunction(L0, f.func);
        lua_setglobal(L0, f.name);
    }
    co = lua_newthread(L0);
    lua_rawsetp(L0, LUA_REGISTRYINDEX, &co);   // kept from the collector
    if (luaL_loadfile(co, file) != LUA_OK) {
        const char* m = lua_tostring(co, -1);
        co = nullptr;
        failed(m ? m : file);
        return -1;
    }
    ngot = 0;
    deadline = forever;
    statflag = 1;
    linetap();
    resume();
    return 0;
}

void script_stop(const char* why) {
    if (!L0) return;
    exitcode = 1;
    end();
    say("Script stopped: ", why);
}

int script_running() { return L0 != nullptr; }

int script_exitcode() { return exitcode; }

void script_feed(const unsigned char* p, int n) {
    if (!L0) return;
    if (n >= gotmax) {
        p += n - gotmax;
        n = gotmax;
    }
    // The oldest go, half the buffer at once, so that a flood moves each
    // byte only a few times.
    if (ngot + n > gotmax) consume(std::min(ngot, ngot + n - gotmax / 2));
    std::memcpy(got + ngot, p, n);
    ngot += n;
    fresh = true;
}

// While the line floods, a waiting script looks at what came at most every
// few ms, not at every run of bytes: each look goes over all it holds.
void script_poll() {
    if (!L0) return;
    if (overdue() || (fresh && (v24qempty(port) || pc_msecs() - lastlook >= lookms))) {
        lastlook = pc_msecs();
        resume();
    }
}

long script_ticks() {
    if (!L0 || deadline == forever) return 18;
    uint64_t now = pc_msecs();
    if (now >= deadline) return 0;
    uint64_t ticks = ((deadline - now) * 1193180 / 65536 + 999) / 1000;   // rounded up
    return ticks < 18 ? (long)ticks : 18;
}

void script_idle() {
    int up = v24lineup(port);
    bool connect = lastup >= 0 && ((lastup == 0 && up) || (!laston && online));
    lastup = up;
    laston = online;
    if (connect && scriptfile && scriptrun == 2 && !L0) script_start(scriptfile);
}

int scriptrunsetting(const char* v, int* run) {
    static const char* const names[] = {"never", "once", "always"};
    for (int i = 0; i < 3; i++)
        if (same(v, names[i])) {
            *run = i;
            return 0;
        }
    return -1;
}

void script_key() {
    char fname[61];
    if (getfname("Run Script. Enter (Path and) Filename:", fname) <= 0 || !fname[0]) return;
    script_start(fname);
}
