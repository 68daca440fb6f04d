// The waits of the skills screens, in one place so that tests can drive them.
export const SKILLS_TIMINGS = {
  /** The wizard's skills step reads the gateway's skills this long after it is entered. */
  wizardSyncDelayMs: 80,
  /** An install still running after this long says that the skill is being enabled. */
  enablingMessageMs: 1400,
};
