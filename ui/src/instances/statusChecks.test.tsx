import { act, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { LoadQuorvaneDashboardServiceStatusResponse } from '../bridge';
import {
  createInstanceRecordsState,
  type InstanceRecord,
  type InstanceRecordsState,
  type InstanceRecordStore,
  InstanceRecordsProvider,
} from '../instanceRecords';
import { AppShell } from '../shell/AppShell';
import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { createStatusChecker, scheduleStatusChecks, STATUS_CHECK_TIMINGS, type StatusChecker } from './statusChecks';

function memoryStore(initial: InstanceRecord[]): InstanceRecordStore & { saved: InstanceRecord[][] } {
  const saved: InstanceRecord[][] = [];
  return {
    saved,
    load: async () => initial,
    save: (records) => saved.push(records),
    flush: async () => {},
    problems: () => [],
    onProblemsChange: () => () => {},
  };
}

async function loadedState(records: InstanceRecord[]): Promise<InstanceRecordsState & { store: ReturnType<typeof memoryStore> }> {
  const store = memoryStore(records);
  const state = createInstanceRecordsState(store);
  await state.start();
  return Object.assign(state, { store });
}

function answer(up: boolean): LoadQuorvaneDashboardServiceStatusResponse {
  return {
    serviceStatus: up ? 'running' : 'stopped',
    serviceRunning: up,
    serviceDetail: '',
    gatewayReachable: up,
    runtimeVersion: 'N/A',
    latestRuntimeVersion: null,
    updateAvailable: false,
    latencyMs: null,
    lastUpdatedMs: 0,
    sourceError: null,
  };
}

const local = (overrides: Partial<InstanceRecord> = {}) =>
  sampleRecord({
    id: 'local-1',
    installType: 'local',
    card: { ...sampleRecord().card, id: '#LC-001', title: 'Local Node 01', ip: '127.0.0.1', theme: 'leaf' },
    connection: { host: '127.0.0.1' },
    ...overrides,
  });

describe('the status check schedule', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  function countingChecker(finishedAt = 0): StatusChecker & { calls: number } {
    const checker = {
      calls: 0,
      async check() {
        checker.calls += 1;
      },
      lastFinishedAt: () => finishedAt,
    };
    return checker;
  }

  it('checks 120 ms after start-up, then every 15 minutes, until cancelled', () => {
    const checker = countingChecker();
    const cancel = scheduleStatusChecks(checker);

    vi.advanceTimersByTime(STATUS_CHECK_TIMINGS.firstDelayMs - 1);
    expect(checker.calls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(checker.calls).toBe(1);
    vi.advanceTimersByTime(900_000 * 2);
    expect(checker.calls).toBe(3);

    cancel();
    vi.advanceTimersByTime(900_000 * 3);
    expect(checker.calls).toBe(3);
  });

  it('waits 1200 ms once a check has finished since start-up', () => {
    const checker = countingChecker(Date.now());
    scheduleStatusChecks(checker);

    vi.advanceTimersByTime(1199);
    expect(checker.calls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(checker.calls).toBe(1);
  });

  it('cancelled before its first check, checks nothing', () => {
    const checker = countingChecker();
    scheduleStatusChecks(checker)();
    vi.advanceTimersByTime(900_000);
    expect(checker.calls).toBe(0);
  });
});

describe('one status check', () => {
  it('keeps a record added while the check waits, marks it checked and leaves its status as saved', async () => {
    const state = await loadedState([sampleRecord({ id: 'a', card: { ...sampleRecord().card, id: '#CV-001' } })]);
    let release: (value: LoadQuorvaneDashboardServiceStatusResponse) => void = () => {};
    const call = vi.fn(() => new Promise<LoadQuorvaneDashboardServiceStatusResponse>((resolve) => (release = resolve)));
    const checker = createStatusChecker(state, call, () => 5_000);

    const checking = checker.check();
    const added = sampleRecord({ id: 'b', card: { ...sampleRecord().card, id: '#CV-002', status: 'ONLINE' } });
    state.setRecords((list) => [added, ...list]);
    release(answer(false));
    await checking;

    const [b, a] = state.snapshot().records;
    expect(b.id).toBe('b');
    expect(b.card).toMatchObject({ status: 'ONLINE', lastStatusCheckAt: 5_000 });
    expect(a).toMatchObject({ id: 'a', status: 'offline', card: { status: 'OFFLINE', metricValue: 'OFFLINE', lastStatusCheckAt: 5_000 } });
    expect(call).toHaveBeenCalledTimes(1);
    expect(checker.lastFinishedAt()).toBe(5_000);
  });

  it('leaves a deleted record deleted and never checks an uninstalled one', async () => {
    const uninstalled = sampleRecord({ id: 'u', status: 'uninstalled', card: { ...sampleRecord().card, id: '#CV-003' } });
    const state = await loadedState([sampleRecord({ id: 'a' }), uninstalled]);
    let release: (value: LoadQuorvaneDashboardServiceStatusResponse) => void = () => {};
    const call = vi.fn(() => new Promise<LoadQuorvaneDashboardServiceStatusResponse>((resolve) => (release = resolve)));
    const checker = createStatusChecker(state, call, () => 7_000);

    const checking = checker.check();
    state.setRecords((list) => list.filter((record) => record.id !== 'a'));
    release(answer(true));
    await checking;

    expect(state.snapshot().records).toEqual([uninstalled]);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it('makes no call and keeps the last check time when every record is uninstalled', async () => {
    const state = await loadedState([sampleRecord({ status: 'uninstalled' })]);
    const call = vi.fn(async () => answer(true));
    const checker = createStatusChecker(state, call);

    await checker.check();

    expect(call).not.toHaveBeenCalled();
    expect(checker.lastFinishedAt()).toBe(0);
    expect(state.store.saved).toEqual([]);
  });

  it('drops a check that comes due while one is running', async () => {
    const state = await loadedState([sampleRecord()]);
    let release: (value: LoadQuorvaneDashboardServiceStatusResponse) => void = () => {};
    const call = vi.fn(() => new Promise<LoadQuorvaneDashboardServiceStatusResponse>((resolve) => (release = resolve)));
    const checker = createStatusChecker(state, call);

    const first = checker.check();
    await checker.check();
    release(answer(true));
    await first;

    expect(call).toHaveBeenCalledTimes(1);
  });
});

describe('the instance list under status checks', () => {
  let fake: FakeBridge;

  beforeEach(() => {
    vi.useFakeTimers();
    fake = createFakeBridge();
    fake.install();
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  async function showList(records: InstanceRecord[]) {
    const state = await loadedState(records);
    render(
      <InstanceRecordsProvider value={state}>
        <AppShell />
      </InstanceRecordsProvider>,
    );
    return state;
  }

  const cardOf = (title: string) => screen.getByText(title, { selector: '.card-title' }).closest('.instance-card') as HTMLElement;

  it('turns a remote instance whose login fails OFFLINE with "Wake Node", and ONLINE with "Connect" once it answers', async () => {
    let loginFails = true;
    fake.handle('load_quorvane_remote_dashboard_service_status', () => {
      if (loginFails) throw 'failed to authenticate ssh session: Authentication failed (password)';
      return answer(true);
    });
    fake.handle('load_quorvane_dashboard_service_status', () => answer(true));
    const state = await showList([sampleRecord({ id: 'r' }), local()]);

    expect(within(cardOf('Cloud VPS - 01')).getByText('Checking...')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(STATUS_CHECK_TIMINGS.firstDelayMs));

    const remote = cardOf('Cloud VPS - 01');
    expect(remote.querySelector('.status')?.textContent).toBe('OFFLINE');
    expect(within(remote).getByRole('button', { name: 'Wake Node' }).className).toContain('wake');
    expect(within(remote).getByText('Checked Just now')).toBeTruthy();
    expect(within(cardOf('Local Node 01')).getByRole('button', { name: 'Connect' })).toBeTruthy();
    expect(fake.callsOf('load_quorvane_remote_dashboard_service_status')).toEqual([
      { request: { host: '203.0.113.5', port: 22, username: 'root', authMethod: 'password', password: 'ssh-password-of-r' } },
    ]);
    expect(fake.callsOf('load_quorvane_dashboard_service_status')).toEqual([undefined]);
    expect(state.snapshot().records[0].status).toBe('offline');

    loginFails = false;
    await act(() => vi.advanceTimersByTimeAsync(STATUS_CHECK_TIMINGS.intervalMs));

    expect(cardOf('Cloud VPS - 01').querySelector('.status')?.textContent).toBe('ONLINE');
    expect(within(cardOf('Cloud VPS - 01')).getByRole('button', { name: 'Connect' })).toBeTruthy();
    expect(state.snapshot().records[0].status).toBe('running');
  });

  it('pauses while another tab is shown and checks 1200 ms after coming back', async () => {
    fake.handle('load_quorvane_remote_dashboard_service_status', () => answer(true));
    await showList([sampleRecord()]);
    await act(() => vi.advanceTimersByTimeAsync(STATUS_CHECK_TIMINGS.firstDelayMs));
    expect(fake.callsOf('load_quorvane_remote_dashboard_service_status')).toHaveLength(1);

    act(() => screen.getByRole('tab', { name: 'About' }).click());
    await act(() => vi.advanceTimersByTimeAsync(STATUS_CHECK_TIMINGS.intervalMs));
    expect(fake.callsOf('load_quorvane_remote_dashboard_service_status')).toHaveLength(1);

    act(() => screen.getByRole('tab', { name: 'All Tessiks' }).click());
    await act(() => vi.advanceTimersByTimeAsync(1199));
    expect(fake.callsOf('load_quorvane_remote_dashboard_service_status')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf('load_quorvane_remote_dashboard_service_status')).toHaveLength(2);
  });
});
