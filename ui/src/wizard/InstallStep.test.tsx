import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { IDLE_INSTALL_RUN, type InstallRunAction, type InstallRunState, reduceInstallRun, reduceInstallRunSeries } from './installRun';
import { beforeNextFrame, FRAMELESS_PUBLISH_MS } from './installRuns';
import { InstallStep } from './InstallStep';

const AT = new Date(2025, 0, 2, 9, 5, 7);
const RUN = 'run-1';

const outputLines = (from: number, count: number): InstallRunAction[] =>
  Array.from({ length: count }, (_, n) => ({
    type: 'event',
    name: 'install:log',
    payload: { runId: RUN, stream: 'stdout', line: `line ${from + n} password hunter22`, tone: 'muted' },
    at: AT,
  }));

const begun = reduceInstallRun(reduceInstallRun(IDLE_INSTALL_RUN, { type: 'begin' }), { type: 'answered', runId: RUN, at: AT });

function shown(run: InstallRunState) {
  return <InstallStep run={run} installType="vps" host="203.0.113.5" syncState="idle" syncMessage="" secrets={['hunter22']} />;
}

describe('the installation log', () => {
  it('keeps the element of each line that stays while the log slides, and shows the last lines masked', () => {
    const before = reduceInstallRunSeries(begun, outputLines(0, 600));
    const { rerender } = render(shown(before));
    const row = screen.getByText(/line 300 /);

    rerender(shown(reduceInstallRunSeries(before, outputLines(600, 40))));

    expect(row.isConnected).toBe(true);
    expect(row.textContent).toBe('[09:05:07] line 300 password ••••••');
    const rows = [...screen.getByRole('log').children];
    expect(rows).toHaveLength(500);
    expect(rows[0].textContent).toContain('line 140 ');
    expect(rows.at(-1)?.textContent).toContain('line 639 ');
  });
});

describe('beforeNextFrame', () => {
  it('calls once, at the next frame', () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const publish = vi.fn();

    beforeNextFrame(publish);
    expect(publish).not.toHaveBeenCalled();
    frames[0](0);
    vi.advanceTimersByTime(FRAMELESS_PUBLISH_MS * 2);

    expect(publish).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a hidden window, whose frames do not come', () => vi.stubGlobal('requestAnimationFrame', () => 1)],
    ['a page without frames', () => vi.stubGlobal('requestAnimationFrame', undefined)],
  ])('calls once in %s, after a bound', (_, page) => {
    vi.useFakeTimers();
    page();
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const publish = vi.fn();

    beforeNextFrame(publish);
    vi.advanceTimersByTime(FRAMELESS_PUBLISH_MS - 1);
    expect(publish).not.toHaveBeenCalled();
    vi.advanceTimersByTime(FRAMELESS_PUBLISH_MS * 2);

    expect(publish).toHaveBeenCalledTimes(1);
  });
});
