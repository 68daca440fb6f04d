import { describe, expect, it } from 'vitest';

import { invoke, listen, openUrl, version } from '../bridge';
import { createFakeBridge } from './fakeBridge';

describe('the fake bridge', () => {
  it('answers scripted commands, logs every call and fails unscripted ones like the host', async () => {
    const fake = createFakeBridge({ handlers: { get_local_system_info: () => ({ computerName: 'box' }) } });
    fake.install();
    fake.handle('load_quorvane_system_health', () => {
      throw 'failed to load Quorvane system health: worker stopped';
    });

    await expect(invoke('get_local_system_info')).resolves.toEqual({ computerName: 'box' });
    await expect(invoke('load_quorvane_system_health')).rejects.toBe('failed to load Quorvane system health: worker stopped');
    await expect(invoke('start_install', { request: { mode: 'real' } })).rejects.toBe('start_install is not scripted in the fake bridge');
    expect(fake.calls).toEqual([
      { name: 'get_local_system_info', args: undefined },
      { name: 'load_quorvane_system_health', args: undefined },
      { name: 'start_install', args: { request: { mode: 'real' } } },
    ]);
  });

  it('delivers emitted events to listeners until they unlisten', async () => {
    const fake = createFakeBridge();
    fake.install();
    const seen: unknown[] = [];

    const stop = await listen('install:done', (event) => seen.push(event));
    fake.emit('install:done', { runId: 'run-1', success: true, exitCode: 0 });
    stop();
    fake.emit('install:done', { runId: 'run-2', success: false, exitCode: 1 });

    expect(seen).toEqual([{ event: 'install:done', payload: { runId: 'run-1', success: true, exitCode: 0 } }]);
  });

  it('answers the version query and records opened links', async () => {
    const fake = createFakeBridge({ version: '2.3.4' });
    fake.install();

    await expect(version()).resolves.toBe('2.3.4');
    await openUrl('https://example.com/docs');
    expect(fake.openedUrls).toEqual(['https://example.com/docs']);
  });
});
