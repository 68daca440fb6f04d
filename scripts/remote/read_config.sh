#!/bin/sh
# Prints the gateway's document on this host, or the not-found marker where
# there is none.
if [ -f ~/.quorvane/quorvane.json ]; then cat ~/.quorvane/quorvane.json; else echo __QUORVANE_CONFIG_NOT_FOUND__; fi
