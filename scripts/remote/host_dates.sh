#!/bin/sh
# Today and the calendar day before it in this host's time zone, as
#   TODAY=YYYY-MM-DD
#   YESTERDAY=YYYY-MM-DD
# The same rule on the application's machine and on a host. BSD date first
# (macOS): GNU and BusyBox date know no -v and refuse it, while -d means
# something else to a BSD date. Then GNU date, then python3.
today=$(date +%F) || exit 1
if yesterday=$(date -v-1d +%F 2>/dev/null); then
    :
elif yesterday=$(date -d yesterday +%F 2>/dev/null); then
    :
elif ! yesterday=$(python3 -c 'import datetime; print((datetime.date.today() - datetime.timedelta(days=1)).isoformat())' 2>/dev/null); then
    echo "no date command here gives the day before today (date -v, date -d, python3)" >&2
    exit 1
fi
echo "TODAY=$today"
echo "YESTERDAY=$yesterday"
