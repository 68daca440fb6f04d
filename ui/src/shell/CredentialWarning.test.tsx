import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { LanguageProvider, type UiLanguage } from '../i18n';
import {
  createInstanceRecordsState,
  createInstanceRecordStore,
  credentialReference,
  INSTANCE_RECORDS_KEY,
  InstanceRecordsProvider,
} from '../instanceRecords';
import { createFakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { CredentialWarning } from './CredentialWarning';

/** Starts the front end over a stored list whose password an earlier version kept in plain text, with the keyring refusing. */
async function startWithARefusedMove(language: UiLanguage) {
  const fake = createFakeBridge();
  fake.install();
  const record = sampleRecord({ id: 'a', connection: { password: 'plain-pw' } });
  window.localStorage.setItem(INSTANCE_RECORDS_KEY, JSON.stringify([record]));
  fake.credentialFailures.store = 'the keyring is locked';
  const state = createInstanceRecordsState(createInstanceRecordStore());
  await state.start();
  render(
    <LanguageProvider value={language}>
      <InstanceRecordsProvider value={state}>
        <CredentialWarning />
      </InstanceRecordsProvider>
    </LanguageProvider>,
  );
  await act(() => state.retryWrite());
  return fake;
}

describe('CredentialWarning', () => {
  it.each<[UiLanguage, string, string, string]>([
    [
      'en-US',
      'Saved secrets could not be moved into the system credential store.',
      "They are still stored as before, unencrypted in this app's local data",
      'No secret was written in plain text',
    ],
    ['zh-CN', '已保存的密钥未能移入系统凭据存储。', '仍像以前一样以未加密形式保存在本应用的本地数据中', '没有任何密钥以明文写入'],
  ])(
    'says in %s that refused plain-text secrets are still stored as before, never that none is in plain text',
    async (language, title, truth, untruth) => {
      await startWithARefusedMove(language);

      const warning = screen.getByRole('alert').textContent ?? '';
      expect(warning).toContain(title);
      expect(warning).toContain(truth);
      expect(warning).not.toContain(untruth);
      expect(window.localStorage.getItem(INSTANCE_RECORDS_KEY)).toContain('plain-pw');
    },
  );

  it('moves the secrets at Retry once the keyring answers, and goes', async () => {
    const fake = await startWithARefusedMove('en-US');

    fake.credentialFailures.store = undefined;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));

    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(window.localStorage.getItem(INSTANCE_RECORDS_KEY)).not.toContain('plain-pw');
    expect(fake.credentials.get(credentialReference('a', ['connection', 'password']))).toBe('plain-pw');
  });

  it('says that stored elements which are no records were set aside, while the others show', async () => {
    createFakeBridge().install();
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, JSON.stringify([sampleRecord({ id: 'a' }), { id: 'broken' }]));
    const state = createInstanceRecordsState(createInstanceRecordStore());
    await state.start();
    render(
      <LanguageProvider value="en-US">
        <InstanceRecordsProvider value={state}>
          <CredentialWarning />
        </InstanceRecordsProvider>
      </LanguageProvider>,
    );
    expect(screen.getByRole('alert').textContent).toContain('Some saved instances could not be read and are not shown.');
    expect(state.snapshot().records.map((record) => record.id)).toEqual(['a']);
  });
});
