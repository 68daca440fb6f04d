// Every interval of the wizard, in one place so that tests can drive them.
export const WIZARD_TIMINGS = {
  /** The "Installing..." label grows a full stop this often while a run goes on. */
  installTickMs: 450,
};
