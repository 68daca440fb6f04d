// The installation runs of this window, kept apart from the wizard that started
// them: a run goes on after its wizard closed, and the next wizard for the
// same target finds it instead of starting a second one on top of it.
import { errorText, type InstallEventMap, listen, type StartInstallResponse, type Unlisten } from '../bridge';
import { createListeners } from '../common/observable';
import {
  IDLE_INSTALL_RUN,
  type InstallEventName,
  type InstallRunAction,
  type InstallRunState,
  reduceInstallRun,
  reduceInstallRunSeries,
} from './installRun';

export const INSTALL_EVENT_NAMES: readonly InstallEventName[] = [
  'install:started',
  'install:step',
  'install:log',
  'install:error',
  'install:done',
];

/**
 * How long events of a run id nobody knows yet are kept: the native run starts
 * sending before its start call has answered, and a remote run that cannot
 * connect sends its whole ending at once.
 */
export const EARLY_INSTALL_EVENT_TTL_MS = 10_000;
const MAX_EARLY_EVENTS = 2_000;
/** Ended runs kept for a wizard that still shows one; running runs are never dropped. */
const KEPT_ENDED_RUNS = 8;
/**
 * The publication's bound where no frame comes: a window that is hidden or
 * minimised draws none, and its runs must still end.
 */
export const FRAMELESS_PUBLISH_MS = 100;

export interface InstallRunStart {
  /** Names this run's state in the registry, from the start on (the run id comes later). */
  ticket: number;
  /** True when a run for the same target was still going and the caller was given that one. */
  attached: boolean;
  /**
   * Set when the run handed out is one followed again after the view
   * restarted: its end may have come while nobody listened, so the caller
   * must leave a way out of it (see `release`).
   */
  reattached?: true;
}

export interface InstallRuns {
  /**
   * Starts a run for a target ("local", or a remote host and port), or hands
   * out the run still going there. `start` is called only for a new run.
   */
  startOrAttach(targetKey: string, start: () => Promise<StartInstallResponse>): InstallRunStart;
  /**
   * Follows again a run that was going when the view restarted, from the state
   * kept of it; returns its ticket. Its events that came meanwhile are applied.
   */
  attach(targetKey: string, runId: string, kept: InstallRunState): number;
  /**
   * The caller gave up on a run followed again after a restart: it is no
   * longer handed out for its target, so the next start there starts anew.
   */
  release(ticket: number): void;
  /** The state of the run with that ticket; the idle state for an unknown ticket. */
  state(ticket: number | undefined): InstallRunState;
  subscribe(listener: () => void): () => void;
  /**
   * One install event as the bridge delivered it. It is applied with the
   * others the bridge handed over in the same task, once that task's script
   * has run (or when a state is read first); the subscribers hear of them
   * once, at the next frame.
   */
  receive<E extends InstallEventName>(name: E, payload: InstallEventMap[E]): void;
}

export interface InstallRunsOptions {
  now?: () => Date;
  earlyEventTtlMs?: number;
  /** Calls `publish` once, before the next frame is drawn; `beforeNextFrame` by default. */
  beforeNextFrame?: (publish: () => void) => void;
}

/**
 * Before the page draws its next frame, or after FRAMELESS_PUBLISH_MS where it
 * draws none (a hidden window, a page without frames).
 */
export function beforeNextFrame(callback: () => void): void {
  let frame: number | undefined;
  const timer = setTimeout(() => {
    if (frame !== undefined) {
      cancelAnimationFrame(frame);
    }
    callback();
  }, FRAMELESS_PUBLISH_MS);
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      clearTimeout(timer);
      callback();
    });
  }
}

interface Run {
  ticket: number;
  targetKey: string;
  state: InstallRunState;
  /** Followed again after the view restarted, from what was kept of it. */
  reattached?: true;
  /** Given up by its wizard; no longer handed out for its target. */
  released?: true;
}

interface ReceivedEvent {
  name: InstallEventName;
  payload: InstallEventMap[InstallEventName];
  at: Date;
}

function runIdOf(payload: unknown): string | undefined {
  const runId = (payload as { runId?: unknown } | null)?.runId;
  return typeof runId === 'string' ? runId : undefined;
}

export function createInstallRuns(options: InstallRunsOptions = {}): InstallRuns {
  const now = options.now ?? (() => new Date());
  const ttl = options.earlyEventTtlMs ?? EARLY_INSTALL_EVENT_TTL_MS;
  const nextFrame = options.beforeNextFrame ?? beforeNextFrame;
  const runs = new Map<number, Run>();
  const listeners = createListeners();
  let early: ReceivedEvent[] = [];
  let received: ReceivedEvent[] = [];
  let unpublished = false;
  let publishQueued = false;
  let applyQueued = false;
  let nextTicket = 1;

  function publish(): void {
    unpublished = false;
    listeners.notify();
  }

  function dispatch(run: Run, action: InstallRunAction): void {
    run.state = reduceInstallRun(run.state, action);
  }

  function eventAction(event: ReceivedEvent): InstallRunAction {
    return { type: 'event', name: event.name, payload: event.payload, at: event.at } as InstallRunAction;
  }

  // Early events are kept in arrival order, so the expired ones are at the
  // front: a flood of them costs a look at the first, not a pass over all.
  function dropExpiredEarlyEvents(): void {
    const oldest = now().getTime() - ttl;
    const firstKept = early.findIndex((event) => event.at.getTime() >= oldest);
    early.splice(0, firstKept < 0 ? early.length : firstKept);
  }

  function keepEarly(event: ReceivedEvent): void {
    dropExpiredEarlyEvents();
    early.push(event);
    if (early.length > MAX_EARLY_EVENTS) {
      early.splice(0, early.length - MAX_EARLY_EVENTS);
    }
  }

  // The received events in one series per run: a chatty installation's lines
  // cost the log one copy per series, not one per line.
  function applyReceived(): void {
    if (received.length === 0) {
      return;
    }
    const events = received;
    received = [];
    const series = new Map<Run, InstallRunAction[]>();
    const ownersOf = new Map<string, Run[]>();
    for (const event of events) {
      const { runId } = event.payload;
      let owners = ownersOf.get(runId);
      if (owners === undefined) {
        owners = [...runs.values()].filter((run) => run.state.runId === runId);
        ownersOf.set(runId, owners);
      }
      if (owners.length === 0) {
        keepEarly(event);
      }
      for (const run of owners) {
        const actions = series.get(run) ?? [];
        actions.push(eventAction(event));
        series.set(run, actions);
      }
    }
    for (const [run, actions] of series) {
      run.state = reduceInstallRunSeries(run.state, actions);
      unpublished = true;
    }
  }

  // A chatty installation sends lines faster than the page draws: the
  // subscribers (the wizard, its log) hear of them once a frame, not once per
  // batch the bridge delivers.
  function publishBeforeNextFrame(): void {
    if (publishQueued) {
      return;
    }
    publishQueued = true;
    nextFrame(() => {
      publishQueued = false;
      applyReceived();
      if (unpublished) {
        publish();
      }
    });
  }

  function forgetOldEndedRuns(): void {
    const ended = [...runs.values()].filter((run) => run.state.installState !== 'running' || run.released === true);
    for (const run of ended.slice(0, Math.max(0, ended.length - KEPT_ENDED_RUNS))) {
      runs.delete(run.ticket);
    }
  }

  function answered(run: Run, runId: string): void {
    applyReceived();
    dispatch(run, { type: 'answered', runId, at: now() });
    applyEarlyEvents(run, runId);
    publish();
  }

  function applyEarlyEvents(run: Run, runId: string): void {
    dropExpiredEarlyEvents();
    const mine = early.filter((event) => event.payload.runId === runId);
    early = early.filter((event) => event.payload.runId !== runId);
    run.state = reduceInstallRunSeries(run.state, mine.map(eventAction));
  }

  function goingRunFor(targetKey: string): Run | undefined {
    return [...runs.values()].find((run) => run.targetKey === targetKey && run.state.installState === 'running' && run.released !== true);
  }

  return {
    startOrAttach(targetKey, start) {
      applyReceived();
      const going = goingRunFor(targetKey);
      if (going !== undefined) {
        return { ticket: going.ticket, attached: true, ...(going.reattached === true ? { reattached: true as const } : {}) };
      }
      forgetOldEndedRuns();
      const run: Run = { ticket: nextTicket++, targetKey, state: reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' }) };
      runs.set(run.ticket, run);
      publish();
      start().then(
        (response) => answered(run, String(response.runId)),
        (failure: unknown) => {
          dispatch(run, { type: 'start-failed', error: errorText(failure), at: now() });
          publish();
        },
      );
      return { ticket: run.ticket, attached: false };
    },
    attach(targetKey, runId, kept) {
      applyReceived();
      const known = [...runs.values()].find((run) => run.state.runId === runId && run.released !== true);
      if (known !== undefined) {
        return known.ticket;
      }
      forgetOldEndedRuns();
      const run: Run = { ticket: nextTicket++, targetKey, state: { ...kept, runId }, reattached: true };
      runs.set(run.ticket, run);
      applyEarlyEvents(run, runId);
      publish();
      return run.ticket;
    },
    release(ticket) {
      const run = runs.get(ticket);
      if (run?.reattached === true) {
        run.released = true;
      }
    },
    state(ticket) {
      applyReceived();
      return (ticket === undefined ? undefined : runs.get(ticket)?.state) ?? IDLE_INSTALL_RUN;
    },
    subscribe: listeners.subscribe,
    receive(name, payload) {
      if (runIdOf(payload) === undefined) {
        return;
      }
      received.push({ name, payload, at: now() });
      // Applied at the end of the task the bridge gave it in rather than at
      // the frame: the frame that publishes then only draws, so no task of the
      // page grows with the lines that came between two frames.
      if (!applyQueued) {
        applyQueued = true;
        queueMicrotask(() => {
          applyQueued = false;
          applyReceived();
        });
      }
      publishBeforeNextFrame();
    },
  };
}

/**
 * The window's one subscription to the install events, made at start-up and
 * kept for the whole session; resolves the function that ends it.
 */
export async function listenToInstallEvents(runs: InstallRuns): Promise<Unlisten> {
  const unlistens = await Promise.all(
    INSTALL_EVENT_NAMES.map((name) => listen(name, (event) => runs.receive(name, event.payload as never))),
  );
  return () => {
    for (const unlisten of unlistens) {
      unlisten();
    }
  };
}

/** The runs of this window; the wizard finds them through `WizardServices`. */
export const installRuns: InstallRuns = createInstallRuns();
