import { describe, expect, it } from 'vitest';

import type { ApplyOutcome, InstanceRecord, ProviderStatus } from '../instanceRecords';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { setApplyOutcome } from '../configForms/forms';
import { freshWizardSelections, recordPartsFromSelections, type WizardSelections } from '../configForms/selections';
import { recordSectionStatus, skillsSectionStatus, STATUS_WORD } from './sectionStatus';
import { translate } from '../i18n/translate';
import { humanizeId } from '../common/text';

const base = sampleRecord();
const record = (change: (r: InstanceRecord) => InstanceRecord) => change(structuredClone(base));

describe('the status of a configuration section, from the record', () => {
  type Section = 'models' | 'channel' | 'tools';
  // The sample record holds a key, a bot token and a search key: typed, whatever became of them.
  const nothingRead = { providerStatus: {} };
  const channelNothingRead = { providerStatus: {}, tested: false };

  it.each<[string, InstanceRecord, Record<Section, string>]>([
    [
      'the gateway\'s document holds it',
      record((r) => ({
        ...r,
        models: { ...r.models, providerStatus: { openai: 'success' } },
        channel: { ...r.channel, ...channelNothingRead, providerStatus: { telegram: 'success' } },
        tools: { ...r.tools, providerStatus: { brave: 'success' } },
      })),
      { models: 'success', channel: 'success', tools: 'success' },
    ],
    [
      'its last apply succeeded, and the last read found it nowhere',
      record((r) => ({
        ...r,
        models: { ...r.models, providerStatus: { openai: 'pending' }, lastApplyByProvider: { openai: 'success' } },
        channel: { ...r.channel, ...channelNothingRead, providerStatus: { telegram: 'pending' }, lastApplyByProvider: { telegram: 'success' } },
        tools: { ...r.tools, providerStatus: { brave: 'pending' }, lastApplyByProvider: { brave: 'success' } },
      })),
      { models: 'success', channel: 'success', tools: 'success' },
    ],
    [
      'its last apply failed, whatever its settings hold and the last read said',
      record((r) => ({
        ...r,
        models: { ...r.models, providerStatus: { openai: 'pending' }, lastApplyByProvider: { openai: 'error' } },
        channel: { ...r.channel, ...channelNothingRead, providerStatus: { telegram: 'pending' }, lastApplyByProvider: { telegram: 'error' } },
        tools: { ...r.tools, providerStatus: {}, lastApplyByProvider: { brave: 'error' } },
      })),
      { models: 'error', channel: 'error', tools: 'error' },
    ],
    [
      'its last apply failed while the document still holds what was there before',
      record((r) => ({
        ...r,
        models: { ...r.models, providerStatus: { openai: 'success' }, lastApplyByProvider: { openai: 'error' } },
        channel: { ...r.channel, ...channelNothingRead, providerStatus: { telegram: 'success' }, lastApplyByProvider: { telegram: 'error' } },
        tools: { ...r.tools, providerStatus: { brave: 'success' }, lastApplyByProvider: { brave: 'error' } },
      })),
      { models: 'error', channel: 'error', tools: 'error' },
    ],
    [
      'settings hold a value but nothing was applied',
      record((r) => ({ ...r, models: { ...r.models, ...nothingRead }, channel: { ...r.channel, ...channelNothingRead }, tools: { ...r.tools, ...nothingRead } })),
      { models: 'pending', channel: 'pending', tools: 'pending' },
    ],
    [
      'one provider failed and another is configured',
      record((r) => ({
        ...r,
        models: { ...r.models, providerStatus: { anthropic: 'success' }, lastApplyByProvider: { openai: 'error' } },
        channel: { ...r.channel, ...channelNothingRead, providerStatus: { discord: 'success' }, lastApplyByProvider: { telegram: 'error' } },
        tools: { ...r.tools, providerStatus: { tavily: 'success' }, lastApplyByProvider: { brave: 'error' } },
      })),
      { models: 'success', channel: 'success', tools: 'success' },
    ],
    [
      'stored before the last applies were kept: a tested channel, statuses only',
      record((r) => ({ ...r, models: { ...r.models, providerStatus: { openai: 'error' } }, channel: { ...r.channel, providerStatus: {}, tested: true } })),
      { models: 'error', channel: 'success', tools: 'pending' },
    ],
    [
      'last applies of another shape are none',
      record((r) => ({
        ...r,
        models: { ...r.models, ...nothingRead, lastApplyByProvider: { openai: 'ok' } as never },
        channel: { ...r.channel, ...channelNothingRead, lastApplyByProvider: ['error'] as never },
        tools: { ...r.tools, ...nothingRead, lastApplyByProvider: 'error' as never },
      })),
      { models: 'pending', channel: 'pending', tools: 'pending' },
    ],
  ])('%s', (_, given, expected) => {
    expect({ models: recordSectionStatus('models', given), channel: recordSectionStatus('channel', given), tools: recordSectionStatus('tools', given) }).toEqual(expected);
  });

  it.each<[ProviderStatus, string, string, string, string]>([
    ['success', 'Configured', '已配置', 'Configured', '已配置'],
    ['error', 'Error', '异常', 'Error', '错误'],
    ['pending', 'Pending', '未配置', 'Pending', '未配置'],
  ])('names %s in the header and menu (%s, %s) and on a card (%s, %s)', (status, headerEn, headerZh, cardEn, cardZh) => {
    expect([translate(STATUS_WORD[status], 'en-US'), translate(STATUS_WORD[status], 'zh-CN')]).toEqual([headerEn, headerZh]);
    const cardKey = { success: 'app.configured', error: 'app.error', pending: 'app.pending' }[status];
    expect([translate(cardKey, 'en-US'), translate(cardKey, 'zh-CN')]).toEqual([cardEn, cardZh]);
  });

  it.each<[string, ApplyOutcome | undefined, string]>([
    ['applied nothing', undefined, 'pending'],
    ['whose applies failed', 'error', 'error'],
    ['whose applies succeeded', 'success', 'success'],
  ])('marks each section after a wizard that %s', (_, outcome, expected) => {
    const fresh = freshWizardSelections();
    const selections: WizardSelections =
      outcome === undefined
        ? fresh
        : {
            ...fresh,
            models: setApplyOutcome(fresh.models, fresh.models.providerId, outcome),
            channel: setApplyOutcome(fresh.channel, 'telegram', outcome),
            tools: setApplyOutcome(fresh.tools, fresh.tools.providerId, outcome),
          };
    // What was typed stays in the record either way: a key, a bot token, a search key.
    selections.models.forms[selections.models.providerId].credential = 'sk-typed';
    selections.channel = { ...selections.channel, providerId: 'telegram', settingsByProvider: { ...selections.channel.settingsByProvider, telegram: { botToken: '1:typed' } } };
    selections.tools.settingsByProvider[selections.tools.providerId] = { apiKey: 'typed' };
    const finished = { ...base, ...recordPartsFromSelections(selections, undefined, 1) };
    expect((['models', 'channel', 'tools'] as const).map((section) => recordSectionStatus(section, finished))).toEqual([expected, expected, expected]);
    expect(finished.channel.tested).toBe(outcome === 'success');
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
