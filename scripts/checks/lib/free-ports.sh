# shellcheck shell=bash
# `free_ports COUNT FIRST`: prints the first port P from FIRST on (in steps of 97) such that
# P .. P+COUNT-1 are all free on 127.0.0.1 now, for a gateway started by a check: other programs
# on this machine may hold the default ports.
free_ports() {
  /usr/bin/python3 -I - "$1" "$2" <<'PY'
import socket, sys
count, first = int(sys.argv[1]), int(sys.argv[2])
for base in range(first, 60000, 97):
    s = [socket.socket() for _ in range(count)]
    try:
        for i, x in enumerate(s):
            x.bind(("127.0.0.1", base + i))
        print(base)
        break
    except OSError:
        pass
    finally:
        for x in s:
            x.close()
PY
}
