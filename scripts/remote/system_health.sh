#!/bin/sh
# The host's processor, memory and root disk use in percent, as the lines
# CPU=N, RAM=N and DISK=N: the processor sampled from /proc/stat twice 0.2 s
# apart, each figure rounded half up in integer arithmetic (the reader clamps
# them, not this script). A figure that cannot be read is 0.

read -r _ u1 n1 s1 i1 w1 irq1 sirq1 st1 _ </proc/stat
t1=$((u1 + n1 + s1 + i1 + w1 + irq1 + sirq1 + st1))
idle1=$((i1 + w1))
sleep 0.2
read -r _ u2 n2 s2 i2 w2 irq2 sirq2 st2 _ </proc/stat
t2=$((u2 + n2 + s2 + i2 + w2 + irq2 + sirq2 + st2))
idle2=$((i2 + w2))
dt=$((t2 - t1))
di=$((idle2 - idle1))
if [ "$dt" -gt 0 ]; then cpu=$(((100 * (dt - di) + dt / 2) / dt)); else cpu=0; fi

mem_total=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
mem_available=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
if [ -n "$mem_total" ] && [ "$mem_total" -gt 0 ] && [ -n "$mem_available" ]; then
    ram=$(((100 * (mem_total - mem_available) + mem_total / 2) / mem_total))
else
    ram=0
fi

disk=$(df -P / 2>/dev/null | awk 'NR == 2 {print $5}' | tr -d '%')
[ -n "$disk" ] || disk=0

echo "CPU=$cpu"
echo "RAM=$ram"
echo "DISK=$disk"
