// The uninstall dialog's simulated progress, in one place so that tests can drive it.
export const UNINSTALL_TIMINGS = {
  /** Where the bar starts when the uninstall is sent. */
  firstProgress: 5,
  /** The bar rises by `progressStep` every `progressTickMs` until `progressCap`, then waits for the answer. */
  progressTickMs: 450,
  progressStep: 6,
  progressCap: 92,
};
