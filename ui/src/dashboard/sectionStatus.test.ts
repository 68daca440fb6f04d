import { describe, expect, it } from 'vitest';

import type { InstanceRecord } from '../instanceRecords';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { freshWizardSelections, recordPartsFromSelections } from '../wizard/selections';
import { recordSectionStatus, skillsSectionStatus } from './sectionStatus';
import { humanizeId } from './text';

const base = sampleRecord();
const record = (change: (r: InstanceRecord) => InstanceRecord) => change(structuredClone(base));

describe('the status of a configuration section, from the record', () => {
  it.each<[string, 'models' | 'channel' | 'tools', InstanceRecord, string]>([
    ['models with a status map take its fold', 'models', record((r) => ({ ...r, models: { ...r.models, providerStatus: { a: 'pending', b: 'error' } } })), 'error'],
    ['models without selected models are pending', 'models', record((r) => ({ ...r, models: { ...r.models, selectedModelIds: [] } })), 'pending'],
    ['models with a key are configured', 'models', record((r) => ({ ...r, models: { ...r.models, providerStatus: {} } })), 'success'],
    // Nothing failed: a missing key is something still to do, not an error.
    ['models needing a key without one are pending', 'models', record((r) => ({ ...r, models: { ...r.models, authMode: ' API-Key ', apiKey: ' ' } })), 'pending'],
    ['models of a sign-in nobody confirmed are pending', 'models', record((r) => ({ ...r, models: { ...r.models, authMode: 'oauth', apiKey: '' } })), 'pending'],
    ['a channel with settings is configured', 'channel', record((r) => ({ ...r, channel: { ...r.channel, providerStatus: {}, tested: false } })), 'success'],
    [
      'a channel without settings is pending',
      'channel',
      record((r) => ({ ...r, channel: { ...r.channel, providerStatus: {}, tested: false, settings: {}, settingsByProvider: { telegram: { botToken: ' ' } } } })),
      'pending',
    ],
    [
      'a channel with only the defaults of its fields is pending',
      'channel',
      record((r) => ({ ...r, channel: { ...r.channel, provider: 'slack', providerStatus: {}, tested: false, settings: { mode: 'socket' }, settingsByProvider: { irc: { port: '6697', tls: 'true' } } } })),
      'pending',
    ],
    ['tools with a setting are configured', 'tools', base, 'success'],
    ['tools with only the search mode they start with are pending', 'tools', record((r) => ({ ...r, tools: { ...r.tools, settings: { apiKey: '', 'brave.mode': 'web' } } })), 'pending'],
    ['tools with a mode of their own are configured', 'tools', record((r) => ({ ...r, tools: { ...r.tools, settings: { apiKey: '', 'brave.mode': 'llm-context' } } })), 'success'],
    ['tools with blank settings are pending', 'tools', record((r) => ({ ...r, tools: { ...r.tools, settings: { apiKey: '' } } })), 'pending'],
  ])('%s', (_, section, given, expected) => {
    expect(recordSectionStatus(section, given)).toBe(expected);
  });

  it('marks nothing configured and nothing in error after a wizard that applied nothing', () => {
    const parts = recordPartsFromSelections(freshWizardSelections(), undefined, 1);
    const finished = { ...base, ...parts };
    expect((['models', 'channel', 'tools'] as const).map((section) => recordSectionStatus(section, finished))).toEqual(['pending', 'pending', 'pending']);
  });

  it('reads a record without the part as pending', () => {
    expect(recordSectionStatus('models', { ...base, models: undefined } as unknown as InstanceRecord)).toBe('pending');
  });
});

describe('the status of the skills section', () => {
  it.each<[string, Record<string, string>, Partial<InstanceRecord['skills']>, string]>([
    ['any success on the screen', { a: 'pending', b: 'success' }, {}, 'success'],
    ['an error on the screen', { a: 'error' }, { statusBySkillId: { a: 'success' } }, 'error'],
    ['the record while the screen is pending', { a: 'pending' }, { statusBySkillId: { a: 'error' } }, 'error'],
    ['installed skills of the record', {}, { installedSkillIds: ['weather'] }, 'success'],
    ['nothing at all', {}, {}, 'pending'],
  ])('%s', (_, statuses, skills, expected) => {
    const given = { ...base, skills: { selectedCategory: 'all', installedSkillIds: [], statusBySkillId: {}, ...skills } };
    expect(skillsSectionStatus(statuses, given)).toBe(expected);
  });
});

describe('humanizeId', () => {
  it.each([
    ['my_custom-bot', 'My Custom Bot'],
    ['  matrix ', 'Matrix'],
    ['zalo--personal__v2', 'Zalo Personal V2'],
    ['iMessage', 'IMessage'],
    ['  ', 'N/A'],
  ])('%s gives %s', (id, expected) => {
    expect(humanizeId(id)).toBe(expected);
  });
});
