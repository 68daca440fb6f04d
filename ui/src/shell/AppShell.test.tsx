import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { UI_LANGUAGE_KEY } from '../i18n';
import { createInstanceRecordsState, createInstanceRecordStore, InstanceRecordsProvider } from '../instanceRecords';
import { SKILL_HUB_PAGE_URL } from '../skill-hub/hubProbe';
import { createFakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { installNativeBridge } from '../testing/nativeBridgeStub';
import { AppShell } from './AppShell';

const tab = (name: string) => screen.getByRole('tab', { name });

async function showAbout() {
  fireEvent.click(tab('About'));
  // Let the version query settle and React apply whatever it caused.
  await act(async () => {});
}

describe('AppShell', () => {
  it.each([
    ['nothing stored', null],
    ['an unknown language stored', 'fr-FR'],
  ])('starts in English on the instance list with %s, and stores English', (_, stored) => {
    if (stored !== null) {
      window.localStorage.setItem(UI_LANGUAGE_KEY, stored);
    }
    const { container } = render(<AppShell />);

    expect(tab('All Tessiks').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('heading', { name: 'Tessiks Manager' })).toBeTruthy();
    expect(screen.getByRole('banner').textContent).toContain('Quorvane');
    expect(container.querySelector('.page')?.getAttribute('lang')).toBe('en-US');
    expect(window.localStorage.getItem(UI_LANGUAGE_KEY)).toBe('en-US');
  });

  it('switches every shell text to Chinese, stores the choice and starts in it next time', () => {
    const { container, unmount } = render(<AppShell />);

    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'zh-CN' } });

    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['全部 Tessiks', '技能', '关于']);
    expect(screen.getByRole('combobox', { name: '语言' })).toBeTruthy();
    expect(container.querySelector('.page')?.getAttribute('lang')).toBe('zh-CN');
    expect(window.localStorage.getItem(UI_LANGUAGE_KEY)).toBe('zh-CN');

    unmount();
    render(<AppShell />);
    expect(tab('关于')).toBeTruthy();
  });

  it('offers the languages in their own names, Chinese first', () => {
    render(<AppShell />);
    const options = within(screen.getByRole('combobox', { name: 'Language' })).getAllByRole('option');
    expect(options.map((o) => [o.textContent, (o as HTMLOptionElement).value])).toEqual([
      ['简体中文', 'zh-CN'],
      ['English', 'en-US'],
    ]);
  });
});

describe('About', () => {
  it.each([
    ['the version as answered, with a leading v', () => Promise.resolve('1.0.0'), 'Version v1.0.0'],
    ['the version trimmed', () => Promise.resolve(' 1.0.0\n'), 'Version v1.0.0'],
    ['N/A when the query fails', () => Promise.reject('version query failed'), 'Version N/A'],
    ['N/A when the answer is blank', () => Promise.resolve('  '), 'Version N/A'],
  ])('shows %s', async (_, answer, footer) => {
    const native = installNativeBridge({ version: answer });
    render(<AppShell />);

    await showAbout();

    expect(screen.getByRole('heading', { name: 'About' })).toBeTruthy();
    expect(screen.getByText(footer)).toBeTruthy();
    expect(native.version).toHaveBeenCalledTimes(1);
  });

  it('shows N/A when no native bridge was injected', async () => {
    render(<AppShell />);
    await showAbout();
    expect(screen.getByText('Version N/A')).toBeTruthy();
  });

  it('shows its texts and the support address in Chinese', async () => {
    createFakeBridge().install();
    window.localStorage.setItem(UI_LANGUAGE_KEY, 'zh-CN');
    render(<AppShell />);

    fireEvent.click(tab('关于'));
    await act(async () => {});

    expect(screen.getByRole('heading', { name: '关于' })).toBeTruthy();
    const mail = screen.getByRole('link', { name: 'support@brennic.app' });
    expect(mail.getAttribute('href')).toBe('mailto:support@brennic.app');
    expect(mail.closest('p')?.textContent).toBe('如需支持，请联系 support@brennic.app。');
    expect(screen.getByText('版本 v1.0.0')).toBeTruthy();
  });
});

describe('skill-hub page', () => {
  const overlay = () => screen.queryByRole('alert');

  async function showHub(probe: () => Promise<boolean>) {
    const view = render(<AppShell skillHubProbe={probe} />);
    fireEvent.click(tab('Skills'));
    await act(async () => {});
    return view;
  }

  it('embeds the hub page', async () => {
    await showHub(() => Promise.resolve(true));
    const frame = screen.getByTitle('Skarvel Skills');
    expect(frame.getAttribute('src')).toBe(SKILL_HUB_PAGE_URL);
    expect(SKILL_HUB_PAGE_URL).toMatch(/^https:\/\/[^/]+\/skills\?sort=downloads$/);
    expect(overlay()).toBeNull();
  });

  it('covers the frame with a message and a browser link when the hub does not answer', async () => {
    await showHub(() => Promise.resolve(false));

    expect(overlay()?.textContent).toContain('Failed to load embedded skills page.');
    const link = screen.getByRole('link', { name: 'Open in browser' });
    expect([link.getAttribute('href'), link.getAttribute('target'), link.getAttribute('rel')]).toEqual([
      SKILL_HUB_PAGE_URL,
      '_blank',
      'noreferrer',
    ]);
  });

  it('shows the overlay on an error event of the frame and hides it after a later load', async () => {
    await showHub(() => Promise.resolve(true));
    const frame = screen.getByTitle('Skarvel Skills');

    fireEvent.error(frame);
    expect(overlay()).not.toBeNull();
    fireEvent.load(frame);
    expect(overlay()).toBeNull();
  });

  it('covers the frame when the probe itself fails instead of answering', async () => {
    await showHub(() => Promise.reject(new Error('probe failed')));
    expect(overlay()?.textContent).toContain('Failed to load embedded skills page.');
  });

  it('keeps a failure of the probe even when the frame then loads (an error page loads too)', async () => {
    await showHub(() => Promise.resolve(false));
    fireEvent.load(screen.getByTitle('Skarvel Skills'));
    expect(overlay()).not.toBeNull();
  });

  it('creates the frame anew on every showing and keeps the last verdict until the new one', async () => {
    const probe = vi.fn(() => Promise.resolve(false));
    await showHub(probe);

    fireEvent.click(tab('About'));
    probe.mockImplementation(() => new Promise<boolean>(() => {}));
    fireEvent.click(tab('Skills'));
    await act(async () => {});

    expect(probe).toHaveBeenCalledTimes(2);
    expect(overlay()).not.toBeNull();
  });
});

describe('credential warning', () => {
  it('stays while the credential store refuses to store, and goes when a retry succeeds', async () => {
    const fake = createFakeBridge();
    fake.install();
    fake.credentialFailures.store = 'the collection is locked';
    const state = createInstanceRecordsState(createInstanceRecordStore());
    await state.start();
    render(
      <InstanceRecordsProvider value={state}>
        <AppShell />
      </InstanceRecordsProvider>,
    );

    state.setRecords(() => [sampleRecord()]);
    await act(() => state.retryWrite());
    expect(screen.getByRole('alert').textContent).toContain('This instance could not be saved securely.');

    fake.credentialFailures.store = undefined;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    // Only the button may write again here, so the warning goes only if it does.
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});
