import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { installNativeBridge } from '../testing/nativeBridgeStub';
import { AppShell } from './AppShell';

describe('AppShell', () => {
  it('shows the product name and the version from the native bridge with a leading v', async () => {
    const native = installNativeBridge({ version: () => Promise.resolve('1.0.0') });

    render(<AppShell />);

    expect(screen.getByRole('banner').textContent).toContain('Quorvane Assistant');
    expect(await screen.findByText('Version v1.0.0')).toBeTruthy();
    expect(native.version).toHaveBeenCalledTimes(1);
  });

  it('trims the version text before showing it', async () => {
    installNativeBridge({ version: () => Promise.resolve(' 1.0.0\n') });

    render(<AppShell />);

    expect(await screen.findByText('Version v1.0.0')).toBeTruthy();
  });

  it.each([
    ['the query fails', () => Promise.reject('version query failed')],
    ['the answer is blank', () => Promise.resolve('  ')],
  ])('keeps N/A when %s', async (_, answer) => {
    const native = installNativeBridge({ version: answer });

    render(<AppShell />);
    // Let the answer settle and React apply whatever it caused.
    await act(async () => {
      await native.version.mock.results[0].value.catch(() => {});
    });

    expect(screen.getByText('Version N/A')).toBeTruthy();
  });

  it('shows N/A when no native bridge was injected', async () => {
    render(<AppShell />);
    await act(async () => {});

    expect(screen.getByText('Version N/A')).toBeTruthy();
  });
});
