// One installation run as step 2 of the wizard shows it, and the reducer that
// moves it: the start call's outcome and the five install events.
import type { InstallEventMap } from '../bridge';
import type { InstallLogLine, InstallTask } from '../instanceRecords';

/** The six steps of every installation run, in run order; labels are shown through the translation layer. */
export const INSTALL_STEP_LABELS = [
  'Installation preparation',
  'Environment check',
  'Dependency installation',
  'Quorvane core installation',
  'Status verification',
  'Quorvane runtime preparation',
] as const;

/** The last lines of a long run that the log keeps; earlier output is dropped. */
export const MAX_INSTALL_LOG_LINES = 500;

export const INSTALL_LOG_PLACEHOLDER: InstallLogLine = { text: '[installer] Ready to start installation.', tone: 'muted' };

export const INSTALL_LINES = {
  taskStarted: '[installer] Installation task started.',
  inProgress: '[installer] Installation is in progress...',
  completed: '[installer] Install completed successfully.',
  unableToStart: '[installer] Unable to start installation. Please check your environment and retry.',
} as const;

export type InstallState = 'idle' | 'running' | 'done' | 'error';
export type InstallStepStatus = InstallTask['status'];
export type InstallEventName = keyof InstallEventMap;

export interface InstallRunLogLine extends InstallLogLine {
  /** A text of the native side that follows the translated line unchanged (a failed start's error). */
  detail?: string;
}

export interface InstallRunState {
  runId: string | null;
  installState: InstallState;
  progress: number;
  logs: InstallRunLogLine[];
  /**
   * The number in the run of the first line of `logs` (the lines dropped
   * before it): a line keeps its number, `firstLine` + its index, while the
   * log slides.
   */
  firstLine: number;
  steps: InstallStepStatus[];
  existingDetected: boolean;
}

export const IDLE_INSTALL_RUN: InstallRunState = {
  runId: null,
  installState: 'idle',
  progress: 0,
  logs: [],
  firstLine: 0,
  steps: INSTALL_STEP_LABELS.map(() => 'pending'),
  existingDetected: false,
};

export type InstallRunAction =
  /** Step 2 starts a run: everything back to the beginning, the first step active. */
  | { type: 'begin' }
  | { type: 'answered'; runId: string; at: Date }
  | { type: 'start-failed'; error: string; at: Date }
  | { [E in InstallEventName]: { type: 'event'; name: E; payload: InstallEventMap[E]; at: Date } }[InstallEventName];

const LAST_STEP = INSTALL_STEP_LABELS.length - 1;
const FAILED_PROGRESS = 96;

/** The local time of day as "HH:MM:SS", the form log lines and stored records carry. */
export function clockTime(at: Date): string {
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((part) => String(part).padStart(2, '0')).join(':');
}

// ESC "[" parameters and one final letter: the colour and cursor sequences
// that scripts print; anything else of the terminal's vocabulary stays visible.
// eslint-disable-next-line no-control-regex -- the escape character is what it looks for
const ANSI_SEQUENCE = /\u001b\[[0-9;]*[A-Za-z]/g;
const LEADING_CLOCK = /^\[\d{1,2}:\d{2}:\d{2}(?:\.\d{1,3})?\]\s*/;

/** A line of installer output as the log shows it: no colours, no leading clock of its own, no leading blanks. */
export function cleanInstallLogLine(line: string): string {
  return line.replace(ANSI_SEQUENCE, '').replace(LEADING_CLOCK, '').trimStart();
}

const EXISTING_INSTALLATION_MARKERS = ['quorvane is already installed on this system', 'existing quorvane installation detected'];

function announcesExistingInstallation(line: string): boolean {
  const lower = line.toLowerCase();
  return EXISTING_INSTALLATION_MARKERS.some((marker) => lower.includes(marker));
}

function line(text: string, tone: InstallLogLine['tone'], at: Date): InstallRunLogLine {
  return { text, tone, timestamp: clockTime(at) };
}

function clampStep(index: number): number {
  if (!Number.isFinite(index)) {
    return 0;
  }
  return Math.min(Math.max(Math.trunc(index), 0), LAST_STEP);
}

export function reduceInstallRun(state: InstallRunState, action: InstallRunAction): InstallRunState {
  return reduceInstallRunSeries(state, [action]);
}

/**
 * The run after each of the actions in turn. A chatty installation sends its
 * lines faster than one state per line could be built (each a copy of the
 * whole log), so the log of the series is copied once and trimmed once, with
 * the result of a line-by-line reduction.
 */
export function reduceInstallRunSeries(state: InstallRunState, actions: readonly InstallRunAction[]): InstallRunState {
  const log = new LogDraft(state.logs, state.firstLine);
  let run = state;
  for (const action of actions) {
    run = applyAction(run, action, log);
  }
  return run === state && !log.changed ? state : { ...run, logs: log.lines(), firstLine: log.firstLine() };
}

/** The log lines while a series is applied: appended in place, cut from the front only by log events. */
class LogDraft {
  private list: InstallRunLogLine[];
  private owned = false;
  private first = 0;
  /** The number in the run of `list[0]`. */
  private listNumber: number;
  changed = false;

  constructor(base: InstallRunLogLine[], baseNumber: number) {
    this.list = base;
    this.listNumber = baseNumber;
  }

  /** Adds a line; a line of the installer's output also drops what is beyond the kept length. */
  add(line: InstallRunLogLine, output: boolean): void {
    if (!this.owned) {
      this.list = this.list.slice(this.first);
      this.listNumber += this.first;
      this.first = 0;
      this.owned = true;
    }
    this.list.push(line);
    this.changed = true;
    if (output && this.list.length - this.first > MAX_INSTALL_LOG_LINES) {
      this.first = this.list.length - MAX_INSTALL_LOG_LINES;
    }
  }

  replace(lines: InstallRunLogLine[]): void {
    this.list = lines;
    this.listNumber = 0;
    this.owned = false;
    this.first = 0;
    this.changed = true;
  }

  lines(): InstallRunLogLine[] {
    return this.first > 0 ? this.list.slice(this.first) : this.list;
  }

  firstLine(): number {
    return this.listNumber + this.first;
  }
}

function applyAction(state: InstallRunState, action: InstallRunAction, log: LogDraft): InstallRunState {
  switch (action.type) {
    case 'begin':
      log.replace([]);
      return { ...IDLE_INSTALL_RUN, installState: 'running', steps: INSTALL_STEP_LABELS.map((_, i) => (i === 0 ? 'active' : 'pending')) };
    case 'answered':
      log.replace([line(INSTALL_LINES.taskStarted, 'info', action.at)]);
      return { ...state, runId: action.runId };
    case 'start-failed':
      log.replace([{ ...line(INSTALL_LINES.unableToStart, 'warn', action.at), detail: action.error.trim() }]);
      return { ...state, installState: 'error', progress: FAILED_PROGRESS };
    case 'event':
      // Events of another run (an earlier one, or one still going elsewhere) change nothing here.
      return state.runId !== null && action.payload.runId === state.runId ? applyEvent(state, action, log) : state;
  }
}

function applyEvent(state: InstallRunState, action: Extract<InstallRunAction, { type: 'event' }>, log: LogDraft): InstallRunState {
  const { at } = action;
  switch (action.name) {
    case 'install:started':
      log.add(line(INSTALL_LINES.inProgress, 'info', at), false);
      return state;
    case 'install:log': {
      const text = cleanInstallLogLine(String(action.payload.line ?? ''));
      if (text === '') {
        return state;
      }
      log.add(line(text, action.payload.tone ?? 'muted', at), true);
      return state.existingDetected || !announcesExistingInstallation(text) ? state : { ...state, existingDetected: true };
    }
    case 'install:step': {
      const index = clampStep(Number(action.payload.stepIndex));
      const current: InstallStepStatus = action.payload.status === 'success' ? 'done' : 'active';
      return {
        ...state,
        progress: Number(action.payload.progress) || 0,
        steps: INSTALL_STEP_LABELS.map((_, i) => (i < index ? 'done' : i === index ? current : 'pending')),
      };
    }
    case 'install:done': {
      if (action.payload.success === true) {
        log.add(line(INSTALL_LINES.completed, 'success', at), false);
        return { ...state, installState: 'done', progress: 100, steps: INSTALL_STEP_LABELS.map(() => 'done') };
      }
      const code = action.payload.exitCode ?? 'unknown';
      log.add(line(`[installer] Install failed (exit code: ${code}).`, 'warn', at), false);
      return { ...state, installState: 'error', progress: FAILED_PROGRESS };
    }
    case 'install:error':
      log.add(line(`[installer] ${action.payload.message ?? ''}`, 'warn', at), false);
      return { ...state, installState: 'error', progress: Math.max(state.progress, FAILED_PROGRESS) };
  }
}
