import { describe, expect, it, vi } from 'vitest';

import { installNativeBridge } from '../testing/nativeBridgeStub';
import { BRIDGE_UNAVAILABLE, type BridgeEvent, errorText, invoke, listen, onBeforeClose, openUrl, runCommand, version, withRemote } from '.';

describe('invoke', () => {
  it.each([
    ['a request record', { request: { remote: { host: 'h', username: 'u', port: 22 } } }],
    ['an ArrayBuffer', new Uint8Array([1, 2, 3]).buffer],
    ['a Uint8Array', new Uint8Array([0, 255])],
    ['no argument', undefined],
  ])('hands the native side the command and %s untouched', async (_, args) => {
    const native = installNativeBridge({ invoke: () => Promise.resolve(null) });

    await invoke('list_quorvane_backups', args);

    expect(native.invoke).toHaveBeenCalledTimes(1);
    const [command, passed] = native.invoke.mock.calls[0];
    expect(command).toBe('list_quorvane_backups');
    expect(passed).toBe(args);
  });

  it('resolves the very reply value that the native side resolved', async () => {
    const reply = { backupDir: '/b', backups: [] };
    installNativeBridge({ invoke: () => Promise.resolve(reply) });

    await expect(invoke('list_quorvane_backups')).resolves.toBe(reply);
  });

  it('rejects with the native failure text unchanged', async () => {
    installNativeBridge({ invoke: () => Promise.reject('failed to read remote stdout: timed out') });

    await expect(invoke('load_quorvane_system_health')).rejects.toBe(
      'failed to read remote stdout: timed out',
    );
  });

  it('turns a native method that throws instead of rejecting into a rejection', async () => {
    installNativeBridge({
      invoke: () => {
        throw new Error('message port closed');
      },
    });

    await expect(invoke('get_local_system_info')).rejects.toThrow('message port closed');
  });

  it('uses a bridge installed after the adapter was loaded', async () => {
    await expect(invoke('get_local_system_info')).rejects.toBe(BRIDGE_UNAVAILABLE);

    installNativeBridge({ invoke: () => Promise.resolve('late') });

    await expect(invoke('get_local_system_info')).resolves.toBe('late');
  });
});

describe('listen', () => {
  it('registers the handler under the event name and resolves the native unlisten function', async () => {
    const unlisten = vi.fn();
    const native = installNativeBridge({ listen: () => Promise.resolve(unlisten) });
    const handler = vi.fn<(event: BridgeEvent<{ runId: string }>) => void>();

    const stop = await listen('install:step', handler);

    expect(native.listen).toHaveBeenCalledWith('install:step', handler);
    stop();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('delivers every event to the handler as the native side emitted it', async () => {
    let emit: (event: BridgeEvent<unknown>) => void = () => {};
    installNativeBridge({
      listen: (_name, handler) => {
        emit = handler;
        return Promise.resolve(() => {});
      },
    });
    const seen: BridgeEvent<{ runId: string }>[] = [];

    await listen<{ runId: string }>('install:done', (event) => seen.push(event));
    emit({ event: 'install:done', payload: { runId: 'r1' } });

    expect(seen).toEqual([{ event: 'install:done', payload: { runId: 'r1' } }]);
  });

  it('rejects when the native side refuses the subscription', async () => {
    installNativeBridge({ listen: () => Promise.reject('listen refused') });

    await expect(listen('install:log', () => {})).rejects.toBe('listen refused');
  });
});

describe('version and openUrl', () => {
  it('resolves the version text exactly as the native side answered it', async () => {
    installNativeBridge({ version: () => Promise.resolve('1.0.0') });

    await expect(version()).resolves.toBe('1.0.0');
  });

  it('hands the URL unchanged to the native opener', async () => {
    const native = installNativeBridge({ openUrl: () => Promise.resolve() });

    await expect(openUrl('https://example.com/docs?x=1#y')).resolves.toBeUndefined();

    expect(native.openUrl).toHaveBeenCalledWith('https://example.com/docs?x=1#y');
  });

  it('rejects with the native failure of the opener', async () => {
    installNativeBridge({ openUrl: () => Promise.reject('scheme not allowed') });

    await expect(openUrl('file:///etc/passwd')).rejects.toBe('scheme not allowed');
  });
});

describe('without a native bridge (a plain browser)', () => {
  it.each([
    ['invoke', () => invoke('get_local_system_info')],
    ['listen', () => listen('install:step', () => {})],
    ['version', () => version()],
    ['openUrl', () => openUrl('https://example.com')],
  ])('%s rejects with a text that names the missing bridge', async (_, call) => {
    expect(window.__QUORVANE_BRIDGE__).toBeUndefined();

    await expect(call()).rejects.toBe('native bridge is not available');
  });
});

describe('errorText', () => {
  it.each([
    ['an Error shows its message', new Error('boom'), 'boom'],
    ['a subclass of Error shows its message', new TypeError('bad type'), 'bad type'],
    ['a native failure text shows as it is', 'failed to open ssh channel: refused', 'failed to open ssh channel: refused'],
    ['an empty text stays empty', '', ''],
    ['a number shows as its digits', 42, '42'],
    ['null shows as null', null, 'null'],
    ['undefined shows as undefined', undefined, 'undefined'],
    ['an object without a prototype does not throw', Object.create(null) as unknown, '[object Object]'],
  ])('%s', (_, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });
});

describe('runCommand', () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['a command without a request gets no argument', () => runCommand('get_local_system_info'), 'get_local_system_info', undefined],
    [
      'a request is wrapped as {request}',
      () => runCommand('load_quorvane_remote_system_health', { host: 'h', username: 'u' }),
      'load_quorvane_remote_system_health',
      { request: { host: 'h', username: 'u' } },
    ],
    ['an optional request left out gets no argument', () => runCommand('list_quorvane_backups'), 'list_quorvane_backups', undefined],
    [
      'an optional request given is wrapped',
      () => runCommand('list_quorvane_backups', { backupScope: { instanceId: 'a' } }),
      'list_quorvane_backups',
      { request: { backupScope: { instanceId: 'a' } } },
    ],
  ])('%s', async (_, call, command, args) => {
    const native = installNativeBridge({ invoke: () => Promise.resolve({}) });

    await call();

    expect(native.invoke.mock.calls).toEqual([[command, args]]);
  });
});

describe('withRemote', () => {
  const remote = { host: 'vps.example', username: 'qa', port: 2222 };

  it('leaves a request for this machine without a remote key at all', () => {
    const request = withRemote({ providerId: 'brave' }, undefined);
    expect(request).toStrictEqual({ providerId: 'brave' });
    expect('remote' in request).toBe(false);
  });

  it('nests the host as remote and leaves the original request untouched', () => {
    const local = { providerId: 'brave' };
    expect(withRemote(local, remote)).toStrictEqual({ providerId: 'brave', remote });
    expect(local).toStrictEqual({ providerId: 'brave' });
  });
});

describe('onBeforeClose', () => {
  it('lets the host await every registered task, even when one fails, and not a withdrawn one', async () => {
    const done: string[] = [];
    const stopFirst = onBeforeClose(async () => {
      done.push('first');
    });
    onBeforeClose(() => Promise.reject(new Error('storage is full')));
    onBeforeClose(async () => {
      await Promise.resolve();
      done.push('last');
    });
    const withdrawn = onBeforeClose(() => {
      done.push('withdrawn');
    });
    withdrawn();

    await expect(window.__QUORVANE_BEFORE_CLOSE__?.()).resolves.toBeUndefined();
    expect(done.sort()).toEqual(['first', 'last']);

    stopFirst();
    done.length = 0;
    window.dispatchEvent(new Event('pagehide'));
    await Promise.resolve();
    await Promise.resolve();
    expect(done).toEqual(['last']);
  });
});
