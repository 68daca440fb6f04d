// The installation runs of this window, kept apart from the wizard that started
// them: a run goes on after its wizard closed, and the next wizard for the
// same target finds it instead of starting a second one on top of it.
import { errorText, type InstallEventMap, listen, type StartInstallResponse, type Unlisten } from '../bridge';
import {
  IDLE_INSTALL_RUN,
  type InstallEventName,
  type InstallRunAction,
  type InstallRunState,
  reduceInstallRun,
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

export interface InstallRunStart {
  /** Names this run's state in the registry, from the start on (the run id comes later). */
  ticket: number;
  /** True when a run for the same target was still going and the caller was given that one. */
  attached: boolean;
}

export interface InstallRuns {
  /**
   * Starts a run for a target ("local", or a remote host and port), or hands
   * out the run still going there. `start` is called only for a new run.
   */
  startOrAttach(targetKey: string, start: () => Promise<StartInstallResponse>): InstallRunStart;
  /** The state of the run with that ticket; the idle state for an unknown ticket. */
  state(ticket: number | undefined): InstallRunState;
  subscribe(listener: () => void): () => void;
  /** One install event as the bridge delivered it. */
  receive<E extends InstallEventName>(name: E, payload: InstallEventMap[E]): void;
}

export interface InstallRunsOptions {
  now?: () => Date;
  earlyEventTtlMs?: number;
}

interface Run {
  ticket: number;
  targetKey: string;
  state: InstallRunState;
}

interface EarlyEvent {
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
  const runs = new Map<number, Run>();
  const listeners = new Set<() => void>();
  let early: EarlyEvent[] = [];
  let nextTicket = 1;

  function publish(): void {
    for (const listener of listeners) {
      listener();
    }
  }

  function dispatch(run: Run, action: InstallRunAction): void {
    run.state = reduceInstallRun(run.state, action);
  }

  function dropExpiredEarlyEvents(): void {
    const oldest = now().getTime() - ttl;
    early = early.filter((event) => event.at.getTime() >= oldest);
  }

  function forgetOldEndedRuns(): void {
    const ended = [...runs.values()].filter((run) => run.state.installState !== 'running');
    for (const run of ended.slice(0, Math.max(0, ended.length - KEPT_ENDED_RUNS))) {
      runs.delete(run.ticket);
    }
  }

  function answered(run: Run, runId: string): void {
    dispatch(run, { type: 'answered', runId, at: now() });
    dropExpiredEarlyEvents();
    const mine = early.filter((event) => event.payload.runId === runId);
    early = early.filter((event) => event.payload.runId !== runId);
    for (const event of mine) {
      dispatch(run, { type: 'event', name: event.name, payload: event.payload, at: event.at } as InstallRunAction);
    }
    publish();
  }

  return {
    startOrAttach(targetKey, start) {
      const going = [...runs.values()].find((run) => run.targetKey === targetKey && run.state.installState === 'running');
      if (going !== undefined) {
        return { ticket: going.ticket, attached: true };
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
    state(ticket) {
      return (ticket === undefined ? undefined : runs.get(ticket)?.state) ?? IDLE_INSTALL_RUN;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    receive(name, payload) {
      const runId = runIdOf(payload);
      if (runId === undefined) {
        return;
      }
      const at = now();
      const owners = [...runs.values()].filter((run) => run.state.runId === runId);
      if (owners.length === 0) {
        dropExpiredEarlyEvents();
        early.push({ name, payload, at });
        if (early.length > MAX_EARLY_EVENTS) {
          early = early.slice(-MAX_EARLY_EVENTS);
        }
        return;
      }
      for (const run of owners) {
        dispatch(run, { type: 'event', name, payload, at } as InstallRunAction);
      }
      publish();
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
