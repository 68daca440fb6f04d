// Every wait of the model screens, in one place so that tests can drive them.
export const MODELS_TIMINGS = {
  /** Between two checks of a sign-in's status. */
  signInPollIntervalMs: 2_000,
  /** Checks of a sign-in that completes in a terminal here or on the host. */
  signInMaxPolls: 45,
  /** Checks of a remote sign-in through the local SSH tunnel: the browser round trip takes longer. */
  signInMaxPollsTunnel: 120,
};

export type ModelsTimings = typeof MODELS_TIMINGS;
