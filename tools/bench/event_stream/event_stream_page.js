// The page side of the event-stream benchmark, run in the real window by the
// window tests' journey module (tests/window/journey_module.cpp) as the body
// of an async function with `journey` (unused) and `params` (a JSON text:
// host, port, username, password, marker, seconds: the bound of the whole).
//
// It adds a remote instance through the wizard as a user does (real pointer
// clicks, typed text), so the run's events reach the front end's own
// listeners and its installation log while they are measured. Its own
// listeners note when each flood line (a line containing `marker`) and
// `install:done` reach the page, and a 16 ms timer notes how late it fires
// while the run goes on (and, apart, before the first flood line: what the
// machine and the page cost without the stream). The events a task gives the
// listeners end with it, so a microtask closes each delivery: its start,
// length and flood lines are noted too, and the late ticks (beyond 40 ms)
// with their times, to tell what held the page. Answers a JSON text
// {ok, error?, stats}.
//
// With `dashboardSeconds`, once the log shows the end of the run the wizard is
// closed with its ✕ and "Keep as card", and the new instance's dashboard is
// left open that long. With `idleUntil` (a time in ms since the epoch) the
// page only waits on the instance list until then: the same window left idle.
// The times a phase starts and ends (`phases`, ms since the epoch) let the
// benchmark read the processes' processor time over each.
const given = JSON.parse(params);
const bridge = window.__QUORVANE_BRIDGE__;
const TICK_MS = 16;
const stats = {
  floodLines: 0, otherLogLines: 0, ticks: 0, worstTimerLateMs: 0, worstTimerLateBeforeFloodMs: 0, lateTicks: [], deliveries: [],
};
const deadline = Date.now() + given.seconds * 1000;
const trail = [];

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const textOf = (element) => (element ? (element.innerText ?? element.textContent ?? '') : '').replace(/\s+/g, ' ').trim();
const visible = (element) => element && element.isConnected && element.getBoundingClientRect().width > 0;
const dialog = () => document.querySelector('[role="dialog"]');
const buttonNamed = (pattern, scope = document) =>
  [...scope.querySelectorAll('button')].find((button) => visible(button) && pattern.test(textOf(button)));
const labelled = (text) =>
  [...(dialog()?.querySelectorAll('label') ?? [])].find((label) => textOf(label.querySelector('span') ?? label) === text)?.control;

const answerOf = (probe) => {
  try {
    return probe();
  } catch {
    return undefined;
  }
};

// Waits for `probe` to answer something, within the benchmark's one deadline.
async function until(what, probe) {
  let value = answerOf(probe);
  while (!value) {
    if (Date.now() > deadline) throw new Error(`waited in vain for ${what}`);
    await pause(50);
    value = answerOf(probe);
  }
  trail.push(`${Math.round(performance.now())} ms: ${what}`);
  return value;
}

async function press(element) {
  element.scrollIntoView({ block: 'center' });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const rect = element.getBoundingClientRect();
  const answer = JSON.parse(await window.webkit.messageHandlers.qaJourney.postMessage(
    { action: 'click', x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) }));
  if (!answer.ok) throw new Error(answer.error);
}

async function type(field, text) {
  await press(field);
  await until('the field to have the focus', () => document.activeElement === field);
  field.select();
  document.execCommand('insertText', false, text);
}

async function addRemoteInstance() {
  await press(await until('the add button', () => buttonNamed(/Add New Tessiks/)));
  await type(await until('the name field', () => labelled('Tessik Name')), 'Chatty Server');
  const next = () => buttonNamed(/^Continue →$/, dialog());
  await press(await until('Continue', () => next() && !next().disabled && next()));
  await press(await until('the remote type', () => buttonNamed(/Cloud Server Install/, dialog())));
  await type(await until('the host field', () => labelled('IP Address or Hostname')), given.host);
  await type(labelled('SSH Port'), String(given.port));
  await type(labelled('Username'), given.username);
  await type(dialog().querySelector('input[type="password"]'), given.password);
  await press(await until('Continue', () => next() && !next().disabled && next()));
}

let delivery = null;
function noteDelivery() {
  if (delivery !== null) return;
  delivery = { at: performance.now(), lines: stats.floodLines };
  queueMicrotask(() => {
    stats.deliveries.push([Math.round(delivery.at), Math.round(performance.now() - delivery.at), stats.floodLines - delivery.lines]);
    delivery = null;
  });
}

function listenToTheRun() {
  let expected = performance.now() + TICK_MS;
  const tick = () => {
    const now = performance.now();
    if (stats.startedAt !== undefined && stats.doneAt === undefined) {
      stats.ticks += 1;
      stats.worstTimerLateMs = Math.max(stats.worstTimerLateMs, now - expected);
      if (stats.firstFloodLineAt === undefined) {
        stats.worstTimerLateBeforeFloodMs = Math.max(stats.worstTimerLateBeforeFloodMs, now - expected);
      }
      if (now - expected > 40) stats.lateTicks.push([Math.round(expected), Math.round(now - expected)]);
    }
    expected = now + TICK_MS;
    // Past the run's end it would only add its own wake-ups to what the dashboard costs.
    if (stats.doneAt === undefined) setTimeout(tick, TICK_MS);
  };
  setTimeout(tick, TICK_MS);
  return Promise.all([
    bridge.listen('install:started', () => {
      stats.startedAt = performance.now();
    }),
    bridge.listen('install:log', (event) => {
      noteDelivery();
      if (!String(event.payload.line).includes(given.marker)) {
        stats.otherLogLines += 1;
        return;
      }
      const now = performance.now();
      stats.floodLines += 1;
      stats.firstFloodLineAt ??= now;
      stats.lastFloodLineAt = now;
    }),
    bridge.listen('install:done', (event) => {
      stats.doneAt = performance.now();
      stats.done = event.payload;
    }),
  ]);
}

async function openTheDashboard() {
  await press(await until('the wizard\'s ✕', () => dialog()?.querySelector('.close-btn')));
  await press(await until('"Keep as card"', () => buttonNamed(/^Keep as card$/)));
  await until('the new instance\'s dashboard', () => document.querySelector('.instance-dashboard .dashboard-main-header h1'));
}

stats.phases = {};
let failure = null;
try {
  await until('the instance list', () => buttonNamed(/Add New Tessiks/));
  if (given.idleUntil !== undefined) {
    await pause(Math.max(0, given.idleUntil - Date.now()));
    stats.phases.idle = [given.idleUntil, Date.now()];
  } else {
    await listenToTheRun();
    await addRemoteInstance();
    const continuedAt = Date.now();
    await until('install:done', () => stats.doneAt !== undefined);
    // The screen, not only the listeners, has caught up: the log ends with the run's end.
    const log = await until('the log to show the end of the run', () => {
      const panel = dialog()?.querySelector('[role="log"]');
      return panel && /Install (completed successfully|failed)/.test(textOf(panel.lastElementChild)) && panel;
    });
    stats.shownAt = performance.now();
    stats.phases.install = [continuedAt, Date.now()];
    stats.rowsDrawn = log.querySelectorAll('[data-line]').length;
    if (given.dashboardSeconds !== undefined) {
      await openTheDashboard();
      const openedAt = Date.now();
      await pause(given.dashboardSeconds * 1000);
      stats.phases.dashboard = [openedAt, Date.now()];
    }
  }
} catch (error) {
  failure = String(error?.message ?? error);
  stats.screen = textOf(document.body).slice(-1500);
  await window.webkit.messageHandlers.qaJourney.postMessage({ action: 'snapshot', name: 'event-stream-failure' }).catch(() => {});
}
return JSON.stringify({ ok: failure === null, error: failure, stats, trail });
