// The window host loads the page again with a mark in its address when the
// web process that ran it ended (a renderer's crash): the page reads it once,
// to tell the user, and takes it out of the address so that it is told once.
const RESTARTED_PARAMETER = 'view-restarted';

export function takeViewRestartedMark(): boolean {
  const url = new URL(window.location.href);
  if (!url.searchParams.has(RESTARTED_PARAMETER)) {
    return false;
  }
  url.searchParams.delete(RESTARTED_PARAMETER);
  window.history.replaceState(window.history.state, '', `${url.pathname}${url.search}${url.hash}`);
  return true;
}
