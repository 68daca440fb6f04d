import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createDashboardSession, type DashboardSession } from './dashboardSession';
import { DASHBOARD_SECTION_SLOTS, runSectionSync, sectionContext } from './sectionSlots';
import { type InstanceRecord, replaceByCardId } from '../instanceRecords';
import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { changeForm, openCreateDialog, saveAgent, shownAgents } from '../agents/agentsScreen';

// The agents section against the dashboard's own session and slots: a sync
// that the gateway answers late, and the changes made meanwhile.

const MAIN = { id: 'main', name: 'main', isDefault: true, model: null, modelProvider: null, modelName: null, workspace: null, agentDir: null, routes: [] };
const OPS = { ...MAIN, id: 'ops', isDefault: false };

let fake: FakeBridge;
let records: InstanceRecord[];
let session: DashboardSession;
let answers: ((value: unknown) => void)[];

const context = () => sectionContext(session, DASHBOARD_SECTION_SLOTS, 'agents')!;
const namesInRecord = () => (records[0].agents ?? []).map((agent) => agent.name);
const namesShown = () => shownAgents(context().state, records[0]).map((agent) => agent.name);

beforeEach(() => {
  vi.useFakeTimers();
  fake = createFakeBridge();
  fake.install();
  answers = [];
  fake.handle('load_quorvane_agents_list', () => new Promise((resolve) => answers.push(resolve)));
  records = [sampleRecord({ id: 'local', installType: 'local', agents: [] })];
  session = createDashboardSession({
    records: () => ({
      snapshot: () => ({ records }),
      updateInstanceRecord(cardId, change) {
        const next = replaceByCardId(records, cardId, change);
        const changed = next !== records;
        records = next;
        return changed;
      },
    }),
    language: () => 'en-US',
  });
  session.show({ ...records[0].card });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the agents section', () => {
  it('keeps a created agent when a sync begun before the creation answers after it, and reads the gateway again', async () => {
    const early = runSectionSync(session, DASHBOARD_SECTION_SLOTS, 'agents', true);
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(1);

    fake.handle('create_quorvane_agent', () => ({ success: true, message: 'created', agentId: 'ops' }));
    openCreateDialog(context());
    changeForm(context(), (form) => ({ ...form, agentName: 'ops', role: 'Operations', appellation: 'Ops' }));
    const created = saveAgent(context(), 'en-US');
    await vi.advanceTimersByTimeAsync(0);
    expect(namesInRecord()).toContain('ops');

    // The list read before the creation: without the new agent.
    answers[0]({ agents: [MAIN] });
    await early;
    expect(namesInRecord()).toContain('ops');
    expect(namesShown()).toContain('ops');

    // The sync the creation asked for runs once the early one has ended.
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(2);
    answers[1]({ agents: [MAIN, OPS] });
    await created;
    expect(namesInRecord().sort()).toEqual(['main', 'ops']);
    expect(namesShown().sort()).toEqual(['main', 'ops']);
    expect(context().state?.sync.status).toBe('idle');
    expect(context().state?.details?.name).toBe('ops');
  });

  it('runs one follow-up for several asked for while a sync runs, and none after another instance was opened', async () => {
    const early = runSectionSync(session, DASHBOARD_SECTION_SLOTS, 'agents', true);
    await vi.advanceTimersByTimeAsync(0);
    const first = context().runSync({ silent: true });
    const second = context().runSync({ silent: true });
    answers[0]({ agents: [MAIN] });
    await early;
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(2);
    answers[1]({ agents: [MAIN] });
    await Promise.all([first, second]);
    expect(answers).toHaveLength(2);

    const late = runSectionSync(session, DASHBOARD_SECTION_SLOTS, 'agents', true);
    await vi.advanceTimersByTimeAsync(0);
    const queued = context().runSync({ silent: true });
    session.show({ ...records[0].card });
    await queued;
    answers[2]({ agents: [MAIN] });
    await late;
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toHaveLength(3);
  });
});
