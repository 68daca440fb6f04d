import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createInstanceRecordsState, type InstanceRecord, InstanceRecordsProvider, type InstanceRecordStore } from '../instanceRecords';
import { createFakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { createDashboardSession } from './dashboardSession';
import { DashboardServicesProvider } from './DashboardSessionContext';
import { type DashboardSection, InstanceDashboard } from './InstanceDashboard';
import type { DashboardSectionProps } from '../common/dashboardSection';
import { DASHBOARD_SECTION_SLOTS, type DashboardSectionSlots } from './sectionSlots';
import { DASHBOARD_TIMINGS } from './timings';

function memoryStore(initial: InstanceRecord[]): InstanceRecordStore {
  return { load: async () => initial, save: () => {}, flush: async () => {}, problems: () => [], onProblemsChange: () => () => {} };
}

interface AgentsState {
  names: string[];
}

/** An agents screen that lists what its sync put into its state. */
function agentsSlot(syncs: { silent: boolean; cardId: string }[]): DashboardSectionSlots {
  return {
    ...DASHBOARD_SECTION_SLOTS,
    agents: {
      Content: ({ state }: DashboardSectionProps<'agents'>) => <ul>{((state as AgentsState | undefined)?.names ?? []).map((name) => <li key={name}>{name}</li>)}</ul>,
      HeaderAction: () => <button type="button">Add Agent</button>,
      countBadge: (state) => `${(state as AgentsState | undefined)?.names.length ?? 0} agents`,
      async sync(context, { silent, markLoaded }) {
        syncs.push({ silent, cardId: context.card.id });
        await Promise.resolve();
        context.setState(() => ({ names: [`agent of ${context.card.id}`] }) as never);
        markLoaded();
      },
    },
  };
}

describe('a slotted section', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    createFakeBridge().install();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('is synced when shown, keeps its state across section switches, and starts afresh for another instance', async () => {
    const first = sampleRecord({ id: 'one' });
    const second = sampleRecord({ id: 'two', card: { ...sampleRecord().card, id: '#CV-002', title: 'Cloud VPS - 02' } });
    const records = createInstanceRecordsState(memoryStore([first, second]));
    await records.start();
    const syncs: { silent: boolean; cardId: string }[] = [];
    const session = createDashboardSession();
    const slots = agentsSlot(syncs);

    function Dashboard({ record, section }: { record: InstanceRecord; section: DashboardSection }) {
      return (
        <InstanceRecordsProvider value={records}>
          <DashboardServicesProvider value={{ session, slots }}>
            <InstanceDashboard card={record.card} record={record} section={section} onSectionChange={() => {}} />
          </DashboardServicesProvider>
        </InstanceRecordsProvider>
      );
    }

    const view = render(<Dashboard record={first} section="agents" />);
    await act(() => vi.advanceTimersByTimeAsync(DASHBOARD_TIMINGS.agentsFirstMs));
    expect(syncs).toEqual([{ silent: false, cardId: '#CV-001' }]);
    expect(screen.getByText('agent of #CV-001')).toBeTruthy();
    expect(screen.getByText('1 agents').className).toBe('dashboard-main-count');
    expect(screen.getByRole('button', { name: 'Add Agent' })).toBeTruthy();

    // Back within two minutes: the list is still there and is not loaded again.
    view.rerender(<Dashboard record={first} section="backup" />);
    view.rerender(<Dashboard record={first} section="agents" />);
    await act(() => vi.advanceTimersByTimeAsync(DASHBOARD_TIMINGS.agentsFirstMs));
    expect(syncs).toHaveLength(1);
    expect(screen.getByText('agent of #CV-001')).toBeTruthy();

    view.rerender(<Dashboard record={second} section="agents" />);
    expect(screen.queryByText('agent of #CV-001')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(DASHBOARD_TIMINGS.agentsFirstMs));
    expect(syncs.at(-1)).toEqual({ silent: false, cardId: '#CV-002' });
    expect(screen.getByText('agent of #CV-002')).toBeTruthy();
  });

  it('shows the menu marks of the record until the section has something to say', async () => {
    const record = sampleRecord({ channel: { ...sampleRecord().channel, providerStatus: {}, tested: false, settings: {}, settingsByProvider: {} } });
    const records = createInstanceRecordsState(memoryStore([record]));
    await records.start();
    const slots: DashboardSectionSlots = { ...DASHBOARD_SECTION_SLOTS, channel: { ...DASHBOARD_SECTION_SLOTS.channel, statusMap: (state) => state as Record<string, string> | undefined } };
    const session = createDashboardSession();
    render(
      <InstanceRecordsProvider value={records}>
        <DashboardServicesProvider value={{ session, slots }}>
          <InstanceDashboard card={record.card} record={record} section="channel" onSectionChange={() => {}} />
        </DashboardServicesProvider>
      </InstanceRecordsProvider>,
    );
    const mark = () => document.querySelector('.dashboard-menu-item[data-section="channel"] .dashboard-menu-status')?.className;
    expect(mark()).toBe('dashboard-menu-status pending');
    expect(document.querySelector('.dashboard-main-status')?.textContent).toBe('Pending');

    act(() => session.setSectionState('channel', session.snapshot().generation, () => ({ telegram: 'success' })));
    expect(mark()).toBe('dashboard-menu-status success');
    expect(document.querySelector('.dashboard-main-status')?.textContent).toBe('Configured');
  });
});
