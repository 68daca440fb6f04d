import { describe, expect, it, vi } from 'vitest';

import type { InstallEventMap, StartInstallResponse } from '../bridge';
import {
  cleanInstallLogLine,
  IDLE_INSTALL_RUN,
  type InstallEventName,
  type InstallRunAction,
  type InstallRunState,
  reduceInstallRun,
  reduceInstallRunSeries,
} from './installRun';
import { createInstallRuns } from './installRuns';

const AT = new Date(2025, 0, 2, 9, 5, 7);
const RUN = 'run-1700000000000';

type Event = { [E in InstallEventName]: [E, Omit<InstallEventMap[E], 'runId'> & { runId?: string }] }[InstallEventName];

const started: Event = ['install:started', { targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' }];
const step = (stepIndex: number, status: InstallEventMap['install:step']['status'], progress: number): Event => [
  'install:step',
  { stepIndex, stepTotal: 6, stepName: 'x', status, progress },
];
const log = (line: string, tone?: InstallEventMap['install:log']['tone']): Event => [
  'install:log',
  { stream: 'stdout', line, ...(tone === undefined ? {} : { tone }) } as InstallEventMap['install:log'],
];
const done = (success: boolean, exitCode: number | null): Event => ['install:done', { success, exitCode }];
const error = (message: string): Event => ['install:error', { message }];

function action([name, payload]: Event, runId = RUN): InstallRunAction {
  return { type: 'event', name, payload: { runId, ...payload }, at: AT } as InstallRunAction;
}

/** A run that started and was answered with RUN, then received the events. */
function runThrough(...events: Event[]): InstallRunState {
  let state = reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' });
  state = reduceInstallRun(state, { type: 'answered', runId: RUN, at: AT });
  for (const event of events) {
    state = reduceInstallRun(state, action(event));
  }
  return state;
}

const texts = (state: InstallRunState) => state.logs.map((line) => line.text);

describe('cleanInstallLogLine', () => {
  it.each([
    ['a colour sequence, a clock with milliseconds and the reset around a word', '\u001b[32m[12:34:56.789] done\u001b[0m', 'done'],
    ['a clock with one hour digit and no fraction', '[9:05:07] Installing', 'Installing'],
    ['only a colour sequence and a clock', '\u001b[1;33m[12:34:56]   ', ''],
    ['blanks before the text', '   npm notice', 'npm notice'],
    ['blanks after the text stay', 'tail  ', 'tail  '],
    ['a clock that is not at the start stays', 'at [12:34:56] ok', 'at [12:34:56] ok'],
    ['a bracket that is no clock stays', '[installer] Preparing step 1/6...', '[installer] Preparing step 1/6...'],
    ['a clock with four fraction digits stays', '[12:34:56.7890] x', '[12:34:56.7890] x'],
    ['markup stays text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
  ])('%s', (_, line, cleaned) => {
    expect(cleanInstallLogLine(line)).toBe(cleaned);
  });
});

describe('reduceInstallRun', () => {
  it('starts with the first step active and the answer as the only line', () => {
    const state = runThrough();
    expect(state).toMatchObject({ runId: RUN, installState: 'running', progress: 0, existingDetected: false });
    expect(state.steps).toEqual(['active', 'pending', 'pending', 'pending', 'pending', 'pending']);
    expect(state.logs).toEqual([{ text: '[installer] Installation task started.', tone: 'info', timestamp: '09:05:07' }]);
  });

  it('follows a whole successful run to done at 100 % with every step done', () => {
    const state = runThrough(started, step(0, 'waiting', 0), step(0, 'running', 8), log('ok', 'success'), step(0, 'success', 17), done(true, 0));
    expect(state.installState).toBe('done');
    expect(state.progress).toBe(100);
    expect(state.steps).toEqual(Array(6).fill('done'));
    expect(texts(state)).toEqual([
      '[installer] Installation task started.',
      '[installer] Installation is in progress...',
      'ok',
      '[installer] Install completed successfully.',
    ]);
  });

  it.each<[string, Event, InstallRunState['steps'], number]>([
    ['a running step past the end marks the last one active', step(9, 'running', 58), ['done', 'done', 'done', 'done', 'done', 'active'], 58],
    ['a successful step is done', step(2, 'success', 50), ['done', 'done', 'done', 'pending', 'pending', 'pending'], 50],
    ['a failed step stays active', step(3, 'error', 58), ['done', 'done', 'done', 'active', 'pending', 'pending'], 58],
    ['a negative index is the first step', step(-4, 'waiting', 0), ['active', 'pending', 'pending', 'pending', 'pending', 'pending'], 0],
  ])('%s', (_, event, steps, progress) => {
    const state = runThrough(event);
    expect(state.steps).toEqual(steps);
    expect(state.progress).toBe(progress);
  });

  it('keeps the last 500 of 600 output lines, and adds its own lines after them', () => {
    const lines = Array.from({ length: 600 }, (_, i) => log(`line ${i + 1}`));
    const state = runThrough(...lines, done(false, null));
    expect(state.logs).toHaveLength(501);
    expect(state.logs[0].text).toBe('line 101');
    expect(state.logs[499].text).toBe('line 600');
    expect(state.logs[500]).toMatchObject({ text: '[installer] Install failed (exit code: unknown).', tone: 'warn' });
  });

  it('numbers each line in the run, the number kept while the log slides, however the events are grouped', () => {
    const outputs = Array.from({ length: 1_200 }, (_, n) => action(log(`line ${n}`)));
    const begun = reduceInstallRun(reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' }), { type: 'answered', runId: RUN, at: AT });
    // Line 0 of the run is the start line, line n + 1 the output "line n".
    const lineNumbered = (number: number) => (number === 0 ? '[installer] Installation task started.' : `line ${number - 1}`);
    const groupings = [[1_200], Array<number>(1_200).fill(1), [7, 493, 1, 699], [499, 2, 600, 99]];
    for (const sizes of groupings) {
      let state = begun;
      let at = 0;
      for (const size of sizes) {
        state = reduceInstallRunSeries(state, outputs.slice(at, at + size));
        at += size;
        expect(texts(state)).toEqual(state.logs.map((_, index) => lineNumbered(state.firstLine + index)));
      }
      expect(state.firstLine).toBe(701);
      expect(texts(state).at(-1)).toBe('line 1199');
    }
    expect(reduceInstallRun(begun, { type: 'begin' }).firstLine).toBe(0);
  });

  it('shows a failure without an exit code as "unknown" at 96 %, the checklist as it stood', () => {
    const state = runThrough(step(1, 'running', 25), done(false, null));
    expect(state).toMatchObject({ installState: 'error', progress: 96 });
    expect(state.steps).toEqual(['done', 'active', 'pending', 'pending', 'pending', 'pending']);
  });

  it('shows the native error and the exit code of a failed run, never lowering the bar', () => {
    const state = runThrough(step(5, 'running', 91), error("remote install step 'Environment check' failed (exit code: 3)"), done(false, 3));
    expect(state.progress).toBe(96);
    expect(texts(state).slice(-2)).toEqual([
      "[installer] remote install step 'Environment check' failed (exit code: 3)",
      '[installer] Install failed (exit code: 3).',
    ]);
    expect(runThrough(step(5, 'success', 100), error('late')).progress).toBe(100);
  });

  it('gives a line without a tone the muted tone, and drops a line that cleans to nothing', () => {
    const state = runThrough(log('plain'), log('\u001b[0m[01:02:03] '));
    expect(state.logs.slice(1)).toEqual([{ text: 'plain', tone: 'muted', timestamp: '09:05:07' }]);
  });

  it.each([
    '[installer] Existing Quorvane installation detected. Remaining steps were skipped.',
    '[installer] Existing Quorvane installation detected on remote host. Remaining steps were skipped.',
    'QUORVANE IS ALREADY INSTALLED ON THIS SYSTEM',
  ])('marks an existing installation on "%s"', (line) => {
    expect(runThrough(log(line)).existingDetected).toBe(true);
  });

  const lines = (from: number, count: number) => Array.from({ length: count }, (_, i) => action(log(`line ${from + i}`)));
  it.each<[string, InstallRunAction[]]>([
    ['600 lines, then the end', [...lines(1, 600), action(done(false, 2))]],
    ['an error between two floods', [...lines(1, 450), action(error('lost')), ...lines(451, 300), action(done(true, 0))]],
    ['the already-installed line among many', [action(started), ...lines(1, 520), action(log('Existing Quorvane installation detected.')), ...lines(521, 3)]],
    ['lines and steps of another run mixed in', [...lines(1, 510), action(step(2, 'running', 41))].flatMap((one, i) => (i % 7 ? [one] : [one, action(log('other'), 'run-2')]))],
  ])('applies a series as it applies its actions one by one: %s', (_, actions) => {
    const begun = reduceInstallRun(reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' }), { type: 'answered', runId: RUN, at: AT });
    const oneByOne = actions.reduce(reduceInstallRun, begun);
    expect(reduceInstallRunSeries(begun, actions)).toEqual(oneByOne);
    // Cut anywhere, two series give the same again.
    expect(reduceInstallRunSeries(reduceInstallRunSeries(begun, actions.slice(0, 300)), actions.slice(300))).toEqual(oneByOne);
  });

  it("ignores another run's events", () => {
    const before = runThrough(step(1, 'running', 25));
    const after = [log('other'), done(true, 0), error('other'), started].reduce(
      (state, event) => reduceInstallRun(state, action(event, 'run-1')),
      before,
    );
    expect(after).toBe(before);
  });

  it('ignores every event before the start call has answered', () => {
    const begun = reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' });
    expect(reduceInstallRun(begun, action(done(false, 1)))).toBe(begun);
  });

  it('keeps the native error of a failed start beside its line', () => {
    const begun = reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' });
    const state = reduceInstallRun(begun, { type: 'start-failed', error: ' remote windows install is not supported in this flow ', at: AT });
    expect(state).toMatchObject({ installState: 'error', progress: 96 });
    expect(state.logs).toEqual([
      {
        text: '[installer] Unable to start installation. Please check your environment and retry.',
        tone: 'warn',
        timestamp: '09:05:07',
        detail: 'remote windows install is not supported in this flow',
      },
    ]);
  });
});

describe('the window’s installation runs', () => {
  function deferred() {
    let resolve: (value: StartInstallResponse) => void = () => {};
    let reject: (reason: unknown) => void = () => {};
    const promise = new Promise<StartInstallResponse>((ok, fail) => {
      resolve = ok;
      reject = fail;
    });
    return { promise, resolve, reject };
  }
  const response = (runId: string): StartInstallResponse => ({ runId, targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' });
  const send = (runs: ReturnType<typeof createInstallRuns>, [name, payload]: Event, runId = RUN) =>
    runs.receive(name, { runId, ...payload });

  it('applies the events that came before the start call answered, so an at-once failure ends the run', async () => {
    let now = 1_000;
    const runs = createInstallRuns({ now: () => new Date(now) });
    const start = deferred();
    const { ticket } = runs.startOrAttach('vps:203.0.113.5:22', () => start.promise);

    send(runs, error('failed to connect to 203.0.113.5:22: Connection refused'));
    send(runs, done(false, 1));
    send(runs, log('not mine'), 'run-999');
    now += 2_000;
    start.resolve(response(RUN));
    await start.promise;

    const state = runs.state(ticket);
    expect(state.installState).toBe('error');
    expect(texts(state)).toEqual([
      '[installer] Installation task started.',
      '[installer] failed to connect to 203.0.113.5:22: Connection refused',
      '[installer] Install failed (exit code: 1).',
    ]);
  });

  it('forgets early events after a few seconds', async () => {
    let now = 1_000;
    const runs = createInstallRuns({ now: () => new Date(now), earlyEventTtlMs: 5_000 });
    const start = deferred();
    const { ticket } = runs.startOrAttach('local', () => start.promise);

    send(runs, done(true, 0));
    now += 5_001;
    start.resolve(response(RUN));
    await start.promise;

    expect(runs.state(ticket).installState).toBe('running');
  });

  it('keeps the last 2000 early events of a run, in order', async () => {
    const runs = createInstallRuns();
    const start = deferred();
    const { ticket } = runs.startOrAttach('local', () => start.promise);

    send(runs, error('too early to be kept'));
    for (let n = 0; n < 2_000; n += 1) {
      send(runs, log(`line ${n}`));
    }
    start.resolve(response(RUN));
    await start.promise;

    const state = runs.state(ticket);
    expect(state.installState).toBe('running');
    expect(texts(state).slice(-2)).toEqual(['line 1998', 'line 1999']);
    expect(state.logs).toHaveLength(500);
  });

  it('tells its subscribers once a frame for the events received in many tasks, and shows them to a read at once', async () => {
    const frames: (() => void)[] = [];
    const runs = createInstallRuns({ beforeNextFrame: (publish) => frames.push(publish) });
    const { ticket } = runs.startOrAttach('local', async () => response(RUN));
    await Promise.resolve();
    await Promise.resolve();
    const told = vi.fn();
    runs.subscribe(told);

    // The bridge hands the page a batch per task, several between two frames.
    for (let n = 0; n < 700; n += 1) {
      send(runs, log(`line ${n}`));
      if (n % 100 === 99) {
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    expect(texts(runs.state(ticket)).at(-1)).toBe('line 699');
    send(runs, done(true, 0));
    expect(told).not.toHaveBeenCalled();
    expect(frames).toHaveLength(1);
    frames.shift()?.();

    expect(told).toHaveBeenCalledTimes(1);
    expect(runs.state(ticket)).toMatchObject({ installState: 'done', progress: 100 });
    expect(texts(runs.state(ticket))).toHaveLength(501);

    send(runs, log('after the end'));
    expect(frames).toHaveLength(1);
    frames.shift()?.();
    expect(told).toHaveBeenCalledTimes(2);
  });

  it('hands a second start for the same target the run still going, and starts anew once it ended', async () => {
    const runs = createInstallRuns();
    const startCalls = vi.fn(async () => response(RUN));
    const first = runs.startOrAttach('local', startCalls);
    await Promise.resolve();
    const again = runs.startOrAttach('local', startCalls);
    const elsewhere = runs.startOrAttach('vps:example.com:22', async () => response('run-2'));

    expect(again).toEqual({ ticket: first.ticket, attached: true });
    expect(elsewhere.attached).toBe(false);
    expect(startCalls).toHaveBeenCalledTimes(1);

    send(runs, done(true, 0));
    const later = runs.startOrAttach('local', startCalls);
    expect(later.attached).toBe(false);
    expect(later.ticket).not.toBe(first.ticket);
    expect(runs.state(first.ticket).installState).toBe('done');
  });

  it('follows a run again from its kept state, hands it out marked, and starts anew once it is released', async () => {
    const runs = createInstallRuns();
    const kept = runThrough(started, step(2, 'running', 40), log('before the restart'));
    send(runs, log('while the page loaded'));
    const ticket = runs.attach('local', RUN, kept);

    expect(runs.state(ticket)).toMatchObject({ runId: RUN, installState: 'running', progress: 40, steps: kept.steps });
    expect(texts(runs.state(ticket))).toEqual([...texts(kept), 'while the page loaded']);
    const startCalls = vi.fn(async () => response('run-2'));
    expect(runs.startOrAttach('local', startCalls)).toEqual({ ticket, attached: true, reattached: true });

    runs.release(ticket);
    const fresh = runs.startOrAttach('local', startCalls);
    expect(fresh.attached).toBe(false);
    expect(startCalls).toHaveBeenCalledTimes(1);
    expect(runs.state(fresh.ticket)).toMatchObject({ installState: 'running', progress: 0 });
  });

  it('ends a run whose start call failed, with the failure text', async () => {
    const runs = createInstallRuns();
    const start = deferred();
    const { ticket } = runs.startOrAttach('local', () => start.promise);
    start.reject("missing install script for step 'Environment check' on target 'linux'");
    await start.promise.catch(() => {});
    await Promise.resolve();

    expect(runs.state(ticket)).toMatchObject({ installState: 'error', progress: 96 });
    expect(runs.state(ticket).logs[0].detail).toBe("missing install script for step 'Environment check' on target 'linux'");
    expect(runs.startOrAttach('local', () => start.promise).attached).toBe(false);
  });
});
