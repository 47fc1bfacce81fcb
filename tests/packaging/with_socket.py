#!/usr/bin/env python3
"""Runs a command the way systemd's socket activation does: a listening TCP socket on loopback as
descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the command's own process. The port is written to
PORT_FILE first. Usage: with_socket.py PORT_FILE COMMAND [ARG...]"""
import os
import socket
import sys

port_file, command = sys.argv[1], sys.argv[2:]
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
with open(port_file + ".part", "w") as f:
    f.write(f"{listener.getsockname()[1]}\n")
os.rename(port_file + ".part", port_file)
if listener.fileno() != 3:
    os.dup2(listener.fileno(), 3)
os.set_inheritable(3, True)
os.environ["LISTEN_FDS"] = "1"
os.environ["LISTEN_PID"] = str(os.getpid())  # exec keeps the process, so this is the command's
os.environ.pop("LISTEN_FDNAMES", None)
os.execv(command[0], command)
