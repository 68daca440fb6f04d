import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { InstanceRecord } from '../instanceRecords';
import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { createDashboardSession, type DashboardSession } from './dashboardSession';
import { appendSourceError, shownError } from './overview';
import { DASHBOARD_TIMINGS } from './timings';

const local = sampleRecord({
  id: 'local',
  installType: 'local',
  card: { ...sampleRecord().card, id: '#LC-001', title: 'Local Node 01', ip: '127.0.0.1', theme: 'leaf' },
  connection: { host: '127.0.0.1' },
});
const remote = sampleRecord({ id: 'remote' });

const SERVICE = {
  serviceStatus: 'running',
  serviceRunning: true,
  serviceDetail: '',
  gatewayReachable: true,
  runtimeVersion: '1.0.0',
  latestRuntimeVersion: null,
  updateAvailable: false,
  latencyMs: null,
  lastUpdatedMs: 1,
  sourceError: null,
};
const SNAPSHOT = { configExists: false };
const TOKENS = { tokensToday: 0, tokensYesterday: null, tokensTotal: 0, lastUpdatedMs: 1, sourceError: null };
const ALERTS = { alerts: [], lastUpdatedMs: 1, sourceError: null };
const SKILLS = { statuses: [] };

const never = () => new Promise(() => {});

function answerEverything(fake: FakeBridge): void {
  for (const prefix of ['load_quorvane_', 'load_quorvane_remote_']) {
    fake.handle(`${prefix}dashboard_service_status`, () => SERVICE);
    fake.handle(`${prefix}dashboard_token_stats`, () => TOKENS);
    fake.handle(`${prefix}dashboard_security_alerts`, () => ALERTS);
    fake.handle(`${prefix}skills_status`, () => SKILLS);
    fake.handle(`${prefix}system_health`, () => ({ cpuUsage: 1, ramUsage: 2, diskUsage: 3, sourceError: null }));
  }
  fake.handle('load_quorvane_local_setup_snapshot', () => SNAPSHOT);
  fake.handle('load_quorvane_remote_setup_snapshot', () => SNAPSHOT);
}

function sessionOver(records: InstanceRecord[]): DashboardSession {
  return createDashboardSession({
    records: () => ({ snapshot: () => ({ records }), updateInstanceRecord: () => true }),
    language: () => 'en-US',
  });
}

const shown = (message: { key?: string; text: string }) => [message.key, message.text];
const FAILED_LOAD = 'app.failed_to_load_dashboard_data_from_quorvane';
const TIMED_OUT = 'Dashboard request timed out.';

let fake: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fake = createFakeBridge();
  fake.install();
  answerEverything(fake);
});

afterEach(() => {
  vi.useRealTimers();
});

function opened(record: InstanceRecord = local): DashboardSession {
  const session = sessionOver([local, remote]);
  session.show({ ...record.card });
  return session;
}

describe('the overview refresh', () => {
  it('stops at a service status that does not answer in 25 s, with the time-out as its message', async () => {
    fake.handle('load_quorvane_dashboard_service_status', never);
    const session = opened();
    const refresh = session.refreshOverview(false);
    expect(session.snapshot().load.status).toBe('loading');

    await vi.advanceTimersByTimeAsync(DASHBOARD_TIMINGS.serviceStatusTimeoutMs - 1);
    expect(session.snapshot().load.status).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    await refresh;

    expect(session.snapshot().load).toEqual({ status: 'error', message: { key: FAILED_LOAD, text: TIMED_OUT } });
    expect(fake.callsOf('load_quorvane_local_setup_snapshot')).toEqual([]);
    expect(fake.callsOf('load_quorvane_dashboard_token_stats')).toEqual([]);
    expect(session.snapshot().inFlight.overview).toBe(false);
  });

  it.each([
    ['the configuration read after 8 s', 'load_quorvane_local_setup_snapshot', DASHBOARD_TIMINGS.snapshotTimeoutMs],
    ['the token statistics after 45 s', 'load_quorvane_dashboard_token_stats', DASHBOARD_TIMINGS.detailTimeoutMs],
    ['the security alerts after 45 s', 'load_quorvane_dashboard_security_alerts', DASHBOARD_TIMINGS.detailTimeoutMs],
    ['the skills status after 45 s', 'load_quorvane_skills_status', DASHBOARD_TIMINGS.detailTimeoutMs],
  ])('gives up on %s and goes on with the rest', async (_, command, limit) => {
    fake.handle(command, never);
    const session = opened();
    const refresh = session.refreshOverview(false);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(session.snapshot().load.status).toBe('idle');
    await vi.advanceTimersByTimeAsync(1);
    await refresh;

    const { load, overview } = session.snapshot();
    expect(shown(load.message)).toEqual([FAILED_LOAD, TIMED_OUT]);
    expect(overview.sourceError).toBe(TIMED_OUT);
    expect([overview.tokenStatsLoaded, overview.securityAlertsLoaded, overview.installedSkillsLoaded]).toEqual([true, true, true]);
    expect(fake.callsOf('load_quorvane_dashboard_token_stats')).toHaveLength(1);
  });

  it('collects each failure once and shows the first, cut to 220 characters', async () => {
    const long = `failed to read remote stdout: ${'x'.repeat(300)}`;
    fake.handle('load_quorvane_local_setup_snapshot', () => {
      throw long;
    });
    fake.handle('load_quorvane_dashboard_token_stats', () => ({ ...TOKENS, sourceError: long }));
    fake.handle('load_quorvane_dashboard_security_alerts', () => ({ ...ALERTS, sourceError: 'quorvane status failed (exit code: 1)' }));
    const session = opened();
    await session.refreshOverview(false);

    const { load, overview } = session.snapshot();
    expect(overview.sourceError).toBe(`${long} | quorvane status failed (exit code: 1)`);
    expect(load.message.text).toBe(`${long.slice(0, 220)}...`);
    expect(load.status).toBe('error');
  });

  it('drops every answer begun for an instance that is no longer the open one', async () => {
    let answerTokens: (value: unknown) => void = () => {};
    fake.handle('load_quorvane_remote_dashboard_token_stats', () => new Promise((resolve) => (answerTokens = resolve)));
    const session = opened(remote);
    const late = session.refreshOverview(false);
    await vi.advanceTimersByTimeAsync(0);

    session.show({ ...local.card });
    await session.refreshOverview(false);
    expect(session.snapshot().overview.tokensTotal).toBe(0);

    answerTokens({ ...TOKENS, tokensTotal: 999, sourceError: 'from the other instance' });
    await late;
    expect(session.snapshot().overview.tokensTotal).toBe(0);
    expect(session.snapshot().overview.sourceError).toBe('');
    expect(session.snapshot().load.status).toBe('idle');
  });

  it('runs one refresh at a time', async () => {
    fake.handle('load_quorvane_dashboard_service_status', never);
    const session = opened();
    void session.refreshOverview(false);
    void session.refreshOverview(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('load_quorvane_dashboard_service_status')).toHaveLength(1);
  });
});

describe('the system health', () => {
  it('gives up after 12 s and keeps the last figures', async () => {
    const session = opened();
    await session.refreshHealth(false);
    expect(session.snapshot().health).toMatchObject({ cpuUsage: 1, ramUsage: 2, diskUsage: 3, status: 'idle' });

    fake.handle('load_quorvane_system_health', never);
    const refresh = session.refreshHealth(true);
    await vi.advanceTimersByTimeAsync(DASHBOARD_TIMINGS.healthTimeoutMs);
    await refresh;
    expect(session.snapshot().health).toMatchObject({ cpuUsage: 1, status: 'error', message: { text: TIMED_OUT }, sourceError: TIMED_OUT });
  });

  it('runs one read at a time, and reads again once the last one ended', async () => {
    fake.handle('load_quorvane_system_health', never);
    const session = opened();
    const first = session.refreshHealth(false);
    void session.refreshHealth(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('load_quorvane_system_health')).toHaveLength(1);
    expect(session.snapshot().inFlight.health).toBe(true);

    await vi.advanceTimersByTimeAsync(DASHBOARD_TIMINGS.healthTimeoutMs);
    await first;
    expect(session.snapshot().inFlight.health).toBe(false);
    void session.refreshHealth(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('load_quorvane_system_health')).toHaveLength(2);
  });
});

describe('the security repair', () => {
  it('is refused for a remote instance without a call', async () => {
    fake.handle('repair_quorvane_security_config_with_request', () => ({ success: true, message: 'done', output: null }));
    const session = opened(remote);
    await session.repair('all');
    expect(session.snapshot().repair).toEqual({
      status: 'error',
      message: { key: 'app.local_security_repair_is_only_available_for_local_installation_mode', text: '' },
      target: null,
    });
    expect(fake.callsOf('repair_quorvane_security_config_with_request')).toEqual([]);
  });

  it('waits for the native answer however long it takes, and starts no second repair meanwhile', async () => {
    let answerRepair: (value: unknown) => void = () => {};
    fake.handle('repair_quorvane_security_config_with_request', () => new Promise((resolve) => (answerRepair = resolve)));
    const session = opened();
    const first = session.repair('fs.config');
    await vi.advanceTimersByTimeAsync(0);
    expect(session.snapshot().repair).toMatchObject({ status: 'running', target: 'fs.config' });

    // Two bounded attempts of the native repair take up to four minutes.
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    expect(session.snapshot().repair).toMatchObject({ status: 'running', target: 'fs.config' });
    await session.repair('all');
    expect(fake.callsOf('repair_quorvane_security_config_with_request')).toHaveLength(1);

    answerRepair({ success: true, message: '  ', output: null });
    await first;
    expect(session.snapshot().repair).toEqual({ status: 'success', message: { key: 'app.security_repair_completed', text: '' }, target: null });
    expect(fake.callsOf('load_quorvane_dashboard_service_status')).toHaveLength(1);
  });

  it.each<[string, string, string]>([
    ['counted the findings left', 'Security repair applied. Remaining findings: critical=0, warn=1, info=2.', 'success'],
    ['could not read the findings left', ' Security repair ran, but the remaining findings could not be read.\n', 'unread'],
  ])('tells a repair that %s by its status', async (_, message, status) => {
    fake.handle('repair_quorvane_security_config_with_request', () => ({ success: true, message, output: null }));
    const session = opened();
    await session.repair('all');
    expect(session.snapshot().repair).toEqual({ status, message: { text: message.trim() }, target: null });
  });

  it('shows a failed repair, which can be tried again', async () => {
    fake.handle('repair_quorvane_security_config_with_request', () => {
      throw 'failed to run Quorvane security repair. primary: timed out after 120 s; fallback: timed out after 120 s';
    });
    const session = opened();
    await session.repair('all');
    expect(session.snapshot().repair).toEqual({
      status: 'error',
      message: {
        key: 'app.failed_to_repair_security_settings',
        text: 'failed to run Quorvane security repair. primary: timed out after 120 s; fallback: timed out after 120 s',
      },
      target: null,
    });
    fake.handle('repair_quorvane_security_config_with_request', () => ({ success: true, message: 'Security repair applied.', output: null }));
    await session.repair('all');
    expect(session.snapshot().repair.message).toEqual({ text: 'Security repair applied.' });
    expect(fake.callsOf('repair_quorvane_security_config_with_request')).toEqual([{ request: {} }, { request: {} }]);
  });
});

describe('accumulated failures', () => {
  it.each<[string, string, string | null, string]>([
    ['the first failure is the text', '', 'a', 'a'],
    ['a later one is joined by a bar', 'a', 'b', 'a | b'],
    ['a failure already there is not repeated', 'a | b', 'b', 'a | b'],
    ['an empty failure adds nothing', 'a', '  ', 'a'],
    ['no failure adds nothing', 'a', null, 'a'],
  ])('%s', (_, accumulated, text, expected) => {
    expect(appendSourceError(accumulated, text)).toBe(expected);
  });

  it.each([
    ['the first part only, trimmed', ' one | two ', 'one'],
    ['a text of 220 characters whole', 'é'.repeat(220), 'é'.repeat(220)],
    ['a longer one cut, by characters', '😀'.repeat(221), `${'😀'.repeat(220)}...`],
  ])('shows %s', (_, accumulated, expected) => {
    expect(shownError(accumulated)).toBe(expected);
  });
});
