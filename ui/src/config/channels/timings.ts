// Every wait of the channel screens, in one place so that tests can drive them.
export const CHANNELS_TIMINGS = {
  /** Between two reads of the inline login's status. */
  inlinePollIntervalMs: 1_000,
  /** Reads of the inline login before it counts as taking too long (about ten minutes). */
  inlineMaxPolls: 600,
  /** What the gateway may take to produce a pairing QR code. */
  qrStartTimeoutMs: 35_000,
  /** What the gateway may wait for the scan of that code. */
  qrWaitTimeoutMs: 120_000,
};

export type ChannelsTimings = typeof CHANNELS_TIMINGS;
