import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { backupProgress } from '../backups/backupProgress';
import { UNINSTALL_TIMINGS } from '../uninstall/timings';
import { uninstallProgress } from '../uninstall/uninstallProgress';

const MESSAGE = { key: 'app.backup_in_progress', text: '' };

describe('a progress dialog', () => {
  afterEach(() => {
    backupProgress.settle('success', { text: '' });
    backupProgress.close();
  });

  it('cannot be closed while its action runs, and closes once with its opener told', () => {
    const onClose = vi.fn();
    backupProgress.open(MESSAGE, onClose);
    backupProgress.close();
    expect(backupProgress.snapshot()).toMatchObject({ open: true, state: 'running' });
    expect(onClose).not.toHaveBeenCalled();

    backupProgress.settle('warning', { text: 'made, but not copied here' });
    backupProgress.close();
    backupProgress.close();
    expect(backupProgress.snapshot()).toMatchObject({ open: false });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('stays closed when an answer comes after it was closed', () => {
    backupProgress.settle('error', { text: 'late' });
    expect(backupProgress.snapshot()).toMatchObject({ open: false, state: 'running', message: { text: '' } });
  });
});

describe("the uninstall's progress", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    uninstallProgress.settle('success', { text: '' });
    uninstallProgress.close();
    vi.useRealTimers();
  });

  it('rises on its clock up to its cap, and is full once the answer comes', () => {
    uninstallProgress.open(MESSAGE, () => {});
    expect(uninstallProgress.snapshot().progress).toBe(UNINSTALL_TIMINGS.firstProgress);
    vi.advanceTimersByTime(UNINSTALL_TIMINGS.progressTickMs);
    expect(uninstallProgress.snapshot().progress).toBe(UNINSTALL_TIMINGS.firstProgress + UNINSTALL_TIMINGS.progressStep);
    vi.advanceTimersByTime(UNINSTALL_TIMINGS.progressTickMs * 100);
    expect(uninstallProgress.snapshot().progress).toBe(UNINSTALL_TIMINGS.progressCap);

    uninstallProgress.settle('error', { text: 'failed' });
    vi.advanceTimersByTime(UNINSTALL_TIMINGS.progressTickMs * 3);
    expect(uninstallProgress.snapshot()).toMatchObject({ state: 'error', progress: 100 });
  });
});
