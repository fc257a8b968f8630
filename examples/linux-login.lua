-- linux-login.lua - logs in on a Linux board's serial console.
--
--   rq5term --script linux-login.lua -b 115200 /dev/ttyUSB0
--   rq5term --batch --script linux-login.lua /dev/ttyUSB0   (for a test rig)
--
-- The user and the password come from the environment (never write a
-- password into a script): BOARD_USER and BOARD_PASSWORD.
local user = os.getenv("BOARD_USER") or "root"
local password = os.getenv("BOARD_PASSWORD") or ""

-- A console that is quiet already shows its prompt only after a key.
send("\r")
if not expect("login: ?", 30000) then
    message("no login prompt")
    exit(1)
end
send(user .. "\r")
if expect("[Pp]assword: ?", 5000) then
    send(password .. "\r")
end

-- The shell's prompt ends in "# " (root) or "$ ".
local prompt = expect("[#$] $", 10000)
if not prompt then
    message("login failed")
    exit(1)
end
log("logged in as " .. user)
send("uname -a\r")
expect("[#$] $", 5000)
message("logged in")
