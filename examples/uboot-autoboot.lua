-- uboot-autoboot.lua - stops a U-Boot autoboot and boots from the network.
--
--   rq5term --script uboot-autoboot.lua -b 115200 /dev/ttyUSB0
--
-- U-Boot waits a few seconds after "Hit any key to stop autoboot"; a key
-- must come within them. The script runs at each connect (the default,
-- --script-run always), so a board that resets is caught again.

-- Up to 60 s for the board to be powered on.
if not expect("Hit any key to stop autoboot", 60000) then
    message("no autoboot prompt")
    exit(1)
end
send(" ")

-- U-Boot's prompt: "=> " on most boards, "U-Boot> " on older ones.
if not expect("=> ", 5000) then
    message("no U-Boot prompt")
    exit(1)
end
send("printenv bootcmd\r")
expect("=> ", 5000)
send("run netboot\r")
message("netboot started")
