-- The board of bootpeer.py: stop the autoboot, boot, log in, run a command.
if not expect("Hit any key to stop autoboot", 30000) then exit(3) end
send(" ")
expect("=> ", 2000)
send("boot\r")
expect("login: ", 10000)
send("root\r")
expect("Password: ", 2000)
send("secret\r")
expect("# ", 2000)
send("echo hi-from-script\r")
if not expect("hi%-from%-script\r\nroot@board:~# ", 2000) then exit(4) end
message("board ready")
