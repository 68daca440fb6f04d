import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { SKILLS } from '../catalogs';
import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { createSkillsScreen, initialSkillsState, type SkillsChange, type SkillsScreen } from './skillsScreen';
import { SKILLS_TIMINGS } from './timings';

const REMOTE: RemoteQuorvaneConnectionRequest = { host: 'vps.example.com', port: 22, username: 'root', authMethod: 'password', password: 'pw' };

function item(id: string, fields: Record<string, unknown> = {}) {
  return { id, name: id, skillKey: id, status: 'pending', installed: false, eligible: false, disabled: false, recommendedInstallId: null, message: null, ...fields };
}

function applied(id: string, fields: Record<string, unknown>) {
  return { ...item(id), action: 'install', installExecuted: false, message: '', ...fields };
}

let fake: FakeBridge;
let changes: SkillsChange[];

function screenWith(saved = {}, remote?: RemoteQuorvaneConnectionRequest): SkillsScreen {
  return createSkillsScreen(initialSkillsState(saved), { target: () => remote, onChange: (_, change) => changes.push(change) });
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = createFakeBridge();
  fake.install();
  changes = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the skills status sync', () => {
  it('asks about every catalog skill and replaces the states wholly, leaving unanswered skills pending', async () => {
    fake.handle('load_quorvane_remote_skills_status', () => ({
      statuses: [item('weather', { status: 'success', installed: true, message: ' Skill is enabled and ready. ' }), item('github', { recommendedInstallId: ' brew-gh ' })],
    }));
    const screen = screenWith({ installedSkillIds: ['summarize'], statusBySkillId: { summarize: 'success', github: 'error' } }, REMOTE);
    await screen.sync();

    const [call] = fake.callsOf('load_quorvane_remote_skills_status') as { request: Record<string, unknown> & { skills: unknown[] } }[];
    expect(call.request).toMatchObject(REMOTE);
    expect(call.request.skills).toHaveLength(SKILLS.length);
    const state = screen.snapshot();
    expect(state.installed).toEqual(['weather']);
    expect([state.statuses.weather, state.statuses.github, state.statuses.summarize]).toEqual(['success', 'pending', 'pending']);
    expect(state.messages).toEqual({ weather: { text: 'Skill is enabled and ready.' } });
    expect(state.installIds).toEqual({ github: 'brew-gh' });
    expect(state.sync).toEqual({ status: 'idle', message: { key: 'app.skills_status_synced_from_quorvane', text: '' } });
    expect(changes).toEqual([{ kind: 'synced' }]);
  });

  it('keeps the states of a failed sync and says why', async () => {
    fake.handle('load_quorvane_skills_status', () => {
      throw 'quorvane skills list --json failed (exit code: 1)';
    });
    const screen = screenWith({ installedSkillIds: ['weather'], statusBySkillId: { weather: 'success' } });
    await screen.sync({ silent: true });
    expect(screen.snapshot()).toMatchObject({
      installed: ['weather'],
      statuses: { weather: 'success' },
      sync: { status: 'error', message: { key: 'app.failed_to_load_skills_status_from_quorvane', text: 'quorvane skills list --json failed (exit code: 1)' } },
    });
  });
});

describe('installing and removing', () => {
  it('sends the remembered installer and leaves a skill the gateway could not install out of the installed set', async () => {
    fake.handle('load_quorvane_skills_status', () => ({ statuses: [item('weather', { recommendedInstallId: 'brew-curl' })] }));
    fake.handle('apply_quorvane_skill', () => applied('weather', { status: 'pending', installed: false, message: 'Missing requirements: bins: curl' }));
    const screen = screenWith();
    await screen.sync();
    await screen.toggle('weather');

    expect(fake.callsOf('apply_quorvane_skill')).toEqual([
      { request: { id: 'weather', name: 'weather', skillKey: 'weather', action: 'install', installId: 'brew-curl' } },
    ]);
    expect(screen.snapshot()).toMatchObject({
      installed: [],
      busy: null,
      statuses: { weather: 'pending' },
      messages: { weather: { text: 'Missing requirements: bins: curl' } },
    });
  });

  it('says which stage an install is in until the answer comes', async () => {
    let answer: (value: unknown) => void = () => {};
    fake.handle('apply_quorvane_skill', () => new Promise((resolve) => (answer = resolve)));
    const screen = screenWith();
    const install = screen.toggle('summarize');
    expect(screen.snapshot().messages.summarize).toEqual({ key: 'app.installing_skill', text: '' });
    await vi.advanceTimersByTimeAsync(SKILLS_TIMINGS.enablingMessageMs - 1);
    expect(screen.snapshot().messages.summarize.key).toBe('app.installing_skill');
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.snapshot().messages.summarize.key).toBe('app.enabling_skill');

    answer(applied('summarize', { status: 'success', installed: true, message: 'Skill installed and enabled.' }));
    await install;
    expect(screen.snapshot()).toMatchObject({ installed: ['summarize'], statuses: { summarize: 'success' }, busy: null });
  });

  it('marks only the failed skill and keeps the installed set', async () => {
    fake.handle('apply_quorvane_skill', () => {
      throw "Skill 'github' cannot be auto-installed remotely.";
    });
    const screen = screenWith({ installedSkillIds: ['weather'] }, REMOTE);
    await screen.toggle('weather');
    expect(fake.callsOf('apply_quorvane_skill')).toEqual([
      { request: { id: 'weather', name: 'weather', skillKey: 'weather', action: 'remove', remote: REMOTE } },
    ]);
    expect(screen.snapshot()).toMatchObject({
      installed: ['weather'],
      statuses: { weather: 'error' },
      messages: { weather: { key: 'app.failed_to_update_skill', text: "Skill 'github' cannot be auto-installed remotely." } },
    });
    expect(changes).toEqual([{ kind: 'failed', skillId: 'weather' }]);
  });

  it('drops the answer of a screen that was left', async () => {
    let answer: (value: unknown) => void = () => {};
    fake.handle('apply_quorvane_skill', () => new Promise((resolve) => (answer = resolve)));
    const screen = screenWith();
    const install = screen.toggle('weather');
    screen.dispose();
    answer(applied('weather', { status: 'success', installed: true }));
    await install;
    expect(screen.snapshot().installed).toEqual([]);
    expect(changes).toEqual([]);
  });
});
