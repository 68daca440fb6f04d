import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { type ScheduledLoads, scheduleSectionLoads } from './schedule';
import { scheduleIdleTask } from './scheduling';
import type { DashboardSection, SlotSection } from './sections';
import { DASHBOARD_TIMINGS } from './timings';

type Call = [string, ...unknown[]];

interface Loaded {
  overview: number | null;
  health: number | null;
  agents: number | null;
  backups: number | null;
}

/** Loads that only note when they were asked for, and what was loaded before. */
function countingLoads(loaded: Partial<Loaded> = {}) {
  const calls: [number, ...Call][] = [];
  const state: Loaded = { overview: null, health: null, agents: null, backups: null, ...loaded };
  const note = (...call: Call) => calls.push([Date.now(), ...call]);
  const loads: ScheduledLoads = {
    snapshot: () =>
      ({
        overview: { lastUpdatedMs: state.overview },
        health: { lastUpdatedMs: state.health },
        lastLoadedMs: { agents: state.agents, backups: state.backups, skills: null, snapshot: null },
      }) as unknown as ReturnType<ScheduledLoads['snapshot']>,
    refreshOverview: (silent) => note('overview', silent),
    refreshHealth: (silent) => note('health', silent),
    syncSkills: () => note('skills'),
    syncSection: (section: SlotSection, silent) => note(section, silent),
  };
  return { loads, calls, state };
}

const START = 1_000_000;

describe('the dashboard timers', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: START });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each<[DashboardSection, [number, ...Call][]]>([
    [
      'dashboard',
      [
        [420, 'overview', false],
        [520, 'health', false],
        [31_000, 'overview', true],
        [37_000, 'health', true],
        [62_000, 'overview', true],
      ],
    ],
    [
      'security',
      [
        [420, 'overview', false],
        [31_000, 'overview', true],
        [62_000, 'overview', true],
      ],
    ],
    ['skills', [[180, 'skills']]],
    ['agents', [[650, 'agents', false]]],
    ['backup', [[650, 'backup', true]]],
    ['models', [[180, 'models', true]]],
    ['channel', [[180, 'channel', true]]],
    ['tools', [[180, 'tools', true]]],
    ['uninstall', []],
  ])('run for the %s section at these times', (section, expected) => {
    const { loads, calls } = countingLoads();
    scheduleSectionLoads(section, loads);
    vi.advanceTimersByTime(70_000);
    expect(calls.map(([at, ...call]) => [at - START, ...call])).toEqual(expected);
  });

  it('refresh silently from the first run on once something was loaded', () => {
    const { loads, calls } = countingLoads({ overview: 5, health: 5 });
    scheduleSectionLoads('dashboard', loads);
    vi.advanceTimersByTime(600);
    expect(calls.map(([, ...call]) => call)).toEqual([
      ['overview', true],
      ['health', true],
    ]);
  });

  it.each<[string, 'agents' | 'backup', Partial<Loaded>, Call[]]>([
    ['agents loaded a minute ago stay', 'agents', { agents: START - 60_000 }, []],
    ['agents loaded 120 s ago sync silently', 'agents', { agents: START - 120_000 }, [['agents', true]]],
    ['a backup list loaded just under 120 s ago stays', 'backup', { backups: START - 119_999 + 650 }, []],
    ['a backup list loaded 120 s ago loads again', 'backup', { backups: START - 120_000 + 650 }, [['backup', true]]],
  ])('%s', (_, section, loaded, expected) => {
    const { loads, calls } = countingLoads(loaded);
    scheduleSectionLoads(section, loads);
    vi.advanceTimersByTime(10_000);
    expect(calls.map(([, ...call]) => call)).toEqual(expected);
  });

  it('stop, all of them, when cancelled', () => {
    const { loads, calls } = countingLoads();
    const cancel = scheduleSectionLoads('dashboard', loads);
    vi.advanceTimersByTime(500);
    cancel();
    vi.advanceTimersByTime(100_000);
    expect(calls.map(([, name]) => name)).toEqual(['overview']);
  });
});

describe('scheduleIdleTask', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function idleHost() {
    const requests: { callback: () => void; timeout: number | undefined; cancelled: boolean }[] = [];
    return {
      requests,
      host: {
        requestIdleCallback: (callback: () => void, options?: { timeout: number }) =>
          requests.push({ callback, timeout: options?.timeout, cancelled: false }) - 1,
        cancelIdleCallback: (handle: number) => {
          requests[handle].cancelled = true;
        },
      },
    };
  }

  it('asks for an idle moment of at most 1200 ms once the delay has passed, and runs the task there', () => {
    const { requests, host } = idleHost();
    const task = vi.fn();
    scheduleIdleTask(task, 420, host);
    vi.advanceTimersByTime(419);
    expect(requests).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(requests.map((request) => request.timeout)).toEqual([DASHBOARD_TIMINGS.idleTimeoutMs]);
    expect(task).not.toHaveBeenCalled();
    requests[0].callback();
    expect(task).toHaveBeenCalledTimes(1);
  });

  it('cancels the idle request as well as the timer', () => {
    const { requests, host } = idleHost();
    const task = vi.fn();
    const cancel = scheduleIdleTask(task, 100, host);
    vi.advanceTimersByTime(100);
    cancel();
    expect(requests[0].cancelled).toBe(true);
    requests[0].callback();
    expect(task).not.toHaveBeenCalled();
  });

  it('runs the task when the delay ends where the page has no idle callbacks, after 120 ms by default', () => {
    const task = vi.fn();
    scheduleIdleTask(task, undefined, {});
    vi.advanceTimersByTime(119);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(task).toHaveBeenCalledTimes(1);
  });
});
