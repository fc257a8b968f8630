-- zmodem-fetch.lua - logs in, then fetches a file from the board with
-- ZMODEM (sz on the board, lrzsz installed there).
--
--   BOARD_FILE=/var/log/messages rq5term --script zmodem-fetch.lua /dev/ttyUSB0
--
-- The file lands in the current directory under its own name; a file of
-- that name there is replaced once the new one is whole.
local user = os.getenv("BOARD_USER") or "root"
local password = os.getenv("BOARD_PASSWORD") or ""
local file = os.getenv("BOARD_FILE") or "/etc/os-release"

send("\r")
if not expect("login: ?", 30000) then
    message("no login prompt")
    exit(1)
end
send(user .. "\r")
if expect("[Pp]assword: ?", 5000) then
    send(password .. "\r")
end
if not expect("[#$] $", 10000) then
    message("login failed")
    exit(1)
end

-- The receive starts at once: it is waiting when sz begins.
send("sz " .. file .. "\r")
local ok, why = receive_file("zmodem")
message("fetch of " .. file .. ": " .. why)
if not ok then exit(1) end
