# free_base.bash - sourced: free_base prints a base port whose four ports (information, session,
# announcement, remote control) no TCP or UDP socket of the machine holds, below the kernel's
# range of ephemeral ports (from 32768), so that no test's outgoing connection can take one of
# them between the pick and the server's bind. Fails after 50 tries.
free_base() {
  local b i busy
  for _ in $(seq 1 50); do
    b=$(( 20000 + RANDOM % 12700 ))
    busy=0
    for i in 0 1 2 3; do
      if awk 'FNR > 1 { print $2 }' /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6 2>/dev/null \
          | grep -qi ":$(printf '%04X' $(( b + i )))\$"; then busy=1; fi
    done
    [ "$busy" -eq 0 ] && { echo "$b"; return 0; }
  done
  return 1
}
